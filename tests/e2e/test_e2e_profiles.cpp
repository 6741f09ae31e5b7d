// "murelo profile ...": the round trip of add, list, show, set and remove; the editor's folder checks; unknown
// encoders; tag filters and naming patterns as show reports them back. Every case has a fresh home, whose first
// start makes the default My Music profile, as a newcomer's does.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Drives the profile commands from outside, as a user at a shell would, and checks exit codes,
// messages and what later commands report. Nothing is kept in memory between two commands: add,
// set and remove leave their result in Home, and ListLines and Show read it back through further
// runs. The test framework builds a new fixture object for each test, so every test starts with a
// home of its own and its first added profile has ID 1.
class ProfileCommand : public ::testing::Test {
protected:
    // Both folders are made here because add without --create refuses a source or destination that
    // doesn't exist. The paths end in a slash, so tests append names to them directly.
    void SetUp() override
    {
        Work = testutils::MakeScratchFolder(QStringLiteral("profiles"));
        Source = Work + QStringLiteral("music/");
        Destination = Work + QStringLiteral("copy/");
        QDir().mkpath(Source);
        QDir().mkpath(Destination);
    }

    TRunResult Profile(const QStringList& Arguments) const
    {
        return Home.Run(QStringList{QStringLiteral("profile")} + Arguments);
    }
    // Skipping empty parts drops the piece after the last line end, so the number of lines is the
    // number of profiles listed.
    QStringList ListLines() const
    {
        return Profile({QStringLiteral("list")}).Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString Show(int ID) const { return Profile({QStringLiteral("show"), QString::number(ID)}).Out; }

    e2e::TMureloHome Home;
    QString Work, Source, Destination;
};

// The steps build on each other in one home: profile 1 is added, shown and changed, profile 2
// joins it, then profile 1 is removed and its ID must no longer be found. Moving a step changes
// the IDs that the later ones expect.
TEST_F(ProfileCommand, AddListShowSetRemoveRoundTrip)
{
    // No command, the first one on a new installation included, makes the program start at login.
    const QString startEntry = Home.Root() + QStringLiteral("config/autostart/quilvane-murelo.desktop");
    EXPECT_EQ(Profile({QStringLiteral("list")}).ExitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(startEntry));

    TRunResult added = Profile(
        {QStringLiteral("add"), QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination});
    ASSERT_EQ(added.ExitCode, 0) << Text(added.Err);
    // The first profile added takes the place of the first start's unfinished default.
    EXPECT_EQ(added.Out.trimmed(), QStringLiteral("Added profile 1"));
    EXPECT_EQ(ListLines(), QStringList{QStringLiteral("1  %1 -> %2  [mp3 (Lame)]").arg(Source, Destination)});
    // Another settings profile keeps profiles of its own.
    const TRunResult other = Home.Run(
        {QStringLiteral("/profile"), QStringLiteral("car"), QStringLiteral("profile"), QStringLiteral("list")});
    EXPECT_EQ(other.ExitCode, 0);
    // Only the path is looked for, not an empty list, so the test doesn't depend on what else the
    // other settings profile may list.
    EXPECT_THAT(Text(other.Out), Not(HasSubstr(Text(Destination))));

    const QString shown = Show(1);
    // Each line is matched together with its line end, so "ID: 1" can't be satisfied by an ID such
    // as 12.
    for (const QString& line :
         {QStringLiteral("ID: 1"), QStringLiteral("Source folder: ") + Source,
          QStringLiteral("Destination folder: ") + Destination, QStringLiteral("Encoder: mp3 (Lame)"),
          QStringLiteral("Encoder settings: -V 6"), QStringLiteral("Target extension: .mp3"),
          QStringLiteral("Copy ancillary files: yes (.jpg;.m3u)"), QStringLiteral("Tag filter: no (allow)"),
          QStringLiteral("Folder pattern: (mirrored)"), QStringLiteral("File pattern: (source name)")})
        EXPECT_THAT(Text(shown), HasSubstr(Text(line + QLatin1Char('\n'))));

    // The encoder name is given in capitals on purpose: it must be matched whatever its case, and
    // show must report it in its own spelling, "ogg vorbis".
    const TRunResult changed =
        Profile({QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--encoder"), QStringLiteral("OGG VORBIS"),
                 QStringLiteral("--settings"), QStringLiteral("-q=\"4\""), QStringLiteral("--no-ancillary")});
    ASSERT_EQ(changed.ExitCode, 0) << Text(changed.Err);
    EXPECT_EQ(changed.Out.trimmed(), QStringLiteral("Changed profile 1"));
    const QString reshown = Show(1);
    // The target extension follows the encoder without being named in the command, while the
    // destination, also not named, stays as it was.
    for (const QString& line : {QStringLiteral("Encoder: ogg vorbis"), QStringLiteral("Encoder settings: -q=\"4\""),
                                QStringLiteral("Target extension: .ogg"), QStringLiteral("Copy ancillary files: no"),
                                QStringLiteral("Destination folder: ") + Destination})
        EXPECT_THAT(Text(reshown), HasSubstr(Text(line)));

    const QString secondDestination = Work + QStringLiteral("car/");
    // This profile shares its source with profile 1, which is allowed; only the destination
    // differs. Its folder isn't there yet, hence --create.
    added = Profile({QStringLiteral("add"), QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                     secondDestination, QStringLiteral("--create")});
    ASSERT_EQ(added.ExitCode, 0) << Text(added.Err);
    EXPECT_EQ(added.Out.trimmed(), QStringLiteral("Added profile 2"));
    EXPECT_EQ(ListLines().size(), 2);

    const TRunResult removed = Profile({QStringLiteral("remove"), QStringLiteral("1")});
    EXPECT_EQ(removed.ExitCode, 0) << Text(removed.Err);
    // The remaining profile keeps ID 2: removing one doesn't renumber the others, so an ID noted
    // earlier still means the same profile.
    EXPECT_EQ(ListLines(), QStringList{QStringLiteral("2  %1 -> %2  [mp3 (Lame)]").arg(Source, secondDestination)});
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("show"), QStringLiteral("1")},
          QStringList{QStringLiteral("remove"), QStringLiteral("1")},
          QStringList{QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--no-ancillary")}}) {
        const TRunResult missing = Profile(arguments);
        EXPECT_EQ(missing.ExitCode, 1) << Text(arguments.join(QLatin1Char(' ')));
        EXPECT_THAT(Text(missing.Err), HasSubstr("There is no profile with ID 1"));
    }
    // The folders themselves are never touched by removing a profile.
    EXPECT_TRUE(QFileInfo(Destination).isDir());
    EXPECT_FALSE(QFileInfo::exists(startEntry));
}

