// The handle table, the per-thread error code, and the functions every channel (stream or mixer) answers.

#include "AudioEncoder.h"
#include "AudioMixer.h"
#include "AudioObjects.h"
#include "AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qmaudio {

namespace {

// Each thread has its own code, so a failure has to be asked for on the thread whose call failed.
thread_local int tLastError = AUDIO_OK;

// Reads are done in pieces of this many frames, so a large request never needs a large scratch buffer.
constexpr size_t kChunkFrames = 16384;

// The table owns one reference to each object. A lookup hands out another, so an object removed by
// one thread lives on until calls still using it return.
struct THandleTable {
    std::mutex FLock;
    std::unordered_map<uint32_t, std::shared_ptr<TAudioObject>> FObjects;
    uint32_t FNext = 1;
};

THandleTable& Table()
{
    static THandleTable table;
    return table;
}

} // namespace

// The stream's lock is held only while the weak pointer is read. The returned reference keeps the
// mixer alive after that, and is null when there is none.
std::shared_ptr<TAudioMixer> MixerOf(TAudioStream& stream)
{
    std::lock_guard lock(stream.FLock);
    return stream.FMixer.lock();
}

void SetError(int error)
{
    tLastError = error;
}

uint32_t AddHandle(std::shared_ptr<TAudioObject> object)
{
    THandleTable& table = Table();
    std::lock_guard lock(table.FLock);
    // Handles are not reused soon: a stale handle held by a caller must not reach a newer object.
    uint32_t handle = table.FNext;
    // The counter wraps from 0xFFFFFFFF to 0, which is never given out, and after a wrap it may
    // meet handles still in use; both are stepped over.
    while (handle == 0 || table.FObjects.count(handle))
        ++handle;
    table.FNext = handle + 1;
    // The object learns its handle before it enters the table, so no lookup can find it without
    // one. FinishEncoders relies on it to remove an encoder.
    object->FHandle = handle;
    table.FObjects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<TAudioObject> FindHandle(uint32_t handle)
{
    THandleTable& table = Table();
    std::lock_guard lock(table.FLock);
    auto found = table.FObjects.find(handle);
    return found == table.FObjects.end() ? nullptr : found->second;
}

std::shared_ptr<TAudioObject> RemoveHandle(uint32_t handle)
{
    THandleTable& table = Table();
    std::lock_guard lock(table.FLock);
    auto found = table.FObjects.find(handle);
    if (found == table.FObjects.end())
        return nullptr;
    // The reference is moved out and returned, so if it is the last one the object is destroyed by
    // the caller, after the table's lock has been released.
    std::shared_ptr<TAudioObject> object = std::move(found->second);
    table.FObjects.erase(found);
    return object;
}

// Gives the text as bytes in out: unflagged text is taken over unchanged, UTF-16 is converted to
// UTF-8. False for null text or an unpaired surrogate, and out may then hold the part converted so
// far.
bool TextArgument(const void* text, uint32_t flags, std::string& out)
{
    out.clear();
    if (!text)
        return false;
    if (!(flags & AUDIO_NAME_UTF16)) {
        out = static_cast<const char*>(text);
        return true;
    }
    for (const char16_t* p = static_cast<const char16_t*>(text); *p; ++p) {
        uint32_t code = *p;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate at the very end is followed by the terminator 0, which fails this
            // test, so the loop never steps past the end.
            if (p[1] < 0xDC00 || p[1] > 0xDFFF)
                return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step below
            // skips its second half.
            code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            // Six bits go into each continuation byte: 0xE9 becomes C3 A9.
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return true;
}

// Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would be one too many
// and is clamped to 32767.
void FloatToInt16(const float* in, int16_t* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Eight samples at a time, with the same result as the loop below: NaN gives 0, the range is clamped, and the
    // conversion rounds to nearest even as lrintf does. Every sample of a conversion passes here, and the loop
    // below alone costs as much as a tenth of the encoder's time.
    const __m128 scale = _mm_set1_ps(32768.0f), lowest = _mm_set1_ps(-32768.0f), highest = _mm_set1_ps(32767.0f);
    const auto scaled = [&](const float* from) {
        __m128 value = _mm_mul_ps(_mm_loadu_ps(from), scale);
        // A NaN compares as unordered with itself, so its mask is zero and the sample becomes 0.
        // This has to precede the clamp, whose maximum would turn a NaN into -32768.
        value = _mm_and_ps(value, _mm_cmpord_ps(value, value));
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(value, lowest), highest));
    };
    // The remainder, at most seven samples, is left to the loop below: of 20 samples, 16 are done
    // here and 4 there.
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(scaled(in + i), scaled(in + i + 4)));
#endif
    for (; i < count; ++i) {
        const float scaled = in[i] * 32768.0f;
        if (scaled >= 32767.0f)
            out[i] = 32767;
        else if (scaled <= -32768.0f)
            out[i] = -32768;
        else if (scaled == scaled)
            out[i] = int16_t(std::lrintf(scaled));
        else
            out[i] = 0; // NaN
    }
}

