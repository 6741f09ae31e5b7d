// The progress window: the counts text and bar for the worker's counters, the error count and the "&View errors"
// button, the job rows, the limits of the progress cell's drawing, and the "Replicate" box as a mirror and as a
// user command. Also the base window's title and gradient.

#include "ProgressCellDelegate.h"
#include "ProgressWindow.h"
#include "windowstest.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

using windowstest::ErrorEntry;

namespace {

struct TCountsCase {
    const char* Name;
    int32_t Total;
    int32_t Done;
    bool Replicate;
    int Bar;
    QString Text;
};

class ProgressCounts : public ::testing::TestWithParam<TCountsCase> {};

TEST_P(ProgressCounts, ShowsTheCountsTextAndBar)
{
    const TCountsCase& c = GetParam();
    TWorkerSharedState shared;
    TProgressWindow form(shared);
    shared.ValidSourceFileCount = c.Total;
    shared.ProcessedFileCount = c.Done;
    shared.ReplicationEnabled = c.Replicate;
    form.Refresh();
    EXPECT_EQ(form.FOverallBar->value(), c.Bar);
    EXPECT_EQ(form.FOverallTextLabel->text().toStdString(), c.Text.toStdString());
    EXPECT_EQ(form.FReplicateSwitch->isChecked(), c.Replicate);
    // While replication is off the window says so, in the status text the worker also writes.
    const QString status = c.Replicate ? QString() : QStringLiteral("Replication is currently disabled.");
    EXPECT_EQ(form.FStatusLabel->text().toStdString(), status.toStdString());
    EXPECT_EQ(shared.WorkerStatusText().toStdString(), status.toStdString());
    // A refresh mirrors the flag; it never counts as the user's command.
    EXPECT_FALSE(shared.UserCommandPending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressCounts,
    ::testing::Values(
        TCountsCase{"BeforeTheFirstScan", -1, -1, true, 0, QStringLiteral("Checking progress, please wait...")},
        TCountsCase{"BeforeTheFirstScanReplicationOff", -1, -1, false, 0, QString()},
        TCountsCase{"NoValidFiles", 0, -1, true, 100, QString()},
        TCountsCase{"NoneDoneYet", 120, 0, true, 0, QString()},
        TCountsCase{"ThirtyOf120", 120, 30, true, 25, QStringLiteral("Processed 30 of 120 files")},
        TCountsCase{"AllDone", 120, 120, true, 100, QStringLiteral("All 120 files are replicated")},
        TCountsCase{"AllDoneReplicationOff", 120, 120, false, 100, QStringLiteral("All 120 files are replicated")},
        TCountsCase{"MoreDoneThanFound", 120, 121, true, 0, QString()}),
    [](const ::testing::TestParamInfo<TCountsCase>& Info) { return std::string(Info.param.Name); });

TEST(ProgressWindow, ErrorCountTextAndViewErrorsButtonFollowTheErrorList)
{
    TWorkerSharedState shared;
    TProgressWindow form(shared);
    // Before the worker has made its lists: no text, no button.
    form.Refresh();
    EXPECT_TRUE(form.FErrorCountLabel->text().isEmpty());
    EXPECT_FALSE(form.FViewErrorsButton->isVisibleTo(&form));

    const struct {
        int Entries;
        QString Text;
    } steps[] = {{1, QStringLiteral("1 error reported")}, {3, QStringLiteral("3 errors reported")}, {0, QString()}};
    for (const auto& step : steps) {
        {
            std::lock_guard guard(shared.Lock);
            shared.ListsExist = true;
            shared.ErrorList.clear();
            for (int i = 0; i < step.Entries; ++i)
                shared.ErrorList.push_back(ErrorEntry(QStringLiteral("/music/%1.flac").arg(i)));
        }
        form.Refresh();
        EXPECT_EQ(form.FErrorCountLabel->text().toStdString(), step.Text.toStdString()) << step.Entries;
        EXPECT_EQ(form.FViewErrorsButton->isVisibleTo(&form), step.Entries > 0) << step.Entries;
    }
}

TEST(ProgressWindow, ShowsOneRowPerJob)
{
    TWorkerSharedState shared;
    TProgressWindow form(shared);
    {
        std::lock_guard guard(shared.Lock);
        shared.ListsExist = true;
        for (int i = 0; i < 3; ++i) {
            auto job = std::make_unique<TJobEntry>();
            job->source_file = QStringLiteral("/music/%1.flac").arg(i);
            job->progress = 10 * i;
            shared.JobList.push_back(std::move(job));
        }
    }
    form.Refresh();
    ASSERT_EQ(form.FJobs->rowCount(), 3);
    EXPECT_EQ(form.FJobs->index(2, 0).data().toString().toStdString(), "/music/2.flac");
    EXPECT_FALSE(form.FJobs->index(2, 1).data().isValid());
    EXPECT_EQ(form.FJobs->Progress(1), 10);
    {
        std::lock_guard guard(shared.Lock);
        shared.JobList.erase(shared.JobList.begin());
    }
    form.Refresh();
    ASSERT_EQ(form.FJobs->rowCount(), 2);
    EXPECT_EQ(form.FJobs->index(0, 0).data().toString().toStdString(), "/music/1.flac");
    EXPECT_EQ(form.FJobs->Progress(2), -1);
}

// The progress cell drawn into a white picture of the cell's size.
QImage DrawCell(int Width, int Height, int32_t Progress)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TProgressCellDelegate::PaintProgressCell(painter, QRect(0, 0, Width, Height), Progress, QColor(250, 250, 250));
    return image;
}

int CountPixels(const QImage& Image, const std::function<bool(QRgb)>& Match)
{
    int count = 0;
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            count += Match(Image.pixel(x, y)) ? 1 : 0;
    return count;
}

bool Dark(QRgb Pixel)
{
    return qGray(Pixel) < 128;
}

TEST(ProgressCell, DrawsWithinItsLimits)
{
    const QRgb outline = qRgb(208, 224, 229), fill = qRgb(224, 240, 245), window = qRgb(250, 250, 250);
    // At 0 % nothing is drawn.
    EXPECT_EQ(CountPixels(DrawCell(67, 22, 0), [](QRgb p) { return p != qRgb(255, 255, 255); }), 0);

    // At 100 %: outline from (3,3) to the fourth pixel from the right and bottom, fill inside it up to the eighth
    // pixel from the right, and the percentage.
    const QImage full = DrawCell(67, 22, 100);
    EXPECT_EQ(full.pixel(2, 17), qRgb(255, 255, 255));
    EXPECT_EQ(full.pixel(3, 3), outline);
    EXPECT_EQ(full.pixel(63, 18), outline);
    EXPECT_EQ(full.pixel(64, 18), qRgb(255, 255, 255));
    EXPECT_EQ(full.pixel(4, 17), fill);
    EXPECT_EQ(full.pixel(62, 17), fill);
    EXPECT_EQ(full.pixel(62, 18), outline);
    EXPECT_GT(CountPixels(full, Dark), 0);

    // At 10 % the fill would be 7 pixels: only the outline and the percentage.
    const QImage small = DrawCell(67, 22, 10);
    EXPECT_EQ(CountPixels(small, [&](QRgb p) { return p == fill; }), 0);
    EXPECT_EQ(small.pixel(4, 4), window);
    EXPECT_GT(CountPixels(small, Dark), 0);

    // At 50 % the fill ends 4 pixels before half the width (34): the last filled column is 29.
    const QImage half = DrawCell(67, 22, 50);
    EXPECT_EQ(half.pixel(29, 17), fill);
    EXPECT_EQ(half.pixel(30, 17), window);

    // A cell too narrow for the text shows no text.
    EXPECT_EQ(CountPixels(DrawCell(16, 22, 100), Dark), 0);
}

TEST(ProgressWindow, ReplicateBoxMirrorsTheFlagAndActsOnlyOnTheUsersClick)
{
    TWorkerSharedState shared;
    shared.ReplicationEnabled = true;
    TProgressWindow form(shared);
    QSignalSpy changed(&form, &TProgressWindow::ReplicateChangedByUser);
    QSignalSpy balloons(&form, &TProgressWindow::BalloonRequested);

    form.show();
    EXPECT_TRUE(form.FReplicateSwitch->isChecked());
    form.SetReplicateCheck(false);
    EXPECT_TRUE(shared.ReplicationEnabled);
    EXPECT_FALSE(shared.UserCommandPending);
    EXPECT_EQ(changed.count(), 0);

    form.SetReplicateCheck(true);
    form.FReplicateSwitch->click();
    EXPECT_FALSE(shared.ReplicationEnabled);
    EXPECT_TRUE(shared.UserCommandPending);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    ASSERT_EQ(balloons.count(), 1);
    EXPECT_EQ(balloons.at(0).at(0).toString().toStdString(),
              "Synchronization was disabled, but any conversion jobs currently running will finish first.");

    shared.UserCommandPending = false;
    form.FReplicateSwitch->click();
    EXPECT_TRUE(shared.ReplicationEnabled);
    EXPECT_TRUE(shared.UserCommandPending);
    EXPECT_EQ(balloons.count(), 1);

    // "&Close" hides the window with its balloon; the timers stop with it.
    form.FCloseButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.FRefreshTimer->isActive());
    ASSERT_EQ(balloons.count(), 2);
    EXPECT_EQ(balloons.at(1).at(0).toString().toStdString(),
              "The progress window was closed, but Quilvane Murelo will remain active in the system tray.");
}

