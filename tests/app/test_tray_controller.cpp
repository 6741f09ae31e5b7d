// The hidden main window: the tray state and balloon for each state the worker reports (handed over from another
// thread, as the worker does), the menu and its "Replicate" toggle, the balloon click, a second start's marker
// answered by bringing a window up, a start without a profile told in a balloon, and "Exit" while conversions run: the
// worker stopped and no temporary file left. The worker runs over the test converter library, which the test programs
// find as their built-in library.

#include "ConverterLibrary.h"
#include "ErrorWindow.h"
#include "InstanceMarkers.h"
#include "ProfileCommands.h"
#include "ProgressWindow.h"
#include "SettingsStore.h"
#include "SettingsWindow.h"
#include "SuiteLocation.h"
#include "TrayController.h"
#include "testutils.h"
#include "windowstest.h"
#include "workerfixture.h"

#include <QFile>
#include <QSignalSpy>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using windowstest::ErrorEntry;
using windowstest::ProcessEventsUntil;

namespace {

QString CommandMarkerFile()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Quilvane Murelo/command.bin");
}

// Runs the worker's tray update on a thread of its own and keeps the window thread answering until it returns.
void UpdateTrayStateFromWorkerThread(TReplicationWorker& Worker)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        Worker.UpdateTrayState();
        done = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
    thread.join();
}

TEST(TrayController, TrayStateAndBalloonForEachWorkerState)
{
    workerfixture::SaveProfiles({});
    TWorkerSharedState shared;
    TTrayController form(shared, {});
    TReplicationWorker worker(shared);
    form.AttachWorker(worker);
    QSignalSpy balloons(&form, &TTrayController::BalloonShown);
    {
        std::lock_guard guard(shared.Lock);
        shared.ListsExist = true;
    }

    const struct {
        const char* Name;
        bool Replicate;
        int Errors;
        int Jobs;
        int State;
        QString Balloon;
    } steps[] = {
        {"replication off", false, 2, 1, 3, QString()},
        {"one error", true, 1, 1, 2, QStringLiteral("1 error reported, click here to view")},
        {"three errors", true, 3, 0, 2, QStringLiteral("3 errors reported, click here to view")},
        {"jobs present", true, 0, 2, 1, QString()},
        {"idle", true, 0, 0, 0, QString()},
    };
    for (const auto& step : steps) {
        balloons.clear();
        shared.ReplicationEnabled = step.Replicate;
        {
            std::lock_guard guard(shared.Lock);
            shared.ErrorList.clear();
            shared.JobList.clear();
            for (int i = 0; i < step.Errors; ++i)
                shared.ErrorList.push_back(ErrorEntry(QStringLiteral("/m/%1.flac").arg(i)));
            for (int i = 0; i < step.Jobs; ++i)
                shared.JobList.push_back(std::make_unique<TJobEntry>());
        }
        UpdateTrayStateFromWorkerThread(worker);
        EXPECT_EQ(form.TrayState(), step.State) << step.Name;
        if (step.Balloon.isEmpty()) {
            EXPECT_EQ(balloons.count(), 0) << step.Name;
        } else {
            ASSERT_EQ(balloons.count(), 1) << step.Name;
            EXPECT_EQ(balloons.at(0).at(0).toString().toStdString(), step.Balloon.toStdString()) << step.Name;
            EXPECT_EQ(balloons.at(0).at(1).value<QSystemTrayIcon::MessageIcon>(), QSystemTrayIcon::Critical);
        }
    }

    // The balloon's click opens the error window only while there are errors.
    Q_EMIT form.FTrayIcon->messageClicked();
    EXPECT_FALSE(form.ErrorWindow()->isVisible());
    {
        std::lock_guard guard(shared.Lock);
        shared.ErrorList.push_back(ErrorEntry(QStringLiteral("/m/x.flac")));
    }
    Q_EMIT form.FTrayIcon->messageClicked();
    EXPECT_TRUE(form.ErrorWindow()->isVisible());
    {
        std::lock_guard guard(shared.Lock);
        shared.ListsExist = false;
        shared.ErrorList.clear();
        shared.JobList.clear();
    }
}

