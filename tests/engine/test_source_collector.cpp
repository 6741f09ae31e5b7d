// TSourceCollector on its own: a whole collection (names from tags, ancillary files beside the audio they go with,
// a folder of playlists), a collection cut short, and a profile whose destination lies inside its source.

#include "SourceCollector.h"

#include "DestinationNamer.h"
#include "FileEntryList.h"
#include "LibraryWalker.h"
#include "ParallelWork.h"
#include "PlaylistMirror.h"
#include "partcontext.h"
#include "sourcetesthelpers.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace workerfixture;
using sourcetesthelpers::Touch;

namespace {

class SourceCollector : public ::testing::Test {
protected:
    void SetUp() override { FTree = MakeTree(); }
    void Start(const std::vector<TProfileData>& Profiles)
    {
        FProfiles = SaveProfiles(Profiles);
        FParts = std::make_unique<partcontext::TParts>();
    }
    // Each listed file (below the source folder) with its destination (below the destination folder), sorted.
    QStringList Listed() const
    {
        QStringList listed;
        for (const auto& file : FParts->Sources)
            listed.append(file->FileName.mid(FTree.Source.size()) + " -> " +
                          file->DestinationFileName.mid(FTree.Destination.size()));
        listed.sort();
        return listed;
    }

    TTree FTree;
    std::vector<TProfileData> FProfiles;
    std::unique_ptr<partcontext::TParts> FParts;
};

TEST_F(SourceCollector, AncillaryFilesGoWhereverTheirAudioGoes)
{
    // One folder of two albums: its cover goes to both; a folder of playlists keeps its playlist, not its cover.
    WriteAudio(FTree.Source + "Mixed/1.flac", {{"album", "Tide"}});
    WriteAudio(FTree.Source + "Mixed/2.flac", {{"album", "Dusk"}});
    Touch(FTree.Source + "Mixed/cover.jpg");
    Touch(FTree.Source + "Lists/all.m3u");
    Touch(FTree.Source + "Lists/cover.jpg");
    Touch(FTree.Source + "Mixed/notes.txt");
    TProfileData profile = ProfileFor(FTree);
    profile.UseCustomFolderNameFormat = true;
    profile.CustomFolderNameFormat = "%album%";
    Start({profile});
    FParts->Collector.Collect();

    const QStringList expected = {"Lists/all.m3u -> Lists/all.m3u", "Mixed/1.flac -> Tide/1.mp3",
                                  "Mixed/2.flac -> Dusk/2.mp3", "Mixed/cover.jpg -> Dusk/cover.jpg",
                                  "Mixed/cover.jpg -> Tide/cover.jpg"};
    EXPECT_EQ(Listed(), expected);
    // Every copy of the cover is a whole entry of its own, with the source's facts.
    for (const auto& file : FParts->Sources) {
        EXPECT_GE(file->Size, 0) << file->FileName.toStdString();
        EXPECT_GT(file->FileDateTime, 0) << file->FileName.toStdString();
    }
    const TProfileScanState state = FParts->Collector.ScanStates().value(FProfiles.front().ID);
    EXPECT_TRUE(state.SourceReadable);
    EXPECT_EQ(state.CollectedFiles, 5) << "of the mirrored types (no notes.txt), before any filter";
    EXPECT_EQ(FParts->Harness.Shared.ValidSourceFileCount.load(), 5);
    EXPECT_TRUE(FParts->Harness.Shared.WorkerStatusText().isEmpty());
}

TEST_F(SourceCollector, TagsReadOnSeveralThreadsNameEachFileByItsOwn)
{
    // Enough files for the tags to be read ahead on several threads; each file's name must come from its own tags,
    // the same as a second collection that takes them from the facts cache, and the same as tags read one by one.
    QStringList expected;
    for (int i = 0; i < 96; ++i) {
        const QString title = QStringLiteral("Title %1").arg(i, 3, 10, QLatin1Char('0'));
        const QString album = QStringLiteral("Album %1").arg(i % 7);
        const QString source = QStringLiteral("in/%1.flac").arg(i, 3, 10, QLatin1Char('0'));
        WriteAudio(FTree.Source + source, {{"title", title}, {"album", album}});
        expected.append(source + " -> " + album + "/" + title + ".mp3");
    }
    expected.sort();
    TProfileData profile = ProfileFor(FTree);
    profile.UseCustomFolderNameFormat = true;
    profile.CustomFolderNameFormat = "%album%";
    profile.UseCustomFileNameFormat = true;
    profile.CustomFileNameFormat = "%title%";
    Start({profile});
    FParts->Collector.Collect();
    EXPECT_EQ(Listed(), expected);
    if (ParallelWorkThreads() > 1) {
        EXPECT_TRUE(FParts->Logged(etDEBUG).filter(QStringLiteral("Read the tags of 96 files ahead")).size() == 1)
            << FParts->Logged(etDEBUG).join(QLatin1Char('\n')).toStdString();
    }
    FParts->Collector.Collect();
    EXPECT_EQ(Listed(), expected);

    // A single file to read again is read by the filter pass itself, one file at a time, with the same outcome.
    WriteAudio(FTree.Source + "in/000.flac", {{"title", "Retitled"}, {"album", "Album 0"}});
    expected.replaceInStrings(QStringLiteral("in/000.flac -> Album 0/Title 000.mp3"),
                              QStringLiteral("in/000.flac -> Album 0/Retitled.mp3"));
    expected.sort();
    FParts->Collector.Collect();
    EXPECT_EQ(Listed(), expected);
}

TEST_F(SourceCollector, ACollectionCutShortLeavesNothingThatLooksWhole)
{
    for (int file = 0; file < 5; ++file)
        WriteAudio(FTree.Source + QStringLiteral("%1.flac").arg(file));
    Start({ProfileFor(FTree)});
    // A user command arrives while the filters run.
    int paced = 0;
    FParts->Context.Pace = [&] {
        if (++paced == 2)
            FParts->Interrupt = true;
    };
    FParts->Collector.Collect();
    EXPECT_TRUE(FParts->Sources.empty());
    const TProfileScanState state = FParts->Collector.ScanStates().value(FProfiles.front().ID);
    EXPECT_FALSE(state.SourceReadable);
    EXPECT_EQ(state.Reason, QStringLiteral("the scan was interrupted"));
    EXPECT_EQ(FParts->Harness.Shared.ValidSourceFileCount.load(), 5) << "an interrupted scan reports how far it got";

    // The next collection starts afresh.
    FParts->Interrupt = false;
    FParts->Context.Pace = [] {};
    FParts->Collector.Collect();
    EXPECT_EQ(FParts->Sources.size(), 5u);
    EXPECT_TRUE(FParts->Collector.ScanStates().value(FProfiles.front().ID).SourceReadable);
}

TEST_F(SourceCollector, ADestinationInsideItsSourceGetsNothing)
{
    WriteAudio(FTree.Source + "a.flac");
    TProfileData inside = ProfileFor(FTree);
    inside.DestinationFolder = FTree.Source + "copies/";
    QDir().mkpath(inside.DestinationFolder);
    Start({inside, ProfileFor(FTree)});
    FParts->Collector.Collect();

    const int32_t id = FProfiles.front().ID;
    EXPECT_EQ(FParts->Collector.OverlappingProfiles(), QSet<int32_t>{id});
    const QString reason = "it overlaps the source folder " + FTree.Source;
    EXPECT_EQ(FParts->Collector.ScanStates().value(id).Reason, reason);
    EXPECT_FALSE(FParts->Collector.ScanStates().value(id).SourceReadable);
    EXPECT_EQ(FParts->Harness.Shared.RunProblems(),
              QStringList{QStringLiteral("Nothing was written or deleted in the destination folder %1 (source folder "
                                         "%2): %3")
                              .arg(inside.DestinationFolder, FTree.Source, reason)});
    // The other profile over the same source is collected as ever.
    ASSERT_EQ(FParts->Sources.size(), 1u);
    EXPECT_EQ(FParts->Sources.front()->ProfileID, FProfiles.back().ID);
}

} // namespace
