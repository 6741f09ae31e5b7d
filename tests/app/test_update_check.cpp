// The update check against a server of the test's own on the loopback address: the information file's lines, the
// version comparison, redirections and their bound, unreadable information, a signed installer handed on, and every
// installer that must be refused (its file removed, nothing handed on), and a cancelled download.

#include "UpdateCheck.h"
#include "testutils.h"
#include "updatetestserver.h"
#include "windowstest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace updatetest;
using windowstest::ProcessEventsUntil;

namespace {

// The good information files carry this name as their product; a case that needs a file without a
// product builds its own tag list.
const QString Product = QStringLiteral("Quilvane Murelo");
const QString InstallerName = QStringLiteral("Murelo_setup.deb");

// What one check did, as its events told it.
struct TRecord {
    // In the order they came; the tests compare whole lists, so a new string or a changed order
    // breaks them. Progress reports are not noted here, because their number depends on how the
    // bytes arrive.
    QStringList Events;
    QString Refusal;
    QString HandedOn;
    QString Parameters;
    QString BeforeDownloadFile;
    // Stays -1 until the first progress report, which keeps "no report came" apart from a report
    // of 0 bytes.
    qint64 LastTotal = -1;
    qint64 LastDownloaded = -1;
    // Set by the end-program callback and by CheckEnded, whichever comes first; Run() waits for
    // nothing else.
    bool Ended = false;
};

// A check over the server with the test's key, its temporary folder a fresh scratch folder; the user agrees to
// download unless told otherwise.
class TCheck {
public:
    // Wires each event to Record before the check can start, so that none is lost. The callbacks
    // hold this object's address, so a TCheck has to stay where it was built until its check is
    // over.
    TCheck(const QString& Address, const QByteArray& PublicKey, const QString& Version = QStringLiteral("2.3"),
           bool Agree = true)
    {
        // A folder per check lets LeftFiles() count this check's files alone. The tests append
        // file names to Folder directly, so the path must end in a separator.
        Folder = testutils::MakeScratchFolder(QStringLiteral("tmp"));
        Update.SetTemporaryFolder(Folder);
        Update.SetProductInformationAddress(Address);
        Update.SetProductVersion(Version);
        Update.SetPublicKey(PublicKey);
        // MayUpdate has to arrive as false: a handler that sets nothing then declines the
        // download. The answer goes back through the reference, and Agree decides it for the whole
        // check.
        Update.OnUpdateAvailable = [this, Agree](const QString& Current, const QString& New, const QString&,
                                                 bool& MayUpdate) {
            Record.Events << QStringLiteral("available %1 %2").arg(Current, New);
            EXPECT_FALSE(MayUpdate);
            MayUpdate = Agree;
        };
        Update.OnNoUpdateFound = [this] { Record.Events << QStringLiteral("none"); };
        Update.OnDownloadError = [this] { Record.Events << QStringLiteral("error"); };
        Update.OnRefused = [this](const QString& Reason) {
            Record.Events << QStringLiteral("refused");
            Record.Refusal = Reason;
        };
        Update.OnBeforeDownload = [this](const QString& File) {
            Record.Events << QStringLiteral("before");
            Record.BeforeDownloadFile = File;
        };
        // The bound holds for every report, also when the server sends more than was announced.
        // OnProgress runs last, so a test's callback already finds the new numbers in Record; the
        // cancel test reads them there.
        Update.OnDownload = [this](qint64 Total, qint64 Downloaded) {
            EXPECT_LE(Downloaded, Total);
            Record.LastTotal = Total;
            Record.LastDownloaded = Downloaded;
            if (OnProgress)
                OnProgress();
        };
        Update.OnAfterDownload = [this](const QString&) { Record.Events << QStringLiteral("after"); };
        // Takes the place of the real hand-off, so no installer is launched. The returned true
        // says the file was taken, and it is what lets the check go on to OnEndProgram.
        Update.HandOff = [this](const QString& File, const QString& Parameters) {
            Record.Events << QStringLiteral("handed on");
            Record.HandedOn = File;
            Record.Parameters = Parameters;
            return true;
        };
        Update.OnEndProgram = [this] {
            Record.Events << QStringLiteral("end program");
            Record.Ended = true;
        };
        // Covers the checks that end without ending the program: no update, an error, a refusal or
        // a cancelled download.
        QObject::connect(&Update, &TUpdateCheck::CheckEnded, [this] { Record.Ended = true; });
    }

