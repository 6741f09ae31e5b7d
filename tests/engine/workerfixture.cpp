/*
 * Builds scratch folders, fake audio files and saved settings, then drives a replication worker
 * over them and inspects what it left on disk. A test makes a tree, turns it into a profile, saves
 * the profiles and only then constructs the harness, because the worker is initialised over the
 * saved store. The harness runs cycles and job steps on the calling thread, so a test decides when
 * work advances. The remaining functions read results back from the folders, with the recursive
 * file listing underneath the playlist and temporary-file checks.
 */
#include "workerfixture.h"

#include "ApplicationSettings.h"
#include "CommonTypes.h"
#include "DateTimes.h"
#include "PlaylistWriter.h"
#include "ProfileData.h"
#include "SettingsStore.h"
#include "TagData.h"
#include "testutils.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace workerfixture {

TTree MakeTree(const QString& name)
{
    const QString root = testutils::MakeScratchFolder(name);
    TTree tree{root + QStringLiteral("source/"), root + QStringLiteral("destination/")};
    QDir().mkpath(tree.Source);
    QDir().mkpath(tree.Destination);
    return tree;
}

// The file is a "testaudio" line, then one "tag:Element=Value" line per tag, then the properties
// as given. A final line break is added only where missing: "a" gains one, "a\n" stays as it is,
// and empty properties add nothing.
QString WriteAudio(const QString& path, const QList<TTag>& tags, const QByteArray& properties)
{
    QByteArray content("testaudio\n");
    for (const TTag& tag : tags)
        content += QStringLiteral("tag:%1=%2\n").arg(tag.Element, tag.Value).toUtf8();
    content += properties;
    if (!properties.isEmpty() && !properties.endsWith('\n'))
        content += '\n';
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(testutils::WriteFile(path, content)) << path.toStdString();
    return path;
}

void SetModified(const QString& path, double offsetSeconds)
{
    // File times count in days, so an offset of -3600 seconds becomes -3600 / 86400, about
    // -0.0417.
    EXPECT_TRUE(SetFileModificationTime(path, Now() + offsetSeconds / 86400.0)) << path.toStdString();
}

// Profiles arrive by value so that drawn IDs can be written into the copy that is returned. The
// later drawing loop relies on GetNewID rising: for a given ID of 7 it draws until it gets 8 or
// more.
std::vector<TProfileData> SaveProfiles(std::vector<TProfileData> profiles, int32_t simultaneousJobs, TLogLevel level)
{
    {
        TSettingsStore store;
        store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
    }
    TApplicationSettings settings;
    settings.ReadConfiguration();
    // Whatever ReadConfiguration put in the list is dropped, so that only the caller's profiles
    // are saved.
    settings.Profiles().clear();
    for (TProfileData& profile : profiles) {
        // The ID is set before the profile is copied into the settings, which keeps the stored and
        // returned IDs equal.
        if (profile.ID == 0)
            profile.ID = settings.GetNewID();
        settings.Profiles().push_back(std::make_unique<TProfileData>(profile));
    }
    // IDs given by the caller must not be drawn again for later profiles.
    for (const TProfileData& profile : profiles)
        while (settings.GetNewID() <= profile.ID) {
        }
    QString logFolder = testutils::MakeScratchFolder(QStringLiteral("logs"));
    // Removes the trailing "/" of the scratch folder; LogText puts it back when it builds the file
    // name.
    logFolder.chop(1);
    settings.SetLogFilePath(logFolder);
    settings.SetLogLevel(level);
    settings.SetSimultaneousJobs(simultaneousJobs);
    settings.SetRunAutomatically(true);
    settings.SetStartupWithWindows(false);
    EXPECT_TRUE(settings.SaveConfiguration()) << settings.LastError().toStdString();
    return profiles;
}

TProfileData ProfileFor(const TTree& tree)
{
    TApplicationSettings settings;
    TProfileData profile = settings.DefaultProfile();
    profile.SourceFolder = tree.Source;
    profile.DestinationFolder = tree.Destination;
    profile.Name = tree.Source;
    profile.ConversionType = QStringLiteral("mp3 (Lame)");
    profile.TargetExt = QStringLiteral(".mp3");
    profile.ProfileEnabled = true;
    return profile;
}

