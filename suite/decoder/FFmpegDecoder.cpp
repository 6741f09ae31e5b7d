// The suite's general decoder over FFmpeg: every common audio format, delivered as 8-, 16-, 24- or 32-bit integer
// PCM when the coding is integer (lossless formats keep their exact samples), else as 32-bit float. Tags go
// through the shared TagLib code; FFmpeg's own metadata stands in for files TagLib does not know.

#include "DecoderExtension.h"
#include "TagFile.h"

#include "StreamEnd.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A decoder that keeps rejecting packets after its input ended is not going to recover.
constexpr int ErrorsAfterInputLimit = 16;

QString AvError(int Code)
{
    char Text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(Code, Text, sizeof Text);
    return QString::fromUtf8(Text);
}

// FFmpeg's own messages would land on a converter's standard error, where every line counts as an error. Set once:
// the level is one process-wide value that instances on several threads would otherwise write at once.
void QuietFFmpeg()
{
    static std::once_flag Once;
    std::call_once(Once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// What the file's own headers say about its end (a WAVE header's length, an Ogg stream's last page), read from
// the file itself: FFmpeg bounds a WAVE file's data by its size and takes an Ogg stream's length from its last whole
// page, so a cut file would otherwise decode as if complete.
qmaudio::streamend::TDeclaredEnd FileEnd(const QString& Path, const char* FormatName)
{
    qmaudio::streamend::TDeclaredEnd End;
    if (!qmaudio::streamend::HasDeclaredEnd(FormatName))
        return End;
    const int Descriptor = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0)
        return End;
    struct stat Status {};
    if (::fstat(Descriptor, &Status) == 0)
        End = qmaudio::streamend::DeclaredEnd(qmaudio::streamend::ReadAtDescriptor(Descriptor),
                                              uint64_t(Status.st_size), FormatName);
    ::close(Descriptor);
    return End;
}

// Opens only plain files: a name such as "http:x.mp3" or "concat:a|b" must never reach another protocol.
AVFormatContext* OpenInput(const QString& Path, int& Result)
{
    AVFormatContext* Context = nullptr;
    AVDictionary* Options = nullptr;
    av_dict_set(&Options, "protocol_whitelist", "file", 0);
    const QByteArray Url = QByteArrayLiteral("file:") + QFile::encodeName(Path);
    Result = avformat_open_input(&Context, Url.constData(), nullptr, &Options);
    av_dict_free(&Options);
    return Result < 0 ? nullptr : Context;
}

class TSxFFmpegStream : public TSxAudioStream {
public:
    TSxFFmpegStream(const QString& Path, QString& Error) : FPath(Path)
    {
        QuietFFmpeg();
        int Result = 0;
        FFormat = OpenInput(Path, Result);
        if (!FFormat) {
            Error = QStringLiteral("Cannot open '%1': %2").arg(Path, AvError(Result));
            return;
        }
        if ((Result = avformat_find_stream_info(FFormat, nullptr)) < 0) {
            Error = QStringLiteral("Cannot read '%1': %2").arg(Path, AvError(Result));
            return;
        }
        const AVCodec* Codec = nullptr;
        FStreamIndex = av_find_best_stream(FFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &Codec, 0);
        if (FStreamIndex < 0 || !Codec) {
            Error = QStringLiteral("'%1' holds no audio this decoder reads").arg(Path);
            return;
        }
        AVStream* Stream = FFormat->streams[FStreamIndex];
        FCodec = avcodec_alloc_context3(Codec);
        if (!FCodec || avcodec_parameters_to_context(FCodec, Stream->codecpar) < 0 ||
            (Result = avcodec_open2(FCodec, Codec, nullptr)) < 0) {
            Error = QStringLiteral("Cannot start decoding '%1': %2").arg(Path, AvError(Result));
            return;
        }
        if (FCodec->sample_rate <= 0 || FCodec->ch_layout.nb_channels <= 0) {
            Error = QStringLiteral("'%1' gives no sample rate or channel count").arg(Path);
            return;
        }
        ChooseOutput(Stream);
        FPacket = av_packet_alloc();
        FFrame = av_frame_alloc();
        if (!FPacket || !FFrame)
            Error = QStringLiteral("Out of memory opening '%1'").arg(Path);
    }

    ~TSxFFmpegStream() override
    {
        swr_free(&FResampler);
        av_frame_free(&FFrame);
        av_packet_free(&FPacket);
        avcodec_free_context(&FCodec);
        avformat_close_input(&FFormat);
    }

    bool Read(const uint8_t*& Data, uint32_t& Bytes, bool& Last, QString& Error) override
    {
        FOut.clear();
        Last = false;
        // Decode until a frame gives data or the stream ends; a frame that a seek skips entirely gives none.
        while (FOut.isEmpty()) {
            const int Received = avcodec_receive_frame(FCodec, FFrame);
            if (Received == 0) {
                const bool Ok = Convert(Error);
                av_frame_unref(FFrame);
                if (!Ok)
                    return false;
                continue;
            }
            if (Received == AVERROR_EOF) {
                // What was delivered already stands as it is; the missing rest makes the whole file fail, so that
                // no host keeps a short copy for a good one.
                if (const QString Damage = DamageReason(); !Damage.isEmpty()) {
                    Error = QStringLiteral("Decoding error in '%1': %2").arg(FPath, Damage);
                    return false;
                }
                Last = true;
                break;
            }
            if (Received != AVERROR(EAGAIN)) {
                // A frame the decoder could not make is counted, not fatal: a few lose milliseconds of the music.
                ++FDecodeErrors;
                if (FInputEnded && ++FErrorsAfterInput > ErrorsAfterInputLimit) {
                    FDecoderGaveUp = true;
                    Error = QStringLiteral("Decoding error in '%1': %2").arg(FPath, DamageReason());
                    return false;
                }
                continue;
            }
            if (!Feed(Error))
                return false;
        }
        Data = reinterpret_cast<const uint8_t*>(FOut.constData());
        Bytes = static_cast<uint32_t>(FOut.size());
        return true;
    }

    bool Seek(int64_t Frame, QString& Error) override
    {
        AVStream* Stream = FFormat->streams[FStreamIndex];
        const int Rate = FInfo.Format.Format.nSamplesPerSec;
        int64_t Target = av_rescale_q(Frame, AVRational{1, Rate}, Stream->time_base);
        if (Stream->start_time != AV_NOPTS_VALUE)
            Target += Stream->start_time;
        const int Result = av_seek_frame(FFormat, FStreamIndex, Target, AVSEEK_FLAG_BACKWARD);
        if (Result < 0) {
            Error = QStringLiteral("Cannot seek in '%1': %2").arg(FPath, AvError(Result));
            return false;
        }
        avcodec_flush_buffers(FCodec);
        if (FPacketHeld)
            av_packet_unref(FPacket);
        FPacketHeld = false;
        FInputEnded = false;
        FErrorsAfterInput = 0;
        FSkipTo = Frame;
        // Counted from the target on: the frames before it were never delivered, and the ones after are.
        FDecodedFrames = Frame;
        return true;
    }

private:
    void ChooseOutput(AVStream* Stream)
    {
        const int Channels = FCodec->ch_layout.nb_channels;
        const int Rate = FCodec->sample_rate;
        uint16_t Tag = SX_WAVE_FORMAT_PCM;
        uint16_t Bits = 16;
        switch (FCodec->sample_fmt) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            FOutFormat = AV_SAMPLE_FMT_U8;
            Bits = 8;
            break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            FOutFormat = AV_SAMPLE_FMT_S16;
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: {
            FOutFormat = AV_SAMPLE_FMT_S32;
            const int Raw = FCodec->bits_per_raw_sample;
            Bits = (Raw > 16 && Raw <= 24) ? 24 : 32;
            FPack24 = Bits == 24;
            break;
        }
        default:
            FOutFormat = AV_SAMPLE_FMT_FLT;
            Tag = SX_WAVE_FORMAT_IEEE_FLOAT;
            Bits = 32;
            break;
        }
        FInfo.Format = SxMakeFormat(Tag, static_cast<uint16_t>(Channels), static_cast<uint32_t>(Rate), Bits);
        if (FInfo.Format.Format.wFormatTag == SX_WAVE_FORMAT_EXTENSIBLE &&
            FCodec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            FInfo.Format.dwChannelMask = static_cast<uint32_t>(FCodec->ch_layout.u.mask);

        int64_t Frames = 0;
        // A length read from the stream's own headers (FLAC's STREAMINFO, an MP3's Xing frame count, Ogg's last
        // granule position) is what the file must decode to; one guessed from the bit rate is not.
        if (Stream->duration != AV_NOPTS_VALUE && Stream->duration > 0) {
            Frames = av_rescale_q(Stream->duration, Stream->time_base, AVRational{1, Rate});
            FDeclaredExact = FFormat->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
        } else if (FFormat->duration != AV_NOPTS_VALUE && FFormat->duration > 0) {
            Frames = av_rescale(FFormat->duration, Rate, AV_TIME_BASE);
        }
        const auto End = FileEnd(FPath, FFormat->iformat->name);
        if (End.HeaderFramesKnown) {
            Frames = int64_t(End.HeaderFrames);
            FDeclaredExact = true;
        }
        FInfo.LengthFrames = Frames;
        const AVCodecDescriptor* Coding = avcodec_descriptor_get(FCodec->codec_id);
        FLossless = Coding && (Coding->props & AV_CODEC_PROP_LOSSLESS) && !(Coding->props & AV_CODEC_PROP_LOSSY);
        FEndsInsidePage = End.EndsInsidePage;
        FInfo.LengthMs = Frames * 1000 / Rate;
        FInfo.FileSize = QFileInfo(FPath).size();
        int64_t BitRate = Stream->codecpar->bit_rate;
        if (BitRate <= 0)
            BitRate = FFormat->bit_rate;
        if (BitRate <= 0 && FInfo.LengthMs > 0)
            BitRate = FInfo.FileSize * 8000 / FInfo.LengthMs;
        FInfo.BitsPerSecond = static_cast<uint32_t>(std::clamp<int64_t>(BitRate, 0, UINT32_MAX));
        const AVCodecDescriptor* Descriptor = avcodec_descriptor_get(FCodec->codec_id);
        FInfo.CodecName = QString::fromUtf8(Descriptor && Descriptor->long_name ? Descriptor->long_name
                                                                                : avcodec_get_name(FCodec->codec_id));
    }

    // Why the decoded stream is not the music the file holds, by the same measures as the built-in converter's
    // decoder (so that a file fails through either converter with the same kind of reason); empty when it is.
    QString DamageReason() const
    {
        if (FReadError != 0)
            return QStringLiteral("read error: %1").arg(AvError(FReadError));
        const bool ManyRejected = FDecodeErrors > ErrorsAfterInputLimit && int64_t(FDecodeErrors) * 10 > FPacketsSent;
        if (FDecodeErrors > 0 && (FDecoderGaveUp || ManyRejected))
            return QStringLiteral("the decoder rejected %1 of %2 packets").arg(FDecodeErrors).arg(FPacketsSent);
        if (FDeclaredExact) {
            // Lossy codecs trim encoder delay and padding, so their decoded length differs slightly from the
            // header's.
            const int64_t Rate = FInfo.Format.Format.nSamplesPerSec;
            const int64_t Tolerance = FLossless ? Rate / 100 : Rate / 4;
            if (FDecodedFrames + Tolerance < FInfo.LengthFrames)
                return QStringLiteral("the data ends at frame %1 of %2").arg(FDecodedFrames).arg(FInfo.LengthFrames);
        }
        if (FEndsInsidePage)
            return QStringLiteral("the data ends at frame %1, inside an Ogg page").arg(FDecodedFrames);
        return {};
    }

    // Hands the decoder the next packet of the audio stream, or the end of input.
    bool Feed(QString& Error)
    {
        if (FInputEnded) {
            // The decoder has had the end already and still asks for input: nothing more will come.
            Error = QStringLiteral("Decoder of '%1' stalled at the end").arg(FPath);
            return false;
        }
        for (;;) {
            if (!FPacketHeld) {
                const int Result = av_read_frame(FFormat, FPacket);
                if (Result < 0) {
                    // A file that cannot be read on is at its end for the decoder, but not complete: the reason
                    // is given when the decoder has delivered what it holds.
                    if (Result != AVERROR_EOF)
                        FReadError = Result;
                    FInputEnded = true;
                    avcodec_send_packet(FCodec, nullptr);
                    return true;
                }
                if (FPacket->stream_index != FStreamIndex) {
                    av_packet_unref(FPacket);
                    continue;
                }
            }
            const int Sent = avcodec_send_packet(FCodec, FPacket);
            // A decoder still holding frames takes the packet again after they are out.
            FPacketHeld = Sent == AVERROR(EAGAIN);
            if (FPacketHeld)
                return true;
            av_packet_unref(FPacket);
            ++FPacketsSent;
            // A damaged packet is skipped, as players do, and counted; any other refusal ends the stream with an
            // error.
            if (Sent == AVERROR_INVALIDDATA) {
                ++FDecodeErrors;
            } else if (Sent < 0) {
                Error = QStringLiteral("Decoding error in '%1': %2").arg(FPath, AvError(Sent));
                return false;
            }
            return true;
        }
    }

    bool Convert(QString& Error)
    {
        if (!FResampler || FFrame->format != FResamplerInput) {
            swr_free(&FResampler);
            AVChannelLayout In{};
            if (av_channel_layout_copy(&In, &FFrame->ch_layout) < 0 || In.nb_channels != FCodec->ch_layout.nb_channels)
                av_channel_layout_default(&In, FCodec->ch_layout.nb_channels);
            const int Rate = FInfo.Format.Format.nSamplesPerSec;
            const int Result = swr_alloc_set_opts2(&FResampler, &In, FOutFormat, Rate, &In,
                                                   static_cast<AVSampleFormat>(FFrame->format), Rate, 0, nullptr);
            av_channel_layout_uninit(&In);
            if (Result < 0 || swr_init(FResampler) < 0) {
                Error = QStringLiteral("Cannot convert the samples of '%1'").arg(FPath);
                return false;
            }
            FResamplerInput = FFrame->format;
        }
        const int Channels = FCodec->ch_layout.nb_channels;
        const int SampleBytes = av_get_bytes_per_sample(FOutFormat);
        const int Capacity = swr_get_out_samples(FResampler, FFrame->nb_samples);
        FScratch.resize(qsizetype(Capacity) * Channels * SampleBytes);
        auto* Out = reinterpret_cast<uint8_t*>(FScratch.data());
        const int Frames = swr_convert(FResampler, &Out, Capacity, const_cast<const uint8_t**>(FFrame->extended_data),
                                       FFrame->nb_samples);
        if (Frames < 0) {
            Error = QStringLiteral("Cannot convert the samples of '%1'").arg(FPath);
            return false;
        }
        // After a seek, drop what lies before the wanted frame (the demuxer lands on a packet boundary).
        int64_t Skip = 0;
        if (FSkipTo >= 0) {
            AVStream* Stream = FFormat->streams[FStreamIndex];
            int64_t Stamp = FFrame->best_effort_timestamp;
            if (Stamp != AV_NOPTS_VALUE) {
                if (Stream->start_time != AV_NOPTS_VALUE)
                    Stamp -= Stream->start_time;
                const int64_t Start =
                    av_rescale_q(Stamp, Stream->time_base, AVRational{1, int(FInfo.Format.Format.nSamplesPerSec)});
                Skip = std::clamp<int64_t>(FSkipTo - Start, 0, Frames);
                if (Skip < Frames)
                    FSkipTo = -1;
            } else {
                FSkipTo = -1;
            }
        }
        const int64_t Kept = Frames - Skip;
        FDecodedFrames += Kept;
        const uint8_t* From = Out + Skip * Channels * SampleBytes;
        if (FPack24) {
            const int64_t Samples = Kept * Channels;
            const qsizetype Start = FOut.size();
            FOut.resize(Start + Samples * 3);
            char* To = FOut.data() + Start;
            for (int64_t i = 0; i < Samples; ++i) {
                // The top three bytes of each little-endian 32-bit sample.
                std::memcpy(To + i * 3, From + i * 4 + 1, 3);
            }
        } else {
            FOut.append(reinterpret_cast<const char*>(From), Kept * Channels * SampleBytes);
        }
        return true;
    }

    QString FPath;
    AVFormatContext* FFormat = nullptr;
    AVCodecContext* FCodec = nullptr;
    SwrContext* FResampler = nullptr;
    int FResamplerInput = -1;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    int FStreamIndex = -1;
    AVSampleFormat FOutFormat = AV_SAMPLE_FMT_S16;
    bool FPack24 = false;
    bool FInputEnded = false;
    bool FPacketHeld = false; // FPacket waits for the decoder to take it
    int64_t FSkipTo = -1;
    // What the end is measured by (DamageReason).
    bool FDeclaredExact = false;
    bool FLossless = false;
    bool FEndsInsidePage = false;
    int64_t FDecodedFrames = 0;
    int64_t FPacketsSent = 0;
    int FDecodeErrors = 0;
    int FErrorsAfterInput = 0;
    bool FDecoderGaveUp = false;
    int FReadError = 0;
    QByteArray FScratch;
    QByteArray FOut;
};

} // namespace

