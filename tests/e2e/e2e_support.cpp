/*
 * Launches murelo in a private set of folders, turns its output into values a test can compare,
 * and builds and inspects the music folders it works on. The TMureloHome constructor prepares the
 * folders and the environment that Run and Start hand to the child process; AddProfile goes
 * through Run and reads the new ID from its output. A process from Start is followed with
 * WaitForError and ended with Terminate. The remaining helpers write fixture files or list what a
 * run left on disk.
 */
#include "e2e_support.h"

#include "testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <sys/stat.h>

namespace e2e {

TSummary ParseSummary(const QString& Out)
{
    // MultilineOption lets ^ and $ match at line breaks, so the summary is found among other
    // output lines.
    static const QRegularExpression line(
        QStringLiteral(
            "^Converted: (\\d+), (?:updated tags: (\\d+), )?copied: (\\d+), deleted: (\\d+), failed: (\\d+)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(Out);
    if (!match.hasMatch())
        return {};
    // Group 2 is skipped here because UpdatedTags is the last field of TSummary. "Converted: 3,
    // copied: 1, deleted: 0, failed: 2" gives {true, 3, 1, 0, 2}.
    TSummary summary{true, match.captured(1).toInt(), match.captured(3).toInt(), match.captured(4).toInt(),
                     match.captured(5).toInt()};
    // Without the optional part group 2 is empty, and toInt() turns that into 0.
    summary.UpdatedTags = match.captured(2).toInt();
    return summary;
}

// Paths are joined by plain concatenation, here and in the methods below, so FRoot must end with a
// slash.
TMureloHome::TMureloHome() : FRoot(testutils::MakeScratchFolder(QStringLiteral("murelo-home")))
{
    // A Music folder, as a newcomer has one: a first start makes its default profile from it.
    for (const char* folder : {"home/Music", "config", "runtime", "state", "data", "cache", "tmp"})
        QDir().mkpath(FRoot + QString::fromLatin1(folder));
    // mkpath leaves the mode to the umask, while the XDG rules want a runtime folder that only its
    // owner can enter.
    chmod(QFile::encodeName(FRoot + QStringLiteral("runtime")).constData(), 0700);
    FEnvironment = QProcessEnvironment::systemEnvironment();
    FEnvironment.insert(QStringLiteral("HOME"), FRoot + QStringLiteral("home"));
    FEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), FRoot + QStringLiteral("config"));
    FEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRoot + QStringLiteral("runtime"));
    FEnvironment.insert(QStringLiteral("XDG_STATE_HOME"), FRoot + QStringLiteral("state"));
    FEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), FRoot + QStringLiteral("data"));
    FEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), FRoot + QStringLiteral("cache"));
    FEnvironment.insert(QStringLiteral("TMPDIR"), FRoot + QStringLiteral("tmp"));
    // A value inherited from the tester's session would otherwise reach the program and point
    // outside this home.
    FEnvironment.remove(QStringLiteral("XDG_MUSIC_DIR"));
}

// Built from FRoot, not from FEnvironment: changing XDG_RUNTIME_DIR through SetVariable does not
// move this path, and StoreFile ignores XDG_CONFIG_HOME in the same way.
QString TMureloHome::AppTempFolder() const
{
    return FRoot + QStringLiteral("runtime/Quilvane Murelo/");
}

QString TMureloHome::StoreFile() const
{
    return FRoot + QStringLiteral("config/vendrel/registry.sqlite3");
}

// The process is returned even when it did not start within 30 seconds, so the caller has to check
// its state.
std::unique_ptr<QProcess> TMureloHome::Start(const QStringList& Arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(FEnvironment);
    process->start(testutils::BinaryFolder() + QStringLiteral("murelo"), Arguments);
    process->waitForStarted(30000);
    return process;
}

