// The settings window over a real configuration store: what it shows of a stored configuration, removing and adding
// music libraries (the profile editor replaced by the test), the restart question of the converter choice, the
// option of a suite that is not installed, the log folder and level, showing the store afresh, and saving only its
// own changes so that profiles saved meanwhile by another writer are kept.

#include "CommonTypes.h"
#include "ConverterLibrary.h"
#include "DateTimes.h"
#include "ProfileData.h"
#include "SettingsStore.h"
#include "SettingsWindow.h"
#include "SuiteLocation.h"
#include "TrayController.h"
#include "WindowHelpers.h"
#include "testutils.h"
#include "windowstest.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// Makes a profile from its source folder alone: "/music/rock/" is also its name and gives the
// destination "/out/music/rock/". The ID is left unset for StoreConfiguration to fill in.
TProfileData Profile(const QString& Source, bool Active)
{
    TProfileData profile;
    profile.Name = Source;
    profile.SourceFolder = Source;
    profile.DestinationFolder = QStringLiteral("/out") + Source;
    profile.ConversionType = QStringLiteral("mp3 (Lame)");
    profile.ConversionSettings = QStringLiteral("-V 2");
    profile.TargetExt = QStringLiteral(".mp3");
    profile.Active = Active;
    profile.WriteThroughTags = true;
    // This bound and the date below equal those of a new library, as the test of adding one shows;
    // the filters that would use them are not switched on here.
    profile.FilterMaxSampleRate = 192000;
    profile.FilterMaxModificationDate = EncodeDate(2050, 1, 1);
    return profile;
}

// The tests fill this by position, as in {true, false, true, false, etWARNING}. Changing the order
// of the four bools would still compile and quietly store other options.
struct TStoredOptions {
    bool StartupWithWindows = false;
    bool RunAutomatically = true;
    bool CheckForUpdates = false;
    bool UseBuiltinConverter = false;
    TLogLevel LogLevel = etWARNING;
};

// Replaces the whole stored configuration; the profiles get IDs 1, 2, ... in order.
std::vector<TProfileData> StoreConfiguration(std::vector<TProfileData> Profiles, const TStoredOptions& Options = {})
{
    {
        // The inner block ends this store object before the settings below open the configuration
        // for themselves.
        TSettingsStore store;
        // Removes everything under the key, so that options and the ID counter left by an earlier
        // test cannot show up in this one.
        store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
    }
    TApplicationSettings settings;
    settings.ReadConfiguration();
    settings.Profiles().clear();
    // Iterates by reference because the new ID is written into the parameter's own copy, which is
    // returned. Callers compare against the returned IDs, not against the profiles they passed in.
    for (TProfileData& profile : Profiles) {
        profile.ID = settings.GetNewID();
        settings.Profiles().push_back(std::make_unique<TProfileData>(profile));
    }
    // Keeps the log folder below the scratch folder and gives the window tests a known path to
    // expect.
    settings.SetLogFilePath(testutils::ScratchRoot() + QStringLiteral("logs"));
    settings.SetStartupWithWindows(Options.StartupWithWindows);
    settings.SetRunAutomatically(Options.RunAutomatically);
    settings.SetCheckForUpdates(Options.CheckForUpdates);
    settings.SetUseBuiltinConverter(Options.UseBuiltinConverter);
    settings.SetLogLevel(Options.LogLevel);
    EXPECT_TRUE(settings.SaveConfiguration()) << settings.LastError().toStdString();
    return Profiles;
}

// Reads the configuration into a new object at each call, so a check sees what was really saved
// and not what a window holds in memory. Call it again after a change; an object returned earlier
// does not follow the store.
std::unique_ptr<TApplicationSettings> Stored()
{
    auto settings = std::make_unique<TApplicationSettings>();
    EXPECT_TRUE(settings->ReadConfiguration()) << settings->LastError().toStdString();
    return settings;
}

// Lists the stored profiles as "ID:Name" in stored order, for example "1:/a/", so one comparison
// covers identity, name, order and number.
QStringList StoredNames()
{
    QStringList names;
    // The settings need a name of their own: looping directly over Stored()->Profiles() could
    // destroy the temporary object before the loop reads it.
    const auto settings = Stored();
    for (const auto& profile : settings->Profiles())
        names.append(QStringLiteral("%1:%2").arg(profile->ID).arg(profile->Name));
    return names;
}

