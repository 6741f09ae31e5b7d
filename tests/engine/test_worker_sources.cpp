// Source collection: the filters, the passes of the scan, and what the scan learns about each source folder.

#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileEntry.h"
#include "ProfileData.h"
#include "ProfileTexts.h"
#include "TagData.h"
#include "sourcetesthelpers.h"
#include "testutils.h"
#include "workerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace workerfixture;
using namespace sourcetesthelpers;

namespace {

// A worker over a store holding the given profiles; Reload saves others and starts a fresh worker.
class WorkerSources : public ::testing::Test {
protected:
    // Every test starts with a fresh tree and one default profile over it. A test that needs other
    // profiles calls Reload again, and one that needs another tree replaces FTree first, since
    // profiles take their folders from it.
    void SetUp() override
    {
        FTree = MakeTree();
        Reload({ProfileFor(FTree)});
    }
    // Leaves FProfiles and the worker in step: the worker is built after the save, so it starts
    // from the profiles just stored. Calling it again within a test discards the earlier worker
    // with its list, its log and its counters.
    std::vector<TProfileData> Reload(std::vector<TProfileData> profiles)
    {
        // The old harness has to go before the store is rewritten. Without this line the
        // assignment below would destroy it only after the new one had been constructed, and two
        // workers would exist side by side for a moment.
        FHarness.reset();
        // The returned profiles are kept because the tests look up scan states and list entries by
        // the IDs found in them.
        FProfiles = SaveProfiles(std::move(profiles));
        FHarness = std::make_unique<TWorkerHarness>();
        return FProfiles;
    }
    TReplicationWorker& Worker() { return FHarness->worker(); }
    QString Log() const { return FHarness->LogText(); }
    // "relative source path" of every listed file (with the profile index when asked), sorted.
    QStringList Listed(bool withProfile = false)
    {
        QStringList names;
        for (const auto& file : Worker().SourceFileList()) {
            // Strips the source folder by length, which works because each listed path begins with
            // FTree.Source, trailing slash included. "<source>/A/song.flac" becomes "A/song.flac".
            QString name = file->FileName.mid(FTree.Source.size());
            if (withProfile)
                name += QStringLiteral(" #%1").arg(file->ProfileID == FProfiles.front().ID ? 0 : 1);
            names.append(name);
        }
        // Sorting lets the tests compare whole lists without depending on the order in which the
        // scan reads folders.
        names.sort();
        return names;
    }
    // Builds an entry by hand, without a scan and without touching the disk, for calling a single
    // filter directly. The extension runs from the last dot and includes it, so "Jazz/x.flac"
    // gives ".flac"; the relative path therefore needs a dot. The entry belongs to the first saved
    // profile.
    TFileEntry FileAt(const QString& relative, const QList<TTag>& tags = {})
    {
        TFileEntry file;
        file.FileName = FTree.Source + relative;
        file.Extension = relative.mid(relative.lastIndexOf(QLatin1Char('.')));
        file.TagList = tags;
        file.ProfileID = FProfiles.front().ID;
        return file;
    }

