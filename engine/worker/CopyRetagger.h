#pragma once
// TCopyRetagger: copies whose source changed in its tags alone get the source's new tags (and the name those tags
// make) instead of a conversion. A copy whose record names a source that has changed since, but whose audio
// checksum is still the one recorded, is taken as it is and given the new tags through the converter's tag writer;
// in doubt it is converted. A copy's old name, left behind by such a rename or by a source converted again under
// another name, is retired: it goes only once no playlist of its library waits to be written (a stop at any moment
// must leave every playlist naming copies that exist), and a copy replaced by a conversion only once that
// conversion has made the new name (when the job failed it stays, as the source's last good copy).
//
// Owner: the replication worker, one for its life; it keeps the cycle's plans, the copies held for them and the old
// names waiting to go. Threads: the worker thread only.

#include "FileEntry.h"
#include "FileEntryList.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "PlaylistMirror.h"
#include "WorkerContext.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

class TCopyRetagger {
public:
    TCopyRetagger(const TWorkerContext& Context, const TPlaylistMirror& Playlists)
        : FContext(Context), FPlaylists(Playlists)
    {
    }

    // Forgets the last cycle's decisions.
    void BeginCycle();
    // The clean-up's questions about a destination file no source wants now (Sources: this cycle's valid files).
    // HoldCopy: it is the copy of a source renamed by its new tags, kept so that it becomes the new copy.
    // RetireRenamedCopy: it is the old copy of a source still there under another name; retired, not deleted now.
    bool HoldCopy(const TFileEntry& Target, const TFileEntryList& Sources);
    bool RetireRenamedCopy(const TFileEntry& Target, const TFileEntryList& Sources);
    // Change detection, for a source that needs work: whether its copy can take the new tags (DestinationStamps:
    // the copies this cycle's destination walk found).
    void Plan(const TFileEntry& Source, const QHash<QString, TFileStamp>& DestinationStamps);
    // At a conversion job's start (SourceStamp: its source as the job found it): runs the plan, and otherwise reads
    // the source's audio checksum for the copy's record (with tag write-through on).
    struct TJobStart {
        bool Retagged = false; // the job is done: the copy has the new tags (under its new name)
        QByteArray Checksum;   // the source's audio checksum for the copy's record; empty when unknown
    };
    TJobStart StartJob(TJobEntry& Job, const TFileStamp& SourceStamp);
    // At the end of each job and progress step: removes the old names whose library has no playlist left to write
    // (Sources: the files still waiting) and whose replacement, if any, is made.
    void RemoveRetiredCopyNames(const TFileEntryList& Sources);
    bool HasRetiredCopyNames() const { return !FRetiredCopyNames.empty(); }

private:
    struct TPlan {
        QString Base;        // the copy to start from: the source's own destination, or a held copy
        QByteArray Checksum; // the audio checksum the copy was made with
    };
    struct TOldCopyName {
        int32_t ProfileID = 0;
        QString Path;
        QString NewName; // set when a retag renamed it
        QString Source;  // set (with Replacement) when the source is converted again under another name
        QString Replacement;
    };
    static QString Key(const QString& Source, int32_t ProfileID);
    QByteArray SourceAudioChecksum(const QString& Path, const TFileStamp& Stamp);
    bool UpdateCopyTags(TJobEntry& Job, const TPlan& Plan);
    void DropHeldCopy(const QString& Path);
    void RetireOldCopyName(int32_t ProfileID, const QString& Path, const QString& NewName);
    void RetireReplacedCopy(int32_t ProfileID, const QString& Path, const QString& Source, const QString& Replacement);
    void Retire(const TOldCopyName& Name, const QString& LogLine);
    void IndexSources(const TFileEntryList& Sources);
    void RemoveEmptiedFolders(int32_t ProfileID, QString Folder);

    const TWorkerContext& FContext;
    const TPlaylistMirror& FPlaylists;
    QHash<QString, TPlan> FPlans;
    QHash<QString, QString> FHeldCopies;        // by Key: the copy held under the source's old name
    QHash<QString, const TFileEntry*> FSources; // the valid audio sources by Key, for one clean-up pass
    bool FSourcesIndexed = false;
    std::vector<TOldCopyName> FRetiredCopyNames;
};
