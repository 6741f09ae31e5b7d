// Copies whose source changed in its tags alone. A tag editor rewrites every file it touches, so by size and time a
// retagged library looks wholly new; converting it again would take days where writing the tags takes minutes. The
// record of each copy keeps the checksum of its source's audio (AudioChecksum): when a changed source still has
// that checksum, the copy is taken as it is, given the source's tags through the converter's tag writer, and put
// under the name those tags make. Anything unsure (no record, no checksum, tag write-through off, a tag write that
// fails) leaves the file to be converted as before.
//
// The copy is never changed in place: the tags are written into a hidden copy of it beside the destination, which
// replaces the destination in one rename, so readers see the old copy or the new one. A copy that moves to a new
// name stays under its old name until the new one exists and the playlists of its library were written, so that a
// stop at any moment leaves no playlist naming a copy that is gone.

#include "CopyRetagger.h"

#include "AudioChecksum.h"
#include "CommonTypes.h"
#include "ErrorEntries.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "JobEntry.h"
#include "PathParts.h"
#include "ProfileData.h"
#include "ProfileTexts.h"
#include "TemporaryNames.h"

#include <QBuffer>
#include <QMap>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace {

QByteArray RetagPath(const QString& Path)
{
    return NativePath(AddLongPathPrefix(Path));
}

bool SameSource(const TFileStamp& Recorded, const TFileStamp& Current)
{
    return Recorded.Size == Current.Size && Recorded.ModifiedNs == Current.ModifiedNs;
}

// The tag elements that tag write-through carries into a converted file, in the order they are written.
const char* const CarriedElements[] = {"title",   "artist", "album artist", "album", "year",
                                       "comment", "genre",  "track",        "disc"};

// Whether the profile's copies can take new tags in place of a conversion: they must carry the source's tags, and
// no DSP of the profile may have written anything into them (a loudness DSP writes its tags after the conversion;
// a tag update would lose them).
bool TagsUpdatableInPlace(const TProfileData* Profile)
{
    return Profile && Profile->WriteThroughTags && Profile->DSPSettings.trimmed().isEmpty();
}

} // namespace

QString TCopyRetagger::Key(const QString& Source, int32_t ProfileID)
{
    return QString::number(ProfileID) + QLatin1Char('|') + Source;
}

void TCopyRetagger::BeginCycle()
{
    FPlans.clear();
    FHeldCopies.clear();
    FSources.clear();
    FSourcesIndexed = false;
}

QByteArray TCopyRetagger::SourceAudioChecksum(const QString& Path, const TFileStamp& Stamp)
{
    TFactsCache* cache = FContext.FactsCache();
    if (cache)
        if (const TFileFacts* facts = cache->Find(Path, Stamp); facts && !facts->AudioChecksum.isEmpty())
            return facts->AudioChecksum;
    FContext.Log(QStringLiteral("Reading the audio checksum of '%1'").arg(Path), etDEBUG);
    const QByteArray checksum = AudioChecksum(Path);
    // Kept only for the version of the file it was read from: a file changed meanwhile gets a fresh read.
    TFileStamp after;
    if (!checksum.isEmpty() && cache && ReadFileStamp(Path, after) && after == Stamp)
        cache->Update(Path, Stamp).AudioChecksum = checksum;
    return checksum;
}

