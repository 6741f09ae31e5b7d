// WAVE (RIFF) files. Without settings the samples are written as they come; "-b 16" (8, 16, 24 or 32) writes
// integers of that width and "--float" 32-bit floating point.

#include "Encoders.h"
#include "SuiteCommon.h"

#include "ChannelMix.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sxenc {

namespace {

// ReadWaveSettings treats every row other than "-b" as "--float", so a new option here needs its
// own branch there first.
const std::vector<TOptionSpec>& WaveOptions()
{
    static const std::vector<TOptionSpec> table = {
        {{"-b", "--bits"}, true},
        {{"--float", "-f"}, false},
    };
    return table;
}

// RIFF sizes are 32-bit; the header and the data chunk must both fit.
constexpr uint64_t kLargestData = 0xFFFFFFFFull - 80;

// Low byte first, as RIFF requires, whatever the machine's byte order. Bits above the lower 16 are
// dropped: 0xFFFE is stored as FE FF.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The low half goes first too: 0x00010002 is stored as 02 00 01 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Changes the sample format of `output` as the settings say.
bool ReadWaveSettings(const QString& settings, TPcmFormat& output, QString& error)
{
    std::vector<TOption> options;
    if (!ParseOptions(settings, WaveOptions(), options, error))
        return false;
    for (const TOption& o : options) {
        if (o.name == u"-b") {
            int bits;
            if (!ReadInteger(o, 8, 32, bits, error))
                return false;
            // The range check lets 20 through, but 20 % 8 is 4, so it is refused here; only 8, 16,
            // 24 and 32 remain.
            if (bits % 8 != 0) {
                error = QStringLiteral("WAVE integers are 8, 16, 24 or 32 bits, not %1").arg(bits);
                return false;
            }
            output.bits = bits;
            output.isFloat = false;
        } else {
            // The last option wins: "-b 16 --float" writes floats, "--float -b 16" integers.
            output.bits = 32;
            output.isFloat = true;
        }
    }
    return true;
}

// Open writes a header for zero bytes of audio, Write appends samples and counts their bytes, and
// Finish goes back to write the header again with the true sizes. This works because the header's
// length depends only on FOutput, which must not change after Open.
class TWaveEncoder final : public TEncoderCore {
public:
    ~TWaveEncoder() override { Release(); }

protected:
    bool Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error) override;
    bool Write(const uint8_t* data, size_t frames, QString& error) override;
    bool Finish(QString& error) override;
    void Abandon() override { Release(); }

public:
    bool CheckSettings(const QString& settings, QString& error) override
    {
        // Any valid format will do here: the parser only overwrites the sample type, and the
        // result is thrown away.
        TPcmFormat output{2, 44100, 16, false};
        return ReadWaveSettings(settings, output, error);
    }

private:
    std::vector<uint8_t> Header(uint64_t dataBytes) const;
    void Release();

    FILE* FFile = nullptr;
    // The format in the file. FFormat describes the samples handed to Write, and the two differ
    // when the settings ask for a conversion.
    TPcmFormat FOutput;
    // Sample bytes written so far, without the header or the padding byte.
    uint64_t FDataBytes = 0;
    std::vector<uint8_t> FBuffer;
    std::vector<float> FFloats;
    std::vector<int32_t> FIntegers;
};

