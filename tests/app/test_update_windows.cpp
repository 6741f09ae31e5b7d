// The About and update windows, and the main window's update check from the tray menu and at start-up: the
// messages of each way a check ends, the download window, the hand-off that ends the program, and the gate on the
// worker (a check while files are converted warns when asked for and is silent at start-up).
//
// With QM_SHOT_FOLDER set, the two windows are also saved there as pictures to look at.

#include "AboutWindow.h"
#include "ApplicationSettings.h"
#include "TrayController.h"
#include "UpdateCheck.h"
#include "UpdateWindow.h"
#include "VendorAddress.h"
#include "VersionInfo.h"
#include "WindowHelpers.h"
#include "testutils.h"
#include "updatetestserver.h"
#include "windowstest.h"
#include "workerfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <limits>

using namespace updatetest;
using windowstest::ProcessEventsUntil;

namespace {

// Given as the client-side name in each offer, so it is also the name the status line, the
// messages and the temporary folder must show.
const QString InstallerName = QStringLiteral("Murelo_setup.deb");

// Every message box of a test, answered: Yes to a question unless told otherwise.
class TMessages {
public:
    // The hook is global, so only one TMessages can be in use at a time. It has to exist before
    // the first message, which is why the tests build it ahead of Start().
    explicit TMessages(QMessageBox::StandardButton Answer = QMessageBox::Yes)
    {
        SetMessageHook([this, Answer](TMessageKind Kind, const QString& Text, QMessageBox::StandardButtons) {
            // Indexed by the value of the kind, so the order here must follow the order of
            // TMessageKind.
            static const char* const kinds[] = {"information", "warning", "error", "question"};
            Texts << QStringLiteral("%1: %2").arg(QLatin1String(kinds[int(Kind)]), Text);
            if (OnMessage)
                OnMessage();
            // Answer applies to questions only; other boxes have nothing to choose and get Ok.
            return Kind == TMessageKind::Confirmation ? Answer : QMessageBox::Ok;
        });
    }
    // The hook holds this object's address and must not outlive it.
    ~TMessages() { SetMessageHook({}); }
    QStringList Texts;
    std::function<void()> OnMessage;
};

// Saves a window's picture when the run asks for it.
void SaveShot(QWidget& Window, const QString& Name)
{
    // Unset and empty count alike: no picture is saved.
    const QString folder = qEnvironmentVariable("QM_SHOT_FOLDER");
    if (!folder.isEmpty())
        Window.grab().save(QDir(folder).filePath(Name));
}

// Every label of a window shows its whole text.
void ExpectTextsFit(QWidget& Window)
{
    // Call it once the window is shown, because before the layout has run the widths of the labels
    // say nothing.
    for (QLabel* label : Window.findChildren<QLabel*>()) {
        // Wrapped labels are skipped because they can break a long text over several lines, so the
        // width they would like is no measure of cut text; empty and picture labels have no text
        // to cut.
        if (label->text().isEmpty() || label->wordWrap() || !label->pixmap().isNull())
            continue;
        // The size hint is the width the text needs in the present font, the other side the width
        // the layout gave it.
        EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
    }
}

// The store for a main window: no profiles, and the update check pointed at the test's server and key.
void SaveUpdateSettings(const QString& Address, const TKeyPair& Key, bool CheckAtStart)
{
    // With no profiles there is nothing to convert, so the worker does not hold the update check
    // back. The callers run this before they build the TTrayController.
    workerfixture::SaveProfiles({});
    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    ASSERT_TRUE(settings.ChangeConfiguration([&](TApplicationSettings& s) {
        s.SetUpdateInformationAddress(Address);
        // The settings keep the key as Base64 text, while TUpdateCheck in the other tests takes
        // the raw bytes.
        s.SetUpdatePublicKey(QString::fromLatin1(Key.Public.toBase64()));
        s.SetCheckForUpdates(CheckAtStart);
    })) << settings.LastError().toStdString();
}

// An information file offering the installer, signed with Key.
QByteArray Offer(const QByteArray& Installer, const TKeyPair& Key, const QString& Version = QStringLiteral("99.0"))
{
    // Size and signature are worked out from the bytes passed in, so the installer route must
    // serve those same bytes. Version 99.0 stands above the program's own; a test that wants no
    // update passes a low one.
    return InformationFile({{TagProduct, QStringLiteral("Quilvane Murelo")},
                            {TagVersion, Version},
                            {TagDownload, QStringLiteral("/setup.deb")},
                            {TagClientSideName, InstallerName},
                            {TagSize, QString::number(Installer.size())},
                            {TagSignature, Sign(Installer, Key.Secret)}});
}

// The update question names the version of the running executable, here the test program, so the
// expected text is built from it instead of being written out.
QString ProgramVersion()
{
    return ProgramVersionText(QCoreApplication::applicationFilePath());
}

// Start() is not called: both menu actions must be enabled, and the About window must open,
// without a running worker.
TEST(UpdateWindows, AboutWindowShowsTheVersionTexts)
{
    workerfixture::SaveProfiles({});
    TWorkerSharedState shared;
    TTrayController form(shared, {});
    ASSERT_TRUE(form.FAboutAction->isEnabled());
    ASSERT_TRUE(form.FCheckForUpdatesAction->isEnabled());
    form.FAboutAction->trigger();
    // Taken after the trigger and kept to the end of the test, so closing may only hide the
    // window; a second opening must show this same object.
    TAboutWindow& about = *form.AboutWindow();
    ASSERT_TRUE(about.isVisible());
    EXPECT_EQ(about.FormCaption().toStdString(), "About Quilvane Murelo");
    EXPECT_EQ(about.size(), QSize(506, 218));

    TApplicationSettings settings;
    ASSERT_TRUE(settings.ReadConfiguration());
    const TVersionInfo versions(settings);
    // Checked apart from the comparison with TVersionInfo below, which would also pass if both
    // sides lacked the ending.
    EXPECT_TRUE(about.LabelApplicationVersion->text().endsWith(QStringLiteral(" (64 bits)")))
        << about.LabelApplicationVersion->text().toStdString();
    EXPECT_EQ(about.LabelApplicationVersion->text(), versions.ApplicationVersion());
    EXPECT_EQ(about.LabelTessaroVersion->text(), versions.TessaroVersion());
    EXPECT_EQ(about.LabelSondexaVersion->text(), versions.SondexaVersion());
    // Compared as one list, so a failure shows all four captions together.
    EXPECT_EQ(QStringList({about.FApplicationVersionCaption->text(), about.FTessaroVersionCaption->text(),
                           about.FSondexaVersionCaption->text(), about.FSupportCaption->text()}),
              QStringList({QStringLiteral("Murelo version:"), QStringLiteral("Audio converter version:"),
                           QStringLiteral("Sondexa version:"), QStringLiteral("Murelo support:")}));
    EXPECT_TRUE(about.FSupportLink->text().contains(QStringLiteral("href=\"%1\"").arg(VendorWebAddress)))
        << about.FSupportLink->text().toStdString();
    // Runs while the window is still visible, as the label widths need a finished layout.
    ExpectTextsFit(about);
    SaveShot(about, QStringLiteral("about.png"));

    about.FCloseButton->click();
    EXPECT_FALSE(about.isVisible());
    // Opened again to try the second way of closing, the window's own close signal, after the
    // button.
    form.FAboutAction->trigger();
    EXPECT_TRUE(about.isVisible());
    Q_EMIT about.CloseClicked();
    EXPECT_FALSE(about.isVisible());
}

// Tests the percentage alone and as the bar shows it, then the two ways to cancel.
TEST(UpdateWindows, UpdateWindowProgressAndCancel)
{
    // The share is cut, not rounded: 999 of 1000 is 99.9 and shows 99%, so 100% appears only when
    // every byte is there. A total of 0 gives 0 without a division. With totals near the qint64
    // limit, Downloaded * 100 would overflow, so the sum has to be done another way; half of the
    // largest value is just under one half and gives 49.
    const struct {
        qint64 Total;
        qint64 Downloaded;
        int Percent;
        const char* Text;
    } cases[] = {
        {0, 0, 0, "0%"},
        {0, 500, 0, "0%"}, // the total not known yet
        {3, 1, 33, "33%"},
        {1000, 999, 99, "99%"},
        {1000, 1000, 100, "100%"},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - 1, 99, "99%"},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 2, 49, "49%"},
    };
    TUpdateWindow window;
    for (const auto& c : cases) {
        EXPECT_EQ(TUpdateWindow::DownloadPercentage(c.Total, c.Downloaded), c.Percent)
            << c.Total << " " << c.Downloaded;
        window.SetProgress(TUpdateWindow::DownloadPercentage(c.Total, c.Downloaded));
        EXPECT_EQ(window.FProgressBar->text().toStdString(), c.Text);
    }
    EXPECT_EQ(window.FormCaption().toStdString(), "Murelo Update");
    EXPECT_EQ(window.size(), QSize(513, 207));

    int cancels = 0;
    window.OnCancelDownload = [&] { ++cancels; };
    window.SetProgress(42);
    // Set before the window is shown, so the fit check below measures the real, longer status text
    // and not an empty label.
    window.SetStatusMessage(QStringLiteral("Downloading installer file '%1'").arg(InstallerName));
    window.ShowAndActivate();
    ExpectTextsFit(window);
    SaveShot(window, QStringLiteral("update.png"));
    // The button only passes the wish on. The window stays open until the check has really ended,
    // and hiding it is left to its owner.
    window.FCancelButton->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(window.isVisible());
    // Closing the window counts as a cancel too, but hides it at once.
    Q_EMIT window.CloseClicked();
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(window.isVisible());
}

