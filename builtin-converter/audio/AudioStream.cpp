// Decoding streams: FFmpeg reads the file through our own I/O callbacks (so no file name is ever parsed as a
// protocol and no demuxer can open another resource), decodes the best audio stream, and libswresample turns each
// frame into interleaved float at the rate and channel count of the stream's first frame.

#include "AudioStream.h"

#include "AudioEncoder.h"
#include "AudioMixer.h"
#include "AudioObjects.h"
#include "StreamEnd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace qmaudio {

namespace {

constexpr int kIOBufferSize = 64 * 1024;
// A decoder that keeps rejecting packets after its input ended is not going to recover.
constexpr uint32_t kErrorsAfterInputLimit = 16;

int ReadInput(void* opaque, uint8_t* buffer, int size)
{
    auto* input = static_cast<TStreamInput*>(opaque);
    if (input->FPosition >= input->FSize)
        return AVERROR_EOF;
    const size_t wanted = size_t(std::min<uint64_t>(uint64_t(size), input->FSize - input->FPosition));
    ssize_t got;
    if (input->FMemory) {
        std::memcpy(buffer, input->FMemory + input->FBase + input->FPosition, wanted);
        got = ssize_t(wanted);
    } else {
        do {
            got = pread(input->FFile, buffer, wanted, off_t(input->FBase + input->FPosition));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return AVERROR(errno);
        if (got == 0)
            return AVERROR_EOF; // the file shrank since it was opened
    }
    input->FPosition += uint64_t(got);
    return int(got);
}

int64_t SeekInput(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<TStreamInput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    int64_t target;
    switch (whence) {
    case AVSEEK_SIZE:
        return int64_t(input->FSize);
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = int64_t(input->FPosition) + offset;
        break;
    case SEEK_END:
        target = int64_t(input->FSize) + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    input->FPosition = uint64_t(target);
    return target;
}

// Playlists, external references and image sequences would make a demuxer open further files or URLs.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// FFmpeg reports every damaged frame on standard error by default; the engine reports damage through the stream's
// status instead. A level someone has chosen deliberately is left alone.
void QuietLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_FATAL);
    });
}

// The input's bytes for the checks of its end, read past the demuxer's position. False when short.
streamend::TReadAt ReaderOf(const TStreamInput& input)
{
    const streamend::TReadAt file = input.FMemory ? streamend::TReadAt() : streamend::ReadAtDescriptor(input.FFile);
    return [&input, file](uint64_t offset, void* buffer, size_t size) {
        if (offset > input.FSize || input.FSize - offset < size)
            return false;
        if (input.FMemory) {
            std::memcpy(buffer, input.FMemory + input.FBase + offset, size);
            return true;
        }
        return file(input.FBase + offset, buffer, size);
    };
}

// What tells a file's content apart without reading it: an in-place rewrite changes its time (and mostly its size),
// a replacement by renaming its inode.
void ReadStamp(const struct stat& info, int64_t (&stamp)[4])
{
    stamp[0] = int64_t(info.st_size);
    stamp[1] = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp[2] = int64_t(info.st_ino);
    stamp[3] = int64_t(info.st_dev);
}

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

void LayoutFor(AVChannelLayout& layout, int channels, uint64_t mask)
{
    if (mask && av_popcount64(mask) == channels)
        av_channel_layout_from_mask(&layout, mask);
    else
        av_channel_layout_default(&layout, channels);
}

TStreamInput::~TStreamInput()
{
    if (FFile >= 0)
        close(FFile);
}

bool TStreamInput::Changed() const
{
    if (FPath.empty())
        return false;
    struct stat info {};
    if (::stat(FPath.c_str(), &info) != 0)
        return true;
    int64_t now[4];
    ReadStamp(info, now);
    return !std::equal(std::begin(now), std::end(now), std::begin(FOpened));
}

TAudioStream::~TAudioStream()
{
    av_frame_free(&FFrame);
    av_packet_free(&FPacket);
    swr_free(&FConverter);
    avcodec_free_context(&FCodec);
    avformat_close_input(&FFormat); // leaves our custom I/O context alone
    if (FIO) {
        av_freep(&FIO->buffer);
        avio_context_free(&FIO);
    }
}