std::vector<uint8_t> TWaveEncoder::Header(uint64_t dataBytes) const
{
    // Plain PCM or float for the layouts every reader knows; the extensible form where the plain one is ambiguous
    // (more than two channels, or integers wider than 16 bits).
    const bool extensible = FOutput.channels > 2 || (!FOutput.isFloat && FOutput.bits > 16);
    const uint16_t tag = FOutput.isFloat ? 3 : 1;
    // The basic fields take 16 bytes. Float adds a 2-byte extension size, making 18. The
    // extensible form adds that size and 22 bytes more, making 40. The whole header is then 44
    // bytes for plain integers, 58 for plain float, 68 for extensible integers and 80 for
    // extensible float, the amount kLargestData leaves free.
    const uint32_t fmtSize = extensible ? 40 : (FOutput.isFloat ? 18 : 16);
    // RIFF chunks start at even offsets. The padding byte counts in the RIFF size but not in the
    // data chunk's own size.
    const uint32_t padding = dataBytes & 1;
    std::vector<uint8_t> h;
    h.reserve(80);
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i)
            h.push_back(uint8_t(s[i]));
    };
    text("RIFF");
    const uint32_t factSize = FOutput.isFloat ? 12 : 0;
    // Everything after the first 8 bytes of the file. For 1000 bytes of 16-bit stereo: 4 + 8 + 16
    // + 0 + 8 + 1000 = 1036, in a file of 1044.
    Put32(h, uint32_t(4 + 8 + fmtSize + factSize + 8 + dataBytes + padding));
    text("WAVE");
    text("fmt ");
    Put32(h, fmtSize);
    // The extensible form puts its own marker here and moves the real tag into the extension
    // below.
    Put16(h, extensible ? 0xFFFE : tag);
    Put16(h, uint32_t(FOutput.channels));
    Put32(h, uint32_t(FOutput.rate));
    Put32(h, uint32_t(FOutput.rate * FOutput.BlockAlign()));
    Put16(h, uint32_t(FOutput.BlockAlign()));
    Put16(h, uint32_t(FOutput.bits));
    if (extensible) {
        Put16(h, 22);
        // The valid bits per sample, equal to the stored width because samples fill their
        // containers.
        Put16(h, uint32_t(FOutput.bits));
        // The speakers the stream came with, so that a 5.1 with side surrounds stays one; the usual layout when it
        // named none.
        Put32(h, uint32_t(qmchannels::LayoutOf(FOutput.channelMask, FOutput.channels)));
        Put16(h, tag);
        static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (uint8_t b : kTail)
            h.push_back(b);
    } else if (FOutput.isFloat) {
        Put16(h, 0);
    }
    if (FOutput.isFloat) {
        text("fact");
        Put32(h, 4);
        // The number of frames, not of single samples: 800 bytes of stereo float are 100.
        Put32(h, uint32_t(dataBytes / uint64_t(FOutput.BlockAlign())));
    }
    text("data");
    Put32(h, uint32_t(dataBytes));
    return h;
}

bool TWaveEncoder::Open(const QString& path, const QString& settings, const TPcmFormat& format, QString& error)
{
    // Starting from the input format is what makes empty settings keep the samples as they come;
    // rate, channels and speaker mask carry over either way.
    FOutput = format;
    if (!ReadWaveSettings(settings, FOutput, error))
        return false;
    // Keeps the block size within its 16-bit header field: 8191 channels of 32 bits make 32764
    // bytes.
    if (FOutput.channels > 0xFFFF / 8) {
        error = QStringLiteral("Too many channels for WAVE: %1").arg(FOutput.channels);
        return false;
    }
    FDataBytes = 0;
    FFile = std::fopen(QFile::encodeName(path).constData(), "w+b");
    if (!FFile) {
        error = QStringLiteral("Cannot create \"%1\": %2").arg(path, SystemReason(errno));
        return false;
    }
    Created();
    // Reserves the space that Finish overwrites, so the samples can follow directly.
    const std::vector<uint8_t> header = Header(0);
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), FFile) != header.size()) {
        error = QStringLiteral("Writing the WAVE file failed: %1").arg(SystemReason(errno));
        return false;
    }
    return true;
}

