// The decoder plug-ins ("FFmpeg" and the native "Wave"), loaded by path as a host loads them: the extension lists,
// decoding to the right samples, seeking, file information, tags and pictures read, written and deleted, property
// texts, and clean failures on bad input.
#include "SuiteCommon.h"
#include "TestEncode.h"
#include "TestModule.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using sxtest::TFamily;
using sxtest::TModule;

// The pieces are joined without a separator, so SuiteFolder has to end in a slash: "Wave" gives
// that folder followed by decoder/Wave.so. The name is case-sensitive wherever the file system is.
QString DecoderPath(const char* Name)
{
    return sxtest::SuiteFolder() + QStringLiteral("decoder/") + QString::fromLatin1(Name) + QStringLiteral(".so");
}

// The result owns its characters. A pointer taken from it with c_str() dies with it, so callers
// either keep the string in a variable or use it within one full expression, as Delete does.
std::u16string U16(const QString& Text)
{
    return Text.toStdU16String();
}

// One loaded decoder with one instance whose error lines go to a pipe the test reads.
class TDecoder {
public:
    // A constructor cannot use the ASSERT macros, because they return from the function. A module
    // that fails to load is therefore recorded as a failure and leaves FInstance at 0, which a
    // test can ask about through Ready().
    explicit TDecoder(const char* Name) : FModule(DecoderPath(Name), TFamily::Decoder)
    {
        EXPECT_TRUE(FModule.Loaded()) << Name << ": " << FModule.Missing().toStdString();
        // Both ends are non-blocking. Errors() reads until nothing is left while the write end is
        // still open in this process, so a blocking read would wait forever on an empty pipe. It
        // also means that a full pipe refuses a writer instead of stopping it.
        EXPECT_EQ(pipe2(FErrors, O_CLOEXEC | O_NONBLOCK), 0);
        // This record lives only until the constructor returns, while the descriptor named in it
        // stays open until the destructor.
        const SX_MESSAGE_LOG Log{FErrors[1], 0, 0};
        if (FModule.Loaded())
            FInstance = FModule.Fn<PFN_SX_Create>("Create")(&Log);
    }
    // The order matters. The instance is destroyed while the write end of its error pipe is still
    // open, and while the module is still held, since FModule is a member and is released after
    // this body has run.
    ~TDecoder()
    {
        if (FInstance)
            FModule.Fn<PFN_SX_Destroy>("Destroy")(FInstance);
        close(FErrors[0]);
        close(FErrors[1]);
    }
    bool Ready() const { return FInstance != 0; }
    SX_INSTANCE Instance() const { return FInstance; }
    const TModule& Module() const { return FModule; }

    // Request.Path points into FPath, a member, so it stays valid after the return. The next Open
    // replaces that text, and a Request kept from an earlier call must not have its Path used
    // after that. The record is cleared first so that no answer from an earlier file can pass for
    // a new one. The tests expect 1 for success and 0 for failure.
    int32_t Open(const QString& Path, uint32_t Mode, SX_DECODER_REQUEST& Request)
    {
        FPath = U16(Path);
        Request = SX_DECODER_REQUEST{};
        Request.Path = FPath.c_str();
        Request.Mode = Mode;
        return FModule.Fn<PFN_SX_Open>("Open")(FInstance, &Request);
    }

    // All the decoded bytes of the open stream; Ok false when a block failed or no last block came.
    QByteArray DecodeAll(bool& Ok)
    {
        QByteArray All;
        Ok = false;
        // The bound keeps a decoder that never marks a last block from hanging the test. Running
        // out of rounds returns with Ok still false, just as a failed block does.
        for (int Guard = 0; Guard < 100000; ++Guard) {
            SX_DECODER_BLOCK Block{};
            if (!FModule.Fn<PFN_SX_DecodeBlock>("DecodeBlock")(FInstance, &Block))
                return All;
            // The bytes are taken before IsLast is looked at, because the last block may still
            // carry audio. It may also be empty, as after a seek past the end.
            All.append(reinterpret_cast<const char*>(Block.Data), Block.ByteCount);
            if (Block.IsLast) {
                Ok = true;
                return All;
            }
        }
        return All;
    }

    // Tag texts and property texts come back through the same block, so Mode chooses between them.
    // An empty list can mean a file without entries or a failed open. A caller that has to tell
    // these apart passes Result, which is filled in before the early return.
    std::vector<TSxTagEntry> Tags(const QString& Path, uint32_t Mode = SX_OPEN_TAGS, int32_t* Result = nullptr)
    {
        SX_DECODER_REQUEST Request;
        const int32_t Got = Open(Path, Mode, Request);
        if (Result)
            *Result = Got;
        if (!Got)
            return {};
        return SxParseTagBlock(Request.TagBlock, Request.TagBlockBytes);
    }

    // For the "IDTags" property the query carries the file's path in Extension and the built tag
    // block in Block and ByteCount. Block and File are named variables because the query holds
    // bare pointers into them until Set returns. By the tests' expectations, an entry with neither
    // value nor payload removes its field, and fields that are not listed stay.
    int32_t Write(const QString& Path, const std::vector<TSxTagEntry>& Entries)
    {
        const QByteArray Block = SxBuildTagBlock(Entries);
        const std::u16string File = U16(Path);
        SX_QUERY Query{};
        Query.Extension = File.c_str();
        Query.Block = reinterpret_cast<const uint8_t*>(Block.constData());
        Query.ByteCount = uint32_t(Block.size());
        return FModule.Fn<PFN_SX_Set>("Set")(FInstance, u"IDTags", &Query);
    }

    // Names is a list separated by semicolons, such as "artist;Album art", and an empty text asks
    // for everything to be cleared. Both temporary strings live until the end of the return
    // statement, so their pointers hold for the whole call.
    int32_t Delete(const QString& Path, const QString& Names)
    {
        return FModule.Fn<PFN_SX_DeleteATag>("DeleteATag")(FInstance, U16(Path).c_str(), U16(Names).c_str());
    }

    // Reading empties the pipe, so a second call gives only what was written since the first. A
    // test that checks several things in the text has to store it. The loop ends when read returns
    // -1 on the empty non-blocking pipe. The byte count is halved because the text is UTF-16, two
    // bytes to a unit.
    QString Errors()
    {
        QByteArray Bytes;
        char Buffer[4096];
        ssize_t Got;
        while ((Got = read(FErrors[0], Buffer, sizeof Buffer)) > 0)
            Bytes.append(Buffer, Got);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes.constData()), Bytes.size() / 2);
    }