bool TCopyRetagger::HoldCopy(const TFileEntry& Target, const TFileEntryList& Sources)
{
    TCopyRecord record;
    TFactsCache* cache = FContext.FactsCache();
    if (!cache || !cache->FindCopy(Target.FileName, record) || record.AudioChecksum.isEmpty() ||
        record.ProfileID != Target.ProfileID)
        return false;
    IndexSources(Sources);
    const QString key = Key(record.Source, record.ProfileID);
    const TFileEntry* source = FSources.value(key);
    if (!source || source->DestinationFileName.isEmpty() || FHeldCopies.contains(key) ||
        SameSource(record.SourceStamp, source->Stamp) ||
        FileExtension(source->DestinationFileName).compare(FileExtension(Target.FileName), Qt::CaseInsensitive) != 0)
        return false;
    const TProfileData* profile = FContext.Settings().ProfileByID(source->ProfileID);
    if (!TagsUpdatableInPlace(profile) || IsSourceInErrorList(FContext.Shared, source->FileName, source->ProfileID))
        return false;
    // When the new name already holds this source's current copy, the old one is only an orphan.
    TCopyRecord current;
    if (cache->FindCopy(source->DestinationFileName, current) && current.Source == source->FileName &&
        SameSource(current.SourceStamp, source->Stamp))
        return false;
    FHeldCopies.insert(key, Target.FileName);
    FContext.Log(QStringLiteral("Keeping '%1' until its source's new name '%2' is made")
                     .arg(Target.FileName, source->DestinationFileName),
                 etDEBUG);
    return true;
}

void TCopyRetagger::IndexSources(const TFileEntryList& Sources)
{
    if (FSourcesIndexed)
        return;
    FSourcesIndexed = true;
    // Sources without a destination this cycle (one that lost a shared name, one whose name cannot be made) are
    // there too: their copies under an earlier name stay while they have none of their own.
    for (const auto& file : Sources)
        if (file && !file->IsAncilliaryExtension)
            FSources.insert(Key(file->FileName, file->ProfileID), file.get());
}

bool TCopyRetagger::RetireRenamedCopy(const TFileEntry& Target, const TFileEntryList& Sources)
{
    TCopyRecord record;
    TFactsCache* cache = FContext.FactsCache();
    if (!cache || !cache->FindCopy(Target.FileName, record) || record.ProfileID != Target.ProfileID)
        return false;
    IndexSources(Sources);
    const TFileEntry* source = FSources.value(Key(record.Source, record.ProfileID));
    if (!source || source->DestinationFileName == Target.FileName)
        return false;
    RetireReplacedCopy(Target.ProfileID, Target.FileName, source->FileName, source->DestinationFileName);
    return true;
}

void TCopyRetagger::DropHeldCopy(const QString& Path)
{
    FContext.Log(
        QStringLiteral("Deleting target file (source no longer available or does not match filter criteria): %1")
            .arg(Path),
        etINFO);
    if (::unlink(RetagPath(Path).constData()) == 0) {
        ++FContext.Shared.DeletedFileCount;
        if (TFactsCache* cache = FContext.FactsCache())
            cache->ForgetCopy(Path);
        FContext.Log(QStringLiteral("Target file deleted: %1").arg(Path), etINFO);
    } else if (errno != ENOENT) {
        FContext.Log(QStringLiteral("ERROR deleting target file: %1").arg(Path), etERROR);
    }
}

void TCopyRetagger::RetireOldCopyName(int32_t ProfileID, const QString& Path, const QString& NewName)
{
    Retire({ProfileID, Path, NewName, QString(), QString()},
           QStringLiteral("Keeping '%1' until the playlists of its library are written").arg(Path));
}

void TCopyRetagger::RetireReplacedCopy(int32_t ProfileID, const QString& Path, const QString& Source,
                                       const QString& Replacement)
{
    Retire({ProfileID, Path, QString(), Source, Replacement},
           QStringLiteral("Keeping '%1' until '%2' is made and the playlists of its library are written")
               .arg(Path, Replacement));
}

void TCopyRetagger::Retire(const TOldCopyName& Name, const QString& LogLine)
{
    // A copy found again by a later cycle before it went is retired once.
    for (const TOldCopyName& name : FRetiredCopyNames)
        if (name.Path == Name.Path)
            return;
    FContext.Log(LogLine, etDEBUG);
    FRetiredCopyNames.push_back(Name);
}

