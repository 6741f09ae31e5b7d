// The built-in converter's audio engine: decoding per format, sample formats, the rate and channel mixer and its
// standard downmix of surround sources, seeking,
// encoders (real flac, lame and oggenc, and WAVE files), failures of encoders and of damaged sources, file names no
// shell should see, the Windows command-line rules, and several conversions at once. Fixtures are made at test time:
// WAVE and AIFF files written here, the rest encoded from them with the real command-line encoders.

#include "AudioEngine.h"
#include "AudioObjects.h"
#include "standard_downmix.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <unistd.h>

namespace {

// Names passed with this flag must be UTF-16, which is what Utf16() gives. Calls that pass a plain
// byte string leave AUDIO_NAME_UTF16 out, as the test of names that are not UTF-8 does.
constexpr uint32_t kDecodeFlags = AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE;
// With autofree the encoder handle goes together with the channel it is attached to, so a test
// that wants the encoder's result has to ask for it before it frees that channel.
constexpr uint32_t kEncodeFlags = AUDIO_NAME_UTF16 | AUDIO_ENCODE_AUTOFREE;

// ---- Fixtures ------------------------------------------------------------------------------------------------------

// Interleaved integer samples at the given bit depth.
struct TPcm {
    // The order of the fields matters: MakePcm fills this struct by position, so a new field
    // belongs at the end, or that initialiser has to change with it.
    uint32_t rate = 48000;
    uint32_t channels = 2;
    uint32_t bits = 16;
    // Held as 32-bit integers at every depth, but scaled to the depth in bits: full scale is 32768
    // at 16 bits and 8388608 at 24.
    std::vector<int32_t> samples;
    uint32_t speakers = 0; // WAVE speaker mask; 0 writes a plain PCM header without one
    // One frame is one sample for each channel, so 96000 samples in 2 channels are 48000 frames.
    // The channel count must not be zero.
    size_t Frames() const { return samples.size() / channels; }
};

// A sine per channel (each at its own pitch) at half of full scale; ramp makes every sample unique instead, so a
// position can be recognised from the data.
TPcm MakePcm(uint32_t rate, uint32_t channels, uint32_t bits, double seconds, bool ramp = false)
{
    // The speaker mask is not given here and stays 0. A test that needs one sets it on the result
    // before it writes the file.
    TPcm pcm{rate, channels, bits, {}};
    // Rounded rather than cut off, so that a product lying just under a whole number does not lose
    // a frame: 0.3 seconds at 44100 Hz are 13230 frames.
    const size_t frames = size_t(std::llround(seconds * rate));
    const double full = double(1 << (bits - 1));
    pcm.samples.resize(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            // The ramp climbs by 7 per frame and wraps within -30000 to 29999, which fits 16 bits.
            // Frame 0 holds -30000 on the left and -26999 on the right; frame 30001 holds 7 on the
            // left, as 210007 % 60000 is 30007. As 7 and 60000 share no factor, one channel
            // repeats only after 60000 frames, more than a one-second file at 44100 Hz has. The
            // sine peaks at 16384 for 16 bits, with channel 0 at 440 Hz, channel 1 at 880 Hz and
            // so on.
            const int32_t value =
                ramp ? int32_t((i * 7 + c * 3001) % 60000) - 30000
                     : int32_t(std::lround(0.5 * full * std::sin(2 * M_PI * 440.0 * (c + 1) * double(i) / rate)));
            pcm.samples[i * channels + c] = value;
        }
    return pcm;
}

// Appends the lowest bytes of value, lowest first, and drops what lies above them. A negative
// sample widened to unsigned therefore keeps its two's complement form: -1 in three bytes is FF FF
// FF.
void PutLE(QByteArray& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The counterpart of PutLE for AIFF, whose numbers are stored highest byte first: 18 in four bytes
// is 00 00 00 12.
void PutBE(QByteArray& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray WaveBytes(const TPcm& pcm)
{
    // The sample data is written at the depth in pcm.bits, so that depth has to be a whole number
    // of bytes.
    const uint32_t sampleBytes = pcm.bits / 8;
    const uint32_t dataSize = uint32_t(pcm.samples.size() * sampleBytes);
    // The longer format chunk is the 16 plain bytes, a 2-byte length and the 22 bytes of the
    // extension that holds the speaker mask.
    const uint32_t formatSize = pcm.speakers ? 40 : 16;
    QByteArray out("RIFF");
    // The RIFF size counts what follows its own 8 bytes: 4 for WAVE, 8 for each of the two chunk
    // headers, the format chunk and the data. With the plain header that is 36 plus the data size,
    // so 17640 bytes of samples give 17676.
    PutLE(out, 20 + formatSize + dataSize, 4);
    out.append("WAVEfmt ");
    PutLE(out, formatSize, 4);
    // A mask needs the extensible format tag, 0xFFFE, and the real sample format then follows in
    // the extension. Without a mask the tag is 1, plain PCM.
    PutLE(out, pcm.speakers ? 0xFFFE : 1, 2);
    PutLE(out, pcm.channels, 2);
    PutLE(out, pcm.rate, 4);
    PutLE(out, pcm.rate * pcm.channels * sampleBytes, 4);
    PutLE(out, pcm.channels * sampleBytes, 2);
    PutLE(out, pcm.bits, 2);
    if (pcm.speakers) {
        // The length of the extension: 2 bytes of valid bits, 4 of speaker mask and 16 of format
        // identifier.
        PutLE(out, 22, 2);
        PutLE(out, pcm.bits, 2);
        PutLE(out, pcm.speakers, 4);
        out.append(QByteArray::fromHex("0100000000001000800000aa00389b71")); // PCM
    }
    out.append("data");
    PutLE(out, dataSize, 4);
    for (int32_t sample : pcm.samples)
        PutLE(out, uint32_t(sample), int(sampleBytes));
    return out;
}

// 16-bit AIFF; the sample rate is an 80-bit extended float.
QByteArray AiffBytes(const TPcm& pcm)
{
    // The depth in pcm.bits is not looked at: each sample is written as its lowest 16 bits, so the
    // samples passed in must already be scaled to 16 bits.
    const uint32_t dataSize = uint32_t(pcm.samples.size() * 2);
    QByteArray out("FORM");
    // What follows the FORM header: 4 bytes for AIFF, 26 for the COMM chunk with its header, 16
    // for the SSND header with its two leading fields, then the samples.
    PutBE(out, 4 + 26 + 16 + dataSize, 4);
    out.append("AIFFCOMM");
    PutBE(out, 18, 4);
    PutBE(out, pcm.channels, 2);
    PutBE(out, pcm.Frames(), 4);
    PutBE(out, 16, 2);
    // An extended float stores its leading one bit, so the rate is shifted up until the top bit is
    // set, and the exponent drops by one for each shift. 44100 has its highest bit at position 15:
    // 48 shifts leave exponent 15, stored as 16398. The rate must not be zero, or the loop would
    // never end.
    int exponent = 63;
    uint64_t mantissa = pcm.rate;
    while (!(mantissa & (1ull << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    PutBE(out, 16383 + exponent, 2);
    PutBE(out, mantissa, 8);
    out.append("SSND");
    // The 8 extra bytes are the chunk's offset and block size fields, both written as zero on the
    // next line, so the samples start right behind them.
    PutBE(out, 8 + dataSize, 4);
    PutBE(out, 0, 8);
    for (int32_t sample : pcm.samples)
        PutBE(out, uint16_t(sample), 2);
    return out;
}

// Starts the program without a shell, each argument passed as it is. A failure is recorded on the
// running test but does not stop it; the return value is for callers that want to react as well.
bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merged so that what the program prints to its error output is part of the failure message
    // below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits two minutes at most. The call also gives false when the program could not be started
    // at all, so a missing encoder is reported here too.
    if (!process.waitForFinished(120000)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return false;
    }
    // A crash and a non-zero exit code are both failures; the exit code alone means nothing after
    // a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

// MakeFile writes the first two kinds itself and runs an encoder for the others. Its last branch
// takes whatever is left to oggenc, so a new kind needs a branch of its own.
enum class EKind { Wav, Aiff, Flac, Mp3, Ogg };

// Writes pcm as the given kind into folder and answers the file's path.
QString MakeFile(const QString& folder, const QString& name, EKind kind, const TPcm& pcm)
{
    // The folder and the name are joined without a separator, so the folder has to end in one. The
    // longer name keeps the encoder's input apart from its output, also when the target itself
    // ends in .wav.
    const QString wave = folder + name + QStringLiteral(".source.wav");
    const QString target = folder + name;
    switch (kind) {
    case EKind::Wav:
        EXPECT_TRUE(testutils::WriteFile(target, WaveBytes(pcm)));
        return target;
    case EKind::Aiff:
        EXPECT_TRUE(testutils::WriteFile(target, AiffBytes(pcm)));
        return target;
    // The encoded kinds go on below, where they first need a WAVE file as input.
    default:
        break;
    }
    EXPECT_TRUE(testutils::WriteFile(wave, WaveBytes(pcm)));
    if (kind == EKind::Flac)
        Run(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), target, wave});
    else if (kind == EKind::Mp3)
        Run(QStringLiteral("lame"),
            {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wave, target});
    else
        Run(QStringLiteral("oggenc"),
            {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("4"), QStringLiteral("-o"), target, wave});
    // Removed whether or not the encoder worked. A failed run is already recorded on the test, and
    // the path is still returned, so the caller sees it again when opening the file fails.
    QFile::remove(wave);
    return target;
}

// ---- Engine helpers ------------------------------------------------------------------------------------------------

std::u16string Utf16(const QString& text)
{
    // Without loss for any QString: its own storage is UTF-16.
    return text.toStdU16String();
}

// Gives 0 when the file cannot be opened. The extension alone picks the function, in either case
// of letters, so a file with FLAC content under another name goes through the general one.
HSTREAM Open(const QString& path, uint32_t flags = kDecodeFlags)
{
    const std::u16string name = Utf16(path);
    if (path.endsWith(QStringLiteral(".flac"), Qt::CaseInsensitive))
        return DecoderStreamOpenFlac(false, name.c_str(), 0, 0, flags);
    return DecoderStreamOpen(false, name.c_str(), 0, 0, flags);
}

// Works on a stream or a mixer and reads until nothing more comes. A plain end and an error look
// the same to the caller, so a test that cares asks DecoderStreamStatus or reads once more
// afterwards.
std::vector<int16_t> DecodeAll16(uint32_t handle)
{
    std::vector<int16_t> out;
    int16_t buffer[4096];
    for (;;) {
        // The size asked for and the size returned are in bytes, while the vector counts samples:
        // a full read of 8192 bytes adds 4096 samples.
        const uint32_t got = ChannelRead(handle, buffer, sizeof buffer);
        if (got == 0 || got == AUDIO_DATA_ERROR)
            break;
        out.insert(out.end(), buffer, buffer + got / 2);
    }
    return out;
}

std::vector<float> DecodeAllFloat(uint32_t handle)
{
    std::vector<float> out;
    float buffer[4096];
    for (;;) {
        // The float flag travels in the same argument as the length, here 16384 bytes, which works
        // because the length stays clear of the flag's bit. The result is again in bytes, four to
        // a sample.
        const uint32_t got = ChannelRead(handle, buffer, sizeof buffer | AUDIO_DATA_FLOAT);
        if (got == 0 || got == AUDIO_DATA_ERROR)
            break;
        out.insert(out.end(), buffer, buffer + got / 4);
    }
    return out;
}

// The conversion thread's loop: read the mixer in steps of 20001 bytes while the source is active.
std::vector<int16_t> Pump(HSTREAM mixer, HSTREAM source)
{
    // Loops on the source, not on the mixer: a mixer stays active for ever and would never end the
    // loop. A read that gives 0 bytes does not end it either, only the source's state or an error
    // does.
    std::vector<int16_t> out;
    std::vector<char> buffer(20001);
    // The guard bounds the loop, so that a source which wrongly stays active makes a test fail
    // instead of hang.
    for (int guard = 0; ChannelIsActive(source) == AUDIO_ACTIVE_PLAYING && guard < 100000; ++guard) {
        // The odd size is on purpose no whole number of frames. The mixer gives only whole ones,
        // so a 16-bit stereo read returns 20000 bytes at most.
        const uint32_t got = ChannelRead(mixer, buffer.data(), 20001);
        if (got == AUDIO_DATA_ERROR)
            break;
        const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
        out.insert(out.end(), samples, samples + got / 2);
    }
    return out;
}

// What Inspect found out about one file. When it could not be opened, all the fields keep these
// empty values.
struct TStreamProperties {
    bool opened = false;
    TChannelInfo info{};
    uint64_t lengthBytes = 0;
    size_t decodedBytes = 0;
    TDecodeStatus status{};
};

// Opens a file, decodes it to the end and frees the stream, so it can be used on an encoder's
// output as soon as the encoder is finished.
TStreamProperties Inspect(const QString& path)
{
    TStreamProperties properties;
    const HSTREAM stream = Open(path);
    if (!stream)
        return properties;
    properties.opened = true;
    ChannelGetInfo(stream, &properties.info);
    // Asked for before decoding, so it is the length the stream announces, to be compared with
    // what really comes out.
    properties.lengthBytes = ChannelGetLength(stream, AUDIO_POS_BYTE);
    // Counted as 16-bit samples whatever the depth of the source, which is also the unit of the
    // announced length.
    properties.decodedBytes = DecodeAll16(stream).size() * 2;
    // Whether the stream ended well is known only once it has been read to its end, so this
    // follows the decoding.
    DecoderStreamStatus(stream, &properties.status);
    ChannelFree(stream);
    return properties;
}

// Quotes one argument for the Windows rules: backslashes double only where a quote follows.
std::string QuoteArgument(const std::string& argument)
{
    // The result always stands in quotes, even when the argument has no blanks, so an empty
    // argument becomes a pair of quotes instead of vanishing. SplitCommandLine undoes it.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the run is copied as it was.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows this last run, so it is doubled too. A name ending in one
    // backslash gets two, and the closing quote still closes.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string Native(const QString& path)
{
    // The bytes under which the file system knows the file. Encoder arguments are compared in this
    // form, since that is what the program receives.
    return QFile::encodeName(path).toStdString();
}

// The common ground of the tests that use the engine. A new object is made for each test, so each
// starts from an initialised engine and a folder of its own in FFolder.
class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each test, so the engine is initialised many times in one process.
        AudioEngineInit(-1, 44100, 0, nullptr, nullptr);
        FFolder = testutils::MakeScratchFolder(QStringLiteral("audio"));
    }
    // Used as a prefix for file names, directly in front of the name.
    QString FFolder;
};

// ---- Decoding ------------------------------------------------------------------------------------------------------

struct TFormatCase {
    // Becomes the last part of the test's name, so within a suite it must be unique and made of
    // letters, digits and underscores.
    const char* name;
    EKind kind;
    // The extension decides in Open which of the two open functions is tried.
    const char* fileName;
    uint32_t rate;
    uint32_t channels;
    uint32_t bits;
    // The depth the engine should report for the source; 0 for the lossy formats, which have none.
    uint32_t origres;
    // True where the format is lossless, so that the length has to agree to the byte.
    bool exactLength;
};

// Joins the engine fixture with the parameter, so its tests have both FFolder and GetParam(). The
// other parameter suites here that decode files are built the same way.
class FormatTest : public AudioEngineTest, public ::testing::WithParamInterface<TFormatCase> {};

// Float samples to 16 bits: clamped to the range, NaN as silence, rounded to nearest even, the same in the fast
// path (eight at a time) as in the tail, for every length.
TEST(SampleConversion, FloatToInt16ClampsRoundsAndSilencesNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The scale is 32768, so 1.0 would give 32768 and is clamped to 32767, while -1.0 fits
    // exactly. The halves show the rounding to even: 0.5 gives 0, 1.5 and 2.5 both give 2, and
    // 32766.5 gives 32766.
    const std::vector<std::pair<float, int16_t>> cases = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32768},
        {2.0f, 32767},
        {-7.5f, -32768},
        {inf, 32767},
        {-inf, -32768},
        {nan, 0},
        {0.5f / 32768, 0},
        {1.5f / 32768, 2},
        {2.5f / 32768, 2},
        {-1.5f / 32768, -2},
        {32766.5f / 32768, 32766},
        {0.25f, 8192},
        {-0.25f, -8192},
        {1e30f, 32767},
    };
    // Runs from an empty input to 48 samples, so the part after the last full group of eight takes
    // each length from 0 to 7, several times over.
    for (size_t length = 0; length <= 3 * cases.size(); ++length) {
        std::vector<float> in(length);
        // The output starts with a value that no case expects, so a sample the function leaves
        // unwritten shows up.
        std::vector<int16_t> expected(length), out(length, 12345);
        for (size_t i = 0; i < length; ++i) {
            // A stride of 7 shares no factor with the 16 cases, so it goes through all of them
            // before it repeats, with different neighbours than in the table: 0, 7, 14, 5 and so
            // on.
            in[i] = cases[(i * 7) % cases.size()].first;
            expected[i] = cases[(i * 7) % cases.size()].second;
        }
        qmaudio::FloatToInt16(in.data(), out.data(), length);
        EXPECT_EQ(out, expected) << "length " << length;
    }
}

TEST_P(FormatTest, ReportsPropertiesAndDecodesTheWholeLength)
{
    const TFormatCase& c = GetParam();
    // One second, so the frame count equals the rate and the tolerance below can be given as a
    // part of it.
    const TPcm pcm = MakePcm(c.rate, c.channels, c.bits, 1.0);
    const QString path = MakeFile(FFolder, QString::fromLatin1(c.fileName), c.kind, pcm);
    const TStreamProperties properties = Inspect(path);
    ASSERT_TRUE(properties.opened) << AudioLastError();
    EXPECT_EQ(properties.info.freq, c.rate);
    EXPECT_EQ(properties.info.chans, c.channels);
    EXPECT_EQ(properties.info.origres, c.origres);

    // Two bytes for each sample at any source depth: one second of 24-bit stereo at 48000 Hz
    // counts as 192000 bytes, not 288000.
    const uint64_t expected = pcm.Frames() * c.channels * 2;
    if (c.exactLength) {
        EXPECT_EQ(properties.lengthBytes, expected);
        EXPECT_EQ(properties.decodedBytes, expected);
    } else {
        // Lossy encoders add or trim a few thousand frames of delay and padding.
        const double tolerance = 0.06 * c.rate * c.channels * 2;
        // The tolerance is 6 percent of a second, which is 11520 bytes or 2880 frames for stereo
        // at 48000 Hz. The announced length and the decoded one are each held to it.
        EXPECT_NEAR(double(properties.lengthBytes), double(expected), tolerance);
        EXPECT_NEAR(double(properties.decodedBytes), double(expected), tolerance);
    }
    // Reaching the end is not enough: a damaged source ends as well, but with failed set.
    EXPECT_TRUE(properties.status.ended);
    EXPECT_FALSE(properties.status.failed) << properties.status.message;
}

// AIFF appears at 16 bits only because AiffBytes writes nothing else. The name in capitals checks
// that the FLAC function is also chosen for an extension in upper case.
INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(TFormatCase{"Wav16", EKind::Wav, "a.wav", 48000, 2, 16, 16, true},
                                           TFormatCase{"Wav24", EKind::Wav, "a.wav", 48000, 2, 24, 24, true},
                                           TFormatCase{"Wav6Channels", EKind::Wav, "a.wav", 44100, 6, 16, 16, true},
                                           TFormatCase{"Aiff16Mono", EKind::Aiff, "a.aiff", 44100, 1, 16, 16, true},
                                           TFormatCase{"Flac16", EKind::Flac, "a.flac", 48000, 2, 16, 16, true},
                                           TFormatCase{"Flac24", EKind::Flac, "a.flac", 48000, 2, 24, 24, true},
                                           TFormatCase{"FlacMono", EKind::Flac, "a.FLAC", 44100, 1, 16, 16, true},
                                           TFormatCase{"Mp3", EKind::Mp3, "a.mp3", 48000, 2, 16, 0, false},
                                           // The content decides, not the extension.
                                           TFormatCase{"Mp3NamedMpa", EKind::Mp3, "a.mpa", 44100, 2, 16, 0, false},
                                           TFormatCase{"Ogg", EKind::Ogg, "a.ogg", 48000, 2, 16, 0, false},
                                           TFormatCase{"OggMono", EKind::Ogg, "a.oga", 44100, 1, 16, 0, false}),
                         [](const ::testing::TestParamInfo<TFormatCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AudioEngineTest, TimeAndByteConversionsFollowTheStreamFormat)
{
    const QString path = MakeFile(FFolder, QStringLiteral("a.wav"), EKind::Wav, MakePcm(48000, 2, 16, 0.5));
    // The property reader's flags: looping and speaker assignment mean nothing to a decoding engine.
    const HSTREAM stream = Open(path, AUDIO_NAME_UTF16 | AUDIO_SAMPLE_LOOP | AUDIO_SPEAKER_FRONT);
    ASSERT_NE(stream, 0u);
    // A 16-bit stereo frame has 4 bytes, so 48000 frames a second are 192000 bytes.
    EXPECT_DOUBLE_EQ(ChannelBytesToSeconds(stream, 192000), 1.0);
    EXPECT_EQ(ChannelSecondsToBytes(stream, 1.0), 192000u);
    // The time falls inside a frame, at 24000.0048, and the part of a frame is dropped: 24000
    // frames are 96000 bytes. A byte position that split a frame would swap or tear the channels.
    EXPECT_EQ(ChannelSecondsToBytes(stream, 0.5000001), 96000u);
    // Reads deliver whole frames only, and the position counts 16-bit bytes whatever the sample format.
    char buffer[20001];
    // 20001 bytes are 5000 frames and one byte over, which is not delivered.
    EXPECT_EQ(ChannelRead(stream, buffer, 20001), 20000u);
    // As floats a frame takes 8 bytes, so these 8000 bytes are 1000 frames. They move the position
    // by only 4000, from 20000 to 24000.
    EXPECT_EQ(ChannelRead(stream, buffer, 8000 | AUDIO_DATA_FLOAT), 8000u);
    EXPECT_EQ(ChannelGetPosition(stream, AUDIO_POS_BYTE), 24000u);
    EXPECT_EQ(ChannelIsActive(stream), AUDIO_ACTIVE_PLAYING);
    DecodeAll16(stream);
    EXPECT_EQ(ChannelIsActive(stream), AUDIO_ACTIVE_STOPPED);
    // After a plain end a read gives 0 bytes and the error code says ended. A stream that failed
    // gives AUDIO_DATA_ERROR instead, as the tests of damaged sources check.
    EXPECT_EQ(ChannelRead(stream, buffer, 4000), 0u);
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_ENDED);
    EXPECT_TRUE(ChannelFree(stream));
}

