#include "FileSystemIdentity.h"

#include "FileSystem.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The kernel's FS_IOC_GETFSUUID (Linux 6.5), which older headers lack.
struct TKernelUUID {
    __u8 Length;
    __u8 Bytes[16];
};
constexpr unsigned long GetFileSystemUUID = _IOR(0x15, 0, TKernelUUID);

// mountinfo writes a blank, a tab, a line break and a backslash in a path as an octal escape ("\040").
QString Unescaped(const QByteArray& Field)
{
    QByteArray text;
    text.reserve(Field.size());
    for (qsizetype i = 0; i < Field.size(); ++i) {
        if (Field[i] == '\\' && i + 3 < Field.size()) {
            bool ok = false;
            const int value = Field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value > 0 && value < 256) {
                text.append(char(value));
                i += 3;
                continue;
            }
        }
        text.append(Field[i]);
    }
    return QFile::decodeName(text);
}

bool IsUnder(const QString& Path, const QString& MountPoint)
{
    if (MountPoint == QLatin1String("/"))
        return Path.startsWith(QLatin1Char('/'));
    return Path == MountPoint || (Path.startsWith(MountPoint) && Path.at(MountPoint.size()) == QLatin1Char('/'));
}

// udev's name of the file system on the block device Device, from the links of /dev/disk/by-uuid.
QString UdevUUID(dev_t Device)
{
    const TFolderHandle folder(::opendir("/dev/disk/by-uuid"));
    if (!folder.get())
        return QString();
    while (const dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat status = {};
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &status, 0) == 0 && S_ISBLK(status.st_mode) &&
            status.st_rdev == Device)
            return QFile::decodeName(entry->d_name);
    }
    return QString();
}

// What the file system itself says; empty when it keeps none (or one of zeros, which stands for none).
QString KernelUUID(const QByteArray& Folder)
{
    const TFileDescriptor handle(::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TKernelUUID uuid = {};
    if (!handle.valid() || ::ioctl(handle.get(), GetFileSystemUUID, &uuid) != 0 || uuid.Length == 0 ||
        uuid.Length > sizeof(uuid.Bytes))
        return QString();
    const QByteArray bytes(reinterpret_cast<const char*>(uuid.Bytes), uuid.Length);
    if (bytes.count('\0') == bytes.size())
        return QString();
    QByteArray hex = bytes.toHex();
    // As blkid writes a 16-byte UUID, so that either source gives one spelling.
    if (hex.size() == 32)
        hex = hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20);
    return QString::fromLatin1(hex);
}

} // namespace

bool TFileSystemIdentity::SameAs(const TFileSystemIdentity& Other) const
{
    if (MountPoint != Other.MountPoint || Type != Other.Type)
        return false;
    return UUID.isEmpty() || Other.UUID.isEmpty() || UUID.compare(Other.UUID, Qt::CaseInsensitive) == 0;
}

QString TFileSystemIdentity::Description() const
{
    const QString place =
        QStringLiteral("%1 at %2").arg(Type.isEmpty() ? QStringLiteral("a file system") : Type, MountPoint);
    return UUID.isEmpty() ? place : QStringLiteral("%1 (UUID %2)").arg(place, UUID);
}

std::optional<TFileSystemIdentity> MountHolding(const QByteArray& MountInfo, const QString& Path, const QString& Device)
{
    std::optional<TFileSystemIdentity> deepest, deepestOfDevice;
    for (const QByteArray& line : MountInfo.split('\n')) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || separator < 5 || separator + 1 >= fields.size())
            continue;
        const QString mountPoint = Unescaped(fields[4]);
        if (!IsUnder(Path, mountPoint))
            continue;
        const TFileSystemIdentity mount{mountPoint, Unescaped(fields[separator + 1]), QString()};
        // ">=": a later line on the same point was mounted over the earlier one.
        if (!deepest || mountPoint.size() >= deepest->MountPoint.size())
            deepest = mount;
        if (QString::fromLatin1(fields[2]) == Device &&
            (!deepestOfDevice || mountPoint.size() >= deepestOfDevice->MountPoint.size()))
            deepestOfDevice = mount;
    }
    return deepestOfDevice ? deepestOfDevice : deepest;
}

std::optional<TFileSystemIdentity> ReadFileSystemIdentity(const QString& Folder, QString& Error)
{
    const QByteArray native = NativePath(ExcludeTrailingSeparator(Folder));
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0) {
        Error = QStringLiteral("Could not examine folder %1: %2").arg(Folder, SystemErrorText(errno));
        return std::nullopt;
    }
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) {
        Error = QStringLiteral("Could not read the list of mounted file systems: %1").arg(mounts.errorString());
        return std::nullopt;
    }
    const QString device = QStringLiteral("%1:%2").arg(major(status.st_dev)).arg(minor(status.st_dev));
    std::optional<TFileSystemIdentity> identity =
        MountHolding(mounts.readAll(), ExcludeTrailingSeparator(CanonicalFolder(Folder)), device);
    if (!identity) {
        Error = QStringLiteral("Could not find the file system of folder %1 among the mounted ones").arg(Folder);
        return std::nullopt;
    }
    identity->UUID = UdevUUID(status.st_dev);
    if (identity->UUID.isEmpty())
        identity->UUID = KernelUUID(native);
    return identity;
}