private:
    TModule FModule;
    // With -1 in place, a failed pipe2 leaves nothing for the destructor to close by mistake:
    // closing -1 merely returns an error, where 0 would be standard input.
    int FErrors[2] = {-1, -1};
    SX_INSTANCE FInstance = 0;
    std::u16string FPath;
};

// The comparison is exact, including case, and the first match wins. The result points into
// Entries, so it is invalid once that vector is assigned again, as the tests do with Tags after
// each change to a file.
const TSxTagEntry* Find(const std::vector<TSxTagEntry>& Entries, const QString& Element)
{
    for (const TSxTagEntry& Entry : Entries)
        if (Entry.Element == Element)
            return &Entry;
    return nullptr;
}

// The level of float audio over its middle half, where coders have settled: a sine of peak 0.4 gives 0.4/sqrt(2).
double MiddleRms(const QByteArray& Pcm, int Channels)
{
    const int64_t Samples = Pcm.size() / 4;
    // Dividing and multiplying by Channels rounds both ends down to a whole frame, so each channel
    // adds equally many samples. With 10 samples in 2 channels, From is 10/4 = 2 and To is 30/4 =
    // 7, rounded down to 6, which leaves samples 2 to 5.
    const int64_t From = Samples / 4 / Channels * Channels, To = Samples * 3 / 4 / Channels * Channels;
    double Sum = 0;
    for (int64_t i = From; i < To; ++i) {
        // The value is copied out because a byte array promises no alignment for a float.
        float Value;
        std::memcpy(&Value, Pcm.constData() + i * 4, 4);
        Sum += double(Value) * Value;
    }
    // Audio too short to have a middle gives 0 instead of a division by zero, and that fails the
    // callers' check around 0.283.
    return To > From ? std::sqrt(Sum / double(To - From)) : 0.0;
}

// A failure to make the file is recorded but the path is still returned, so the caller's first
// Open fails as well. FileChangedWhileDecodedFails calls this twice with the same name and needs
// two different files, so each call has to get a scratch folder of its own.
QString Fixture(const QString& Name, const fixtures::TPCMFormat& Format = {}, bool Tagged = false)
{
    const QString Path = testutils::MakeScratchFolder(QStringLiteral("fixture")) + Name;
    const QString Error = fixtures::MakeAudio(Path, Format);
    EXPECT_TRUE(Error.isEmpty()) << Error.toStdString();
    if (Tagged) {
        EXPECT_TRUE(fixtures::WriteTags(Path, fixtures::SampleTags(), fixtures::MakeJPEG()));
    }
    return Path;
}

} // namespace

TEST(Decoders, EachLoadsByItsFullExportListAndListsItsExtensions)
{
    struct TCase {
        const char* Module;
        std::vector<QString> Expected;
    };
    const TCase Cases[] = {
        {"FFmpeg", {".mp3", ".flac", ".ogg", ".opus", ".m4a", ".wav", ".aiff", ".wv", ".ape", ".mpc", ".wma"}},
        {"Wave", {".wav"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Module);
        TDecoder Decoder(Case.Module);
        ASSERT_TRUE(Decoder.Ready());
        const auto Get = Decoder.Module().Fn<PFN_SX_Get>("Get");
        std::vector<QString> Listed;
        // The loop has no end condition because the module ends the list itself, by answering 0
        // for the first index past its last extension.
        for (uint32_t Index = 0;; ++Index) {
            SX_QUERY Query{};
            Query.Index = Index;
            if (!Get(Decoder.Instance(), u"Decodes", &Query))
                break;
            ASSERT_NE(Query.Extension, nullptr);
            ASSERT_NE(Query.Description, nullptr);
            EXPECT_FALSE(SxText(Query.Description).isEmpty());
            Listed.push_back(SxText(Query.Extension));
        }
        // Each expected extension must be among those listed. Further ones are allowed, so a
        // decoder may learn new formats without a change here.
        for (const QString& Extension : Case.Expected)
            EXPECT_NE(std::find(Listed.begin(), Listed.end(), Extension), Listed.end()) << Extension.toStdString();
        SX_QUERY Query{};
        // A decoder answers 0 to the question meant for encoders, and also to a known question
        // that comes without a record to fill.
        EXPECT_EQ(Get(Decoder.Instance(), u"Encodes", &Query), 0);
        EXPECT_EQ(Get(Decoder.Instance(), u"Decodes", nullptr), 0);
    }
}

TEST(Decoders, NullInstanceAndNullRecordsAnswerZero)
{
    TModule Module(DecoderPath("FFmpeg"), TFamily::Decoder);
    ASSERT_TRUE(Module.Loaded());
    SX_DECODER_REQUEST Request{};
    SX_DECODER_BLOCK Block{};
    EXPECT_EQ(Module.Fn<PFN_SX_Open>("Open")(0, &Request), 0);
    EXPECT_EQ(Module.Fn<PFN_SX_DecodeBlock>("DecodeBlock")(0, &Block), 0);
    EXPECT_EQ(Module.Fn<PFN_SX_SetPosition>("SetPosition")(0, 10), 0);
    EXPECT_EQ(Module.Fn<PFN_SX_DeleteATag>("DeleteATag")(0, u"/x", u""), 0);
    // Destroy differs from the calls above: having nothing to destroy counts as success, so it
    // answers 1 for a null instance.
    EXPECT_EQ(Module.Fn<PFN_SX_Destroy>("Destroy")(0), 1);
    // This instance is made through a second loading of the same file and then handed to functions
    // found through Module, so both loadings have to reach one library in memory.
    TDecoder Decoder("FFmpeg");
    EXPECT_EQ(Module.Fn<PFN_SX_Open>("Open")(Decoder.Instance(), nullptr), 0);
    EXPECT_EQ(Module.Fn<PFN_SX_DecodeBlock>("DecodeBlock")(Decoder.Instance(), &Block), 0) << "nothing is open";
    EXPECT_EQ(Module.Fn<PFN_SX_Close>("Close")(Decoder.Instance(), nullptr), 0);
}

// Rate and Channels describe the fixture as well as the output. Bits describes the delivered
// samples alone: the lossy cases say 32 because they come out as float.
struct TDecodeCase {
    const char* Name;
    const char* Module;
    const char* File;
    int Rate, Channels, Bits;
    uint16_t SampleTag; // of the delivered format
    bool Exact;         // lossless: every 16-bit sample equals the fixture's
};

class DecodeFile : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeFile, DeliversTheWholeSignalInItsFormat)
{
    const TDecodeCase& Case = GetParam();
    fixtures::TPCMFormat Format;
    Format.Rate = Case.Rate;
    Format.Channels = Case.Channels;
    // A case with 32 bits means float output and not a 32-bit source, so its fixture is written
    // with 16.
    Format.Bits = Case.Bits == 24 ? 24 : 16;
    Format.Seconds = 1.0;
    const QString Path = Fixture(QString::fromLatin1(Case.File), Format);