struct TSampleCase {
    const char* name;
    EKind kind;
    const char* fileName;
    // The depth of the source file, from which the test derives the scale of the expected values.
    uint32_t bits;
};

class SampleFormatTest : public AudioEngineTest, public ::testing::WithParamInterface<TSampleCase> {};

TEST_P(SampleFormatTest, SixteenBitAndFloatReadsMatchTheSource)
{
    const TSampleCase& c = GetParam();
    const TPcm pcm = MakePcm(44100, 2, c.bits, 0.3);
    const QString path = MakeFile(FFolder, QString::fromLatin1(c.fileName), c.kind, pcm);
    // Full scale of the source: 32768 at 16 bits, 8388608 at 24.
    const double scale = double(1 << (c.bits - 1));

    const HSTREAM floats = Open(path);
    ASSERT_NE(floats, 0u);
    const std::vector<float> decodedFloat = DecodeAllFloat(floats);
    ChannelFree(floats);
    ASSERT_EQ(decodedFloat.size(), pcm.samples.size());
    // Compared for exact equality. A float holds 24 significant bits and the scale is a power of
    // two, so each 16-bit or 24-bit sample has an exact float value.
    for (size_t i = 0; i < pcm.samples.size(); ++i)
        ASSERT_EQ(decodedFloat[i], float(pcm.samples[i] / scale)) << "sample " << i;

    // Opened afresh, since the first stream has been read to its end.
    const HSTREAM ints = Open(path);
    ASSERT_NE(ints, 0u);
    const std::vector<int16_t> decoded16 = DecodeAll16(ints);
    ChannelFree(ints);
    ASSERT_EQ(decoded16.size(), pcm.samples.size());
    // A 24-bit sample is divided by 256 and rounded to the nearest value, halves to even: 384 is
    // 1.5 and gives 2, 128 is 0.5 and gives 0. The exact comparison leaves no room for dither.
    for (size_t i = 0; i < pcm.samples.size(); ++i)
        ASSERT_EQ(decoded16[i], std::lrint(pcm.samples[i] * 32768.0 / scale)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleFormatTest,
                         ::testing::Values(TSampleCase{"Wav16", EKind::Wav, "s.wav", 16},
                                           TSampleCase{"Wav24", EKind::Wav, "s.wav", 24},
                                           TSampleCase{"Flac24", EKind::Flac, "s.flac", 24}),
                         [](const ::testing::TestParamInfo<TSampleCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AudioEngineTest, OpensFromMemoryAndFromAPartOfAFile)
{
    const TPcm pcm = MakePcm(44100, 2, 16, 0.2);
    const QByteArray wave = WaveBytes(pcm);
    // For a source in memory the first argument is true, the name is the data's address and the
    // length has to be given, as there is no file to ask.
    const HSTREAM memory = DecoderStreamOpen(true, wave.constData(), 0, uint64_t(wave.size()), 0);
    ASSERT_NE(memory, 0u);
    EXPECT_EQ(DecodeAll16(memory).size(), pcm.samples.size());
    ChannelFree(memory);

    // The same WAVE behind 1000 bytes of something else.
    const QString path = FFolder + QStringLiteral("embedded.bin");
    // The bytes behind the WAVE matter as much as those in front: the sample count would be off if
    // reading went beyond the given part.
    ASSERT_TRUE(testutils::WriteFile(path, QByteArray(1000, 'x') + wave + QByteArray(500, 'y')));
    const std::u16string name = Utf16(path);
    // Offset and length mark out the WAVE inside the file, and positions in the stream start at
    // its beginning.
    const HSTREAM part = DecoderStreamOpen(false, name.c_str(), 1000, uint64_t(wave.size()), kDecodeFlags);
    ASSERT_NE(part, 0u);
    EXPECT_EQ(DecodeAll16(part).size(), pcm.samples.size());
    ChannelFree(part);
}

TEST_F(AudioEngineTest, RefusesWhatItCannotDecode)
{
    const QString wave = MakeFile(FFolder, QStringLiteral("a.wav"), EKind::Wav, MakePcm(44100, 1, 16, 0.1));
    const QString junk = FFolder + QStringLiteral("junk.mp3");
    QByteArray noise;
    // The same bytes on every run, all between 0 and 250. An MPEG frame starts with the byte 255,
    // so this junk cannot hold one by chance.
    for (int i = 0; i < 20000; ++i)
        noise.append(char((i * 7919 + 13) % 251));
    ASSERT_TRUE(testutils::WriteFile(junk, noise));
    // A folder with an audio file's name: it exists, but there is no file to open.
    ASSERT_TRUE(QDir().mkpath(FFolder + QStringLiteral("folder.wav")));
    // Each case tells what kind of refusal is due: FILEOPEN when there is no readable file,
    // FILEFORM when there is one but its content is not what the called function takes.
    const struct {
        QString path;
        bool flacOnly;
        int error;
    } cases[] = {
        {FFolder + QStringLiteral("missing.wav"), false, AUDIO_ERROR_FILEOPEN},
        {FFolder + QStringLiteral("folder.wav"), false, AUDIO_ERROR_FILEOPEN},
        {junk, false, AUDIO_ERROR_FILEFORM},
        {wave, true, AUDIO_ERROR_FILEFORM}, // the FLAC function takes FLAC only
    };
    for (const auto& c : cases) {
        const std::u16string name = Utf16(c.path);
        const HSTREAM stream = c.flacOnly ? DecoderStreamOpenFlac(false, name.c_str(), 0, 0, kDecodeFlags)
                                          : DecoderStreamOpen(false, name.c_str(), 0, 0, kDecodeFlags);
        EXPECT_EQ(stream, 0u) << c.path.toStdString();
        EXPECT_EQ(AudioLastError(), c.error) << c.path.toStdString();
    }
}

// ---- Damaged sources -----------------------------------------------------------------------------------------------

struct TTruncationCase {
    // The struct holds what to encode and the words by which the status must explain the cut.
    const char* name;
    EKind kind;
    const char* fileName;
    double seconds;     // enough that half of the file opens
    const char* reason; // part of the status message
};

class TruncationTest : public AudioEngineTest, public ::testing::WithParamInterface<TTruncationCase> {};

TEST_P(TruncationTest, AFileCutInTheMiddleEndsAsAFailure)
{
    const TTruncationCase& c = GetParam();
    const QString path = MakeFile(FFolder, QString::fromLatin1(c.fileName), c.kind, MakePcm(44100, 2, 16, c.seconds));
    QFile file(path);
    // Only the end is lost; the headers stay whole and may still announce the full length. That is
    // why opening works and the damage shows up only while reading.
    ASSERT_TRUE(file.resize(file.size() / 2));

    // Read the way the conversion thread reads: through a mixer, while the source is active.
    const HSTREAM source = Open(path);
    ASSERT_NE(source, 0u);
    // Same rate and channels as the source, so the number of samples that come out can be compared
    // with that of the uncut file.
    const HSTREAM mixer = MixerCreate(44100, 2, AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE);
    ASSERT_TRUE(MixerAddSource(mixer, source, AUDIO_MIXER_DOWNMIX));
    const std::vector<int16_t> converted = Pump(mixer, source);
    // The uncut file has 88200 samples for each second, 176400 for two. Fewer must arrive: the
    // missing part is not filled up.
    EXPECT_LT(converted.size(), size_t(44100 * 2 * c.seconds));
    TDecodeStatus status{};
    ASSERT_TRUE(DecoderStreamStatus(source, &status));
    EXPECT_TRUE(status.ended);
    EXPECT_TRUE(status.failed);
    // Compared in part only, because the rest of the message depends on where the cut fell.
    EXPECT_NE(status.message.find(c.reason), std::string::npos) << status.message;
    ChannelFree(mixer);

    // Read directly, the end of a failed stream is an error rather than a plain end.
    ChannelFree(source);
    // Opened again because the first stream has been used up through the mixer.
    const HSTREAM direct = Open(path);
    ASSERT_NE(direct, 0u);
    DecodeAll16(direct);
    char buffer[64];
    // DecodeAll16 stops at the error without telling, so this further read is what shows it. The
    // error stays: each read at the failed end must give it again.
    EXPECT_EQ(ChannelRead(direct, buffer, sizeof buffer), AUDIO_DATA_ERROR);
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_DECODE);
    ChannelFree(direct);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TruncationTest,
    ::testing::Values(TTruncationCase{"Wav", EKind::Wav, "cut.wav", 2.0, "the data ends at frame"},
                      TTruncationCase{"Flac", EKind::Flac, "cut.flac", 2.0, "the data ends at frame"},
                      TTruncationCase{"Mp3", EKind::Mp3, "cut.mp3", 2.0, "the data ends at frame"},
                      // Its length is that of its last whole page: the broken one shows the cut.
                      TTruncationCase{"Ogg", EKind::Ogg, "cut.ogg", 8.0, ", inside an Ogg page"}),
    [](const ::testing::TestParamInfo<TTruncationCase>& info) { return std::string(info.param.name); });

// A file rewritten in place or replaced while it is read fails at its end: what was delivered may be parts of two
// files. The stream's own descriptor keeps reading the replaced file, but that is no longer the source.
TEST_F(AudioEngineTest, AFileChangedWhileReadEndsAsAFailure)
{
    struct TCase {
        const char* name;
        EKind kind;
        bool replace; // renamed over, else its start rewritten in place
    };
    const TCase cases[] = {{"a.flac", EKind::Flac, false},
                           {"a.flac", EKind::Flac, true},
                           {"a.wav", EKind::Wav, false},
                           {"a.wav", EKind::Wav, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.replace ? " replaced" : " rewritten"));
        // Asked for in each round, because the same file names come up twice.
        const QString folder = testutils::MakeScratchFolder(QStringLiteral("changed"));
        const QString path = MakeFile(folder, QString::fromLatin1(c.name), c.kind, MakePcm(44100, 2, 16, 2.0));
        // Encoded from a ramp instead of a sine, so its content differs from the first file
        // although rate, channels and duration are the same.
        const QString other = MakeFile(folder, QStringLiteral("other-") + QLatin1String(c.name), c.kind,
                                       MakePcm(44100, 2, 16, 2.0, true));
        const HSTREAM stream = Open(path);
        ASSERT_NE(stream, 0u);
        int16_t buffer[4096];
        // Some data has to be delivered before the change, else there would be nothing that could
        // stem from the first file.
        ASSERT_EQ(ChannelRead(stream, buffer, sizeof buffer), sizeof buffer);
        if (c.replace) {
            ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            // ReadWrite does not truncate, so the length stays and only the first 4096 bytes
            // change. The QFile is closed at the end of this block, which brings the bytes to the
            // file before decoding goes on.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray start = testutils::ReadFile(other).left(4096);
            ASSERT_EQ(file.write(start), start.size());
        }
        DecodeAll16(stream);
        TDecodeStatus status{};
        ASSERT_TRUE(DecoderStreamStatus(stream, &status));
        // The decoding itself may go well to the last frame, so the failure has to come from
        // comparing the source at the end, and the message must say so.
        EXPECT_TRUE(status.failed);
        EXPECT_EQ(status.message, "the source changed while it was read");
        ChannelFree(stream);
    }
}

