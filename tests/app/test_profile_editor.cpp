// The profile editor over the test converter library: every field loaded and saved back unchanged (DSP settings
// with double quotes, tag filters with ";"), the changes the controls make (pick lists, the copy rule, dates,
// patterns, list removals), the enabling rules, the folder checks of "OK" with their questions, the sub-folder
// list's relative paths, the codec and DSP dialogs, the tag filter chooser from the list, and the folder questions
// of a new profile with their cancel.

#include "ApplicationSettings.h"
#include "ConverterLibrary.h"
#include "DateTimes.h"
#include "ExtensionChooser.h"
#include "FileSystem.h"
#include "ProfileData.h"
#include "ProfileEditor.h"
#include "ProfileTexts.h"
#include "ProfileValidation.h"
#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "TagFilterChooser.h"
#include "TextHelpers.h"
#include "WindowHelpers.h"
#include "testutils.h"
#include "windowstest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimer>

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One message box as the hook saw it. The folder checks also use the type for what they expect,
// brace-initialised in the order kind, text, buttons, and compare the two member by member, so
// each difference is reported on its own.
struct TMessage {
    TMessageKind Kind;
    QString Text;
    QMessageBox::StandardButtons Buttons;
};

// Two items numbered from 1, their settings holding double quotes. The test converter lists "Test
// DSP" but not "Other DSP", so the chain covers both a row with a position in the converter's list
// (0) and one without (-1).
QString DSPChain()
{
    return FormatDSPItem(1, QStringLiteral("Test DSP"), QStringLiteral("-gain=\"3\" -mode=\"a b\"")) +
           QLatin1Char(' ') + FormatDSPItem(2, QStringLiteral("Other DSP"), QStringLiteral("x=1"));
}

// The value goes in as it is, semicolons included. A caller that joins entries into a list has to
// escape each entry first; one that compares a single row's entry uses it unescaped.
QString TagFilterEntry(const QString& Element, const QString& Comparison, const QString& Value)
{
    return QStringLiteral("-tag=\"%1\" -operator=\"%2\" -value=\"%3\"").arg(Element, Comparison, Value);
}

// The ";" separates entries, so the one inside the value "a;b" is escaped while the separator is
// added outside the escaping. Escaping the joined string instead would turn the two entries into
// one.
QString TagFilterList()
{
    return EscapeSemicolons(TagFilterEntry(QStringLiteral("Artist"), QStringLiteral("contains"), QStringLiteral("a;b")),
                            false) +
           QLatin1Char(';') + TagFilterEntry(QStringLiteral("Genre"), QStringLiteral("is"), QStringLiteral("Jazz"));
}

// Message boxes and folder dialogs are answered from queues, so no test waits for a user. Each
// test gets a fresh fixture, but the cases looped over inside one test share it: a loop that
// expects messages or questions clears the recordings and refills the queues itself.
class ProfileEditor : public ::testing::Test {
protected:
    // The hooks go in last. If reading the configuration fails, the assertion leaves before they
    // are set and the test body does not run; TearDown still does, and clearing hooks that were
    // not set is then all it has to do.
    void SetUp() override
    {
        Root = testutils::MakeScratchFolder(QStringLiteral("editor"));
        // The names are appended straight to Root, which therefore has to bring its own separator.
        // Source and Destination end without one, and tests rely on that: Source + "2/Rock" is
        // meant to give the sibling "music2/Rock".
        Source = Root + QStringLiteral("music");
        Destination = Root + QStringLiteral("copy");
        QDir().mkpath(Source);
        QDir().mkpath(Destination);
        ASSERT_TRUE(Settings.ReadConfiguration()) << Settings.LastError().toStdString();
        // The hook records the message before it looks for an answer, so Messages holds every box
        // in the order shown, whether or not the test had prepared a reply.
        SetMessageHook([this](TMessageKind Kind, const QString& Text, QMessageBox::StandardButtons Buttons) {
            Messages.push_back({Kind, Text, Buttons});
            // With no answer queued the box is confirmed with Ok, which suits plain error
            // messages. A Yes/No question needs its button in Answers beforehand, since Ok is
            // neither of its two choices.
            if (Answers.empty())
                return QMessageBox::Ok;
            const QMessageBox::StandardButton answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
        // Title and start folder are appended together, so the same index in FolderQuestions and
        // FolderStarts belongs to the same question. An empty string, queued or given because the
        // queue has run out, stands for a cancelled dialog.
        SetFolderHook([this](const QString& Initial, const QString& Title) {
            FolderQuestions << Title;
            FolderStarts << Initial;
            if (FolderAnswers.empty())
                return QString();
            const QString answer = FolderAnswers.front();
            FolderAnswers.pop_front();
            return answer;
        });
    }
    void TearDown() override
    {
        // Both hooks hold a pointer to this fixture, which is destroyed after the test. Left in
        // place, the next message box or folder question would write into freed memory.
        SetMessageHook({});
        SetFolderHook({});
    }

    // A profile with every field away from its default.
    TRowButtonData FullProfile() const
    {
        TRowButtonData p;
        p.ID = 7;
        // Saving replaces this name by the source folder and turns Active on. Both start out
        // different from that, so a test can tell a saved profile from an untouched one.
        p.Name = QStringLiteral("old name");
        p.SourceFolder = Source;
        p.DestinationFolder = Destination;
        p.ConversionType = QStringLiteral("Flac");
        p.ConversionSettings = QStringLiteral("-8");
        p.DSPSettings = DSPChain();
        p.WriteThroughTags = true;
        p.TargetExt = QStringLiteral(".flac");
        p.TempFolder = QStringLiteral("/tmp/elsewhere/");
        p.Active = false;
        p.LocalizeFiles = true;
        p.CopyAncilliaryFiles = true;
        p.AncilliaryExtensions = QStringLiteral(".jpg;.cue");
        p.CopyIfSourceFormatCorrect = true;
        p.ApplyMaximumBitrateForCopy = true;
        p.MaximumBitrateForCopy = 192;
        p.MaximumSampleRateForCopy = 22050; // not in the list: the list takes it
        p.MaximumBitDepthForCopy = 16;
        p.UseSourceFileFilter = true;
        p.FilterExtensions = QStringLiteral(".flac;.wav");
        p.FilterMinSampleRate = 44100;
        p.FilterMaxSampleRate = 96000;
        p.FilterMinBitDepth = 16;
        p.FilterMaxBitDepth = 24;
        p.FilterMinChannels = 2;
        p.FilterMaxChannels = 6;
        p.UseModificationDateFilter = true;
        // The fractions are times of day: 0.25 is 06:00 and 0.75 is 18:00. The date pickers show
        // the day alone, so these values come back unchanged only if an untouched picker leaves
        // the stored date and time as they were.
        p.FilterMinModificationDate = EncodeDate(2020, 1, 2) + 0.25;
        p.FilterMaxModificationDate = EncodeDate(2024, 12, 31) + 0.75;
        p.UseFolderFilter = true;
        p.FolderFilterAllow = false;
        // The order of the entries matters to several tests: row 0 is "Rock/Live", row 1 is
        // "Jazz", and the list's add row follows as row 2.
        p.FolderFilterList = QStringLiteral("Rock/Live;Jazz");
        p.CustomFileNameFormat = QStringLiteral("%title%");
        p.UseCustomFileNameFormat = true;
        p.CustomFolderNameFormat = QStringLiteral("%album%");
        p.UseCustomFolderNameFormat = true;
        p.UseIDTagFilter = true;
        p.IDTagFilterAllow = false;
        p.IDTagFilterList = TagFilterList();
        p.UseSafeFileNames = true;
        p.Changed = false;
        return p;
    }

    // The editor keeps pointers to Row and to the fixture's settings, and OK writes into Row, so
    // the caller's profile must outlive the returned form; declaring the row first gives that
    // order. The controls are already filled on return: tests read them without running the event
    // loop.
    std::unique_ptr<TProfileEditor> Open(TRowButtonData& Row)
    {
        auto form = std::make_unique<TProfileEditor>();
        form->SetAppSettings(&Settings);
        form->SetRowButtonData(&Row);
        form->show();
        return form;
    }

    QString Root, Source, Destination;
    // Besides the configuration this holds the last source and destination folder chosen, which
    // the folder questions start from and update. Tests that check those starts set both values
    // first.
    TApplicationSettings Settings;
    std::vector<TMessage> Messages;
    // One answer is taken from the front for each message. Answers left over from one case would
    // be given to the next, so the folder checks assign the whole queue anew for every case.
    std::deque<QMessageBox::StandardButton> Answers;
    QStringList FolderQuestions, FolderStarts;
    std::deque<QString> FolderAnswers;
};

// Every field as text, named, so that a difference says which field it is.
std::vector<std::pair<const char*, QString>> Fields(const TProfileData& p)
{
    auto flag = [](bool Value) { return Value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Integers pass through double as well, so 44100 reads "44100.000000". For dates, counted in
    // days, six decimals are finer than a second (about 0.0000116 of a day), so 23:59:59 and
    // midnight come out as different texts.
    auto number = [](double Value) { return QString::number(Value, 'f', 6); };
    return {
        {"ID", number(p.ID)},
        {"Name", p.Name},
        {"SourceFolder", p.SourceFolder},
        {"DestinationFolder", p.DestinationFolder},
        {"ConversionType", p.ConversionType},
        {"ConversionSettings", p.ConversionSettings},
        {"DSPSettings", p.DSPSettings},
        {"WriteThroughTags", flag(p.WriteThroughTags)},
        {"TargetExt", p.TargetExt},
        {"TempFolder", p.TempFolder},
        {"Active", flag(p.Active)},
        {"LocalizeFiles", flag(p.LocalizeFiles)},
        {"CopyAncilliaryFiles", flag(p.CopyAncilliaryFiles)},
        {"AncilliaryExtensions", p.AncilliaryExtensions},
        {"CopyIfSourceFormatCorrect", flag(p.CopyIfSourceFormatCorrect)},
        {"ApplyMaximumBitrateForCopy", flag(p.ApplyMaximumBitrateForCopy)},
        {"MaximumBitrateForCopy", number(p.MaximumBitrateForCopy)},
        {"UseSourceFileFilter", flag(p.UseSourceFileFilter)},
        {"FilterExtensions", p.FilterExtensions},
        {"FilterMinSampleRate", number(p.FilterMinSampleRate)},
        {"FilterMaxSampleRate", number(p.FilterMaxSampleRate)},
        {"FilterMinBitDepth", number(p.FilterMinBitDepth)},
        {"FilterMaxBitDepth", number(p.FilterMaxBitDepth)},
        {"FilterMinChannels", number(p.FilterMinChannels)},
        {"FilterMaxChannels", number(p.FilterMaxChannels)},
        {"UseModificationDateFilter", flag(p.UseModificationDateFilter)},
        {"FilterMinModificationDate", number(p.FilterMinModificationDate)},
        {"FilterMaxModificationDate", number(p.FilterMaxModificationDate)},
        {"UseFolderFilter", flag(p.UseFolderFilter)},
        {"FolderFilterAllow", flag(p.FolderFilterAllow)},
        {"FolderFilterList", p.FolderFilterList},
        {"CustomFileNameFormat", p.CustomFileNameFormat},
        {"UseCustomFileNameFormat", flag(p.UseCustomFileNameFormat)},
        {"CustomFolderNameFormat", p.CustomFolderNameFormat},
        {"UseCustomFolderNameFormat", flag(p.UseCustomFolderNameFormat)},
        {"UseIDTagFilter", flag(p.UseIDTagFilter)},
        {"IDTagFilterAllow", flag(p.IDTagFilterAllow)},
        {"IDTagFilterList", p.IDTagFilterList},
        {"UseSafeFileNames", flag(p.UseSafeFileNames)},
        {"Changed", flag(p.Changed)},
    };
}

// Takes both sides as TProfileData, so a row is compared by its profile part alone. The table
// names the field that differs; the comparison with == follows for what the table leaves out.
void ExpectSameFields(const TProfileData& Saved, const TProfileData& Expected, const char* Case)
{
    const auto saved = Fields(Saved);
    const auto expected = Fields(Expected);
    // Both lists come from the same function and so have the same length and order, which makes
    // one index enough for the pair.
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i].second, expected[i].second) << Case << ": " << saved[i].first;
    // MaximumSampleRateForCopy and MaximumBitDepthForCopy have no entry in the table, so a
    // difference in one of them can only show up here. A field added to the profile needs an entry
    // in Fields to be named in a failure.
    EXPECT_TRUE(Saved == Expected) << Case << ": a field outside the table differs";
}

} // namespace

