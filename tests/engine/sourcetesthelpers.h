#pragma once
// Helpers of the scanning tests: files with names that are raw bytes, and trees the system cannot walk whole.

#include "testutils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sourcetesthelpers {

inline void Touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    ASSERT_TRUE(testutils::WriteFile(path, content)) << path.toStdString();
}

// A file or folder whose name is raw bytes (for example not valid UTF-8) inside a folder, removed again when the
// object goes: the scratch home's own clean-up cannot name it.
class TRawEntry {
public:
    TRawEntry(const QString& folder, const QByteArray& name, bool asFolder, const QByteArray& content = QByteArray())
        : FPath(QFile::encodeName(folder) + name), FFolder(asFolder)
    {
        if (asFolder) {
            EXPECT_EQ(::mkdir(FPath.constData(), 0755), 0);
            return;
        }
        const int file = ::open(FPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(file, 0);
        if (!content.isEmpty()) {
            EXPECT_EQ(::write(file, content.constData(), size_t(content.size())), ssize_t(content.size()));
        }
        ::close(file);
    }
    ~TRawEntry()
    {
        if (FFolder)
            ::rmdir(FPath.constData());
        else
            ::unlink(FPath.constData());
    }
    TRawEntry(const TRawEntry&) = delete;
    TRawEntry& operator=(const TRawEntry&) = delete;

private:
    QByteArray FPath;
    bool FFolder;
};

inline bool RawEntryExists(const QString& folder, const QByteArray& name)
{
    struct stat status = {};
    return ::lstat((QFile::encodeName(folder) + name).constData(), &status) == 0;
}

// A chain of nested folders below Folder whose full path is longer than the system accepts, so that a walk meets a
// folder it cannot open. Made level by level through descriptors; the destructor takes it down again.
class TTooDeepTree {
public:
    explicit TTooDeepTree(const QString& Folder) : FFolder(QFile::encodeName(Folder))
    {
        int parent = ::open(FFolder.constData(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(parent, 0);
        for (int level = 0; level * (FLevel.size() + 1) < PATH_MAX + 256; ++level) {
            EXPECT_EQ(::mkdirat(parent, FLevel.constData(), 0755), 0);
            const int child = ::openat(parent, FLevel.constData(), O_RDONLY | O_DIRECTORY);
            EXPECT_GE(child, 0);
            ::close(parent);
            parent = child;
            ++FDepth;
        }
        ::close(parent);
    }
    ~TTooDeepTree()
    {
        // Deepest first, each level reached through the descriptor of its parent.
        for (int depth = FDepth; depth > 0; --depth) {
            int parent = ::open(FFolder.constData(), O_RDONLY | O_DIRECTORY);
            for (int level = 0; level < depth - 1; ++level) {
                const int child = ::openat(parent, FLevel.constData(), O_RDONLY | O_DIRECTORY);
                ::close(parent);
                parent = child;
            }
            ::unlinkat(parent, FLevel.constData(), AT_REMOVEDIR);
            ::close(parent);
        }
    }
    TTooDeepTree(const TTooDeepTree&) = delete;
    TTooDeepTree& operator=(const TTooDeepTree&) = delete;

private:
    QByteArray FFolder;
    QByteArray FLevel = QByteArray(200, 'd');
    int FDepth = 0;
};

} // namespace sourcetesthelpers
