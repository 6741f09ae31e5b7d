/*
 * Matches paths against the two sets by case-sensitive string comparison: exact parent for
 * folders, prefix for trees.
 */
#include "CycleScope.h"

#include "FileSystem.h"
#include "PathParts.h"

namespace {

QStringList Below(const QSet<QString>& Folders, const QString& Root)
{
    // The separator keeps "/music2/" from matching Root "/music", while Root's own entry "/music/"
    // still matches.
    const QString root = IncludeTrailingSeparator(Root);
    QStringList found;
    for (const QString& folder : Folders)
        if (folder.startsWith(root))
            found.append(folder);
    // QSet iterates in arbitrary order; sorting makes the result repeatable.
    found.sort();
    return found;
}

} // namespace

bool TCycleScope::Covers(const QString& Path) const
{
    if (Folders.contains(FolderPart(Path)))
        return true;
    // The trailing "/" lets "/m/a/" cover "/m/a/b/x" but not "/m/ab/x".
    for (const QString& tree : Trees)
        if (Path.startsWith(tree))
            return true;
    return false;
}

QStringList TCycleScope::FoldersBelow(const QString& Root) const
{
    return Below(Folders, Root);
}

QStringList TCycleScope::TreesBelow(const QString& Root) const
{
    return Below(Trees, Root);
}
