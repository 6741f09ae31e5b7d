// The conversion chain of the block decoder: the exact integer rules of the sample stage, the mixing matrix, the
// final encodings, and the stop band of the rate stage measured on swept sines.

#include "SampleConversion.h"
#include "SuiteCommon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

template <class T> QByteArray Bytes(const std::vector<T>& Values)
{
    return QByteArray(reinterpret_cast<const char*>(Values.data()), qsizetype(Values.size() * sizeof(T)));
}

template <class T> std::vector<T> Values(const QByteArray& Data)
{
    std::vector<T> Out(size_t(Data.size()) / sizeof(T));
    std::memcpy(Out.data(), Data.constData(), Out.size() * sizeof(T));
    return Out;
}

const uint8_t* Raw(const QByteArray& Data)
{
    return reinterpret_cast<const uint8_t*>(Data.constData());
}

QByteArray Samples24(const std::vector<int32_t>& Values)
{
    QByteArray Out;
    for (int32_t V : Values) {
        Out.append(char(V & 0xFF));
        Out.append(char((V >> 8) & 0xFF));
        Out.append(char((V >> 16) & 0xFF));
    }
    return Out;
}

// ---- sample stage ----

struct TSampleCase {
    const char* Name;
    TSxSampleKind Source;
    QByteArray Input;
    TSxSampleKind Target;
    QByteArray Expected;
};

class SampleStage : public testing::TestWithParam<TSampleCase> {};

TEST_P(SampleStage, ConvertsByTheIntegerRules)
{
    const TSampleCase& Case = GetParam();
    const QByteArray Out = SxConvertSampleKind(Raw(Case.Input), size_t(Case.Input.size()), Case.Source, Case.Target);
    EXPECT_EQ(Out.toHex(' '), Case.Expected.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleStage,
    testing::Values(
        // 24 to 16 bits truncates: the low byte is dropped, so -1 stays -1 instead of rounding to 0.
        TSampleCase{"Truncate24To16", TSxSampleKind::Integer24, Samples24({0x7FFFFF, -1, -0x800000, 0x0000FF}),
                    TSxSampleKind::Integer16, Bytes<int16_t>({0x7FFF, -1, -32768, 0})},
        // Full-scale float saturates at the top of the 32-bit range before the target is written.
        TSampleCase{"FloatOneSaturates32", TSxSampleKind::Float32, Bytes<float>({1.0f, -1.0f, 2.0f, 0.5f}),
                    TSxSampleKind::Integer32, Bytes<int32_t>({0x7FFFFFFF, INT32_MIN, 0x7FFFFFFF, 0x40000000})},
        TSampleCase{"FloatOneSaturates16", TSxSampleKind::Float64, Bytes<double>({1.0, -1.0, -0.75, 1e-9}),
                    TSxSampleKind::Integer16, Bytes<int16_t>({0x7FFF, -32768, -24576, 0})},
        TSampleCase{"Unsigned8To16", TSxSampleKind::Integer8, QByteArray::fromHex("00 80 ff 7f"),
                    TSxSampleKind::Integer16, Bytes<int16_t>({-32768, 0, 0x7F00, -256})},
        TSampleCase{"Truncate16To8", TSxSampleKind::Integer16, Bytes<int16_t>({-1, 0x7FFF, -32768, 0x00FF}),
                    TSxSampleKind::Integer8, QByteArray::fromHex("7f ff 00 80")},
        TSampleCase{"Widen16To24", TSxSampleKind::Integer16, Bytes<int16_t>({0x1234, -2}), TSxSampleKind::Integer24,
                    Samples24({0x123400, -512})},
        TSampleCase{"Integer32ToFloat", TSxSampleKind::Integer32, Bytes<int32_t>({0x40000000, INT32_MIN}),
                    TSxSampleKind::Float32, Bytes<float>({0.5f, -1.0f})},
        TSampleCase{"FloatWidens", TSxSampleKind::Float32, Bytes<float>({1.5f, -0.1f}), TSxSampleKind::Float64,
                    Bytes<double>({1.5, double(-0.1f)})}),
    [](const testing::TestParamInfo<TSampleCase>& Info) { return std::string(Info.param.Name); });

// ---- formats ----

TEST(WaveFormats, EffectiveTagLooksThroughTheExtension)
{
    WAVEFORMATEXTENSIBLE Pcm = SxMakeFormat(SX_WAVE_FORMAT_PCM, 6, 48000, 24);
    ASSERT_EQ(Pcm.Format.wFormatTag, SX_TAG_EXTENSIBLE);
    EXPECT_EQ(SxEffectiveTag(Pcm), SX_TAG_PCM);
    EXPECT_EQ(SxSampleKind(Pcm), TSxSampleKind::Integer24);

    WAVEFORMATEXTENSIBLE Float = SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 6, 48000, 32);
    EXPECT_EQ(SxEffectiveTag(Float), SX_TAG_IEEE_FLOAT);
    Float.SubFormat.Data1 = SX_TAG_MULAW;
    EXPECT_EQ(SxEffectiveTag(Float), SX_TAG_MULAW);
    Float.SubFormat.Data4[7] ^= 1; // not one of the standard sub-formats
    EXPECT_EQ(SxEffectiveTag(Float), SX_TAG_EXTENSIBLE);
    Float.Format.cbSize = 0; // too short to carry a sub-format: the plain tag counts
    EXPECT_EQ(SxEffectiveTag(Float), SX_TAG_EXTENSIBLE);
    EXPECT_FALSE(SxSampleKind(Float).has_value());
}

