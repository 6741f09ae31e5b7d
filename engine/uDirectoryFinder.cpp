/*
 * Lists the folders below a given one, or the files in a single folder whose names fit a set of
 * masks, using POSIX directory calls. Folder requests go through Walk, which calls ReadFolder for
 * each folder it reaches; file requests first fill FMaskArray and then let CountMatchingFiles read
 * just one folder. ReadFolder reports failure by return value and text, and the public methods
 * turn that into an EDirectoryFinderError. Lists and flags such as FSkippedNames and FFolderFound
 * stay in the object and are reset by later requests, so read them before starting another.
 */
#include "uDirectoryFinder.h"

#include "uCommonFunctions.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Closes the folder handle however a listing ends.
class TFolderHandle {
public:
    explicit TFolderHandle(DIR* handle) : FHandle(handle) {}
    ~TFolderHandle()
    {
        if (FHandle)
            ::closedir(FHandle);
    }
    // A copy would close the same DIR twice, so the handle has exactly one owner.
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    DIR* get() const { return FHandle; }

private:
    DIR* FHandle;
};

QString JoinPath(const QString& Folder, const QString& Name)
{
    // The root folder already ends in a slash, so "/" and "usr" give "/usr". An empty folder
    // yields the bare name rather than an absolute path.
    if (Folder.isEmpty() || Folder.endsWith(QLatin1Char('/')))
        return Folder + Name;
    return Folder + QLatin1Char('/') + Name;
}

// A name for the log that shows the bytes that cannot be shown as text.
QString EscapedName(const QByteArray& Name)
{
    QString text;
    for (const char c : Name) {
        // Plain char may be signed, which would make bytes from 0x80 up negative; as unsigned,
        // 0xE9 is written as \xE9 and a line feed as \x0A.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            text.append(QLatin1Char(c));
        else
            text.append(QStringLiteral("\\x") +
                        QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    }
    return text;
}

QString ErrorText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// Case is folded for A to Z only, independent of locale: "T" equals "t", but an accented capital
// differs from its small form.
bool SameLetterIgnoringCase(QChar A, QChar B)
{
    if (A == B)
        return true;
    const char16_t a = A.unicode(), b = B.unicode();
    const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c; };
    return lower(a) == lower(b) && lower(a) >= u'a' && lower(a) <= u'z';
}

enum class TFolderState { Found, Missing };

// Whether a folder given by a caller exists as a folder (a link to one counts). A failure other than absence
// (a parent folder that may not be searched) is raised: the caller must not take it for an absent folder.
TFolderState CheckFolderGiven(const QString& Folder)
{
    if (Folder.isEmpty())
        return TFolderState::Missing;
    struct stat status = {};
    if (::stat(NativePath(Folder).constData(), &status) != 0) {
        const int error = errno;
        // ENOTDIR means that a part of the path before its end is not a folder, so the path cannot
        // exist either.
        if (error == ENOENT || error == ENOTDIR)
            return TFolderState::Missing;
        throw EDirectoryFinderError(
            QStringLiteral("Could not examine folder %1: %2").arg(Folder, ErrorText(error)).toStdString());
    }
    return S_ISDIR(status.st_mode) ? TFolderState::Found : TFolderState::Missing;
}

} // namespace

