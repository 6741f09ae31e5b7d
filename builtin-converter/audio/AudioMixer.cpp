// The decoding mixer: each source goes through its own libswresample context to the mixer's rate and channel count,
// and the converted sources are summed. The mixer never pads with silence: once every source is drained it
// delivers a short read, then nothing (see MixerCreate).

#include "AudioMixer.h"

#include "AudioEncoder.h"
#include "AudioObjects.h"
#include "AudioStream.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "ChannelMix.h"

#include <algorithm>
#include <cstring>

namespace qmaudio {

namespace {

// Frames read from a source at a time.
constexpr size_t kSourceChunkFrames = 4096;

} // namespace

TAudioMixer::TInput::~TInput()
{
    swr_free(&FResampler);
}

TAudioMixer::~TAudioMixer() = default;

bool TAudioMixer::StartResampler(TInput& input)
{
    TAudioStream& source = *input.FSource;
    AVChannelLayout in{}, out{};
    LayoutFor(in, int(source.FChannels), source.FLayoutMask);
    LayoutFor(out, int(FChannels), FChannelMask);
    swr_free(&input.FResampler);
    int result = swr_alloc_set_opts2(&input.FResampler, &out, AV_SAMPLE_FMT_FLT, int(FRate), &in, AV_SAMPLE_FMT_FLT,
                                     int(source.FRate), 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0)
        return false;
    // FFmpeg's own matrix would put a mono source 3 dB down on each side, leave a float sum unscaled (a loud
    // surround track would clip as 16-bit) and change its choices between versions; every change of channel count
    // takes the project's one mixing rule instead, as the suite's converters do.
    if (source.FChannels != FChannels) {
        std::vector<double> matrix;
        std::string reason;
        if (!DownmixMatrix(source.FChannelMask, source.FChannels, FChannels, matrix, reason))
            result = AVERROR(EINVAL);
        else
            result = swr_set_matrix(input.FResampler, matrix.data(), int(source.FChannels));
    } else {
        // Float output is never scaled by FFmpeg on its own; a sum beyond full scale would clip as 16-bit.
        result = av_opt_set_double(input.FResampler, "rematrix_maxval", 1.0, 0);
    }
    if (result < 0 || swr_init(input.FResampler) < 0) {
        swr_free(&input.FResampler);
        return false;
    }
    return true;
}

size_t TAudioMixer::PendingFrames(const TInput& input) const
{
    return (input.FPending.size() - input.FPendingPosition) / FChannels;
}

void TAudioMixer::Pull(TInput& input, size_t frames)
{
    TAudioStream& source = *input.FSource;
    while (PendingFrames(input) < frames && !input.FFlushed) {
        FSourceBuffer.resize(kSourceChunkFrames * source.FChannels);
        const size_t got = source.ReadFrames(FSourceBuffer.data(), kSourceChunkFrames);
        const int capacity = swr_get_out_samples(input.FResampler, int(got));
        int produced = 0;
        if (capacity > 0) {
            FConverted.resize(size_t(capacity) * FChannels);
            uint8_t* out[] = {reinterpret_cast<uint8_t*>(FConverted.data())};
            const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(FSourceBuffer.data())};
            // No input left: the same call with no input gives the resampler's tail.
            produced = got > 0 ? swr_convert(input.FResampler, out, capacity, in, int(got))
                               : swr_convert(input.FResampler, out, capacity, nullptr, 0);
        }
        if (got == 0 && produced <= 0)
            input.FFlushed = true;
        if (produced <= 0)
            continue;
        if (input.FPendingPosition >= input.FPending.size()) {
            input.FPending.clear();
            input.FPendingPosition = 0;
        }
        input.FPending.insert(input.FPending.end(), FConverted.begin(),
                              FConverted.begin() + ptrdiff_t(size_t(produced) * FChannels));
    }
}

