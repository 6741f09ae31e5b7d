// The row-button lists: a click on a row puts a push button over its button cell, pressing it calls the owner with
// the row's action, the owner may remove the row from inside that call, ending an edit never changes the row, a
// press outside every row clears the selection, a double click names its row, and the cells' texts, colours and
// images follow the shared rules.

#include "RowButtonList.h"
#include "testutils.h"

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a row whose button stands in ButtonColumn. "X" outside column 0 also gets the cell text
// "[ X ]", while "X" in column 0 and other words such as "Go" leave ValueSymbol empty. The symbol
// is drawn in the cell; the bare Value becomes the button's caption.
TRowButtonData ButtonRow(const QString& Name, const QString& Value, int ButtonColumn, int ButtonLeft = 5,
                         int ButtonWidth = 25, TVSTValueType Kind = vtStringButton)
{
    TRowButtonData row;
    row.Name = Name;
    row.Value = Value;
    row.ValueSymbol = Value == QStringLiteral("X") && ButtonColumn != 0 ? QStringLiteral("[ X ]") : QString();
    row.ValueType = Kind;
    row.ButtonColumn = ButtonColumn;
    row.ButtonLeft = ButtonLeft;
    row.ButtonWidth = ButtonWidth;
    // Column 0 marks an add row here, so columns 1, 2, 3 and even -1 (no button at all) count as
    // profile rows.
    row.IsProfile = ButtonColumn != 0;
    return row;
}

// Builds an add row: "Add folder" gives the name "[ Add folder ]" shown in the cell and the bare
// word as Value, with a 70 pixel button in column 0. That column is what makes ButtonRow clear
// IsProfile.
TRowButtonData AddRow(const QString& Word, int ButtonLeft = 20)
{
    TRowButtonData row = ButtonRow(QStringLiteral("[ %1 ]").arg(Word), Word, 0, ButtonLeft, 70);
    row.ImageIndex = -1;
    return row;
}

// The point is in viewport coordinates, so clicks using it have to be sent to list.viewport() and
// not to the list itself.
QPoint CellCentre(TRowButtonList& List, int Row, int Column = 0)
{
    return List.visualRect(List.Model()->index(Row, Column)).center();
}

// One call the owner received, kept so a test can count the calls and compare the sender by its
// address.
struct TAction {
    QObject* Sender;
    TActionType Action;
};

} // namespace

