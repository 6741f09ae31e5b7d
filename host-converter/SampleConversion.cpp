/*
 * Converts blocks of PCM samples from one wave format to another, with the format helpers and
 * G.711 codes this needs. Plain changes of sample kind go through left-justified 32-bit integers;
 * mixing and resampling work on doubles, and integer results are rounded and clipped.
 * TConversionChain keeps a fixed order: whole frames are cut from the input, changed to the
 * intermediate kind, mixed, resampled, and coded to A-law or mu-law if the target is one. Open
 * must succeed before Convert gives anything. Incomplete frames and the rate filter's state carry
 * over between blocks until Reset.
 */
#include "SampleConversion.h"

#include "ChannelMix.h"
#include "RateConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The sub-format GUIDs of extensible formats share this tail; the first field is the format tag they stand for.
constexpr uint16_t SubFormatData2 = 0x0000;

constexpr uint16_t SubFormatData3 = 0x0010;

constexpr std::array<uint8_t, 8> SubFormatData4{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Full scale of a 32-bit sample; a power of two, so scaling by it is exact in a double.
constexpr double TwoTo31 = 2147483648.0;

// Brings every kind to the top of a 32-bit integer, so that equal loudness gives equal values: the
// 16-bit sample 0x1234 becomes 0x12340000. The shifts are done unsigned because shifting a
// negative signed value left was undefined before C++20.
int32_t ReadInteger(const uint8_t* At, TSxSampleKind Kind)
{
    switch (Kind) {
    case TSxSampleKind::Integer8:
        // 8-bit samples are unsigned with silence at 128: byte 128 gives 0 and byte 0 gives the
        // lowest 32-bit value.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(At[0]) - 128) << 24);
    case TSxSampleKind::Integer16: {
        int16_t S;
        std::memcpy(&S, At, 2);
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(S)) << 16);
    }
    case TSxSampleKind::Integer24: {
        // The three little-endian bytes fill the upper 24 bits, which puts the sign in bit 31
        // without a separate extension: FF FF FF becomes 0xFFFFFF00, that is -256, or -1 in 24-bit
        // steps.
        const uint32_t U = uint32_t(At[0]) << 8 | uint32_t(At[1]) << 16 | uint32_t(At[2]) << 24;
        return static_cast<int32_t>(U);
    }
    case TSxSampleKind::Integer32: {
        int32_t S;
        std::memcpy(&S, At, 4);
        return S;
    }
    case TSxSampleKind::Float32:
    case TSxSampleKind::Float64: {
        double X;
        if (Kind == TSxSampleKind::Float32) {
            float F;
            std::memcpy(&F, At, 4);
            X = F;
        } else {
            std::memcpy(&X, At, 8);
        }
        // NaN would slip through both range checks below, and converting it to an integer is
        // undefined.
        if (std::isnan(X))
            return 0;
        // Fractions are cut towards zero. 0.5 gives 1073741824, while 1.0 gives 2147483648, one
        // more than fits, and is held at the maximum; -1.0 is exactly the minimum and needs no
        // clipping.
        const double Scaled = std::trunc(X * TwoTo31);
        if (Scaled >= TwoTo31)
            return std::numeric_limits<int32_t>::max();
        if (Scaled < -TwoTo31)
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(Scaled);
    }
    }
    return 0;
}

