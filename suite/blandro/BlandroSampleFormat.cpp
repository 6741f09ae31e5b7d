/*
 * Translates between wave format records and the plain sample format, and between raw sample bytes
 * and floats. ReadSampleFormat decides which formats are accepted, and the two converters rely on
 * that: their last branch takes whatever is left to be 32-bit integer. Integer samples are scaled
 * so that full range is -1 to 1, and both directions use the same factors.
 */
#include "BlandroSampleFormat.h"

#include "SuiteCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The tail that the PCM and IEEE float sub-format GUIDs share; their first field is the plain format tag.
constexpr uint8_t SubFormatTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

// Format is filled in before the checks are finished, so its contents count only when the result
// is true.
bool ReadSampleFormat(const WAVEFORMATEXTENSIBLE& Record, TSampleFormat& Format)
{
    const WAVEFORMATEX& head = Record.Format;
    uint16_t tag = head.wFormatTag;
    Format.ChannelMask = 0;
    if (tag == SX_WAVE_FORMAT_EXTENSIBLE) {
        // The extensible part adds 22 bytes after the plain header: 2 for the samples field, 4 for
        // the channel mask and 16 for the sub-format. With fewer, those fields must not be read.
        if (head.cbSize < 22)
            return false;
        tag = uint16_t(Record.SubFormat.Data1);
        Format.ChannelMask = Record.dwChannelMask;
    }
    Format.Rate = int(head.nSamplesPerSec);
    Format.Channels = head.nChannels;
    Format.Bits = head.wBitsPerSample;
    Format.IsFloat = tag == SX_WAVE_FORMAT_IEEE_FLOAT;
    if (tag != SX_WAVE_FORMAT_PCM && tag != SX_WAVE_FORMAT_IEEE_FLOAT)
        return false;
    // A rate above 2147483647 turns negative in the conversion to int and is refused here along
    // with zero.
    if (Format.Rate <= 0 || Format.Channels <= 0 || Format.Channels > 32)
        return false;
    if (Format.IsFloat)
        return Format.Bits == 32 || Format.Bits == 64;
    return Format.Bits == 8 || Format.Bits == 16 || Format.Bits == 24 || Format.Bits == 32;
}

WAVEFORMATEXTENSIBLE MakeFormatRecord(const TSampleFormat& Format)
{
    WAVEFORMATEXTENSIBLE record;
    std::memset(&record, 0, sizeof record);
    record.Format.wFormatTag = SX_WAVE_FORMAT_EXTENSIBLE;
    record.Format.nChannels = uint16_t(Format.Channels);
    record.Format.nSamplesPerSec = uint32_t(Format.Rate);
    record.Format.nBlockAlign = uint16_t(Format.FrameBytes());
    // Bytes per second follow from the frame size: 44100 frames of 4 bytes give 176400.
    record.Format.nAvgBytesPerSec = uint32_t(Format.Rate) * uint32_t(Format.FrameBytes());
    record.Format.wBitsPerSample = uint16_t(Format.Bits);
    record.Format.cbSize = 22;
    record.Samples = uint16_t(Format.Bits);
    // A mask of 0 means that none is known, as ReadSampleFormat leaves it for a plain record; a
    // default for the channel count is used instead.
    record.dwChannelMask = Format.ChannelMask ? Format.ChannelMask : SxDefaultChannelMask(uint16_t(Format.Channels));
    record.SubFormat.Data1 = Format.IsFloat ? SX_WAVE_FORMAT_IEEE_FLOAT : SX_WAVE_FORMAT_PCM;
    record.SubFormat.Data2 = 0x0000;
    record.SubFormat.Data3 = 0x0010;
    std::memcpy(record.SubFormat.Data4, SubFormatTail, sizeof SubFormatTail);
    return record;
}

// Data must hold Frames times the channel count samples, packed without gaps. Channels stay
// interleaved in Out, which is resized to fit.
void ToFloat(const TSampleFormat& Format, const uint8_t* Data, size_t Frames, std::vector<float>& Out)
{
    const size_t samples = Frames * size_t(Format.Channels);
    Out.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t* p = Data + i * size_t(Format.Bits / 8);
        float value = 0;
        if (Format.IsFloat && Format.Bits == 32) {
            std::memcpy(&value, p, 4);
        } else if (Format.IsFloat) {
            double d;
            std::memcpy(&d, p, 8);
            value = float(d);
        } else if (Format.Bits == 8) {
            // 8-bit samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255
            // gives 0.9921875.
            value = float(int(p[0]) - 128) / 128.0f;
        } else if (Format.Bits == 16) {
            value = float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
        } else if (Format.Bits == 24) {
            // The three bytes go to the top of the word so that their sign bit becomes its sign
            // bit, and the shift back down spreads it. FF FF FF becomes FFFFFF00 and then -1.
            const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            value = float(v) / 8388608.0f;
        } else {
            int32_t v;
            std::memcpy(&v, p, 4);
            // A double holds every 32-bit integer exactly, so the only rounding is the last step
            // to float.
            value = float(double(v) / 2147483648.0);
        }
        Out[i] = value;
    }
}

// Samples counts single values across all channels, unlike the frames that ToFloat takes.
void FromFloat(const TSampleFormat& Format, const float* Data, size_t Samples, std::vector<uint8_t>& Out)
{
    const size_t width = size_t(Format.Bits / 8);
    Out.resize(Samples * width);
    uint8_t* p = Out.data();
    for (size_t i = 0; i < Samples; ++i, p += width) {
        const float value = Data[i];
        if (Format.IsFloat && Format.Bits == 32) {
            std::memcpy(p, &value, 4);
            continue;
        }
        if (Format.IsFloat) {
            const double d = value;
            std::memcpy(p, &d, 8);
            continue;
        }
        // Only integer formats are clipped; the float formats above keep values beyond full scale.
        const double clipped = std::clamp(double(value), -1.0, 1.0);
        if (Format.Bits == 8) {
            p[0] = uint8_t(std::clamp(std::lround(clipped * 128.0) + 128, 0L, 255L));
        } else if (Format.Bits == 16) {
            // Full scale reaches one step too far on the positive side: 1.0 gives 32768 and is
            // held at 32767, while -1.0 gives -32768, which fits. The other widths do the same.
            const int16_t v = int16_t(std::clamp(std::lround(clipped * 32768.0), -32768L, 32767L));
            p[0] = uint8_t(v & 0xFF);
            p[1] = uint8_t((v >> 8) & 0xFF);
        } else if (Format.Bits == 24) {
            const int32_t v = int32_t(std::clamp(std::lround(clipped * 8388608.0), -8388608L, 8388607L));
            p[0] = uint8_t(v & 0xFF);
            p[1] = uint8_t((v >> 8) & 0xFF);
            p[2] = uint8_t((v >> 16) & 0xFF);
        } else {
            // 1.0 scales to 2147483648, which a 32-bit integer cannot hold, so rounding and
            // clamping are done in 64 bits before the value is narrowed.
            const int32_t v = int32_t(std::clamp(std::llround(clipped * 2147483648.0), -2147483648LL, 2147483647LL));
            std::memcpy(p, &v, 4);
        }
    }
}
