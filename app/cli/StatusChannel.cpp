/*
 * Carries a short request and a JSON reply between two processes over a Unix socket, and holds
 * both ends. On the answering side the TStatusServer constructor binds the socket and starts a
 * thread in Serve, which passes one connection at a time to Answer; that checks the asker and
 * sends a StatusSnapshot of the shared state. On the asking side RunStatus calls Ask, then prints
 * the reply or turns the failure into a message and an exit code. Both ends take the socket's name
 * from StatusSocketName and its address from SocketAddress, and they agree on the JSON keys, so a
 * change to any of these touches both.
 */
#include "StatusChannel.h"

#include "DateTimes.h"
#include "FileDescriptor.h"
#include "FileSystem.h"
#include "FolderHandle.h"
#include "JobEntry.h"
#include "TextHelpers.h"
#include "UserFolders.h"
#include "WorkerSharedState.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Answer compares everything it received with this, newline included, so a request with further
// bytes behind the newline is refused as well.
const QByteArray StatusRequest = QByteArrayLiteral("status\n");
// How long either side waits for the other: far more than an answer takes (a copy of the lists under the lock),
// so that only a side that hangs runs into it.
constexpr int AnswerTimeoutMs = 2000;
// An answer larger than this is no answer of ours (the error list of a whole library stays well below it).
constexpr qsizetype MaximumAnswerBytes = 256 * 1024 * 1024;