// The reverse of ReadInteger: the upper bits are kept and the rest is cut off without rounding or
// dither, so 0x12345678 is written as 0x1234 in 16 bits.
void WriteInteger(uint8_t* At, TSxSampleKind Kind, int32_t V)
{
    switch (Kind) {
    case TSxSampleKind::Integer8:
        At[0] = static_cast<uint8_t>((V >> 24) + 128);
        break;
    case TSxSampleKind::Integer16: {
        const auto S = static_cast<int16_t>(V >> 16);
        std::memcpy(At, &S, 2);
        break;
    }
    case TSxSampleKind::Integer24: {
        const auto U = static_cast<uint32_t>(V >> 8);
        At[0] = static_cast<uint8_t>(U);
        At[1] = static_cast<uint8_t>(U >> 8);
        At[2] = static_cast<uint8_t>(U >> 16);
        break;
    }
    case TSxSampleKind::Integer32:
        std::memcpy(At, &V, 4);
        break;
    case TSxSampleKind::Float32: {
        // The division is done in double and only the result is rounded to float, so the largest
        // integer comes out as 1.0.
        const auto F = static_cast<float>(V / TwoTo31);
        std::memcpy(At, &F, 4);
        break;
    }
    case TSxSampleKind::Float64: {
        const double X = V / TwoTo31;
        std::memcpy(At, &X, 8);
        break;
    }
    }
}

// A sample as a double in [-1, 1): the reading of the channel and rate stages.
double ReadDouble(const uint8_t* At, TSxSampleKind Kind)
{
    switch (Kind) {
    case TSxSampleKind::Integer8:
        return (static_cast<int>(At[0]) - 128) / 128.0;
    case TSxSampleKind::Integer16: {
        int16_t S;
        std::memcpy(&S, At, 2);
        return S / 32768.0;
    }
    case TSxSampleKind::Integer24:
        // ReadInteger leaves the sample in the upper 24 bits; the arithmetic shift brings it back
        // with its sign. Bytes 00 00 40 give 0x400000, which is 4194304 / 8388608 = 0.5.
        return (ReadInteger(At, Kind) >> 8) / 8388608.0;
    case TSxSampleKind::Integer32: {
        int32_t S;
        std::memcpy(&S, At, 4);
        return S / TwoTo31;
    }
    case TSxSampleKind::Float32: {
        float F;
        std::memcpy(&F, At, 4);
        // Float samples are not limited: values beyond 1.0 reach the mix as they are.
        return F;
    }
    case TSxSampleKind::Float64: {
        double X;
        std::memcpy(&X, At, 8);
        return X;
    }
    }
    return 0.0;
}

// Rounded half away from zero and held inside the integer range, so a mix or a filter overshoot clips instead of
// wrapping around.
int64_t RoundSaturated(double X, double Scale, int64_t Low, int64_t High)
{
    if (std::isnan(X))
        return 0;
    const double R = std::round(X * Scale);
    // The limits are compared as doubles before the cast, because a double outside the integer's
    // range must not be cast. In 16 bits, 1.0 scales to 32768 and is held at 32767.
    if (R <= static_cast<double>(Low))
        return Low;
    if (R >= static_cast<double>(High))
        return High;
    return static_cast<int64_t>(R);
}