// Runs every case on a list of its own holding one row, so no selection or open edit carries over.
// The click lands in column 0 whatever the button column is: the row is selected and the button
// appears in the row's own button column.
TEST(RowButtonList, ClickedRowsButtonCallsTheOwnerWithItsAction)
{
    const struct {
        const char* Name;
        QList<int> Widths;
        TRowButtonData Row;
        // Whether the click opens an editor at all. This is separate from Action: the "Go" case
        // does open a button, yet pressing it calls nobody.
        bool Edited;
        TActionType Action; // atNONE: the owner is not called
    } cases[] = {
        {"remove button in column 2",
         {580, 17, 40},
         ButtonRow(QStringLiteral("/music"), QStringLiteral("X"), 2),
         true,
         atDELETE},
        {"remove button in column 1",
         {389, 40},
         ButtonRow(QStringLiteral("Rock"), QStringLiteral("X"), 1),
         true,
         atDELETE},
        {"add row", {580, 17, 40}, AddRow(QStringLiteral("Add folder")), true, atADDNEW},
        {"\"X\" in column 0 removes",
         {150, 129, 40},
         ButtonRow(QStringLiteral("Gain"), QStringLiteral("X"), 0),
         true,
         atDELETE},
        {"another word outside column 0",
         {580, 17, 40},
         ButtonRow(QStringLiteral("a"), QStringLiteral("Go"), 2),
         true,
         atNONE},
        {"button column 3",
         {100, 100, 100, 100},
         ButtonRow(QStringLiteral("b"), QStringLiteral("X"), 3),
         false,
         atNONE},
        {"no button column", {580, 17, 40}, ButtonRow(QStringLiteral("c"), QStringLiteral("X"), -1), false, atNONE},
        {"row kind without an editor",
         {580, 17, 40},
         ButtonRow(QStringLiteral("d"), QStringLiteral("X"), 2, 5, 25, vtNone),
         false,
         atNONE},
        {"text row kind",
         {580, 17, 40},
         ButtonRow(QStringLiteral("e"), QStringLiteral("X"), 2, 5, 25, vtString),
         false,
         atNONE},
    };
    for (const auto& c : cases) {
        TRowButtonList list(c.Widths);
        list.resize(700, 200);
        std::vector<TAction> actions;
        // The hook replaces the owner window and just records, so the row stays in the list and
        // its geometry can be compared with the button's.
        list.OnActionButton = [&](QObject* Sender, TActionType Action) { actions.push_back({Sender, Action}); };
        list.Model()->AddRow(c.Row);
        list.show();

        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0));
        EXPECT_EQ(list.SelectedRow(), 0) << c.Name;
        ASSERT_EQ(list.EditButton() != nullptr, c.Edited) << c.Name;
        // Asked directly, the row's other columns are never edited either.
        for (int column = 0; column < int(c.Widths.size()); ++column) {
            // The refused requests must also leave the edit opened by the click alone, because its
            // button is fetched from the list after this loop. With ButtonColumn -1 no column is
            // skipped, so all of them must be refused.
            if (column != c.Row.ButtonColumn) {
                EXPECT_FALSE(list.EditRow(0, column)) << c.Name << " column " << column;
            }
        }
        if (!c.Edited)
            continue;

        QPushButton* button = list.EditButton();
        ASSERT_NE(button, nullptr) << c.Name;
        EXPECT_TRUE(button->isVisible()) << c.Name;
        EXPECT_EQ(button->text(), c.Row.Value) << c.Name;
        // The expected left edge is the column's start plus the row's ButtonLeft. With columns 580
        // and 17 wide and no scrolling, column 2 starts at 597, so a ButtonLeft of 5 puts the
        // button at 602.
        const int columnLeft = list.header()->sectionViewportPosition(c.Row.ButtonColumn);
        EXPECT_EQ(button->geometry().left(), columnLeft + c.Row.ButtonLeft) << c.Name;
        EXPECT_EQ(button->geometry().width(), c.Row.ButtonWidth) << c.Name;
        EXPECT_EQ(button->geometry().top(), list.visualRect(list.Model()->index(0, 0)).top()) << c.Name;

        QTest::mouseClick(button, Qt::LeftButton);
        if (c.Action == atNONE) {
            EXPECT_TRUE(actions.empty()) << c.Name;
        } else {
            // An assertion that stops the test, since actions[0] below must not be read from an
            // empty vector.
            ASSERT_EQ(actions.size(), 1u) << c.Name;
            EXPECT_EQ(actions[0].Action, c.Action) << c.Name;
            // The sender has to be the list itself: an owner casts it back to TRowButtonList to
            // find the model and the selected row.
            EXPECT_EQ(actions[0].Sender, &list) << c.Name;
        }
    }
}

