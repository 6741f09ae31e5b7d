/*
 * Compares a destination with the configured profiles' source folders in order, stopping at the
 * first overlap, and words the reason from that folder.
 */
#include "FolderOverlap.h"

#include "FileSystem.h"

QString OverlappedSource(const TApplicationSettings& Settings, const TProfileData& Profile)
{
    for (const auto& other : Settings.Profiles())
        if (FoldersOverlap(Profile.DestinationFolder, other->SourceFolder))
            return other->SourceFolder;
    return QString();
}

QString OverlapReason(const QString& Source)
{
    return QStringLiteral("it overlaps the source folder %1").arg(Source);
}