// ---- Mixer ---------------------------------------------------------------------------------------------------------

struct TMixCase {
    const char* name;
    // A case with equal rates is also compared sample by sample; the others are judged by length
    // and state only.
    uint32_t sourceRate, sourceChannels, rate, channels;
};

class MixerTest : public AudioEngineTest, public ::testing::WithParamInterface<TMixCase> {};

TEST_P(MixerTest, ConvertsRateAndChannelsAndEndsWithTheSource)
{
    const TMixCase& c = GetParam();
    const TPcm pcm = MakePcm(c.sourceRate, c.sourceChannels, 16, 1.0);
    const QString path = MakeFile(FFolder, QStringLiteral("m.wav"), EKind::Wav, pcm);
    const HSTREAM source = Open(path);
    ASSERT_NE(source, 0u);
    const uint64_t length = ChannelGetLength(source, AUDIO_POS_BYTE);
    const HSTREAM mixer = MixerCreate(c.rate, c.channels, AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE);
    ASSERT_NE(mixer, 0u);
    ASSERT_TRUE(MixerAddSource(mixer, source, AUDIO_MIXER_DOWNMIX));

    const std::vector<int16_t> out = Pump(mixer, source);
    // The source's length in bytes, scaled by both ratios: 192000 bytes of stereo at 48000 Hz
    // become 88200 as mono at 44100 Hz.
    const double expected =
        std::trunc(double(length) * (double(c.rate) / c.sourceRate) * (double(c.channels) / c.sourceChannels));
    // Allows 8 output frames either way, for what the rate conversion rounds at the ends.
    EXPECT_NEAR(double(out.size() * 2), expected, 8.0 * c.channels * 2);
    EXPECT_EQ(ChannelIsActive(source), AUDIO_ACTIVE_STOPPED);
    // The mixer itself never ends, but it never pads with silence either.
    EXPECT_EQ(ChannelIsActive(mixer), AUDIO_ACTIVE_PLAYING);
    char buffer[1024];
    // The source is used up, so there is nothing to deliver. Zero bytes here are no end of the
    // mixer, which could take another position or source.
    EXPECT_EQ(ChannelRead(mixer, buffer, sizeof buffer), 0u);
    // The position is in the source's own bytes, not in those of the output, and may be off by 4
    // source frames.
    EXPECT_NEAR(double(MixerSourcePosition(source, AUDIO_POS_BYTE)), double(length), 4.0 * c.sourceChannels * 2);

    // The signal survives: the middle of the output, compared with the source at the same time.
    if (c.rate == c.sourceRate) {
        const size_t frames = out.size() / c.channels;
        ASSERT_EQ(frames, pcm.Frames());
        // One frame in 97 is enough to compare the whole length. These frames can be matched by
        // their index because the rates are equal.
        for (size_t i = 0; i < frames; i += 97) {
            const int32_t* in = &pcm.samples[i * c.sourceChannels];
            const int16_t* mixed = &out[i * c.channels];
            if (c.sourceChannels == 1 && c.channels == 2) {
                // A mono source goes to both sides at full level, not halved.
                EXPECT_EQ(mixed[0], in[0]);
                EXPECT_EQ(mixed[1], in[0]);
            } else if (c.sourceChannels == 2 && c.channels == 1) {
                // Two channels are averaged, not added, so the result cannot overflow. The
                // tolerance of 1 covers the rounding of a half.
                EXPECT_NEAR(mixed[0], (in[0] + in[1]) / 2.0, 1.0);
            } else {
                // Here the channel counts are equal, as the six-channel case also changes the rate
                // and does not get this far. Without any conversion the samples must pass through
                // unaltered.
                for (uint32_t ch = 0; ch < c.channels; ++ch)
                    EXPECT_EQ(mixed[ch], in[ch]);
            }
        }
    }
    // The mixer goes first, which sets the source free; the source is still a valid handle and has
    // to be freed by itself.
    EXPECT_TRUE(ChannelFree(mixer));
    EXPECT_TRUE(ChannelFree(source));
}

