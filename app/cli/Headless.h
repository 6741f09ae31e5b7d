#pragma once
// Running the replication engine without windows: "--headless" runs the worker until SIGINT or SIGTERM, "--once"
// runs one replication cycle at once, drives its jobs to the end and prints a summary, and "retry" asks a running
// instance to retry its failed files.
//
// What reaches standard error: by default the log's errors and warnings only (levels 0 and 1); with Verbose every
// log line, whatever level the log file keeps; with Quiet none. The log file is the same in every case. "--once"
// prints its failures and summary on standard output, and on a terminal keeps one progress line at the bottom of
// standard error; without a terminal it prints no progress at all.

#include <QString>

struct THeadlessOptions {
    QString SettingsProfileName;
    bool Verbose = false; // every log line to standard error
    bool Quiet = false;   // no log line to standard error: only the failures and the summary
    bool Restart = false; // "/restart" as the first argument: wait for a running instance to end
};

// Exit codes: 0 done; 1 (once) some files failed, a destination folder was missing, a source folder could not be
// read completely or a file could not be deleted, or the run was interrupted; (retry) no running instance took the
// request; 2 the configuration cannot be read, no converter is usable, or (once) another instance is running or no
// profile is configured.
int RunHeadless(const THeadlessOptions& Options);
int RunOnce(const THeadlessOptions& Options);
int RunRetry(const THeadlessOptions& Options);
