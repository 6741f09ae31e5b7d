/*
 * Supplies main for the test programs and the helpers their tests call. main settles the scratch
 * root, points the environment at it, makes the application object and only then runs the tests,
 * so Qt and the code under test see the redirected variables. The helpers build their paths on the
 * one root that main stores, so a static initialiser, which runs before main, would get an empty
 * root. A program started by a test finds the root in its environment, joins it and leaves its
 * removal to the parent.
 */
#include "testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

namespace testutils {

namespace {
QString gScratchRoot;
std::atomic<int> gFolderCounter{0};

void SetVariable(const char* name, const QString& value)
{
    setenv(name, QFile::encodeName(value).constData(), 1);
}

// Points every per-user location below root before anything reads it.
void EnterScratchHome(const QString& root)
{
    const QString home = root + QStringLiteral("home/");
    for (const char* sub : {"home/Music", "tmp", "config", "state", "data", "cache", "runtime"})
        QDir().mkpath(root + QString::fromLatin1(sub));
    // The XDG rules demand a runtime folder that only its owner can enter.
    chmod(QFile::encodeName(root + QStringLiteral("runtime")).constData(), 0700);
    SetVariable("HOME", home);
    SetVariable("TMPDIR", root + QStringLiteral("tmp"));
    SetVariable("XDG_CONFIG_HOME", root + QStringLiteral("config"));
    SetVariable("XDG_STATE_HOME", root + QStringLiteral("state"));
    SetVariable("XDG_DATA_HOME", root + QStringLiteral("data"));
    SetVariable("XDG_CACHE_HOME", root + QStringLiteral("cache"));
    SetVariable("XDG_RUNTIME_DIR", root + QStringLiteral("runtime"));
    // An inherited value must not lead out of the scratch home; the user-dirs.dirs file written
    // below, which QStandardPaths reads, names the music folder instead.
    unsetenv("XDG_MUSIC_DIR");
    // Test programs started by a test (a child that is killed, a second instance) share this scratch home.
    SetVariable("QM_SCRATCH_ROOT", root);
    QFile dirs(root + QStringLiteral("config/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_MUSIC_DIR=\"$HOME/Music\"\n");
}
} // namespace

QString ScratchRoot()
{
    return gScratchRoot;
}

QString MakeScratchFolder(const QString& name)
{
    // The first call with "case" gives ROOT/work/case-1/, the next call with "dir"
    // ROOT/work/dir-2/: one counter serves all names.
    const QString path = QStringLiteral("%1work/%2-%3/").arg(gScratchRoot, name).arg(++gFolderCounter);
    // The counter starts at zero in each process, so a program sharing an inherited root can meet
    // an existing folder of the same name; its content is deleted here.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QString BinaryFolder()
{
    QString folder = QFile::decodeName(QByteArrayLiteral(QM_BINARY_DIR));
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString TestBinaryFolder()
{
    // Needs the application object, so call it only once main has made that.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened and an empty one give the same result.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

mode_t FileMode(const QString& path)
{
    struct stat status {};
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

QString DatabaseIntegrity(const QString& path)
{
    sqlite3* db = nullptr;
    QString answer;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW)
            answer = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
        // An unfinalized statement would make sqlite3_close refuse with SQLITE_BUSY; a null one is
        // harmless here.
        sqlite3_finalize(check);
    }
    // No row came back, so SQLite's own message becomes the answer, copied while the handle is
    // still open.
    if (answer.isEmpty())
        answer = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return answer;
}

TSmallDisk::TSmallDisk(qint64 bytes, const QString& name)
{
    const QString folder = MakeScratchFolder(name);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) !=
        0) {
        FReason = QStringLiteral("a small file system cannot be mounted here: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Set only after a successful mount; the destructor takes a non-empty folder as the sign that
    // there is something to unmount.
    FFolder = folder;
}

TSmallDisk::~TSmallDisk()
{
    // Detaching works even while a file on it is still open, where a plain unmount would fail as
    // busy.
    if (!FFolder.isEmpty())
        ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
}

// Weak: a test program's own definition takes its place.
__attribute__((weak)) std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace testutils

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The test programs' main: a scratch home first, then an application object (some Qt facilities want one), then
// the tests. The scratch folder goes when the program ends.
int main(int argc, char** argv)
{
    const QByteArray inherited = qgetenv("QM_SCRATCH_ROOT");
    // Declared before the application object and so destroyed after it; stays null when the root
    // is inherited.
    std::unique_ptr<QTemporaryDir> scratch;
    if (!inherited.isEmpty()) {
        testutils::gScratchRoot = QFile::decodeName(inherited);
    } else {
        // tempPath() follows TMPDIR, so this must run before EnterScratchHome redirects it.
        scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qm-test-XXXXXX"));
        if (!scratch->isValid())
            return 2;
        testutils::gScratchRoot = scratch->path() + QLatin1Char('/');
        testutils::EnterScratchHome(testutils::gScratchRoot);
        if (qgetenv("QM_KEEP_SCRATCH") == "1")
            scratch->setAutoRemove(false);
    }
    const std::unique_ptr<QCoreApplication> app = testutils::MakeApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
