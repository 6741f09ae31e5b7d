// The codec and DSP settings dialogs with the suite's real plug-ins: what OK and Cancel give back, the texts kept
// when the user switches plug-ins, the list (icons, encoders that list themselves out) and a layout in which the
// plug-in's panel and the dialog's own controls neither overlap nor get clipped. The dialogs run modally; each test
// drives the open dialog from a single-shot timer.
#include "PluginSettingsDialog.h"
#include "SuitePanel.h"
#include "SuiteSettings.h"
#include "TestModule.h"
#include "testutils.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace {

// The tests run the codec and DSP dialogs modally on their own thread, so a TDialogDriver must be
// built before the call that shows the dialog. Its timer fires inside the dialog's event loop,
// finds the visible dialog and hands it to the test's lambda, which edits the panel or list and
// ends the call by clicking OK or Cancel. Name and Settings go in as the first choice and come
// back as the result, so they are checked after the call. The stored encoder texts outlive a
// dialog, so a test that relies on one writes it first.
const SX_MESSAGE_LOG NoLog{0, 0, 0};

enum class TDialog { Codec, DSP };

// Lets one test body run over both dialogs. Name and Settings are read and then overwritten, also
// on Cancel and on refusal, so a caller sets them afresh for each call.
int32_t Show(TDialog Which, const QString& Folder, QString& Name, QString& Settings, const SX_MESSAGE_LOG& Log = NoLog)
{
    return Which == TDialog::Codec ? SxShowCodecDialog(Log, Folder, Name, Settings)
                                   : SxShowDSPDialog(Log, Folder, Name, Settings);
}

// Looks through the application's top-level windows, since the modal call keeps the dialog to
// itself and gives the test no pointer. The visibility test passes over a dialog that is closed
// but not yet destroyed.
TPluginDialog* OpenDialog()
{
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Dialog = qobject_cast<TPluginDialog*>(Window); Dialog && Dialog->isVisible())
            return Dialog;
    return nullptr;
}

// Runs Drive on the dialog once it is up; whatever Drive leaves open is cancelled, so a failed check never leaves
// the test waiting. The timer goes with the driver, so a dialog that never opens leaves nothing behind.
class TDialogDriver {
public:
    // Drive is copied into the timer's callback, but what it captures by reference must stay alive
    // until the modal call returns.
    explicit TDialogDriver(std::function<void(TPluginDialog&)> Drive)
    {
        // A zero delay only queues the callback; it runs once an event loop turns, here the
        // dialog's own. With FContext as context object, Qt drops the callback when the driver is
        // destroyed, so it can't run with a dangling this.
        QTimer::singleShot(0, &FContext, [this, Drive] {
            TPluginDialog* Dialog = OpenDialog();
            if (!Dialog) {
                ADD_FAILURE() << "no settings dialog is open";
                return;
            }
            // Set before Drive, so Seen() tells that a dialog came up even when a check inside
            // Drive ends it early.
            FSeen = true;
            // A failed ASSERT in the lambda returns from the lambda only, so control comes back
            // here and the clean-up below still runs.
            Drive(*Dialog);
            // After a click on OK or Cancel the dialog is already hidden; the test keeps a second
            // result from being set over the first.
            if (Dialog->isVisible())
                Dialog->reject();
        });
    }
    // The checks in a lambda say nothing if it never ran, so tests that depend on them can ask
    // here.
    bool Seen() const { return FSeen; }

private:
    QObject FContext;
    bool FSeen = false;
};

