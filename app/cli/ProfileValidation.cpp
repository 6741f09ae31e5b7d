#include "ProfileValidation.h"

#include "FileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

QString FolderMissingText(TFolderProblem Problem, const QString& Folder)
{
    return (Problem == TFolderProblem::fpSourceMissing
                ? QStringLiteral("The source folder doesn't exist: %1 (add --create to create it)")
                : QStringLiteral("The destination folder doesn't exist: %1 (add --create to create it)"))
        .arg(Folder);
}

QString FolderNotCreatedText(const QString& Folder)
{
    return QStringLiteral("The folder could not be created: %1").arg(Folder);
}

namespace {

TFolderValidation Refused(TFolderProblem Problem, const QString& Message, const QString& Folder = QString())
{
    TFolderValidation result;
    result.Problem = Problem;
    result.Folder = Folder;
    result.Message = Message;
    return result;
}

// A missing folder: created when the decision says so. Nothing when it exists or was made.
std::optional<TFolderValidation> SettleMissing(TFolderProblem Problem, const QString& Folder,
                                               const TCreateFolderDecision& CreateMissing)
{
    if (QFileInfo(Folder).isDir())
        return std::nullopt;
    if (!CreateMissing || !CreateMissing(Problem, Folder))
        return Refused(Problem, QString(), Folder);
    if (!QDir().mkpath(Folder) || !QFileInfo(Folder).isDir())
        return Refused(TFolderProblem::fpNotCreated, FolderNotCreatedText(Folder), Folder);
    return std::nullopt;
}

} // namespace

TFolderValidation ValidateProfileFolders(const QString& SourceFolder, const QString& DestinationFolder,
                                         const TCreateFolderDecision& CreateMissing, bool DestinationAfterCreatedSource)
{
    const QString separator = QStringLiteral("/");
    const QString source = IncludeTrailingSeparator(SourceFolder);
    const QString destination = IncludeTrailingSeparator(DestinationFolder);
    if (source == separator || destination == separator || SourceFolder.isEmpty() || DestinationFolder.isEmpty())
        return Refused(TFolderProblem::fpEmpty, FolderEmptyText);
    if (!source.startsWith(separator) || !destination.startsWith(separator))
        return Refused(TFolderProblem::fpNotAbsolute, FolderNotAbsoluteText);
    // Compared also where links lead, before anything is created: a source reached through a link with the
    // destination inside the folder it leads to would have every run convert the last run's copies again, one
    // level deeper each time.
    if (FoldersOverlap(source, destination))
        return Refused(TFolderProblem::fpNested, FolderNestedText);
    const bool sourceExisted = QFileInfo(source).isDir();
    if (auto refused = SettleMissing(TFolderProblem::fpSourceMissing, source, CreateMissing))
        return *refused;
    if (!sourceExisted && !DestinationAfterCreatedSource)
        return {true, TFolderProblem::fpNone, QString(), QString()};
    if (auto refused = SettleMissing(TFolderProblem::fpDestinationMissing, destination, CreateMissing))
        return *refused;
    return {true, TFolderProblem::fpNone, QString(), QString()};
}
