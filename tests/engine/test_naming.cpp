// Destination names of audio and ancillary files.

#include "workerfixture.h"

#include "testutils.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace workerfixture;

namespace {

// Checks how a source path, its tags and a profile become destination paths. Most tests build a
// profile in memory on two made-up roots and compare the resulting strings; the two scan tests
// instead write files into FTree and let the worker find them. MakeDestinationName names one file
// from its own path and tags, while MakeAncillaryDestinations may also need the audio entries
// already in the worker's SourceFileList, so that list must be filled before it is asked. Profiles
// are saved before a harness is built, and a test that needs other saved settings builds a new
// harness.
const QString Source = QStringLiteral("/music/");
// Both roots end in a slash because the tests append relative paths to them directly and cut them
// off again by their length.
const QString Destination = QStringLiteral("/copy/");

// The slash inside the album artist must vanish and not open a folder level: the name becomes
// "SlateFern". The one-digit track shows the padding ("06"), and the missing year lets a test see
// what an empty value does to a folder level.
const QList<TTag> LowTide = {
    {"album artist", "Slate/Fern"}, {"album", "Tide Hours"}, {"track", "6"}, {"title", "Low Tide"}};

class Naming : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the profile takes its folders from the tree, and it is saved before
        // the harness that works with it is created.
        FTree = MakeTree();
        SaveProfiles({ProfileFor(FTree)});
        FHarness = std::make_unique<TWorkerHarness>();
    }
    TProfileData Profile() const
    {
        // This profile is handed straight to the naming methods and is not the one SetUp saved.
        // Its ID of 1 is the one that AncillaryDestinationsFromTheList gives to the entries of the
        // same library.
        TProfileData profile;
        profile.ID = 1;
        profile.SourceFolder = Source;
        profile.DestinationFolder = Destination;
        profile.TargetExt = QStringLiteral(".mp3");
        return profile;
    }
    // The profile with this target extension and these name patterns (an empty pattern is off).
    TProfileData PatternProfile(const QString& TargetExt, const QString& FolderFormat, const QString& FileFormat) const
    {
        TProfileData profile = Profile();
        profile.TargetExt = TargetExt;
        // The switch follows from the pattern, so a table row turns a pattern off by leaving it
        // empty and the two cannot disagree.
        profile.UseCustomFolderNameFormat = !FolderFormat.isEmpty();
        profile.CustomFolderNameFormat = FolderFormat;
        profile.UseCustomFileNameFormat = !FileFormat.isEmpty();
        profile.CustomFileNameFormat = FileFormat;
        return profile;
    }
    // Looks the worker up through FHarness on each call, so it follows a harness replaced in the
    // middle of a test. A reference kept across such a replacement would dangle.
    TReplicationWorker& Worker() { return FHarness->worker(); }
    // Declared before FHarness, so it is destroyed after it: members go in reverse order, and the
    // worker is gone before the tree it was set up on.
    TTree FTree;
    std::unique_ptr<TWorkerHarness> FHarness;
};

