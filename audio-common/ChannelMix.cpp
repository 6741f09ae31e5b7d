/*
 * Builds the gain matrix that mixes one speaker layout into another. MixMatrix checks both
 * layouts, then walks the source speakers from the lowest bit up, letting TPlacement spread each
 * one over the output speakers and copying the result into one matrix column. TPlacement's gains
 * are scratch space, so they must be cleared before each speaker. Last, the whole matrix is scaled
 * down if an output could exceed full scale.
 */
#include "ChannelMix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qmchannels {

namespace {

constexpr double Minus3dB = M_SQRT1_2;

// Counts the zero bits below the speaker's bit, so 0x200 gives 9. The builtin is undefined for 0,
// so callers must pass a nonzero mask.
int BitOf(uint64_t speaker)
{
    return __builtin_ctzll(speaker);
}

// The gains a mix gives each output speaker, by speaker bit, while the source speakers are placed one by one.
class TPlacement {
public:
    explicit TPlacement(uint64_t output) : FOutput(output) {}

    bool Has(uint64_t speaker) const { return (FOutput & speaker) != 0; }
    double At(uint64_t speaker) const { return FGains[size_t(BitOf(speaker))]; }
    void Clear() { FGains.fill(0.0); }

    // Where a speaker's sound goes at this gain; false when the rule has no place for the speaker.
    bool Place(uint64_t speaker, double gain)
    {
        if (Has(speaker)) {
            // Added, not assigned, because one source speaker can reach an output by two routes: a
            // back centre mixed to mono arrives through the left and the right side at about 0.354
            // each, 0.707 together.
            FGains[size_t(BitOf(speaker))] += gain;
            return true;
        }
        switch (speaker) {
        case LowFrequency:
        case LowFrequency2:
            // Success without any gain: the speaker's column stays zero and the mix goes on,
            // whereas false would make MixMatrix refuse the whole layout.
            return true;
        case FrontCenter:
            AddToPair(FrontLeft, FrontRight, gain * Minus3dB);
            return true;
        case FrontLeft:
        case FrontRight:
            // Only an output without the front pair lacks one of them: a mono one.
            if (Has(FrontCenter))
                FGains[size_t(BitOf(FrontCenter))] += gain * Minus3dB;
            return true;
        case FrontLeftOfCenter:
            return Place(FrontLeft, gain);
        case FrontRightOfCenter:
            return Place(FrontRight, gain);
        case BackLeft:
            return Surround(SideLeft, FrontLeft, gain);
        case BackRight:
            return Surround(SideRight, FrontRight, gain);
        case SideLeft:
            return Surround(BackLeft, FrontLeft, gain);
        case SideRight:
            return Surround(BackRight, FrontRight, gain);
        case BackCenter:
            if (Has(BackLeft) || Has(BackRight))
                AddToPair(BackLeft, BackRight, gain * Minus3dB);
            else if (Has(SideLeft) || Has(SideRight))
                AddToPair(SideLeft, SideRight, gain * Minus3dB);
            else
                return Place(BackLeft, gain * Minus3dB) && Place(BackRight, gain * Minus3dB);
            return true;
        default:
            return false;
        }
    }

private:
    uint64_t FOutput;
    std::array<double, 64> FGains{};

    void AddToPair(uint64_t left, uint64_t right, double gain)
    {
        for (const uint64_t speaker : {left, right})
            if (Has(speaker))
                FGains[size_t(BitOf(speaker))] += gain;
    }

    // The recursion ends because a fold only moves from back or side towards the front, never back
    // again. The 3 dB steps multiply: a back centre mixed to plain stereo loses 3 dB in the split
    // and 3 dB here, leaving 0.5 in each front speaker.
    bool Surround(uint64_t neighbour, uint64_t front, double gain)
    {
        if (Has(neighbour)) {
            FGains[size_t(BitOf(neighbour))] += gain * Minus3dB;
            return true;
        }
        return Place(front, gain * Minus3dB);
    }
};

bool CheckLayout(uint64_t layout, int channels, std::string& reason)
{
    if (channels < 1) {
        reason = "a stream of " + std::to_string(channels) + " channels cannot be mixed";
        return false;
    }
    if (channels > MaxChannels) {
        reason = std::to_string(channels) + " channels are more than the " + std::to_string(MaxChannels) +
                 " of the largest layout (7.1) the downmix knows";
        return false;
    }
    // The matrix has one row or column per set bit, so a mask with a different number of bits
    // would put indices out of step with the channels.
    if (layout == 0 || __builtin_popcountll(layout) != channels) {
        reason = "the speaker positions of its " + std::to_string(channels) + " channels are unknown";
        return false;
    }
    return true;
}

} // namespace

