#pragma once
// The records that the replication engine, the configuration store and the windows share. Plain data: whoever
// holds a record in a list owns it.

#include <QList>
#include <QString>

#include <cstdint>

// Local time in days since 30 December 1899; the fraction is the time of day (0.5 = noon).
using TDateTime = double;

// A text field with a fixed capacity: longer values are cut to N characters when stored.
template <int N> class TShortString {
public:
    TShortString() = default;
    TShortString(const QString& value) : FValue(value.left(N)) {}
    TShortString& operator=(const QString& value)
    {
        FValue = value.left(N);
        return *this;
    }
    operator const QString&() const { return FValue; }
    const QString& str() const { return FValue; }
    static constexpr int Capacity = N;
    bool operator==(const TShortString& other) const = default;

private:
    QString FValue;
};

enum TJobPriority : uint8_t { jpLOWEST = 0, jpLOW, jpMEDIUM, jpHIGH, jpHIGHEST };

enum TLogLevel : int8_t { etERROR = 0, etWARNING = 1, etINFO = 2, etDEBUG = 3 };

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
    bool Changed = false;
    bool ProfileEnabled = false;
    QString LastMessage;
    bool operator==(const TProfileData&) const = default;
};

struct TTag {
    QString Element;
    QString Value;
};

struct TTagFilter {
    QString Element;
    QString ComparisonType; // "is", "contains", "starts with", "ends with"
    QString Value;
};

struct TTagData {
    QString Title;
    QString Artist;
    QString Album;
    QString AlbumArtist;
    QString Year;
    QString Comment;
    QString Genre;
    int32_t TrackNumber = 0;
    int32_t DiscNumber = 0;
};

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

// One job of the job list and, after a failure, one entry of the error list. The list that holds it owns it.
class TJobEntry {
public:
    int32_t converter_index = -1;
    bool remove_job_from_joblist = false;
    QString conversion_type;
    QString conversion_settings;
    QString dsp_settings;
    bool write_through_tags = false;
    int32_t progress = 0;
    bool selected = false;
    bool retry_job = false;
    bool ignore_job = false;
    TShortString<255> destination_folder;
    int32_t job_id = 0;
    int32_t profile_id = 0;
    TDateTime start_time = 0;
    TDateTime end_time = 0;
    QString source_file;
    TDateTime source_file_date_time = 0;
    TShortString<32> source_file_meta_checksum;
    int64_t source_file_size = 0;
    QString temp_file;
    QString destination_file;
    TDateTime destination_file_date_time = 0;
    TShortString<32> destination_file_meta_checksum;
    int64_t destination_file_size = 0;
    QString last_message;
    uint8_t job_status = 0; // 0 waiting, 1 started, 2 finished, 3 failed
    TDateTime last_modified = 0;
    TJobPriority priority = jpLOWEST;
    uint8_t job_type = 0; // 1 copy, 2 convert
};

enum TJobStatus : uint8_t { jsWAITING = 0, jsSTARTED = 1, jsFINISHED = 2, jsFAILED = 3 };
enum TJobType : uint8_t { jtCOPY = 1, jtCONVERT = 2 };
