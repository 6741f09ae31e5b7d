// The mixing rule every converter shares, between layouts that the converters' own tests do not reach: surround
// folded into smaller surround, mono and stereo, and the sources it refuses.

#include "ChannelMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace qmchannels;

constexpr double m3 = M_SQRT1_2; // 3 dB down

struct TMixCase {
    const char* name;
    uint64_t source;
    uint64_t output;
    std::vector<std::vector<double>> gains; // per output channel, per source channel, before scaling
    double loudest;                         // what the rule scales them by
};

class ChannelMixRule : public ::testing::TestWithParam<TMixCase> {};

TEST_P(ChannelMixRule, GivesEachSpeakerItsPlaceWithinFullScale)
{
    const TMixCase& c = GetParam();
    const int sources = __builtin_popcountll(c.source);
    const int outputs = __builtin_popcountll(c.output);
    ASSERT_EQ(int(c.gains.size()), outputs);
    std::vector<double> gains;
    std::string reason;
    ASSERT_TRUE(MixMatrix(c.source, sources, c.output, outputs, gains, reason)) << reason;
    ASSERT_EQ(gains.size(), size_t(sources * outputs));
    for (int out = 0; out < outputs; ++out)
        for (int in = 0; in < sources; ++in)
            EXPECT_NEAR(gains[size_t(out * sources + in)], c.gains[size_t(out)][size_t(in)] / c.loudest, 1e-9)
                << "output " << out << ", source " << in;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelMixRule,
    ::testing::Values(
        TMixCase{"MonoGoesWholeToBothSides", Mono, Stereo, {{1}, {1}}, 1},
        TMixCase{"StereoIsAveragedToMono", Stereo, Mono, {{m3, m3}}, 2 * m3},
        // FL FR FC LFE BL BR into the centre: the surrounds fold through their front speaker.
        TMixCase{"FivePointOneToMono", DefaultLayout(6), Mono, {{m3, m3, 1, 0, 0.5, 0.5}}, 1 + 2 * m3 + 1},
        // FL FR FC LFE BL BR SL SR into FL FR FC LFE BL BR: the sides join the backs.
        TMixCase{"SevenPointOneToFivePointOne",
                 DefaultLayout(8),
                 DefaultLayout(6),
                 {{1, 0, 0, 0, 0, 0, 0, 0},
                  {0, 1, 0, 0, 0, 0, 0, 0},
                  {0, 0, 1, 0, 0, 0, 0, 0},
                  {0, 0, 0, 1, 0, 0, 0, 0},
                  {0, 0, 0, 0, 1, 0, m3, 0},
                  {0, 0, 0, 0, 0, 1, 0, m3}},
                 1 + m3},
        // FL FR FC LFE BC SL SR into FL FR BL BR: the back centre splits over the backs, the LFE is left out.
        TMixCase{"SixPointOneToQuad",
                 DefaultLayout(7),
                 DefaultLayout(4),
                 {{1, 0, m3, 0, 0, 0, 0}, {0, 1, m3, 0, 0, 0, 0}, {0, 0, 0, 0, m3, m3, 0}, {0, 0, 0, 0, m3, 0, m3}},
                 1 + m3},
        // FL FR FLC FRC: the speakers beside the centre join their front speaker whole.
        TMixCase{"WideFrontToStereo",
                 FrontLeft | FrontRight | FrontLeftOfCenter | FrontRightOfCenter,
                 Stereo,
                 {{1, 0, 1, 0}, {0, 1, 0, 1}},
                 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelMixRule, RefusesWhatItHasNoMixFor)
{
    struct TCase {
        const char* name;
        uint64_t source;
        int sourceChannels;
        uint64_t output;
        int outputChannels;
        const char* reason;
    };
    const TCase cases[] = {
        {"more than 7.1", 0, 10, Stereo, 2, "10 channels are more than the 8"},
        {"a mask short of the count", Stereo | FrontCenter, 6, Stereo, 2, "speaker positions of its 6 channels"},
        {"a height speaker", Stereo | FrontCenter | LowFrequency | 0x1000 | 0x4000, 6, Stereo, 2,
         "no place for its speaker TFL"},
        {"no output channels", Stereo, 2, 0, 0, "the output: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> gains{1.0};
        std::string reason;
        EXPECT_FALSE(MixMatrix(c.source, c.sourceChannels, c.output, c.outputChannels, gains, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_TRUE(gains.empty());
    }
    // A stream that names no speakers is taken as the usual layout of its count.
    EXPECT_EQ(LayoutOf(0, 6), DefaultLayout(6));
    EXPECT_EQ(LayoutOf(Stereo | FrontCenter | LowFrequency | SideLeft | SideRight, 6),
              Stereo | FrontCenter | LowFrequency | SideLeft | SideRight);
    EXPECT_EQ(LayoutOf(Stereo, 6), DefaultLayout(6));
}

} // namespace