// The suite registered with its command-line converter present, or not registered at all.
void RegisterSuite(bool Installed)
{
    TSettingsStore store;
    // Done in both cases, so a registration left by an earlier test is gone before a new one is
    // written.
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
    if (!Installed)
        return;
    const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
    // A failed assertion in this helper returns from the helper alone; the test that called it
    // goes on.
    ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so"),
                            suite + HostConverterLibraryName));
    // The literal is split after \x7f because a hexadecimal escape takes in all hex digits that
    // follow, and the E of "ELF" is one. The size 5 is given explicitly to match the five bytes.
    ASSERT_TRUE(testutils::WriteFile(suite + SuiteCommandLineConverterName, QByteArray("\x7f"
                                                                                       "ELF\x02",
                                                                                       5)));
    // Written last, when both files are in place, so the registration does not point at a
    // half-filled folder. The value names a file inside the suite folder; the file itself is not
    // created here.
    store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(), suite + QStringLiteral("s.tlb"));
}

// Answers every question with Answer and keeps the texts; the boxes come back at the end of the test.
class TMessages {
public:
    // The hook keeps a pointer to this object, so the object has to stay where it is until its
    // destructor takes the hook off. There is one hook for the whole program: use one TMessages at
    // a time.
    explicit TMessages(QMessageBox::StandardButton Answer = QMessageBox::No) : FAnswer(Answer)
    {
        SetMessageHook([this](TMessageKind, const QString& Text, QMessageBox::StandardButtons) {
            Texts.append(Text);
            // The answer is read when the question comes, so a call of Answer() in the middle of a
            // test applies from the next question on.
            return FAnswer;
        });
    }
    ~TMessages() { SetMessageHook(nullptr); }
    void Answer(QMessageBox::StandardButton Value) { FAnswer = Value; }
    QStringList Texts;

private:
    QMessageBox::StandardButton FAnswer;
};

// Compared as a whole with the recorded message, so the wording and the blank line must match the
// window's text exactly.
const QString RestartQuestion =
    QStringLiteral("You have made changes that will only be applied when the application has been restarted.\n\n"
                   "Would you like to restart the application now?");

// Clicks a row of the profile list, then its push button.
void PressRowButton(TSettingsWindow& Form, int Row)
{
    // The first click goes to column 0, which is enough to select a row and open its button
    // wherever that stands. The second runs the window's action inside the call, including a modal
    // editor, so this returns after the action is over.
    TRowButtonList& list = *Form.FProfileList;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.Model()->index(Row, 0)).center());
    ASSERT_NE(list.EditButton(), nullptr) << "row " << Row;
    QTest::mouseClick(list.EditButton(), Qt::LeftButton);
}