// Opens each profile and confirms it at once without touching a control. What differs afterwards
// was lost or altered between loading the controls and reading them back.
TEST_F(ProfileEditor, EveryFieldLoadsAndSavesBackUnchanged)
{
    // Each variant turns some of the flags the other way, so that both states of every control go round.
    const struct {
        const char* Name;
        std::function<void(TRowButtonData&)> Change;
    } cases[] = {
        {"every option on", nullptr},
        {"every option off",
         [](TRowButtonData& p) {
             // Only the switches go off here. The extensions, bit rate, ranges, dates, patterns
             // and lists behind them keep their values and are still expected back, so a filter
             // that is turned off must not lose its settings on saving.
             p.CopyIfSourceFormatCorrect = p.ApplyMaximumBitrateForCopy = p.CopyAncilliaryFiles = false;
             p.UseSourceFileFilter = p.UseModificationDateFilter = p.UseFolderFilter = false;
             p.UseCustomFileNameFormat = p.UseCustomFolderNameFormat = p.UseIDTagFilter = false;
             p.UseSafeFileNames = false;
             p.FolderFilterAllow = p.IDTagFilterAllow = true;
         }},
        {"empty lists and the widest ranges",
         [](TRowButtonData& p) {
             // With an empty list the add row is the only row left, and it must not be saved as an
             // entry: the field has to come back empty.
             p.DSPSettings.clear();
             p.FolderFilterList.clear();
             p.IDTagFilterList.clear();
             // These are the values of the outermost items: 8 kHz and 384 kHz, 8 and 32 bit, 1 and
             // 8 channels. The first and last usable item of each list are thereby matched by
             // value and not just left as a fallback.
             p.FilterMinSampleRate = 8000;
             p.FilterMaxSampleRate = 384000;
             p.FilterMinBitDepth = 8;
             p.FilterMaxBitDepth = 32;
             p.FilterMinChannels = 1;
             p.FilterMaxChannels = 8;
             p.FilterMinModificationDate = 0;
             p.FilterMaxModificationDate = EncodeDate(2050, 1, 1);
             p.MaximumBitrateForCopy = 384;
             // Zero stands for no limit: choosing "any" in the bit depth list stores it.
             p.MaximumSampleRateForCopy = p.MaximumBitDepthForCopy = 0;
             p.TargetExt = QStringLiteral(".***");
         }},
    };
    for (const auto& c : cases) {
        TRowButtonData row = FullProfile();
        // A case given nullptr has an empty std::function, and calling that would throw.
        if (c.Change)
            c.Change(row);
        // Copied before the editor opens, because OK writes into row itself. The copy keeps the
        // profile part only, which is all that is compared.
        TProfileData expected = row;
        expected.Name = Source; // listed by its source folder
        expected.Active = true;
        auto form = Open(row);
        form->OKClicked();
        EXPECT_EQ(form->ModalResult(), TFramelessWindow::ModalOK) << c.Name;
        // Both folders exist and do not contain each other, so OK has nothing to ask. The
        // recordings are not cleared between the cases: a message in one of them also fails those
        // after it.
        EXPECT_TRUE(Messages.empty()) << c.Name;
        ExpectSameFields(row, expected, c.Name);
    }
}

