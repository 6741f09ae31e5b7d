// Opus in Ogg through libopusenc. Settings follow opusenc: "--bitrate 96" (kbps), "--vbr" (the default),
// "--cvbr", "--hard-cbr", "--comp 10" (complexity 0 to 10). Any input rate is taken; libopusenc resamples to the
// 48 kHz Opus always codes at and records the input rate in the header.
//
// libopusenc writes its pages through callbacks into a file of ours: its own file writer drops the reason of a
// failed write, and the callback keeps the errno so that a full disk is named as one.

#include "Encoders.h"

#include <QFile>

#include <opusenc.h>

#include <cerrno>
#include <cstdio>

namespace sxenc {

namespace {

const std::vector<TOptionSpec>& OpusOptions()
{
    static const std::vector<TOptionSpec> table = {
        {{"--bitrate"}, true},
        {{"--vbr"}, false},
        {{"--cvbr"}, false},
        {{"--hard-cbr"}, false},
        {{"--comp", "--complexity"}, true},
    };
    return table;
}

struct TOpusSettings {
    double kbps = -1;
    int complexity = 10;
    int vbr = 1, constrained = 0;
};

bool ReadOpusSettings(const QString& settings, int channels, TOpusSettings& s, QString& error)
{
    std::vector<TOption> options;
    if (!ParseOptions(settings, OpusOptions(), options, error))
        return false;
    for (const TOption& o : options) {
        if (o.name == u"--bitrate") {
            if (!ReadNumber(o, 6, 256.0 * channels, s.kbps, error))
                return false;
        } else if (o.name == u"--vbr") {
            s.vbr = 1;
            s.constrained = 0;
        } else if (o.name == u"--cvbr") {
            s.vbr = 1;
            s.constrained = 1;
        } else if (o.name == u"--hard-cbr") {
            s.vbr = 0;
            s.constrained = 0;
        } else if (o.name == u"--comp") {
            if (!ReadInteger(o, 0, 10, s.complexity, error))
                return false;
        }
    }
    return true;
}

class TOpusEncoder final : public TEncoderCore {
public:
    ~TOpusEncoder() override { Release(); }

protected:
    bool Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error) override;
    bool Write(const uint8_t* data, size_t frames, QString& error) override;
    bool Finish(QString& error) override;
    void Abandon() override { Release(); }

public:
    bool CheckSettings(const QString& settings, QString& error) override
    {
        TOpusSettings s;
        return ReadOpusSettings(settings, 8, s, error);
    }

private:
    void Release();
    // The error text of a libopusenc call that answered `result`: a failed write of the file comes first.
    QString Failure(const char* step, int result) const;

    static int WriteFile(void* self, const unsigned char* data, opus_int32 bytes);
    static int KeepFileOpen(void*) { return 0; }