// All cases run in order in one home and one set of folders, so a refused command that made a
// folder or a profile would also upset the cases after it. The checks after the loop look at the
// sum of their effects: three folders made and two profiles listed.
TEST_F(ProfileCommand, FolderChecksAsTheEditorMakesThem)
{
    // The inner folder has to exist, or the case with the source inside the destination could be
    // refused for a missing source instead of for the overlap.
    QDir().mkpath(Destination + QStringLiteral("inner"));
    struct TCase {
        const char* Name;
        QString Source;
        QString Destination;
        bool Create;
        int ExitCode;
        const char* Message;
        QString MustNotExist; // a folder the refused command must not have made
    };
    // The parent folders new and made don't exist either, so --create has to make every level of
    // the path, not just the last one.
    const QString missing = Work + QStringLiteral("new/mp3/");
    const QString createdSource = Work + QStringLiteral("made/flac/");
    const QString createdDestination = Work + QStringLiteral("made/mp3/");
    // Order matters here. The refusal of the missing destination comes before the case that
    // creates the same folder, since it must find the folder absent and leave it so. The two
    // accepted cases get IDs 1 and 2 in the order they stand. The destination inside the source is
    // tried with --create, to show that the overlap is noticed before anything is made.
    const std::vector<TCase> cases = {
        {"empty source", QString(), Destination, false, 1, "Either the source or destination folder is empty.", {}},
        {"empty destination", Source, QString(), true, 1, "Either the source or destination folder is empty.", {}},
        {"destination inside source", Source, Source + QStringLiteral("mp3"), true, 1,
         "One of the folders appears to be a sub-folder of the other.", Source + QStringLiteral("mp3")},
        {"source inside destination",
         Destination + QStringLiteral("inner"),
         Destination,
         false,
         1,
         "One of the folders appears to be a sub-folder of the other.",
         {}},
        {"same folder", Source, Source, false, 1, "One of the folders appears to be a sub-folder of the other.", {}},
        {"missing source", Work + QStringLiteral("nowhere"), Destination, false, 1, "The source folder doesn't exist",
         Work + QStringLiteral("nowhere")},
        // The editor would ask twice; the command line, told to create, makes both.
        {"missing source and destination, --create", createdSource, createdDestination, true, 0, "", {}},
        {"missing destination", Source, missing, false, 1, "The destination folder doesn't exist", missing},
        {"missing destination, --create", Source, missing, true, 0, "", {}},
    };
    for (const TCase& c : cases) {
        QStringList arguments{QStringLiteral("add"), QStringLiteral("--source"), c.Source,
                              QStringLiteral("--destination"), c.Destination};
        if (c.Create)
            arguments << QStringLiteral("--create");
        const TRunResult run = Profile(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << ": " << Text(run.Err);
        EXPECT_THAT(Text(run.Err), HasSubstr(c.Message)) << c.Name;
        // Cases without such a folder leave the field empty, and nothing is checked for them.
        if (!c.MustNotExist.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.MustNotExist)) << c.Name;
        }
    }
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_TRUE(QFileInfo(createdSource).isDir());
    EXPECT_TRUE(QFileInfo(createdDestination).isDir());
    // Only the accepted commands added profiles.
    EXPECT_EQ(ListLines(),
              (QStringList{QStringLiteral("1  %1 -> %2  [mp3 (Lame)]").arg(createdSource, createdDestination),
                           QStringLiteral("2  %1 -> %2  [mp3 (Lame)]").arg(Source, missing)}));
}

