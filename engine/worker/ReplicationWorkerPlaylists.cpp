// Playlists that play in the mirror. A playlist of the library (an ancillary .m3u or .m3u8) is not copied as it is
// but written again for the mirror: each entry that names a file of the library names that file's copy instead.
// What a playlist's copy depends on beyond its own source is recorded with it (the library files it names and
// where their copies were), so that a cycle tells from its lists alone, without reading the playlist, whether the
// copy must be written again: when the playlist changes, or when a copy it names is renamed, appears or goes.

#include "CommonTypes.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "PlaylistWriter.h"
#include "ProfileData.h"
#include "ReplicationWorker.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes the whole text to a new file at Path: 0, or the errno of the first failure.
int WriteNewFile(const QByteArray& Path, const QByteArray& Text)
{
    const TFileDescriptor file(::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file.valid())
        return errno;
    qsizetype written = 0;
    while (written < Text.size()) {
        const ssize_t put = ::write(file.get(), Text.constData() + written, size_t(Text.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        written += put;
    }
    return ::fsync(file.get()) == 0 ? 0 : errno;
}

} // namespace

bool TReplicationWorker::IsRewrittenPlaylist(const TFileEntry& File) const
{
    return File.IsAncilliaryExtension && IsPlaylistExtension(File.Extension) && !IsAudioExtension(File.Extension);
}

bool TReplicationWorker::IsPlaylistJob(const TJobEntry& Job) const
{
    const QString extension = FileExtension(Job.source_file);
    return Job.job_type == jtCOPY && IsPlaylistExtension(extension) && !IsAudioExtension(extension);
}

void TReplicationWorker::CollectPlaylistTargets()
{
    FPlaylistTargets.clear();
    FPlaylistFailedSources.clear();
    // A library without playlists spends nothing here.
    if (std::none_of(FSourceFileList.begin(), FSourceFileList.end(),
                     [this](const auto& file) { return IsRewrittenPlaylist(*file); }))
        return;
    for (const auto& file : FSourceFileList) {
        if (file->DestinationFileName.isEmpty())
            continue;
        // An ancillary file that goes to several folders is named by its first copy.
        QHash<QString, QString>& targets = FPlaylistTargets[file->ProfileID];
        if (!targets.contains(file->FileName))
            targets.insert(file->FileName, file->DestinationFileName);
    }
    std::lock_guard guard(FShared.Lock);
    for (const auto& entry : FShared.ErrorList)
        if (entry)
            FPlaylistFailedSources.insert({entry->source_file, entry->profile_id});
}

QString TReplicationWorker::PlaylistEntryTarget(int32_t ProfileID, const QString& Source, bool Written) const
{
    const auto profile = FPlaylistTargets.constFind(ProfileID);
    if (profile == FPlaylistTargets.constEnd())
        return QString();
    const auto target = profile->constFind(Source);
    if (target == profile->constEnd())
        return QString();
    // A copy that failed and was never made is left out of the playlist until it exists; one that failed again
    // after it was made stays named (the old copy still plays).
    if (!Written && !FPlaylistFailedSources.contains({Source, ProfileID}))
        return *target;
    if (const auto walked = FDestinationStamps.constFind(*target); !Written && walked != FDestinationStamps.constEnd())
        return *target;
    TFileStamp stamp;
    return ReadFileStamp(*target, stamp) ? *target : QString();
}

bool TReplicationWorker::PlaylistCopyOutdated(const TFileEntry& Source)
{
    if (!IsRewrittenPlaylist(Source) || Source.DestinationFileName.isEmpty())
        return false;
    TPlaylistRecord record;
    // A copy without its record was copied as it stood (or by another program): it is written for the mirror.
    if (!FFactsCache || !FFactsCache->FindPlaylist(Source.DestinationFileName, record))
        return true;
    QStringList targets;
    targets.reserve(record.Names.size());
    for (const QString& name : record.Names)
        targets.append(PlaylistEntryTarget(Source.ProfileID, name, false));
    const bool outdated = PlaylistSignature(record.Names, targets) != record.Signature;
    if (outdated)
        WriteLog(QStringLiteral("Playlist to be written again (a copy it names changed): %1").arg(Source.FileName),
                 etDEBUG);
    return outdated;
}

bool TReplicationWorker::PlaylistHeldBack(const TFileEntry& File)
{
    if (!IsRewrittenPlaylist(File))
        return false;
    // The copies of an unread folder are kept (the clean-up deletes nothing there), so the playlist's copy, naming
    // them, is still right; written now it would lose those entries until the folder is read again.
    // So are the copies of sources the converter in use does not read.
    const auto state = FProfileScanStates.constFind(File.ProfileID);
    const bool readWhole = FSourceListComplete && state != FProfileScanStates.constEnd() && state->SourceReadable;
    if (readWhole && !FProfilesWithKeptCopies.contains(File.ProfileID))
        return false;
    WriteLog(QStringLiteral("Playlist not written this cycle (%1): %2")
                 .arg(readWhole ? QStringLiteral("its library holds copies of files the converter in use does not read")
                                : QStringLiteral("its library's source folder was not read whole"),
                      File.FileName),
             etINFO);
    return true;
}

bool TReplicationWorker::PlaylistMustWait(const TFileEntry& File)
{
    if (!IsRewrittenPlaylist(File))
        return false;
    // A playlist is written once the copies it may name are made, so that it names every one of them. The
    // profiles with other work pending are found once per job step, not once per playlist.
    if (!FPlaylistBusyProfilesKnown) {
        FPlaylistBusyProfiles.clear();
        for (const auto& file : FSourceFileList)
            if (!IsRewrittenPlaylist(*file))
                FPlaylistBusyProfiles.insert(file->ProfileID);
        for (const auto& job : FShared.JobList)
            if (job && !IsPlaylistJob(*job))
                FPlaylistBusyProfiles.insert(job->profile_id);
        FPlaylistBusyProfilesKnown = true;
    }
    return FPlaylistBusyProfiles.contains(File.ProfileID);
}

void TReplicationWorker::RunPlaylistJob(TJobEntry& Job)
{
    const QString& source = Job.source_file;
    const QString& destination = Job.destination_file;
    WriteLog(QStringLiteral("Writing playlist '%1' to '%2'").arg(source, destination), etINFO);
    const auto fail = [&](const QString& reason) {
        FailJob(Job, QStringLiteral("Error: the playlist cannot be written for the mirror: %1").arg(reason),
                QStringLiteral("Error writing playlist (%3) '%1' to '%2'").arg(source, destination, reason));
    };
    const TProfileData* profile = FAppSettings->ProfileByID(Job.profile_id);
    if (!profile) {
        fail(QStringLiteral("its music library no longer exists"));
        return;
    }
    TPlaylistFile playlist;
    QString problem;
    if (!ReadPlaylistFile(source, playlist, problem)) {
        fail(problem);
        return;
    }
    const TPlaylistRewrite rewrite =
        RewritePlaylist(playlist, FolderPart(source), IncludeTrailingSeparator(profile->SourceFolder),
                        FolderPart(destination), [&](const QString& entry) {
                            TPlaylistTarget target;
                            target.Destination = PlaylistEntryTarget(Job.profile_id, entry, true);
                            if (target.Destination.isEmpty())
                                target.Problem = FPlaylistTargets.value(Job.profile_id).contains(entry)
                                                     ? QStringLiteral("its copy does not exist")
                                                     : QStringLiteral("not a file of the library that is mirrored");
                            return target;
                        });
    for (const QString& leftOut : rewrite.LeftOut)
        WriteLog(QStringLiteral("Playlist entry left out of '%1': %2").arg(destination, leftOut), etWARNING);

    const QString temporary = NewTemporaryName(destination);
    {
        std::lock_guard guard(FShared.Lock);
        Job.temp_file = temporary;
    }
    const QByteArray temporaryPath = NativePath(AddLongPathPrefix(temporary));
    int error = WriteNewFile(temporaryPath, rewrite.Text);
    // rename replaces an older copy in one step: a player sees the old playlist or the new one, never a part.
    if (error == 0 && ::rename(temporaryPath.constData(), NativePath(AddLongPathPrefix(destination)).constData()) != 0)
        error = errno;
    if (error != 0) {
        RemoveTemporaryFile(Job);
        fail(SystemErrorText(error));
        return;
    }
    FinishPublishedJob(Job, QStringLiteral("Playlist written '%1' to '%2' (%3 entries, %4 left out)")
                                .arg(source, destination, QString::number(rewrite.KeptEntries),
                                     QString::number(rewrite.LeftOut.size())));
    if (FFactsCache)
        FFactsCache->SetPlaylist(destination, {rewrite.Names, PlaylistSignature(rewrite.Names, rewrite.Written)});
}
