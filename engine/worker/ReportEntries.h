#pragma once
// Error entries that report why a source has no copy of its own this cycle (a collision, a converter that does not
// read it) rather than a failed job: a retry only drops one, and the next cycle decides afresh.
// Threads: plain functions; the caller holds the shared lock while it changes an entry of the error list.

#include "JobEntry.h"
#include "ProfileData.h"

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