// Flips the check state from code instead of with the mouse. setCheckState does not look at the
// item's flags, so this also reaches a disabled row, which the test of the missing suite relies
// on.
void Toggle(QTreeWidgetItem* Row)
{
    Row->setCheckState(0, Row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

} // namespace

// Stores one active and one inactive library with known options, then compares the rows, hints,
// option list and log fields with them. The second library differs in the settings that the hint
// reports as "Yes".
TEST(SettingsWindow, ShowsTheStoredConfiguration)
{
    RegisterSuite(false);
    TProfileData off = Profile(QStringLiteral("/music/classical/"), false);
    off.DSPSettings = QStringLiteral("1 \"Gain\" \"3\"");
    off.UseFolderFilter = true;
    off.UseCustomFileNameFormat = true;
    const auto profiles =
        StoreConfiguration({Profile(QStringLiteral("/music/rock/"), true), off}, {true, false, true, false, etWARNING});
    // Braces are needed: with round brackets this line would declare a function named form instead
    // of creating a window.
    TSettingsWindow form{QString()};
    EXPECT_EQ(form.FormCaption(), "Quilvane Configuration");
    EXPECT_EQ(form.FHeadingLabel->text(), "Music Library");
    EXPECT_EQ(TSettingsWindow(QStringLiteral("car")).FHeadingLabel->text(), "Music Library [car]");

    const TRowButtonListModel& model = *form.FProfileList->Model();
    auto cell = [&](int Row, int Column, int Role = Qt::DisplayRole) {
        return model.data(model.index(Row, Column), Role);
    };
    // Two libraries plus the add row at the end.
    ASSERT_EQ(form.FProfileList->RowCount(), 3);
    const struct {
        const char* Name;
        int32_t ID;
        bool Grey;
    } rows[] = {{"/music/rock/", profiles[0].ID, false}, {"/music/classical/", profiles[1].ID, true}};
    for (int i = 0; i < 2; ++i) {
        const TRowButtonData& row = *form.FProfileList->Row(i);
        EXPECT_EQ(cell(i, 0).toString(), rows[i].Name);
        EXPECT_EQ(cell(i, 1).toString(), "");
        EXPECT_EQ(cell(i, 2).toString(), "[ X ]");
        EXPECT_EQ(cell(i, 2, Qt::ForegroundRole).value<QColor>(), QColor(128, 0, 58));
        // An active library has no colour of its own, so the role is invalid; the inactive one
        // returns a colour. That is the sole difference in column 0 between the two rows.
        EXPECT_EQ(cell(i, 0, Qt::ForegroundRole).isValid(), rows[i].Grey) << rows[i].Name;
        EXPECT_TRUE(cell(i, 0, Qt::DecorationRole).isValid());
        EXPECT_EQ(row.ID, rows[i].ID);
        EXPECT_TRUE(row.IsProfile);
        EXPECT_EQ(row.Value, "X");
        EXPECT_EQ(row.ButtonColumn, 2);
        EXPECT_EQ(row.ButtonLeft, 5);
        EXPECT_EQ(row.ButtonWidth, 25);
        // The cast compares just the profile part of the row with the stored profile; the button
        // fields have no counterpart in the store.
        EXPECT_EQ(static_cast<const TProfileData&>(row), *Stored()->ProfileByID(rows[i].ID));
    }
    const TRowButtonData& add = *form.FProfileList->Row(2);
    EXPECT_EQ(cell(2, 0).toString(), "[ Add folder ]");
    EXPECT_EQ(add.Value, "Add folder");
    EXPECT_FALSE(add.IsProfile);
    EXPECT_EQ(add.ButtonColumn, 0);
    EXPECT_EQ(add.ButtonLeft, 20);
    EXPECT_EQ(add.ButtonWidth, 70);
    EXPECT_FALSE(cell(2, 0, Qt::DecorationRole).isValid());
    EXPECT_EQ(form.FProfileList->HintText(2), "");

    EXPECT_EQ(TSettingsWindow::ProfileHint(*form.FProfileList->Row(1)),
              "Source folder: /music/classical/\rDestination folder: /out/music/classical/\r"
              "Convert to: mp3 (Lame) (.mp3)\rCodec settings: -V 2\rDSPs used: Yes\rWrite through ID tags: Yes\r"
              "Copy if source has same extension: No\rCopy ancilliary files: No\rProperties filter: No\r"
              "Folder filter: Yes\rID tag filter: No\rCustom folder names: No\rCustom file names: Yes");
    // The hint has 13 lines separated by carriage returns, and the list turns these into 12
    // newlines.
    EXPECT_EQ(form.FProfileList->HintText(0).count(QLatin1Char('\n')), 12);

    // The last option is the reverse of the stored flag: UseBuiltinConverter is false here, which
    // would check the row if the suite were installed. Without it the row is unchecked, disabled
    // and marked in its text.
    const struct {
        const QString Option;
        const char* Text;
        bool Checked;
        bool Enabled;
    } options[] = {
        {TSettingsWindow::StartupOption, "Start at login", true, true},
        {TSettingsWindow::RunAutomaticallyOption, "Replicate automatically", false, true},
        {TSettingsWindow::CheckForUpdatesOption, "Automatically check for updates when starting application", true,
         true},
        {TSettingsWindow::SondexaOption, "Use Sondexa music converter for audio conversions [NOT INSTALLED]", false,
         false},
    };
    ASSERT_EQ(form.FOptionList->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const QTreeWidgetItem* item = form.FOptionList->topLevelItem(i);
        // OptionRow must find the very item at this position, so the order of the rows and the
        // lookup by option are checked together.
        EXPECT_EQ(item, form.OptionRow(options[i].Option));
        EXPECT_EQ(item->text(0), options[i].Text);
        EXPECT_EQ(item->checkState(0) == Qt::Checked, options[i].Checked) << options[i].Text;
        EXPECT_EQ(bool(item->flags() & Qt::ItemIsEnabled), options[i].Enabled) << options[i].Text;
    }
    EXPECT_EQ(form.FLogFolderEdit->text(), testutils::ScratchRoot() + QStringLiteral("logs"));
    EXPECT_EQ(form.FLogLevelList->currentText(), "Warnings");
    EXPECT_EQ(form.FLogLevelList->count(), 4);
    EXPECT_EQ(form.FCloseButton->text(), "&Close");
}

TEST(SettingsWindow, LogLevelsOutsideTheKnownOnesShowAsInfoAndSaveAsInfo)
{
    // LogLevelItem gives the position in the caption list. The four levels from 0 to 3 have
    // captions of their own; -1, 4 and 7 fall back to "Info".
    const struct {
        int32_t Level;
        const char* Shown;
    } levels[] = {{-1, "Info"}, {0, "Errors"}, {1, "Warnings"}, {2, "Info"}, {3, "Debug"}, {4, "Info"}, {7, "Info"}};
    for (const auto& c : levels)
        EXPECT_EQ(LogLevelCaptions().value(TSettingsWindow::LogLevelItem(c.Level)), c.Shown) << c.Level;

    // A level the store cannot hold reaches the window only through its own store; the next change saves "Info".
    StoreConfiguration({}, {false, true, false, false, etDEBUG});
    TSettingsWindow form{QString()};
    // Sets the level in the window's own settings object. DisplayConfiguration has to show that
    // object without reading the store again, or the stored Debug would come back.
    form.AppSettings().SetLogLevel(TLogLevel(7));
    form.DisplayConfiguration();
    EXPECT_EQ(form.FLogLevelList->currentText(), "Info");
    EXPECT_EQ(Stored()->LogLevel(), etDEBUG); // showing saves nothing
    // Changing one option saves the displayed log level along with it, so the stored Debug becomes
    // Info although the level list was not touched.
    Toggle(form.OptionRow(TSettingsWindow::CheckForUpdatesOption));
    EXPECT_EQ(Stored()->LogLevel(), etINFO);
    EXPECT_TRUE(Stored()->CheckForUpdates());

    // A level chosen is saved at once.
    form.FLogLevelList->setCurrentIndex(0);
    EXPECT_EQ(Stored()->LogLevel(), etERROR);
}

// Presses the button of the middle library and checks the store straight after, with no closing or
// confirming step between.
TEST(SettingsWindow, RemovingALibrarySavesAtOnce)
{
    const auto profiles =
        StoreConfiguration({Profile(QStringLiteral("/a/"), true), Profile(QStringLiteral("/b/"), true),
                            Profile(QStringLiteral("/c/"), false)});
    TSettingsWindow form{QString()};
    form.show();
    TMessages messages;
    PressRowButton(form, 1);
    // The remaining libraries keep their IDs; they are not numbered again to close the gap left by
    // "/b/".
    EXPECT_EQ(StoredNames().join(QLatin1Char(' ')),
              QStringLiteral("%1:/a/ %2:/c/").arg(profiles[0].ID).arg(profiles[2].ID));
    ASSERT_EQ(form.FProfileList->RowCount(), 3);
    EXPECT_EQ(form.FProfileList->Row(1)->Name, "/c/");
    EXPECT_TRUE(messages.Texts.isEmpty()); // no confirmation

    // The add row's button never removes anything.
    form.FProfileList->SelectRow(2);
    // Called directly, past the button, so the check covers the method's own handling of a
    // selected add row.
    form.RemoveSelectedProfile();
    EXPECT_EQ(StoredNames().size(), 2);
}

// Runs the adding of a library once cancelled and once confirmed, with a lambda in place of the
// profile editor. The press inserts a row before the editor opens; a cancel takes it out again, a
// confirmation saves it and gives it an ID.
TEST(SettingsWindow, AddingALibraryWithTheEditor)
{
    const struct {
        const char* Name;
        bool Confirmed;
    } cases[] = {{"cancelled", false}, {"confirmed", true}};
    for (const auto& c : cases) {
        const auto profiles = StoreConfiguration({Profile(QStringLiteral("/a/"), true)});
        // The ID the next new profile will receive. It is read before the window opens, to show
        // that a cancelled edit uses up no ID and that a confirmed one gets exactly this one.
        const int32_t nextID = Stored()->Settings().IDCounter;
        TSettingsWindow form{QString()};
        form.show();
        std::vector<TRowButtonData> edited;
        form.EditProfile = [&](TRowButtonData& Row, TApplicationSettings& Settings, QWidget* Parent) {
            // Copied before anything is changed, so the checks after the press see the defaults
            // and not the values filled in below.
            edited.push_back(Row);
            EXPECT_EQ(&Settings, &form.AppSettings());
            EXPECT_EQ(Parent, &form);
            // The new row stands before the add row while the editor is up.
            EXPECT_EQ(form.FProfileList->RowCount(), 3);
            // The editor must work on the row in the list itself, not on a copy, or its changes
            // would not reach the list.
            EXPECT_EQ(form.FProfileList->Row(1), &Row);
            if (!c.Confirmed)
                return false;
            Row.Name = Row.SourceFolder = QStringLiteral("/new/");
            Row.DestinationFolder = QStringLiteral("/new-out/");
            Row.Active = true;
            return true;
        };
        // With one library stored, row 1 is the add row.
        PressRowButton(form, 1);
        ASSERT_EQ(edited.size(), 1u) << c.Name;
        // The record the editor gets: the defaults of a new library.
        const TRowButtonData& row = edited[0];
        // -1 stands for a library not saved yet; the real ID is drawn when it is first saved.
        EXPECT_EQ(row.ID, -1);
        EXPECT_EQ(row.Name, "");
        EXPECT_EQ(row.SourceFolder, "");
        EXPECT_EQ(row.ConversionType, "mp3 (Lame)");
        EXPECT_EQ(row.ConversionSettings, "-V 6");
        EXPECT_EQ(row.TargetExt, ".mp3");
        EXPECT_EQ(row.TempFolder, form.AppSettings().TempPath());
        EXPECT_TRUE(row.WriteThroughTags && row.CopyAncilliaryFiles && row.FolderFilterAllow);
        EXPECT_EQ(row.AncilliaryExtensions, ".jpg;.m3u");
        EXPECT_EQ(row.MaximumBitrateForCopy, 256);
        EXPECT_EQ(row.FilterMinSampleRate, 8000);
        EXPECT_EQ(row.FilterMaxSampleRate, 192000);
        EXPECT_EQ(row.FilterMinBitDepth, 8);
        EXPECT_EQ(row.FilterMaxBitDepth, 32);
        EXPECT_EQ(row.FilterMinChannels, 1);
        EXPECT_EQ(row.FilterMaxChannels, 8);
        EXPECT_EQ(row.FilterMinModificationDate, 0);
        EXPECT_EQ(row.FilterMaxModificationDate, EncodeDate(2050, 1, 1));
        EXPECT_FALSE(row.Active || row.LocalizeFiles || row.CopyIfSourceFormatCorrect ||
                     row.ApplyMaximumBitrateForCopy || row.UseSourceFileFilter || row.UseModificationDateFilter ||
                     row.UseFolderFilter || row.UseCustomFileNameFormat || row.UseCustomFolderNameFormat ||
                     row.UseIDTagFilter || row.IDTagFilterAllow || row.Changed);
        EXPECT_EQ(row.Value, "X");
        EXPECT_EQ(row.ButtonColumn, 2);
        EXPECT_TRUE(row.IsProfile);

        if (!c.Confirmed) {
            EXPECT_EQ(form.FProfileList->RowCount(), 2) << c.Name;
            EXPECT_EQ(StoredNames(), QStringList({QStringLiteral("%1:/a/").arg(profiles[0].ID)})) << c.Name;
            // The counter is unchanged, so the next library added gets the same ID as if the
            // cancelled edit had not happened.
            EXPECT_EQ(Stored()->Settings().IDCounter, nextID) << c.Name;
            continue;
        }
        ASSERT_EQ(form.FProfileList->RowCount(), 3) << c.Name;
        EXPECT_EQ(form.FProfileList->Row(1)->Name, "/new/");
        EXPECT_EQ(form.FProfileList->Row(2)->Value, "Add folder");
        const QStringList expected = {QStringLiteral("%1:/a/").arg(profiles[0].ID),
                                      QStringLiteral("%1:/new/").arg(nextID)};
        EXPECT_EQ(StoredNames(), expected);
        EXPECT_TRUE(Stored()->ProfileByID(nextID)->Active);
        // The ID drawn while saving is written back into the displayed row. Without that, the next
        // save would take the row for a new library and store it twice.
        EXPECT_EQ(form.FProfileList->Row(1)->ID, nextID);

        // Later saves keep the ID drawn at the first one and add no second copy.
        Toggle(form.OptionRow(TSettingsWindow::CheckForUpdatesOption));
        Toggle(form.OptionRow(TSettingsWindow::RunAutomaticallyOption));
        EXPECT_EQ(StoredNames(), expected);
        // Editing it (a double click) changes the stored profile under the same ID.
        form.EditProfile = [](TRowButtonData& Row, TApplicationSettings&, QWidget*) {
            Row.DestinationFolder = QStringLiteral("/elsewhere/");
            return true;
        };
        // Goes through the mouse to cover the path from the double click to EditProfileRow; the
        // call for the add row further down is made directly.
        QTest::mouseDClick(form.FProfileList->viewport(), Qt::LeftButton, {},
                           form.FProfileList->visualRect(form.FProfileList->Model()->index(1, 0)).center());
        EXPECT_EQ(StoredNames(), expected);
        EXPECT_EQ(Stored()->ProfileByID(nextID)->DestinationFolder, "/elsewhere/");
        // A double click on the add row opens nothing.
        bool opened = false;
        // Assigns and returns in one expression: should the editor be opened after all, opened
        // becomes true and the edit counts as confirmed.
        form.EditProfile = [&](TRowButtonData&, TApplicationSettings&, QWidget*) { return opened = true; };
        form.EditProfileRow(2);
        EXPECT_FALSE(opened);
    }
}

TEST(SettingsWindow, ConverterChoiceAsksForARestart)
{
    // The suite must be registered before the window is made, because the Sondexa row has to be
    // enabled for the choice to mean anything.
    RegisterSuite(true);
    StoreConfiguration({Profile(QStringLiteral("/a/"), true)});
    TSettingsWindow form{QString()};
    QSignalSpy exits(&form, &TSettingsWindow::ExitRequested);
    std::vector<QStringList> started;
    bool startWorks = true;
    // Stands in for starting the program: it records the program followed by its arguments and
    // reports the success set in startWorks, which is captured by reference so the test can change
    // it later.
    form.StartProgram = [&](const QString& Program, const QStringList& Arguments) {
        started.push_back(QStringList{Program} + Arguments);
        return startWorks;
    };
    QTreeWidgetItem* sondexa = form.OptionRow(TSettingsWindow::SondexaOption);
    EXPECT_EQ(sondexa->text(0), "Use Sondexa music converter for audio conversions");
    // The stored UseBuiltinConverter is false, so the box for the external converter starts
    // checked.
    EXPECT_EQ(sondexa->checkState(0), Qt::Checked);
    ASSERT_TRUE(sondexa->flags() & Qt::ItemIsEnabled);

    TMessages messages(QMessageBox::No);
    // Other options need no restart.
    Toggle(form.OptionRow(TSettingsWindow::RunAutomaticallyOption));
    EXPECT_FALSE(Stored()->RunAutomatically());
    EXPECT_TRUE(messages.Texts.isEmpty());

    // No: the choice is saved for the next start; choosing back before a restart asks again.
    const struct {
        // The box is the reverse of this value: the first toggle clears the checked box, which
        // stores true, the second stores false, the third true again.
        bool UseBuiltinConverter;
    } steps[] = {{true}, {false}, {true}};
    for (const auto& step : steps) {
        messages.Texts.clear();
        Toggle(sondexa);
        // Exactly one question for each toggle, including the second one, which returns to the
        // value the program started with.
        EXPECT_EQ(messages.Texts, QStringList({RestartQuestion}));
        EXPECT_EQ(Stored()->UseBuiltinConverter(), step.UseBuiltinConverter);
    }
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(exits.count(), 0);

    // Yes: the program is started again with "/restart", then this one ends; unless the start failed.
    for (const bool works : {false, true}) {
        startWorks = works;
        started.clear();
        messages.Texts.clear();
        // From here on the restart is accepted, so each toggle leads to a try at starting the
        // program.
        messages.Answer(QMessageBox::Yes);
        Toggle(sondexa);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0], QStringList({form.AppSettings().AppExePath(), QStringLiteral("/restart")}));
        // The spy counts over both passes: 0 after the failed start, 1 after the one that works.
        // The window must not ask to exit when no new program is running, or the user would be
        // left with none.
        EXPECT_EQ(exits.count(), works ? 1 : 0);
        // A successful restart shows the question alone; a failed one adds a second message.
        EXPECT_EQ(messages.Texts.size(), works ? 1 : 2);
    }
    // The registration lives in a store shared by the tests, so it is removed again at the end.
    RegisterSuite(false);
}

