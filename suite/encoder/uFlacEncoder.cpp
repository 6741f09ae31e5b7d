// FLAC through libFLAC. Settings follow the flac tool: "-0" (fastest) to "-8" (smallest), "--fast", "--best",
// "-V" to check every frame against a decode while encoding.

#include "uEncoders.h"

#include <QFile>

#include <FLAC/stream_encoder.h>

namespace sxenc {

namespace {

// Turns PCM audio into a FLAC file with libFLAC and publishes a description from which the encoder
// can be listed and created. Open reads the settings, picks the sample depth and starts the
// encoder; Write converts the audio to integers of that depth, slice by slice; Finish closes the
// file. The encoder handle and the depth, both set in Open, carry the state between these calls.
// One option table serves the description, the settings check and Open, so all three accept the
// same spellings.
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

// Write, Finish and State use the encoder handle without testing it, so they need an Open that
// succeeded and no Release since.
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
    QString State() const;

    FLAC__StreamEncoder* FEncoder = nullptr;
    // Depth handed to libFLAC, which can differ from the source: 16-bit input stays 16, 32-bit or
    // float input becomes 24. Write must convert to this same depth.
    int FBits = 16;
    std::vector<int32_t> FSamples;
};

QString TFlacEncoder::State() const
{
    return QString::fromLatin1(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(FEncoder)]);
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
        // Whatever is not "-V" is read as a level from the text after the dash: "-8" gives 8. A
        // long spelling such as "--best" would give 0 here, so this relies on options arriving
        // under their short name.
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
    // The setters must come before this call, since libFLAC ignores them once the encoder is
    // initialised. The encoded path is a temporary that lives until the call returns, long enough
    // for its pointer.
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_file(FEncoder, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR &&
        FLAC__stream_encoder_get_state(FEncoder) == FLAC__STREAM_ENCODER_IO_ERROR) {
        error = QStringLiteral("Cannot create \"%1\"").arg(path);
        return false;
    }
    // The file may exist even when initialisation failed later on.
    Created();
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
    // Counts in frames; align turns that into bytes. 20000 frames go out as 8192, 8192 and 3616,
    // and with 4 bytes per frame the second slice starts at byte 32768. Zero frames skip the loop
    // and succeed.
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kSlice, frames - done);
        ToInteger(FFormat, data + done * align, n, FBits, FSamples.data());
        if (!FLAC__stream_encoder_process_interleaved(FEncoder, FSamples.data(), unsigned(n))) {
            error = QStringLiteral("libFLAC failed while encoding: %1").arg(State());
            return false;
        }
        done += n;
    }
    return true;
}

bool TFlacEncoder::Finish(QString& error)
{
    // Writes out what libFLAC still holds; with verification on, a mismatch also makes it fail.
    // The state text has to be fetched before Release drops the encoder.
    const bool ok = FLAC__stream_encoder_finish(FEncoder);
    if (!ok)
        error = QStringLiteral("libFLAC failed to finish the file: %1").arg(State());
    Release();
    return ok;
}

void TFlacEncoder::Release()
{
    // Clearing the pointer afterwards lets this run again without effect, as when the destructor
    // follows Finish.
    if (FEncoder)
        FLAC__stream_encoder_delete(FEncoder); // finishes (and closes the file) when still open
    FEncoder = nullptr;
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
