// The DSP plug-ins as a host uses them: each module loaded by path with every export of its family, its settings
// texts, its panel in a host window, and its effect measured on the signal that comes out (gain in dB, rate and a
// sine's frequency, channel mix levels, the ReplayGain tags written into a finished file).

#include "SuiteCommon.h"
#include "TestModule.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <opusenc.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using sxtest::TFamily;
using sxtest::TModule;

// Channels and Rate are narrowed to the 16 and 32 bit fields of the wave format, so callers pass
// small positive numbers. Each sample is a 32-bit float, which is what Pass and PassAll expect.
WAVEFORMATEXTENSIBLE FloatFormat(int Channels, int Rate)
{
    return SxMakeFormat(SX_WAVE_FORMAT_IEEE_FLOAT, uint16_t(Channels), uint32_t(Rate), 32);
}

// One loaded DSP module with one instance whose error lines the test can read.
class TDSP {
public:
    // Loads the module by its file name, then creates one instance whose error sink is the write
    // end of a pipe held by this object. When loading fails FInstance stays 0, so a test checks
    // Module().Loaded() or the instance before it calls exports.
    explicit TDSP(const QString& Name)
        : FModule(sxtest::SuiteFolder() + QStringLiteral("DSPs/") + Name + QStringLiteral(".so"), TFamily::DSP)
    {
        if (!FModule.Loaded())
            return;
        int ends[2];
        // Both ends stay open in this object, so a blocking read would never see the end of the
        // pipe. With O_NONBLOCK the read in Errors() fails once the pipe is empty, and its loop
        // stops there.
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            FErrorRead = ends[0];
            FErrorWrite = ends[1];
        }
        const SX_MESSAGE_LOG log{FErrorWrite, 0, 0};
        FInstance = Fn<PFN_SX_DSP_Create>("DSP_Create")(&log);
    }
    // The body runs before the members are destroyed, so the instance goes while FModule still
    // holds the library with its code. The pipe is closed after that, so the instance can still
    // write error lines while it shuts down.
    ~TDSP()
    {
        if (FInstance)
            Fn<PFN_SX_DSP_Destroy>("DSP_Destroy")(FInstance);
        // Descriptors left at -1, because the module did not load or pipe2 failed, are skipped.
        for (int fd : {FErrorRead, FErrorWrite})
            if (fd > 0)
                close(fd);
    }

    const TModule& Module() const { return FModule; }
    SX_INSTANCE Instance() const { return FInstance; }
    template <class T> T Fn(const char* Name) const { return FModule.Fn<T>(Name); }

    // The settings travel in the query's Extension field as a pointer into the local string, which
    // lives until the call returns. The result is zero when the DSP refuses the text.
    int32_t SetSettings(const QString& Text)
    {
        const std::u16string text = Text.toStdU16String();
        SX_QUERY query{};
        query.Extension = text.c_str();
        return Fn<PFN_SX_DSP_Set>("DSP_Set")(FInstance, u"Settings", &query);
    }
    // An answer comes back in one of two fields of the query: Settings is read from Extension,
    // Name from Description. The marker text keeps a refused name apart from an answer that is
    // empty.
    QString Get(const char16_t* Name, bool Description = false)
    {
        SX_QUERY query{};
        if (!Fn<PFN_SX_DSP_Get>("DSP_Get")(FInstance, Name, &query))
            return QStringLiteral("<refused>");
        return SxText(Description ? query.Description : query.Extension);
    }
    // What the instance wrote to its error sink since the last call.
    QString Errors()
    {
        // The bytes are gathered first and converted once at the end, two bytes to a UTF-16 unit.
        // Reading empties the pipe, so a second call returns just what was written in between, and
        // an empty string if that was nothing.
        QByteArray bytes;
        char buffer[4096];
        ssize_t got;
        while ((got = read(FErrorRead, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }

    // Starts a conversion to Path; the format the DSP gives out, or a zero channel count when it refused.
    WAVEFORMATEXTENSIBLE Begin(const WAVEFORMATEXTENSIBLE& Input, const QString& Path = QStringLiteral("/nowhere"))
    {
        // The job holds a bare pointer to the path, and End and After pass the same job again. The
        // text therefore lives in a member rather than in a local string.
        FPath = Path.toStdU16String();
        FJob = {};
        FJob.Path = FPath.c_str();
        FJob.FormatData = Input;
        // Format points at the job's own FormatData, so a DSP that changes the format does so in
        // place and the return below reads its answer. The input format is kept apart in FInput,
        // because the blocks passed later are still described by it.
        FJob.Format = &FJob.FormatData;
        FInput = Input;
        if (!Fn<PFN_SX_DSP_BeginConversion>("DSP_BeginConversion")(FInstance, &FJob))
            return WAVEFORMATEXTENSIBLE{};
        return FJob.FormatData;
    }
    // Passes float samples (interleaved) through; what comes out.
    std::vector<float> Pass(const std::vector<float>& Samples, bool Last)
    {
        SX_DSP_BLOCK block{};
        block.Data = reinterpret_cast<const uint8_t*>(Samples.data());
        block.ByteCount = uint32_t(Samples.size() * sizeof(float));
        block.Format = FInput;
        block.IsLast = Last ? 1 : 0;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can be used only in
        // functions that return void.
        EXPECT_NE(Fn<PFN_SX_DSP_PassAudioBlock>("DSP_PassAudioBlock")(FInstance, &block), 0);
        std::vector<float> out(block.OutByteCount / sizeof(float));
        // A DSP may hold samples back and give out nothing for a block. OutData is then left
        // unread.
        if (block.OutByteCount)
            std::memcpy(out.data(), block.OutData, block.OutByteCount);
        return out;
    }
    // Passes raw bytes in the input format through as one last block; what comes out.
    QByteArray PassBytes(const QByteArray& Bytes)
    {
        SX_DSP_BLOCK block{};
        block.Data = reinterpret_cast<const uint8_t*>(Bytes.constData());
        block.ByteCount = uint32_t(Bytes.size());
        block.Format = FInput;
        block.IsLast = 1;
        EXPECT_NE(Fn<PFN_SX_DSP_PassAudioBlock>("DSP_PassAudioBlock")(FInstance, &block), 0);
        return QByteArray(reinterpret_cast<const char*>(block.OutData), qsizetype(block.OutByteCount));
    }
    // Passes a whole signal in blocks of varying size, the last marked.
    std::vector<float> PassAll(const std::vector<float>& Samples, int Channels)
    {
        std::vector<float> out;
        const size_t frames = Samples.size() / size_t(Channels);
        size_t at = 0;
        // The step counts frames and runs 1000, 2300, 1400, 5100 and then 1000 again, so block
        // borders fall at uneven places. Half a second at 48000 Hz, 24000 frames, goes through in
        // eleven blocks and the last one is cut to 1100 frames.
        for (size_t step = 1000; at < frames; step = step * 7 % 5000 + 300) {
            const size_t take = std::min(step, frames - at);
            const std::vector<float> part(Samples.begin() + ptrdiff_t(at * size_t(Channels)),
                                          Samples.begin() + ptrdiff_t((at + take) * size_t(Channels)));
            at += take;
            const std::vector<float> got = Pass(part, at == frames);
            out.insert(out.end(), got.begin(), got.end());
        }
        return out;
    }
    // The block carries its own format instead of FInput, because the audio an encoder receives
    // may differ from this DSP's input in sample kind, rate and channel count.
    int32_t NonLive(const void* Data, size_t Bytes, const WAVEFORMATEXTENSIBLE& Format)
    {
        SX_DSP_BLOCK block{};
        block.Data = static_cast<const uint8_t*>(Data);
        block.ByteCount = uint32_t(Bytes);
        block.Format = Format;
        return Fn<PFN_SX_DSP_PassNonLive>("DSP_PassNonLive")(FInstance, &block);
    }
    // Needs an earlier Begin, since it passes the job filled there. The abandon flag goes by
    // pointer, and 1 means the conversion was cancelled.
    int32_t End(bool Abandon)
    {
        int32_t abandon = Abandon ? 1 : 0;
        return Fn<PFN_SX_DSP_EndConversion>("DSP_EndConversion")(FInstance, &FJob, &abandon);
    }
    // Comes after End and uses the same job, whose path names the finished file.
    int32_t After() { return Fn<PFN_SX_DSP_AfterConversion>("DSP_AfterConversion")(FInstance, &FJob); }

private:
    TModule FModule;
    // 0 means that no instance was created, and the destructor then has nothing to destroy.
    SX_INSTANCE FInstance = 0;
    int FErrorRead = -1;
    int FErrorWrite = -1;
    // Backs FJob.Path, so it must not change between Begin and After.
    std::u16string FPath;
    // After Begin this holds pointers into its own FormatData and into FPath. A copied or moved
    // TDSP would still point at the old object, so keep it in place during a conversion.
    SX_ENCODER_JOB FJob{};
    WAVEFORMATEXTENSIBLE FInput{};
};

// Interleaved sine frames: every channel the same tone at Amplitude.
std::vector<float> Sine(double Frequency, double Amplitude, int Rate, int Channels, double Seconds)
{
    // A fraction of a frame is cut off: 0.5 seconds at 48000 Hz give 24000 frames, or 48000 floats
    // in stereo. The phase is worked out anew from the frame number, so rounding errors do not add
    // up over a long signal.
    const size_t frames = size_t(Seconds * Rate);
    std::vector<float> samples(frames * size_t(Channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < Channels; ++c)
            samples[f * size_t(Channels) + size_t(c)] =
                float(Amplitude * std::sin(2.0 * M_PI * Frequency * double(f) / Rate));
    return samples;
}

// Takes all channels together and sums in double precision. A sine gives its amplitude divided by
// the square root of 2, so 0.25 gives about 0.177. An empty vector gives 0/0, a NaN, which makes
// an EXPECT_NEAR fail.
double RMS(const std::vector<float>& Samples)
{
    double sum = 0.0;
    for (float s : Samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(Samples.size()));
}

// The frequency of a sine in one channel, from its rising zero crossings (interpolated) away from the edges.
double Frequency(const std::vector<float>& Samples, int Channels, int Channel, int Rate)
{
    const size_t frames = Samples.size() / size_t(Channels);
    auto at = [&](size_t f) { return double(Samples[f * size_t(Channels) + size_t(Channel)]); };
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    // A tenth of the signal is left out at each end, where a filter's run-in or tail would shift
    // the crossings.
    for (size_t f = frames / 10; f + 1 < frames - frames / 10; ++f) {
        if (at(f) < 0.0 && at(f + 1) >= 0.0) {
            // A straight line between the two samples gives the crossing as a fraction of a frame.
            // With -0.1 at frame f and 0.3 at the next, that is f + (-0.1 / -0.4) = f + 0.25.
            const double t = double(f) + at(f) / (at(f) - at(f + 1));
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // A count of n crossings encloses n - 1 periods. At 48000 Hz, 800 crossings spread over 38352
    // frames give 799 * 48000 / 38352 = 1000 Hz. With fewer than two crossings no period is known
    // and the answer is 0.
    return crossings > 1 ? double(crossings - 1) * Rate / (last - first) : 0.0;
}

// One spelling serves three uses: the file name of the module, the file name of its icon and the
// name the module reports about itself. The blank in "Channel Count" therefore matters in each of
// them.
const char* const ModuleNames[] = {"Volume", "Resample", "Channel Count", "ReplayGain"};

// ---- loading and naming

TEST(DSPModules, LoadWithEveryExportOfTheirFamilyAndCarryTheirIconAndName)
{
    for (const char* name : ModuleNames) {
        SCOPED_TRACE(name);
        TDSP dsp{QString::fromLatin1(name)};
        // A fatal check, because the calls below go through the module's exports. It ends the
        // whole test, so modules later in the list are not tried.
        ASSERT_TRUE(dsp.Module().Loaded()) << dsp.Module().Missing().toStdString();
        ASSERT_NE(dsp.Instance(), 0u);
        EXPECT_EQ(dsp.Get(u"Name", true), QString::fromLatin1(name));
        EXPECT_TRUE(QFileInfo::exists(sxtest::SuiteFolder() + QStringLiteral("DSPs/%1.png").arg(name)));
        // A name the module does not know must be refused, not answered with an empty text.
        EXPECT_EQ(dsp.Get(u"Other"), QStringLiteral("<refused>"));
    }
}

// ---- settings texts

struct TSettingsCase {
    // Becomes part of the test's name, so it must be unique within the list and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* Case;
    const char* Module;
    const char* Text;
    const char* Held; // what DSP_Get "Settings" answers afterwards; null: refused, the default kept
    // What a fresh instance answers before anything is set, and what it must still answer after
    // refusing a text.
    const char* Default;
};

class DSPSettings : public ::testing::TestWithParam<TSettingsCase> {};

TEST_P(DSPSettings, AreReadBackNormalisedOrRefusedWithAnErrorLine)
{
    const TSettingsCase& c = GetParam();
    TDSP dsp{QString::fromLatin1(c.Module)};
    ASSERT_TRUE(dsp.Module().Loaded());
    // Checking the default first gives the refusal branch its meaning: the same text afterwards
    // shows that the refused setting changed nothing.
    EXPECT_EQ(dsp.Get(u"Settings"), QString::fromLatin1(c.Default));
    const int32_t result = dsp.SetSettings(QString::fromUtf8(c.Text));
    if (c.Held) {
        EXPECT_NE(result, 0);
        EXPECT_EQ(dsp.Get(u"Settings"), QString::fromLatin1(c.Held));
        // Errors() returns all that was written since the instance was created, so this also
        // covers its creation and the earlier calls.
        EXPECT_TRUE(dsp.Errors().isEmpty());
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(dsp.Get(u"Settings"), QString::fromLatin1(c.Default));
        const QString errors = dsp.Errors();
        // An error line has to name the export that failed and end in a carriage return and line
        // feed.
        EXPECT_TRUE(errors.contains(QStringLiteral("[DSP_Set]"))) << errors.toStdString();
        EXPECT_TRUE(errors.endsWith(QStringLiteral("\r\n"))) << errors.toStdString();
    }
}

// The texts held show the normal form: keys in lower case, blanks and a closing semicolon dropped,
// decibel values with at least one decimal, and ReplayGain's two keys in a fixed order whatever
// order they came in. Values out of range or of the wrong kind are refused, not clamped or
// rounded: 48000.5 does not become 48000.
INSTANTIATE_TEST_SUITE_P(
    Texts, DSPSettings,
    ::testing::Values(TSettingsCase{"VolumeCut", "Volume", "gain=-6.0", "gain=-6.0", "gain=0.0"},
                      TSettingsCase{"VolumeBlanksAndCase", "Volume", " GAIN = 3.25 ;", "gain=3.25", "gain=0.0"},
                      TSettingsCase{"VolumeEmptyGivesDefault", "Volume", "", "gain=0.0", "gain=0.0"},
                      TSettingsCase{"VolumeNotANumber", "Volume", "gain=loud", nullptr, "gain=0.0"},
                      TSettingsCase{"VolumeOutOfRange", "Volume", "gain=100", nullptr, "gain=0.0"},
                      TSettingsCase{"VolumeUnknownKey", "Volume", "level=3", nullptr, "gain=0.0"},
                      TSettingsCase{"VolumeNoEquals", "Volume", "gain", nullptr, "gain=0.0"},
                      TSettingsCase{"ResampleRate", "Resample", "rate=48000", "rate=48000", "rate=44100"},
                      TSettingsCase{"ResampleFraction", "Resample", "rate=48000.5", nullptr, "rate=44100"},
                      TSettingsCase{"ResampleTooLow", "Resample", "rate=500", nullptr, "rate=44100"},
                      TSettingsCase{"ChannelsMono", "Channel Count", "channels=1", "channels=1", "channels=2"},
                      TSettingsCase{"ChannelsNine", "Channel Count", "channels=9", nullptr, "channels=2"},
                      TSettingsCase{"ReplayGainBoth", "ReplayGain", "peak=TRUE;reference=-23",
                                    "reference=-23.0;peak=true", "reference=-18.0;peak=sample"},
                      TSettingsCase{"ReplayGainBadPeak", "ReplayGain", "peak=max", nullptr,
                                    "reference=-18.0;peak=sample"}),
    [](const ::testing::TestParamInfo<TSettingsCase>& Info) { return std::string(Info.param.Case); });

// ---- Volume

class VolumeGain : public ::testing::TestWithParam<double> {};

// Compares the RMS of output and input, so the gain is measured over the whole signal and not read
// off one sample. Equal sizes are required first, as a volume change must neither add nor drop
// frames.
TEST_P(VolumeGain, ChangesTheLevelByTheGainInDecibels)
{
    const double gain = GetParam();
    TDSP dsp{QStringLiteral("Volume")};
    ASSERT_TRUE(dsp.Module().Loaded());
    ASSERT_NE(dsp.SetSettings(QStringLiteral("gain=%1").arg(gain)), 0);
    const WAVEFORMATEXTENSIBLE out = dsp.Begin(FloatFormat(2, 48000));
    EXPECT_EQ(out.Format.nChannels, 2);
    EXPECT_EQ(out.Format.nSamplesPerSec, 48000u);
    // At +12.25 dB the factor is about 4.097, so the peak of 0.25 rises to about 1.024. Float
    // output must pass that unclipped, because clipping would lower the RMS by more than the 0.001
    // dB allowed.
    const std::vector<float> input = Sine(1000.0, 0.25, 48000, 2, 0.5);
    const std::vector<float> output = dsp.PassAll(input, 2);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_NEAR(20.0 * std::log10(RMS(output) / RMS(input)), gain, 0.001);
    EXPECT_NE(dsp.End(false), 0);
    EXPECT_NE(dsp.After(), 0); // nothing to write for a volume change
}

INSTANTIATE_TEST_SUITE_P(Gains, VolumeGain, ::testing::Values(-6.0, 0.0, 3.5, -20.0, 12.25),
                         [](const ::testing::TestParamInfo<double>& Info) {
                             // The values hold minus signs and decimal points, which GoogleTest
                             // does not allow in test names, so the index names the case.
                             return "Index" + std::to_string(Info.index);
                         });

// Whatever sample kind a host hands over, a DSP gives back the same kind: unchanged bytes when it changes nothing,
// full scale held (not wrapped round) when it amplifies past it.
struct TSampleKindCase {
    const char* Case;
    uint16_t Tag;
    uint16_t Bits;
    QByteArray Samples;   // one mono sample per row: small, negative, near the top, near the bottom
    QByteArray Amplified; // the same at +12 dB
};

class VolumeSampleKinds : public ::testing::TestWithParam<TSampleKindCase> {};

TEST_P(VolumeSampleKinds, KeepBytesAtUnityAndSaturateAboveFullScale)
{
    const TSampleKindCase& c = GetParam();
    // Both gains run on a new instance, so nothing carries over from the unity pass to the
    // amplified one.
    for (const bool amplify : {false, true}) {
        SCOPED_TRACE(amplify ? "+12 dB" : "0 dB");
        TDSP dsp{QStringLiteral("Volume")};
        ASSERT_NE(dsp.SetSettings(amplify ? QStringLiteral("gain=12") : QStringLiteral("gain=0")), 0);
        const WAVEFORMATEXTENSIBLE out = dsp.Begin(SxMakeFormat(c.Tag, 1, 44100, c.Bits));
        EXPECT_EQ(out.Format.wBitsPerSample, c.Bits);
        EXPECT_EQ(SxSampleTag(out), c.Tag);
        // Compared as hex text so that a failure shows the bytes of both sides.
        EXPECT_EQ(dsp.PassBytes(c.Samples).toHex(' '), (amplify ? c.Amplified : c.Samples).toHex(' '));
    }
}

// +12 dB is a factor of about 3.98. Unsigned 8-bit samples are centred on 80, so 84 is +4 and
// becomes +16, written 90, while f0 is +112 and is held at ff. The wider kinds are signed with the
// low byte first: 0100 is 1 and becomes 4, written 0400, and 0090 is -28672 and is held at -32768,
// written 0080.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VolumeSampleKinds,
    ::testing::Values(TSampleKindCase{"Unsigned8", SX_WAVE_FORMAT_PCM, 8, QByteArray::fromHex("84 7c f0 10"),
                                      QByteArray::fromHex("90 70 ff 00")},
                      TSampleKindCase{"Integer16", SX_WAVE_FORMAT_PCM, 16, QByteArray::fromHex("0100 ffff 0070 0090"),
                                      QByteArray::fromHex("0400 fcff ff7f 0080")},
                      TSampleKindCase{"Packed24", SX_WAVE_FORMAT_PCM, 24,
                                      QByteArray::fromHex("010000 ffffff 000070 000090"),
                                      QByteArray::fromHex("040000 fcffff ffff7f 000080")},
                      TSampleKindCase{"Integer32", SX_WAVE_FORMAT_PCM, 32,
                                      QByteArray::fromHex("01000000 ffffffff 00000070 00000090"),
                                      QByteArray::fromHex("04000000 fcffffff ffffff7f 00000080")}),
    [](const ::testing::TestParamInfo<TSampleKindCase>& Info) { return std::string(Info.param.Case); });

// ---- Resample

struct TRateCase {
    const char* Case;
    int From;
    int To;
    // In Hz, and below half of both rates so that the tone must survive the change: 440 Hz is well
    // under the 11025 Hz that a rate of 22050 can carry.
    double Tone;
};

class ResampleRate : public ::testing::TestWithParam<TRateCase> {};

// Checks the announced format, then the length, pitch and level of the output. Both channels are
// measured for pitch, so a lost or garbled second channel would show.
TEST_P(ResampleRate, GivesTheNewRateWithTheToneAtItsFrequencyAndLevel)
{
    const TRateCase& c = GetParam();
    TDSP dsp{QStringLiteral("Resample")};
    ASSERT_TRUE(dsp.Module().Loaded());
    ASSERT_NE(dsp.SetSettings(QStringLiteral("rate=%1").arg(c.To)), 0);
    const WAVEFORMATEXTENSIBLE out = dsp.Begin(FloatFormat(2, c.From));
    EXPECT_EQ(out.Format.nSamplesPerSec, uint32_t(c.To));
    EXPECT_EQ(out.Format.nChannels, 2);
    // Two channels of 4-byte floats make 8 bytes a frame, so 48000 Hz gives 384000 bytes a second.
    EXPECT_EQ(out.Format.nAvgBytesPerSec, uint32_t(c.To) * 8u);
    const double seconds = 1.0;
    const std::vector<float> input = Sine(c.Tone, 0.5, c.From, 2, seconds);
    const std::vector<float> output = dsp.PassAll(input, 2);
    // Every input frame comes out at the new rate: the filter's tail is flushed with the last block.
    EXPECT_NEAR(double(output.size() / 2), seconds * c.To, 2.0);
    EXPECT_NEAR(Frequency(output, 2, 0, c.To), c.Tone, 0.05);
    EXPECT_NEAR(Frequency(output, 2, 1, c.To), c.Tone, 0.05);
    // Level in the steady middle part, away from the filter's run-in.
    const std::vector<float> middle(output.begin() + ptrdiff_t(output.size() / 4),
                                    output.begin() + ptrdiff_t(output.size() * 3 / 4));
    // The cut at a quarter and three quarters counts floats, not frames, and may fall inside a
    // frame. That does not alter the RMS, since both channels carry the same tone. The expected
    // value is about 0.3536.
    EXPECT_NEAR(RMS(middle), 0.5 / std::sqrt(2.0), 0.001);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampleRate,
                         ::testing::Values(TRateCase{"Up44100To48000", 44100, 48000, 1000.0},
                                           TRateCase{"Down48000To44100", 48000, 44100, 1000.0},
                                           TRateCase{"Up44100To96000", 44100, 96000, 3000.0},
                                           TRateCase{"Down96000To22050", 96000, 22050, 440.0},
                                           TRateCase{"SameRatePasses", 44100, 44100, 1000.0}),
                         [](const ::testing::TestParamInfo<TRateCase>& Info) { return std::string(Info.param.Case); });

TEST(ResampleRate, RemovesATonePastTheNewNyquistFrequency)
{
    TDSP dsp{QStringLiteral("Resample")};
    ASSERT_NE(dsp.SetSettings(QStringLiteral("rate=22050")), 0);
    // The new rate can carry tones up to 11025 Hz. Unfiltered, the 15000 Hz tone would come back
    // at 22050 - 15000 = 7050 Hz.
    dsp.Begin(FloatFormat(1, 96000));
    // 15 kHz cannot exist at 22050 Hz: it must be filtered out, not folded back as an alias.
    const std::vector<float> output = dsp.PassAll(Sine(15000.0, 0.5, 96000, 1, 0.5), 1);
    ASSERT_FALSE(output.empty());
    const std::vector<float> middle(output.begin() + ptrdiff_t(output.size() / 4),
                                    output.begin() + ptrdiff_t(output.size() * 3 / 4));
    // The level is taken relative to the input tone, and -100 dB is a hundred-thousandth of it.
    // The tiny term keeps the logarithm finite when the output is pure silence.
    EXPECT_LT(20.0 * std::log10(RMS(middle) / (0.5 / std::sqrt(2.0)) + 1e-30), -100.0);
}

// ---- Channel Count

struct TMixCase {
    const char* Case;
    int From;
    int To;
    std::vector<float> Frame;    // one input frame
    std::vector<float> Expected; // the output frame
};

class ChannelMix : public ::testing::TestWithParam<TMixCase> {};

// Repeats one frame 100 times, so the same output frame is expected at the start, in the middle
// and at the end. A slip in the channel order would show in the later frames.
TEST_P(ChannelMix, GivesTheChannelCountWithTheLayoutsMixLevels)
{
    const TMixCase& c = GetParam();
    TDSP dsp{QStringLiteral("Channel Count")};
    ASSERT_TRUE(dsp.Module().Loaded());
    ASSERT_NE(dsp.SetSettings(QStringLiteral("channels=%1").arg(c.To)), 0);
    const WAVEFORMATEXTENSIBLE out = dsp.Begin(FloatFormat(c.From, 44100));
    ASSERT_EQ(out.Format.nChannels, c.To);
    EXPECT_EQ(out.Format.nBlockAlign, 4 * c.To);
    EXPECT_EQ(out.Format.nSamplesPerSec, 44100u);
    std::vector<float> input;
    for (int f = 0; f < 100; ++f)
        input.insert(input.end(), c.Frame.begin(), c.Frame.end());
    const std::vector<float> output = dsp.PassAll(input, c.From);
    // Fatal, because the loop below indexes the output by frame and channel.
    ASSERT_EQ(output.size(), size_t(100 * c.To));
    for (int f : {0, 57, 99})
        for (int ch = 0; ch < c.To; ++ch)
            EXPECT_NEAR(output[size_t(f * c.To + ch)], c.Expected[size_t(ch)], 1e-5) << "channel " << ch;
}

// Gains of a 5.1 down-mix to stereo: each front channel with the centre and its back channel at 1/sqrt(2),
// scaled so that the three add up to 1; the low-frequency channel is left out.
constexpr float Front = float(1.0 / (1.0 + M_SQRT2));
// Front is about 0.4142 and Fold about 0.2929, and Front + 2 * Fold = 1. Full scale on the three
// channels that feed one side therefore comes out as exactly full scale.
constexpr float Fold = float(M_SQRT1_2 / (1.0 + M_SQRT2));

// In SurroundToStereo the fourth channel is the low-frequency one and carries the largest value,
// 0.9, so a leak would stand out; the left side is 0.0414 + 0.0879 + 0.1172 = 0.2464. In
// QuadToStereo two channels feed each side, so the divisor is 1 + 1/sqrt(2) and the left side is
// 0.6243 / 1.7071 = 0.3657. Mixing up leaves the added channels silent, except that mono is copied
// to both sides at full level.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelMix,
    ::testing::Values(TMixCase{"StereoToMonoAverages", 2, 1, {0.6f, -0.2f}, {0.2f}},
                      TMixCase{"MonoToStereoCopies", 1, 2, {0.5f}, {0.5f, 0.5f}},
                      TMixCase{"SurroundToStereo",
                               6,
                               2,
                               {0.1f, 0.2f, 0.3f, 0.9f, 0.4f, 0.5f},
                               {Front * 0.1f + Fold * 0.3f + Fold * 0.4f, Front * 0.2f + Fold * 0.3f + Fold * 0.5f}},
                      TMixCase{"StereoUpToSurroundKeepsFrontPair", 2, 6, {0.3f, -0.4f}, {0.3f, -0.4f, 0, 0, 0, 0}},
                      TMixCase{"QuadToStereo",
                               4,
                               2,
                               {0.2f, 0.4f, 0.6f, 0.8f},
                               {float((0.2 + M_SQRT1_2 * 0.6) / (1 + M_SQRT1_2)),
                                float((0.4 + M_SQRT1_2 * 0.8) / (1 + M_SQRT1_2))}},
                      TMixCase{"SameCountPasses", 2, 2, {0.25f, -0.75f}, {0.25f, -0.75f}}),
    [](const ::testing::TestParamInfo<TMixCase>& Info) { return std::string(Info.param.Case); });

// Starts from a valid eight-channel format and raises the channel count alone. The refusal reaches
// the test as the zero count that Begin returns.
TEST(ChannelMixLimits, RefusesAStreamOfMoreThanEightChannels)
{
    TDSP dsp{QStringLiteral("Channel Count")};
    WAVEFORMATEXTENSIBLE nine = FloatFormat(8, 44100);
    nine.Format.nChannels = 9;
    EXPECT_EQ(dsp.Begin(nine).Format.nChannels, 0);
    const QString errors = dsp.Errors();
    EXPECT_TRUE(errors.contains(QStringLiteral("[DSP_BeginConversion]"))) << errors.toStdString();
}

// Full scale on all eight channels at once is the worst case, since the samples add up with the
// same sign. The output stays within 1 only if the mix gains add up to no more than 1; the small
// margin is for float rounding.
TEST(ChannelMixLimits, NeverMakesFullScaleClipWhenMixingDown)
{
    TDSP dsp{QStringLiteral("Channel Count")};
    ASSERT_NE(dsp.SetSettings(QStringLiteral("channels=1")), 0);
    dsp.Begin(FloatFormat(8, 48000));
    const std::vector<float> output = dsp.PassAll(std::vector<float>(8 * 10, 1.0f), 8);
    ASSERT_EQ(output.size(), 10u);
    for (float s : output)
        EXPECT_LE(s, 1.0f + 1e-6f);
}

// ---- ReplayGain

double GainOf(const TagLib::PropertyMap& Tags)
{
    // NAN compares as near to nothing, so a missing tag fails the caller's EXPECT_NEAR instead of
    // passing as a gain of 0.
    if (!Tags.contains("REPLAYGAIN_TRACK_GAIN"))
        return NAN;
    return QString::fromStdString(Tags["REPLAYGAIN_TRACK_GAIN"].front().to8Bit(true))
        .remove(QStringLiteral(" dB"))
        .toDouble();
}

// Opens the file anew at each call, so it sees what is on disk at that moment. A file TagLib
// cannot open gives an empty map, the same as one without tags.
TagLib::PropertyMap TagsOf(const QString& Path)
{
    TagLib::FileRef file(QFile::encodeName(Path).constData());
    return file.isNull() ? TagLib::PropertyMap() : file.file()->properties();
}

// 16-bit frames of a sine, as an encoder would receive them.
std::vector<int16_t> ToPCM16(const std::vector<float>& Samples)
{
    std::vector<int16_t> pcm(Samples.size());
    // Samples must lie within -1 to 1, as nothing is clamped here. A peak of 0.0708 becomes 2320.
    for (size_t i = 0; i < Samples.size(); ++i)
        pcm[i] = int16_t(std::lround(Samples[i] * 32767.0f));
    return pcm;
}

struct TLoudnessCase {
    const char* Case;
    const char* Extension;
    double Level;        // dBFS of a stereo 1 kHz sine's peak
    const char* Setting; // ReplayGain settings
    // The reference minus the measured loudness. With the default reference of -18, a track at -23
    // gets +5 and one at -8 gets -10; with the reference set to -23, the track at -23 gets 0.
    double Gain;         // the track gain expected
};

class ReplayGainTags : public ::testing::TestWithParam<TLoudnessCase> {};

// Runs a conversion in the order a host does: Begin, the audio blocks, the encoder's input, End,
// then After, which writes the tags. The file has to exist with its own tags beforehand, as it
// plays the part of the encoder's finished output.
TEST_P(ReplayGainTags, CarryTheMeasuredGainAndPeakAndKeepTheOtherTags)
{
    const TLoudnessCase& c = GetParam();
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("out") + QString::fromLatin1(c.Extension);
    ASSERT_EQ(fixtures::MakeAudio(path, {}), QString());
    ASSERT_TRUE(fixtures::WriteTags(path, fixtures::SampleTags()));
    TDSP dsp{QStringLiteral("ReplayGain")};
    ASSERT_NE(dsp.SetSettings(QString::fromLatin1(c.Setting)), 0);
    const WAVEFORMATEXTENSIBLE out = dsp.Begin(FloatFormat(2, 48000), path);
    EXPECT_EQ(out.Format.nChannels, 2);
    // Decibels to linear amplitude: -23 dBFS gives 10^(-23/20), about 0.0708.
    const double amplitude = std::pow(10.0, c.Level / 20.0);
    const std::vector<float> input = Sine(1000.0, amplitude, 48000, 2, 5.0);
    // The audio passes unchanged.
    EXPECT_EQ(dsp.PassAll(input, 2), input);
    const std::vector<int16_t> pcm = ToPCM16(input);
    // The encoder's input is the same signal as 16-bit integers, two bytes a sample. The gain
    // measured from it must match the one expected for the float signal.
    EXPECT_NE(dsp.NonLive(pcm.data(), pcm.size() * 2, SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 48000, 16)), 0);
    EXPECT_NE(dsp.End(false), 0);
    ASSERT_NE(dsp.After(), 0) << dsp.Errors().toStdString();
    const TagLib::PropertyMap tags = TagsOf(path);
    EXPECT_NEAR(GainOf(tags), c.Gain, 0.1);
    ASSERT_TRUE(tags.contains("REPLAYGAIN_TRACK_PEAK")) << tags.toString().to8Bit(true);
    // The peak tag holds a linear amplitude, not decibels, so it is compared with the amplitude
    // directly.
    EXPECT_NEAR(std::stod(tags["REPLAYGAIN_TRACK_PEAK"].front().to8Bit()), amplitude, 0.002);
    EXPECT_EQ(fixtures::ReadTags(path).Title, fixtures::SampleTags().Title);
}

// A stereo 1 kHz sine with its peak at -23 dBFS measures -23 LUFS.
INSTANTIATE_TEST_SUITE_P(
    Files, ReplayGainTags,
    ::testing::Values(TLoudnessCase{"FlacQuietTrack", ".flac", -23.0, "", 5.0},
                      TLoudnessCase{"FlacLoudTrack", ".flac", -8.0, "", -10.0},
                      TLoudnessCase{"Mp3", ".mp3", -23.0, "", 5.0}, TLoudnessCase{"Ogg", ".ogg", -13.0, "", -5.0},
                      TLoudnessCase{"Wave", ".wav", -23.0, "", 5.0},
                      TLoudnessCase{"OtherReference", ".flac", -23.0, "reference=-23;peak=true", 0.0}),
    [](const ::testing::TestParamInfo<TLoudnessCase>& Info) { return std::string(Info.param.Case); });

class ReplayGainWrites : public ::testing::Test {
protected:
    // Runs before each test, so each starts with a newly made file. A fatal failure here makes
    // GoogleTest skip the test body.
    void SetUp() override
    {
        FPath = testutils::MakeScratchFolder() + QStringLiteral("out.flac");
        ASSERT_EQ(fixtures::MakeAudio(FPath, {}), QString());
    }
    QString FPath;
};

TEST_F(ReplayGainWrites, MeasuresWhatTheEncoderReceivedOverWhatPassedThrough)
{
    TDSP dsp{QStringLiteral("ReplayGain")};
    dsp.Begin(FloatFormat(2, 48000), FPath);
    dsp.PassAll(Sine(1000.0, std::pow(10.0, -23.0 / 20.0), 48000, 2, 3.0), 2);
    // A later DSP in the chain made the audio 10 dB louder and mono at another rate.
    const std::vector<float> encoded = Sine(1000.0, std::pow(10.0, -13.0 / 20.0), 44100, 1, 3.0);
    // The two signals lead to different gains: what passed through would give -18 + 23 = +5 dB,
    // what the encoder received gives -18 + 13 = -5 dB. The value checked at the end thus tells
    // which of them was measured.
    dsp.NonLive(encoded.data(), encoded.size() * 4, FloatFormat(1, 44100));
    dsp.End(false);
    ASSERT_NE(dsp.After(), 0);
    // Mono is heard from both speakers: -13 dBFS mono counts as -13 LUFS.
    EXPECT_NEAR(GainOf(TagsOf(FPath)), -5.0, 0.1);
}

// Opus players read the stream's own gain tag (Q7.8 decibels towards -23 LUFS) besides ReplayGain's.
TEST_F(ReplayGainWrites, OpusAlsoCarriesItsOwnTrackGain)
{
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("out.opus");
    {
        // The file's own tone peaks at -20 dBFS, unlike the -13 dBFS passed through the DSP later.
        // A gain taken from the file would be about +2 dB instead of the expected -5.
        const std::vector<float> audio = Sine(1000.0, 0.1, 48000, 2, 1.0);
        OggOpusComments* comments = ope_comments_create();
        int error = 0;
        OggOpusEnc* encoder =
            ope_encoder_create_file(QFile::encodeName(path).constData(), comments, 48000, 2, 0, &error);
        ASSERT_NE(encoder, nullptr) << error;
        // The length is given in samples per channel, hence half the number of floats.
        ope_encoder_write_float(encoder, audio.data(), int(audio.size() / 2));
        // Draining writes out the audio still held in the encoder and completes the file, so it
        // comes before the encoder is destroyed.
        ope_encoder_drain(encoder);
        ope_encoder_destroy(encoder);
        ope_comments_destroy(comments);
    }
    TDSP dsp{QStringLiteral("ReplayGain")};
    dsp.Begin(FloatFormat(2, 48000), path);
    dsp.PassAll(Sine(1000.0, std::pow(10.0, -13.0 / 20.0), 48000, 2, 3.0), 2);
    dsp.End(false);
    ASSERT_NE(dsp.After(), 0) << dsp.Errors().toStdString();
    const TagLib::PropertyMap tags = TagsOf(path);
    EXPECT_NEAR(GainOf(tags), -5.0, 0.1);
    ASSERT_TRUE(tags.contains("R128_TRACK_GAIN")) << tags.toString().to8Bit(true);
    // The stream's gain aims at -23 LUFS whatever the ReplayGain reference: -23 + 13 = -10 dB,
    // stored as -10 * 256 = -2560. The tolerance of 26 steps is about 0.1 dB.
    EXPECT_NEAR(tags["R128_TRACK_GAIN"].front().toInt(), -10 * 256, 26);
}

// Both rounds use the same file. This works because neither may write a gain, so the second round
// finds the file without one.
TEST_F(ReplayGainWrites, NothingAfterACancelledConversionOrForSilence)
{
    for (const bool silence : {false, true}) {
        SCOPED_TRACE(silence ? "silence" : "cancelled");
        TDSP dsp{QStringLiteral("ReplayGain")};
        dsp.Begin(FloatFormat(2, 48000), FPath);
        dsp.PassAll(silence ? std::vector<float>(2 * 48000, 0.0f) : Sine(1000.0, 0.1, 48000, 2, 2.0), 2);
        // Abandons the conversion in the first round only. The silent one ends normally and has no
        // loudness from which a gain could be worked out.
        dsp.End(!silence);
        // Having nothing to write counts as success, and no error line may appear either.
        EXPECT_NE(dsp.After(), 0);
        EXPECT_FALSE(TagsOf(FPath).contains("REPLAYGAIN_TRACK_GAIN")) << TagsOf(FPath).toString().to8Bit(true);
        EXPECT_TRUE(dsp.Errors().isEmpty());
    }
}

// The name ends in .flac but the content is plain text, so the failure must come from reading the
// file. Afterwards the bytes are compared to show that the failed attempt left no partial tags
// behind.
TEST_F(ReplayGainWrites, AFileThatIsNotAudioIsAnErrorAndStaysAsItWas)
{
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("notes.flac");
    ASSERT_TRUE(testutils::WriteFile(path, "not audio at all"));
    TDSP dsp{QStringLiteral("ReplayGain")};
    dsp.Begin(FloatFormat(2, 48000), path);
    dsp.PassAll(Sine(1000.0, 0.1, 48000, 2, 1.0), 2);
    dsp.End(false);
    EXPECT_EQ(dsp.After(), 0);
    const QString errors = dsp.Errors();
    EXPECT_TRUE(errors.contains(QStringLiteral("[DSP_AfterConversion]"))) << errors.toStdString();
    EXPECT_EQ(testutils::ReadFile(path), QByteArray("not audio at all"));
}

// ---- panels

struct TPanelCase {
    const char* Case;
    const char* Module;
    // Must already be in the normal form, because it is compared letter by letter with what the
    // instance answers.
    const char* Shown;    // the settings the panel is shown with
    const char* Returned; // what it gives back after the test changed a control
};

class DSPPanel : public ::testing::TestWithParam<TPanelCase> {};

// Shows the panel, changes a control and removes the panel again, checking the instance's settings
// after both steps. Showing must already apply the given text, before a control is touched.
TEST_P(DSPPanel, EmbedsInTheHostWindowAndGivesBackItsSettings)
{
    const TPanelCase& c = GetParam();
    TDSP dsp{QString::fromLatin1(c.Module)};
    ASSERT_TRUE(dsp.Module().Loaded());
    QWidget host;
    host.resize(400, 300);
    const std::u16string shown = QString::fromLatin1(c.Shown).toStdU16String();
    ASSERT_NE(dsp.Fn<PFN_SX_DSP_ShowConfigBit>("DSP_ShowConfigBit")(dsp.Instance(), &host, 12, 34, shown.c_str()), 0);
    // Looks at direct children only, so the panel itself is found and not a control inside it. The
    // host has no other children.
    QWidget* panel = host.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->pos(), QPoint(12, 34));
    EXPECT_EQ(dsp.Get(u"Settings"), QString::fromLatin1(c.Shown));
    // Change one control the way a person would.
    if (auto* spin = panel->findChild<QDoubleSpinBox*>())
        spin->setValue(spin->value() + 1.5);
    else if (auto* combo = panel->findChild<QComboBox*>())
        combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0);
    const SX_CHAR* returned = dsp.Fn<PFN_SX_DSP_RemoveConfigBit>("DSP_RemoveConfigBit")(dsp.Instance(), &host, 0, 0);
    EXPECT_EQ(SxText(returned), QString::fromLatin1(c.Returned));
    // Checked right after the call, with no event loop in between, so the panel must be gone from
    // the host when the export returns. A deletion put off with deleteLater would still leave it
    // here as a child.
    EXPECT_EQ(host.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    // The instance keeps what the panel gave back.
    EXPECT_EQ(dsp.Get(u"Settings"), QString::fromLatin1(c.Returned));
}

// A spin box goes up by 1.5, so -4.5 becomes -3.0 and -23.0 becomes -21.5. A panel without one has
// its combo box moved to the first entry, which is 8000 Hz for Resample and one channel for
// Channel Count. ReplayGain has its spin box changed, so its peak setting must come back as it
// was.
INSTANTIATE_TEST_SUITE_P(Modules, DSPPanel,
                         ::testing::Values(TPanelCase{"Volume", "Volume", "gain=-4.5", "gain=-3.0"},
                                           TPanelCase{"Resample", "Resample", "rate=48000", "rate=8000"},
                                           TPanelCase{"ChannelCount", "Channel Count", "channels=6", "channels=1"},
                                           TPanelCase{"ReplayGain", "ReplayGain", "reference=-23.0;peak=sample",
                                                      "reference=-21.5;peak=sample"}),
                         [](const ::testing::TestParamInfo<TPanelCase>& Info) { return std::string(Info.param.Case); });

} // namespace