TRunResult TMureloHome::Run(const QStringList& Arguments, int TimeoutMs, const QString& Program) const
{
    QProcess process;
    process.setProcessEnvironment(FEnvironment);
    process.start(Program.isEmpty() ? testutils::BinaryFolder() + QStringLiteral("murelo") : Program, Arguments);
    TRunResult result;
    // A program that cannot start leaves Finished false and ExitCode -1, with Qt's error text in
    // Err.
    if (!process.waitForStarted(30000)) {
        result.Err = process.errorString();
        return result;
    }
    result.Finished = process.waitForFinished(TimeoutMs);
    if (!result.Finished) {
        // The second wait collects the killed process. Since a kill is no normal exit, a timeout
        // shows as Finished false together with Crashed true.
        process.kill();
        process.waitForFinished(10000);
    }
    result.Crashed = process.exitStatus() != QProcess::NormalExit;
    result.ExitCode = process.exitCode();
    result.Out = QString::fromUtf8(process.readAllStandardOutput());
    result.Err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

int TMureloHome::AddProfile(const QStringList& Options, QString* Failure) const
{
    const TRunResult run = Run(QStringList{QStringLiteral("profile"), QStringLiteral("add")} + Options);
    static const QRegularExpression added(QStringLiteral("^Added profile (\\d+)$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = added.match(run.Out);
    // All three must hold: "Added profile 3" with exit code 0 returns 3, while the same line with
    // another exit code returns -1.
    if (run.Finished && run.ExitCode == 0 && match.hasMatch())
        return match.captured(1).toInt();
    // Out and Err go into one arg() call, so a "%3" inside the program's output is not taken for a
    // placeholder. On success Failure stays untouched.
    if (Failure)
        *Failure = QStringLiteral("exit %1: %2%3").arg(run.ExitCode).arg(run.Out, run.Err);
    return -1;
}

void TMirrorTest::SetUp()
{
    Work = testutils::MakeScratchFolder(QStringLiteral("mirror"));
    Source = Work + QStringLiteral("music/");
    Destination = Work + QStringLiteral("copy/");
    QDir().mkpath(Source);
    QDir().mkpath(Destination);
}

// ASSERT_GT leaves only this function. A test that must not go on without its profile has to check
// HasFatalFailure() after the call.
void TMirrorTest::AddProfile(const QStringList& Options)
{
    QString failure;
    ASSERT_GT(
        Home.AddProfile(QStringList{QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination} +
                            Options,
                        &failure),
        0)
        << failure.toStdString();
}

// Searches the whole of Collected, because the text may arrive in pieces. Text already there from
// an earlier call therefore matches at once.
bool WaitForError(QProcess& Process, const QString& Text, QString& Collected, int TimeoutMs)
{
    const QDeadlineTimer deadline(TimeoutMs);
    for (;;) {
        Collected += QString::fromUtf8(Process.readAllStandardError());
        if (Collected.contains(Text))
            return true;
        // Checked after the read, so the last words of a process that has ended are still
        // searched, and even a zero timeout gets one look.
        if (deadline.hasExpired() || Process.state() == QProcess::NotRunning)
            return false;
        // Waits on either channel; standard output is not looked at.
        Process.waitForReadyRead(100);
    }
}

// Out and Err hold only what was not read before; whatever WaitForError took from standard error
// is in its Collected.
TRunResult Terminate(QProcess& Process, int TimeoutMs)
{
    TRunResult result;
    Process.terminate();
    result.Finished = Process.waitForFinished(TimeoutMs);
    if (!result.Finished) {
        Process.kill();
        Process.waitForFinished(10000);
    }
    result.Crashed = Process.exitStatus() != QProcess::NormalExit;
    result.ExitCode = Process.exitCode();
    result.Out = QString::fromUtf8(Process.readAllStandardOutput());
    result.Err = QString::fromUtf8(Process.readAllStandardError());
    return result;
}

std::vector<TTrack> SampleLibrary()
{
    // Starts from the shared sample tags and replaces five of them, so the tracks agree in all
    // other tags.
    const auto track = [](const QString& Path, const QString& Title, const QString& Artist, const QString& Album,
                          int Number) {
        fixtures::TTags tags = fixtures::SampleTags();
        tags.Title = Title;
        tags.Artist = Artist;
        tags.AlbumArtist = Artist;
        tags.Album = Album;
        tags.Track = Number;
        return TTrack{Path, tags};
    };
    return {
        track(QStringLiteral("Evening Songs/01 Dusk.flac"), QStringLiteral("Dusk"), QStringLiteral("Lark Ensemble"),
              QStringLiteral("Evening Songs"), 1),
        track(QStringLiteral("Evening Songs/02 Dämmerung.mp3"), QStringLiteral("Dämmerung"),
              QStringLiteral("Lark Ensemble"), QStringLiteral("Evening Songs"), 2),
        track(QStringLiteral("Morning/01 Dawn.ogg"), QStringLiteral("Dawn"), QStringLiteral("Sparrow"),
              QStringLiteral("Morning"), 1),
    };
}

// Works in two passes, since a playlist can list its folder only once the tracks are there. The
// first failure ends the call and leaves the files written so far.
QString MakeLibrary(const QString& Folder, const std::vector<TTrack>& Tracks, double Seconds)
{
    static const QByteArray cover = fixtures::MakeJPEG();
    QStringList folders;
    for (const TTrack& track : Tracks) {
        const QString path = Folder + track.Path;
        const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
        QDir().mkpath(folder);
        const QString failure = fixtures::MakeAudio(path, {44100, 2, 16, Seconds});
        if (!failure.isEmpty())
            return failure;
        if (!fixtures::WriteTags(path, track.Tags, cover, QStringLiteral("front")))
            return QStringLiteral("cannot tag %1").arg(path);
        // Several tracks may share a folder, which still gets one cover and one playlist.
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : folders) {
        QByteArray playlist = "#EXTM3U\n";
        // For the sample album this gives "#EXTM3U", "01 Dusk.flac" and "02 Dämmerung.mp3". The
        // cover is written after the listing, so the name test matters only when the folder
        // already had one.
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
            if (name != QLatin1String("cover.jpg"))
                playlist += name.toUtf8() + '\n';
        if (!testutils::WriteFile(folder + QStringLiteral("cover.jpg"), cover) ||
            !testutils::WriteFile(folder + QStringLiteral("playlist.m3u"), playlist))
            return QStringLiteral("cannot write the cover or playlist in %1").arg(folder);
    }
    return QString();
}

QByteArray RandomBytes(int Size, quint32 Seed)
{
    // Left uninitialized because the loop below fills each byte with a value from 0 to 255.
    QByteArray bytes(Size, Qt::Uninitialized);
    QRandomGenerator random(Seed);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

namespace {

QStringList ListEntries(const QString& Folder, QDir::Filters Filters)
{
    QStringList entries;
    const QDir root(Folder);
    // Hidden is needed for TemporaryFiles, whose names start with a dot; System adds entries such
    // as dangling links.
    QDirIterator it(Folder, Filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(root.relativeFilePath(it.next()));
    // QDirIterator promises no order, so sorting is what makes two listings comparable.
    entries.sort();
    return entries;
}

} // namespace

QStringList ListFiles(const QString& Folder)
{
    return ListEntries(Folder, QDir::Files);
}

QStringList ListFolders(const QString& Folder)
{
    return ListEntries(Folder, QDir::Dirs);
}

QStringList TemporaryFiles(const QString& Folder)
{
    QStringList temporary;
    for (const QString& path : ListFiles(Folder)) {
        const QString name = QFileInfo(path).fileName();
        // Only the file name counts, not its folders: ".Dusk.qmpart-1f.mp3" is listed,
        // "Dusk.qmpart-1f.mp3" is not.
        if (name.startsWith(QLatin1Char('.')) && name.contains(QStringLiteral(".qmpart-")))
            temporary.append(path);
    }
    return temporary;
}

QStringList ProcessesMentioning(const QString& Text)
{
    QStringList found;
    const QByteArray wanted = Text.toUtf8();
    // Only the numeric folder names in /proc are processes. The calling test is not left out, so
    // it is found too if its own command line contains Text.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toInt(&number);
        if (!number)
            continue;
        QByteArray commandLine = testutils::ReadFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The kernel separates arguments with NUL bytes; as spaces they give a readable line, and
        // Text may span two arguments.
        commandLine.replace('\0', ' ');
        if (commandLine.contains(wanted))
            found.append(pid + QStringLiteral(": ") + QString::fromUtf8(commandLine));
    }
    return found;
}

QDateTime ModificationTime(const QString& Path)
{
    // A new QFileInfo for each call avoids a cached time; a file that does not exist gives an
    // invalid QDateTime.
    return QFileInfo(Path).lastModified();
}

bool SetModificationTime(const QString& Path, const QDateTime& Time)
{
    QFile file(Path);
    // setFileTime needs an open file. ReadWrite keeps the content, where WriteOnly alone would
    // truncate it, and ExistingOnly makes a wrong path fail instead of creating a file.
    return file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) &&
           file.setFileTime(Time, QFileDevice::FileModificationTime);
}

} // namespace e2e
