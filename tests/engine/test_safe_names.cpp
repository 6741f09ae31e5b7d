// Names made for FAT, exFAT and NTFS: the characters they refuse, trailing full stops and spaces, the device names
// Windows reserves, and the cuts to a level's and a path's limits. Every name made comes back unchanged when it is
// made again, as it does when the next cycle names the copy a listing gave back.

#include "SafeNames.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

namespace {

QString Made(const QString& Path, const TNameLimits& Limits = {255, SafeNameUnits}, int32_t UnitsBefore = 1)
{
    return SafePathLevels(Path.split(QLatin1Char('/')), Limits, UnitsBefore).join(QLatin1Char('/'));
}

struct TNameCase {
    const char* Name;
    const char* Given; // levels below the destination folder, the last a file's name
    const char* Made;
};

std::ostream& operator<<(std::ostream& Out, const TNameCase& Case)
{
    return Out << Case.Name;
}

class TSafeNames : public testing::TestWithParam<TNameCase> {};

TEST_P(TSafeNames, MakesTheNameOnceForAll)
{
    const TNameCase& c = GetParam();
    const QString made = Made(QString::fromUtf8(c.Given));
    EXPECT_EQ(made, QString::fromUtf8(c.Made));
    EXPECT_EQ(Made(made), made);
    // The quick look agrees: what needs a change is never taken as it stands, a made name always is.
    EXPECT_EQ(IsSafePath(QString::fromUtf8(c.Given), {255, SafeNameUnits}, 1), made == QString::fromUtf8(c.Given));
    EXPECT_TRUE(IsSafePath(made, {255, SafeNameUnits}, 1));
}

INSTANTIATE_TEST_SUITE_P(
    SafeNames, TSafeNames,
    testing::Values(
        TNameCase{"Plain", "Artist/Album/01 - Title.mp3", "Artist/Album/01 - Title.mp3"},
        TNameCase{"Colon", "AC:DC/Live: 1999.mp3", "AC_DC/Live_ 1999.mp3"},
        TNameCase{"Question", "What?.mp3", "What_.mp3"}, TNameCase{"Quotes", "Say \"Hi\".mp3", "Say _Hi_.mp3"},
        TNameCase{"EveryRefusedCharacter", "a<b>c:d\"e\\f|g?h*i.mp3", "a_b_c_d_e_f_g_h_i.mp3"},
        TNameCase{"ControlCharacters", "a\tb\x01\x1f.mp3", "a_b__.mp3"},
        // The next level of Unicode is taken as it stands: only the ASCII control range is refused.
        TNameCase{"OtherCharacters", "Björk/Ærø – ½ ♪.mp3", "Björk/Ærø – ½ ♪.mp3"},
        TNameCase{"FolderEndsInFullStopAndSpace", "Live. /intro.mp3", "Live/intro.mp3"},
        TNameCase{"FolderOfFullStops", ".../a.mp3", "_/a.mp3"}, TNameCase{"FolderOfSpaces", "   /a.mp3", "_/a.mp3"},
        // "Intro." with its extension: the full stop before the extension is no trailing one.
        TNameCase{"TitleEndsInFullStop", "Intro..mp3", "Intro..mp3"}, TNameCase{"FileEndsInSpace", "a.mp3 ", "a.mp3"},
        TNameCase{"LeadingSpaceAndFullStop", " .hidden/ a.mp3", " .hidden/ a.mp3"},
        TNameCase{"ReservedFolder", "CON/a.mp3", "CON_/a.mp3"},
        TNameCase{"ReservedInAnyCase", "Aux/nul.mp3", "Aux_/nul_.mp3"},
        TNameCase{"ReservedBeforeExtension", "con.mp3", "con_.mp3"},
        TNameCase{"ReservedBeforeTwoExtensions", "PRN.tar.mp3", "PRN_.tar.mp3"},
        TNameCase{"ReservedWithSpaces", "LPT9 .mp3", "LPT9_ .mp3"},
        TNameCase{"ReservedNumbered", "COM1/com9.mp3", "COM1_/com9_.mp3"},
        TNameCase{"ReservedOnlyWhole", "CONSOLE/COM10.mp3", "CONSOLE/COM10.mp3"},
        TNameCase{"NotReservedNumber", "COM0/LPT.mp3", "COM0/LPT.mp3"},
        TNameCase{"ReservedAfterTrailingFullStop", "NUL./a.mp3", "NUL_/a.mp3"},
        TNameCase{"SubstitutedNotReserved", "CON?.mp3", "CON_.mp3"}),
    [](const testing::TestParamInfo<TNameCase>& Info) { return Info.param.Name; });

// Where the driver takes nothing outside ASCII (fusefat, vfat mounted with iocharset=ascii), letters lose their
// accents and what has no ASCII form becomes the substitute, one for each character.
TEST(SafeNames, AsciiOnlyDriversGetLettersWithoutAccents)
{
    const struct {
        const char* Given;
        const char* Made;
    } cases[] = {
        {"Björk/Jóga.mp3", "Bjork/Joga.mp3"},
        {"Dämmerung – Teil ½.mp3", "Dammerung _ Teil 1_2.mp3"},
        {"ﬁn.mp3", "fin.mp3"},
        {"日本/𝄞.mp3", "__/_.mp3"},
        // A compatibility form of a refused character is refused as that character.
        {"What﹖.mp3", "What_.mp3"},
        {"Café ./a.mp3", "Cafe/a.mp3"},
    };
    const TNameLimits ascii{255, SafeNameUnits, true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given);
        const QString made = Made(QString::fromUtf8(c.Given), ascii);
        EXPECT_EQ(made, QString::fromUtf8(c.Made));
        EXPECT_EQ(Made(made, ascii), made);
        EXPECT_FALSE(IsSafePath(QString::fromUtf8(c.Given), ascii, 1));
        EXPECT_TRUE(IsSafePath(made, ascii, 1));
    }
}

