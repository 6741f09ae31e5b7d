#pragma once
// Which file system a path lies on, as the kernel's mount table tells it: the type of the mount whose mount point is
// the longest that holds the path, and where that mount begins (the root a device that reads the drive sees). Used to
// tell a destination on FAT, exFAT or NTFS (a memory card, a car's stick, a player) from one on a Linux file system,
// from what the system says, never from how a path looks. Free functions without state, safe from any thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One line of /proc/self/mountinfo.
struct TMountEntry {
    QString MountPoint; // as the file system names it, without a trailing "/" (the root stays "/")
    QString Type;       // "vfat", "exfat", "fuse.fusefat", "fuseblk"...
    QString Source;     // "/dev/sdb1", "fusefat"...
    QString Device;     // the device number its files report, "MAJOR:MINOR"
    bool operator==(const TMountEntry&) const = default;
};

// The mounts of a mountinfo text, in its order; a line that does not have the fields of one is passed over.
std::vector<TMountEntry> ParseMountInfo(const QByteArray& Text);
// The mount that holds Path (absolute, links resolved): the longest mount point that is Path or one of its parents;
// of two at one place the later one, which hides the other. With Device (the "MAJOR:MINOR" that Path's status
// reports) the mounts of that device come first: a later mount on a parent folder hides a deeper one, and the
// device tells which of them the path really lies on. Nothing when none holds it.
std::optional<TMountEntry> MountHolding(const std::vector<TMountEntry>& Mounts, const QString& Path,
                                        const QString& Device = QString());
// Whether the mount is FAT, exFAT or NTFS: by its type (vfat, msdos, exfat, ntfs, ntfs3) or, for a FUSE driver, by
// the type it names after "fuse." or "fuseblk.", or else by its source (an "ntfs-3g" or "exfat" source, or a drive
// the device manager recorded as one of them).
bool IsFatOrNtfs(const TMountEntry& Mount);

// The mount that holds Path, read from this process's mount table (and Path's device); nothing when the table cannot
// be read.
std::optional<TMountEntry> MountOfPath(const QString& Path);
// This process's mount table; nothing when it cannot be read (Error says why).
std::optional<std::vector<TMountEntry>> ReadMountTable(QString* Error = nullptr);
// "MAJOR:MINOR" of a device number, as the mount table writes it.
QString DeviceText(uint64_t Device);
// Whether statfs says Path lies on FAT, exFAT or NTFS (kernel drivers only: every FUSE driver looks alike there).
bool StatfsSaysFatOrNtfs(const QByteArray& Path);
