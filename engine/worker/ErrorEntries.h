#pragma once
// Entries of the error list: their identity, a look for one, and the entries that report why a source has no copy of
// its own this cycle (a collision, a converter that does not read it) rather than a failed job: a retry only drops
// one of those, and the next cycle decides afresh.
// Threads: plain functions; the caller holds the shared lock while it changes an entry of the error list.

#include "JobEntry.h"
#include "ProfileData.h"
#include "WorkerSharedState.h"

#include <QHash>
#include <QString>

#include <cstdint>

// Fills Entry as such a report; Profile (null when gone) gives the conversion fields.
void FillReportEntry(TJobEntry& Entry, const TProfileData* Profile, int32_t ProfileID, const QString& Source,
                     const QString& Destination, const QString& Message);

// An error entry's identity: its source and profile.
inline QString SourceIdentity(const QString& Source, int32_t ProfileID)
{
    return Source + QLatin1Char('\n') + QString::number(ProfileID);
}

// The entries of an error list by their identity; the caller holds the shared lock while it uses them.
QHash<QString, TJobEntry*> ErrorEntriesByIdentity(const TJobList& Errors);

// Whether the error list holds an entry of that source and profile; takes the shared lock.
bool IsSourceInErrorList(TWorkerSharedState& Shared, const QString& Source, int32_t ProfileID);
