/*
 * Fetches a small text file that describes the newest installer, compares versions, asks through a
 * callback, then downloads the installer, checks it and hands it to the desktop. Control runs from
 * CheckForUpdate through Fetch, InformationFetched and Evaluate to StartDownload and
 * DownloadFinished, with the event loop between the network steps. FState says which step is
 * running and FReply which request is current; a late answer that matches neither is dropped.
 * Callbacks may abort the check or start another, so the code remembers FRun before calling one
 * and compares it afterwards. An installer gets its final name only after its size and signature
 * have been checked.
 */
#include "UpdateCheck.h"

#include "ApplicationSettings.h"
#include "FileSystem.h"
#include "UserFolders.h"
#include "VendorAddress.h"
#include "VersionStamp.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sodium.h>

namespace {

// The key whose secret half signs the vendor's installers.
constexpr const char* BuiltInPublicKeyBase64 = "JC1qQKVVzDS7LSnXmTvSWk2XCA8ir5fL7KrKm1+am+U=";

// Gives an empty array for malformed Base64 or a wrong length. Evaluate tests the key's size and
// so refuses the update before the user is asked.
QByteArray DecodePublicKey(const QString& Base64)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(Base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != int(crypto_sign_PUBLICKEYBYTES))
        return {};
    return decoded.decoded;
}

// A part of a version: its number, 0 when it is no number.
qint64 VersionPart(const QString& Part)
{
    // A part such as "4b", or one too large for 64 bits, fails the conversion and counts as 0.
    bool ok = false;
    const qint64 value = Part.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// Begins with a space because it is appended to a complete sentence.
QString RemovedNote()
{
    return QStringLiteral(" The downloaded file was removed.");
}

} // namespace

QString DefaultUpdateInformationAddress()
{
    return QString::fromLatin1(VendorWebAddress) + QStringLiteral("updates/Murelo_x64.txt");
}

QByteArray BuiltInUpdatePublicKey()
{
    return DecodePublicKey(QString::fromLatin1(BuiltInPublicKeyBase64));
}

// A stored address of nothing but spaces counts as unset.
QString UpdateInformationAddress(const TApplicationSettings& Settings)
{
    const QString stored = Settings.UpdateInformationAddress().trimmed();
    return stored.isEmpty() ? DefaultUpdateInformationAddress() : stored;
}

// Only an unset key falls back to the built-in one. A stored key that does not decode stays empty,
// so that a mistake in the settings leads to a refusal and not to a silent change of key.
QByteArray UpdatePublicKey(const TApplicationSettings& Settings)
{
    const QString stored = Settings.UpdatePublicKey().trimmed();
    return stored.isEmpty() ? BuiltInUpdatePublicKey() : DecodePublicKey(stored);
}

