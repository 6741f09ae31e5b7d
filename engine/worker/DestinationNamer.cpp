// Destination names: where the copy of a valid source file goes, mirrored or built from the profile's patterns
// with the file's tags, and where an ancillary file goes.
//
// Every level of a name below the destination folder is made to fit the destination's file system (its longest
// name in bytes): a level that is too long is cut at a character boundary and marked with a short hash of the
// whole level, the extension kept. On FAT, exFAT and NTFS, or where the profile asks for it, the names are made
// safe for those systems as well (SafeNames.h). The outcome depends only on the text, the limits and where the
// destination folder lies on its drive, so every cycle makes the same name, and the name a listing of the
// destination gives back is the name the cycle wanted.

#include "DestinationNamer.h"

#include "CommonTypes.h"
#include "FileEntry.h"
#include "FileSystem.h"
#include "MountTable.h"
#include "PathParts.h"
#include "ProfileData.h"
#include "ProfileTexts.h"
#include "SafeNames.h"
#include "TagData.h"
#include "TextHelpers.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No common file system takes longer names; some (vfat) report a larger figure that counts something else.
constexpr int32_t DefaultNameLimit = 255;

// Stands in for the extension until the target extension is put in place, so that full stops written in a
// pattern ("%album% Vol. 2") are never taken for the start of the extension.
const QString PlaceholderExtension = QStringLiteral(".???");

QString FillPlaceholders(const QString& Text, const QList<TTag>& Tags, const QString& BaseName)
{
    if (!Text.contains(QLatin1Char('%')))
        return Text;
    const TTagData data = TagDataFromTags(Tags);
    const auto track = [&](int digits) { return ZeroPad(data.TrackNumber, digits); };
    // Each value is made only when its placeholder is still in the text: names are made for every file of every
    // cycle, and most patterns use two or three of these. The order of the replacements stays as it is, since a
    // value put in early may itself hold a later placeholder.
    const std::pair<QLatin1StringView, std::function<QString()>> replacements[] = {
        {QLatin1StringView("%title%"), [&] { return RemoveIllegalFileNameChars(data.Title); }},
        {QLatin1StringView("%artist%"), [&] { return RemoveIllegalFileNameChars(data.Artist); }},
        {QLatin1StringView("%album%"), [&] { return RemoveIllegalFileNameChars(data.Album); }},
        {QLatin1StringView("%album artist%"), [&] { return RemoveIllegalFileNameChars(data.AlbumArtist); }},
        {QLatin1StringView("%year%"), [&] { return RemoveIllegalFileNameChars(data.Year); }},
        {QLatin1StringView("%genre%"), [&] { return RemoveIllegalFileNameChars(data.Genre); }},
        {QLatin1StringView("%tracknumber%"), [&] { return QString::number(data.TrackNumber); }},
        {QLatin1StringView("%tracknumber_nn%"), [&] { return track(2); }},
        {QLatin1StringView("%tracknumber_nnn%"), [&] { return track(3); }},
        {QLatin1StringView("%tracknumber_nnnn%"), [&] { return track(4); }},
        {QLatin1StringView("%tracknumber_nnnnn%"), [&] { return track(5); }},
        {QLatin1StringView("%disc%"), [&] { return QString::number(data.DiscNumber); }},
        {QLatin1StringView("%filename%"), [&] { return BaseName; }},
    };
    QString result = Text;
    for (const auto& [placeholder, value] : replacements) {
        if (result.contains(placeholder))
            result.replace(placeholder, value(), Qt::CaseSensitive);
    }
    return result;
}

// The part of a name built from patterns, below the destination folder: an empty folder level (a tag without a
// value) is dropped, so the name equals the one a listing of the destination gives and the copy is recognised
// next cycle. A level that climbs out of the destination folder is refused: nullopt, with the reason in Error.
std::optional<QString> TidyRelativePath(const QString& Relative, QString& Error)
{
    // Most names have nothing to tidy: no empty level, no "." or "..", so they are taken as they are.
    bool tidy = !Relative.isEmpty();
    for (qsizetype start = 0; tidy && start <= Relative.size();) {
        qsizetype end = Relative.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = Relative.size();
        const QStringView level = QStringView(Relative).mid(start, end - start);
        tidy = !level.isEmpty() && level != QLatin1String(".") && level != QLatin1String("..");
        start = end + 1;
    }
    if (tidy)
        return Relative;
    QStringList levels;
    for (const QString& level : Relative.split(QLatin1Char('/'))) {
        if (level.isEmpty() || level == QLatin1String("."))
            continue;
        if (level == QLatin1String("..")) {
            Error = QStringLiteral("the name pattern leads outside the destination folder: %1").arg(Relative);
            return std::nullopt;
        }
        levels.append(level);
    }
    return levels.join(QLatin1Char('/'));
}