// The plug-in's panel shown in the dialog, or null. The panel's class comes from the plug-in's own copy of the
// panel code, so it is recognised by name.
TSxSettingsPanel* Panel(TPluginDialog& Dialog)
{
    // Direct children only, so that widgets inside a panel are not considered. isHidden() leaves
    // out a panel that was explicitly hidden in favour of another.
    for (QWidget* Child : Dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (Child->inherits("TSxSettingsPanel") && !Child->isHidden())
            return static_cast<TSxSettingsPanel*>(Child);
    return nullptr;
}

// A missing panel gives a marker text, so a comparison fails with a readable message and no null
// pointer is followed.
QString PanelText(TPluginDialog& Dialog)
{
    TSxSettingsPanel* Shown = Panel(Dialog);
    return Shown ? Shown->SettingsText() : QStringLiteral("<no panel>");
}

// The encoder panels' value field (the first combo box of the panel).
void SetPanelValue(TPluginDialog& Dialog, const QString& Value)
{
    TSxSettingsPanel* Shown = Panel(Dialog);
    // The ASSERTs leave this helper only; the calling lambda carries on with its next step.
    ASSERT_NE(Shown, nullptr);
    auto* Field = Shown->findChild<QComboBox*>();
    ASSERT_NE(Field, nullptr);
    // Value is the field's text, not the whole settings text: "5" in the mp3 (Lame) panel makes
    // the panel text "-V 5", while the FLAC panel gives "-4" back as it is.
    Field->setCurrentText(Value);
}

// Goes through the list's index as a user's choice would, and the callers expect the panel to be
// switched by the time it returns. The name must match the list's text, since a missing one gives
// -1 and fails here.
void Choose(TPluginDialog& Dialog, const QString& Name)
{
    const int Index = Dialog.DropList()->FindText(Name);
    ASSERT_GE(Index, 0) << Name.toStdString();
    Dialog.DropList()->setCurrentIndex(Index);
}

// Keeps the list's order, so a comparison with the result checks the sorting as well as the
// contents.
QStringList ListedNames(TPluginDialog& Dialog)
{
    QStringList Names;
    for (int i = 0; i < Dialog.DropList()->count(); ++i)
        Names << Dialog.DropList()->itemText(i);
    return Names;
}

// A copy of the suite's encoder and DSP folders (and the test encoder that lists itself out) that a test may
// change.
QString CopySuite()
{
    // Sub is appended without a separator, so both this folder and the suite's must end in one.
    const QString Folder = testutils::MakeScratchFolder(QStringLiteral("suite"));
    const QString From = sxtest::SuiteFolder();
    for (const QString& Sub : {QStringLiteral("encoder"), QStringLiteral("DSPs")}) {
        QDir().mkpath(Folder + Sub);
        // Takes plug-ins and icons alike, as they share a folder; tests remove single files of
        // either kind afterwards.
        for (const QString& File : QDir(From + Sub).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(From + Sub + u'/' + File, Folder + Sub + u'/' + File)) << File.toStdString();
    }
    // EXPECT is used because ASSERT can't return from a function with a result. The macro is
    // joined to the file name at compile time and must end in a separator.
    EXPECT_TRUE(
        QFile::copy(QStringLiteral(QM_TEST_PLUGIN_DIR "Hidden.so"), Folder + QStringLiteral("encoder/Hidden.so")));
    return Folder;
}

// The panel and the dialog's controls lie inside the dialog, clear of one another.
void ExpectTidyLayout(TPluginDialog& Dialog)
{
    // rect() starts at 0,0 and geometry() is relative to a widget's parent, so the two can be
    // compared only for direct children of the dialog.
    const QRect Client = Dialog.rect();
    // The size in dialog units is a lower bound, as the dialog may grow for a larger panel; the
    // panel's position below is exact.
    EXPECT_GE(Client.width(), Dialog.DialogUnitsToPixels(QSize(335, 146)).width());
    EXPECT_GE(Client.height(), Dialog.DialogUnitsToPixels(QSize(335, 146)).height());
    TSxSettingsPanel* Shown = Panel(Dialog);
    ASSERT_NE(Shown, nullptr);
    EXPECT_EQ(Shown->pos(), Dialog.DialogUnitsToPixels(QPoint(17, 30)));
    // Without the direct-children option a label inside the panel could be found in place of the
    // dialog's own.
    auto* Label = Dialog.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(Label, nullptr);
    const std::vector<std::pair<const char*, QWidget*>> Controls = {{"label", Label},
                                                                    {"list", Dialog.DropList()},
                                                                    {"OK", Dialog.OKButton()},
                                                                    {"Cancel", Dialog.CancelButton()},
                                                                    {"panel", Shown}};
    for (size_t i = 0; i < Controls.size(); ++i) {
        const QRect Area = Controls[i].second->geometry();
        EXPECT_TRUE(Client.contains(Area)) << Controls[i].first << " reaches outside the dialog";
        // Starting at i + 1 compares each pair once, ten pairs for five controls. Rectangles that
        // merely touch share no pixel and pass.
        for (size_t j = i + 1; j < Controls.size(); ++j)
            EXPECT_FALSE(Area.intersects(Controls[j].second->geometry()))
                << Controls[i].first << " overlaps " << Controls[j].first;
    }
    // A picture for people to look at, when asked for.
    const QByteArray Shots = qgetenv("QM_DIALOG_SHOTS");
    // The file name joins title and plug-in, such as "Codec settings-FLAC.png". The results of
    // save() are not checked, so a picture that can't be written does not fail the test.
    if (!Shots.isEmpty()) {
        const QString Stem = QFile::decodeName(Shots) + u'/' + Dialog.windowTitle() + u'-' + Dialog.CurrentName();
        Dialog.grab().save(Stem + QStringLiteral(".png"));
        // The open list is a window of its own and is missing from the dialog's picture. It is
        // closed again so that the test's next clicks reach the dialog.
        Dialog.DropList()->showPopup();
        Dialog.DropList()->view()->window()->grab().save(Stem + QStringLiteral("-list.png"));
        Dialog.DropList()->hidePopup();
    }
}

} // namespace