TEST(ProgressWindow, TitlesNameTheSettingsProfile)
{
    TWorkerSharedState plain;
    TProgressWindow first(plain);
    EXPECT_EQ(first.FormCaption().toStdString(), "Quilvane Murelo");
    EXPECT_EQ(first.FHeadingLabel->text().toStdString(), "Running replication jobs");
    TWorkerSharedState named;
    named.SettingsProfileName = QStringLiteral("car");
    TProgressWindow second(named);
    EXPECT_EQ(second.FHeadingLabel->text().toStdString(), "Running replication jobs [car]");
}

TEST(BaseWindow, GradientBandsRunFromTheEdgeColourToWhite)
{
    const QColor edge(235, 235, 235);
    // 400 pixels high: a quarter of 100, 100 steps of 2 pixels each.
    const auto bands = TFramelessWindow::GradientBands(0, 400, 32, edge, Qt::white);
    ASSERT_EQ(bands.size(), 101);
    EXPECT_EQ(bands.first().Top, 0);
    EXPECT_EQ(bands.first().Colour, edge);
    EXPECT_EQ(bands[50].Top, 100);
    EXPECT_EQ(bands[50].Height, 2);
    EXPECT_EQ(bands[50].Colour, QColor(245, 245, 245));
    EXPECT_EQ(bands.last().Colour, QColor(Qt::white));
    // Fewer steps on displays of few colours; none for a window too low to have a quarter.
    EXPECT_EQ(TFramelessWindow::GradientBands(0, 400, 8, edge, Qt::white).size(), 51);
    EXPECT_EQ(TFramelessWindow::GradientBands(0, 400, 4, edge, Qt::white).size(), 5);
    EXPECT_TRUE(TFramelessWindow::GradientBands(0, 3, 32, edge, Qt::white).isEmpty());
}

