#pragma once
// "murelo profile ...": list, show, add, change and remove replication profiles from the command line; and
// "murelo dsp list", the DSPs a profile's chain can take. Every change
// goes through TApplicationSettings::ChangeConfiguration, with the profile editor's validation, so that it changes
// only its own profile over the store as it is at that moment, whatever other commands or windows change meanwhile.

#include <QString>
#include <QStringList>

#include <cstdio>

class TApplicationSettings;

// What "profile list" says without a profile.
QString NoProfilesText();

// What keeps a configuration from replicating anything, one line each, saying how to mend it: no profile, or only
// profiles without a destination folder (as the one a first start makes over the music folder). Empty when some
// profile has a destination. "--once" and "--headless" say these at start; ForWindows words them for the tray
// program, whose user has the settings window rather than the command line.
QStringList SetUpGaps(const TApplicationSettings& Settings, bool ForWindows);

// Runs the command (the arguments after "profile"); returns the process exit code: 0 done, 1 refused (a clear
// message on standard error), 2 the configuration could not be read or saved.
int RunProfileCommand(const QString& SettingsProfileName, const QStringList& Arguments, std::FILE* Out, std::FILE* Err);

// "murelo dsp list": every DSP of the converter in use with the settings it starts with, one per line as "--dsp"
// takes it ("NAME:SETTINGS"). Exit codes as above.
int RunDSPCommand(const QString& SettingsProfileName, const QStringList& Arguments, std::FILE* Out, std::FILE* Err);
