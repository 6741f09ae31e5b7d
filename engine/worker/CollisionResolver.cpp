// Two sources, one destination: the collision check of a cycle, right after the collection of its sources.

#include "CollisionResolver.h"

#include "ErrorEntries.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "ProfileData.h"

#include <QStringList>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

void TCollisionResolver::Resolve(TFileEntryList& Sources, bool ListComplete, const QSet<QString>& UnreadSources)
{
    // The owner of a destination is the first source in the order of source path and profile: the same owner on
    // every cycle, whatever order the file system listed the files in.
    const auto comesFirst = [](const TFileEntry* a, const TFileEntry* b) {
        if (a->FileName != b->FileName)
            return a->FileName < b->FileName;
        if (a->ProfileID != b->ProfileID)
            return a->ProfileID < b->ProfileID;
        return a->DestinationFileName < b->DestinationFileName;
    };

    // Destinations compare as their file system compares names: exactly, or without regard to case where the
    // destination folder ignores it (two profiles may share one) or its names are made for FAT, exFAT and NTFS,
    // which ignore it wherever the copies go next.
    QHash<int32_t, bool> ignoresCase;
    const auto keyOf = [&](const TFileEntry& file) {
        auto known = ignoresCase.constFind(file.ProfileID);
        if (known == ignoresCase.constEnd()) {
            const TProfileData* profile = FContext.Settings().ProfileByID(file.ProfileID);
            known = ignoresCase.insert(file.ProfileID,
                                       profile && (FNamer.DestinationFacts(profile->DestinationFolder).IgnoresCase ||
                                                   FNamer.MakesSafeNames(*profile)));
        }
        return *known ? file.DestinationFileName.toCaseFolded() : file.DestinationFileName;
    };
    struct TCollision {
        TFileEntry* Loser;
        const TFileEntry* Owner;
    };
    // One pass finds the destinations that several sources give; only those sources need putting in order.
    QHash<QString, TFileEntry*> owners;
    owners.reserve(qsizetype(Sources.size()));
    QHash<QString, std::vector<TFileEntry*>> sharedBy;
    for (const auto& item : Sources) {
        TFileEntry* file = item.get();
        if (file->DestinationFileName.isEmpty())
            continue;
        const QString key = keyOf(*file);
        const auto owner = owners.constFind(key);
        if (owner == owners.constEnd()) {
            owners.insert(key, file);
            continue;
        }
        std::vector<TFileEntry*>& group = sharedBy[key];
        if (group.empty())
            group.push_back(*owner);
        group.push_back(file);
    }
    std::vector<TCollision> collisions;
    for (auto group = sharedBy.begin(); group != sharedBy.end(); ++group) {
        std::vector<TFileEntry*>& files = group.value();
        std::sort(files.begin(), files.end(), comesFirst);
        owners.insert(group.key(), files.front());
        for (size_t index = 1; index < files.size(); ++index)
            collisions.push_back({files[index], files.front()});
    }
    // Reported in the order of the sources.
    std::sort(collisions.begin(), collisions.end(),
              [&](const TCollision& a, const TCollision& b) { return comesFirst(a.Loser, b.Loser); });

    // A shared destination that changed hands since the last cycle (its owner went, or a source that comes first
    // appeared) holds the copy of another source, which may well look newer than the new owner: it is dated back
    // so that the change detection makes the new owner's copy.
    const auto identity = &SourceIdentity;
    QStringList handedOver;
    if (ListComplete) {
        for (auto shared = FSharedDestinationOwners.constBegin(); shared != FSharedDestinationOwners.constEnd();
             ++shared) {
            const TFileEntry* owner = owners.value(shared.key());
            if (owner && identity(owner->FileName, owner->ProfileID) != shared.value())
                handedOver.append(owner->DestinationFileName);
        }
        FSharedDestinationOwners.clear();
        for (const TCollision& collision : collisions)
            FSharedDestinationOwners.insert(keyOf(*collision.Owner),
                                            identity(collision.Owner->FileName, collision.Owner->ProfileID));
    }

    // Every audio file that lost its destination has one error entry that says why, made once and kept while the
    // collision lasts; its destination is the owner's file, so that the clean-up of error entries keeps it. An
    // entry whose collision is over goes, so that its file is converted again.
    QStringList added, ended, ancillary;
    QSet<QString> losers;
    {
        std::lock_guard guard(FContext.Shared.Lock);
        QHash<QString, TJobEntry*> entries = ErrorEntriesByIdentity(FContext.Shared.ErrorList);
        for (const TCollision& collision : collisions) {
            TFileEntry& loser = *collision.Loser;
            const QString destination = collision.Owner->DestinationFileName;
            if (loser.IsAncilliaryExtension) {
                ancillary.append(QStringLiteral("Ancilliary file not copied, '%1' already goes to '%2': %3")
                                     .arg(collision.Owner->FileName, destination, loser.FileName));
                continue;
            }
            const QString message =
                QStringLiteral("Error, two source files give one destination file '%1': '%2' keeps it and '%3' is "
                               "not converted (make the names differ through the name patterns or the tags)")
                    .arg(destination, collision.Owner->FileName, loser.FileName);
            const QString key = identity(loser.FileName, loser.ProfileID);
            losers.insert(key);
            TJobEntry* entry = entries.value(key);
            if (entry && entry->ignore_job && entry->destination_file == destination && entry->last_message == message)
                continue;
            if (!entry) {
                auto created = std::make_unique<TJobEntry>();
                entry = created.get();
                FContext.Shared.ErrorList.push_back(std::move(created));
                entries.insert(key, entry);
            }
            // A job would write over the owner's copy.
            FillReportEntry(*entry, FContext.Settings().ProfileByID(loser.ProfileID), loser.ProfileID, loser.FileName,
                            destination, message);
            entry->source_file_date_time = loser.FileDateTime;
            entry->source_file_size = loser.Size;
            added.append(message);
        }
        // Only a whole list tells that a collision is over.
        if (ListComplete) {
            TJobList& errors = FContext.Shared.ErrorList;
            for (auto entry = errors.begin(); entry != errors.end();) {
                const QString key = *entry ? identity((*entry)->source_file, (*entry)->profile_id) : QString();
                // Entries of unread sources have their own clean-up (TDestinationCleanup).
                if (*entry && (*entry)->ignore_job && !losers.contains(key) && !UnreadSources.contains(key)) {
                    ended.append((*entry)->source_file);
                    entry = errors.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
    }
    // Nothing is made of a file that lost its destination this cycle.
    for (const TCollision& collision : collisions)
        collision.Loser->DestinationFileName.clear();

    // Read afresh next cycle: a destination folder may be on another drive by then.
    FNamer.ForgetDestinationFacts();

    for (const QString& destination : handedOver) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
        if (::utimensat(AT_FDCWD, NativePath(AddLongPathPrefix(destination)).constData(), times, AT_SYMLINK_NOFOLLOW) ==
            0)
            FContext.Log(
                QStringLiteral("Destination file made by another source, to be made again: %1").arg(destination),
                etINFO);
    }
    // Logged after the lock is released: the error window must never wait for the log.
    for (const QString& message : added)
        FContext.Log(message, etERROR);
    // Covers of the discs of one album meet in its folder: common, and no fault.
    for (const QString& line : ancillary)
        FContext.Log(line, etDEBUG);
    for (const QString& source : ended)
        FContext.Log(QStringLiteral("Destination no longer shared, error entry removed: %1").arg(source), etINFO);
}