// ChannelRead calls this with the channel's lock held, which keeps the encoder list still; each
// encoder's lock is taken inside it. Write counts single samples, not frames, hence the
// multiplication.
void FeedEncoders(TAudioChannel& channel, const int16_t* samples, size_t frames)
{
    for (const std::shared_ptr<TAudioEncoder>& encoder : channel.FEncoders) {
        std::lock_guard lock(encoder->FLock);
        encoder->Write(samples, frames * channel.FChannels);
    }
}

// Takes the list by value, so its references keep each encoder alive even when RemoveHandle drops
// the table's. The handle is removed after the encoder's lock is released; without the autofree
// flag it stays in the table.
void FinishEncoders(std::vector<std::shared_ptr<TAudioEncoder>> encoders)
{
    for (const std::shared_ptr<TAudioEncoder>& encoder : encoders) {
        {
            std::lock_guard lock(encoder->FLock);
            encoder->Finish();
            encoder->FChannel.reset();
        }
        if (encoder->FFlags & AUDIO_ENCODE_AUTOFREE)
            RemoveHandle(encoder->FHandle);
    }
}

} // namespace qmaudio

using namespace qmaudio;

uint32_t AudioEngineVersion()
{
    return 0x02040000;
}

bool AudioEngineInit(int, uint32_t, uint32_t, void*, const void*)
{
    // The arguments are ignored and nothing is set up; the call only clears this thread's error
    // code.
    SetError(AUDIO_OK);
    return true;
}

int AudioLastError()
{
    return tLastError;
}

bool ChannelGetInfo(uint32_t handle, TChannelInfo* info)
{
    try {
        auto channel = Find<TAudioChannel>(handle);
        if (!channel)
            return Fail(AUDIO_ERROR_HANDLE, false);
        if (!info)
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        *info = TChannelInfo{};
        channel->FillInfo(*info);
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}

uint64_t ChannelGetLength(uint32_t handle, uint32_t mode)
{
    auto channel = Find<TAudioChannel>(handle);
    if (!channel)
        return Fail(AUDIO_ERROR_HANDLE, AUDIO_POSITION_ERROR);
    if (mode != AUDIO_POS_BYTE)
        return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_POSITION_ERROR);
    auto stream = std::dynamic_pointer_cast<TAudioStream>(channel);
    if (!stream)
        return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_POSITION_ERROR);
    SetError(AUDIO_OK);
    // Lengths and positions are counted in bytes of 16-bit frames, even for a caller that reads
    // floats.
    return stream->FDeclaredFrames * stream->BytesPerFrame16();
}

