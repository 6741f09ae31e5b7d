// The configuration store: defaults, read groups and their fallbacks, saving, settings profiles, what an
// unreadable store does, and the converter facts taken from the libraries.

#include "ApplicationSettings.h"
#include "CommonTypes.h"
#include "ConverterLibrary.h"
#include "DateTimes.h"
#include "FileSystem.h"
#include "ProfileData.h"
#include "ProfileTexts.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "UserFolders.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>

namespace {

// The keys of the settings that have no profile name. A named set lives beside them under the base
// key with "_" and its name added, as SettingsProfilesKeepTheirOwnSet checks with "_Car"; the
// conversion profiles are subkeys of "Profiles".
const QString SettingsKey = BaseSettingsKey;
const QString ProfilesKey = BaseSettingsKey + QStringLiteral("\\Profiles");

// Puts the store back to what a first start meets. Three things go: the settings, the registration
// under "TypeLib" by which a test announces a converter suite, and the start-at-login value. The
// last two lie outside the settings keys, so deleting "software" alone would let them reach the
// next test.
void ClearStore()
{
    TSettingsStore store;
    store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
    store.DeleteValue(TRootKey::CurrentUser, RunKeyPath, RunValueName);
}

// Writes a whole group 1 so that a read keeps what the store holds.
void WriteGroup1(TSettingsStore& store, const QString& key = SettingsKey)
{
    // The values of group 1 stand or fall together: IncompleteGroup1ResetsEverythingToDefaults
    // takes one away and loses the rest. 6 jobs and a counter of 40 differ from the defaults of 4
    // and 1, so a test can tell a value that was kept from one that was made up.
    store.WriteString(TRootKey::CurrentUser, key, QStringLiteral("LogFilePath"), QStringLiteral("/logs"));
    store.WriteInteger(TRootKey::CurrentUser, key, QStringLiteral("CPUCount"), 2);
    store.WriteInteger(TRootKey::CurrentUser, key, QStringLiteral("SimultaneousJobs"), 6);
    store.WriteInteger(TRootKey::CurrentUser, key, QStringLiteral("RunAutomatically"), 0);
    store.WriteInteger(TRootKey::CurrentUser, key, QStringLiteral("IDFactory"), 40);
}

// The smallest profile that survives a read: every value of group A.
void WriteGroupA(TSettingsStore& store, const QString& key, int32_t id, const QString& source)
{
    auto text = [&](const char* name, const QString& value) {
        store.WriteString(TRootKey::CurrentUser, key, QString::fromLatin1(name), value);
    };
    auto integer = [&](const char* name, int32_t value) {
        store.WriteInteger(TRootKey::CurrentUser, key, QString::fromLatin1(name), value);
    };
    // Presence is not enough, the type counts too: a missing "ID" or a number in "ConversionType"
    // makes the read drop the profile, which ReadGroupsFallBackOnTheirOwn shows with these same
    // values.
    integer("ID", id);
    text("SourceFolder", source);
    // Stored without a closing separator, which the read adds: the tests expect "/dest/" back.
    text("DestinationFolder", QStringLiteral("/dest"));
    text("ConversionType", QStringLiteral("Flac"));
    // Flags are stored as the integers 0 and 1, so a text in one of them is a value of the wrong
    // type.
    for (const char* name : {"WriteThroughTags", "Active", "LocalizeFiles", "CopyAncilliaryFiles",
                             "CopyIfSourceFormatCorrect", "ApplyMaximumBitrateForCopy", "SettingsChanged"})
        integer(name, 1);
    integer("MaximumBitrateForCopy", 192);
}

// Clears the store before a test and not after it. A test that stopped halfway therefore cannot
// spoil the next one, but what the last test stored stays behind.
class ApplicationSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearStore(); }
};

// An empty store is a success for ReadConfiguration, not a failure: it returns true and makes up
// one default profile. That profile draws ID 1, so the next new ID is 2.
TEST_F(ApplicationSettingsTest, EmptyStoreGivesTheDefaults)
{
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration()) << qPrintable(settings.LastError());
    EXPECT_EQ(settings.LogLevel(), etDEBUG);
    EXPECT_EQ(settings.SimultaneousJobs(), 4);
    EXPECT_TRUE(settings.RunAutomatically());
    EXPECT_FALSE(settings.StartupWithWindows()) << "no start-at-login entry is there yet";
    EXPECT_FALSE(settings.UseBuiltinConverter());
    EXPECT_EQ(settings.LogFilePath(), DefaultLogFolder());
    // An assertion that ends the test, because front() of an empty list is undefined.
    ASSERT_EQ(settings.Profiles().size(), 1u);
    const TProfileData& profile = *settings.Profiles().front();
    EXPECT_EQ(profile.ID, 1);
    EXPECT_EQ(profile.Name, QStringLiteral("My music"));
    EXPECT_EQ(profile.SourceFolder, GetMyMusicFolder() + QLatin1Char('/'));
    EXPECT_TRUE(profile.DestinationFolder.isEmpty());
    EXPECT_EQ(profile.ConversionType, QStringLiteral("mp3 (Lame)"));
    EXPECT_EQ(profile.ConversionSettings, QStringLiteral("-V 6"));
    EXPECT_EQ(profile.TargetExt, QStringLiteral(".mp3"));
    EXPECT_EQ(profile.AncilliaryExtensions, QStringLiteral(".jpg;.m3u"));
    EXPECT_EQ(profile.FilterMaxModificationDate, EncodeDate(2050, 1, 1));
    EXPECT_EQ(settings.GetNewID(), 2);
}

TEST_F(ApplicationSettingsTest, NoMusicFolderNoDefaultProfile)
{
    // Both paths are worked out before the rename runs, while the folder is still there.
    QDir(GetMyMusicFolder()).rename(GetMyMusicFolder(), GetMyMusicFolder() + QStringLiteral("-gone"));
    const QString gone = QDir::homePath() + QStringLiteral("/Music-gone");
    // The object is built while the folder is away, and the folder is back before the read. The
    // empty profile list below therefore rests on what the constructor found.
    TApplicationSettings settings;
    // Comes before the first assertion that can leave the test, so a failure here does not take
    // the music folder away from the tests that follow.
    QDir().rename(gone, QDir::homePath() + QStringLiteral("/Music"));
    ASSERT_TRUE(settings.ReadConfiguration());
    EXPECT_TRUE(settings.Profiles().empty());
}

TEST_F(ApplicationSettingsTest, NewIDsCountUpFromOne)
{
    // No read comes first, so no default profile has drawn an ID and the count starts at 1. After
    // a read of an empty store it would start at 2.
    TApplicationSettings settings;
    EXPECT_EQ(settings.GetNewID(), 1);
    EXPECT_EQ(settings.NewID(), 2);
}

// Gives every value of the table a value other than its default and other than every other value's: texts are
// folders (they read back with their trailing separator), dates whole seconds at noon (the store keeps two-second
// steps).
template <class Record> void ChangeEveryValue(const std::vector<TStoredField<Record>>& fields, Record& record)
{
    // The position in the table, counted from 1, keeps values of one type apart. A text field "X"
    // in third place becomes "/X/3/", a number there with default 4 becomes 1007, and a date
    // becomes 6 February 2001 at noon.
    int n = 0;
    for (const TStoredField<Record>& field : fields) {
        ++n;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value.Default)>;
                // T is the type of the field's default, and Member points at the matching member
                // of the record. The branches have to be "if constexpr": for a given T just the
                // fitting one is compiled, and assigning a date to a text, for example, would not
                // compile. A type that none of the first four branches names lands in the last
                // one, which knows log levels alone.
                T& member = record.*value.Member;
                if constexpr (std::is_same_v<T, QString>)
                    member = QStringLiteral("/%1/%2/").arg(QLatin1String(field.Name)).arg(n);
                else if constexpr (std::is_same_v<T, bool>)
                    member = !value.Default;
                else if constexpr (std::is_same_v<T, int32_t>)
                    member = value.Default + 1000 + n;
                else if constexpr (std::is_same_v<T, TDateTime>)
                    member = EncodeDate(2001, 2, 3) + n + 0.5;
                else
                    member = value.Default == etWARNING ? etERROR : etWARNING;
            },
            field.Value);
    }
}

