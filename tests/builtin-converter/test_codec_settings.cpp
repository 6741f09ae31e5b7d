// The encoders' settings panels and the codec dialog of the built-in converter library: settings strings read and
// written back, value tables and labels, mode switching, the dialog's choice of encoder, and the dialog exports of
// the real libbasstessaro.so driven as a user would (the modal windows are answered from a timer), including calls
// from a thread that owns no windows.
//
// The panels are tested through their classes (linked from the library's static part); the exports through the
// shared library itself, which holds its own copies of those classes, so its windows are found by their controls.

#include "CodecSettingsDialog.h"
#include "ConverterAPI.h"
#include "FlacSettingsPanel.h"
#include "Mp3SettingsPanel.h"
#include "OggSettingsPanel.h"
#include "VendorAddress.h"
#include "WaveSettingsPanel.h"
#include "testutils.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The factory is called without a parent, so the returned pointer is the panel's sole owner. An
// encoder the factory does not know gives null, as the check with "opus" shows, so a caller unsure
// of the name has to test the result before using it. Names are passed in lower case.
std::unique_ptr<TSettingsPanel> MakePanel(const QString& Codec)
{
    return std::unique_ptr<TSettingsPanel>(TSettingsPanel::Create(Codec, nullptr));
}

// The visible texts of a panel's labels, in creation order.
QStringList LabelTexts(const QWidget* Widget)
{
    QStringList texts;
    // The search goes through all levels below the widget, so labels nested in other controls are
    // listed too.
    for (const QLabel* label : Widget->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// Gives the first button at any depth whose text matches exactly, or null. The text includes the
// mnemonic sign, so the dialog's buttons are found as "&OK" and "&Cancel". Push buttons and radio
// buttons share the base class, so one search serves both.
QAbstractButton* ButtonWithText(const QWidget* Widget, const QString& Text)
{
    for (QAbstractButton* button : Widget->findChildren<QAbstractButton*>())
        if (button->text() == Text)
            return button;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Settings strings read by a panel and written back

struct TSettingsCase {
    // Used as the suffix of the generated test name, so it must be unique within the table and
    // hold only letters, digits and underscores; the test framework rejects anything else.
    const char* Name;
    const char* Codec; // lower-cased encoder name
    const char* In;
    // The normalized form of In. It has to be a fixed point: the same test feeds it to a second
    // panel and expects it back unchanged.
    const char* Out;
};

class PanelSettingsTest : public ::testing::TestWithParam<TSettingsCase> {};

TEST_P(PanelSettingsTest, ReadAndWrittenBack)
{
    const TSettingsCase& row = GetParam();
    const auto panel = MakePanel(QLatin1String(row.Codec));
    // A null panel has to end the test here, because the next line dereferences it.
    ASSERT_TRUE(panel);
    panel->SetSettings(QString::fromUtf8(row.In));
    EXPECT_EQ(panel->Settings(), QString::fromUtf8(row.Out));
    // What a panel writes, it reads back unchanged.
    const auto again = MakePanel(QLatin1String(row.Codec));
    // A second, fresh panel does the rereading. Feeding the string back to the first one would
    // prove little, since that panel already holds the values.
    again->SetSettings(panel->Settings());
    EXPECT_EQ(again->Settings(), QString::fromUtf8(row.Out));
}

// The rows share one rule: a value missing from its mode's table falls back to that mode's
// default, while the mode itself stays. So "-V 3.7" becomes "-V 4", "--abr 150" becomes "--abr
// 160" and the Ogg bitrate 1000 becomes 128. Unknown rates or channels drop their token, which
// means same as source. Options of another encoder are ignored but the shared -freq and -channels
// tokens are still taken. The Wave panel writes nothing but these tokens, each with its leading
// space.
INSTANTIATE_TEST_SUITE_P(
    Panels, PanelSettingsTest,
    ::testing::Values(
        TSettingsCase{"Mp3EmptyIsCbr160", "mp3 (lame)", "", "-b 160"},
        TSettingsCase{"Mp3Abr128With44100", "mp3 (lame)", "--abr 128 -freq=\"44100\"", "--abr 128 -freq=\"44100\""},
        TSettingsCase{"Mp3VbrNotInTableIsDefault", "mp3 (lame)", "-V 3.7", "-V 4"},
        TSettingsCase{"Mp3VbrWithoutValue", "mp3 (lame)", "-V", "-V 4"},
        TSettingsCase{"Mp3VbrBestMono", "mp3 (lame)", "-V 0 -channels=\"mono\"", "-V 0 -channels=\"mono\""},
        TSettingsCase{"Mp3VbrHalfStep", "mp3 (lame)", "-V 2.5", "-V 2.5"},
        TSettingsCase{"Mp3AbrWithoutValue", "mp3 (lame)", "--abr", "--abr 160"},
        TSettingsCase{"Mp3AbrNotInTable", "mp3 (lame)", "--abr 150", "--abr 160"},
        TSettingsCase{"Mp3CbrAllTokens", "mp3 (lame)", "-b 320 -freq=\"48000\" -channels=\"stereo\"",
                      "-b 320 -freq=\"48000\" -channels=\"stereo\""},
        TSettingsCase{"Mp3CbrNotInTable", "mp3 (lame)", "-b 999", "-b 160"},
        TSettingsCase{"Mp3LowerCaseVIsNoVbr", "mp3 (lame)", "-v 2", "-b 160"},
        TSettingsCase{"Mp3RateNotListedIsSource", "mp3 (lame)", "-b 128 -freq=\"22050\"", "-b 128"},
        TSettingsCase{"Mp3TokensTrimmedAnyCase", "mp3 (lame)", "-b 64 -freq=\" 32000 \" -channels=\" Mono \"",
                      "-b 64 -freq=\"32000\" -channels=\"mono\""},
        TSettingsCase{"Mp3UnknownChannels", "mp3 (lame)", "-b 64 -channels=\"quad\"", "-b 64"},
        TSettingsCase{"OggEmptyIsVbr04", "ogg vorbis", "", "-q=\"0.4\""},
        TSettingsCase{"OggVbr", "ogg vorbis", "-q=\"0.7\"", "-q=\"0.7\""},
        TSettingsCase{"OggVbrLowest", "ogg vorbis", "-q=\"-0.1\" -freq=\"32000\"", "-q=\"-0.1\" -freq=\"32000\""},
        TSettingsCase{"OggVbrNotInTable", "ogg vorbis", "-q=\"4\"", "-q=\"0.4\""},
        TSettingsCase{"OggVbrEmptyValue", "ogg vorbis", "-q=\"\"", "-q=\"0.4\""},
        TSettingsCase{"OggAbr", "ogg vorbis", "-b=\"192\"", "-b=\"192\""},
        TSettingsCase{"OggAbrNotInTable", "ogg vorbis", "-b=\"1000\"", "-b=\"128\""},
        TSettingsCase{"OggCbrWithTokens", "ogg vorbis", "--managed -b=\"96\" -freq=\"32000\" -channels=\"stereo\"",
                      "--managed -b=\"96\" -freq=\"32000\" -channels=\"stereo\""},
        TSettingsCase{"OggReadsMp3CbrAsAbr160", "ogg vorbis", "-b 128", "-b=\"160\""},
        TSettingsCase{"OggReadsMp3VbrAsItsDefault", "ogg vorbis", "-V 2 -channels=\"mono\"",
                      "-q=\"0.4\" -channels=\"mono\""},
        TSettingsCase{"FlacEmptyIsLevel5", "flac", "", "-5"}, TSettingsCase{"FlacBest", "flac", "-8", "-8"},
        TSettingsCase{"FlacFastWithTokens", "flac", "-0 -freq=\"44100\" -channels=\"stereo\"",
                      "-0 -freq=\"44100\" -channels=\"stereo\""},
        TSettingsCase{"FlacLevelNotOnSlider", "flac", "-9", "-5"},
        TSettingsCase{"FlacReadsOggSettings", "flac", "-q=\"0.7\" -freq=\"48000\"", "-5 -freq=\"48000\""},
        TSettingsCase{"WaveEmpty", "wave", "", ""},
        TSettingsCase{"WaveBothTokens", "wave", " -freq=\"48000\" -channels=\"mono\"",
                      " -freq=\"48000\" -channels=\"mono\""},
        TSettingsCase{"WaveKeepsOnlyTheTokens", "wave", "-b 128 -freq=\"32000\"", " -freq=\"32000\""}),
    [](const ::testing::TestParamInfo<TSettingsCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------
// Value labels and the slider

struct TLabelCase {
    const char* Name;
    const char* Codec;
    const char* Settings;
    // Compared with the whole text of a label, not a part of it, so the spacing before the bracket
    // counts.
    const char* Label;
};

class PanelLabelTest : public ::testing::TestWithParam<TLabelCase> {};

TEST_P(PanelLabelTest, ShowsTheValue)
{
    const TLabelCase& row = GetParam();
    const auto panel = MakePanel(QLatin1String(row.Codec));
    panel->SetSettings(QString::fromUtf8(row.Settings));
    // When no label matches, the failure message lists all the label texts, which shows what the
    // panel displayed instead.
    EXPECT_TRUE(LabelTexts(panel.get()).contains(QString::fromUtf8(row.Label)))
        << LabelTexts(panel.get()).join(QLatin1String(" | ")).toStdString();
}

// The estimate belongs to the quality step: in the MP3 rows -V 9 shows 70kbps, -V 5.5 shows
// 125kbps and -V 0 shows 240kbps. The Ogg label also writes "-V" before the quality, although its
// settings string uses -q. FLAC names levels 0, 5 and 8; level 3 stands for those shown as a bare
// number.
INSTANTIATE_TEST_SUITE_P(
    Panels, PanelLabelTest,
    ::testing::Values(TLabelCase{"Mp3VbrDefault", "mp3 (lame)", "-V 4",
                                 "Variable bitrate quality: -V 4   [estimated bitrate: 160kbps]"},
                      TLabelCase{"Mp3VbrLowest", "mp3 (lame)", "-V 9",
                                 "Variable bitrate quality: -V 9   [estimated bitrate: 70kbps]"},
                      TLabelCase{"Mp3VbrHighest", "mp3 (lame)", "-V 0",
                                 "Variable bitrate quality: -V 0   [estimated bitrate: 240kbps]"},
                      TLabelCase{"Mp3VbrMiddle", "mp3 (lame)", "-V 5.5",
                                 "Variable bitrate quality: -V 5.5   [estimated bitrate: 125kbps]"},
                      TLabelCase{"Mp3Abr", "mp3 (lame)", "--abr 224", "Average bitrate: 224kbps"},
                      TLabelCase{"Mp3Cbr", "mp3 (lame)", "-b 32", "Constant bitrate: 32kbps"},
                      TLabelCase{"OggVbrDefault", "ogg vorbis", "",
                                 "Variable bitrate quality: -V 0.4   [estimated bitrate: 128kbps]"},
                      TLabelCase{"OggVbrHighest", "ogg vorbis", "-q=\"1\"",
                                 "Variable bitrate quality: -V 1   [estimated bitrate: 500kbps]"},
                      TLabelCase{"OggAbr", "ogg vorbis", "-b=\"350\"", "Average bitrate: 350kbps"},
                      TLabelCase{"OggCbr", "ogg vorbis", "--managed -b=\"48\"", "Constant bitrate: 48kbps"},
                      TLabelCase{"FlacFast", "flac", "-0", "Encoding: 0 (fast)"},
                      TLabelCase{"FlacDefault", "flac", "", "Encoding: 5 (default)"},
                      TLabelCase{"FlacBest", "flac", "-8", "Encoding: 8 (best)"},
                      TLabelCase{"FlacUnnamed", "flac", "-3", "Encoding: 3"}),
    [](const ::testing::TestParamInfo<TLabelCase>& info) { return std::string(info.param.Name); });

TEST(PanelSlider, RangesDefaultsAndMovesFollowTheTables)
{
    struct TRow {
        const char* Codec;
        const char* Settings;
        // The highest slider position, which is one less than the number of entries in the mode's
        // table.
        int Maximum;
        int Position;
        int MoveTo;
        const char* After;
    };
    // MP3 quality runs backwards in half steps: position 0 is -V 9 and position 18 is -V 0, so -V
    // 4 sits at (9 - 4) * 2 = 10. Ogg quality rises by tenths from -0.1, which puts 0.4 at
    // position 5 and 1 at position 11. The bitrate modes start at the lowest rate, and FLAC's
    // position is the level itself.
    const TRow rows[] = {
        {"mp3 (lame)", "-V 4", 18, 10, 0, "-V 9"},
        {"mp3 (lame)", "-V 4", 18, 10, 18, "-V 0"},
        {"mp3 (lame)", "--abr 160", 13, 9, 13, "--abr 320"},
        {"mp3 (lame)", "-b 160 -channels=\"mono\"", 13, 9, 0, "-b 32 -channels=\"mono\""},
        {"ogg vorbis", "", 11, 5, 0, "-q=\"-0.1\""},
        {"ogg vorbis", "-b=\"128\"", 11, 5, 11, "-b=\"500\""},
        {"ogg vorbis", "--managed -b=\"128\"", 11, 5, 6, "--managed -b=\"160\""},
        {"flac", "", 8, 5, 8, "-8"},
        {"flac", "-freq=\"48000\"", 8, 5, 1, "-1 -freq=\"48000\""},
    };
    for (const TRow& row : rows) {
        const auto panel = MakePanel(QLatin1String(row.Codec));
        panel->SetSettings(QString::fromUtf8(row.Settings));
        auto* slider = panel->findChild<QSlider*>();
        // The panel class is not asked for its slider; it is found as the one control of its type,
        // so a second slider in a panel would make this lookup ambiguous.
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->minimum(), 0) << row.Codec << " " << row.Settings;
        EXPECT_EQ(slider->maximum(), row.Maximum) << row.Codec << " " << row.Settings;
        EXPECT_EQ(slider->value(), row.Position) << row.Codec << " " << row.Settings;
        // Each row moves to a position other than the current one. Setting a slider to the value
        // it already has emits no change signal and would prove nothing about the panel following
        // it.
        slider->setValue(row.MoveTo);
        // Only the value may change with the slider: the mode and the -freq and -channels tokens
        // have to come through as they were.
        EXPECT_EQ(panel->Settings(), QString::fromUtf8(row.After)) << row.Codec << " " << row.Settings;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Mode switching with the radio buttons

TEST(PanelTarget, SwitchingKeepsTheValueTheNewTableHolds)
{
    struct TRow {
        const char* Codec;
        const char* Settings;
        const char* Button;
        const char* After;
    };
    // ABR and CBR take over each other's bitrate, so "-b 128" turns into "--abr 128". Between a
    // quality and a bitrate nothing can be carried over, and the new mode starts at its default:
    // Ogg "-q=0.9" switched to ABR gives 128, not a rate near the old estimate. The row with "-V
    // 2" clicks the button that is already checked and must not reset the value.
    const TRow rows[] = {
        {"mp3 (lame)", "-V 4", "Constant bitrate CBR", "-b 160"},
        {"mp3 (lame)", "-b 128", "Average bitrate (ABR)", "--abr 128"},
        {"mp3 (lame)", "--abr 320 -freq=\"32000\"", "Constant bitrate CBR", "-b 320 -freq=\"32000\""},
        {"mp3 (lame)", "-b 128", "Variable bitrate (VBR)", "-V 4"},
        {"mp3 (lame)", "-V 2", "Variable bitrate (VBR)", "-V 2"},
        {"ogg vorbis", "-b=\"192\"", "Constant bitrate CBR", "--managed -b=\"192\""},
        {"ogg vorbis", "--managed -b=\"64\"", "Average bitrate (ABR)", "-b=\"64\""},
        {"ogg vorbis", "-b=\"64\"", "Variable bitrate (VBR)", "-q=\"0.4\""},
        {"ogg vorbis", "-q=\"0.9\"", "Average bitrate (ABR)", "-b=\"128\""},
    };
    for (const TRow& row : rows) {
        const auto panel = MakePanel(QLatin1String(row.Codec));
        panel->SetSettings(QString::fromUtf8(row.Settings));
        QAbstractButton* button = ButtonWithText(panel.get(), QLatin1String(row.Button));
        ASSERT_TRUE(button) << row.Button;
        // A click goes through the same signals as a user's mouse, which setting the checked state
        // directly would only partly do.
        button->click();
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(panel->Settings(), QString::fromUtf8(row.After)) << row.Codec << " " << row.Settings;
    }
}

TEST(PanelTarget, ReadingChecksTheModesButton)
{
    // An empty string means constant bitrate for MP3, so the first row also covers the default
    // mode.
    const std::pair<const char*, const char*> rows[] = {
        {"", "Constant bitrate CBR"},
        {"-V 3", "Variable bitrate (VBR)"},
        {"--abr 96", "Average bitrate (ABR)"},
    };
    // One panel reads all rows in turn, so each string has to move the check mark away from the
    // mode left by the row before.
    const auto panel = MakePanel(QStringLiteral("mp3 (lame)"));
    for (const auto& [settings, button] : rows) {
        panel->SetSettings(QLatin1String(settings));
        EXPECT_TRUE(ButtonWithText(panel.get(), QLatin1String(button))->isChecked()) << settings;
    }
    // Settings the Ogg panel cannot read leave its mode and value as they were.
    const auto ogg = MakePanel(QStringLiteral("ogg vorbis"));
    // The first string sets a mode and a value that are not the defaults. Otherwise an unchanged
    // panel could not be told from one that was reset.
    ogg->SetSettings(QStringLiteral("--managed -b=\"256\""));
    ogg->SetSettings(QStringLiteral("-V 2 -freq=\"44100\""));
    // Only the mode and value survive the unreadable string; its sample rate is still applied. On
    // a fresh panel the same "-V 2" ends as the default quality 0.4 for the same reason: nothing
    // replaces the starting state.
    EXPECT_EQ(ogg->Settings(), QStringLiteral("--managed -b=\"256\" -freq=\"44100\""));
    EXPECT_TRUE(ButtonWithText(ogg.get(), QStringLiteral("Constant bitrate CBR"))->isChecked());
}

// ---------------------------------------------------------------------------------------------------------------
// The lists, captions and sizes

TEST(PanelLists, ItemsCaptionsAndTokens)
{
    struct TRow {
        const char* Codec;
        const char* Caption;
        int Width;
    };
    const TRow rows[] = {
        {"mp3 (lame)", "MP3 Lame", 450}, {"ogg vorbis", "OGG", 450}, {"flac", "FLAC", 450}, {"wave", "WAVE", 452}};
    for (const TRow& row : rows) {
        const auto panel = MakePanel(QLatin1String(row.Codec));
        EXPECT_EQ(panel->size(), QSize(row.Width, 128)) << row.Codec;
        const QStringList labels = LabelTexts(panel.get());
        EXPECT_TRUE(labels.contains(QLatin1String(row.Caption)))
            << row.Codec << ": " << labels.join(u'\n').toStdString();
        EXPECT_TRUE(labels.contains(QStringLiteral("Sample rate:")) && labels.contains(QStringLiteral("Channels:")))
            << labels.join(u'\n').toStdString();
        const QList<QComboBox*> lists = panel->findChildren<QComboBox*>();
        ASSERT_EQ(lists.size(), 2);
        QStringList rates, channels;
        for (int i = 0; i < lists[0]->count(); ++i)
            rates << lists[0]->itemText(i);
        for (int i = 0; i < lists[1]->count(); ++i)
            channels << lists[1]->itemText(i);
        EXPECT_EQ(rates, QStringList({QStringLiteral("Same as source"), QStringLiteral("32000 kHz"),
                                      QStringLiteral("44100 kHz"), QStringLiteral("48000 kHz")}));
        EXPECT_EQ(channels,
                  QStringList({QStringLiteral("Same as source"), QStringLiteral("Mono"), QStringLiteral("Stereo")}));

        panel->SetSettings(QString());
        const QString plain = panel->Settings();
        lists[0]->setCurrentIndex(3);
        lists[1]->setCurrentIndex(1);
        EXPECT_EQ(panel->Settings(), plain + QStringLiteral(" -freq=\"48000\" -channels=\"mono\"")) << row.Codec;
        lists[0]->setCurrentIndex(1);
        lists[1]->setCurrentIndex(2);
        EXPECT_EQ(panel->Settings(), plain + QStringLiteral(" -freq=\"32000\" -channels=\"stereo\"")) << row.Codec;
    }
    const auto flac = MakePanel(QStringLiteral("flac"));
    for (const char* end : {"Fast", "Best"}) {
        const QList<QLabel*> labels = flac->findChildren<QLabel*>();
        const auto found = std::find_if(labels.begin(), labels.end(),
                                        [&](const QLabel* label) { return label->text() == QLatin1String(end); });
        ASSERT_NE(found, labels.end()) << end;
        EXPECT_FALSE((*found)->isEnabled()) << end;
    }
    EXPECT_FALSE(MakePanel(QStringLiteral("opus")));
}

// ---------------------------------------------------------------------------------------------------------------
// The dialog itself

std::unique_ptr<TCodecSettingsDialog> MakeDialog(const QString& Compression, const QString& Settings)
{
    // The order of adding fixes the list indexes used by the tests below: 0 is MP3, 1 is FLAC, 2
    // is Ogg Vorbis. The encoder and settings are handed over before show, which is when the
    // dialog selects the entry and creates the panel.
    auto form = std::make_unique<TCodecSettingsDialog>();
    for (const char* codec : {"mp3 (Lame)", "Flac", "ogg vorbis"})
        form->AddCodec(QLatin1String(codec));
    form->SetCompression(Compression);
    form->SetSettings(Settings);
    return form;
}

TEST(CodecSettingsDialog, ShowSelectsTheEncoderAndItsPanel)
{
    struct TRow {
        const char* Compression;
        const char* Selected;
        const char* PanelClass;
    };
    // The name is matched without regard to case, and the list keeps its own spelling: "FLAC"
    // selects "Flac". An unknown or empty name selects the first entry.
    const TRow rows[] = {
        {"opus", "mp3 (Lame)", "TMp3SettingsPanel"},
        {"", "mp3 (Lame)", "TMp3SettingsPanel"},
        {"FLAC", "Flac", "TFlacSettingsPanel"},
        {"Ogg Vorbis", "ogg vorbis", "TOggSettingsPanel"},
    };
    for (const TRow& row : rows) {
        const auto form = MakeDialog(QLatin1String(row.Compression), QStringLiteral("-V 2"));
        // Shown without its own event loop, so the test keeps control and can look at the open
        // dialog before ending it with done.
        form->show();
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Codec settings"));
        EXPECT_EQ(form->size(), QSize(482, 234));
        EXPECT_EQ(form->findChild<QComboBox*>()->currentText(), QLatin1String(row.Selected)) << row.Compression;
        ASSERT_TRUE(form->Panel()) << row.Compression;
        // Compares the class name from the meta object, so the panel headers' types are not needed
        // for a cast.
        EXPECT_STREQ(form->Panel()->metaObject()->className(), row.PanelClass);
        // The panel is a direct child of the dialog, so its position is in the dialog's
        // coordinates.
        EXPECT_EQ(form->Panel()->parentWidget(), form.get());
        EXPECT_EQ(form->Panel()->pos(), QPoint(20, 40));
        EXPECT_TRUE(form->Panel()->isVisible());
        form->done(TCodecSettingsDialog::ModalResultCancel);
        EXPECT_FALSE(form->Panel()) << "the panel goes with the dialog";
    }
}

TEST(CodecSettingsDialog, EveryPanelStartsFromTheCallersString)
{
    const auto form = MakeDialog(QStringLiteral("ogg vorbis"), QStringLiteral("-q=\"0.7\" -freq=\"48000\""));
    form->show();
    ASSERT_TRUE(form->Panel());
    EXPECT_EQ(form->Panel()->Settings(), QStringLiteral("-q=\"0.7\" -freq=\"48000\""));
    auto* list = form->findChild<QComboBox*>();
    // A guarded pointer turns null when its object is destroyed, so the check below can see the
    // release without touching freed memory.
    QPointer<TSettingsPanel> first = form->Panel();
    list->setCurrentIndex(1);
    EXPECT_TRUE(first.isNull()) << "the panel of the encoder left is freed";
    ASSERT_TRUE(form->Panel());
    EXPECT_STREQ(form->Panel()->metaObject()->className(), "TFlacSettingsPanel");
    // FLAC cannot read "-q" and starts at level 5, but the sample rate of the caller's string
    // reaches it.
    EXPECT_EQ(form->Panel()->Settings(), QStringLiteral("-5 -freq=\"48000\""));
    // Returning to an encoder builds a panel anew. The MP3 panel finds no option of its own in the
    // Ogg string, so it shows its default of 160 with the caller's rate.
    list->setCurrentIndex(0);
    EXPECT_EQ(form->Panel()->Settings(), QStringLiteral("-b 160 -freq=\"48000\""));
}

TEST(CodecSettingsDialog, OKTakesTheChoiceAndCancelKeepsTheOldOne)
{
    // The spelling differs from the list entry on purpose: after Cancel the caller's own spelling
    // has to come back, not the one from the list.
    const auto form = MakeDialog(QStringLiteral("MP3 (LAME)"), QStringLiteral("-V 2"));
    form->show();
    form->findChild<QComboBox*>()->setCurrentIndex(2);
    // The button is looked up in the current panel, so this must follow the change of encoder; the
    // earlier panel is gone by then.
    ButtonWithText(form->Panel(), QStringLiteral("Average bitrate (ABR)"))->click();
    ButtonWithText(form.get(), QStringLiteral("&Cancel"))->click();
    EXPECT_EQ(form->result(), TCodecSettingsDialog::ModalResultCancel);
    EXPECT_EQ(form->Compression(), QStringLiteral("MP3 (LAME)"));
    EXPECT_EQ(form->Settings(), QStringLiteral("-V 2"));

    // The second show starts from the kept strings, so nothing of the cancelled choice is left in
    // the list.
    form->show();
    EXPECT_EQ(form->findChild<QComboBox*>()->currentText(), QStringLiteral("mp3 (Lame)"));
    form->findChild<QComboBox*>()->setCurrentIndex(2);
    ButtonWithText(form->Panel(), QStringLiteral("Average bitrate (ABR)"))->click();
    ButtonWithText(form.get(), QStringLiteral("&OK"))->click();
    EXPECT_EQ(form->result(), TCodecSettingsDialog::ModalResultOK);
    EXPECT_EQ(form->Compression(), QStringLiteral("ogg vorbis"));
    // Ogg cannot read "-V 2" and starts in quality mode; the click on ABR then brings that mode's
    // default, 128. The string is taken over before the panel is freed, as the null panel checked
    // next shows.
    EXPECT_EQ(form->Settings(), QStringLiteral("-b=\"128\""));
    EXPECT_FALSE(form->Panel());
}

// ---------------------------------------------------------------------------------------------------------------
// The exports of the real library

// Far beyond any normal run; only keeps a broken library from hanging the test program.
constexpr qint64 DeadlineMs = 60000;

// Lets a unique pointer to void own an instance handle. The deleter is not called for a null
// handle, so a failed creation needs no special case.
struct TInstanceDeleter {
    void operator()(void* Handle) const { DACDestroy(Handle); }
};
using TInstance = std::unique_ptr<void, TInstanceDeleter>;

TInstance NewInstance()
{
    return TInstance(DACCreate());
}

// The result points into the string's own buffer and is valid only while that string lives and
// stays unchanged. Passing a temporary directly in a call is fine, as it lives until the call's
// full expression ends; keeping the pointer for a later statement is not.
const char16_t* U16(const QString& Text)
{
    return reinterpret_cast<const char16_t*>(Text.utf16());
}

// A zero-filled output buffer of a capacity class.
struct TOutput {
    // Capacities are given in bytes, the buffer counts 16-bit units: 100 bytes make 50 units. The
    // zero fill makes an untouched buffer read as an empty string.
    explicit TOutput(int CapacityBytes) : Units(size_t(CapacityBytes) / 2, 0) {}
    char16_t* Text() { return Units.data(); }
    // Reads up to the first zero unit, so the text has to be terminated within the buffer.
    QString Value() const { return QString::fromUtf16(Units.data()); }
    std::vector<char16_t> Units;
};

// Answers the next modal window the library opens: Answer runs once it is up, then whatever is still open is closed
// so a failing check cannot leave the test waiting. True when a modal window came.
class TModalAnswer {
public:
    // Must be created before the call that opens the window, since that call blocks. The timer
    // then fires inside the event loop the modal window runs, on the same thread.
    explicit TModalAnswer(std::function<void(QWidget*)> Answer) : FAnswer(std::move(Answer))
    {
        FClock.start();
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Check(); });
        FTimer.start();
    }
    bool Came() const { return FCame; }

private:
    void Check()
    {
        // Null until the window is up; the check is simply repeated at the next tick, 5 ms later.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            // Past the deadline the polling stops, and a call that never opened a window leaves
            // Came false for the test to report.
            if (FClock.elapsed() > DeadlineMs)
                FTimer.stop();
            return;
        }
        // Stopped before the answer runs, because the answer may process events itself and a
        // further tick would then answer the same window twice.
        FTimer.stop();
        FCame = true;
        FAnswer(modal);
        // The answer may have closed or even destroyed the window, so the old pointer is only
        // compared here and used only if it is still the active modal window.
        if (QApplication::activeModalWidget() == modal)
            modal->close();
    }

    std::function<void(QWidget*)> FAnswer;
    QTimer FTimer;
    QElapsedTimer FClock;
    bool FCame = false;
};

TEST(CodecSettingsExports, ShowSettingsOKAndCancel)
{
    struct TRow {
        const char* Name;
        const char* Codec;
        const char* Settings;
        int Choose;         // list index to choose, -1 to keep
        const char* Press;  // "&OK" or "&Cancel"
        const char* Listed; // the list's selection when the dialog opened
        const char* RetCodec;
        const char* RetSettings;
    };
    // OK returns the list's spelling of the encoder, so "FLAC" comes back as "Flac" and the
    // unknown "opus" as the preselected "mp3 (Lame)", with "-b 128" read by that panel. Moving
    // from MP3 to Ogg loses "-V 2" but keeps the mono token. Cancel leaves both outputs empty.
    const TRow rows[] = {
        {"unknown encoder", "opus", "-b 128", -1, "&OK", "mp3 (Lame)", "mp3 (Lame)", "-b 128"},
        {"case of the name", "FLAC", "-8", -1, "&OK", "Flac", "Flac", "-8"},
        {"another encoder", "mp3 (Lame)", "-V 2 -channels=\"mono\"", 2, "&OK", "mp3 (Lame)", "ogg vorbis",
         "-q=\"0.4\" -channels=\"mono\""},
        {"cancel", "ogg vorbis", "-q=\"0.7\"", 1, "&Cancel", "ogg vorbis", "", ""},
    };
    const TInstance instance = NewInstance();
    for (const TRow& row : rows) {
        QStringList listed;
        QString selected, title;
        // The lambda writes to the locals by reference, which works because the export returns
        // only after the window is closed, and the answer object ends with the loop pass.
        TModalAnswer answer([&](QWidget* Dialog) {
            title = Dialog->windowTitle();
            auto* list = Dialog->findChild<QComboBox*>();
            if (!list)
                return;
            for (int i = 0; i < list->count(); ++i)
                listed << list->itemText(i);
            selected = list->currentText();
            if (row.Choose >= 0)
                list->setCurrentIndex(row.Choose);
            if (QAbstractButton* button = ButtonWithText(Dialog, QLatin1String(row.Press)))
                button->click();
        });
        TOutput codec(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
        // Returns 1 for OK and for Cancel alike; a caller tells them apart by the empty encoder
        // name.
        EXPECT_EQ(DACShowSettings(instance.get(), U16(QLatin1String(row.Codec)), U16(QString::fromUtf8(row.Settings)),
                                  codec.Text(), settings.Text()),
                  1)
            << row.Name;
        // Checked first, since without a window the collected title and list would be empty and
        // the checks below would fail for a misleading reason.
        ASSERT_TRUE(answer.Came()) << row.Name;
        EXPECT_EQ(title, QStringLiteral("Codec settings"));
        EXPECT_EQ(listed,
                  QStringList({QStringLiteral("mp3 (Lame)"), QStringLiteral("Flac"), QStringLiteral("ogg vorbis")}));
        EXPECT_EQ(selected, QLatin1String(row.Listed)) << row.Name;
        EXPECT_EQ(codec.Value(), QLatin1String(row.RetCodec)) << row.Name;
        EXPECT_EQ(settings.Value(), QString::fromUtf8(row.RetSettings)) << row.Name;
    }
}

TEST(CodecSettingsExports, CallersWindowClosedWhileTheDialogRuns)
{
    const TInstance instance = NewInstance();
    auto caller = std::make_unique<QWidget>();
    caller->show();
    // The dialog takes the active window as its owner, so the caller's window has to be active
    // before the call. The check after it stops the test if the platform did not follow.
    QApplication::setActiveWindow(caller.get());
    ASSERT_EQ(QApplication::activeWindow(), caller.get());
    bool ownedByCaller = false;
    TModalAnswer answer([&](QWidget* Dialog) {
        // Has to be read before the next line, which destroys the caller's window and with it the
        // dialog, its child, while the dialog's event loop is still running.
        ownedByCaller = Dialog->parentWidget() == caller.get();
        caller.reset();
    });
    TOutput codec(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
    // Losing the dialog this way is reported like Cancel: 1 with empty outputs.
    EXPECT_EQ(DACShowSettings(instance.get(), U16(QStringLiteral("flac")), U16(QStringLiteral("-8")), codec.Text(),
                              settings.Text()),
              1);
    ASSERT_TRUE(answer.Came());
    EXPECT_TRUE(ownedByCaller);
    EXPECT_EQ(codec.Value(), QString());
    EXPECT_EQ(settings.Value(), QString());
}

TEST(CodecSettingsExports, PanelOnTheCallersWindowAndBack)
{
    const TInstance instance = NewInstance();
    const DAC_HANDLE h = instance.get();
    // Declared after the instance, so it is destroyed before it; the embedded panel's window goes
    // first at the end of the test.
    QWidget host;
    host.resize(600, 300);
    host.show();
    TOutput settings(DAC_CAPACITY_TEXT);

    // Nothing embedded: an empty string.
    EXPECT_EQ(DACRemoveSettings(h, &host, settings.Text()), 1);
    EXPECT_EQ(settings.Value(), QString());

    ASSERT_EQ(
        DACShowSettingsOnForm(h, U16(QStringLiteral("Ogg Vorbis")), U16(QStringLiteral("-b=\"192\"")), &host, 30, 50),
        1);
    QList<QSlider*> sliders = host.findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 1);
    // The slider is a direct child of the panel, so its parent is the panel itself.
    QWidget* panel = sliders[0]->parentWidget();
    EXPECT_EQ(panel->parentWidget(), &host);
    // The position comes from the call's last two arguments, the size is the panel's own fixed 450
    // by 128.
    EXPECT_EQ(panel->geometry(), QRect(30, 50, 450, 128));
    EXPECT_TRUE(panel->isVisible());
    // One step up from 192 in the Ogg bitrate table is 224. The click on CBR then keeps that value
    // and adds "--managed", which gives the string expected after removal.
    sliders[0]->setValue(sliders[0]->value() + 1);
    ButtonWithText(panel, QStringLiteral("Constant bitrate CBR"))->click();
    EXPECT_EQ(DACRemoveSettings(h, &host, settings.Text()), 1);
    EXPECT_EQ(settings.Value(), QStringLiteral("--managed -b=\"224\""));
    // Looked at right after the call, with no events processed in between, so the panel must be
    // freed at once and not by a deferred deletion.
    EXPECT_TRUE(host.findChildren<QSlider*>().isEmpty()) << "the panel is freed";

    // A second panel replaces the first; a codec without a panel embeds nothing and frees what was there.
    ASSERT_EQ(
        DACShowSettingsOnForm(h, U16(QStringLiteral("wave")), U16(QStringLiteral(" -channels=\"mono\"")), &host, 0, 0),
        1);
    ASSERT_EQ(DACShowSettingsOnForm(h, U16(QStringLiteral("FLAC")), U16(QStringLiteral("-2")), &host, 10, 10), 1);
    // Each panel has two lists, so four would mean that the Wave panel was still there beside the
    // FLAC one.
    EXPECT_EQ(host.findChildren<QComboBox*>().size(), 2) << "one panel's two lists";
    EXPECT_EQ(DACShowSettingsOnForm(h, U16(QStringLiteral("opus")), U16(QString()), &host, 10, 10), 0);
    EXPECT_TRUE(host.findChildren<QComboBox*>().isEmpty());
    // A fresh zeroed buffer replaces the one still holding the earlier Ogg string, so old text
    // cannot be mistaken for a result.
    settings = TOutput(DAC_CAPACITY_TEXT);
    EXPECT_EQ(DACRemoveSettings(h, &host, settings.Text()), 1);
    EXPECT_EQ(settings.Value(), QString());

    ASSERT_EQ(DACShowSettingsOnForm(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-2")), &host, 10, 10), 1);
    // The panel is remembered by the instance, so removal works with a null window as well.
    EXPECT_EQ(DACRemoveSettings(h, nullptr, settings.Text()), 1) << "the window handle is not looked at";
    EXPECT_EQ(settings.Value(), QStringLiteral("-2"));

    EXPECT_EQ(DACShowSettingsOnForm(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-2")), nullptr, 0, 0), 0)
        << "no window to embed in";
}

TEST(CodecSettingsExports, CallersWindowOrInstanceGoingFirst)
{
    // The caller closes its window before taking the settings back: the panel went with it.
    TInstance instance = NewInstance();
    auto host = std::make_unique<QWidget>();
    ASSERT_EQ(DACShowSettingsOnForm(instance.get(), U16(QStringLiteral("mp3 (lame)")), U16(QStringLiteral("-V 0")),
                                    host.get(), 0, 0),
              1);
    // Destroying the window deletes the panel as its child. The instance must notice this, because
    // the removal below still succeeds and returns an empty string instead of reading a deleted
    // panel.
    host.reset();
    TOutput settings(DAC_CAPACITY_TEXT);
    EXPECT_EQ(DACRemoveSettings(instance.get(), nullptr, settings.Text()), 1);
    EXPECT_EQ(settings.Value(), QString());

    // The instance goes before the caller's window: it takes its panel with it.
    host = std::make_unique<QWidget>();
    // Embedding on the same instance again also shows that the lost panel left it usable.
    ASSERT_EQ(DACShowSettingsOnForm(instance.get(), U16(QStringLiteral("wave")), U16(QString()), host.get(), 0, 0), 1);
    // Destroying the instance has to free the panel while its window still lives; otherwise the
    // window would keep controls whose owner is gone.
    instance.reset();
    EXPECT_TRUE(host->findChildren<QComboBox*>().isEmpty());
}

TEST(CodecSettingsExports, DSPSettingsWarnAndFail)
{
    const TInstance instance = NewInstance();
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    TModalAnswer answer([&](QWidget* Box) {
        // The cast works across the library border because the message box class belongs to Qt,
        // which both sides share. A window of another kind leaves the text and icon unset, and the
        // checks below then fail.
        if (auto* box = qobject_cast<QMessageBox*>(Box)) {
            text = box->text();
            icon = box->icon();
            // Presses the button only if it is the sole one; in other cases the box is closed by
            // the answering class.
            if (box->buttons().size() == 1)
                box->buttons().first()->click();
        }
    });
    TOutput dsp(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
    // The warning is shown and the call still reports failure with -1, unlike a cancelled settings
    // dialog, which returns 1.
    EXPECT_EQ(
        DACShowDSPSettings(instance.get(), U16(QStringLiteral("Reverb")), U16(QString()), dsp.Text(), settings.Text()),
        -1);
    ASSERT_TRUE(answer.Came());
    EXPECT_EQ(text, QStringLiteral("The use of DSP's is only available when Sondexa Music Converter is installed. "
                                   "Please visit %1 for more information.")
                        .arg(QLatin1String(VendorWebAddress)));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(dsp.Value(), QString());
}

TEST(CodecSettingsExports, ThreadsWithoutWindowsGetNoDialog)
{
    const TInstance instance = NewInstance();
    const DAC_HANDLE h = instance.get();
    QWidget host;
    // Starts at -2, a value none of the checks below expects, so a result that was never assigned
    // shows up.
    int shown = -2, onForm = -2, removed = -2, dsp = -2;
    QString codec;
    // The worker only records results and the checks run after the join, which also makes reading
    // the variables free of races. This thread processes no events while it waits, so an export
    // that handed its work over to it and waited would hang here.
    std::thread worker([&] {
        TOutput codecOut(DAC_CAPACITY_NAME), settingsOut(DAC_CAPACITY_TEXT);
        shown = DACShowSettings(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-5")), codecOut.Text(),
                                settingsOut.Text());
        codec = codecOut.Value();
        onForm = DACShowSettingsOnForm(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-5")), &host, 0, 0);
        removed = DACRemoveSettings(h, &host, settingsOut.Text());
        dsp = DACShowDSPSettings(h, U16(QString()), U16(QString()), codecOut.Text(), settingsOut.Text());
    });
    worker.join();
    // Here 0 means that no dialog could be shown; a dialog that was shown and cancelled gives 1.
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(codec, QString());
    EXPECT_EQ(onForm, 0);
    EXPECT_EQ(removed, 1) << "nothing embedded, an empty string";
    // The DSP call returns -1 just as it does after its warning, but no box can have been answered
    // here.
    EXPECT_EQ(dsp, -1);
    EXPECT_TRUE(host.findChildren<QWidget*>().isEmpty());

    // A panel embedded on the window thread is not read from another one.
    ASSERT_EQ(DACShowSettingsOnForm(h, U16(QStringLiteral("flac")), U16(QStringLiteral("-5")), &host, 0, 0), 1);
    std::thread([&] {
        TOutput settingsOut(DAC_CAPACITY_TEXT);
        removed = DACRemoveSettings(h, &host, settingsOut.Text());
    }).join();
    // With a panel embedded the foreign thread gets -1, while the earlier call with nothing
    // embedded got 1.
    EXPECT_EQ(removed, -1);
    TOutput settings(DAC_CAPACITY_TEXT);
    // The refused call must leave the panel in place, so the window's own thread can still take it
    // back with its settings.
    EXPECT_EQ(DACRemoveSettings(h, &host, settings.Text()), 1);
    EXPECT_EQ(settings.Value(), QStringLiteral("-5"));
}

// ---------------------------------------------------------------------------------------------------------------
// Pictures of the dialog with each panel, for a person to look at: a tool, not a check, so CTest does not list it.
// Run the program with --gtest_also_run_disabled_tests --gtest_filter='CodecSettingsPictures.*' and QM_SHOT_FOLDER
// naming a folder.

TEST(CodecSettingsPictures, DISABLED_DialogWithEachPanel)
{
    const QString folder = qEnvironmentVariable("QM_SHOT_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "QM_SHOT_FOLDER not set";
    const std::pair<const char*, const char*> rows[] = {
        {"mp3 (Lame)", "-V 4 -freq=\"44100\""},
        {"ogg vorbis", "--managed -b=\"192\" -channels=\"stereo\""},
        {"Flac", "-8"},
        {"wave", " -freq=\"48000\" -channels=\"mono\""},
    };
    for (const auto& [codec, settings] : rows) {
        const auto form = MakeDialog(QLatin1String(codec), QString::fromUtf8(settings));
        form->AddCodec(QStringLiteral("wave"));
        form->show();
        const QString name = QString::fromLatin1(codec).section(QLatin1Char(' '), 0, 0).toLower();
        EXPECT_TRUE(form->grab().save(QDir(folder).filePath(QStringLiteral("codec-%1.png").arg(name))));
        form->done(TCodecSettingsDialog::ModalResultCancel);
    }
}

} // namespace
