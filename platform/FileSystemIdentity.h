#pragma once
// Which file system holds a folder, in terms that outlast a reboot: where that file system is mounted, its type, and
// its own UUID when the system tells it. The device number alone will not do: a card reader or a USB drive is given
// another one when it is found in another order, and a network share or a btrfs subvolume gets an anonymous one at
// every mount. The f_fsid of statfs will not do either: FAT, exFAT and NTFS make it from that same device number.
// The mount point tells an empty mount point (an unplugged drive, whose files would go to the system disk) from the
// drive mounted there; the UUID tells one card from another in the same slot. A UUID comes from udev's
// /dev/disk/by-uuid links (the name `lsblk -f` shows) or, for file systems udev does not list, from the kernel's
// FS_IOC_GETFSUUID; without either only the mount point and the type are compared.
//
// Free functions without state, safe from any thread; they read /proc/self/mountinfo and /dev/disk/by-uuid.

#include <QString>

#include <optional>

struct TFileSystemIdentity {
    QString MountPoint; // where the file system is mounted ("/", "/media/ann/CARD")
    QString Type;       // as the kernel names it ("ext4", "vfat")
    QString UUID;       // empty when not known

    // The same file system, as far as both sides know: the mount point and the type agree, and so do the UUIDs
    // where both are known (a UUID that turns up later, once udev has named the drive, is no change).
    bool SameAs(const TFileSystemIdentity& Other) const;
    // For messages: "vfat at /media/ann/CARD (UUID 1234-ABCD)".
    QString Description() const;
};

// The file system that holds the folder; nothing, with the reason in Error, when the folder cannot be examined.
std::optional<TFileSystemIdentity> ReadFileSystemIdentity(const QString& Folder, QString& Error);