// The names of the table's values that differ between two records, for the message of a failed comparison.
template <class Record>
QStringList DifferingValues(const std::vector<TStoredField<Record>>& fields, const Record& a, const Record& b)
{
    // Serves the message only; the verdict comes from the records' own comparison. If a comparison
    // fails and this list is empty, the records differ in a member that has no row in the table.
    QStringList names;
    for (const TStoredField<Record>& field : fields)
        std::visit(
            [&](const auto& value) {
                if (!(a.*value.Member == b.*value.Member))
                    names.append(QLatin1String(field.Name));
            },
            field.Value);
    return names;
}

TEST_F(ApplicationSettingsTest, SavedConfigurationReadsBackWhole)
{
    TApplicationSettings writer;
    ASSERT_TRUE(writer.ReadConfiguration());
    // The values are changed in a copy and then carried over by the setters, so the setters are
    // tested along with the store. A new row in the table needs its setter call below; without it
    // the comparison before the save fails and names the field.
    TProgramSettings settings = writer.Settings();
    ChangeEveryValue(TApplicationSettings::SettingFields(), settings);
    writer.SetLogFilePath(settings.LogFilePath);
    writer.SetLogLevel(settings.LogLevel);
    writer.SetCPUCount(settings.CPUCount);
    writer.SetSimultaneousJobs(settings.SimultaneousJobs);
    writer.SetRunAutomatically(settings.RunAutomatically);
    writer.SetCheckForUpdates(settings.CheckForUpdates);
    writer.SetUseBuiltinConverter(settings.UseBuiltinConverter);
    writer.SetLastSourceFolder(settings.LastSourceFolder);
    writer.SetLastDestinationFolder(settings.LastDestinationFolder);
    writer.SetUpdateInformationAddress(settings.UpdateInformationAddress);
    writer.SetUpdatePublicKey(settings.UpdatePublicKey);
    // The counter moves by drawing IDs. It stands at 2 after the read, and ChangeEveryValue has
    // set the target more than 1000 above the default, so this loop draws about a thousand times.
    // A target below the counter would leave the loop at once and fail the comparison.
    while (writer.Settings().IDCounter < settings.IDCounter)
        writer.GetNewID();
    ASSERT_EQ(writer.Settings(), settings) << qPrintable(
        DifferingValues(TApplicationSettings::SettingFields(), writer.Settings(), settings).join(QLatin1Char(' ')));
    writer.SetStartupWithWindows(false);

    // The reference stays good through the save because the list holds pointers to profiles, and
    // nothing is added to or taken from the list here.
    TProfileData& p = *writer.Profiles().front();
    ChangeEveryValue(writer.ProfileFields(), p);
    // Texts in the forms the windows write, with the characters they escape.
    p.DSPSettings = FormatDSPItem(1, QStringLiteral("Volume"), QStringLiteral("-gain=\"3\""));
    p.FolderFilterList = QStringLiteral("Rock/Live;Jazz");
    p.CustomFileNameFormat = QStringLiteral("%track% - %title%");
    p.IDTagFilterList = FormatTagFilter({QStringLiteral("genre"), QStringLiteral("is"), QStringLiteral("Pop;Rock")});
    // A read names a profile after its source folder, so the expected profile needs that name too.
    // This has to come after ChangeEveryValue, which changes the source folder.
    p.Name = writer.ProfileDisplayName(p.SourceFolder);
    ASSERT_TRUE(writer.SaveConfiguration()) << qPrintable(writer.LastError());

    // A second object, so that nothing the writer still holds in memory can stand in for a value
    // that did not reach the store.
    TApplicationSettings reader;
    ASSERT_TRUE(reader.ReadConfiguration());
    EXPECT_EQ(reader.Settings(), writer.Settings())
        << qPrintable(DifferingValues(TApplicationSettings::SettingFields(), reader.Settings(), writer.Settings())
                          .join(QLatin1Char(' ')));
    EXPECT_FALSE(reader.StartupWithWindows());
    ASSERT_EQ(reader.Profiles().size(), 1u);
    const TProfileData& q = *reader.Profiles().front();
    EXPECT_EQ(q, p) << qPrintable(DifferingValues(reader.ProfileFields(), q, p).join(QLatin1Char(' ')));
    EXPECT_TRUE(q.ProfileEnabled);
}

