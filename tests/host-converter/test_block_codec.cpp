// The block codec over the suite's real plug-ins: opening and format negotiation, whole-frame reads, the end of a
// stream, seeking, conversion on the way, sample-exact agreement with FFmpeg's own decoding, and writing through an
// encoder plug-in. A stub decoder stands in for a plug-in that never ends its stream.
#include "BlockCodec.h"
#include "SuiteCommon.h"
#include "TestModule.h"
#include "audiofixtures.h"
#include "testutils.h"

#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The calls below take c_str() of the returned temporary. It lives until the end of the full
// expression, so the pointer holds during the call and no longer.
std::u16string U16(const QString& Text)
{
    return Text.toStdU16String();
}

// The three handles of a message log as files the test reads back.
class TLog {
public:
    TLog()
    {
        const QString Folder = testutils::MakeScratchFolder(QStringLiteral("log"));
        for (int i = 0; i < 3; ++i) {
            FPaths[i] = Folder + QString::number(i);
            // The files are opened for writing alone and are read back by path, so reading a log
            // never moves the offset at which the codec writes next.
            FFds[i] = ::open(FPaths[i].toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        }
        // The order of the handles is the order of the indexes in Errors(), Information() and
        // Trace(): 0, 1, 2. Changing one side alone would swap the logs.
        Record = {FFds[0], FFds[1], FFds[2]};
    }
    ~TLog()
    {
        for (int Fd : FFds)
            ::close(Fd);
    }
    QString Errors() const { return Read(0); }
    QString Information() const { return Read(1); }
    QString Trace() const { return Read(2); }

    SX_MESSAGE_LOG Record{};

private:
    QString Read(int Which) const
    {
        // Reads the file from its start each time, so a test sees all text since the log was made,
        // not just what the last call added.
        const QByteArray Bytes = testutils::ReadFile(FPaths[Which]);
        // The log is raw UTF-16, two bytes to a unit, hence the halved size.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(Bytes.constData()), Bytes.size() / 2);
    }
    QString FPaths[3];
    int FFds[3] = {-1, -1, -1};
};

// Reads with a fixed request size until the codec reports the end or hands out nothing, and
// returns all bytes joined. FinalLast receives the flag of the last call, which tells a reported
// end from a mere empty answer.
QByteArray DecodeAll(TBlockCodec& Codec, uint32_t Request, int32_t* FinalLast = nullptr)
{
    QByteArray All;
    std::vector<char> Buffer(Request);
    // The bound turns a codec that never stops into a failure instead of a hang: the loop runs
    // out, FinalLast is not written, and a caller that set it to 0 sees no end.
    for (int Guard = 0; Guard < 1000000; ++Guard) {
        // The count goes in as the size wanted and comes back as the size delivered, so it has to
        // be set again for each call. Otherwise one short answer would shrink all later requests.
        uint32_t Bytes = Request;
        int32_t Last = 0;
        int64_t Position = 0;
        EXPECT_EQ(Codec.DADDecodeBlock(Buffer.data(), &Bytes, &Last, &Position), 1);
        // Appended before the end is tested, because the call that sets Last may carry the final
        // samples too.
        All.append(Buffer.data(), Bytes);
        if (Last || Bytes == 0) {
            if (FinalLast)
                *FinalLast = Last;
            break;
        }
    }
    return All;
}

// The file decoded with libavformat and libavcodec directly, interleaved: 16-bit integers as they are, 32-bit
// integers cut to their top 24 bits (packed), floats as they are.
QByteArray FFmpegDecode(const QString& Path)
{
    // A file that cannot be opened gives an empty array. Callers check the size before comparing,
    // so two empty results cannot pass as agreement.
    QByteArray Out;
    AVFormatContext* Format = nullptr;
    if (avformat_open_input(&Format, Path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return Out;
    avformat_find_stream_info(Format, nullptr);
    const AVCodec* Decoder = nullptr;
    const int Stream = av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, &Decoder, 0);
    AVCodecContext* Context = avcodec_alloc_context3(Decoder);
    avcodec_parameters_to_context(Context, Format->streams[Stream]->codecpar);
    avcodec_open2(Context, Decoder, nullptr);
    AVPacket* Packet = av_packet_alloc();
    AVFrame* Frame = av_frame_alloc();
    // Takes frames until the decoder wants more input or has ended; both give a nonzero result.
    // One packet may yield no frame or several.
    const auto Drain = [&] {
        while (avcodec_receive_frame(Context, Frame) == 0) {
            const auto SampleFormat = static_cast<AVSampleFormat>(Frame->format);
            const int Width = av_get_bytes_per_sample(SampleFormat);
            const bool Planar = av_sample_fmt_is_planar(SampleFormat);
            const int Channels = Frame->ch_layout.nb_channels;
            for (int i = 0; i < Frame->nb_samples; ++i) {
                for (int c = 0; c < Channels; ++c) {
                    // Planar audio has one buffer per channel, packed audio one buffer for all. In
                    // packed 16-bit stereo, frame 3 of channel 1 starts at byte (3 * 2 + 1) * 2 =
                    // 14.
                    const uint8_t* At = Planar ? Frame->extended_data[c] + i * Width
                                               : Frame->extended_data[0] + (i * Channels + c) * Width;
                    if (av_get_packed_sample_fmt(SampleFormat) == AV_SAMPLE_FMT_S32)
                        Out.append(reinterpret_cast<const char*>(At) + 1, 3);
                    else
                        Out.append(reinterpret_cast<const char*>(At), Width);
                }
            }
            av_frame_unref(Frame);
        }
    };
    while (av_read_frame(Format, Packet) >= 0) {
        if (Packet->stream_index == Stream)
            avcodec_send_packet(Context, Packet);
        av_packet_unref(Packet);
        // Draining after each packet keeps room in the decoder, which may refuse a new packet
        // while finished frames wait.
        Drain();
    }
    // A null packet marks the end of input, so the decoder releases the frames it still holds.
    // Without it the result could miss the tail of the stream.
    avcodec_send_packet(Context, nullptr);
    Drain();
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Context);
    avformat_close_input(&Format);
    return Out;
}

class BlockCodec : public testing::Test {
protected:
    // EXPECT is used since a gtest ASSERT cannot return from a function with a result. If the
    // audio could not be made, the failure is recorded and the path is returned all the same.
    QString Fixture(const QString& Name, const fixtures::TPCMFormat& Format = {})
    {
        const QString Path = testutils::MakeScratchFolder(QStringLiteral("audio")) + Name;
        const QString Error = fixtures::MakeAudio(Path, Format);
        EXPECT_EQ(Error, QString());
        return Path;
    }

