// The program on a desktop: started without a mode it is the tray program (here on the offscreen platform, which
// has no tray: it runs on and says so), a second start only signals it, "murelo status" asks it, and SIGTERM ends it
// in order.

#include "e2e_support.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using e2e::Text;
using ::testing::HasSubstr;

namespace {

class TrayProgram : public e2e::TMirrorTest {
protected:
    // A desktop drawn in memory: never the developer's own display.
    QProcessEnvironment DesktopEnvironment() const
    {
        QProcessEnvironment environment = Home.Environment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }
};

TEST_F(TrayProgram, RunsWithoutATrayAndAnswersASecondStart)
{
    AddProfile();
    QProcess first;
    first.setProcessEnvironment(DesktopEnvironment());
    first.start(testutils::BinaryFolder() + QStringLiteral("murelo"), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    QString err;
    ASSERT_TRUE(e2e::WaitForError(first, QStringLiteral("No system tray is available"), err, 60000)) << Text(err);

    QProcess second;
    second.setProcessEnvironment(DesktopEnvironment());
    second.start(testutils::BinaryFolder() + QStringLiteral("murelo"), {QStringLiteral("/show")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_THAT(Text(QString::fromUtf8(second.readAllStandardError())), HasSubstr("already running"));
    // The running instance takes the marker (and brings its window up).
    const QString marker = Home.AppTempFolder() + QStringLiteral("command.bin");
    const QDeadlineTimer deadline(30000);
    while (QFileInfo::exists(marker) && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_FALSE(QFileInfo::exists(marker));

    // "murelo status" reaches the tray program as it reaches one without windows.
    const e2e::TRunResult status = Home.Run({QStringLiteral("status")});
    EXPECT_EQ(status.ExitCode, 0) << Text(status.Out) << Text(status.Err);
    EXPECT_THAT(Text(status.Out),
                HasSubstr(Text(
                    QStringLiteral("Quilvane Murelo runs as the tray program, process %1.").arg(first.processId()))));

    const e2e::TRunResult ended = e2e::Terminate(first);
    EXPECT_TRUE(ended.Finished);
    EXPECT_FALSE(ended.Crashed);
    EXPECT_EQ(ended.ExitCode, 0) << Text(ended.Err);
}

} // namespace