// The one profile added first serves both halves: set needs something to change, and afterwards
// its encoder shows whether a refused command altered it.
TEST_F(ProfileCommand, UnknownEncoderIsRefusedWithTheValidNames)
{
    const TRunResult added = Profile(
        {QStringLiteral("add"), QStringLiteral("--source"), Source, QStringLiteral("--destination"), Destination});
    ASSERT_EQ(added.ExitCode, 0) << Text(added.Err);
    for (const QString& command : {QStringLiteral("add"), QStringLiteral("set")}) {
        QStringList arguments{command};
        // set takes the ID right after its name, add takes none; the options that follow are the
        // same for both. The folders are the ones the first add accepted, so the encoder name is
        // the new element.
        if (command == QLatin1String("set"))
            arguments << QStringLiteral("1");
        arguments << QStringLiteral("--source") << Source << QStringLiteral("--destination") << Destination
                  << QStringLiteral("--encoder") << QStringLiteral("wma");
        const TRunResult run = Profile(arguments);
        EXPECT_EQ(run.ExitCode, 1) << Text(command);
        EXPECT_THAT(Text(run.Err), HasSubstr("Unknown encoder 'wma'"));
        for (const char* encoder : {"mp3 (Lame)", "Flac", "ogg vorbis"})
            EXPECT_THAT(Text(run.Err), HasSubstr(encoder)) << Text(command);
    }
    // Still one profile means the refused add stored nothing; the encoder line below shows the
    // same for the refused set.
    EXPECT_EQ(ListLines().size(), 1);
    EXPECT_THAT(Text(Show(1)), HasSubstr("Encoder: mp3 (Lame)\n"));
}

TEST_F(ProfileCommand, TagFiltersAndPatternsRoundTrip)
{
    // The value is everything after the operator, spaces and punctuation included: "comment starts
    // with one; two" splits into comment, starts with and "one; two", and the semicolon doesn't
    // begin a second filter. Repeating --allow-tag adds a filter to the list.
    const TRunResult added =
        Profile({QStringLiteral("add"), QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                 Destination, QStringLiteral("--allow-tag"), QStringLiteral("artist contains lark"),
                 QStringLiteral("--allow-tag"), QStringLiteral("comment starts with one; two"),
                 QStringLiteral("--folder-pattern"), QStringLiteral("%album artist%/%album%"),
                 QStringLiteral("--file-pattern"), QStringLiteral("%tracknumber_nn% - %title%")});
    ASSERT_EQ(added.ExitCode, 0) << Text(added.Err);
    const QString shown = Show(1);
    // Matching the lines as one block also fixes their order: the filters stand as they were
    // given, with nothing between them and the patterns.
    EXPECT_THAT(Text(shown), HasSubstr("Tag filter: yes (allow)\n"
                                       "  artist contains \"lark\"\n"
                                       "  comment starts with \"one; two\"\n"
                                       "Folder pattern: %album artist%/%album%\n"
                                       "File pattern: %tracknumber_nn% - %title%\n"));

    // The first tag option of a command replaces the list; an empty pattern turns naming back to the source's.
    const TRunResult changed =
        Profile({QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--block-tag"),
                 QStringLiteral("genre is Ambient"), QStringLiteral("--file-pattern"), QString()});
    ASSERT_EQ(changed.ExitCode, 0) << Text(changed.Err);
    // The genre line stands directly between the heading and the folder pattern, so both earlier
    // filters are gone and the mode went from allow to block. The folder pattern wasn't named in
    // the command and is unchanged.
    EXPECT_THAT(Text(Show(1)), HasSubstr("Tag filter: yes (block)\n"
                                         "  genre is \"Ambient\"\n"
                                         "Folder pattern: %album artist%/%album%\n"
                                         "File pattern: (source name)\n"));

    // "artist lark" has an element and a value but no operator. Since the first tag option of a
    // command replaces the list, a refused one must not have emptied it already; the last check
    // looks for the genre filter again.
    const TRunResult malformed = Profile(
        {QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--allow-tag"), QStringLiteral("artist lark")});
    EXPECT_EQ(malformed.ExitCode, 1);
    EXPECT_THAT(Text(malformed.Err), HasSubstr("A tag filter reads ELEMENT OPERATOR VALUE"));
    EXPECT_THAT(Text(Show(1)), HasSubstr("  genre is \"Ambient\"\n"));
}

} // namespace