// Integer kinds are rounded and clipped here, unlike in WriteInteger, which cuts. Float kinds are
// stored without a limit, so a mix of 1.5 stays 1.5.
void WriteDouble(uint8_t* At, TSxSampleKind Kind, double X)
{
    switch (Kind) {
    case TSxSampleKind::Integer8:
        // The signed result moves up by 128 to the unsigned form: 0.5 gives 64 + 128 = 192, and
        // -1.0 gives 0.
        At[0] = static_cast<uint8_t>(RoundSaturated(X, 128.0, -128, 127) + 128);
        break;
    case TSxSampleKind::Integer16: {
        const auto S = static_cast<int16_t>(RoundSaturated(X, 32768.0, -32768, 32767));
        std::memcpy(At, &S, 2);
        break;
    }
    case TSxSampleKind::Integer24: {
        const auto U = static_cast<uint32_t>(RoundSaturated(X, 8388608.0, -8388608, 8388607));
        At[0] = static_cast<uint8_t>(U);
        At[1] = static_cast<uint8_t>(U >> 8);
        At[2] = static_cast<uint8_t>(U >> 16);
        break;
    }
    case TSxSampleKind::Integer32: {
        const auto S = static_cast<int32_t>(
            RoundSaturated(X, TwoTo31, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        std::memcpy(At, &S, 4);
        break;
    }
    case TSxSampleKind::Float32: {
        const auto F = static_cast<float>(X);
        std::memcpy(At, &F, 4);
        break;
    }
    case TSxSampleKind::Float64:
        std::memcpy(At, &X, 8);
        break;
    }
}

using TMatrix = std::vector<std::vector<TMixTerm>>; // per output channel

// The mix between the usual layouts of two channel counts, by the project's one mixing rule; only the terms that
// carry sound are kept.
TMatrix BuildMatrix(int Sources, int Outputs)
{
    std::vector<double> Gains;
    std::string Reason;
    TMatrix Matrix(static_cast<size_t>(Outputs));
    // When the rule gives no matrix, every output keeps an empty term list, which SxMixChannels
    // turns into silence.
    if (!qmchannels::MixMatrix(qmchannels::DefaultLayout(Sources), Sources, qmchannels::DefaultLayout(Outputs), Outputs,
                               Gains, Reason))
        return Matrix;
    // Gains holds one run of Sources values per output: with 6 sources, the gain of source 2 in
    // output 1 is at 1 * 6 + 2 = 8.
    for (int Output = 0; Output < Outputs; ++Output)
        for (int Source = 0; Source < Sources; ++Source)
            if (const double Gain = Gains[size_t(Output) * size_t(Sources) + size_t(Source)]; Gain != 0.0)
                Matrix[size_t(Output)].push_back({Source, Gain});
    return Matrix;
}

const std::array<std::array<TMatrix, 8>, 8>& Matrices()
{
    // All 64 pairs are built once, at the first call, and never change. C++ makes this first call
    // thread-safe, and references into the table stay valid, which SxMixTerms relies on.
    static const auto All = [] {
        std::array<std::array<TMatrix, 8>, 8> Built;
        for (int Sources = 1; Sources <= 8; ++Sources)
            for (int Outputs = 1; Outputs <= 8; ++Outputs)
                Built[size_t(Sources - 1)][size_t(Outputs - 1)] = BuildMatrix(Sources, Outputs);
        return Built;
    }();
    return All;
}

// A-law and mu-law after ITU-T G.711: the top of each segment's magnitude range.
constexpr std::array<int, 8> ALawSegmentEnds{0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

// These ends apply to magnitudes that already have the bias added.
constexpr std::array<int, 8> MuLawSegmentEnds{0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

constexpr int MuLawBias = 0x84;

// The clip is on the 14-bit scale, after the sample has been shifted right by 2.
constexpr int MuLawClip = 8159;

// Gives the first segment whose end is not below the value, or 8 when the value lies above them
// all. With the A-law ends, 0x40 is above 0x1F and 0x3F and falls in segment 2.
int SegmentOf(int Value, const std::array<int, 8>& Ends)
{
    int Segment = 0;
    while (Segment < 8 && Value > Ends[size_t(Segment)])
        ++Segment;
    return Segment;
}

} // namespace

bool SxHasExtension(const WAVEFORMATEXTENSIBLE& Format)
{
    // The extension takes 22 bytes: valid bits, channel mask and sub-format. With a smaller cbSize
    // those fields do not count as filled in, and the other helpers leave them alone.
    return Format.Format.wFormatTag == SX_TAG_EXTENSIBLE && Format.Format.cbSize > 21;
}

uint16_t SxEffectiveTag(const WAVEFORMATEXTENSIBLE& Format)
{
    if (!SxHasExtension(Format))
        return Format.Format.wFormatTag;
    const DAC_GUID& Sub = Format.SubFormat;
    const bool Standard = Sub.Data2 == SubFormatData2 && Sub.Data3 == SubFormatData3 &&
                          std::memcmp(Sub.Data4, SubFormatData4.data(), SubFormatData4.size()) == 0;
    if (Standard) {
        switch (Sub.Data1) {
        case SX_TAG_PCM:
        case SX_TAG_ADPCM:
        case SX_TAG_IEEE_FLOAT:
        case SX_TAG_ALAW:
        case SX_TAG_MULAW:
        case SX_TAG_MPEG:
            return static_cast<uint16_t>(Sub.Data1);
        default:
            break;
        }
    }
    // An extensible format with another sub-format keeps the extensible tag, for which
    // SxSampleKind finds no kind.
    return SX_TAG_EXTENSIBLE;
}

std::optional<TSxSampleKind> SxSampleKind(const WAVEFORMATEXTENSIBLE& Format)
{
    const uint16_t Tag = SxEffectiveTag(Format);
    // Only the container width counts; the valid bits are not looked at, so 24 valid bits in a
    // 32-bit container are read as Integer32.
    const uint16_t Bits = Format.Format.wBitsPerSample;
    if (Tag == SX_TAG_IEEE_FLOAT) {
        if (Bits == 64)
            return TSxSampleKind::Float64;
        if (Bits == 32)
            return TSxSampleKind::Float32;
        return std::nullopt;
    }
    if (Tag != SX_TAG_PCM)
        return std::nullopt;
    switch (Bits) {
    case 8:
        return TSxSampleKind::Integer8;
    case 16:
        return TSxSampleKind::Integer16;
    case 24:
        return TSxSampleKind::Integer24;
    case 32:
        return TSxSampleKind::Integer32;
    default:
        return std::nullopt;
    }
}

int SxSampleBytes(TSxSampleKind Kind)
{
    switch (Kind) {
    case TSxSampleKind::Integer8:
        return 1;
    case TSxSampleKind::Integer16:
        return 2;
    case TSxSampleKind::Integer24:
        return 3;
    case TSxSampleKind::Integer32:
    case TSxSampleKind::Float32:
        return 4;
    case TSxSampleKind::Float64:
        return 8;
    }
    // A value outside the enumeration gets 1 rather than 0, because callers divide by this width.
    return 1;
}

bool SxIsFloat(TSxSampleKind Kind)
{
    return Kind == TSxSampleKind::Float32 || Kind == TSxSampleKind::Float64;
}

void SxRecomputeFormat(WAVEFORMATEXTENSIBLE& Format)
{
    WAVEFORMATEX& F = Format.Format;
    // Bits and channels are multiplied before the division. 24 bits in 2 channels give 6 bytes a
    // frame, and at 48000 Hz 288000 bytes a second; the second line needs the new block size.
    F.nBlockAlign = static_cast<uint16_t>(F.wBitsPerSample * F.nChannels / 8);
    F.nAvgBytesPerSec = F.nBlockAlign * F.nSamplesPerSec;
}

void SxSetChannels(WAVEFORMATEXTENSIBLE& Format, uint16_t Channels)
{
    if (Channels == Format.Format.nChannels)
        return;
    Format.Format.nChannels = Channels;
    // The old mask names speakers for the old channel count; 0 assigns none.
    if (SxHasExtension(Format))
        Format.dwChannelMask = 0;
    SxRecomputeFormat(Format);
}

void SxSetBits(WAVEFORMATEXTENSIBLE& Format, uint16_t Bits)
{
    if (Bits == Format.Format.wBitsPerSample)
        return;
    Format.Format.wBitsPerSample = Bits;
    // Float exists here only in 32 and 64 bits, so any other width turns the format into PCM:
    // 32-bit float set to 24 bits becomes 24-bit PCM. Setting 32 bits again leaves it PCM.
    if (SxEffectiveTag(Format) == SX_TAG_IEEE_FLOAT && Bits != 32 && Bits != 64) {
        if (SxHasExtension(Format))
            Format.SubFormat.Data1 = SX_TAG_PCM;
        else
            Format.Format.wFormatTag = SX_TAG_PCM;
    }
    // In an extensible format this field holds the valid bits, and the whole container is declared
    // valid.
    if (SxHasExtension(Format))
        Format.Samples = Bits;
    SxRecomputeFormat(Format);
}

void SxSetRate(WAVEFORMATEXTENSIBLE& Format, uint32_t Rate)
{
    Format.Format.nSamplesPerSec = Rate;
    SxRecomputeFormat(Format);
}

QString SxWaveText(const WAVEFORMATEXTENSIBLE& Format)
{
    const WAVEFORMATEX& F = Format.Format;
    QString Text =
        QStringLiteral("Format Tag: %1  Channels: %2  Bits per Sample: %3  Samples Per Second: %4  Bytes Per "
                       "Second: %5  Block Align: %6  CB Size: %7")
            .arg(F.wFormatTag)
            .arg(F.nChannels)
            .arg(F.wBitsPerSample)
            .arg(F.nSamplesPerSec)
            .arg(F.nAvgBytesPerSec)
            .arg(F.nBlockAlign)
            .arg(F.cbSize);
    if (SxHasExtension(Format))
        Text += QStringLiteral("  Extensible Sub-Format: %1").arg(SxEffectiveTag(Format));
    return Text;
}

QByteArray SxConvertSampleKind(const uint8_t* Data, size_t Bytes, TSxSampleKind Source, TSxSampleKind Target)
{
    // Bytes short of a whole sample at the end are dropped: 7 bytes of 16-bit input give 3
    // samples.
    const size_t Samples = Bytes / size_t(SxSampleBytes(Source));
    if (Source == Target)
        return QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Samples * size_t(SxSampleBytes(Source))));
    QByteArray Out(qsizetype(Samples * size_t(SxSampleBytes(Target))), Qt::Uninitialized);
    auto* To = reinterpret_cast<uint8_t*>(Out.data());
    const int From = SxSampleBytes(Source);
    const int Width = SxSampleBytes(Target);
    // Between the two float widths the value goes over as it is: a detour through 32-bit integers would clip
    // overs and cut precision for nothing.
    if (SxIsFloat(Source) && SxIsFloat(Target)) {
        for (size_t i = 0; i < Samples; ++i)
            WriteDouble(To + i * size_t(Width), Target, ReadDouble(Data + i * size_t(From), Source));
        return Out;
    }
    // Through the 32-bit form, widening an integer is exact, narrowing cuts the low bits, and a
    // float source is clipped to full scale.
    for (size_t i = 0; i < Samples; ++i)
        WriteInteger(To + i * size_t(Width), Target, ReadInteger(Data + i * size_t(From), Source));
    return Out;
}

const std::vector<TMixTerm>& SxMixTerms(int Sources, int Outputs, int Output)
{
    // The answer is a reference, so the empty list for a bad request must be static to outlive the
    // call.
    static const std::vector<TMixTerm> None;
    if (Sources < 1 || Sources > 8 || Outputs < 1 || Outputs > 8 || Output < 0 || Output >= Outputs)
        return None;
    return Matrices()[size_t(Sources - 1)][size_t(Outputs - 1)][size_t(Output)];
}

std::optional<QByteArray> SxMixChannels(const uint8_t* Data, size_t Bytes, TSxSampleKind Kind, int Sources, int Outputs)
{
    if (Sources < 1 || Sources > 8 || Outputs < 1 || Outputs > 8)
        return std::nullopt;
    const size_t Width = size_t(SxSampleBytes(Kind));
    // The division drops a partial frame at the end.
    const size_t Frames = Bytes / (Width * size_t(Sources));
    if (Sources == Outputs)
        return QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Frames * Width * size_t(Sources)));
    const TMatrix& Matrix = Matrices()[size_t(Sources - 1)][size_t(Outputs - 1)];
    QByteArray Out(qsizetype(Frames * Width * size_t(Outputs)), Qt::Uninitialized);
    auto* To = reinterpret_cast<uint8_t*>(Out.data());
    std::array<double, 8> In{};
    for (size_t Frame = 0; Frame < Frames; ++Frame) {
        const uint8_t* From = Data + Frame * Width * size_t(Sources);
        for (int c = 0; c < Sources; ++c)
            In[size_t(c)] = ReadDouble(From + size_t(c) * Width, Kind);
        uint8_t* Into = To + Frame * Width * size_t(Outputs);
        for (int c = 0; c < Outputs; ++c) {
            // The sum is built in double without a limit, so two loud sources may pass 1.0 on the
            // way; only WriteDouble clips, and only for integer kinds.
            double Sum = 0.0;
            for (const auto& Term : Matrix[size_t(c)])
                Sum += In[size_t(Term.Source)] * Term.Gain;
            WriteDouble(Into + size_t(c) * Width, Kind, Sum);
        }
    }
    return Out;
}