// Every value of the wrong type fails its group: the group's values take their defaults and the others keep what
// was stored; in the required groups it drops the profile, or gives the whole configuration its defaults.
TEST_F(ApplicationSettingsTest, EveryValueOfTheWrongTypeFailsItsGroup)
{
    TProgramSettings savedSettings;
    TProfileData savedProfile;
    // Builds the whole store anew for one field, since the value spoilt in the round before must
    // be gone. The values set here differ from the defaults, so that a fallback shows: the counter
    // stands at 2 after the read, and five draws take it to 7, whereas a configuration made of
    // defaults ends at 2.
    const auto save = [&] {
        ClearStore();
        TApplicationSettings writer;
        ASSERT_TRUE(writer.ReadConfiguration());
        for (int i = 0; i < 5; ++i)
            writer.GetNewID();
        writer.SetSimultaneousJobs(9);
        writer.SetLogLevel(etWARNING);
        writer.SetUseBuiltinConverter(true);
        writer.SetCheckForUpdates(true);
        writer.SetLastSourceFolder(QStringLiteral("/src"));
        TProfileData& p = *writer.Profiles().front();
        ChangeEveryValue(writer.ProfileFields(), p);
        p.Name = writer.ProfileDisplayName(p.SourceFolder);
        ASSERT_TRUE(writer.SaveConfiguration()) << qPrintable(writer.LastError());
        // Copies taken after the save. The expected records start from them, because the writer is
        // gone when the lambda returns.
        savedSettings = writer.Settings();
        savedProfile = p;
    };
    // A text where a number belongs, and the other way round.
    const auto spoil = [](const QString& key, const char* name, bool isText) {
        TSettingsStore store;
        if (isText)
            store.WriteInteger(TRootKey::CurrentUser, key, QString::fromLatin1(name), 3);
        else
            store.WriteString(TRootKey::CurrentUser, key, QString::fromLatin1(name), QStringLiteral("x"));
    };

    // ProfileFields is called on an object, unlike SettingFields, so this instance exists just to
    // hand out the table. It is never read or saved.
    TApplicationSettings tables;
    const auto profileFields = tables.ProfileFields();
    for (const TStoredField<TProfileData>& spoilt : profileFields) {
        SCOPED_TRACE(spoilt.Name);
        save();
        // A save numbers the profile keys by position, so the single profile lies in "Profile1"
        // whatever its ID. The variant tells texts from the rest: numbers, flags, dates and the
        // log level are all stored as integers and are spoilt with a text.
        spoil(ProfilesKey + QStringLiteral("\\Profile1"), spoilt.Name,
              std::holds_alternative<TFieldMember<TProfileData, QString>>(spoilt.Value));
        TApplicationSettings reader;
        ASSERT_TRUE(reader.ReadConfiguration());
        // Group 1 is intact, so this does not count as a first start: the profile is dropped and
        // no default profile takes its place.
        if (spoilt.Group == 'A') {
            EXPECT_TRUE(reader.Profiles().empty());
            continue;
        }
        // Starts from what was saved and resets the fields of the spoilt group alone. One
        // comparison then checks both halves of the rule: the group fell back as a whole, and the
        // other groups did not move.
        TProfileData expected = savedProfile;
        for (const TStoredField<TProfileData>& field : profileFields)
            if (field.Group == spoilt.Group)
                std::visit([&](const auto& value) { expected.*value.Member = value.Default; }, field.Value);
        ASSERT_EQ(reader.Profiles().size(), 1u);
        const TProfileData& q = *reader.Profiles().front();
        EXPECT_EQ(q, expected) << qPrintable(DifferingValues(profileFields, q, expected).join(QLatin1Char(' ')));
    }

    const auto settingFields = TApplicationSettings::SettingFields();
    for (const TStoredField<TProgramSettings>& spoilt : settingFields) {
        SCOPED_TRACE(spoilt.Name);
        save();
        spoil(SettingsKey, spoilt.Name, std::holds_alternative<TFieldMember<TProgramSettings, QString>>(spoilt.Value));
        TApplicationSettings reader;
        ASSERT_TRUE(reader.ReadConfiguration());
        TProgramSettings expected = savedSettings;
        // Group 1 decides about the whole configuration, so here the other groups take their
        // defaults as well. Fields flagged ffKeptByDefaults are the exception and are expected
        // with their saved values.
        if (spoilt.Group == '1') {
            // A first start: the defaults with the default profile, which draws the first ID.
            for (const TStoredField<TProgramSettings>& field : settingFields)
                if (!(field.Flags & ffKeptByDefaults))
                    std::visit([&](const auto& value) { expected.*value.Member = value.Default; }, field.Value);
            // The counter starts at 1, and the default profile has taken that number.
            expected.IDCounter = 2;
            ASSERT_EQ(reader.Profiles().size(), 1u);
            EXPECT_EQ(*reader.Profiles().front(), [&] {
                // DefaultProfile gives a template. The expected profile is brought to the state a
                // read leaves it in: ID 1 and a source folder that ends in a separator.
                TProfileData profile = reader.DefaultProfile();
                profile.ID = 1;
                profile.SourceFolder = IncludeTrailingSeparator(profile.SourceFolder);
                return profile;
            }());
        } else {
            for (const TStoredField<TProgramSettings>& field : settingFields)
                if (field.Group == spoilt.Group)
                    std::visit([&](const auto& value) { expected.*value.Member = value.Default; }, field.Value);
            ASSERT_EQ(reader.Profiles().size(), 1u);
            EXPECT_EQ(*reader.Profiles().front(), savedProfile);
        }
        EXPECT_EQ(reader.Settings(), expected)
            << qPrintable(DifferingValues(settingFields, reader.Settings(), expected).join(QLatin1Char(' ')));
    }
}

// SQLite may end a save's transaction by itself in its middle (a full disk, an I/O error, an interrupt). Wherever
// that happens, the save reports failure and the store keeps the old configuration whole: no later write of the
// save lands on its own.
TEST_F(ApplicationSettingsTest, SaveEndedBySQLiteInItsMiddleKeepsTheOldConfiguration)
{
    // Replaces the whole list. The old set has 3 profiles with IDs 10 to 12 and the new one 5 with
    // IDs 20 to 24, and the number of jobs goes from 6 to 9. A store that mixed the two would show
    // it in the count, in an ID or in the jobs.
    const auto profiles = [](TApplicationSettings& settings, int count, int firstID) {
        settings.Profiles().clear();
        for (int i = 0; i < count; ++i) {
            auto profile = std::make_unique<TProfileData>(settings.DefaultProfile());
            profile->ID = firstID + i;
            profile->SourceFolder = QStringLiteral("/set%1/%2/").arg(count).arg(i);
            settings.Profiles().push_back(std::move(profile));
        }
    };
    {
        TApplicationSettings old;
        ASSERT_TRUE(old.ReadConfiguration());
        old.SetSimultaneousJobs(6);
        profiles(old, 3, 10);
        ASSERT_TRUE(old.SaveConfiguration()) << qPrintable(old.LastError());
    }
    bool completed = false;
    // Moves the interruption one step further into the save in each round, until a save gets
    // through before it strikes. A failed round must leave the old set in place, so the next round
    // starts from the same 3 profiles. The limit of 1000 ends the loop should no save ever
    // succeed, and the check after it reports that.
    for (int after = 0; after < 1000 && !completed; ++after) {
        SCOPED_TRACE(after);
        TApplicationSettings writer;
        ASSERT_TRUE(writer.ReadConfiguration());
        writer.SetSimultaneousJobs(9);
        profiles(writer, 5, 20);
        InterruptSettingsWriteForTesting(after);
        completed = writer.SaveConfiguration();
        // Switched off straight after the save, before the first assertion that can leave the
        // test; otherwise the interruption would stay set for later saves in this process.
        InterruptSettingsWriteForTesting(-1);

        TApplicationSettings reader;
        ASSERT_TRUE(reader.ReadConfiguration()) << qPrintable(reader.LastError());
        // In a round that fails, the reader has to find IDs 10, 11 and 12 and 6 jobs; in the round
        // that completes, 20 to 24 and 9 jobs.
        const int expectedFirstID = completed ? 20 : 10;
        ASSERT_EQ(reader.Profiles().size(), completed ? 5u : 3u);
        EXPECT_EQ(reader.SimultaneousJobs(), completed ? 9 : 6);
        for (size_t i = 0; i < reader.Profiles().size(); ++i)
            EXPECT_EQ(reader.Profiles()[i]->ID, int32_t(expectedFirstID + i));
        if (!completed) {
            EXPECT_FALSE(writer.LastError().isEmpty());
        }
    }
    EXPECT_TRUE(completed) << "the save never got past the interrupted write";
}

// The setting is whether the entry is there. A command's change never writes it; the tray program's first start on
// a new installation does, and a change of the setting itself does.
TEST_F(ApplicationSettingsTest, StartAtLoginEntryIsWrittenOnlyByTheFirstStartOrItsOwnChange)
{
    const QString entry = ConfigFolder() + QStringLiteral("/autostart/quilvane-murelo.desktop");
    const auto stored = [] {
        TApplicationSettings reader;
        EXPECT_TRUE(reader.ReadConfiguration());
        return reader.StartupWithWindows();
    };
    {
        TApplicationSettings command;
        ASSERT_TRUE(command.ReadConfiguration());
        ASSERT_TRUE(command.ChangeConfiguration([](TApplicationSettings& s) { s.SetSimultaneousJobs(2); }))
            << qPrintable(command.LastError());
        EXPECT_FALSE(QFile::exists(entry)) << "a command's first change wrote the entry";
        EXPECT_FALSE(command.WriteStartAtLoginOnFirstStart() && QFile::exists(entry))
            << "settings are stored: this is no first start";
    }
    ClearStore();
    {
        TApplicationSettings tray;
        ASSERT_TRUE(tray.ReadConfiguration());
        EXPECT_FALSE(tray.StartupWithWindows());
        ASSERT_TRUE(tray.WriteStartAtLoginOnFirstStart()) << qPrintable(tray.LastError());
        EXPECT_TRUE(tray.StartupWithWindows());
        ASSERT_TRUE(QFile::exists(entry));
        EXPECT_TRUE(testutils::ReadFile(entry).contains(QFile::encodeName(ProgramPath())))
            << testutils::ReadFile(entry).toStdString();
        EXPECT_TRUE(stored());

        ASSERT_TRUE(tray.ChangeConfiguration([](TApplicationSettings& s) { s.SetStartupWithWindows(false); }));
        EXPECT_FALSE(QFile::exists(entry));
        EXPECT_FALSE(stored());
        ASSERT_TRUE(tray.ChangeConfiguration([](TApplicationSettings& s) { s.SetStartupWithWindows(true); }));
        EXPECT_TRUE(QFile::exists(entry));
        // An entry the user removed by other means is shown as gone, and no later start puts it back.
        ASSERT_TRUE(QFile::remove(entry));
        EXPECT_FALSE(stored());
        TApplicationSettings again;
        ASSERT_TRUE(again.ReadConfiguration());
        ASSERT_TRUE(again.WriteStartAtLoginOnFirstStart());
        EXPECT_FALSE(QFile::exists(entry));
    }
}

