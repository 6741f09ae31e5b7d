/*
 * Lists folder trees and the files in them that fit a set of masks, reading each folder through
 * ReadFolder. GetDirectories walks the tree with an explicit stack and can keep each folder's
 * files in FListings, which a later GetFiles for the same path uses up instead of reading the disk
 * again. When links are followed, device and inode numbers decide whether a folder was walked
 * already or is excluded. One unreadable folder does not end a walk: its error is kept and the
 * rest is still visited. Results, skipped names and the last error are members, replaced by later
 * calls, so they must be read in between.
 */
#include "DirectoryScanner.h"

#include "FileSystem.h"
#include "TextHelpers.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

QString JoinPath(const QString& Folder, const QString& Name)
{
    return IncludeTrailingSeparator(Folder) + Name;
}

// A name for the log that shows the bytes that cannot be shown as text.
QString EscapedName(const QByteArray& Name)
{
    // Works on the raw bytes, because this name failed to decode. Each byte outside printable
    // ASCII is written as two upper-case hex digits, so 0xE9 becomes "\xE9".
    QString text;
    for (const char c : Name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            text.append(QLatin1Char(c));
        else
            text.append(QStringLiteral("\\x") +
                        QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper());
    }
    return text;
}

// Only A to Z are folded: "M" equals "m", but an accented capital differs from its small letter.
// The result therefore does not depend on the locale.
bool SameLetterIgnoringCase(QChar A, QChar B)
{
    if (A == B)
        return true;
    const char16_t a = A.unicode(), b = B.unicode();
    const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c; };
    return lower(a) == lower(b) && lower(a) >= u'a' && lower(a) <= u'z';
}

// Where a path really leads (links resolved), without a trailing separator; empty when it cannot be resolved.
QString RealPlace(const QByteArray& Path)
{
    // With a null buffer realpath allocates the result itself, and it has to be released with free
    // once it has been copied.
    char* resolved = ::realpath(Path.constData(), nullptr);
    if (!resolved)
        return QString();
    const QString place = QFile::decodeName(QByteArray(resolved));
    std::free(resolved);
    return place;
}

// Callers answer Missing with an empty but successful result and Failed with false or -1, so the
// two must stay apart.
enum class TFolderState { Found, Missing, Failed };

// Whether a folder given by a caller exists as a folder (a link to one counts). A failure other than absence
// (a parent folder that may not be searched) is a failure with its reason in Error: the caller must not take it for
// an absent folder.
TFolderState CheckFolderGiven(const QString& Folder, QString& Error)
{
    if (Folder.isEmpty())
        return TFolderState::Missing;
    struct stat status = {};
    if (::stat(NativePath(Folder).constData(), &status) != 0) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        // ENOTDIR means that a part of the path is no folder, so the folder cannot exist either.
        if (error == ENOENT || error == ENOTDIR)
            return TFolderState::Missing;
        Error = QStringLiteral("Could not examine folder %1: %2").arg(Folder, SystemErrorText(error));
        return TFolderState::Failed;
    }
    // Something that exists but is no folder, such as a plain file, counts as missing.
    return S_ISDIR(status.st_mode) ? TFolderState::Found : TFolderState::Missing;
}

} // namespace

