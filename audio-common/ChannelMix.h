#pragma once

// The one rule by which a stream of one speaker layout is mixed into another: the downmix of a surround source to
// stereo or mono, a surround layout folded into a smaller one, a mono source spread over a pair.
//
// Layouts are channel masks of the WAVE format: one bit per speaker, the channels of a stream in ascending bit
// order. FFmpeg's channel bits are the same for these speakers, so its masks can be passed as they are.
//
// The rule, for each source speaker:
// - a speaker the output has keeps its place, whole;
// - the low-frequency channels are left out (a small speaker cannot play them and they would only eat headroom);
// - the centre goes to the front pair 3 dB down, a front speaker to the centre 3 dB down (only a mono output lacks
//   the pair), the speakers left and right of the centre to their front speaker whole;
// - a back or side speaker goes to its neighbour on the same side (side for back, back for side) 3 dB down, or,
//   without one, where the front speaker of its side goes, 3 dB down;
// - the back centre is split between the back pair, else the side pair, 3 dB down each, or, without either, into
//   where the back pair would go;
// - a mono source is one voice for every front speaker: without a centre it goes whole to the front pair.
// The matrix is then scaled so that full scale in every source channel at once, all in phase, reaches full scale on
// the loudest output and no more; the same factor for every output, so that the stereo image keeps its balance.

#include <cstdint>
#include <string>
#include <vector>

namespace qmchannels {

// The speaker bits this rule knows; any other bit is a speaker it has no place for (heights, wide, ...).
enum TSpeakerBit : uint64_t {
    FrontLeft = 0x1,
    FrontRight = 0x2,
    FrontCenter = 0x4,
    LowFrequency = 0x8,
    BackLeft = 0x10,
    BackRight = 0x20,
    FrontLeftOfCenter = 0x40,
    FrontRightOfCenter = 0x80,
    BackCenter = 0x100,
    SideLeft = 0x200,
    SideRight = 0x400,
    LowFrequency2 = uint64_t(1) << 35, // FFmpeg's second low-frequency channel; WAVE masks have 32 bits
};

constexpr int MaxChannels = 8; // 7.1, the largest layout the rule knows
constexpr uint64_t Stereo = FrontLeft | FrontRight;
constexpr uint64_t Mono = FrontCenter;

// The speakers of a stream of this many channels that names none: mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1 (as
// WAVE, FLAC and Vorbis lay them out). 0 for a count outside 1 to 8.
uint64_t DefaultLayout(int channels);

// A mask holding exactly this many speakers, else the default layout for the count.
uint64_t LayoutOf(uint64_t mask, int channels);

// The short name of a speaker bit ("FL", "LFE", "TFL"), for messages.
std::string SpeakerName(uint64_t speaker);

// The gains of the mix: one row per output channel, one column per source channel, both in their layouts' order
// (gains[output * sourceChannels + source]). False, with the reason in words, when a count is outside 1 to 8, a
// mask does not hold as many speakers as its count, or a source speaker has no place in the rule.
bool MixMatrix(uint64_t sourceLayout, int sourceChannels, uint64_t outputLayout, int outputChannels,
               std::vector<double>& gains, std::string& reason);

} // namespace qmchannels