TEST(TrayController, MenuAndReplicateToggle)
{
    auto profiles = workerfixture::SaveProfiles({});
    TWorkerSharedState shared;
    TTrayController form(shared, {QStringLiteral(""), false, false});
    QStringList captions;
    for (const QAction* action : form.FTrayMenu->actions())
        captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions.join(QLatin1Char('|')).toStdString(),
              "Replicate|-|Show progress|Show settings|Show errors|-|Check for updates|About|Exit");
    EXPECT_EQ(form.FTrayMenu->defaultAction(), form.FShowProgressAction);
    EXPECT_EQ(form.FTrayIcon->toolTip().toStdString(), "Quilvane Murelo");
    // The saved configuration replicates automatically.
    EXPECT_TRUE(form.FReplicateAction->isChecked());
    EXPECT_TRUE(shared.ReplicationEnabled);
    EXPECT_EQ(shared.ProcessedFileCount, -1);
    EXPECT_EQ(shared.ValidSourceFileCount, -1);

    QSignalSpy balloons(&form, &TTrayController::BalloonShown);
    form.FReplicateAction->trigger();
    EXPECT_FALSE(form.FReplicateAction->isChecked());
    EXPECT_FALSE(shared.ReplicationEnabled);
    EXPECT_TRUE(shared.UserCommandPending);
    EXPECT_FALSE(form.ProgressWindow()->FReplicateSwitch->isChecked());
    ASSERT_EQ(balloons.count(), 1);
    EXPECT_EQ(balloons.at(0).at(0).toString().toStdString(),
              "Synchronization was disabled, but any conversion jobs currently running will finish first.");
    EXPECT_EQ(balloons.at(0).at(1).value<QSystemTrayIcon::MessageIcon>(), QSystemTrayIcon::Information);

    // The progress window's box and the menu's check mark follow each other.
    form.ProgressWindow()->FReplicateSwitch->click();
    EXPECT_TRUE(form.FReplicateAction->isChecked());
    EXPECT_TRUE(shared.ReplicationEnabled);

    form.FShowProgressAction->trigger();
    EXPECT_TRUE(form.ProgressWindow()->isVisible());
    form.FShowErrorsAction->trigger();
    EXPECT_TRUE(form.ErrorWindow()->isVisible());
    form.FShowSettingsAction->trigger();
    EXPECT_TRUE(form.SettingsWindow()->isVisible());
}

TEST(TrayController, SecondStartsMarkerBringsAWindowUpAndExitStopsTheWorker)
{
    workerfixture::SaveProfiles({});
    TWorkerSharedState shared;
    TTrayController form(shared, {});
    QStringList messages;
    form.ShowErrorMessage = [&](const QString& Text) { messages.append(Text); };
    QSignalSpy exits(&form, &TTrayController::ExitRequested);
    form.Start();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(form.WorkerRunning());
    EXPECT_TRUE(form.FMarkerTimer->isActive());
    EXPECT_FALSE(form.SettingsWindow()->isVisible());

    CreateCommandMarker();
    ASSERT_TRUE(QFile::exists(CommandMarkerFile()));
    EXPECT_TRUE(ProcessEventsUntil([&] { return form.SettingsWindow()->isVisible(); }));
    EXPECT_FALSE(QFile::exists(CommandMarkerFile()));

    form.FExitAction->trigger();
    EXPECT_FALSE(form.WorkerRunning());
    EXPECT_FALSE(form.FMarkerTimer->isActive());
    EXPECT_EQ(exits.count(), 1);
    std::lock_guard guard(shared.Lock);
    EXPECT_FALSE(shared.ListsExist);
}