double ChannelBytesToSeconds(uint32_t handle, uint64_t bytes)
{
    auto channel = Find<TAudioChannel>(handle);
    if (!channel)
        return Fail(AUDIO_ERROR_HANDLE, -1.0);
    SetError(AUDIO_OK);
    // At 44100 Hz and 4 bytes a frame, 176400 bytes are 1.0 second.
    return double(bytes) / (double(channel->FRate) * channel->BytesPerFrame16());
}

uint64_t ChannelSecondsToBytes(uint32_t handle, double seconds)
{
    auto channel = Find<TAudioChannel>(handle);
    if (!channel)
        return Fail(AUDIO_ERROR_HANDLE, AUDIO_POSITION_ERROR);
    // Written as a negation so that NaN is refused along with negative times.
    if (!(seconds >= 0.0))
        return Fail(AUDIO_ERROR_ILLPARAM, AUDIO_POSITION_ERROR);
    SetError(AUDIO_OK);
    // Rounding down to whole frames before multiplying keeps the result on a frame boundary:
    // 0.5001 seconds at 44100 Hz is 22054.41 frames, so 22054 frames, or 88216 bytes at 4 each.
    return uint64_t(std::floor(seconds * channel->FRate)) * channel->BytesPerFrame16();
}

uint32_t ChannelRead(uint32_t handle, void* buffer, uint32_t length)
{
    try {
        auto channel = Find<TAudioChannel>(handle);
        if (!channel)
            return Fail(AUDIO_ERROR_HANDLE, AUDIO_DATA_ERROR);
        if (length & 0x80000000u)
            return Fail(AUDIO_ERROR_ILLPARAM, AUDIO_DATA_ERROR);
        const bool asFloat = length & AUDIO_DATA_FLOAT;
        // The length carries flags in its upper bits; the low 30 bits are the byte count.
        const size_t bytes = length & 0x3FFFFFFFu;
        if (!buffer && bytes)
            return Fail(AUDIO_ERROR_ILLPARAM, AUDIO_DATA_ERROR);

        std::lock_guard lock(channel->FLock);
        // A stream attached to a mixer is refused, since reading it directly would take frames
        // away from the mixer.
        if (auto* stream = dynamic_cast<TAudioStream*>(channel.get()); stream && !stream->FMixer.expired())
            return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_DATA_ERROR);

        const size_t channels = channel->FChannels;
        const size_t frameBytes = (asFloat ? 4 : 2) * channels;
        // An incomplete frame is cut off: 10 bytes of 16-bit stereo make 2 frames, and 8 is
        // returned.
        const size_t frames = bytes / frameBytes;
        std::vector<float> samples(std::min(frames, kChunkFrames) * channels);
        std::vector<int16_t> ints;
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < frames) {
            const size_t wanted = std::min(frames - done, kChunkFrames);
            const size_t got = channel->ReadFrames(samples.data(), wanted);
            if (got == 0)
                break;
            const size_t count = got * channels;
            // Encoders take 16-bit samples even when the caller reads floats. With floats and no
            // encoder the conversion is skipped, and FeedEncoders has nothing to loop over.
            if (!asFloat || !channel->FEncoders.empty()) {
                ints.resize(count);
                FloatToInt16(samples.data(), ints.data(), count);
            }
            if (asFloat)
                std::memcpy(out + done * frameBytes, samples.data(), count * sizeof(float));
            else
                std::memcpy(out + done * frameBytes, ints.data(), count * sizeof(int16_t));
            // Encoders are fed by reading: what the caller pulls from the channel is also what
            // they receive, in the same order.
            FeedEncoders(*channel, ints.data(), got);
            done += got;
            // A short read ends the call with what was got. The end is reported only by a later
            // call that gets nothing at all.
            if (got < wanted)
                break;
        }
        // A request for less than one frame is not an end; it answers 0 bytes.
        if (done == 0 && frames > 0)
            return channel->EndResult();
        SetError(AUDIO_OK);
        return uint32_t(done * frameBytes);
    }
    QM_AUDIO_GUARD(AUDIO_DATA_ERROR)
}