TEST_F(Naming, DestinationNames)
{
    struct TCase {
        const char* What;
        QString Relative; // below the source folder
        QList<TTag> Tags;
        QString FolderFormat; // empty: off
        QString FileFormat;   // empty: off
        QString TargetExt;
        QString Expected; // below the destination folder
    };
    // Some rows worked through: with disc 1 and track 5, "%disc%%tracknumber_nn%" gives "1" and
    // "05", so "105"; without a disc the first part is "0", so "005". A missing title gives
    // "unknown title", but a missing year gives nothing, and a folder level left empty is dropped.
    // The target ".***" keeps the source's extension, and so does an empty one. Tag values lose
    // characters such as ':' and '.', while full stops written in the pattern itself or coming
    // from %filename% stay.
    const std::vector<TCase> cases = {
        {"mirrored", "A/B/x.flac", {}, "", "", ".mp3", "A/B/x.mp3"},
        {"source extension kept", "A/B/x.flac", {}, "", "", ".***", "A/B/x.flac"},
        {"no extension gains one", "A/B/x", {}, "", "", ".mp3", "A/B/x.mp3"},
        {"no target extension", "A/B/x.flac", {}, "", "", "", "A/B/x.flac"},
        {"folder and file patterns", "A/B/x.flac", LowTide, "%album artist%/%album%", "%tracknumber_nn% - %title%",
         ".mp3", "SlateFern/Tide Hours/06 - Low Tide.mp3"},
        {"file pattern keeps the source folders", "A/B/x.flac", LowTide, "", "%tracknumber_nn% - %title%", ".mp3",
         "A/B/06 - Low Tide.mp3"},
        {"file pattern directly in the source folder", "x.flac", LowTide, "", "%tracknumber_nn% - %title%", ".mp3",
         "06 - Low Tide.mp3"},
        {"folder pattern keeps the file name", "A/x.flac", LowTide, "%album%", "", ".mp3", "Tide Hours/x.mp3"},
        {"no tags", "A/B/x.flac", {}, "", "%title%", ".mp3", "A/B/unknown title.mp3"},
        {"disc and track", "x.flac", {{"disc", "1"}, {"track", "5"}}, "", "%disc%%tracknumber_nn%", ".mp3", "105.mp3"},
        {"track without disc", "x.flac", {{"track", "5"}}, "", "%disc%%tracknumber_nn%", ".mp3", "005.mp3"},
        {"track widths",
         "x.flac",
         {{"track", "7"}},
         "",
         "%tracknumber% %tracknumber_nnn% %tracknumber_nnnn% %tracknumber_nnnnn%",
         ".mp3",
         "7 007 0007 00007.mp3"},
        {"cleaned title", "x.flac", {{"title", "Vol. 2: Live"}}, "", "%title%", ".mp3", "Vol 2 Live.mp3"},
        {"other case stays", "A/B/x.flac", {{"title", "T"}}, "", "%Title%", ".mp3", "A/B/%Title%.mp3"},
        {"unknown placeholder stays", "x.flac", {}, "", "%composer%", ".mp3", "%composer%.mp3"},
        {"full stop in a pattern is no extension", "x.flac", LowTide, "%album% Vol. 2", "%title%", ".mp3",
         "Tide Hours Vol. 2/Low Tide.mp3"},
        {"file name is not cleaned", "A/my.song.flac", {}, "", "%filename%", ".mp3", "A/my.song.mp3"},
        {"synonym tag names",
         "x.flac",
         {{"ALBUMARTIST", "Fern"}, {"TrackNumber", "3"}, {"date", "1999"}},
         "%album artist%/%year%",
         "%tracknumber_nn%",
         ".mp3",
         "Fern/1999/03.mp3"},
        {"empty folder level dropped", "x.flac", LowTide, "%year%/%album%", "%title%", ".mp3",
         "Tide Hours/Low Tide.mp3"},
        {"all other values cleaned",
         "x.flac",
         {{"artist", "A:B"}, {"genre", "R*B?"}, {"year", "19.99"}, {"album", "<x>|\"y\""}},
         "%artist%/%genre%",
         "%year% %album%",
         ".mp3",
         "AB/RB/1999 xy.mp3"},
    };
    for (const TCase& c : cases) {
        const TProfileData profile = PatternProfile(c.TargetExt, c.FolderFormat, c.FileFormat);
        TFileEntry file;
        file.FileName = Source + c.Relative;
        file.TagList = c.Tags;
        // EXPECT, not ASSERT, so that a failing row is reported by its What and the rows after it
        // still run.
        EXPECT_TRUE(Worker().MakeDestinationName(profile, file)) << c.What;
        EXPECT_EQ(file.DestinationFileName, Destination + c.Expected) << c.What;
    }
}

