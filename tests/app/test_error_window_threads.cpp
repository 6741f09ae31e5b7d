// The error and progress windows acting on the shared lists while another thread adds, changes and removes entries
// as the worker does (under the shared lock): nothing reads an entry that is being freed or walks a list that is
// being changed; nor does the status socket's thread, which answers from the same lists. Run again under the thread
// sanitizer, which reports any access that the lock does not order.

#include "ErrorWindow.h"
#include "ProgressWindow.h"
#include "StatusChannel.h"
#include "windowstest.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using windowstest::ErrorEntry;

namespace {

TEST(ErrorWindowThreads, ActionsWhileTheWorkerChangesTheLists)
{
    TWorkerSharedState shared;
    {
        std::lock_guard guard(shared.Lock);
        shared.ListsExist = true;
        for (int i = 0; i < 20; ++i)
            shared.ErrorList.push_back(ErrorEntry(QStringLiteral("/m/start%1.flac").arg(i)));
    }
    TErrorWindow errors(shared);
    TProgressWindow progress(shared);
    errors.ShowErrorMessage = [](const QString&) {};
    // "murelo status" reads the same lists from a thread of its own.
    const TStatusServer status(shared, QStringLiteral("tray"));
    ASSERT_TRUE(status.Listening()) << status.LastError().toStdString();
    std::FILE* answers = std::tmpfile();
    ASSERT_NE(answers, nullptr);
    int answered = 0;

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The worker's side: new failures, retried entries taken up (removed), messages rewritten, jobs coming and
    // going with their progress.
    std::thread worker([&] {
        int serial = 0;
        while (!stop) {
            {
                std::lock_guard guard(shared.Lock);
                shared.ErrorList.push_back(ErrorEntry(QStringLiteral("/m/new%1.flac").arg(serial)));
                for (auto it = shared.ErrorList.begin(); it != shared.ErrorList.end();) {
                    if ((*it)->retry_job)
                        it = shared.ErrorList.erase(it);
                    else
                        ++it;
                }
                if (shared.ErrorList.size() > 40)
                    shared.ErrorList.erase(shared.ErrorList.begin());
                for (const auto& entry : shared.ErrorList)
                    entry->last_message = QStringLiteral("Failed %1").arg(serial);
                auto job = std::make_unique<TJobEntry>();
                job->source_file = QStringLiteral("/m/job%1.flac").arg(serial);
                shared.JobList.push_back(std::move(job));
                if (shared.JobList.size() > 5)
                    shared.JobList.erase(shared.JobList.begin());
                for (const auto& job : shared.JobList)
                    job->progress = (job->progress + 7) % 101;
            }
            ++serial;
            ++rounds;
            std::this_thread::yield();
        }
    });

    // Each action comes round dozens of times: enough for the thread sanitizer, which sees a race the first time
    // its accesses meet, and short under it (every pass repaints both windows).
    for (int i = 0; i < 210; ++i) {
        errors.Refresh();
        progress.Refresh();
        switch (i % 7) {
        case 0:
            errors.CheckAll();
            break;
        case 1:
            errors.InvertSelection();
            break;
        case 2:
            errors.FErrors->setData(errors.FErrors->index(0, 0), Qt::Checked, Qt::CheckStateRole);
            errors.RetryChecked();
            break;
        case 3:
            errors.FErrors->setData(errors.FErrors->index(1, 0), Qt::Checked, Qt::CheckStateRole);
            errors.RemoveChecked();
            break;
        case 4:
            errors.FErrorList->selectAll();
            errors.CopySourceFileNames();
            break;
        case 5:
            errors.RetryAll();
            break;
        default:
            errors.UncheckAll();
            break;
        }
        if (i % 10 == 0 && RunStatus(QString(), true, answers, answers) == 0)
            ++answered;
        // The rows' texts are what gets painted.
        for (int row = 0; row < errors.FErrors->rowCount(); ++row)
            for (int column = 0; column < 3; ++column)
                errors.FErrors->index(row, column).data();
        QCoreApplication::processEvents();
    }
    // Let the worker's side run a while after the last action too.
    while (rounds < 100)
        std::this_thread::yield();
    stop = true;
    worker.join();

    std::fclose(answers);
    EXPECT_EQ(answered, 21);

    errors.RetryAll();
    std::lock_guard guard(shared.Lock);
    for (const auto& entry : shared.ErrorList)
        EXPECT_TRUE(entry->retry_job);
    EXPECT_TRUE(shared.UserCommandPending);
}

} // namespace