TEST_F(ApplicationSettingsTest, ReadGroupsFallBackOnTheirOwn)
{
    {
        TSettingsStore store;
        WriteGroup1(store);
        const QString kept = ProfilesKey + QStringLiteral("\\kept");
        WriteGroupA(store, kept, 7, QStringLiteral("/music/kept"));
        // Group B with a value of the wrong type falls back whole; group E is missing; C holds 0; D is missing.
        store.WriteInteger(TRootKey::CurrentUser, kept, QStringLiteral("UseSourceFileFilter"), 1);
        // One wrong value is enough: "UseSourceFileFilter" above it is stored correctly as 1 and
        // is still expected to read as false.
        store.WriteString(TRootKey::CurrentUser, kept, QStringLiteral("FilterMinSampleRate"), QStringLiteral("x"));
        store.WriteInteger(TRootKey::CurrentUser, kept, QStringLiteral("FilterMinModificationDate"), 0);
        // Group F and G complete.
        store.WriteString(TRootKey::CurrentUser, kept, QStringLiteral("CustomFolderNameFormat"),
                          QStringLiteral("%album%"));
        for (const char* name : {"UseCustomFileNameFormat", "UseCustomFolderNameFormat", "UseIDTagFilter"})
            store.WriteInteger(TRootKey::CurrentUser, kept, QString::fromLatin1(name), 1);
        store.WriteInteger(TRootKey::CurrentUser, kept, QStringLiteral("IDTagFilterAllow"), 0);

        // These two break group A in one place each, one by a missing value and one by a number
        // where a text belongs. Both have to vanish from the list without harm to the profile
        // beside them.
        const QString noId = ProfilesKey + QStringLiteral("\\noid");
        WriteGroupA(store, noId, 8, QStringLiteral("/music/noid"));
        store.DeleteValue(TRootKey::CurrentUser, noId, QStringLiteral("ID"));
        const QString wrongType = ProfilesKey + QStringLiteral("\\wrongtype");
        WriteGroupA(store, wrongType, 9, QStringLiteral("/music/wrongtype"));
        store.WriteInteger(TRootKey::CurrentUser, wrongType, QStringLiteral("ConversionType"), 3);
    }
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    EXPECT_EQ(settings.SimultaneousJobs(), 6);
    // The stored counter is the next ID to hand out, not the last one that was given, so 40 itself
    // comes back.
    EXPECT_EQ(settings.GetNewID(), 40);
    ASSERT_EQ(settings.Profiles().size(), 1u);
    const TProfileData& p = *settings.Profiles().front();
    EXPECT_EQ(p.ID, 7);
    EXPECT_EQ(p.SourceFolder, QStringLiteral("/music/kept/"));
    // No name is stored for this profile. The read takes the source folder for it, with the
    // separator already added.
    EXPECT_EQ(p.Name, QStringLiteral("/music/kept/"));
    EXPECT_EQ(p.DestinationFolder, QStringLiteral("/dest/"));
    EXPECT_EQ(p.MaximumBitrateForCopy, 192);
    EXPECT_FALSE(p.UseSourceFileFilter);
    EXPECT_EQ(p.FilterMinSampleRate, 8000);
    EXPECT_EQ(p.FilterMaxSampleRate, 192000);
    EXPECT_EQ(p.FilterMinChannels, 1);
    EXPECT_EQ(p.FilterMaxChannels, 8);
    // The two date bounds are separate groups, C and D. The stored 0 stays as the lower bound,
    // while the missing upper bound takes its own default.
    EXPECT_EQ(p.FilterMinModificationDate, 0.0);
    EXPECT_EQ(p.FilterMaxModificationDate, EncodeDate(2050, 1, 1));
    EXPECT_FALSE(p.UseFolderFilter);
    EXPECT_TRUE(p.FolderFilterAllow);
    EXPECT_TRUE(p.FolderFilterList.isEmpty());
    EXPECT_EQ(p.CustomFolderNameFormat, QStringLiteral("%album%"));
    EXPECT_TRUE(p.UseCustomFolderNameFormat);
    EXPECT_TRUE(p.UseIDTagFilter);
    EXPECT_FALSE(p.IDTagFilterAllow);
}

