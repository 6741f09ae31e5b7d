// The standard downmix of a surround source to stereo or mono. FFmpeg would build a similar matrix, but for float
// output it leaves the sum unscaled, so a loud surround track clips when it becomes 16-bit; and its choices move
// between versions. The matrix is written out here instead, and scaled so that no sum can leave full scale.

#include "uAudioObjects.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <string>

namespace qmaudio {

namespace {

// Where one speaker goes in a stereo mix: its gain on the left and on the right.
struct TPlacement {
    uint64_t Speaker;
    double Left;
    double Right;
};

constexpr double Minus3dB = M_SQRT1_2;

// Centre and surrounds 3 dB down, the back centre split between the two surround sides, the low-frequency
// channels left out (a small speaker cannot play them and they would only eat headroom).
constexpr TPlacement Placements[] = {
    {AV_CH_FRONT_LEFT, 1.0, 0.0},
    {AV_CH_FRONT_RIGHT, 0.0, 1.0},
    {AV_CH_FRONT_CENTER, Minus3dB, Minus3dB},
    {AV_CH_LOW_FREQUENCY, 0.0, 0.0},
    {AV_CH_LOW_FREQUENCY_2, 0.0, 0.0},
    {AV_CH_FRONT_LEFT_OF_CENTER, 1.0, 0.0},
    {AV_CH_FRONT_RIGHT_OF_CENTER, 0.0, 1.0},
    {AV_CH_BACK_LEFT, Minus3dB, 0.0},
    {AV_CH_BACK_RIGHT, 0.0, Minus3dB},
    {AV_CH_SIDE_LEFT, Minus3dB, 0.0},
    {AV_CH_SIDE_RIGHT, 0.0, Minus3dB},
    {AV_CH_BACK_CENTER, 0.5, 0.5}, // a surround (3 dB down) split in two (3 dB more)
};

const TPlacement* PlacementOf(uint64_t speaker)
{
    for (const TPlacement& placement : Placements)
        if (placement.Speaker == speaker)
            return &placement;
    return nullptr;
}

std::string SpeakerName(uint64_t speaker)
{
    char name[32] = "";
    av_channel_name(name, sizeof name, AVChannel(__builtin_ctzll(speaker)));
    return name;
}

} // namespace

bool DownmixMatrix(uint64_t sourceMask, uint32_t sourceChannels, uint32_t channels, std::vector<double>& matrix,
                   std::string& reason)
{
    if (channels != 1 && channels != 2) {
        reason = "the standard downmix makes stereo or mono only";
        return false;
    }
    if (sourceChannels > BASS_MIXER_MAXCHANS) {
        reason = std::to_string(sourceChannels) + " channels are more than the " + std::to_string(BASS_MIXER_MAXCHANS) +
                 " of the largest layout (7.1) the downmix knows";
        return false;
    }
    if (sourceMask == 0 || uint32_t(__builtin_popcountll(sourceMask)) != sourceChannels) {
        reason = "the speaker positions of its " + std::to_string(sourceChannels) + " channels are unknown";
        return false;
    }
    // One row per output channel, one column per source channel in the source's order (ascending speaker bits).
    matrix.assign(size_t(channels) * sourceChannels, 0.0);
    uint32_t column = 0;
    for (uint64_t rest = sourceMask; rest != 0; rest &= rest - 1, ++column) {
        const uint64_t speaker = rest & (~rest + 1);
        const TPlacement* placement = PlacementOf(speaker);
        if (!placement) {
            reason = "the downmix has no place for its speaker " + SpeakerName(speaker);
            return false;
        }
        if (channels == 2) {
            matrix[column] = placement->Left;
            matrix[sourceChannels + column] = placement->Right;
        } else {
            // Mono is the average of the stereo mix, as a stereo source becomes mono.
            matrix[column] = (placement->Left + placement->Right) / 2;
        }
    }
    // Scaled down so that full scale in every channel at once, all in phase, sums to full scale and no more.
    double loudest = 0;
    for (uint32_t row = 0; row < channels; ++row) {
        double sum = 0;
        for (uint32_t i = 0; i < sourceChannels; ++i)
            sum += std::fabs(matrix[size_t(row) * sourceChannels + i]);
        loudest = std::max(loudest, sum);
    }
    if (loudest > 1.0)
        for (double& gain : matrix)
            gain /= loudest;
    reason.clear();
    return true;
}

} // namespace qmaudio