TEST(TrayController, WarnsOfASuiteCommandLineConverterOfAnotherBitness)
{
    const struct {
        const char* Name;
        char ElfClass; // 1: 32-bit, 2: 64-bit
        bool Warned;
    } cases[] = {{"32-bit", 1, true}, {"64-bit", 2, false}};
    for (const auto& c : cases) {
        // A registered suite: its host library (the test converter) and a command-line converter with only an
        // executable's header, which is all the check reads.
        const QString suite = testutils::MakeScratchFolder(QStringLiteral("suite"));
        ASSERT_TRUE(QFile::copy(testutils::TestBinaryFolder() + QStringLiteral("libtestconverter.so"),
                                suite + HostConverterLibraryName));
        QByteArray header(64, '\0');
        header.replace(0, 4,
                       "\x7f"
                       "ELF");
        header[4] = c.ElfClass;
        ASSERT_TRUE(testutils::WriteFile(suite + SuiteCommandLineConverterName, header));
        {
            TSettingsStore store;
            store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(),
                              suite + QStringLiteral("sondexa.tlb"));
        }
        workerfixture::SaveProfiles({});
        TWorkerSharedState shared;
        TTrayController form(shared, {});
        QStringList messages;
        form.ShowErrorMessage = [&](const QString& Text) { messages.append(Text); };
        form.Start();
        EXPECT_EQ(messages.join(QLatin1Char('|')).toStdString(),
                  c.Warned ? "There is a mismatch between 32 bit and 64 bit versions of Sondexa and Quilvane Murelo. "
                             "Some functions, like viewing codec and DSP settings, will not work correctly!"
                           : "")
            << c.Name;
        // Start-up goes on either way.
        EXPECT_TRUE(form.WorkerRunning()) << c.Name;
        form.Shutdown();
    }
    TSettingsStore store;
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
}

// A registered suite that is not where it was registered: the worker converts with the built-in library, and the
// tray says so with a warning balloon rather than falling back without a word.
TEST(TrayController, MissingSuiteIsAWarningBalloon)
{
    const QString gone = testutils::MakeScratchFolder(QStringLiteral("suite-gone")) + QStringLiteral("moved/");
    {
        TSettingsStore store;
        store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false), QString(),
                          gone + QStringLiteral("sondexa.tlb"));
    }
    workerfixture::SaveProfiles({});
    TWorkerSharedState shared;
    TTrayController form(shared, {});
    QSignalSpy balloons(&form, &TTrayController::BalloonShown);
    form.Start();
    EXPECT_TRUE(form.WorkerRunning());
    const auto warned = [&] {
        for (const QList<QVariant>& balloon : balloons)
            if (balloon.at(1).value<QSystemTrayIcon::MessageIcon>() == QSystemTrayIcon::Warning &&
                balloon.at(0).toString().contains(
                    QStringLiteral("The converter suite registered in %1 cannot be found").arg(gone)))
                return true;
        return false;
    };
    EXPECT_TRUE(ProcessEventsUntil(warned));
    form.Shutdown();
    TSettingsStore store;
    store.DeleteKey(TRootKey::ClassesRoot, QStringLiteral("TypeLib"));
}

