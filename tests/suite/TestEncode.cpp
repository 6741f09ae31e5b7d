/*
 * Generates a sine and pushes it through an FFmpeg encoder and muxer into a file, returning an
 * error text or an empty string. EncodeFixture prepares one TContexts, then for each block lets
 * Fill write the samples and Drain move finished packets into the container. A closing null frame
 * flushes what the encoder still holds, and the trailer goes in after that. Early returns rely on
 * the TContexts destructor for cleanup. Positions count samples per channel and the codec time
 * base is one over the rate, so a position doubles as a timestamp.
 */
#include "TestEncode.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <memory>

namespace sxtest {

namespace {

// Frame counts from the start of the file, not of the block, so the wave has no jump between
// encoder frames.
double Sine(int64_t Frame, int Channel, int Rate)
{
    return 0.4 * std::sin(2.0 * M_PI * (Channel == 0 ? 440.0 : 660.0) * double(Frame) / double(Rate));
}

// The frame needs its format, sample count and buffer set before this call; First is the file
// position of its first sample.
void Fill(AVFrame* Frame, int64_t First, int Rate, int Channels)
{
    const auto Format = static_cast<AVSampleFormat>(Frame->format);
    const bool Planar = av_sample_fmt_is_planar(Format);
    const AVSampleFormat Packed = av_get_packed_sample_fmt(Format);
    for (int i = 0; i < Frame->nb_samples; ++i)
        for (int c = 0; c < Channels; ++c) {
            const double Value = Sine(First + i, c, Rate);
            uint8_t* Plane = Frame->extended_data[Planar ? c : 0];
            // For stereo, sample 3 of channel 1 is index 7 of plane 0 when interleaved, but index
            // 3 of plane 1 when planar.
            const int Index = Planar ? i : i * Channels + c;
            switch (Packed) {
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float*>(Plane)[Index] = float(Value);
                break;
            case AV_SAMPLE_FMT_DBL:
                reinterpret_cast<double*>(Plane)[Index] = Value;
                break;
            case AV_SAMPLE_FMT_S16:
                // A peak of 0.4 becomes 13107 here, so rounding cannot overflow.
                reinterpret_cast<int16_t*>(Plane)[Index] = int16_t(std::lround(Value * 32767.0));
                break;
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<int32_t*>(Plane)[Index] = int32_t(std::lround(Value * 2147483647.0));
                break;
            default:
                break;
            }
        }
}

// Owns the FFmpeg objects. The free functions accept null, so a setup that stopped half-way is
// released the same way.
struct TContexts {
    AVFormatContext* Output = nullptr;
    AVCodecContext* Codec = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    ~TContexts()
    {
        av_packet_free(&Packet);
        av_frame_free(&Frame);
        avcodec_free_context(&Codec);
        // The file handle is stored inside the format context, so it has to be closed before that
        // context is freed.
        if (Output && Output->pb)
            avio_closep(&Output->pb);
        avformat_free_context(Output);
    }
};

// Moves every packet the encoder has ready into the file.
bool Drain(TContexts& C, AVStream* Stream)
{
    for (;;) {
        const int Result = avcodec_receive_packet(C.Codec, C.Packet);
        // EAGAIN means the encoder wants more input and EOF that flushing is complete; both end
        // the loop as success.
        if (Result == AVERROR(EAGAIN) || Result == AVERROR_EOF)
            return true;
        if (Result < 0)
            return false;
        // The muxer may choose its own time base when the header is written. A timestamp of 1024
        // in 1/48000 becomes 21 in 1/1000.
        av_packet_rescale_ts(C.Packet, C.Codec->time_base, Stream->time_base);
        C.Packet->stream_index = Stream->index;
        if (av_interleaved_write_frame(C.Output, C.Packet) < 0)
            return false;
    }
}

} // namespace

QString EncodeFixture(const QString& Path, const char* Muxer, const char* Encoder, int Rate, int Channels,
                      double Seconds)
{
    av_log_set_level(AV_LOG_ERROR);
    TContexts C;
    const QByteArray Name = QFile::encodeName(Path);
    if (avformat_alloc_output_context2(&C.Output, nullptr, Muxer, Name.constData()) < 0)
        return QStringLiteral("no muxer %1").arg(QString::fromLatin1(Muxer));
    const AVCodec* Codec = avcodec_find_encoder_by_name(Encoder);
    if (!Codec)
        return QStringLiteral("no encoder %1").arg(QString::fromLatin1(Encoder));
    AVStream* Stream = avformat_new_stream(C.Output, nullptr);
    C.Codec = avcodec_alloc_context3(Codec);
    // 16-bit where the encoder takes it, so that lossless files can be compared sample by sample.
    C.Codec->sample_fmt = Codec->sample_fmts ? Codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* Format = Codec->sample_fmts; Format && *Format != AV_SAMPLE_FMT_NONE; ++Format)
        if (*Format == AV_SAMPLE_FMT_S16 || *Format == AV_SAMPLE_FMT_S16P) {
            C.Codec->sample_fmt = *Format;
            break;
        }
    C.Codec->sample_rate = Rate;
    av_channel_layout_default(&C.Codec->ch_layout, Channels);
    C.Codec->bit_rate = 128000;
    C.Codec->time_base = AVRational{1, Rate};
    C.Codec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Must be set before the encoder is opened, so that its headers go to the extradata that is
    // copied to the stream below.
    if (C.Output->oformat->flags & AVFMT_GLOBALHEADER)
        C.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(C.Codec, Codec, nullptr) < 0)
        return QStringLiteral("cannot open encoder %1").arg(QString::fromLatin1(Encoder));
    avcodec_parameters_from_context(Stream->codecpar, C.Codec);
    Stream->time_base = C.Codec->time_base;
    if (avio_open(&C.Output->pb, Name.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(C.Output, nullptr) < 0)
        return QStringLiteral("cannot write %1").arg(Path);
    C.Frame = av_frame_alloc();
    C.Packet = av_packet_alloc();
    const int FrameSize = (C.Codec->frame_size > 0 && !(Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                              ? C.Codec->frame_size
                              : 1024;
    // One second at 44100 Hz with blocks of 1024 gives 43 full blocks and a last one of 68.
    const int64_t Total = int64_t(std::llround(Seconds * Rate));
    for (int64_t Done = 0; Done < Total;) {
        const int Count = int(std::min<int64_t>(FrameSize, Total - Done));
        // Also resets the fields, which is why format, rate and layout are set again on each pass.
        av_frame_unref(C.Frame);
        C.Frame->nb_samples = Count;
        C.Frame->format = C.Codec->sample_fmt;
        C.Frame->sample_rate = Rate;
        av_channel_layout_copy(&C.Frame->ch_layout, &C.Codec->ch_layout);
        if (av_frame_get_buffer(C.Frame, 0) < 0)
            return QStringLiteral("out of memory");
        Fill(C.Frame, Done, Rate, Channels);
        C.Frame->pts = Done;
        if (avcodec_send_frame(C.Codec, C.Frame) < 0 || !Drain(C, Stream))
            return QStringLiteral("encoding failed");
        Done += Count;
    }
    if (avcodec_send_frame(C.Codec, nullptr) < 0 || !Drain(C, Stream) || av_write_trailer(C.Output) < 0)
        return QStringLiteral("finishing failed");
    return QString();
}

} // namespace sxtest