// A stored date bound that names no day (0 stands for a date outside 1980 to 2107) takes its group's fallback: the
// upper bound never turns into 30 December 1899, which would filter out every file.
TEST_F(ApplicationSettingsTest, UnreadableDateBoundsTakeTheirGroupsFallback)
{
    // The store keeps a date as packed bits: the years since 1980 from bit 25 up, the month from
    // bit 21 and the day from bit 16. The next value is put together by hand as year 41 (2021),
    // month 13, day 1: well formed as bits, but no day. The shifts are done unsigned, because from
    // year 64 (2044) on the topmost bit is in use.
    const int32_t valid = int32_t(DateTimeToFileDate(EncodeDate(2021, 6, 7)));
    const int32_t month13 = int32_t((uint32_t(41) << 25) | (uint32_t(13) << 21) | (uint32_t(1) << 16));
    struct TCase {
        const char* Label;
        std::optional<int32_t> Min, Max; // nullopt: not stored
        TDateTime ExpectedMin, ExpectedMax;
    };
    const TDateTime fallbackMax = EncodeDate(2050, 1, 1);
    // BothValid is the control: it shows that the profile and its dates are read at all. In the
    // other cases one bound is bad and the other still has to come back as 7 June 2021, so a bound
    // falls back alone. The fallbacks differ: 0 for the lower bound, 1 January 2050 for the upper.
    const TCase cases[] = {
        {"BothValid", valid, valid, EncodeDate(2021, 6, 7), EncodeDate(2021, 6, 7)},
        {"ZeroMaximum", valid, 0, EncodeDate(2021, 6, 7), fallbackMax},
        {"NoDayMaximum", valid, month13, EncodeDate(2021, 6, 7), fallbackMax},
        {"MissingMaximum", valid, std::nullopt, EncodeDate(2021, 6, 7), fallbackMax},
        {"ZeroMinimum", 0, valid, 0, EncodeDate(2021, 6, 7)},
        {"NoDayMinimum", month13, valid, 0, EncodeDate(2021, 6, 7)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        ClearStore();
        {
            TSettingsStore store;
            // Without a complete group 1 the read would count as a first start and put the default
            // profile in place of the one written below.
            WriteGroup1(store);
            const QString key = ProfilesKey + QStringLiteral("\\p");
            WriteGroupA(store, key, 3, QStringLiteral("/music/p"));
            if (c.Min)
                store.WriteInteger(TRootKey::CurrentUser, key, QStringLiteral("FilterMinModificationDate"), *c.Min);
            if (c.Max)
                store.WriteInteger(TRootKey::CurrentUser, key, QStringLiteral("FilterMaxModificationDate"), *c.Max);
        }
        TApplicationSettings settings;
        ASSERT_TRUE(settings.ReadConfiguration());
        ASSERT_EQ(settings.Profiles().size(), 1u);
        EXPECT_EQ(settings.Profiles().front()->FilterMinModificationDate, c.ExpectedMin);
        EXPECT_EQ(settings.Profiles().front()->FilterMaxModificationDate, c.ExpectedMax);
    }

    // A bound the store cannot hold is saved as 0 and so reads back as the fallback too.
    ClearStore();
    TApplicationSettings writer;
    ASSERT_TRUE(writer.ReadConfiguration());
    ASSERT_FALSE(writer.Profiles().empty());
    // The seven bits for the year end at 1980 + 127 = 2107, so 2120 has no stored form.
    writer.Profiles().front()->FilterMaxModificationDate = EncodeDate(2120, 1, 1);
    ASSERT_TRUE(writer.SaveConfiguration());
    TApplicationSettings reader;
    ASSERT_TRUE(reader.ReadConfiguration());
    EXPECT_EQ(reader.Profiles().front()->FilterMaxModificationDate, fallbackMax);
}

TEST_F(ApplicationSettingsTest, IncompleteGroup1ResetsEverythingToDefaults)
{
    {
        TSettingsStore store;
        WriteGroup1(store);
        // One missing value of the five is enough. The profile written next is complete and is
        // still given up for the default one, since group 1 decides about all of it.
        store.DeleteValue(TRootKey::CurrentUser, SettingsKey, QStringLiteral("SimultaneousJobs"));
        WriteGroupA(store, ProfilesKey + QStringLiteral("\\p"), 5, QStringLiteral("/music/p"));
    }
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    EXPECT_EQ(settings.SimultaneousJobs(), 4);
    ASSERT_EQ(settings.Profiles().size(), 1u);
    EXPECT_EQ(settings.Profiles().front()->Name, QStringLiteral("My music"));
}

TEST_F(ApplicationSettingsTest, SaveRenumbersProfileKeys)
{
    {
        TSettingsStore store;
        WriteGroup1(store);
        // The IDs only have to exist, for group A's sake. The order of the list comes from the key
        // names: Alpha, extra, middle, zeta.
        for (const char* name : {"zeta", "Alpha", "middle", "extra"})
            WriteGroupA(store, ProfilesKey + QLatin1Char('\\') + QString::fromLatin1(name), int32_t(qHash(name) % 1000),
                        QStringLiteral("/music/") + QString::fromLatin1(name));
    }
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    ASSERT_EQ(settings.Profiles().size(), 4u);
    // The store enumerates subkeys in name order without regard to case.
    EXPECT_EQ(settings.Profiles()[0]->SourceFolder, QStringLiteral("/music/Alpha/"));
    // Drops "zeta", the last in that order. The save then writes the three that are left as
    // Profile1 to Profile3 and has to remove all four old keys; one left behind would be read as a
    // further profile next time.
    settings.Profiles().pop_back();
    ASSERT_TRUE(settings.SaveConfiguration());
    TSettingsStore store;
    EXPECT_EQ(store.GetKeyNames(TRootKey::CurrentUser, ProfilesKey),
              (QStringList{QStringLiteral("Profile1"), QStringLiteral("Profile2"), QStringLiteral("Profile3")}));
}

// ChangeConfiguration: a change applies to the store as it is at that moment and writes only what it changed.

// Appends a profile drawn with a new ID, as "profile add" does.
int32_t AddProfile(TApplicationSettings& settings, const QString& source)
{
    auto profile = std::make_unique<TProfileData>(settings.DefaultProfile());
    // Inside a ChangeConfiguration change, this draws from the counter as it was just read from
    // the store. That is why IDs stay distinct across instances that know nothing of each other.
    profile->ID = settings.GetNewID();
    profile->SourceFolder = source;
    profile->DestinationFolder = QStringLiteral("/dest/");
    // Copied before the move, after which the pointer is empty.
    const int32_t id = profile->ID;
    settings.Profiles().push_back(std::move(profile));
    return id;
}

TEST_F(ApplicationSettingsTest, ChangesOfStaleInstancesAllLandAndTouchNothingElse)
{
    int32_t one = 0, two = 0;
    {
        TApplicationSettings first;
        ASSERT_TRUE(first.ReadConfiguration());
        // The default profile has already drawn ID 1, and clearing the list does not give it back:
        // "one" gets 2 and "two" gets 3.
        first.Profiles().clear();
        one = AddProfile(first, QStringLiteral("/music/one/"));
        two = AddProfile(first, QStringLiteral("/music/two/"));
        ASSERT_TRUE(first.SaveConfiguration());
    }
    // All three read the same store; each changes it after the others did.
    TApplicationSettings changer, adder, remover;
    for (TApplicationSettings* settings : {&changer, &adder, &remover})
        ASSERT_TRUE(settings->ReadConfiguration());
    int32_t three = 0, four = 0;
    ASSERT_TRUE(adder.ChangeConfiguration([&](TApplicationSettings& s) {
        three = AddProfile(s, QStringLiteral("/music/three/"));
        s.SetSimultaneousJobs(7);
    })) << qPrintable(adder.LastError());
    ASSERT_TRUE(changer.ChangeConfiguration([&](TApplicationSettings& s) {
        s.ProfileByID(two)->DestinationFolder = QStringLiteral("/changed/");
        s.SetLogLevel(etWARNING);
    })) << qPrintable(changer.LastError());
    ASSERT_TRUE(remover.ChangeConfiguration([&](TApplicationSettings& s) {
        auto& profiles = s.Profiles();
        // Removes the first profile of the list as the store has it now, which is "one". Its key
        // Profile1 goes with it, and the others keep theirs.
        profiles.erase(profiles.begin());
        four = AddProfile(s, QStringLiteral("/music/four/"));
    })) << qPrintable(remover.LastError());
    EXPECT_EQ(three, two + 1);
    EXPECT_EQ(four, three + 1);               // drawn from the counter as the adder left it
    EXPECT_EQ(remover.Profiles().size(), 3u); // the instance holds what it wrote

    TApplicationSettings reader;
    ASSERT_TRUE(reader.ReadConfiguration());
    EXPECT_EQ(reader.SimultaneousJobs(), 7);
    EXPECT_EQ(reader.LogLevel(), etWARNING);
    // A draw in memory that is never saved; it shows where the stored counter stands.
    EXPECT_EQ(reader.GetNewID(), four + 1);
    EXPECT_EQ(reader.ProfileByID(one), nullptr);
    QStringList profiles;
    for (const auto& profile : reader.Profiles())
        profiles.append(QStringLiteral("%1 %2").arg(profile->SourceFolder, profile->DestinationFolder));
    EXPECT_EQ(profiles, (QStringList{QStringLiteral("/music/two/ /changed/"), QStringLiteral("/music/three/ /dest/"),
                                     QStringLiteral("/music/four/ /dest/")}));
    TSettingsStore store;
    // Unlike SaveConfiguration, a change does not renumber. "two" and "three" stay in Profile2 and
    // Profile3, the new profile takes Profile4, and the gap at Profile1 remains.
    EXPECT_EQ(store.GetKeyNames(TRootKey::CurrentUser, ProfilesKey),
              (QStringList{QStringLiteral("Profile2"), QStringLiteral("Profile3"), QStringLiteral("Profile4")}));

    // A value of the wrong type reads as its group's fallback; a change of another profile leaves it as it is.
    TApplicationSettings keeper;
    const QString kept = ProfilesKey + QStringLiteral("\\Profile3");
    // Written behind the back of the settings classes into the key of "three". The change below
    // touches "four", so the text has to survive. Writing all profiles back would replace it with
    // the fallback the read made of it.
    store.WriteString(TRootKey::CurrentUser, kept, QStringLiteral("UseFolderFilter"), QStringLiteral("x"));
    ASSERT_TRUE(keeper.ChangeConfiguration(
        [&](TApplicationSettings& s) { s.ProfileByID(four)->DestinationFolder = QStringLiteral("/again/"); }));
    EXPECT_EQ(store.ReadString(TRootKey::CurrentUser, kept, QStringLiteral("UseFolderFilter")).Value,
              QStringLiteral("x"));
}

TEST_F(ApplicationSettingsTest, ConcurrentAddsGetDistinctIDs)
{
    {
        TApplicationSettings first;
        ASSERT_TRUE(first.ReadConfiguration());
        // Gives the store its first configuration before the threads start, so they all add to the
        // same one and the default profile is counted once.
        ASSERT_TRUE(first.SaveConfiguration());
    }
    constexpr int Threads = 8;
    // Sized in advance and never resized while the threads run. Each thread writes its own
    // element, so no lock is needed, and the list is read after the joins.
    std::vector<int32_t> ids(Threads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&ids, i] {
            // An instance per thread: what is shared between them is the store and not the object.
            TApplicationSettings settings;
            if (!settings.ChangeConfiguration(
                    [&](TApplicationSettings& s) { ids[i] = AddProfile(s, QStringLiteral("/music/%1/").arg(i)); }))
                ids[i] = -1;
        });
    for (std::thread& thread : threads)
        thread.join();
    TApplicationSettings reader;
    ASSERT_TRUE(reader.ReadConfiguration());
    std::set<int32_t> stored;
    for (const auto& profile : reader.Profiles())
        stored.insert(profile->ID);
    const std::set<int32_t> handedOut(ids.begin(), ids.end());
    // Two adds that drew the same ID would fall together in the set. A failed add leaves -1, which
    // no stored profile has, so the loop below reports it even when it is the only one.
    EXPECT_EQ(handedOut.size(), size_t(Threads));
    EXPECT_EQ(reader.Profiles().size(), size_t(Threads) + 1); // with the default profile of the first start
    for (int32_t id : handedOut)
        EXPECT_TRUE(stored.count(id)) << id;
}