QString ProgramVersionText(const QString& ExecutablePath)
{
    int32_t major = 0, minor = 0, release = 0, build = 0;
    if (ExecutablePath.isEmpty() || !GetFileVersionNumbers(ExecutablePath, major, minor, release, build))
        return QStringLiteral("0.0");
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

// ---------------------------------------------------------------------------------------------------------------
// TUpdateCheck

TUpdateCheck::TUpdateCheck(QObject* Parent)
    : QObject(Parent), FPublicKey(BuiltInUpdatePublicKey()), FTemporaryFolder(PrivateTempFolder()),
      FNetwork(new QNetworkAccessManager(this))
{
    // Each redirection the server answers with is looked at before it is followed (Get).
    FNetwork->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    // Started detached, so that the opener outlives this program, which ends right after. A true
    // result says only that xdg-open was started, not that the installer opened.
    HandOff = [](const QString& FileName, const QString&) {
        // The desktop opens the installer with what it has for its kind; it takes no arguments of ours.
        return QProcess::startDetached(QStringLiteral("xdg-open"), {FileName});
    };
}

// Abort disconnects the running reply and removes the partial file, so no network signal reaches a
// half-destroyed object.
TUpdateCheck::~TUpdateCheck()
{
    Abort();
}

// Reads one pair from a line: META NAME="Version" CONTENT="2.10" gives "Version" with the value
// "2.10". Lines that lack a part are skipped without an error; Evaluate notices what is missing.
QHash<QString, QString> TUpdateCheck::ParseInformationFile(const QByteArray& Text)
{
    static const QString metaName = QStringLiteral("META NAME");
    static const QString content = QStringLiteral("CONTENT=");
    QHash<QString, QString> values;
    for (QString line : QString::fromUtf8(Text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype meta = line.indexOf(metaName);
        if (meta < 0)
            continue;
        // The name follows '="' after "META NAME" and runs to the next quote.
        const qsizetype nameStart = meta + metaName.size() + 2;
        // A line that breaks off right after the name's marker has no room for a name.
        if (nameStart > line.size())
            continue;
        const qsizetype nameEnd = line.indexOf(QLatin1Char('"'), nameStart);
        if (nameEnd < 0)
            continue;
        const QString name = line.mid(nameStart, nameEnd - nameStart);
        // The value follows the quote after "CONTENT=" (any case) and runs to the next quote.
        const qsizetype contentAt = line.indexOf(content, nameEnd, Qt::CaseInsensitive);
        if (contentAt < 0)
            continue;
        const qsizetype valueStart = contentAt + content.size() + 1;
        if (valueStart > line.size())
            continue;
        // A value is cut at MaxValueLength characters. If no closing quote lies within them, the
        // whole cut piece is taken.
        const QString window = line.mid(valueStart, MaxValueLength);
        const qsizetype quote = window.indexOf(QLatin1Char('"'));
        // The first entry for a name wins; later duplicates are ignored.
        if (!values.contains(name))
            values.insert(name, quote < 0 ? window : window.left(quote));
    }
    return values;
}

// Compares part by part as numbers, the first difference deciding: 2.10 is newer than 2.9 because
// 10 > 9. Parts missing from the offer count as 0, and extra ones are not looked at, so 2.9.1 is
// not newer than 2.9. Equal versions give false.
bool TUpdateCheck::IsNewerVersion(const QString& Current, const QString& Offered)
{
    const QStringList current = Current.split(QLatin1Char('.'));
    const QStringList offered = Offered.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < current.size(); ++i) {
        const qint64 mine = VersionPart(current[i]);
        const qint64 theirs = i < offered.size() ? VersionPart(offered[i]) : 0;
        if (theirs > mine)
            return true;
        if (theirs < mine)
            return false;
    }
    return false;
}

// The one rule for addresses, used for the information file, its redirections and the installer.
// An address without a host fails, so relative ones must be resolved first.
bool TUpdateCheck::IsAllowedAddress(const QUrl& Address)
{
    if (!Address.isValid() || Address.host().isEmpty())
        return false;
    const QString scheme = Address.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    // Only a literal loopback address: a name could be made to resolve anywhere.
    QHostAddress host;
    return host.setAddress(Address.host()) && host.isLoopback();
}

bool TUpdateCheck::VerifySignature(const uchar* Data, qint64 Size, const QByteArray& Signature,
                                   const QByteArray& PublicKey)
{
    // The library reads fixed lengths from raw pointers, so both sizes must be right before the
    // call. sodium_init returns 1 when it has already run, hence only a negative result is a
    // failure.
    if (Signature.size() != int(crypto_sign_BYTES) || PublicKey.size() != int(crypto_sign_PUBLICKEYBYTES) || Size < 0 ||
        sodium_init() < 0)
        return false;
    // Data may be null when Size is 0; this gives the library a valid pointer all the same.
    static const uchar nothing = 0;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(Signature.constData()),
                                       Size > 0 ? Data : &nothing, (unsigned long long)Size,
                                       reinterpret_cast<const unsigned char*>(PublicKey.constData())) == 0;
}