// Takes the number as a parameter because later calls can overwrite errno: callers read it before
// they close or unlink anything.
QString ErrnoText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// Must give the same result in the asking and the answering process, as nothing else tells the
// asker where to connect.
QByteArray StatusSocketName(const QString& SettingsProfileName)
{
    if (SettingsProfileName.isEmpty())
        return QByteArrayLiteral("status.sock");
    // A settings profile's name may hold anything a file name cannot, and may be long: the socket is named after a
    // hash of it.
    const QByteArray hash =
        QCryptographicHash::hash(SettingsProfileName.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // 7 + 16 + 5 = 28 bytes, however long the profile name is. OtherRunningSettingsProfile finds
    // sockets by the "status" prefix and the ".sock" suffix, so keep both.
    return QByteArrayLiteral("status-") + hash + QByteArrayLiteral(".sock");
}

// The address of Name in the folder opened as Folder (FolderPath with a trailing "/"). A full path too long for a
// socket address (a deep TMPDIR) is reached through the folder's descriptor in /proc, which a path lookup follows.
bool SocketAddress(int Folder, const QString& FolderPath, const QByteArray& Name, sockaddr_un& Address)
{
    // The zeroing also ends the path: the memcpy below copies no terminating NUL.
    Address = sockaddr_un{};
    Address.sun_family = AF_UNIX;
    QByteArray path = NativePath(FolderPath) + Name;
    // ">=" leaves room for the NUL. Linux has 108 bytes here, so a path of 107 still fits. The
    // short form, "/proc/self/fd/7/" plus the name, holds only in this process and while Folder is
    // open, so the descriptor must outlive the bind or connect that uses the address.
    if (size_t(path.size()) >= sizeof Address.sun_path)
        path = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(Folder) + '/' + Name;
    if (size_t(path.size()) >= sizeof Address.sun_path)
        return false;
    std::memcpy(Address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// The limit holds for each single recv or send, not for the whole exchange. 2000 ms becomes 2 s
// and 0 µs, 2500 ms would become 2 s and 500000 µs.
void SetTimeouts(int Socket, int Milliseconds)
{
    const timeval limit{Milliseconds / 1000, (Milliseconds % 1000) * 1000};
    ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// send may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; other errors end it with errno left for the caller to report.
bool WriteAll(int Socket, const QByteArray& Data)
{
    qsizetype done = 0;
    while (done < Data.size()) {
        // Without MSG_NOSIGNAL, writing to a side that has already closed would raise SIGPIPE,
        // which by default ends the whole process.
        const ssize_t written = ::send(Socket, Data.constData() + done, size_t(Data.size() - done), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// A negative count stands for "not known" and becomes null, while 0 stays 0, so a script can tell
// an unknown count from an empty folder.
QJsonValue CountOrNull(int32_t Count)
{
    return Count >= 0 ? QJsonValue(Count) : QJsonValue(QJsonValue::Null);
}

// Local time with its offset from UTC, as scripts read it back without guessing the zone.
QString DateTimeText(TDateTime Value)
{
    if (Value <= 0)
        return QString();
    const QDateTime local = QDateTimeFromDateTime(Value);
    // ISODate writes no offset for a plain local time. Converted to a fixed offset first, the text
    // ends in one, as in 12:00:00+02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// These words are part of the answer, and JobLine compares with "running". A status without a case
// of its own is reported as failed.
QString JobStateName(uint8_t Status)
{
    switch (Status) {
    case jsWAITING:
        return QStringLiteral("waiting");
    case jsSTARTED:
        return QStringLiteral("running");
    case jsFINISHED:
        return QStringLiteral("finished");
    default:
        return QStringLiteral("failed");
    }
}

// Reads the live entry, so StatusSnapshot calls this and ErrorObject with the lock held. Job types
// other than jtCOPY are reported as "convert", and a progress outside 0 to 100 is pulled to the
// nearer end: 130 becomes 100.
QJsonObject JobObject(const TJobEntry& Job)
{
    return QJsonObject{
        {QStringLiteral("source"), Job.source_file},
        {QStringLiteral("destination"), Job.destination_file},
        {QStringLiteral("kind"), Job.job_type == jtCOPY ? QStringLiteral("copy") : QStringLiteral("convert")},
        {QStringLiteral("state"), JobStateName(Job.job_status)},
        {QStringLiteral("progress"), std::clamp(Job.progress, 0, 100)}};
}

QJsonObject ErrorObject(const TJobEntry& Entry)
{
    return QJsonObject{{QStringLiteral("source"), Entry.source_file},
                       {QStringLiteral("destination"), Entry.destination_file},
                       {QStringLiteral("reason"), Entry.last_message},
                       {QStringLiteral("retrying"), Entry.retry_job},
                       {QStringLiteral("last_modified"), DateTimeText(Entry.last_modified)}};
}

QJsonArray StringArray(const QStringList& Lines)
{
    QJsonArray array;
    for (const QString& line : Lines)
        array.append(line);
    return array;
}

// The two failures are kept apart because RunStatus gives them different exit codes, 3 for
// NoneRuns and 2 for Unanswered. Ask fills its Error only for Unanswered.
enum class TAskResult { Answered, NoneRuns, Unanswered };

// Asks the instance behind the socket Name of the app temp folder.
TAskResult Ask(const QByteArray& Name, QJsonObject& Answer, QString& Error)
{
    const QString folderPath = AppTempFolder();
    // O_PATH is enough: the descriptor only serves to name the folder in SocketAddress, and
    // nothing is read through it.
    const TFileDescriptor folder(::open(NativePath(folderPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return TAskResult::NoneRuns;
    sockaddr_un address;
    if (!SocketAddress(folder.get(), folderPath, Name, address)) {
        Error = QStringLiteral("the folder %1 has too long a name for a socket").arg(folderPath);
        return TAskResult::Unanswered;
    }
    const TFileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        Error = ErrnoText(errno);
        return TAskResult::Unanswered;
    }
    // Set before connect, because on Linux the send limit also bounds a connect that waits for
    // room in the listener's queue.
    SetTimeouts(socket.get(), AnswerTimeoutMs);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No socket, or one left behind by an instance that ended without removing it.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return TAskResult::NoneRuns;
        Error = ErrnoText(errno);
        return TAskResult::Unanswered;
    }
    if (!WriteAll(socket.get(), StatusRequest)) {
        Error = ErrnoText(errno);
        return TAskResult::Unanswered;
    }
    QByteArray reply;
    char buffer[65536];
    // Each recv has its own time limit, which starts anew when a signal interrupts the call. The
    // deadline stops a steady stream of signals from stretching the wait without end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    for (;;) {
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR && std::chrono::steady_clock::now() < deadline)
            continue;
        if (got < 0) {
            // This is how a recv that ran into the limit of SetTimeouts reports itself.
            Error = errno == EAGAIN || errno == EWOULDBLOCK
                        ? QStringLiteral("no answer within %1 s").arg(AnswerTimeoutMs / 1000)
                        : ErrnoText(errno);
            return TAskResult::Unanswered;
        }
        // The closed connection marks the end of the answer; the newline behind the JSON is not
        // looked for.
        if (got == 0)
            break;
        reply.append(buffer, got);
        // Tested after the append, so the reply can pass the limit by at most one buffer, 65536
        // bytes.
        if (reply.size() > MaximumAnswerBytes) {
            Error = QStringLiteral("the answer is too long");
            return TAskResult::Unanswered;
        }
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        // An empty reply is what a refusal looks like from here: Answer returns without writing
        // when the user or the request does not match.
        Error = reply.isEmpty() ? QStringLiteral("it closed the connection without an answer")
                                : QStringLiteral("its answer cannot be read (%1)").arg(parse.errorString());
        return TAskResult::Unanswered;
    }
    Answer = document.object();
    return TAskResult::Answered;
}

// The settings profiles run under by another instance of this user's, asked through the other sockets of the
// folder: the instance lock is one for all settings profiles, so at most one answers.
std::optional<QString> OtherRunningSettingsProfile(const QByteArray& Own)
{
    // No value means that no other instance answered; an empty string means that one did and runs
    // with the default settings profile. RunStatus words the two differently.
    const TFolderHandle listing(::opendir(NativePath(AppTempFolder()).constData()));
    if (!listing.get())
        return std::nullopt;
    while (const dirent* entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (name == Own || !name.startsWith("status") || !name.endsWith(".sock"))
            continue;
        QJsonObject answer;
        QString ignored;
        // Leftover sockets and instances that fail to answer are passed over alike. One that hangs
        // costs the wait for its timeout before the next is tried.
        if (Ask(name, answer, ignored) == TAskResult::Answered)
            return answer.value(QStringLiteral("settings_profile")).toString();
    }
    return std::nullopt;
}

// A mode not listed here is shown as it came rather than dropped.
QString ModeText(const QString& Mode)
{
    if (Mode == QLatin1String("tray"))
        return QStringLiteral("as the tray program");
    if (Mode == QLatin1String("headless"))
        return QStringLiteral("without windows (--headless)");
    if (Mode == QLatin1String("once"))
        return QStringLiteral("one replication cycle (--once)");
    return Mode;
}

QString JobLine(const QJsonObject& Job)
{
    const QString state = Job.value(QStringLiteral("state")).toString();
    const QString shown = state == QLatin1String("running")
                              ? QStringLiteral("%1%").arg(Job.value(QStringLiteral("progress")).toInt())
                              : state;
    // The state is right-aligned to 8 columns: "finished" fills them, "45%" gets five spaces in
    // front. Both file names go in with one arg call, so a name that contains "%3" is not taken
    // for a placeholder.
    return QStringLiteral("  %1  %2 -> %3")
        .arg(shown, 8)
        .arg(Job.value(QStringLiteral("source")).toString(), Job.value(QStringLiteral("destination")).toString());
}

} // namespace

// With 2 of 3 files done the bar is 66 and the text "Processed 2 of 3 files". Cases that the first
// test does not take, such as none done or more done than found, fall through to the ones below.
TOverallProgress OverallProgress(int32_t Total, int32_t Done, bool ReplicateChecked)
{
    if (Total > 0 && Done > 0 && Done <= Total) {
        // The product is taken in 64 bits, since Done * 100 passes the 32-bit range from 21474837
        // files on. The division rounds down, so 999 of 1000 gives 99 and only Done == Total gives
        // 100.
        const int bar = int(int64_t(Done) * 100 / Total);
        if (Done < Total)
            return {bar, QStringLiteral("Processed %1 of %2 files").arg(Done).arg(Total)};
        return {bar, QStringLiteral("All %1 files are replicated").arg(Total)};
    }
    if (Total == -1 && ReplicateChecked)
        return {0, QStringLiteral("Checking progress, please wait...")};
    // Reached with files found but none done, with Done above Total, or with a total of -1 while
    // replication is off: an empty bar without text.
    if (Total != 0)
        return {0, QString()};
    // Only a total of 0 is left: there is nothing to do, so the bar is full.
    return {100, QString()};
}

QString ErrorCountText(int32_t Count)
{
    if (Count <= 0)
        return QString();
    return Count == 1 ? QStringLiteral("%1 error reported").arg(Count)
                      : QStringLiteral("%1 errors reported").arg(Count);
}

// The plain path, which may be longer than a socket address can hold. Binding and connecting go
// through SocketAddress instead.
QString StatusSocketPath(const QString& SettingsProfileName)
{
    return AppTempFolder() + QString::fromUtf8(StatusSocketName(SettingsProfileName));
}

QJsonObject StatusSnapshot(const TWorkerSharedState& Shared, const QString& Mode)
{
    const bool replicating = Shared.ReplicationEnabled;
    // Each counter is read once into a local, so the counts and the progress text of one answer
    // agree. The two reads are separate and happen outside the lock, so they need not belong to
    // the same moment.
    const int32_t found = Shared.ValidSourceFileCount, processed = Shared.ProcessedFileCount;
    const TOverallProgress overall = OverallProgress(found, processed, replicating);
    QJsonValue nextScan(QJsonValue::Null);
    if (const auto due = Shared.NextScanDue(); due && replicating) {
        // Rounded up, so 0.2 s left shows as 1 and 0 means the scan is due. An overdue scan gives
        // 0 as well, not a negative number. StatusText relies on this.
        const auto left = std::chrono::ceil<std::chrono::seconds>(*due - std::chrono::steady_clock::now()).count();
        nextScan = qint64(std::max<int64_t>(0, left));
    }
    const QString activity = Shared.WorkerStatusText();
    const QStringList warnings = Shared.RunWarnings(), problems = Shared.RunProblems();

    QJsonArray jobs, errors;
    {
        // Held only while the entries are turned into JSON. The rest of the object is built, and
        // the answer sent, after it is released, so a slow asker does not keep others from the
        // lock.
        std::lock_guard guard(Shared.Lock);
        if (Shared.ListsExist) {
            for (const auto& job : Shared.JobList)
                if (job)
                    jobs.append(JobObject(*job));
            for (const auto& entry : Shared.ErrorList)
                if (entry)
                    errors.append(ErrorObject(*entry));
        }
    }
    // StatusText reads these keys by name, and a missing key gives it an empty or zero value
    // without an error. Rename a key in both places.
    return QJsonObject{
        {QStringLiteral("mode"), Mode},
        {QStringLiteral("pid"), qint64(::getpid())},
        {QStringLiteral("settings_profile"), Shared.SettingsProfileName},
        {QStringLiteral("replicating"), replicating},
        {QStringLiteral("activity"), replicating ? activity : QStringLiteral("Replication is currently disabled.")},
        {QStringLiteral("files_found"), CountOrNull(found)},
        {QStringLiteral("files_processed"), CountOrNull(processed)},
        {QStringLiteral("progress_percent"), overall.Bar},
        {QStringLiteral("progress_text"), overall.Text},
        {QStringLiteral("next_scan_seconds"), nextScan},
        {QStringLiteral("jobs"), jobs},
        {QStringLiteral("errors"), errors},
        {QStringLiteral("converted"), Shared.ConvertedFileCount.load()},
        {QStringLiteral("copied"), Shared.CopiedFileCount.load()},
        {QStringLiteral("updated_tags"), Shared.RetaggedFileCount.load()},
        {QStringLiteral("deleted"), Shared.DeletedFileCount.load()},
        {QStringLiteral("warnings"), StringArray(warnings)},
        {QStringLiteral("problems"), StringArray(problems)},
    };
}

// Works from the JSON alone, so it needs no access to the running instance's state.
QStringList StatusText(const QJsonObject& Status)
{
    QStringList lines;
    QString head = QStringLiteral("Quilvane Murelo runs %1, process %2")
                       .arg(ModeText(Status.value(QStringLiteral("mode")).toString()))
                       .arg(Status.value(QStringLiteral("pid")).toInteger());
    const QString settingsProfile = Status.value(QStringLiteral("settings_profile")).toString();
    if (!settingsProfile.isEmpty())
        head += QStringLiteral(", settings profile \"%1\"").arg(settingsProfile);
    lines << head + QLatin1Char('.');
    const bool replicating = Status.value(QStringLiteral("replicating")).toBool();
    // The off state gets no line here, because the snapshot then carries its own sentence about it
    // in "activity".
    if (replicating)
        lines << QStringLiteral("Replication is on.");
    if (const QString activity = Status.value(QStringLiteral("activity")).toString(); !activity.isEmpty())
        lines << activity;
    if (const QString progress = Status.value(QStringLiteral("progress_text")).toString(); !progress.isEmpty())
        lines << progress + QLatin1Char('.');

    // Fetched ahead of the scan line, whose wording depends on it: a due scan is shown as "now"
    // only when no jobs are listed.
    const QJsonArray jobs = Status.value(QStringLiteral("jobs")).toArray();
    // Numbers in a QJsonValue answer to isDouble. A null, sent when no scan is due or replication
    // is off, skips the line.
    if (const QJsonValue next = Status.value(QStringLiteral("next_scan_seconds")); next.isDouble()) {
        const qint64 seconds = next.toInteger();
        lines << (seconds > 0      ? QStringLiteral("Next scan in %1 s.").arg(seconds)
                  : jobs.isEmpty() ? QStringLiteral("Next scan now.")
                                   : QStringLiteral("Next scan once the running jobs have ended."));
    }
    if (jobs.isEmpty()) {
        lines << QStringLiteral("No jobs.");
    } else {
        lines << QStringLiteral("Jobs (%1):").arg(jobs.size());
        for (const QJsonValue& job : jobs)
            lines << JobLine(job.toObject());
    }
    const QJsonArray errors = Status.value(QStringLiteral("errors")).toArray();
    if (!errors.isEmpty()) {
        lines << ErrorCountText(int32_t(errors.size())) + QLatin1Char(':');
        for (const QJsonValue& value : errors) {
            const QJsonObject entry = value.toObject();
            lines << QStringLiteral("  %1: %2")
                         .arg(entry.value(QStringLiteral("source")).toString(),
                              entry.value(QStringLiteral("reason")).toString());
        }
    }
    // The second placeholder brings its own comma and space, so it can vanish: "converted 5,
    // updated tags 3, copied 2" with three updates, "converted 5, copied 2" with none.
    const int updated = Status.value(QStringLiteral("updated_tags")).toInt();
    lines << QStringLiteral("Since the start: converted %1, %2copied %3, deleted %4.")
                 .arg(Status.value(QStringLiteral("converted")).toInt())
                 .arg(updated > 0 ? QStringLiteral("updated tags %1, ").arg(updated) : QString())
                 .arg(Status.value(QStringLiteral("copied")).toInt())
                 .arg(Status.value(QStringLiteral("deleted")).toInt());
    for (const QJsonValue& warning : Status.value(QStringLiteral("warnings")).toArray())
        lines << QStringLiteral("Warning: %1").arg(warning.toString());
    for (const QJsonValue& problem : Status.value(QStringLiteral("problems")).toArray())
        lines << QStringLiteral("Problem: %1").arg(problem.toString());
    return lines;
}

// A failure does not throw here: it is kept in FLastError and FListener stays -1, which is what
// Listening tests. The thread reads Shared, so that must outlive this object.
TStatusServer::TStatusServer(const TWorkerSharedState& Shared, QString Mode)
    : FShared(Shared), FMode(std::move(Mode)), FName(StatusSocketName(Shared.SettingsProfileName))
{
    const QString folderPath = AppTempFolder();
    QString error;
    if (!EnsureAppTempFolder(&error)) {
        FLastError = error;
        return;
    }
    // Stays open for the life of the object: the address may lead through it, and the destructor
    // removes the socket relative to it.
    FFolder = ::open(NativePath(folderPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    sockaddr_un address;
    if (FFolder < 0 || !SocketAddress(FFolder, folderPath, FName, address)) {
        FLastError = FFolder < 0 ? ErrnoText(errno)
                                 : QStringLiteral("the folder %1 has too long a name for a socket").arg(folderPath);
        return;
    }
    // Non-blocking because an asker can be gone between poll and accept4. A blocking accept would
    // then wait for the next one, deaf to FStop.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        FLastError = ErrnoText(errno);
        return;
    }
    // Whoever holds the instance lock owns the name: a socket still there was left by an instance that ended
    // without removing it.
    ::unlinkat(FFolder, FName.constData(), 0);
    // The order matters: bind creates the socket file with a mode that depends on the umask,
    // fchmodat narrows it, and only listen lets anyone connect. Until then a connect is refused.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(FFolder, FName.constData(), S_IRUSR | S_IWUSR, 0) != 0 || ::listen(listener, 16) != 0) {
        FLastError = ErrnoText(errno);
        ::close(listener);
        ::unlinkat(FFolder, FName.constData(), 0);
        return;
    }
    // An eventfd stays readable once written, so a stop signalled before the thread reaches poll
    // is not lost.
    FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStop < 0) {
        FLastError = ErrnoText(errno);
        ::close(listener);
        ::unlinkat(FFolder, FName.constData(), 0);
        return;
    }
    // Set only after all steps succeeded, so the destructor removes the name only if this object
    // listens on it, and before the thread starts, because Serve reads it.
    FListener = listener;
    FThread = std::thread([this] { Serve(); });
}

// Meaningful only while Listening is false; otherwise FLastError is empty.
QString TStatusServer::UnreachableText() const
{
    return QStringLiteral("'murelo status' cannot reach this instance: %1").arg(FLastError);
}

// Signals the thread, waits for it, and only then closes the descriptors. Closed earlier, their
// numbers could be reused by other code while Serve still polls them. An answer under way is
// finished first, so the join may take as long as a slow asker's timeouts.
TStatusServer::~TStatusServer()
{
    if (FThread.joinable()) {
        // An eventfd accepts only 8-byte writes, hence the uint64_t.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FStop, &one, sizeof one);
        FThread.join();
    }
    if (FListener >= 0) {
        ::close(FListener);
        ::unlinkat(FFolder, FName.constData(), 0);
    }
    if (FStop >= 0)
        ::close(FStop);
    // Closed last, since unlinkat above still needs it.
    if (FFolder >= 0)
        ::close(FFolder);
}

// Askers are served one after another; those who come meanwhile wait in the listen queue.
void TStatusServer::Serve()
{
    for (;;) {
        pollfd waits[2] = {{FListener, POLLIN, 0}, {FStop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so waiting askers do not delay the end of the thread.
        if (waits[1].revents != 0)
            return;
        // On Linux the new connection does not inherit the listener's non-blocking mode. Its calls
        // block, which is what makes the limits of SetTimeouts in Answer take effect.
        const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Answer(connection);
        ::close(connection);
    }
}

// Refuses by returning without a word; Serve closes the connection in either case.
void TStatusServer::Answer(int Connection)
{
    // The folder and the socket are the user's own already; the asker's user is checked as well, so that a socket
    // passed on (or a folder opened up by hand) answers nobody else.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the user recorded at connect, so the asker cannot make it up. The
    // comparison is exact: even root is refused by an instance of another user.
    if (::getsockopt(Connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return;
    SetTimeouts(Connection, AnswerTimeoutMs);
    QByteArray request;
    char buffer[64];
    // The request may arrive in pieces. The loop ends at the newline or once 64 bytes are there,
    // so a sender without a newline cannot make the buffer grow: 63 + 64 = 127 bytes at most.
    while (!request.contains('\n') && request.size() < 64) {
        const ssize_t got = ::recv(Connection, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        request.append(buffer, got);
    }
    if (request != StatusRequest)
        return;
    // Compact JSON escapes line breaks inside strings, so the added newline is the only one. The
    // result is ignored: an asker who has left needs no answer.
    WriteAll(Connection, QJsonDocument(StatusSnapshot(FShared, FMode)).toJson(QJsonDocument::Compact) + '\n');
}

int RunStatus(const QString& SettingsProfileName, bool Json, std::FILE* Out, std::FILE* Err)
{
    const QByteArray own = StatusSocketName(SettingsProfileName);
    QJsonObject answer;
    QString error;
    switch (Ask(own, answer, error)) {
    case TAskResult::Answered:
        if (Json) {
            // JSON escapes the control characters of file names itself.
            std::fputs(QJsonDocument(answer).toJson(QJsonDocument::Indented).constData(), Out);
            std::fflush(Out);
        } else {
            // File names may hold anything; a terminal is given no control characters (PrintLine escapes them).
            for (const QString& line : StatusText(answer))
                PrintLine(Out, line);
        }
        return 0;
    case TAskResult::Unanswered:
        PrintLine(Err, QStringLiteral("The running instance did not answer: %1.").arg(error));
        return 2;
    case TAskResult::NoneRuns:
        break;
    }
    QString text = SettingsProfileName.isEmpty()
                       ? QStringLiteral("Quilvane Murelo is not running.")
                       : QStringLiteral("Quilvane Murelo is not running with the settings profile \"%1\".")
                             .arg(SettingsProfileName);
    // Other sockets are tried only when this profile's own instance does not run. The message for
    // a named profile uses %1 twice, and its one arg call fills both.
    if (const std::optional<QString> other = OtherRunningSettingsProfile(own))
        text += other->isEmpty()
                    ? QStringLiteral(" It runs with the default settings profile: 'murelo status' asks it.")
                    : QStringLiteral(" It runs with the settings profile \"%1\": 'murelo status /profile "
                                     "%1' asks it.")
                          .arg(*other);
    PrintLine(Err, text);
    return 3;
}
