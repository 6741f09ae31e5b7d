#pragma once
// TSourceCollector: the valid source files of a cycle. It walks every enabled profile's source folder, applies the
// profile's filters (extension, folder, audio properties and date, tags), names each audio file's destination,
// places the ancillary files beside the audio they go with, and drops those that go with none. What it learns of
// each source folder goes to the scan states, which the clean-up reads: a profile whose source could not be read
// whole (missing, not a folder, a read error anywhere below, a name that had to be skipped, an interrupted scan)
// must not have anything deleted in its destination. What it reads from files goes through the facts cache.
//
// Owner: the replication worker, one for its life; the list it fills is the worker's. Threads: the worker thread;
// tags are read ahead on a few threads of its own, each with a converter instance of its own, which touch nothing
// else and are joined before the pass goes on.

#include "CommonTypes.h"
#include "CycleScope.h"
#include "DestinationNamer.h"
#include "FileEntry.h"
#include "FileEntryList.h"
#include "FileSystemGuard.h"
#include "LibraryWalker.h"
#include "PlaylistMirror.h"
#include "ProfileData.h"
#include "ProfileScanState.h"
#include "WorkerContext.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class TSourceCollector {
public:
    TSourceCollector(const TWorkerContext& Context, TFileEntryList& Sources, TDestinationNamer& Namer,
                     TPlaylistMirror& Playlists, TLibraryWalker& Walker)
        : FContext(Context), FSources(Sources), FNamer(Namer), FPlaylists(Playlists), FWalker(Walker)
    {
    }

    // Fills the list afresh. A scan that was cut short (a stop, a user command) or raised leaves it empty and no
    // profile that looks read whole; one that raised raises on. With a scope (a short cycle) only the profiles whose
    // source holds one of its folders are read, and of them only those folders; the others keep the state "not
    // scanned". A profile read so is whole when those folders were read whole, and counts the files its whole source
    // held at the last full scan.
    void Collect(const TCycleScope* Scope = nullptr);
    const QHash<int32_t, TProfileScanState>& ScanStates() const { return FScanStates; }
    void ForgetScanStates() { FScanStates.clear(); }
    // The profiles whose destination folder overlapped a source folder in the last scan: their sources were not
    // collected, so nothing is written for them, and their destinations lose nothing.
    const QSet<int32_t>& OverlappingProfiles() const { return FOverlappingProfiles; }
    // Those and the profiles whose source or destination folder is on another file system than when it was last
    // served (TFileSystemGuard): neither written nor deleted in this cycle, and reported by the collection.
    QSet<int32_t> WithheldProfiles() const { return FOverlappingProfiles + FMovedProfiles; }
    // The profiles of the last collection whose destination or source folder is on another file system than when it
    // was last served (a drive not attached).
    const QSet<int32_t>& ProfilesOnAnotherFileSystem() const { return FMovedProfiles; }
    TFileSystemGuard& FileSystems() { return FFileSystems; }

    // The reading helpers, through the facts cache: a file's bitrate in kbit/s (-1 when unknown), its tags.
    int32_t ReadBitrate(const QString& Path);
    // Its sample rate, bit depth and channels, as the converter that reads it tells them (Known false when it
    // cannot).
    TAudioFacts ReadAudioFormat(const QString& Path);
    void ReadTags(TFileEntry& File);
    // The filter by audio properties and date; the converter in use reads the file, never the built-in one.
    bool PassesPropertyFilter(const TProfileData& Profile, const TFileEntry& File);
    // Whether an ancillary file has audio going to its destination folder.
    bool HasAccompanyingAudio(const TFileEntry& File);
    int32_t FindProfileIndex(int32_t ProfileID) const;

private:
    // A file's audio properties and bit rate (kbit/s, -1 unknown) as the converter that will read it for a job
    // tells them; Builtin when that is the built-in one. Nothing, logged, when no converter can be asked.
    struct TAudioRead {
        TAudioFacts Format;
        int32_t Bitrate = -1;
        bool Builtin = false;
    };
    std::optional<TAudioRead> ReadAudioProperties(const QString& Path);
    TProfileScanState ScanProfileSource(const TProfileData& Profile, const QString& Extensions);
    // The passes of Collect; each answers false when a stop or a user command cut it short.
    bool CollectAllProfiles();
    bool FilterSourceFiles();
    // Reads, on a few threads, the tags the filter pass is going to read one file at a time, and keeps them in the
    // facts cache, where that pass finds them. False when a stop or a user command cut it short.
    bool ReadTagsAhead();
    bool FilterSourceFile(TFileEntry& File);
    bool ResolveAncillaryDestinations();
    bool ResolveAncillaryFile(TFileEntry& File, TFileEntryList& Added);
    bool RemoveAncillaryFilesWithoutAudio();
    // Walks the list once, keeping the files Keep accepts and freeing the others (each logged with Rejected), with
    // the pass's pause after each file; false when a stop or a user command cut it short, in which case the files
    // not reached stay.
    bool SiftSourceFileList(const std::function<bool(TFileEntry&)>& Keep, const QString& Rejected);

    const TWorkerContext& FContext;
    TFileEntryList& FSources;
    TDestinationNamer& FNamer;
    TPlaylistMirror& FPlaylists;
    TLibraryWalker& FWalker;
    QHash<int32_t, TProfileScanState> FScanStates;
    QSet<int32_t> FOverlappingProfiles;
    QSet<int32_t> FMovedProfiles;
    TFileSystemGuard FFileSystems{FContext};
    const TCycleScope* FScope = nullptr;
    // What the last full scan found under each profile's source, for the scan states of short cycles.
    QHash<int32_t, int32_t> FCollectedAtFullScan;
    // The valid source files of each folder as the last cycles found them, so that a short cycle can keep the
    // library's count the windows show.
    QHash<QString, int32_t> FFilesByFolder;
    // Whether each profile's destination folder exists, looked at once per filtering pass.
    QHash<int32_t, bool> FDestinationExists;
    // An index over the list, valid only during the pass that built it: the audio files' destination folders.
    QHash<QString, bool> FAudioDestinationFolders;
    bool FAudioDestinationFoldersActive = false;
};