void TCopyRetagger::RemoveRetiredCopyNames(const TFileEntryList& Sources)
{
    if (FRetiredCopyNames.empty())
        return;
    // The sources whose new copy is still to be made: waiting in the source file list, or a job not yet retired.
    QSet<QString> replacing;
    for (const TOldCopyName& name : FRetiredCopyNames)
        if (!name.Source.isEmpty())
            replacing.insert(name.Source);
    // Playlists wait in the source file list until their library has no other work (TPlaylistMirror::MustWait), and
    // are written within a job step; a library with none left there or in the job list has written all it will.
    QSet<int32_t> writing;
    QSet<QString> pending;
    for (const auto& file : Sources) {
        if (!file)
            continue;
        if (FPlaylists.IsRewrittenPlaylist(*file))
            writing.insert(file->ProfileID);
        else if (replacing.contains(file->FileName))
            pending.insert(Key(file->FileName, file->ProfileID));
    }
    for (const auto& job : FContext.Shared.JobList) {
        if (!job)
            continue;
        if (!job->remove_job_from_joblist && FPlaylists.IsPlaylistJob(*job))
            writing.insert(job->profile_id);
        if (replacing.contains(job->source_file))
            pending.insert(Key(job->source_file, job->profile_id));
    }
    std::vector<TOldCopyName> kept;
    for (const TOldCopyName& name : FRetiredCopyNames) {
        const bool replaced = !name.Source.isEmpty();
        if (writing.contains(name.ProfileID) || (replaced && pending.contains(Key(name.Source, name.ProfileID)))) {
            kept.push_back(name);
            continue;
        }
        if (replaced) {
            TFileStamp made;
            if (IsSourceInErrorList(FContext.Shared, name.Source, name.ProfileID) ||
                !ReadFileStamp(name.Replacement, made)) {
                // Found again by the next cycle, and kept again while the new name cannot be made.
                FContext.Log(QStringLiteral("Keeping '%1': the copy of '%2' under its new name '%3' could not be made")
                                 .arg(name.Path, name.Source, name.Replacement),
                             etDEBUG);
                continue;
            }
            DropHeldCopy(name.Path);
        } else if (::unlink(RetagPath(name.Path).constData()) == 0 || errno == ENOENT) {
            if (TFactsCache* cache = FContext.FactsCache())
                cache->ForgetCopy(name.Path);
            FContext.Log(QStringLiteral("Renamed target file '%1' to '%2'").arg(name.Path, name.NewName), etINFO);
            RemoveEmptiedFolders(name.ProfileID, FolderPart(name.Path));
        } else {
            FContext.Log(QStringLiteral("ERROR deleting target file: %1").arg(name.Path), etERROR);
        }
        FContext.MirrorChanged(name.Path);
    }
    FRetiredCopyNames = std::move(kept);
}

void TCopyRetagger::Plan(const TFileEntry& Source, const QHash<QString, TFileStamp>& DestinationStamps)
{
    const QString key = Key(Source.FileName, Source.ProfileID);
    const QString held = FHeldCopies.take(key);
    const QString base = held.isEmpty() ? Source.DestinationFileName : held;
    const TProfileData* profile = FContext.Settings().ProfileByID(Source.ProfileID);
    TFactsCache* cache = FContext.FactsCache();
    TCopyRecord record;
    // A source that is copied as it is (its format is the target's) is simply copied again.
    const bool copied =
        profile && profile->CopyIfSourceFormatCorrect &&
        FileExtension(Source.FileName).compare(FileExtension(Source.DestinationFileName), Qt::CaseInsensitive) == 0;
    bool retag = cache && TagsUpdatableInPlace(profile) && !copied && !Source.IsAncilliaryExtension &&
                 cache->FindCopy(base, record) && record.Source == Source.FileName &&
                 record.ProfileID == Source.ProfileID && !record.AudioChecksum.isEmpty() &&
                 !SameSource(record.SourceStamp, Source.Stamp);
    if (retag) {
        // The copy must still be the one written, not one replaced or cut by hand.
        TFileStamp copy;
        if (const auto walked = DestinationStamps.constFind(base); walked != DestinationStamps.constEnd())
            copy = *walked;
        else if (!ReadFileStamp(base, copy))
            copy = TFileStamp();
        retag = SameSource(record.CopyStamp, copy);
    }
    if (retag)
        retag = SourceAudioChecksum(Source.FileName, Source.Stamp) == record.AudioChecksum;
    if (retag) {
        FPlans.insert(key, {base, record.AudioChecksum});
        FContext.Log(QStringLiteral("The audio of '%1' is unchanged: the tags of its copy will be updated.")
                         .arg(Source.FileName),
                     etDEBUG);
    } else if (!held.isEmpty()) {
        // It is converted under its new name; the old name goes once the playlists naming it are written again.
        RetireReplacedCopy(Source.ProfileID, held, Source.FileName, Source.DestinationFileName);
    }
}

