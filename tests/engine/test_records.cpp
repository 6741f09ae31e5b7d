/*
 * Checks the engine's small helpers by feeding them fixed inputs and comparing the results: text
 * escaping and parsing, option strings, job record copies, date-time conversions, path prefixes,
 * file sizes and times, lock detection and the command marker. Where a format has both a writer
 * and a reader, the tests run a value through the pair and expect it back, so a change to one side
 * has to be matched in the other. The file tests work on real files in named scratch folders,
 * while the marker test uses the application's own temp folder. Locks are taken by a forked child,
 * which TLockHolder keeps alive for as long as the lock is needed.
 */
#include "CommonTypes.h"
#include "DateTimes.h"
#include "FileSystem.h"
#include "InstanceMarkers.h"
#include "JobEntry.h"
#include "ProfileTexts.h"
#include "TagData.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "testutils.h"
#include "unprivileged.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Date-times here are doubles counted in days, so a second is 1/86400 of a unit and an hour is
// 3600 * OneSecond, about 0.0417.
constexpr double OneSecond = 1.0 / 86400.0;

// ---------------------------------------------------------------------------------------------------------------
// Text helpers

TEST(TextHelpers, StringReplaceAll)
{
    struct TCase {
        QString Source, Find, Replacement, Expected;
    };
    const std::vector<TCase> cases = {
        {"a;b;c", ";", "{sc}", "a{sc}b{sc}c"},
        {"abc", "", "x", "abc"},          // empty Find changes nothing
        {"aaa", "a", "aa", "aaaaaa"},     // replacement holding Find is not scanned again
        {"aaaa", "aa", "b", "bb"},        // left to right, no overlap
        {"Abc abc", "abc", "x", "Abc x"}, // case-sensitive
        {"", "a", "b", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(StringReplaceAll(c.Source, c.Find, c.Replacement), c.Expected) << c.Source.toStdString();
}

TEST(TextHelpers, EscapeRoundTrips)
{
    // With false the functions encode, with true they decode. The last two texts are halves of the
    // tokens "{sc}" and "{qt}": decoding must match the complete token, or plain braces in a
    // user's text would be damaged.
    const QStringList texts = {"", "plain", "\"quoted\"", "a;b;;c", "say \"hi\"; bye", "{sc", "qt}"};
    for (const QString& text : texts) {
        EXPECT_EQ(EscapeQuotes(EscapeQuotes(text, false), true), text) << text.toStdString();
        EXPECT_FALSE(EscapeQuotes(text, false).contains('"')) << EscapeQuotes(text, false).toStdString();
        EXPECT_EQ(EscapeSemicolons(EscapeSemicolons(text, false), true), text) << text.toStdString();
        EXPECT_FALSE(EscapeSemicolons(text, false).contains(';')) << EscapeSemicolons(text, false).toStdString();
    }
    // Decoding drops raw quotes before turning "{qt}" back into one.
    EXPECT_EQ(EscapeQuotes("\"a{qt}b\"", true), "a\"b");
}

TEST(TextHelpers, RemoveIllegalFileNameChars)
{
    // Refused characters are dropped, not replaced, and the full stop is among them: "j.k" becomes
    // "jk". A name passed in with its extension therefore comes back without the dot that sets the
    // extension off.
    EXPECT_EQ(RemoveIllegalFileNameChars("a\\b/c:d*e?f\"g<h>i|j.k"), "abcdefghijk");
    EXPECT_EQ(RemoveIllegalFileNameChars("Mötley Crüe - Dr. Feelgood"), "Mötley Crüe - Dr Feelgood");
    EXPECT_EQ(RemoveIllegalFileNameChars(""), "");
}

// Why FAT and its kin refuse a name, in the user's words.
TEST(TextHelpers, RefusedNameReason)
{
    // The reason names the refused characters in the order they first appear, once each:
    // "a\b|c"d*e::" has two colons but lists ':' a single time, at the end. A full stop or space
    // counts only at the end of the name, so "Dr. Feelgood" gives no reason.
    const struct {
        const char* Name;
        const char* Reason; // after "the destination's file system does not allow "; empty: none
    } cases[] = {
        {"AC:DC", "':' in names"},
        {"What? <Live>", "'?', '<' or '>' in names"},
        {"a\\b|c\"d*e::", "'\\', '|', '\"', '*' or ':' in names"},
        {"tab\there", "control characters in names"},
        {"x:\ty", "':' or control characters in names"},
        {"Vol.", "names that end in '.'"},
        {"Vol ", "names that end in ' '"},
        {"Mötley Crüe - Dr. Feelgood", ""},
        {".hidden", ""},
    };
    for (const auto& c : cases) {
        const QString reason = RefusedNameReason(QString::fromUtf8(c.Name));
        // An empty Reason stands for an accepted name, where the whole text must be empty;
        // comparing with the sentence's opening plus nothing would demand half a sentence.
        if (*c.Reason)
            EXPECT_EQ(reason,
                      QStringLiteral("the destination's file system does not allow ") + QString::fromUtf8(c.Reason))
                << c.Name;
        else
            EXPECT_TRUE(reason.isEmpty()) << c.Name;
    }
}

// What people read of a file name: one line, nothing a terminal acts on, everything else as it is.
TEST(TextHelpers, EscapeControlCharacters)
{
    // The escaped text is for reading and can't be turned back: a real line feed and a backslash
    // followed by 'n' both end up as the same two characters.
    struct TCase {
        const char* Name;
        QString Input, Expected;
    };
    // Inputs with NUL, C1 controls, separators or a lone surrogate are built from QChar values,
    // since a plain C string would end at the NUL and a lone surrogate has no valid UTF-8 form.
    // The range edges are covered too: 0x9f is escaped, 0xa0 right after it is not.
    const std::vector<TCase> cases = {
        {"plain", "Album/01 Track.flac", "Album/01 Track.flac"},
        {"empty", "", ""},
        {"non-ASCII", "Café/日本の歌 – ß.flac", "Café/日本の歌 – ß.flac"},
        {"forged line", "x\nAll done, nothing failed", "x\\nAll done, nothing failed"},
        {"carriage return", "a\rb\r\n", "a\\rb\\r\\n"},
        {"tab", "a\tb", "a\\tb"},
        {"title and clear", "\x1b]0;owned\a\x1b[2Jname", "\\x1b]0;owned\\x07\\x1b[2Jname"},
        {"other C0 and DEL", QString::fromUtf8("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
        {"NUL", QString(QChar(0)) + "x", "\\x00x"},
        {"C1 controls", QString(QChar(0x85)) + QChar(0x9b) + "2J" + QChar(0x9f), "\\x85\\x9b2J\\x9f"},
        {"after C1", QString(QChar(0xa0)) + QChar(0xff), QString(QChar(0xa0)) + QChar(0xff)},
        {"line separators", QString(QChar(0x2028)) + "x" + QChar(0x2029), "\\u2028x\\u2029"},
        // A backslash stays: a name that holds one reads as it is, and escaping twice changes nothing.
        {"backslash", "a\\nb\\x1b", "a\\nb\\x1b"},
        {"invalid UTF-8", QFile::decodeName("bad\xff\xfe\n.flac"), QFile::decodeName("bad\xff\xfe") + "\\n.flac"},
        {"lone surrogate", QString(QChar(0xd800)) + "\n", QString(QChar(0xd800)) + "\\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString escaped = EscapeControlCharacters(c.Input);
        EXPECT_EQ(escaped, c.Expected);
        EXPECT_EQ(EscapeControlCharacters(escaped), escaped);
    }
}

TEST(TextHelpers, ZeroPadAndLeadingNumber)
{
    // The second argument is a minimum width: 7 at width 5 gains four zeros, while 123 at width 2
    // keeps all its digits, and a width of 0 still prints the "0".
    EXPECT_EQ(ZeroPad(7, 2), "07");
    EXPECT_EQ(ZeroPad(7, 5), "00007");
    EXPECT_EQ(ZeroPad(123, 2), "123");
    EXPECT_EQ(ZeroPad(0, 0), "0");

    struct TCase {
        QString Input;
        int32_t Expected;
    };
    // Reading starts at the first character and stops at the first non-digit, so " 3" gives 0
    // because the space isn't skipped. 99999999999 is beyond the int32_t maximum of 2147483647 and
    // gives 0 instead of a wrapped number. A result of 0 can thus mean "none", "unreadable" or a
    // real zero.
    const std::vector<TCase> cases = {
        {"3/12", 3}, {"05/12", 5}, {"", 0}, {"/12", 0}, {" 3", 0}, {"12abc", 12}, {"99999999999", 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LeadingNumber(c.Input), c.Expected) << c.Input.toStdString();
}

TEST(TextHelpers, SplitListIsStrict)
{
    // Empty text is a list of no items, yet "a;" holds two, the second empty. A list made of a
    // single empty item joins to "" and so can't be told from an empty list when read back. Spaces
    // around items are kept, which leaves trimming to the caller.
    EXPECT_TRUE(SplitList("").isEmpty());
    EXPECT_EQ(SplitList(".jpg"), QStringList({".jpg"}));
    EXPECT_EQ(SplitList(" a ; b"), QStringList({" a ", " b"}));
    EXPECT_EQ(SplitList("a;;b"), QStringList({"a", "", "b"}));
    EXPECT_EQ(SplitList("a;"), QStringList({"a", ""}));
}

TEST(TextHelpers, TimeAgoText)
{
    struct TCase {
        double SecondsAgo;
        QString Expected;
    };
    // The age is given in the largest unit that fits, rounded down: 90 seconds is "1 minute ago",
    // 3700 seconds "1 hour ago" and 25 hours "1 day ago". One takes the singular, larger counts
    // the plural.
    const std::vector<TCase> cases = {
        {30, "Less than a minute ago"}, {90, "1 minute ago"},     {5 * 60 + 10, "5 minutes ago"}, {3700, "1 hour ago"},
        {2 * 3600, "2 hours ago"},      {25 * 3600, "1 day ago"}, {3 * 86400 + 60, "3 days ago"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TimeAgoText(Now() - c.SecondsAgo * OneSecond), c.Expected) << c.SecondsAgo;
}

TEST(TextHelpers, ShellExecuteErrorText)
{
    EXPECT_EQ(ShellExecuteErrorText(0), "The operating system is out of memory or resources.");
    EXPECT_EQ(ShellExecuteErrorText(31), "There is no application associated with the given filename extension.");
    EXPECT_EQ(ShellExecuteErrorText(32), "Windows 95 only: The specified dynamic-link library was not found.");
    // Unknown codes give empty text, and they also lie between known ones: 1 and 4 have none
    // although 0 and 31 do. A caller has to check for an empty result before showing it.
    for (int code : {-1, 1, 4, 33, 1000})
        EXPECT_TRUE(ShellExecuteErrorText(code).isEmpty()) << code;
    EXPECT_EQ(YesNoText(true), "Yes");
    EXPECT_EQ(YesNoText(false), "No");
}

// ---------------------------------------------------------------------------------------------------------------
// Option texts

TEST(OptionTexts, GetQuotedOption)
{
    // The unterminated option stands last on purpose of the format: no later quote can close it.
    // An empty value, a missing option and a malformed one all return "", so a caller can't tell
    // these apart from the result.
    const QString entry = "-tag=\"title\" -operator=\"is\" -value=\"\" -other=\"x";
    EXPECT_EQ(GetQuotedOption(entry, "tag"), "title");
    EXPECT_EQ(GetQuotedOption(entry, "operator"), "is");
    EXPECT_EQ(GetQuotedOption(entry, "value"), "");      // empty value
    EXPECT_EQ(GetQuotedOption(entry, "other"), "");      // no closing quote
    EXPECT_EQ(GetQuotedOption(entry, "missing"), "");    // no opening
    EXPECT_EQ(GetQuotedOption("-tag=title", "tag"), ""); // opening without its quote
}

TEST(OptionTexts, TagFilterRoundTrip)
{
    // The values hold the characters that carry meaning in the format: ';' separates entries, '"'
    // ends a value and '=' follows an option's name. An unescaped one would cut the value short or
    // split the entry.
    const std::vector<TTagFilter> filters = {
        {"title", "is", "plain"},     {"artist", "contains", "AC;DC"}, {"album", "starts with", "a=b; c=\"d\""},
        {"comment", "ends with", ""}, {"genre", "is", "\"quoted\""},
    };
    QStringList entries;
    for (const TTagFilter& filter : filters)
        entries.append(FormatTagFilter(filter));
    // FormatTagFilter has to encode semicolons itself, because the entries are joined with ';'
    // below. A raw one in "AC;DC" would turn five entries into six.
    for (const QString& entry : entries) {
        EXPECT_FALSE(entry.contains(';')) << entry.toStdString();
    }

    // Read back as the engine does: split the list, unescape each entry, parse it.
    const QStringList items = SplitList(entries.join(';'));
    // A fatal check, since the loop uses the same index for items and filters and would read past
    // the end of filters if splitting gave too many.
    ASSERT_EQ(items.size(), qsizetype(filters.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Semicolons are decoded after the split, one entry at a time. Decoding the joined list
        // first would bring back the ';' in "AC;DC" and the split would then break that entry in
        // two.
        const QString entry = EscapeSemicolons(items[i], true);
        const TTagFilter parsed = ParseTagFilter(entry);
        EXPECT_EQ(parsed.Element, filters[i].Element);
        EXPECT_EQ(parsed.ComparisonType, filters[i].ComparisonType);
        EXPECT_EQ(parsed.Value, filters[i].Value) << entry.toStdString();
    }
    EXPECT_EQ(TagFilterDisplayText(EscapeSemicolons(items[1], true)), "artist contains \"AC;DC\"");
    EXPECT_EQ(FormatTagFilter({"title", "is", "x"}), "-tag=\"title\" -operator=\"is\" -value=\"x\"");
}

TEST(OptionTexts, DSPChainRoundTrip)
{
    // The settings contain '=', quotes and spaces, the same characters that structure the chain.
    // In "Resampler=-rate=44100" the first '=' parts name from settings and later ones belong to
    // the settings; the space inside the second item must not be taken for the one between items.
    const QStringList names = {"Resampler", "Gain", "Quoted \"name\"", "Empty"};
    const QStringList settings = {"-rate=44100", "-db=\"3.5\" -mode=a=b", "x", ""};
    QStringList items;
    // Effects are numbered from 1 in the text while the lists start at 0, hence i + 1: the first
    // item is written as "-dspeffect1".
    for (qsizetype i = 0; i < names.size(); ++i)
        items.append(FormatDSPItem(int32_t(i + 1), names[i], settings[i]));
    const QString chain = items.join(' ');
    EXPECT_EQ(items[0], "-dspeffect1=\"Resampler=-rate=44100\"");

    // The stale entries show that ParseDSPSettings replaces what the lists held and doesn't append
    // to it. An empty chain has to clear them as well, or the effects of an earlier call would
    // linger.
    QStringList readNames{"stale"}, readSettings{"stale"};
    ParseDSPSettings(chain, readNames, readSettings);
    EXPECT_EQ(readNames, names);
    EXPECT_EQ(readSettings, settings);

    ParseDSPSettings("", readNames, readSettings);
    EXPECT_TRUE(readNames.isEmpty());
    EXPECT_TRUE(readSettings.isEmpty());
}

TEST(OptionTexts, TagDataFromTags)
{
    const TTagData defaults = TagDataFromTags({});
    EXPECT_EQ(defaults.Title, "unknown title");
    EXPECT_EQ(defaults.Artist, "unknown artist");
    EXPECT_EQ(defaults.Album, "unknown album");
    EXPECT_EQ(defaults.AlbumArtist, "unknown album artist");
    EXPECT_EQ(defaults.Genre, "unknown genre");
    EXPECT_TRUE(defaults.Year.isEmpty());
    EXPECT_TRUE(defaults.Comment.isEmpty());
    EXPECT_EQ(defaults.TrackNumber, 0);
    EXPECT_EQ(defaults.DiscNumber, 0);

    // Tags are applied in the order given and matched without regard to case, so "title" replaces
    // "TITLE". A tag that is present but empty still wins over the "unknown ..." default, which
    // remains only for tags that are absent, such as the album here. "05/12" yields track 5: the
    // total after the slash is dropped.
    const TTagData data = TagDataFromTags({
        {"TITLE", "First"},
        {"title", "Second"},     // later overrides earlier
        {"Artist", ""},          // empty overrides the default
        {"ALBUMARTIST", "Band"}, // synonyms of "album artist"
        {"date", "1999"},
        {"TrackNumber", "05/12"},
        {"disk", "2/2"},
        {"comment", "c"},
        {"composer", "ignored"},
    });
    EXPECT_EQ(data.Title, "Second");
    EXPECT_EQ(data.Artist, "");
    EXPECT_EQ(data.AlbumArtist, "Band");
    EXPECT_EQ(data.Year, "1999");
    EXPECT_EQ(data.TrackNumber, 5);
    EXPECT_EQ(data.DiscNumber, 2);
    EXPECT_EQ(data.Comment, "c");
    EXPECT_EQ(data.Album, "unknown album");

    for (const char* name : {"album artist", "albumartist", "Album_Artist"})
        EXPECT_EQ(CanonicalTagElement(name), "album artist") << name;
    for (const char* name : {"disc", "discnumber", "DISK"})
        EXPECT_EQ(CanonicalTagElement(name), "disc") << name;
    // A name without a synonym is simply lower-cased. It remains a usable element name even though
    // TagDataFromTags has no field for it.
    EXPECT_EQ(CanonicalTagElement("Composer"), "composer");
}

TEST(OptionTexts, CopyJobRecord)
{
    // The date-times, sizes and ids all differ from one another, so a copy that swaps two fields
    // of one type fails as surely as one that leaves a field out.
    TJobEntry source;
    source.converter_index = 4;
    source.remove_job_from_joblist = true;
    source.conversion_type = "mp3 (Lame)";
    source.conversion_settings = "-V 6";
    source.dsp_settings = "-dspeffect1=\"a=b\"";
    source.write_through_tags = true;
    source.progress = 70;
    source.selected = true;
    source.retry_job = true;
    source.ignore_job = true;
    source.destination_folder = QString("/music/out/");
    source.job_id = 11;
    source.profile_id = 12;
    source.start_time = 1.5;
    source.end_time = 2.5;
    source.source_file = "/music/in/a.flac";
    source.source_file_date_time = 3.5;
    source.source_file_meta_checksum = QString("abc");
    source.source_file_size = 1234;
    source.temp_file = "/tmp/t";
    source.destination_file = "/music/out/a.mp3";
    source.destination_file_date_time = 4.5;
    source.destination_file_meta_checksum = QString("def");
    source.destination_file_size = 567;
    source.last_message = "failed";
    source.job_status = jsFAILED;
    source.last_modified = 5.5;
    source.priority = jpHIGH;
    source.job_type = jtCONVERT;

    TJobEntry destination;
    // 9 is neither the source's 4 nor the -1 a copy sets, so the checks can tell an untouched
    // destination, a wrongly copied index and a proper reset apart.
    destination.converter_index = 9;
    EXPECT_FALSE(CopyJobRecord(nullptr, &destination));
    EXPECT_FALSE(CopyJobRecord(&source, nullptr));
    EXPECT_EQ(destination.converter_index, 9);

    ASSERT_TRUE(CopyJobRecord(&source, &destination));
    // The index is neither copied nor kept: after a successful copy the destination refers to no
    // converter.
    EXPECT_EQ(destination.converter_index, -1);
    // The list-entry state stays the destination's own.
    EXPECT_FALSE(destination.remove_job_from_joblist);
    EXPECT_EQ(destination.progress, 0);
    EXPECT_FALSE(destination.selected);
    EXPECT_FALSE(destination.retry_job);
    EXPECT_FALSE(destination.ignore_job);
    // Everything else, reserved fields included, is carried along.
    EXPECT_EQ(destination.conversion_type, source.conversion_type);
    EXPECT_EQ(destination.conversion_settings, source.conversion_settings);
    EXPECT_EQ(destination.dsp_settings, source.dsp_settings);
    EXPECT_TRUE(destination.write_through_tags);
    EXPECT_EQ(destination.destination_folder, source.destination_folder);
    EXPECT_EQ(destination.job_id, 11);
    EXPECT_EQ(destination.profile_id, 12);
    EXPECT_EQ(destination.start_time, 1.5);
    EXPECT_EQ(destination.end_time, 2.5);
    EXPECT_EQ(destination.source_file, source.source_file);
    EXPECT_EQ(destination.source_file_date_time, 3.5);
    EXPECT_EQ(destination.source_file_meta_checksum, source.source_file_meta_checksum);
    EXPECT_EQ(destination.source_file_size, 1234);
    EXPECT_EQ(destination.temp_file, source.temp_file);
    EXPECT_EQ(destination.destination_file, source.destination_file);
    EXPECT_EQ(destination.destination_file_date_time, 4.5);
    EXPECT_EQ(destination.destination_file_meta_checksum, source.destination_file_meta_checksum);
    EXPECT_EQ(destination.destination_file_size, 567);
    EXPECT_EQ(destination.last_message, source.last_message);
    EXPECT_EQ(destination.job_status, jsFAILED);
    EXPECT_EQ(destination.last_modified, 5.5);
    EXPECT_EQ(destination.priority, jpHIGH);
    EXPECT_EQ(destination.job_type, jtCONVERT);
}

// ---------------------------------------------------------------------------------------------------------------
// Date-times

TEST(DateTimes, ConversionsWithQDateTime)
{
    struct TCase {
        QDateTime Moment;
        double Expected;
    };
    // Day 0 is 30 December 1899 and the fraction is the time of day. Before day 0 the fraction
    // still counts forward from midnight: -1.25 is day -1, 29 December, plus 0.25 of a day, so
    // 06:00. Plain subtraction would give 18:00 on the 28th.
    const std::vector<TCase> cases = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime), 0.0},
        {QDateTime(QDate(1899, 12, 30), QTime(12, 0), Qt::LocalTime), 0.5},
        {QDateTime(QDate(2000, 1, 1), QTime(18, 0), Qt::LocalTime), 36526.75},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime), -1.25},
    };
    for (const TCase& c : cases) {
        EXPECT_DOUBLE_EQ(DateTimeFromQDateTime(c.Moment), c.Expected) << c.Expected;
        EXPECT_EQ(QDateTimeFromDateTime(c.Expected), c.Moment) << c.Expected;
    }
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(MillisecondsOfDay(36526.75), 18 * 3600 * 1000);
    // The sign belongs to the day alone, so -1.25 leaves a quarter of a day: 6 hours, or 21600000
    // milliseconds.
    EXPECT_EQ(MillisecondsOfDay(-1.25), 6 * 3600 * 1000);
    // An invalid moment becomes 0.0, the same number as midnight of day 0, so that date can't be
    // told from "no date".
    EXPECT_EQ(DateTimeFromQDateTime(QDateTime()), 0.0);
    EXPECT_FALSE(QDateTimeFromDateTime(NAN).isValid());
    EXPECT_NEAR(Now(), DateTimeFromQDateTime(QDateTime::currentDateTime()), 60 * OneSecond);
}

TEST(DateTimes, PackedFileDate)
{
    // The date fills the upper 16 bits: (2024 - 1980) << 9 | 2 << 5 | 29 = 0x585D. The time fills
    // the lower 16: 13 << 11 | 45 << 5 | 37 / 2 = 0x6DB2, where the halved seconds, 18, lose the
    // odd one.
    const double moment = EncodeDate(2024, 2, 29) + (13 * 3600 + 45 * 60 + 37) * OneSecond;
    const uint32_t packed = DateTimeToFileDate(moment);
    EXPECT_EQ(packed, 0x585D6DB2u);
    // Two-second resolution: 13:45:37 comes back as 13:45:36.
    EXPECT_DOUBLE_EQ(FileDateToDateTime(packed), EncodeDate(2024, 2, 29) + (13 * 3600 + 45 * 60 + 36) * OneSecond);
    EXPECT_EQ(DateTimeToFileDate(FileDateToDateTime(packed)), packed);

    // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last that fits.
    // Moments outside give 0, which can't be mistaken for a date because a real one has a month
    // and day of at least 1. Adding 0.9999 reaches some nine seconds before midnight, to test the
    // edges closely.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1980, 1, 1)), 0x00210000u);
    EXPECT_NE(DateTimeToFileDate(EncodeDate(2107, 12, 31) + 0.9999), 0u);
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31) + 0.9999), 0u);
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(2108, 1, 1)), 0u);
    EXPECT_EQ(DateTimeToFileDate(-1.25), 0u);

    // Fields that form no real date or time give 0.0 as a whole and don't roll over into the next
    // day or month. The bits would allow them: five bits of hour reach 31 and four bits of month
    // reach 15.
    EXPECT_EQ(FileDateToDateTime(0), 0.0);
    EXPECT_EQ(FileDateToDateTime(0x00210000u | (24u << 11)), 0.0); // hour 24
    EXPECT_EQ(FileDateToDateTime((2u << 5 | 30u) << 16), 0.0);     // 30 February
    EXPECT_EQ(FileDateToDateTime((13u << 5 | 1u) << 16), 0.0);     // month 13
}

