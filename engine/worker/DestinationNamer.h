#pragma once
// TDestinationNamer: where the copy of a valid source file goes, mirrored or built from the profile's patterns with
// the file's tags, and where an ancillary file goes; every level of a name fitted to what the destination's file
// system allows, and made safe (SafeNames.h) where the destination lies on FAT, exFAT or NTFS or the profile asks
// for it. It keeps what it learnt of each destination folder (its name limit, whether it ignores case, its file
// system) for one cycle, and the probes of case and of names outside ASCII (by device and inode) for its life.
//
// Owner: the replication worker, one for its life. Threads: the worker thread only.

#include "FileEntry.h"
#include "FileEntryList.h"
#include "PlaylistMirror.h"
#include "ProfileData.h"
#include "WorkerContext.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class TDestinationNamer {
public:
    // IgnoresCaseForTesting: when set, answers in place of the probe (the worker's hook of that name).
    TDestinationNamer(const TWorkerContext& Context, const TPlaylistMirror& Playlists,
                      const std::function<bool(const QString& Folder)>& IgnoresCaseForTesting)
        : FContext(Context), FPlaylists(Playlists), FIgnoresCaseForTesting(IgnoresCaseForTesting)
    {
    }

    // False for a file not below the profile's source folder, or (with the reason in Error) a pattern that leads
    // outside the destination folder.
    bool MakeDestinationName(const TProfileData& Profile, TFileEntry& File, QString* Error = nullptr);
    // An ancillary file goes beside the audio of its folder, to every folder that audio goes to. The audio's
    // folders come from the index (IndexAudioFolders) while one is kept, else from a walk over Sources.
    bool MakeAncillaryDestinations(const TProfileData& Profile, const TFileEntry& File, const TFileEntryList& Sources,
                                   QStringList& Destinations);
    // The audio files' destination folders by their source folder, for a pass that places ancillary files and adds
    // only ancillary entries (so the index stays true throughout); ForgetAudioFolders ends it.
    void IndexAudioFolders(const TFileEntryList& Sources);
    void ForgetAudioFolders();

    // The key of a profile's naming rules, under which pattern names are cached (made once per profile and pass;
    // ForgetNamingKeys begins a pass).
    uint64_t NamingKey(const TProfileData& Profile);
    void ForgetNamingKeys() { FNamingKeys.clear(); }

    // What a destination folder's file system allows, read once per cycle (ForgetDestinationFacts: read afresh,
    // since a destination folder may be on another drive by the next cycle).
    struct TDestinationFacts {
        int32_t NameLimit = 255;  // the longest name of one level, in bytes
        bool IgnoresCase = false; // names that differ only in case name one file
        // The folder lies on FAT, exFAT or NTFS (by statfs or the mount table, never by its path): its names are
        // made safe whatever the profile says.
        bool FatOrNtfs = false;
        int32_t DriverNameLimit = 255; // there: the longest level in bytes as the driver reports it, uncapped
        // The UTF-16 units of the folder's path on its drive ("/copy/" is 6): from the mount point on FAT, exFAT or
        // NTFS; elsewhere the folder is taken as the root of the tree a device will read ("/").
        int32_t DevicePathUnits = 1;
        bool AsciiOnly = false; // there: the driver refuses names outside ASCII (probed once per folder)
    };
    TDestinationFacts DestinationFacts(const QString& DestinationFolder);
    void ForgetDestinationFacts() { FDestinationFacts.clear(); }
    // Whether the profile's names are made safe for FAT, exFAT and NTFS: it asks for it, or its destination is one.
    bool MakesSafeNames(const TProfileData& Profile);
    // Path with every level below the profile's destination folder fitted to the folder's name limit (the last
    // keeps its extension), and made safe where MakesSafeNames.
    QString FitDestinationName(const TProfileData& Profile, const QString& Path);

    // The destinations by their case-folded names, for comparing names where a destination folder ignores case
    // (empty when no enabled profile's does); notes those profiles for DestinationIgnoresCase, until the next call.
    // The destination facts are read afresh afterwards.
    QHash<QString, QString> CaseFoldedDestinations(const QSet<QString>& Destinations);
    bool DestinationIgnoresCase(int32_t ProfileID) const { return FCaseIgnoringProfiles.contains(ProfileID); }

private:
    const TWorkerContext& FContext;
    const TPlaylistMirror& FPlaylists;
    const std::function<bool(const QString& Folder)>& FIgnoresCaseForTesting;
    QHash<QString, TDestinationFacts> FDestinationFacts;
    QHash<QByteArray, bool> FCaseProbes;
    QHash<QByteArray, bool> FAsciiProbes;
    QHash<QString, bool> FFatOrNtfsSaid; // what the log was told of each destination folder's file system
    QHash<int32_t, uint64_t> FNamingKeys;
    QSet<int32_t> FCaseIgnoringProfiles;
    QHash<QString, QStringList> FAudioFolders;
    bool FAudioFoldersIndexed = false;
};