INSTANTIATE_TEST_SUITE_P(Conversions, MixerTest,
                         ::testing::Values(TMixCase{"Stereo48kToMono44k", 48000, 2, 44100, 1},
                                           TMixCase{"Mono44kToStereo48k", 44100, 1, 48000, 2},
                                           TMixCase{"SixChannelsToStereo", 48000, 6, 44100, 2},
                                           TMixCase{"MonoToStereo", 44100, 1, 44100, 2},
                                           TMixCase{"StereoToMono", 44100, 2, 44100, 1},
                                           TMixCase{"Unchanged", 44100, 2, 44100, 2}),
                         [](const ::testing::TestParamInfo<TMixCase>& info) { return std::string(info.param.name); });

// The standard downmix, measured: every source channel carries its own tone (440 Hz times its number, whole cycles
// in the second the file lasts, so the tones are orthogonal), and each output channel's correlation with a tone is
// that source channel's gain. Unscaled gains are the textbook ones; Loudest is what all of them add up to on the
// louder side, by which the mix is scaled so that a full-scale tone in every channel stays within full scale.
using TDownmixCase = testutils::TStandardDownmix;

// The expected gains come with the parameter: for each source channel its share on the left and on
// the right, before scaling, together with the speaker mask and the sum used for the scaling.
class DownmixTest : public AudioEngineTest, public ::testing::WithParamInterface<TDownmixCase> {};

