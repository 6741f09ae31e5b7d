#include "SuiteFiles.h"

#include "FileSystem.h"
#include "UserFolders.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The clock in milliseconds since an arbitrary start, as the tick count of the seed.
uint64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// A seed that differs between two loads of the library even within one second: the wall clock's parts squared
// and summed, times the low word of a fine counter, plus its high word and the tick count.
uint32_t RandomSeed()
{
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    tm local{};
    const time_t seconds = wall.tv_sec;
    localtime_r(&seconds, &local);
    const uint32_t milliseconds = uint32_t(wall.tv_nsec / 1000000);
    const uint32_t year = uint32_t(local.tm_year + 1900);
    const uint32_t clockSum = milliseconds * milliseconds + uint32_t(local.tm_sec * local.tm_sec) +
                              uint32_t(local.tm_min * local.tm_min) + uint32_t(local.tm_hour * local.tm_hour) +
                              year * year;
    const uint64_t counter = MonotonicNanoseconds();
    const uint32_t tickCount = uint32_t(counter / 1000000u);
    return clockSum * uint32_t(counter) + uint32_t(counter >> 32) + tickCount;
}

struct TRandomSource {
    std::mutex Lock;
    std::mt19937 Engine{RandomSeed()};
};

TRandomSource& RandomSource()
{
    static TRandomSource source;
    return source;
}

// Seeded when the library loads, not at the first name drawn.
[[maybe_unused]] const TRandomSource& RandomSourceAtLoad = RandomSource();

// Creates the file exclusively; a name taken already answers false with errno EEXIST.
bool CreateNewFile(const QString& Path)
{
    const int fd = ::open(SxNativePath(SxLongPath(Path, SxFileOpenPathLimit)).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// One attempt at a unique temporary file in Folder: the system's unique name, else a numbered one.
QString MakeTemporaryFile(const QString& Folder, const QString& Prefix)
{
    QByteArray pattern = SxNativePath(SxLongPath(Folder + Prefix, SxFileOpenPathLimit)) + "XXXXXX.tmp";
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd >= 0) {
        ::close(fd);
        return Folder + Prefix + QFile::decodeName(pattern.right(10));
    }
    // A few draws: the numbered names are few, and one may be taken.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = Folder + Prefix + QString::number(SxRandom(9999)) + QStringLiteral(".tmp");
        if (CreateNewFile(path))
            return path;
        if (errno != EEXIST)
            break;
    }
    return {};
}

} // namespace