TEST(SettingsWindow, OptionOfASuiteNotInstalledKeepsItsStoredValue)
{
    RegisterSuite(false);
    for (const bool force : {false, true}) {
        // The fourth value is UseBuiltinConverter, stored once as false and once as true; both
        // must come through the saves below unchanged.
        StoreConfiguration({}, {false, true, false, force, etINFO});
        TSettingsWindow form{QString()};
        TMessages messages;
        QTreeWidgetItem* sondexa = form.OptionRow(TSettingsWindow::SondexaOption);
        EXPECT_FALSE(sondexa->flags() & Qt::ItemIsEnabled);
        // The box is unchecked for both stored values, so it says nothing about the stored choice
        // and must not be written back.
        EXPECT_EQ(sondexa->checkState(0), Qt::Unchecked);
        // Even a check state forced onto the disabled row changes nothing.
        Toggle(sondexa);
        // An ordinary change that makes the window save. StartupWithWindows becoming true proves
        // that the save took place, which gives the check of the untouched converter value its
        // meaning.
        Toggle(form.OptionRow(TSettingsWindow::StartupOption));
        EXPECT_EQ(Stored()->UseBuiltinConverter(), force);
        EXPECT_TRUE(Stored()->StartupWithWindows());
        EXPECT_TRUE(messages.Texts.isEmpty());
    }
}

