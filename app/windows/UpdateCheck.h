#pragma once
// TUpdateCheck: the program's update check. It reads the update information file (following its redirections),
// compares the version it offers with the program's, and, when the user agrees, downloads the installer into the
// temporary folder, verifies it and hands it to the desktop. Each step is reported through the On... events, which
// the main window answers.
//
// Nothing reaches the desktop unless it is the vendor's: the information file must give the installer's size bound
// ("mxSize") and an Ed25519 signature of its exact bytes ("mxSignature", base64), which is checked against the public
// key the program carries. Addresses are fetched over HTTPS only; plain HTTP only from loopback addresses. A refused
// installer is removed at once. The download goes to a private temporary file first and gets its announced name only
// once verified, so a half or refused download never lies under that name.
//
// The vendor publishes, beside the tags the check has always read, the installer's size and its signature:
//   <META NAME="mxSize" CONTENT="48213112">
//   <META NAME="mxSignature" CONTENT="(base64 of the 64-byte Ed25519 signature of the installer's bytes)">
// made with the secret half of the key built into the program (libsodium's crypto_sign_detached, for one).
//
// Threads: window thread only. The transfers run on that thread's event loop, so the windows stay alive while a
// check runs; the events come from it too. One check at a time.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class TApplicationSettings;

// The tags of the update information file that the check reads.
inline const QString TagProduct = QStringLiteral("mxProduct");
inline const QString TagVersion = QStringLiteral("mxVersion");
inline const QString TagDownload = QStringLiteral("mxDownload");
inline const QString TagClientSideName = QStringLiteral("mxClientSideName");
inline const QString TagRedirection = QStringLiteral("mxRedirection");
inline const QString TagRunParameters = QStringLiteral("mxRunParameters");
inline const QString TagVersionHistory = QStringLiteral("mxVersionHistory");
inline const QString TagAuthor = QStringLiteral("mxAuthor");
inline const QString TagEmail = QStringLiteral("mxEmail");
inline const QString TagSignature = QStringLiteral("mxSignature");
inline const QString TagSize = QStringLiteral("mxSize");

// The program's own update information file and the key its installers are signed with.
QString DefaultUpdateInformationAddress();
QByteArray BuiltInUpdatePublicKey();
// What a configuration store names (its settings), else the program's own.
QString UpdateInformationAddress(const TApplicationSettings& Settings);
// The raw 32 bytes of the key; empty when the stored key is no key (then nothing verifies).
QByteArray UpdatePublicKey(const TApplicationSettings& Settings);
// "major.minor" of the program file, or "0.0" when its version cannot be read.
QString ProgramVersionText(const QString& ExecutablePath);