TEST_F(ProfileEditor, ShowsTheStoredValues)
{
    TRowButtonData row = FullProfile();
    // The list's "176.4 kHz" item stands for 176000, not 176400, so the exact figure finds no
    // match. 11025 and 9 channels have no item either. The fallback is the lowest item for a
    // minimum and the highest for a maximum, the widest range.
    row.FilterMinSampleRate = 176400; // matches no item: the start items stay
    row.FilterMaxSampleRate = 11025;
    row.FilterMaxChannels = 9;
    auto form = Open(row);
    EXPECT_EQ(form->FormCaption(), QStringLiteral("Quilvane Replication Settings"));
    EXPECT_EQ(form->FSourceFolderEdit->text(), Source);
    EXPECT_EQ(form->FCodecEdit->text(), QStringLiteral("Flac"));
    EXPECT_EQ(form->FTargetExtEdit->text(), QStringLiteral(".flac"));
    EXPECT_EQ(form->FMinSampleRateList->currentText(), QStringLiteral("8 kHz"));
    EXPECT_EQ(form->FMaxSampleRateList->currentText(), QStringLiteral("384 kHz"));
    EXPECT_EQ(form->FMinBitDepthList->currentText(), QStringLiteral("16 bit (CD)"));
    EXPECT_EQ(form->FMaxBitDepthList->currentText(), QStringLiteral("24 bit (DVD)"));
    EXPECT_EQ(form->FMinChannelsList->currentText(), QStringLiteral("2"));
    EXPECT_EQ(form->FMaxChannelsList->currentText(), QStringLiteral("8"));
    // The sixteenth item, index 15, comes after "384 kHz" and is empty. Another test selects it by
    // that index, so adding a sample rate to the list means changing both places.
    EXPECT_EQ(form->FMaxSampleRateList->count(), 16);
    EXPECT_EQ(form->FMinDatePicker->date(), QDate(2020, 1, 2));
    EXPECT_EQ(form->FMaxDatePicker->date(), QDate(2024, 12, 31));

    // The DSP rows show their settings with the double quotes again; a DSP the converter lists has its position.
    ASSERT_EQ(form->FDSPList->RowCount(), 3);
    // A row's ImageIndex is the position of its DSP in this list: "Test DSP" is found at 0, while
    // "Other DSP" is not in it and gets -1. The three rows are the two stored DSPs and the row for
    // adding one.
    EXPECT_EQ(form->AvailableDSPList(), QStringList{QStringLiteral("Test DSP")});
    EXPECT_EQ(form->FDSPList->Row(0)->Name, QStringLiteral("Test DSP"));
    EXPECT_EQ(form->FDSPList->Row(0)->DSPSettings, QStringLiteral("-gain=\"3\" -mode=\"a b\""));
    EXPECT_EQ(form->FDSPList->Row(0)->ImageIndex, 0);
    EXPECT_EQ(form->FDSPList->Row(1)->ImageIndex, -1);
    EXPECT_EQ(form->FDSPList->Row(2)->Name, QStringLiteral("[ Add DSP ]"));
    EXPECT_EQ(form->FDSPList->Row(2)->Value, QStringLiteral("Add DSP"));
    EXPECT_FALSE(form->FDSPList->Row(2)->IsProfile);

    ASSERT_EQ(form->FFolderFilterList->RowCount(), 3);
    EXPECT_EQ(form->FFolderFilterList->Row(0)->Name, QStringLiteral("Rock/Live"));
    // Here the row's button sits in column 1, in the DSP list in column 2.
    EXPECT_EQ(form->FFolderFilterList->Row(0)->ButtonColumn, 1);
    EXPECT_EQ(form->FFolderFilterList->Row(2)->Name, QStringLiteral("[ Add folder ]"));

    ASSERT_EQ(form->FTagFilterList->RowCount(), 3);
    // A tag filter row has two forms of the same filter: Name is the readable sentence,
    // IDTagFilterList the entry it is saved from. The entry is held unescaped, with a plain ";" in
    // "a;b"; the escaping is applied again when the rows are joined for saving.
    EXPECT_EQ(form->FTagFilterList->Row(0)->Name, QStringLiteral("Artist contains \"a;b\""));
    EXPECT_EQ(form->FTagFilterList->Row(0)->IDTagFilterList,
              TagFilterEntry(QStringLiteral("Artist"), QStringLiteral("contains"), QStringLiteral("a;b")));
    EXPECT_EQ(form->FTagFilterList->Row(2)->Name, QStringLiteral("[ Add filter ]"));

    // Saving stores the start items' values for the unmatched ones.
    form->OKClicked();
    // Confirming the editor is thus enough to change such a profile: 176400 becomes 8000, 11025
    // becomes 384000 and 9 channels become 8, with no control touched.
    EXPECT_EQ(row.FilterMinSampleRate, 8000);
    EXPECT_EQ(row.FilterMaxSampleRate, 384000);
    EXPECT_EQ(row.FilterMaxChannels, 8);

    // Open takes its profile by reference and the editor writes through it, so this has to be a
    // named variable. The form itself is a temporary that is gone at the end of the statement.
    TRowButtonData any = FullProfile();
    any.TargetExt = QStringLiteral(".***");
    EXPECT_EQ(Open(any)->FTargetExtEdit->text(), QStringLiteral("Same as source file"));
}