// Alternates saves of the window with one by a second settings object. The window has to merge its
// own changes into the present store: writing back all it read at the start would drop "/other/"
// and undo the change to "/b/".
TEST(SettingsWindow, ProfilesSavedByAnotherWriterAreKept)
{
    const auto profiles =
        StoreConfiguration({Profile(QStringLiteral("/a/"), true), Profile(QStringLiteral("/b/"), true)});
    TSettingsWindow form{QString()};
    form.show();
    // Gives the window a first save before the other writer comes in. CheckForUpdates goes from
    // false to true here and back to false with the second toggle.
    Toggle(form.OptionRow(TSettingsWindow::CheckForUpdatesOption));

    // As "murelo profile add" does, between two saves of the window; another writer also changes "/b".
    TApplicationSettings other;
    int32_t added = 0;
    ASSERT_TRUE(other.ChangeConfiguration([&](TApplicationSettings& Settings) {
        TProfileData profile = Profile(QStringLiteral("/other/"), true);
        // The ID is drawn from the settings passed to the callback and kept in added, as the
        // expected list needs it later.
        profile.ID = added = Settings.NewID();
        Settings.Profiles().push_back(std::make_unique<TProfileData>(profile));
        // Changes a library the window also holds, with the old destination. The window did not
        // edit it, so the newer stored value must win.
        Settings.ProfileByID(profiles[1].ID)->DestinationFolder = QStringLiteral("/b-elsewhere/");
    }));

    Toggle(form.OptionRow(TSettingsWindow::CheckForUpdatesOption));
    PressRowButton(form, 0); // removes "/a"
    // Removing "/a/" takes out that one library; the added one stays, although the window does not
    // show it yet.
    EXPECT_EQ(StoredNames(),
              QStringList({QStringLiteral("%1:/b/").arg(profiles[1].ID), QStringLiteral("%1:/other/").arg(added)}));
    EXPECT_EQ(Stored()->ProfileByID(profiles[1].ID)->DestinationFolder, "/b-elsewhere/");
    EXPECT_FALSE(Stored()->CheckForUpdates());

    // Shown again, the window shows the store as it is now; while it is up it keeps what it shows.
    EXPECT_EQ(form.FProfileList->RowCount(), 2);
    // The window is already visible, so this must not reload the list. After hide() the same call
    // does, and "/other/" appears as the third row.
    form.ShowAndActivate();
    EXPECT_EQ(form.FProfileList->RowCount(), 2);
    form.hide();
    form.ShowAndActivate();
    ASSERT_EQ(form.FProfileList->RowCount(), 3);
    EXPECT_EQ(form.FProfileList->Row(1)->Name, "/other/");
}

