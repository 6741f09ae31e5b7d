#pragma once
// The decoding mixer of the audio engine: converts its sources' rate and channel count. Private to the engine.

#include "AudioObjects.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qmaudio {

class TAudioMixer final : public TAudioChannel {
public:
    ~TAudioMixer() override;

    size_t ReadFrames(float* out, size_t frames) override;
    void FillInfo(TChannelInfo& info) override;
    bool IsExhausted() override { return false; }

    bool AddSource(const std::shared_ptr<TAudioStream>& source);
    // The following take this mixer's lock and the source's lock themselves.
    void RemoveSource(TAudioStream* source);
    uint64_t SourcePositionFrames(TAudioStream* source);
    bool SeekSource(TAudioStream* source, uint64_t frame);
    void DetachAll();

private:
    struct TInput {
        std::shared_ptr<TAudioStream> FSource;
        SwrContext* FResampler = nullptr;
        std::vector<float> FPending; // converted frames not yet delivered
        size_t FPendingPosition = 0; // in floats
        bool FFlushed = false;       // the source ran out and the resampler gave its tail
        uint64_t FSeekBase = 0;      // the source frame the mixer started from
        uint64_t FOutputFrames = 0;  // output frames delivered since then
        ~TInput();
    };

    bool StartResampler(TInput& input);
    // Makes the input hold at least frames converted frames, or all there are. Caller holds both locks.
    void Pull(TInput& input, size_t frames);
    size_t PendingFrames(const TInput& input) const;
    TInput* FindInput(TAudioStream* source);

    std::vector<std::unique_ptr<TInput>> FInputs;
    std::vector<float> FSourceBuffer;
    std::vector<float> FConverted;
};

} // namespace qmaudio
