// The job list: source files and retried error entries become jobs, copies run at once on the worker thread,
// conversions go to a free converter of the pool and are polled, ended jobs leave the list and failed ones go to
// the error list.
//
// Every conversion and copy writes to a hidden temporary name beside its destination and is renamed onto the
// destination only when it ended well and its data is on the disk (flushed before the rename, the folder after
// it), so an interrupted job, a full disk or a power cut never leaves a short file under the real name, and an
// older copy stays until a whole new one replaces it. A job that fails removes its temporary file; one left by a
// crash is removed by the next cycle.
//
// Copies go in batches, since a library of small files is mostly the cost of each file's flush: the copies a step
// starts are written on a few threads, flushed with one flush of their file system (or, where that flush is not
// trusted or fails, each file's own), and then renamed one by one; the folders follow with one more flush. A
// kill at any point leaves whole files or none under the names, and temporary files for the next cycle to remove.
//
// A pooled converter serves one job at a time, from the start of its conversion until the library has retired
// that conversion (progress 100). A job that fails earlier (an error text while the library still runs) tells the
// conversion to stop and keeps its converter held until then, so no late message or late write of one job ever
// reaches the next job on that converter.
//
// The user sees the destination's name in messages, never the hidden temporary name (that goes to the debug log).
//
// Locking: the worker alone adds and removes jobs, so it reads the job list without the lock, but every change to
// either list or to an entry is made under the shared lock (the windows copy entries under it). Log lines are
// written after the lock is released.

#include "JobRunner.h"

#include "CommonTypes.h"
#include "DateTimes.h"
#include "EncoderSettings.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "FolderOverlap.h"
#include "JobEntry.h"
#include "ParallelWork.h"
#include "PathParts.h"
#include "ProfileData.h"
#include "ProfileTexts.h"
#include "TemporaryNames.h"
#include "TextHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The bytes under which the file system knows a job's file.
QByteArray JobPath(const QString& Path)
{
    return NativePath(AddLongPathPrefix(Path));
}

// The places of the copies that need no converter, beside the simultaneous jobs: as many as one batch writes.
// Each flush of a file system costs milliseconds whatever it carries, so a batch is large; its bytes are bounded
// too, so that a batch of large files neither fills the memory with data waiting for the disk nor holds a stop
// up for long.
constexpr size_t CopyPlaces = 256;
constexpr int64_t CopyBatchBytes = int64_t(256) << 20;
// When one kind of job has every place, how far the list is searched for the other kind: bounded, so that a
// long list of one kind is not walked on every step (the rest comes up as the list moves on).
constexpr size_t SearchDepth = 2 * CopyPlaces;

// How long the orderly end waits for the library to retire the conversions it was told to stop.
constexpr auto ConversionEndTimeout = std::chrono::seconds(15);