// Version, address and key have to be set beforehand. False means that a check is already running
// and nothing was changed. True means only that this one started: a disallowed address has by then
// already been reported through OnDownloadError.
bool TUpdateCheck::CheckForUpdate()
{
    if (Busy())
        return false;
    // A new number makes callers still waiting in a callback of an earlier run stop when they
    // return. The leftovers of that run are cleared next, since DownloadFinished decides by them.
    ++FRun;
    FLastError.clear();
    FRedirections = 0;
    FCancelled = false;
    FRefusal.clear();
    FWriteError.clear();
    FState = TState::Fetching;
    Fetch(QUrl(FInformationAddress));
    return true;
}

QNetworkReply* TUpdateCheck::Get(const QUrl& Address)
{
    QNetworkRequest request(Address);
    // Two counts of redirections exist: this one limits those of the server within a request,
    // FRedirections those written in the information files.
    request.setMaximumRedirectsAllowed(MaxRedirections);
    request.setTransferTimeout(TransferTimeoutMs);
    // Every answer comes from the server: a cached information file could hide a newer version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = FNetwork->get(request);
    // The server's own redirections are held to the same rule as the addresses the files give.
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& Target) {
        const QUrl next = reply->url().resolved(Target);
        if (IsAllowedAddress(next)) {
            // Under the user-verified policy the request goes on only after this signal.
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // Set before the abort, so that the finish handler reports this reason instead of a
        // general "cancelled" error.
        FLastError = QStringLiteral("Redirected to an address that is not HTTPS: %1").arg(next.toString());
        reply->abort();
    });
    return reply;
}

// Also called again for each redirection in an information file, so every hop passes the address
// rule.
void TUpdateCheck::Fetch(const QUrl& Address)
{
    if (!IsAllowedAddress(Address)) {
        Fail(QStringLiteral("The update information address is not an HTTPS address: '%1'").arg(Address.toString()));
        return;
    }
    QNetworkReply* reply = Get(Address);
    FReply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 Received, qint64 Total) {
        // Total is -1 while the length is unknown, so the bytes received are tested too. A length
        // announced too large stops the transfer early.
        if (Received > MaxInformationFileSize || Total > MaxInformationFileSize) {
            FLastError =
                QStringLiteral("The update information file is larger than %1 bytes").arg(MaxInformationFileSize);
            reply->abort();
        }
    });
    // Queued: an abort finishes the reply at once, inside whatever called it. The reply may be gone by the time the
    // call comes (Abort lets it go).
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply = QPointer<QNetworkReply>(reply)] {
            if (reply)
                InformationFetched(reply);
        },
        Qt::QueuedConnection);
}

void TUpdateCheck::InformationFetched(QNetworkReply* Reply)
{
    Reply->deleteLater();
    // A queued finish can arrive after Abort or for an earlier run; such a reply is only released.
    if (Reply != FReply || FState != TState::Fetching)
        return;
    FReply = nullptr;
    if (Reply->error() != QNetworkReply::NoError) {
        Fail(FLastError.isEmpty() ? QStringLiteral("%1: %2").arg(Reply->url().toString(), Reply->errorString())
                                  : FLastError);
        return;
    }
    // The address after the server's redirections is the base for relative addresses in the file.
    const QUrl address = Reply->url();
    const QHash<QString, QString> information = ParseInformationFile(Reply->readAll());
    const QString redirection = information.value(TagRedirection).trimmed();
    if (!redirection.isEmpty()) {
        // Counted before the comparison: with a limit of 3, the third redirection is followed and
        // the fourth fails. This also ends files that point at each other.
        if (++FRedirections > MaxRedirections) {
            Fail(QStringLiteral("The update information is redirected more than %1 times").arg(MaxRedirections));
            return;
        }
        Fetch(address.resolved(QUrl(redirection)));
        return;
    }
    Evaluate(information, address);
}