// Each case acts on a freshly opened full profile and lists the differences it expects in the
// saved one. The complete profile is compared, so a control that also alters some other field
// fails its case.
TEST_F(ProfileEditor, ControlsChangeTheirFields)
{
    const struct {
        const char* Name;
        std::function<void(TProfileEditor&)> Act;
        std::function<void(TProfileData&)> Expect; // applied to the profile as it would be saved unchanged
    } cases[] = {
        {"unchecking copy-if-same also stops the bit rate rule",
         [](TProfileEditor& f) { f.FCopySameExtensionSwitch->setChecked(false); },
         [](TProfileData& p) { p.CopyIfSourceFormatCorrect = p.ApplyMaximumBitrateForCopy = false; }},
        {"176.4 kHz stores 176000",
         [](TProfileEditor& f) { f.FMinSampleRateList->setCurrentText(QStringLiteral("176.4 kHz")); },
         [](TProfileData& p) { p.FilterMinSampleRate = 176000; }},
        {"the empty last item keeps the stored maximum",
         [](TProfileEditor& f) { f.FMaxSampleRateList->setCurrentIndex(15); }, nullptr},
        {"bit depth and channels",
         [](TProfileEditor& f) {
             f.FMinBitDepthList->setCurrentText(QStringLiteral("24 bit (DVD)"));
             f.FMaxChannelsList->setCurrentText(QStringLiteral("3"));
         },
         [](TProfileData& p) {
             p.FilterMinBitDepth = 24;
             p.FilterMaxChannels = 3;
         }},
        {"bit rate limit", [](TProfileEditor& f) { f.FBitrateLimitEdit->setValue(320); },
         [](TProfileData& p) { p.MaximumBitrateForCopy = 320; }},
        {"what the device plays",
         [](TProfileEditor& f) {
             f.FCopyRateLimitList->setCurrentText(QStringLiteral("48 kHz"));
             f.FCopyBitDepthLimitList->setCurrentText(QStringLiteral("any"));
         },
         [](TProfileData& p) {
             // The lists show "48 kHz" and "any"; what is stored is the plain number, 48000 and 0.
             p.MaximumSampleRateForCopy = 48000;
             p.MaximumBitDepthForCopy = 0;
         }},
        {"a chosen date range covers its last day",
         [](TProfileEditor& f) {
             f.FMinDatePicker->setDate(QDate(2021, 3, 4));
             f.FMaxDatePicker->setDate(QDate(2025, 6, 30));
         },
         [](TProfileData& p) {
             // A date chosen in a picker replaces the stored time as well: the minimum starts at
             // 00:00:00 and the maximum ends at 23:59:59. With midnight for both, a file changed
             // at noon on 30 June 2025 would fall outside a range that names that day.
             p.FilterMinModificationDate = DateTimeFromQDateTime(QDateTime(QDate(2021, 3, 4), QTime(0, 0)));
             p.FilterMaxModificationDate = DateTimeFromQDateTime(QDateTime(QDate(2025, 6, 30), QTime(23, 59, 59)));
         }},
        {"ready-made folder and file patterns",
         [](TProfileEditor& f) {
             // The menu entries are found by object name. Renaming one of the actions makes
             // findChild return null, and the call on it then crashes the test instead of failing
             // it.
             f.FFolderPatternMenu->findChild<QAction*>(QStringLiteral("artistalbum2"))->trigger();
             f.FFilePatternMenu->findChild<QAction*>(QStringLiteral("Originalfilename1"))->trigger();
         },
         [](TProfileData& p) {
             p.CustomFolderNameFormat = QStringLiteral("%album artist%/%album%");
             p.CustomFileNameFormat = QStringLiteral("%filename%");
         }},
        {"naming back to the source's and filters allowing",
         [](TProfileEditor& f) {
             f.FSameFolderNamesRadio->setChecked(true);
             f.FSameFileNamesRadio->setChecked(true);
             f.FFolderFilterAllowRadio->setChecked(true);
             f.FTagFilterAllowRadio->setChecked(true);
         },
         [](TProfileData& p) {
             p.UseCustomFolderNameFormat = p.UseCustomFileNameFormat = false;
             p.FolderFilterAllow = p.IDTagFilterAllow = true;
         }},
        {"removing list rows renumbers the DSP chain",
         [](TProfileEditor& f) {
             // The delete actions work on the selected row, so each list needs its selection
             // first.
             for (TRowButtonList* list : {f.FDSPList, f.FFolderFilterList, f.FTagFilterList})
                 list->SelectRow(0);
             f.DSPAction(atDELETE);
             f.FolderAction(atDELETE);
             f.TagFilterAction(atDELETE);
         },
         [](TProfileData& p) {
             // "Other DSP" was item 2 and has to become item 1: the numbers come from the
             // positions at saving and are not kept with the rows. The two other lists have no
             // numbers and simply lose their first entry.
             p.DSPSettings = FormatDSPItem(1, QStringLiteral("Other DSP"), QStringLiteral("x=1"));
             p.FolderFilterList = QStringLiteral("Jazz");
             p.IDTagFilterList = TagFilterEntry(QStringLiteral("Genre"), QStringLiteral("is"), QStringLiteral("Jazz"));
         }},
        {"a typed folder",
         [this](TProfileEditor& f) { f.FDestinationFolderEdit->setText(Root + QStringLiteral("other")); },
         [this](TProfileData& p) { p.DestinationFolder = Root + QStringLiteral("other"); }},
    };
    // The folder has to exist before the case that types it in. Otherwise OK would ask whether to
    // create it, and the hook would answer Ok, as no answer is queued.
    QDir().mkpath(Root + QStringLiteral("other"));
    for (const auto& c : cases) {
        TRowButtonData row = FullProfile();
        TProfileData expected = row;
        expected.Name = Source;
        expected.Active = true;
        if (c.Expect)
            c.Expect(expected);
        // The expected profile is complete by now. Taking it from row after OK would compare the
        // saved values with themselves.
        auto form = Open(row);
        c.Act(*form);
        form->OKClicked();
        ExpectSameFields(row, expected, c.Name);
    }
}

// One form goes through all the cases, so each starts from the switches as the one before left
// them. Reordering the cases, or adding one in between, changes what the later ones test.
TEST_F(ProfileEditor, EnablingRules)
{
    TRowButtonData row = FullProfile();
    auto form = Open(row);
    TProfileEditor& f = *form;
    const struct {
        const char* Name;
        std::function<void()> Act;
        // Lists just the controls of interest to the case. Its pointers refer to the one open
        // form, which is why the table is built after the form.
        std::vector<std::pair<QWidget*, bool>> Enabled;
    } cases[] = {
        {"everything on",
         [] {},
         {{f.FBitrateLimitSwitch, true},
          {f.FBitrateLimitEdit, true},
          {f.FAncilliaryExtensionsEdit, true},
          {f.FAllowedExtensionsEdit, true},
          {f.FMaxChannelsList, true},
          {f.FDateFilterSwitch, true},
          {f.FMaxDatePicker, true},
          {f.FTagFilterList, true},
          {f.FTagFilterBlockRadio, true},
          {f.FFolderFilterList, true},
          {f.FFolderFilterBlockRadio, true},
          {f.FFolderNameFormatEdit, true},
          {f.FFileNameFormatEdit, true},
          {f.LabelKbps, false}}},
        {"copy rules off",
         [&] {
             f.FCopySameExtensionSwitch->setChecked(false);
             f.FCopyAncilliarySwitch->setChecked(false);
         },
         {{f.FBitrateLimitSwitch, false},
          {f.FBitrateLimitEdit, false},
          {f.LabelAncilliaryExtensions, false},
          {f.FAncilliaryExtensionsEdit, false}}},
        {"dates off alone",
         [&] { f.FDateFilterSwitch->setChecked(false); },
         {{f.FMinDatePicker, false},
          {f.LabelDateTo, false},
          {f.FAllowedExtensionsEdit, true},
          {f.FDateFilterSwitch, true}}},
        {"properties filter off takes the dates along",
         [&] {
             // The date switch was turned off by the case before and is checked again first. The
             // pickers would otherwise be disabled anyway, and nothing would show that the
             // properties filter takes them along.
             f.FDateFilterSwitch->setChecked(true);
             f.FPropertiesFilterSwitch->setChecked(false);
         },
         {{f.FAllowedExtensionsEdit, false},
          {f.FExtensionChooserButton, false},
          {f.FMinSampleRateList, false},
          {f.LabelChannels, false},
          {f.FDateFilterSwitch, false},
          {f.FMinDatePicker, false},
          {f.FMaxDatePicker, false}}},
        {"tag and folder filters off",
         [&] {
             // The lists and their allow and block choices follow their switch. The stored entries
             // are not at issue here; that they survive a switch being off is covered by the round
             // trip through saving.
             f.FFolderFilterSwitch->setChecked(false);
             f.FTagFilterSwitch->setChecked(false);
         },
         {{f.FFolderFilterList, false},
          {f.FFolderFilterAllowRadio, false},
          {f.FTagFilterList, false},
          {f.FTagFilterAllowRadio, false}}},
        {"source naming",
         [&] {
             f.FSameFolderNamesRadio->setChecked(true);
             f.FSameFileNamesRadio->setChecked(true);
         },
         {{f.FFolderNameFormatEdit, false},
          {f.FFolderPatternButton, false},
          {f.FFileNameFormatEdit, false},
          {f.FFilePatternButton, false}}},
    };
    for (const auto& c : cases) {
        c.Act();
        for (const auto& [control, enabled] : c.Enabled)
            EXPECT_EQ(control->isEnabled(), enabled) << c.Name << ": " << control->metaObject()->className();
    }
    // Being disabled and being unchecked are separate states. No later case turns the copy rule on
    // again, so the switch still shows what unchecking that rule did to it.
    EXPECT_FALSE(f.FBitrateLimitSwitch->isChecked()); // unchecked along with the copy rule
}

