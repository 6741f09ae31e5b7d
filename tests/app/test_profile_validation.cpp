// The folder checks a profile passes before it is saved, as the editor and the profile commands both make them:
// which pairs are refused with which text, which missing folder is offered for creation, and what is created.

#include "ProfileValidation.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Runs a table of folder pairs through ValidateProfileFolders with a callback that stands in for
// the user. The callback records each folder it is asked about and gives the row's fixed answer,
// so a row can check the verdict, the text, the questions and the state of the disk together.
TEST(ProfileFolders, RefusalsAndMissingFolders)
{
    // Names are appended to root without a separator, so root has to end with one for the folders
    // to land inside the scratch folder.
    const QString root = testutils::MakeScratchFolder(QStringLiteral("folders"));
    QDir().mkpath(root + QStringLiteral("music"));
    // The last part of this path repeats the name of the source folder under another parent, so a
    // comparison that looks only for a matching name further along would wrongly call the pair
    // nested.
    QDir().mkpath(root + QStringLiteral("backup/music"));
    // Shares the leading characters of "music", which catches a prefix comparison that ignores
    // where a folder name ends.
    QDir().mkpath(root + QStringLiteral("music2"));
    // A regular file cannot have children, so creating plainfile/sub fails even after a yes. That
    // is how the fpNotCreated row gets its failure.
    testutils::WriteFile(root + QStringLiteral("plainfile"), "x");
    const QString music = root + QStringLiteral("music");
    struct TCase {
        const char* Name;
        QString Source;
        QString Destination;
        bool CreateAnswer; // the answer to every "create it?" question
        // Passed on as the last argument. With false, a call that has just created the source ends
        // as valid without asking about a missing destination; with true it goes on to the
        // destination. It makes no difference when the source already exists: the out/a/b row
        // passes false and its destination is still asked about and created.
        bool DestinationAfterCreatedSource;
        bool Valid;
        TFolderProblem Problem;
        // Stays empty for a declined question as well as for success, so an empty message alone
        // does not mean the pair is valid; Problem tells the two apart.
        QString Message;
        // Folders are reported with a trailing separator even if the row gives none: a destination
        // of out is asked about as out/.
        QStringList Asked;   // the folders asked about, in order
        QStringList Created; // folders that must exist afterwards
        QStringList Absent;  // folders that must still not exist
    };
    // The declined row and the created row both use this pair, and the trailing separators let the
    // same strings serve as input and as the expected question.
    const QString newSource = root + QStringLiteral("new/source/");
    const QString newDestination = root + QStringLiteral("new/destination/");
    // The rows share one scratch folder and nothing is cleaned up between them, so their order
    // matters. The declined rows need new/source and out to be absent, and the rows after them
    // create new/source and out/a/b. Swapping them would break the Absent checks.
    const std::vector<TCase> cases = {
        {"empty source", QString(), music, true, true, false, TFolderProblem::fpEmpty, FolderEmptyText, {}, {}, {}},
        {"empty destination",
         music,
         QString(),
         true,
         true,
         false,
         TFolderProblem::fpEmpty,
         FolderEmptyText,
         {},
         {},
         {}},
        {"root alone counts as empty",
         QStringLiteral("/"),
         music,
         true,
         true,
         false,
         TFolderProblem::fpEmpty,
         FolderEmptyText,
         {},
         {},
         {}},
        {"relative folder",
         QStringLiteral("music"),
         root + QStringLiteral("x"),
         true,
         true,
         false,
         TFolderProblem::fpNotAbsolute,
         FolderNotAbsoluteText,
         {},
         {},
         {root + QStringLiteral("x")}},
        {"destination inside source",
         music,
         music + QStringLiteral("/copy"),
         true,
         true,
         false,
         TFolderProblem::fpNested,
         FolderNestedText,
         {},
         {},
         {music + QStringLiteral("/copy")}},
        {"source inside destination, trailing separators",
         music + QStringLiteral("/inner/"),
         music + "/",
         true,
         true,
         false,
         TFolderProblem::fpNested,
         FolderNestedText,
         {},
         {},
         {music + QStringLiteral("/inner")}},
        {"same folder", music, music + "/", true, true, false, TFolderProblem::fpNested, FolderNestedText, {}, {}, {}},
        {"a name that starts the same is no sub-folder",
         music,
         root + QStringLiteral("music2"),
         false,
         true,
         true,
         TFolderProblem::fpNone,
         QString(),
         {},
         {},
         {}},
        {"the same path further down elsewhere is no sub-folder",
         music,
         root + QStringLiteral("backup/music"),
         false,
         true,
         true,
         TFolderProblem::fpNone,
         QString(),
         {},
         {},
         {}},
        {"missing source declined",
         newSource,
         newDestination,
         false,
         false,
         false,
         TFolderProblem::fpSourceMissing,
         QString(),
         {newSource},
         {},
         {newSource}},
        {"missing source created ends the round",
         newSource,
         newDestination,
         true,
         false,
         true,
         TFolderProblem::fpNone,
         QString(),
         {newSource},
         {newSource},
         {newDestination}},
        {"missing source created, then the destination",
         root + QStringLiteral("n2/s"),
         root + QStringLiteral("n2/d"),
         true,
         true,
         true,
         TFolderProblem::fpNone,
         QString(),
         {root + QStringLiteral("n2/s/"), root + QStringLiteral("n2/d/")},
         {root + QStringLiteral("n2/s/"), root + QStringLiteral("n2/d/")},
         {}},
        {"missing destination declined",
         music,
         root + QStringLiteral("out"),
         false,
         true,
         false,
         TFolderProblem::fpDestinationMissing,
         QString(),
         {root + QStringLiteral("out/")},
         {},
         {root + QStringLiteral("out")}},
        {"missing destination created",
         music,
         root + QStringLiteral("out/a/b"),
         true,
         false,
         true,
         TFolderProblem::fpNone,
         QString(),
         {root + QStringLiteral("out/a/b/")},
         {root + QStringLiteral("out/a/b")},
         {}},
        {"a folder that cannot be made",
         music,
         root + QStringLiteral("plainfile/sub"),
         true,
         true,
         false,
         TFolderProblem::fpNotCreated,
         FolderNotCreatedText(root + QStringLiteral("plainfile/sub/")),
         {root + QStringLiteral("plainfile/sub/")},
         {},
         {}},
    };
    // EXPECT lets the loop go on after a mismatch, so each message carries the row's name.
    for (const TCase& c : cases) {
        QStringList asked;
        const TFolderValidation result = ValidateProfileFolders(
            c.Source, c.Destination,
            [&](TFolderProblem Problem, const QString& Folder) {
                // Only a first question asked while the source is not yet a folder may be about
                // the source. For n2/s and n2/d, the first call finds asked empty and expects
                // fpSourceMissing; the second finds one entry and expects fpDestinationMissing.
                EXPECT_EQ(Problem, asked.isEmpty() && !QFileInfo(c.Source).isDir()
                                       ? TFolderProblem::fpSourceMissing
                                       : TFolderProblem::fpDestinationMissing)
                    << c.Name;
                // Appended after the check above, which relies on asked still being empty during
                // the first question.
                asked << Folder;
                return c.CreateAnswer;
            },
            c.DestinationAfterCreatedSource);
        EXPECT_EQ(result.Valid, c.Valid) << c.Name;
        EXPECT_EQ(result.Problem, c.Problem) << c.Name;
        EXPECT_EQ(result.Message, c.Message) << c.Name;
        // Compares order as well as content, so asking about the destination before the source
        // fails, and so does any question on a row that expects none.
        EXPECT_EQ(asked, c.Asked) << c.Name;
        for (const QString& folder : c.Created)
            EXPECT_TRUE(QFileInfo(folder).isDir()) << c.Name << ": " << folder.toStdString();
        // Uses exists rather than isDir, so anything left at the path counts as a failure, not
        // just a folder.
        for (const QString& folder : c.Absent)
            EXPECT_FALSE(QFileInfo::exists(folder)) << c.Name << ": " << folder.toStdString();
    }
}