// Names longer than a file system takes (255 bytes per level here: the scratch destination of the tests lies on
// an ordinary Linux file system, and a destination that cannot be examined counts as one).
TEST_F(Naming, LongNamesFitEveryLevel)
{
    // 300 bytes in one-byte characters, so it is past the limit of 255 even before an extension is
    // added.
    const QString longTitle = QString(300, QLatin1Char('t'));
    // Only 200 characters, so a limit counted in characters would let it through; counted in bytes
    // it is too long.
    const QString accents = QString(200, QChar(0x00e9)); // 400 bytes
    // With this one byte in front, the four-byte characters end at bytes 5, 9, 13 and so on, which
    // are never multiples of four.
    QString emoji = QStringLiteral("x");                 // puts the cut inside a four-byte character
    for (int count = 0; count < 100; ++count)
        emoji += QString::fromUcs4(U"\U0001F3B5");
    struct TCase {
        const char* What;
        QString Relative;
        QList<TTag> Tags;
        QString FolderFormat;
        QString FileFormat;
        QString TargetExt;
        QString Start;     // what the last level starts with (a leading part of the long text)
        QString Extension; // what it ends with
        // Defaults to false so that only the ancillary row has to name it.
        bool Ancillary = false;
    };
    // The row that grows starts at 251 + 4 = 255 bytes, which just fits; with ".flac" it would be
    // 256 and has to be shortened. In the rows with a long folder the last level is short, and it
    // must come out untouched while the folder above it is cut. emoji.left(41) counts UTF-16
    // units: the "x" and 20 surrogate pairs, so the expected start does not itself end in half a
    // character.
    const std::vector<TCase> cases = {
        {"long title", "x.flac", {{"title", longTitle}}, "", "%title%", ".mp3", "ttttt", ".mp3"},
        {"two-byte characters", "x.flac", {{"title", accents}}, "", "%title%", ".mp3", accents.left(50), ".mp3"},
        {"four-byte characters", "x.flac", {{"title", emoji}}, "", "%title%", ".ogg", emoji.left(41), ".ogg"},
        {"long album folder",
         "x.flac",
         {{"album", longTitle + QStringLiteral(" Vol. 2")}, {"title", "Song"}},
         "%album%",
         "%title%",
         ".mp3",
         "Song",
         ".mp3"},
        {"mirrored name that grows with its extension",
         QString(251, QLatin1Char('m')) + QStringLiteral(".mp3"),
         {},
         "",
         "",
         ".flac",
         "mmmmm",
         ".flac"},
        {"mirrored folder and source extension",
         QString(260, QLatin1Char('f')) + QStringLiteral("/x.flac"),
         {},
         "",
         "",
         ".***",
         "x",
         ".flac"},
        {"ancillary file",
         QString(300, QLatin1Char('c')) + QStringLiteral(".jpg"),
         {},
         "",
         "",
         ".mp3",
         "ccccc",
         ".jpg",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TProfileData profile = PatternProfile(c.TargetExt, c.FolderFormat, c.FileFormat);
        TFileEntry file;
        file.FileName = Source + c.Relative;
        file.TagList = c.Tags;
        file.IsAncilliaryExtension = c.Ancillary;
        // ASSERT ends the whole test here, as the checks below would only take apart an empty or
        // stale name.
        ASSERT_TRUE(Worker().MakeDestinationName(profile, file));
        const QString name = file.DestinationFileName;
        ASSERT_TRUE(name.startsWith(Destination)) << name.toStdString();
        // The limit holds for each level by itself and not for the whole path, so the path is
        // split and every folder is measured like the file name.
        const QStringList levels = name.mid(Destination.size()).split(QLatin1Char('/'));
        for (const QString& level : levels) {
            const QByteArray bytes = level.toUtf8();
            EXPECT_LE(bytes.size(), 255) << bytes.constData();
            // Whole characters only: the bytes read back as the same text.
            EXPECT_EQ(QString::fromUtf8(bytes), level);
            // The comparison above finds half a surrogate pair, which does not survive the way to
            // UTF-8 and back. This one finds a cut that was already turned into U+FFFD, which
            // would survive it.
            EXPECT_FALSE(level.contains(QChar::ReplacementCharacter)) << level.toStdString();
        }
        EXPECT_TRUE(levels.last().startsWith(c.Start)) << name.toStdString();
        EXPECT_TRUE(levels.last().endsWith(c.Extension)) << name.toStdString();
        // A shortened level is as long as it may be, less a multi-byte character at most.
        for (const QString& level : levels) {
            // None of the texts in the table contains '~', so a level that has one was shortened;
            // the levels that fitted are not held to a minimum length.
            if (level.contains(QLatin1Char('~'))) {
                // 255 less 3: when a four-byte character no longer fits, at most three bytes
                // before the limit stay unused.
                EXPECT_GE(level.toUtf8().size(), 252);
            }
        }

        // The same name every time, and a name made of a fitted name is that name.
        TFileEntry again = file;
        // The copied entry already carries the first result, so this also shows that a name left
        // from an earlier call does not change the next one.
        ASSERT_TRUE(Worker().MakeDestinationName(profile, again));
        EXPECT_EQ(again.DestinationFileName, name);
    }

    // Two long names that differ only after the cut stay apart; short ones are left alone.
    TProfileData profile = Profile();
    profile.UseCustomFileNameFormat = true;
    profile.CustomFileNameFormat = QStringLiteral("%title%");
    TFileEntry first, second, shortName;
    first.FileName = second.FileName = shortName.FileName = Source + QStringLiteral("x.flac");
    // Both titles begin with the same 300 letters and differ only beyond byte 255. A plain cut
    // would give both files one destination, and one copy would take the place of the other.
    first.TagList = {{"title", longTitle + QStringLiteral(" I. Allegro")}};
    second.TagList = {{"title", longTitle + QStringLiteral(" II. Adagio")}};
    // 251 letters and ".mp3" make exactly 255 bytes, the longest name that must stay as it is. One
    // letter more would have to be shortened.
    shortName.TagList = {{"title", QString(251, QLatin1Char('s'))}};
    ASSERT_TRUE(Worker().MakeDestinationName(profile, first));
    ASSERT_TRUE(Worker().MakeDestinationName(profile, second));
    ASSERT_TRUE(Worker().MakeDestinationName(profile, shortName));
    EXPECT_NE(first.DestinationFileName, second.DestinationFileName);
    EXPECT_EQ(shortName.DestinationFileName, Destination + QString(251, QLatin1Char('s')) + QStringLiteral(".mp3"));
}

TEST_F(Naming, AncillaryFilesKeepTheirExtension)
{
    TProfileData profile = Profile();
    TFileEntry file;
    file.FileName = Source + QStringLiteral("A/cover.jpg");
    // This flag alone decides: the profile's target is ".mp3", yet the name must keep ".jpg".
    file.IsAncilliaryExtension = true;
    ASSERT_TRUE(Worker().MakeDestinationName(profile, file));
    EXPECT_EQ(file.DestinationFileName, Destination + QStringLiteral("A/cover.jpg"));
}

TEST_F(Naming, RefusedNames)
{
    TProfileData profile = Profile();
    TFileEntry file;
    // Not below the source folder.
    file.FileName = Source;
    // The path is the source folder itself, so nothing is left below it to make a name from.
    EXPECT_FALSE(Worker().MakeDestinationName(profile, file));
    EXPECT_TRUE(file.DestinationFileName.isEmpty());
    // A pattern that climbs out of the destination folder.
    profile.UseCustomFolderNameFormat = true;
    // The ".." is part of the pattern and not of a tag value, so the cleaning of tag values cannot
    // be what stops it; the finished path has to be checked against the destination folder.
    profile.CustomFolderNameFormat = QStringLiteral("../%album%");
    file.FileName = Source + QStringLiteral("x.flac");
    QString error;
    EXPECT_FALSE(Worker().MakeDestinationName(profile, file, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("outside the destination folder"))) << error.toStdString();
    // A refusal leaves no half-made name behind that a caller could take for a destination.
    EXPECT_TRUE(file.DestinationFileName.isEmpty());
}

TEST_F(Naming, AncillaryDestinationsFromTheList)
{
    TProfileData profile = Profile();
    TFileEntry cover;
    cover.FileName = Source + QStringLiteral("A/B/cover.jpg");
    cover.IsAncilliaryExtension = true;

    QStringList destinations;
    // Without a folder pattern the cover is mirrored by its own path, so the answer is one
    // destination although the worker's list is still empty.
    EXPECT_TRUE(Worker().MakeAncillaryDestinations(profile, cover, destinations));
    EXPECT_EQ(destinations, QStringList{Destination + QStringLiteral("A/B/cover.jpg")});

    // With a folder pattern the file follows the audio files of its folder, of any profile, once per folder.
    profile.UseCustomFolderNameFormat = true;
    // Puts an entry straight into the worker's list, as a scan would have left it, with the
    // destination chosen by the test and not derived from tags. No file is needed on disk.
    const auto add = [&](const QString& source, const QString& destination, bool ancillary, int32_t id) {
        auto file = std::make_unique<TFileEntry>();
        file->FileName = source;
        file->DestinationFileName = destination;
        file->IsAncilliaryExtension = ancillary;
        file->ProfileID = id;
        Worker().SourceFileList().push_back(std::move(file));
    };
    // Emptied so that the destination found above cannot be mistaken for an answer of the next
    // call.
    destinations.clear();
    // The folder pattern is on now, but no audio file is listed that the cover could follow, so
    // there is no destination and the call reports failure.
    EXPECT_FALSE(Worker().MakeAncillaryDestinations(profile, cover, destinations));
    EXPECT_TRUE(destinations.isEmpty());

    add(Source + "A/B/1.flac", Destination + "One/1.mp3", false, 1);
    add(Source + "A/B/2.flac", Destination + "Two/2.mp3", false, 1);
    // Must add no destination: "one/" and "One/" count as one folder, and the spelling met first
    // is the one used.
    add(Source + "A/B/3.flac", Destination + "one/3.mp3", false, 1); // same folder in other case
    // Belongs to profile 2 while the call is made for profile 1; its folder is still expected in
    // the result.
    add(Source + "A/B/4.flac", "/other/Four/4.mp3", false, 2);
    add(Source + "A/B/C/5.flac", Destination + "Five/5.mp3", false, 1);        // another folder
    add(Source + "A/B/booklet.pdf", Destination + "Six/booklet.pdf", true, 1); // not audio
    add(Source + "A/B/6.flac", QString(), false, 1);                           // no name, goes nowhere
    EXPECT_TRUE(Worker().MakeAncillaryDestinations(profile, cover, destinations));
    // Three of the seven entries contribute, in the order of the list: 1.flac, 2.flac and 4.flac.
    EXPECT_EQ(destinations, QStringList({Destination + "One/cover.jpg", Destination + "Two/cover.jpg",
                                         QStringLiteral("/other/Four/cover.jpg")}));
}

// The whole scan: a cover goes wherever the audio files of its folder go, and nowhere without them.
TEST_F(Naming, AncillaryDestinationsInTheScan)
{
    TProfileData profile = ProfileFor(FTree);
    profile.CopyAncilliaryFiles = true;
    profile.AncilliaryExtensions = QStringLiteral(".jpg");
    profile.UseCustomFolderNameFormat = true;
    profile.CustomFolderNameFormat = QStringLiteral("%album%");
    // The harness from SetUp was built on the plain profile. It is dropped before the new settings
    // are saved, and a new one is then built on them.
    FHarness.reset();
    SaveProfiles({profile});
    FHarness = std::make_unique<TWorkerHarness>();

    // Two albums in one source folder send its audio to two destination folders, so the single
    // cover has to be listed twice.
    WriteAudio(FTree.Source + "Mixed/1.flac", {{"album", "One"}});
    WriteAudio(FTree.Source + "Mixed/2.flac", {{"album", "Two"}});
    testutils::WriteFile(FTree.Source + "Mixed/cover.jpg", "jpg");
    testutils::WriteFile(FTree.Source + "Lonely/cover.jpg", "jpg");
    // Its extension is not among the profile's ancillary ones, so it must neither be listed nor
    // copied.
    testutils::WriteFile(FTree.Source + "Lonely/notes.txt", "txt");

    Worker().GetAllValidSourceFiles();
    QStringList pairs;
    for (const auto& file : Worker().SourceFileList())
        pairs.append(file->FileName.mid(FTree.Source.size()) + " -> " +
                     file->DestinationFileName.mid(FTree.Destination.size()));
    // Sorted because the order in which the scan lists files is not what is tested here.
    pairs.sort();
    EXPECT_EQ(pairs, QStringList({"Mixed/1.flac -> One/1.mp3", "Mixed/2.flac -> Two/2.mp3",
                                  "Mixed/cover.jpg -> One/cover.jpg", "Mixed/cover.jpg -> Two/cover.jpg"}));
    // The cover without audio beside it is not dropped silently: the log names it, and only then
    // is it missing from the pairs above.
    EXPECT_TRUE(FHarness->LogText().contains(
        "0 -> Error, could not resolve destination filename for ancilliary source file: " + FTree.Source +
        "Lonely/cover.jpg"))
        << FHarness->LogText().toStdString();
}

} // namespace