// Decides in a fixed order: missing product or version is a failure, a version that is not newer
// ends the check, and flaws in the installer's details are refusals. An up-to-date program
// therefore never complains about a bad signature or size.
void TUpdateCheck::Evaluate(const QHash<QString, QString>& Information, const QUrl& Address)
{
    const QString product = Information.value(TagProduct);
    FNewVersion = Information.value(TagVersion).trimmed();
    if (product.isEmpty() || FNewVersion.isEmpty()) {
        Fail(QStringLiteral("The update information at '%1' lacks %2")
                 .arg(Address.toString(), product.isEmpty() ? TagProduct : TagVersion));
        return;
    }
    if (!IsNewerVersion(FProductVersion, FNewVersion)) {
        // End comes before the callback, so the callback can start a new check. If it does,
        // CheckEnded is left to that newer run.
        const quint64 run = FRun;
        End();
        if (OnNoUpdateFound)
            OnNoUpdateFound();
        if (run == FRun)
            Q_EMIT CheckEnded();
        return;
    }

    // What makes the installer checkable is settled before the user is asked to wait for it.
    const QString signature = Information.value(TagSignature).trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    bool sizeRead = false;
    FSizeBound = Information.value(TagSize).trimmed().toLongLong(&sizeRead);
    FDownloadAddress = Address.resolved(QUrl(Information.value(TagDownload).trimmed()));
    QString name = Information.value(TagClientSideName).trimmed();
    if (name.isEmpty())
        name = FDownloadAddress.fileName();
    FRunParameters = Information.value(TagRunParameters);
    if (FPublicKey.size() != int(crypto_sign_PUBLICKEYBYTES)) {
        Refuse(QStringLiteral("The program's key for checking updates is not valid."));
        return;
    }
    if (signature.isEmpty() || !decoded || decoded.decoded.size() != int(crypto_sign_BYTES)) {
        Refuse(QStringLiteral("The update information carries no valid signature of the installer, so the installer "
                              "cannot be checked."));
        return;
    }
    FSignature = decoded.decoded;
    if (!sizeRead || FSizeBound <= 0) {
        Refuse(QStringLiteral("The update information gives no valid size of the installer."));
        return;
    }
    // The raw text is tested for emptiness because resolving an empty address yields that of the
    // information file itself, which would pass the address rule.
    if (Information.value(TagDownload).trimmed().isEmpty() || !IsAllowedAddress(FDownloadAddress)) {
        Refuse(QStringLiteral("The installer's address '%1' is not a secure (HTTPS) address.")
                   .arg(Information.value(TagDownload)));
        return;
    }
    // The name is a name in the temporary folder, never a way out of it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String("..")) {
        Refuse(QStringLiteral("The installer's file name '%1' is not a plain file name.").arg(name));
        return;
    }
    FTargetFile = IncludeTrailingSeparator(FTemporaryFolder) + name;

    // FState stays Fetching while the question is open. If Abort is called meanwhile, the number
    // differs and no download starts, whatever the answer.
    const quint64 run = FRun;
    bool mayUpdate = false;
    if (OnUpdateAvailable)
        OnUpdateAvailable(FProductVersion, FNewVersion, Information.value(TagVersionHistory), mayUpdate);
    if (run != FRun)
        return;
    // The answer starts as false, so nothing is downloaded when no callback is set.
    if (!mayUpdate) {
        End();
        Q_EMIT CheckEnded();
        return;
    }
    StartDownload();
}