// The path with another extension: the text from the last full stop of the last level on is replaced, or the
// extension is appended when there is none (a full stop in a folder's name is no extension).
QString ChangeFileExt(const QString& Path, const QString& Extension)
{
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Path.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? Path.left(dot) : Path) + Extension;
}

} // namespace

bool TDestinationNamer::MakesSafeNames(const TProfileData& Profile)
{
    return Profile.UseSafeFileNames || DestinationFacts(Profile.DestinationFolder).FatOrNtfs;
}

QString TDestinationNamer::FitDestinationName(const TProfileData& Profile, const QString& Path)
{
    const QString& folder = Profile.DestinationFolder;
    if (!Path.startsWith(folder) || Path.size() == folder.size())
        return Path;
    const TDestinationFacts facts = DestinationFacts(folder);
    if (Profile.UseSafeFileNames || facts.FatOrNtfs) {
        const TNameLimits limits{facts.FatOrNtfs ? facts.DriverNameLimit : facts.NameLimit, SafeNameUnits,
                                 facts.AsciiOnly};
        if (IsSafePath(QStringView(Path).mid(folder.size()), limits, facts.DevicePathUnits))
            return Path;
        return folder + SafePathLevels(Path.mid(folder.size()).split(QLatin1Char('/')), limits, facts.DevicePathUnits)
                            .join(QLatin1Char('/'));
    }
    const int32_t limit = facts.NameLimit;
    // A UTF-16 unit takes at most three bytes in UTF-8 (a pair of them four): a level that short fits unmeasured.
    bool fits = true;
    for (qsizetype start = folder.size(); fits && start <= Path.size();) {
        qsizetype end = Path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = Path.size();
        fits = (end - start) * 3 <= limit;
        start = end + 1;
    }
    if (fits)
        return Path;
    QStringList levels = Path.mid(folder.size()).split(QLatin1Char('/'));
    for (qsizetype index = 0; index < levels.size(); ++index)
        levels[index] = FitNameLevel(levels.at(index), {limit, 0}, index == levels.size() - 1);
    return folder + levels.join(QLatin1Char('/'));
}