TCopyRetagger::TJobStart TCopyRetagger::StartJob(TJobEntry& Job, const TFileStamp& SourceStamp)
{
    const TFileStamp& stamp = SourceStamp;
    const auto plan = FPlans.constFind(Key(Job.source_file, Job.profile_id));
    if (plan != FPlans.constEnd()) {
        const TPlan retag = *plan;
        FPlans.erase(plan);
        bool updated = false;
        try {
            // The source may have changed again since the cycle looked at it.
            updated = SourceAudioChecksum(Job.source_file, stamp) == retag.Checksum && UpdateCopyTags(Job, retag);
        } catch (const std::exception& error) {
            FContext.Log(QStringLiteral("Exception error updating tags: %1 [%2]")
                             .arg(QString::fromUtf8(error.what()), Job.destination_file),
                         etERROR);
            RemoveTemporaryFile(Job, FContext.Shared);
        }
        if (updated)
            return {true, retag.Checksum};
        FContext.Log(
            QStringLiteral("Warning: the tags of the copy of '%1' could not be updated; it is converted again.")
                .arg(Job.source_file),
            etWARNING);
        // A copy kept under the old name goes now, as an orphan would have, rather than waiting for a cycle.
        if (retag.Base != Job.destination_file)
            RetireReplacedCopy(Job.profile_id, retag.Base, Job.source_file, Job.destination_file);
    }
    // Read before the conversion reads the source, so that a change during the job never passes for the audio the
    // copy has.
    if (Job.write_through_tags)
        return {false, SourceAudioChecksum(Job.source_file, stamp)};
    return {};
}

// A copy that moved may leave its old folders empty; they go at once rather than at the next cycle. rmdir removes
// only empty folders, and the profile's destination folder itself always stays.
void TCopyRetagger::RemoveEmptiedFolders(int32_t ProfileID, QString Folder)
{
    const TProfileData* profile = FContext.Settings().ProfileByID(ProfileID);
    if (!profile)
        return;
    const QString root = IncludeTrailingSeparator(profile->DestinationFolder);
    while (Folder.startsWith(root) && Folder.size() > root.size()) {
        if (::rmdir(RetagPath(Folder).constData()) != 0)
            return;
        FContext.Log(QStringLiteral("Empty folder removed: %1").arg(Folder.chopped(1)), etINFO);
        Folder = FolderPart(Folder.chopped(1));
    }
}