size_t TAudioMixer::ReadFrames(float* out, size_t frames)
{
    std::fill(out, out + frames * FChannels, 0.0f);
    size_t delivered = 0;
    for (const std::unique_ptr<TInput>& input : FInputs) {
        TAudioStream& source = *input->FSource;
        std::lock_guard lock(source.FLock);
        Pull(*input, frames);
        const size_t taken = std::min(frames, PendingFrames(*input));
        const float* pending = input->FPending.data() + input->FPendingPosition;
        for (size_t i = 0; i < taken * FChannels; ++i)
            out[i] += pending[i];
        input->FPendingPosition += taken * FChannels;
        input->FOutputFrames += taken;
        delivered = std::max(delivered, taken);
        // Look ahead once the pending frames are used up, so that the source reads as inactive right after the
        // read that delivered its last sample rather than one empty read later.
        if (PendingFrames(*input) == 0)
            Pull(*input, 1);
        source.FMixerDrained = input->FFlushed && PendingFrames(*input) == 0;
    }
    FPositionFrames += delivered;
    return delivered;
}

void TAudioMixer::FillInfo(TChannelInfo& info)
{
    info.freq = FRate;
    info.chans = FChannels;
    info.flags = FFlags;
    info.origres = 0;
    std::snprintf(info.codec, sizeof info.codec, "mixer");
}

bool TAudioMixer::AddSource(const std::shared_ptr<TAudioStream>& source)
{
    std::lock_guard mixerLock(FLock);
    std::lock_guard sourceLock(source->FLock);
    if (!source->FMixer.expired())
        return Fail(AUDIO_ERROR_ALREADY, false);
    auto input = std::make_unique<TInput>();
    input->FSource = source;
    input->FSeekBase = source->FPositionFrames;
    if (!StartResampler(*input))
        return Fail(AUDIO_ERROR_FORMAT, false);
    source->FMixer = std::static_pointer_cast<TAudioMixer>(shared_from_this());
    // A source with nothing in it is inactive from the start.
    source->FMixerDrained = source->IsExhausted();
    FInputs.push_back(std::move(input));
    return true;
}

TAudioMixer::TInput* TAudioMixer::FindInput(TAudioStream* source)
{
    for (const std::unique_ptr<TInput>& input : FInputs)
        if (input->FSource.get() == source)
            return input.get();
    return nullptr;
}

void TAudioMixer::RemoveSource(TAudioStream* source)
{
    std::unique_ptr<TInput> removed;
    std::lock_guard mixerLock(FLock);
    auto found = std::find_if(FInputs.begin(), FInputs.end(), [source](const std::unique_ptr<TInput>& input) {
        return input->FSource.get() == source;
    });
    if (found == FInputs.end())
        return;
    {
        std::lock_guard sourceLock(source->FLock);
        source->FMixer.reset();
        source->FMixerDrained = false;
    }
    // Destroyed after the source's lock is released: it may hold the last reference to the source.
    removed = std::move(*found);
    FInputs.erase(found);
}

void TAudioMixer::DetachAll()
{
    std::vector<std::unique_ptr<TInput>> inputs;
    std::lock_guard mixerLock(FLock);
    for (const std::unique_ptr<TInput>& input : FInputs) {
        std::lock_guard sourceLock(input->FSource->FLock);
        input->FSource->FMixer.reset();
        input->FSource->FMixerDrained = false;
    }
    inputs.swap(FInputs);
}

uint64_t TAudioMixer::SourcePositionFrames(TAudioStream* source)
{
    std::lock_guard mixerLock(FLock);
    TInput* input = FindInput(source);
    if (!input)
        return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_POSITION_ERROR);
    // Rounded to the nearest source frame: the output frames stand for a fractional number of source frames.
    return input->FSeekBase + (input->FOutputFrames * source->FRate + FRate / 2) / FRate;
}