// Types two folders, presses OK and checks four things: the messages shown, whether the window may
// close, whether the profile was written, and which folders exist on disk.
TEST_F(ProfileEditor, FolderChecksOnOK)
{
    // The inner folder really exists, so the nested cases are refused for the nesting and not
    // because a folder is missing.
    QDir().mkpath(Source + QStringLiteral("/inner"));
    // Two levels are missing, so answering Yes has to create the parent folder as well.
    const QString missing = Root + QStringLiteral("missing/deep");
    // The order of the cases counts, since they share the disk: "missing source, No" checks that
    // the folder is not there before the Yes case creates it, and the destination "out" is checked
    // before "out/a" brings it into being.
    const struct {
        const char* Name;
        QString SourceText, DestinationText;
        std::vector<QMessageBox::StandardButton> Answers;
        std::vector<TMessage> Expected;
        bool Valid;
        // Paths checked on disk after OK. A case that leaves them out gets empty strings, which
        // skip the check.
        QString MustExist, MustNotExist;
    } cases[] = {
        {"empty source", QString(), Destination, {}, {{TMessageKind::Error, FolderEmptyText, QMessageBox::Ok}}, false},
        {"empty destination", Source, QString(), {}, {{TMessageKind::Error, FolderEmptyText, QMessageBox::Ok}}, false},
        {"destination inside source",
         Source,
         Source + QStringLiteral("/inner"),
         {},
         {{TMessageKind::Error, FolderNestedText, QMessageBox::Ok}},
         false},
        {"source inside destination",
         Source + QStringLiteral("/inner/"),
         Source + QStringLiteral("/"),
         {},
         {{TMessageKind::Error, FolderNestedText, QMessageBox::Ok}},
         false},
        {"a relative folder",
         QStringLiteral("music"),
         Destination,
         {},
         {{TMessageKind::Error, FolderNotAbsoluteText, QMessageBox::Ok}},
         false},
        {"missing source, No",
         missing,
         Destination,
         {QMessageBox::No},
         {{TMessageKind::Warning, SourceMissingQuestion, QMessageBox::Yes | QMessageBox::No}},
         false,
         QString(),
         missing},
        {"missing source, Yes: made, the destination waits for the next OK",
         missing,
         Root + QStringLiteral("later"),
         {QMessageBox::Yes},
         {{TMessageKind::Warning, SourceMissingQuestion, QMessageBox::Yes | QMessageBox::No}},
         true,
         missing,
         Root + QStringLiteral("later")},
        {"missing destination, No",
         Source,
         Root + QStringLiteral("out"),
         {QMessageBox::No},
         {{TMessageKind::Warning, DestinationMissingQuestion, QMessageBox::Yes | QMessageBox::No}},
         false,
         QString(),
         Root + QStringLiteral("out")},
        {"missing destination, Yes",
         Source,
         Root + QStringLiteral("out/a"),
         {QMessageBox::Yes},
         {{TMessageKind::Warning, DestinationMissingQuestion, QMessageBox::Yes | QMessageBox::No}},
         true,
         Root + QStringLiteral("out/a")},
    };
    for (const auto& c : cases) {
        Messages.clear();
        Answers.assign(c.Answers.begin(), c.Answers.end());
        TRowButtonData row = FullProfile();
        // Kept to prove that a refusal writes nothing: the typed folders stay in the edit fields
        // and the profile remains exactly as it was opened.
        const TProfileData before = row;
        auto form = Open(row);
        form->FSourceFolderEdit->setText(c.SourceText);
        form->FDestinationFolderEdit->setText(c.DestinationText);
        form->OKClicked();
        // An assertion that ends the test, because the loop below indexes the expected messages by
        // the number of recorded ones.
        ASSERT_EQ(Messages.size(), c.Expected.size()) << c.Name;
        for (size_t i = 0; i < Messages.size(); ++i) {
            EXPECT_EQ(Messages[i].Kind, c.Expected[i].Kind) << c.Name;
            EXPECT_EQ(Messages[i].Text, c.Expected[i].Text) << c.Name;
            EXPECT_EQ(Messages[i].Buttons, c.Expected[i].Buttons) << c.Name;
        }
        EXPECT_EQ(form->CanClose(), c.Valid) << c.Name;
        EXPECT_EQ(form->isVisible(), !c.Valid) << c.Name;
        if (c.Valid) {
            // The text is stored as typed. In the case that creates the source but not the
            // destination, OK still succeeds after a single question, so a valid result does not
            // mean that both folders exist.
            EXPECT_EQ(row.SourceFolder, c.SourceText) << c.Name;
        } else {
            EXPECT_TRUE(row == before) << c.Name << ": a refused OK changed the profile";
        }
        if (!c.MustExist.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.MustExist).isDir()) << c.Name;
        }
        if (!c.MustNotExist.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.MustNotExist)) << c.Name;
        }
        // A refused OK keeps the window from closing until Cancel.
        if (!c.Valid) {
            // Closing the window directly is refused while the last OK was invalid; CancelClicked
            // lifts that and hides the form with the cancel result.
            form->close();
            EXPECT_TRUE(form->isVisible()) << c.Name;
            form->CancelClicked();
            EXPECT_FALSE(form->isVisible()) << c.Name;
            EXPECT_EQ(form->ModalResult(), TFramelessWindow::ModalCancel) << c.Name;
        }
    }
}

TEST_F(ProfileEditor, SubFoldersAreStoredRelativeToTheSource)
{
    // This folder is not created on disk. Whether a choice lies inside the source, and what its
    // relative path is, follows from the two paths alone.
    const QString chosen = Source + QStringLiteral("/Rock/Live");
    const struct {
        const char* Name;
        QString SourceText;
        QString Chosen;
        // The full profile starts with "Rock/Live;Jazz". Choosing ".../music/Rock/Live" appends
        // "Rock/Live" a second time: an entry that is already in the list is accepted again.
        QString Stored;  // the list saved afterwards
        QString Refusal; // the message, when refused
    } cases[] = {
        {"source without trailing separator", Source, chosen, QStringLiteral("Rock/Live;Jazz;Rock/Live"), QString()},
        {"source with trailing separator", Source + QStringLiteral("/"), chosen,
         QStringLiteral("Rock/Live;Jazz;Rock/Live"), QString()},
        {"a folder outside", Source, Root + QStringLiteral("elsewhere/Rock"), QStringLiteral("Rock/Live;Jazz"),
         TProfileEditor::NotASubFolderText(Root + QStringLiteral("elsewhere/Rock"), Source + QStringLiteral("/"))},
        {"a sibling whose name starts the same", Source, Source + QStringLiteral("2/Rock"),
         QStringLiteral("Rock/Live;Jazz"),
         TProfileEditor::NotASubFolderText(Source + QStringLiteral("2/Rock"), Source + QStringLiteral("/"))},
        {"nothing chosen", Source, QString(), QStringLiteral("Rock/Live;Jazz"), QString()},
    };
    // The sibling case guards the comparison: ".../music2/Rock" begins with ".../music", so a bare
    // prefix test would take it for a sub-folder. Compared with ".../music/", separator included,
    // it is refused.
    for (const auto& c : cases) {
        Messages.clear();
        FolderQuestions.clear();
        FolderStarts.clear();
        FolderAnswers = {c.Chosen};
        TRowButtonData row = FullProfile();
        auto form = Open(row);
        // The source is changed in the field and not saved. Both the start of the folder dialog
        // and the relative path must follow the field, not the profile's stored folder.
        form->FSourceFolderEdit->setText(c.SourceText);
        form->FolderAction(atADDNEW);
        EXPECT_EQ(FolderQuestions, QStringList{QStringLiteral("Please choose a sub-folder of the source folder")})
            << c.Name;
        EXPECT_EQ(FolderStarts, QStringList{c.SourceText}) << c.Name;
        // The text is built from the rows without the add row, which the next check expects to be
        // still the last one after an entry went in above it.
        EXPECT_EQ(form->FolderFilterListText(), c.Stored) << c.Name;
        EXPECT_EQ(form->FFolderFilterList->Row(form->FFolderFilterList->RowCount() - 1)->Name,
                  QStringLiteral("[ Add folder ]"))
            << c.Name;
        if (c.Refusal.isEmpty()) {
            EXPECT_TRUE(Messages.empty()) << c.Name;
        } else {
            ASSERT_EQ(Messages.size(), 1u) << c.Name;
            EXPECT_EQ(Messages[0].Kind, TMessageKind::Error) << c.Name;
            EXPECT_EQ(Messages[0].Text, c.Refusal) << c.Name;
        }
    }

    // A double click changes an entry the same way; the chooser starts at the entry's folder.
    TRowButtonData row = FullProfile();
    auto form = Open(row);
    FolderStarts.clear();
    FolderAnswers = {Source + QStringLiteral("/Blues/Delta")};
    form->FolderDoubleClicked(1);
    // The stored entry "Jazz" is relative, so it is joined to the source folder to give the dialog
    // a full path to start at.
    EXPECT_EQ(FolderStarts, QStringList{Source + QStringLiteral("/Jazz")});
    form->FolderDoubleClicked(2); // the add row: nothing
    form->OKClicked();
    EXPECT_EQ(row.FolderFilterList, QStringLiteral("Rock/Live;Blues/Delta"));
}

