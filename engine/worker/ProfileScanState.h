#pragma once
// What the last scan learnt about one profile's source folder. A profile whose source could not be read whole
// deletes nothing in its destination that cycle, and its playlists stay as they are.

#include <QString>

#include <cstdint>

struct TProfileScanState {
    bool SourceReadable = true; // the source folder existed, was a readable folder and every folder below was read
    QString Reason;             // why not, for the log
    int32_t CollectedFiles = 0; // files found under the source folder before any filter
};