class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    // Bounds that keep a wrong or hostile server from leading the check on for ever.
    static constexpr int MaxRedirections = 8;
    static constexpr qint64 MaxInformationFileSize = 64 * 1024;
    static constexpr int MaxValueLength = 255;
    static constexpr int TransferTimeoutMs = 60000;

    explicit TUpdateCheck(QObject* Parent = nullptr);
    // Stops a running transfer and removes its file, raising no event.
    ~TUpdateCheck() override;

    // Set before each check.
    QString ProductInformationAddress() const { return FInformationAddress; }
    void SetProductInformationAddress(const QString& Value) { FInformationAddress = Value; }
    QString ProductVersion() const { return FProductVersion; }
    void SetProductVersion(const QString& Value) { FProductVersion = Value; }
    void SetPublicKey(const QByteArray& Value) { FPublicKey = Value; }
    // The folder the installer is saved in (with a trailing "/"); the user's temporary folder unless set.
    QString TemporaryFolder() const { return FTemporaryFolder; }
    void SetTemporaryFolder(const QString& Value) { FTemporaryFolder = Value; }

    // Starts a check; false (and nothing happens) while one runs.
    bool CheckForUpdate();
    bool Busy() const { return FState != TState::Idle; }
    bool Downloading() const { return FState == TState::Downloading; }
    // Stops the installer's download; the after-download event follows, from the event loop.
    void CancelDownload();
    // Stops whatever runs and removes the download, raising no event (the program is ending).
    void Abort();
    // Why the last check ended in an error or refusal, in more detail than the user is told; for the log.
    QString LastError() const { return FLastError; }

    // The tag values of an information file: lines with "META NAME"; each value at most MaxValueLength long.
    static QHash<QString, QString> ParseInformationFile(const QByteArray& Text);
    // Whether Offered is newer than Current, part by part from the left.
    static bool IsNewerVersion(const QString& Current, const QString& Offered);
    // HTTPS anywhere, plain HTTP only to a loopback address.
    static bool IsAllowedAddress(const QUrl& Address);
    // Whether Signature (64 bytes) is PublicKey's (32 bytes) Ed25519 signature of the Size bytes at Data.
    static bool VerifySignature(const uchar* Data, qint64 Size, const QByteArray& Signature,
                                const QByteArray& PublicKey);

    // The events, in the order a check raises them.
    // An update is offered: MayUpdate comes in false; set it to download and install.
    std::function<void(const QString& CurrentVersion, const QString& NewVersion, const QString& HistoryAddress,
                       bool& MayUpdate)>
        OnUpdateAvailable;
    std::function<void()> OnNoUpdateFound;
    // The information file cannot be read or lacks its product or version; or the download failed.
    std::function<void()> OnDownloadError;
    // The update cannot be trusted; Reason says why for the user. Nothing was started and nothing is left.
    std::function<void(const QString& Reason)> OnRefused;
    std::function<void(const QString& FileName)> OnBeforeDownload;
    std::function<void(qint64 Total, qint64 Downloaded)> OnDownload;
    // The download ended, verified, or was cancelled (then FileName does not exist).
    std::function<void(const QString& FileName)> OnAfterDownload;
    // Hands the verified installer to the desktop; false when it could not. Tests put a recorder here.
    std::function<bool(const QString& FileName, const QString& Parameters)> HandOff;
    // The installer could not be handed on; it stays where it was saved.
    std::function<void(const QString& FileName)> OnHandOffError;
    // The installer was handed on: the program is to end.
    std::function<void()> OnEndProgram;

Q_SIGNALS:
    // The check ended (in any way but handing the installer on).
    void CheckEnded();

private:
    enum class TState { Idle, Fetching, Downloading };
    void Fetch(const QUrl& Address);
    void InformationFetched(QNetworkReply* Reply);
    void Evaluate(const QHash<QString, QString>& Information, const QUrl& Address);
    void StartDownload();
    void DownloadDataArrived();
    void DownloadFinished(QNetworkReply* Reply);
    QString VerifyDownload();
    QNetworkReply* Get(const QUrl& Address);
    void Fail(const QString& Detail);
    void Refuse(const QString& Reason);
    void End();
    void DropDownload();

    QString FInformationAddress;
    QString FProductVersion = QStringLiteral("0.0");
    QByteArray FPublicKey;
    QString FTemporaryFolder;
    QString FLastError;

    QNetworkAccessManager* FNetwork;
    QPointer<QNetworkReply> FReply;
    TState FState = TState::Idle;
    // Counts the checks and aborts, so that code after an event can tell that the check it belongs to is over.
    quint64 FRun = 0;
    int FRedirections = 0;

    // The offered installer.
    QString FNewVersion;
    QUrl FDownloadAddress;
    QString FTargetFile;
    QString FRunParameters;
    QByteArray FSignature;
    qint64 FSizeBound = 0;
    qint64 FReceived = 0;
    bool FCancelled = false;
    QString FRefusal;    // why the transfer was stopped, when the installer is refused
    QString FWriteError; // why the download could not be saved
    std::unique_ptr<QTemporaryFile> FPartial;
};