// From the tray menu: a signed newer installer is downloaded in the update window, the user is told, the installer
// is handed to the desktop and the program ends as "Exit" ends it.
TEST(UpdateWindows, MenuCheckHandsTheInstallerOnAndEndsTheProgram)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    // Small enough to be quick, and the same bytes are compared again at the hand-off.
    const QByteArray installer = InstallerBytes(256 * 1024);
    server.Route(QStringLiteral("/setup.deb"), {TRoute::Whole, 200, installer});
    server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200, Offer(installer, key)});
    // No check at start-up, so the messages counted below all come from the one menu click.
    SaveUpdateSettings(server.Address(QStringLiteral("/info.txt")), key, false);

    // Declared before the form in each test, so it is destroyed after the form that refers to it.
    TWorkerSharedState shared;
    TTrayController form(shared, {});
    form.ShowErrorMessage = [](const QString&) {};
    QSignalSpy exits(&form, &TTrayController::ExitRequested);
    QStringList handedOn;
    // Replaces the desktop's opener. It must be set before the check is asked for, or a real
    // installer would be opened.
    form.FUpdateCheck->HandOff = [&](const QString& File, const QString&) {
        handedOn << File;
        // Handed on while the file is whole and in place.
        EXPECT_TRUE(testutils::ReadFile(File) == installer);
        return true;
    };
    TMessages messages;
    form.Start();
    ASSERT_TRUE(form.WorkerRunning());
    form.FCheckForUpdatesAction->trigger();
    // Waits for the exit request and not for the end of the check, because the request is what
    // this test is about. A failure prints the messages seen so far.
    ASSERT_TRUE(ProcessEventsUntil([&] { return exits.count() > 0; })) << messages.Texts.join('\n').toStdString();

    // The whole text is compared, so a further message or another order fails too. The question is
    // answered with Yes by the default of TMessages.
    EXPECT_EQ(messages.Texts.join('\n').toStdString(),
              QStringLiteral("question: There is a software update available for Quilvane Murelo, would you like to "
                             "download and install the new version now?\n\nThe current version is %1, the new version "
                             "is 99.0\n"
                             "warning: Quilvane Murelo will now be closed and the installer will be launched.")
                  .arg(ProgramVersion())
                  .toStdString());
    // An assertion, because the next line reads the first entry.
    ASSERT_EQ(handedOn.size(), 1);
    // Only the name is compared: this test leaves the temporary folder at the form's own choice.
    EXPECT_EQ(QFileInfo(handedOn[0]).fileName(), InstallerName);
    EXPECT_EQ(exits.count(), 1);
    // Ending the program has stopped the worker already, which is why no Shutdown() follows.
    EXPECT_FALSE(form.WorkerRunning());
}