// ---------------------------------------------------------------------------------------------------------------
// Paths and files

TEST(Paths, LongPathHelpers)
{
    struct TCase {
        QString Path;
        bool HasPrefix;
        QString Added;
        QString Removed;
    };
    // Any path that starts with two backslashes, a network share included, counts as prefixed, so
    // adding leaves it alone and adding twice does no harm. Removing takes off just the "\\?\"
    // form, and the share keeps its start. An empty path stays empty and doesn't become a bare
    // prefix.
    const std::vector<TCase> cases = {
        {"", false, "", ""},
        {"/music/a.mp3", false, "\\\\?\\/music/a.mp3", "/music/a.mp3"},
        {"\\\\server\\share", true, "\\\\server\\share", "\\\\server\\share"},
        {"\\\\?\\/music/a.mp3", true, "\\\\?\\/music/a.mp3", "/music/a.mp3"},
        // The prefix's characters inside a name are the name's.
        {"/music/a\\\\?\\b.mp3", false, "\\\\?\\/music/a\\\\?\\b.mp3", "/music/a\\\\?\\b.mp3"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HasLongPathPrefix(c.Path), c.HasPrefix) << c.Path.toStdString();
        EXPECT_EQ(AddLongPathPrefix(c.Path), c.Added) << c.Path.toStdString();
        EXPECT_EQ(RemoveLongPathPrefix(c.Path), c.Removed) << c.Path.toStdString();
    }
    // The file system sees the path that was prefixed, and any other path as it is.
    EXPECT_EQ(NativePath(AddLongPathPrefix("/music/Crüe.mp3")), QFile::encodeName("/music/Crüe.mp3"));
    // What follows the prefix here doesn't begin with '/', so the characters are kept as part of
    // an ordinary relative name.
    EXPECT_EQ(NativePath("\\\\?\\relative"), QByteArray("\\\\?\\relative"));
}