    OggOpusComments* FComments = nullptr;
    OggOpusEnc* FEncoder = nullptr;
    FILE* FFile = nullptr;   // owned; closed after the encoder is destroyed, which may still write into it
    int FFileError = 0;      // errno of the first failed write
    std::vector<int> FOrder; // the input channel of each Opus channel; empty keeps the input's order
    std::vector<float> FInterleaved;
};

int TOpusEncoder::WriteFile(void* self, const unsigned char* data, opus_int32 bytes)
{
    auto* encoder = static_cast<TOpusEncoder*>(self);
    // Nothing more goes into a file that already lost a page.
    if (encoder->FFileError != 0)
        return 1;
    errno = 0;
    if (std::fwrite(data, 1, size_t(bytes), encoder->FFile) == size_t(bytes))
        return 0;
    encoder->FFileError = errno != 0 ? errno : EIO;
    return 1;
}

QString TOpusEncoder::Failure(const char* step, int result) const
{
    if (FFileError != 0)
        return QStringLiteral("Writing the Opus file failed: %1").arg(SystemReason(FFileError));
    return QStringLiteral("libopusenc failed %1: %2").arg(QLatin1String(step), QString::fromUtf8(ope_strerror(result)));
}

bool TOpusEncoder::Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error)
{
    TOpusSettings s;
    if (!ReadOpusSettings(settings, format.channels, s, error))
        return false;
    const double kbps = s.kbps;
    const int complexity = s.complexity, vbr = s.vbr, constrained = s.constrained;
    if (format.channels > 8) {
        error = QStringLiteral("Opus holds at most 8 channels here, not %1").arg(format.channels);
        return false;
    }
    if (format.rate < 100 || format.rate > 768000) {
        error = QStringLiteral("Opus cannot take %1 Hz").arg(format.rate);
        return false;
    }
    FComments = ope_comments_create();
    if (!FComments) {
        error = QStringLiteral("libopusenc could not be started");
        return false;
    }
    FFileError = 0;
    FFile = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!FFile) {
        error = QStringLiteral("Cannot create \"%1\": %2").arg(path, SystemReason(errno));
        return false;
    }
    Created();
    int result = OPE_OK;
    static const OpusEncCallbacks callbacks = {WriteFile, KeepFileOpen};
    // Mono and stereo need no mapping (family 0). Mapping family 1 carries the layouts Vorbis defines for 3 to 8
    // channels, in Vorbis order, and libopus codes them as the streams of those layouts (the front pair, the
    // surround pairs coupled, centre and LFE alone). Channels of any other layout go in as they come, in family
    // 255: one stream each, marked as having no speaker positions, so no player puts them on Vorbis's speakers.
    FOrder = VorbisChannelOrder(format);
    const int family = format.channels <= 2 ? 0 : FOrder.empty() ? 255 : 1;
    FEncoder = ope_encoder_create_callbacks(&callbacks, this, FComments, format.rate, format.channels, family, &result);
    if (!FEncoder) {
        error = QStringLiteral("libopusenc refused %1 Hz, %2 channels: %3")
                    .arg(format.rate)
                    .arg(format.channels)
                    .arg(QString::fromUtf8(ope_strerror(result)));
        return false;
    }
    const int bitrate = kbps > 0 ? int(kbps * 1000) : OPUS_AUTO;
    if (ope_encoder_ctl(FEncoder, OPUS_SET_BITRATE(bitrate)) != OPE_OK ||
        ope_encoder_ctl(FEncoder, OPUS_SET_VBR(vbr)) != OPE_OK ||
        ope_encoder_ctl(FEncoder, OPUS_SET_VBR_CONSTRAINT(constrained)) != OPE_OK ||
        ope_encoder_ctl(FEncoder, OPUS_SET_COMPLEXITY(complexity)) != OPE_OK) {
        error = QStringLiteral("libopusenc refused the settings \"%1\"").arg(settings);
        return false;
    }
    return true;
}

bool TOpusEncoder::Write(const uint8_t* data, size_t frames, QString& error)
{
    constexpr size_t kSlice = 8192;
    const size_t align = size_t(FFormat.BlockAlign());
    FInterleaved.resize(kSlice * size_t(FFormat.channels));
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kSlice, frames - done);
        ToFloat(FFormat, data + done * align, n, FOrder, FInterleaved.data());
        const int result = ope_encoder_write_float(FEncoder, FInterleaved.data(), int(n));
        if (result != OPE_OK || FFileError != 0) {
            error = Failure("while encoding", result);
            return false;
        }
        done += n;
    }
    return true;
}

bool TOpusEncoder::Finish(QString& error)
{
    const int result = ope_encoder_drain(FEncoder);
    if (result != OPE_OK || FFileError != 0) {
        error = Failure("to finish the file", result);
        Release();
        return false;
    }
    ope_encoder_destroy(FEncoder);
    FEncoder = nullptr;
    int closeError = 0;
    const bool closed = CloseOutput(FFile, closeError);
    Release();
    if (!closed) {
        error = QStringLiteral("Closing the Opus file failed: %1").arg(SystemReason(closeError));
        return false;
    }
    return true;
}

void TOpusEncoder::Release()
{
    if (FEncoder)
        ope_encoder_destroy(FEncoder);
    FEncoder = nullptr;
    if (FComments)
        ope_comments_destroy(FComments);
    FComments = nullptr;
    if (FFile)
        std::fclose(FFile);
    FFile = nullptr;
}

} // namespace

const TEncoderDescription& OpusDescription()
{
    static const TEncoderDescription description = {
        QStringLiteral("Opus"),
        QStringLiteral(".opus"),
        QStringLiteral("Opus"),
        OpusOptions(),
        {
            {QStringLiteral("Bitrate kbps"),
             QStringLiteral("--bitrate"),
             false,
             {"32", "48", "64", "96", "128", "160", "192", "256"},
             3},
        },
        0,
        [] { return std::make_unique<TOpusEncoder>(); },
    };
    return description;
}

} // namespace sxenc
