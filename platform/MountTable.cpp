/*
 * Reads this process's mountinfo text into entries, picks the entry that a path lies on, and
 * judges from its type or source whether that is a FAT, exFAT or NTFS drive. MountOfPath joins the
 * steps: ReadMountTable hands the text to ParseMountInfo, and MountHolding chooses by path and
 * device number, the latter written by DeviceText in the table's own form so that plain text
 * comparison works. IsFatOrNtfs then takes the chosen entry. StatfsSaysFatOrNtfs stands apart and
 * asks the kernel about a path without the table.
 */
#include "MountTable.h"

#include <QFile>
#include <QList>

#include <cstdint>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

// The kernel's names of these file systems, and the names their FUSE drivers give as a subtype or a source.
bool IsFatOrNtfsName(const QString& Name)
{
    static const QStringList names = {
        QStringLiteral("vfat"),    QStringLiteral("msdos"),      QStringLiteral("fat"),
        QStringLiteral("exfat"),   QStringLiteral("ntfs"),       QStringLiteral("ntfs3"),
        QStringLiteral("fusefat"), QStringLiteral("exfat-fuse"), QStringLiteral("fuse-exfat"),
        QStringLiteral("ntfs-3g"), QStringLiteral("lowntfs-3g"),
    };
    // The whole name must match, so callers cut off a "fuse." prefix or a folder first. New names
    // in the list must be lower case, as the input is lowered here.
    return names.contains(Name.toLower());
}

// The kernel writes a space, tab, newline or backslash in a mountinfo field as "\" and three octal digits.
QByteArray Unescaped(const QByteArray& Field)
{
    if (!Field.contains('\\'))
        return Field;
    QByteArray result;
    result.reserve(Field.size());
    for (qsizetype i = 0; i < Field.size(); ++i) {
        const auto octal = [&](qsizetype at) { return at < Field.size() && Field[at] >= '0' && Field[at] <= '7'; };
        if (Field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space.
            result.append(char(((Field[i + 1] - '0') << 6) | ((Field[i + 2] - '0') << 3) | (Field[i + 3] - '0')));
            // With the loop's own step this passes all four characters, so a decoded backslash is
            // not read again as the start of another escape.
            i += 3;
        } else {
            result.append(Field[i]);
        }
    }
    return result;
}