// Covers the two ways a log folder reaches the store: chosen through the button, which saves at
// once, and typed into the field, which waits for the window to close.
TEST(SettingsWindow, LogFolderAndClose)
{
    StoreConfiguration({});
    TSettingsWindow form{QString()};
    form.show();
    QStringList asked;
    QString answer;
    // Replaces the folder dialog. The lambda refers to local variables of this test, so the hook
    // has to be removed before the test returns.
    SetFolderHook([&](const QString& Initial, const QString& Title) {
        asked.append(Initial + QLatin1Char('|') + Title);
        return answer;
    });
    const QString before = form.FLogFolderEdit->text();
    // The answer is still empty at this point, which the window takes as a cancelled dialog and
    // leaves the folder as it was.
    form.FLogFolderButton->click(); // cancelled
    EXPECT_EQ(asked, QStringList({before + QStringLiteral("|Please choose a log file folder")}));
    EXPECT_EQ(form.FLogFolderEdit->text(), before);
    answer = testutils::MakeScratchFolder(QStringLiteral("chosen"));
    form.FLogFolderButton->click();
    EXPECT_EQ(form.FLogFolderEdit->text(), answer);
    EXPECT_EQ(Stored()->LogFilePath(), answer);
    SetFolderHook(nullptr);

    // A folder typed in is saved when the window is closed.
    form.FLogFolderEdit->setText(QStringLiteral("/var/tmp/typed"));
    // Typing alone has saved nothing: the store still holds the folder chosen before.
    EXPECT_EQ(Stored()->LogFilePath(), answer);
    form.FCloseButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Stored()->LogFilePath(), "/var/tmp/typed");
}