uint64_t DefaultLayout(int channels)
{
    switch (channels) {
    case 1:
        return Mono;
    case 2:
        return Stereo;
    case 3:
        return Stereo | FrontCenter;
    case 4:
        return Stereo | BackLeft | BackRight;
    case 5:
        return Stereo | FrontCenter | BackLeft | BackRight;
    case 6:
        return Stereo | FrontCenter | LowFrequency | BackLeft | BackRight;
    case 7:
        return Stereo | FrontCenter | LowFrequency | BackCenter | SideLeft | SideRight;
    case 8:
        return Stereo | FrontCenter | LowFrequency | BackLeft | BackRight | SideLeft | SideRight;
    default:
        return 0;
    }
}

uint64_t LayoutOf(uint64_t mask, int channels)
{
    // A mask that contradicts the count is dropped whole, not repaired: 0x3 with 6 channels gives
    // the default 0x3F. The result is 0 when the count has no default either, which MixMatrix then
    // refuses.
    return mask != 0 && __builtin_popcountll(mask) == channels ? mask : DefaultLayout(channels);
}

std::string SpeakerName(uint64_t speaker)
{
    // Indexed by bit number, so the order must follow the mask's bits. LowFrequency2 is bit 35,
    // far beyond the table, and is named separately.
    static const char* const names[] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                        "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    const int bit = speaker ? BitOf(speaker) : -1;
    if (bit >= 0 && bit < int(std::size(names)))
        return names[bit];
    if (speaker == LowFrequency2)
        return "LFE2";
    return "speaker " + std::to_string(bit);
}

bool MixMatrix(uint64_t sourceLayout, int sourceChannels, uint64_t outputLayout, int outputChannels,
               std::vector<double>& gains, std::string& reason)
{
    // Emptied before the checks, so no failure leaves an earlier matrix behind.
    gains.clear();
    if (!CheckLayout(sourceLayout, sourceChannels, reason))
        return false;
    if (!CheckLayout(outputLayout, outputChannels, reason)) {
        reason = "the output: " + reason;
        return false;
    }
    gains.assign(size_t(outputChannels) * size_t(sourceChannels), 0.0);
    TPlacement placement(outputLayout);
    int column = 0;
    // Clearing the lowest set bit each round visits the speakers in channel order, which keeps
    // column equal to the source channel's index.
    for (uint64_t rest = sourceLayout; rest != 0; rest &= rest - 1, ++column) {
        const uint64_t speaker = rest & (~rest + 1);
        placement.Clear();
        // Place alone would send a lone centre to the pair at 0.707 each; this case gives both
        // sides 1.0.
        if (sourceChannels == 1 && !placement.Has(speaker) && placement.Has(FrontLeft) && placement.Has(FrontRight)) {
            placement.Place(FrontLeft, 1.0);
            placement.Place(FrontRight, 1.0);
        } else if (!placement.Place(speaker, 1.0)) {
            gains.clear();
            reason = "the downmix has no place for its speaker " + SpeakerName(speaker);
            return false;
        }
        int row = 0;
        for (uint64_t out = outputLayout; out != 0; out &= out - 1, ++row)
            gains[size_t(row) * size_t(sourceChannels) + size_t(column)] = placement.At(out & (~out + 1));
    }
    // A row's absolute sum is its output's peak when every source is at full scale in phase. For
    // 5.1 to stereo it is 1 + 0.707 + 0.707 = 2.414, so the front gain becomes 0.414 and the
    // centre and back gains 0.293.
    double loudest = 0.0;
    for (int row = 0; row < outputChannels; ++row) {
        double sum = 0.0;
        for (int i = 0; i < sourceChannels; ++i)
            sum += std::fabs(gains[size_t(row) * size_t(sourceChannels) + size_t(i)]);
        loudest = std::max(loudest, sum);
    }
    // Only ever scales down; a quieter mix is not raised.
    if (loudest > 1.0)
        for (double& gain : gains)
            gain /= loudest;
    reason.clear();
    return true;
}

} // namespace qmchannels