TEST(RowButtonList, AddAndRemoveFlowsOfAnOwner)
{
    // An owner as the windows are: the add button inserts before the add row, the remove button deletes the
    // selected row from inside the button's own click.
    TRowButtonList list({580, 17, 40});
    list.resize(700, 300);
    list.Model()->AddRow(ButtonRow(QStringLiteral("/a"), QStringLiteral("X"), 2));
    list.Model()->AddRow(AddRow(QStringLiteral("Add DSP"), 0));
    int added = 0;
    list.OnActionButton = [&](QObject* Sender, TActionType Action) {
        auto* owner = qobject_cast<TRowButtonList*>(Sender);
        // ASSERT_NE leaves just this lambda on failure, which also requires the lambda to return
        // void.
        ASSERT_NE(owner, nullptr);
        if (Action == atADDNEW)
            owner->Model()->InsertBeforeLast(ButtonRow(QStringLiteral("/new%1").arg(++added), QStringLiteral("X"), 2));
        else if (Action == atDELETE)
            owner->Model()->DeleteRow(owner->SelectedRow());
    };
    list.show();

    // The add row shows its bracketed name; its button carries the add word.
    EXPECT_EQ(list.Model()->data(list.Model()->index(1, 0), Qt::DisplayRole).toString(), "[ Add DSP ]");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1));
    ASSERT_NE(list.EditButton(), nullptr);
    EXPECT_EQ(list.EditButton()->text(), "Add DSP");
    QTest::mouseClick(list.EditButton(), Qt::LeftButton);
    // The rows are now "/a", "/new1" and the add row, so the first insertion went to index 1 and
    // pushed the add row to index 2.
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.Row(1)->Name, "/new1");
    EXPECT_EQ(list.Row(2)->Value, "Add DSP"); // the add row stays last
    // The press ends the edit although the add row itself is still there; a button left open would
    // stand over a row that has moved.
    EXPECT_FALSE(list.IsEditing());

    // Remove the first row: select it, its button shows "X" over "[ X ]", pressing it removes the row.
    EXPECT_EQ(list.Model()->data(list.Model()->index(0, 2), Qt::DisplayRole).toString(), "[ X ]");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0));
    // A QPointer turns null when the button is destroyed. A plain pointer could not be tested
    // after the click, because that click removes the row the button belongs to.
    QPointer<QPushButton> button = list.EditButton();
    ASSERT_FALSE(button.isNull());
    EXPECT_EQ(button->text(), "X");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.Row(0)->Name, "/new1");
    EXPECT_FALSE(list.IsEditing());
    // Directly after the click both outcomes are allowed: the button may be gone already, or be
    // hidden and waiting for its deferred deletion.
    EXPECT_TRUE(button.isNull() || !button->isVisible());
    // The old button is freed once its click is over (its link first, then the button).
    for (int round = 0; round < 2; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(button.isNull());

    // The next click edits the row now under the pointer.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0));
    ASSERT_NE(list.EditButton(), nullptr);
    // Compares addresses, so the link must point at the row that moved up to index 0 and not at
    // the removed one.
    EXPECT_EQ(list.EditLink()->Node(), list.Row(0));
}

// Checks that Changed is neither set nor cleared by an edit that left the caption alone. Starting
// from both false and true is needed to see both mistakes.
TEST(RowButtonList, EndingAnEditKeepsTheRowUnlessTheCaptionChanged)
{
    for (const bool changedBefore : {false, true}) {
        TRowButtonList list({580, 17, 40});
        list.resize(700, 200);
        // The reference must be to the row stored in the model, since the edits below are observed
        // through it. No row is added or removed while it is in use.
        TRowButtonData& row = list.Model()->AddRow(ButtonRow(QStringLiteral("/a"), QStringLiteral("X"), 2));
        row.Changed = changedBefore;
        list.show();
        ASSERT_TRUE(list.EditRow(0, 2));
        EXPECT_TRUE(list.EndEditing());
        EXPECT_EQ(row.Value, "X");
        EXPECT_EQ(row.Changed, changedBefore);
        EXPECT_FALSE(list.IsEditing());

        // An editor whose text was changed hands it to the row.
        ASSERT_TRUE(list.EditRow(0, 2));
        list.EditButton()->setText(QStringLiteral("Y"));
        list.EndEditing();
        EXPECT_EQ(row.Value, "Y");
        EXPECT_TRUE(row.Changed);
    }
}