// The source opened for reading, for the checks before its job starts. Non-blocking so that a FIFO never holds the
// worker.
TFileDescriptor OpenSource(const QString& Source)
{
    return TFileDescriptor(::open(JobPath(Source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// Why Folder refuses the name Name, in the user's words, or empty when nothing says it does. A name holding what
// FAT and its kin refuse (RefusedNameReason) is tried out in the folder by two files that live for a moment: one
// with the same characters, which such a file system refuses (vfat says EINVAL, a FUSE driver EPERM, ENOENT or
// EIO), and a plain one, which tells a folder that refuses every name (read-only, full) from one that refuses
// those characters.
QString NameRefusal(const QString& Folder, const QString& Name)
{
    const QString reason = RefusedNameReason(Name);
    if (reason.isEmpty())
        return QString();
    QString odd;
    for (const QChar c : Name)
        if (!RefusedNameReason(QString(c) + QLatin1Char('x')).isEmpty())
            odd.append(c);
    odd =
        odd.left(16) + ((Name.endsWith(QLatin1Char('.')) || Name.endsWith(QLatin1Char(' '))) ? QString(Name.back())
                                                                                             : QStringLiteral(".tmp"));
    const QByteArray base = JobPath(IncludeTrailingSeparator(Folder)) + ".qmname-" +
                            QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const auto make = [](const QByteArray& Path) {
        TFileDescriptor file(::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
        if (!file.valid())
            return false;
        file.reset();
        ::unlink(Path.constData());
        return true;
    };
    if (!make(base + ".tmp"))
        return QString();
    return make(base + QFile::encodeName(odd)) ? QString() : reason;
}

// The converter's text is split into lines at its line breaks. A job's file name that holds one (or any control
// character) is escaped first, so that the line quoting it stays whole; the helpers below take lines made so, and
// look for the names in that form.
QString KeepJobFileNamesWhole(QString Text, const TJobEntry& Job)
{
    for (const QString& path : {Job.source_file, Job.destination_file, Job.temp_file}) {
        // The whole path first: the file name inside it then finds nothing left to escape.
        for (const QString& name : {path, QFileInfo(path).fileName(), QFileInfo(path).completeBaseName()}) {
            const QString shown = EscapeControlCharacters(name);
            if (shown != name)
                Text.replace(name, shown);
        }
    }
    return Text;
}

// A converter line as the user should read it: the hidden temporary name (full path, file name, or the name
// without extension the converters quote) becomes the destination's.
QString LineForUser(QString Line, const TJobEntry& Job)
{
    if (Job.temp_file.isEmpty())
        return Line;
    const QFileInfo temporary(Job.temp_file), destination(Job.destination_file);
    const auto replace = [&](const QString& From, const QString& To) {
        Line.replace(EscapeControlCharacters(From), EscapeControlCharacters(To));
    };
    replace(Job.temp_file, Job.destination_file);
    replace(temporary.fileName(), destination.fileName());
    replace(temporary.completeBaseName(), destination.completeBaseName());
    return Line;
}

// The converter's lines name the job's files. A name that holds "error" or "warning" (a song called "Terror")
// says nothing about how the conversion went, so the names are taken out of a line before it is searched.
QString WithoutJobFileNames(QString Line, const TJobEntry& Job)
{
    QStringList names;
    for (const QString& path : {Job.source_file, Job.destination_file, Job.temp_file}) {
        if (path.isEmpty())
            continue;
        names << EscapeControlCharacters(path) << EscapeControlCharacters(QFileInfo(path).fileName())
              << EscapeControlCharacters(QFileInfo(path).completeBaseName());
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& name : names)
        if (!name.isEmpty())
            Line.remove(name);
    return Line;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Temporary files

bool TJobRunner::IsTemporaryFileOfJob(const QString& Path) const
{
    for (const auto& job : FContext.Shared.JobList)
        if (job && !job->temp_file.isEmpty() && job->temp_file == Path)
            return true;
    for (const TRetiringConversion& conversion : FRetiringConversions)
        if (conversion.TemporaryFile == Path)
            return true;
    return false;
}

void TJobRunner::RemoveTemporaryFile(TJobEntry& Job)
{
    ::RemoveTemporaryFile(Job, FContext.Shared);
}

bool TJobRunner::CommitTemporaryFile(TJobEntry& Job)
{
    if (Job.temp_file.isEmpty() ? !Exists(JobPath(Job.destination_file)) : !Exists(JobPath(Job.temp_file))) {
        FailJob(Job, QStringLiteral("Error: no destination file was produced."),
                QStringLiteral("Error converting (no destination file produced) '%1' to '%2'")
                    .arg(Job.source_file, Job.destination_file));
        return false;
    }
    if (Job.temp_file.isEmpty())
        return true;
    // The data must be on the disk before the new name points at it: a full disk found only now, or a power cut
    // after the rename, must never leave a short file under the destination's name.
    if (const int error = SyncToDisk(JobPath(Job.temp_file), false)) {
        FailJob(Job, QStringLiteral("Error: the destination file could not be written: %1").arg(SystemErrorText(error)),
                QStringLiteral("Error converting (destination file could not be written: %3) '%1' to '%2'")
                    .arg(Job.source_file, Job.destination_file, SystemErrorText(error)));
        return false;
    }
    // rename replaces an older copy in one step: readers see the old file or the new one, never a part.
    if (::rename(JobPath(Job.temp_file).constData(), JobPath(Job.destination_file).constData()) != 0) {
        const QString reason = SystemErrorText(errno);
        FContext.Log(QStringLiteral("Renaming '%1' to '%2' failed").arg(Job.temp_file, Job.destination_file), etDEBUG);
        FailJob(Job, QStringLiteral("Error: the destination file could not be replaced: %1").arg(reason),
                QStringLiteral("Error converting (destination file could not be replaced: %3) '%1' to '%2'")
                    .arg(Job.source_file, Job.destination_file, reason));
        return false;
    }
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.temp_file.clear();
    }
    if (const int error = SyncToDisk(JobPath(FolderPart(Job.destination_file)), true))
        FContext.Log(QStringLiteral("Warning: the folder of '%1' could not be flushed to the disk: %2")
                         .arg(Job.destination_file, SystemErrorText(error)),
                     etWARNING);
    FContext.MirrorChanged(Job.destination_file);
    return true;
}

void TJobRunner::FailJob(TJobEntry& Job, const QString& Message, const QString& LogLine)
{
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.remove_job_from_joblist = true;
        Job.job_status = jsFAILED;
        Job.last_message = Message;
    }
    FContext.Log(LogLine, etERROR);
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers

bool TJobRunner::IsSourceInJobList(const QString& Source, int32_t ProfileID) const
{
    for (const auto& job : FContext.Shared.JobList)
        if (job && job->source_file == Source && job->profile_id == ProfileID)
            return true;
    return false;
}

bool TJobRunner::CopiedWithoutReading(const TFileEntry& File, const TProfileData& Profile) const
{
    // A cap on the bit rate, the sample rate or the bit depth needs the file read (at the job's start) before it is
    // known to be a copy.
    return File.IsAncilliaryExtension ||
           (Profile.CopyIfSourceFormatCorrect && !Profile.ApplyMaximumBitrateForCopy &&
            Profile.MaximumSampleRateForCopy <= 0 && Profile.MaximumBitDepthForCopy <= 0 &&
            FileExtension(File.FileName).compare(FileExtension(File.DestinationFileName), Qt::CaseInsensitive) == 0);
}

int32_t TJobRunner::CountRetryEntries() const
{
    std::lock_guard guard(FContext.Shared.Lock);
    int32_t count = 0;
    for (const auto& entry : FContext.Shared.ErrorList)
        if (entry && entry->retry_job)
            ++count;
    return count;
}

int32_t TJobRunner::FindFreeConverter() const
{
    if (FContext.Shared.JobList.empty())
        return -1;
    for (int32_t index = 0; index < int32_t(FConverters.size()); ++index) {
        bool held = std::any_of(FRetiringConversions.begin(), FRetiringConversions.end(),
                                [index](const TRetiringConversion& c) { return c.ConverterIndex == index; });
        for (const auto& job : FContext.Shared.JobList)
            if (held || (job && job->converter_index == index)) {
                held = true;
                break;
            }
        if (!held)
            return index;
    }
    return -1;
}

TConverterLibrary* TJobRunner::PoolConverter(int32_t Index) const
{
    if (Index < 0 || Index >= int32_t(FConverters.size()))
        return nullptr;
    return FConverters[size_t(Index)].get();
}

bool TJobRunner::ConversionEnded() const
{
    const auto ended = [this](int32_t Index) {
        const TConverterLibrary* converter = PoolConverter(Index);
        return converter && const_cast<TConverterLibrary*>(converter)->GetProgress() >= 100;
    };
    for (const auto& job : FContext.Shared.JobList) {
        if (job && job->converter_index >= 0 && !job->remove_job_from_joblist && ended(job->converter_index))
            return true;
    }
    // A cancelled conversion that has now stopped leaves a temporary file to remove.
    return std::any_of(FRetiringConversions.begin(), FRetiringConversions.end(),
                       [&](const TRetiringConversion& conversion) { return ended(conversion.ConverterIndex); });
}

void TJobRunner::Forget()
{
    FJobSourceStamps.clear();
    FJobAudioChecksums.clear();
    FRetaggedJobs.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// Adding jobs

void TJobRunner::AddRetryJobs()
{
    FContext.Log(QStringLiteral(">>AddRetryJobsToJobList"), etDEBUG);
    bool listsExist = false;
    {
        std::lock_guard guard(FContext.Shared.Lock);
        listsExist = FContext.Shared.ListsExist;
    }
    const int32_t retries = listsExist ? CountRetryEntries() : 0;
    if (retries > 0) {
        FContext.Log(QStringLiteral("Found %1 files in the error list marked for retry.").arg(retries), etDEBUG);
        const size_t limit = size_t(std::max(0, FContext.Settings().SimultaneousJobs()));
        // Looked at now, not taken from the last cycle: a link may lead into a source folder since. Outside the
        // lock, since following links may wait on a slow drive.
        QSet<int32_t> overlapping, moved;
        for (const auto& profile : FContext.Settings().Profiles()) {
            if (!OverlappedSource(FContext.Settings(), *profile).isEmpty())
                overlapping.insert(profile->ID);
            else if (!FCollector.FileSystems().StillServed(*profile))
                moved.insert(profile->ID);
        }
        QStringList retried, held, heldAway;
        {
            std::lock_guard guard(FContext.Shared.Lock);
            TJobList& errors = FContext.Shared.ErrorList;
            for (auto entry = errors.begin();
                 entry != errors.end() && FContext.Shared.JobList.size() < limit && !FContext.StopRequested();) {
                if (!*entry) {
                    entry = errors.erase(entry);
                    continue;
                }
                TJobEntry& item = **entry;
                if (!item.retry_job || IsSourceInJobList(item.source_file, item.profile_id)) {
                    ++entry;
                    continue;
                }
                // A report of two sources with one destination: the next cycle decides afresh, no job is made
                // (it would write over the other source's copy).
                if (item.ignore_job) {
                    entry = errors.erase(entry);
                    continue;
                }
                // Left to the user again, rather than tried on every step while the folders overlap.
                if (overlapping.contains(item.profile_id) || moved.contains(item.profile_id)) {
                    item.retry_job = false;
                    (moved.contains(item.profile_id) ? heldAway : held).append(item.source_file);
                    ++entry;
                    continue;
                }
                const QString folder = item.destination_folder;
                if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
                    retried.append(item.source_file);
                    auto job = std::make_unique<TJobEntry>();
                    CopyJobRecord(&item, job.get());
                    job->last_message = QStringLiteral("Retrying replication");
                    job->job_status = jsWAITING;
                    job->converter_index = -1;
                    job->temp_file.clear();
                    FContext.Shared.JobList.push_back(std::move(job));
                }
                entry = errors.erase(entry);
            }
        }
        for (const QString& source : retried)
            FContext.Log(QStringLiteral("Retrying replication for file: %1").arg(source), etINFO);
        for (const QString& source : held)
            FContext.Log(
                QStringLiteral("Not retrying %1: the destination folder of its profile overlaps a source folder")
                    .arg(source),
                etERROR);
        for (const QString& source : heldAway)
            FContext.Log(QStringLiteral("Not retrying %1: a folder of its profile is on another file system than when "
                                        "it was last used")
                             .arg(source),
                         etERROR);
    }
    FContext.Log(QStringLiteral("<<AddRetryJobsToJobList"), etDEBUG);
}

void TJobRunner::AddJobs()
{
    FContext.Log(QStringLiteral(">>AddJobsToJobList"), etDEBUG);
    FContext.Log(QStringLiteral("Found %1 files to convert/copy.").arg(FSources.size()), etDEBUG);
    const size_t limit = size_t(std::max(0, FContext.Settings().SimultaneousJobs()));
    // Copies known as such take places of their own: the simultaneous jobs are the conversions', each of which
    // holds a converter and a core, while a copy ends within the step that starts it.
    const size_t copyLimit = limit > 0 ? CopyPlaces : 0;
    size_t conversions = 0, copies = 0;
    // The sources of the jobs in the list, looked up once per file rather than the list walked for each.
    QSet<QPair<QString, int32_t>> listed;
    for (const auto& job : FContext.Shared.JobList) {
        ++(job && job->job_type == jtCOPY ? copies : conversions);
        if (job)
            listed.insert({job->source_file, job->profile_id});
    }
    // The bytes of the copies added here: a batch of large files is a smaller batch.
    int64_t copyBytes = 0;
    const auto copiesFull = [&] { return copies >= copyLimit || copyBytes >= CopyBatchBytes; };
    size_t searched = 0;
    // Each profile's destination folder is looked at once per step, not once per file.
    QHash<int32_t, bool> destinationExists;
    FPlaylists.BeginJobStep();
    // Whether each profile's folders are still on the devices of the cycle's start, looked at once per step.
    QHash<int32_t, bool> served;
    for (auto file = FSources.begin();
         file != FSources.end() && (conversions < limit || !copiesFull()) && !FContext.Interrupted();) {
        const TFileEntry& item = **file;
        const TProfileData* profile = FContext.Settings().ProfileByID(item.ProfileID);
        if (item.DestinationFileName.isEmpty() || !profile) {
            file = FSources.erase(file);
            continue;
        }
        auto known = served.constFind(item.ProfileID);
        if (known == served.constEnd())
            known = served.insert(item.ProfileID, FCollector.FileSystems().StillServed(*profile));
        if (!*known) {
            // A drive pulled out during the run: its files leave the list, so that the next cycle comes and decides.
            const int32_t id = item.ProfileID;
            const qsizetype at = file - FSources.begin();
            FSources.erase(std::remove_if(FSources.begin() + at, FSources.end(),
                                          [id](const auto& entry) { return entry->ProfileID == id; }),
                           FSources.end());
            file = FSources.begin() + at;
            continue;
        }
        const bool copy = CopiedWithoutReading(item, *profile);
        if (copy ? copiesFull() : conversions >= limit) {
            if (++searched > SearchDepth)
                break;
            ++file;
            continue;
        }
        auto exists = destinationExists.constFind(profile->ID);
        if (exists == destinationExists.constEnd())
            exists = destinationExists.insert(profile->ID, QFileInfo(profile->DestinationFolder).isDir());
        if (listed.contains({item.FileName, item.ProfileID}) || !*exists || FPlaylists.MustWait(item, FSources)) {
            ++file;
            continue;
        }
        FContext.Log(QStringLiteral("Adding job to job list to convert/copy from '%1' to '%2'")
                         .arg(item.FileName, item.DestinationFileName),
                     etDEBUG);
        auto job = std::make_unique<TJobEntry>();
        job->profile_id = item.ProfileID;
        job->source_file = item.FileName;
        job->destination_file = item.DestinationFileName;
        job->conversion_type = profile->ConversionType;
        job->conversion_settings = profile->ConversionSettings;
        job->dsp_settings = profile->DSPSettings;
        job->write_through_tags = profile->WriteThroughTags;
        job->destination_folder = profile->DestinationFolder;
        job->converter_index = -1;
        job->job_type = copy ? jtCOPY : jtCONVERT;
        job->job_status = jsWAITING;
        {
            std::lock_guard guard(FContext.Shared.Lock);
            FContext.Shared.JobList.push_back(std::move(job));
        }
        listed.insert({item.FileName, item.ProfileID});
        ++(copy ? copies : conversions);
        if (copy)
            copyBytes += std::max<int64_t>(0, item.Size);
        file = FSources.erase(file);
    }
    FContext.Log(QStringLiteral("%1 files waiting to convert/copy.").arg(FSources.size()), etDEBUG);
    FContext.Log(QStringLiteral("<<AddJobsToJobList"), etDEBUG);
}

// ---------------------------------------------------------------------------------------------------------------
// Starting jobs

void TJobRunner::StartJobs()
{
    FContext.Log(QStringLiteral(">>StartJobsInJobList"), etDEBUG);
    // The copies started here are written together at the end; a step that raises still ends those it started.
    try {
        StartJobsOfList();
    } catch (...) {
        WriteCopyBatch();
        throw;
    }
    WriteCopyBatch();
    FContext.Log(QStringLiteral("<<StartJobsInJobList"), etDEBUG);
}

void TJobRunner::StartJobsOfList()
{
    // Indexes, not iterators: nothing is added or removed here.
    for (size_t index = 0; index < FContext.Shared.JobList.size() && !FContext.StopRequested(); ++index) {
        TJobEntry* job = FContext.Shared.JobList[index].get();
        if (!job || job->job_status != jsWAITING || job->remove_job_from_joblist)
            continue;
        // A drive pulled out since the job was queued: the job goes without a trace (no error, nothing counted),
        // and the next cycle finds its file again.
        if (const TProfileData* owner = FContext.Settings().ProfileByID(job->profile_id);
            owner && !FCollector.FileSystems().StillServed(*owner)) {
            std::lock_guard guard(FContext.Shared.Lock);
            job->remove_job_from_joblist = true;
            continue;
        }
        {
            std::lock_guard guard(FContext.Shared.Lock);
            job->job_status = jsSTARTED;
        }
        const QString folder = FolderPart(job->destination_file);
        if (folder.isEmpty()) {
            FailJob(*job, QStringLiteral("Error: target folder name is empty."),
                    QStringLiteral("Error: target folder name is empty."));
            continue;
        }
        // A destination folder that is also the source folder would have its copy replace the source itself.
        if (SameFile(NativePath(job->source_file), NativePath(job->destination_file))) {
            FailJob(*job, QStringLiteral("Error: destination file is the source file."),
                    QStringLiteral("Error (destination file is the source file) '%1' to '%2'")
                        .arg(job->source_file, job->destination_file));
            continue;
        }
        // A folder or name the destination's file system refuses fails the job here with the reason, not later
        // with whatever the converter makes of a missing folder ("No such file or directory").
        QByteArray failedFolder;
        if (const int error = CreateFolders(NativePath(AddLongPathPrefix(folder)), &failedFolder); error != 0) {
            const QString failed = QFile::decodeName(failedFolder);
            QString reason = NameRefusal(FolderPart(failed), NamePart(failed));
            if (reason.isEmpty())
                reason = SystemErrorText(error);
            FailJob(*job, QStringLiteral("Error: the destination folder %1 cannot be made: %2").arg(failed, reason),
                    QStringLiteral("Error (destination folder %1 cannot be made: %2) '%3' to '%4'")
                        .arg(failed, reason, job->source_file, job->destination_file));
            continue;
        }
        if (const QString reason = NameRefusal(folder, NamePart(job->destination_file)); !reason.isEmpty()) {
            FailJob(*job, QStringLiteral("Error: the destination file cannot be made: %1").arg(reason),
                    QStringLiteral("Error (destination file cannot be made: %1) '%2' to '%3'")
                        .arg(reason, job->source_file, job->destination_file));
            continue;
        }

        if (job->job_type == jtCONVERT) {
            const TProfileData* profile = FContext.Settings().ProfileByID(job->profile_id);
            if (profile && profile->CopyIfSourceFormatCorrect &&
                FileExtension(job->source_file).compare(FileExtension(job->destination_file), Qt::CaseInsensitive) ==
                    0) {
                bool copy = true;
                if (profile->ApplyMaximumBitrateForCopy)
                    copy = profile->MaximumBitrateForCopy >= FCollector.ReadBitrate(job->source_file);
                // A source finer than the device plays is converted, to a rate the device takes.
                QString settings = job->conversion_settings;
                if (copy && (profile->MaximumSampleRateForCopy > 0 || profile->MaximumBitDepthForCopy > 0)) {
                    const TAudioFacts format = FCollector.ReadAudioFormat(job->source_file);
                    const auto above = [](int32_t Value, int32_t Maximum) { return Maximum > 0 && Value > Maximum; };
                    copy = !format.Known || (!above(format.SampleRate, profile->MaximumSampleRateForCopy) &&
                                             !above(format.BitsPerSample, profile->MaximumBitDepthForCopy));
                    // The suite's encoders take their rate from the profile's DSPs (its Resample DSP), not from a
                    // settings token.
                    const TApplicationSettings& configuration = FContext.Settings();
                    if (!copy && (configuration.UseBuiltinConverter() || !configuration.SondexaInstalled()))
                        settings = BuiltinSettingsWithinRate(job->conversion_type, settings, format.SampleRate,
                                                             profile->MaximumSampleRateForCopy);
                }
                std::lock_guard guard(FContext.Shared.Lock);
                if (copy)
                    job->job_type = jtCOPY;
                else
                    job->conversion_settings = settings;
            }
        }

        const QString& source = job->source_file;
        const QString& destination = job->destination_file;
        // The source as it is now, before a byte of it is read: recorded with the copy when the job finishes, so
        // that a source changed while its job ran is seen as changed by the next cycle.
        {
            TFileStamp stamp;
            if (ReadFileStamp(source, stamp))
                FJobSourceStamps[job] = stamp;
            else
                FJobSourceStamps.erase(job);
        }
        if (job->job_type == jtCONVERT && RetagInsteadOfConverting(*job))
            continue;
        if (job->job_type == jtCOPY) {
            FContext.Log(QStringLiteral("Attempt to start copying '%1' to '%2'").arg(source, destination), etINFO);
            if (SourceUsable(*job, QStringLiteral("copying")))
                QueueCopyJob(*job);
        } else if (job->job_type == jtCONVERT) {
            if (job->converter_index >= 0)
                continue;
            // Without a free converter the job waits for one instead of hanging started for ever.
            if (FindFreeConverter() < 0) {
                {
                    std::lock_guard guard(FContext.Shared.Lock);
                    job->job_status = jsWAITING;
                }
                FContext.Log(
                    QStringLiteral("No free converter, waiting to convert '%1' to '%2'").arg(source, destination),
                    etDEBUG);
                continue;
            }
            FContext.Log(QStringLiteral("Attempt to start converting '%1' to '%2'").arg(source, destination), etINFO);
            if (SourceUsable(*job, QStringLiteral("converting")))
                StartConversion(*job);
        } else {
            FailJob(*job, QStringLiteral("Error (anomaly): job type not supported."),
                    QStringLiteral("Error (anomaly): job type not supported for file '%1' to '%2'")
                        .arg(source, destination));
        }
    }
}

bool TJobRunner::SourceUsable(TJobEntry& Job, const QString& Doing)
{
    const QString& source = Job.source_file;
    const QString& destination = Job.destination_file;
    if (!Exists(JobPath(source))) {
        FailJob(Job, QStringLiteral("Error: source file no longer exists."),
                QStringLiteral("Error %3 (source file does not exist) '%1' to '%2'").arg(source, destination, Doing));
        return false;
    }
    // One opening for both checks: whether it can be read, and whether another program holds it locked.
    const TFileDescriptor opened = OpenSource(source);
    if (!opened.valid()) {
        const int readError = errno;
        FailJob(Job, QStringLiteral("Error: source file cannot be read: %1").arg(SystemErrorText(readError)),
                QStringLiteral("Error %4 (source file cannot be read: %3) '%1' to '%2'")
                    .arg(source, destination, SystemErrorText(readError), Doing));
        return false;
    }
    if (IsOpenFileLocked(opened.get())) {
        FailJob(Job, QStringLiteral("Error: source file locked by another application."),
                QStringLiteral("Error %3 (source file in use) '%1' to '%2'").arg(source, destination, Doing));
        return false;
    }
    return true;
}

bool TJobRunner::RetagInsteadOfConverting(TJobEntry& Job)
{
    FJobAudioChecksums.erase(&Job);
    const auto started = FJobSourceStamps.find(&Job);
    if (started == FJobSourceStamps.end())
        return false;
    const TCopyRetagger::TJobStart start = FRetagger.StartJob(Job, started->second);
    if (!start.Checksum.isEmpty())
        FJobAudioChecksums[&Job] = start.Checksum;
    if (start.Retagged)
        FRetaggedJobs.insert(&Job);
    return start.Retagged;
}

void TJobRunner::StartConversion(TJobEntry& Job)
{
    if (Job.destination_file.endsWith(QStringLiteral(".***"))) {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.destination_file.chop(4);
        Job.destination_file += FileExtension(Job.source_file);
    }
    const int32_t index = FindFreeConverter();
    if (index < 0) {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.job_status = jsWAITING;
        return;
    }
    TConverterLibrary& converter = *FConverters[size_t(index)];
    const QString temporary = NewTemporaryName(Job.destination_file);
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.converter_index = index;
        Job.temp_file = temporary;
    }
    try {
        // A library that cannot give its conversions the normal priority says so; the log says it once per run.
        if (!ConverterSucceeded(converter.SetPriority(DAC_PRIORITY_NORMAL)) && !FPriorityWarningLogged) {
            FPriorityWarningLogged = true;
            FContext.Log(
                QStringLiteral("Warning: conversions cannot run at normal priority; they keep the priority the "
                               "program was started with."),
                etWARNING);
        }
    } catch (...) {
    }
    // Whatever an earlier use of this converter left pending belongs to no job; this job starts with none.
    for (QString pending; converter.GetLastInfo(pending) || converter.GetLastError(pending);)
        FContext.Log(QStringLiteral("Discarded converter message: %1").arg(pending.trimmed()), etDEBUG);
    try {
        QStringList names, settings;
        ParseDSPSettings(Job.dsp_settings, names, settings);
        converter.ClearDSPList();
        for (qsizetype step = 0; step < names.size(); ++step)
            converter.AddDSPToList(names[step], settings.value(step));
    } catch (const std::exception& error) {
        FContext.Log(QStringLiteral("Exception error setting-up DSP list: %1").arg(QString::fromUtf8(error.what())),
                     etERROR);
    }
    try {
        converter.SetTagWriteThrough(Job.write_through_tags);
    } catch (const std::exception& error) {
        FContext.Log(
            QStringLiteral("Exception error setting tag write-through: %1").arg(QString::fromUtf8(error.what())),
            etERROR);
    }
    try {
        if (converter.ConvertAudio(Job.source_file, temporary, Job.conversion_type, Job.conversion_settings)) {
            FContext.Log(QStringLiteral("Started converting '%1' to '%2'").arg(Job.source_file, Job.destination_file),
                         etINFO);
        } else {
            const QString text =
                QStringLiteral("Error starting convertion '%1' to '%2'").arg(Job.source_file, Job.destination_file);
            FailJob(Job, text, text);
        }
    } catch (const std::exception& error) {
        // A start that raised would otherwise leave the job started without a conversion for ever.
        const QString message = QString::fromUtf8(error.what());
        FailJob(Job, message,
                QStringLiteral("Exception error starting conversion: %1 [%2] [%3]")
                    .arg(message, Job.source_file, Job.destination_file));
    }
}

void TJobRunner::RunCopyJob(TJobEntry& Job)
{
    QueueCopyJob(Job);
    WriteCopyBatch();
}

void TJobRunner::QueueCopyJob(TJobEntry& Job)
{
    if (FPlaylists.IsPlaylistJob(Job)) {
        RunPlaylistJob(Job);
        return;
    }
    FContext.Log(QStringLiteral("Copying '%1' to '%2'").arg(Job.source_file, Job.destination_file), etINFO);
    const QString temporary = NewTemporaryName(Job.destination_file);
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.temp_file = temporary;
    }
    TPendingCopy copy;
    copy.Job = &Job;
    copy.Source = JobPath(Job.source_file);
    copy.Temporary = JobPath(temporary);
    FCopyBatch.push_back(std::move(copy));
}

void TJobRunner::WriteCopyBatch()
{
    if (FCopyBatch.empty())
        return;
    std::vector<TPendingCopy> batch = std::move(FCopyBatch);
    FCopyBatch.clear();

    // A folder of each file system the batch writes to, opened before a byte is written: its flush then reports
    // every write there that fails from now on, even one another program's flush has already seen.
    struct TFileSystemHandle {
        TFileDescriptor Folder;
        bool Trusted = false; // its one flush served for the data
    };
    std::unordered_map<dev_t, TFileSystemHandle> fileSystems;
    for (TPendingCopy& copy : batch) {
        const QByteArray folder = JobPath(FolderPart(copy.Job->destination_file));
        struct stat status {};
        if (::stat(folder.constData(), &status) != 0)
            continue;
        copy.Device = status.st_dev;
        TFileSystemHandle& handle = fileSystems[copy.Device];
        if (!handle.Folder.valid())
            handle.Folder.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // The data, on a few threads. They touch nothing but their own entry: no job, no list, no log. Each file is
    // closed once written, so a batch holds no descriptor of its own past this point. A stop asked for meanwhile
    // leaves the copies not begun yet to wait, as jobs not started: this thread, which takes its share of the
    // files, looks at the request before each of its own and tells the others.
    const std::thread::id workerThread = std::this_thread::get_id();
    std::atomic<bool> stopping{FContext.StopRequested()};
    RunInParallel(batch.size(), [&](size_t Index) {
        TPendingCopy& copy = batch[Index];
        if (std::this_thread::get_id() == workerThread && FContext.StopRequested())
            stopping = true;
        if (stopping) {
            copy.Cancelled = true;
            return;
        }
        TFileDescriptor output;
        copy.Error = WriteFileCopy(copy.Source, copy.Temporary, TCopyTarget::New, output);
        const int closed = output.Close();
        if (copy.Error == 0)
            copy.Error = closed;
    });
    if (FContext.CopyWritten)
        for (TPendingCopy& copy : batch)
            if (copy.Error == 0 && !copy.Cancelled)
                copy.Error = FContext.CopyWritten(QFile::decodeName(copy.Temporary));

    // The data on the disk before any name points at it: one flush per file system where its own is trusted;
    // where it is not, or where it failed, each file's own flush, which also tells which of them failed (a disk
    // found full only now, a write error).
    for (auto& [device, handle] : fileSystems)
        handle.Trusted = handle.Folder.valid() && SyncFileSystem(handle.Folder.get()) == 0;
    for (TPendingCopy& copy : batch) {
        const auto handle = fileSystems.find(copy.Device);
        if (copy.Error != 0 || copy.Cancelled || (handle != fileSystems.end() && handle->second.Trusted))
            continue;
        copy.Error = SyncToDisk(copy.Temporary, false);
    }

    // The names, in order: rename replaces an older copy in one step, so readers see the old file or the new one.
    std::vector<const TPendingCopy*> published;
    for (TPendingCopy& copy : batch) {
        TJobEntry& job = *copy.Job;
        if (copy.Cancelled) {
            RemoveTemporaryFile(job);
            std::lock_guard guard(FContext.Shared.Lock);
            job.job_status = jsWAITING;
            continue;
        }
        int error = copy.Error;
        if (error == 0 && ::rename(copy.Temporary.constData(), JobPath(job.destination_file).constData()) != 0)
            error = errno;
        if (error != 0) {
            RemoveTemporaryFile(job);
            const QString text = QStringLiteral("Error copying file '%1' to '%2': %3")
                                     .arg(job.source_file, job.destination_file, SystemErrorText(error));
            FailJob(job, text, text);
            continue;
        }
        EndPublishedJob(job,
                        QStringLiteral("File copy completed '%1' to '%2'").arg(job.source_file, job.destination_file));
        published.push_back(&copy);
    }

    // The renames are only durable once the folders' entries are on the disk: again one flush per file system,
    // else (not trusted, or failed) each folder's own, which gives the reason.
    QHash<dev_t, bool> wholeFlushed;
    QHash<QString, int> folderErrors;
    for (const TPendingCopy* copy : published) {
        const QString& destination = copy->Job->destination_file;
        auto whole = wholeFlushed.constFind(copy->Device);
        if (whole == wholeFlushed.constEnd()) {
            const auto handle = fileSystems.find(copy->Device);
            whole = wholeFlushed.insert(copy->Device, handle != fileSystems.end() && handle->second.Trusted &&
                                                          SyncFileSystem(handle->second.Folder.get()) == 0);
        }
        if (*whole)
            continue;
        const QString folder = FolderPart(destination);
        auto error = folderErrors.constFind(folder);
        if (error == folderErrors.constEnd())
            error = folderErrors.insert(folder, SyncToDisk(JobPath(folder), true));
        if (*error != 0)
            FContext.Log(QStringLiteral("Warning: the folder of '%1' could not be flushed to the disk: %2")
                             .arg(destination, SystemErrorText(*error)),
                         etWARNING);
    }
}

void TJobRunner::FinishPublishedJob(TJobEntry& Job, const QString& Text)
{
    // The rename is only durable once the folder's entry is on the disk.
    if (const int folderError = SyncToDisk(JobPath(FolderPart(Job.destination_file)), true))
        FContext.Log(QStringLiteral("Warning: the folder of '%1' could not be flushed to the disk: %2")
                         .arg(Job.destination_file, SystemErrorText(folderError)),
                     etWARNING);
    EndPublishedJob(Job, Text);
}

void TJobRunner::EndPublishedJob(TJobEntry& Job, const QString& Text)
{
    {
        std::lock_guard guard(FContext.Shared.Lock);
        Job.temp_file.clear();
        Job.job_status = jsFINISHED;
        Job.remove_job_from_joblist = true;
        Job.progress = 100;
        Job.last_message = Text;
    }
    FContext.Log(Text, etINFO);
    FContext.MirrorChanged(Job.destination_file);
}

// ---------------------------------------------------------------------------------------------------------------
// Polling and clearing jobs

void TJobRunner::PollRetiringConversions()
{
    for (auto conversion = FRetiringConversions.begin(); conversion != FRetiringConversions.end();) {
        TConverterLibrary* converter = PoolConverter(conversion->ConverterIndex);
        const bool retired = !converter || converter->GetProgress() == 100;
        // Its messages belong to a job that has already ended: they go to the debug log only.
        if (converter)
            for (QString pending; converter->GetLastInfo(pending) || converter->GetLastError(pending);)
                FContext.Log(QStringLiteral("Message of a stopped conversion: %1").arg(pending.trimmed()), etDEBUG);
        if (!retired) {
            ++conversion;
            continue;
        }
        if (!conversion->TemporaryFile.isEmpty())
            ::unlink(JobPath(conversion->TemporaryFile).constData());
        conversion = FRetiringConversions.erase(conversion);
    }
}

void TJobRunner::EndRunningConversions()
{
    QSet<int32_t> running;
    for (const auto& job : FContext.Shared.JobList)
        if (job && job->converter_index >= 0 && job->job_type == jtCONVERT && job->job_status == jsSTARTED)
            running.insert(job->converter_index);
    for (const TRetiringConversion& conversion : FRetiringConversions)
        running.insert(conversion.ConverterIndex);
    for (const int32_t index : running)
        if (TConverterLibrary* converter = PoolConverter(index)) {
            converter->SetPause(false);
            converter->SetCancelled();
        }
    // The library's threads may still write (an encoder finishing its file, a copy): the temporary files are
    // removed once they are done, not before.
    const auto deadline = std::chrono::steady_clock::now() + ConversionEndTimeout;
    for (const int32_t index : running) {
        TConverterLibrary* converter = PoolConverter(index);
        while (converter && converter->GetProgress() != 100 && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(20);
        if (converter && converter->GetProgress() != 100)
            FContext.Log(QStringLiteral("Warning: a conversion did not end in time after it was cancelled."),
                         etWARNING);
    }
    PollRetiringConversions();
    for (const TRetiringConversion& conversion : FRetiringConversions)
        if (!conversion.TemporaryFile.isEmpty())
            ::unlink(JobPath(conversion.TemporaryFile).constData());
    FRetiringConversions.clear();
}

void TJobRunner::RecordFinishedCopy(const TJobEntry& Job)
{
    TFactsCache* cache = FContext.FactsCache();
    if (!cache)
        return;
    // The copy as written (after its time stamp) and the source as it was when the job started. Without either,
    // the old record would describe another copy: it goes, and the copy is judged by times.
    const auto source = FJobSourceStamps.find(&Job);
    TCopyRecord record;
    if (source == FJobSourceStamps.end() || !ReadFileStamp(Job.destination_file, record.CopyStamp)) {
        cache->ForgetCopy(Job.destination_file);
        return;
    }
    record.ProfileID = Job.profile_id;
    record.Source = Job.source_file;
    record.SourceStamp = source->second;
    if (const auto audio = FJobAudioChecksums.find(&Job); audio != FJobAudioChecksums.end())
        record.AudioChecksum = audio->second;
    cache->SetCopy(Job.destination_file, record);
}

void TJobRunner::UpdateProgress()
{
    FContext.Log(QStringLiteral(">>UpdateJobProgress"), etDEBUG);
    PollRetiringConversions();
    for (const auto& entry : FContext.Shared.JobList) {
        if (!entry)
            continue;
        TJobEntry& job = *entry;
        if (job.converter_index >= 0 && !job.remove_job_from_joblist) {
            TConverterLibrary* converter = PoolConverter(job.converter_index);
            int32_t progress = 0;
            QString info, error;
            if (converter) {
                progress = converter->GetProgress();
                if (!converter->GetLastInfo(info))
                    info.clear();
                if (!converter->GetLastError(error))
                    error.clear();
            }
            int level = -1;
            QString lastLine;
            QStringList hiddenNames, laterLines;
            bool failedNow = false;
            {
                std::lock_guard guard(FContext.Shared.Lock);
                // The first line that fails the job is its reason; lines after it (consequences, such as a missing
                // file after a decoding error) go to the debug log and do not replace it.
                const auto take = [&](const QString& raw, int lineLevel, bool fails) {
                    const QString line = LineForUser(raw, job);
                    if (line != raw)
                        hiddenNames << raw;
                    if (failedNow) {
                        laterLines << line;
                        return;
                    }
                    level = lineLevel;
                    lastLine = line;
                    job.last_message = line;
                    if (fails) {
                        failedNow = true;
                        job.job_status = jsFAILED;
                        job.remove_job_from_joblist = true;
                    }
                };
                info = KeepJobFileNamesWhole(info, job);
                error = KeepJobFileNamesWhole(error, job);
                if (error.trimmed().isEmpty()) {
                    for (QString line : info.trimmed().split(QLatin1Char('\n'))) {
                        line = line.trimmed();
                        if (line.isEmpty())
                            continue;
                        const QString lower = WithoutJobFileNames(line, job).toLower();
                        const bool fails = lower.contains(QStringLiteral("error"));
                        take(line,
                             fails                                       ? etERROR
                             : lower.contains(QStringLiteral("warning")) ? etWARNING
                                                                         : etINFO,
                             fails);
                    }
                    if (progress > job.progress)
                        job.progress = progress;
                } else {
                    for (QString line : error.trimmed().split(QLatin1Char('\n'))) {
                        line = line.trimmed();
                        if (!line.isEmpty())
                            take(line, etERROR, true);
                    }
                }
            }
            for (const QString& raw : hiddenNames)
                FContext.Log(QStringLiteral("Converter message for '%1': %2").arg(job.destination_file, raw), etDEBUG);
            if (level >= 0)
                FContext.Log(lastLine, TLogLevel(level));
            for (const QString& line : laterLines)
                FContext.Log(
                    QStringLiteral("Converter message after the failure of '%1': %2").arg(job.destination_file, line),
                    etDEBUG);
            // Failed while the library still runs the conversion: stop it and hold its converter until it is
            // retired; the temporary file goes then, when nothing writes to it any more.
            if (failedNow && progress != 100 && converter) {
                converter->SetCancelled();
                FRetiringConversions.push_back({job.converter_index, job.temp_file});
                std::lock_guard guard(FContext.Shared.Lock);
                job.temp_file.clear();
            }
        }
        if (job.progress == 100 && !job.remove_job_from_joblist) {
            // Made while its drive went away: not published onto whatever is at the folder's place now; the next
            // cycle makes it again.
            if (const TProfileData* owner = FContext.Settings().ProfileByID(job.profile_id);
                owner && !FCollector.FileSystems().StillServed(*owner)) {
                RemoveTemporaryFile(job);
                std::lock_guard guard(FContext.Shared.Lock);
                job.remove_job_from_joblist = true;
                continue;
            }
            if (!CommitTemporaryFile(job))
                continue;
            FContext.Log(
                QStringLiteral("Finished converting/copying '%1' to '%2'").arg(job.source_file, job.destination_file),
                etINFO);
            std::lock_guard guard(FContext.Shared.Lock);
            job.job_status = jsFINISHED;
            job.remove_job_from_joblist = true;
        }
    }
    FContext.Log(QStringLiteral("<<UpdateJobProgress"), etDEBUG);
}

void TJobRunner::CleanupFinishedJobs()
{
    FContext.Log(QStringLiteral(">>CleanupFinishedJobs"), etDEBUG);
    TJobList& jobs = FContext.Shared.JobList;
    for (size_t index = 0; index < jobs.size();) {
        TJobEntry* job = jobs[index].get();
        if (job && !job->remove_job_from_joblist) {
            ++index;
            continue;
        }
        if (job) {
            if (job->progress == 100 && job->job_status == jsFINISHED)
                ++FContext.Shared.ProcessedFileCount;
            if (job->job_status == jsFINISHED && FRetaggedJobs.contains(job))
                ++FContext.Shared.RetaggedFileCount;
            else if (job->job_status == jsFINISHED)
                ++(job->job_type == jtCOPY ? FContext.Shared.CopiedFileCount : FContext.Shared.ConvertedFileCount);
            if (job->job_status == jsFAILED) {
                RemoveTemporaryFile(*job);
                NoteFailedSource(*job);
                std::lock_guard guard(FContext.Shared.Lock);
                if (FContext.Shared.ListsExist) {
                    auto entry = std::make_unique<TJobEntry>();
                    CopyJobRecord(job, entry.get());
                    entry->last_modified = Now();
                    FContext.Shared.ErrorList.push_back(std::move(entry));
                }
            }
            // Only a finished job stamps its destination: after a failure the destination is still the old copy
            // (or none), which must not pass for up to date.
            if (!job->destination_file.isEmpty() && job->job_status == jsFINISHED) {
                try {
                    if (!SetFileModificationTime(AddLongPathPrefix(job->destination_file), Now()))
                        FContext.Log(QStringLiteral("Failed to set modification date: '%1'").arg(job->destination_file),
                                     etERROR);
                } catch (const std::exception&) {
                    FContext.Log(
                        QStringLiteral("Exception error setting modification date: '%1'").arg(job->destination_file),
                        etERROR);
                }
                RecordFinishedCopy(*job);
            }
            FJobSourceStamps.erase(job);
            FJobAudioChecksums.erase(job);
            FRetaggedJobs.remove(job);
        }
        std::lock_guard guard(FContext.Shared.Lock);
        jobs.erase(jobs.begin() + std::ptrdiff_t(index));
    }
    FContext.Log(QStringLiteral("<<CleanupFinishedJobs"), etDEBUG);
}

// ---------------------------------------------------------------------------------------------------------------
// Failed files tried again without a window: an error entry remembers its source's size and last-write time from
// when it failed, and a cycle that finds the source changed since then forgets the entry and queues the file
// anew. (The user's own request, "murelo retry" or SIGHUP, marks every entry through the shared state.)

void TJobRunner::NoteFailedSource(TJobEntry& Entry)
{
    FContext.Log(QStringLiteral("Failed file kept for a retry: %1").arg(Entry.source_file), etDEBUG);
    // Facts the record already holds stay (read when its job started, or when an earlier attempt failed): a source
    // that changed since then counts as changed, and is tried once more.
    if (Entry.source_file_date_time != 0)
        return;
    const TDateTime time = FWalker.FileDateTime(Entry.source_file);
    const int64_t size = time != 0 ? GetFileSize64(Entry.source_file) : 0;
    std::lock_guard guard(FContext.Shared.Lock);
    Entry.source_file_date_time = time;
    Entry.source_file_size = size;
}

bool TJobRunner::ForgetErrorOfChangedSource(const TFileEntry& File)
{
    bool forgotten = false;
    {
        std::lock_guard guard(FContext.Shared.Lock);
        TJobList& errors = FContext.Shared.ErrorList;
        for (auto entry = errors.begin(); entry != errors.end(); ++entry) {
            const TJobEntry* item = entry->get();
            if (!item || item->source_file != File.FileName || item->profile_id != File.ProfileID)
                continue;
            // An entry without the facts (its source was missing when it failed) waits for the user.
            if (item->source_file_date_time == 0 ||
                (item->source_file_date_time == File.FileDateTime && item->source_file_size == File.Size))
                return false;
            errors.erase(entry);
            forgotten = true;
            break;
        }
    }
    if (forgotten)
        FContext.Log(QStringLiteral("Source file changed since it failed, trying again: %1").arg(File.FileName),
                     etINFO);
    return forgotten;
}

void TJobRunner::RunPlaylistJob(TJobEntry& Job)
{
    const TPlaylistMirror::TWriteOutcome outcome = FPlaylists.Write(Job);
    if (outcome.Written) {
        FinishPublishedJob(Job, outcome.Message);
        return;
    }
    RemoveTemporaryFile(Job);
    FailJob(Job, outcome.Message, outcome.LogLine);
}