std::shared_ptr<TAudioStream> TAudioStream::Open(std::unique_ptr<TStreamInput> input, const std::string& nameHint,
                                                 bool flacOnly, uint32_t flags, int& error)
{
    QuietLibraryLog();
    auto stream = std::make_shared<TAudioStream>();
    stream->FFlags = flags;
    stream->FInput = std::move(input);

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
    if (!buffer)
        return error = AUDIO_ERROR_MEM, nullptr;
    stream->FIO = avio_alloc_context(buffer, kIOBufferSize, 0, stream->FInput.get(), ReadInput, nullptr, SeekInput);
    if (!stream->FIO) {
        av_free(buffer);
        return error = AUDIO_ERROR_MEM, nullptr;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return error = AUDIO_ERROR_MEM, nullptr;
    format->pb = stream->FIO;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = RefuseOpen;
    // The name only helps FFmpeg guess the format from the extension; the content decides.
    if (avformat_open_input(&format, nameHint.c_str(), nullptr, nullptr) < 0)
        return error = AUDIO_ERROR_FILEFORM, nullptr; // the context is freed on failure
    stream->FFormat = format;
    if (avformat_find_stream_info(format, nullptr) < 0)
        return error = AUDIO_ERROR_FILEFORM, nullptr;

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return error = index == AVERROR_DECODER_NOT_FOUND ? AUDIO_ERROR_CODEC : AUDIO_ERROR_FILEFORM, nullptr;
    AVStream* audio = format->streams[index];
    if (flacOnly && audio->codecpar->codec_id != AV_CODEC_ID_FLAC)
        return error = AUDIO_ERROR_FILEFORM, nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != index)
            format->streams[i]->discard = AVDISCARD_ALL;
    stream->FStreamIndex = index;
    stream->FStartTimestamp = audio->start_time != AV_NOPTS_VALUE ? audio->start_time : 0;

    stream->FCodec = avcodec_alloc_context3(codec);
    if (!stream->FCodec)
        return error = AUDIO_ERROR_MEM, nullptr;
    if (avcodec_parameters_to_context(stream->FCodec, audio->codecpar) < 0)
        return error = AUDIO_ERROR_CODEC, nullptr;
    stream->FCodec->pkt_timebase = audio->time_base;
    // Many streams decode at once on their own threads; one more thread per decoder would only compete.
    stream->FCodec->thread_count = 1;
    if (avcodec_open2(stream->FCodec, codec, nullptr) < 0)
        return error = AUDIO_ERROR_CODEC, nullptr;
    stream->FPacket = av_packet_alloc();
    stream->FFrame = av_frame_alloc();
    if (!stream->FPacket || !stream->FFrame)
        return error = AUDIO_ERROR_MEM, nullptr;
    stream->FCodecName = avcodec_get_name(audio->codecpar->codec_id);

    // The first decoded frame fixes rate and channel count: some formats declare them wrongly in their headers.
    stream->Fill();
    if (stream->FRate == 0) {
        stream->FRate = uint32_t(std::max(0, stream->FCodec->sample_rate));
        stream->FChannels = uint32_t(std::max(0, stream->FCodec->ch_layout.nb_channels));
        if (stream->FCodec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            stream->FLayoutMask = stream->FCodec->ch_layout.u.mask;
    }
    if (stream->FRate == 0 || stream->FChannels == 0 || stream->FChannels > 64)
        return error = AUDIO_ERROR_FILEFORM, nullptr;
    {
        AVChannelLayout layout{};
        LayoutFor(layout, int(stream->FChannels), stream->FLayoutMask);
        stream->FChannelMask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
        av_channel_layout_uninit(&layout);
    }

    // The bit depth the source was encoded with means something only for lossless codecs.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(audio->codecpar->codec_id);
    if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY)) {
        int bits = audio->codecpar->bits_per_raw_sample;
        if (bits <= 0)
            bits = stream->FCodec->bits_per_raw_sample;
        if (bits <= 0)
            bits = audio->codecpar->bits_per_coded_sample;
        if (bits <= 0)
            bits = av_get_bytes_per_sample(AVSampleFormat(audio->codecpar->format)) * 8;
        stream->FOriginalResolution = uint32_t(std::max(0, bits));
    }

    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0) {
        stream->FDeclaredFrames =
            uint64_t(av_rescale_q(audio->duration, audio->time_base, AVRational{1, int(stream->FRate)}));
        stream->FDeclaredExact = format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        stream->FDeclaredFrames = uint64_t(av_rescale(format->duration, stream->FRate, AV_TIME_BASE));
        stream->FDeclaredExact = false;
    }
    // FFmpeg bounds a WAVE file's data by the file's size, so a file cut short would otherwise look complete.
    const streamend::TDeclaredEnd end =
        streamend::DeclaredEnd(ReaderOf(*stream->FInput), stream->FInput->FSize, format->iformat->name);
    if (end.HeaderFramesKnown) {
        stream->FDeclaredFrames = end.HeaderFrames;
        stream->FDeclaredExact = true;
    }
    stream->FEndsInsidePage = end.EndsInsidePage;
    return stream;
}