TEST_P(DownmixTest, MixesToStereoAndMonoWithTheStandardGainsWithinFullScale)
{
    const TDownmixCase& c = GetParam();
    const uint32_t channels = uint32_t(c.gains.size());
    TPcm pcm = MakePcm(48000, channels, 16, 1.0);
    // Set before the copy below is made, so both files carry the same mask.
    pcm.speakers = c.speakers;
    TPcm loud = pcm;
    // The division is in integers and gives the frame, so all the channels of a frame get the same
    // value and their shares add up instead of cancelling.
    for (size_t i = 0; i < loud.samples.size(); ++i)
        loud.samples[i] = int32_t(std::lround(32767 * std::sin(2 * M_PI * 440.0 * double(i / channels) / 48000)));
    const QString tones = MakeFile(FFolder, QStringLiteral("tones.wav"), EKind::Wav, pcm);
    const QString inPhase = MakeFile(FFolder, QStringLiteral("loud.wav"), EKind::Wav, loud);

    for (const uint32_t outChannels : {2u, 1u}) {
        SCOPED_TRACE(outChannels == 2 ? "stereo" : "mono");
        // Opens, mixes and frees one file per call, so the two files and the two channel counts do
        // not influence each other.
        const auto mix = [&](const QString& path) {
            const HSTREAM source = Open(path);
            const HSTREAM mixer = MixerCreate(48000, outChannels, kDecodeFlags);
            // An empty text means that a mix is known for this source, the same answer that
            // MixerAddSource acts on.
            EXPECT_EQ(MixerMixProblem(source, outChannels), "");
            EXPECT_TRUE(MixerAddSource(mixer, source, AUDIO_MIXER_DOWNMIX)) << AudioLastError();
            // Read as floats, since 16-bit samples could not show a peak above full scale. The
            // mixer stays active for ever, but gives 0 bytes once its source has ended, which ends
            // this loop.
            std::vector<float> out = DecodeAllFloat(mixer);
            ChannelFree(mixer);
            ChannelFree(source);
            return out;
        };
        const std::vector<float> out = mix(tones);
        ASSERT_EQ(out.size(), pcm.Frames() * outChannels);
        for (uint32_t in = 0; in < channels; ++in) {
            double left = 0, right = 0, energy = 0;
            // If the output is the gain times this tone plus other tones, the others add up to
            // about zero over whole cycles, and what is left is the gain times the energy. A
            // half-scale tone over 48000 frames has an energy of about 6000, so a sum of 3000
            // means a gain of 0.5.
            for (size_t frame = 0; frame < pcm.Frames(); ++frame) {
                const double x = pcm.samples[frame * channels + in] / 32768.0;
                left += out[frame * outChannels] * x;
                // The last channel of the frame: the right one in stereo, and in mono the single
                // one again, whose sum is then not used.
                right += out[frame * outChannels + outChannels - 1] * x;
                energy += x * x;
            }
            const auto [wantLeft, wantRight] = c.gains[in];
            if (outChannels == 2) {
                EXPECT_NEAR(left / energy, wantLeft / c.loudest, 1e-3) << "source channel " << in;
                EXPECT_NEAR(right / energy, wantRight / c.loudest, 1e-3) << "source channel " << in;
            } else {
                // Mono is the mean of the two stereo sides, with the same scaling: a channel with
                // gains 1 and 0 arrives at 0.5 divided by loudest.
                EXPECT_NEAR(left / energy, (wantLeft + wantRight) / 2 / c.loudest, 1e-3) << "source channel " << in;
            }
        }
        // The same full-scale tone in every channel, in phase: the loudest the mix can get is full scale exactly.
        const std::vector<float> peakMix = mix(inPhase);
        ASSERT_EQ(peakMix.size(), loud.Frames() * outChannels);
        float peak = 0;
        for (const float sample : peakMix)
            peak = std::max(peak, std::fabs(sample));
        EXPECT_LE(peak, 1.0f);
        // The upper limit alone would also pass for a mix that is scaled down too far, so the peak
        // has to come close to full scale too.
        EXPECT_GT(peak, 0.99f);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DownmixTest, ::testing::ValuesIn(testutils::StandardDownmixes()),
                         [](const ::testing::TestParamInfo<TDownmixCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AudioEngineTest, ASourceWithoutAKnownDownmixIsRefusedWithTheReason)
{
    struct TCase {
        const char* name;
        uint32_t channels;
        uint32_t speakers;
        const char* reason;
    };
    // The mask of the second case has six bits for its six channels. Four are ordinary front
    // speakers and the low-frequency channel; 0x1000 is the first without a place in the downmix,
    // so it is the one the reason names.
    const TCase cases[] = {
        {"more channels than 7.1", 10, 0, "10 channels are more than the 8"},
        {"height speakers", 6, 0x3 | 0x4 | 0x8 | 0x1000 | 0x4000, "no place for its speaker TFL"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPcm pcm = MakePcm(48000, c.channels, 16, 0.1);
        pcm.speakers = c.speakers;
        const HSTREAM source = Open(MakeFile(FFolder, QStringLiteral("odd.wav"), EKind::Wav, pcm));
        // Opening has to work: the source can be decoded, and it is only the mixing that is
        // refused.
        ASSERT_NE(source, 0u) << AudioLastError();
        // The reason can be asked for before a mixer exists, and the refusal below then follows
        // the same rule.
        EXPECT_THAT(MixerMixProblem(source, 2), ::testing::HasSubstr(c.reason));
        const HSTREAM mixer = MixerCreate(48000, 2, kDecodeFlags);
        EXPECT_FALSE(MixerAddSource(mixer, source, AUDIO_MIXER_DOWNMIX));
        EXPECT_EQ(AudioLastError(), AUDIO_ERROR_FORMAT);
        ChannelFree(mixer);
        ChannelFree(source);
    }
}

struct TSeekCase {
    const char* name;
    EKind kind;
    // Like the names in the other tables, its extension decides how Open opens the file.
    const char* fileName;
};

class SeekTest : public AudioEngineTest, public ::testing::WithParamInterface<TSeekCase> {};

// Sample-exact for every format: lossy ones land early enough for their decoder to settle first.
TEST_P(SeekTest, LandsOnTheExactSampleInsideAndOutsideAMixer)
{
    const TSeekCase& c = GetParam();
    const QString path = MakeFile(FFolder, QString::fromLatin1(c.fileName), c.kind, MakePcm(44100, 2, 16, 1.0, true));
    const HSTREAM stream = Open(path);
    ASSERT_NE(stream, 0u);
    // The reference comes from the same file and decoder, so a lossy format can be held to exact
    // equality as well: a seek must give what reading straight through gave.
    const std::vector<int16_t> whole = DecodeAll16(stream);
    // Enough frames that both positions used below, with 100 frames after each, lie inside the
    // file.
    ASSERT_GT(whole.size(), size_t(40000 * 2));
    int16_t buffer[200];

    const uint64_t target = 30001; // frames: not on any block boundary
    // A position is in 16-bit bytes, 4 to a stereo frame: frame 30001 is at 120004.
    ASSERT_TRUE(ChannelSetPosition(stream, target * 4, AUDIO_POS_BYTE));
    // The stream had been read to its end before, so the seek must also make it active again.
    EXPECT_EQ(ChannelIsActive(stream), AUDIO_ACTIVE_PLAYING);
    EXPECT_EQ(ChannelGetPosition(stream, AUDIO_POS_BYTE), target * 4);
    ASSERT_EQ(ChannelRead(stream, buffer, sizeof buffer), sizeof buffer);
    for (size_t i = 0; i < std::size(buffer); ++i)
        ASSERT_EQ(buffer[i], whole[target * 2 + i]) << i;

    // Rate and channels equal those of the stream, so the mixer passes samples on unchanged and
    // they can be compared with the reference.
    const HSTREAM mixer = MixerCreate(44100, 2, 0);
    ASSERT_TRUE(MixerAddSource(mixer, stream, AUDIO_MIXER_DOWNMIX));
    // A stream in a mixer is read by the mixer only.
    EXPECT_EQ(ChannelRead(stream, buffer, sizeof buffer), AUDIO_DATA_ERROR);
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_NOTAVAIL);
    // While the stream is in a mixer its position is set through this function, which must also
    // discard what the mixer may already have read: the next samples have to come from frame
    // 12345.
    ASSERT_TRUE(MixerSetSourcePosition(stream, 12345 * 4, AUDIO_POS_BYTE));
    ASSERT_EQ(ChannelRead(mixer, buffer, sizeof buffer), sizeof buffer);
    for (size_t i = 0; i < std::size(buffer); ++i)
        ASSERT_EQ(buffer[i], whole[12345 * 2 + i]) << i;
    // The 200 samples just read are 100 frames, so the position is that of frame 12445, or 49780
    // bytes. It follows what the mixer has delivered, even if the source was read further ahead.
    EXPECT_EQ(MixerSourcePosition(stream, AUDIO_POS_BYTE), (12345 + std::size(buffer) / 2) * 4);
    ChannelFree(mixer);
    // With its mixer gone, the stream reads on by itself.
    ASSERT_EQ(ChannelRead(stream, buffer, 4), 4u);
    ChannelFree(stream);
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekTest,
                         ::testing::Values(TSeekCase{"Wav", EKind::Wav, "r.wav"},
                                           TSeekCase{"Flac", EKind::Flac, "r.flac"},
                                           TSeekCase{"Mp3", EKind::Mp3, "r.mp3"},
                                           TSeekCase{"Ogg", EKind::Ogg, "r.ogg"}),
                         [](const ::testing::TestParamInfo<TSeekCase>& info) { return std::string(info.param.name); });

// ---- Encoders ------------------------------------------------------------------------------------------------------

struct TEncodeCase {
    // Also part of the target's file name, after the word out and a blank, so each command line
    // has to cope with a blank in a path.
    const char* name;
    const char* commandLine; // %1 = the quoted destination; empty = WAVE file
    const char* extension;
    bool freeWithMixer; // end by freeing the mixer, as the conversion thread does, rather than EncoderFinish
};

class EncoderTest : public AudioEngineTest, public ::testing::WithParamInterface<TEncodeCase> {};

TEST_P(EncoderTest, EncodesWhatIsReadIntoAFileThatDecodesAgain)
{
    const TEncodeCase& c = GetParam();
    // 24 bits at 48000 Hz, while the mixer runs at 44100 Hz: the encoder gets converted audio, not
    // the source's own samples.
    const QString source = MakeFile(FFolder, QStringLiteral("in.flac"), EKind::Flac, MakePcm(48000, 2, 24, 1.0));
    const QString target =
        FFolder + QStringLiteral("out ") + QString::fromLatin1(c.name) + QString::fromLatin1(c.extension);
    const HSTREAM stream = Open(source);
    const HSTREAM mixer = MixerCreate(44100, 2, AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE);
    ASSERT_TRUE(MixerAddSource(mixer, stream, AUDIO_MIXER_DOWNMIX));

    // The empty command line stands for the case in which the engine writes a WAVE file itself.
    // The argument of EncoderStart is then a plain path, with no quotes.
    const bool wave = std::strlen(c.commandLine) == 0;
    const std::u16string argument =
        wave ? Utf16(target)
             : Utf16(QString::fromLatin1(c.commandLine).arg(QString::fromStdString(QuoteArgument(Native(target)))));
    // Attached to the mixer before the first read, because the encoder gets exactly what is read
    // from that channel while it is attached.
    const HENCODE encoder =
        EncoderStart(mixer, argument.c_str(), kEncodeFlags | (wave ? AUDIO_ENCODE_PCM : 0), nullptr, nullptr);
    ASSERT_NE(encoder, 0u) << AudioLastError();
    const std::vector<int16_t> pumped = Pump(mixer, stream);
    ASSERT_NEAR(double(pumped.size()), 44100.0 * 2, 16.0);

    TEncodeResult result{};
    if (c.freeWithMixer) {
        // Freeing the mixer has to finish the encoder and wait for its program; without the wait
        // the file below could be read half written.
        ASSERT_TRUE(ChannelFree(mixer));
        // The autofree handle went with the mixer, and the process was waited for: the file is complete now.
        EXPECT_FALSE(EncoderGetResult(encoder, &result));
    } else {
        // Finished and asked for its result while the mixer still lives: the handle would be gone
        // after the mixer is freed.
        EXPECT_TRUE(EncoderFinish(encoder));
        ASSERT_TRUE(EncoderGetResult(encoder, &result));
        EXPECT_TRUE(result.finished);
        EXPECT_FALSE(result.failed) << result.errorOutput;
        // No program runs for a WAVE file, so there is no exit code and -1 stands for that.
        EXPECT_EQ(result.exitCode, wave ? -1 : 0);
        // The encoder was fed each byte that the pump took from the mixer, no more and no fewer.
        EXPECT_EQ(result.bytesWritten, pumped.size() * 2);
        ChannelFree(mixer);
    }
    ChannelFree(stream);

    const TStreamProperties properties = Inspect(target);
    ASSERT_TRUE(properties.opened) << target.toStdString();
    EXPECT_EQ(properties.info.freq, 44100u);
    EXPECT_EQ(properties.info.chans, 2u);
    // The tolerance of 10584 bytes is there for the lossy encoders, which change the length a
    // little.
    EXPECT_NEAR(double(properties.decodedBytes), double(pumped.size() * 2), 0.06 * 44100 * 4);
    EXPECT_FALSE(properties.status.failed) << properties.status.message;

    if (wave) {
        // A plain 44-byte header with the real sizes, then exactly the bytes that were read.
        const QByteArray bytes = testutils::ReadFile(target);
        ASSERT_EQ(size_t(bytes.size()), 44 + pumped.size() * 2);
        // Despite its name, format receives the sample rate, from offset 24.
        uint32_t riff, format, data;
        uint16_t tag, channels, bits;
        // The offsets are those of a plain header: RIFF size at 4, format tag at 20, channels at
        // 22, rate at 24, bits at 34, data size at 40. Copying the bytes straight into integers
        // relies on a little-endian host, as WAVE is.
        std::memcpy(&riff, bytes.constData() + 4, 4);
        std::memcpy(&tag, bytes.constData() + 20, 2);
        std::memcpy(&channels, bytes.constData() + 22, 2);
        std::memcpy(&format, bytes.constData() + 24, 4);
        std::memcpy(&bits, bytes.constData() + 34, 2);
        std::memcpy(&data, bytes.constData() + 40, 4);
        EXPECT_EQ(bytes.left(4), QByteArray("RIFF"));
        // Both sizes can only be right if they are filled in once the amount of data is known, at
        // the end of the encoding.
        EXPECT_EQ(riff, uint32_t(bytes.size() - 8));
        EXPECT_EQ(tag, 1);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(format, 44100u);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(bytes.mid(36, 4), QByteArray("data"));
        EXPECT_EQ(data, uint32_t(pumped.size() * 2));
        // The file must hold the samples as they were pumped, in order and without a gap.
        EXPECT_EQ(std::memcmp(bytes.constData() + 44, pumped.data(), pumped.size() * 2), 0);
    }
}

// The command lines keep Windows habits, such as .exe endings and an equals sign after a short
// option. They run here only because the program names and options are rewritten first, which the
// tests of PrepareEncoderArguments cover by themselves.
INSTANTIATE_TEST_SUITE_P(Encoders, EncoderTest,
                         ::testing::Values(TEncodeCase{"Flac", "flac.exe -f --silent -o %1 -", ".flac", false},
                                           TEncodeCase{"FlacFreedWithMixer", "flac -f -o %1 -", ".flac", true},
                                           TEncodeCase{"Lame", "lame.exe -V 2 --resample 44100 - %1", ".mp3", false},
                                           TEncodeCase{"Oggenc", "oggenc2.exe -q=\"4\" - --output=%1", ".ogg", false},
                                           TEncodeCase{"Wave", "", ".wav", false}),
                         [](const ::testing::TestParamInfo<TEncodeCase>& info) {
                             return std::string(info.param.name);
                         });

struct TEncoderFailureCase {
    const char* name;
    // %F stands for the test's folder and is filled in by the test.
    const char* commandLine;
    uint32_t flags;
    bool starts;    // EncoderStart gives a handle
    int startError; // the error code when it does not
    bool kill;      // the test kills the process part-way
};

class EncoderFailureTest : public AudioEngineTest, public ::testing::WithParamInterface<TEncoderFailureCase> {};

TEST_P(EncoderFailureTest, IsReportedAndNeverEndsTheProgram)
{
    const TEncoderFailureCase& c = GetParam();
    const QString source = MakeFile(FFolder, QStringLiteral("in.wav"), EKind::Wav, MakePcm(44100, 2, 16, 1.0));
    const HSTREAM stream = Open(source);
    const HSTREAM mixer = MixerCreate(44100, 2, 0);
    ASSERT_TRUE(MixerAddSource(mixer, stream, AUDIO_MIXER_DOWNMIX));
    // The folder goes in as it is, without QuoteArgument; the table's own quotes enclose it where
    // a blank could matter.
    const std::u16string commandLine = Utf16(QString::fromLatin1(c.commandLine).replace(QStringLiteral("%F"), FFolder));
    const HENCODE encoder = EncoderStart(mixer, commandLine.c_str(), c.flags, nullptr, nullptr);
    if (!c.starts) {
        // A refused start must leave no trace on the mixer: the pump below still has to deliver
        // the full second.
        EXPECT_EQ(encoder, 0u);
        EXPECT_EQ(AudioLastError(), c.startError);
        // No encoder: the source is still read to its end.
        EXPECT_NEAR(double(Pump(mixer, stream).size()), 44100.0 * 2, 16.0);
    } else {
        ASSERT_NE(encoder, 0u);
        TEncodeResult result{};
        if (c.kill) {
            // The process number is known only from the result, so it is read once before the
            // encoder is finished.
            ASSERT_TRUE(EncoderGetResult(encoder, &result));
            ASSERT_GT(result.processId, 0);
            ::kill(result.processId, SIGKILL);
        }
        // The program stops reading (or never starts to): the writes fail with EPIPE, and this process lives on.
        Pump(mixer, stream);
        // Called after the pump, so the failed writes and the way the program ended are both
        // known.
        EXPECT_FALSE(EncoderFinish(encoder));
        ASSERT_TRUE(EncoderGetResult(encoder, &result));
        EXPECT_TRUE(result.failed);
        if (c.kill)
            EXPECT_EQ(result.signal, SIGKILL);
        else
            EXPECT_NE(result.exitCode, 0);
    }
    ChannelFree(mixer);
    ChannelFree(stream);
}

// The first group fails while starting and gives no handle. The others start well and fail later:
// flac turns down the option, false exits with 1 without reading, and sleep never reads its input
// and would still be running when it is killed.
INSTANTIATE_TEST_SUITE_P(
    Failures, EncoderFailureTest,
    ::testing::Values(TEncoderFailureCase{"MissingProgram", "qm-no-such-encoder -V 2 - \"%Fx.mp3\"", kEncodeFlags,
                                          false, AUDIO_ERROR_CREATE, false},
                      TEncoderFailureCase{"EmptyCommandLine", "  ", kEncodeFlags, false, AUDIO_ERROR_CREATE, false},
                      TEncoderFailureCase{"WaveFileInMissingFolder", "%Fnone/x.wav", kEncodeFlags | AUDIO_ENCODE_PCM,
                                          false, AUDIO_ERROR_FILEOPEN, false},
                      TEncoderFailureCase{"RejectsItsOptions", "flac --no-such-option -o \"%Fx.flac\" -", kEncodeFlags,
                                          true, 0, false},
                      TEncoderFailureCase{"ExitsWithoutReading", "false", kEncodeFlags, true, 0, false},
                      TEncoderFailureCase{"Killed", "sleep 60", kEncodeFlags, true, 0, true}),
    [](const ::testing::TestParamInfo<TEncoderFailureCase>& info) { return std::string(info.param.name); });

char ProcessState(int pid)
{
    // The file holds the process number, the command name in parentheses and then the state
    // letter. The name may contain parentheses itself, so the last closing one is looked for: in
    // "4711 (flac) T 1" the letter two places behind it is T. The answer is a question mark when
    // the process is gone and the file cannot be read.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() ? '?' : content[close + 2];
}

// Waits (without asserting how long it takes) until the process is, or is no longer, stopped.
bool WaitForStopped(int pid, bool stopped)
{
    // Gives up after 1000 steps of 10 milliseconds, about ten seconds, so a process that never
    // changes state fails the test instead of blocking it.
    for (int i = 0; i < 1000; ++i) {
        // T is the state of a process stopped by a signal. A process that is gone counts as not
        // stopped, so waiting for the end of a pause also succeeds when the program has already
        // exited.
        if ((ProcessState(pid) == 'T') == stopped)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(AudioEngineTest, PausesAndResumesTheEncoderProgram)
{
    const QString source = MakeFile(FFolder, QStringLiteral("in.wav"), EKind::Wav, MakePcm(44100, 2, 16, 1.0));
    const QString target = FFolder + QStringLiteral("paused.flac");
    const HSTREAM stream = Open(source);
    const HSTREAM mixer = MixerCreate(44100, 2, 0);
    ASSERT_TRUE(MixerAddSource(mixer, stream, AUDIO_MIXER_DOWNMIX));
    const std::u16string commandLine = Utf16(QStringLiteral("flac -f -o \"%1\" -").arg(target));
    const HENCODE encoder = EncoderStart(mixer, commandLine.c_str(), kEncodeFlags);
    ASSERT_NE(encoder, 0u);
    TEncodeResult result{};
    ASSERT_TRUE(EncoderGetResult(encoder, &result));
    // The arguments as the program got them: the quotes around the path are taken off, and the
    // path is a single argument.
    EXPECT_EQ(result.arguments, (std::vector<std::string>{"flac", "-f", "-o", Native(target), "-"}));

    ASSERT_TRUE(EncoderSetPaused(encoder, true));
    // The signal takes effect a little after the call, so the state is waited for and not checked
    // once.
    EXPECT_TRUE(WaitForStopped(result.processId, true));
    // Reading goes on while the program is stopped: the pipe holds the data.
    char buffer[20001];
    // The 20000 bytes fit into a pipe, which holds 65536 by default on Linux, so the write does
    // not have to wait for the stopped program.
    EXPECT_EQ(ChannelRead(mixer, buffer, 20001), 20000u);
    ASSERT_TRUE(EncoderSetPaused(encoder, false));
    EXPECT_TRUE(WaitForStopped(result.processId, false));
    Pump(mixer, stream);
    // Finishing a paused encoder resumes it first rather than waiting for ever.
    ASSERT_TRUE(EncoderSetPaused(encoder, true));
    EXPECT_TRUE(EncoderFinish(encoder));
    // After the finish there is no program left to pause or resume, so the call is refused
    // although the handle still exists.
    EXPECT_FALSE(EncoderSetPaused(encoder, false));
    ChannelFree(mixer);
    ChannelFree(stream);
    // The whole second has to be there, 44100 frames of 4 bytes: nothing may be lost in either
    // pause.
    EXPECT_EQ(Inspect(target).decodedBytes, size_t(44100 * 4));
}

TEST_F(AudioEngineTest, AnEncoderWithoutAutofreeOutlivesItsChannel)
{
    const QString source = MakeFile(FFolder, QStringLiteral("in.wav"), EKind::Wav, MakePcm(44100, 1, 16, 0.5));
    const QString target = FFolder + QStringLiteral("kept.wav");
    const HSTREAM stream = Open(source);
    const std::u16string name = Utf16(target);
    // Attached to the decoding stream itself, with no mixer between them, and without the autofree
    // flag.
    const HENCODE encoder = EncoderStart(stream, name.c_str(), AUDIO_NAME_UTF16 | AUDIO_ENCODE_PCM);
    ASSERT_NE(encoder, 0u);
    DecodeAll16(stream);
    // Freeing the channel finishes the encoder, so the result below is complete, but the handle
    // stays until EncoderFree.
    ChannelFree(stream);
    TEncodeResult result{};
    ASSERT_TRUE(EncoderGetResult(encoder, &result));
    EXPECT_TRUE(result.finished);
    EXPECT_FALSE(result.failed);
    // Half a second of mono at 44100 Hz is 22050 frames of 2 bytes.
    EXPECT_EQ(result.bytesWritten, 22050u * 2);
    EXPECT_TRUE(EncoderFree(encoder));
    // The handle is used up by the first call, and a second one must be refused rather than free
    // something else.
    EXPECT_FALSE(EncoderFree(encoder));
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_HANDLE);
}

// ---- File names ----------------------------------------------------------------------------------------------------

TEST_F(AudioEngineTest, FileNamesReachTheFileSystemAndTheEncoderUnchanged)
{
    const TPcm pcm = MakePcm(44100, 2, 16, 0.3);
    // Each name has characters that a shell, the splitting into arguments or a change of encoding
    // could alter. The second one would create a file called pwned if a shell ever saw it.
    const QString names[] = {
        QStringLiteral("it's \"quoted\" \\\" \\\\"),
        QStringLiteral("$(touch pwned) `touch pwned` ; touch pwned"),
        QStringLiteral("-leading dash"),
        QStringLiteral("new\nline"),
        QStringLiteral("Ünïcödé ♫ 音楽"),
        QStringLiteral("trailing backslash\\"),
    };
    // Kept because a command run by a shell would leave its file in the current folder, not in the
    // scratch one; both are looked at in the end.
    const QString cwdBefore = QDir::currentPath();
    for (const QString& base : names) {
        SCOPED_TRACE(base.toStdString());
        const QString source = MakeFile(FFolder, base + QStringLiteral(".wav"), EKind::Wav, pcm);
        const QString target = FFolder + base + QStringLiteral(".flac");
        const HSTREAM stream = Open(source);
        ASSERT_NE(stream, 0u);
        // The name goes through QuoteArgument, so this also checks that quoting and splitting are
        // the reverse of each other.
        const std::string commandLine = "flac -f -s -o " + QuoteArgument(Native(target)) + " -";
        const std::u16string wide = Utf16(QString::fromStdString(commandLine));
        // Checked without starting anything, so that a mistake in the splitting shows up as such
        // and not as a missing file.
        const std::vector<std::string> arguments = EncoderArguments(wide.c_str(), AUDIO_NAME_UTF16);
        EXPECT_EQ(arguments, (std::vector<std::string>{"flac", "-f", "-s", "-o", Native(target), "-"}));
        // The handle is not kept: through the autofree flag the encoder is finished when the
        // stream is freed, and only then is the target inspected.
        ASSERT_NE(EncoderStart(stream, wide.c_str(), kEncodeFlags), 0u);
        DecodeAll16(stream);
        ChannelFree(stream);
        EXPECT_EQ(Inspect(target).decodedBytes, pcm.samples.size() * 2);
    }
    EXPECT_FALSE(QFileInfo::exists(FFolder + QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(cwdBefore + QStringLiteral("/pwned")));
}

TEST_F(AudioEngineTest, ByteNamesThatAreNotUtf8Work)
{
    const TPcm pcm = MakePcm(44100, 1, 16, 0.2);
    const std::string folder = Native(FFolder);
    // The byte E9 is an accented letter in Latin-1 but broken UTF-8 at this place, and the bytes
    // FF and FE of the target never occur in UTF-8. Both are valid file names on Linux.
    const std::string source = folder + "latin1 \xE9t\xE9.wav";
    const std::string target = folder + "out \xFF\xFE.wav";
    {
        // The block closes the stream, so the data is in the file before it is opened below.
        const QByteArray bytes = WaveBytes(pcm);
        std::ofstream file(source, std::ios::binary);
        file.write(bytes.constData(), bytes.size());
    }
    // Without the UTF-16 flag the name is taken as bytes, which is the one way to reach such a
    // file.
    const HSTREAM stream = DecoderStreamOpen(false, source.c_str(), 0, 0, AUDIO_STREAM_DECODE);
    ASSERT_NE(stream, 0u);
    ASSERT_NE(EncoderStart(stream, target.c_str(), AUDIO_ENCODE_AUTOFREE | AUDIO_ENCODE_PCM), 0u);
    DecodeAll16(stream);
    // The autofree flag finishes the WAVE file here, so its header is complete when it is opened
    // for the check.
    ChannelFree(stream);
    const HSTREAM check = DecoderStreamOpen(false, target.c_str(), 0, 0, AUDIO_STREAM_DECODE);
    ASSERT_NE(check, 0u);
    EXPECT_EQ(DecodeAll16(check).size(), pcm.samples.size());
    ChannelFree(check);
    // Qt cannot name these files, so the scratch clean-up could not remove them.
    unlink(source.c_str());
    unlink(target.c_str());
    // A UTF-16 name with a lone surrogate has no file-system form.
    const char16_t broken[] = {u'a', char16_t(0xD800), u'.', u'w', 0};
    // Refused at opening like any name that leads to no file, with 0 as the handle.
    EXPECT_EQ(DecoderStreamOpen(false, broken, 0, 0, kDecodeFlags), 0u);
}

// ---- Command lines -------------------------------------------------------------------------------------------------

struct TSplitCase {
    const char* name;
    const char* commandLine;
    // What the program should get, its own name first.
    std::vector<std::string> arguments;
};

// Pure text processing: it needs neither the engine nor a folder, so it does without
// AudioEngineTest.
class SplitCommandLineTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheWindowsRules)
{
    EXPECT_EQ(SplitCommandLine(GetParam().commandLine), GetParam().arguments);
}

// Before a quote, two backslashes stand for one, and an odd one makes the quote literal: three and
// a quote give one backslash and a quote. In the tripled quotes the first quote opens and the next
// two give a literal quote and leave quoting, so the blank after the a splits the text in two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(TSplitCase{"PlainWords", "lame -V 2 - out.mp3", {"lame", "-V", "2", "-", "out.mp3"}},
                      TSplitCase{"BlanksAndTabsAroundWords", "  lame\t a  b  ", {"lame", "a", "b"}},
                      TSplitCase{"Empty", "", {}}, TSplitCase{"QuotedBlank", "p \"a b\" c", {"p", "a b", "c"}},
                      TSplitCase{"QuotesInsideAWord", "p a\"b c\"d", {"p", "ab cd"}},
                      TSplitCase{"EmptyQuotedArguments", "p \"\" x \"\"", {"p", "", "x", ""}},
                      TSplitCase{"BackslashesWithoutAQuoteStayLiteral",
                                 R"(p a\\b \\server\share)",
                                 {"p", R"(a\\b)", R"(\\server\share)"}},
                      TSplitCase{"EscapedQuote", R"(p a\"b)", {"p", "a\"b"}},
                      TSplitCase{"EscapedBackslashThenEscapedQuote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
                      TSplitCase{"DoubledBackslashBeforeTheClosingQuote", R"(p "a\\" b)", {"p", R"(a\)", "b"}},
                      TSplitCase{"FolderEndingInABackslash", R"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}},
                      // A doubled quote inside quotes is a literal quote that also leaves quoting.
                      TSplitCase{"DoubledQuoteLeavesQuoting", R"(p "a""b c)", {"p", "a\"b", "c"}},
                      TSplitCase{"DoubledQuoteThenAClosingQuote", R"(p "a""b" c)", {"p", "a\"b c"}},
                      TSplitCase{"TripledQuotes", R"(p """a b""")", {"p", "\"a", "b\""}},
                      TSplitCase{"UnterminatedQuote", R"(p "unterminated arg)", {"p", "unterminated arg"}},
                      // The program name takes no escapes: it runs from a quote to the next quote.
                      TSplitCase{"QuotedProgramWithBackslashes",
                                 R"("C:\Program Files\lame.exe" -V 2)",
                                 {R"(C:\Program Files\lame.exe)", "-V", "2"}},
                      TSplitCase{"ProgramEndsAtItsClosingQuote", R"("prog"next arg)", {"prog", "next", "arg"}},
                      TSplitCase{"FlacCommandLine",
                                 "flac.exe -f -o \"/tmp/a b.flac\" -",
                                 {"flac.exe", "-f", "-o", "/tmp/a b.flac", "-"}},
                      TSplitCase{"OggencCommandLine",
                                 "oggenc2.exe -q=\"0.4\" - --output=\"/m/x y.ogg\"",
                                 {"oggenc2.exe", "-q=0.4", "-", "--output=/m/x y.ogg"}}),
    [](const ::testing::TestParamInfo<TSplitCase>& info) { return std::string(info.param.name); });

struct TPrepareCase {
    const char* name;
    // Already split into arguments: the rewriting works on the list that SplitCommandLine gives,
    // not on the text.
    std::vector<std::string> in;
    std::vector<std::string> out;
};

class PrepareArgumentsTest : public ::testing::TestWithParam<TPrepareCase> {};

TEST_P(PrepareArgumentsTest, MapsProgramsAndRewritesOggencOptions)
{
    // The function gives a new list, which may be longer than the one it got, since an option
    // split at its equals sign takes two places.
    EXPECT_EQ(PrepareEncoderArguments(GetParam().in), GetParam().out);
}

// Only short options are split. A long one such as --output keeps its equals sign, and with it a
// path that may contain further ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareArgumentsTest,
    ::testing::Values(
        TPrepareCase{"Oggenc2OptionsSplitAtTheirEquals",
                     {"oggenc2.exe", "-q=0.4", "-b=128", "-", "--output=/x=y.ogg"},
                     {"oggenc", "-q", "0.4", "-b", "128", "-", "--output=/x=y.ogg"}},
        TPrepareCase{"OnlyTheFirstEqualsSplitsAndAnEmptyValueStays",
                     {"oggenc", "-c=ARTIST=Someone", "-q="},
                     {"oggenc", "-c", "ARTIST=Someone", "-q", ""}},
        TPrepareCase{"OggencWithAFolder", {"/usr/bin/oggenc", "-q=3"}, {"/usr/bin/oggenc", "-q", "3"}},
        TPrepareCase{"UpperCaseOggenc2", {"OGGENC2", "-q=3"}, {"oggenc", "-q", "3"}},
        // Only oggenc needs the rewrite; other programs and programs given with a folder keep their names.
        TPrepareCase{"LameExeKeepsItsOptions", {"LAME.EXE", "-b=128", "-"}, {"lame", "-b=128", "-"}},
        TPrepareCase{"FlacExe", {"flac.exe", "-f"}, {"flac", "-f"}},
        TPrepareCase{"LameWithAFolderKeepsItsName", {"/opt/lame.exe", "-V", "2"}, {"/opt/lame.exe", "-V", "2"}},
        TPrepareCase{"Empty", {}, {}}),
    [](const ::testing::TestParamInfo<TPrepareCase>& info) { return std::string(info.param.name); });

TEST(AudioEngineCommandLine, UnicodeAndByteCommandLinesBuildTheSameArguments)
{
    // EncoderArguments does both steps at once, splitting and rewriting. The text outside ASCII
    // shows that the two encodings lead to the same UTF-8 bytes.
    const std::u16string wide = u"oggenc2.exe -q=\"5\" - --output=\"/m/Björk ♫.ogg\"";
    const std::vector<std::string> expected{"oggenc", "-q", "5", "-", "--output=/m/Björk ♫.ogg"};
    EXPECT_EQ(EncoderArguments(wide.c_str(), AUDIO_NAME_UTF16), expected);
    const std::string narrow = "oggenc2.exe -q=\"5\" - --output=\"/m/Björk ♫.ogg\"";
    EXPECT_EQ(EncoderArguments(narrow.c_str(), 0), expected);
}

// ---- Handles -------------------------------------------------------------------------------------------------------

TEST_F(AudioEngineTest, StaleAndWrongHandlesAreRefused)
{
    // Only the upper 16 bits are compared, so the lower ones are free to change.
    EXPECT_EQ(AudioEngineVersion() >> 16, 0x0204u);
    const QString path = MakeFile(FFolder, QStringLiteral("a.wav"), EKind::Wav, MakePcm(44100, 2, 16, 0.1));
    const HSTREAM stream = Open(path);
    const HSTREAM mixer = MixerCreate(44100, 2, 0);
    const HSTREAM other = Open(path);
    ASSERT_TRUE(MixerAddSource(mixer, stream, 0));
    // A stream belongs to one mixer at a time. It is refused by the second and must stay in the
    // first, on which the reads further down depend.
    EXPECT_FALSE(MixerAddSource(MixerCreate(44100, 2, 0), stream, 0));
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_ALREADY);
    EXPECT_FALSE(MixerAddSource(mixer, mixer, 0)); // a mixer is no source
    // A mixer has no end and so no length. The error value keeps a caller from taking it for an
    // empty stream.
    EXPECT_EQ(ChannelGetLength(mixer, AUDIO_POS_BYTE), AUDIO_POSITION_ERROR);
    // This stream is open but in no mixer, so it has no position as a source.
    EXPECT_EQ(MixerSourcePosition(other, AUDIO_POS_BYTE), AUDIO_POSITION_ERROR);
    // A rate or channel count of zero would make every later conversion between bytes, frames and
    // time divide by zero, so no mixer is made.
    EXPECT_EQ(MixerCreate(0, 2, 0), 0u);
    EXPECT_EQ(MixerCreate(44100, 0, 0), 0u);
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_FORMAT);
    char buffer[16];
    // A bit that is neither part of a length nor a known flag is refused, not ignored.
    EXPECT_EQ(ChannelRead(other, buffer, 16 | 0x80000000u), AUDIO_DATA_ERROR);
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_ILLPARAM);

    // Freeing the stream takes it out of its mixer, whose reads then come up empty.
    EXPECT_TRUE(ChannelFree(stream));
    EXPECT_FALSE(ChannelFree(stream));
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_HANDLE);
    EXPECT_EQ(ChannelRead(mixer, buffer, sizeof buffer), 0u);
    // A stale handle counts as stopped, so a loop like the one in Pump ends when its source has
    // been freed.
    EXPECT_EQ(ChannelIsActive(stream), AUDIO_ACTIVE_STOPPED);
    EXPECT_EQ(ChannelRead(stream, buffer, sizeof buffer), AUDIO_DATA_ERROR);
    // The handle is checked before the pointer is used, so the null pointer does no harm here.
    EXPECT_FALSE(ChannelGetInfo(stream, nullptr));
    EXPECT_EQ(EncoderStart(stream, u"flac -", kEncodeFlags), 0u);
    EXPECT_EQ(AudioLastError(), AUDIO_ERROR_HANDLE);
    // Channels and encoders must not be mistaken for each other, even though both are plain
    // numbers.
    EXPECT_FALSE(EncoderSetPaused(mixer, true)); // a channel is no encoder
    EXPECT_TRUE(ChannelFree(mixer));
    EXPECT_TRUE(ChannelFree(other));
}

// ---- Threads -------------------------------------------------------------------------------------------------------

TEST_F(AudioEngineTest, SeveralConversionsRunAtOnce)
{
    struct TJob {
        // The struct holds the order for one thread and, from pumpedBytes on, what the thread
        // reports back.
        QString source;
        QString target;
        std::string commandLine; // empty = WAVE file
        uint32_t rate, channels;
        size_t pumpedBytes = 0;
        bool encoded = false;
        std::string error;
    };
    const TPcm stereo = MakePcm(48000, 2, 16, 1.0);
    const TPcm mono = MakePcm(44100, 1, 24, 1.0);
    std::vector<TJob> jobs;
    // The kind goes by the remainder of 3 and the audio by that of 2, so six jobs cover each
    // pairing once: job 0 is FLAC in stereo, job 1 MP3 in mono, job 3 FLAC in mono.
    for (int i = 0; i < 6; ++i) {
        const EKind kind = i % 3 == 0 ? EKind::Flac : i % 3 == 1 ? EKind::Mp3 : EKind::Wav;
        const QString extension = kind == EKind::Flac  ? QStringLiteral(".flac")
                                  : kind == EKind::Mp3 ? QStringLiteral(".mp3")
                                                       : QStringLiteral(".wav");
        TJob job;
        job.source = MakeFile(FFolder, QStringLiteral("src%1").arg(i) + extension, kind, i % 2 ? mono : stereo);
        // Even jobs turn stereo at 48000 Hz into mono WAVE files at 22050 Hz; odd ones turn mono
        // into stereo FLAC files at 44100 Hz.
        const bool wave = i % 2 == 0;
        job.target =
            FFolder + QStringLiteral("dst%1").arg(i) + (wave ? QStringLiteral(".wav") : QStringLiteral(".flac"));
        if (!wave)
            job.commandLine = "flac -f -s -o " + QuoteArgument(Native(job.target)) + " -";
        job.rate = i % 2 ? 44100 : 22050;
        job.channels = i % 2 ? 2 : 1;
        jobs.push_back(job);
    }
    // The list of jobs is complete before the first thread starts. It must not grow after that,
    // because each thread holds a reference to its own element.
    std::vector<std::thread> threads;
    for (TJob& job : jobs)
        threads.emplace_back([&job] {
            const HSTREAM stream = Open(job.source);
            const HSTREAM mixer = MixerCreate(job.rate, job.channels, AUDIO_NAME_UTF16 | AUDIO_STREAM_DECODE);
            if (!stream || !mixer || !MixerAddSource(mixer, stream, AUDIO_MIXER_DOWNMIX)) {
                // Kept in the job and judged after the join, so the test's checks are made on the
                // main thread.
                job.error = "open: " + std::to_string(AudioLastError());
                return;
            }
            const bool wave = job.commandLine.empty();
            const std::u16string target = wave ? Utf16(job.target) : Utf16(QString::fromStdString(job.commandLine));
            const HENCODE encoder = EncoderStart(mixer, target.c_str(), kEncodeFlags | (wave ? AUDIO_ENCODE_PCM : 0));
            job.pumpedBytes = Pump(mixer, stream).size() * 2;
            // Without an encoder the first part is false and nothing is finished, so a failed
            // start is reported as not encoded.
            job.encoded = encoder && EncoderFinish(encoder);
            ChannelFree(mixer);
            ChannelFree(stream);
        });
    // All threads are waited for before any result is read, so the jobs need no lock.
    for (std::thread& thread : threads)
        thread.join();
    for (const TJob& job : jobs) {
        SCOPED_TRACE(job.source.toStdString());
        EXPECT_TRUE(job.error.empty()) << job.error;
        EXPECT_TRUE(job.encoded);
        // The targets last one second: 44100 bytes for the mono files, 176400 for the stereo ones.
        // The tolerance is for the MP3 sources, whose length is not exact.
        const double expected = double(job.rate) * job.channels * 2;
        EXPECT_NEAR(double(job.pumpedBytes), expected, 0.06 * expected);
        const TStreamProperties properties = Inspect(job.target);
        EXPECT_EQ(properties.info.freq, job.rate);
        EXPECT_EQ(properties.info.chans, job.channels);
        // Exact for all the jobs, because WAVE and FLAC are lossless: what went into the encoder
        // has to come out of the file again, whatever the other threads did meanwhile.
        EXPECT_EQ(properties.decodedBytes, job.pumpedBytes);
    }
}

} // namespace