TEST(WaveFormats, ChangesKeepTheFormatConsistent)
{
    WAVEFORMATEXTENSIBLE Format = SxMakeFormat(SX_WAVE_FORMAT_PCM, 6, 48000, 24);
    SxSetBits(Format, 16);
    EXPECT_EQ(Format.Samples, 16);
    EXPECT_EQ(Format.Format.nBlockAlign, 12);
    EXPECT_EQ(Format.Format.nAvgBytesPerSec, 12u * 48000);
    EXPECT_NE(Format.dwChannelMask, 0u);
    SxSetChannels(Format, 2);
    EXPECT_EQ(Format.dwChannelMask, 0u);
    EXPECT_EQ(Format.Format.nBlockAlign, 4);
    SxSetRate(Format, 44100);
    EXPECT_EQ(Format.Format.nAvgBytesPerSec, 4u * 44100);

    // No float sample is 16 bits wide: the format turns integer instead of promising what nobody can deliver.
    WAVEFORMATEXTENSIBLE Float = SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
    SxSetBits(Float, 16);
    EXPECT_EQ(SxSampleKind(Float), TSxSampleKind::Integer16);
    SxSetBits(Float, 32);
    EXPECT_EQ(SxSampleKind(Float), TSxSampleKind::Integer32);

    EXPECT_EQ(SxWaveText(SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16)),
              QStringLiteral("Format Tag: 1  Channels: 2  Bits per Sample: 16  Samples Per Second: 44100  Bytes Per "
                             "Second: 176400  Block Align: 4  CB Size: 0"));
    EXPECT_TRUE(SxWaveText(SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 6, 48000, 32))
                    .endsWith(QStringLiteral("CB Size: 22  Extensible Sub-Format: 3")))
        << SxWaveText(SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 6, 48000, 32)).toStdString();
}

// ---- channel stage ----

TEST(ChannelStage, StereoAndMonoGoThroughTheMatrix)
{
    const QByteArray Stereo = Bytes<int16_t>({16384, 8192, -32768, -32768, 32767, 32767, 1, 2});
    const auto Mono = SxMixChannels(Raw(Stereo), size_t(Stereo.size()), TSxSampleKind::Integer16, 2, 1);
    ASSERT_TRUE(Mono.has_value());
    // Half of each side, rounded half away from zero; a full-scale pair stays full scale.
    EXPECT_EQ(Values<int16_t>(*Mono), (std::vector<int16_t>{12288, -32768, 32767, 2}));

    const QByteArray One = Bytes<int16_t>({1000, -32768});
    const auto Both = SxMixChannels(Raw(One), size_t(One.size()), TSxSampleKind::Integer16, 1, 2);
    ASSERT_TRUE(Both.has_value());
    EXPECT_EQ(Values<int16_t>(*Both), (std::vector<int16_t>{1000, 1000, -32768, -32768}));

    const QByteArray Nine(9 * 2 * 4, '\0');
    EXPECT_FALSE(SxMixChannels(Raw(Nine), size_t(Nine.size()), TSxSampleKind::Integer16, 9, 2).has_value());
    EXPECT_FALSE(SxMixChannels(Raw(One), size_t(One.size()), TSxSampleKind::Integer16, 2, 0).has_value());
}

