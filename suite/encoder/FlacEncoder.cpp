// FLAC through libFLAC. Settings follow the flac tool: "-0" (fastest) to "-8" (smallest), "--fast", "--best",
// "-V" to check every frame against a decode while encoding.
//
// libFLAC writes through callbacks of ours into a file of ours rather than opening the file itself: its own file
// writer answers a failed write with nothing more than a stream state ("client error"), while the callback keeps the
// errno of that write, so a full disk is named as one.

#include "Encoders.h"

#include <QFile>

#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>

namespace sxenc {

namespace {

const std::vector<TOptionSpec>& FlacOptions()
{
    static const std::vector<TOptionSpec> table = {
        {{"-0", "--compression-level-0", "--fast"}, false}, {{"-1", "--compression-level-1"}, false},
        {{"-2", "--compression-level-2"}, false},           {{"-3", "--compression-level-3"}, false},
        {{"-4", "--compression-level-4"}, false},           {{"-5", "--compression-level-5"}, false},
        {{"-6", "--compression-level-6"}, false},           {{"-7", "--compression-level-7"}, false},
        {{"-8", "--compression-level-8", "--best"}, false}, {{"-V", "--verify"}, false},
    };
    return table;
}

class TFlacEncoder final : public TEncoderCore {
public:
    ~TFlacEncoder() override { Release(); }

protected:
    bool Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error) override;
    bool Write(const uint8_t* data, size_t frames, QString& error) override;
    bool Finish(QString& error) override;
    void Abandon() override { Release(); }

public:
    bool CheckSettings(const QString& settings, QString& error) override
    {
        std::vector<TOption> options;
        return ParseOptions(settings, FlacOptions(), options, error);
    }

private:
    void Release();
    // Why libFLAC stopped: the system's reason when a write, seek or close of the file failed, else its state.
    QString Failure(const char* step) const;

