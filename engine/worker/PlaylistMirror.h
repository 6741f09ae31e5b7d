#pragma once
// TPlaylistMirror: the playlists of a library (ancillary .m3u and .m3u8) written again for the mirror, each entry
// naming the copy of the file it names, and the decisions around them: which copies the entries go to this cycle,
// when a playlist's copy must be written again though its own source did not change, and when a playlist waits.
//
// Owner: the replication worker, one for its life. Threads: the worker thread only. The targets are made once a
// cycle (CollectTargets, after the collision check) and kept for the jobs of that cycle.

#include "FileEntry.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "WorkerContext.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

class TPlaylistMirror {
public:
    explicit TPlaylistMirror(const TWorkerContext& Context) : FContext(Context) {}

    // A playlist the mirror gets written for it (not copied as it is); a job of one.
    bool IsRewrittenPlaylist(const TFileEntry& File) const;
    bool IsPlaylistJob(const TJobEntry& Job) const;

    // The filtering pass notes each source folder that holds audio (filtered or not); a playlist in a folder without
    // any is mirrored though no audio goes beside it (StandsAlone).
    void ForgetAudioFolders() { FSourceFoldersWithAudio.clear(); }
    void NoteAudioFolder(int32_t ProfileID, const QString& Folder)
    {
        FSourceFoldersWithAudio[ProfileID].insert(Folder);
    }
    bool StandsAlone(const TFileEntry& File) const;

    // Where each valid source file's copy goes, for the entries to name, and the failed sources at the time.
    void CollectTargets(const std::deque<std::unique_ptr<TFileEntry>>& Sources);
    // Whether a playlist's copy, up to date by its own source, must be written again because a copy it names was
    // renamed, appeared or went. DestinationStamps: the copies this cycle's destination walk found. Nothing is read.
    bool CopyOutdated(const TFileEntry& Source, const QHash<QString, TFileStamp>& DestinationStamps);
    // Whether a playlist's copy stays as it is this cycle: its library's source folder was not read whole
    // (!ReadWhole), or its library keeps copies of sources the converter in use does not read. A copy its entries
    // name may then be kept although its source was not seen, and a rewrite would leave that entry out.
    bool HeldBack(const TFileEntry& File, bool ReadWhole, bool KeepsUnreadCopies);
    // Whether a playlist waits in the source file list because its library still has copies to make (waiting in
    // Sources or in the job list). The libraries with work are found once per job step (BeginJobStep).
    void BeginJobStep() { FBusyProfilesKnown = false; }
    bool MustWait(const TFileEntry& File, const std::deque<std::unique_ptr<TFileEntry>>& Sources);

    // Writes a playlist job's playlist for the mirror: under the job's temporary name, renamed onto its destination.
    struct TWriteOutcome {
        bool Written = false;
        QString Message; // the job's last message
        QString LogLine; // failed: the line for the log (the job ends with Message)
    };
    TWriteOutcome Write(TJobEntry& Job);

private:
    // The copy a playlist entry naming Source is given: empty when it has none. Written: at the time the playlist
    // is written (the copy must exist); otherwise as judged by change detection, from DestinationStamps.
    QString EntryTarget(int32_t ProfileID, const QString& Source, bool Written,
                        const QHash<QString, TFileStamp>* DestinationStamps) const;

    const TWorkerContext& FContext;
    // Each profile's valid source files with the copy each goes to (made only when the cycle found a playlist).
    QHash<int32_t, QHash<QString, QString>> FTargets;
    QSet<QPair<QString, int32_t>> FFailedSources;
    QSet<int32_t> FBusyProfiles;
    bool FBusyProfilesKnown = false;
    QHash<int32_t, QSet<QString>> FSourceFoldersWithAudio;
};
