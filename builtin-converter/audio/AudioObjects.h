#pragma once
// The objects behind the audio engine's handles. Private to the engine.
//
// Ownership: the handle table owns every object through a shared_ptr; a mixer also holds its sources, and a
// channel its encoders, so an object lives until its handle is freed and nothing uses it any more.
//
// Locks: every object has its own mutex FLock. Whenever two are held, they are taken in the order
// mixer -> source stream -> encoder, never the other way round. A channel's data path holds the channel's lock
// (and its sources') while it reads and the encoder's lock while it writes. An encoder's process id has a lock of
// its own so that pausing never waits for a write blocked on a full pipe.

#include "AudioEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/types.h>

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct AVChannelLayout;

// Every entry point ends its try block with this, answering with its failure value instead of letting an exception
// (in practice std::bad_alloc) leave the engine.
#define QM_AUDIO_GUARD(failure)                                                                                        \
    catch (const std::bad_alloc&)                                                                                      \
    {                                                                                                                  \
        return ::qmaudio::Fail(AUDIO_ERROR_MEM, failure);                                                               \
    }                                                                                                                  \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        return ::qmaudio::Fail(AUDIO_ERROR_UNKNOWN, failure);                                                           \
    }

namespace qmaudio {

void SetError(int error);
// Sets the calling thread's error code and answers the given failure value, so error paths read as one line.
template <typename T> T Fail(int error, T result)
{
    SetError(error);
    return result;
}

class TAudioEncoder;
class TAudioMixer;
class TAudioStream;

class TAudioObject {
public:
    virtual ~TAudioObject() = default;
    uint32_t FHandle = 0;
    std::mutex FLock;
};

// Something that delivers interleaved float frames at a fixed rate and channel count.
class TAudioChannel : public TAudioObject, public std::enable_shared_from_this<TAudioChannel> {
public:
    uint32_t FRate = 0;
    uint32_t FChannels = 0;
    uint32_t FFlags = 0;
    // WAVE speaker mask of the interleaved channels, in FFmpeg's (and WAVE's) channel order.
    uint64_t FChannelMask = 0;
    // Frames delivered through GetData (or, for a stream in a mixer, to the mixer), plus the point sought to.
    uint64_t FPositionFrames = 0;
    std::vector<std::shared_ptr<TAudioEncoder>> FEncoders;

    // Reads up to frames frames into out (frames x FChannels floats). Caller holds FLock.
    virtual size_t ReadFrames(float* out, size_t frames) = 0;
    virtual void FillInfo(TChannelInfo& info) = 0;
    // True when no more data will come; may decode ahead to find out. Caller holds FLock.
    virtual bool IsExhausted() = 0;
    // GetData's answer once nothing more comes: 0, or AUDIO_DATA_ERROR for a stream that failed.
    virtual uint32_t EndResult() { return Fail<uint32_t>(AUDIO_ERROR_ENDED, 0); }

    uint32_t BytesPerFrame16() const { return FChannels * 2; }
};

// Hands the 16-bit form of every frame read from a channel to its encoders. Caller holds the channel's lock.
void FeedEncoders(TAudioChannel& channel, const int16_t* samples, size_t frames);
// The stream's mixer, read under the stream's own lock; the caller then takes the mixer's lock first.
std::shared_ptr<TAudioMixer> MixerOf(TAudioStream& stream);
// Detaches every encoder from a channel and finishes them; autofree ones also leave the handle table.
void FinishEncoders(std::vector<std::shared_ptr<TAudioEncoder>> encoders);

// FFmpeg's layout for a channel count: the given speaker mask when it fits the count, else the default layout.
void LayoutFor(AVChannelLayout& layout, int channels, uint64_t mask);

// The mix of a source's speakers (its WAVE mask, sourceChannels of them) into the mixer's default layout of
// channels, as a libswresample matrix: one row per output channel, one column per source channel (see ChannelMix.h
// for the rule). False with the reason in words for a source it has no mix for (more than 8 channels, unknown or
// unplaced speakers).
bool DownmixMatrix(uint64_t sourceMask, uint32_t sourceChannels, uint32_t channels, std::vector<double>& matrix,
                   std::string& reason);

// Converts float samples to signed 16-bit, rounding, and limiting at full scale.
void FloatToInt16(const float* in, int16_t* out, size_t count);

// ---- Handle table -------------------------------------------------------------------------------------------------

uint32_t AddHandle(std::shared_ptr<TAudioObject> object);
std::shared_ptr<TAudioObject> FindHandle(uint32_t handle);
std::shared_ptr<TAudioObject> RemoveHandle(uint32_t handle);

template <typename T> std::shared_ptr<T> Find(uint32_t handle)
{
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

// ---- Text ---------------------------------------------------------------------------------------------------------

// A file name or command line as the caller passed it: UTF-16 with AUDIO_NAME_UTF16, bytes otherwise. False when the
// UTF-16 text is not valid (a lone surrogate).
bool TextArgument(const void* text, uint32_t flags, std::string& out);

// ---- Decoding stream ----------------------------------------------------------------------------------------------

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

// ---- Mixer --------------------------------------------------------------------------------------------------------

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

// ---- Encoder ------------------------------------------------------------------------------------------------------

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