    static FLAC__StreamEncoderWriteStatus WriteFile(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                    uint32_t, uint32_t, void* self);
    static FLAC__StreamEncoderSeekStatus SeekFile(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamEncoderTellStatus TellFile(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self);

    FLAC__StreamEncoder* FEncoder = nullptr;
    FILE* FFile = nullptr; // owned; closed after the encoder is deleted, which may still write into it
    int FFileError = 0;    // errno of the first failed write or seek
    int FBits = 16;
    std::vector<int32_t> FSamples;
};

QString TFlacEncoder::Failure(const char* step) const
{
    if (FFileError != 0)
        return QStringLiteral("Writing the FLAC file failed: %1").arg(SystemReason(FFileError));
    return QStringLiteral("libFLAC failed %1: %2")
        .arg(QLatin1String(step),
             QString::fromLatin1(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(FEncoder)]));
}

FLAC__StreamEncoderWriteStatus TFlacEncoder::WriteFile(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                       size_t bytes, uint32_t, uint32_t, void* self)
{
    auto* encoder = static_cast<TFlacEncoder*>(self);
    errno = 0;
    if (std::fwrite(buffer, 1, bytes, encoder->FFile) == bytes)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    if (encoder->FFileError == 0)
        encoder->FFileError = errno != 0 ? errno : EIO;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus TFlacEncoder::SeekFile(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self)
{
    auto* encoder = static_cast<TFlacEncoder*>(self);
    // Seeking back to the stream information flushes what the file still buffers: a full disk may show here.
    errno = 0;
    if (::fseeko(encoder->FFile, off_t(offset), SEEK_SET) == 0)
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    if (encoder->FFileError == 0)
        encoder->FFileError = errno != 0 ? errno : EIO;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus TFlacEncoder::TellFile(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self)
{
    const off_t at = ::ftello(static_cast<TFlacEncoder*>(self)->FFile);
    if (at < 0)
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = FLAC__uint64(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool TFlacEncoder::Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error)
{
    std::vector<TOption> options;
    if (!ParseOptions(settings, FlacOptions(), options, error))
        return false;
    if (format.channels > 8) {
        error = QStringLiteral("FLAC holds at most 8 channels, not %1").arg(format.channels);
        return false;
    }
    if (format.rate > 655350) {
        error = QStringLiteral("FLAC cannot hold %1 Hz").arg(format.rate);
        return false;
    }
    unsigned level = 5;
    bool verify = false;
    for (const TOption& o : options) {
        if (o.name == u"-V")
            verify = true;
        else
            level = unsigned(o.name.mid(1).toInt());
    }
    // Floating point and 32-bit integers are kept at 24 bits, the widest that every FLAC decoder reads.
    FBits = format.isFloat || format.bits > 24 ? 24 : format.bits;
    FEncoder = FLAC__stream_encoder_new();
    if (!FEncoder) {
        error = QStringLiteral("libFLAC could not be started");
        return false;
    }
    FLAC__stream_encoder_set_channels(FEncoder, unsigned(format.channels));
    FLAC__stream_encoder_set_bits_per_sample(FEncoder, unsigned(FBits));
    FLAC__stream_encoder_set_sample_rate(FEncoder, unsigned(format.rate));
    FLAC__stream_encoder_set_compression_level(FEncoder, level);
    FLAC__stream_encoder_set_verify(FEncoder, verify);
    FFileError = 0;
    FFile = std::fopen(QFile::encodeName(path).constData(), "w+b");
    if (!FFile) {
        error = QStringLiteral("Cannot create \"%1\": %2").arg(path, SystemReason(errno));
        return false;
    }
    Created();
    // Initialisation writes the stream's header already.
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(FEncoder, WriteFile, SeekFile, TellFile, nullptr, this);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
        error = Failure("to start");
        return false;
    }
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        error = QStringLiteral("libFLAC refused %1 Hz, %2 channels, %3 bits: %4")
                    .arg(format.rate)
                    .arg(format.channels)
                    .arg(FBits)
                    .arg(QString::fromLatin1(FLAC__StreamEncoderInitStatusString[status]));
        return false;
    }
    return true;
}

bool TFlacEncoder::Write(const uint8_t* data, size_t frames, QString& error)
{
    constexpr size_t kSlice = 8192;
    const size_t align = size_t(FFormat.BlockAlign());
    FSamples.resize(kSlice * size_t(FFormat.channels));
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kSlice, frames - done);
        ToInteger(FFormat, data + done * align, n, FBits, FSamples.data());
        if (!FLAC__stream_encoder_process_interleaved(FEncoder, FSamples.data(), unsigned(n))) {
            error = Failure("while encoding");
            return false;
        }
        done += n;
    }
    return true;
}

bool TFlacEncoder::Finish(QString& error)
{
    bool ok = FLAC__stream_encoder_finish(FEncoder);
    if (!ok)
        error = Failure("to finish the file");
    int closeError = 0;
    const bool closed = CloseOutput(FFile, closeError);
    if (ok && !closed) {
        ok = false;
        error = QStringLiteral("Closing the FLAC file failed: %1").arg(SystemReason(closeError));
    }
    Release();
    return ok;
}

void TFlacEncoder::Release()
{
    if (FEncoder)
        FLAC__stream_encoder_delete(FEncoder); // finishes the stream when still open, writing into the file
    FEncoder = nullptr;
    if (FFile)
        std::fclose(FFile);
    FFile = nullptr;
}

} // namespace

const TEncoderDescription& FlacDescription()
{
    static const TEncoderDescription description = {
        QStringLiteral("FLAC"),
        QStringLiteral(".flac"),
        QStringLiteral("FLAC"),
        FlacOptions(),
        {
            {QStringLiteral("Compression level"),
             QString(),
             true,
             {"-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8"},
             5},
        },
        0,
        [] { return std::make_unique<TFlacEncoder>(); },
    };
    return description;
}

} // namespace sxenc