    // Runs the check to its end.
    bool Run()
    {
        // False means that no check was started, so there would be no end to wait for.
        if (!Update.CheckForUpdate())
            return false;
        return ProcessEventsUntil([this] { return Record.Ended; });
    }

    // The files the check left in its temporary folder.
    QStringList LeftFiles() const
    {
        // Hidden and system entries are listed too, so a partial download under a dot name would
        // also count as left behind.
        return QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString Folder;
    TUpdateCheck Update;
    TRecord Record;
    // Optional; a test sets it before Run() to act in the middle of a download.
    std::function<void()> OnProgress;
};

// Calls the parser directly, with no server. Each case compares the whole hash, so a surplus entry
// fails it as much as an absent one.
TEST(UpdateCheck, InformationFileLines)
{
    // 45 characters over the limit: the parser must keep the first 255 and still return the tag,
    // not drop the line.
    const QString longValue(300, QLatin1Char('v'));
    const struct {
        const char* Name;
        QByteArray Text;
        QHash<QString, QString> Expected;
    } cases[] = {
        {"a line per tag, CR LF ends",
         "<META NAME=\"mxProduct\" CONTENT=\"Quilvane Murelo\">\r\n<META NAME=\"mxVersion\" CONTENT=\"2.10\">\r\n",
         {{QStringLiteral("mxProduct"), Product}, {QStringLiteral("mxVersion"), QStringLiteral("2.10")}}},
        {"CONTENT in any case",
         "<META NAME=\"mxDownload\" content=\"https://x/a.deb\">",
         {{QStringLiteral("mxDownload"), QStringLiteral("https://x/a.deb")}}},
        {"names keep their case; 'meta name' is no line of values",
         "<META NAME=\"MXPRODUCT\" CONTENT=\"a\">\n<meta name=\"mxVersion\" CONTENT=\"1\">",
         {{QStringLiteral("MXPRODUCT"), QStringLiteral("a")}}},
        {"a line without CONTENT gives nothing", "<META NAME=\"mxVersion\">\n<p>text</p>", {}},
        {"a value is at most 255 characters",
         "<META NAME=\"mxVersionHistory\" CONTENT=\"" + longValue.toLatin1() + "\">",
         {{QStringLiteral("mxVersionHistory"), longValue.left(255)}}},
        {"the first of two lines for a tag counts",
         "<META NAME=\"mxVersion\" CONTENT=\"1\">\n<META NAME=\"mxVersion\" CONTENT=\"2\">",
         {{QStringLiteral("mxVersion"), QStringLiteral("1")}}},
        {"an empty value", "<META NAME=\"mxRunParameters\" CONTENT=\"\">", {{QStringLiteral("mxRunParameters"), ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUpdateCheck::ParseInformationFile(c.Text), c.Expected) << c.Name;
}

// Parts are compared as numbers from the left: 2.10 is newer than 2.3 because 10 > 3, although as
// text "1" sorts before "3". The first part that differs decides, so 3 beats 2.3 and 9.9 does not
// beat 10.0.
TEST(UpdateCheck, VersionsComparePartByPart)
{
    // The edges: an offer that only adds a part (2.3.1 to 2.3) is not newer, and neither is one
    // with a part that is no number (2.x, 2.4beta). 99999999999 does not fit in 32 bits and must
    // still count as larger than 2.
    const struct {
        const char* Current;
        const char* Offered;
        bool Newer;
    } cases[] = {
        {"2.3", "2.10", true},  {"2.3", "2.3", false},     {"2.3", "1.9", false},          {"2.3", "3", true},
        {"2.3", "2", false},    {"2.3", "2.3.1", false},   {"2.3", "2.x", false},          {"0.0", "0.1", true},
        {"10.0", "9.9", false}, {"2.3", "2.4beta", false}, {"2.3", "99999999999.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUpdateCheck::IsNewerVersion(QString::fromLatin1(c.Current), QString::fromLatin1(c.Offered)), c.Newer)
            << c.Current << " against " << c.Offered;
}

// HTTPS may go to another host; plain HTTP only to a loopback address written as a number. The
// name "localhost" is refused although it usually means the same machine, since a name has to be
// resolved first. Other schemes and an empty address are refused too.
TEST(UpdateCheck, OnlyHttpsOrLoopbackAddresses)
{
    const struct {
        const char* Address;
        bool Allowed;
    } cases[] = {
        {"https://www.quilvane.com/updates/Murelo_x64.txt", true},
        {"http://www.quilvane.com/updates/Murelo_x64.txt", false},
        {"http://127.0.0.1:8080/a.txt", true},
        {"http://[::1]/a.txt", true},
        {"http://localhost/a.txt", false},
        {"ftp://www.quilvane.com/a.txt", false},
        {"file:///tmp/a.txt", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUpdateCheck::IsAllowedAddress(QUrl(QString::fromLatin1(c.Address))), c.Allowed) << c.Address;
}

// The brief's versions through the whole check: only a newer one is offered, and nothing is downloaded otherwise.
TEST(UpdateCheck, OffersOnlyANewerVersion)
{
    TUpdateServer server;
    // Every address below is built from this server, so without a listening port the rounds would
    // fail for the wrong reason.
    ASSERT_TRUE(server.Listening());
    const TKeyPair key = MakeKeyPair();
    const QByteArray installer = InstallerBytes(100);
    const struct {
        const char* Offered;
        const char* Event;
    } cases[] = {{"2.10", "available 2.3 2.10"}, {"2.3", "none"}, {"1.9", "none"}};
    // The path is routed anew in each round, and the new answer has to replace the one before,
    // since only the offered version differs.
    for (const auto& c : cases) {
        server.Route(QStringLiteral("/info.txt"),
                     {TRoute::Whole, 200,
                      InformationFile({{TagProduct, Product},
                                       {TagVersion, QString::fromLatin1(c.Offered)},
                                       {TagDownload, server.Address(QStringLiteral("/setup.deb"))},
                                       {TagSize, QString::number(installer.size())},
                                       {TagSignature, Sign(installer, key.Secret)}})});
        // The request list grows for as long as the server lives; emptied here, it holds this
        // round's requests alone.
        server.Requests.clear();
        // The user declines, so even the 2.10 round must stop after the information file. That
        // lets one expected request list serve all three rounds.
        TCheck check(server.Address(QStringLiteral("/info.txt")), key.Public, QStringLiteral("2.3"), false);
        ASSERT_TRUE(check.Run()) << c.Offered;
        // value(0) gives an empty string when no event came, so the comparison fails instead of
        // reading past the end of the list.
        EXPECT_EQ(check.Record.Events.value(0).toStdString(), c.Event) << c.Offered;
        EXPECT_EQ(server.Requests, QStringList{QStringLiteral("/info.txt")}) << c.Offered;
        EXPECT_TRUE(check.LeftFiles().isEmpty()) << c.Offered;
    }
}

// Runs one chain through both kinds of redirection, by a tag in the file and by the server's 302
// answer, then two chains that must end in the error.
TEST(UpdateCheck, FollowsRedirectionsWithinABound)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    // A file names the next (relative or whole), the server itself redirects once, the last one answers.
    server.Route(QStringLiteral("/a.txt"),
                 {TRoute::Whole, 200,
                  InformationFile({{TagProduct, QStringLiteral("old")}, {TagRedirection, QStringLiteral("b.txt")}})});
    server.Route(QStringLiteral("/b.txt"),
                 {TRoute::Whole, 200, InformationFile({{TagRedirection, server.Address(QStringLiteral("/c.txt"))}})});
    server.Route(QStringLiteral("/c.txt"),
                 {TRoute::Whole, 302, {}, server.Address(QStringLiteral("/d.txt")).toLatin1()});
    // The only file in the chain with a version. 1.0 is below the 2.3 that TCheck uses by default,
    // so the single event "none" shows that this file was read and that the "old" product of the
    // first one did not count.
    server.Route(QStringLiteral("/d.txt"),
                 {TRoute::Whole, 200, InformationFile({{TagProduct, Product}, {TagVersion, QStringLiteral("1.0")}})});
    {
        TCheck check(server.Address(QStringLiteral("/a.txt")), key.Public);
        ASSERT_TRUE(check.Run());
        EXPECT_EQ(check.Record.Events, QStringList{QStringLiteral("none")});
        // Each address is asked for once and in order: a redirection tag ends the reading of its
        // file, and nothing is fetched again.
        EXPECT_EQ(server.Requests.join(QLatin1Char(' ')).toStdString(), "/a.txt /b.txt /c.txt /d.txt");
    }

    // A file that names itself, and a server that sends the check to a plain address elsewhere: both end in the
    // error, the loop after its bound.
    server.Route(QStringLiteral("/loop.txt"),
                 {TRoute::Whole, 200, InformationFile({{TagRedirection, QStringLiteral("/loop.txt")}})});
    // The target is plain HTTP outside the loopback range, so the address rule must also hold for
    // a redirection made by the server, not just for the first address.
    server.Route(QStringLiteral("/away.txt"), {TRoute::Whole, 302, {}, "http://192.0.2.1/info.txt"});
    for (const QString& path : {QStringLiteral("/loop.txt"), QStringLiteral("/away.txt")}) {
        server.Requests.clear();
        TCheck check(server.Address(path), key.Public);
        ASSERT_TRUE(check.Run()) << qPrintable(path);
        EXPECT_EQ(check.Record.Events, QStringList{QStringLiteral("error")}) << qPrintable(path);
        // The first request is no redirection, hence the one added to the bound. The looping file
        // may use up the whole count; the other path stays well under it.
        EXPECT_LE(server.Requests.size(), TUpdateCheck::MaxRedirections + 1) << qPrintable(path);
    }
}

// Each way of getting no usable information ends in the same single event, and LastError() holds a
// text for it.
TEST(UpdateCheck, UnreadableInformationIsTheDownloadError)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    // 9.0 is newer than the 2.3 of the check, so a check that did without the product would offer
    // an update here instead of reporting the error.
    server.Route(QStringLiteral("/noproduct.txt"),
                 {TRoute::Whole, 200, InformationFile({{TagVersion, QStringLiteral("9.0")}})});
    server.Route(QStringLiteral("/noversion.txt"), {TRoute::Whole, 200, InformationFile({{TagProduct, Product}})});
    // This answer never finishes, so the check has to stop reading at a limit of its own; waiting
    // for the end of the file would hang it.
    server.Route(QStringLiteral("/huge.txt"), {TRoute::Endless});
    const QString cases[] = {
        server.Address(QStringLiteral("/noproduct.txt")),
        server.Address(QStringLiteral("/noversion.txt")),
        server.Address(QStringLiteral("/missing.txt")),            // 404
        server.Address(QStringLiteral("/huge.txt")),               // no end
        QStringLiteral("http://192.0.2.1/updates/Murelo_x64.txt"), // not fetched at all
    };
    for (const QString& address : cases) {
        TCheck check(address, key.Public);
        ASSERT_TRUE(check.Run()) << qPrintable(address);
        EXPECT_EQ(check.Record.Events, QStringList{QStringLiteral("error")}) << qPrintable(address);
        EXPECT_FALSE(check.Update.LastError().isEmpty()) << qPrintable(address);
    }
}

// The full path of a good update: information, question, download, signature, hand-off, end of the
// program.
TEST(UpdateCheck, SignedNewerInstallerIsHandedOn)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    // 307217 bytes, no multiple of 1024, so the last piece of the download is unlikely to fill a
    // buffer.
    const QByteArray installer = InstallerBytes(300 * 1024 + 17);
    server.Route(QStringLiteral("/setup.deb"), {TRoute::Whole, 200, installer});
    // The download address is only a path, so the check must resolve it against the address of the
    // information file.
    server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200,
                                               InformationFile({{TagProduct, Product},
                                                                {TagVersion, QStringLiteral("2.10")},
                                                                {TagDownload, QStringLiteral("/setup.deb")},
                                                                {TagClientSideName, InstallerName},
                                                                {TagRunParameters, QStringLiteral("--quiet")},
                                                                {TagSize, QString::number(installer.size())},
                                                                {TagSignature, Sign(installer, key.Secret)}})});
    TCheck check(server.Address(QStringLiteral("/info.txt")), key.Public);
    // An earlier download of the same name is replaced.
    ASSERT_TRUE(testutils::WriteFile(check.Folder + InstallerName, "older"));
    ASSERT_TRUE(check.Run());
    // Pins the order: the file is handed on only after the download has ended, and the program
    // ends only after the hand-off returned true.
    EXPECT_EQ(check.Record.Events.join(QLatin1Char('|')).toStdString(),
              "available 2.3 2.10|before|after|handed on|end program");
    // The path told before the download and the path handed on must be one and the same, so a
    // temporary name used in between must not show.
    EXPECT_EQ(check.Record.BeforeDownloadFile, check.Folder + InstallerName);
    EXPECT_EQ(check.Record.HandedOn, check.Folder + InstallerName);
    EXPECT_EQ(check.Record.Parameters, QStringLiteral("--quiet"));
    EXPECT_EQ(check.Record.LastDownloaded, installer.size());
    EXPECT_EQ(check.Record.LastTotal, installer.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 300 KB of bytes.
    EXPECT_TRUE(testutils::ReadFile(check.Folder + InstallerName) == installer);
    // The installer stays because it still has to be run; nothing else may lie beside it.
    EXPECT_EQ(check.LeftFiles(), QStringList{InstallerName});
    EXPECT_FALSE(check.Update.Busy());
}

// Every installer that cannot be trusted: nothing is handed on and nothing stays in the temporary folder.
TEST(UpdateCheck, UntrustedInstallersAreRefusedAndRemoved)
{
    // Each round spoils one thing in an otherwise good offer, so the refusal can be traced to that
    // one thing.
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    const TKeyPair other = MakeKeyPair();
    const QByteArray installer = InstallerBytes(200 * 1024);
    QByteArray changed = installer;
    // Flips one bit and leaves the length as it was, so the size check passes and only the
    // signature can tell the difference.
    changed[12345] = char(changed[12345] ^ 0x01);
    // Made over the unchanged installer with the key the check knows. The rounds that do not
    // replace it need it to be valid, or they would be refused for the wrong reason.
    const QString signature = Sign(installer, key.Secret);
    // 204800, the most the check may accept. One round announces 204799 for the same file, and
    // another sends 4 bytes more than announced without telling the length first.
    const QString size = QString::number(installer.size());

    const struct {
        const char* Name;
        TRoute Installer;
        // These replace values of tags that the good list already has; a tag that is not in that
        // list would be dropped without notice.
        QList<QPair<QString, QString>> Tags; // over the good ones
        const char* Reason;                  // part of the refusal; empty: no update offered at all
        // False for the faults the information file alone gives away, which must be refused before
        // any request for the installer; true for those that only the download can show.
        bool Downloaded;                     // whether the installer was asked for
    } cases[] = {
        {"a changed byte", {TRoute::Whole, 200, changed}, {}, "does not match its signature", true},
        {"no signature", {TRoute::Whole, 200, installer}, {{TagSignature, QString()}}, "no valid signature", false},
        {"a signature that is no signature",
         {TRoute::Whole, 200, installer},
         {{TagSignature, QStringLiteral("not base64!")}},
         "no valid signature",
         false},
        {"another key's signature",
         {TRoute::Whole, 200, installer},
         {{TagSignature, Sign(installer, other.Secret)}},
         "does not match its signature",
         true},
        {"an older version", {TRoute::Whole, 200, installer}, {{TagVersion, QStringLiteral("1.9")}}, "", false},
        {"no size", {TRoute::Whole, 200, installer}, {{TagSize, QString()}}, "no valid size", false},
        {"a length beyond the size",
         {TRoute::Whole, 200, installer},
         {{TagSize, QString::number(installer.size() - 1)}},
         "larger than the update information announces",
         true},
        {"an endless download", {TRoute::Endless}, {}, "larger than the update information announces", true},
        {"more bytes than the size, unannounced",
         {TRoute::Whole, 200, installer + "tail", {}, false},
         {},
         "larger than the update information announces",
         true},
        {"a plain address elsewhere",
         {TRoute::Whole, 200, installer},
         {{TagDownload, QStringLiteral("http://192.0.2.1/setup.deb")}},
         "not a secure (HTTPS) address",
         false},
        {"a name out of the folder",
         {TRoute::Whole, 200, installer},
         {{TagClientSideName, QStringLiteral("../Murelo_setup.deb")}},
         "not a plain file name",
         false},
    };
    for (const auto& c : cases) {
        QList<QPair<QString, QString>> tags = {{TagProduct, Product},
                                               {TagVersion, QStringLiteral("2.10")},
                                               {TagDownload, QStringLiteral("/setup.deb")},
                                               {TagClientSideName, InstallerName},
                                               {TagSize, size},
                                               {TagSignature, signature}};
        // For "no size", for instance, the value of TagSize becomes empty while the other five
        // tags keep their good values.
        for (const auto& [name, value] : c.Tags)
            for (auto& tag : tags)
                if (tag.first == name)
                    tag.second = value;
        server.Route(QStringLiteral("/setup.deb"), c.Installer);
        server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200, InformationFile(tags)});
        server.Requests.clear();
        TCheck check(server.Address(QStringLiteral("/info.txt")), key.Public);
        ASSERT_TRUE(check.Run()) << c.Name;
        // Looks at the first character: the empty reason of the older version takes the other
        // branch, where "none" must be the only event.
        if (*c.Reason) {
            EXPECT_TRUE(check.Record.Events.contains(QStringLiteral("refused")))
                << c.Name << ": " << check.Record.Events.join(' ').toStdString();
            EXPECT_TRUE(check.Record.Refusal.contains(QString::fromLatin1(c.Reason)))
                << c.Name << ": " << check.Record.Refusal.toStdString();
        } else {
            EXPECT_EQ(check.Record.Events, QStringList{QStringLiteral("none")}) << c.Name;
        }
        // Checked both ways: an early refusal must not fetch the file, and a late one must really
        // have got as far as the download.
        EXPECT_EQ(server.Requests.contains(QStringLiteral("/setup.deb")), c.Downloaded) << c.Name;
        EXPECT_TRUE(check.Record.HandedOn.isEmpty()) << c.Name;
        EXPECT_FALSE(check.Record.Events.contains(QStringLiteral("end program")))
            << c.Name << ": " << check.Record.Events.join(' ').toStdString();
        // A refusal skips the "after" event, whereas a cancelled download does raise it.
        EXPECT_FALSE(check.Record.Events.contains(QStringLiteral("after")))
            << c.Name << ": " << check.Record.Events.join(' ').toStdString();
        EXPECT_TRUE(check.LeftFiles().isEmpty()) << c.Name << ": " << check.LeftFiles().join(' ').toStdString();
    }
}

// Cancels from inside the progress callback, so the check has to bear being stopped while it is
// still reporting.
TEST(UpdateCheck, CancelledDownloadLeavesNothing)
{
    TUpdateServer server;
    const TKeyPair key = MakeKeyPair();
    const QByteArray installer = InstallerBytes(1024 * 1024);
    // Half the installer, then the server says nothing more.
    server.Route(QStringLiteral("/setup.deb"), {TRoute::Stall, 200, installer, {}, true, installer.size() / 2});
    server.Route(QStringLiteral("/info.txt"), {TRoute::Whole, 200,
                                               InformationFile({{TagProduct, Product},
                                                                {TagVersion, QStringLiteral("3.0")},
                                                                {TagDownload, QStringLiteral("/setup.deb")},
                                                                {TagClientSideName, InstallerName},
                                                                {TagSize, QString::number(installer.size())},
                                                                {TagSignature, Sign(installer, key.Secret)}})});
    TCheck check(server.Address(QStringLiteral("/info.txt")), key.Public);
    // The exact half is reached because the server stops there; earlier reports with smaller
    // numbers pass through without effect.
    check.OnProgress = [&] {
        if (check.Record.LastDownloaded == installer.size() / 2)
            check.Update.CancelDownload();
    };
    ASSERT_TRUE(check.Run());
    // "after" only says that the download is over, not that it succeeded. What shows the cancel is
    // that neither "handed on", "error" nor "refused" follows.
    EXPECT_EQ(check.Record.Events.join(QLatin1Char('|')).toStdString(), "available 2.3 3.0|before|after");
    // The total is the full announced size even though only half of it came.
    EXPECT_EQ(check.Record.LastTotal, installer.size());
    EXPECT_TRUE(check.Record.HandedOn.isEmpty());
    EXPECT_TRUE(check.LeftFiles().isEmpty()) << check.LeftFiles().join(' ').toStdString();
    // A cancel must also free the check, not just remove the file.
    EXPECT_FALSE(check.Update.Busy());
}

} // namespace