    // Source and Destination are used as plain prefixes ("folder/" + "song.flac"), so they have to
    // end with a slash.
    TTree FTree;
    std::vector<TProfileData> FProfiles;
    // Declared last and so destroyed first, before the profiles and the tree. It is a pointer
    // because Reload has to end one worker before it starts the next.
    std::unique_ptr<TWorkerHarness> FHarness;
};

// The level is matched together with the start of the message: level 3 and "Found 4 files" look
// for " 3 -> Found 4 files". The message must begin right after the arrow, but the line may go on
// after it, so a leading part of a message is enough.
bool HasLine(const QString& log, const QString& message, int level)
{
    return log.contains(QStringLiteral(" %1 -> ").arg(level) + message);
}

// ---------------------------------------------------------------------------------------------------------------
// Filters

TEST_F(WorkerSources, ExtensionFilter)
{
    struct TCase {
        bool Use;
        QString Filter, Extension;
        bool Expected;
    };
    // Filter off, an empty list and "*.*" let everything through. Otherwise an entry matches with
    // or without the star and in either case, but it needs its dot: "mp3" does not match ".mp3".
    // The trailing semicolon in "*.mp3;" must not count as an empty entry that matches everything,
    // so ".wav" is still refused.
    const std::vector<TCase> cases = {
        {false, ".mp3", ".flac", true},        {true, "", ".flac", true},    {true, "*.*", ".flac", true},
        {true, "*.mp3;*.flac", ".FLAC", true}, {true, ".mp3", ".mp3", true}, {true, ".mp3", ".flac", false},
        {true, "*.mp3", ".ogg", false},        {true, "mp3", ".mp3", false}, {true, "*.mp3;", ".wav", false},
    };
    for (const TCase& c : cases) {
        // Each case alters its own copy, so no setting leaks into the next case, and the worker's
        // stored profile stays as it was saved.
        TProfileData profile = FProfiles.front();
        profile.UseSourceFileFilter = c.Use;
        profile.FilterExtensions = c.Filter;
        EXPECT_EQ(Worker().PassesExtensionFilter(profile, c.Extension), c.Expected)
            << c.Filter.toStdString() << " " << c.Extension.toStdString();
    }
}

TEST_F(WorkerSources, FolderFilter)
{
    struct TCase {
        bool Use, Allow;
        QString List, File;
        bool Expected;
    };
    // List entries are compared with the path below the source folder. With Allow set, a match
    // lets the file in; without it, a match keeps the file out. Hence an empty list has opposite
    // results in the two modes: nothing passes an empty allow list, everything passes an empty
    // deny list.
    const std::vector<TCase> cases = {
        {false, true, "Rock", "Jazz/x.flac", true},
        {true, true, "Rock", "Rock/x.flac", true},
        {true, true, "Rock", "Rockabilly/x.flac", true}, // textual prefix
        {true, true, "Rock", "Jazz/x.flac", false},
        {true, true, "Rock/Live", "Rock/Studio/x.flac", false},
        {true, true, "Jazz;Rock/Live", "Rock/Live/x.flac", true},
        {true, true, "rock", "Rock/x.flac", false}, // exact comparison
        {true, true, "", "Rock/x.flac", false},     // an empty allow list lets nothing through
        {true, false, "Jazz", "Jazz/x.flac", false},
        {true, false, "Jazz", "Rock/x.flac", true},
        {true, false, "", "Rock/x.flac", true},
    };
    for (const TCase& c : cases) {
        TProfileData profile = FProfiles.front();
        profile.UseFolderFilter = c.Use;
        profile.FolderFilterAllow = c.Allow;
        profile.FolderFilterList = c.List;
        // The test writes none of these files, so the verdict comes from the text of the path.
        EXPECT_EQ(Worker().PassesFolderFilter(profile, FileAt(c.File)), c.Expected)
            << c.List.toStdString() << " " << c.File.toStdString() << " allow " << c.Allow;
    }
}

TEST_F(WorkerSources, PropertyFilter)
{
    // Taken once, so that the dates of the cases and the limits of the filter are measured from
    // the same instant however long the loop runs.
    const TDateTime now = Now();
    // Trailing members left out of a case take the defaults given here, so a short case means:
    // a.flac, filter on, no extension list, no date filter, expected to pass.
    struct TCase {
        const char* What;
        QByteArray Properties; // empty: a file the converter cannot read
        QString File = "a.flac";
        bool Use = true;
        QString Extensions;
        bool UseDate = false;
        TDateTime FileDate = 0;
        bool Expected = true;
    };
    // The limits set in the loop are 22050 to 48000 for the rate, 16 to 24 bits and 1 to 2
    // channels. Both ends are included: 22050 and 24 pass. Each refused range case breaks one
    // limit, and a case naming a single property leaves the others to the defaults of the test
    // audio, which have to lie within the limits.
    std::vector<TCase> cases = {
        {"within every range", "rate=44100\nbits=16\nchannels=2"},
        {"rate above", "rate=96000", "a.flac", true, "", false, 0, false},
        {"rate at the lower bound", "rate=22050"},
        {"rate below", "rate=8000", "a.flac", true, "", false, 0, false},
        {"bits above", "bits=32", "a.flac", true, "", false, 0, false},
        {"bits below", "bits=8", "a.flac", true, "", false, 0, false},
        {"bits at the upper bound", "bits=24"},
        {"channels above", "channels=6", "a.flac", true, "", false, 0, false},
        {"filter off", "rate=96000", "a.flac", false, "", false, 0, true},
        {"unreadable file passes", "", "b.flac", true, "", false, 0, true},
        {"extension filtered out", "rate=44100", "c.flac", true, "*.mp3", false, 0, false},
        {"extension allowed", "rate=44100", "c.flac", true, "*.mp3;*.flac", false, 0, true},
        {"date inside", "rate=44100", "a.flac", true, "", true, now, true},
        {"date before", "rate=44100", "a.flac", true, "", true, now - 20, false},
        {"date after", "rate=44100", "a.flac", true, "", true, now + 20, false},
        {"date filter off", "rate=44100", "a.flac", true, "", false, now - 20, true},
    };
    for (const TCase& c : cases) {
        const QString path = FTree.Source + c.File;
        // A file without readable properties cannot be measured against the ranges, and the filter
        // then lets it pass instead of dropping it.
        if (c.Properties.isEmpty())
            Touch(path, "not audio\n");
        else
            WriteAudio(path, {}, c.Properties);
        TProfileData profile = FProfiles.front();
        profile.UseSourceFileFilter = c.Use;
        profile.FilterExtensions = c.Extensions;
        profile.FilterMinSampleRate = 22050;
        profile.FilterMaxSampleRate = 48000;
        profile.FilterMinBitDepth = 16;
        profile.FilterMaxBitDepth = 24;
        profile.FilterMinChannels = 1;
        profile.FilterMaxChannels = 2;
        profile.UseModificationDateFilter = c.UseDate;
        // Dates are counted in days, so the window reaches ten days to each side of now; the cases
        // at 20 days before and after fall outside it.
        profile.FilterMinModificationDate = now - 10;
        profile.FilterMaxModificationDate = now + 10;
        TFileEntry file = FileAt(c.File);
        // The date filter judges this field and not the file on disk. The file was written a
        // moment ago, so its own time would lie inside the window, and yet "date before" has to
        // fail.
        file.FileDateTime = c.FileDate;
        EXPECT_EQ(Worker().PassesPropertyFilter(profile, file), c.Expected) << c.What;
    }
}

TEST_F(WorkerSources, TagFilter)
{
    // Entries go through FormatTagFilter because the finished list is joined with semicolons. The
    // formatting is what keeps a value such as "a;b" or one with quotes in a single piece when the
    // list is split again.
    const auto entry = [](const QString& element, const QString& comparison, const QString& value) {
        return FormatTagFilter({element, comparison, value});
    };
    const QString containsLark = entry("artist", "contains", "lark");
    struct TCase {
        const char* What;
        QStringList Entries;
        bool Allow;
        QList<TTag> Tags;
        bool Expected;
    };
    // Values are compared without regard to case, but the comparison word is exact, so "Is"
    // matches nothing. "Ends with" looks at the first occurrence: in "abcab" the text "ab" is
    // first found at 0 and not at 5 - 2 = 3, so it fails. For "a" against "ab" the search gives -1
    // and the length difference is also -1; that equality must not pass for a match. One matching
    // entry is enough, and synonyms such as year and DATE name the same tag.
    const std::vector<TCase> cases = {
        {"contains, upper case", {containsLark}, true, {{"Artist", "LARK"}}, true},
        {"contains, inside", {containsLark}, true, {{"artist", "Skylark"}}, true},
        {"contains, other value", {containsLark}, true, {{"artist", "Wren"}}, false},
        {"contains, no such tag", {containsLark}, true, {{"title", "lark"}}, false},
        {"deny contains", {containsLark}, false, {{"artist", "Skylark"}}, false},
        {"deny, no match", {containsLark}, false, {{"artist", "Wren"}}, true},
        {"is", {entry("genre", "is", "Folk")}, true, {{"genre", "folk"}}, true},
        {"is, longer value", {entry("genre", "is", "Folk")}, true, {{"genre", "folk rock"}}, false},
        {"starts with", {entry("title", "starts with", "low")}, true, {{"title", "Low Tide"}}, true},
        {"starts with, later", {entry("title", "starts with", "tide")}, true, {{"title", "Low Tide"}}, false},
        {"ends with", {entry("album", "ends with", "ab")}, true, {{"album", "xxab"}}, true},
        {"ends with, first occurrence earlier", {entry("album", "ends with", "ab")}, true, {{"album", "abcab"}}, false},
        {"ends with, value one shorter", {entry("album", "ends with", "ab")}, true, {{"album", "a"}}, false},
        {"empty value contains nothing", {entry("artist", "contains", "")}, true, {{"artist", "Wren"}}, false},
        {"comparison compared exactly", {entry("genre", "Is", "folk")}, true, {{"genre", "folk"}}, false},
        {"second entry matches", {entry("genre", "is", "jazz"), containsLark}, true, {{"artist", "Lark"}}, true},
        {"empty list, allow", {}, true, {{"artist", "Lark"}}, false},
        {"empty list, deny", {}, false, {{"artist", "Lark"}}, true},
        {"synonym album artist", {entry("AlbumArtist", "is", "fern")}, true, {{"album artist", "Fern"}}, true},
        {"synonym track", {entry("TrackNumber", "is", "5")}, true, {{"track", "5"}}, true},
        {"synonym year", {entry("year", "is", "1999")}, true, {{"DATE", "1999"}}, true},
        {"semicolon in the value", {entry("title", "is", "a;b")}, true, {{"title", "A;B"}}, true},
        {"quote in the value", {entry("title", "contains", "\"hi\"")}, true, {{"title", "say \"hi\""}}, true},
    };
    for (const TCase& c : cases) {
        TProfileData profile = FProfiles.front();
        profile.UseIDTagFilter = true;
        profile.IDTagFilterAllow = c.Allow;
        profile.IDTagFilterList = c.Entries.join(QLatin1Char(';'));
        EXPECT_EQ(Worker().PassesTagFilter(profile, FileAt("x.flac", c.Tags)), c.Expected) << c.What;
    }
    // With the filter off the tags are not consulted, so even a file without a single tag passes.
    TProfileData off = FProfiles.front();
    off.UseIDTagFilter = false;
    EXPECT_TRUE(Worker().PassesTagFilter(off, FileAt("x.flac")));
}

TEST_F(WorkerSources, ReadingHelpers)
{
    // The middle tag has no name and has to be dropped on reading, so of the three tags written
    // two come back.
    const QString song =
        WriteAudio(FTree.Source + "a.flac", {{"artist", "Lark"}, {"", "no name"}, {"title", "T"}}, "bitrate=256999");
    // The bitrate is given in thousands with the remainder cut off: 256999 gives 256, where
    // rounding would give 257. A file that cannot be read gives -1.
    EXPECT_EQ(Worker().ReadBitrate(song), 256);
    EXPECT_EQ(Worker().ReadBitrate(FTree.Source + "missing.flac"), -1);

    TFileEntry file = FileAt("a.flac");
    // A leftover tag shows that ReadTags replaces the list. Appending would leave three entries
    // and fail the size check below.
    file.TagList = {{"stale", "tag"}};
    Worker().ReadTags(file);
    // An assertion and not an expectation, because the next lines index into the list.
    ASSERT_EQ(file.TagList.size(), 2);
    EXPECT_EQ(file.TagList[0].Element, "artist");
    EXPECT_EQ(file.TagList[1].Value, "T");
    EXPECT_TRUE(Log().contains("Using internal converter to read IDTags.")) << Log().toStdString();

    SetModified(song, -3600);
    // One hour back is 1/24 of a day. The tolerance of 5/86400 is five seconds, enough for the
    // time that passes between setting the date and calling Now().
    EXPECT_NEAR(Worker().GetFileDateTime(song), Now() - 1.0 / 24, 5.0 / 86400);
    EXPECT_EQ(Worker().GetFileDateTime(FTree.Source + "missing.flac"), 0);
    EXPECT_EQ(Worker().GetFileDateTime(FTree.Source), 0); // a folder is no file

    EXPECT_EQ(Worker().FindProfileIndex(FProfiles.front().ID), 0);
    EXPECT_EQ(Worker().FindProfileIndex(FProfiles.front().ID + 100), -1);
}

// ---------------------------------------------------------------------------------------------------------------
// The scan

TEST_F(WorkerSources, AncillaryFilesNeedTheirProfileAndCompanions)
{
    // Folder A has audio and a cover, B has a cover but no audio, and C has audio and a playlist
    // with an upper-case extension. B/readme.txt has an extension that is neither audio nor
    // ancillary, so it is listed in no case.
    WriteAudio(FTree.Source + "A/song.flac");
    Touch(FTree.Source + "A/cover.jpg");
    Touch(FTree.Source + "B/cover.jpg");
    Touch(FTree.Source + "B/readme.txt");
    WriteAudio(FTree.Source + "C/song.flac");
    Touch(FTree.Source + "C/list.M3U");

    struct TCase {
        const char* What;
        std::function<void(TProfileData&)> Change;
        QStringList Expected;
    };
    // The folder filter takes the cover of A away along with its song. The list "*.jpg" replaces
    // the default ancillary extensions, which is why C/list.M3U disappears in the last case while
    // the cover stays.
    const std::vector<TCase> cases = {
        {"default", [](TProfileData&) {}, {"A/cover.jpg", "A/song.flac", "C/list.M3U", "C/song.flac"}},
        {"no ancillary copies", [](TProfileData& p) { p.CopyAncilliaryFiles = false; }, {"A/song.flac", "C/song.flac"}},
        {"folder filter denies A",
         [](TProfileData& p) {
             p.UseFolderFilter = true;
             p.FolderFilterAllow = false;
             p.FolderFilterList = "A";
         },
         {"C/list.M3U", "C/song.flac"}},
        {"ancillary list with star",
         [](TProfileData& p) { p.AncilliaryExtensions = "*.jpg"; },
         {"A/cover.jpg", "A/song.flac", "C/song.flac"}},
    };
    for (const TCase& c : cases) {
        TProfileData profile = ProfileFor(FTree);
        c.Change(profile);
        Reload({profile});
        Worker().GetAllValidSourceFiles();
        EXPECT_EQ(Listed(), c.Expected) << c.What;
        // The shared counter has to agree with the length of the list once the scan has finished.
        EXPECT_EQ(FHarness->Shared.ValidSourceFileCount.load(), c.Expected.size()) << c.What;
    }
    // Companions are looked up by destination folder: the cover of B has none.
    Reload({ProfileFor(FTree)});
    Worker().GetAllValidSourceFiles();
    const QString log = Log();
    EXPECT_TRUE(HasLine(log,
                        "Checking ancilliary file for accompanying target audio files: " + FTree.Source +
                            "B/cover.jpg, ID: " + QString::number(FProfiles.front().ID),
                        3));
    EXPECT_TRUE(HasLine(log, "Ancilliary file rejected due to no accompanying target audio files.", 3));
    // The scan looks for ancillary and audio extensions in one pass, so both kinds stand in this
    // one filter line; .m3u there also accepts list.M3U.
    EXPECT_TRUE(HasLine(log, "Extension filter: .jpg;.m3u;.mp3;.flac;.ogg;.wav", 3));
    EXPECT_TRUE(HasLine(log, "Found 4 files which match the filter criteria.", 3));
    EXPECT_TRUE(FHarness->Shared.WorkerStatusText().isEmpty());

    // An ancillary file keeps its name and extension at the destination, while audio gets the
    // target extension: song.flac becomes song.mp3. The size and the date must have been filled in
    // by the scan itself.
    for (const auto& file : Worker().SourceFileList()) {
        if (file->FileName.endsWith("cover.jpg")) {
            EXPECT_TRUE(file->IsAncilliaryExtension);
            EXPECT_EQ(file->DestinationFileName, FTree.Destination + "A/cover.jpg");
        }
        if (file->FileName.endsWith("A/song.flac")) {
            EXPECT_FALSE(file->IsAncilliaryExtension);
            EXPECT_EQ(file->DestinationFileName, FTree.Destination + "A/song.mp3");
            EXPECT_GT(file->Size, 0);
            EXPECT_GT(file->FileDateTime, 0);
            EXPECT_EQ(file->Extension, ".flac");
        }
    }
}

TEST_F(WorkerSources, TwoProfilesWithOneSourceListTheFileTwice)
{
    WriteAudio(FTree.Source + "song.flac");
    TProfileData second = ProfileFor(FTree);
    // Only the destination of the second tree is used. The two profiles share a source but write
    // to different places, so the same file is listed once for each of them.
    second.DestinationFolder = MakeTree("second").Destination;
    Reload({ProfileFor(FTree), second});
    Worker().GetAllValidSourceFiles();
    EXPECT_EQ(Listed(true), QStringList({"song.flac #0", "song.flac #1"}));
    // With the flag false the source names are searched for the given profile, and "Song.flac"
    // does not match "song.flac" because case counts. With the flag true the destination names are
    // searched, and the file is found although the ID passed is 0.
    EXPECT_TRUE(Worker().IsFileInList(FTree.Source + "song.flac", Worker().SourceFileList(), false, FProfiles[1].ID));
    EXPECT_FALSE(Worker().IsFileInList(FTree.Source + "Song.flac", Worker().SourceFileList(), false, FProfiles[1].ID));
    EXPECT_TRUE(Worker().IsFileInList(second.DestinationFolder + "song.mp3", Worker().SourceFileList(), true, 0));
}

TEST_F(WorkerSources, FiltersApplyInTheScan)
{
    // Each file but the first fails exactly one filter: b.flac on its artist, c.mp3 on its
    // extension, d.flac on its rate and e.flac on its folder. If one filter were not applied, its
    // file would show up in the list. Rock/a.flac passes because "Skylark" contains "lark".
    WriteAudio(FTree.Source + "Rock/a.flac", {{"artist", "Skylark"}});
    WriteAudio(FTree.Source + "Rock/b.flac", {{"artist", "Wren"}});
    WriteAudio(FTree.Source + "Rock/c.mp3", {{"artist", "Lark"}});
    WriteAudio(FTree.Source + "Rock/d.flac", {{"artist", "Lark"}}, "rate=96000");
    WriteAudio(FTree.Source + "Jazz/e.flac", {{"artist", "Lark"}});
    TProfileData profile = ProfileFor(FTree);
    profile.UseFolderFilter = true;
    profile.FolderFilterAllow = true;
    profile.FolderFilterList = "Rock";
    profile.UseSourceFileFilter = true;
    profile.FilterExtensions = "*.flac";
    profile.FilterMaxSampleRate = 48000;
    profile.UseIDTagFilter = true;
    profile.IDTagFilterAllow = true;
    profile.IDTagFilterList = FormatTagFilter({"artist", "contains", "lark"});
    Reload({profile});
    Worker().GetAllValidSourceFiles();
    EXPECT_EQ(Listed(), QStringList{"Rock/a.flac"});
    EXPECT_EQ(FHarness->Shared.ValidSourceFileCount.load(), 1);
}

TEST_F(WorkerSources, MissingDestinationCollectsNothing)
{
    WriteAudio(FTree.Source + "song.flac");
    // The folder is removed after SetUp has built the worker, so it is the scan that has to notice
    // the loss.
    QDir(FTree.Destination).removeRecursively();
    Worker().GetAllValidSourceFiles();
    EXPECT_TRUE(Worker().SourceFileList().empty());
    EXPECT_TRUE(HasLine(Log(), "ERROR, destination folder does not exist: " + FTree.Destination, 0));
}

TEST_F(WorkerSources, UserCommandDuringFilteringEmptiesTheList)
{
    for (const char* name : {"X/1.flac", "X/2.flac", "X/3.flac", "X/4.flac"})
        WriteAudio(FTree.Source + name);
    TProfileData profile = ProfileFor(FTree);
    profile.UseFolderFilter = true;
    profile.FolderFilterAllow = false;
    profile.FolderFilterList = "X"; // every file is rejected once it is filtered
    Reload({profile});
    // Counts the rejections seen before the scan gives way to the command.
    int rejected = 0;
    // The hook is called while the scan is running, so it can raise the flag at an exact point:
    // right after the second rejection. The counter moves only for lines that report a rejection,
    // because the && stops at the first false part.
    Worker().LogLineWritten = [&](const QString& line, TLogLevel) {
        if (line.endsWith("File rejected by filter.") && ++rejected == 2)
            FHarness->Shared.UserCommandPending = true;
    };
    Worker().GetAllValidSourceFiles();
    // The hook holds references to locals of this test, and the worker outlives them since the
    // fixture destroys it later. It must be detached before the test body ends.
    Worker().LogLineWritten = nullptr;
    FHarness->Shared.UserCommandPending = false;

    EXPECT_EQ(rejected, 2);
    EXPECT_TRUE(Worker().SourceFileList().empty());
    // Each rejection lowers the counter by one: four collected less two rejected leaves 2,
    // although the list itself has been emptied.
    EXPECT_EQ(FHarness->Shared.ValidSourceFileCount.load(), 2); // the two files not reached
    EXPECT_FALSE(Log().contains("files which match the filter criteria")) << Log().toStdString();
    const TProfileScanState state = Worker().ProfileScanStates().value(FProfiles.front().ID);
    // An interrupted scan must not count as a complete view of the source, even though the
    // collecting pass had found all four files. Otherwise an empty list could be taken for an
    // empty source.
    EXPECT_FALSE(state.SourceReadable);
    EXPECT_EQ(state.CollectedFiles, 4);
}

// ---------------------------------------------------------------------------------------------------------------
// What the scan learns about the source folders

TEST_F(WorkerSources, ScanStates)
{
    struct TCase {
        const char* What;
        std::function<void(const TTree&)> Prepare;
        bool Readable;
        int32_t Collected;
        QString Reason; // part of it
    };
    // These live outside the lambdas because the entries they create have to last from Prepare
    // until the scan has run. They are released straight after it.
    std::unique_ptr<TTooDeepTree> tooDeep;
    std::unique_ptr<TRawEntry> rawEntry;
    // In the readable case notes.txt is not collected, which leaves three files. The last two
    // cases show that one bad entry makes the source count as not readable while good.flac beside
    // it is still collected.
    const std::vector<TCase> cases = {
        {"readable",
         [](const TTree& t) {
             WriteAudio(t.Source + "a.flac");
             WriteAudio(t.Source + "A/b.flac");
             Touch(t.Source + "A/cover.jpg");
             Touch(t.Source + "A/notes.txt");
         },
         true, 3, ""},
        {"empty", [](const TTree&) {}, true, 0, ""},
        {"missing", [](const TTree& t) { QDir(t.Source).removeRecursively(); }, false, 0, "does not exist"},
        {"a file",
         [](const TTree& t) {
             QDir(t.Source).removeRecursively();
             // The trailing slash is cut off so that a plain file can take the path where the
             // folder was.
             Touch(t.Source.chopped(1));
         },
         false, 0, "not a folder"},
        {"a name that is not UTF-8",
         [&](const TTree& t) {
             WriteAudio(t.Source + "good.flac");
             rawEntry = std::make_unique<TRawEntry>(t.Source, "\xff\xfe.flac", false, "testaudio\n");
         },
         false, 1, "not valid UTF-8"},
        {"a folder that cannot be read",
         [&](const TTree& t) {
             WriteAudio(t.Source + "good.flac");
             QDir().mkpath(t.Source + "deep");
             tooDeep = std::make_unique<TTooDeepTree>(t.Source + "deep");
         },
         false, 1, "read error"},
    };
    for (const TCase& c : cases) {
        // Several cases remove or spoil their source folder, so each one gets a tree of its own,
        // and the profile is made from it after Prepare.
        FTree = MakeTree();
        c.Prepare(FTree);
        Reload({ProfileFor(FTree)});
        Worker().GetAllValidSourceFiles();
        tooDeep.reset();
        rawEntry.reset();
        const auto states = Worker().ProfileScanStates();
        // value() returns a default state for an ID that is not in the map, so presence has to be
        // established first.
        ASSERT_TRUE(states.contains(FProfiles.front().ID)) << c.What;
        const TProfileScanState state = states.value(FProfiles.front().ID);
        EXPECT_EQ(state.SourceReadable, c.Readable) << c.What;
        EXPECT_EQ(state.CollectedFiles, c.Collected) << c.What;
        EXPECT_TRUE(state.Reason.contains(c.Reason)) << c.What << ": " << state.Reason.toStdString();
        // Compares two truth values: the error line has to be there when the source is unreadable
        // and absent when it was read whole.
        EXPECT_EQ(HasLine(Log(), "ERROR, source folder could not be read completely", 0), !c.Readable) << c.What;
    }
}

TEST_F(WorkerSources, ProfilesThatAreNotScannedNeverLookComplete)
{
    // Three profiles in a fixed order: the first gets disabled, the second has no destination and
    // the third is ordinary. The third shows that the other two do not stop the scan from reaching
    // it.
    TProfileData noDestination = ProfileFor(MakeTree("nodestination"));
    noDestination.DestinationFolder.clear();
    Reload({ProfileFor(FTree), noDestination, ProfileFor(MakeTree("enabled"))});
    // Reading the store enables every profile; the windows disable one at run time.
    Worker().AppSettings().Profiles().front()->ProfileEnabled = false;
    Worker().GetAllValidSourceFiles();
    const auto& states = Worker().ProfileScanStates();
    EXPECT_FALSE(states.value(FProfiles[0].ID).SourceReadable);
    EXPECT_FALSE(states.value(FProfiles[1].ID).SourceReadable);
    EXPECT_TRUE(states.value(FProfiles[2].ID).SourceReadable);
    // A profile that is passed over is not reported as a folder that failed to read; the two
    // situations share the false state but not the log line.
    EXPECT_FALSE(HasLine(Log(), "ERROR, source folder could not be read completely", 0));
}

TEST_F(WorkerSources, NamesThatAreNotUtf8AreSkippedAndNeverCostACopy)
{
    WriteAudio(FTree.Source + "good.flac");
    // The raw entries are named objects so that they exist through the whole cycle. They are made
    // from bytes because a QString cannot carry such names unchanged.
    const TRawEntry badSource(FTree.Source, "\xff\xfe.flac", false, "testaudio\n");
    const TRawEntry badFolder(FTree.Source, "bad\xfd", true);
    const TRawEntry badCopy(FTree.Destination, "\xff\xfe.mp3", false, "copy");
    Touch(FTree.Destination + "good.mp3", "copy");
    // Dates the copy one hour ahead, so that it is newer than the source written just before.
    SetModified(FTree.Destination + "good.mp3", 3600);
    // A copy whose source cannot be told apart from the skipped one: it stays while the source is not read whole.
    Touch(FTree.Destination + "orphan.mp3", "copy");

    // A whole cycle and not just the scan, because what matters here is which files in the
    // destination survive.
    FHarness->RunCycle();
    const QString log = Log();
    // The log shows each undecodable byte as a backslash, an x and two hex digits in upper case,
    // so the expected text spells out those characters.
    EXPECT_TRUE(HasLine(log, "ERROR, skipped a name that is not valid UTF-8: " + FTree.Source + "\\xFF\\xFE.flac", 0));
    EXPECT_TRUE(HasLine(log, "ERROR, skipped a name that is not valid UTF-8: " + FTree.Source + "bad\\xFD", 0));
    EXPECT_TRUE(HasLine(log, "Found a total of 1 files.", 3));
    // Checked by its raw bytes. The copy with the undecodable name must be left alone just as the
    // orphan is, since the source that could explain it was skipped.
    EXPECT_TRUE(RawEntryExists(FTree.Destination, "\xff\xfe.mp3"));
    EXPECT_TRUE(QFile::exists(FTree.Destination + "good.mp3"));
    EXPECT_TRUE(QFile::exists(FTree.Destination + "orphan.mp3"));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Tags come from the facts cache while the file's stamp (size, time, inode) is the one they were read with; a
// change of any part of it means a fresh read. The cache's blind spot shows that it is used: new content under an
// unchanged stamp (which no ordinary write leaves) still gives the old tags.

// A profile over the tree that names its copies by a file pattern, and the one source file's destination after a
// cycle of a fresh worker (empty unless exactly one file is listed).
namespace {

TProfileData PatternProfile(const TTree& Tree, const QString& FilePattern)
{
    TProfileData profile = ProfileFor(Tree);
    profile.UseCustomFileNameFormat = true;
    profile.CustomFileNameFormat = FilePattern;
    return profile;
}

QString DestinationAfterCycle()
{
    // The harness ends with the call, so whatever a later call still knows has come from storage
    // and not from the memory of a worker.
    TWorkerHarness harness;
    harness.RunCycle();
    const TFileEntryList& files = harness.worker().SourceFileList();
    return files.size() == 1 ? files.front()->DestinationFileName : QString();
}

} // namespace

// Each flag decides whether one part of the stamp survives the change of content. Expected is the
// title the next cycle has to use for the name: the old one if the whole stamp survived, the new
// one otherwise.
struct TFreshReadCase {
    const char* Name;
    bool NewInode; // the new content arrives by a rename over the file
    bool KeepTime; // the old last-write time is put back
    bool KeepSize; // the new title is as long as the old one
    const char* Expected;
};

class WorkerFactsCache : public ::testing::TestWithParam<TFreshReadCase> {};

TEST_P(WorkerFactsCache, AChangedStampMeansAFreshRead)
{
    const TFreshReadCase& c = GetParam();
    const TTree tree = MakeTree();
    const QString source = WriteAudio(tree.Source + QStringLiteral("song.flac"), {{"title", "aaaa"}});
    SaveProfiles({PatternProfile(tree, QStringLiteral("%title%"))});
    const auto nameAfterCycle = [] { return QFileInfo(DestinationAfterCycle()).completeBaseName(); };
    // The first cycle fills the cache. Without it there would be no old tags to fall back on, and
    // the case with an unchanged stamp would prove nothing.
    ASSERT_EQ(nameAfterCycle(), QStringLiteral("aaaa"));

    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &before), 0);
    // "bbbb" is as long as the first title "aaaa", so the file keeps its size; "bbbbb" makes it
    // one byte longer.
    const QByteArray content = c.KeepSize ? "testaudio\ntag:title=bbbb\n" : "testaudio\ntag:title=bbbbb\n";
    if (c.NewInode) {
        ASSERT_TRUE(testutils::WriteFile(source + QStringLiteral(".new"), content));
        // The system call replaces an existing target, which QFile::rename refuses to do. The path
        // then leads to the inode of the new file.
        ASSERT_EQ(::rename(QFile::encodeName(source + QStringLiteral(".new")).constData(),
                           QFile::encodeName(source).constData()),
                  0);
    } else {
        // Truncating and rewriting in place keeps the inode.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    // Puts both times back with the full precision stat gave, since a rounded time could itself
    // count as a change. The call cannot restore the inode's change time, so the case that expects
    // the old title also shows that this time is not part of the stamp.
    if (c.KeepTime) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    }
    EXPECT_EQ(nameAfterCycle(), QString::fromLatin1(c.Expected));
}

