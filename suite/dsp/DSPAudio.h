#pragma once
// The sample side of the DSP plug-ins: the shape of the PCM audio a DSP is handed, and its conversion to and from
// the interleaved doubles every effect works on. Integer PCM is read exactly and written back rounded half away
// from zero and saturated, so a chain that changes nothing gives the same bytes back.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TDSPFormat {
    int Rate = 0;
    int Channels = 0;
    int Bits = 0;         // 8 (unsigned), 16, 24 (packed), 32; or 32 and 64 when IsFloat
    bool IsFloat = false; // IEEE float samples
    // Reads the 18 bytes of a WAVEFORMATEX and, for an extensible format with its sub-format, the kind of
    // sample it stands for. False for a format the DSPs cannot read (compressed, unknown sub-format).
    static bool FromWaveFormat(const void* WaveFormat, TDSPFormat& Format);

    int BytesPerSample() const { return Bits / 8; }
    int BlockAlign() const { return BytesPerSample() * Channels; }
    bool IsValid() const;
    bool operator==(const TDSPFormat&) const = default;
};

// Appends the frames of Bytes (whole frames only; a trailing part frame is ignored) as doubles in [-1, 1).
void PCMToDouble(const TDSPFormat& Format, const uint8_t* Bytes, size_t ByteCount, std::vector<double>& Out);
// Writes Samples (interleaved, Format.Channels per frame) as PCM bytes, replacing the contents of Out.
void DoubleToPCM(const TDSPFormat& Format, const double* Samples, size_t SampleCount, std::vector<uint8_t>& Out);
