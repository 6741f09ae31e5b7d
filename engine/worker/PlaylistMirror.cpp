// Playlists that play in the mirror. A playlist of the library is not copied as it is but written again for the
// mirror: each entry that names a file of the library names that file's copy instead. What a playlist's copy depends
// on beyond its own source is recorded with it (the library files it names and where their copies were), so that a
// cycle tells from its lists alone, without reading the playlist, whether the copy must be written again: when the
// playlist changes, or when a copy it names is renamed, appears or goes.

#include "PlaylistMirror.h"

#include "FileKinds.h"
#include "PathParts.h"
#include "PlaylistWriter.h"
#include "ProfileData.h"
#include "TemporaryNames.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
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

bool TPlaylistMirror::IsRewrittenPlaylist(const TFileEntry& File) const
{
    return File.IsAncilliaryExtension && IsPlaylistExtension(File.Extension) &&
           !IsAudioExtension(FContext.Settings(), File.Extension);
}

bool TPlaylistMirror::IsPlaylistJob(const TJobEntry& Job) const
{
    const QString extension = FileExtension(Job.source_file);
    return Job.job_type == jtCOPY && IsPlaylistExtension(extension) &&
           !IsAudioExtension(FContext.Settings(), extension);
}

bool TPlaylistMirror::StandsAlone(const TFileEntry& File) const
{
    return IsRewrittenPlaylist(File) &&
           !FSourceFoldersWithAudio.value(File.ProfileID).contains(FolderPart(File.FileName));
}

void TPlaylistMirror::CollectTargets(const std::deque<std::unique_ptr<TFileEntry>>& Sources)
{
    FTargets.clear();
    FFailedSources.clear();
    // A library without playlists spends nothing here.
    if (std::none_of(Sources.begin(), Sources.end(), [this](const auto& file) { return IsRewrittenPlaylist(*file); }))
        return;
    for (const auto& file : Sources) {
        if (file->DestinationFileName.isEmpty())
            continue;
        // An ancillary file that goes to several folders is named by its first copy.
        QHash<QString, QString>& targets = FTargets[file->ProfileID];
        if (!targets.contains(file->FileName))
            targets.insert(file->FileName, file->DestinationFileName);
    }
    std::lock_guard guard(FContext.Shared.Lock);
    for (const auto& entry : FContext.Shared.ErrorList)
        if (entry)
            FFailedSources.insert({entry->source_file, entry->profile_id});
}

QString TPlaylistMirror::EntryTarget(int32_t ProfileID, const QString& Source, bool Written,
                                     const QHash<QString, TFileStamp>* DestinationStamps) const
{
    const auto profile = FTargets.constFind(ProfileID);
    if (profile == FTargets.constEnd())
        return QString();
    const auto target = profile->constFind(Source);
    if (target == profile->constEnd())
        return QString();
    // A copy that failed and was never made is left out of the playlist until it exists; one that failed again
    // after it was made stays named (the old copy still plays).
    if (!Written && !FFailedSources.contains({Source, ProfileID}))
        return *target;
    if (!Written && DestinationStamps && DestinationStamps->contains(*target))
        return *target;
    TFileStamp stamp;
    return ReadFileStamp(*target, stamp) ? *target : QString();
}

bool TPlaylistMirror::CopyOutdated(const TFileEntry& Source, const QHash<QString, TFileStamp>& DestinationStamps)
{
    if (!IsRewrittenPlaylist(Source) || Source.DestinationFileName.isEmpty())
        return false;
    TPlaylistRecord record;
    TFactsCache* cache = FContext.FactsCache();
    // A copy without its record was copied as it stood (or by another program): it is written for the mirror.
    if (!cache || !cache->FindPlaylist(Source.DestinationFileName, record))
        return true;
    QStringList targets;
    targets.reserve(record.Names.size());
    for (const QString& name : record.Names)
        targets.append(EntryTarget(Source.ProfileID, name, false, &DestinationStamps));
    const bool outdated = PlaylistSignature(record.Names, targets) != record.Signature;
    if (outdated)
        FContext.Log(QStringLiteral("Playlist to be written again (a copy it names changed): %1").arg(Source.FileName),
                     etDEBUG);
    return outdated;
}