TEST(SettingsWindow, MainWindowShowsItAndEndsWhenItRestartsTheProgram)
{
    StoreConfiguration({});
    TWorkerSharedState shared;
    TTrayController main(shared, {});
    QSignalSpy exits(&main, &TTrayController::ExitRequested);
    ASSERT_NE(main.SettingsWindow(), nullptr);
    main.FShowSettingsAction->trigger();
    EXPECT_TRUE(main.SettingsWindow()->isVisible());
    // "Replicate automatically" is for the next start: the running replication stays as it is.
    const bool replicating = shared.ReplicationEnabled;
    // The default options store RunAutomatically as true, so this toggle stores false. The next
    // check expects that to differ from the running state, which must remain as it was.
    Toggle(main.SettingsWindow()->OptionRow(TSettingsWindow::RunAutomaticallyOption));
    EXPECT_NE(Stored()->RunAutomatically(), replicating);
    EXPECT_EQ(shared.ReplicationEnabled, replicating);
    EXPECT_EQ(main.FReplicateAction->isChecked(), replicating);
    EXPECT_FALSE(shared.UserCommandPending);
    // Emits the signal directly in place of a real restart, to test the controller's reaction
    // alone.
    Q_EMIT main.SettingsWindow()->ExitRequested();
    // The controller's exit arrives through the event loop, so the test lets events run until it
    // has come; after that the settings window must be gone.
    EXPECT_TRUE(windowstest::ProcessEventsUntil([&] { return exits.count() == 1; }));
    EXPECT_EQ(main.SettingsWindow(), nullptr);
}

