// The two choosers of the profile editor. The extension chooser: which extensions "Add to list ->" appends (the
// list split strictly at ";", "*" before an extension, letter case), in the list's order, and OK against Cancel.
// The tag filter chooser: an entry read into its controls, the entry it writes, a typed tag name kept, a double
// quote refused, and Cancel.

#include "ApplicationSettings.h"
#include "ExtensionChooser.h"
#include "ProfileTexts.h"
#include "TagData.h"
#include "TagFilterChooser.h"
#include "WindowHelpers.h"
#include "testutils.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <vector>

// Checks two chooser windows by driving their controls and methods and comparing the text they
// hand back. Table-driven tests pair a given text with an expected one and print the case name on
// failure; the others walk through showing, editing and closing a window. The rule behind the
// window tests is that the caller's text is loaded into the controls, and edits reach the getter
// only through an accepted OK. Tests that open the extension chooser first need settings that have
// read their configuration.
TEST(ExtensionChooser, AddsOnlyExtensionsNotYetInTheList)
{
    // Each item of Added goes through AddExtension in turn. The list is compared item by item: "
    // .mp3" with its blank is not ".mp3", and ".mp3,.ogg" is a single item, so both cases gain a
    // new one.
    const struct {
        const char* Name;
        QString List;
        QStringList Added;
        QString Expected;
    } cases[] = {
        {"new ones appended after a \";\"",
         QStringLiteral(".flac;.mp3"),
         {QStringLiteral(".mp3"), QStringLiteral(".ogg")},
         QStringLiteral(".flac;.mp3;.ogg")},
        {"\"*\" before an extension counts, any letter case",
         QStringLiteral("*.flac"),
         {QStringLiteral(".FLAC")},
         QStringLiteral("*.flac")},
        {"an empty list takes the first one alone",
         QString(),
         {QStringLiteral(".mp3"), QStringLiteral(".flac"), QStringLiteral(".ogg")},
         QStringLiteral(".mp3;.flac;.ogg")},
        {"blanks belong to the items", QStringLiteral(" .mp3"), {QStringLiteral(".mp3")}, QStringLiteral(" .mp3;.mp3")},
        {"only \";\" separates",
         QStringLiteral(".mp3,.ogg"),
         {QStringLiteral(".ogg")},
         QStringLiteral(".mp3,.ogg;.ogg")},
    };
    for (const auto& c : cases) {
        QString list = c.List;
        // Each call gets the previous result, so from ".flac;.mp3" adding .mp3 changes nothing and
        // adding .ogg then gives ".flac;.mp3;.ogg".
        for (const QString& extension : c.Added)
            list = TExtensionChooser::AddExtension(list, extension);
        EXPECT_EQ(list, c.Expected) << c.Name;
    }
}