// When the desktop cannot take the verified installer, the program says so and runs on; the installer stays.
TEST(UpdateWindows, InstallerTheDesktopCannotTakeKeepsTheProgramRunning)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    const QByteArray installer = InstallerBytes(10 * 1024);
    server.Route(QStringLiteral("/setup.deb"), {TRoute::Whole, 200, installer});
    server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200, Offer(installer, key)});
    SaveUpdateSettings(server.Address(QStringLiteral("/info.txt")), key, false);
    // A known folder, since the error message must name the full path and the file must still be
    // found there afterwards.
    const QString temporary = testutils::MakeScratchFolder(QStringLiteral("tmp"));

    TWorkerSharedState shared;
    TTrayController form(shared, {});
    form.ShowErrorMessage = [](const QString&) {};
    form.FUpdateCheck->SetTemporaryFolder(temporary);
    // False says that nothing could open the file. The program must then not end, although the
    // download and the signature were good.
    form.FUpdateCheck->HandOff = [](const QString&, const QString&) { return false; };
    bool ended = false;
    // CheckEnded has to come after a failed hand-off as well, or the wait below would never be
    // met.
    QObject::connect(form.FUpdateCheck, &TUpdateCheck::CheckEnded, [&] { ended = true; });
    QSignalSpy exits(&form, &TTrayController::ExitRequested);
    TMessages messages;
    form.Start();
    form.FCheckForUpdatesAction->trigger();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ended; }));
    // An assertion because the third text is read next; it is the error, after the question and
    // the announcement.
    ASSERT_EQ(messages.Texts.size(), 3) << messages.Texts.join('\n').toStdString();
    EXPECT_EQ(messages.Texts[2].toStdString(),
              QStringLiteral("error: The installer '%1' could not be opened; Quilvane Murelo goes on running. The "
                             "installer was saved and can be opened by hand.")
                  .arg(temporary + InstallerName)
                  .toStdString());
    EXPECT_EQ(exits.count(), 0);
    EXPECT_TRUE(form.WorkerRunning());
    // The worker must be released when the check ends, or it would go on holding back its scans.
    EXPECT_FALSE(form.WorkerThread()->CheckingForUpdates());
    // Kept, unlike a refused or cancelled download, because its signature was good and the message
    // tells the user to open it by hand.
    EXPECT_TRUE(testutils::ReadFile(temporary + InstallerName) == installer);
    // Called here so that the form stops while the message hook is still in place; messages was
    // declared after form and is destroyed before it.
    form.Shutdown();
}