// The test converter's dialog is steered by the settings passed to it: -dialogname makes it return
// that encoder with " -shown" appended to the settings, -dialog="cancel" leaves everything as it
// was, and -dialog="fail" reports an error, which the editor shows.
TEST_F(ProfileEditor, CodecDialog)
{
    const struct {
        const char* Name;
        QString Codec, Settings, TargetExt;
        // What the fields show after the dialog. The extension follows the encoder if the
        // configuration lists it: "FLAC" gives ".flac" in place of ".mp3". "wavpack" is not
        // listed, so the extension from before stays.
        QString ShownCodec, ShownSettings, ShownExt;
        QString Message;
    } cases[] = {
        {"another encoder takes its extension", QStringLiteral("mp3 (Lame)"),
         QStringLiteral("-V 6 -dialogname=\"FLAC\""), QStringLiteral(".mp3"), QStringLiteral("FLAC"),
         QStringLiteral("-V 6 -dialogname=\"FLAC\" -shown"), QStringLiteral(".flac"), QString()},
        {"from any extension to mp3", QStringLiteral("Flac"), QStringLiteral("-dialogname=\"mp3 (Lame)\""),
         QStringLiteral(".***"), QStringLiteral("mp3 (Lame)"), QStringLiteral("-dialogname=\"mp3 (Lame)\" -shown"),
         QStringLiteral(".mp3"), QString()},
        {"an encoder the configuration does not list keeps the extension", QStringLiteral("Flac"),
         QStringLiteral("-dialogname=\"wavpack\""), QStringLiteral(".flac"), QStringLiteral("wavpack"),
         QStringLiteral("-dialogname=\"wavpack\" -shown"), QStringLiteral(".flac"), QString()},
        {"cancelled in the library", QStringLiteral("Flac"), QStringLiteral("-dialog=\"cancel\""),
         QStringLiteral(".flac"), QStringLiteral("Flac"), QStringLiteral("-dialog=\"cancel\""), QStringLiteral(".flac"),
         QString()},
        {"the dialog fails", QStringLiteral("Flac"), QStringLiteral("-dialog=\"fail\""), QStringLiteral(".flac"),
         QStringLiteral("Flac"), QStringLiteral("-dialog=\"fail\""), QStringLiteral(".flac"),
         TProfileEditor::CodecDialogErrorText(QStringLiteral("Flac"))},
    };
    for (const auto& c : cases) {
        Messages.clear();
        TRowButtonData row = FullProfile();
        row.ConversionType = c.Codec;
        row.ConversionSettings = c.Settings;
        row.TargetExt = c.TargetExt;
        auto form = Open(row);
        // The converter has to be loaded before its dialog can be asked for. Checking here reports
        // the loader's own error text instead of a row of puzzling field differences.
        ASSERT_NE(form->Converter(), nullptr);
        ASSERT_TRUE(form->Converter()->HasInstance()) << form->Converter()->LoadError().toStdString();
        form->CodecButtonClicked();
        EXPECT_EQ(form->FCodecEdit->text(), c.ShownCodec) << c.Name;
        EXPECT_EQ(form->FCodecSettingsEdit->text(), c.ShownSettings) << c.Name;
        EXPECT_EQ(form->FTargetExtEdit->text(), c.ShownExt) << c.Name;
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(Messages.empty()) << c.Name;
        } else {
            ASSERT_EQ(Messages.size(), 1u) << c.Name;
            EXPECT_EQ(Messages[0].Kind, TMessageKind::Error) << c.Name;
            EXPECT_EQ(Messages[0].Text, c.Message) << c.Name;
        }
        // Saving afterwards shows that the dialog's result went into what OK stores and not just
        // into the visible text.
        form->OKClicked();
        EXPECT_EQ(row.ConversionType, c.ShownCodec) << c.Name;
        EXPECT_EQ(row.TargetExt, c.ShownExt) << c.Name;
    }
}

TEST_F(ProfileEditor, DSPDialogAddsAndChangesRows)
{
    TRowButtonData row = FullProfile();
    // These settings make the converter's dialog fail for the first row, while the row added next
    // starts with empty settings.
    row.DSPSettings = FormatDSPItem(1, QStringLiteral("Test DSP"), QStringLiteral("-dialog=\"fail\""));
    auto form = Open(row);
    form->DSPAction(atADDNEW); // the converter's first DSP, with empty settings
    ASSERT_EQ(form->FDSPList->RowCount(), 3);
    EXPECT_EQ(form->FDSPList->Row(1)->Name, QStringLiteral("Test DSP"));
    EXPECT_EQ(form->FDSPList->Row(1)->DSPSettings, QString());
    EXPECT_EQ(form->FDSPList->Row(1)->ButtonColumn, 2);
    EXPECT_EQ(form->FDSPList->Row(2)->Name, QStringLiteral("[ Add DSP ]"));

    form->DSPDoubleClicked(0); // the dialog fails: nothing changes
    EXPECT_EQ(form->FDSPList->Row(0)->DSPSettings, QStringLiteral("-dialog=\"fail\""));
    // Written into the row directly to steer the next dialog: it returns another name, and the
    // spaces at both ends show that the result is trimmed before it is kept.
    form->FDSPList->Row(1)->DSPSettings = QStringLiteral("  -dialogname=\"Renamed\" -gain=\"2\"  ");
    form->DSPDoubleClicked(1); // another name, the settings trimmed
    EXPECT_EQ(form->FDSPList->Row(1)->Name, QStringLiteral("Renamed"));
    EXPECT_EQ(form->FDSPList->Row(1)->DSPSettings, QStringLiteral("-dialogname=\"Renamed\" -gain=\"2\""));
    // "Renamed" is not among the converter's DSPs, so the row loses the position it had as "Test
    // DSP". The position is looked up again after a change of name.
    EXPECT_EQ(form->FDSPList->Row(1)->ImageIndex, -1);
    form->OKClicked();
    // The chain is numbered by row position, 1 and 2, and the add row contributes nothing.
    EXPECT_EQ(row.DSPSettings,
              FormatDSPItem(1, QStringLiteral("Test DSP"), QStringLiteral("-dialog=\"fail\"")) + QLatin1Char(' ') +
                  FormatDSPItem(2, QStringLiteral("Renamed"), QStringLiteral("-dialogname=\"Renamed\" -gain=\"2\"")));
}

