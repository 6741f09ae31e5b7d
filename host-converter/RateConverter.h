#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The rate stage: libsoxr with a stop band of at least 170 dB, on interleaved doubles. Keeps its filter state
// between the blocks of a stream; the last block also flushes what the filter holds back.
class TRateConverter {
public:
    TRateConverter();
    ~TRateConverter();
    TRateConverter(const TRateConverter&) = delete;
    TRateConverter& operator=(const TRateConverter&) = delete;

    // False when the rates or the channel count cannot be converted.
    bool Open(uint32_t SourceRate, uint32_t TargetRate, int Channels);
    // Frames in, frames out (interleaved). Nullopt when the resampler fails.
    std::optional<std::vector<double>> Process(const double* Samples, size_t Frames, bool Last);
    void Close();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