bool TAudioStream::Fill()
{
    while (FBufferPosition >= FBuffer.size()) {
        if (FDecoderDone)
            return false;
        DecodeStep();
    }
    return true;
}

void TAudioStream::DecodeStep()
{
    int result = avcodec_receive_frame(FCodec, FFrame);
    if (result == 0) {
        ConvertFrame(FFrame);
        av_frame_unref(FFrame);
        return;
    }
    if (result == AVERROR_EOF) {
        FinishDecoding();
        return;
    }
    if (result != AVERROR(EAGAIN)) {
        ++FDecodeErrors;
        if (FInputDone && ++FErrorsAfterInput > kErrorsAfterInputLimit) {
            FDecoderGaveUp = true;
            FinishDecoding();
        }
        return;
    }
    if (FInputDone) {
        // The decoder asks for input after it was told there is none: nothing more will come.
        FinishDecoding();
        return;
    }
    if (!FPacketHeld) {
        result = av_read_frame(FFormat, FPacket);
        if (result < 0) {
            if (result != AVERROR_EOF)
                FReadError = result;
            FInputDone = true;
            avcodec_send_packet(FCodec, nullptr);
            return;
        }
        if (FPacket->stream_index != FStreamIndex) {
            av_packet_unref(FPacket);
            return;
        }
    }
    result = avcodec_send_packet(FCodec, FPacket);
    if (result == AVERROR(EAGAIN)) {
        FPacketHeld = true;
        return;
    }
    FPacketHeld = false;
    ++FPacketsSent;
    if (result < 0)
        ++FDecodeErrors;
    av_packet_unref(FPacket);
}

bool TAudioStream::ConfigureConverter(AVFrame* frame)
{
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->sample_rate <= 0)
        return false;
    if (FRate == 0) {
        FRate = uint32_t(frame->sample_rate);
        FChannels = uint32_t(channels);
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            FLayoutMask = frame->ch_layout.u.mask;
    }
    AVChannelLayout in{}, out{};
    LayoutFor(in, channels, frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0);
    LayoutFor(out, int(FChannels), FLayoutMask);
    swr_free(&FConverter);
    int result = swr_alloc_set_opts2(&FConverter, &out, AV_SAMPLE_FMT_FLT, int(FRate), &in,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0 || swr_init(FConverter) < 0) {
        swr_free(&FConverter);
        return false;
    }
    FConverterFormat = frame->format;
    FConverterRate = frame->sample_rate;
    FConverterChannels = channels;
    return true;
}