void TUpdateCheck::StartDownload()
{
    // The installer is handed to the desktop by its name: it is kept where no one else can put a file or a link.
    QString folderProblem;
    if (!EnsurePrivateFolder(FTemporaryFolder, &folderProblem)) {
        Fail(QStringLiteral("The installer cannot be saved in '%1': %2").arg(FTemporaryFolder, folderProblem));
        return;
    }
    // The partial file lies in the target's folder, so the later rename stays within one file
    // system. Its random name keeps unfinished data apart from an earlier installer.
    FPartial = std::make_unique<QTemporaryFile>(FTargetFile + QStringLiteral(".XXXXXX.part"));
    if (!FPartial->open()) {
        const QString reason = FPartial->errorString();
        FPartial.reset();
        Fail(QStringLiteral("The installer cannot be saved in '%1': %2").arg(FTemporaryFolder, reason));
        return;
    }
    FReceived = 0;
    // Set before OnBeforeDownload, because CancelDownload works only in this state and may be
    // called from there.
    FState = TState::Downloading;
    const quint64 run = FRun;
    if (OnBeforeDownload)
        OnBeforeDownload(FTargetFile);
    if (run != FRun)
        return;
    // A cancel from within the callback found no reply to abort, so no finish signal would come;
    // the ending is run directly.
    if (FCancelled) {
        DownloadFinished(nullptr);
        return;
    }
    QNetworkReply* reply = Get(FDownloadAddress);
    FReply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Stops an installer announced too large before its body is stored. A server that sends no
        // length is caught in DownloadDataArrived.
        if (length.isValid() && length.toLongLong() > FSizeBound && FRefusal.isEmpty()) {
            FRefusal = QStringLiteral("The installer is larger than the update information announces.");
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == FReply)
            DownloadDataArrived();
    });
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply = QPointer<QNetworkReply>(reply)] {
            if (reply)
                DownloadFinished(reply);
        },
        Qt::QueuedConnection);
}

void TUpdateCheck::DownloadDataArrived()
{
    // Once the download is cancelled, refused or failed, data still arriving is left unread, so
    // the first reason is not overwritten.
    if (!FReply || !FPartial || FCancelled || !FRefusal.isEmpty() || !FWriteError.isEmpty())
        return;
    const QByteArray data = FReply->readAll();
    if (data.isEmpty())
        return;
    // Tested before writing: with a bound of 1000, 900 received and 200 arriving, nothing more is
    // written. The file never grows past the bound.
    if (FReceived + data.size() > FSizeBound) {
        FRefusal = QStringLiteral("The installer is larger than the update information announces.");
        FReply->abort();
        return;
    }
    // A short write, as on a full disk, ends the download.
    if (FPartial->write(data) != data.size()) {
        FWriteError = FPartial->errorString();
        FReply->abort();
        return;
    }
    FReceived += data.size();
    // A missing header reads as 0, and the announced bound then serves as the total.
    const qint64 length = FReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (OnDownload)
        OnDownload(length > 0 ? length : FSizeBound, FReceived);
}

void TUpdateCheck::DownloadFinished(QNetworkReply* Reply)
{
    if (Reply) {
        Reply->deleteLater();
        if (Reply != FReply || FState != TState::Downloading)
            return;
        DownloadDataArrived(); // what arrived with the end
    }
    FReply = nullptr;
    // Copied because a callback may start a new check, which sets FTargetFile afresh.
    const QString target = FTargetFile;
    const quint64 run = FRun;
    // The order of these tests matters. Cancelling, refusing and a failed write all abort the
    // reply, which leaves a network error behind, so their own reasons must be looked at first. A
    // cancel wins even if all the bytes have arrived.
    if (FCancelled) {
        DropDownload();
        End();
        if (OnAfterDownload)
            OnAfterDownload(target);
        if (run == FRun)
            Q_EMIT CheckEnded();
        return;
    }
    if (!FRefusal.isEmpty()) {
        DropDownload();
        Refuse(FRefusal + RemovedNote());
        return;
    }
    // Reply is null only after a cancel, which has already returned, so the texts below can use
    // it.
    if (!FWriteError.isEmpty() || (Reply && Reply->error() != QNetworkReply::NoError)) {
        DropDownload();
        Fail(!FWriteError.isEmpty()
                 ? QStringLiteral("The installer cannot be saved: %1").arg(FWriteError)
                 : (FLastError.isEmpty() ? QStringLiteral("%1: %2").arg(Reply->url().toString(), Reply->errorString())
                                         : FLastError));
        return;
    }
    const QString refusal = VerifyDownload();
    if (!refusal.isEmpty()) {
        DropDownload();
        Refuse(refusal + RemovedNote());
        return;
    }
    // Verified: the file takes its announced name, replacing an earlier download (or whatever lay there: a rename
    // replaces a link, it never writes through one).
    FPartial->close();
    if (::rename(NativePath(FPartial->fileName()).constData(), NativePath(target).constData()) != 0) {
        // Read before DropDownload, whose own system calls may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        DropDownload();
        Fail(QStringLiteral("The installer cannot be saved as '%1': %2").arg(target, reason));
        return;
    }
    // From here the installer stays on disk, even if the hand-off fails. Without this, destroying
    // the object would still try to remove the file.
    FPartial->setAutoRemove(false);
    FPartial.reset();
    End();
    if (OnAfterDownload)
        OnAfterDownload(target);
    // An Abort or a new check during the message stops the hand-off.
    if (run != FRun)
        return;
    if (!HandOff || !HandOff(target, FRunParameters)) {
        // Does not go through Fail: the download itself succeeded and the file is kept, so the
        // user gets a different message with its path.
        FLastError = QStringLiteral("The installer '%1' could not be handed to the desktop").arg(target);
        if (OnHandOffError)
            OnHandOffError(target);
        if (run == FRun)
            Q_EMIT CheckEnded();
        return;
    }
    // The one ending without CheckEnded, since the program is expected to close.
    if (OnEndProgram)
        OnEndProgram();
}

