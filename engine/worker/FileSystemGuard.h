#pragma once
// TFileSystemGuard: a profile is served only while its folders are on the file systems they were on when it was
// last served. A destination that was on a card and is now on the system disk is the card's empty mount point: a
// cycle would fill the system disk with a second mirror. A source that moved file systems is an unmounted library:
// its mirror would lose whatever the empty folder lacks. Either way nothing is written or deleted for the profile
// until the drive is back, and then the profile is served again without anything asked of the user.
//
// What is remembered: each profile's source and destination folder with the identity of its file system
// (FileSystemIdentity.h), in the facts cache under "filesystem/SETTINGS-PROFILE/ID/destination" (and ".../source").
// A first run records them; a folder that differs from the remembered one (the user chose another) starts over.
// To take a folder to another drive under the same path the user runs "murelo profile set ID --destination DIR"
// (or --source), which forgets what was remembered (Forget); the worker reads the fact afresh before it refuses.
//
// Owner: the source collection, one for the worker's life. Threads: the worker thread.

#include "FileSystemIdentity.h"
#include "ProfileData.h"
#include "WorkerContext.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

class TFileSystemGuard {
public:
    explicit TFileSystemGuard(const TWorkerContext& Context) : FContext(Context) {}

    // When set, answers in place of the system which file system holds a folder: tests stand in for drives that
    // come and go. Unset in the program.
    std::function<std::optional<TFileSystemIdentity>(const QString& Folder)> IdentityForTesting;

    // Empty when the profile may be served this cycle (recording its folders' file systems when nothing is
    // remembered of them); else why not, for the log and the run's problems. Folders that cannot be examined are
    // left to the other checks (a missing destination, an unreadable source).
    QString Check(const TProfileData& Profile);
    // Whether the folders are still on the devices the last Check served them on: a status read each, for the job
    // steps between cycles (a drive pulled out during a long run). A profile Check never saw counts as served.
    bool StillServed(const TProfileData& Profile);
    // The refusals of profiles that were served before (or never checked) since the last call: what the user is
    // told at once, not at every cycle.
    QStringList TakeNewRefusals();

    // Forgets what the settings profile's profile ID remembers of its destination folder's (or source folder's) file
    // system, in the facts cache file at CachePath (the default cache when empty): the next cycle records afresh.
    static bool Forget(const QString& SettingsProfileName, int32_t ProfileID, bool Destination, QString& Error,
                       const QString& CachePath = QString());

private:
    // Empty when the folder may be used; else the reason. Device receives the folder's device when it is served.
    QString CheckFolder(const TProfileData& Profile, bool Destination, dev_t& Device);
    std::optional<TFileSystemIdentity> IdentityOf(const QString& Folder, QString& Error) const;

    const TWorkerContext& FContext;
    struct TServed {
        dev_t Source = 0;
        dev_t Destination = 0;
    };
    QHash<int32_t, TServed> FServed;
    QSet<int32_t> FRefused; // by the last Check
    QSet<int32_t> FHeld;    // by StillServed, until the next Check
    QStringList FNewRefusals;
};