uint64_t ChannelGetPosition(uint32_t handle, uint32_t mode)
{
    auto channel = Find<TAudioChannel>(handle);
    if (!channel)
        return Fail(AUDIO_ERROR_HANDLE, AUDIO_POSITION_ERROR);
    if (mode != AUDIO_POS_BYTE)
        return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_POSITION_ERROR);
    std::lock_guard lock(channel->FLock);
    SetError(AUDIO_OK);
    return channel->FPositionFrames * channel->BytesPerFrame16();
}

bool ChannelSetPosition(uint32_t handle, uint64_t position, uint32_t mode)
{
    try {
        auto stream = Find<TAudioStream>(handle);
        if (!stream)
            return Fail(AUDIO_ERROR_HANDLE, false);
        if (mode != AUDIO_POS_BYTE)
            return Fail(AUDIO_ERROR_NOTAVAIL, false);
        std::lock_guard lock(stream->FLock);
        // Attached streams cannot be moved either, as the mixer is reading from them.
        if (!stream->FMixer.expired())
            return Fail(AUDIO_ERROR_NOTAVAIL, false);
        // The division rounds down, so byte 10 at 4 bytes a frame seeks to frame 2.
        if (!stream->SeekFrame(position / stream->BytesPerFrame16()))
            return Fail(AUDIO_ERROR_POSITION, false);
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}

uint32_t ChannelIsActive(uint32_t handle)
{
    try {
        auto channel = Find<TAudioChannel>(handle);
        if (!channel)
            return Fail(AUDIO_ERROR_HANDLE, AUDIO_ACTIVE_STOPPED);
        SetError(AUDIO_OK);
        auto* stream = dynamic_cast<TAudioStream*>(channel.get());
        if (!stream)
            return AUDIO_ACTIVE_PLAYING; // a mixer never ends by itself
        std::lock_guard lock(stream->FLock);
        // For an attached stream the mixer's drained flag decides, not whether the stream itself
        // is exhausted.
        if (!stream->FMixer.expired())
            return stream->FMixerDrained ? AUDIO_ACTIVE_STOPPED : AUDIO_ACTIVE_PLAYING;
        return stream->IsExhausted() ? AUDIO_ACTIVE_STOPPED : AUDIO_ACTIVE_PLAYING;
    }
    QM_AUDIO_GUARD(AUDIO_ACTIVE_STOPPED)
}

bool ChannelFree(HSTREAM handle)
{
    try {
        auto channel = Find<TAudioChannel>(handle);
        // When two threads free the same handle, both may find it but only one removes it; the
        // other gets the handle error and does not tear down twice.
        if (!channel || !RemoveHandle(handle))
            return Fail(AUDIO_ERROR_HANDLE, false);
        // The links between stream and mixer are undone first, from whichever side is being freed,
        // before the encoders are finished.
        if (auto stream = std::dynamic_pointer_cast<TAudioStream>(channel)) {
            if (auto mixer = MixerOf(*stream))
                mixer->RemoveSource(stream.get());
        } else if (auto mixer = std::dynamic_pointer_cast<TAudioMixer>(channel)) {
            mixer->DetachAll();
        }
        std::vector<std::shared_ptr<TAudioEncoder>> encoders;
        {
            std::lock_guard lock(channel->FLock);
            // The list is emptied under the lock, so a read still running on another thread feeds
            // no encoder that is being finished. Finishing then happens without holding up the
            // channel.
            encoders.swap(channel->FEncoders);
        }
        FinishEncoders(std::move(encoders));
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}

bool DecoderStreamStatus(uint32_t handle, TDecodeStatus* status)
{
    try {
        auto stream = Find<TAudioStream>(handle);
        if (!stream)
            return Fail(AUDIO_ERROR_HANDLE, false);
        if (!status)
            return Fail(AUDIO_ERROR_ILLPARAM, false);
        std::lock_guard lock(stream->FLock);
        stream->FillStatus(*status);
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}