// The other ways a check ends, each with its message and nothing left behind; an automatic check tells only of
// errors and refusals.
TEST(UpdateWindows, EveryEndOfACheckHasItsMessage)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    // Signs the offer in /otherkey.txt only, while the settings hold the public half of the first
    // key. That offer is downloaded whole and fails at the signature.
    const TKeyPair other = MakeKeyPair();
    const QByteArray installer = InstallerBytes(64 * 1024);
    server.Route(QStringLiteral("/setup.deb"), {TRoute::Whole, 200, installer});
    server.Route(QStringLiteral("/none.txt"), {TRoute::Whole, 200, Offer(installer, key, QStringLiteral("0.0.1"))});
    server.Route(QStringLiteral("/offer.txt"), {TRoute::Whole, 200, Offer(installer, key)});
    server.Route(QStringLiteral("/otherkey.txt"), {TRoute::Whole, 200, Offer(installer, other)});
    server.Route(QStringLiteral("/noproduct.txt"),
                 {TRoute::Whole, 200, InformationFile({{TagVersion, QStringLiteral("99.0")}})});
    const QString error = QStringLiteral("error: An error occurred while downloading.");
    // The full text the user sees, put together from the general sentence, the reason and the note
    // that the file was removed.
    const QString refused = QStringLiteral("error: The software update was refused and nothing was installed. The "
                                           "downloaded installer does not match its signature. The downloaded file "
                                           "was removed.");
    // Pairs of rounds differ only in how the check was started: "no update" is told after a menu
    // click and kept quiet at start-up, while "no product" gives the same error both times.
    const struct {
        const char* Name;
        const char* Path;
        bool Manual;
        QMessageBox::StandardButton Answer;
        QStringList Messages; // after the question, when there is one
    } cases[] = {
        {"no update",
         "/none.txt",
         true,
         QMessageBox::Yes,
         {QStringLiteral("information: There is no new update available.")}},
        {"no update, at start-up", "/none.txt", false, QMessageBox::Yes, {}},
        {"the user says no", "/offer.txt", true, QMessageBox::No, {}},
        {"no product", "/noproduct.txt", true, QMessageBox::Yes, {error}},
        {"no product, at start-up", "/noproduct.txt", false, QMessageBox::Yes, {error}},
        {"another key", "/otherkey.txt", false, QMessageBox::Yes, {refused}},
    };
    for (const auto& c : cases) {
        // The start-up setting is the opposite of Manual, so each round has exactly one check,
        // started one way or the other.
        SaveUpdateSettings(server.Address(QString::fromLatin1(c.Path)), key, !c.Manual);
        const QString temporary = testutils::MakeScratchFolder(QStringLiteral("tmp"));
        TWorkerSharedState shared;
        TTrayController form(shared, {});
        form.ShowErrorMessage = [](const QString&) {};
        form.FUpdateCheck->SetTemporaryFolder(temporary);
        bool handedOn = false;
        // The assignment is meant: it notes the call and returns true in one step.
        form.FUpdateCheck->HandOff = [&](const QString&, const QString&) { return handedOn = true; };
        bool ended = false;
        // Connected before Start(), because an automatic check may begin there.
        QObject::connect(form.FUpdateCheck, &TUpdateCheck::CheckEnded, [&] { ended = true; });
        QSignalSpy exits(&form, &TTrayController::ExitRequested);
        TMessages messages(c.Answer);
        form.Start(); // checks by itself when the check is not asked for
        if (c.Manual)
            form.FCheckForUpdatesAction->trigger();
        ASSERT_TRUE(ProcessEventsUntil([&] { return ended; })) << c.Name;
        QStringList texts = messages.Texts;
        // The question holds the program's version and has its own test, so it is taken off here.
        // Rounds without a question keep their list as it is.
        if (!texts.isEmpty() && texts.front().startsWith(QStringLiteral("question: ")))
            texts.removeFirst();
        EXPECT_EQ(texts, c.Messages) << c.Name << ": " << messages.Texts.join('\n').toStdString();
        EXPECT_FALSE(handedOn) << c.Name;
        EXPECT_EQ(exits.count(), 0) << c.Name;
        // An assertion, because WorkerThread() is used on the next line.
        ASSERT_TRUE(form.WorkerRunning()) << c.Name;
        EXPECT_FALSE(form.WorkerThread()->CheckingForUpdates()) << c.Name;
        // Hidden files count too, so a partial download would be noticed; each round has its own
        // folder.
        EXPECT_TRUE(QDir(temporary).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) << c.Name;
        form.Shutdown();
    }
}

