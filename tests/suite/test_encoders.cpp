// The encoder plug-ins as a host uses them: loaded by path with their family's full export list, fed a known
// signal in blocks of awkward sizes, and their files decoded back with FFmpeg to check length, rate, channels,
// samples and what each settings text promises. Then the settings panels: shown in a host widget and taken back.

#include "TestModule.h"
#include "standard_downmix.h"
#include "testutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// FFmpeg's notes about timestamps of trimmed samples are not findings of these tests.
[[maybe_unused]] const bool QuietFFmpeg = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();

} // namespace

namespace {

using sxtest::TFamily;
using sxtest::TModule;

QString EncoderPath(const QString& name)
{
    return sxtest::SuiteFolder() + QStringLiteral("encoder/") + name + QStringLiteral(".so");
}

// The input: its sample format and a signal of a few tones and a little deterministic noise per channel, so that
// lossy encoders have something to keep and lossless ones something to predict.
struct TInput {
    int channels = 2;
    int rate = 44100;
    int bits = 16;
    bool isFloat = false;
    int64_t frames = 44100;
    uint32_t channelMask = 0; // the speakers the extensible record names; 0 names none
};

double Signal(int64_t frame, int channel, int rate)
{
    const double t = double(frame) / rate;
    const double f = 440.0 * (1 + channel * 0.5);
    uint32_t x = uint32_t(frame * 2654435761u + uint32_t(channel) * 40503u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    const double noise = (double(x & 0xFFFF) / 65535.0 - 0.5) * 0.01;
    return 0.4 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(2 * M_PI * 3 * f * t) + noise;
}

// The input's bytes in its own format, and the same samples as floats (the exact values the bytes hold).
void MakeInput(const TInput& in, QByteArray& bytes, std::vector<float>& samples)
{
    const int width = in.bits / 8;
    bytes.resize(qsizetype(in.frames * in.channels * width));
    samples.resize(size_t(in.frames * in.channels));
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    for (int64_t f = 0; f < in.frames; ++f) {
        for (int c = 0; c < in.channels; ++c) {
            const size_t i = size_t(f * in.channels + c);
            const double v = Signal(f, c, in.rate);
            if (in.isFloat && in.bits == 64) {
                std::memcpy(out + i * 8, &v, 8);
                samples[i] = float(v);
            } else if (in.isFloat) {
                const float s = float(v);
                std::memcpy(out + i * 4, &s, 4);
                samples[i] = s;
            } else {
                const double scale = std::ldexp(1.0, in.bits - 1);
                const auto q = int32_t(std::lround(v * scale));
                // 8-bit WAVE samples are unsigned, centred on 128.
                const uint32_t stored = in.bits == 8 ? uint32_t(q + 128) : uint32_t(q);
                for (int b = 0; b < width; ++b)
                    out[i * size_t(width) + size_t(b)] = uint8_t(stored >> (8 * b));
                samples[i] = float(q / scale);
            }
        }
    }
}

// A WAVEFORMATEXTENSIBLE for the input, extensible above two channels as a host makes it.
WAVEFORMATEXTENSIBLE FormatOf(const TInput& in)
{
    WAVEFORMATEXTENSIBLE f{};
    const uint16_t tag = in.isFloat ? SX_WAVE_FORMAT_IEEE_FLOAT : SX_WAVE_FORMAT_PCM;
    f.Format.wFormatTag = in.channels > 2 ? SX_WAVE_FORMAT_EXTENSIBLE : tag;
    f.Format.nChannels = uint16_t(in.channels);
    f.Format.nSamplesPerSec = uint32_t(in.rate);
    f.Format.wBitsPerSample = uint16_t(in.bits);
    f.Format.nBlockAlign = uint16_t(in.channels * in.bits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    if (in.channels > 2) {
        f.Format.cbSize = 22;
        static const uint8_t guid[16] = {0,    0,    0,    0,    0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        uint8_t bytes[16];
        std::memcpy(bytes, guid, 16);
        bytes[0] = uint8_t(tag);
        static_assert(sizeof(f) == 40);
        auto* raw = reinterpret_cast<uint8_t*>(&f);
        raw[18] = uint8_t(in.bits);
        raw[19] = 0;
        for (int b = 0; b < 4; ++b)
            raw[20 + b] = uint8_t(in.channelMask >> (8 * b));
        std::memcpy(raw + 24, bytes, 16);
    }
    return f;
}

// Error lines an instance writes, read from the pipe its log record names.
class TErrorPipe {
public:
    TErrorPipe()
    {
        if (pipe2(FFds, O_CLOEXEC | O_NONBLOCK) != 0)
            FFds[0] = FFds[1] = -1;
        FLog = {FFds[1], 0, 0};
    }
    ~TErrorPipe()
    {
        for (int fd : FFds)
            if (fd >= 0)
                close(fd);
    }
    const SX_MESSAGE_LOG* Log() const { return &FLog; }
    QString Text()
    {
        QByteArray all;
        char buffer[4096];
        for (ssize_t n; (n = read(FFds[0], buffer, sizeof buffer)) > 0;)
            all.append(buffer, n);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(all.constData()), all.size() / 2);
    }

private:
    int FFds[2] = {-1, -1};
    SX_MESSAGE_LOG FLog{};
};

// One encoder module with an instance.
class TEncoder {
public:
    explicit TEncoder(const QString& name) : FModule(EncoderPath(name), TFamily::Encoder)
    {
        if (FModule.Loaded())
            FInstance = FModule.Fn<PFN_SX_ENC_Create>("ENC_Create")(FErrors.Log());
    }
    ~TEncoder()
    {
        if (FInstance)
            FModule.Fn<PFN_SX_ENC_Destroy>("ENC_Destroy")(FInstance);
    }
    bool Ready() const { return FInstance != 0; }
    QString Missing() const { return FModule.Missing(); }
    template <class T> T Fn(const char* name) const { return FModule.Fn<T>(name); }
    SX_INSTANCE Instance() const { return FInstance; }
    QString Errors() { return FErrors.Text(); }

    // Begins a conversion; the job record (and the texts it points at) stays with this object.
    bool Begin(const QString& path, const QString& settings, const TInput& in)
    {
        FPath = path.toStdU16String();
        FSettings = settings.toStdU16String();
        FJob = SX_ENCODER_JOB{};
        FJob.Path = FPath.c_str();
        FJob.Settings = FSettings.c_str();
        FJob.FormatData = FormatOf(in);
        FJob.Format = &FJob.FormatData;
        return Fn<PFN_SX_ENC_BeginConversion>("ENC_BeginConversion")(FInstance, &FJob) != 0;
    }
    // Feeds the bytes in blocks of a size that splits sample frames, as a host's buffer size may.
    bool Feed(const QByteArray& bytes, int blockBytes = 1001)
    {
        for (qsizetype at = 0; at < bytes.size(); at += blockBytes) {
            SX_ENCODER_BLOCK block{};
            block.Data = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
            block.ByteCount = uint32_t(std::min<qsizetype>(blockBytes, bytes.size() - at));
            std::memcpy(block.JobBytes, &FJob.FormatData, sizeof block.JobBytes);
            block.IsLast = at + blockBytes >= bytes.size();
            if (!Fn<PFN_SX_ENC_EncodeBlock>("ENC_EncodeBlock")(FInstance, &block))
                return false;
        }
        return true;
    }
    bool End(int32_t abandon = 0)
    {
        return Fn<PFN_SX_ENC_EndConversion>("ENC_EndConversion")(FInstance, &FJob, &abandon) != 0;
    }

private:
    TErrorPipe FErrors;
    TModule FModule;
    SX_INSTANCE FInstance = 0;
    std::u16string FPath, FSettings;
    SX_ENCODER_JOB FJob{};
};

// What FFmpeg reads from a file: the first audio stream, decoded to interleaved floats.
struct TDecoded {
    QString error;
    QString codec;
    int channels = 0;
    int rate = 0;
    int64_t bitRate = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    QByteArray header;               // the codec's header as the container holds it (Opus: the OpusHead packet)
    std::vector<AVChannel> speakers; // the speaker of each decoded channel, as FFmpeg names it
    std::vector<float> samples;      // in the file's channel order as FFmpeg hands it back, nothing remixed
    int64_t Frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

TDecoded Decode(const QString& path)
{
    TDecoded d;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        d.error = QStringLiteral("FFmpeg cannot open the file");
        return d;
    }
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&]() {
        while (avcodec_receive_frame(codec, frame) == 0) {
            if (!swr) {
                for (int c = 0; c < d.channels; ++c)
                    d.speakers.push_back(av_channel_layout_channel_from_index(&frame->ch_layout, unsigned(c)));
                swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT, d.rate, &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
                swr_init(swr);
            }
            const size_t before = d.samples.size();
            d.samples.resize(before + size_t(frame->nb_samples) * size_t(d.channels));
            auto* out = reinterpret_cast<uint8_t*>(d.samples.data() + before);
            const int got = swr_convert(swr, &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            d.samples.resize(before + size_t(std::max(got, 0)) * size_t(d.channels));
        }
    };
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                           : -1;
    if (stream < 0) {
        d.error = QStringLiteral("No audio stream");
    } else {
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, par);
        if (!decoder || avcodec_open2(codec, decoder, nullptr) < 0) {
            d.error = QStringLiteral("No decoder");
        } else {
            d.codec = QString::fromLatin1(decoder->name);
            d.channels = par->ch_layout.nb_channels;
            d.rate = par->sample_rate;
            d.bitRate = par->bit_rate;
            d.sampleFormat = AVSampleFormat(par->format);
            d.header = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) == 0)
                    drain();
                av_packet_unref(packet);
            }
            avcodec_send_packet(codec, nullptr);
            drain();
        }
    }
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return d;
}