TEST_F(ApplicationSettingsTest, FailedChangeKeepsTheStoreAndTheInstanceAsStored)
{
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    // Stores the defaults first, so that the failures below meet a store with something to keep.
    ASSERT_TRUE(settings.SaveConfiguration());
    const size_t count = settings.Profiles().size();
    // Changes the list and a plain number, so that a half-kept change shows in one of the two.
    const auto change = [](TApplicationSettings& s) {
        AddProfile(s, QStringLiteral("/music/new/"));
        s.SetSimultaneousJobs(11);
    };

    // Refused by the change itself: the exception goes on to the caller.
    EXPECT_THROW(settings.ChangeConfiguration([&](TApplicationSettings& s) {
        change(s);
        throw std::runtime_error("refused");
    }),
                 std::runtime_error);
    // The change had already added its profile when it threw. The instance must be back at what is
    // stored, or its next save would write the refused profile.
    EXPECT_EQ(settings.Profiles().size(), count);
    EXPECT_EQ(settings.SimultaneousJobs(), 4);

    // Ended by the store in the middle of its writes.
    InterruptSettingsWriteForTesting(1);
    EXPECT_FALSE(settings.ChangeConfiguration(change));
    // Has to follow the call directly: the reader below and the tests after this one need a store
    // that works.
    InterruptSettingsWriteForTesting(-1);
    EXPECT_FALSE(settings.LastError().isEmpty());
    EXPECT_EQ(settings.Profiles().size(), count);

    TApplicationSettings reader;
    ASSERT_TRUE(reader.ReadConfiguration());
    EXPECT_EQ(reader.Profiles().size(), count);
    EXPECT_EQ(reader.SimultaneousJobs(), 4);
}

// On a first start the store holds nothing yet: the change is saved together with the defaults it was made on.
TEST_F(ApplicationSettingsTest, ChangeOnAnEmptyStoreSavesTheDefaultsWithIt)
{
    // No read comes first. ChangeConfiguration reads the store itself, so the default profile is
    // already in the list when the change asks for front().
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ChangeConfiguration(
        [](TApplicationSettings& s) { s.Profiles().front()->DestinationFolder = QStringLiteral("/dest/"); }));
    TApplicationSettings reader;
    ASSERT_TRUE(reader.ReadConfiguration());
    EXPECT_EQ(reader.SimultaneousJobs(), 4);
    EXPECT_EQ(reader.GetNewID(), 2);
    ASSERT_EQ(reader.Profiles().size(), 1u);
    EXPECT_EQ(reader.Profiles().front()->ID, 1);
    EXPECT_EQ(reader.Profiles().front()->DestinationFolder, QStringLiteral("/dest/"));
    // Only the tray program's first start makes the program start at login.
    EXPECT_FALSE(TSettingsStore().ValueExists(TRootKey::CurrentUser, RunKeyPath, RunValueName));
}

TEST_F(ApplicationSettingsTest, SettingsProfilesKeepTheirOwnSet)
{
    TApplicationSettings main;
    ASSERT_TRUE(main.ReadConfiguration());
    main.SetCheckForUpdates(true);
    main.SetSimultaneousJobs(3);
    ASSERT_TRUE(main.SaveConfiguration());

    // The named set has nothing stored under its own key, so its read is a first start of its own:
    // 4 jobs by default, not the 3 of the main set, and a default profile that can be changed
    // apart from the other.
    TApplicationSettings named(QStringLiteral("Car"));
    ASSERT_TRUE(named.ReadConfiguration());
    EXPECT_EQ(named.SettingsKey(), BaseSettingsKey + QStringLiteral("_Car"));
    EXPECT_TRUE(named.CheckForUpdates()); // shared by every settings profile
    EXPECT_EQ(named.SimultaneousJobs(), 4);
    named.Profiles().front()->DestinationFolder = QStringLiteral("/car/");
    named.SetSimultaneousJobs(1);
    ASSERT_TRUE(named.SaveConfiguration());

    // Both sets are read again after both were saved, to show that the second save did not write
    // into the first set's key.
    TApplicationSettings again;
    ASSERT_TRUE(again.ReadConfiguration());
    EXPECT_EQ(again.SimultaneousJobs(), 3);
    EXPECT_TRUE(again.Profiles().front()->DestinationFolder.isEmpty());
    TApplicationSettings namedAgain(QStringLiteral("Car"));
    ASSERT_TRUE(namedAgain.ReadConfiguration());
    EXPECT_EQ(namedAgain.SimultaneousJobs(), 1);
    EXPECT_EQ(namedAgain.Profiles().front()->DestinationFolder, QStringLiteral("/car/"));
}

