#include "FileSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void TFileDescriptor::reset(int Fd)
{
    if (FFd >= 0 && FFd != Fd)
        ::close(FFd);
    FFd = Fd;
}

int TFileDescriptor::Close()
{
    if (FFd < 0)
        return 0;
    // Never retried: on Linux the descriptor is released even when close reports EINTR.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

TFolderHandle::~TFolderHandle()
{
    if (FHandle)
        ::closedir(FHandle);
}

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

int CopyFileChecked(const QByteArray& Source, const QByteArray& Target, TCopyTarget Kind)
{
    // Not std::filesystem::copy_file: that copies the source's mode bits (a read-only source would give a read-only
    // copy) and neither flushes the copy nor keeps the first failure's errno.
    const TFileDescriptor input(::open(Source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!input.valid())
        return errno;
    const int creation = Kind == TCopyTarget::New ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    TFileDescriptor output(::open(Target.constData(), O_WRONLY | creation | O_CLOEXEC | O_NOCTTY, 0644));
    if (!output.valid())
        return errno;
    int error = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (error == 0) {
        const ssize_t got = ::read(input.get(), buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(output.get(), buffer.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                error = put < 0 ? errno : EIO;
            else
                done += put;
        }
    }
    if (error == 0 && ::fsync(output.get()) != 0)
        error = errno;
    const int closed = output.Close();
    return error != 0 ? error : closed;
}