// Drives an editor link by hand, in the order it needs: PrepareEdit for a row and column, then
// SetBounds, then BeginEdit and CancelEdit.
TEST(RowButtonList, EditorBoundsComeFromTheColumnAndTheRowsButton)
{
    TRowButtonList list({580, 17, 40});
    list.resize(700, 200);
    list.Model()->AddRow(ButtonRow(QStringLiteral("/a"), QStringLiteral("X"), 2));
    list.Model()->AddRow(AddRow(QStringLiteral("Add folder")));
    list.show();
    const int column2 = list.header()->sectionViewportPosition(2);

    TRowButtonEditor link(nullptr);
    ASSERT_TRUE(link.PrepareEdit(&list, list.Row(0), 2));
    // Of this rectangle just the top 40 and the height 22 survive. The left 3 and width 500 are
    // replaced by the column's start plus 5 and by the row's button width of 25.
    link.SetBounds(QRect(3, 40, 500, 22));
    EXPECT_EQ(link.GetBounds(), QRect(column2 + 5, 40, 25, 22));
    // The same link is prepared again for another row and column, so nothing of the first row's
    // bounds may remain.
    ASSERT_TRUE(link.PrepareEdit(&list, list.Row(1), 0));
    link.SetBounds(QRect(300, 62, 10, 22));
    EXPECT_EQ(link.GetBounds(), QRect(list.header()->sectionViewportPosition(0) + 20, 62, 70, 22));
    EXPECT_TRUE(link.BeginEdit());
    EXPECT_TRUE(link.Editor()->isVisible());
    EXPECT_TRUE(link.CancelEdit());
    EXPECT_FALSE(link.Editor()->isVisible());
    EXPECT_EQ(list.Row(1)->Value, "Add folder");

    // A row kind without an editor gets none.
    TRowButtonData plain = ButtonRow(QStringLiteral("p"), QStringLiteral("X"), 2, 5, 25, vtNone);
    // The row here is not in the list at all; the refusal rests on its kind. A refused preparation
    // also drops the button of the earlier one, so Editor() is null afterwards.
    EXPECT_FALSE(link.PrepareEdit(&list, &plain, 2));
    EXPECT_EQ(link.Editor(), nullptr);
}

TEST(RowButtonList, PressesSelectRowsOrClearTheSelectionAndDoubleClicksNameTheRow)
{
    TRowButtonList list({580, 17, 40});
    list.resize(700, 300);
    for (const char* name : {"/a", "/b"})
        list.Model()->AddRow(ButtonRow(QString::fromUtf8(name), QStringLiteral("X"), 2));
    list.Model()->AddRow(AddRow(QStringLiteral("Add folder")));
    QSignalSpy doubleClicks(&list, &TRowButtonList::RowDoubleClicked);
    list.show();

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1));
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_TRUE(list.IsEditing());
    // Taken 40 pixels below the bottom of the last row, index 2. The next assertion makes sure the
    // point really misses every row, as the checks after it depend on that.
    const QPoint belowRows(50, list.visualRect(list.Model()->index(2, 0)).bottom() + 40);
    ASSERT_FALSE(list.indexAt(belowRows).isValid());
    // Press and release are sent separately to show that the press alone clears the selection and
    // ends the edit, and that the release does not open one again.
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, belowRows);
    EXPECT_EQ(list.SelectedRow(), -1);
    EXPECT_FALSE(list.currentIndex().isValid());
    EXPECT_FALSE(list.IsEditing());
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, belowRows);
    EXPECT_FALSE(list.IsEditing());

    // Moving to another row by the keys ends the edit.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0));
    ASSERT_TRUE(list.IsEditing());
    // The key press needs the focus on the list, which the row's open button might otherwise hold.
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_FALSE(list.IsEditing());

    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 0));
    ASSERT_EQ(doubleClicks.count(), 1);
    EXPECT_EQ(doubleClicks.at(0).at(0).toInt(), 0);
    EXPECT_EQ(list.SelectedRow(), 0);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, belowRows);
    EXPECT_EQ(doubleClicks.count(), 1);
}

