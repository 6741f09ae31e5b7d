#pragma once
// An encoder of the audio engine: a WAVE file written here, or a command-line encoder fed through its standard
// input. Private to the engine.

#include "AudioObjects.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmaudio {

class TAudioEncoder final : public TAudioObject {
public:
    ~TAudioEncoder() override;

    // Creates a WAVE file or starts the program. Null with the error code set.
    static std::shared_ptr<TAudioEncoder> Start(const std::string& target, uint32_t flags, uint32_t rate,
                                                uint32_t channels, uint64_t channelMask);

    // 16-bit interleaved samples. Caller holds FLock.
    void Write(const int16_t* samples, size_t count);
    // Caller holds FLock.
    void Finish();
    bool SetPaused(bool paused);
    TEncodeResult Result();

    uint32_t FFlags = 0;
    std::weak_ptr<TAudioChannel> FChannel;

private:
    bool Spawn(const std::vector<std::string>& arguments);
    void FinishProcess();
    void FinishFile();

    uint32_t FRate = 0;
    uint32_t FChannels = 0;
    uint64_t FChannelMask = 0;

    int FInput = -1;         // our end of the program's standard input
    int FErrorLog = -1;      // the program's standard error
    int FFile = -1;          // the WAVE file
    std::mutex FProcessLock; // guards the two below, so that a pause never signals a process already reaped
    bool FPaused = false;
    bool FReaped = false;
    TEncodeResult FResult{};
};

// The WAVE header for 16-bit PCM; the extensible format above two channels. dataBytes goes into the data chunk
// and, plus the header, into the RIFF size, each limited to 0xFFFFFFFF; with unknownSize both read 0xFFFFFFFF.
std::vector<uint8_t> WaveHeader(uint32_t rate, uint32_t channels, uint64_t channelMask, uint64_t dataBytes,
                                bool unknownSize);

} // namespace qmaudio