TEST(ExtensionChooser, OffersTheConvertersExtensionsAndReturnsTheFieldOnOK)
{
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration()) << settings.LastError().toStdString();
    // Rows 0 to 2 are picked further down, and a row that does not exist would give a null pointer
    // there.
    ASSERT_GE(settings.SupportedExtensions().size(), 3);

    TExtensionChooser chooser;
    chooser.SetAppSettings(&settings);
    chooser.SetSelectedExtensions(QStringLiteral(".flac;.mp3"));
    chooser.show();
    // Stops the test on a mismatch, because the loop uses one index for both the rows and the
    // settings' list.
    ASSERT_EQ(chooser.FExtensionList->topLevelItemCount(), settings.SupportedExtensions().size());
    for (int i = 0; i < chooser.FExtensionList->topLevelItemCount(); ++i) {
        EXPECT_EQ(chooser.FExtensionList->topLevelItem(i)->text(0), settings.SupportedExtensions()[i]);
        // value(i) gives an empty text when there is no description at that index, so such a row
        // must show an empty second column.
        EXPECT_EQ(chooser.FExtensionList->topLevelItem(i)->text(1), settings.SupportedExtensionDescriptions().value(i));
    }
    EXPECT_EQ(chooser.FChosenExtensionsEdit->text(), QStringLiteral(".flac;.mp3"));

    // Rows picked from the bottom up are still added in the list's order.
    const QStringList& offered = settings.SupportedExtensions();
    // Starting from an empty field, the expected text is just the three picked extensions with no
    // separator in front.
    chooser.FChosenExtensionsEdit->clear();
    for (int i : {2, 1, 0})
        chooser.FExtensionList->topLevelItem(i)->setSelected(true);
    chooser.AddToList();
    EXPECT_EQ(chooser.FChosenExtensionsEdit->text(), offered.mid(0, 3).join(QLatin1Char(';')));
    chooser.AddToList(); // nothing new the second time
    EXPECT_EQ(chooser.FChosenExtensionsEdit->text(), offered.mid(0, 3).join(QLatin1Char(';')));
    EXPECT_EQ(chooser.SelectedExtensions(), QStringLiteral(".flac;.mp3")); // only OK hands the field out
    chooser.Accept();
    EXPECT_FALSE(chooser.isVisible());
    EXPECT_EQ(chooser.ModalResult(), TFramelessWindow::ModalOK);
    EXPECT_EQ(chooser.SelectedExtensions(), offered.mid(0, 3).join(QLatin1Char(';')));

    // A second show starts again from the caller's text, without doubling the rows.
    chooser.SetSelectedExtensions(QStringLiteral(".wav"));
    chooser.show();
    EXPECT_EQ(chooser.FExtensionList->topLevelItemCount(), offered.size());
    EXPECT_EQ(chooser.FChosenExtensionsEdit->text(), QStringLiteral(".wav"));
    chooser.hide();
}

TEST(ExtensionChooser, CancelAndCloseButtonKeepTheCallersText)
{
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    for (const bool closeButton : {false, true}) {
        TExtensionChooser chooser;
        chooser.SetAppSettings(&settings);
        chooser.SetSelectedExtensions(QStringLiteral(".mp3"));
        // ShowModal does not return until the window closes, so the user's part is queued
        // beforehand and runs once its event loop starts.
        QTimer::singleShot(0, &chooser, [&] {
            // The field is changed first; otherwise an unchanged result would not prove that the
            // edit was dropped.
            chooser.FChosenExtensionsEdit->setText(QStringLiteral(".mp3;.ogg"));
            if (closeButton)
                Q_EMIT chooser.CloseClicked();
            else
                chooser.FCancelButton->click();
        });
        EXPECT_EQ(chooser.ShowModal(), TFramelessWindow::ModalCancel) << closeButton;
        EXPECT_EQ(chooser.SelectedExtensions(), QStringLiteral(".mp3")) << closeButton;
    }
}