bool TCopyRetagger::UpdateCopyTags(TJobEntry& Job, const TPlan& Plan)
{
    const QString& source = Job.source_file;
    const QString& destination = Job.destination_file;
    if (destination.endsWith(QStringLiteral(".***")))
        return false;
    const auto noConverter = [&] {
        FContext.Log(QStringLiteral("Exception error updating tags: %1 [%2]").arg(NoConverterText(), destination),
                     etERROR);
        RemoveTemporaryFile(Job, FContext.Shared);
        return false;
    };
    bool builtin = false;
    TConverterLibrary* const readerLibrary = FContext.ConverterFor(source, builtin);
    if (!readerLibrary)
        return noConverter();
    TConverterLibrary& reader = *readerLibrary;
    if (builtin)
        FContext.Log(QStringLiteral("Using internal converter to read IDTags."), etDEBUG);
    QMap<QString, QString> values;
    QByteArray picture;
    QString pictureName;
    for (int32_t index = 0;; ++index) {
        QString element, value;
        QBuffer stream;
        stream.open(QIODevice::WriteOnly);
        if (!reader.ReadIDTag(source, index, element, value, &stream))
            break;
        const QString canonical = CanonicalTagElement(element);
        if (!stream.data().isEmpty()) {
            picture = stream.data();
            pictureName = element;
        } else if (std::any_of(std::begin(CarriedElements), std::end(CarriedElements),
                               [&](const char* name) { return canonical == QLatin1String(name); })) {
            values.insert(canonical, value);
        } else if (value.isEmpty() && !element.isEmpty()) {
            // A picture too large to pass: a conversion would carry it, a tag update cannot.
            FContext.LogConverterMessages(reader);
            FContext.Log(QStringLiteral("Updating tags of '%1' failed: the tag '%2' of '%3' cannot be passed on")
                             .arg(destination, element, source),
                         etWARNING);
            return false;
        }
    }
    FContext.LogConverterMessages(reader);

    FContext.Log(QStringLiteral("Updating tags of '%1' from '%2'").arg(destination, source), etINFO);
    const QString temporary = NewTemporaryName(destination);
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.temp_file = temporary;
    }
    const auto giveUp = [&](const QString& Reason) {
        FContext.Log(QStringLiteral("Updating tags of '%1' failed: %2").arg(destination, Reason), etWARNING);
        RemoveTemporaryFile(Job, FContext.Shared);
        return false;
    };
    if (const int error = CopyFileChecked(RetagPath(Plan.Base), RetagPath(temporary), TCopyTarget::New))
        return giveUp(SystemErrorText(error));
    TConverterLibrary* const writerLibrary = FContext.ConverterFor(temporary, builtin);
    if (!writerLibrary)
        return noConverter();
    TConverterLibrary& writer = *writerLibrary;
    // The copy gets exactly what a conversion would have given it: the old tags go first.
    bool written = writer.DeleteIDTag(temporary, QString());
    for (const char* name : CarriedElements) {
        const QString value = values.value(QLatin1String(name));
        if (written && !value.isEmpty())
            written = writer.WriteIDTag(temporary, QLatin1String(name), value, nullptr);
    }
    if (written && !picture.isEmpty()) {
        QBuffer stream(&picture);
        stream.open(QIODevice::ReadOnly);
        written = writer.WriteIDTag(temporary, pictureName, QString(), &stream);
    }
    FContext.LogConverterMessages(writer);
    if (!written)
        return giveUp(QStringLiteral("the converter could not write them"));
    if (const int error = SyncToDisk(RetagPath(temporary), false))
        return giveUp(SystemErrorText(error));
    if (::rename(RetagPath(temporary).constData(), RetagPath(destination).constData()) != 0)
        return giveUp(SystemErrorText(errno));
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.temp_file.clear();
    }
    SyncToDisk(RetagPath(FolderPart(destination)), true);
    FContext.MirrorChanged(destination);
    // The new name exists; the old one goes once the playlists that name it name the new one.
    if (Plan.Base != destination)
        RetireOldCopyName(Job.profile_id, Plan.Base, destination);
    const QString text = QStringLiteral("Tags updated '%1' to '%2'").arg(source, destination);
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.job_status = jsFINISHED;
        Job.remove_job_from_joblist = true;
        Job.progress = 100;
        Job.last_message = text;
    }
    FContext.Log(text, etINFO);
    return true;
}
