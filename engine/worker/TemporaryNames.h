#pragma once
// The hidden names conversions, copies and playlists are written under before they take their destination's name:
// "." + name + ".qmpart-" + random hex + extension, beside the destination, so a destination file is always whole.
// The repeated name is shortened where needed, so that the hidden name fits wherever the destination's name fits.
// Threads: plain functions, safe anywhere; RemoveTemporaryFile changes the job under the shared lock.

#include "JobEntry.h"
#include "WorkerSharedState.h"

#include <QString>

QString NewTemporaryName(const QString& Destination);
// Whether a path's name is such a hidden name (of a running job, or one a crash left behind).
bool IsTemporaryName(const QString& Path);
// Removes a job's temporary file, if it has one, and forgets its name.
void RemoveTemporaryFile(TJobEntry& Job, TWorkerSharedState& Shared);