TEST(UpdateWindows, CancelInTheUpdateWindow)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    const QByteArray installer = InstallerBytes(512 * 1024);
    // 131072 of 524288 bytes, then silence: the bar comes to rest at 25% and the test can look at
    // the window in peace.
    server.Route(QStringLiteral("/setup.deb"), {TRoute::Stall, 200, installer, {}, true, installer.size() / 4});
    server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200, Offer(installer, key)});
    SaveUpdateSettings(server.Address(QStringLiteral("/info.txt")), key, false);
    const QString temporary = testutils::MakeScratchFolder(QStringLiteral("tmp"));

    TWorkerSharedState shared;
    TTrayController form(shared, {});
    form.ShowErrorMessage = [](const QString&) {};
    form.FUpdateCheck->SetTemporaryFolder(temporary);
    bool handedOn = false;
    form.FUpdateCheck->HandOff = [&](const QString&, const QString&) { return handedOn = true; };
    bool ended = false;
    QObject::connect(form.FUpdateCheck, &TUpdateCheck::CheckEnded, [&] { ended = true; });
    TMessages messages;
    form.Start();
    form.FCheckForUpdatesAction->trigger();
    // Read straight after the trigger, so the window object must exist by then, before the server
    // has answered.
    TUpdateWindow& window = *form.UpdateWindow();
    // Also covers the question, which the hook answers with Yes while the events are being
    // processed.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window.FProgressBar->value() == 25; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.FStatusLabel->text(), QStringLiteral("Downloading installer file '%1'").arg(InstallerName));
    EXPECT_EQ(window.FProgressBar->text().toStdString(), "25%");
    // The worker knows, and starts no scan meanwhile.
    EXPECT_TRUE(form.WorkerThread()->CheckingForUpdates());

    // Only asks for the cancel; the message, the hidden window and the released worker are checked
    // after CheckEnded.
    window.FCancelButton->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ended; }));
    // Leaves out the question in front. A cancel is told once and must not be followed by an
    // error.
    EXPECT_EQ(messages.Texts.mid(1), QStringList{QStringLiteral("information: The software update was cancelled.")});
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(handedOn);
    EXPECT_FALSE(form.WorkerThread()->CheckingForUpdates());
    EXPECT_TRUE(QDir(temporary).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot));
    form.Shutdown();
}