TEST(TagFilterChooser, ReadsAnEntryAndWritesOne)
{
    const QString defaultEntry = QStringLiteral("-tag=\"Title\" -operator=\"is\" -value=\"\"");
    // Given is loaded, the Shown fields are checked before Type runs, and Result is checked after
    // OK. That is why the last case shows "Title" and "is" but yields "Composer" and "ends with".
    const struct {
        const char* Name;
        QString Given;
        std::function<void(TTagFilterChooser&)> Type; // what the user changes before OK
        QString ShownTag, ShownOperator, ShownValue;
        QString Result;
    } cases[] = {
        {"a new entry starts at Title is", QString(), nullptr, QStringLiteral("Title"), QStringLiteral("is"), QString(),
         defaultEntry},
        {"an entry read back, operator in any letter case",
         QStringLiteral("-tag=\"Artist\" -operator=\"Contains\" -value=\"lark\""), nullptr, QStringLiteral("Artist"),
         QStringLiteral("contains"), QStringLiteral("lark"),
         QStringLiteral("-tag=\"Artist\" -operator=\"contains\" -value=\"lark\"")},
        {"an unknown operator leaves the selection", QStringLiteral("-tag=\"Genre\" -operator=\"like\" -value=\"x\""),
         nullptr, QStringLiteral("Genre"), QStringLiteral("is"), QStringLiteral("x"),
         QStringLiteral("-tag=\"Genre\" -operator=\"is\" -value=\"x\"")},
        {"a value stored with a double quote reads up to it",
         QStringLiteral("-tag=\"Title\" -operator=\"is\" -value=\"ab\"cd\""), nullptr, QStringLiteral("Title"),
         QStringLiteral("is"), QStringLiteral("ab"), QStringLiteral("-tag=\"Title\" -operator=\"is\" -value=\"ab\"")},
        {"a typed tag name and a value with \";\" are kept as typed", QString(),
         [](TTagFilterChooser& f) {
             f.FTagNameList->setCurrentText(QStringLiteral("Composer"));
             // Index 3 has to be "ends with" for the expected result, so reordering the operators
             // breaks this case.
             f.FOperatorList->setCurrentIndex(3);
             f.FValueEdit->setText(QStringLiteral("a;b"));
         },
         QStringLiteral("Title"), QStringLiteral("is"), QString(),
         QStringLiteral("-tag=\"Composer\" -operator=\"ends with\" -value=\"a;b\"")},
    };
    for (const auto& c : cases) {
        // A new window per case, so the "is" expected for the unknown operator is the starting
        // selection and not one left by the case before.
        TTagFilterChooser chooser;
        EXPECT_EQ(chooser.windowTitle(), QStringLiteral("IDTag filter settings"));
        chooser.SetFilterSettings(c.Given);
        chooser.show();
        EXPECT_EQ(chooser.FTagNameList->currentText(), c.ShownTag) << c.Name;
        EXPECT_EQ(chooser.FOperatorList->currentText(), c.ShownOperator) << c.Name;
        EXPECT_EQ(chooser.FValueEdit->text(), c.ShownValue) << c.Name;
        if (c.Type)
            c.Type(chooser);
        chooser.FOKButton->click();
        EXPECT_EQ(chooser.result(), QDialog::Accepted) << c.Name;
        EXPECT_EQ(chooser.FilterSettings(), c.Result) << c.Name;
        // The entry reads back as it was written.
        const TTagFilter filter = ParseTagFilter(chooser.FilterSettings());
        // Only the tag name and value are read back through the parser; the operator is covered by
        // the text comparison above.
        EXPECT_EQ(filter.Element, chooser.FTagNameList->currentText()) << c.Name;
        EXPECT_EQ(filter.Value, chooser.FValueEdit->text()) << c.Name;
    }
}

TEST(TagFilterChooser, RefusesADoubleQuoteAndCancelKeepsTheEntry)
{
    const QString given = QStringLiteral("-tag=\"Album\" -operator=\"is\" -value=\"Blue\"");
    QStringList messages;
    // Takes the place of the message box, which would otherwise wait for a click, and answers Ok
    // for it.
    SetMessageHook([&](TMessageKind Kind, const QString& Text, QMessageBox::StandardButtons) {
        EXPECT_EQ(Kind, TMessageKind::Error);
        messages << Text;
        return QMessageBox::Ok;
    });
    // The quote is put in one control at a time, so the check on each has to refuse by itself.
    for (const bool inTagName : {false, true}) {
        messages.clear();
        TTagFilterChooser chooser;
        chooser.SetFilterSettings(given);
        chooser.show();
        if (inTagName)
            chooser.FTagNameList->setCurrentText(QStringLiteral("Al\"bum"));
        else
            chooser.FValueEdit->setText(QStringLiteral("Kind \"of\" Blue"));
        chooser.FOKButton->click();
        // The list comparison demands exactly one message; the window must then stay open with the
        // stored entry unchanged.
        EXPECT_EQ(messages, QStringList{TTagFilterChooser::DoubleQuoteText}) << inTagName;
        EXPECT_TRUE(chooser.isVisible()) << inTagName;
        EXPECT_EQ(chooser.FilterSettings(), given) << inTagName;
        chooser.FCancelButton->click();
        EXPECT_EQ(chooser.result(), QDialog::Rejected);
        EXPECT_EQ(chooser.FilterSettings(), given);
    }
    // The hook writes to a local list through a reference, so it has to be removed before the test
    // returns.
    SetMessageHook({});
}