    TDecoder Decoder(Case.Module);
    ASSERT_TRUE(Decoder.Ready());
    SX_DECODER_REQUEST Request;
    ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
    const WAVEFORMATEX& Wave = Request.Format.Format;
    EXPECT_EQ(int(Wave.nSamplesPerSec), Case.Rate);
    EXPECT_EQ(int(Wave.nChannels), Case.Channels);
    EXPECT_EQ(int(Wave.wBitsPerSample), Case.Bits);
    EXPECT_EQ(SxSampleTag(Request.Format), Case.SampleTag);
    // A frame is one sample of each channel: 2 channels of 24 bits give 2 * 24 / 8 = 6 bytes, and
    // 6 channels of 16 bits give 12.
    EXPECT_EQ(int(Wave.nBlockAlign), Case.Channels * Case.Bits / 8);
    if (Case.Channels > 2) {
        // The value has its six lowest bits set, one speaker position for each of the six
        // channels.
        EXPECT_EQ(Request.Format.dwChannelMask, 0x3Fu);
    }
    EXPECT_NEAR(double(Request.LengthMs), 1000.0, 60.0);
    EXPECT_EQ(Request.FileSize, QFileInfo(Path).size());
    EXPECT_GT(Request.BitsPerSecond, 0u);

    bool Ok = false;
    const QByteArray Pcm = Decoder.DecodeAll(Ok);
    ASSERT_TRUE(Ok) << Decoder.Errors().toStdString();
    // The audio must end on a frame boundary, otherwise the division below would silently drop a
    // partial frame.
    ASSERT_EQ(Pcm.size() % Wave.nBlockAlign, 0);
    const int64_t Frames = Pcm.size() / Wave.nBlockAlign;
    if (Case.Exact) {
        EXPECT_EQ(Frames, Case.Rate);
    } else {
        EXPECT_NEAR(double(Frames), double(Case.Rate), Case.Rate * 0.06);
    }

    // The signal itself: the second channel's tone must be where the fixture put it.
    const int Probe = Case.Rate / 4 + 7;
    // Probing stops at the second channel, so a mono case would be checked once and the
    // six-channel cases on their first two channels. Reading the second channel also shows that
    // the channels were neither swapped nor merged.
    for (int Channel = 0; Channel < std::min(Case.Channels, 2); ++Channel) {
        const double Expected = fixtures::Sine16(Probe, Channel, Case.Rate) / 32767.0;
        // The offset is whole frames first, then the channel within the frame. For 48000 Hz stereo
        // at 24 bits, Probe is 12007 and a frame is 6 bytes, so channel 1 starts at 12007 * 6 + 3
        // = 72045.
        const char* At = Pcm.constData() + int64_t(Probe) * Wave.nBlockAlign + Channel * (Case.Bits / 8);
        double Got = 0;
        if (Case.SampleTag == SX_WAVE_FORMAT_IEEE_FLOAT) {
            float Value;
            std::memcpy(&Value, At, 4);
            Got = Value;
        } else if (Case.Bits == 16) {
            int16_t Value;
            std::memcpy(&Value, At, 2);
            Got = Value / 32767.0;
            if (Case.Exact) {
                EXPECT_EQ(Value, fixtures::Sine16(Probe, Channel, Case.Rate));
            }
        } else if (Case.Bits == 24) {
            const auto* Bytes = reinterpret_cast<const uint8_t*>(At);
            // The three little-endian bytes go into the upper part of a 32-bit word so that the
            // sign bit lands at the top, and the shift back by 8 then extends the sign. Bytes FF
            // FF FF become FFFFFF00, which is -256, and then -1. Placed in the low bytes instead,
            // they would read as 16777215.
            const int32_t Value =
                int32_t(uint32_t(Bytes[0]) << 8 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 24) >> 8;
            // Dividing by the largest 24-bit value puts the sample on the same scale as Expected,
            // which is divided by the largest 16-bit one. The tolerance of 1e-4 used below is a
            // little over three 16-bit steps.
            Got = Value / 8388607.0;
        }
        // Lossy coders delay and colour the signal; only lossless files are held to the exact value.
        if (Case.Exact) {
            EXPECT_NEAR(Got, Expected, 1e-4) << "channel " << Channel;
        }
    }
    if (!Case.Exact) {
        // The lossy signal is there at the fixture's level, not silence and not clipped.
        EXPECT_NEAR(MiddleRms(Pcm, Case.Channels), 0.4 / std::sqrt(2.0), 0.05);
    }
}

// The "Wave" and "FFmpeg" modules both read a.wav, so the same fixture formats hold two separate
// readers to the same samples. The case names become part of the test names and must be unique,
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFile,
    testing::Values(TDecodeCase{"WaveNative16", "Wave", "a.wav", 44100, 2, 16, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"WaveNative24", "Wave", "a.wav", 48000, 2, 24, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"WaveNativeSixChannels", "Wave", "a.wav", 48000, 6, 16, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"WaveFFmpeg16", "FFmpeg", "a.wav", 44100, 2, 16, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"WaveFFmpegSixChannels", "FFmpeg", "a.wav", 48000, 6, 16, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"Flac16", "FFmpeg", "a.flac", 44100, 2, 16, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"Flac24", "FFmpeg", "a.flac", 96000, 2, 24, SX_WAVE_FORMAT_PCM, true},
                    TDecodeCase{"Mp3", "FFmpeg", "a.mp3", 44100, 2, 32, SX_WAVE_FORMAT_IEEE_FLOAT, false},
                    TDecodeCase{"OggVorbis", "FFmpeg", "a.ogg", 48000, 2, 32, SX_WAVE_FORMAT_IEEE_FLOAT, false}),
    [](const testing::TestParamInfo<TDecodeCase>& Info) { return std::string(Info.param.Name); });

