#pragma once
// The few sample formats blandro moves between plug-ins: what a decoder delivers (integer PCM of 8 to 32 bits or
// floating point of 32 or 64 bits), the 32-bit float the DSP chain works in, and back to the source's integer
// width for the encoder, so a 16-bit source stays a 16-bit file through a chain of effects.

#include "PluginAPI.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct TSampleFormat {
    int Rate = 0;
    int Channels = 0;
    int Bits = 0; // container bits per sample
    bool IsFloat = false;
    uint32_t ChannelMask = 0;

    int FrameBytes() const { return Channels * Bits / 8; }
};

// False when the record describes no format these helpers handle.
bool ReadSampleFormat(const WAVEFORMATEXTENSIBLE& Record, TSampleFormat& Format);
// An extensible record (PCM or IEEE float sub-format) for the format.
WAVEFORMATEXTENSIBLE MakeFormatRecord(const TSampleFormat& Format);

// Whole frames of Data as floats in -1..1 (8-bit samples are unsigned, as in WAVE files).
void ToFloat(const TSampleFormat& Format, const uint8_t* Data, size_t Frames, std::vector<float>& Out);
// Floats as samples of the integer or float format, clipped to full scale.
void FromFloat(const TSampleFormat& Format, const float* Data, size_t Samples, std::vector<uint8_t>& Out);
