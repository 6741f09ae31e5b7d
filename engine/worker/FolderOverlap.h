#pragma once
// A destination folder that holds a source folder, lies inside one or is one (links followed) would lose the user's
// own files: such a profile gets nothing written or deleted. Checked every cycle and before every retry, since a
// link may lead elsewhere since the profile was saved.
// Threads: plain functions; they read the file system (links may wait on a slow drive), so never under a lock.

#include "ApplicationSettings.h"
#include "ProfileData.h"

#include <QString>

// The source folder, as configured, of the first profile (this one included) whose folder the profile's destination
// folder holds, lies inside or is, links followed (FoldersOverlap); empty when there is none.
QString OverlappedSource(const TApplicationSettings& Settings, const TProfileData& Profile);
// Why a destination folder that overlaps that source folder is left alone, for the log and the run's problems.
QString OverlapReason(const QString& Source);