// A level longer than the limits is cut at a whole character and marked with "~" and eight hexadecimal digits of
// its hash; a file keeps its extension. Two long names with one start stay apart.
TEST(SafeNames, LevelsAreCutToTheirLimits)
{
    const QString longFolder = QString(300, QLatin1Char('a'));
    const QString eAcute = QString::fromUtf8("é");
    struct TCase {
        const char* Name;
        QString Given;
        TNameLimits Limits;
        qsizetype Units; // the level's length once made
        bool Marked;
        QString Extension;
    };
    const TCase cases[] = {
        {"TooManyUnits", longFolder + QStringLiteral(".mp3"), {1530, SafeNameUnits}, 255, true, ".mp3"},
        {"FitsAtTheLimit",
         QString(251, QLatin1Char('b')) + QStringLiteral(".mp3"),
         {1530, SafeNameUnits},
         255,
         false,
         ".mp3"},
        // 200 two-byte characters: within 255 units where the driver counts enough bytes (vfat's 1530)...
        {"UnitsNotBytes", eAcute.repeated(200) + QStringLiteral(".mp3"), {1530, SafeNameUnits}, 204, false, ".mp3"},
        // ...and cut where it counts 255 bytes.
        {"BytesToo", eAcute.repeated(200) + QStringLiteral(".mp3"), {255, SafeNameUnits}, 121 + 9 + 4, true, ".mp3"},
        // A character outside the first plane takes two units and is never split.
        {"PairsStayWhole", QString::fromUtf8("𝄞").repeated(200), {1530, SafeNameUnits}, 246 + 9, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString made = Made(c.Given, c.Limits);
        EXPECT_EQ(made.size(), c.Units);
        EXPECT_LE(QFile::encodeName(made).size(), c.Limits.Bytes);
        EXPECT_TRUE(made.endsWith(c.Extension));
        const QString withoutExtension = made.left(made.size() - c.Extension.size());
        EXPECT_EQ(withoutExtension.contains(QRegularExpression(QStringLiteral("~[0-9a-f]{8}$"))), c.Marked);
        EXPECT_TRUE(c.Given.startsWith(withoutExtension.left(withoutExtension.size() - (c.Marked ? 9 : 0))));
        EXPECT_EQ(Made(made, c.Limits), made);
    }
    EXPECT_NE(Made(longFolder + QStringLiteral("1.mp3")), Made(longFolder + QStringLiteral("2.mp3")));
}

// The whole path on the drive stays within SafePathUnits: folders are cut by their own path, leaving room for a file
// name, so every file and sub-folder of a folder names it alike; the file name takes what is left.
TEST(SafeNames, PathStaysWithinTheDrivesLimit)
{
    const QString artist = QString(100, QLatin1Char('A'));
    const QString album = QString(100, QLatin1Char('B'));
    const QString title = QString(100, QLatin1Char('C')) + QStringLiteral(".mp3");
    const int32_t before = 6; // "/copy/"
    const QStringList longTrack = SafePathLevels({artist, album, title}, {255, SafeNameUnits}, before);
    const QStringList shortTrack =
        SafePathLevels({artist, album, QStringLiteral("1.mp3")}, {255, SafeNameUnits}, before);
    const QStringList deeper =
        SafePathLevels({artist, album, QStringLiteral("CD1"), QStringLiteral("1.mp3")}, {255, SafeNameUnits}, before);

    EXPECT_LE(before + longTrack.join(QLatin1Char('/')).size(), SafePathUnits);
    EXPECT_EQ(longTrack.at(0), artist);
    EXPECT_NE(longTrack.at(1), album);
    EXPECT_EQ(shortTrack.mid(0, 2), longTrack.mid(0, 2));
    EXPECT_EQ(deeper.mid(0, 2), longTrack.mid(0, 2));
    EXPECT_TRUE(longTrack.at(2).endsWith(QStringLiteral(".mp3")));
    EXPECT_TRUE(longTrack.at(2).startsWith(QStringLiteral("CCC")));
    EXPECT_EQ(SafePathLevels(longTrack, {255, SafeNameUnits}, before), longTrack);
    EXPECT_FALSE(IsSafePath(QStringList{artist, album, title}.join(QLatin1Char('/')), {1530, SafeNameUnits}, before));
    // Folders past their share are cut even where the whole path would fit, as they are for every file beside.
    const QStringList folders = {artist, album, QStringLiteral("1.mp3")};
    EXPECT_FALSE(IsSafePath(folders.join(QLatin1Char('/')), {1530, SafeNameUnits}, before));
    EXPECT_NE(SafePathLevels(folders, {1530, SafeNameUnits}, before), folders);
    // A path that fits is left alone.
    EXPECT_EQ(SafePathLevels({artist, QStringLiteral("1.mp3")}, {255, SafeNameUnits}, before),
              (QStringList{artist, QStringLiteral("1.mp3")}));
}

} // namespace
