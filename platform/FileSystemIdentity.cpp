/*
 * Resolves a folder to the mount point, type and UUID of its file system, and compares two such
 * results. ReadFileSystemIdentity takes the device number from stat and uses it twice: with the
 * folder's canonical path to pick the entry in the mount table, then to look for a matching udev
 * link. The kernel is asked for the UUID only when udev gives none. Failing to find a UUID is not
 * an error, so SameAs has to accept an empty one.
 */
#include "FileSystemIdentity.h"

#include "FileSystem.h"
#include "MountTable.h"

#include <QByteArray>
#include <QFile>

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
// _IOR encodes the size of TKernelUUID (17 bytes) in the request number, so changing the struct's
// layout changes the request as well.
constexpr unsigned long GetFileSystemUUID = _IOR(0x15, 0, TKernelUUID);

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
        // Flags of 0 make fstatat follow the link, so st_rdev is the number of the block device it
        // leads to, comparable with the st_dev of a folder stored there.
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
    // Length comes from the kernel and is checked against the array before it is used as a byte
    // count.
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
    // An unknown UUID matches any other, so the relation is not transitive: identities with UUIDs
    // A and B both match one without, yet not each other.
    return UUID.isEmpty() || Other.UUID.isEmpty() || UUID.compare(Other.UUID, Qt::CaseInsensitive) == 0;
}

QString TFileSystemIdentity::Description() const
{
    const QString place =
        QStringLiteral("%1 at %2").arg(Type.isEmpty() ? QStringLiteral("a file system") : Type, MountPoint);
    return UUID.isEmpty() ? place : QStringLiteral("%1 (UUID %2)").arg(place, UUID);
}

std::optional<TFileSystemIdentity> ReadFileSystemIdentity(const QString& Folder, QString& Error)
{
    const QByteArray native = NativePath(ExcludeTrailingSeparator(Folder));
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0) {
        Error = QStringLiteral("Could not examine folder %1: %2").arg(Folder, SystemErrorText(errno));
        return std::nullopt;
    }
    QString reason;
    const std::optional<std::vector<TMountEntry>> mounts = ReadMountTable(&reason);
    if (!mounts) {
        Error = QStringLiteral("Could not read the list of mounted file systems: %1").arg(reason);
        return std::nullopt;
    }
    // The canonical path has its links resolved, so it can be compared with mount points even when
    // Folder is reached through a link.
    const std::optional<TMountEntry> mount =
        MountHolding(*mounts, ExcludeTrailingSeparator(CanonicalFolder(Folder)), DeviceText(status.st_dev));
    if (!mount) {
        Error = QStringLiteral("Could not find the file system of folder %1 among the mounted ones").arg(Folder);
        return std::nullopt;
    }
    std::optional<TFileSystemIdentity> identity = TFileSystemIdentity{mount->MountPoint, mount->Type, QString()};
    identity->UUID = UdevUUID(status.st_dev);
    if (identity->UUID.isEmpty())
        identity->UUID = KernelUUID(native);
    return identity;
}