// Cancel, for each dialog and a few plug-ins: the dialog's own texts, the plug-in's panel in a tidy layout, and the
// result 1 with both outputs empty.
struct TCancelCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores; "mp3 (Lame)" would not do.
    const char* Case;
    TDialog Which;
    // Name is also compared with the list's current text, so it must be spelled as the list spells
    // it.
    QString Name, Settings;
    QString Caption, Label;
};

class SettingsDialogCancel : public ::testing::TestWithParam<TCancelCase> {};

TEST_P(SettingsDialogCancel, ShowsThePanelAndReturnsNothing)
{
    const TCancelCase& Case = GetParam();
    QString Name = Case.Name, Settings = Case.Settings;
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        EXPECT_EQ(Dialog.windowTitle(), Case.Caption);
        auto* Label = Dialog.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(Label, nullptr);
        EXPECT_EQ(Label->text(), Case.Label);
        EXPECT_EQ(Dialog.OKButton()->text(), QStringLiteral("OK"));
        EXPECT_EQ(Dialog.CancelButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(Dialog.DropList()->currentText(), Case.Name);
        // Checked apart from the list's text, because the two differ when the loaded encoder is
        // not listed.
        EXPECT_EQ(Dialog.CurrentName(), Case.Name);
        ExpectTidyLayout(Dialog);
        Dialog.CancelButton()->click();
    });
    // The result 1 says that the dialog was shown, not that OK was pressed; only the emptied
    // outputs tell a Cancel.
    EXPECT_EQ(Show(Case.Which, sxtest::SuiteFolder(), Name, Settings), 1);
    EXPECT_TRUE(Driver.Seen());
    EXPECT_EQ(Name, QString());
    EXPECT_EQ(Settings, QString());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, SettingsDialogCancel,
    ::testing::Values(TCancelCase{"CodecFlac", TDialog::Codec, "FLAC", "-8", "Codec settings", "Convert to:"},
                      TCancelCase{"CodecLame", TDialog::Codec, "mp3 (Lame)", "", "Codec settings", "Convert to:"},
                      TCancelCase{"DSPVolume", TDialog::DSP, "Volume", "gain=-3.00", "DSP settings", "DSP module:"},
                      TCancelCase{"DSPReplayGain", TDialog::DSP, "ReplayGain", "", "DSP settings", "DSP module:"}),
    [](const ::testing::TestParamInfo<TCancelCase>& Info) { return std::string(Info.param.Case); });

