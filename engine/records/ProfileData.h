#pragma once
// One replication profile as the configuration store holds it.

#include "CommonTypes.h"

#include <QString>

#include <cstdint>

// One replication profile (a "music library" to the user). The configuration store owns every instance.
class TProfileData {
public:
    int32_t ID = 0;
    QString Name;
    QString SourceFolder;
    QString DestinationFolder;
    QString ConversionType;
    QString ConversionSettings;
    QString DSPSettings;
    bool WriteThroughTags = false;
    QString TargetExt;
    QString TempFolder;
    bool Active = false;
    bool LocalizeFiles = false;
    bool CopyAncilliaryFiles = false;
    QString AncilliaryExtensions;
    bool CopyIfSourceFormatCorrect = false;
    bool ApplyMaximumBitrateForCopy = false;
    int32_t MaximumBitrateForCopy = 0;
    // What the device plays: a source of the target's format above either is converted, not copied (0: any).
    int32_t MaximumSampleRateForCopy = 0;
    int32_t MaximumBitDepthForCopy = 0;
    bool UseSourceFileFilter = false;
    QString FilterExtensions;
    int32_t FilterMinSampleRate = 0;
    int32_t FilterMaxSampleRate = 0;
    int32_t FilterMinBitDepth = 0;
    int32_t FilterMaxBitDepth = 0;
    int32_t FilterMinChannels = 0;
    int32_t FilterMaxChannels = 0;
    bool UseModificationDateFilter = false;
    TDateTime FilterMinModificationDate = 0;
    TDateTime FilterMaxModificationDate = 0;
    bool UseFolderFilter = false;
    bool FolderFilterAllow = false;
    QString FolderFilterList;
    QString CustomFileNameFormat;
    bool UseCustomFileNameFormat = false;
    QString CustomFolderNameFormat;
    bool UseCustomFolderNameFormat = false;
    bool UseIDTagFilter = false;
    bool IDTagFilterAllow = false;
    QString IDTagFilterList;
    // Names made safe for FAT, exFAT and NTFS also where the destination is not found to be one of them.
    bool UseSafeFileNames = false;
    bool Changed = false;
    bool ProfileEnabled = false;
    QString LastMessage;
    // Compares every field, Changed and LastMessage included, so profiles with identical settings
    // still differ if one is marked changed. A field added later joins the comparison by itself.
    bool operator==(const TProfileData&) const = default;
};