bool TAudioMixer::SeekSource(TAudioStream* source, uint64_t frame)
{
    std::lock_guard mixerLock(FLock);
    TInput* input = FindInput(source);
    if (!input)
        return Fail(AUDIO_ERROR_NOTAVAIL, false);
    std::lock_guard sourceLock(source->FLock);
    if (!source->SeekFrame(frame))
        return Fail(AUDIO_ERROR_POSITION, false);
    input->FPending.clear();
    input->FPendingPosition = 0;
    input->FFlushed = false;
    input->FSeekBase = source->FPositionFrames;
    input->FOutputFrames = 0;
    if (!StartResampler(*input))
        return Fail(AUDIO_ERROR_FORMAT, false);
    source->FMixerDrained = source->IsExhausted();
    return true;
}

} // namespace qmaudio

using namespace qmaudio;

HSTREAM MixerCreate(uint32_t freq, uint32_t chans, uint32_t flags)
{
    try {
        if (freq < 1000 || freq > 768000 || chans < 1 || chans > AUDIO_MIXER_MAXCHANS)
            return Fail(AUDIO_ERROR_FORMAT, 0u);
        auto mixer = std::make_shared<TAudioMixer>();
        mixer->FRate = freq;
        mixer->FChannels = chans;
        mixer->FFlags = flags;
        mixer->FChannelMask = qmchannels::DefaultLayout(int(chans));
        SetError(AUDIO_OK);
        return AddHandle(std::move(mixer));
    }
    QM_AUDIO_GUARD(0u)
}

bool MixerAddSource(HSTREAM mixer, uint32_t channel, uint32_t)
{
    try {
        auto target = Find<TAudioMixer>(mixer);
        auto source = Find<TAudioStream>(channel);
        if (!target || !source)
            return Fail(AUDIO_ERROR_HANDLE, false);
        if (!target->AddSource(source))
            return false;
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}

std::string MixerMixProblem(uint32_t channel, uint32_t chans)
{
    try {
        auto source = Find<TAudioStream>(channel);
        if (!source)
            return "it is not a decoding stream";
        if (chans < 1 || chans > AUDIO_MIXER_MAXCHANS)
            return "a mixer makes 1 to " + std::to_string(AUDIO_MIXER_MAXCHANS) + " channels";
        std::vector<double> matrix;
        std::string reason;
        // Rate, channels and mask are fixed when the stream is opened.
        if (source->FChannels != chans)
            DownmixMatrix(source->FChannelMask, source->FChannels, chans, matrix, reason);
        return reason;
    } catch (...) {
        return "out of memory";
    }
}

uint64_t MixerSourcePosition(uint32_t channel, uint32_t mode)
{
    try {
        auto source = Find<TAudioStream>(channel);
        if (!source)
            return Fail(AUDIO_ERROR_HANDLE, AUDIO_POSITION_ERROR);
        if (mode != AUDIO_POS_BYTE)
            return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_POSITION_ERROR);
        auto mixer = MixerOf(*source);
        if (!mixer)
            return Fail(AUDIO_ERROR_NOTAVAIL, AUDIO_POSITION_ERROR);
        const uint64_t frames = mixer->SourcePositionFrames(source.get());
        if (frames == AUDIO_POSITION_ERROR)
            return frames;
        SetError(AUDIO_OK);
        return frames * source->BytesPerFrame16();
    }
    QM_AUDIO_GUARD(AUDIO_POSITION_ERROR)
}

bool MixerSetSourcePosition(uint32_t channel, uint64_t position, uint32_t mode)
{
    try {
        auto source = Find<TAudioStream>(channel);
        if (!source)
            return Fail(AUDIO_ERROR_HANDLE, false);
        if (mode != AUDIO_POS_BYTE)
            return Fail(AUDIO_ERROR_NOTAVAIL, false);
        auto mixer = MixerOf(*source);
        if (!mixer)
            return Fail(AUDIO_ERROR_NOTAVAIL, false);
        if (!mixer->SeekSource(source.get(), position / source->BytesPerFrame16()))
            return false;
        SetError(AUDIO_OK);
        return true;
    }
    QM_AUDIO_GUARD(false)
}
