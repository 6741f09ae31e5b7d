// Values that "murelo profile add/set" must get right before they reach the store: encoder settings that the
// encoder takes (each built-in encoder starts from its own default; settings it cannot take are refused) and
// modification-date bounds the store can hold.

#include "e2e_support.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using e2e::TRunResult;
using ::testing::HasSubstr;

namespace {

// Runs profile commands and checks what they stored or refused. Each command is a separate
// Home.Run, so a value gets from add or set to Show only through what the program saved in that
// home. AddOptions gives the common start of an add command, and a test appends the options it is
// about.
class ProfileValues : public e2e::TMirrorTest {
protected:
    TRunResult Profile(const QStringList& Arguments) const
    {
        return Home.Run(QStringList{QStringLiteral("profile")} + Arguments);
    }
    // The parameter hides the fixture's own Destination, so each profile can get its own folder.
    // --create spares the callers from making that folder first.
    QStringList AddOptions(const QString& Destination) const
    {
        return {QStringLiteral("add"), QStringLiteral("--source"), Source, QStringLiteral("--destination"),
                Destination,           QStringLiteral("--create")};
    }
    QString Show(int ID) const { return Profile({QStringLiteral("show"), QString::number(ID)}).Out; }
};

// A profile of each encoder, added without --settings, converts with the real encoder.
TEST_F(ProfileValues, EachEncoderWithoutSettingsConverts)
{
    const std::vector<e2e::TTrack> library = e2e::SampleLibrary();
    ASSERT_EQ(e2e::MakeLibrary(Source, {library.front()}, 0.5), QString());
    struct TCase {
        QString Encoder, Settings, Extension;
    };
    // Settings is what show must report and is not passed to add; passing it would hide a wrong
    // default.
    const TCase cases[] = {
        {QStringLiteral("mp3 (Lame)"), QStringLiteral("-V 6"), QStringLiteral(".mp3")},
        {QStringLiteral("ogg vorbis"), QStringLiteral("-q=\"0.4\""), QStringLiteral(".ogg")},
        {QStringLiteral("Flac"), QStringLiteral("-5"), QStringLiteral(".flac")},
    };
    std::vector<QString> destinations;
    for (const TCase& c : cases) {
        destinations.push_back(Work + QStringLiteral("copy %1/").arg(c.Encoder));
        const TRunResult added =
            Profile(AddOptions(destinations.back()) + QStringList{QStringLiteral("--encoder"), c.Encoder});
        ASSERT_EQ(added.ExitCode, 0) << Text(added.Err);
        // The answer reads "Added profile 1": everything from the third word on is "1" and a line
        // end, which trimmed() takes off.
        const int id = added.Out.section(QLatin1Char(' '), 2).trimmed().toInt();
        EXPECT_THAT(Text(Show(id)), HasSubstr(Text(QStringLiteral("Encoder settings: %1\n").arg(c.Settings))));
    }

    const TRunResult once = Home.Run({QStringLiteral("--once")});
    ASSERT_TRUE(once.Finished) << Text(once.Err.right(3000));
    EXPECT_EQ(once.ExitCode, 0) << Text(once.Out) << Text(once.Err.right(3000));
    const e2e::TSummary summary = e2e::ParseSummary(once.Out);
    EXPECT_EQ(summary.Converted, 3) << Text(once.Out);
    EXPECT_EQ(summary.Failed, 0) << Text(once.Out);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // destinations was filled in the order of cases, so index i pairs them. With the Lame
        // profile, a track Evening Songs/01 Dusk.flac is expected at copy mp3 (Lame)/Evening
        // Songs/01 Dusk.mp3.
        const QString copy = destinations[i] + QFileInfo(library.front().Path).path() + QStringLiteral("/") +
                             QFileInfo(library.front().Path).completeBaseName() + cases[i].Extension;
        // size() is 0 for a file that doesn't exist, so a missing copy fails here too.
        EXPECT_GT(QFileInfo(copy).size(), 1000) << Text(copy);
    }
}

// Without --settings, set must not keep the old encoder's -V 6, which ogg vorbis refuses. The
// refused commands then run against this same profile 1, which has to come through them unchanged.
TEST_F(ProfileValues, ChangedEncoderTakesItsDefaultAndUnfitSettingsAreRefused)
{
    ASSERT_EQ(Profile(AddOptions(Work + QStringLiteral("copy/"))).ExitCode, 0);
    const TRunResult changed = Profile(
        {QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--encoder"), QStringLiteral("ogg vorbis")});
    ASSERT_EQ(changed.ExitCode, 0) << Text(changed.Err);
    EXPECT_THAT(Text(Show(1)), HasSubstr("Encoder settings: -q=\"0.4\"\n"));

    struct TCase {
        const char* Label;
        QStringList Options;
        QString Message;
    };
    const TCase refused[] = {
        {"MP3SettingsForOgg",
         {QStringLiteral("--encoder"), QStringLiteral("ogg vorbis"), QStringLiteral("--settings"),
          QStringLiteral("-V 6")},
         QStringLiteral("-q=\"4\"")},
        {"UnknownFlacLevel",
         {QStringLiteral("--encoder"), QStringLiteral("flac"), QStringLiteral("--settings"), QStringLiteral("-9")},
         QStringLiteral("levels -0 to -8")},
        {"LameBitRate",
         {QStringLiteral("--encoder"), QStringLiteral("mp3 (Lame)"), QStringLiteral("--settings"),
          QStringLiteral("-b 130")},
         QStringLiteral("-V 2")},
        {"BadChannels",
         {QStringLiteral("--encoder"), QStringLiteral("ogg vorbis"), QStringLiteral("--settings"),
          QStringLiteral("-q=\"4\" -channels=\"quad\"")},
         QStringLiteral("mono or stereo")},
        {"DatesBefore1980",
         {QStringLiteral("--modified"), QStringLiteral("1970-01-01..2020-01-01")},
         QStringLiteral("from 1980-01-01 to 2107-12-31")},
        {"DatesAfter2107",
         {QStringLiteral("--modified"), QStringLiteral("2000-01-01..2120-01-01")},
         QStringLiteral("from 1980-01-01 to 2107-12-31")},
    };
    const QString before = Show(1);
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Label);
        // The same options go through both set and add, so neither command can skip the check.
        // Each add names the same folder, which works because none of them may be accepted.
        for (const QStringList& command : {QStringList{QStringLiteral("set"), QStringLiteral("1")} + c.Options,
                                           AddOptions(Work + QStringLiteral("other/")) + c.Options}) {
            const TRunResult run = Profile(command);
            EXPECT_EQ(run.ExitCode, 1) << Text(run.Out);
            EXPECT_THAT(Text(run.Err), HasSubstr(Text(c.Message)));
        }
    }
    EXPECT_EQ(Show(1), before);
    // list prints one line per profile, so a single line end means that no refused add left a
    // profile behind.
    EXPECT_EQ(Profile({QStringLiteral("list")}).Out.count(QLatin1Char('\n')), 1);

    // The widest range the store holds is taken and shown back as given.
    const TRunResult widest = Profile({QStringLiteral("set"), QStringLiteral("1"), QStringLiteral("--modified"),
                                       QStringLiteral("1980-01-01..2107-12-31")});
    ASSERT_EQ(widest.ExitCode, 0) << Text(widest.Err);
    // The end date was given without a time and covers its day up to 23:59:58, not 23:59:59.
    EXPECT_THAT(Text(Show(1)), HasSubstr("Modification date filter: yes (1980-01-01 00:00:00 .. 2107-12-31 23:59:58)"));
}

} // namespace
