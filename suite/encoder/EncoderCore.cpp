/*
 * Turns a host's wave record, settings text and PCM blocks into what a concrete encoder needs, and
 * guards the life of its output file. ReadPcmFormat validates the record first, and the sample
 * converters and frame arithmetic rely on its checks. TEncoderCore then drives a subclass: Begin
 * opens it, Encode regroups arbitrary byte blocks into whole frames, and End finishes it. A
 * failure on that path goes through Fail, which closes the session and removes the file once the
 * subclass has reported creating it.
 */
#include "EncoderCore.h"

#include "ChannelMix.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sxenc {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Assembles little-endian bytes one at a time, so the pointer needs no alignment.
uint16_t Read16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The sub-format GUIDs of PCM and IEEE float share this tail; their first two bytes are the plain format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Integers are divided by their negative full scale, so the lowest value gives exactly -1 and the
// highest stays just below 1: 8-bit 0, 128 and 255 become -1, 0 and 0.9921875. Floating-point
// input is not clipped.
double SampleAt(const TPcmFormat& format, const uint8_t* p)
{
    if (format.isFloat) {
        if (format.bits == 64) {
            double d;
            // Copied because a sample inside a byte block need not be aligned for a double.
            std::memcpy(&d, p, 8);
            return d;
        }
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    switch (format.bits) {
    case 8:
        return (int(p[0]) - 128) / 128.0;
    case 16:
        return int16_t(Read16(p)) / 32768.0;
    case 24:
        // The three bytes go to the top of the word so that the shift back down extends the sign:
        // FF FF FF becomes -1, not 16777215.
        return (int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8) / 8388608.0;
    default:
        return int32_t(Read32(p)) / 2147483648.0;
    }
}

// Needs bits from 8 to 32. Floats are scaled and rounded; integers are only shifted, so narrowing
// discards the low bits and widening fills with zeros. No dither is added.
int32_t IntegerAt(const TPcmFormat& format, const uint8_t* p, int bits)
{
    if (format.isFloat) {
        const double scale = std::ldexp(1.0, bits - 1);
        const double v = std::nearbyint(SampleAt(format, p) * scale);
        // Positive full scale has no integer of its own: at 16 bits 1.0 scales to 32768 and is
        // held at 32767, while -1.0 fits as -32768.
        return int32_t(std::clamp(v, -scale, scale - 1));
    }
    int32_t v; // left-aligned in 32 bits, then shifted down to the wanted width
    switch (format.bits) {
    case 8:
        // Flipping the top bit turns unsigned 8-bit into signed: 0xFF becomes 0x7F, which is 32512
        // at 16 bits.
        v = int32_t(uint32_t(p[0] ^ 0x80) << 24);
        break;
    case 16:
        v = int32_t(uint32_t(Read16(p)) << 16);
        break;
    case 24:
        v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        break;
    default:
        v = int32_t(Read32(p));
        break;
    }
    return v >> (32 - bits);
}

// Speaker bits of the WAVE channel mask.
constexpr uint32_t kFrontLeft = qmchannels::FrontLeft, kFrontRight = qmchannels::FrontRight,
                   kCentre = qmchannels::FrontCenter, kLfe = qmchannels::LowFrequency, kBackLeft = qmchannels::BackLeft,
                   kBackRight = qmchannels::BackRight, kBackCentre = qmchannels::BackCenter,
                   kSideLeft = qmchannels::SideLeft, kSideRight = qmchannels::SideRight;

// The layouts Vorbis defines, each as its speakers in Vorbis order; the first of a count is the usual one, whose
// mask a host leaves out. Vorbis's "rear" speakers of 4 to 6 channels are the surrounds wherever they stand, so the
// side variants that decoders report for these files (FLAC's 5.1, say) are the same layouts.
struct TVorbisLayout {
    int channels;
    // Only the first `channels` entries count; the rest are zero.
    uint32_t speakers[8];
};
constexpr TVorbisLayout kVorbisLayouts[] = {
    {3, {kFrontLeft, kCentre, kFrontRight}},
    {4, {kFrontLeft, kFrontRight, kBackLeft, kBackRight}},
    {4, {kFrontLeft, kFrontRight, kSideLeft, kSideRight}},
    {5, {kFrontLeft, kCentre, kFrontRight, kBackLeft, kBackRight}},
    {5, {kFrontLeft, kCentre, kFrontRight, kSideLeft, kSideRight}},
    {6, {kFrontLeft, kCentre, kFrontRight, kBackLeft, kBackRight, kLfe}},
    {6, {kFrontLeft, kCentre, kFrontRight, kSideLeft, kSideRight, kLfe}},
    {7, {kFrontLeft, kCentre, kFrontRight, kSideLeft, kSideRight, kBackCentre, kLfe}},
    {8, {kFrontLeft, kCentre, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight, kLfe}},
};

} // namespace

