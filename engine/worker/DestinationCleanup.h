#pragma once
// TDestinationCleanup: the clean-up of a replication cycle. It decides, once the sources are collected, which
// destinations may lose files this cycle (never one whose source could not be read whole, one that overlaps a
// source folder, or any when the collection failed); deletes the destination files no source produces; forgets the
// error entries of files no longer wanted; removes emptied destination folders. Copies of sources the converter in
// use does not read are kept, and their sources listed as failed, until a converter that reads them is back.
// The three clean-up operations act on the last decision, so run on their own they delete only what it allowed.
//
// Owner: the replication worker, one for its life; it keeps the decision, what this cycle's destination walk found
// (valid until the cycle ends) and the error entries it made for unread sources. Threads: the worker thread only;
// the error list is changed under the shared lock and logged after it.

#include "CopyRetagger.h"
#include "DestinationNamer.h"
#include "FileEntryList.h"
#include "FileSystem.h"
#include "LibraryWalker.h"
#include "ProfileScanState.h"
#include "WorkerContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class TDestinationCleanup {
public:
    TDestinationCleanup(const TWorkerContext& Context, TDestinationNamer& Namer, TCopyRetagger& Retagger,
                        TLibraryWalker& Walker)
        : FContext(Context), FNamer(Namer), FRetagger(Retagger), FWalker(Walker)
    {
    }

    // A cycle begins: what the last one's destination walk found is forgotten.
    void BeginCycle();

    // A short cycle's limits: the destination folders it reads for each profile it covers (each folder's own files,
    // not the folders below), which of the copies there no source of the cycle wants it may judge (those made from
    // a source in the folders it read; the others belong to sources it did not read), and which error entries it
    // may forget. Profiles it does not cover lose nothing and are not reported. Null: a full cycle. The scope must
    // outlive the cycle's clean-up.
    struct TScope {
        QHash<int32_t, QStringList> Folders;
        std::function<bool(const TFileEntry& Copy)> MayJudge;
        std::function<bool(const QString& Source)> Covers;
    };
    void SetScope(const TScope* Scope) { FScope = Scope; }
    // SourcesComplete: the collection of the sources ended whole; ScanStates: what it learnt of each source folder;
    // WithheldProfiles: the profiles the collection left out and reported (a destination that overlaps a source
    // folder, a folder on another file system than before).
    void DecideWhereToDelete(bool SourcesComplete, const QHash<int32_t, TProfileScanState>& ScanStates,
                             const QSet<int32_t>& WithheldProfiles);
    // Sources: the cycle's valid files. IsTemporaryFileOfJob: whether a hidden temporary file is a running job's.
    void DeleteOrphans(const TFileEntryList& Sources, bool SourcesComplete,
                       const std::function<bool(const QString& Path)>& IsTemporaryFileOfJob);
    void PruneErrorEntries(const TFileEntryList& Sources, bool SourcesComplete);
    void RemoveEmptyFolders(bool SourcesComplete);

    // What the destination walk found: each copy's size, time and inode (so that judging a copy needs no status
    // read of its own), under its wanted name; the destination folders walked whole.
    const QHash<QString, TFileStamp>& DestinationStamps() const { return FDestinationStamps; }
    void ForgetDestinationStamps() { FDestinationStamps.clear(); }
    const QStringList& WalkedDestinations() const { return FWalkedDestinations; }
    // Whether a profile keeps copies of sources the converter in use does not read, this cycle.
    bool KeepsUnreadCopies(int32_t ProfileID) const { return FProfilesWithKeptCopies.contains(ProfileID); }
    // The error entries made for unread sources (by SourceIdentity).
    const QSet<QString>& UnreadSources() const { return FUnreadSources; }

private:
    struct TUnreadSource {
        QString Source;
        int32_t ProfileID = 0;
        QString Copy;
    };
    bool MayDeleteIn(const TProfileData& Profile, bool SourcesComplete,
                     const QHash<int32_t, TProfileScanState>& ScanStates, QString& Reason) const;
    bool IsProtectedFolder(const QString& Folder) const;
    bool IsInsideProtectedDestination(const QString& Path) const;
    // Decides for one destination file no source of this cycle produces.
    bool KeepCopyOfUnreadSource(const TFileEntry& Target, QList<TUnreadSource>& Unread, int32_t& Unattributed);
    // Brings the error entries of unread sources in line with this cycle's list (Complete: the list is whole).
    void ReportUnreadSources(const QList<TUnreadSource>& Unread, bool Complete);

    const TWorkerContext& FContext;
    TDestinationNamer& FNamer;
    TCopyRetagger& FRetagger;
    TLibraryWalker& FWalker;
    // The profiles, and their destination folders (canonical, with a trailing "/"), that lose nothing this cycle.
    QSet<int32_t> FProtectedProfiles;
    QStringList FProtectedDestinations;
    QSet<QString> FUnreadSources;
    QSet<QString> FKeptCopies;
    QSet<int32_t> FProfilesWithKeptCopies;
    // The destination folders that held a file not deleted by this cycle (without a trailing "/"): the look for
    // empty folders leaves them without looking.
    QSet<QString> FFoldersHoldingFiles;
    // Each profile's folders as the destination walk found them, for the look for empty folders.
    QHash<int32_t, QStringList> FDestinationFolders;
    QStringList FWalkedDestinations;
    QHash<QString, TFileStamp> FDestinationStamps;
    const TScope* FScope = nullptr;
};