void TAudioStream::ConvertFrame(AVFrame* frame)
{
    if (frame->nb_samples <= 0)
        return;
    if (!FConverter || frame->format != FConverterFormat || frame->sample_rate != FConverterRate ||
        frame->ch_layout.nb_channels != FConverterChannels) {
        // A format change mid-stream (chained Ogg, a broadcast recording): keep what the old converter holds.
        FlushConverter();
        if (!ConfigureConverter(frame)) {
            ++FDecodeErrors;
            return;
        }
    }
    if (FTakeNextTimestamp) {
        FTakeNextTimestamp = false;
        const int64_t timestamp = frame->best_effort_timestamp;
        if (timestamp != AV_NOPTS_VALUE) {
            const int64_t sample =
                av_rescale_q(timestamp - FStartTimestamp, FCodec->pkt_timebase, AVRational{1, int(FRate)});
            FNextSample = uint64_t(std::max<int64_t>(0, sample));
        }
    }
    const int capacity = swr_get_out_samples(FConverter, frame->nb_samples);
    if (capacity <= 0)
        return;
    FConvertScratch.resize(size_t(capacity) * FChannels);
    uint8_t* out[] = {reinterpret_cast<uint8_t*>(FConvertScratch.data())};
    const int produced =
        swr_convert(FConverter, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (produced < 0) {
        ++FDecodeErrors;
        return;
    }
    AppendConverted(FConvertScratch.data(), size_t(produced));
}

void TAudioStream::FlushConverter()
{
    if (!FConverter)
        return;
    for (;;) {
        const int capacity = swr_get_out_samples(FConverter, 0);
        if (capacity <= 0)
            return;
        FConvertScratch.resize(size_t(capacity) * FChannels);
        uint8_t* out[] = {reinterpret_cast<uint8_t*>(FConvertScratch.data())};
        const int produced = swr_convert(FConverter, out, capacity, nullptr, 0);
        if (produced <= 0)
            return;
        AppendConverted(FConvertScratch.data(), size_t(produced));
    }
}

void TAudioStream::AppendConverted(const float* samples, size_t frames)
{
    size_t skip = 0;
    if (FSkipUntil > FNextSample)
        skip = size_t(std::min<uint64_t>(frames, FSkipUntil - FNextSample));
    FNextSample += frames;
    if (skip == frames)
        return;
    if (FBufferPosition >= FBuffer.size()) {
        FBuffer.clear();
        FBufferPosition = 0;
    }
    FBuffer.insert(FBuffer.end(), samples + skip * FChannels, samples + frames * FChannels);
}

void TAudioStream::FinishDecoding()
{
    // A file rewritten or replaced while it was read gives parts of two files, or of none: the stream fails.
    if (FInput->Changed())
        FSourceChanged = true;
    FlushConverter();
    FInputDone = true;
    FDecoderDone = true;
}

size_t TAudioStream::ReadFrames(float* out, size_t frames)
{
    size_t done = 0;
    while (done < frames && Fill()) {
        const size_t available = (FBuffer.size() - FBufferPosition) / FChannels;
        const size_t taken = std::min(available, frames - done);
        std::memcpy(out + done * FChannels, FBuffer.data() + FBufferPosition, taken * FChannels * sizeof(float));
        FBufferPosition += taken * FChannels;
        done += taken;
    }
    FPositionFrames += done;
    return done;
}

bool TAudioStream::IsExhausted()
{
    return !Fill();
}

bool TAudioStream::Failed() const
{
    if (FReadError != 0 || FDecoderGaveUp || FSourceChanged)
        return true;
    // A few rejected packets lose a few milliseconds; a decoder that rejects a good part of the file does not
    // produce the music.
    if (FDecodeErrors > kErrorsAfterInputLimit && uint64_t(FDecodeErrors) * 10 > FPacketsSent)
        return true;
    return ShortOfDeclared() || (FDecoderDone && FEndsInsidePage);
}

bool TAudioStream::ShortOfDeclared() const
{
    if (!FDecoderDone || !FDeclaredExact)
        return false;
    // Lossy codecs trim encoder delay and padding, so their decoded length differs slightly from the header's.
    const uint64_t tolerance = FOriginalResolution > 0 ? FRate / 100 : FRate / 4;
    return FNextSample + tolerance < FDeclaredFrames;
}

uint32_t TAudioStream::EndResult()
{
    if (Failed())
        return Fail(AUDIO_ERROR_DECODE, AUDIO_DATA_ERROR);
    return Fail<uint32_t>(AUDIO_ERROR_ENDED, 0);
}

void TAudioStream::FillStatus(TDecodeStatus& status)
{
    status = TDecodeStatus{};
    status.ended = FDecoderDone && FBufferPosition >= FBuffer.size();
    status.failed = Failed();
    status.readError = FReadError;
    status.decodeErrors = FDecodeErrors;
    status.declaredFrames = FDeclaredFrames;
    status.declaredExact = FDeclaredExact;
    status.decodedFrames = FNextSample;
    if (!status.failed)
        return;
    if (FSourceChanged)
        status.message = "the source changed while it was read";
    else if (FReadError != 0)
        status.message = "read error: " + ErrorText(FReadError);
    else if (FDecodeErrors > 0 && (FDecoderGaveUp || uint64_t(FDecodeErrors) * 10 > FPacketsSent))
        status.message = "the decoder rejected " + std::to_string(FDecodeErrors) + " of " +
                         std::to_string(FPacketsSent) + " packets";
    else if (FEndsInsidePage && !ShortOfDeclared())
        status.message = "the data ends at frame " + std::to_string(FNextSample) + ", inside an Ogg page";
    else
        status.message =
            "the data ends at frame " + std::to_string(FNextSample) + " of " + std::to_string(FDeclaredFrames);
}

void TAudioStream::FillInfo(TChannelInfo& info)
{
    info.freq = FRate;
    info.chans = FChannels;
    info.flags = FFlags;
    info.origres = FOriginalResolution;
    std::snprintf(info.codec, sizeof info.codec, "%s", FCodecName.c_str());
}

void TAudioStream::ResetDecoder()
{
    avcodec_flush_buffers(FCodec);
    swr_free(&FConverter);
    FConverterFormat = -1;
    FConverterRate = 0;
    FConverterChannels = 0;
    if (FPacketHeld)
        av_packet_unref(FPacket);
    FPacketHeld = false;
    FBuffer.clear();
    FBufferPosition = 0;
    FInputDone = false;
    FDecoderDone = false;
    FErrorsAfterInput = 0;
}

bool TAudioStream::SeekFrame(uint64_t frame)
{
    AVStream* audio = FFormat->streams[FStreamIndex];
    // Lossy decoders need some frames before the target to settle (an MP3 frame draws on its predecessors' bits),
    // so the seek lands that much earlier and the frames up to the target are decoded and dropped.
    uint64_t preroll = 0;
    if (FOriginalResolution == 0)
        preroll = std::max<uint64_t>(uint64_t(std::max(0, audio->codecpar->seek_preroll)), FRate / 5);
    const uint64_t landing = frame > preroll ? frame - preroll : 0;
    const int64_t target =
        FStartTimestamp + av_rescale_q(int64_t(landing), AVRational{1, int(FRate)}, audio->time_base);
    // Land on or before the target and decode forward to it, so the position is exact where timestamps allow.
    if (avformat_seek_file(FFormat, FStreamIndex, INT64_MIN, target, target, 0) < 0 &&
        av_seek_frame(FFormat, FStreamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    ResetDecoder();
    // Back at the start, counting decoded frames is exact; elsewhere the first frame's timestamp says where we are.
    FNextSample = landing;
    FTakeNextTimestamp = landing != 0;
    FSkipUntil = frame;
    FPositionFrames = frame;
    return true;
}

} // namespace qmaudio

using namespace qmaudio;

namespace {

HSTREAM CreateStream(bool memory, const void* file, uint64_t offset, uint64_t length, uint32_t flags, bool flacOnly)
{
    try {
        auto input = std::make_unique<TStreamInput>();
        std::string name;
        if (memory) {
            if (!file || length == 0)
                return Fail(AUDIO_ERROR_ILLPARAM, 0u);
            input->FMemory = static_cast<const uint8_t*>(file);
            input->FSize = length;
        } else {
            if (!TextArgument(file, flags, name) || name.empty())
                return Fail(AUDIO_ERROR_FILEOPEN, 0u);
            input->FFile = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (input->FFile < 0)
                return Fail(AUDIO_ERROR_FILEOPEN, 0u);
            struct stat info {};
            // Only regular files: the decoder seeks, and a FIFO or device could block for ever.
            if (fstat(input->FFile, &info) != 0 || !S_ISREG(info.st_mode) || offset > uint64_t(info.st_size))
                return Fail(AUDIO_ERROR_FILEOPEN, 0u);
            input->FPath = name;
            ReadStamp(info, input->FOpened);
            input->FBase = offset;
            input->FSize = uint64_t(info.st_size) - offset;
            if (length > 0)
                input->FSize = std::min(input->FSize, length);
        }
        int error = AUDIO_OK;
        std::shared_ptr<TAudioStream> stream = TAudioStream::Open(std::move(input), name, flacOnly, flags, error);
        if (!stream)
            return Fail(error, 0u);
        SetError(AUDIO_OK);
        return AddHandle(std::move(stream));
    }
    QM_AUDIO_GUARD(0u)
}

} // namespace

HSTREAM DecoderStreamOpen(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags)
{
    return CreateStream(mem, file, offset, length, flags, false);
}

HSTREAM DecoderStreamOpenFlac(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags)
{
    return CreateStream(mem, file, offset, length, flags, true);
}
