#pragma once
// The five encoders of the suite and what the plug-ins and their panels know about each: the name users see, the
// output extension, the options of its settings text, and the modes its panel offers.

#include "EncoderCore.h"

#include <functional>

namespace sxenc {

// One choice of the panel's "Target" row: the option that selects it and the values offered for it.
struct TPanelMode {
    QString caption;
    QString option;          // canonical option name; empty for the mode that writes no option at all
    bool flagValues = false; // the values are options themselves ("-5"), not values of `option`
    QStringList values;      // offered values; the field also takes any other text
    int defaultIndex = 0;
};

struct TEncoderDescription {
    QString name;      // as users see it, and the plug-in's file title
    QString extension; // of the output, with the dot
    QString caption;   // the panel's heading
    std::vector<TOptionSpec> options;
    std::vector<TPanelMode> modes;
    int defaultMode = 0;
    std::function<std::unique_ptr<TEncoderCore>()> make;
};

const TEncoderDescription& LameDescription();
const TEncoderDescription& FlacDescription();
const TEncoderDescription& VorbisDescription();
const TEncoderDescription& OpusDescription();
const TEncoderDescription& WaveDescription();

} // namespace sxenc
