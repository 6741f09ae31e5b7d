/*
 * Slices paths at the last "/" or full stop found.
 */
#include "PathParts.h"

QString FileExtension(const QString& Path)
{
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Path.lastIndexOf(QLatin1Char('.'));
    // "/a.b/c" compares 2 > 4: empty.
    return dot > slash ? Path.mid(dot) : QString();
}

QString FolderPart(const QString& Path)
{
    // No "/" gives -1 + 1 = 0: empty here, everything in NamePart.
    return Path.left(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString NamePart(const QString& Path)
{
    return Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
}