TEST_F(ApplicationSettingsTest, RereadSeesChangesOfOtherInstances)
{
    TApplicationSettings worker, window;
    ASSERT_TRUE(worker.ReadConfiguration());
    ASSERT_TRUE(window.ReadConfiguration());
    // Puts a configuration into the store, so that the worker's next read finds stored settings
    // and not an empty store.
    ASSERT_TRUE(window.SaveConfiguration());
    ASSERT_TRUE(worker.ReadConfiguration());
    const int32_t id = worker.Profiles().front()->ID;
    // Unchanged store: the same answers as before, and what was changed in memory only is gone, as after any read.
    worker.Profiles().front()->DestinationFolder = QStringLiteral("/unsaved/");
    // Draws ID 2 without saving. The read that follows sets the counter back, which is why the
    // next draw gives 2 once more.
    worker.GetNewID();
    ASSERT_TRUE(worker.ReadConfiguration());
    ASSERT_EQ(worker.Profiles().size(), 1u);
    EXPECT_EQ(worker.Profiles().front()->ID, id);
    EXPECT_TRUE(worker.Profiles().front()->DestinationFolder.isEmpty());
    EXPECT_EQ(worker.GetNewID(), 2);

    auto second = std::make_unique<TProfileData>(window.DefaultProfile());
    second->ID = window.GetNewID();
    second->SourceFolder = QStringLiteral("/music/second/");
    window.Profiles().push_back(std::move(second));
    window.SetSimultaneousJobs(2);
    // Saved by the window alone. The worker learns of the second profile and the 2 jobs by
    // reading, not through anything the two objects share.
    ASSERT_TRUE(window.SaveConfiguration());
    ASSERT_TRUE(worker.ReadConfiguration());
    EXPECT_EQ(worker.Profiles().size(), 2u);
    EXPECT_EQ(worker.SimultaneousJobs(), 2);
    EXPECT_NE(worker.ProfileByID(id), nullptr);
}

TEST_F(ApplicationSettingsTest, UnreadableStoreKeepsProfilesAndIsNeverReplaced)
{
    {
        TApplicationSettings settings;
        ASSERT_TRUE(settings.ReadConfiguration());
        settings.Profiles().front()->DestinationFolder = QStringLiteral("/kept/");
        ASSERT_TRUE(settings.SaveConfiguration());
    } // the last connection closes: the database is one file again

    const QString path = TSettingsStore::DefaultPath();
    const QString saved = path + QStringLiteral(".saved");
    QFile::remove(saved);
    ASSERT_TRUE(QFile::rename(path, saved));
    // A log file left beside the database would mean that part of the data is still in it. The
    // renamed file would then be incomplete, and the log would lie next to the garbage written
    // below.
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    // Long enough to pass for a database by its size, but without the header text an SQLite file
    // starts with, so SQLite refuses it.
    const QByteArray garbage(8192, 'G');
    ASSERT_TRUE(testutils::WriteFile(path, garbage));

    TApplicationSettings fresh;
    EXPECT_FALSE(fresh.ReadConfiguration());
    EXPECT_TRUE(fresh.LastError().contains(path)) << qPrintable(fresh.LastError());
    EXPECT_TRUE(fresh.Profiles().empty()); // no defaults in place of what could not be read
    // After a failed read the object holds no profiles. Were a save allowed now, it would put an
    // empty configuration over a file that may still be rescued, so the bytes are compared
    // afterwards.
    EXPECT_FALSE(fresh.SaveConfiguration());
    EXPECT_EQ(testutils::ReadFile(path), garbage);

    // QFile::rename does not replace an existing file, so the garbage has to go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::rename(saved, path));
    TApplicationSettings restored;
    ASSERT_TRUE(restored.ReadConfiguration()) << qPrintable(restored.LastError());
    EXPECT_EQ(restored.Profiles().front()->DestinationFolder, QStringLiteral("/kept/"));
}

TEST_F(ApplicationSettingsTest, ConverterFactsComeFromTheLibraryInUse)
{
    // With no suite registered, the library beside the program is the one in use, and the
    // extensions of the built-in library equal the supported ones.
    TApplicationSettings builtin;
    ASSERT_TRUE(builtin.ReadConfiguration());
    EXPECT_FALSE(builtin.SondexaInstalled());
    EXPECT_EQ(builtin.TessaroDLLPath(), ProgramFolder() + BuiltinConverterLibraryName);
    EXPECT_EQ(builtin.SondexaInstallPath(), ProgramFolder());
    EXPECT_EQ(builtin.Encoders(),
              (QStringList{QStringLiteral("mp3 (Lame)"), QStringLiteral("Flac"), QStringLiteral("ogg vorbis")}));
    EXPECT_EQ(builtin.EncoderExtensions(),
              (QStringList{QStringLiteral(".mp3"), QStringLiteral(".flac"), QStringLiteral(".ogg")}));
    EXPECT_EQ(builtin.SupportedExtensions().size(), 4);
    EXPECT_EQ(builtin.BuiltinSupportedExtensions(), builtin.SupportedExtensions());

    // A registered suite with its command-line converter takes over, unless the built-in library is forced.
    const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
    ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so"),
                            suite + HostConverterLibraryName));
    // An empty file is enough, since this test never runs the converter.
    testutils::WriteFile(suite + SuiteCommandLineConverterName, "");
    {
        TSettingsStore store;
        // No "x.tlb" is ever made. What the checks below expect from the entry is its folder,
        // taken as the place of the suite.
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(true), QString(), suite + QStringLiteral("x.tlb"));
    }
    TApplicationSettings withSuite;
    ASSERT_TRUE(withSuite.ReadConfiguration());
    EXPECT_TRUE(withSuite.SondexaInstalled());
    EXPECT_EQ(withSuite.TessaroDLLPath(), suite + HostConverterLibraryName);
    EXPECT_EQ(withSuite.SondexaInstallPath() + QLatin1Char('/'), suite);
    EXPECT_EQ(withSuite.Encoders().size(), 3);
    withSuite.SetUseBuiltinConverter(true);
    // The switch must be saved before the read, because a read throws away what was changed in
    // memory only.
    ASSERT_TRUE(withSuite.SaveConfiguration());
    ASSERT_TRUE(withSuite.ReadConfiguration());
    // Forcing the built-in library does not hide the suite: it still counts as installed, only the
    // library path changes.
    EXPECT_TRUE(withSuite.SondexaInstalled());
    EXPECT_EQ(withSuite.TessaroDLLPath(), ProgramFolder() + BuiltinConverterLibraryName);

    // A library that cannot be loaded leaves the lists empty.
    QFile::remove(suite + HostConverterLibraryName);
    testutils::WriteFile(suite + HostConverterLibraryName, "not a library");
    withSuite.SetUseBuiltinConverter(false);
    ASSERT_TRUE(withSuite.SaveConfiguration());
    ASSERT_TRUE(withSuite.ReadConfiguration());
    EXPECT_TRUE(withSuite.Encoders().isEmpty());
    EXPECT_TRUE(withSuite.SupportedExtensions().isEmpty());
    // Does not depend on the suite's library, so it stays at 4 while the other lists are empty.
    EXPECT_EQ(withSuite.BuiltinSupportedExtensions().size(), 4);
}