TEST(Decoders, SeekingLandsOnTheExactFrame)
{
    fixtures::TPCMFormat Format;
    Format.Seconds = 2.0;
    Format.Rate = 44100;
    const char* Files[] = {"seek.wav", "seek.flac"};
    for (const char* File : Files)
        for (const char* Module : {"Wave", "FFmpeg"}) {
            // The "Wave" module reads WAVE files alone, so this pairing is left out and three of
            // the four remain.
            if (QByteArray(File).endsWith(".flac") && QByteArray(Module) == "Wave")
                continue;
            SCOPED_TRACE(std::string(Module) + " " + File);
            const QString Path = Fixture(QString::fromLatin1(File), Format);
            TDecoder Decoder(Module);
            SX_DECODER_REQUEST Request;
            ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1);
            // Forward into the middle, then back before a frame already passed.
            for (const int64_t Target : {66150LL, 1234LL}) {
                ASSERT_EQ(Decoder.Module().Fn<PFN_SX_SetPosition>("SetPosition")(Decoder.Instance(), Target), 1);
                // The first bytes of the next block must belong to Target itself. A decoder that
                // stopped at the start of the compressed block holding Target would deliver a
                // different sample here.
                SX_DECODER_BLOCK Block{};
                ASSERT_EQ(Decoder.Module().Fn<PFN_SX_DecodeBlock>("DecodeBlock")(Decoder.Instance(), &Block), 1);
                // Four bytes are one frame of 16-bit stereo, the least that the two copies below
                // read.
                ASSERT_GE(Block.ByteCount, 4u);
                int16_t Left, Right;
                std::memcpy(&Left, Block.Data, 2);
                std::memcpy(&Right, Block.Data + 2, 2);
                EXPECT_EQ(Left, fixtures::Sine16(Target, 0, 44100)) << Target;
                EXPECT_EQ(Right, fixtures::Sine16(Target, 1, 44100)) << Target;
            }
            // Past the end: the next block is the last, and empty.
            ASSERT_EQ(Decoder.Module().Fn<PFN_SX_SetPosition>("SetPosition")(Decoder.Instance(), 10 * 44100), 1);
            bool Ok = false;
            EXPECT_TRUE(Decoder.DecodeAll(Ok).isEmpty());
            EXPECT_TRUE(Ok);
        }
}

// A source whose decoding falls short of the music it holds fails at its end with the reason, as the built-in
// converter's decoder fails it: a host must not keep a short copy for a good one.
TEST(Decoders, DamagedFileFailsAtItsEndWithTheReason)
{
    // A burst of flipped bits at three places past the headers.
    const auto Flip = [](QByteArray Bytes) {
        // The positions follow the file's size: in 1000 bytes the changed ranges would start at
        // 300, 500 and 700, each 64 bytes long. Since the mask is not zero, each byte touched
        // really changes.
        for (const double At : {0.3, 0.5, 0.7})
            for (qsizetype i = qsizetype(Bytes.size() * At), End = i + 64; i < End; ++i)
                Bytes[i] = char(Bytes[i] ^ 0x5A);
        return Bytes;
    };
    // The multiplication comes before the division so that rounding costs less than one byte. Two
    // thirds keeps the headers in place, and with them the declared length that the decoder
    // compares with what it got.
    const auto Cut = [](QByteArray Bytes) { return Bytes.left(Bytes.size() * 2 / 3); };
    // Reason is only the part of the error line that stays the same. The frame number after "at
    // frame" is not compared, since it depends on how the fixture was encoded.
    struct TCase {
        const char* File;
        std::function<QByteArray(QByteArray)> Damage;
        const char* Reason;
        const char* Module = "FFmpeg";
    };
    const TCase Cases[] = {
        {"cut.wav", Cut, "the data ends at frame ", "Wave"},
        {"cutff.wav", Cut, "the data ends at frame "},
        {"cut.flac", Cut, "the data ends at frame "},
        {"cut.mp3", Cut, "the data ends at frame "},
        // Ogg declares the length of its last whole page, so the broken page at the end is what shows the cut.
        {"cut.ogg", Cut, ", inside an Ogg page"},
        {"cut.opus", Cut, ", inside an Ogg page"},
        // The demuxer drops the pages whose checksum fails.
        {"flipped.ogg", Flip, "the data ends at frame "},
    };
    fixtures::TPCMFormat Format;
    Format.Seconds = 3.0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.File);
        const QString Path = Fixture(QString::fromLatin1(Case.File), Format);
        const QByteArray Whole = testutils::ReadFile(Path);
        // One instance decodes the file whole and then again after the damage. The first pass
        // proves that the fixture is good, so the later failure comes from the damage. The second
        // Open also shows that an instance can take a new file without a Close in between.
        TDecoder Decoder(Case.Module);
        SX_DECODER_REQUEST Request;
        ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
        bool Ok = false;
        Decoder.DecodeAll(Ok);
        ASSERT_TRUE(Ok) << "the whole file decodes: " << Decoder.Errors().toStdString();

        ASSERT_TRUE(testutils::WriteFile(Path, Case.Damage(Whole)));
        // Opening must still work, because the headers are untouched. The shortfall is reported at
        // the end of decoding and not here.
        ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
        const QByteArray Pcm = Decoder.DecodeAll(Ok);
        EXPECT_FALSE(Ok) << "decoded " << Pcm.size() << " bytes as if whole";
        // The text is stored because reading the errors empties the pipe and two checks need it.
        const QString Errors = Decoder.Errors();
        EXPECT_TRUE(Errors.contains(QStringLiteral("Decoding error in '%1': ").arg(Path))) << Errors.toStdString();
        EXPECT_TRUE(Errors.contains(QLatin1String(Case.Reason))) << Errors.toStdString();
    }
}

