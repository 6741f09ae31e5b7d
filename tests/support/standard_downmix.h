#pragma once
// The standard stereo downmix of the usual surround layouts, as the textbook gives it: the centre and the surrounds
// 3 dB down, the back centre split over both sides, the LFE left out. Loudest is what all gains of the louder side
// add up to, by which a converter scales the mix so that every channel at full scale in phase stays within full
// scale. The built-in converter's engine and the suite's MP3 encoder are each measured against this one table, so
// that a surround source sounds the same through either.

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace testutils {

struct TStandardDownmix {
    const char* name;
    uint32_t speakers;                            // the WAVE mask; 0 for a stream that names none
    std::vector<std::pair<double, double>> gains; // left and right, per source channel in the file's order
    double loudest;
    int Channels() const { return int(gains.size()); }
    friend void PrintTo(const TStandardDownmix& c, std::ostream* os) { *os << c.name; }
};

inline std::vector<TStandardDownmix> StandardDownmixes()
{
    constexpr double m3 = M_SQRT1_2;
    const std::vector<std::pair<double, double>> fivePointOne{{1, 0}, {0, 1}, {m3, m3}, {0, 0}, {m3, 0}, {0, m3}};
    return {
        {"FivePointOne", 0x3F, fivePointOne, 1 + 2 * m3},      // FL FR FC LFE BL BR
        {"FivePointOneSide", 0x60F, fivePointOne, 1 + 2 * m3}, // FL FR FC LFE SL SR
        {"SevenPointOne",                                      // FL FR FC LFE BL BR SL SR
         0x63F,
         {{1, 0}, {0, 1}, {m3, m3}, {0, 0}, {m3, 0}, {0, m3}, {m3, 0}, {0, m3}},
         1 + 3 * m3},
        {"SixPointOneBackCentre", // FL FR FC LFE BC SL SR
         0x70F,
         {{1, 0}, {0, 1}, {m3, m3}, {0, 0}, {0.5, 0.5}, {m3, 0}, {0, m3}},
         1.5 + 2 * m3},
        {"Quad", 0x33, {{1, 0}, {0, 1}, {m3, 0}, {0, m3}}, 1 + m3}, // FL FR BL BR
    };
}

} // namespace testutils