// The first case leaves the stamp whole and gets the old title. Each of the others changes one
// part alone, so a part dropped from the comparison would fail exactly the case named after it.
// The names become part of the test names, for which googletest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, WorkerFactsCache,
                         ::testing::Values(TFreshReadCase{"NothingOfTheStampChanged", false, true, true, "aaaa"},
                                           TFreshReadCase{"TimeChanged", false, false, true, "bbbb"},
                                           TFreshReadCase{"SizeChanged", false, true, false, "bbbbb"},
                                           TFreshReadCase{"InodeChanged", true, true, true, "bbbb"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// A pattern name is kept with the file's facts and taken again while the file and the naming rules stay as they
// were; a change of any rule makes the name afresh, from the tags.

struct TNamingRuleCase {
    const char* Name;
    // Changes one rule and leaves the file alone, so the cached tags stay valid and only the name
    // has to be made again.
    std::function<void(TProfileData&)> Change;
    const char* Expected; // the name below the destination folder after the change
};

class WorkerNameCache : public ::testing::TestWithParam<TNamingRuleCase> {};

TEST_P(WorkerNameCache, ANameIsMadeAfreshWhenItsRulesChange)
{
    const TNamingRuleCase& c = GetParam();
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("in/song.flac"), {{"title", "aaaa"}, {"artist", "bbbb"}});
    TProfileData profile = PatternProfile(tree, QStringLiteral("%title%"));
    // Takes the profile by reference, so the change made further down is saved by the next call.
    // If the cycle does not list exactly one file, the result is empty and the comparison fails.
    const auto nameAfterCycle = [&] {
        SaveProfiles({profile});
        return DestinationAfterCycle().mid(tree.Destination.size());
    };
    ASSERT_EQ(nameAfterCycle(), QStringLiteral("in/aaaa.mp3"));
    ASSERT_EQ(nameAfterCycle(), QStringLiteral("in/aaaa.mp3")) << "the cached name is the name made before";
    c.Change(profile);
    EXPECT_EQ(nameAfterCycle(), QString::fromUtf8(c.Expected));
}

// A file pattern alone keeps the source subfolder "in", and a folder pattern puts the artist in
// its place. With the patterns off the name falls back to that of the source, song. The target
// extension belongs to the name too, so changing it alone must not bring back the cached
// "aaaa.mp3".
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerNameCache,
    ::testing::Values(
        TNamingRuleCase{"FilePattern", [](TProfileData& p) { p.CustomFileNameFormat = QStringLiteral("%artist%"); },
                        "in/bbbb.mp3"},
        TNamingRuleCase{"FolderPattern",
                        [](TProfileData& p) {
                            p.UseCustomFolderNameFormat = true;
                            p.CustomFolderNameFormat = QStringLiteral("%artist%");
                        },
                        "bbbb/aaaa.mp3"},
        TNamingRuleCase{"PatternsOff", [](TProfileData& p) { p.UseCustomFileNameFormat = false; }, "in/song.mp3"},
        TNamingRuleCase{"TargetExtension", [](TProfileData& p) { p.TargetExt = QStringLiteral(".ogg"); },
                        "in/aaaa.ogg"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The cache forgets a source file that is gone once a cycle has read its folder whole, and keeps everything when it
// could not (an unplugged drive must not cost the whole library its cached tags).
TEST(WorkerFactsCacheSweep, FilesThatAreGoneAreForgottenWhenTheSourceWasReadWhole)
{
    const TTree tree = MakeTree();
    WriteAudio(tree.Source + QStringLiteral("kept.flac"), {{"title", "kept"}});
    const QString gone = WriteAudio(tree.Source + QStringLiteral("gone.flac"), {{"title", "gone"}});
    SaveProfiles({PatternProfile(tree, QStringLiteral("%title%"))});
    // Each call is a complete cycle of a new worker, and the count is read after it, when any
    // forgetting has been done.
    const auto knownAfterCycle = [] {
        TWorkerHarness harness;
        harness.RunCycle();
        return harness.worker().FactsCache()->FileCount();
    };
    // Kept as a starting point, so that the later checks speak of the change in the count and not
    // of a fixed total.
    const int32_t before = knownAfterCycle();
    ASSERT_TRUE(QFile::remove(gone));

    // A source that cannot be read whole (here: an album linked from a disk that is not attached) forgets nothing.
    const QByteArray link = QFile::encodeName(tree.Source + QStringLiteral("Album"));
    // The link points to a path that does not exist, so the scan meets an entry it cannot follow
    // and the source does not count as read whole.
    ASSERT_EQ(::symlink("/nonexistent/disk/Album", link.constData()), 0);
    // gone.flac is already deleted at this point, yet its facts have to stay, because a scan with
    // gaps cannot tell a deleted file from one it could not reach.
    EXPECT_EQ(knownAfterCycle(), before);
    // Removes the link itself, so that the next cycle can read the source whole again.
    ASSERT_EQ(::unlink(link.constData()), 0);

    // Just one entry goes: the facts of gone.flac are dropped and those of kept.flac remain.
    EXPECT_EQ(knownAfterCycle(), before - 1);
}