bool TDirectoryFinder::MatchesMask(const QString& Name, const QString& Mask)
{
    // Greedy match with one back-tracking point: the last "*" seen absorbs one more character on each mismatch.
    qsizetype n = 0, m = 0, starMask = -1, starName = 0;
    while (n < Name.size()) {
        // The star is tested before literal equality, so that a "*" in the name cannot use up the
        // mask's star as an ordinary character.
        if (m < Mask.size() && Mask.at(m) == QLatin1Char('*')) {
            starMask = m++;
            starName = n;
        } else if (m < Mask.size() &&
                   (Mask.at(m) == QLatin1Char('?') || SameLetterIgnoringCase(Mask.at(m), Name.at(n)))) {
            ++m;
            ++n;
        } else if (starMask >= 0) {
            // With mask "*b" and name "abcb", the star first absorbs "a" and "b" matches, but "c"
            // is left over. The star then takes "ab", later "abc", and the last "b" completes the
            // match.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing at all, while other leftover characters mean failure.
    // "*.*" therefore needs a dot in the name, and an empty mask fits only an empty name.
    while (m < Mask.size() && Mask.at(m) == QLatin1Char('*'))
        ++m;
    return m == Mask.size();
}

bool TDirectoryFinder::MatchesAnyMask(const QString& Name) const
{
    for (const QString& mask : FMaskArray) {
        if (MatchesMask(Name, mask))
            return true;
    }
    return false;
}

// Replaces Entries but only appends to FSkippedNames, so a walk gathers skipped names from all its
// folders. On false, Error is set and Entries may hold part of the listing.
bool TDirectoryFinder::ReadFolder(const QString& Folder, std::vector<TEntry>& Entries, QString& Error)
{
    Entries.clear();
    TFolderHandle handle(::opendir(NativePath(Folder).constData()));
    if (!handle.get()) {
        Error = QStringLiteral("Could not open folder %1: %2").arg(Folder, ErrorText(errno));
        return false;
    }
    // The descriptor belongs to the handle and must not be closed separately. It lets fstatat look
    // up bare entry names relative to the open folder.
    const int folderDescriptor = ::dirfd(handle.get());
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, and
        // calls in the loop body may have changed it, so it is cleared before each read.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0) {
                Error = QStringLiteral("Could not read folder %1: %2").arg(Folder, ErrorText(errno));
                return false;
            }
            break;
        }
        const QByteArray rawName(entry->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        const QString name = QFile::decodeName(rawName);
        // A name that does not survive the round trip to QString and back could not be used to
        // reach the file again, so it is reported in escaped form instead of listed.
        if (QFile::encodeName(name) != rawName) {
            FSkippedNames.append(JoinPath(Folder, EscapedName(rawName)));
            continue;
        }

        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // The entry's own kind first (some file systems do not report it), then what a link points to.
            struct stat status = {};
            const int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
            if (::fstatat(folderDescriptor, entry->d_name, &status, flags) != 0) {
                const int error = errno;
                // Gone since the listing, or a link that leads nowhere: nothing to list.
                if (error == ENOENT || error == ENOTDIR || error == ELOOP)
                    continue;
                Error = QStringLiteral("Could not examine %1: %2").arg(JoinPath(Folder, name), ErrorText(error));
                return false;
            }
            // A link to a folder becomes DT_UNKNOWN and is dropped below. Walk therefore never
            // descends through links, and a link to a parent folder cannot make it loop.
            if (type == DT_LNK)
                type = S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
            else if (S_ISDIR(status.st_mode))
                type = DT_DIR;
            else if (S_ISREG(status.st_mode))
                type = DT_REG;
            else if (S_ISLNK(status.st_mode)) {
                struct stat target = {};
                const bool regular =
                    ::fstatat(folderDescriptor, entry->d_name, &target, 0) == 0 && S_ISREG(target.st_mode);
                type = regular ? DT_REG : DT_UNKNOWN;
            } else
                type = DT_UNKNOWN;
        }
        if (type == DT_DIR)
            Entries.push_back({name, true});
        else if (type == DT_REG)
            Entries.push_back({name, false});
    }
    return true;
}

