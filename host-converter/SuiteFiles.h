#pragma once
// The host library's file helpers: path texts split at "/", existence, folder creation, deletion, folder
// listings, temporary files and the random source behind their names, and a small file object.
//
// Every file-system call takes its path through SxNativePath, which takes off a long-path prefix that SxLongPath
// put in front of an absolute path; the path texts themselves keep the prefix rules, so traces read the same on
// every system.
//
// Threads: any thread. SxRandom serialises its callers; the rest keeps no state.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// Path texts. A "/" ends a folder.
// The text after the last "/" (the whole text when there is none).
QString SxFileName(const QString& Path);
// The file name without the part from its last dot.
QString SxFileTitle(const QString& Path);
// The text up to and including the last "/"; empty when there is none.
QString SxFolder(const QString& Path);
// From the last dot to the end, the dot included, when that dot comes after the last "/"; otherwise ".".
QString SxExtension(const QString& Path);
// The letters A to Z turned to lower case; every other code unit stays as it is.
QString SxFoldExtension(const QString& Extension);
// Equal after folding A to Z only: ".FLAC" equals ".flac", ".É" does not equal ".é".
bool SxSameExtension(const QString& First, const QString& Second);
// The text in double quotes.
QString SxQuote(const QString& Text);
// Decimal, "-9223372036854775808" for the smallest value.
QString SxIntegerText(int64_t Value);

// Long paths: a path reaching the limit gets the prefix "\\?\" unless it starts with two backslashes already. The
// prefix rules are the platform's (AddLongPathPrefix, NativePath); only the limits are the host library's own.
inline constexpr int SxFileOpenPathLimit = 260; // opening files
inline constexpr int SxFolderPathLimit = 248;   // folder creation, folder listings, deletion
QString SxLongPath(const QString& Path, int Limit);
// The bytes the file system gets for a path: a long-path prefix in front of an absolute path is taken off.
QByteArray SxNativePath(const QString& Path);

// Whether an entry of that name exists (a link counts as itself); an empty path does not exist.
bool SxExists(const QString& Path);
// Creates every missing folder of the path from the top; one that exists already counts as made. Stops at the
// first failure and answers false.
bool SxCreateFolderPath(const QString& Path);
// Deletes a file. When the system refuses for want of permission, the file is made writable for its owner (the
// read-only attribute cleared) and deleted once more; its mode is put back when that fails too.
bool SxDeleteFile(const QString& Path);
// The full paths of the files (not folders; a link counts as what it leads to) in Folder whose names end with
// Suffix, sorted by name in code-unit order so that results do not depend on the file system's order. Names that
// are not valid in the file system's encoding are left out: they could not be opened again by their text.
QStringList SxListFiles(const QString& Folder, const QString& Suffix);

// This user's private folder in the temporary folder ("$TMPDIR/Quilvane Murelo-<uid>/", else below /tmp) with a
// trailing "/". Command files handed to a child by name live there, where no one else can put a file or a link.
QString SxTemporaryFolder();
// Creates a new, empty file in the private temporary folder whose name starts with Prefix and ends with ".tmp"
// (mode 0600, never an existing file), making the folder (mode 0700) when it is missing. Its full path, or "" when
// no file could be made, also when the folder's place is taken by a link or a folder of another user.
QString SxUniqueTemporaryFile(const QString& Prefix);

// A number from 0 to Range - 1 (0 when Range is 0 or below), from one Mersenne Twister seeded once from the clock.
int32_t SxRandom(int32_t Range);

// A file opened for writing or reading; closed when the object goes. Failures are only answered, never shown.
// One thread at a time.
class TSuiteFiles {
public:
    TSuiteFiles() = default;
    ~TSuiteFiles();
    TSuiteFiles(const TSuiteFiles&) = delete;
    TSuiteFiles& operator=(const TSuiteFiles&) = delete;

    // Creates the file (mode 0600) or empties an existing one, for writing; a link at the name is refused.
    bool OpenForWriting(const QString& Path);
    bool OpenForReading(const QString& Path);
    // True when every byte was written. A null buffer with a non-zero count is refused.
    bool Write(const void* Data, int64_t Bytes);
    // Bytes read (fewer at the end of the file, 0 there), or -1 on a failure.
    int64_t Read(void* Buffer, int64_t Bytes);
    // Closes the file: false when a delayed write failed. Nothing open counts as closed.
    bool Close();
    bool IsOpen() const { return FFd >= 0; }
    QString Path() const { return FPath; }

private:
    QString FPath;
    int FFd = -1;
};