// What the device manager recorded of the drive a FUSE driver reads ("ntfs" for an ntfs-3g drive, which shows in
// the mount table only as "fuseblk" over its device).
QString DriveFileSystem(const QString& Source)
{
    if (!Source.startsWith(QLatin1String("/dev/")))
        return QString();
    struct stat status = {};
    // stat follows links, so a link under /dev leads to its drive. The number needed is st_rdev,
    // that of the drive itself; st_dev would be that of the file system holding the node.
    if (::stat(QFile::encodeName(Source).constData(), &status) != 0 || !S_ISBLK(status.st_mode))
        return QString();
    QFile record(QStringLiteral("/run/udev/data/b%1:%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev)));
    if (!record.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray marker = "E:ID_FS_TYPE=";
    for (const QByteArray& line : record.readAll().split('\n'))
        if (line.startsWith(marker))
            return QString::fromUtf8(line.mid(marker.size()));
    return QString();
}

} // namespace

std::vector<TMountEntry> ParseMountInfo(const QByteArray& Text)
{
    std::vector<TMountEntry> mounts;
    for (const QByteArray& line : Text.split('\n')) {
        // ID, parent, device, root, mount point, options, optional fields..., "-", type, source, options.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Six fields always come before the optional ones, so the search starts at index 6. In "36
        // 35 8:17 / /media/stick rw - vfat /dev/sdb1 rw" the separator is at 6, the type at 7 and
        // the source at 8.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 7 || separator < 0 || separator + 2 >= fields.size() || !fields[4].startsWith('/'))
            continue;
        TMountEntry entry;
        // Unescaping comes after the split; done earlier, a space in a folder name would break the
        // field in two.
        entry.MountPoint = QFile::decodeName(Unescaped(fields[4]));
        while (entry.MountPoint.size() > 1 && entry.MountPoint.endsWith(QLatin1Char('/')))
            entry.MountPoint.chop(1);
        entry.Type = QString::fromUtf8(Unescaped(fields[separator + 1]));
        entry.Source = QFile::decodeName(Unescaped(fields[separator + 2]));
        entry.Device = QString::fromLatin1(fields[2]);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::optional<TMountEntry> MountHolding(const std::vector<TMountEntry>& Mounts, const QString& Path,
                                        const QString& Device)
{
    const TMountEntry *deepest = nullptr, *deepestOfDevice = nullptr;
    if (!Path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (const TMountEntry& mount : Mounts) {
        // The character after the mount point must be "/", so "/media/a" does not hold
        // "/media/ab". The root needs its own case because it already ends in "/".
        const bool holds = mount.MountPoint == QLatin1String("/") ||
                           (Path.startsWith(mount.MountPoint) &&
                            (Path.size() == mount.MountPoint.size() || Path.at(mount.MountPoint.size()) == '/'));
        if (!holds)
            continue;
        // ">=": a later line on the same point was mounted over the earlier one.
        if (!deepest || mount.MountPoint.size() >= deepest->MountPoint.size())
            deepest = &mount;
        // With "/mnt/a" on 8:17 and a later "/mnt" on 8:33, "/mnt/a/x" reporting 8:33 gets "/mnt",
        // though "/mnt/a" is longer.
        if (!Device.isEmpty() && mount.Device == Device &&
            (!deepestOfDevice || mount.MountPoint.size() >= deepestOfDevice->MountPoint.size()))
            deepestOfDevice = &mount;
    }
    // The path alone decides when no device was given or no holding mount carries that number.
    if (const TMountEntry* found = deepestOfDevice ? deepestOfDevice : deepest)
        return *found;
    return std::nullopt;
}

bool IsFatOrNtfs(const TMountEntry& Mount)
{
    if (IsFatOrNtfsName(Mount.Type))
        return true;
    for (const QLatin1String fuse : {QLatin1String("fuse"), QLatin1String("fuseblk")}) {
        // A named subtype settles the answer: "fuse.fusefat" is judged as "fusefat", and the
        // source is not consulted.
        if (Mount.Type.startsWith(fuse + QLatin1Char('.')))
            return IsFatOrNtfsName(Mount.Type.mid(fuse.size() + 1));
        // A source without "/" is taken whole, since lastIndexOf gives -1. "/dev/sdb1" becomes
        // "sdb1", which matches nothing, so the drive's record is read next.
        if (Mount.Type == fuse)
            return IsFatOrNtfsName(Mount.Source.mid(Mount.Source.lastIndexOf(QLatin1Char('/')) + 1)) ||
                   IsFatOrNtfsName(DriveFileSystem(Mount.Source));
    }
    return false;
}

QString DeviceText(uint64_t Device)
{
    return QStringLiteral("%1:%2").arg(major(dev_t(Device))).arg(minor(dev_t(Device)));
}

std::optional<std::vector<TMountEntry>> ReadMountTable(QString* Error)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        if (Error)
            *Error = table.errorString();
        return std::nullopt;
    }
    return ParseMountInfo(table.readAll());
}

std::optional<TMountEntry> MountOfPath(const QString& Path)
{
    const std::optional<std::vector<TMountEntry>> mounts = ReadMountTable();
    if (!mounts)
        return std::nullopt;
    struct stat status = {};
    // A path that cannot be examined, such as one not yet created, leaves the device empty.
    const QString device =
        ::stat(QFile::encodeName(Path).constData(), &status) == 0 ? DeviceText(status.st_dev) : QString();
    return MountHolding(*mounts, Path, device);
}

bool StatfsSaysFatOrNtfs(const QByteArray& Path)
{
    struct statfs status = {};
    // False therefore also covers a path that could not be asked about.
    if (::statfs(Path.constData(), &status) != 0)
        return false;
    // FAT (vfat and msdos), exFAT, NTFS (the old driver) and ntfs3.
    constexpr uint32_t magics[] = {0x4d44u, 0x2011BAB0u, 0x5346544eu, 0x7366746eu};
    // The width and sign of f_type differ between platforms, so both sides are compared as 32
    // unsigned bits.
    for (const uint32_t magic : magics)
        if (uint32_t(status.f_type) == magic)
            return true;
    return false;
}