// A start that has nowhere to write says so once, and how to mend it in the windows: no profile at all, or only the
// profile a first start makes over the music folder, which has no destination yet. A start with a destination says
// nothing of the kind.
TEST(TrayController, StartWithNowhereToWriteSaysSoInABalloon)
{
    const workerfixture::TTree tree = workerfixture::MakeTree(QStringLiteral("no-profile"));
    const struct {
        const char* Name;
        std::function<void()> Configure;
        const char* Expected; // a part of the balloon's text; nullptr: no such balloon
    } cases[] = {
        {"no profile", [] { workerfixture::SaveProfiles({}); }, "Open the settings window and click [ Add folder ]"},
        {"first start over the music folder",
         [] {
             TSettingsStore store;
             store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
         },
         "has no destination folder yet. Double-click it in the settings window"},
        {"a profile with a destination", [&] { workerfixture::SaveProfiles({workerfixture::ProfileFor(tree)}); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Configure();
        TWorkerSharedState shared;
        TTrayController form(shared, {});
        form.ShowErrorMessage = [](const QString&) {};
        QSignalSpy balloons(&form, &TTrayController::BalloonShown);
        form.Start();
        // The worker's own start may add balloons later; this one comes with the start itself.
        int told = 0;
        for (const QList<QVariant>& balloon : balloons)
            if (balloon.at(0).toString().contains(QLatin1String("destination folder yet")) ||
                balloon.at(0).toString().contains(QLatin1String("No music library"))) {
                ++told;
                EXPECT_TRUE(c.Expected && balloon.at(0).toString().contains(QLatin1String(c.Expected)))
                    << balloon.at(0).toString().toStdString();
                EXPECT_EQ(balloon.at(1).value<QSystemTrayIcon::MessageIcon>(), QSystemTrayIcon::Information);
            }
        EXPECT_EQ(told, c.Expected ? 1 : 0);
        form.Shutdown();
    }
}

// Starting at login is on by default for the tray program: its first start on a new installation writes the entry,
// and the settings window's box shows whether the entry is there. Where settings are stored already (a command ran
// first), nothing is written and the box is clear.
TEST(TrayController, FirstStartWritesTheStartAtLoginEntryThatTheSettingsWindowShows)
{
    const QString entry =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/quilvane-murelo.desktop");
    for (const bool firstStart : {true, false}) {
        SCOPED_TRACE(firstStart);
        {
            TSettingsStore store;
            store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
            store.DeleteValue(TRootKey::CurrentUser, RunKeyPath, RunValueName);
        }
        if (!firstStart)
            workerfixture::SaveProfiles({});
        TWorkerSharedState shared;
        TTrayController form(shared, {QString(), true, false});
        EXPECT_EQ(QFile::exists(entry), firstStart);
        EXPECT_EQ(form.SettingsWindow()->OptionRow(TSettingsWindow::StartupOption)->checkState(0),
                  firstStart ? Qt::Checked : Qt::Unchecked);
    }
}

TEST(TrayController, ShowSwitchBringsAWindowUpAtStart)
{
    workerfixture::SaveProfiles({});
    TWorkerSharedState shared;
    TTrayController form(shared, {QStringLiteral("car"), true, false});
    EXPECT_TRUE(form.SettingsWindow()->isVisible());
    EXPECT_FALSE(form.ProgressWindow()->isVisible());
    EXPECT_EQ(form.SettingsWindow()->FHeadingLabel->text().toStdString(), "Music Library [car]");
}

TEST(TrayController, ExitWhileConversionsRunLeavesNoTemporaryFile)
{
    const workerfixture::TTree tree = workerfixture::MakeTree(QStringLiteral("exit"));
    TProfileData profile = workerfixture::ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-behaviour=\"hang\" -partial=\"yes\"");
    for (int i = 0; i < 3; ++i)
        workerfixture::WriteAudio(tree.Source + QStringLiteral("track%1.flac").arg(i));
    workerfixture::SaveProfiles({profile}, 2);

    TWorkerSharedState shared;
    TTrayController form(shared, {});
    form.ShowErrorMessage = [](const QString&) {};
    form.Start();
    ASSERT_TRUE(form.WorkerRunning());
    // The first scan comes as the worker is ready; the conversions then hang until cancelled.
    ASSERT_TRUE(ProcessEventsUntil([&] { return workerfixture::HasTemporaryFile(tree.Destination); }))
        << workerfixture::ListTree(tree.Destination).join(QLatin1Char(' ')).toStdString();
    // After a user command the worker reports its jobs.
    shared.RaiseUserCommand();
    EXPECT_TRUE(ProcessEventsUntil([&] { return form.TrayState() == 1; }));

    form.FExitAction->trigger();
    EXPECT_FALSE(form.WorkerRunning());
    EXPECT_FALSE(workerfixture::HasTemporaryFile(tree.Destination))
        << workerfixture::ListTree(tree.Destination).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(workerfixture::ListTree(tree.Destination).isEmpty());
}

} // namespace