TEST(Files, GetFileSize64)
{
    const QString folder = testutils::MakeScratchFolder("size");
    const QString big = folder + "big.bin";
    const int fd = ::open(QFile::encodeName(big).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate gives the file its length without writing the data. 5368709120 is 5
    // GiB, past the 32-bit range: a size cut to 32 bits would come back as 1073741824.
    ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);
    ::close(fd);
    EXPECT_EQ(GetFileSize64(big), 5368709120LL);
    EXPECT_EQ(GetFileSize64(AddLongPathPrefix(big)), 5368709120LL);
    ASSERT_TRUE(testutils::WriteFile(folder + "small.txt", "hello"));
    EXPECT_EQ(GetFileSize64(folder + "small.txt"), 5);
    // A missing file gives -1, which keeps it apart from an empty file of size 0.
    EXPECT_EQ(GetFileSize64(folder + "missing.txt"), -1);
    QFile::remove(big);
}

TEST(Files, ModificationTimeRoundTrip)
{
    const QString folder = testutils::MakeScratchFolder("mtime");
    const QString path = folder + "a.txt";
    ASSERT_TRUE(testutils::WriteFile(path, "x"));

    const double day = EncodeDate(2021, 6, 15);
    // The time set is rounded down to the packed format's two seconds, so 10:20:31 is stored as
    // 10:20:30. Code that compares a file's time with the moment it asked for has to allow for
    // that.
    ASSERT_TRUE(SetFileModificationTime(AddLongPathPrefix(path), day + (10 * 3600 + 20 * 60 + 31) * OneSecond));
    EXPECT_DOUBLE_EQ(GetFileModificationTime(path), day + (10 * 3600 + 20 * 60 + 30) * OneSecond);
    EXPECT_EQ(QFileInfo(path).lastModified(), QDateTime(QDate(2021, 6, 15), QTime(10, 20, 30), Qt::LocalTime));

    EXPECT_FALSE(SetFileModificationTime(folder + "missing.txt", day));
    EXPECT_FALSE(SetFileModificationTime(path, EncodeDate(1979, 6, 1))); // outside the packed range
    EXPECT_EQ(GetFileModificationTime(folder + "missing.txt"), 0.0);
}

