#pragma once
// TCycleScope: the source folders a short cycle reads, as the folder watch reported them: folders whose own files
// changed (read without the folders below them) and folders that appeared (read whole). A short cycle collects,
// names, cleans up and judges only the files these folders hold, and the copies made from them.
//
// Owner: the replication worker, one per short cycle. Threads: the worker thread.

#include <QSet>
#include <QString>
#include <QStringList>

struct TCycleScope {
    QSet<QString> Folders; // each with a trailing "/"
    QSet<QString> Trees;   // each with a trailing "/"

    bool Empty() const { return Folders.isEmpty() && Trees.isEmpty(); }
    // Whether a file lies in one of the folders (directly) or anywhere below one of the trees.
    bool Covers(const QString& Path) const;
    // The folders and trees below Root (a profile's source folder).
    QStringList FoldersBelow(const QString& Root) const;
    QStringList TreesBelow(const QString& Root) const;
    bool Touches(const QString& Root) const { return !FoldersBelow(Root).isEmpty() || !TreesBelow(Root).isEmpty(); }
};