// How closely the decoded signal follows the input: the ratio of the input's power to the power of the
// difference, in dB, over the frames both hold (for lossy codecs after finding their delay, if any).
double SignalToNoise(const std::vector<float>& a, const std::vector<float>& b, int channels)
{
    const size_t n = std::min(a.size(), b.size()) / size_t(channels) * size_t(channels);
    double power = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        power += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return noise == 0 ? 1000 : 10 * std::log10(power / noise);
}

// ---- round trips ----

struct TRoundTrip {
    const char* name;
    const char* encoder;
    const char* settings;
    TInput input;
    const char* codec;  // FFmpeg's decoder for the file
    int channels;       // decoded channel count
    int rate;           // decoded rate
    int64_t frameSlack; // how far the decoded length may be from the input's (scaled to the decoded rate)
    double minimumSnr;  // dB
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE; // checked when given
};

class RoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(RoundTrip, DecodesBackToTheSignal)
{
    const TRoundTrip& c = GetParam();
    TEncoder encoder(QString::fromUtf8(c.encoder));
    ASSERT_TRUE(encoder.Ready()) << encoder.Missing().toStdString();
    SX_QUERY query{};
    ASSERT_NE(encoder.Fn<PFN_SX_ENC_Get>("ENC_Get")(encoder.Instance(), u"Extension", &query), 0);
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("out") + QString::fromUtf16(query.Extension);

    QByteArray bytes;
    std::vector<float> samples;
    MakeInput(c.input, bytes, samples);
    ASSERT_TRUE(encoder.Begin(path, QString::fromUtf8(c.settings), c.input)) << encoder.Errors().toStdString();
    ASSERT_TRUE(encoder.Feed(bytes)) << encoder.Errors().toStdString();
    ASSERT_TRUE(encoder.End()) << encoder.Errors().toStdString();
    EXPECT_TRUE(encoder.Errors().isEmpty()) << encoder.Errors().toStdString();

