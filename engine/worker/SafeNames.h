#pragma once
// The names a destination's file system takes: each level of a name fitted to the longest name it allows (a level
// that is too long is cut and marked with a short hash of the whole level), and, for FAT, exFAT and NTFS (memory
// cards, sticks, players, and what Windows reads), names made safe for them: the characters they refuse become
// SafeNameSubstitute, trailing full stops and spaces go, the device names Windows reserves are changed, and the
// whole path stays within what Windows and the devices that follow it take.
//
// Every function depends only on its arguments, and a name it made comes back unchanged: the name a listing of the
// destination gives back is the name the next cycle makes. Free functions without state, safe from any thread.

#include <QString>
#include <QStringList>

#include <cstdint>

// What stands in for each character FAT, exFAT and NTFS refuse ('<', '>', ':', '"', '/', '\', '|', '?', '*' and
// the control characters).
inline constexpr char16_t SafeNameSubstitute = u'_';
// The longest name of one level on FAT, exFAT and NTFS, in UTF-16 units.
inline constexpr int32_t SafeNameUnits = 255;
// The longest path below a drive's root on those systems as Windows and most players take it, in UTF-16 units:
// MAX_PATH (260) less the drive ("X:") and the closing NUL, the separator at the root counted in.
inline constexpr int32_t SafePathUnits = 257;

struct TNameLimits {
    int32_t Bytes = 255;    // the longest level in UTF-8 bytes, as the file system counts them on Linux
    int32_t Units = 0;      // the longest level in UTF-16 units; 0: no limit of that kind
    bool AsciiOnly = false; // the driver takes no other characters (fusefat, vfat mounted with iocharset=ascii)
};

// One level fitted to Limits. A level that fits stays as it is; a longer one keeps as much of its start as fits
// beside the mark ("~" and eight hexadecimal digits of its hash) and, with KeepExtension, its extension, so that
// fitting a fitted level changes nothing.
QString FitNameLevel(const QString& Level, const TNameLimits& Limits, bool KeepExtension);

// One level made safe for FAT, exFAT and NTFS, not yet fitted: each refused character replaced by
// SafeNameSubstitute, trailing full stops and spaces removed (a level left empty becomes the substitute), and a
// reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, also before an extension:
// "con.mp3") given the substitute after it ("CON_", "con_.mp3"). AsciiOnly: every other character is first taken
// apart into its letter and accents, the accents dropped ("Björk" becomes "Bjork"), and what is left outside ASCII
// becomes the substitute.
QString SafeNameLevel(const QString& Level, bool AsciiOnly = false);

// Levels (the parts of a path below a destination folder) made safe and fitted for FAT, exFAT or NTFS, the last
// one a file's name with its extension. UnitsBefore: the UTF-16 units the device's path to the destination folder
// takes, its root's separator and the folder's own trailing one included ("/copy/" is 6). Where the whole path
// would pass SafePathUnits, folder levels are cut as their own path requires, leaving room for a file name, so that
// every file of a folder names the folder alike; then the file name takes what is left.
QStringList SafePathLevels(const QStringList& Levels, const TNameLimits& Limits, int32_t UnitsBefore);
// Whether SafePathLevels leaves the levels of Relative ("AC_DC/What_.mp3") as they are, told without making them:
// most names need nothing, and every file of a library is named on every cycle. May answer false for a name that
// needs nothing (a long one), never true for one that needs a change.
bool IsSafePath(QStringView Relative, const TNameLimits& Limits, int32_t UnitsBefore);