// Links count where they lead: a pair that only looks apart as written is refused with the nested-folder text and
// nothing is created, while folders that are apart stay accepted when reached through links.
TEST(ProfileFolders, LinksAreFollowedBeforeFoldersAreCompared)
{
    const QString root = testutils::MakeScratchFolder(QStringLiteral("linked"));
    // mkpath also makes the parents, so music and out come into being here without being listed.
    for (const char* folder : {"music/album", "music/copies", "out/lib", "music2"})
        ASSERT_TRUE(QDir().mkpath(root + QString::fromLatin1(folder)));
    // Each pair is the real folder first, then the link that leads to it. Two links stand for
    // whole trees and two lead to a folder inside one, so either side of a pair can be the hidden
    // inner folder.
    const std::pair<const char*, const char*> links[] = {
        {"music", "musiclink"}, {"music/copies", "intomusic"}, {"out", "outlink"}, {"out/lib", "intoout"}};
    for (const auto& [target, link] : links)
        ASSERT_TRUE(QFile::link(root + QString::fromLatin1(target), root + QString::fromLatin1(link))) << link;
    const auto at = [&](const char* Path) { return root + QString::fromLatin1(Path); };
    struct TCase {
        const char* Name;
        QString Source;
        QString Destination;
        // The expected problem, message and folder state all follow from this flag, since nesting
        // is the only refusal these rows expect.
        bool Valid;
    };
    // For example, musiclink leads to music, so music/m2 lies inside it although the two paths
    // share no folder below root. In the accepted row outlink/new/mp3 the end of the path does not
    // exist yet, so the link has to be followed in the part that does.
    const std::vector<TCase> cases = {
        {"source through a link, destination to be made inside the real source", at("musiclink"), at("music/m2"),
         false},
        {"a link in the middle of the source's path", at("musiclink/album"), at("music/album/mp3"), false},
        {"destination a link into the source", at("music"), at("intomusic"), false},
        {"destination through a link holds the source", at("music/album"), at("musiclink"), false},
        {"source a link into the destination", at("intoout"), at("out"), false},
        {"source inside the destination through a link", at("outlink/lib"), at("out"), false},
        {"both through links, apart", at("musiclink"), at("outlink/new/mp3"), true},
        {"a name that starts the same, through a link", at("musiclink"), at("music2"), true},
    };
    for (const TCase& c : cases) {
        // Must be read before the call, which may create the folder.
        const bool existed = QFileInfo::exists(c.Destination);
        // Answers yes to every question, so a nested pair that got as far as the creation step
        // would leave a new folder behind and fail the last check.
        const TFolderValidation result = ValidateProfileFolders(
            c.Source, c.Destination, [](TFolderProblem, const QString&) { return true; }, true);
        EXPECT_EQ(result.Valid, c.Valid) << c.Name;
        EXPECT_EQ(result.Problem, c.Valid ? TFolderProblem::fpNone : TFolderProblem::fpNested) << c.Name;
        EXPECT_EQ(result.Message, c.Valid ? QString() : FolderNestedText) << c.Name;
        // A refused pair must leave the destination as it was. music/m2 did not exist and must
        // still be missing, while intomusic existed and still counts, because isDir follows links.
        // The accepted outlink/new/mp3 starts out missing and must be a folder afterwards.
        EXPECT_EQ(QFileInfo(c.Destination).isDir(), existed || c.Valid) << c.Name;
    }
}