// "Exit" from the tray while the profile editor is up: the windows go only after the editor's run has returned to
// the settings window that opened it, and the program still ends.
TEST(SettingsWindow, ExitWhileTheProfileEditorIsUpEndsAfterItCloses)
{
    StoreConfiguration({Profile(QStringLiteral("/a/"), true)});
    TWorkerSharedState shared;
    TTrayController main(shared, {});
    QSignalSpy exits(&main, &TTrayController::ExitRequested);
    main.FShowSettingsAction->trigger();
    // Valid just until the exit has been carried out, so the last check asks the controller for
    // the window and does not touch this reference.
    TSettingsWindow& form = *main.SettingsWindow();
    bool editorReturned = false;
    form.EditProfile = [&](TRowButtonData&, TApplicationSettings&, QWidget* Parent) {
        TFramelessWindow editor(Parent);
        // Makes the editor a top-level window in spite of its parent; a plain child widget would
        // be placed inside the settings window.
        editor.setWindowFlag(Qt::Window);
        // Has to be set up before ShowModal, which blocks. The timer fires inside the modal run,
        // and so "Exit" arrives while the editor is up.
        QTimer::singleShot(0, &main, [&] { main.FExitAction->trigger(); });
        const int result = editor.ShowModal();
        // Code below a modal run may run pending events before it returns (the profile editor does, freeing its
        // converter); the settings window is still whole after that: the run ended as a cancel.
        QCoreApplication::processEvents();
        EXPECT_EQ(result, TFramelessWindow::ModalCancel);
        // The controller must still hold the same window here: this lambda was called from it and
        // has yet to return into its code.
        EXPECT_EQ(main.SettingsWindow(), &form);
        editorReturned = true;
        return false;
    };
    // Row 1 is the add row. The call comes back after the editor's modal run has ended, so
    // editorReturned can be checked right after it.
    PressRowButton(form, 1);
    EXPECT_TRUE(editorReturned);
    // Back in the main loop: the held-back work runs now.
    EXPECT_TRUE(windowstest::ProcessEventsUntil([&] {
        // Deferred deletions are delivered by hand, since processing events repeatedly with no
        // event loop running does not carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return exits.count() == 1;
    }));
    EXPECT_EQ(main.SettingsWindow(), nullptr);
}