// The mask must cover the whole name. With "*.mp3" on "a.b.mp3" the star first takes nothing, then
// "a"; the first "." matches but "b" does not fit "m", so the star grows to "a." and then to
// "a.b", after which ".mp3" fits to the end.
bool TDirectoryScanner::MatchesMask(const QString& Name, const QString& Mask)
{
    // Greedy match with one back-tracking point: the last "*" seen absorbs one more character on each mismatch.
    qsizetype n = 0, m = 0, starMask = -1, starName = 0;
    while (n < Name.size()) {
        if (m < Mask.size() && Mask.at(m) == QLatin1Char('*')) {
            // The star begins by matching nothing; both positions are remembered for the case that
            // the rest does not fit.
            starMask = m++;
            starName = n;
        } else if (m < Mask.size() &&
                   (Mask.at(m) == QLatin1Char('?') || SameLetterIgnoringCase(Mask.at(m), Name.at(n)))) {
            ++m;
            ++n;
        } else if (starMask >= 0) {
            // Going back to the last star is enough: what stands before it was matched as early as
            // possible, which leaves the most characters for the rest.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing; any other rest of the mask means that the name was too
    // short, as "ab" is for "ab?".
    while (m < Mask.size() && Mask.at(m) == QLatin1Char('*'))
        ++m;
    return m == Mask.size();
}

bool TDirectoryScanner::MatchesAnyMask(const QString& Name) const
{
    // Without masks no name matches.
    for (const QString& mask : FMaskArray) {
        if (MatchesMask(Name, mask))
            return true;
    }
    return false;
}

// Entries come in the order the system lists them, unsorted. On failure they may hold a part of
// the folder. FSkippedNames and FBrokenLinks are only added to here, so the callers clear them
// beforehand.
bool TDirectoryScanner::ReadFolder(const QString& Folder, std::vector<TEntry>& Entries, QString& Error)
{
    Entries.clear();
    TFolderHandle handle(::opendir(NativePath(Folder).constData()));
    if (!handle.get()) {
        Error = QStringLiteral("Could not open folder %1: %2").arg(Folder, SystemErrorText(errno));
        return false;
    }
    // The descriptor belongs to the open folder and must not be closed separately. Looking names
    // up through it keeps to the folder that was opened, even if its path is renamed meanwhile.
    const int folderDescriptor = ::dirfd(handle.get());
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before each
        // call tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0) {
                Error = QStringLiteral("Could not read folder %1: %2").arg(Folder, SystemErrorText(errno));
                return false;
            }
            break;
        }
        const QByteArray rawName(entry->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        const QString name = QFile::decodeName(rawName);
        // A name that does not come back as the same bytes could not be opened by its text later,
        // so it is noted and left out.
        if (QFile::encodeName(name) != rawName) {
            FSkippedNames.append(JoinPath(Folder, EscapedName(rawName)));
            continue;
        }

        // The entry's own kind first (some file systems do not report it), then what a link points to.
        unsigned char type = entry->d_type;
        bool link = type == DT_LNK;
        struct stat status = {};
        // Tells whether status holds a result. The flag passed to examine decides whose: the
        // link's own with AT_SYMLINK_NOFOLLOW, its target's with 0.
        bool examined = false;
        const auto examine = [&](int Flags) {
            if (::fstatat(folderDescriptor, entry->d_name, &status, Flags) == 0)
                return examined = true;
            return false;
        };
        if (type == DT_UNKNOWN) {
            if (!examine(AT_SYMLINK_NOFOLLOW)) {
                const int error = errno;
                if (error == ENOENT || error == ENOTDIR) // gone since the listing
                    continue;
                Error = QStringLiteral("Could not examine %1: %2").arg(JoinPath(Folder, name), SystemErrorText(error));
                return false;
            }
            link = S_ISLNK(status.st_mode);
            // Pipes, sockets and devices stay DT_UNKNOWN and are not listed. For a link the type
            // is settled further down, from its target.
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (link) {
            // This overwrites status with the target's, so the identity and the file status taken
            // below describe what the link leads to.
            if (!examine(0)) {
                const int error = errno;
                // ELOOP is a circle of links, which leads nowhere just as a missing target does.
                if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
                    // A link that leads nowhere lists nothing; where links are followed it is reported, unless the
                    // link itself went since the listing.
                    struct stat own = {};
                    if (FFollowFolderLinks &&
                        ::fstatat(folderDescriptor, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0)
                        FBrokenLinks.append(QStringLiteral("the link %1 leads nowhere (%2)")
                                                .arg(JoinPath(Folder, name), SystemErrorText(error)));
                    continue;
                }
                Error = QStringLiteral("Could not examine %1: %2").arg(JoinPath(Folder, name), SystemErrorText(error));
                return false;
            }
            // A link to a file is listed whether or not folder links are followed; a link to a
            // folder is dropped unless they are.
            if (S_ISREG(status.st_mode))
                type = DT_REG;
            else if (S_ISDIR(status.st_mode) && FFollowFolderLinks)
                type = DT_DIR;
            else
                type = DT_UNKNOWN;
        } else if (type == DT_DIR && FFollowFolderLinks && !examined) {
            // Only the walk that follows links compares identities, so a plain walk is spared this
            // status read for each folder.
            if (!examine(AT_SYMLINK_NOFOLLOW)) {
                const int error = errno;
                if (error == ENOENT || error == ENOTDIR)
                    continue;
                Error = QStringLiteral("Could not examine %1: %2").arg(JoinPath(Folder, name), SystemErrorText(error));
                return false;
            }
        }
        if (type == DT_DIR) {
            TEntry folder{name, true, link, {}, {}};
            // Without a status the identity keeps its initial value; it may be relied on only
            // while folder links are followed.
            if (examined)
                folder.Identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
            Entries.push_back(std::move(folder));
        } else if (type == DT_REG) {
            // A file is listed even when its status cannot be read; Status then keeps its initial
            // value. The time is in nanoseconds: 1 s and 500000000 ns give 1500000000. The seconds
            // are widened before the multiplication so that it cannot overflow a narrower type.
            TEntry file{name, false, false, {}, {}};
            // Beside the listing the name is looked up in the open folder: far cheaper than a status read by the
            // whole path later. A link's status is its target's, read above.
            if (FReadFileStatus && (examined || examine(0)) && S_ISREG(status.st_mode))
                file.Status = {int64_t(status.st_size),
                               int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                               uint64_t(status.st_ino)};
            Entries.push_back(std::move(file));
        }
    }
    return true;
}

bool TDirectoryScanner::ReadWalkedFolder(const QString& Folder, std::vector<TEntry>& Entries, QString& Error)
{
    // Cleared for each folder so that a listing holds only its own broken links.
    FBrokenLinks.clear();
    if (!ReadFolder(Folder, Entries, Error))
        return false;
    // A folder that could not be read gets no listing here, so a later request for its files goes
    // to the disk. Subfolders are left out, since the walk handles them itself.
    if (FKeepListings) {
        TListing& listing = FListings[Folder];
        listing.Files.clear();
        for (const TEntry& entry : Entries)
            if (!entry.IsFolder)
                listing.Files.push_back(entry);
        listing.BrokenLinks = FBrokenLinks;
    }
    return true;
}

// Takes effect with the next walk. The excluded folders are resolved at the start of each walk,
// not here, so they need not exist yet.
void TDirectoryScanner::FollowFolderLinks(const QStringList& ExcludedFolders)
{
    FFollowFolderLinks = true;
    FExcludedFolders = ExcludedFolders;
}

// Device and inode together name a folder whichever path leads to it; the inode alone is unique
// only within one file system. On failure Identity is left untouched.
bool TDirectoryScanner::Identify(const QByteArray& Path, TFolderIdentity& Identity)
{
    struct stat status = {};
    if (::stat(Path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    Identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
    return true;
}

void TDirectoryScanner::WalkFollowingLinks(const QString& Folder, QStringList* Folders, int32_t& Count,
                                           QString& FirstError)
{
    // The excluded folders by identity (to meet one inside a linked tree) and by real place (to meet a link into
    // one).
    std::set<TFolderIdentity> excluded;
    QStringList excludedPlaces;
    for (const QString& folder : FExcludedFolders) {
        TFolderIdentity identity;
        // An excluded folder that does not exist cannot be met during the walk and is passed over.
        if (folder.isEmpty() || !Identify(NativePath(folder), identity))
            continue;
        excluded.insert(identity);
        const QString place = RealPlace(NativePath(folder));
        if (!place.isEmpty())
            excludedPlaces.append(place);
    }
    const auto insideExcluded = [&](const QString& Path) {
        const QString place = RealPlace(NativePath(Path));
        // The added "/" keeps "/music2" from counting as inside "/music". The root needs its own
        // test, because "//" begins no resolved path.
        for (const QString& excludedPlace : excludedPlaces)
            if (place == excludedPlace || place.startsWith(excludedPlace + QLatin1Char('/')) ||
                excludedPlace == QLatin1String("/"))
                return true;
        return false;
    };

    // The folder given and every folder above it count as walked: a link back to one of them would walk the tree
    // again, or a whole disk.
    std::set<TFolderIdentity> walked;
    QString place = RealPlace(NativePath(Folder));
    while (!place.isEmpty()) {
        TFolderIdentity identity;
        if (Identify(QFile::encodeName(place), identity))
            walked.insert(identity);
        // The climb goes from "/data/music" to "/data" and then "/". Since the step below yields
        // "/" again for the root, the loop has to end here.
        if (place == QLatin1String("/"))
            break;
        const qsizetype slash = place.lastIndexOf(QLatin1Char('/'));
        place = slash > 0 ? place.left(slash) : QStringLiteral("/");
    }

    // The folders reached without a link come first, so that a link to one of them never takes its place; then
    // the links in the order of their paths, each walk perhaps finding more.
    std::vector<TPending> pending{{Folder, false}};
    // Maps the path of each link found to the identity of its target. The map's sorting makes the
    // choice between two links to one folder independent of the listing order: of "a" and "b", "a"
    // is walked and "b" reported.
    std::map<QString, TFolderIdentity> links;
    std::vector<TEntry> entries;
    // The folder given is neither counted nor listed here; GetDirectories puts it at the head of
    // its list itself.
    bool root = true;
    for (;;) {
        while (!pending.empty()) {
            const TPending current = std::move(pending.back());
            pending.pop_back();
            if (!root) {
                if (Folders)
                    Folders->append(current.Path);
                ++Count;
            }
            root = false;
            QString error;
            if (!ReadWalkedFolder(current.Path, entries, error)) {
                // Only the first error is kept. The folder was already counted and listed above,
                // and its siblings are still walked.
                if (FirstError.isEmpty())
                    FirstError = error;
                continue;
            }
            // Pushed in reverse, so that the stack hands them out in the order listed.
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                if (!entry->IsFolder)
                    continue;
                const QString path = JoinPath(current.Path, entry->Name);
                // The order of these tests matters: a link only waits in the map and is not marked
                // as walked yet. A destination folder is left out only inside a linked tree; one
                // reached directly is walked like any other.
                if (entry->IsLink) {
                    links.emplace(path, entry->Identity);
                } else if (current.ThroughLink && excluded.count(entry->Identity) > 0) {
                    FSkippedLinks.append(QStringLiteral("%1 (a destination folder)").arg(path));
                } else if (!walked.insert(entry->Identity).second) {
                    FSkippedLinks.append(QStringLiteral("%1 (a folder reached twice)").arg(path));
                } else {
                    pending.push_back({path, current.ThroughLink});
                }
            }
        }
        if (links.empty())
            break;
        // Path and identity are copies, so erasing the map entry on the next line does not
        // invalidate them.
        const auto [path, identity] = *links.begin();
        links.erase(links.begin());
        // The identity catches a link to an excluded folder itself, the resolved path a link to
        // some folder below it. A target refused here is not marked as walked.
        if (excluded.count(identity) > 0 || insideExcluded(path))
            FSkippedLinks.append(QStringLiteral("%1 (it leads into a destination folder)").arg(path));
        else if (!walked.insert(identity).second)
            FSkippedLinks.append(QStringLiteral("%1 (it leads to a folder walked already: a loop, a second link, or "
                                                "a folder that holds the library)")
                                     .arg(path));
        else
            pending.push_back({path, true});
    }
}

// Adds each folder below Folder to Count and, unless Folders is null, to that list. FirstError
// stays empty when every folder visited could be read.
void TDirectoryScanner::Walk(const QString& Folder, QStringList* Folders, int32_t& Count, QString& FirstError)
{
    if (FFollowFolderLinks) {
        WalkFollowingLinks(Folder, Folders, Count, FirstError);
        return;
    }
    // Depth first, each folder before its contents and siblings in the order listed; kept on an explicit stack so
    // that a deep tree cannot exhaust the thread's stack.
    std::vector<QString> pending{Folder};
    std::vector<TEntry> entries;
    bool root = true;
    while (!pending.empty()) {
        // A stop is no error: what was found so far stays and the error text is untouched, so
        // callers have to look at FStopped to tell a partial result from a whole one.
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
        if (!ReadWalkedFolder(current, entries, error)) {
            if (FirstError.isEmpty())
                FirstError = error;
            continue;
        }
        // Reversed because the last path pushed is the first one taken.
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            if (entry->IsFolder)
                pending.push_back(JoinPath(current, entry->Name));
        }
    }
}

// A missing folder gives true with an empty list, and FFolderFound tells it from an existing one.
// After false the list may still hold the folders that were reached.
bool TDirectoryScanner::GetDirectories(const QString& SearchPath)
{
    FDirList.clear();
    // Listings left from an earlier walk would answer GetFiles with an outdated state of the disk.
    FListings.clear();
    FSkippedNames.clear();
    FSkippedLinks.clear();
    FStopped = false;
    FLastError.clear();
    const TFolderState state = CheckFolderGiven(SearchPath, FLastError);
    FFolderFound = state == TFolderState::Found;
    if (!FFolderFound)
        return state != TFolderState::Failed;
    // Added exactly as given. The listings are kept under the same texts as this list, so GetFiles
    // finds them only when asked with a path in the same spelling.
    FDirList.append(SearchPath);
    int32_t count = 0;
    Walk(SearchPath, &FDirList, count, FLastError);
    return FLastError.isEmpty();
}

// Returns -1 on failure and 0 for a missing folder. Found may be null when only the number
// matters; otherwise matches are appended to it.
int32_t TDirectoryScanner::CountMatchingFiles(const QString& Directory, QStringList* Found)
{
    FLastError.clear();
    FSkippedNames.clear();
    FBrokenLinks.clear();
    FFileStatuses.clear();
    std::vector<TEntry> entries;
    bool kept = false;
    if (const auto listing = FListings.find(Directory); listing != FListings.end()) {
        // The walk read this folder moments ago, and reported its unreadable names then.
        entries = std::move(listing->Files);
        FBrokenLinks = std::move(listing->BrokenLinks);
        // A listing serves one request: its contents have been moved out, so it is removed and a
        // second request reads the disk.
        FListings.erase(listing);
        FFolderFound = kept = true;
    } else {
        const TFolderState state = CheckFolderGiven(Directory, FLastError);
        FFolderFound = state == TFolderState::Found;
        if (!FFolderFound)
            return state == TFolderState::Failed ? -1 : 0;
        if (!ReadFolder(Directory, entries, FLastError))
            return -1;
    }
    // Statuses are handed out only with a kept listing. FFileStatuses then has one item for each
    // path added to Found, in the same order; otherwise it stays empty.
    const bool statuses = kept && FReadFileStatus && Found;
    int32_t count = 0;
    const QString folder = IncludeTrailingSeparator(Directory);
    for (const TEntry& entry : entries) {
        if (entry.IsFolder || !MatchesAnyMask(entry.Name))
            continue;
        ++count;
        if (Found)
            Found->append(folder + entry.Name);
        if (statuses)
            FFileStatuses.push_back(entry.Status);
    }
    // A broken link makes the whole answer a failure, since files behind it may be missing from
    // the count. The matches already added to Found remain there.
    if (!FBrokenLinks.isEmpty()) {
        FLastError = FBrokenLinks.join(QStringLiteral("; "));
        return -1;
    }
    return count;
}

bool TDirectoryScanner::GetFiles(const QString& Directory, const QString& SupportedExtensions)
{
    FFileList.clear();
    // A collection asks with the same list for every folder: the masks are made once.
    if (!FMasksForFiles || FMaskSource != SupportedExtensions) {
        FMaskArray.clear();
        // An item without "*." gets a star in front: ".mp3" becomes "*.mp3", while "*.mp3" stays
        // as it is.
        for (const QString& item : SplitList(SupportedExtensions))
            FMaskArray.push_back(item.contains(QStringLiteral("*.")) ? item : QStringLiteral("*") + item);
        FMaskSource = SupportedExtensions;
        FMasksForFiles = true;
    }
    return CountMatchingFiles(Directory, &FFileList) >= 0;
}

int32_t TDirectoryScanner::GetNumFilesInDirectory(const QString& Directory, const QString& SupportedExtensions)
{
    FMaskArray.clear();
    // Unlike in GetFiles the items are used as they stand, without an added star: ".mp3" would
    // match only a file of exactly that name.
    for (const QString& item : SplitList(SupportedExtensions))
        FMaskArray.push_back(item);
    // FMaskArray no longer belongs to FMaskSource, so the next GetFiles must build its masks anew
    // even for the same list.
    FMasksForFiles = false;
    return CountMatchingFiles(Directory, nullptr);
}

// Counts the folders at every depth below Directory, not Directory itself. A missing folder gives
// 0, and a single folder that cannot be read turns the whole result into -1. FDirList is left as
// it was.
int32_t TDirectoryScanner::GetNumDirectoriesInDirectory(const QString& Directory)
{
    FSkippedNames.clear();
    FSkippedLinks.clear();
    FStopped = false;
    FLastError.clear();
    const TFolderState state = CheckFolderGiven(Directory, FLastError);
    FFolderFound = state == TFolderState::Found;
    if (!FFolderFound)
        return state == TFolderState::Failed ? -1 : 0;
    int32_t count = 0;
    Walk(Directory, nullptr, count, FLastError);
    return FLastError.isEmpty() ? count : -1;
}