// A file rewritten in place or replaced while it is decoded fails at its end: what was delivered may be parts of
// two files. Each decoder module, through the exports they share.
TEST(Decoders, FileChangedWhileDecodedFails)
{
    struct TCase {
        const char* Module;
        const char* File;
        bool Replace; // renamed over, else rewritten in place with as many bytes
    };
    const TCase Cases[] = {
        {"FFmpeg", "a.flac", false}, {"FFmpeg", "a.flac", true}, {"Wave", "a.wav", false}, {"Wave", "a.wav", true}};
    fixtures::TPCMFormat Format;
    Format.Seconds = 3.0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Module) + (Case.Replace ? " replaced" : " rewritten"));
        const QString Path = Fixture(QString::fromLatin1(Case.File), Format);
        fixtures::TPCMFormat Other = Format;
        Other.Level = 0.2;
        // The second file has the same format at a lower level, so it is valid audio with
        // different samples.
        const QString OtherPath = Fixture(QString::fromLatin1(Case.File), Other);
        TDecoder Decoder(Case.Module);
        SX_DECODER_REQUEST Request;
        ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
        SX_DECODER_BLOCK Block{};
        ASSERT_EQ(Decoder.Module().Fn<PFN_SX_DecodeBlock>("DecodeBlock")(Decoder.Instance(), &Block), 1);
        // The change has to happen in the middle of decoding. If the first block were already the
        // last, the end would have been judged before the file was touched.
        ASSERT_EQ(Block.IsLast, 0);
        if (Case.Replace) {
            // A rename puts another file under the name, while a descriptor that is already open
            // keeps reading the old one. The old data can thus arrive complete, and the decoder
            // still has to notice that the path now leads elsewhere.
            ASSERT_EQ(::rename(QFile::encodeName(OtherPath).constData(), QFile::encodeName(Path).constData()), 0);
        } else {
            // The same size and no more than the other file's start: only the time tells the change.
            QFile File(Path);
            // ReadWrite keeps the existing content, whereas WriteOnly alone would empty the file
            // and change its size.
            ASSERT_TRUE(File.open(QIODevice::ReadWrite));
            const QByteArray Start = testutils::ReadFile(OtherPath).left(4096);
            // QFile buffers what is written. The object goes out of scope at the end of this
            // branch, which flushes and closes it before decoding goes on.
            ASSERT_EQ(File.write(Start), Start.size());
        }
        bool Ok = false;
        Decoder.DecodeAll(Ok);
        EXPECT_FALSE(Ok);
        const QString Errors = Decoder.Errors();
        EXPECT_TRUE(
            Errors.contains(QStringLiteral("Decoding error in '%1': the source changed while it was read").arg(Path)))
            << Errors.toStdString();
    }
}

TEST(Decoders, InformationModeKeepsNoStreamOpen)
{
    const QString Path = Fixture(QStringLiteral("info.flac"));
    TDecoder Decoder("FFmpeg");
    SX_DECODER_REQUEST Request;
    // Information mode fills in the format and length but leaves nothing open, so the DecodeBlock
    // at the end answers 0 even though this Open succeeded.
    ASSERT_EQ(Decoder.Open(Path, SX_OPEN_INFORMATION, Request), 1);
    EXPECT_EQ(Request.Format.Format.nSamplesPerSec, 48000u);
    EXPECT_NEAR(double(Request.LengthMs), 2000.0, 1.0);
    EXPECT_GT(Request.BitsPerSecond, 0u);
    SX_DECODER_BLOCK Block{};
    EXPECT_EQ(Decoder.Module().Fn<PFN_SX_DecodeBlock>("DecodeBlock")(Decoder.Instance(), &Block), 0);
}

TEST(Decoders, PropertyTextsDescribeTheAudio)
{
    const QString Path = Fixture(QStringLiteral("props.wav"));
    for (const char* Module : {"Wave", "FFmpeg"}) {
        SCOPED_TRACE(Module);
        TDecoder Decoder(Module);
        int32_t Result = 0;
        // Properties mode returns its texts as tag entries, so the tag reader serves here too. The
        // names looked up below are the exact labels, identical for both modules.
        const auto Texts = Decoder.Tags(Path, SX_OPEN_PROPERTIES, &Result);
        ASSERT_EQ(Result, 1);
        ASSERT_NE(Find(Texts, QStringLiteral("Sample rate")), nullptr);
        EXPECT_EQ(Find(Texts, QStringLiteral("Sample rate"))->Value, QStringLiteral("48000 Hz"));
        EXPECT_EQ(Find(Texts, QStringLiteral("Channels"))->Value, QStringLiteral("2"));
        EXPECT_EQ(Find(Texts, QStringLiteral("Length"))->Value, QStringLiteral("0:02.000"));
        ASSERT_NE(Find(Texts, QStringLiteral("Codec")), nullptr);
        EXPECT_FALSE(Find(Texts, QStringLiteral("Codec"))->Value.isEmpty());
        // A payload is how these tests recognise a picture, so a property text must not have one.
        for (const TSxTagEntry& Text : Texts)
            EXPECT_TRUE(Text.Payload.isEmpty());
    }
}

class FileTags : public testing::TestWithParam<const char*> {};