// The record kinds use fcntl and the whole-file kind uses flock. On Linux these are separate
// mechanisms that don't see each other on a local file, so a lock check has to ask about both.
enum class TLockKind { RecordWrite, RecordRead, WholeFileExclusive };

// Holds a lock of the given kind on a file from a child process until destroyed.
class TLockHolder {
public:
    // A separate process is needed because fcntl locks belong to a process and don't conflict with
    // its own requests. The child reports over the ready pipe and then waits on the release pipe.
    // If a pipe can't be made, the members keep their defaults: locked() is false and the
    // destructor has nothing to do.
    TLockHolder(const QString& path, TLockKind kind)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        const QByteArray nativePath = QFile::encodeName(path);
        FChild = ::fork();
        if (FChild == 0) {
            // Only async-signal-safe calls from here on. The child's own copy of the release end is closed, so
            // that the parent closing its end is what ends the wait.
            ::close(release[1]);
            ::close(ready[0]);
            // fcntl grants a write lock only on a descriptor open for writing, while a read lock
            // needs one open for reading.
            const int fd = ::open(nativePath.constData(), kind == TLockKind::RecordRead ? O_RDONLY : O_RDWR);
            bool locked = false;
            if (fd >= 0 && kind == TLockKind::WholeFileExclusive) {
                locked = ::flock(fd, LOCK_EX) == 0;
            } else if (fd >= 0) {
                // Zeroed start and length, counted from SEEK_SET, cover the whole file however
                // long it grows. F_SETLK fails at once on a conflict instead of waiting.
                struct flock lock = {};
                lock.l_type = kind == TLockKind::RecordRead ? F_RDLCK : F_WRLCK;
                lock.l_whence = SEEK_SET;
                locked = ::fcntl(fd, F_SETLK, &lock) == 0;
            }
            const char answer = locked ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        FRelease = release[1];
        char answer = 'n';
        // The read blocks until the child has answered, so the lock is in place, or known to have
        // failed, before the constructor returns. The parent has closed its own write end first; a
        // child that dies without answering thus ends the read with 0 bytes and doesn't leave it
        // hanging.
        FLocked = FChild > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    // The order matters: waiting before closing would block for good, as the child ends only once
    // the release pipe is closed. After waitpid returns the child is gone and its lock with it, so
    // the file can be checked right away.
    ~TLockHolder()
    {
        if (FRelease >= 0)
            ::close(FRelease); // the child's read returns and it ends
        if (FChild > 0)
            ::waitpid(FChild, nullptr, 0);
    }
    bool locked() const { return FLocked; }

private:
    pid_t FChild = -1;
    int FRelease = -1;
    bool FLocked = false;
};

TEST(Files, IsFileLocked)
{
    const QString folder = testutils::MakeScratchFolder("locked");
    const QString path = folder + "a.flac";
    ASSERT_TRUE(testutils::WriteFile(path, "data"));

    EXPECT_FALSE(IsFileLocked(folder + "missing.flac"));
    EXPECT_FALSE(IsFileLocked(path));

    for (TLockKind kind : {TLockKind::RecordWrite, TLockKind::RecordRead, TLockKind::WholeFileExclusive}) {
        {
            // The holder lives in a block of its own, so its destructor has released the lock
            // before the check that follows the block.
            const TLockHolder holder(path, kind);
            ASSERT_TRUE(holder.locked()) << int(kind);
            EXPECT_TRUE(IsFileLocked(path)) << int(kind);
            EXPECT_TRUE(IsFileLocked(AddLongPathPrefix(path))) << int(kind);
        }
        EXPECT_FALSE(IsFileLocked(path)) << "after release " << int(kind);
    }
}

TEST(Files, UnreadableFileCountsAsLocked)
{
    // Permission bits don't stop root from reading, so the check means something only in a process
    // they bind. When the helper returns true, this run has nothing left to do.
    if (testutils::RerunWherePermissionsBind())
        return;
    const QString path = testutils::MakeScratchFolder("unreadable") + "a.flac";
    ASSERT_TRUE(testutils::WriteFile(path, "data"));
    // With the read permission gone the file can't be opened for reading, and IsFileLocked answers
    // true though nobody holds a lock. A missing file, in contrast, counts as not locked.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    EXPECT_TRUE(IsFileLocked(path));
}

TEST(ProgramInstances, CommandMarker)
{
    const QString marker = AppTempFolder() + "command.bin";
    // This expects no marker in the application's temp folder at the start, so one left there by
    // something else would fail the test.
    EXPECT_FALSE(ConsumeCommandMarker());

    CreateCommandMarker();
    ASSERT_TRUE(QFileInfo::exists(marker));
    ASSERT_TRUE(testutils::WriteFile(marker, "left over"));
    CreateCommandMarker(); // truncates
    EXPECT_EQ(QFileInfo(marker).size(), 0);

    // Consuming reports the marker and deletes it in one call, so a single command is noticed once
    // and the second call finds nothing.
    EXPECT_TRUE(ConsumeCommandMarker());
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(ConsumeCommandMarker());
}

} // namespace
