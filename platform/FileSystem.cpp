#include "FileSystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

bool Exists(const QByteArray& Path)
{
    struct stat status {};
    return ::stat(Path.constData(), &status) == 0;
}

bool EntryExists(const QByteArray& Path)
{
    struct stat status {};
    return ::lstat(Path.constData(), &status) == 0;
}

bool IsFolder(const QByteArray& Path)
{
    struct stat status {};
    return ::stat(Path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool SameFile(const QByteArray& First, const QByteArray& Second)
{
    if (First == Second)
        return true;
    struct stat first {
    }, second{};
    return ::stat(First.constData(), &first) == 0 && ::stat(Second.constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString CanonicalFolder(const QString& Folder)
{
    if (Folder.isEmpty())
        return QString();
    QString existing = ExcludeTrailingSeparator(
        Folder.startsWith(QLatin1Char('/')) ? Folder : QDir::currentPath() + QLatin1Char('/') + Folder);
    QString missing; // the parts below the nearest existing parent, each with its leading "/"
    for (;;) {
        if (char* resolved = ::realpath(QFile::encodeName(existing).constData(), nullptr)) {
            const QString place = QFile::decodeName(resolved);
            std::free(resolved);
            // The real place holds no link, so the missing parts can be cleaned as text.
            return IncludeTrailingSeparator(QDir::cleanPath(place + missing));
        }
        if (existing == QLatin1String("/"))
            return QString();
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        missing.prepend(existing.mid(slash));
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
}

bool FoldersOverlap(const QString& First, const QString& Second)
{
    if (First.isEmpty() || Second.isEmpty())
        return false;
    const auto nested = [](const QString& A, const QString& B) { return A.startsWith(B) || B.startsWith(A); };
    if (nested(IncludeTrailingSeparator(First), IncludeTrailingSeparator(Second)))
        return true;
    const QString first = CanonicalFolder(First), second = CanonicalFolder(Second);
    return !first.isEmpty() && !second.isEmpty() && nested(first, second);
}

QString IncludeTrailingSeparator(const QString& Folder)
{
    if (Folder.isEmpty() || Folder.endsWith(QLatin1Char('/')))
        return Folder;
    return Folder + QLatin1Char('/');
}

QString ExcludeTrailingSeparator(QString Folder)
{
    while (Folder.size() > 1 && Folder.endsWith(QLatin1Char('/')))
        Folder.chop(1);
    return Folder;
}

namespace {

// Private: each folder made gets mode 0700 whatever the umask.
int MakeMissingFolders(const QByteArray& Path, bool Private, QByteArray* Failed)
{
    QByteArray folder = Path;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (folder.isEmpty())
        return ENOENT;
    // Up to the first part that exists, then the missing ones down from there.
    std::vector<QByteArray> missing;
    for (QByteArray step = folder; !step.isEmpty() && !EntryExists(step);) {
        missing.push_back(step);
        const qsizetype slash = step.lastIndexOf('/');
        if (slash <= 0)
            break;
        step.truncate(slash);
    }
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (::mkdir(part->constData(), Private ? 0700 : 0777) != 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            if (Failed)
                *Failed = *part;
            return error;
        }
        // The umask may have taken bits away (even the owner's); the folder must be exactly private.
        if (Private)
            ::chmod(part->constData(), 0700);
    }
    return 0;
}

} // namespace

int CreatePrivateFolder(const QByteArray& Path)
{
    return MakeMissingFolders(Path, true, nullptr);
}

int CreateFolders(const QByteArray& Path, QByteArray* Failed)
{
    return MakeMissingFolders(Path, false, Failed);
}

int OpenPrivateFileForAppend(const QByteArray& Path)
{
    TFileDescriptor file(::open(Path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat status {};
    if (file.valid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) != 0)
        ::fchmod(file.get(), status.st_mode & 07700);
    return file.release();
}

QString SystemErrorText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

int SyncToDisk(const QByteArray& Path, bool Folder)
{
    TFileDescriptor file(::open(Path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (Folder ? O_DIRECTORY : 0)));
    if (!file.valid())
        return errno;
    int error = ::fsync(file.get()) == 0 ? 0 : errno;
    if (Folder && (error == EINVAL || error == EROFS))
        error = 0;
    return error;
}

int WriteFileCopy(const QByteArray& Source, const QByteArray& Target, TCopyTarget Kind, TFileDescriptor& Output)
{
    // Not std::filesystem::copy_file: that copies the source's mode bits (a read-only source would give a read-only
    // copy) and neither flushes the copy nor keeps the first failure's errno.
    const TFileDescriptor input(::open(Source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!input.valid())
        return errno;
    const int creation = Kind == TCopyTarget::New ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    Output.reset(::open(Target.constData(), O_WRONLY | creation | O_CLOEXEC | O_NOCTTY, 0644));
    if (!Output.valid())
        return errno;
    // On the stack for the small files a library is made of (covers, short songs): one allocation less per copy.
    // A larger file gets a larger buffer, so that it still goes in few reads.
    char small[64 * 1024];
    std::vector<char> large;
    char* buffer = small;
    size_t capacity = sizeof small;
    struct stat status {};
    if (::fstat(input.get(), &status) == 0 && status.st_size > off_t(sizeof small)) {
        large.resize(size_t(1) << 20);
        buffer = large.data();
        capacity = large.size();
    }
    for (;;) {
        const ssize_t got = ::read(input.get(), buffer, capacity);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(Output.get(), buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? errno : EIO;
            done += put;
        }
    }
}

int CopyFileChecked(const QByteArray& Source, const QByteArray& Target, TCopyTarget Kind)
{
    TFileDescriptor output;
    int error = WriteFileCopy(Source, Target, Kind, output);
    if (!output.valid())
        return error;
    if (error == 0 && ::fsync(output.get()) != 0)
        error = errno;
    const int closed = output.Close();
    return error != 0 ? error : closed;
}

int SyncFileSystem(int Descriptor)
{
    // The file systems whose flush of the whole is the kernel's own, through to the device. Others (NFS, FUSE,
    // CIFS ...) may answer a syncfs without their data being anywhere safe: each file is flushed there instead.
    static constexpr unsigned long Trusted[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // XFS
        0x9123683E, // Btrfs
        0xF2F52010, // F2FS
        0x4D44,     // FAT (msdos, vfat)
        0x2011BAB0, // exFAT
        0x01021994, // tmpfs (nothing to flush, and nothing lost by that)
    };
    struct statfs facts {};
    if (::fstatfs(Descriptor, &facts) != 0)
        return errno;
    if (std::find(std::begin(Trusted), std::end(Trusted), (unsigned long)(facts.f_type)) == std::end(Trusted))
        return ENOTSUP;
    return ::syncfs(Descriptor) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------------------------------------------
// Paths as stored, and file facts

namespace {

// The one spelling of the long-path prefix: every helper below that adds, finds or takes it off uses this.
const QString& LongPathPrefix()
{
    static const QString prefix = QStringLiteral("\\\\?\\");
    return prefix;
}

} // namespace

// A long-path prefix in front of an absolute path is what AddLongPathPrefix made of it; the file system wants the
// path without it. Anything else passes untouched, so a relative name that merely starts with backslashes is not
// turned into another file's name.
QString FileSystemPath(const QString& Path)
{
    const QString& prefix = LongPathPrefix();
    if (Path.startsWith(prefix) && Path.mid(prefix.size()).startsWith(QLatin1Char('/')))
        return Path.mid(prefix.size());
    return Path;
}

namespace {

// True when a record lock of another owner covers any part of the open file. An open-file-description query also
// sees the locks held through this process's other descriptors, so a file this program itself has locked counts
// as locked too; kernels without it fall back to the classic per-process query.
bool HasConflictingRecordLock(int fd)
{
    struct flock query = {};
    query.l_type = F_WRLCK; // conflicts with read and write locks alike
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &query) == 0)
        return query.l_type != F_UNLCK;
    if (errno != EINVAL)
        return false;
    query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
#endif
    if (::fcntl(fd, F_GETLK, &query) == 0)
        return query.l_type != F_UNLCK;
    return false;
}

// True when another descriptor holds an exclusive whole-file lock. Only a shared lock is tried: it is released at
// once and, unlike an exclusive attempt, never makes another program's own shared lock attempt fail meanwhile.
bool HasConflictingFileLock(int fd)
{
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

bool HasLongPathPrefix(const QString& Path)
{
    return Path.startsWith(QStringLiteral("\\\\"));
}

QString AddLongPathPrefix(const QString& Path, int FromLength)
{
    if (Path.isEmpty() || HasLongPathPrefix(Path) || Path.size() < FromLength)
        return Path;
    return LongPathPrefix() + Path;
}

// Only a prefix in front is one: the same characters inside a path are part of a name (Linux allows them), and
// cutting the path's first four characters for them would name another file.
QString RemoveLongPathPrefix(const QString& Path)
{
    const QString& prefix = LongPathPrefix();
    if (Path.startsWith(prefix))
        return Path.mid(prefix.size());
    return Path;
}

QByteArray NativePath(const QString& Path)
{
    return QFile::encodeName(FileSystemPath(Path));
}

int64_t GetFileSize64(const QString& Path)
{
    struct stat status = {};
    if (::stat(NativePath(Path).constData(), &status) != 0)
        return -1;
    // A folder has no size of its own (its st_size is the file system's bookkeeping): it counts as 0 bytes.
    if (S_ISDIR(status.st_mode))
        return 0;
    return int64_t(status.st_size);
}

bool IsFileLocked(const QString& Path)
{
    const QByteArray nativePath = NativePath(Path);
    if (!Exists(nativePath))
        return false;
    // Non-blocking so that a FIFO or a device never holds the caller up.
    const TFileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return true;
    return IsOpenFileLocked(file.get());
}

bool IsOpenFileLocked(int Descriptor)
{
    return HasConflictingRecordLock(Descriptor) || HasConflictingFileLock(Descriptor);
}
