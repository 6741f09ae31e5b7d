#pragma once
// "blandro --register": makes the suite in this program's folder the one the converter host finds. The default
// value of the classes root's type-library key names a file in the suite's folder (this program itself); the
// current user's suite keys (the encoders' settings and the decoder cache) are created, and the decoder cache is
// emptied, because its paths may name the plug-ins of a suite folder that has moved.

#include "SuiteLocation.h"

#include <QString>

class TSettingsStore;

// Writes the keys in one transaction. False with the reason in Error when the store cannot be written.
bool RegisterSuite(TSettingsStore& Store, const QString& ProgramPath, QString& Error);