uint8_t SxALawEncode(int16_t Sample)
{
    // A-law works on 13 bits. Sample 1000 gives 125, segment 2 and mantissa 15, so 0x2F, which the
    // mask turns into 0xFA; SxALawDecode gives 1008 for it.
    int Value = Sample >> 3;
    int Mask = 0xD5;
    if (Value < 0) {
        Mask = 0x55;
        // Subtracting one maps -1 to 0 and -4096 to 4095, so the lowest sample still fits the last
        // segment.
        Value = -Value - 1;
    }
    const int Segment = SegmentOf(Value, ALawSegmentEnds);
    if (Segment >= 8)
        return static_cast<uint8_t>(0x7F ^ Mask);
    // Segments 0 and 1 share the same step size, so both shift by 1; from there the step doubles
    // with each segment.
    const int Mantissa = (Segment < 2 ? Value >> 1 : Value >> Segment) & 0x0F;
    return static_cast<uint8_t>(((Segment << 4) | Mantissa) ^ Mask);
}

int16_t SxALawDecode(uint8_t Code)
{
    Code ^= 0x55;
    int Value = (Code & 0x0F) << 4;
    const int Segment = (Code & 0x70) >> 4;
    // A step in segment 0 is 16 wide, and adding 8 lands in its middle. The other segments also
    // add back the leading bit that the code leaves out: 0x108 is 0x100 plus 8.
    if (Segment == 0)
        Value += 8;
    else
        Value = (Value + 0x108) << (Segment - 1);
    // In A-law a set top bit means a positive sample.
    return static_cast<int16_t>((Code & 0x80) ? Value : -Value);
}

