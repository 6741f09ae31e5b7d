#pragma once
// TLibraryWalker: the walk over a source or destination folder that lists its files into a file list, with each
// file's size, time and inode where the walk read them, the names that had to be skipped and the first read error.
// While a cycle keeps a snapshot of what it saw, every folder and file the walks list is handed to the capture.
//
// Owner: the replication worker, one for its life; the collection of the sources and the clean-up of the
// destinations walk through it. Threads: the worker thread only.

#include "CommonTypes.h"
#include "FileEntryList.h"
#include "FileSystem.h"
#include "WorkerContext.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class TLibraryWalker {
public:
    explicit TLibraryWalker(const TWorkerContext& Context) : FContext(Context) {}

    struct TOutcome {
        int32_t CollectedFiles = 0; // entries appended
        QString ReadError;          // the first failure to read a folder, empty when none
        int32_t SkippedNames = 0;   // names left out because they are not valid UTF-8
        bool Interrupted = false;   // a stop or a user command cut the walk short
        QStringList Folders;        // the folders walked (the folder given first), as the walk names them
    };
    // Appends the files below Folder whose extension is in Extensions (";"-separated) and that List does not hold
    // for that profile yet. ReadStatus false: the names only. FollowFolderLinks: a source folder's links to folders
    // are walked too (never a destination's, nor into a destination). SharedPaths: paths held elsewhere already; a
    // file found with one of them takes that text instead of a copy. WholeTree false: Folder's own files only (a
    // short cycle reads the folders the watch named, each without the folders below it).
    void Walk(const QString& Folder, int32_t ProfileID, TFileEntryList& List, const QString& Extensions,
              TOutcome& Outcome, bool ReadStatus = true, bool FollowFolderLinks = false,
              const QSet<QString>* SharedPaths = nullptr, bool WholeTree = true);

    // What the walks list from now on, each entry with its stamp; an empty function ends the capture.
    using TCapture = std::function<void(const QByteArray& NativePath, const TFileStamp& Stamp, bool Folder)>;
    void SetCapture(TCapture Capture) { FCapture = std::move(Capture); }

    // A file's last-write time; 0 for a folder or a file that is not there (any other failure is logged).
    TDateTime FileDateTime(const QString& Path);

private:
    const TWorkerContext& FContext;
    TCapture FCapture;
};