bool TPlaylistMirror::HeldBack(const TFileEntry& File, bool ReadWhole, bool KeepsUnreadCopies)
{
    if (!IsRewrittenPlaylist(File))
        return false;
    // The copies of an unread folder are kept (the clean-up deletes nothing there), so the playlist's copy, naming
    // them, is still right; written now it would lose those entries until the folder is read again.
    // So are the copies of sources the converter in use does not read.
    if (ReadWhole && !KeepsUnreadCopies)
        return false;
    FContext.Log(QStringLiteral("Playlist not written this cycle (%1): %2")
                     .arg(ReadWhole ? QStringLiteral("its library holds copies of files the converter in use does not "
                                                     "read")
                                    : QStringLiteral("its library's source folder was not read whole"),
                          File.FileName),
                 etINFO);
    return true;
}

bool TPlaylistMirror::MustWait(const TFileEntry& File, const std::deque<std::unique_ptr<TFileEntry>>& Sources)
{
    if (!IsRewrittenPlaylist(File))
        return false;
    // A playlist is written once the copies it may name are made, so that it names every one of them. The
    // profiles with other work pending are found once per job step, not once per playlist.
    if (!FBusyProfilesKnown) {
        FBusyProfiles.clear();
        for (const auto& file : Sources)
            if (!IsRewrittenPlaylist(*file))
                FBusyProfiles.insert(file->ProfileID);
        for (const auto& job : FContext.Shared.JobList)
            if (job && !IsPlaylistJob(*job))
                FBusyProfiles.insert(job->profile_id);
        FBusyProfilesKnown = true;
    }
    return FBusyProfiles.contains(File.ProfileID);
}

TPlaylistMirror::TWriteOutcome TPlaylistMirror::Write(TJobEntry& Job)
{
    const QString& source = Job.source_file;
    const QString& destination = Job.destination_file;
    FContext.Log(QStringLiteral("Writing playlist '%1' to '%2'").arg(source, destination), etINFO);
    const auto fail = [&](const QString& reason) {
        return TWriteOutcome{
            false, QStringLiteral("Error: the playlist cannot be written for the mirror: %1").arg(reason),
            QStringLiteral("Error writing playlist (%3) '%1' to '%2'").arg(source, destination, reason)};
    };
    const TProfileData* profile = FContext.Settings().ProfileByID(Job.profile_id);
    if (!profile)
        return fail(QStringLiteral("its music library no longer exists"));
    TPlaylistFile playlist;
    QString problem;
    if (!ReadPlaylistFile(source, playlist, problem))
        return fail(problem);
    const TPlaylistRewrite rewrite =
        RewritePlaylist(playlist, FolderPart(source), IncludeTrailingSeparator(profile->SourceFolder),
                        FolderPart(destination), [&](const QString& entry) {
                            TPlaylistTarget target;
                            target.Destination = EntryTarget(Job.profile_id, entry, true, nullptr);
                            if (target.Destination.isEmpty())
                                target.Problem = FTargets.value(Job.profile_id).contains(entry)
                                                     ? QStringLiteral("its copy does not exist")
                                                     : QStringLiteral("not a file of the library that is mirrored");
                            return target;
                        });
    for (const QString& leftOut : rewrite.LeftOut)
        FContext.Log(QStringLiteral("Playlist entry left out of '%1': %2").arg(destination, leftOut), etWARNING);

    const QString temporary = NewTemporaryName(destination);
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.temp_file = temporary;
    }
    const QByteArray temporaryPath = NativePath(AddLongPathPrefix(temporary));
    int error = WriteNewFile(temporaryPath, rewrite.Text);
    // rename replaces an older copy in one step: a player sees the old playlist or the new one, never a part.
    if (error == 0 && ::rename(temporaryPath.constData(), NativePath(AddLongPathPrefix(destination)).constData()) != 0)
        error = errno;
    if (error != 0)
        return fail(SystemErrorText(error));
    if (TFactsCache* cache = FContext.FactsCache())
        cache->SetPlaylist(destination, {rewrite.Names, PlaylistSignature(rewrite.Names, rewrite.Written)});
    return {
        true,
        QStringLiteral("Playlist written '%1' to '%2' (%3 entries, %4 left out)")
            .arg(source, destination, QString::number(rewrite.KeptEntries), QString::number(rewrite.LeftOut.size())),
        QString()};
}