// The steps form one sequence on one file: read, change, delete by name, delete all. Each step
// starts from what the last one left, so their order cannot be changed freely.
TEST_P(FileTags, ReadWriteAndDeleteTextsAndPictures)
{
    const QString Path = Fixture(QString::fromLatin1(GetParam()), {}, true);
    const fixtures::TTags Sample = fixtures::SampleTags();
    // The picture is made a second time for comparison with the one Fixture embedded, which relies
    // on MakeJPEG giving the same bytes for the same arguments.
    const QByteArray Cover = fixtures::MakeJPEG();
    TDecoder Decoder("FFmpeg");
    {
        // Pictures and tags in the file do not disturb decoding.
        SX_DECODER_REQUEST Request;
        ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
        bool Ok = false;
        EXPECT_NEAR(double(Decoder.DecodeAll(Ok).size() / Request.Format.Format.nBlockAlign), 2 * 48000.0, 4800.0)
            << "the fixture is two seconds";
        EXPECT_TRUE(Ok);
    }

    auto Tags = Decoder.Tags(Path);
    ASSERT_NE(Find(Tags, QStringLiteral("Artist")), nullptr) << Decoder.Errors().toStdString();
    EXPECT_EQ(Find(Tags, QStringLiteral("Artist"))->Value, Sample.Artist);
    EXPECT_EQ(Find(Tags, QStringLiteral("Title"))->Value, Sample.Title);
    EXPECT_EQ(Find(Tags, QStringLiteral("Album artist"))->Value, Sample.AlbumArtist);
    ASSERT_NE(Find(Tags, QStringLiteral("Track")), nullptr);
    // Only the beginning is compared, so a format that stores the track together with a total
    // still passes.
    EXPECT_TRUE(Find(Tags, QStringLiteral("Track"))->Value.startsWith(QString::number(Sample.Track)))
        << Find(Tags, QStringLiteral("Track"))->Value.toStdString();
    const auto Picture =
        std::find_if(Tags.begin(), Tags.end(), [](const TSxTagEntry& e) { return !e.Payload.isEmpty(); });
    ASSERT_NE(Picture, Tags.end());
    EXPECT_EQ(Picture->Payload, Cover);
    if (Path.endsWith(QStringLiteral(".wav"))) {
        // The native reader shares the tag code: it sees the same entries.
        TDecoder Native("Wave");
        // The comparison goes index by index, so the two modules must agree on the order of
        // entries as well as on their content.
        const auto NativeTags = Native.Tags(Path);
        ASSERT_EQ(NativeTags.size(), Tags.size());
        for (size_t i = 0; i < Tags.size(); ++i) {
            EXPECT_EQ(NativeTags[i].Element, Tags[i].Element);
            EXPECT_EQ(NativeTags[i].Value, Tags[i].Value);
            EXPECT_EQ(NativeTags[i].Payload, Tags[i].Payload);
        }
    }

    // Replace one text, remove another, add a field, replace the picture.
    const QByteArray NewCover = fixtures::MakeJPEG(20);
    // The four entries cover the four kinds of change in one call. The lower-case "genre" has to
    // find the field the fixture wrote as its genre, so names are matched without regard to case,
    // and its empty value removes the field.
    ASSERT_EQ(Decoder.Write(Path, {{QStringLiteral("Title"), QStringLiteral("Ünïcode \"quoted\""), {}},
                                   {QStringLiteral("genre"), QString(), {}},
                                   {QStringLiteral("Composer"), QStringLiteral("Someone"), {}},
                                   {QStringLiteral("Album art"), QString(), NewCover}}),
              1)
        << Decoder.Errors().toStdString();
    // The result is read first with the fixture helper and only then through the decoder, so the
    // check does not rest on the module's own reading of what it wrote.
    const fixtures::TTags Written = fixtures::ReadTags(Path);
    EXPECT_EQ(Written.Title, QStringLiteral("Ünïcode \"quoted\""));
    EXPECT_TRUE(Written.Genre.isEmpty());
    EXPECT_EQ(Written.Artist, Sample.Artist) << "fields not given stay";
    Tags = Decoder.Tags(Path);
    ASSERT_NE(Find(Tags, QStringLiteral("Composer")), nullptr);
    EXPECT_EQ(Find(Tags, QStringLiteral("Composer"))->Value, QStringLiteral("Someone"));
    const auto Pictures =
        std::count_if(Tags.begin(), Tags.end(), [](const TSxTagEntry& e) { return !e.Payload.isEmpty(); });
    // Exactly one picture shows that the new one took the old one's place and was not added beside
    // it.
    EXPECT_EQ(Pictures, 1);
    const auto NewPicture =
        std::find_if(Tags.begin(), Tags.end(), [](const TSxTagEntry& e) { return !e.Payload.isEmpty(); });
    ASSERT_NE(NewPicture, Tags.end());
    EXPECT_EQ(NewPicture->Payload, NewCover);

    // Named deletion takes only those; the audio stays decodable.
    ASSERT_EQ(Decoder.Delete(Path, QStringLiteral("artist;Album art")), 1) << Decoder.Errors().toStdString();
    Tags = Decoder.Tags(Path);
    EXPECT_EQ(Find(Tags, QStringLiteral("Artist")), nullptr);
    // "Album art" was deleted, not "Album": a name has to match as a whole and not by its
    // beginning.
    EXPECT_NE(Find(Tags, QStringLiteral("Album")), nullptr);
    EXPECT_TRUE(std::none_of(Tags.begin(), Tags.end(), [](const TSxTagEntry& e) { return !e.Payload.isEmpty(); }));
    // Deleting with no names clears everything.
    ASSERT_EQ(Decoder.Delete(Path, QString()), 1);
    int32_t Result = 0;
    Tags = Decoder.Tags(Path, SX_OPEN_TAGS, &Result);
    // The result is checked as well as the list, because a failed open would also give an empty
    // list.
    EXPECT_EQ(Result, 1);
    EXPECT_TRUE(Tags.empty());
    SX_DECODER_REQUEST Request;
    ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1);
    bool Ok = false;
    EXPECT_FALSE(Decoder.DecodeAll(Ok).isEmpty());
    EXPECT_TRUE(Ok);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileTags, testing::Values("t.flac", "t.mp3", "t.ogg", "t.wav"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                             // Test names may not contain a dot, so the first two characters are
                             // cut off: "t.flac" becomes "flac". Each parameter therefore needs a
                             // one-letter name before its extension.
                             return QString::fromLatin1(Info.param).mid(2).toStdString();
                         });

TEST(Decoders, BadInputFailsWithAnErrorLineAndChangesNothing)
{
    const QString Folder = testutils::MakeScratchFolder(QStringLiteral("bad"));
    const QByteArray Text = "this is not audio at all\n";
    testutils::WriteFile(Folder + QStringLiteral("text.mp3"), Text.repeated(50));
    testutils::WriteFile(Folder + QStringLiteral("text.wav"), Text);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // Sixteen bytes stop right after the "fmt " name, so the chunk has neither a size nor a body.
    testutils::WriteFile(Folder + QStringLiteral("header.wav"), QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16));
    QByteArray Float16 = QByteArray("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20);
    Float16 += QByteArray::fromHex("0300020044ac000010b102000400100064617461") + QByteArray(8, '\0');
    testutils::WriteFile(Folder + QStringLiteral("float16.wav"), Float16);
    const QString Missing = Folder + QStringLiteral("missing.flac");

    struct TCase {
        const char* Module;
        QString Path;
    };
    const TCase Cases[] = {
        {"FFmpeg", Folder + QStringLiteral("text.mp3")},  {"FFmpeg", Missing},
        {"Wave", Folder + QStringLiteral("text.wav")},    {"Wave", Folder + QStringLiteral("header.wav")},
        {"Wave", Folder + QStringLiteral("float16.wav")}, {"Wave", Missing}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Module) + " " + Case.Path.toStdString());
        TDecoder Decoder(Case.Module);
        const QByteArray Before = testutils::ReadFile(Case.Path);
        for (const uint32_t Mode :
             {uint32_t(SX_OPEN_DECODE), uint32_t(SX_OPEN_INFORMATION), uint32_t(SX_OPEN_PROPERTIES)}) {
            SX_DECODER_REQUEST Request;
            EXPECT_EQ(Decoder.Open(Case.Path, Mode, Request), 0) << Mode;
        }
        // Writing and deleting must refuse the same inputs that cannot be opened, and the
        // comparison at the end shows that neither left a half-made tag in the file.
        EXPECT_EQ(Decoder.Write(Case.Path, {{QStringLiteral("Title"), QStringLiteral("x"), {}}}), 0);
        EXPECT_EQ(Decoder.Delete(Case.Path, QString()), 0);
        EXPECT_FALSE(Decoder.Errors().isEmpty());
        EXPECT_EQ(testutils::ReadFile(Case.Path), Before);
    }
    TDecoder Decoder("FFmpeg");
    SX_DECODER_REQUEST Request;
    EXPECT_EQ(Decoder.Open(Folder + QStringLiteral("text.mp3"), 3, Request), 0) << "unknown mode";
}