TEST(ChannelStage, EveryLayoutPairKeepsEverySourceButTheLowFrequencyWithoutClipping)
{
    for (int Sources = 1; Sources <= 8; ++Sources) {
        for (int Outputs = 1; Outputs <= 8; ++Outputs) {
            std::vector<bool> Heard(size_t(Sources), false);
            for (int Output = 0; Output < Outputs; ++Output) {
                double Sum = 0.0;
                for (const TMixTerm& Term : SxMixTerms(Sources, Outputs, Output)) {
                    ASSERT_GE(Term.Source, 0);
                    ASSERT_LT(Term.Source, Sources);
                    EXPECT_GT(Term.Gain, 0.0);
                    Sum += Term.Gain;
                    Heard[size_t(Term.Source)] = true;
                }
                EXPECT_LE(Sum, 1.0 + 1e-12) << Sources << " to " << Outputs << ", output " << Output;
                if (Sources == Outputs) {
                    ASSERT_EQ(SxMixTerms(Sources, Outputs, Output).size(), 1u);
                    EXPECT_EQ(SxMixTerms(Sources, Outputs, Output)[0].Source, Output);
                }
            }
            // Only the low-frequency channel (the fourth of 5.1, 6.1 and 7.1) is left out, where the output has none.
            for (int Source = 0; Source < Sources; ++Source) {
                const bool LowFrequency = Sources >= 6 && Source == 3;
                EXPECT_EQ(Heard[size_t(Source)], !LowFrequency || Outputs >= 6)
                    << Sources << " to " << Outputs << ", channel " << Source;
            }
        }
    }
    // 5.1 to stereo: the fronts stay the main part of each side, the centre reaches both.
    const auto& Left = SxMixTerms(6, 2, 0);
    double Front = 0.0, Center = 0.0, Right = 0.0;
    for (const auto& Term : Left) {
        Front += Term.Source == 0 ? Term.Gain : 0.0;
        Center += Term.Source == 2 ? Term.Gain : 0.0;
        Right += Term.Source == 1 ? Term.Gain : 0.0;
    }
    EXPECT_GT(Front, Center);
    EXPECT_GT(Center, 0.0);
    EXPECT_EQ(Right, 0.0);
}

// ---- final stage encodings ----

TEST(Companding, CodesMatchTheStandardTablesAndAreStable)
{
    EXPECT_EQ(SxALawEncode(0), 0xD5);
    EXPECT_EQ(SxALawEncode(-1), 0x55);
    EXPECT_EQ(SxMuLawEncode(0), 0xFF);
    EXPECT_EQ(SxMuLawEncode(32767), 0x80);
    EXPECT_EQ(SxMuLawEncode(-32768), 0x00);
    EXPECT_EQ(SxALawDecode(0xD5), 8);
    EXPECT_EQ(SxMuLawDecode(0x80), 32124);
    for (int Code = 0; Code < 256; ++Code) {
        const int16_t A = SxALawDecode(uint8_t(Code));
        EXPECT_EQ(SxALawEncode(A), Code) << Code;
        const int16_t M = SxMuLawDecode(uint8_t(Code));
        // Both zero codes of mu-law decode to 0, which encodes as the positive one.
        EXPECT_EQ(SxMuLawEncode(M), Code == 0x7F ? 0xFF : Code) << Code;
    }
    // Quantisation error stays within half a step of the segment.
    for (int Sample = -32768; Sample < 32768; Sample += 97) {
        const int A = SxALawDecode(SxALawEncode(int16_t(Sample)));
        EXPECT_LE(std::abs(A - Sample), std::max(16, std::abs(Sample) / 32 + 16)) << Sample;
    }
}

// ---- the whole chain ----

QByteArray RunChain(TConversionChain& Chain, const QByteArray& Input, int BlockBytes)
{
    QByteArray Out;
    for (qsizetype At = 0; At < Input.size(); At += BlockBytes) {
        const qsizetype Size = std::min<qsizetype>(BlockBytes, Input.size() - At);
        const bool Last = At + Size >= Input.size();
        Out += Chain.Convert(Raw(Input) + At, size_t(Size), Last);
    }
    return Out;
}