    const TDecoded d = Decode(path);
    ASSERT_TRUE(d.error.isEmpty()) << d.error.toStdString();
    EXPECT_EQ(d.codec.toStdString(), c.codec);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);
    if (c.sampleFormat != AV_SAMPLE_FMT_NONE) {
        EXPECT_EQ(d.sampleFormat, c.sampleFormat);
    }
    const int64_t expected = c.input.frames * c.rate / c.input.rate;
    // Exact, lossy formats included: the encoders record their delay and padding (LAME tag, Ogg granule positions,
    // Opus pre-skip), so a gapless player gets back every frame and no more.
    EXPECT_EQ(d.Frames(), expected);
    if (c.minimumSnr > 0 && d.channels == c.input.channels && d.rate == c.input.rate) {
        EXPECT_GE(SignalToNoise(samples, d.samples, d.channels), c.minimumSnr);
    }
}

const TInput kStereo16{2, 44100, 16, false, 44100};
const TInput kMonoFloat48{1, 48000, 32, true, 30000};
const TInput kSurround24{6, 48000, 24, false, 24000};
const TInput kStereo8{2, 22050, 8, false, 11025};
const TInput kStereoDouble{2, 44100, 64, true, 20000};

INSTANTIATE_TEST_SUITE_P(
    Encoders, RoundTrip,
    ::testing::Values(
        // Lossless: every sample comes back (to the precision of the stored format).
        TRoundTrip{"WaveAsSource", "Wave", "", kStereo16, "pcm_s16le", 2, 44100, 200, AV_SAMPLE_FMT_S16},
        TRoundTrip{"WaveSurround24", "Wave", "", kSurround24, "pcm_s24le", 6, 48000, 200, AV_SAMPLE_FMT_S32},
        TRoundTrip{"WaveTo24Bits", "Wave", "-b 24", kStereo16, "pcm_s24le", 2, 44100, 200, AV_SAMPLE_FMT_S32},
        TRoundTrip{"WaveTo8Bits", "Wave", "-b 8", kStereo16, "pcm_u8", 2, 44100, 30, AV_SAMPLE_FMT_U8},
        TRoundTrip{"WaveToFloat", "Wave", "--float", kStereo16, "pcm_f32le", 2, 44100, 200, AV_SAMPLE_FMT_FLT},
        TRoundTrip{"WaveFromDouble", "Wave", "", kStereoDouble, "pcm_f64le", 2, 44100, 200},
        TRoundTrip{"WaveFrom8Bits", "Wave", "-b 16", kStereo8, "pcm_s16le", 2, 22050, 200},
        TRoundTrip{"FlacStereo16", "FLAC", "-8", kStereo16, "flac", 2, 44100, 200, AV_SAMPLE_FMT_S16},
        TRoundTrip{"FlacMonoFloat", "FLAC", "", kMonoFloat48, "flac", 1, 48000, 100, AV_SAMPLE_FMT_S32},
        TRoundTrip{"FlacSurround24", "FLAC", "-0 -V", kSurround24, "flac", 6, 48000, 200},
        // Lossy: the length within what the format can mark, the tones clearly kept.
        TRoundTrip{"Mp3Vbr", "mp3 (Lame)", "-V 6", kStereo16, "mp3float", 2, 44100, 10},
        TRoundTrip{"Mp3MonoDownmix", "mp3 (Lame)", "-b 128 -m m", kStereo16, "mp3float", 1, 44100, 0},
        TRoundTrip{"Mp3Resampled", "mp3 (Lame)", "--abr 96 --resample 22.05", kStereo16, "mp3float", 2, 22050, 0},
        TRoundTrip{"Mp3FromFloatMono", "mp3 (Lame)", "", kMonoFloat48, "mp3float", 1, 48000, 10},
        TRoundTrip{"VorbisQuality", "Ogg Vorbis", "-q 4", kStereo16, "vorbis", 2, 44100, 15},
        TRoundTrip{"VorbisSurround", "Ogg Vorbis", "-b 192", kSurround24, "vorbis", 6, 48000, 10},
        TRoundTrip{"OpusStereo", "Opus", "--bitrate 96", kStereo16, "opus", 2, 48000, 0},
        TRoundTrip{"OpusSurroundHardCbr", "Opus", "--bitrate 256 --hard-cbr", kSurround24, "opus", 6, 48000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- speaker positions ----

// Vorbis and Opus store surround channels in an order of their own, WAVE names the speakers in its header; whatever
// the encoders are handed in WAVE order must come back on the same speaker. One tone at a time on one input channel,
// the file decoded by FFmpeg (which hands the channels back in its own order and names the speaker of each): the tone
// has to be on the speaker the input channel stands for. A low tone, so the LFE channel keeps it too.
struct TSpeakerCase {
    const char* name;
    int channels;
    const char* input;  // the speakers of the input's mask, FFmpeg's names in WAVE order; empty for no mask
    const char* vorbis; // the speaker FFmpeg must find each input channel's tone on
    const char* opus;   // the same for Opus; empty: a file of channels without positions, each tone on its channel
    int opusFamily, opusStreams, opusCoupled; // the OpusHead's mapping
};

std::vector<AVChannel> Speakers(const char* names)
{
    std::vector<AVChannel> speakers;
    for (const QString& name : QString::fromLatin1(names).split(u' ', Qt::SkipEmptyParts))
        speakers.push_back(av_channel_from_string(name.toLatin1().constData()));
    return speakers;
}

QString SpeakerName(AVChannel speaker)
{
    char name[32] = "";
    av_channel_name(name, sizeof name, speaker);
    return QString::fromLatin1(name);
}

class SpeakerPositions : public ::testing::TestWithParam<TSpeakerCase> {};

TEST_P(SpeakerPositions, EachToneStaysOnItsSpeaker)
{
    const TSpeakerCase& c = GetParam();
    TInput in{c.channels, 48000, 16, false, 24000};
    for (const AVChannel speaker : Speakers(c.input)) {
        ASSERT_GE(speaker, 0);
        in.channelMask |= 1u << speaker;
    }
    const QString folder = testutils::MakeScratchFolder();
    for (const char* encoderName : {"Ogg Vorbis", "Opus", "Wave"}) {
        const bool opus = std::strcmp(encoderName, "Opus") == 0;
        // WAVE keeps the speakers the input names, and names the usual ones when it names none.
        const bool wave = std::strcmp(encoderName, "Wave") == 0;
        const std::vector<AVChannel> expected = Speakers(opus ? c.opus : wave && *c.input ? c.input : c.vorbis);
        for (int channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE(QStringLiteral("%1, tone on input channel %2").arg(encoderName).arg(channel).toStdString());
            QByteArray bytes(qsizetype(in.frames * in.channels * 2), '\0');
            auto* samples = reinterpret_cast<int16_t*>(bytes.data());
            for (int64_t f = 0; f < in.frames; ++f)
                samples[f * in.channels + channel] =
                    int16_t(std::lround(16000 * std::sin(2 * M_PI * 80 * f / 48000.0)));
            const QString path = folder + QStringLiteral("tone");
            TEncoder encoder(QString::fromUtf8(encoderName));
            ASSERT_TRUE(encoder.Ready()) << encoder.Missing().toStdString();
            ASSERT_TRUE(encoder.Begin(path, QString(), in)) << encoder.Errors().toStdString();
            ASSERT_TRUE(encoder.Feed(bytes, 4096)) << encoder.Errors().toStdString();
            ASSERT_TRUE(encoder.End()) << encoder.Errors().toStdString();

            const TDecoded d = Decode(path);
            ASSERT_TRUE(d.error.isEmpty()) << d.error.toStdString();
            ASSERT_EQ(d.channels, c.channels);
            ASSERT_EQ(int(d.speakers.size()), c.channels);
            std::vector<double> energy(size_t(c.channels), 0.0);
            for (size_t i = 0; i < d.samples.size(); ++i)
                energy[i % size_t(c.channels)] += double(d.samples[i]) * d.samples[i];
            const auto loudest = int(std::max_element(energy.begin(), energy.end()) - energy.begin());
            if (expected.empty()) {
                EXPECT_EQ(loudest, channel);
                EXPECT_EQ(d.speakers[size_t(channel)], AV_CHAN_NONE) << "channels without positions were expected";
            } else {
                ASSERT_EQ(int(expected.size()), c.channels);
                EXPECT_EQ(SpeakerName(d.speakers[size_t(loudest)]).toStdString(),
                          SpeakerName(expected[size_t(channel)]).toStdString());
            }
            // The tone is on that speaker alone, not spread over its neighbours.
            for (int other = 0; other < c.channels; ++other) {
                if (other != loudest) {
                    EXPECT_LT(energy[size_t(other)] * 100, energy[size_t(loudest)]) << "channel " << other;
                }
            }
            if (opus) {
                ASSERT_GE(d.header.size(), 21);
                EXPECT_EQ(uint8_t(d.header[18]), c.opusFamily);
                EXPECT_EQ(uint8_t(d.header[19]), c.opusStreams);
                EXPECT_EQ(uint8_t(d.header[20]), c.opusCoupled);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, SpeakerPositions,
    ::testing::Values(
        TSpeakerCase{"Surround3", 3, "FL FR FC", "FL FR FC", "FL FR FC", 1, 2, 1},
        TSpeakerCase{"Quad", 4, "FL FR BL BR", "FL FR BL BR", "FL FR BL BR", 1, 2, 2},
        TSpeakerCase{"QuadSide", 4, "FL FR SL SR", "FL FR BL BR", "FL FR BL BR", 1, 2, 2},
        TSpeakerCase{"Five", 5, "FL FR FC BL BR", "FL FR FC BL BR", "FL FR FC BL BR", 1, 3, 2},
        TSpeakerCase{"FiveOne", 6, "FL FR FC LFE BL BR", "FL FR FC LFE BL BR", "FL FR FC LFE BL BR", 1, 4, 2},
        // FFmpeg reads FLAC's 5.1 with its surrounds at the sides.
        TSpeakerCase{"FiveOneSide", 6, "FL FR FC LFE SL SR", "FL FR FC LFE BL BR", "FL FR FC LFE BL BR", 1, 4, 2},
        TSpeakerCase{"FiveOneWithoutMask", 6, "", "FL FR FC LFE BL BR", "FL FR FC LFE BL BR", 1, 4, 2},
        TSpeakerCase{"SixOne", 7, "FL FR FC LFE BC SL SR", "FL FR FC LFE BC SL SR", "FL FR FC LFE BC SL SR", 1, 4, 3},
        TSpeakerCase{"SevenOne", 8, "FL FR FC LFE BL BR SL SR", "FL FR FC LFE BL BR SL SR", "FL FR FC LFE BL BR SL SR",
                     1, 5, 3},
        TSpeakerCase{"SevenOneWithoutMask", 8, "", "FL FR FC LFE BL BR SL SR", "FL FR FC LFE BL BR SL SR", 1, 5, 3},
        // A layout these formats have no places for keeps the input's order: Vorbis has no way to say so, Opus
        // marks its channels as having no positions.
        TSpeakerCase{"TwoOneKeepsItsOrder", 3, "FL FR LFE", "FL FC FR", "", 255, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- surround to MP3 ----

// MP3 holds stereo at most: a surround source is mixed down with the standard downmix, the table the built-in
// converter's engine is measured against too. One tone at a time on one input channel, the MP3 decoded by FFmpeg:
// its level on each side is that channel's gain.
using TDownmixCase = testutils::TStandardDownmix;

class SurroundToMp3 : public ::testing::TestWithParam<TDownmixCase> {};

TEST_P(SurroundToMp3, GivesTheStandardStereoDownmix)
{
    const TDownmixCase& c = GetParam();
    TInput in{c.Channels(), 48000, 16, false, 24000, c.speakers};
    const QString folder = testutils::MakeScratchFolder();
    const double amplitude = 0.5;
    for (int channel = 0; channel < c.Channels(); ++channel) {
        SCOPED_TRACE(QStringLiteral("tone on input channel %1").arg(channel).toStdString());
        QByteArray bytes(qsizetype(in.frames * in.channels * 2), '\0');
        auto* samples = reinterpret_cast<int16_t*>(bytes.data());
        for (int64_t f = 0; f < in.frames; ++f)
            samples[f * in.channels + channel] =
                int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * 1000 * f / 48000.0)));
        const QString path = folder + QStringLiteral("downmix.mp3");
        TEncoder encoder(QStringLiteral("mp3 (Lame)"));
        ASSERT_TRUE(encoder.Ready()) << encoder.Missing().toStdString();
        ASSERT_TRUE(encoder.Begin(path, QStringLiteral("-b 320"), in)) << encoder.Errors().toStdString();
        ASSERT_TRUE(encoder.Feed(bytes, 4096)) << encoder.Errors().toStdString();
        ASSERT_TRUE(encoder.End()) << encoder.Errors().toStdString();

        const TDecoded d = Decode(path);
        ASSERT_TRUE(d.error.isEmpty()) << d.error.toStdString();
        ASSERT_EQ(d.channels, 2);
        ASSERT_GT(d.Frames(), in.frames / 2);
        // The level of the steady middle, away from the encoder's start and end.
        double left = 0, right = 0;
        const int64_t from = d.Frames() / 4, to = d.Frames() * 3 / 4;
        for (int64_t f = from; f < to; ++f) {
            left += double(d.samples[size_t(f * 2)]) * d.samples[size_t(f * 2)];
            right += double(d.samples[size_t(f * 2 + 1)]) * d.samples[size_t(f * 2 + 1)];
        }
        const double toneRms = amplitude / M_SQRT2;
        const auto [wantLeft, wantRight] = c.gains[size_t(channel)];
        EXPECT_NEAR(std::sqrt(left / double(to - from)) / toneRms, wantLeft / c.loudest, 0.02);
        EXPECT_NEAR(std::sqrt(right / double(to - from)) / toneRms, wantRight / c.loudest, 0.02);
    }
}

// The standard layouts, and 5.1 from a stream that names no speakers (taken as the usual 5.1).
std::vector<TDownmixCase> SurroundToMp3Cases()
{
    std::vector<TDownmixCase> cases = testutils::StandardDownmixes();
    TDownmixCase unnamed = cases.front();
    unnamed.name = "FivePointOneWithoutMask";
    unnamed.speakers = 0;
    cases.push_back(unnamed);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Encoders, SurroundToMp3, ::testing::ValuesIn(SurroundToMp3Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what settings texts promise ----

qint64 EncodedSize(const char* encoderName, const QString& settings, const TInput& in, TDecoded* decoded = nullptr)
{
    TEncoder encoder(QString::fromUtf8(encoderName));
    if (!encoder.Ready())
        return -1;
    QByteArray bytes;
    std::vector<float> samples;
    MakeInput(in, bytes, samples);
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("sized");
    if (!encoder.Begin(path, settings, in) || !encoder.Feed(bytes, 65536) || !encoder.End())
        return -1;
    if (decoded)
        *decoded = Decode(path);
    return QFileInfo(path).size();
}

struct TSmallerLarger {
    const char* name;
    const char* encoder;
    const char* smaller; // settings that must give the smaller file
    const char* larger;
    double ratio; // at least this much larger
};

class SettingsOrderSize : public ::testing::TestWithParam<TSmallerLarger> {};

TEST_P(SettingsOrderSize, AsTheSettingsSay)
{
    const TSmallerLarger& c = GetParam();
    const TInput in{2, 44100, 16, false, 44100 * 3};
    const qint64 small = EncodedSize(c.encoder, QString::fromUtf8(c.smaller), in);
    const qint64 large = EncodedSize(c.encoder, QString::fromUtf8(c.larger), in);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    EXPECT_GE(double(large), double(small) * c.ratio) << small << " vs " << large;
}

INSTANTIATE_TEST_SUITE_P(Encoders, SettingsOrderSize,
                         ::testing::Values(TSmallerLarger{"Mp3Cbr", "mp3 (Lame)", "-b 64", "-b 320", 4.0},
                                           TSmallerLarger{"Mp3Vbr", "mp3 (Lame)", "-V 9", "-V 0", 1.5},
                                           TSmallerLarger{"Mp3Abr", "mp3 (Lame)", "--abr 96", "--abr 256", 2.0},
                                           TSmallerLarger{"VorbisQuality", "Ogg Vorbis", "-q 0", "-q 9", 2.0},
                                           TSmallerLarger{"OpusBitrate", "Opus", "--bitrate 32", "--bitrate 160", 3.0},
                                           TSmallerLarger{"FlacLevel", "FLAC", "-8", "-0", 1.01},
                                           TSmallerLarger{"WaveBits", "Wave", "-b 16", "-b 24", 1.49}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderSettings, ConstantBitratesAreKept)
{
    const TInput in{2, 44100, 16, false, 44100 * 2};
    for (const int kbps : {96, 192}) {
        TDecoded d;
        ASSERT_GT(EncodedSize("mp3 (Lame)", QStringLiteral("-b %1").arg(kbps), in, &d), 0);
        EXPECT_EQ(d.bitRate, kbps * 1000);
        ASSERT_GT(EncodedSize("Ogg Vorbis", QStringLiteral("--managed -b %1").arg(kbps), in, &d), 0);
        EXPECT_EQ(d.bitRate, kbps * 1000);
    }
    // lame's own preset names work as they do on its command line: "insane" is 320 kbps constant.
    TDecoded d;
    ASSERT_GT(EncodedSize("mp3 (Lame)", QStringLiteral("--preset insane"), in, &d), 0);
    EXPECT_EQ(d.bitRate, 320000);
}

// ---- failures ----

struct TBadSettings {
    const char* name;
    const char* encoder;
    const char* settings;
    TInput input;
    const char* errorPart; // a part of the error line
};

class BadSettings : public ::testing::TestWithParam<TBadSettings> {};

TEST_P(BadSettings, RefusedClearlyAndNothingIsLost)
{
    const TBadSettings& c = GetParam();
    TEncoder encoder(QString::fromUtf8(c.encoder));
    ASSERT_TRUE(encoder.Ready());
    // A file already at the destination stays as it was: refusing the settings must not clobber it.
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("existing");
    ASSERT_TRUE(testutils::WriteFile(path, "keep me"));
    EXPECT_FALSE(encoder.Begin(path, QString::fromUtf8(c.settings), c.input));
    const QString errors = encoder.Errors();
    EXPECT_TRUE(errors.contains(QString::fromUtf8(c.errorPart))) << errors.toStdString();
    EXPECT_TRUE(errors.endsWith(QStringLiteral("\r\n"))) << errors.toStdString();
    EXPECT_EQ(testutils::ReadFile(path), QByteArray("keep me"));
    // The instance is still usable, and the text is refused by ENC_Set as well.
    const std::u16string text = QString::fromUtf8(c.settings).toStdU16String();
    SX_QUERY query{};
    query.Extension = text.c_str();
    if (c.input.channels <= 2) { // a channel count is not a settings problem
        EXPECT_EQ(encoder.Fn<PFN_SX_ENC_Set>("ENC_Set")(encoder.Instance(), u"Settings", &query), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, BadSettings,
    ::testing::Values(TBadSettings{"Mp3QualityOutOfRange", "mp3 (Lame)", "-V 12", kStereo16, "-V"},
                      TBadSettings{"Mp3UnknownOption", "mp3 (Lame)", "--bogus", kStereo16, "--bogus"},
                      TBadSettings{"Mp3NoBitrate", "mp3 (Lame)", "-b 100", kStereo16, "100"},
                      TBadSettings{"Mp3MissingValue", "mp3 (Lame)", "-V", kStereo16, "needs a value"},
                      // Speakers the stereo downmix has no place for (the front heights).
                      TBadSettings{"Mp3SurroundWithHeights", "mp3 (Lame)", "",
                                   TInput{6, 48000, 24, false, 24000, 0x3 | 0x4 | 0x8 | 0x1000 | 0x4000},
                                   "no place for its speaker TFL"},
                      TBadSettings{"FlacLevelNine", "FLAC", "-9", kStereo16, "-9"},
                      TBadSettings{"VorbisQuality", "Ogg Vorbis", "-q 11", kStereo16, "-q"},
                      TBadSettings{"VorbisUnmatchedQuote", "Ogg Vorbis", "-q \"4", kStereo16, "quote"},
                      TBadSettings{"OpusBitrate", "Opus", "--bitrate 1", kStereo16, "--bitrate"},
                      TBadSettings{"OpusComplexity", "Opus", "--comp eleven", kStereo16, "eleven"},
                      TBadSettings{"WaveOddBits", "Wave", "-b 12", kStereo16, "12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderFailures, BadFormatsAndFoldersAreRefused)
{
    TEncoder encoder(QStringLiteral("FLAC"));
    ASSERT_TRUE(encoder.Ready());
    const QString folder = testutils::MakeScratchFolder();
    TInput twelveBits = kStereo16;
    twelveBits.bits = 12;
    EXPECT_FALSE(encoder.Begin(folder + QStringLiteral("a.flac"), QString(), twelveBits));
    const QString refusal = encoder.Errors();
    EXPECT_TRUE(refusal.contains(QStringLiteral("12 bits"))) << refusal.toStdString();
    EXPECT_FALSE(encoder.Begin(folder + QStringLiteral("missing/a.flac"), QString(), kStereo16));
    EXPECT_TRUE(encoder.Errors().contains(QStringLiteral("Cannot create"))) << encoder.Errors().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("a.flac")));
    // A block before any conversion is an error, not a crash.
    SX_ENCODER_BLOCK block{};
    EXPECT_EQ(encoder.Fn<PFN_SX_ENC_EncodeBlock>("ENC_EncodeBlock")(encoder.Instance(), &block), 0);
}

// A write that fails is named by the system's reason, not by the library's state, whichever call of the conversion
// meets it. The output is a link to /dev/full, where every write fails as on a full disk; the failed conversion
// removes the link, never the device.
TEST(EncoderFailures, FullDiskIsNamed)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        GTEST_SKIP() << "no writable /dev/full on this system";
    const QString space = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QByteArray bytes;
    std::vector<float> samples;
    MakeInput(kStereo16, bytes, samples);
    const QString folder = testutils::MakeScratchFolder();
    for (const char* name : {"mp3 (Lame)", "FLAC", "Ogg Vorbis", "Opus", "Wave"}) {
        SCOPED_TRACE(name);
        const QString output = folder + QStringLiteral("full");
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), output));
        TEncoder encoder(QString::fromUtf8(name));
        ASSERT_TRUE(encoder.Ready()) << encoder.Missing().toStdString();
        const bool converted =
            encoder.Begin(output, QString(), kStereo16) && encoder.Feed(bytes, 4096) && encoder.End();
        EXPECT_FALSE(converted);
        const QString errors = encoder.Errors();
        EXPECT_TRUE(errors.contains(space)) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("CLIENT_ERROR"))) << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output) || QFileInfo(output).isSymLink()) << "the failed output was left";
        QFile::remove(output);
    }
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/full")).exists());
}

// A cancelled conversion and an instance destroyed mid-way both leave no file behind.
TEST(EncoderFailures, UnfinishedFilesAreRemoved)
{
    for (const char* name : {"mp3 (Lame)", "FLAC", "Ogg Vorbis", "Opus", "Wave"}) {
        SCOPED_TRACE(name);
        QByteArray bytes;
        std::vector<float> samples;
        MakeInput(kStereo16, bytes, samples);
        const QString folder = testutils::MakeScratchFolder();
        {
            TEncoder encoder(QString::fromUtf8(name));
            ASSERT_TRUE(encoder.Begin(folder + QStringLiteral("cancelled"), QString(), kStereo16));
            ASSERT_TRUE(encoder.Feed(bytes.left(bytes.size() / 2), 4096));
            EXPECT_TRUE(encoder.End(1));
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("cancelled")));
            // The same instance converts again afterwards.
            ASSERT_TRUE(encoder.Begin(folder + QStringLiteral("again"), QString(), kStereo16));
            ASSERT_TRUE(encoder.Feed(bytes, 4096));
            EXPECT_TRUE(encoder.End());
            EXPECT_GT(QFileInfo(folder + QStringLiteral("again")).size(), 0);
        }
        {
            TEncoder encoder(QString::fromUtf8(name));
            ASSERT_TRUE(encoder.Begin(folder + QStringLiteral("dropped"), QString(), kStereo16));
            ASSERT_TRUE(encoder.Feed(bytes.left(8192), 4096));
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("dropped")));
    }
}

// ---- the module interface ----

TEST(EncoderModules, LoadWithTheirExtensionsAndIcons)
{
    const struct {
        const char* name;
        const char16_t* extension;
    } modules[] = {
        {"mp3 (Lame)", u".mp3"}, {"FLAC", u".flac"}, {"Ogg Vorbis", u".ogg"}, {"Opus", u".opus"}, {"Wave", u".wav"}};
    for (const auto& m : modules) {
        SCOPED_TRACE(m.name);
        TEncoder encoder(QString::fromUtf8(m.name));
        ASSERT_TRUE(encoder.Ready()) << encoder.Missing().toStdString();
        SX_QUERY query{};
        ASSERT_NE(encoder.Fn<PFN_SX_ENC_Get>("ENC_Get")(encoder.Instance(), u"Extension", &query), 0);
        EXPECT_EQ(QString::fromUtf16(query.Extension), QString::fromUtf16(m.extension));
        SX_QUERY other{};
        EXPECT_EQ(encoder.Fn<PFN_SX_ENC_Get>("ENC_Get")(encoder.Instance(), u"Decodes", &other), 0);
        const QString icon =
            sxtest::SuiteFolder() + QStringLiteral("encoder/") + QString::fromUtf8(m.name) + QStringLiteral(".png");
        EXPECT_FALSE(QImage(icon).isNull()) << icon.toStdString();
    }
}

TEST(EncoderModules, SettingsHeldBySetAndGet)
{
    TEncoder encoder(QStringLiteral("mp3 (Lame)"));
    ASSERT_TRUE(encoder.Ready());
    auto set = [&](const char16_t* text) {
        SX_QUERY q{};
        q.Extension = text;
        return encoder.Fn<PFN_SX_ENC_Set>("ENC_Set")(encoder.Instance(), u"Settings", &q);
    };
    auto get = [&] {
        SX_QUERY q{};
        EXPECT_NE(encoder.Fn<PFN_SX_ENC_Get>("ENC_Get")(encoder.Instance(), u"Settings", &q), 0);
        return QString::fromUtf16(q.Extension);
    };
    EXPECT_NE(set(u"-V 2 -q 0"), 0);
    EXPECT_EQ(get(), QStringLiteral("-V 2 -q 0"));
    EXPECT_EQ(set(u"-V ten"), 0);
    EXPECT_EQ(get(), QStringLiteral("-V 2 -q 0"));
    const QString refusal = encoder.Errors();
    EXPECT_TRUE(refusal.contains(QStringLiteral("ten"))) << refusal.toStdString();
    // Settings given while a conversion runs are held for later and leave that conversion alone.
    QByteArray bytes;
    std::vector<float> samples;
    MakeInput(kStereo16, bytes, samples);
    const QString path = testutils::MakeScratchFolder() + QStringLiteral("running.mp3");
    ASSERT_TRUE(encoder.Begin(path, QStringLiteral("-b 96"), kStereo16));
    ASSERT_TRUE(encoder.Feed(bytes.left(bytes.size() / 2), 4096));
    EXPECT_NE(set(u"-V 2 -q 0"), 0);
    ASSERT_TRUE(encoder.Feed(bytes.mid(bytes.size() / 2), 4096));
    ASSERT_TRUE(encoder.End());
    const TDecoded d = Decode(path);
    EXPECT_EQ(d.bitRate, 96000);
    // lame, as on its command line, may pick a lower output rate for a low bitrate: the length is the input's at
    // that rate.
    ASSERT_GT(d.rate, 0);
    EXPECT_EQ(d.Frames(), kStereo16.frames * d.rate / kStereo16.rate);
    // Without a panel shown, taking the panel back answers the held text.
    EXPECT_EQ(QString::fromUtf16(
                  encoder.Fn<PFN_SX_ENC_RemoveConfigBit>("ENC_RemoveConfigBit")(encoder.Instance(), nullptr, 0, 0)),
              QStringLiteral("-V 2 -q 0"));
}

// ---- settings panels ----

struct TPanelCase {
    const char* name;
    const char* encoder;
    const char* shown;    // the text the panel is shown with
    const char* returned; // what taking it back answers
};

class PanelRoundTrip : public ::testing::TestWithParam<TPanelCase> {};

TEST_P(PanelRoundTrip, GivesBackWhatItWasShown)
{
    const TPanelCase& c = GetParam();
    TEncoder encoder(QString::fromUtf8(c.encoder));
    ASSERT_TRUE(encoder.Ready());
    QWidget host;
    host.resize(600, 300);
    const std::u16string shown = QString::fromUtf8(c.shown).toStdU16String();
    ASSERT_NE(
        encoder.Fn<PFN_SX_ENC_ShowConfigBit>("ENC_ShowConfigBit")(encoder.Instance(), &host, 17, 30, shown.c_str()), 0);
    const QList<QWidget*> panels = host.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.first()->pos(), QPoint(17, 30));
    const QString text = QString::fromUtf16(
        encoder.Fn<PFN_SX_ENC_RemoveConfigBit>("ENC_RemoveConfigBit")(encoder.Instance(), &host, 0, 0));
    EXPECT_EQ(text, QString::fromUtf8(c.returned));
    EXPECT_TRUE(host.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, PanelRoundTrip,
    ::testing::Values(TPanelCase{"Mp3Vbr", "mp3 (Lame)", "-V 6", "-V 6"},
                      TPanelCase{"Mp3GluedValue", "mp3 (Lame)", "-V6 -q 2", "-q 2 -V 6"},
                      TPanelCase{"Mp3AbrWithMode", "mp3 (Lame)", "--abr 160 -m j", "-m j --abr 160"},
                      TPanelCase{"Mp3OddValueKept", "mp3 (Lame)", "-b 144", "-b 144"},
                      TPanelCase{"Mp3LastModeWins", "mp3 (Lame)", "-b 128 -V 2", "-b 128 -V 2"},
                      TPanelCase{"Mp3Default", "mp3 (Lame)", "", "-V 4"},
                      TPanelCase{"Mp3Unreadable", "mp3 (Lame)", "--bogus \"a b\"", "--bogus \"a b\""},
                      TPanelCase{"FlacLevel", "FLAC", "-8 -V", "-V -8"},
                      TPanelCase{"FlacLongForm", "FLAC", "--best", "-8"}, TPanelCase{"FlacDefault", "FLAC", "", "-5"},
                      TPanelCase{"VorbisQuality", "Ogg Vorbis", "-q 6.5", "-q 6.5"},
                      TPanelCase{"VorbisEqualsForm", "Ogg Vorbis", "-b=\"160\" --managed", "--managed -b 160"},
                      TPanelCase{"OpusBitrate", "Opus", "--bitrate 64 --hard-cbr", "--hard-cbr --bitrate 64"},
                      TPanelCase{"WaveAsSource", "Wave", "", ""}, TPanelCase{"WaveBits", "Wave", "-b 24", "-b 24"},
                      TPanelCase{"WaveFloat", "Wave", "--float", "--float"},
                      TPanelCase{"WaveLaterModeWins", "Wave", "-b 24 --float", "-b 24 --float"},
                      TPanelCase{"VorbisLaterModeWins", "Ogg Vorbis", "-b 128 -q 5", "-b 128 -q 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a person does in the panel reaches the settings text: another mode, another value, another option.
TEST(EncoderPanels, ControlsChangeTheText)
{
    TEncoder encoder(QStringLiteral("mp3 (Lame)"));
    ASSERT_TRUE(encoder.Ready());
    QWidget host;
    ASSERT_NE(encoder.Fn<PFN_SX_ENC_ShowConfigBit>("ENC_ShowConfigBit")(encoder.Instance(), &host, 0, 0, u"-V 6"), 0);
    QAbstractButton* cbr = nullptr;
    for (QAbstractButton* b : host.findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("CBR kbps"))
            cbr = b;
    ASSERT_NE(cbr, nullptr);
    cbr->click();
    auto* value = host.findChild<QComboBox*>();
    auto* other = host.findChild<QLineEdit*>();
    ASSERT_NE(value, nullptr);
    ASSERT_NE(other, nullptr);
    value->setCurrentText(QStringLiteral("192"));
    other->setText(QStringLiteral("-q 2"));
    const QString text = QString::fromUtf16(
        encoder.Fn<PFN_SX_ENC_RemoveConfigBit>("ENC_RemoveConfigBit")(encoder.Instance(), &host, 0, 0));
    EXPECT_EQ(text, QStringLiteral("-q 2 -b 192"));
    // The panel's text is what the encoder then holds, and it is one the encoder takes.
    SX_QUERY q{};
    q.Extension = reinterpret_cast<const char16_t*>(text.utf16());
    EXPECT_NE(encoder.Fn<PFN_SX_ENC_Set>("ENC_Set")(encoder.Instance(), u"Settings", &q), 0);
}

// A host that deletes its window with the panel still in it leaves the instance safe to use and destroy.
TEST(EncoderPanels, HostWindowGoingFirst)
{
    TEncoder encoder(QStringLiteral("Opus"));
    ASSERT_TRUE(encoder.Ready());
    {
        QWidget host;
        ASSERT_NE(
            encoder.Fn<PFN_SX_ENC_ShowConfigBit>("ENC_ShowConfigBit")(encoder.Instance(), &host, 5, 5, u"--bitrate 48"),
            0);
    }
    const QString text = QString::fromUtf16(
        encoder.Fn<PFN_SX_ENC_RemoveConfigBit>("ENC_RemoveConfigBit")(encoder.Instance(), nullptr, 0, 0));
    EXPECT_EQ(text, QStringLiteral("--bitrate 48"));
}

} // namespace
