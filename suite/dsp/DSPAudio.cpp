/*
 * Converts between stored PCM or float samples and the doubles the effects work on, where integer
 * full scale maps to -1.0 up to just below 1.0. A wave format header is first reduced to a
 * TDSPFormat, which then steers both conversions sample by sample. They expect a format that
 * passes IsValid, since widths and divisors come from it unchecked.
 */
#include "DSPAudio.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t WaveFormatPCM = 1;
constexpr uint16_t WaveFormatFloat = 3;
constexpr uint16_t WaveFormatExtensible = 0xFFFE;
// The tail every KSDATAFORMAT sub-format GUID shares after its leading format tag.
constexpr uint8_t SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Rounds halves away from zero and clamps to Low..High. With scale 32768, an input of 1.0 gives
// 32768 and is held at 32767; NaN ends as Low.
int64_t RoundSaturated(double Value, double Scale, int64_t Low, int64_t High)
{
    const double scaled = std::round(Value * Scale);
    if (!(scaled >= double(Low))) // also NaN
        return scaled > 0 ? High : Low;
    if (scaled > double(High))
        return High;
    return int64_t(scaled);
}

} // namespace

bool TDSPFormat::IsValid() const
{
    if (Rate <= 0 || Channels <= 0 || Channels > 8)
        return false;
    if (IsFloat)
        return Bits == 32 || Bits == 64;
    return Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32;
}

// Needs at least 18 readable bytes, and 40 when an extensible header announces 22 or more extra
// bytes. Format may already be overwritten when the final validity check returns false.
bool TDSPFormat::FromWaveFormat(const void* WaveFormat, TDSPFormat& Format)
{
    if (!WaveFormat)
        return false;
    const auto* p = static_cast<const uint8_t*>(WaveFormat);
    uint16_t tag = Get16(p);
    const uint16_t extraBytes = Get16(p + 16);
    if (tag == WaveFormatExtensible && extraBytes >= 22) {
        const uint8_t* subFormat = p + 24;
        if (std::memcmp(subFormat + 2, SubFormatTail, sizeof SubFormatTail) != 0)
            return false;
        tag = Get16(subFormat);
    }
    if (tag != WaveFormatPCM && tag != WaveFormatFloat)
        return false;
    Format.Channels = Get16(p + 2);
    // A rate beyond the int range turns negative here and is then refused by IsValid.
    Format.Rate = int(Get32(p + 4));
    Format.Bits = Get16(p + 14);
    Format.IsFloat = tag == WaveFormatFloat;
    return Format.IsValid();
}

// Appends to Out, whereas DoubleToPCM replaces its content. Bytes after the last whole frame are
// dropped.
void PCMToDouble(const TDSPFormat& Format, const uint8_t* Bytes, size_t ByteCount, std::vector<double>& Out)
{
    const size_t width = size_t(Format.BytesPerSample());
    const size_t frames = ByteCount / size_t(Format.BlockAlign());
    const size_t count = frames * size_t(Format.Channels);
    const size_t start = Out.size();
    Out.resize(start + count);
    double* out = Out.data() + start;
    for (size_t i = 0; i < count; ++i, Bytes += width) {
        if (Format.IsFloat && Format.Bits == 32) {
            float f;
            std::memcpy(&f, Bytes, 4);
            out[i] = f;
        } else if (Format.IsFloat) {
            std::memcpy(&out[i], Bytes, 8);
        } else if (Format.Bits == 8) {
            out[i] = (int(Bytes[0]) - 128) / 128.0;
        } else if (Format.Bits == 16) {
            out[i] = int16_t(Get16(Bytes)) / 32768.0;
        } else if (Format.Bits == 24) {
            // The three bytes go to the top of the word so that the shift back down extends the
            // sign: FF FF FF becomes 0xFFFFFF00, then -1.
            const int32_t v =
                int32_t((uint32_t(Bytes[0]) << 8) | (uint32_t(Bytes[1]) << 16) | (uint32_t(Bytes[2]) << 24)) >> 8;
            out[i] = v / 8388608.0;
        } else {
            out[i] = int32_t(Get32(Bytes)) / 2147483648.0;
        }
    }
}

void DoubleToPCM(const TDSPFormat& Format, const double* Samples, size_t SampleCount, std::vector<uint8_t>& Out)
{
    const size_t width = size_t(Format.BytesPerSample());
    Out.resize(SampleCount * width);
    uint8_t* p = Out.data();
    for (size_t i = 0; i < SampleCount; ++i, p += width) {
        const double x = Samples[i];
        if (Format.IsFloat && Format.Bits == 32) {
            const float f = float(x);
            std::memcpy(p, &f, 4);
        } else if (Format.IsFloat) {
            std::memcpy(p, &x, 8);
        } else if (Format.Bits == 8) {
            // 8-bit samples are stored unsigned around 128, so 0.5 becomes 64 + 128 = 192.
            p[0] = uint8_t(RoundSaturated(x, 128.0, -128, 127) + 128);
        } else {
            const int64_t bits = Format.Bits;
            const int64_t high = (int64_t(1) << (bits - 1)) - 1;
            // Going through unsigned keeps the two's complement pattern, whose low bytes are
            // written first: -2 in 16 bits is stored as FE FF.
            const uint32_t v = uint32_t(RoundSaturated(x, double(high + 1), -high - 1, high));
            for (size_t b = 0; b < width; ++b)
                p[b] = uint8_t(v >> (8 * b));
        }
    }
}