// Reads 16 bytes of a plain record and goes on to byte 40 only when the tag is extensible, so the
// caller must supply that much. The format is written only after every check has passed.
bool ReadPcmFormat(const void* record, TPcmFormat& format, QString& error)
{
    if (!record) {
        error = QStringLiteral("No wave format was given");
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(record);
    uint16_t tag = Read16(p);
    const int channels = Read16(p + 2);
    const uint32_t rate = Read32(p + 4);
    const int blockAlign = Read16(p + 12);
    const int bits = Read16(p + 14);
    uint32_t channelMask = 0;
    if (tag == kFormatExtensible) {
        // The extension's own length field; mask and sub-format together need 22 bytes.
        if (Read16(p + 16) < 22) {
            error = QStringLiteral("The extensible wave format is too short");
            return false;
        }
        if (std::memcmp(p + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) {
            error = QStringLiteral("The wave format's sub-format is not PCM");
            return false;
        }
        // From here the sub-format's tag stands in for the outer one, so both kinds of record
        // share the checks below.
        tag = Read16(p + 24);
        channelMask = Read32(p + 20);
    }
    const bool isFloat = tag == kFormatFloat;
    if (tag != kFormatPcm && !isFloat) {
        error = QStringLiteral("Wave format tag %1 is not PCM").arg(tag);
        return false;
    }
    if (channels < 1 || rate < 1 || rate > 768000) {
        error = QStringLiteral("Unusable wave format: %1 channels at %2 Hz").arg(channels).arg(rate);
        return false;
    }
    const bool bitsOk = isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!bitsOk) {
        error = QStringLiteral("%1 bits per sample are not supported").arg(bits);
        return false;
    }
    // The converters step by bits / 8 and Encode divides by the frame size, so a padded or zero
    // block align would break them. Six channels of 24 bits must give 18.
    if (blockAlign != channels * bits / 8) {
        error = QStringLiteral("The wave format's block align %1 does not match %2 channels of %3 bits")
                    .arg(blockAlign)
                    .arg(channels)
                    .arg(bits);
        return false;
    }
    format.channels = channels;
    format.rate = int(rate);
    format.bits = bits;
    format.isFloat = isFloat;
    format.channelMask = channelMask;
    return true;
}

void ToFloat(const TPcmFormat& format, const uint8_t* data, size_t frames, float* out)
{
    const size_t bytes = size_t(format.bits / 8);
    const size_t count = frames * size_t(format.channels);
    for (size_t i = 0; i < count; ++i)
        out[i] = float(SampleAt(format, data + i * bytes));
}

void ToInteger(const TPcmFormat& format, const uint8_t* data, size_t frames, int bits, int32_t* out)
{
    const size_t bytes = size_t(format.bits / 8);
    const size_t count = frames * size_t(format.channels);
    for (size_t i = 0; i < count; ++i)
        out[i] = IntegerAt(format, data + i * bytes, bits);
}

void ToFloat(const TPcmFormat& format, const uint8_t* data, size_t frames, const std::vector<int>& order, float* out)
{
    if (order.empty()) {
        ToFloat(format, data, frames, out);
        return;
    }
    const size_t bytes = size_t(format.bits / 8);
    const size_t channels = size_t(format.channels);
    // Reads order[c] for each channel, so a non-empty order needs at least as many entries as
    // there are channels, each a valid channel index.
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            out[f * channels + c] = float(SampleAt(format, data + (f * channels + size_t(order[c])) * bytes));
}

std::vector<int> VorbisChannelOrder(const TPcmFormat& format)
{
    std::vector<int> order;
    if (format.channels <= 2) {
        for (int c = 0; c < format.channels; ++c)
            order.push_back(c);
        return order;
    }
    for (const TVorbisLayout& layout : kVorbisLayouts) {
        if (layout.channels != format.channels)
            continue;
        uint32_t mask = 0;
        for (int c = 0; c < layout.channels; ++c)
            mask |= layout.speakers[c];
        // A zero mask matches the first layout of its count, which makes the table's order matter.
        if (format.channelMask != 0 && format.channelMask != mask)
            continue;
        // In WAVE order a speaker's channel is the number of speakers of the mask on lower bits.
        for (int c = 0; c < layout.channels; ++c)
            order.push_back(std::popcount(mask & (layout.speakers[c] - 1)));
        return order;
    }
    return order;
}

bool SplitWords(const QString& text, QStringList& words, QString& error)
{
    words.clear();
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;
            // A quote starts a word even if nothing follows, so "" yields an empty word. Quotes
            // may also open mid-word: a"b c"d is the single word ab cd.
            inWord = true;
        } else if (!quoted && c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        error = QStringLiteral("Unmatched double quote in the settings \"%1\"").arg(text);
        return false;
    }
    if (inWord)
        words << word;
    return true;
}

