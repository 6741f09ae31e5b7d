#include "RateConverter.h"

#include <soxr.h>

struct TRateConverter::TState {
    soxr_t Resampler = nullptr;
    int Channels = 0;
    double Ratio = 1.0;
};

TRateConverter::TRateConverter() : FState(std::make_unique<TState>()) {}

TRateConverter::~TRateConverter()
{
    Close();
}

void TRateConverter::Close()
{
    if (FState->Resampler)
        soxr_delete(FState->Resampler);
    FState->Resampler = nullptr;
}

bool TRateConverter::Open(uint32_t SourceRate, uint32_t TargetRate, int Channels)
{
    Close();
    if (SourceRate == 0 || TargetRate == 0 || Channels < 1)
        return false;
    // 32-bit precision: libsoxr's stop band is about 6 dB per bit, and its "very high" recipe (28 bits) stops
    // just short of 170 dB. Linear phase keeps the signal's timing.
    const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_32_BITQ, SOXR_LINEAR_PHASE);
    const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_runtime_spec_t Runtime = soxr_runtime_spec(1);
    soxr_error_t Error = nullptr;
    FState->Resampler = soxr_create(SourceRate, TargetRate, unsigned(Channels), &Error, &Io, &Quality, &Runtime);
    if (Error || !FState->Resampler) {
        FState->Resampler = nullptr;
        return false;
    }
    FState->Channels = Channels;
    FState->Ratio = double(TargetRate) / double(SourceRate);
    return true;
}

std::optional<std::vector<double>> TRateConverter::Process(const double* Samples, size_t Frames, bool Last)
{
    if (!FState->Resampler)
        return std::nullopt;
    const size_t Channels = size_t(FState->Channels);
    std::vector<double> Out;
    const size_t Room = size_t(double(Frames) * FState->Ratio) + 1024;
    std::vector<double> Chunk(Room * Channels);
    size_t Offered = 0;
    // Feed until the input is taken; soxr may hand back less than it could while its output space is full.
    while (Offered < Frames) {
        size_t Taken = 0, Given = 0;
        if (soxr_process(FState->Resampler, Samples + Offered * Channels, Frames - Offered, &Taken, Chunk.data(), Room,
                         &Given))
            return std::nullopt;
        Out.insert(Out.end(), Chunk.begin(), Chunk.begin() + std::ptrdiff_t(Given * Channels));
        Offered += Taken;
        if (Taken == 0 && Given == 0)
            break;
    }
    if (Last) {
        // No input marks the end: soxr then gives out what its filters still hold.
        for (;;) {
            size_t Given = 0;
            if (soxr_process(FState->Resampler, nullptr, 0, nullptr, Chunk.data(), Room, &Given))
                return std::nullopt;
            if (Given == 0)
                break;
            Out.insert(Out.end(), Chunk.begin(), Chunk.begin() + std::ptrdiff_t(Given * Channels));
        }
    }
    return Out;
}