// A scratch suite whose host library is the test converter: it lists the "*.so" files of its "DSPs" folder.
class SuiteFactsTest : public ApplicationSettingsTest {
protected:
    void SetUp() override
    {
        // Has to come first: it clears the store, and with it the "TypeLib" key the suite is
        // registered under further down.
        ApplicationSettingsTest::SetUp();
        Suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
        ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so"),
                                Suite + HostConverterLibraryName));
        testutils::WriteFile(Suite + SuiteCommandLineConverterName, "");
        ASSERT_TRUE(QDir().mkpath(Suite + QStringLiteral("DSPs")));
        AddDSP(QStringLiteral("Volume"));
        TSettingsStore store;
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(),
                          Suite + QStringLiteral("x.tlb"));
        ListLog = testutils::MakeScratchFolder(QStringLiteral("lists")) + QStringLiteral("lists.log");
        // Tells the test converter where to log the lists it builds. It must be set before the
        // first read of a test, or that read's lists would be missing from the log.
        qputenv("QM_TEST_LIST_LOG", QFile::encodeName(ListLog));
    }
    // The variable belongs to the whole process, so without this the tests that follow would go on
    // logging into this test's scratch folder.
    void TearDown() override { qunsetenv("QM_TEST_LIST_LOG"); }

    // All DSPs are copies of one test module; the file name alone makes the difference, so
    // "Echo.so" is listed as "Echo".
    void AddDSP(const QString& Name) const
    {
        ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestdsp.so"),
                                Suite + QStringLiteral("DSPs/") + Name + QStringLiteral(".so")));
    }
    // The lists the converter library built since the last call.
    QStringList TakeListBuilds() const
    {
        // Reading and removing go together, which makes the next call start from nothing. When no
        // list was built there is no log, and skipping empty parts turns that into an empty list
        // and not a list with one empty text.
        const QStringList builds =
            QString::fromUtf8(testutils::ReadFile(ListLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QFile::remove(ListLog);
        return builds;
    }

    QString Suite, ListLog;
};

TEST_F(SuiteFactsTest, PluginFoldersChangesShowAtTheNextReadAndOnlyThen)
{
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    ASSERT_TRUE(settings.SondexaInstalled());
    EXPECT_EQ(settings.DSPs(), QStringList{QStringLiteral("Volume")});
    const QStringList builds = TakeListBuilds();
    EXPECT_TRUE(builds.contains(QStringLiteral("dsps"))) << builds.join(u'\n').toStdString();
    ASSERT_TRUE(settings.ReadConfiguration());
    EXPECT_EQ(TakeListBuilds(), QStringList()) << "nothing changed, nothing is read again";

    const QString dsps = Suite + QStringLiteral("DSPs/");
    const QStringList everyList{QStringLiteral("decoders"), QStringLiteral("encoders"), QStringLiteral("dsps")};
    struct TCase {
        const char* What;
        std::function<void()> Change;
        bool ReadAgain;
        QStringList DSPs;
    };
    const std::vector<TCase> cases = {
        {"a DSP added", [&] { AddDSP(QStringLiteral("Echo")); }, true, {"Echo", "Volume"}},
        {"an icon added (no plug-in)",
         [&] { testutils::WriteFile(dsps + QStringLiteral("Echo.png"), "icon"); },
         false,
         {"Echo", "Volume"}},
        {"a DSP removed", [&] { QFile::remove(dsps + QStringLiteral("Volume.so")); }, true, {"Echo"}},
        {"a DSP replaced in place",
         [&] {
             QFile module(dsps + QStringLiteral("Echo.so"));
             ASSERT_TRUE(module.open(QIODevice::Append));
             module.write("more");
         },
         true,
         {"Echo"}},
        {"a decoder folder made with a plug-in",
         [&] {
             QDir().mkpath(Suite + QStringLiteral("decoder"));
             testutils::WriteFile(Suite + QStringLiteral("decoder/wave.so"), "module");
         },
         true,
         {"Echo"}},
        {"an encoder folder made empty", [&] { QDir().mkpath(Suite + QStringLiteral("encoder")); }, false, {"Echo"}},
        {"a decoder removed", [&] { QFile::remove(Suite + QStringLiteral("decoder/wave.so")); }, true, {"Echo"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        c.Change();
        ASSERT_TRUE(settings.ReadConfiguration());
        EXPECT_EQ(TakeListBuilds(), c.ReadAgain ? everyList : QStringList());
        EXPECT_EQ(settings.DSPs(), c.DSPs);
        // Another instance of the process shares what was learnt.
        TApplicationSettings other;
        ASSERT_TRUE(other.ReadConfiguration());
        EXPECT_EQ(other.DSPs(), c.DSPs);
        EXPECT_EQ(TakeListBuilds(), QStringList());
    }

    // With the built-in library forced, the suite's folders count for nothing: the DSPs are that library's (here the
    // test converter beside the test program, which lists one of its own), and no module of the suite is read.
    settings.SetUseBuiltinConverter(true);
    ASSERT_TRUE(settings.SaveConfiguration());
    ASSERT_TRUE(settings.ReadConfiguration());
    EXPECT_EQ(settings.DSPs(), QStringList{QStringLiteral("Test DSP")});
    EXPECT_FALSE(settings.DefaultDSPSettings(QStringLiteral("Echo")).Known);
}

TEST_F(SuiteFactsTest, DefaultDSPSettingsComeFromTheDSPsModule)
{
    testutils::WriteFile(Suite + QStringLiteral("DSPs/Broken.so"), "not a library");
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    // The broken module is listed all the same: the list comes from the file names, and a module
    // that cannot be loaded shows up when its settings are asked for.
    EXPECT_EQ(settings.DSPs(), (QStringList{QStringLiteral("Broken"), QStringLiteral("Volume")}));

    const TDSPDefaults volume = settings.DefaultDSPSettings(QStringLiteral("Volume"));
    EXPECT_TRUE(volume.Known) << qPrintable(volume.Error);
    // The module's own name in the text shows that the answer came from this copy.
    EXPECT_EQ(volume.Settings, QStringLiteral("level=1;module=Volume"));

    struct TCase {
        QString Name;
        QString ErrorHolds;
    };
    // The three ways to have no answer have different messages. The last name would lead back to
    // the Volume module, which is there and loads, so it is refused for its form and not because a
    // file is missing.
    for (const TCase& c : std::vector<TCase>{
             {QStringLiteral("Broken"), QStringLiteral("cannot be loaded")},
             {QStringLiteral("Missing"), QStringLiteral("does not exist")},
             {QStringLiteral("../DSPs/Volume"), QStringLiteral("is not a DSP name")},
         }) {
        SCOPED_TRACE(qPrintable(c.Name));
        const TDSPDefaults defaults = settings.DefaultDSPSettings(c.Name);
        EXPECT_FALSE(defaults.Known);
        EXPECT_TRUE(defaults.Error.contains(c.ErrorHolds)) << qPrintable(defaults.Error);
        EXPECT_TRUE(defaults.Settings.isEmpty());
    }
}

// Run in a child process by the test below: saves one of two profile sets for ever, until it is killed. Disabled, so
// that neither a plain run of this program nor CTest runs it on its own; the test below asks for it.
TEST(ApplicationSettingsSaveLoop, DISABLED_Child)
{
    if (qgetenv("QM_SAVE_LOOP_CHILD") != "1")
        GTEST_SKIP() << "runs only as the child of KilledSaveLeavesOldOrNewProfiles";
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    for (int round = 0;; ++round) {
        settings.Profiles().clear();
        const int count = round % 2 == 0 ? 3 : 5;
        for (int i = 0; i < count; ++i) {
            auto profile = std::make_unique<TProfileData>(settings.DefaultProfile());
            profile->ID = 100 * count + i;
            profile->SourceFolder = QStringLiteral("/set%1/%2/").arg(count).arg(i);
            settings.Profiles().push_back(std::move(profile));
        }
        settings.SaveConfiguration();
        std::fputs("saved\n", stdout);
        std::fflush(stdout);
    }
}

TEST_F(ApplicationSettingsTest, KilledSaveLeavesOldOrNewProfiles)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QM_SAVE_LOOP_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ApplicationSettingsSaveLoop.DISABLED_Child"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted());
        // Let it save a few times, then kill it at a moment that varies from attempt to attempt.
        while (child.state() == QProcess::Running && child.readAllStandardOutput().count("saved") < 1)
            child.waitForReadyRead(5000);
        QThread::usleep(QRandomGenerator::global()->bounded(20000u));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();

        TApplicationSettings reader;
        ASSERT_TRUE(reader.ReadConfiguration()) << qPrintable(reader.LastError());
        const size_t count = reader.Profiles().size();
        ASSERT_TRUE(count == 3 || count == 5) << count;
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(reader.Profiles()[i]->ID, int32_t(100 * count + i));
    }
}

} // namespace