bool TWaveEncoder::Write(const uint8_t* data, size_t frames, QString& error)
{
    const size_t outBytes = frames * size_t(FOutput.BlockAlign());
    // Checked before anything is written, so a refused block leaves the file and the count as they
    // were.
    if (FDataBytes + outBytes > kLargestData) {
        error = QStringLiteral("The audio is too long for a WAVE file (4 GB at most)");
        return false;
    }
    const uint8_t* out = data;
    // The settings can change only these two fields, so equal values mean the input bytes can go
    // out untouched.
    const bool same = FOutput.bits == FFormat.bits && FOutput.isFloat == FFormat.isFloat;
    if (!same) {
        const size_t count = frames * size_t(FOutput.channels);
        FBuffer.resize(outBytes);
        if (FOutput.isFloat) {
            FFloats.resize(count);
            ToFloat(FFormat, data, frames, FFloats.data());
            // Float output that differs from the input is always 32 bits wide, so outBytes is
            // exactly count * 4.
            std::memcpy(FBuffer.data(), FFloats.data(), outBytes);
        } else {
            FIntegers.resize(count);
            ToInteger(FFormat, data, frames, FOutput.bits, FIntegers.data());
            const size_t width = size_t(FOutput.bits / 8);
            for (size_t i = 0; i < count; ++i) {
                // WAVE's 8-bit samples are unsigned; wider ones are signed little-endian.
                const uint32_t v = FOutput.bits == 8 ? uint32_t(FIntegers[i] + 128) : uint32_t(FIntegers[i]);
                // Writes the low bytes first. At 24 bits, -2 is 0xFFFFFFFE and becomes FE FF FF;
                // at 8 bits, the shift by 128 above turns -128, 0 and 127 into 0, 128 and 255.
                for (size_t b = 0; b < width; ++b)
                    FBuffer[i * width + b] = uint8_t(v >> (8 * b));
            }
        }
        out = FBuffer.data();
    }
    errno = 0;
    if (std::fwrite(out, 1, outBytes, FFile) != outBytes) {
        error = QStringLiteral("Writing the WAVE file failed: %1").arg(SystemReason(errno));
        return false;
    }
    FDataBytes += outBytes;
    return true;
}

bool TWaveEncoder::Finish(QString& error)
{
    // The first failure's errno is the reason: a close after a failed write fails too, often with another.
    errno = 0;
    bool ok = true;
    // Must come before the seek, while the file position is still behind the last sample. Three
    // frames of 8-bit mono need it, for example.
    if (FDataBytes & 1)
        ok = std::fputc(0, FFile) != EOF;
    const std::vector<uint8_t> header = Header(FDataBytes);
    ok = ok && std::fseek(FFile, 0, SEEK_SET) == 0 &&
         std::fwrite(header.data(), 1, header.size(), FFile) == header.size();
    // Saved before CloseOutput, which may change errno.
    int failure = ok ? 0 : errno;
    int closeError = 0;
    // CloseOutput stands left of the && so that the file is closed even after a failure; its own
    // error counts only if nothing failed before.
    if (!CloseOutput(FFile, closeError) && ok) {
        ok = false;
        failure = closeError;
    }
    if (!ok)
        error = QStringLiteral("Finishing the WAVE file failed: %1").arg(SystemReason(failure));
    return ok;
}

// Setting FFile to null lets the destructor follow Abandon without closing the file twice.
void TWaveEncoder::Release()
{
    if (FFile)
        std::fclose(FFile);
    FFile = nullptr;
}

} // namespace

// "Same as source" has no option text: with no settings ReadWaveSettings changes nothing. The
// widths listed must be ones it accepts.
const TEncoderDescription& WaveDescription()
{
    static const TEncoderDescription description = {
        QStringLiteral("Wave"),
        QStringLiteral(".wav"),
        QStringLiteral("WAVE"),
        WaveOptions(),
        {
            {QStringLiteral("Same as source"), QString(), false, {}, 0},
            {QStringLiteral("Integer bits"), QStringLiteral("-b"), false, {"8", "16", "24", "32"}, 1},
            {QStringLiteral("32-bit float"), QStringLiteral("--float"), false, {}, 0},
        },
        0,
        [] { return std::make_unique<TWaveEncoder>(); },
    };
    return description;
}

} // namespace sxenc