// Muxer and Encoder are FFmpeg's own names for the container and the codec, handed to
// EncodeFixture. File supplies the extension.
struct TFormatCase {
    const char* Name;
    const char* File;
    const char* Muxer;
    const char* Encoder;
    int Rate;
    bool Lossless; // 16-bit PCM delivered, sample for sample
};

class OtherFormats : public testing::TestWithParam<TFormatCase> {};

TEST_P(OtherFormats, DecodeAndKeepTagsAndPictures)
{
    const TFormatCase& Case = GetParam();
    const QString Path = testutils::MakeScratchFolder(QStringLiteral("other")) + QString::fromLatin1(Case.File);
    const QString Made = sxtest::EncodeFixture(Path, Case.Muxer, Case.Encoder, Case.Rate, 2);
    // EncodeFixture returns an error text, empty on success. Which encoders exist depends on how
    // FFmpeg was built, so a missing one skips the case instead of failing the decoder.
    if (!Made.isEmpty())
        GTEST_SKIP() << "this FFmpeg cannot write the fixture: " << Made.toStdString();

    TDecoder Decoder("FFmpeg");
    SX_DECODER_REQUEST Request;
    ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
    const WAVEFORMATEX& Wave = Request.Format.Format;
    EXPECT_EQ(int(Wave.nSamplesPerSec), Case.Rate);
    EXPECT_EQ(Wave.nChannels, 2);
    EXPECT_NEAR(double(Request.LengthMs), 1000.0, 80.0);
    bool Ok = false;
    const QByteArray Pcm = Decoder.DecodeAll(Ok);
    ASSERT_TRUE(Ok) << Decoder.Errors().toStdString();
    const int64_t Frames = Pcm.size() / Wave.nBlockAlign;
    if (Case.Lossless) {
        ASSERT_EQ(SxSampleTag(Request.Format), SX_WAVE_FORMAT_PCM);
        ASSERT_EQ(Wave.wBitsPerSample, 16);
        EXPECT_EQ(Frames, Case.Rate);
        const int Probe = 12345;
        int16_t Right;
        // A frame is 4 bytes and the right sample lies 2 bytes into it: 12345 * 4 + 2 = 49382.
        std::memcpy(&Right, Pcm.constData() + Probe * 4 + 2, 2);
        EXPECT_EQ(Right, fixtures::Sine16(Probe, 1, Case.Rate));
    } else {
        ASSERT_EQ(SxSampleTag(Request.Format), SX_WAVE_FORMAT_IEEE_FLOAT);
        // Lossy coders may add or drop some audio at the ends, so the count may be off by 8
        // percent, 3528 frames at 44100 Hz. The level check then makes sure that the frames hold
        // the tone.
        EXPECT_NEAR(double(Frames), double(Case.Rate), Case.Rate * 0.08);
        EXPECT_NEAR(MiddleRms(Pcm, 2), 0.4 / std::sqrt(2.0), 0.05);
    }

    const QByteArray Cover = fixtures::MakeJPEG(24);
    ASSERT_EQ(Decoder.Write(Path, {{QStringLiteral("Artist"), QStringLiteral("Ärtist"), {}},
                                   {QStringLiteral("Title"), QStringLiteral("Song"), {}},
                                   {QStringLiteral("Album artist"), QStringLiteral("Various"), {}},
                                   {QStringLiteral("Album art"), QString(), Cover}}),
              1)
        << Decoder.Errors().toStdString();
    auto Tags = Decoder.Tags(Path);
    ASSERT_NE(Find(Tags, QStringLiteral("Artist")), nullptr);
    EXPECT_EQ(Find(Tags, QStringLiteral("Artist"))->Value, QStringLiteral("Ärtist"));
    ASSERT_NE(Find(Tags, QStringLiteral("Album artist")), nullptr);
    EXPECT_EQ(Find(Tags, QStringLiteral("Album artist"))->Value, QStringLiteral("Various"));
    const auto Picture =
        std::find_if(Tags.begin(), Tags.end(), [](const TSxTagEntry& e) { return !e.Payload.isEmpty(); });
    ASSERT_NE(Picture, Tags.end());
    EXPECT_EQ(Picture->Payload, Cover);

    ASSERT_EQ(Decoder.Delete(Path, QString()), 1) << Decoder.Errors().toStdString();
    EXPECT_TRUE(Decoder.Tags(Path).empty());
    // The tag work left the audio whole.
    ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1);
    // Comparing with the size from before the tags shows that neither writing nor deleting them
    // cut or added audio.
    EXPECT_EQ(Decoder.DecodeAll(Ok).size(), Pcm.size());
}

// Aac and Alac share the extension .m4a, yet one is expected as float and the other as 16-bit PCM,
// so the delivered format must follow the codec. Aiff stores its samples big-endian, and the
// sample check passes only if they are delivered in the byte order of WAVE.
INSTANTIATE_TEST_SUITE_P(Cases, OtherFormats,
                         testing::Values(TFormatCase{"Aac", "a.m4a", "ipod", "aac", 44100, false},
                                         TFormatCase{"Alac", "b.m4a", "ipod", "alac", 44100, true},
                                         TFormatCase{"Opus", "a.opus", "opus", "libopus", 48000, false},
                                         TFormatCase{"WavPack", "a.wv", "wv", "wavpack", 44100, true},
                                         TFormatCase{"Aiff", "a.aiff", "aiff", "pcm_s16be", 44100, true},
                                         TFormatCase{"TrueAudio", "a.tta", "tta", "tta", 44100, true},
                                         TFormatCase{"Wma", "a.wma", "asf", "wmav2", 44100, false}),
                         [](const testing::TestParamInfo<TFormatCase>& Info) { return std::string(Info.param.Name); });