TWorkerHarness::TWorkerHarness()
{
    // Shared is declared before Worker in the class, so it is constructed first and outlives the
    // worker.
    Worker = std::make_unique<TReplicationWorker>(Shared);
    Worker->Initialise();
}

TWorkerHarness::~TWorkerHarness()
{
    // A QThread must not be destroyed while it runs, so a started worker is stopped and waited
    // for, without a time limit. Otherwise Finalise is called here, also when the thread has
    // already finished.
    if (Worker->isRunning()) {
        Worker->RequestStop();
        Worker->wait();
    } else {
        Worker->Finalise();
    }
    Worker.reset();
}

QString TWorkerHarness::LogText() const
{
    // After Finalise the worker has no store of its own any more; the saved one names the same folder.
    QString folder;
    if (Worker->Initialised()) {
        // Tracing lines wait until the worker next waits; a test reads the log between steps.
        Worker->FlushLog();
        folder = Worker->AppSettings().LogFilePath();
    } else {
        TApplicationSettings settings;
        settings.ReadConfiguration();
        folder = settings.LogFilePath();
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QString::fromUtf8(testutils::ReadFile(folder + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                                                 QStringLiteral(".log")));
}

void TWorkerHarness::RunCycle()
{
    Worker->RunReplicationCycle();
}

bool TWorkerHarness::DrainJobs(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        Worker->RunJobStep();
        Worker->RunProgressStep();
        bool empty;
        {
            // The lock covers only this look at the list and is released before the next pass runs
            // the worker's steps.
            std::lock_guard guard(Shared.Lock);
            empty = Shared.JobList.empty();
        }
        if (empty && Worker->SourceFileList().empty() && !Worker->ConversionsRetiring())
            return true;
        // Tested after a full pass, so a timeout of 0 still runs both steps once, and work that
        // finishes late still counts as drained.
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

QStringList ListTree(const QString& folder)
{
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(root.relativeFilePath(it.next()));
    // QDirIterator promises no order; sorting lets tests compare with a fixed list. The sort is
    // case-sensitive, so "B.mp3" comes before "a.mp3".
    files.sort();
    return files;
}

QStringList Playlists(const QString& folder)
{
    QStringList playlists;
    for (const QString& file : ListTree(folder))
        if (IsPlaylistExtension(file.mid(file.lastIndexOf(QLatin1Char('.')))))
            playlists.append(file);
    return playlists;
}

QStringList BrokenEntries(const QString& playlistPath)
{
    TPlaylistFile playlist;
    QString error;
    // An unreadable playlist yields one entry, so a test expecting an empty list fails and shows
    // the reason.
    if (!ReadPlaylistFile(playlistPath, playlist, error))
        return {QStringLiteral("unreadable: ") + error};
    QStringList broken;
    const QString folder = QFileInfo(playlistPath).absolutePath() + QLatin1Char('/');
    for (const TPlaylistLine& line : playlist.Lines) {
        const QString entry = (playlist.Encoding == TPlaylistEncoding::Utf8 ? QString::fromUtf8(line.Text)
                                                                            : QString::fromLatin1(line.Text))
                                  .trimmed();
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')) || entry.contains(QLatin1String("://")))
            continue;
        // Entries resolve against the playlist's own folder: "Song.mp3" listed in "/d/Mix/" must
        // exist as "/d/Mix/Song.mp3". An absolute path counts as broken even if the file exists.
        if (entry.startsWith(QLatin1Char('/')) || !QFileInfo(folder + entry).isFile())
            broken.append(entry);
    }
    return broken;
}

// The condition runs on the calling thread and nothing here advances the worker, so another thread
// has to bring the change about. It is tried before the first sleep, so one that already holds
// returns at once.
bool WaitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool HasTemporaryFile(const QString& folder)
{
    // IsTemporaryName receives the path relative to the folder, subfolders included, not the bare
    // file name.
    for (const QString& file : ListTree(folder))
        if (TReplicationWorker::IsTemporaryName(file))
            return true;
    return false;
}

} // namespace workerfixture