TEST(SettingsDialog, OKReturnsTheListedNameAndThePanelTextAndStoresIt)
{
    // Named in other letter case: the dialog loads and returns the encoder as the list spells it.
    QString Name = QStringLiteral("flac"), Settings = QStringLiteral("-8");
    QString Seen;
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        EXPECT_EQ(Dialog.DropList()->currentText(), QStringLiteral("FLAC"));
        EXPECT_EQ(PanelText(Dialog), QStringLiteral("-8"));
        SetPanelValue(Dialog, QStringLiteral("-3"));
        // Read before the click, while the panel is still there, and kept outside the lambda for
        // the checks after the call.
        Seen = PanelText(Dialog);
        Dialog.OKButton()->click();
    });
    ASSERT_EQ(SxShowCodecDialog(NoLog, sxtest::SuiteFolder(), Name, Settings), 1);
    EXPECT_EQ(Seen, QStringLiteral("-3"));
    EXPECT_EQ(Name, QStringLiteral("FLAC"));
    EXPECT_EQ(Settings, Seen);
    // The text is looked up under the listed spelling, not under the "flac" that was passed in.
    EXPECT_EQ(SxReadEncoderSettings(QStringLiteral("FLAC")), Seen);
}

TEST(SettingsDialog, SwitchingEncodersKeepsTheTextOfTheOneLeft)
{
    // Gives the second encoder a known text, whatever an earlier test stored for it.
    ASSERT_TRUE(SxWriteEncoderSettings(QStringLiteral("mp3 (Lame)"), QStringLiteral("-V 2")));
    QString Name = QStringLiteral("FLAC"), Settings = QStringLiteral("-8");
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        SetPanelValue(Dialog, QStringLiteral("-4"));
        const QString Left = PanelText(Dialog);
        ASSERT_EQ(Left, QStringLiteral("-4"));

        Choose(Dialog, QStringLiteral("mp3 (Lame)"));
        EXPECT_EQ(Dialog.CurrentName(), QStringLiteral("mp3 (Lame)"));
        // The switch alone stores the text of the encoder left; OK has not been pressed yet.
        EXPECT_EQ(SxReadEncoderSettings(QStringLiteral("FLAC")), Left);
        // A newly chosen encoder starts from its own last text, not from the text the dialog was opened with.
        EXPECT_EQ(PanelText(Dialog), QStringLiteral("-V 2"));
        SetPanelValue(Dialog, QStringLiteral("5"));
        ExpectTidyLayout(Dialog);

        Choose(Dialog, QStringLiteral("FLAC"));
        // Coming back gives the edited "-4", not the "-8" the dialog was opened with.
        EXPECT_EQ(PanelText(Dialog), Left);
        EXPECT_EQ(SxReadEncoderSettings(QStringLiteral("mp3 (Lame)")), QStringLiteral("-V 5"));
        ExpectTidyLayout(Dialog);
        Dialog.OKButton()->click();
    });
    ASSERT_EQ(SxShowCodecDialog(NoLog, sxtest::SuiteFolder(), Name, Settings), 1);
    EXPECT_EQ(Name, QStringLiteral("FLAC"));
    EXPECT_EQ(Settings, QStringLiteral("-4"));
}

TEST(SettingsDialog, CancelAfterSwitchingGivesNothingButKeepsTheTextsLeft)
{
    QString Name = QStringLiteral("Wave"), Settings;
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        Choose(Dialog, QStringLiteral("FLAC"));
        SetPanelValue(Dialog, QStringLiteral("-1"));
        // Leaving FLAC is what stores "-1". The Cancel that follows empties the outputs but does
        // not undo the stored text.
        Choose(Dialog, QStringLiteral("Wave"));
        Dialog.CancelButton()->click();
    });
    ASSERT_EQ(SxShowCodecDialog(NoLog, sxtest::SuiteFolder(), Name, Settings), 1);
    EXPECT_TRUE(Name.isEmpty());
    EXPECT_TRUE(Settings.isEmpty());
    EXPECT_EQ(SxReadEncoderSettings(QStringLiteral("FLAC")), QStringLiteral("-1"));
}

