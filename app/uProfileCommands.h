#pragma once
// "murelo profile ...": list, show, add, change and remove replication profiles from the command line. Every change
// goes through TApplicationSettings::ChangeConfiguration, with the profile editor's validation, so that it changes
// only its own profile over the store as it is at that moment, whatever other commands or windows change meanwhile.

#include <QStringList>

#include <cstdio>

// Runs the command (the arguments after "profile"); returns the process exit code: 0 done, 1 refused (a clear
// message on standard error), 2 the configuration could not be read or saved.
int RunProfileCommand(const QString& SettingsProfileName, const QStringList& Arguments, std::FILE* Out, std::FILE* Err);
