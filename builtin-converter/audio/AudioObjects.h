#pragma once
// The objects behind the audio engine's handles: their base, the handle table and the channel every stream and
// mixer is. The stream, mixer and encoder have headers of their own. Private to the engine.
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
#include <sys/types.h>
#include <vector>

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
        return ::qmaudio::Fail(AUDIO_ERROR_MEM, failure);                                                              \
    }                                                                                                                  \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        return ::qmaudio::Fail(AUDIO_ERROR_UNKNOWN, failure);                                                          \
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

} // namespace qmaudio
