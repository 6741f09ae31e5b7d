#pragma once
// TCollisionResolver: of several source files with one destination, the first (by source path and profile) keeps
// it, the same owner on every cycle whatever order the file system listed them in. Every other audio file gets one
// error entry naming both and no job (it would write over the owner's copy); an ancillary file is simply not
// copied. Destinations compare as their file system compares names: exactly, or without regard to case where the
// destination folder ignores it or its names are made safe for FAT, exFAT and NTFS. A destination that changed hands
// since the last whole cycle holds another source's copy: it is dated back, so that the new owner's copy is made.
//
// Owner: the replication worker, one for its life; it keeps who owned each shared destination in the last whole
// cycle. Threads: the worker thread only; the error list is changed under the shared lock, logged after it.

#include "DestinationNamer.h"
#include "FileEntryList.h"
#include "WorkerContext.h"

#include <QHash>
#include <QSet>
#include <QString>

class TCollisionResolver {
public:
    TCollisionResolver(const TWorkerContext& Context, TDestinationNamer& Namer) : FContext(Context), FNamer(Namer) {}

    // Right after the collection: every loser's destination is cleared. ListComplete: the list is whole; only then
    // is a collision known to be over (its entry goes) and a change of hands noted. UnreadSources: the entries (by
    // SourceIdentity) the clean-up keeps for sources the converter in use does not read; they are left alone.
    // The namer's destination facts are read afresh next cycle.
    void Resolve(TFileEntryList& Sources, bool ListComplete, const QSet<QString>& UnreadSources);

private:
    const TWorkerContext& FContext;
    TDestinationNamer& FNamer;
    // Destinations that several sources produced in the last whole cycle, with the source (and profile) that kept
    // each (SourceIdentity).
    QHash<QString, QString> FSharedDestinationOwners;
};