TEST_F(ProfileEditor, TagFilterRowsThroughTheChooser)
{
    TRowButtonData row = FullProfile();
    auto form = Open(row);
    // The chooser is modal: it is answered once it is up.
    auto answerChooser = [](const std::function<void(TTagFilterChooser&)>& Answer) {
        // The timer has to be started before the call that opens the chooser, because that call
        // does not return until the chooser closes; it fires in the chooser's own event loop.
        // Answer is captured by value, since the temporary function passed in is gone by then.
        QTimer::singleShot(0, [Answer] {
            auto* chooser = qobject_cast<TTagFilterChooser*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            Answer(*chooser);
        });
    };
    answerChooser([](TTagFilterChooser& Chooser) {
        EXPECT_EQ(Chooser.FilterSettings(), QString());
        // The comparison is left at the chooser's initial choice, which is why the new row reads
        // "Composer is".
        Chooser.FTagNameList->setCurrentText(QStringLiteral("Composer"));
        Chooser.FValueEdit->setText(QStringLiteral("x;y"));
        Chooser.FOKButton->click();
    });
    form->TagFilterAction(atADDNEW);
    // Three filters and the add row. The new filter goes in above the add row, at index 2.
    ASSERT_EQ(form->FTagFilterList->RowCount(), 4);
    EXPECT_EQ(form->FTagFilterList->Row(2)->Name, QStringLiteral("Composer is \"x;y\""));

    answerChooser([](TTagFilterChooser& Chooser) {
        // The chooser opened for an existing row has to start from that row's filter.
        EXPECT_EQ(Chooser.FValueEdit->text(), QStringLiteral("Jazz"));
        Chooser.FValueEdit->setText(QStringLiteral("Blues"));
        Chooser.FOKButton->click();
    });
    form->TagFilterDoubleClicked(1);
    EXPECT_EQ(form->FTagFilterList->Row(1)->Name, QStringLiteral("Genre is \"Blues\""));

    answerChooser([](TTagFilterChooser& Chooser) { Chooser.FCancelButton->click(); });
    form->TagFilterDoubleClicked(0); // cancelled: unchanged
    EXPECT_EQ(form->FTagFilterList->Row(0)->Name, QStringLiteral("Artist contains \"a;b\""));

    form->OKClicked();
    // The cancelled edit leaves "Artist" untouched, the changed "Genre" keeps its place and
    // "Composer" follows at the end. Both values that contain ";" are escaped one entry at a time,
    // so the separators between entries remain distinguishable.
    EXPECT_EQ(
        row.IDTagFilterList,
        EscapeSemicolons(TagFilterEntry(QStringLiteral("Artist"), QStringLiteral("contains"), QStringLiteral("a;b")),
                         false) +
            QLatin1Char(';') + TagFilterEntry(QStringLiteral("Genre"), QStringLiteral("is"), QStringLiteral("Blues")) +
            QLatin1Char(';') +
            EscapeSemicolons(TagFilterEntry(QStringLiteral("Composer"), QStringLiteral("is"), QStringLiteral("x;y")),
                             false));
}

TEST_F(ProfileEditor, NewProfileAsksForItsFolders)
{
    // The question asked while a new profile loads ends in "to replicate"; the one behind the
    // source folder button ends in "to replicate from". They are separate texts, and a change to
    // one does not carry over to the other.
    const QString sourceQuestion = QStringLiteral("Please choose a source folder, to replicate");
    const QString destinationQuestion = QStringLiteral("Please choose a destination folder, to replicate to");
    const struct {
        const char* Name;
        bool DestinationGiven; // the profile already has a destination
        // Used up in the order of the questions, source first. The last case has one answer
        // because its destination is given, and reading Answers[1] below is confined to cancelled
        // cases, which all have two.
        std::vector<QString> Answers;
        QStringList Questions;
        int Result;
    } cases[] = {
        {"source cancelled: the destination is still asked",
         false,
         {QString(), Destination},
         {sourceQuestion, destinationQuestion},
         TFramelessWindow::ModalCancel},
        {"destination cancelled",
         false,
         {Source, QString()},
         {sourceQuestion, destinationQuestion},
         TFramelessWindow::ModalCancel},
        {"both chosen: the window stays for OK",
         false,
         {Source, Destination},
         {sourceQuestion, destinationQuestion},
         TFramelessWindow::ModalOK},
        {"only the source is missing", true, {Source}, {sourceQuestion}, TFramelessWindow::ModalOK},
    };
    for (const auto& c : cases) {
        FolderQuestions.clear();
        FolderStarts.clear();
        FolderAnswers.assign(c.Answers.begin(), c.Answers.end());
        // Set again for each case, because a chosen folder replaces the remembered one and would
        // otherwise become the next case's start folder.
        Settings.SetLastSourceFolder(QStringLiteral("/last/source"));
        Settings.SetLastDestinationFolder(QStringLiteral("/last/destination"));
        TRowButtonData row = FullProfile();
        row.SourceFolder.clear();
        if (!c.DestinationGiven)
            row.DestinationFolder.clear();
        // Not made through Open, which shows the form without blocking: here the result of
        // ShowModal is what counts.
        TProfileEditor form;
        form.SetAppSettings(&Settings);
        form.SetRowButtonData(&row);
        // A window still open once the load is over is confirmed; one that stays up longer is a failure.
        // Posted twice, so that it runs after whatever the load itself posted.
        bool stayedOpen = false;
        // The form is the timers' context, so one that has not fired by the end of the case is
        // dropped with the form. Without that it could run during a later case and use this one's
        // variables, which it holds by reference.
        QTimer::singleShot(0, &form, [&] {
            QTimer::singleShot(0, &form, [&] {
                stayedOpen = form.isVisible();
                if (stayedOpen)
                    form.OKClicked();
            });
        });
        const int result = form.ShowModal();
        EXPECT_EQ(result, c.Result) << c.Name;
        EXPECT_EQ(stayedOpen, c.Result == TFramelessWindow::ModalOK) << c.Name;
        EXPECT_EQ(FolderQuestions, c.Questions) << c.Name;
        // value() gives an empty string when the list is too short, so a question that was not
        // asked fails the comparison instead of reading past the end.
        EXPECT_EQ(FolderStarts.value(0), QStringLiteral("/last/source")) << c.Name;
        if (c.Questions.size() > 1) {
            EXPECT_EQ(FolderStarts.value(1), QStringLiteral("/last/destination")) << c.Name;
        }
        // A chosen folder is remembered whatever the result.
        EXPECT_EQ(Settings.LastSourceFolder(), c.Answers[0].isEmpty() ? QStringLiteral("/last/source") : Source)
            << c.Name;
        if (c.Result == TFramelessWindow::ModalOK) {
            EXPECT_EQ(row.SourceFolder, Source) << c.Name;
            EXPECT_EQ(row.DestinationFolder, Destination) << c.Name;
        } else {
            // A cancelled window leaves the profile as it was, although the field shows the folder
            // chosen for it: with the source cancelled, the destination edit holds the second
            // answer while the row keeps an empty source.
            EXPECT_TRUE(row.SourceFolder.isEmpty()) << c.Name;
            EXPECT_EQ(form.FDestinationFolderEdit->text(), c.Answers[1]) << c.Name;
        }
    }
}

TEST_F(ProfileEditor, EditProfileAnswersTrueOnlyOnOK)
{
    for (const bool confirm : {true, false}) {
        TRowButtonData row = FullProfile();
        // Started before EditProfile, which blocks until its window closes. The timer fires inside
        // that modal loop and finds the editor as the active modal window.
        QTimer::singleShot(0, [confirm] {
            auto* form = qobject_cast<TProfileEditor*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            if (confirm)
                form->FOKButton->click();
            else
                form->FCancelButton->click();
        });
        EXPECT_EQ(EditProfile(row, Settings), confirm);
        // The full profile starts inactive and saving activates it, so this flag tells whether the
        // row was written.
        EXPECT_EQ(row.Active, confirm);
    }
}

