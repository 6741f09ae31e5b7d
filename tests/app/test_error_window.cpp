// The error window: its count texts, the retry, remove and check actions on the shared error list, the row
// selection that the open and copy actions use, the clipboard text, and the messages of an open that fails.

#include "ErrorWindow.h"
#include "testutils.h"
#include "windowstest.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

using windowstest::ErrorEntry;

namespace {

// The tests share one pattern: AddEntries fills Shared.ErrorList, a TErrorWindow is built on
// Shared, an action is called on the window or one of its buttons, and the result is read from the
// list or from the window's model FErrors. gtest makes a new fixture for each test, so no entry or
// pending command carries over. Direct reads and writes of ErrorList hold Shared.Lock, and no call
// on the window is made while a test holds it.
class ErrorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before a window is built, because the heading shows this name in brackets: "car"
        // gives "Errors [car]".
        Shared.SettingsProfileName = QStringLiteral("car");
        std::lock_guard guard(Shared.Lock);
        Shared.ListsExist = true;
    }
    // The destination is the source with ".mp3" appended, so "/m/b.flac" gets "/m/b.flac.mp3".
    // Entries are appended in the order given, which is also the row order the tests count on. It
    // takes the lock itself, so call it without holding it.
    void AddEntries(const QStringList& Sources, const QList<bool>& Selected = {})
    {
        std::lock_guard guard(Shared.Lock);
        for (qsizetype i = 0; i < Sources.size(); ++i) {
            // Times count in days, so subtracting 2.0 dates the failure two days back and the
            // third column reads "2 days ago".
            auto entry =
                ErrorEntry(Sources[i], Sources[i] + QStringLiteral(".mp3"), QStringLiteral("Failed"), Now() - 2.0);
            // Selected may be shorter than Sources: value() answers false past its end, so the
            // default empty list leaves all the new entries unchecked.
            entry->selected = Selected.value(i, false);
            Shared.ErrorList.push_back(std::move(entry));
        }
    }
    // Copies the check marks out under the lock, in list order, so a test can compare them after
    // the lock is released. The size of the result also serves as the number of entries left.
    QList<bool> SelectedFlags()
    {
        QList<bool> flags;
        std::lock_guard guard(Shared.Lock);
        for (const auto& entry : Shared.ErrorList)
            flags.append(entry->selected);
        return flags;
    }
    // Sets the highlighted rows of the view, which are separate from the check marks kept in
    // entry->selected. The old highlight is cleared first, so Rows is the whole selection
    // afterwards and an empty list leaves none.
    void SelectRows(TErrorWindow& Form, const QList<int>& Rows)
    {
        Form.FErrorList->clearSelection();
        // Select adds to what is already selected, so the rows of earlier passes stay. Rows widens
        // the selection from column 0 to the full row, which selectedRows() requires before it
        // reports one.
        for (const int row : Rows)
            Form.FErrorList->selectionModel()->select(Form.FErrors->index(row, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Being a fixture member, it outlives the TErrorWindow, which is a local of each test body.
    TWorkerSharedState Shared;
};

// The count has three forms: empty text for an empty list, the singular for one entry and the
// plural from two on. Each change of the list is followed by Refresh before the label is read.
TEST_F(ErrorWindow, CountTextFollowsTheListAtTheRefresh)
{
    TErrorWindow form(Shared);
    EXPECT_EQ(form.FormCaption().toStdString(), "Quilvane Replication Errors");
    EXPECT_EQ(form.FHeadingLabel->text().toStdString(), "Errors [car]");
    EXPECT_EQ(form.FErrorList->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Filename");
    EXPECT_EQ(form.FErrorList->model()->headerData(2, Qt::Horizontal).toString().toStdString(), "Last modification");
    form.Refresh();
    EXPECT_TRUE(form.FErrorCountLabel->text().isEmpty());
    AddEntries({QStringLiteral("/m/a.flac")});
    form.Refresh();
    EXPECT_EQ(form.FErrorCountLabel->text().toStdString(), "1 error reported");
    AddEntries({QStringLiteral("/m/b.flac")});
    form.Refresh();
    EXPECT_EQ(form.FErrorCountLabel->text().toStdString(), "2 errors reported");
    EXPECT_EQ(form.FErrors->rowCount(), 2);
    // Rows keep the list's order, so the entry added second is row 1. The columns are file name,
    // last message and age.
    EXPECT_EQ(form.FErrors->index(1, 0).data().toString().toStdString(), "/m/b.flac");
    EXPECT_EQ(form.FErrors->index(1, 1).data().toString().toStdString(), "Failed");
    EXPECT_EQ(form.FErrors->index(1, 2).data().toString().toStdString(), "2 days ago");
}

// The entries are added unchecked, which shows that this button does not go by the check marks.
TEST_F(ErrorWindow, RetryAllMarksEveryEntryAndRaisesAUserCommand)
{
    AddEntries({QStringLiteral("/m/a.flac"), QStringLiteral("/m/b.flac")});
    TErrorWindow form(Shared);
    form.FRetryAllButton->click();
    EXPECT_TRUE(Shared.UserCommandPending);
    {
        // The block gives the lock back before the window's model is read below.
        std::lock_guard guard(Shared.Lock);
        for (const auto& entry : Shared.ErrorList) {
            EXPECT_TRUE(entry->retry_job);
            EXPECT_EQ(entry->last_message.toStdString(), "Waiting to retry...");
        }
    }
    // No Refresh is called here, so the click itself has to update the rows. The age drops from "2
    // days ago" because a retry also stamps the entry with the current time.
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(form.FErrors->index(row, 1).data().toString().toStdString(), "Waiting to retry...");
        EXPECT_EQ(form.FErrors->index(row, 2).data().toString().toStdString(), "Less than a minute ago");
        // Shown disabled until the worker takes it up.
        EXPECT_FALSE(form.FErrors->flags(form.FErrors->index(row, 0)) & Qt::ItemIsEnabled);
    }
}

TEST_F(ErrorWindow, RetryCheckedMarksOnlyTheCheckedEntries)
{
    AddEntries({QStringLiteral("/m/a.flac"), QStringLiteral("/m/b.flac"), QStringLiteral("/m/c.flac")},
               {false, true, false});
    TErrorWindow form(Shared);
    // Row 0 is highlighted while row 1 is the checked one, so acting on the highlight would mark
    // the wrong entry. The action also has to drop the highlight.
    SelectRows(form, {0});
    form.FRetryCheckedButton->click();
    EXPECT_TRUE(Shared.UserCommandPending);
    EXPECT_TRUE(form.FErrorList->selectionModel()->selectedRows().isEmpty());
    std::lock_guard guard(Shared.Lock);
    EXPECT_FALSE(Shared.ErrorList[0]->retry_job);
    EXPECT_TRUE(Shared.ErrorList[1]->retry_job);
    EXPECT_FALSE(Shared.ErrorList[2]->retry_job);
}

TEST_F(ErrorWindow, CheckMarksWorkOnTheEntries)
{
    AddEntries({QStringLiteral("/m/a.flac"), QStringLiteral("/m/b.flac"), QStringLiteral("/m/c.flac")},
               {true, false, true});
    TErrorWindow form(Shared);
    // Inverting turns {true, false, true} into {false, true, false}, and the model's check state
    // has to follow the entry's flag.
    form.InvertSelection();
    EXPECT_EQ(SelectedFlags(), (QList<bool>{false, true, false}));
    EXPECT_EQ(form.FErrors->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    form.CheckAll();
    EXPECT_EQ(SelectedFlags(), (QList<bool>{true, true, true}));
    form.UncheckAll();
    EXPECT_EQ(SelectedFlags(), (QList<bool>{false, false, false}));
    // A check mark the user sets.
    EXPECT_TRUE(form.FErrors->setData(form.FErrors->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    // The mark set through the model has to arrive in the shared entry, not only in the view.
    EXPECT_EQ(SelectedFlags(), (QList<bool>{false, false, true}));
    // Check marks alone give the worker nothing to do, so no command may be pending.
    EXPECT_FALSE(Shared.UserCommandPending);
}

TEST_F(ErrorWindow, RemoveCheckedRemovesOnlyCheckedEntries)
{
    AddEntries({QStringLiteral("/m/a.flac"), QStringLiteral("/m/b.flac"), QStringLiteral("/m/c.flac")});
    TErrorWindow form(Shared);
    form.Refresh();
    // Nothing is checked yet, so removing must leave the three entries alone.
    form.RemoveChecked();
    EXPECT_EQ(SelectedFlags().size(), 3);
    form.FErrors->setData(form.FErrors->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    form.RemoveChecked();
    {
        std::lock_guard guard(Shared.Lock);
        ASSERT_EQ(Shared.ErrorList.size(), 2u);
        // With the middle one of three entries gone, "/m/c.flac" moves up from index 2 to index 1.
        // The size is asserted first so that this index exists.
        EXPECT_EQ(Shared.ErrorList[1]->source_file.toStdString(), "/m/c.flac");
    }
    form.CheckAll();
    form.RemoveChecked();
    EXPECT_TRUE(SelectedFlags().isEmpty());
    form.Refresh();
    EXPECT_TRUE(form.FErrorCountLabel->text().isEmpty());
    EXPECT_EQ(form.FErrors->rowCount(), 0);
    EXPECT_FALSE(Shared.UserCommandPending);
}

TEST_F(ErrorWindow, CopiesTheSelectedRowsFileNamesOneALine)
{
    AddEntries({QStringLiteral("/m/a.flac"), QStringLiteral("/m/b.flac"), QStringLiteral("/m/c.flac"),
                QStringLiteral("/m/d.flac")});
    TErrorWindow form(Shared);
    QClipboard* clipboard = QApplication::clipboard();
    // The rows are selected as 3, 0, 2 but the text comes out in row order: a, c, d. Each name
    // ends with a newline, the last one too.
    SelectRows(form, {3, 0, 2});
    form.CopySourceFileNames();
    EXPECT_EQ(clipboard->text().toStdString(), "/m/a.flac\n/m/c.flac\n/m/d.flac\n");
    SelectRows(form, {1});
    form.CopyDestinationFileNames();
    EXPECT_EQ(clipboard->text().toStdString(), "/m/b.flac.mp3\n");
    // Nothing selected: the clipboard is emptied.
    SelectRows(form, {});
    form.CopySourceFileNames();
    EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST_F(ErrorWindow, MenuItemsThatNeedARowAreEnabledOnlyWithOne)
{
    AddEntries({QStringLiteral("/m/a.flac")});
    TErrorWindow form(Shared);
    // Emitting the signal by hand runs the enabling code without opening a menu. It is emitted
    // again after the selection changes, as a second opening of the menu would do.
    Q_EMIT form.FListMenu->aboutToShow();
    for (const QAction* action :
         {form.FOpenSourceFolderAction, form.FOpenDestinationFolderAction, form.FOpenSourceFileAction,
          form.FOpenDestinationFileAction, form.FCopySourceFileNamesAction, form.FCopyDestinationFileNamesAction})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    // These two work on the check marks or the whole list, so they stay enabled without a
    // highlighted row.
    EXPECT_TRUE(form.FCheckAllAction->isEnabled());
    EXPECT_TRUE(form.FRemoveCheckedAction->isEnabled());
    SelectRows(form, {0});
    Q_EMIT form.FListMenu->aboutToShow();
    EXPECT_TRUE(form.FOpenDestinationFileAction->isEnabled());
    EXPECT_TRUE(form.FCopySourceFileNamesAction->isEnabled());
}

TEST_F(ErrorWindow, OpeningAMissingFileOrFolderReportsTheShellsText)
{
    const QString folder = testutils::MakeScratchFolder(QStringLiteral("missing"));
    // Neither "gone" nor "copy" is created in the scratch folder, so opening the file and opening
    // the folder both fail.
    const QString source = folder + QStringLiteral("gone/a.flac");
    {
        std::lock_guard guard(Shared.Lock);
        Shared.ErrorList.push_back(ErrorEntry(source, folder + QStringLiteral("copy/a.mp3")));
    }
    TErrorWindow form(Shared);
    QStringList messages;
    // Collects the texts in place of showing them, so that the test does not wait on a message
    // box.
    form.ShowErrorMessage = [&](const QString& Text) { messages.append(Text); };
    // Without a selected row nothing happens.
    form.OpenDestinationFile();
    EXPECT_TRUE(messages.isEmpty());

    SelectRows(form, {0});
    form.OpenDestinationFile();
    form.OpenSourceFolder();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toStdString(), QStringLiteral("Could not open file '%1copy/a.mp3'\nThe specified file was "
                                                        "not found.")
                                             .arg(folder)
                                             .toStdString());
    // The folder opened is the source's path without its file name and last separator. A folder
    // reports a missing path where a file reports a missing file.
    EXPECT_EQ(
        messages[1].toStdString(),
        QStringLiteral("Could not open folder '%1gone'\nThe specified path was not found.").arg(folder).toStdString());
}

} // namespace
