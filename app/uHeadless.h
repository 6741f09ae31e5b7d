#pragma once
// Running the replication engine without windows: "--headless" runs the worker until SIGINT or SIGTERM, "--once"
// runs one replication cycle at once, drives its jobs to the end and prints a summary.

#include <QString>

struct THeadlessOptions {
    QString SettingsProfileName;
    bool Verbose = false; // log lines of every level to standard error
    bool Restart = false; // "/restart" as the first argument: wait for a running instance to end
};

// Exit codes: 0 done; 1 (once) some files failed; 2 the configuration cannot be read, no converter is usable, or
// (once) another instance is running.
int RunHeadless(const THeadlessOptions& Options);
int RunOnce(const THeadlessOptions& Options);