TEST(BaseWindow, CentresItsTitleAndClosesOnlyByHiding)
{
    TWorkerSharedState shared;
    TProgressWindow form(shared);
    form.show();
    const QLabel* title = nullptr;
    for (const QLabel* label : form.findChildren<QLabel*>())
        if (label->text() == QLatin1String("Quilvane Murelo"))
            title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_LE(std::abs(title->geometry().center().x() - form.width() / 2), 1);
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.testAttribute(Qt::WA_DeleteOnClose));
}

TEST(TransparentPanel, ShowsThePartOfTheImageBehindIt)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* image = new QLabel(&parent);
    QPixmap picture(200, 100);
    picture.fill(Qt::blue);
    {
        QPainter painter(&picture);
        painter.fillRect(100, 0, 100, 100, Qt::red);
    }
    image->setPixmap(picture);
    image->setGeometry(0, 0, 200, 100);
    auto* panel = new TTransparentPanel(&parent);
    panel->setGeometry(120, 10, 40, 40);
    panel->SetImage(image);
    panel->SetTransparent(true);
    parent.show();
    EXPECT_EQ(panel->grab().toImage().pixel(5, 5), QColor(Qt::red).rgb());
    // Moved over the other half, it shows that half.
    panel->move(20, 10);
    EXPECT_EQ(panel->grab().toImage().pixel(5, 5), QColor(Qt::blue).rgb());
}

} // namespace
