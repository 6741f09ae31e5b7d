#pragma once
// One file found under a source or destination folder, with the stamp that tells one version of it from another.

#include "CommonTypes.h"
#include "TagData.h"

#include <QList>
#include <QString>

#include <cstdint>

// What identifies one version of a file's contents: facts read from a file hold while its stamp is unchanged.
struct TFileStamp {
    int64_t Size = -1;
    int64_t ModifiedNs = 0; // last-write time, nanoseconds since 1970-01-01 UTC
    uint64_t Inode = 0;
    bool operator==(const TFileStamp&) const = default;
};

// One file found under a source (or destination) folder. Owns its tag list.
class TFileEntry {
public:
    QString FileName;
    TDateTime FileDateTime = 0;
    QString Extension;
    int64_t Size = -1;
    int32_t ProfileID = 0;
    bool IsAncilliaryExtension = false;
    QString DestinationFileName;
    QList<TTag> TagList;
    TFileStamp Stamp; // read with FileDateTime and Size when the file was collected
};