TEST_F(ProfileEditor, ConverterChoiceAndDSPIcons)
{
    // A registered suite whose host library is the test converter, with an icon for its DSP; unregistered at the
    // end however the test ends, so the other tests see no suite.
    struct TUnregister {
        // A failed ASSERT returns from the test in the middle, but the destructor still runs. The
        // object is declared before the key is written, so there is no point at which the key
        // exists without something to remove it.
        ~TUnregister()
        {
            TSettingsStore store;
            store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
        }
    } unregister;
    const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
    ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so"),
                            suite + HostConverterLibraryName));
    QByteArray header(64, '\0');
    // The literal is split because a hex escape takes in every hex digit that follows: written as
    // one string, the "E" of "ELF" would be read as part of the number. Four bytes replace four,
    // so the length stays 64.
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    // The fifth byte of an ELF header gives its class; 2 means 64-bit.
    header[4] = 2;
    ASSERT_TRUE(testutils::WriteFile(suite + SuiteCommandLineConverterName, header));
    QDir().mkpath(suite + QStringLiteral("DSPs"));
    // The icon file carries the DSP's name, "Test DSP", and lies in the suite's "DSPs" folder;
    // that is how the row for this DSP gets its picture.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    ASSERT_TRUE(icon.save(suite + QStringLiteral("DSPs/Test DSP.png")));
    {
        TSettingsStore store;
        // Only the path is registered, no such file is made. The suite is located by the folder
        // part of this path, which is why the first case expects its converter to come from there.
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(),
                          suite + QStringLiteral("sondexa.tlb"));
    }
    const struct {
        const char* Name;
        bool Forced;
        QString Folder;
        QString ImageIndex;
    } cases[] = {
        {"the suite's library", false, suite, QStringLiteral("0")},
        {"the built-in library when forced", true, testutils::TestBinaryFolder(), QStringLiteral("-1")},
    };
    for (const auto& c : cases) {
        // New settings for each case: the fixture's own were read in SetUp, before the suite was
        // registered.
        TApplicationSettings settings;
        ASSERT_TRUE(settings.ReadConfiguration());
        ASSERT_TRUE(settings.SondexaInstalled());
        // Set before the settings go to the form, whose converter is chosen by this flag. Even
        // with the suite installed, the forced case has to end up with the library in the test
        // folder.
        settings.SetUseBuiltinConverter(c.Forced);
        TRowButtonData row = FullProfile();
        TProfileEditor form;
        form.SetAppSettings(&settings);
        form.SetRowButtonData(&row);
        form.show();
        ASSERT_NE(form.Converter(), nullptr) << c.Name;
        EXPECT_EQ(IncludeTrailingSeparator(form.Converter()->InstallDirectory()), c.Folder) << c.Name;
        // One entry for each DSP the converter lists, here one: 0 is the first icon loaded, -1
        // means there is none. The built-in library has no icon for "Test DSP", so the row's
        // decoration is empty in the forced case.
        EXPECT_EQ(form.DSPImageIndexList(), QStringList{c.ImageIndex}) << c.Name;
        const QVariant shown = form.FDSPList->Model()->data(form.FDSPList->Model()->index(0, 0), Qt::DecorationRole);
        EXPECT_EQ(shown.value<QIcon>().isNull(), c.Forced) << c.Name;
        form.hide();
    }
}

TEST_F(ProfileEditor, FieldButtons)
{
    Settings.SetLastSourceFolder(QStringLiteral("/last/source"));
    Settings.SetLastDestinationFolder(QStringLiteral("/last/destination"));
    TRowButtonData row = FullProfile();
    auto form = Open(row);

    // Folder buttons start at the field, or at the last folder chosen when it is empty; a choice is remembered.
    form->FSourceFolderEdit->clear();
    // One answer for each button: a folder for the source and an empty string that cancels the
    // destination dialog. Both fields are checked afterwards, as are both remembered folders.
    FolderAnswers = {Root + QStringLiteral("a"), QString()};
    form->SourceFolderButtonClicked();
    form->DestinationFolderButtonClicked(); // cancelled: nothing changes
    EXPECT_EQ(FolderQuestions, (QStringList{QStringLiteral("Please choose a source folder, to replicate from"),
                                            QStringLiteral("Please choose a destination folder, to replicate to")}));
    // The source field was cleared, so its dialog starts at the last folder chosen; the
    // destination field is filled, so its own text wins over "/last/destination".
    EXPECT_EQ(FolderStarts, (QStringList{QStringLiteral("/last/source"), Destination}));
    EXPECT_EQ(form->FSourceFolderEdit->text(), Root + QStringLiteral("a"));
    EXPECT_EQ(Settings.LastSourceFolder(), Root + QStringLiteral("a"));
    EXPECT_EQ(form->FDestinationFolderEdit->text(), Destination);
    EXPECT_EQ(Settings.LastDestinationFolder(), QStringLiteral("/last/destination"));

    // The extension chooser gets the field's text and, on OK only, gives its own back.
    for (const bool confirm : {true, false}) {
        // Reset for each pass, since the confirmed one leaves an extension added to the field.
        form->FAllowedExtensionsEdit->setText(QStringLiteral(".flac"));
        QTimer::singleShot(0, [confirm] {
            auto* chooser = qobject_cast<TExtensionChooser*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->FChosenExtensionsEdit->text(), QStringLiteral(".flac"));
            // The extension is added before either button is pressed. The cancelled pass therefore
            // has a changed list to discard, and the field must still read ".flac".
            chooser->FExtensionList->topLevelItem(0)->setSelected(true);
            chooser->AddToList();
            (confirm ? chooser->FOKButton : chooser->FCancelButton)->click();
        });
        form->ExtensionChooserClicked();
        EXPECT_EQ(form->FAllowedExtensionsEdit->text(),
                  confirm ? QStringLiteral(".flac;") + Settings.SupportedExtensions().value(0)
                          : QStringLiteral(".flac"))
            << confirm;
    }
}

// Pictures of the editor's pages and of both choosers for looking at by eye: a tool, not a check, so CTest does not
// list it. Run the program with --gtest_also_run_disabled_tests --gtest_filter='*Screenshots' and QM_SHOT_FOLDER
// naming a folder.
TEST_F(ProfileEditor, DISABLED_Screenshots)
{
    // The folder has to exist already: saving a picture does not create it, and each save that
    // fails is reported.
    const QString folder = qEnvironmentVariable("QM_SHOT_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "QM_SHOT_FOLDER not set";
    TRowButtonData row = FullProfile();
    auto form = Open(row);
    // File names for the pages, in the order of the form's tabs. The loop runs over the tabs and
    // indexes this array, so a page added to the editor needs a name here too.
    const char* names[] = {"conversion", "copying", "source-filter", "sub-folders", "naming"};
    for (int i = 0; i < form->Tabs.size(); ++i) {
        form->Tabs[i]->click();
        // Lets the page switch and its layout take effect before the picture is taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->grab().save(folder + QStringLiteral("/editor-%1.png").arg(names[i])));
    }
    // Selecting and clicking the row brings up its button. The loop ended on the last page, so the
    // first tab is clicked again before the picture.
    form->FDSPList->SelectRow(0);
    form->FDSPList->Click();
    form->Tabs[0]->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->grab().save(folder + QStringLiteral("/editor-conversion-button.png")));

    TExtensionChooser extensions;
    extensions.SetAppSettings(&Settings);
    extensions.SetSelectedExtensions(QStringLiteral(".flac;.mp3"));
    extensions.show();
    extensions.FExtensionList->topLevelItem(1)->setSelected(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(extensions.grab().save(folder + QStringLiteral("/chooser-extensions.png")));
    TTagFilterChooser tagFilter;
    tagFilter.SetFilterSettings(
        TagFilterEntry(QStringLiteral("Artist"), QStringLiteral("contains"), QStringLiteral("lark")));
    tagFilter.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tagFilter.grab().save(folder + QStringLiteral("/chooser-tag-filter.png")));
}