TEST(SettingsDialog, DSPsStartEmptyWhenChosenAndStoreNothing)
{
    QString Name = QStringLiteral("Volume"), Settings = QStringLiteral("gain=-3.00");
    QString ResampleDefaults;
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        EXPECT_EQ(ListedNames(Dialog), (QStringList{"Channel Count", "ReplayGain", "Resample", "Volume"}));
        const QString Given = PanelText(Dialog);
        // Only the start is compared, so the panel may write the number with other decimals than
        // the text it was given.
        EXPECT_TRUE(Given.startsWith(QStringLiteral("gain=-3"))) << Given.toStdString();
        Choose(Dialog, QStringLiteral("Resample"));
        ResampleDefaults = PanelText(Dialog);
        Choose(Dialog, QStringLiteral("Volume"));
        // Volume was opened with a gain of -3 but is now chosen from the list, so it starts from
        // an empty text and shows something else.
        EXPECT_NE(PanelText(Dialog), Given);
        Choose(Dialog, QStringLiteral("Resample"));
        ExpectTidyLayout(Dialog);
        Dialog.OKButton()->click();
    });
    ASSERT_EQ(SxShowDSPDialog(NoLog, sxtest::SuiteFolder(), Name, Settings), 1);
    EXPECT_TRUE(ResampleDefaults.startsWith(QStringLiteral("rate="))) << ResampleDefaults.toStdString();
    EXPECT_EQ(Name, QStringLiteral("Resample"));
    // Resample was chosen twice and left unchanged, so its second panel must show the same
    // defaults as the first.
    EXPECT_EQ(Settings, ResampleDefaults);
    EXPECT_TRUE(SxReadEncoderSettings(QStringLiteral("Volume")).isEmpty());
}

TEST(SettingsDialog, ListsIconsWhereTheyAreAndLeavesOutEncodersWritingIgnore)
{
    const QString Suite = CopySuite();
    ASSERT_TRUE(QFile::remove(Suite + QStringLiteral("encoder/Wave.png")));
    ASSERT_TRUE(QFile::remove(Suite + QStringLiteral("DSPs/Resample.png")));
    for (TDialog Which : {TDialog::Codec, TDialog::DSP}) {
        QString Name = Which == TDialog::Codec ? QStringLiteral("Opus") : QStringLiteral("Volume");
        QString Settings;
        // Built anew in each pass, because its timer fires once and serves one dialog.
        TDialogDriver Driver([&](TPluginDialog& Dialog) {
            const QStringList Names = ListedNames(Dialog);
            if (Which == TDialog::Codec) {
                // Hidden.so is in the folder but not in the list. "mp3 (Lame)" comes last because
                // lower-case letters sort after capitals.
                EXPECT_EQ(Names, (QStringList{"FLAC", "Ogg Vorbis", "Opus", "Wave", "mp3 (Lame)"}));
            }
            for (int i = 0; i < Names.size(); ++i) {
                // One condition serves both dialogs, as Wave appears only among the encoders and
                // Resample only among the DSPs.
                const bool IconRemoved = Names[i] == QStringLiteral("Wave") || Names[i] == QStringLiteral("Resample");
                EXPECT_EQ(Dialog.DropList()->HasIcon(i), !IconRemoved) << Names[i].toStdString();
            }
            Dialog.OKButton()->click();
        });
        EXPECT_EQ(Show(Which, Suite, Name, Settings), 1);
        EXPECT_TRUE(Driver.Seen());
    }
}