TEST(ConversionChain, PassesMatchingFormatsAndJoinsSplitFrames)
{
    TConversionChain Chain;
    ASSERT_TRUE(
        Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16), SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16)));
    EXPECT_TRUE(Chain.Passes());

    // 24-bit stereo to 16-bit mono, fed in blocks that cut frames apart.
    ASSERT_TRUE(
        Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 24), SxMakeFormat(SX_WAVE_FORMAT_PCM, 1, 44100, 16)));
    EXPECT_FALSE(Chain.Passes());
    const QByteArray Input = Samples24({0x400000, 0x200000, -0x800000, -0x800000, 0x000100, 0x000300});
    EXPECT_EQ(Values<int16_t>(RunChain(Chain, Input, 5)), (std::vector<int16_t>{0x3000, -32768, 2}));

    // Nine channels cannot be mixed; the same count passes through untouched by the matrix.
    WAVEFORMATEXTENSIBLE Nine = SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16);
    SxSetChannels(Nine, 9);
    EXPECT_FALSE(Chain.Open(Nine, SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16)));
    EXPECT_TRUE(Chain.Convert(Raw(Input), size_t(Input.size()), true).isEmpty());
    WAVEFORMATEXTENSIBLE NineFloat = Nine;
    SxSetBits(NineFloat, 32);
    EXPECT_TRUE(Chain.Open(Nine, NineFloat));
}

TEST(ConversionChain, EncodesCompandedTargets)
{
    WAVEFORMATEXTENSIBLE ALaw = SxMakeFormat(SX_WAVE_FORMAT_PCM, 1, 8000, 8);
    ALaw.Format.wFormatTag = SX_TAG_ALAW;
    WAVEFORMATEXTENSIBLE MuLaw = ALaw;
    MuLaw.Format.wFormatTag = SX_TAG_MULAW;
    const QByteArray Input = Bytes<int16_t>({0, 1000, -1000, 32767});
    TConversionChain Chain;
    ASSERT_TRUE(Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_PCM, 1, 8000, 16), ALaw));
    QByteArray Expected;
    for (int16_t S : Values<int16_t>(Input))
        Expected.append(char(SxALawEncode(S)));
    EXPECT_EQ(RunChain(Chain, Input, 4).toHex(), Expected.toHex());

    // From float stereo: mixed to mono, then 16 bits, then the code.
    ASSERT_TRUE(Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 2, 8000, 32), MuLaw));
    const QByteArray Float = Bytes<float>({0.5f, 0.5f, -0.25f, -0.25f});
    QByteArray Mixed;
    Mixed.append(char(SxMuLawEncode(16384)));
    Mixed.append(char(SxMuLawEncode(-8192)));
    EXPECT_EQ(RunChain(Chain, Float, 8).toHex(), Mixed.toHex());

    // A companded target of another width is refused rather than mislabelled.
    ALaw.Format.wBitsPerSample = 16;
    EXPECT_FALSE(Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_PCM, 1, 8000, 16), ALaw));
}

// ---- rate stage: stop band on swept sines ----

double BesselI0(double X)
{
    double Sum = 1.0, Term = 1.0;
    for (int k = 1; k < 500 && Term > Sum * 1e-18; ++k) {
        Term *= (X / (2.0 * k)) * (X / (2.0 * k));
        Sum += Term;
    }
    return Sum;
}

// A linear sweep from Low to High Hz under a Kaiser envelope (beta 28): the envelope's own spectrum falls below
// -200 dB a few hertz from the tone, so every bit of energy found far from the sweep is the resampler's.
std::vector<double> Sweep(int Rate, double Seconds, double Low, double High)
{
    const size_t N = size_t(Rate * Seconds);
    std::vector<double> Out(N);
    const double Beta = 28.0;
    const double Norm = BesselI0(Beta);
    for (size_t i = 0; i < N; ++i) {
        const double t = double(i) / Rate;
        const double Phase = 2.0 * std::numbers::pi * (Low * t + (High - Low) * t * t / (2.0 * Seconds));
        const double x = 2.0 * double(i) / double(N - 1) - 1.0;
        Out[i] = 0.9 * std::sin(Phase) * BesselI0(Beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / Norm;
    }
    return Out;
}

std::vector<double> Resample(const std::vector<double>& Input, int From, int To)
{
    TConversionChain Chain;
    EXPECT_TRUE(Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 1, uint32_t(From), 64),
                           SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, 1, uint32_t(To), 64)));
    return Values<double>(RunChain(Chain, Bytes(Input), 8 * 4096));
}

double MeanSquare(const std::vector<double>& Values)
{
    double Sum = 0.0;
    for (double V : Values)
        Sum += V * V;
    return Sum / double(Values.size());
}