uint8_t SxMuLawEncode(int16_t Sample)
{
    // Mu-law works on 14 bits. Sample 1000 gives 250, with the bias 283, so segment 3 and mantissa
    // 1: 0x31, inverted to 0xCE. SxMuLawDecode gives 988 for it.
    int Value = Sample >> 2;
    int Mask = 0xFF;
    if (Value < 0) {
        Value = -Value;
        Mask = 0x7F;
    }
    Value = std::min(Value, MuLawClip) + (MuLawBias >> 2);
    const int Segment = SegmentOf(Value, MuLawSegmentEnds);
    // The loudest samples do come here: 8159 + 33 = 8192 is one above the last end. They get 0x80
    // when positive and 0x00 when negative.
    if (Segment >= 8)
        return static_cast<uint8_t>(0x7F ^ Mask);
    return static_cast<uint8_t>(((Segment << 4) | ((Value >> (Segment + 1)) & 0x0F)) ^ Mask);
}

int16_t SxMuLawDecode(uint8_t Code)
{
    Code = static_cast<uint8_t>(~Code);
    // The bias is added before the shift and taken off again below. For 0xCE, inverted to 0x31,
    // this is (8 + 132) << 3 = 1120, and 1120 - 132 = 988.
    const int Value = (((Code & 0x0F) << 3) + MuLawBias) << ((Code & 0x70) >> 4);
    return static_cast<int16_t>((Code & 0x80) ? MuLawBias - Value : Value - MuLawBias);
}