TEST(SettingsDialog, AnUnlistedEncoderShowsItsPanelWithTheFirstItemSelected)
{
    const QString Suite = CopySuite();
    QString Name = QStringLiteral("Hidden"), Settings = QStringLiteral("anything at all");
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        EXPECT_EQ(Dialog.DropList()->FindText(QStringLiteral("Hidden")), -1);
        // The list rests on its first item although the panel belongs to Hidden, so OK must return
        // the loaded encoder and not the selected text.
        EXPECT_EQ(Dialog.DropList()->currentIndex(), 0);
        EXPECT_EQ(Dialog.CurrentName(), QStringLiteral("Hidden"));
        EXPECT_EQ(PanelText(Dialog), QStringLiteral("anything at all"));
        ExpectTidyLayout(Dialog);
        Dialog.OKButton()->click();
    });
    ASSERT_EQ(SxShowCodecDialog(NoLog, Suite, Name, Settings), 1);
    EXPECT_EQ(Name, QStringLiteral("Hidden"));
    EXPECT_EQ(Settings, QStringLiteral("anything at all"));
}

TEST(SettingsDialog, APlugInThatDoesNotLoadIsRefused)
{
    // Given: no dialog at all, result 0, both outputs empty.
    for (TDialog Which : {TDialog::Codec, TDialog::DSP}) {
        QString Name = QStringLiteral("No such plug-in"), Settings = QStringLiteral("-8");
        // With no dialog there is no event loop, so the callback never runs and goes away with the
        // driver at the end of the pass.
        TDialogDriver Driver([](TPluginDialog&) {});
        EXPECT_EQ(Show(Which, sxtest::SuiteFolder(), Name, Settings), 0);
        EXPECT_FALSE(Driver.Seen());
        EXPECT_TRUE(Name.isEmpty());
        EXPECT_TRUE(Settings.isEmpty());
    }

    // Chosen in the list but gone since: the previous choice stays, with its panel and text.
    const QString Suite = CopySuite();
    QString Name = QStringLiteral("FLAC"), Settings = QStringLiteral("-8");
    TDialogDriver Driver([&](TPluginDialog& Dialog) {
        // Removed while the dialog is up, so the list still offers Opus and loading fails only
        // when it is chosen.
        ASSERT_TRUE(QFile::remove(Suite + QStringLiteral("encoder/Opus.so")));
        SetPanelValue(Dialog, QStringLiteral("-2"));
        Choose(Dialog, QStringLiteral("Opus"));
        EXPECT_EQ(Dialog.DropList()->currentText(), QStringLiteral("FLAC"));
        EXPECT_EQ(Dialog.CurrentName(), QStringLiteral("FLAC"));
        // The edited "-2" must survive the failed switch; the "-8" from the start would mean that
        // the panel had been loaded again.
        EXPECT_EQ(PanelText(Dialog), QStringLiteral("-2"));
        Dialog.OKButton()->click();
    });
    ASSERT_EQ(SxShowCodecDialog(NoLog, Suite, Name, Settings), 1);
    EXPECT_EQ(Name, QStringLiteral("FLAC"));
    EXPECT_EQ(Settings, QStringLiteral("-2"));
}

TEST(SettingsDialog, RefusedOffTheWindowThread)
{
    int Fds[2];
    // Non-blocking, because this process keeps the writing end open: with nothing written, a
    // blocking read would wait for ever, while this one returns -1.
    ASSERT_EQ(pipe2(Fds, O_CLOEXEC | O_NONBLOCK), 0);
    const SX_MESSAGE_LOG Log{Fds[1], 0, 0};
    // Start values that neither call is expected to return, so a 0 must come from the calls.
    int32_t Codec = -1, DSP = -1;
    std::thread Other([&] {
        QString Name = QStringLiteral("FLAC"), Settings;
        Codec = SxShowCodecDialog(Log, sxtest::SuiteFolder(), Name, Settings);
        Name = QStringLiteral("Volume");
        DSP = SxShowDSPDialog(Log, sxtest::SuiteFolder(), Name, Settings);
    });
    // Joining first makes both results and whatever was logged visible here without a race.
    Other.join();
    EXPECT_EQ(Codec, 0);
    EXPECT_EQ(DSP, 0);
    char Buffer[4096];
    const ssize_t Got = read(Fds[0], Buffer, sizeof Buffer);
    EXPECT_GT(Got, 0) << "no error line";
    close(Fds[0]);
    close(Fds[1]);
}
