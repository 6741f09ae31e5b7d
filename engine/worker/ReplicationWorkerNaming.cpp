// The worker's side of destination naming (TDestinationNamer) and of the collision check (TCollisionResolver): a
// check that raised leaves nothing to work on.

#include "ReplicationWorker.h"

void TReplicationWorker::CheckForDestinationCollisions()
{
    WriteLog(QStringLiteral(">>CheckForDestinationCollisions"), etDEBUG);
    try {
        FCollisions.Resolve(FSourceFileList, FSourceListComplete, FCleanup.UnreadSources());
    } catch (...) {
        // A list that may still hold two sources for one destination is not worked on, and deletes nothing.
        FSourceFileList.clear();
        FSourceListComplete = false;
        FNamer.ForgetDestinationFacts();
        throw;
    }
    WriteLog(QStringLiteral("<<CheckForDestinationCollisions"), etDEBUG);
}