// Count and Folders leave out the starting folder. An unreadable folder does not end the walk: the
// first error is kept and the remaining folders are still visited.
void TDirectoryFinder::Walk(const QString& Folder, QStringList* Folders, int32_t& Count, QString& FirstError)
{
    // Depth first, each folder before its contents and siblings in the order listed; kept on an explicit stack so
    // that a deep tree cannot exhaust the thread's stack.
    std::vector<QString> pending{Folder};
    std::vector<TEntry> entries;
    bool root = true;
    while (!pending.empty()) {
        // Asked once per folder, before it is read, so a stop leaves the results gathered so far
        // in place.
        if (FStopCheck && FStopCheck()) {
            FStopped = true;
            return;
        }
        const QString current = std::move(pending.back());
        pending.pop_back();
        if (!root) {
            if (Folders)
                Folders->append(current);
            ++Count;
        }
        root = false;
        QString error;
        if (!ReadFolder(current, entries, error)) {
            if (FirstError.isEmpty())
                FirstError = error;
            continue;
        }
        // Pushed in reverse because the stack returns the last item first: for a listing of a, b,
        // folder a is popped first and its whole subtree is finished before b.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            if (entry->IsFolder)
                pending.push_back(JoinPath(current, entry->Name));
        }
    }
}

void TDirectoryFinder::GetDirectories(const QString& SearchPath)
{
    FDirList.clear();
    FSkippedNames.clear();
    FStopped = false;
    FFolderFound = CheckFolderGiven(SearchPath) == TFolderState::Found;
    if (!FFolderFound)
        return;
    // Walk omits its starting point, so it is added here: a folder with two subfolders gives three
    // entries, while GetNumDirectoriesInDirectory returns 2.
    FDirList.append(SearchPath);
    int32_t count = 0;
    QString firstError;
    Walk(SearchPath, &FDirList, count, firstError);
    // Raised only after the walk ends, so FDirList still holds the folders that were found.
    if (!firstError.isEmpty())
        throw EDirectoryFinderError(firstError.toStdString());
}

// Relies on FMaskArray being filled beforehand; with no masks nothing matches. Found may be null
// when only the number is wanted, and is appended to, not cleared.
int32_t TDirectoryFinder::CountMatchingFiles(const QString& Directory, QStringList* Found)
{
    FSkippedNames.clear();
    FFolderFound = CheckFolderGiven(Directory) == TFolderState::Found;
    if (!FFolderFound)
        return 0;
    std::vector<TEntry> entries;
    QString error;
    if (!ReadFolder(Directory, entries, error))
        throw EDirectoryFinderError(error.toStdString());
    int32_t count = 0;
    for (const TEntry& entry : entries) {
        if (entry.IsFolder || !MatchesAnyMask(entry.Name))
            continue;
        ++count;
        if (Found)
            Found->append(JoinPath(Directory, entry.Name));
    }
    return count;
}

void TDirectoryFinder::GetFiles(const QString& Directory, const QString& SupportedExtensions)
{
    FFileList.clear();
    FMaskArray.clear();
    // An item without "*." gets a leading star: ".txt" becomes "*.txt" and "txt" becomes "*txt",
    // which also fits "notxt". "data*.txt" is kept as it is.
    for (const QString& item : SplitList(SupportedExtensions))
        FMaskArray.push_back(item.contains(QStringLiteral("*.")) ? item : QStringLiteral("*") + item);
    CountMatchingFiles(Directory, &FFileList);
}

int32_t TDirectoryFinder::GetNumFilesInDirectory(const QString& Directory, const QString& SupportedExtensions)
{
    FMaskArray.clear();
    // Items are used as masks unchanged, unlike in GetFiles: ".txt" counts only a file with
    // exactly that name, so pass "*.txt" to count by extension.
    for (const QString& item : SplitList(SupportedExtensions))
        FMaskArray.push_back(item);
    return CountMatchingFiles(Directory, nullptr);
}

// Counts subfolders at every depth. After a stop the partial count is returned with FStopped set,
// but a read error raises an exception and the count is lost.
int32_t TDirectoryFinder::GetNumDirectoriesInDirectory(const QString& Directory)
{
    FSkippedNames.clear();
    FStopped = false;
    FFolderFound = CheckFolderGiven(Directory) == TFolderState::Found;
    if (!FFolderFound)
        return 0;
    int32_t count = 0;
    QString firstError;
    Walk(Directory, nullptr, count, firstError);
    if (!firstError.isEmpty())
        throw EDirectoryFinderError(firstError.toStdString());
    return count;
}