// Returns the reason for a refusal, or an empty text when all checks pass. The partial file must
// still be open.
QString TUpdateCheck::VerifyDownload()
{
    // Buffered bytes must reach the file first, or its size and the mapping would miss the end.
    if (!FPartial->flush())
        return QStringLiteral("The installer could not be read back.");
    const qint64 size = FPartial->size();
    // The announced size is an upper bound only; a shorter file goes on to the signature check,
    // which a truncated one fails.
    if (size > FSizeBound)
        return QStringLiteral("The installer is larger than the update information announces.");
    if (!IsNewerVersion(FProductVersion, FNewVersion))
        return QStringLiteral("The offered version %1 is not newer than the installed version %2.")
            .arg(FNewVersion, FProductVersion);
    // The bytes checked are the bytes on disk, mapped rather than copied: installers can be large.
    const uchar* bytes = size > 0 ? FPartial->map(0, size) : nullptr;
    if (size > 0 && !bytes)
        return QStringLiteral("The installer could not be read back.");
    const bool verified = VerifySignature(bytes, size, FSignature, FPublicKey);
    if (bytes)
        FPartial->unmap(const_cast<uchar*>(bytes));
    if (!verified)
        return QStringLiteral("The downloaded installer does not match its signature.");
    return {};
}

void TUpdateCheck::CancelDownload()
{
    // A second cancel, or one outside a download, does nothing. The rest happens in
    // DownloadFinished, which removes the file and calls OnAfterDownload.
    if (FState != TState::Downloading || FCancelled)
        return;
    FCancelled = true;
    if (FReply)
        FReply->abort();
}

void TUpdateCheck::Abort()
{
    // Ends everything silently. The new number makes any method waiting in a callback return
    // without further steps.
    ++FRun;
    FState = TState::Idle;
    if (FReply) {
        QNetworkReply* reply = FReply;
        // Cleared and disconnected before the abort, because abort emits its signals at once and
        // they would otherwise come back into this object.
        FReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    DropDownload();
}

void TUpdateCheck::DropDownload()
{
    // The temporary file removes itself.
    FPartial.reset();
}

// For trouble in getting or saving something; Refuse is for an update that did not pass a check.
// Both store the text before the callback, since its handler may read LastError.
void TUpdateCheck::Fail(const QString& Detail)
{
    FLastError = Detail;
    const quint64 run = FRun;
    End();
    if (OnDownloadError)
        OnDownloadError();
    if (run == FRun)
        Q_EMIT CheckEnded();
}

void TUpdateCheck::Refuse(const QString& Reason)
{
    FLastError = Reason;
    const quint64 run = FRun;
    End();
    if (OnRefused)
        OnRefused(Reason);
    if (run == FRun)
        Q_EMIT CheckEnded();
}

void TUpdateCheck::End()
{
    // Leaves FRun alone, so the comparison after a callback still holds unless the callback itself
    // aborted or started a check.
    FState = TState::Idle;
}