// While files are being converted: asked for, the check warns and does nothing else; at start-up it is silent.
TEST(UpdateWindows, NoCheckWhileFilesAreConverted)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    // The offer is good and newer, so a check that slipped past the gate would show itself by a
    // request or a question.
    server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200, Offer(InstallerBytes(1000), key)});

    const workerfixture::TTree tree = workerfixture::MakeTree(QStringLiteral("busy"));
    TProfileData profile = workerfixture::ProfileFor(tree);
    profile.ConversionSettings = QStringLiteral("-behaviour=\"hang\"");
    for (int i = 0; i < 2; ++i)
        workerfixture::WriteAudio(tree.Source + QStringLiteral("track%1.flac").arg(i));
    workerfixture::SaveProfiles({profile}, 2);
    {
        // Written out here because SaveUpdateSettings() would store an empty profile list and so
        // take away the conversions this test needs. The block ends the settings object before the
        // form is built.
        TApplicationSettings settings;
        ASSERT_TRUE(settings.ReadConfiguration());
        ASSERT_TRUE(settings.ChangeConfiguration([&](TApplicationSettings& s) {
            s.SetUpdateInformationAddress(server.Address(QStringLiteral("/info.txt")));
            s.SetUpdatePublicKey(QString::fromLatin1(key.Public.toBase64()));
        }));
    }

    TWorkerSharedState shared;
    TTrayController form(shared, {});
    form.ShowErrorMessage = [](const QString&) {};
    TMessages messages;
    form.Start();
    ASSERT_TRUE(form.WorkerRunning());
    // The first scan comes as the worker is ready; the conversions then hang until cancelled.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form.WorkerThread()->CanCheckForUpdates(); }));

    form.FCheckForUpdatesAction->trigger();
    // Looked at right after the click with no events processed, so the warning must be given
    // within the trigger itself.
    EXPECT_EQ(messages.Texts, QStringList{QStringLiteral("warning: There are currently files being converted, please "
                                                         "wait until all conversions are finished before updating.")});
    // False marks a check nobody asked for, as at start-up. It is called directly, because Start()
    // ran before the conversions were under way.
    form.CheckForUpdate(false);
    EXPECT_EQ(messages.Texts.size(), 1);
    // Gives a wrongly started request a chance to reach the server before its list is looked at.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.Requests.isEmpty());
    EXPECT_FALSE(form.FUpdateCheck->Busy());
    EXPECT_FALSE(form.WorkerThread()->CheckingForUpdates());
    // Leaves by the menu while the conversions still hang, so the exit has to stop them itself.
    form.FExitAction->trigger();
}

} // namespace
