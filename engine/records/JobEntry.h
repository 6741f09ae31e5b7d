#pragma once
// One job of the job list, or an entry of the error list after a failure.

#include "CommonTypes.h"

#include <QString>

#include <cstdint>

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

// Copies a job record into another entry, keeping the entry's own list state (removal mark, progress, selection,
// retry and ignore marks) and no converter; false when either pointer is null.
bool CopyJobRecord(const TJobEntry* Source, TJobEntry* Destination);