TDestinationNamer::TDestinationFacts TDestinationNamer::DestinationFacts(const QString& DestinationFolder)
{
    const auto known = FDestinationFacts.constFind(DestinationFolder);
    if (known != FDestinationFacts.constEnd())
        return *known;

    TDestinationFacts facts;
    const QByteArray folder = NativePath(AddLongPathPrefix(DestinationFolder));
    const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (limit > 0)
        facts.NameLimit = int32_t(std::min<long>(limit, DefaultNameLimit));

    // FAT, exFAT and NTFS by what the system says of the folder: the kernel's driver by statfs, a FUSE driver by
    // the mount table (statfs tells every FUSE driver alike), which also gives where the drive's tree begins.
    const QString canonical = CanonicalFolder(DestinationFolder);
    const std::optional<TMountEntry> mount = MountOfPath(ExcludeTrailingSeparator(canonical));
    facts.FatOrNtfs = StatfsSaysFatOrNtfs(folder) || (mount && IsFatOrNtfs(*mount));
    if (facts.FatOrNtfs) {
        // These drivers count bytes for names of 255 UTF-16 units (vfat reports six bytes a unit): the units are
        // the limit there.
        facts.DriverNameLimit = limit > 0 ? int32_t(std::min<long>(limit, 4 * SafeNameUnits)) : DefaultNameLimit;
        facts.DevicePathUnits =
            mount && canonical.startsWith(mount->MountPoint)
                ? int32_t(canonical.size() - (mount->MountPoint == QLatin1String("/") ? 0 : mount->MountPoint.size()))
                : 1;
    }
    // Said once, and again when the folder moves to another drive: it explains names that differ from the source's.
    const auto said = FFatOrNtfsSaid.constFind(DestinationFolder);
    if (said == FFatOrNtfsSaid.constEnd() || *said != facts.FatOrNtfs) {
        if (facts.FatOrNtfs || said != FFatOrNtfsSaid.constEnd())
            FContext.Log(
                facts.FatOrNtfs
                    ? QStringLiteral("Destination folder on FAT, exFAT or NTFS (%1), its names are made for "
                                     "it: %2")
                          .arg(mount ? mount->Type : QStringLiteral("by statfs"), DestinationFolder)
                    : QStringLiteral("Destination folder no longer on FAT, exFAT or NTFS: %1").arg(DestinationFolder),
                etINFO);
        FFatOrNtfsSaid.insert(DestinationFolder, facts.FatOrNtfs);
    }

    // Whether names that differ in case name one file (vfat, exFAT, a case-folding folder): found out once per
    // folder by a file that lives for a moment. Nothing can be learnt from a folder that cannot be written to,
    // and nothing can be written there either, so exact comparison is then as good as any.
    struct stat status = {};
    const bool probes = !FIgnoresCaseForTesting && ::stat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode);
    const QByteArray identity =
        QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino));
    const QByteArray base = folder.endsWith('/') ? folder : folder + '/';
    if (FIgnoresCaseForTesting) {
        facts.IgnoresCase = FIgnoresCaseForTesting(DestinationFolder);
    } else if (probes) {
        const auto probed = FCaseProbes.constFind(identity);
        if (probed != FCaseProbes.constEnd()) {
            facts.IgnoresCase = *probed;
        } else {
            // The probe's name in upper case is looked for, not compared by inode: a FUSE file system (fusefat,
            // an exFAT driver) may number every name of one file apart. The name is drawn afresh while its other
            // case is there already, so that only the probe itself can make it appear.
            QByteArray name;
            for (int attempt = 0; attempt < 4 && name.isEmpty(); ++attempt) {
                name = ".qmcase-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".tmp";
                if (EntryExists(base + name.toUpper()))
                    name.clear();
            }
            if (!name.isEmpty() &&
                TFileDescriptor(::open((base + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))
                    .valid()) {
                facts.IgnoresCase = EntryExists(base + name.toUpper());
                ::unlink((base + name).constData());
                FCaseProbes.insert(identity, facts.IgnoresCase);
            }
        }
    }
    // Whether the driver takes names outside ASCII (fusefat does not, nor vfat mounted with iocharset=ascii): found
    // out in the same way, by a name with an accent. Only a folder that takes the plain name tells anything by
    // refusing the other.
    if (facts.FatOrNtfs && probes) {
        const auto probed = FAsciiProbes.constFind(identity);
        if (probed != FAsciiProbes.constEnd()) {
            facts.AsciiOnly = *probed;
        } else {
            const auto made = [](const QByteArray& Path) {
                TFileDescriptor file(::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                if (!file.valid())
                    return false;
                file.reset();
                ::unlink(Path.constData());
                return true;
            };
            const QByteArray name =
                base + ".qmname-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            if (made(name + "-\xc3\xa9.tmp"))
                FAsciiProbes.insert(identity, false);
            else if (made(name + ".tmp"))
                FAsciiProbes.insert(identity, facts.AsciiOnly = true);
        }
    }
    FDestinationFacts.insert(DestinationFolder, facts);
    return facts;
}

QHash<QString, QString> TDestinationNamer::CaseFoldedDestinations(const QSet<QString>& Destinations)
{
    FCaseIgnoringProfiles.clear();
    for (const auto& profile : FContext.Settings().Profiles())
        if (profile->ProfileEnabled && DestinationFacts(profile->DestinationFolder).IgnoresCase)
            FCaseIgnoringProfiles.insert(profile->ID);
    // Read afresh by the next cycle's naming, as after the collision check.
    FDestinationFacts.clear();
    QHash<QString, QString> folded;
    if (FCaseIgnoringProfiles.isEmpty())
        return folded;
    folded.reserve(Destinations.size());
    for (const QString& destination : Destinations)
        folded.insert(destination.toCaseFolded(), destination);
    return folded;
}

bool TDestinationNamer::MakeDestinationName(const TProfileData& Profile, TFileEntry& File, QString* Error)
{
    const QString fileName = NamePart(File.FileName);
    const QString baseName = ChangeFileExt(fileName, QString());
    const qsizetype sourceLength = Profile.SourceFolder.size();
    if (sourceLength >= File.FileName.size())
        return false;
    const QString relative = File.FileName.mid(sourceLength);
    QString destination = Profile.DestinationFolder + relative;

    if (Profile.UseCustomFolderNameFormat || Profile.UseCustomFileNameFormat) {
        QString pattern = Profile.UseCustomFolderNameFormat ? Profile.CustomFolderNameFormat : FolderPart(relative);
        if (!pattern.isEmpty() && !pattern.endsWith(QLatin1Char('/')))
            pattern += QLatin1Char('/');
        pattern += Profile.UseCustomFileNameFormat ? Profile.CustomFileNameFormat : baseName;
        pattern += PlaceholderExtension;
        // Only the part below the destination folder is a pattern; the folder itself is taken as it stands.
        QString refusal;
        const std::optional<QString> below =
            TidyRelativePath(FillPlaceholders(pattern, File.TagList, baseName), refusal);
        if (!below) {
            if (Error)
                *Error = refusal;
            return false;
        }
        destination = Profile.DestinationFolder + *below;
    }

    if (!Profile.TargetExt.isEmpty() && !File.IsAncilliaryExtension) {
        const QString extension =
            Profile.TargetExt == QLatin1String(".***") ? FileExtension(File.FileName) : Profile.TargetExt;
        destination = ChangeFileExt(destination, extension);
    }
    File.DestinationFileName = FitDestinationName(Profile, destination);
    if (TFactsCache* cache = FContext.FactsCache())
        File.DestinationFileName = cache->SharedCopyPath(File.DestinationFileName);
    return true;
}

uint64_t TDestinationNamer::NamingKey(const TProfileData& Profile)
{
    const auto known = FNamingKeys.constFind(Profile.ID);
    if (known != FNamingKeys.constEnd())
        return *known;
    // Everything a pattern name depends on besides the file's path and tags (which the file's stamp covers). The
    // first part names the way names are made: it changes whenever that does, so names cached by an older version
    // of the program are made afresh.
    const TDestinationFacts facts = DestinationFacts(Profile.DestinationFolder);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QString parts[] = {
        QStringLiteral("pattern names 1"), Profile.SourceFolder,
        Profile.DestinationFolder,         QString::number(int(Profile.UseCustomFolderNameFormat)),
        Profile.CustomFolderNameFormat,    QString::number(int(Profile.UseCustomFileNameFormat)),
        Profile.CustomFileNameFormat,      Profile.TargetExt,
        QString::number(facts.NameLimit),
    };
    for (const QString& part : parts) {
        hash.addData(part.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
    }
    // Only where names are made safe, so that the names cached for other profiles stay valid.
    if (Profile.UseSafeFileNames || facts.FatOrNtfs)
        for (const int32_t part :
             {int32_t(facts.FatOrNtfs), facts.DriverNameLimit, facts.DevicePathUnits, int32_t(facts.AsciiOnly)}) {
            hash.addData(QByteArray::number(part));
            hash.addData(QByteArrayView("\0", 1));
        }
    const QByteArray digest = hash.result();
    uint64_t key = 0;
    for (int index = 0; index < 8; ++index)
        key = (key << 8) | uint8_t(digest.at(index));
    FNamingKeys.insert(Profile.ID, key);
    return key;
}

bool TDestinationNamer::MakeAncillaryDestinations(const TProfileData& Profile, const TFileEntry& File,
                                                  const TFileEntryList& Sources, QStringList& Destinations)
{
    if (!Profile.UseCustomFolderNameFormat) {
        if (Profile.SourceFolder.size() >= File.FileName.size())
            return false;
        Destinations.append(
            FitDestinationName(Profile, Profile.DestinationFolder + File.FileName.mid(Profile.SourceFolder.size())));
        return true;
    }

    // The ancillary file follows the audio files of its folder (of any profile) to every folder they go to.
    const QString sourceFolder = FolderPart(File.FileName);
    const QString name = NamePart(File.FileName);
    const auto add = [&](const QString& destinationFolder) {
        // The folder is an audio file's, fitted already; only the ancillary file's own name may need it.
        const QString destination = FitDestinationName(Profile, destinationFolder + name);
        if (!Destinations.contains(destination, Qt::CaseInsensitive))
            Destinations.append(destination);
    };
    if (FAudioFoldersIndexed) {
        for (const QString& destinationFolder : FAudioFolders.value(sourceFolder))
            add(destinationFolder);
    } else {
        for (const auto& file : Sources) {
            if (FContext.Interrupted())
                break;
            // An audio file without a destination name goes nowhere, and neither does its companion.
            if (file->IsAncilliaryExtension || file->DestinationFileName.isEmpty() ||
                FolderPart(file->FileName) != sourceFolder)
                continue;
            add(FolderPart(file->DestinationFileName));
        }
    }
    // A playlist beside no audio (a folder of playlists) keeps its place in the tree; its entries lead to the
    // copies wherever the pattern put them.
    if (Destinations.isEmpty() && FPlaylists.IsRewrittenPlaylist(File) &&
        Profile.SourceFolder.size() < File.FileName.size())
        Destinations.append(
            FitDestinationName(Profile, Profile.DestinationFolder + File.FileName.mid(Profile.SourceFolder.size())));
    return !Destinations.isEmpty();
}

void TDestinationNamer::IndexAudioFolders(const TFileEntryList& Sources)
{
    FAudioFolders.clear();
    for (const auto& file : Sources) {
        if (file->IsAncilliaryExtension || file->DestinationFileName.isEmpty())
            continue;
        QStringList& folders = FAudioFolders[FolderPart(file->FileName)];
        const QString destinationFolder = FolderPart(file->DestinationFileName);
        if (!folders.contains(destinationFolder))
            folders.append(destinationFolder);
    }
    FAudioFoldersIndexed = true;
}

void TDestinationNamer::ForgetAudioFolders()
{
    FAudioFoldersIndexed = false;
    FAudioFolders.clear();
}