struct TConversionChain::TStages {
    WAVEFORMATEXTENSIBLE Source{};
    WAVEFORMATEXTENSIBLE Target{};
    TSxSampleKind SourceKind = TSxSampleKind::Integer16;
    // The kind in which mixing and resampling take and give their samples: the target's own, or
    // 16-bit ahead of the companded codes.
    TSxSampleKind Intermediate = TSxSampleKind::Integer16;
    uint16_t TargetTag = SX_TAG_PCM;
    TSxSampleKind TargetKind = TSxSampleKind::Integer16;
    int SourceChannels = 0;
    int TargetChannels = 0;
    bool Resample = false;
    TRateConverter Rate;
    QByteArray Pending; // source bytes short of a whole frame
    bool Ended = false; // the rate stage has flushed; it starts again after Reset
};

TConversionChain::TConversionChain() = default;

// Defined here because deleting the stages needs the complete TStages, which only this file has.
TConversionChain::~TConversionChain() = default;

bool TConversionChain::Open(const WAVEFORMATEXTENSIBLE& Source, const WAVEFORMATEXTENSIBLE& Target)
{
    // Cleared first, so that after any refusal below Convert gives nothing instead of running
    // half-prepared stages.
    FOpen = false;
    FStages = std::make_unique<TStages>();
    TStages& S = *FStages;
    S.Source = Source;
    S.Target = Target;
    const WAVEFORMATEX& From = Source.Format;
    const WAVEFORMATEX& To = Target.Format;
    FPass = SxEffectiveTag(Source) == SxEffectiveTag(Target) && From.wBitsPerSample == To.wBitsPerSample &&
            From.nSamplesPerSec == To.nSamplesPerSec && From.nChannels == To.nChannels;
    // This comes before the check for a sample kind, so data that cannot be decoded here, such as
    // MPEG, still passes when both formats agree.
    if (FPass) {
        FOpen = true;
        return true;
    }
    const auto SourceKind = SxSampleKind(Source);
    // Sources must be PCM or float; a companded source can only pass unchanged. Zero channels
    // would make the frame size in Convert zero, and Convert divides by it.
    if (!SourceKind || From.nChannels == 0 || To.nChannels == 0)
        return false;
    S.SourceKind = *SourceKind;
    S.SourceChannels = From.nChannels;
    S.TargetChannels = To.nChannels;
    if (S.SourceChannels != S.TargetChannels && (S.SourceChannels > 8 || S.TargetChannels > 8))
        return false;
    S.TargetTag = SxEffectiveTag(Target);
    if (S.TargetTag == SX_TAG_ALAW || S.TargetTag == SX_TAG_MULAW) {
        if (To.wBitsPerSample != 8)
            return false;
        // The companded codes hold about 13 bits: they are made from 16-bit samples, never from 8-bit ones.
        S.Intermediate = TSxSampleKind::Integer16;
    } else {
        const auto TargetKind = SxSampleKind(Target);
        if (!TargetKind)
            return false;
        S.TargetKind = *TargetKind;
        S.Intermediate = *TargetKind;
    }
    S.Resample = From.nSamplesPerSec != To.nSamplesPerSec;
    // The rate stage is opened for the target's channel count because the mix runs before it.
    if (S.Resample && !S.Rate.Open(From.nSamplesPerSec, To.nSamplesPerSec, S.TargetChannels))
        return false;
    FOpen = true;
    return true;
}

