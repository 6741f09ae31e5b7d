#pragma once
// A decoding stream of the audio engine: one file or memory block decoded through FFmpeg. Private to the engine.

#include "AudioObjects.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmaudio {

// Where a stream's bytes come from: a file descriptor (read with pread, so no shared offset) or a memory block,
// limited to [FBase, FBase + FSize).
struct TStreamInput {
    int FFile = -1;
    const uint8_t* FMemory = nullptr;
    uint64_t FBase = 0;
    uint64_t FSize = 0;
    uint64_t FPosition = 0;
    // A file's name and what told its content apart when it was opened (size, time, inode, device).
    std::string FPath;
    int64_t FOpened[4] = {};
    ~TStreamInput();
    // Whether the file at FPath is no longer the one opened: rewritten in place, or replaced.
    bool Changed() const;
};

class TAudioStream final : public TAudioChannel {
public:
    ~TAudioStream() override;

    // Opens and primes the decoder (the first frame fixes rate and channel count). Null with the error code set.
    static std::shared_ptr<TAudioStream> Open(std::unique_ptr<TStreamInput> input, const std::string& nameHint,
                                              bool flacOnly, uint32_t flags, int& error);

    size_t ReadFrames(float* out, size_t frames) override;
    void FillInfo(TChannelInfo& info) override;
    bool IsExhausted() override;
    uint32_t EndResult() override;

    bool SeekFrame(uint64_t frame);
    void FillStatus(TDecodeStatus& status);

    // WAVE/FFmpeg speaker mask of the source's channels; 0 when they have no known positions.
    uint64_t FLayoutMask = 0;
    uint64_t FDeclaredFrames = 0;
    bool FDeclaredExact = false;
    bool FEndsInsidePage = false; // an Ogg file cut part-way through a page
    uint32_t FOriginalResolution = 0;
    std::string FCodecName;

    // Set by the mixer that reads this stream, under both locks.
    std::weak_ptr<TAudioMixer> FMixer;
    // The mixer's output has delivered this stream's last sample.
    bool FMixerDrained = false;

private:
    bool Fill();
    void DecodeStep();
    void ConvertFrame(AVFrame* frame);
    void ResetDecoder();
    void AppendConverted(const float* samples, size_t frames);
    bool ConfigureConverter(AVFrame* frame);
    void FlushConverter();
    void FinishDecoding();
    bool Failed() const;
    bool ShortOfDeclared() const; // decoded to the end and far short of the declared length

    std::unique_ptr<TStreamInput> FInput;
    AVIOContext* FIO = nullptr;
    AVFormatContext* FFormat = nullptr;
    AVCodecContext* FCodec = nullptr;
    SwrContext* FConverter = nullptr;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    int FStreamIndex = -1;
    int64_t FStartTimestamp = 0;

    // The converter's input side, to see when a frame's format changes mid-stream.
    int FConverterFormat = -1;
    int FConverterRate = 0;
    int FConverterChannels = 0;

    std::vector<float> FConvertScratch;
    std::vector<float> FBuffer;
    size_t FBufferPosition = 0; // in floats
    bool FInputDone = false;    // the demuxer has no more packets, the decoder was told
    bool FDecoderDone = false;  // the decoder has given its last frame
    int FReadError = 0;
    uint32_t FDecodeErrors = 0;
    bool FDecoderGaveUp = false;
    bool FSourceChanged = false; // the file changed between its opening and the decoder's end
    uint32_t FPacketsSent = 0;
    uint32_t FErrorsAfterInput = 0;
    bool FPacketHeld = false;        // FPacket was refused for now and goes to the decoder again
    uint64_t FNextSample = 0;        // frame index of the next converted frame
    uint64_t FSkipUntil = 0;         // after a seek: converted frames before this index are dropped
    bool FTakeNextTimestamp = false; // after a seek: the next frame's timestamp sets FNextSample
};

} // namespace qmaudio
