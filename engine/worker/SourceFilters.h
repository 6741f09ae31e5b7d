#pragma once
// The source filters of a profile that need nothing read from the file: by extension (with its dot; case is
// ignored), by folder below the source folder, and by tag (the file's tags read already). The filter by audio
// properties and date needs the converter and stays with the collection.
// Threads: plain functions, safe anywhere.

#include "FileEntry.h"
#include "ProfileData.h"

#include <QString>

bool PassesExtensionFilter(const TProfileData& Profile, const QString& Extension);
bool PassesFolderFilter(const TProfileData& Profile, const TFileEntry& File);
bool PassesTagFilter(const TProfileData& Profile, const TFileEntry& File);