QString JoinWords(const QStringList& words)
{
    QStringList out;
    for (const QString& w : words) {
        const bool needsQuotes =
            w.isEmpty() || std::any_of(w.begin(), w.end(), [](QChar c) { return c.isSpace() || c == u'"'; });
        // A quote inside a word cannot be written with this grammar; it is dropped rather than made unmatched.
        QString plain = w;
        plain.remove(u'"');
        out << (needsQuotes ? u'"' + plain + u'"' : plain);
    }
    return out.join(u' ');
}

// Tries each word as a complete name, then as name=value, then as a glued one-letter option.
// Aliases are stored under the canonical name, and repeated options stay in the list in text
// order. After an error the options read so far remain in the list.
bool ParseOptions(const QString& text, const std::vector<TOptionSpec>& table, std::vector<TOption>& options,
                  QString& error)
{
    options.clear();
    QStringList words;
    if (!SplitWords(text, words, error))
        return false;
    auto find = [&](const QString& name) -> const TOptionSpec* {
        for (const TOptionSpec& spec : table)
            if (spec.names.contains(name))
                return &spec;
        return nullptr;
    };
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        QString name = word;
        QString value;
        bool hasValue = false;
        const TOptionSpec* spec = find(word);
        if (!spec && word.startsWith(u'-')) {
            // The equals sign must leave at least one character after the dash, so "-=4" is not
            // split here.
            if (const qsizetype eq = word.indexOf(u'='); eq > 1) {
                name = word.left(eq);
                value = word.mid(eq + 1);
                hasValue = true;
                spec = find(name);
            }
        }
        // "-V6" becomes -V with value 6. Words starting with two dashes are excluded, and an
        // option without a value cannot be glued, so such a word is reported as unknown.
        if (!spec && word.size() > 2 && word[0] == u'-' && word[1] != u'-') {
            name = word.left(2);
            value = word.mid(2);
            hasValue = true;
            spec = find(name);
            if (spec && !spec->takesValue)
                spec = nullptr;
        }
        if (!spec) {
            error = QStringLiteral("Unknown option \"%1\"").arg(word);
            return false;
        }
        if (spec->takesValue && !hasValue) {
            if (i + 1 >= words.size()) {
                error = QStringLiteral("The option \"%1\" needs a value").arg(word);
                return false;
            }
            // The next word is taken whatever it looks like, which lets a negative number such as
            // -5 be a value.
            value = words[++i];
        } else if (!spec->takesValue && hasValue) {
            error = QStringLiteral("The option \"%1\" takes no value").arg(name);
            return false;
        }
        options.push_back({spec->names.first(), value});
    }
    return true;
}