// Builds four rows in the order Gain, Rock, Echo, add row, then reads the cells through the
// model's roles, as a view would.
TEST(RowButtonList, CellTextsColoursImagesAndRowAccess)
{
    TRowButtonList list({150, 129, 40});
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    list.Model()->Images = {QIcon(picture)};
    TRowButtonData dsp = ButtonRow(QStringLiteral("Gain"), QStringLiteral("X"), 2);
    dsp.ImageIndex = 0;
    list.Model()->AddRow(dsp);
    TRowButtonData folder = ButtonRow(QStringLiteral("Rock"), QStringLiteral("X"), 1);
    folder.ImageIndex = 3; // outside the images: none
    list.Model()->AddRow(folder);
    list.Model()->AddRow(AddRow(QStringLiteral("Add DSP")));
    // Echo goes in at index 2 and moves the add row to 3, which is why the table below addresses
    // the add row as 3.
    list.Model()->InsertBeforeLast(ButtonRow(QStringLiteral("Echo"), QStringLiteral("X"), 2));
    const TRowButtonListModel& model = *list.Model();
    auto cell = [&](int Row, int Column, int Role) { return model.data(model.index(Row, Column), Role); };

    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.Row(2)->Name, "Echo");
    EXPECT_EQ(list.Row(3)->Value, "Add DSP");
    EXPECT_EQ(list.Row(4), nullptr);
    EXPECT_EQ(list.Row(-1), nullptr);

    const QColor button(128, 0, 58);
    // The grey belongs to column 1 as long as the row's button is elsewhere. Rock has its button
    // in column 1, so that cell takes the button colour, and its empty column 2 keeps the list's
    // own.
    const struct {
        int Row;
        int Column;
        const char* Text;
        QColor Colour; // invalid: the list's own
        bool Image;
    } cells[] = {
        {0, 0, "Gain", QColor(), true},       {0, 1, "", QColor(128, 128, 128), false}, {0, 2, "[ X ]", button, false},
        {1, 0, "Rock", QColor(), false},      {1, 1, "[ X ]", button, false},           {1, 2, "", QColor(), false},
        {3, 0, "[ Add DSP ]", button, false}, {3, 1, "", QColor(128, 128, 128), false},
    };
    for (const auto& c : cells) {
        EXPECT_EQ(cell(c.Row, c.Column, Qt::DisplayRole).toString(), c.Text) << c.Row << "," << c.Column;
        const QVariant colour = cell(c.Row, c.Column, Qt::ForegroundRole);
        // A role without a value is turned into an invalid QColor, which equals the invalid colour
        // in the table, so "no colour given" is compared like any other.
        EXPECT_EQ(colour.isValid() ? colour.value<QColor>() : QColor(), c.Colour) << c.Row << "," << c.Column;
        EXPECT_EQ(cell(c.Row, c.Column, Qt::DecorationRole).isValid(), c.Image) << c.Row << "," << c.Column;
    }
    EXPECT_EQ(cell(0, 0, Qt::SizeHintRole).toSize().height(), 22);

    // Owners' hooks: a DSP list's settings in column 1, a hint with carriage returns shown as lines.
    list.Model()->CellText = [](const TRowButtonData& Row, int Column) {
        return Column == 1 ? Row.DSPSettings : TRowButtonListModel::DefaultCellText(Row, Column);
    };
    list.Row(0)->DSPSettings = QStringLiteral("-gain=3");
    list.Model()->RowHint = [](const TRowButtonData& Row) { return Row.Name + QStringLiteral("\rsecond"); };
    EXPECT_EQ(cell(0, 1, Qt::DisplayRole).toString(), "-gain=3");
    EXPECT_EQ(list.HintText(0), "Gain\nsecond");

    list.Model()->DeleteRow(0);
    EXPECT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.Row(0)->Name, "Rock");
    list.Model()->DeleteRow(7); // no such row: nothing happens
    EXPECT_EQ(list.RowCount(), 3);
}