TEST(Decoders, WaveReaderTakesRF64StreamedSizesAndOddChunks)
{
    fixtures::TPCMFormat Format;
    Format.Seconds = 0.5;
    Format.Rate = 8000;
    const QString Plain = Fixture(QStringLiteral("plain.wav"), Format);
    const QByteArray Original = testutils::ReadFile(Plain);
    // The variants below are built from the parts around the data chunk's 8-byte header of name
    // and size. Position 0 or -1 would mean that the file is not laid out as expected.
    const int DataAt = Original.indexOf("data");
    ASSERT_GT(DataAt, 0);
    const QByteArray Head = Original.left(DataAt);       // RIFF header and fmt chunk
    const QByteArray Samples = Original.mid(DataAt + 8); // the PCM bytes
    // Builds a size field lowest byte first, as RIFF stores it: 28 becomes 1C 00 00 00. Shifting
    // does this on a machine of either byte order.
    const auto Le32 = [](uint32_t Value) {
        QByteArray Bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            Bytes[i] = char(Value >> (8 * i));
        return Bytes;
    };

    struct TCase {
        const char* Name;
        QByteArray File;
    };
    // RF64 is the WAVE variant for files too large for 32-bit sizes. All ones in a 32-bit size
    // field sends the reader to the ds64 chunk for the real value.
    QByteArray RF64 = Head;
    RF64.replace(0, 4, "RF64");
    RF64.replace(4, 4, Le32(0xFFFFFFFFu));
    // Offset 12 is right after "WAVE", since ds64 must be the first chunk. Its 28 bytes are the
    // RIFF size and the data size, each 64 bits with the low half first, then 12 zero bytes for
    // the sample count and an empty table. The RIFF size is left at 0, so the reader has to manage
    // with the data size alone.
    RF64.insert(12, "ds64" + Le32(28) + Le32(0) + Le32(0) + Le32(uint32_t(Samples.size())) + Le32(0) +
                        QByteArray(12, '\0'));
    // A data size of zero or all ones comes from a writer that could not go back to fill it in, so
    // the audio runs to the end of the file. The LIST chunk declares 3 bytes but takes 4, as RIFF
    // pads chunks to an even length. A reader that skipped only 3 would miss the data chunk. The
    // last case declares 80 frames too many, which at 8000 Hz is 0.01 seconds.
    const TCase Cases[] = {
        {"RF64", RF64 + "data" + Le32(0xFFFFFFFFu) + Samples},
        {"StreamedZero", Head + "data" + Le32(0) + Samples},
        {"StreamedAllOnes", Head + "data" + Le32(0xFFFFFFFFu) + Samples},
        {"OddChunkBeforeData",
         Head + "LIST" + Le32(3) + "abc" + QByteArray(1, '\0') + "data" + Le32(uint32_t(Samples.size())) + Samples},
        // Up to a hundredth of a second missing at the end is taken for a rounded header, as the built-in
        // converter takes it; more fails (Decoders.DamagedFileFailsAtItsEndWithTheReason).
        {"DataLongerThanFile", Head + "data" + Le32(uint32_t(Samples.size()) + 80 * 4) + Samples},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = testutils::MakeScratchFolder(QStringLiteral("variant")) + QStringLiteral("v.wav");
        ASSERT_TRUE(testutils::WriteFile(Path, Case.File));
        TDecoder Decoder("Wave");
        SX_DECODER_REQUEST Request;
        ASSERT_EQ(Decoder.Open(Path, SX_OPEN_DECODE, Request), 1) << Decoder.Errors().toStdString();
        // The tolerance is needed for the last case: 4000 frames are present but 4080 are
        // declared, which is 510 ms and the very edge of what is accepted.
        EXPECT_NEAR(Request.LengthMs, 500, 10); // as declared
        bool Ok = false;
        EXPECT_EQ(Decoder.DecodeAll(Ok), Samples);
        EXPECT_TRUE(Ok);
    }
}

TEST(Decoders, InstancesOnSeveralThreadsWorkIndependently)
{
    const QString Flac = Fixture(QStringLiteral("threads.flac"), {}, true);
    const QString Wave = Fixture(QStringLiteral("threads.wav"));
    QByteArray Expected[2];
    const QString Paths[2] = {Flac, Wave};
    // The expected bytes are made on one thread by the "FFmpeg" module before any other thread
    // starts. The "Wave" module is later held to the same bytes for the WAVE file.
    for (int i = 0; i < 2; ++i) {
        TDecoder Decoder("FFmpeg");
        SX_DECODER_REQUEST Request;
        ASSERT_EQ(Decoder.Open(Paths[i], SX_OPEN_DECODE, Request), 1);
        bool Ok = false;
        Expected[i] = Decoder.DecodeAll(Ok);
        ASSERT_TRUE(Ok);
    }
    // A host keeps a pool of converters, each with its own decoder instance, on threads of their own.
    std::vector<std::thread> Threads;
    std::atomic<int> Failures{0};
    // The threads use the arrays and the counter by reference, so these must outlive them, while t
    // is copied because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        Threads.emplace_back([&, t] {
            TDecoder General("FFmpeg");
            TDecoder Native("Wave");
            for (int Round = 0; Round < 3; ++Round) {
                // Neighbouring threads start on different files and swap each round: thread 0
                // takes files 0, 1, 0 and thread 1 takes 1, 0, 1. Both files are thus in use at
                // the same time, and each instance is opened repeatedly.
                const int Which = (t + Round) % 2;
                // The native reader is chosen only for the WAVE file, and there only on odd
                // threads, so both modules decode that file side by side.
                TDecoder& Decoder = Which == 1 && t % 2 ? Native : General;
                SX_DECODER_REQUEST Request;
                bool Ok = false;
                // The conditions run from left to right: Open comes before DecodeAll, and Ok is
                // read after DecodeAll has set it. A failed open skips the rest and counts once.
                if (Decoder.Open(Paths[Which], SX_OPEN_DECODE, Request) != 1 ||
                    Decoder.DecodeAll(Ok) != Expected[Which] || !Ok)
                    ++Failures;
                // Only the FLAC file was made with tags, so the list must be empty exactly when
                // Which is 1.
                if (Decoder.Tags(Paths[Which]).empty() != (Which == 1))
                    ++Failures;
            }
        });
    // All threads have to end before the counter is judged, and before the locals they refer to go
    // away. Destroying a thread that was not joined would end the program.
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Failures.load(), 0);
}