QString SxFileName(const QString& Path)
{
    return Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString SxFileTitle(const QString& Path)
{
    const QString name = SxFileName(Path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString SxFolder(const QString& Path)
{
    return Path.left(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString SxExtension(const QString& Path)
{
    const qsizetype dot = Path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < Path.lastIndexOf(QLatin1Char('/')))
        return QStringLiteral(".");
    return Path.mid(dot);
}

QString SxFoldExtension(const QString& Extension)
{
    QString folded = Extension;
    for (QChar& unit : folded)
        if (unit >= QLatin1Char('A') && unit <= QLatin1Char('Z'))
            unit = QChar(unit.unicode() + ('a' - 'A'));
    return folded;
}

bool SxSameExtension(const QString& First, const QString& Second)
{
    return First.size() == Second.size() && SxFoldExtension(First) == SxFoldExtension(Second);
}

QString SxQuote(const QString& Text)
{
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

QString SxIntegerText(int64_t Value)
{
    return QString::number(qlonglong(Value));
}

QString SxLongPath(const QString& Path, int Limit)
{
    return AddLongPathPrefix(Path, Limit);
}

QByteArray SxNativePath(const QString& Path)
{
    return NativePath(Path);
}

bool SxExists(const QString& Path)
{
    return !Path.isEmpty() && EntryExists(SxNativePath(SxLongPath(Path, SxFolderPathLimit)));
}

bool SxCreateFolderPath(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    // Each folder from the top: the prefixes that end before a "/", and the whole path.
    qsizetype end = 0;
    while (end < Path.size()) {
        const qsizetype slash = Path.indexOf(QLatin1Char('/'), end + 1);
        end = slash < 0 ? Path.size() : slash;
        const QString folder = Path.left(end);
        if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
            continue;
        const QByteArray native = SxNativePath(SxLongPath(folder, SxFolderPathLimit));
        if (::mkdir(native.constData(), 0777) == 0)
            continue;
        // Made already counts only when it is a folder: a file of that name ends the path here.
        if (errno != EEXIST || !IsFolder(native))
            return false;
    }
    return true;
}

bool SxDeleteFile(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    const QByteArray native = SxNativePath(SxLongPath(Path, SxFolderPathLimit));
    if (::unlink(native.constData()) == 0)
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    // Only a plain file has a mode of its own to change: chmod would reach through a link to its target.
    struct stat status = {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const mode_t mode = status.st_mode & 07777;
    if (::chmod(native.constData(), mode | S_IWUSR) != 0)
        return false;
    if (::unlink(native.constData()) == 0)
        return true;
    // Still refused (the folder itself is protected): the file stays as it was.
    ::chmod(native.constData(), mode);
    return false;
}

QStringList SxListFiles(const QString& Folder, const QString& Suffix)
{
    const QString folder = IncludeTrailingSeparator(Folder);
    QStringList paths;
    const TFolderHandle listing(::opendir(SxNativePath(SxLongPath(folder, SxFolderPathLimit)).constData()));
    if (!listing.get())
        return paths;
    QStringList names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        const QString name = QFile::decodeName(bytes);
        if (QFile::encodeName(name) != bytes || !name.endsWith(Suffix))
            continue;
        struct stat status = {};
        if (::stat(SxNativePath(SxLongPath(folder + name, SxFolderPathLimit)).constData(), &status) == 0 &&
            S_ISREG(status.st_mode))
            names.append(name);
    }
    // QString's operator< compares code units, never the locale.
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        paths.append(folder + name);
    return paths;
}

QString SxTemporaryFolder()
{
    return PrivateTempFolder();
}

QString SxUniqueTemporaryFile(const QString& Prefix)
{
    if (!EnsurePrivateTempFolder())
        return {};
    return MakeTemporaryFile(SxTemporaryFolder(), Prefix);
}

int32_t SxRandom(int32_t Range)
{
    if (Range <= 0)
        return 0;
    TRandomSource& source = RandomSource();
    const std::lock_guard<std::mutex> guard(source.Lock);
    return int32_t(source.Engine() % uint32_t(Range));
}

TSuiteFiles::~TSuiteFiles()
{
    Close();
}

bool TSuiteFiles::OpenForWriting(const QString& Path)
{
    Close();
    FPath = Path;
    // A link at the name is refused, never followed.
    FFd = ::open(SxNativePath(SxLongPath(Path, SxFileOpenPathLimit)).constData(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    return FFd >= 0;
}

bool TSuiteFiles::OpenForReading(const QString& Path)
{
    Close();
    FPath = Path;
    FFd = ::open(SxNativePath(SxLongPath(Path, SxFileOpenPathLimit)).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    return FFd >= 0;
}

bool TSuiteFiles::Write(const void* Data, int64_t Bytes)
{
    if (FFd < 0 || Bytes < 0 || (!Data && Bytes > 0))
        return false;
    const char* next = static_cast<const char*>(Data);
    while (Bytes > 0) {
        const ssize_t written = ::write(FFd, next, size_t(Bytes));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        Bytes -= written;
    }
    return true;
}

int64_t TSuiteFiles::Read(void* Buffer, int64_t Bytes)
{
    if (FFd < 0 || Bytes < 0 || (!Buffer && Bytes > 0))
        return -1;
    char* next = static_cast<char*>(Buffer);
    int64_t total = 0;
    while (total < Bytes) {
        const ssize_t got = ::read(FFd, next + total, size_t(Bytes - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

bool TSuiteFiles::Close()
{
    if (FFd < 0)
        return true;
    const int fd = FFd;
    FFd = -1;
    // The descriptor is gone even when close reports an error, so it is never closed twice.
    return ::close(fd) == 0;
}