const std::vector<TSxDecoderExtension>& SxDecoderExtensions()
{
    static const std::vector<TSxDecoderExtension> Extensions{
        {u".mp3", u"MPEG Layer 3"},
        {u".mp2", u"MPEG Layer 2"},
        {u".flac", u"Free Lossless Audio Codec"},
        {u".ogg", u"Ogg Vorbis"},
        {u".oga", u"Ogg audio"},
        {u".opus", u"Opus"},
        {u".m4a", u"MPEG-4 audio (AAC, ALAC)"},
        {u".m4b", u"MPEG-4 audio book"},
        {u".mp4", u"MPEG-4"},
        {u".aac", u"AAC (ADTS)"},
        {u".wav", u"WAVE audio"},
        {u".w64", u"Sony Wave64"},
        {u".aif", u"AIFF"},
        {u".aiff", u"AIFF"},
        {u".aifc", u"AIFF-C"},
        {u".wv", u"WavPack"},
        {u".ape", u"Monkey's Audio"},
        {u".mpc", u"Musepack"},
        {u".wma", u"Windows Media Audio"},
        {u".tta", u"True Audio"},
        {u".ac3", u"Dolby Digital"},
        {u".dts", u"DTS"},
        {u".mka", u"Matroska audio"},
        {u".caf", u"Core Audio Format"},
        {u".au", u"Sun audio"},
        {u".spx", u"Speex"},
        {u".webm", u"WebM audio"},
    };
    return Extensions;
}

std::unique_ptr<TSxAudioStream> SxOpenAudioStream(const QString& Path, QString& Error)
{
    auto Stream = std::make_unique<TSxFFmpegStream>(Path, Error);
    if (!Error.isEmpty())
        return nullptr;
    return Stream;
}

std::optional<std::vector<TSxTagEntry>> SxFallbackTags(const QString& Path)
{
    QuietFFmpeg();
    int Result = 0;
    AVFormatContext* Format = OpenInput(Path, Result);
    if (!Format)
        return std::nullopt;
    std::vector<TSxTagEntry> Entries;
    if (avformat_find_stream_info(Format, nullptr) >= 0) {
        const auto Add = [&](const AVDictionary* Metadata) {
            const AVDictionaryEntry* Entry = nullptr;
            while ((Entry = av_dict_get(Metadata, "", Entry, AV_DICT_IGNORE_SUFFIX)))
                Entries.push_back(
                    TSxTagEntry{SxElementForKey(QString::fromUtf8(Entry->key)), QString::fromUtf8(Entry->value), {}});
        };
        Add(Format->metadata);
        const int Index = av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (Index >= 0)
            Add(Format->streams[Index]->metadata);
    }
    avformat_close_input(&Format);
    return Entries;
}
