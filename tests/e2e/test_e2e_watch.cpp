// The real program's --headless over a watched library: a change is mirrored by a short scan of the folder it
// happened in, with no full scan, and a deleted source's copy goes the same way.

#include "e2e_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using ::testing::HasSubstr;

namespace {

class HeadlessWatch : public e2e::TMirrorTest {};

TEST_F(HeadlessWatch, ANewFolderAndADeletedFileAreMirroredByShortScans)
{
    const e2e::TTrack track = e2e::SampleLibrary()[1];
    ASSERT_EQ(e2e::MakeLibrary(Source, {track}), QString());
    AddProfile({QStringLiteral("--copy-same-format")});
    const auto headless = Home.Start({QStringLiteral("--headless"), QStringLiteral("--verbose")});
    QString err;
    ASSERT_TRUE(e2e::WaitForError(*headless, QStringLiteral("<<CheckForNewAndModifiedSourceFiles"), err, 60000))
        << Text(err.right(3000));
    const int fullScans = int(err.count(QStringLiteral(">>GetAllValidSourceFiles")));

    // A folder with no playlist of its own: the short scan answers it alone.
    ASSERT_TRUE(QDir().mkpath(Source + QStringLiteral("Noon")));
    ASSERT_TRUE(QFile::copy(Source + track.Path, Source + QStringLiteral("Noon/03 Noon.mp3")));
    const QString copy = Destination + QStringLiteral("Noon/03 Noon.mp3");
    ASSERT_TRUE(e2e::WaitForError(*headless, QStringLiteral("Changes in 1 folder(s), scanning them"), err, 60000))
        << Text(err.right(3000));
    for (int i = 0; i < 600 && !QFileInfo::exists(copy); ++i)
        headless->waitForFinished(50);
    EXPECT_TRUE(QFileInfo::exists(copy)) << Text(err + QString::fromUtf8(headless->readAllStandardError()));

    ASSERT_TRUE(QFile::remove(Source + QStringLiteral("Noon/03 Noon.mp3")));
    for (int i = 0; i < 600 && QFileInfo::exists(copy); ++i)
        headless->waitForFinished(50);
    EXPECT_FALSE(QFileInfo::exists(copy));

    const e2e::TRunResult ended = e2e::Terminate(*headless);
    err += ended.Err;
    EXPECT_TRUE(ended.Finished && !ended.Crashed);
    EXPECT_EQ(ended.ExitCode, 0);
    // Each short scan collects its folder alone; none of them was a full one.
    EXPECT_THAT(Text(err), HasSubstr("Changes in 1 folder(s), scanning them"));
    EXPECT_EQ(int(err.count(QStringLiteral("Getting files from source folder"))), fullScans + 2)
        << Text(err.right(4000));
}

} // namespace
