// Destination names: where the copy of a valid source file goes, mirrored or built from the profile's patterns
// with the file's tags, and where an ancillary file goes. Runs on the worker thread during the scan.

#include "uNewWorkerThread.h"

#include "uCommonFunctions.h"

#include <stdexcept>

namespace {

// Stands in for the extension until the target extension is put in place, so that full stops written in a
// pattern ("%album% Vol. 2") are never taken for the start of the extension.
const QString PlaceholderExtension = QStringLiteral(".???");

QString FillPlaceholders(const QString& Text, const QList<TTag>& Tags, const QString& BaseName)
{
    const TTagData data = TagDataFromTags(Tags);
    const auto track = [&](int digits) { return ZeroPad(data.TrackNumber, digits); };
    const std::pair<const char*, QString> replacements[] = {
        {"%title%", RemoveIllegalFileNameChars(data.Title)},
        {"%artist%", RemoveIllegalFileNameChars(data.Artist)},
        {"%album%", RemoveIllegalFileNameChars(data.Album)},
        {"%album artist%", RemoveIllegalFileNameChars(data.AlbumArtist)},
        {"%year%", RemoveIllegalFileNameChars(data.Year)},
        {"%genre%", RemoveIllegalFileNameChars(data.Genre)},
        {"%tracknumber%", QString::number(data.TrackNumber)},
        {"%tracknumber_nn%", track(2)},
        {"%tracknumber_nnn%", track(3)},
        {"%tracknumber_nnnn%", track(4)},
        {"%tracknumber_nnnnn%", track(5)},
        {"%disc%", QString::number(data.DiscNumber)},
        {"%filename%", BaseName},
    };
    QString result = Text;
    for (const auto& [placeholder, value] : replacements)
        result = StringReplaceAll(result, QString::fromLatin1(placeholder), value);
    return result;
}

// The part of a name built from patterns, below the destination folder: an empty folder level (a tag without a
// value) is dropped, so the name equals the one a listing of the destination gives and the copy is recognised
// next cycle. A level that climbs out of the destination folder is refused.
QString TidyRelativePath(const QString& Relative)
{
    QStringList levels;
    for (const QString& level : Relative.split(QLatin1Char('/'))) {
        if (level.isEmpty() || level == QLatin1String("."))
            continue;
        if (level == QLatin1String(".."))
            throw std::runtime_error(QStringLiteral("the name pattern leads outside the destination folder: %1")
                                         .arg(Relative)
                                         .toStdString());
        levels.append(level);
    }
    return levels.join(QLatin1Char('/'));
}

// Delphi's ChangeFileExt: the text from the last full stop of the last level on is replaced, or the extension is
// appended when there is none.
QString ChangeFileExt(const QString& Path, const QString& Extension)
{
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Path.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? Path.left(dot) : Path) + Extension;
}

} // namespace

bool TNewWorkerThread::MakeDestinationName(const TProfileData& Profile, TFileObject& File)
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
        destination = Profile.DestinationFolder + TidyRelativePath(FillPlaceholders(pattern, File.TagList, baseName));
    }

    if (!Profile.TargetExt.isEmpty() && !File.IsAncilliaryExtension) {
        const QString extension =
            Profile.TargetExt == QLatin1String(".***") ? FileExtension(File.FileName) : Profile.TargetExt;
        destination = ChangeFileExt(destination, extension);
    }
    File.DestinationFileName = destination;
    return true;
}

bool TNewWorkerThread::MakeAncillaryDestinations(const TProfileData& Profile, const TFileObject& File,
                                                 QStringList& Destinations)
{
    if (!Profile.UseCustomFolderNameFormat) {
        if (Profile.SourceFolder.size() >= File.FileName.size())
            return false;
        Destinations.append(Profile.DestinationFolder + File.FileName.mid(Profile.SourceFolder.size()));
        return true;
    }

    // The ancillary file follows the audio files of its folder (of any profile) to every folder they go to.
    const QString sourceFolder = FolderPart(File.FileName);
    const QString name = NamePart(File.FileName);
    const auto add = [&](const QString& destinationFolder) {
        const QString destination = destinationFolder + name;
        if (!Destinations.contains(destination, Qt::CaseInsensitive))
            Destinations.append(destination);
    };
    if (FAncillaryIndexActive) {
        for (const QString& destinationFolder : FAncillaryIndex.value(sourceFolder))
            add(destinationFolder);
    } else {
        for (const auto& file : FSourceFileList) {
            if (ScanInterrupted())
                break;
            // An audio file without a destination name goes nowhere, and neither does its companion.
            if (file->IsAncilliaryExtension || file->DestinationFileName.isEmpty() ||
                FolderPart(file->FileName) != sourceFolder)
                continue;
            add(FolderPart(file->DestinationFileName));
        }
    }
    return !Destinations.isEmpty();
}