bool ReadNumber(const TOption& option, double low, double high, double& value, QString& error)
{
    bool ok = false;
    const double v = option.value.trimmed().toDouble(&ok);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The value stays untouched on failure.
    if (!ok || !(v >= low && v <= high)) {
        error = QStringLiteral("The value \"%1\" of %2 is not a number from %3 to %4")
                    .arg(option.value, option.name)
                    .arg(low)
                    .arg(high);
        return false;
    }
    value = v;
    return true;
}

bool ReadInteger(const TOption& option, int low, int high, int& value, QString& error)
{
    bool ok = false;
    const int v = option.value.trimmed().toInt(&ok);
    if (!ok || v < low || v > high) {
        error = QStringLiteral("The value \"%1\" of %2 is not a whole number from %3 to %4")
                    .arg(option.value, option.name)
                    .arg(low)
                    .arg(high);
        return false;
    }
    value = v;
    return true;
}

bool CloseOutput(std::FILE*& File, int& Error)
{
    // Cleared first so that an old errno is not blamed on this close; a failure that sets none
    // reports 0, which SystemReason words as EIO.
    errno = 0;
    const bool closed = std::fclose(File) == 0;
    Error = closed ? 0 : errno;
    // The stream is gone even when fclose fails, so it must not be closed again.
    File = nullptr;
    return closed;
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
}

TEncoderCore::~TEncoderCore() = default;

// FOpen is set only after Open succeeds. An Open that fails still goes through Fail, so a
// subclass's Abandon must cope with a half-opened state.
bool TEncoderCore::Begin(const QString& path, const QString& settings, const TPcmFormat& format, QString& error)
{
    if (FOpen) {
        error = QStringLiteral("An encoding is already running in this instance");
        return false;
    }
    if (path.isEmpty()) {
        error = QStringLiteral("No output file was given");
        return false;
    }
    FFormat = format;
    FPath = path;
    // Reset before Open, because Open itself sets it through Created.
    FCreated = false;
    FPartial.clear();
    if (!Open(path, settings, format, error)) {
        Fail();
        return false;
    }
    FOpen = true;
    return true;
}

// Completes a frame left from the previous call, writes the whole frames of this block, and keeps
// the rest. With 4-byte frames, 3 bytes held and 10 arriving, 1 byte completes the first frame, 8
// are written as two more and 1 is kept. A failed write ends the session, so later calls are
// refused.
bool TEncoderCore::Encode(const void* data, size_t bytes, QString& error)
{
    if (!FOpen) {
        error = QStringLiteral("No encoding is running");
        return false;
    }
    if (bytes == 0)
        return true;
    if (!data) {
        error = QStringLiteral("An audio block without data");
        return false;
    }
    const size_t align = size_t(FFormat.BlockAlign());
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = bytes;
    if (!FPartial.empty()) {
        const size_t take = std::min(left, align - FPartial.size());
        FPartial.insert(FPartial.end(), p, p + take);
        p += take;
        left -= take;
        if (FPartial.size() < align)
            return true;
        const bool ok = Write(FPartial.data(), 1, error);
        FPartial.clear();
        if (!ok) {
            Fail();
            return false;
        }
    }
    const size_t frames = left / align;
    if (frames > 0 && !Write(p, frames, error)) {
        Fail();
        return false;
    }
    FPartial.assign(p + frames * align, p + left);
    return true;
}

bool TEncoderCore::End(QString& error)
{
    if (!FOpen) {
        error = QStringLiteral("No encoding is running");
        return false;
    }
    // A trailing partial frame cannot be encoded; it is dropped, as a player would drop it.
    FPartial.clear();
    if (!Finish(error)) {
        Fail();
        return false;
    }
    FOpen = false;
    // The finished file is no longer this object's to remove; a later Cancel does nothing.
    FCreated = false;
    return true;
}

void TEncoderCore::Cancel()
{
    if (FOpen)
        Fail();
}

void TEncoderCore::Fail()
{
    // The subclass lets go first, since Windows refuses to remove a file that is still open.
    Abandon();
    FOpen = false;
    FPartial.clear();
    if (FCreated)
        QFile::remove(FPath);
    FCreated = false;
}

} // namespace sxenc
