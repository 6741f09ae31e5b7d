#pragma once
// What the replication worker hands each part of its work (the playlists, the naming, the clean-up ...) instead of
// itself: the shared state, the worker's configuration and facts cache, its log and its interruption check.
//
// Owner: the worker makes one and keeps it for its life; each part holds a reference. Threads: everything here is
// for the worker thread (the shared state keeps its own rules). The configuration and the facts cache exist only
// from the worker's Initialise to its Finalise, so they are asked for at each use, never kept.

#include "ApplicationSettings.h"
#include "CommonTypes.h"
#include "ConverterLibrary.h"
#include "FactsCache.h"
#include "WorkerSharedState.h"

#include <QString>

#include <functional>

struct TWorkerContext {
    TWorkerSharedState& Shared;
    std::function<TApplicationSettings&()> Settings;
    // Null when the cache could not be made.
    std::function<TFactsCache*()> FactsCache;
    std::function<void(const QString& Message, TLogLevel Level)> Log;
    // Whether a line of that level goes anywhere: asked before a line is built for every file.
    std::function<bool(TLogLevel Level)> Logs;
    // A stop request or a pending user command: the running pass should end early.
    std::function<bool()> Interrupted;
    // A stop request alone (a read that a user command need not cut short).
    std::function<bool()> StopRequested;
    // The scan passes' pacing: Pace is called once per file and, after every slice of work, rests a moment (a wait
    // that a user command or a stop ends); StartPacing begins a pass.
    std::function<void()> StartPacing;
    std::function<void()> Pace;
    // The converter that reads Path (Builtin: the built-in one); null when it is not loaded.
    std::function<TConverterLibrary*(const QString& Path, bool& Builtin)> ConverterFor;
    // The converter in use (the one jobs convert with); null when it is not loaded.
    std::function<TConverterLibrary*()> ConverterInUse;
    // Logs what a converter has to say since it was last asked (its info and error texts, at level 0).
    std::function<void(TConverterLibrary& Converter)> LogConverterMessages;
    // Called right after each change made to a mirror's names, with the path changed (the worker's hook for tests).
    std::function<void(const QString& Path)> MirrorChanged;
    // Called for each copy of a batch once its temporary file is written, before the batch goes to the disk and
    // to its names; an errno it answers stands for a flush of that file that failed (the worker's hook for tests,
    // which fill the disk there). Unset: nothing fails.
    std::function<int(const QString& Temporary)> CopyWritten;
};

// The reason logged when ConverterFor finds none.
inline QString NoConverterText()
{
    return QStringLiteral("no converter is available");
}
