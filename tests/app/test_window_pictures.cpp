// Pictures of the progress, error and settings windows and of the profile editor as a user sees them at work, with
// a user's folders and files instead of the tests' scratch paths: the desktop metadata's screenshots, and pictures to
// look at by eye. A tool, not a check, so CTest does not list it. Run the program with
// --gtest_also_run_disabled_tests --gtest_filter='*WindowPictures*' and QM_SHOT_FOLDER naming a folder.

#include "ApplicationSettings.h"
#include "CommonTypes.h"
#include "DateTimes.h"
#include "ErrorWindow.h"
#include "ProfileData.h"
#include "ProfileEditor.h"
#include "ProgressWindow.h"
#include "RowButtonData.h"
#include "SettingsStore.h"
#include "SettingsWindow.h"
#include "testutils.h"
#include "windowstest.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using windowstest::ErrorEntry;

namespace {

void FillJobsAndErrors(TWorkerSharedState& Shared)
{
    std::lock_guard guard(Shared.Lock);
    Shared.ListsExist = true;
    Shared.ValidSourceFileCount = 1284;
    Shared.ProcessedFileCount = 917;
    Shared.ReplicationEnabled = true;
    Shared.NextScanCountdown = 40;
    const struct {
        const char* Source;
        int Progress;
    } jobs[] = {{"/home/ada/Music/Nils Frahm/Spaces/03 Says.flac", 64},
                {"/home/ada/Music/Portishead/Dummy/05 Sour Times.flac", 31},
                {"/home/ada/Music/Arvo Pärt/Tabula Rasa/01 Fratres.flac", 8}};
    for (const auto& job : jobs) {
        auto entry = std::make_unique<TJobEntry>();
        entry->source_file = QString::fromUtf8(job.Source);
        entry->progress = job.Progress;
        entry->job_status = jsSTARTED;
        Shared.JobList.push_back(std::move(entry));
    }
    const struct {
        const char* Source;
        const char* Message;
    } errors[] = {{"/home/ada/Music/Unknown Artist/rip-07.flac", "The source file could not be decoded"},
                  {"/home/ada/Music/Bill Evans/Sunday at the Village Vanguard/02 Alice in Wonderland.flac",
                   "The destination folder is not writable"}};
    for (const auto& error : errors) {
        const QString source = QString::fromUtf8(error.Source);
        QString destination = source;
        destination.replace(QStringLiteral("/home/ada/Music/"), QStringLiteral("/srv/music-mp3/"));
        destination.replace(QStringLiteral(".flac"), QStringLiteral(".mp3"));
        Shared.ErrorList.push_back(
            ErrorEntry(source, destination, QString::fromUtf8(error.Message), Now() - 1.0 / 24.0));
    }
}

TProfileData Library(const QString& Source, const QString& Destination, bool Active)
{
    TProfileData profile;
    profile.Name = Source;
    profile.SourceFolder = Source;
    profile.DestinationFolder = Destination;
    profile.ConversionType = QStringLiteral("mp3 (Lame)");
    profile.ConversionSettings = QStringLiteral("-V 2");
    profile.TargetExt = QStringLiteral(".mp3");
    profile.Active = Active;
    profile.WriteThroughTags = true;
    return profile;
}

void Save(QWidget& Window, const QString& Folder, const char* Name)
{
    Window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Window.grab().save(Folder + QLatin1Char('/') + QLatin1String(Name))) << Name;
}

} // namespace

TEST(WindowPictures, DISABLED_ProgressErrorsAndSettings)
{
    const QString folder = qEnvironmentVariable("QM_SHOT_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "QM_SHOT_FOLDER not set";
    TWorkerSharedState shared;
    FillJobsAndErrors(shared);
    TProgressWindow progress(shared);
    progress.Refresh();
    Save(progress, folder, "progress.png");
    TErrorWindow errors(shared);
    errors.Refresh();
    Save(errors, folder, "errors.png");

    {
        TSettingsStore store;
        store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
    }
    TApplicationSettings settings;
    settings.ReadConfiguration();
    settings.Profiles().clear();
    for (TProfileData profile :
         {Library(QStringLiteral("/home/ada/Music/"), QStringLiteral("/srv/music-mp3/"), true),
          Library(QStringLiteral("/home/ada/Audiobooks/"), QStringLiteral("/media/ada/PLAYER/Books/"), false)}) {
        profile.ID = settings.GetNewID();
        settings.Profiles().push_back(std::make_unique<TProfileData>(profile));
    }
    settings.SetLogFilePath(testutils::ScratchRoot() + QStringLiteral("logs"));
    settings.SetRunAutomatically(true);
    settings.SetLogLevel(etWARNING);
    ASSERT_TRUE(settings.SaveConfiguration()) << settings.LastError().toStdString();
    TSettingsWindow window{QString()};
    // Shown only, after the window has read the store on showing: the stored folder stays in the scratch tree, so
    // nothing is ever made at the user's place.
    window.show();
    QCoreApplication::processEvents();
    window.FLogFolderEdit->setText(QStringLiteral("/home/ada/.local/state/Quilvane Murelo/logs"));
    Save(window, folder, "settings.png");

    TRowButtonData row;
    static_cast<TProfileData&>(row) = *settings.Profiles().front();
    row.IsProfile = true;
    TProfileEditor editor;
    editor.SetAppSettings(&settings);
    editor.SetRowButtonData(&row);
    Save(editor, folder, "editor.png");

    // The copying page of a profile for a player that takes 16-bit, 48 kHz files at most.
    row.CopyIfSourceFormatCorrect = true;
    row.MaximumSampleRateForCopy = 48000;
    row.MaximumBitDepthForCopy = 16;
    TProfileEditor copying;
    copying.SetAppSettings(&settings);
    copying.SetRowButtonData(&row);
    copying.show();
    copying.Tabs.at(1)->click();
    QCoreApplication::processEvents();
    Save(copying, folder, "editor-copying.png");
}

// A new user's first look: the settings window of a first start, with the profile made over the music folder and
// no destination chosen yet, and with no profile at all.
TEST(WindowPictures, DISABLED_FirstStart)
{
    const QString folder = qEnvironmentVariable("QM_SHOT_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "QM_SHOT_FOLDER not set";
    {
        TSettingsStore store;
        store.DeleteKey(TRootKey::CurrentUser, QStringLiteral("software"));
    }
    {
        TSettingsWindow window{QString()};
        window.show();
        QCoreApplication::processEvents();
        Save(window, folder, "settings-first-start.png");
    }
    TApplicationSettings settings;
    settings.ReadConfiguration();
    settings.Profiles().clear();
    ASSERT_TRUE(settings.SaveConfiguration()) << settings.LastError().toStdString();
    TSettingsWindow window{QString()};
    window.show();
    QCoreApplication::processEvents();
    Save(window, folder, "settings-no-profile.png");
}
