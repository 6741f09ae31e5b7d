#pragma once
// The settings a DSP of the converter suite starts with. The converter interface lists a converter's DSPs by name
// and shows a DSP's dialog, but has no call that answers a DSP's settings without a dialog; the suite's plug-in
// interface has one that any host may use: a fresh instance of the DSP's module, asked for the settings it holds,
// answers its defaults. So the text is read from the module itself, "<suite folder>/DSPs/<name>.so".
//
// Threads: any. Each call loads the module for itself, destroys its instance and unloads it before it returns.

#include <QString>

struct TDSPDefaults {
    bool Known = false;
    QString Settings; // the default settings text, when Known
    QString Error;    // why they are not known, for people to read, when not Known
};

TDSPDefaults ReadDSPDefaultSettings(const QString& SuiteFolder, const QString& DSPName);