void FFT(std::vector<std::complex<double>>& Data)
{
    const size_t N = Data.size();
    for (size_t i = 1, j = 0; i < N; ++i) {
        size_t Bit = N >> 1;
        for (; j & Bit; Bit >>= 1)
            j ^= Bit;
        j ^= Bit;
        if (i < j)
            std::swap(Data[i], Data[j]);
    }
    for (size_t Length = 2; Length <= N; Length <<= 1) {
        const double Angle = -2.0 * std::numbers::pi / double(Length);
        for (size_t Start = 0; Start < N; Start += Length) {
            for (size_t k = 0; k < Length / 2; ++k) {
                const std::complex<double> W = std::polar(1.0, Angle * double(k));
                const auto U = Data[Start + k];
                const auto V = Data[Start + k + Length / 2] * W;
                Data[Start + k] = U + V;
                Data[Start + k + Length / 2] = U - V;
            }
        }
    }
}

struct TRateCase {
    const char* Name;
    int From;
    int To;
    double Low; // the sweep, Hz
    double High;
};

class RateStage : public testing::TestWithParam<TRateCase> {};

// Down: the whole sweep lies above the new Nyquist frequency, so anything that comes out is aliasing.
TEST_P(RateStage, StopBandHoldsOneHundredSeventyDecibels)
{
    const TRateCase& Case = GetParam();
    const std::vector<double> Input = Sweep(Case.From, 2.0, Case.Low, Case.High);
    const std::vector<double> Output = Resample(Input, Case.From, Case.To);
    const double Expected = double(Input.size()) * Case.To / Case.From;
    EXPECT_NEAR(double(Output.size()), Expected, 2.0);
    const double Decibels = 10.0 * std::log10(MeanSquare(Output) / MeanSquare(Input));
    EXPECT_LT(Decibels, -170.0);
    RecordProperty("attenuation_db", std::to_string(-Decibels));
}

INSTANTIATE_TEST_SUITE_P(Down, RateStage,
                         testing::Values(TRateCase{"From48000To44100", 48000, 44100, 22300, 23800},
                                         TRateCase{"From96000To44100", 96000, 44100, 22300, 47500}),
                         [](const testing::TestParamInfo<TRateCase>& Info) { return std::string(Info.param.Name); });

// Up: the sweep lies in the pass band; the output's spectrum away from the sweep holds the images the filter
// let through.
TEST(RateStageUp, ImagesStayOneHundredSeventyDecibelsDown)
{
    const double Low = 2000, High = 3500;
    const std::vector<double> Input = Sweep(44100, 2.0, Low, High);
    const std::vector<double> Output = Resample(Input, 44100, 48000);
    EXPECT_NEAR(double(Output.size()), double(Input.size()) * 48000 / 44100, 2.0);
    // The wanted signal comes through at its level.
    EXPECT_NEAR(10.0 * std::log10(MeanSquare(Output) / MeanSquare(Input)), 0.0, 0.01);

    size_t N = 1;
    while (N < Output.size())
        N <<= 1;
    std::vector<std::complex<double>> Spectrum(N);
    for (size_t i = 0; i < Output.size(); ++i)
        Spectrum[i] = Output[i];
    FFT(Spectrum);
    const double BinHz = 48000.0 / double(N);
    double Signal = 0.0, Leak = 0.0;
    for (size_t k = 0; k <= N / 2; ++k) {
        const double Hz = double(k) * BinHz;
        const double Power = std::norm(Spectrum[k]);
        if (Hz > Low - 200 && Hz < High + 200)
            Signal += Power;
        else
            Leak += Power;
    }
    const double Decibels = 10.0 * std::log10(Leak / Signal);
    EXPECT_LT(Decibels, -170.0);
    RecordProperty("attenuation_db", std::to_string(-Decibels));
}

TEST(ConversionChain, ResamplesIntegerStereoAndStartsAgainAfterReset)
{
    TConversionChain Chain;
    ASSERT_TRUE(
        Chain.Open(SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16), SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 48000, 16)));
    std::vector<int16_t> Tone(44100 * 2);
    for (size_t i = 0; i < Tone.size(); ++i)
        Tone[i] = int16_t(std::lround(20000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i / 2) / 44100)));
    const QByteArray Input = Bytes(Tone);
    const std::vector<int16_t> First = Values<int16_t>(RunChain(Chain, Input, 4000));
    EXPECT_NEAR(double(First.size()), 48000.0 * 2, 4.0);
    // The tone at its new rate: within a few steps of the ideal after rounding.
    int Worst = 0;
    for (size_t i = 2000; i + 2000 < First.size(); ++i) {
        const double Ideal = 20000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i / 2) / 48000);
        Worst = std::max(Worst, int(std::abs(First[i] - Ideal)));
    }
    EXPECT_LE(Worst, 2);
    Chain.Reset();
    EXPECT_EQ(Values<int16_t>(RunChain(Chain, Input, 4000)), First);
}

} // namespace