    // Log must stay declared before Codec: the codec is built from its handles, and members are
    // destroyed in reverse order, so the files are still open while the codec goes.
    TLog Log;
    TBlockCodec Codec{Log.Record, sxtest::SuiteFolder()};
};

TEST_F(BlockCodec, OpenRefusesMissingAndUnknownFiles)
{
    const QString Missing = testutils::ScratchRoot() + QStringLiteral("gone.wav");
    WAVEFORMATEXTENSIBLE Format{};
    int64_t Length = 0;
    EXPECT_EQ(Codec.DADOpenFile(U16(Missing).c_str(), &Format, &Length), -1);
    EXPECT_TRUE(Log.Errors().contains(QStringLiteral("Error opening file (does not exist) '") + Missing + "'\r\n"))
        << Log.Errors().toStdString();

    const QString Unknown = testutils::MakeScratchFolder() + QStringLiteral("notes.xyz");
    ASSERT_TRUE(testutils::WriteFile(Unknown, "not audio"));
    EXPECT_EQ(Codec.DADOpenFile(U16(Unknown).c_str(), &Format, &Length), -1);
    EXPECT_TRUE(
        Log.Errors().contains(QStringLiteral("Failed to find decoder to read ID tag in file '") + Unknown + "'\r\n"))
        << Log.Errors().toStdString();

    // A file the decoder cannot open as audio.
    const QString Broken = testutils::MakeScratchFolder() + QStringLiteral("broken.flac");
    // The extension is one a decoder reads, so the refusal has to come from opening the content
    // and not from the decoder search tested above.
    ASSERT_TRUE(testutils::WriteFile(Broken, QByteArray(4000, 'x')));
    EXPECT_EQ(Codec.DADOpenFile(U16(Broken).c_str(), &Format, &Length), -1);
    EXPECT_TRUE(Log.Errors().contains(QStringLiteral("Failed to open file '") + Broken + "'"))
        << Log.Errors().toStdString();
    // Nothing is open: reads give nothing, with the end not yet reported, and seeking is refused.
    uint32_t Bytes = 4096;
    int32_t Last = 7;
    // Starts at a value the call must overwrite, so the 0 expected below cannot be a leftover.
    int64_t Position = 9;
    std::vector<char> Buffer(4096);
    EXPECT_EQ(Codec.DADDecodeBlock(Buffer.data(), &Bytes, &Last, &Position), 1);
    EXPECT_EQ(Bytes, 0u);
    EXPECT_EQ(Position, 0);
    EXPECT_EQ(Codec.DADSetPosition(1000), 0);
    // Closing with no file open counts as success here, unlike DAECloseFile, which answers 0 when
    // no encoder is open.
    EXPECT_EQ(Codec.DADCloseFile(), 1);
}

TEST_F(BlockCodec, ReadsWholeFramesToTheEndOfTheStream)
{
    // Two seconds at 44100 Hz are 88200 frames of 4 bytes, 352800 bytes in all; the sizes and
    // times below follow from this.
    const QString Path = Fixture(QStringLiteral("tone.wav"), {44100, 2, 16, 2.0});
    WAVEFORMATEXTENSIBLE Format{};
    int64_t Length = 0;
    ASSERT_EQ(Codec.DADOpenFile(U16(Path).c_str(), &Format, &Length), 1);
    // All-zero wanted values: the file's own format.
    EXPECT_EQ(Format.Format.wFormatTag, SX_WAVE_FORMAT_PCM);
    EXPECT_EQ(Format.Format.nChannels, 2);
    EXPECT_EQ(Format.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(Format.Format.wBitsPerSample, 16);
    EXPECT_EQ(Format.Format.nBlockAlign, 4);
    EXPECT_EQ(Format.Format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(Length, 2000);
    EXPECT_TRUE(Log.Information().contains(QStringLiteral("Finished opening file '") + Path + "'\r\n"))
        << Log.Information().toStdString();
    EXPECT_TRUE(Log.Trace().contains(QStringLiteral("Format Tag: 1  Channels: 2  Bits per Sample: 16")))
        << Log.Trace().toStdString();
    EXPECT_TRUE(Log.Trace().contains(QStringLiteral("FileLength in mS: 2000"))) << Log.Trace().toStdString();

    // 1001 bytes asked of 16-bit stereo: 1000 come, and the position follows the bytes handed out.
    std::vector<char> Buffer(1001);
    uint32_t Bytes = 1001;
    // Last and Position start at values that differ from the expected ones, which proves that the
    // call writes both.
    int32_t Last = 1;
    int64_t Position = -1;
    ASSERT_EQ(Codec.DADDecodeBlock(Buffer.data(), &Bytes, &Last, &Position), 1);
    EXPECT_EQ(Bytes, 1000u);
    EXPECT_EQ(Last, 0);
    // The position is the time at the end of the delivered block, not at its start: 1000 bytes at
    // 176400 bytes per second are 5.67 ms, cut to 5.
    EXPECT_EQ(Position, 1000 * 1000 / 176400);
    for (int Frame = 0; Frame < 250; ++Frame) {
        int16_t Left, Right;
        std::memcpy(&Left, Buffer.data() + Frame * 4, 2);
        std::memcpy(&Right, Buffer.data() + Frame * 4 + 2, 2);
        ASSERT_EQ(Left, fixtures::Sine16(Frame, 0, 44100)) << Frame;
        ASSERT_EQ(Right, fixtures::Sine16(Frame, 1, 44100)) << Frame;
    }

    // The rest: the final call carries the end, and every call after it gives nothing but the end.
    int32_t FinalLast = 0;
    const QByteArray Rest = DecodeAll(Codec, 65536, &FinalLast);
    EXPECT_EQ(FinalLast, 1);
    EXPECT_EQ(Rest.size() + 1000, 88200 * 4);
    Bytes = 4096;
    Last = 0;
    ASSERT_EQ(Codec.DADDecodeBlock(Buffer.data(), &Bytes, &Last, &Position), 1);
    EXPECT_EQ(Bytes, 0u);
    EXPECT_EQ(Last, 1);

    // A seek lands on the frame and the positions count from there.
    ASSERT_EQ(Codec.DADSetPosition(1500), 1);
    EXPECT_TRUE(Log.Trace().contains(QStringLiteral("Setting decoder position: 1500"))) << Log.Trace().toStdString();
    Bytes = 1000;
    ASSERT_EQ(Codec.DADDecodeBlock(Buffer.data(), &Bytes, &Last, &Position), 1);
    ASSERT_EQ(Bytes, 1000u);
    EXPECT_EQ(Last, 0);
    // Counted from the byte of the seek, not from the bytes read so far: 265600 * 1000 / 176400
    // gives 1505.
    EXPECT_EQ(Position, (264600 + 1000) * 1000 / 176400);
    int16_t Left;
    std::memcpy(&Left, Buffer.data(), 2);
    EXPECT_EQ(Left, fixtures::Sine16(66150, 0, 44100));
    EXPECT_EQ(Codec.DADCloseFile(), 1);
    EXPECT_EQ(Codec.DADSetPosition(0), 0);
}

TEST_F(BlockCodec, ConvertsOnTheWayToTheWantedFormat)
{
    fixtures::TPCMFormat Source{48000, 2, 24, 1.0};
    const QString Path = Fixture(QStringLiteral("tone.flac"), Source);
    WAVEFORMATEXTENSIBLE Format{};
    // Fields that are not zero are requests. Opening fills in the rest to match: one 16-bit
    // channel gives a block of 2 bytes and 88200 bytes per second.
    Format.Format.nChannels = 1;
    Format.Format.wBitsPerSample = 16;
    Format.Format.nSamplesPerSec = 44100;
    int64_t Length = 0;
    ASSERT_EQ(Codec.DADOpenFile(U16(Path).c_str(), &Format, &Length), 1);
    EXPECT_EQ(Codec.NativeFormat().Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(Format.Format.nChannels, 1);
    EXPECT_EQ(Format.Format.wBitsPerSample, 16);
    EXPECT_EQ(Format.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(Format.Format.nBlockAlign, 2);
    EXPECT_EQ(Format.Format.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(SxEffectiveTag(Format), SX_TAG_PCM);

    // An odd request can never be filled with 2-byte frames, so blocks end at places unrelated to
    // the decoder's own. A converter that lost its state between blocks would show up in the
    // comparison below.
    const QByteArray Converted = DecodeAll(Codec, 1001);
    EXPECT_EQ(Converted.size() % 2, 0);

    // The same chain over FFmpeg's decoding of the file in one piece: block boundaries change nothing.
    const QByteArray Native = FFmpegDecode(Path);
    // One second of 48000 stereo frames with 3 bytes per sample, since FFmpegDecode packs 24-bit
    // audio.
    ASSERT_EQ(Native.size(), 48000 * 2 * 3);
    TConversionChain Chain;
    // Both formats come from the codec itself, so the reference chain performs the same
    // conversion.
    ASSERT_TRUE(Chain.Open(Codec.NativeFormat(), Codec.OutputFormat()));
    const QByteArray Expected =
        Chain.Convert(reinterpret_cast<const uint8_t*>(Native.constData()), size_t(Native.size()), true);
    // Resampling may gain or lose a little at the ends, so the frame count gets a margin of 2. The
    // comparison with the codec's output below has none.
    EXPECT_NEAR(double(Expected.size()) / 2, 44100.0, 2.0);
    ASSERT_EQ(Converted.size(), Expected.size());
    EXPECT_TRUE(Converted == Expected);
}

struct TFFmpegCase {
    const char* Name;
    const char* File;
    // Depth of the source tone handed to the fixture. It can differ from NativeBits: the MP3 case
    // starts from 16 bits and is decoded to 32-bit float.
    int Bits;
    uint16_t NativeTag; // what the decoder delivers: integers of the file's depth, or float
    uint16_t NativeBits;
};

// BlockCodec already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AgreesWithFFmpeg : public BlockCodec, public testing::WithParamInterface<TFFmpegCase> {};

// Where no conversion applies, the samples are FFmpeg's own, bit for bit.
TEST_P(AgreesWithFFmpeg, SampleBySample)
{
    const TFFmpegCase& Case = GetParam();
    const QString Path = Fixture(QString::fromLatin1(Case.File), {44100, 2, Case.Bits, 1.5});
    WAVEFORMATEXTENSIBLE Format{};
    int64_t Length = 0;
    ASSERT_EQ(Codec.DADOpenFile(U16(Path).c_str(), &Format, &Length), 1);
    EXPECT_EQ(SxEffectiveTag(Format), Case.NativeTag);
    EXPECT_EQ(Format.Format.wBitsPerSample, Case.NativeBits);
    // 4099 is no multiple of the frame sizes in use, 4, 6 and 8 bytes, so each full request has to
    // be rounded down to whole frames.
    const QByteArray Decoded = DecodeAll(Codec, 4099);
    const QByteArray Direct = FFmpegDecode(Path);
    // A floor well below the 1.5 seconds expected; it keeps a failed or badly shortened reference
    // decode from matching an equally short result.
    ASSERT_GT(Direct.size(), 44100 * 4);
    ASSERT_EQ(Decoded.size(), Direct.size());
    EXPECT_TRUE(Decoded == Direct);
}

INSTANTIATE_TEST_SUITE_P(Files, AgreesWithFFmpeg,
                         testing::Values(TFFmpegCase{"Flac24", "tone.flac", 24, SX_TAG_PCM, 24},
                                         TFFmpegCase{"Flac16", "tone.flac", 16, SX_TAG_PCM, 16},
                                         TFFmpegCase{"Mp3Float", "tone.mp3", 16, SX_TAG_IEEE_FLOAT, 32}),
                         [](const testing::TestParamInfo<TFFmpegCase>& Info) { return std::string(Info.param.Name); });

TEST(StubDecoder, AStreamThatNeverEndsIsEnded)
{
    TLog Log;
    const QString Folder = QStringLiteral(QM_STUB_SUITE_DIR);
    TBlockCodec Codec(Log.Record, Folder);
    const QString Path = testutils::MakeScratchFolder() + QStringLiteral("endless.stub");
    // The content is the number of frames the stub delivers, on which the size check at the end
    // relies.
    ASSERT_TRUE(testutils::WriteFile(Path, "100000"));
    WAVEFORMATEXTENSIBLE Format{};
    int64_t Length = 0;
    ASSERT_EQ(Codec.DADOpenFile(U16(Path).c_str(), &Format, &Length), 1) << Log.Errors().toStdString();

    void* Module =
        dlopen(QStringLiteral(QM_STUB_SUITE_DIR "decoder/Stub.so").toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(Module, nullptr);
    const auto LastSeekFrame = reinterpret_cast<int64_t (*)()>(dlsym(Module, "StubLastSeekFrame"));
    const auto EmptyAnswers = reinterpret_cast<int64_t (*)()>(dlsym(Module, "StubEmptyAnswers"));
    ASSERT_TRUE(LastSeekFrame && EmptyAnswers);

    // The plug-in is asked for the frame of the time; positions count from the byte of that frame.
    ASSERT_EQ(Codec.DADSetPosition(1500), 1);
    EXPECT_EQ(LastSeekFrame(), 66150);
    std::vector<char> Buffer(4000);
    uint32_t Bytes = 4000;
    int32_t Last = 0;
    int64_t Position = 0;
    ASSERT_EQ(Codec.DADDecodeBlock(Buffer.data(), &Bytes, &Last, &Position), 1);
    ASSERT_EQ(Bytes, 4000u);
    EXPECT_EQ(Position, (264600 + 4000) * 1000 / 176400);
    int16_t Left;
    std::memcpy(&Left, Buffer.data(), 2);
    // The stub's samples carry the low 15 bits of the frame number, so frame 66150 reads as 614.
    EXPECT_EQ(Left, 66150 & 0x7FFF);

    // After its frames the stub answers "success" with nothing, for ever: the stream still comes to an end.
    int32_t FinalLast = 0;
    // The request exceeds the 131400 bytes that remain, so the codec meets the empty answers while
    // still trying to fill a block.
    const QByteArray Rest = DecodeAll(Codec, 1 << 20, &FinalLast);
    EXPECT_EQ(FinalLast, 1);
    EXPECT_EQ(Rest.size(), (100000 - 66150) * 4 - 4000);
    EXPECT_GT(EmptyAnswers(), 0);
    // The codec has to give up after a limited number of empty answers; the exact number is left
    // open.
    EXPECT_LT(EmptyAnswers(), 1000);
    dlclose(Module);
}

TEST_F(BlockCodec, EncodesThroughAnEncoderPlugin)
{
    // With no encoder open, closing answers 0, while an empty block is accepted.
    EXPECT_EQ(Codec.DAECloseFile(), 0);
    uint32_t Bytes = 0;
    int32_t Last = 1;
    EXPECT_EQ(Codec.DAEEncodeBlock(nullptr, &Bytes, &Last), 1);

    const QString Folder = testutils::MakeScratchFolder(QStringLiteral("encoded"));
    WAVEFORMATEXTENSIBLE Format = SxMakeFormat(SX_WAVE_FORMAT_PCM, 2, 44100, 16);
    EXPECT_EQ(Codec.DAEOpenFile(U16(Folder + "x.wav").c_str(), u"No Such Encoder", u"", &Format), 0);
    EXPECT_TRUE(Log.Errors().contains(QStringLiteral("Error loading encoder.  [clConverter::EncoderOpenFile]\r\n")))
        << Log.Errors().toStdString();

    // A tone in, written block by block; the caller's texts go before the file is closed.
    std::vector<int16_t> Tone(44100 * 2);
    for (size_t i = 0; i < Tone.size(); ++i)
        Tone[i] = fixtures::Sine16(int64_t(i / 2), int(i % 2), 44100);
    const QString Destination = Folder + QStringLiteral("out.wav");
    {
        std::u16string Path = U16(Destination);
        std::u16string Settings;
        ASSERT_EQ(Codec.DAEOpenFile(Path.c_str(), u"Wave", Settings.c_str(), &Format), 1) << Log.Errors().toStdString();
        // Overwrites the path before the string is destroyed, so a codec that kept the caller's
        // pointer instead of a copy would go wrong at a later block or at the close.
        Path.assign(Path.size(), u'?');
    }
    // Counted in samples: 4410 stereo frames, so the tone goes out in ten blocks of 100 ms.
    const size_t Block = 4410 * 2;
    for (size_t At = 0; At < Tone.size(); At += Block) {
        // The codec wants bytes while At and Block count samples, hence the factor 2.
        uint32_t Count = uint32_t(std::min(Block, Tone.size() - At) * 2);
        // Set for the block that reaches the end: 79380 + 8820 = 88200.
        int32_t IsLast = At + Block >= Tone.size() ? 1 : 0;
        EXPECT_EQ(Codec.DAEEncodeBlock(Tone.data() + At, &Count, &IsLast), 1);
    }
    EXPECT_EQ(Codec.DAECloseFile(), 1) << Log.Errors().toStdString();

    WAVEFORMATEXTENSIBLE Read{};
    int64_t Length = 0;
    ASSERT_EQ(Codec.DADOpenFile(U16(Destination).c_str(), &Read, &Length), 1);
    EXPECT_EQ(Read.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(Read.Format.nChannels, 2);
    const QByteArray Decoded = DecodeAll(Codec, 8192);
    ASSERT_EQ(size_t(Decoded.size()), Tone.size() * 2);
    // 16-bit PCM in a wave file loses nothing, so the tone must come back byte for byte.
    EXPECT_EQ(std::memcmp(Decoded.constData(), Tone.data(), Tone.size() * 2), 0);
}

} // namespace
