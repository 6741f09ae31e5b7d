#pragma once
// The program on a desktop: one instance in the tray with its windows. A second start only leaves the command
// marker for the running instance (which brings its window up) and ends.

#include <QString>

struct TTrayOptions {
    QString SettingsProfileName;
    bool RestartFirst = false;    // "/restart" as the very first argument: wait for a running instance to end
    bool RestartAnywhere = false; // "/restart" anywhere
    bool Show = false;            // "/show"
};

// Whether this process can show windows: a display to connect to, or a window platform chosen that needs none.
bool DisplayAvailable();

// Exit codes: 0 done (also for a second start that signalled the running instance); 2 the instance lock cannot be
// used.
int RunTrayProgram(int& Argc, char** Argv, const TTrayOptions& Options);