// Where the destination ignores case (FAT, exFAT: here the worker is told so, as no such file system may be mounted),
// names that differ in case only are one destination: the first source by path keeps it on every cycle and the
// other is reported, and its copy is not made again.
TEST_F(Naming, NamesThatDifferInCaseOnlyCollideWhereTheDestinationIgnoresCase)
{
    // 'S' sorts before 's' by character code, so Song.flac is the first by path and has to win.
    // The source folder itself must tell the two names apart, or the second file would overwrite
    // the first.
    const QString upper = WriteAudio(FTree.Source + QStringLiteral("Song.flac"), {{"title", "Upper"}});
    const QString lower = WriteAudio(FTree.Source + QStringLiteral("song.flac"), {{"title", "Lower"}});
    // Answers true for the destination folder only, so the source is still treated as telling case
    // apart.
    FHarness->Worker->IgnoresCaseForTesting = [&](const QString& Folder) { return Folder == FTree.Destination; };
    const QString expected = QStringLiteral("Error, two source files give one destination file '%1': '%2' keeps it and "
                                            "'%3' is not converted (make the names differ through the name patterns or "
                                            "the tags)")
                                 .arg(FTree.Destination + QStringLiteral("Song.mp3"), upper, lower);
    // Joins source and message so that one comparison shows which file was reported, why, and that
    // nothing else was. The lock is held because the error list is shared with the worker's jobs.
    const auto errors = [&] {
        std::lock_guard guard(FHarness->Shared.Lock);
        QStringList messages;
        for (const auto& entry : FHarness->Shared.ErrorList)
            messages.append(entry->source_file + QStringLiteral(" | ") + entry->last_message);
        return messages;
    };

    FHarness->RunCycle();
    // The collision is reported by the cycle itself, before any job has been run to its end.
    EXPECT_EQ(errors(), QStringList{lower + QStringLiteral(" | ") + expected});
    ASSERT_TRUE(FHarness->DrainJobs());
    EXPECT_EQ(ListTree(FTree.Destination), QStringList{QStringLiteral("Song.mp3")});
    const QByteArray kept = testutils::ReadFile(FTree.Destination + QStringLiteral("Song.mp3"));
    // The file name alone would not prove which source won, as both could end up under it; the
    // title inside the copy does.
    EXPECT_TRUE(kept.contains("tag:title=Upper")) << kept.toStdString();

    // The second cycle starts with the winner's copy in place. Nothing may be waiting, the error
    // must be there once and not twice, and the copy must be the same byte for byte; otherwise the
    // two sources would replace each other in turn.
    FHarness->RunCycle();
    EXPECT_TRUE(Worker().SourceFileList().empty());
    EXPECT_EQ(errors(), QStringList{lower + QStringLiteral(" | ") + expected});
    EXPECT_EQ(testutils::ReadFile(FTree.Destination + QStringLiteral("Song.mp3")), kept);
}