void TConversionChain::Reset()
{
    if (!FStages)
        return;
    FStages->Pending.clear();
    FStages->Ended = false;
    // Opening the resampler again discards the samples its filter still holds, so nothing of the
    // old position sounds after a jump.
    if (FStages->Resample)
        FStages->Rate.Open(FStages->Source.Format.nSamplesPerSec, FStages->Target.Format.nSamplesPerSec,
                           FStages->TargetChannels);
}

QByteArray TConversionChain::Convert(const uint8_t* Data, size_t Bytes, bool Last)
{
    if (!FOpen || !FStages)
        return {};
    TStages& S = *FStages;
    if (FPass)
        return QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Bytes));

    // Whole source frames only; a partial frame waits for the next block.
    const size_t FrameBytes = size_t(SxSampleBytes(S.SourceKind)) * size_t(S.SourceChannels);
    S.Pending.append(reinterpret_cast<const char*>(Data), qsizetype(Bytes));
    // With 16-bit stereo a frame has 4 bytes: of 10 pending bytes, 8 are converted now and 2 wait.
    const size_t Whole = size_t(S.Pending.size()) / FrameBytes * FrameBytes;
    QByteArray Block = S.Pending.left(qsizetype(Whole));
    S.Pending.remove(0, qsizetype(Whole));
    // The rest can no longer become a frame, and left in place it would shift the samples of
    // whatever comes next.
    if (Last)
        S.Pending.clear();

    const auto* In = reinterpret_cast<const uint8_t*>(Block.constData());
    // The kind changes first, so the later stages start from samples at the intermediate width:
    // from 24 to 16 bits, the low bits are gone before the mix.
    QByteArray Samples = SxConvertSampleKind(In, size_t(Block.size()), S.SourceKind, S.Intermediate);
    const auto Mixed = SxMixChannels(reinterpret_cast<const uint8_t*>(Samples.constData()), size_t(Samples.size()),
                                     S.Intermediate, S.SourceChannels, S.TargetChannels);
    if (!Mixed)
        return {};
    QByteArray Current = *Mixed;

    if (S.Resample) {
        // After the flush the resampler takes no more input; only Reset or a new Open starts it
        // again.
        if (S.Ended)
            return {};
        const size_t Width = size_t(SxSampleBytes(S.Intermediate));
        const size_t Count = size_t(Current.size()) / Width;
        std::vector<double> Values(Count);
        const auto* From = reinterpret_cast<const uint8_t*>(Current.constData());
        for (size_t i = 0; i < Count; ++i)
            Values[i] = ReadDouble(From + i * Width, S.Intermediate);
        // Process counts frames, not single samples, hence the division by the channels.
        const auto Resampled = S.Rate.Process(Values.data(), Count / size_t(S.TargetChannels), Last);
        if (!Resampled)
            return {};
        S.Ended = Last;
        // The number of samples is whatever the resampler gave, which need not match the rate
        // ratio for a single block, since its filter holds some back.
        Current = QByteArray(qsizetype(Resampled->size() * Width), Qt::Uninitialized);
        auto* To = reinterpret_cast<uint8_t*>(Current.data());
        for (size_t i = 0; i < Resampled->size(); ++i)
            WriteDouble(To + i * Width, S.Intermediate, (*Resampled)[i]);
    }

    if (S.TargetTag == SX_TAG_ALAW || S.TargetTag == SX_TAG_MULAW) {
        // Open has set the intermediate kind to 16-bit for these targets, so every two bytes
        // become one code.
        const size_t Count = size_t(Current.size()) / 2;
        QByteArray Coded(qsizetype(Count), Qt::Uninitialized);
        for (size_t i = 0; i < Count; ++i) {
            int16_t Sample;
            // Copied rather than read through a cast pointer, which avoids alignment and aliasing
            // trouble with a char buffer.
            std::memcpy(&Sample, Current.constData() + i * 2, 2);
            Coded[qsizetype(i)] =
                static_cast<char>(S.TargetTag == SX_TAG_ALAW ? SxALawEncode(Sample) : SxMuLawEncode(Sample));
        }
        return Coded;
    }
    return Current;
}
