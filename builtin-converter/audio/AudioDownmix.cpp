// The channel matrix of a source whose channel count the mixer changes, by the project's one mixing rule.

#include "AudioObjects.h"

#include "ChannelMix.h"

namespace qmaudio {

bool DownmixMatrix(uint64_t sourceMask, uint32_t sourceChannels, uint32_t channels, std::vector<double>& matrix,
                   std::string& reason)
{
    // A mono or stereo file that names no speakers is what such files almost always are; a surround one without
    // positions has no mix that could be trusted.
    const uint64_t layout = sourceChannels <= 2 ? qmchannels::LayoutOf(sourceMask, int(sourceChannels)) : sourceMask;
    return qmchannels::MixMatrix(layout, int(sourceChannels), qmchannels::DefaultLayout(int(channels)), int(channels),
                                 matrix, reason);
}

} // namespace qmaudio
