#pragma once
// "murelo status": what a running instance is doing, asked from another process.
//
// Every running instance (the tray program, "--headless", "--once") answers on a local stream socket in the app
// temp folder, one per settings profile ("status.sock", or "status-<hash of the name>.sock"). The folder is the
// user's own (mode 0700), the socket is 0600, and the answering side checks the asker's user as well. A thread of
// the answering side sleeps in poll() until someone asks: an instance nobody asks costs nothing.
//
// The request is one line, "status"; the answer is one line of compact JSON (StatusSnapshot), after which the
// answering side closes the connection. The asker prints it as it came (--json) or as text (StatusText).

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <thread>

class TWorkerSharedState;

// The overall progress the progress window shows for the counters: the bar's value and the counts text.
struct TOverallProgress {
    int Bar = 0;
    QString Text;
};
TOverallProgress OverallProgress(int32_t Total, int32_t Done, bool ReplicateChecked);
// "" for no errors, "%d error reported", "%d errors reported".
QString ErrorCountText(int32_t Count);

// What the windows show, read from the shared state under its lock. Mode names the front end: "tray",
// "headless" or "once".
QJsonObject StatusSnapshot(const TWorkerSharedState& Shared, const QString& Mode);
// The snapshot as lines for a person, control characters and all (PrintLine escapes them).
QStringList StatusText(const QJsonObject& Status);

// The socket of a settings profile, a full path.
QString StatusSocketPath(const QString& SettingsProfileName);

// Answers status requests while it lives. Start only while holding the instance lock: a socket left by an instance
// that ended without removing it is replaced. Threads: made and destroyed on one thread; answers on its own.
class TStatusServer {
public:
    TStatusServer(const TWorkerSharedState& Shared, QString Mode);
    ~TStatusServer();
    TStatusServer(const TStatusServer&) = delete;
    TStatusServer& operator=(const TStatusServer&) = delete;

    // False when the socket could not be made; LastError says why (the instance runs on without answering), and
    // UnreachableText says so to the user.
    bool Listening() const { return FListener >= 0; }
    QString LastError() const { return FLastError; }
    QString UnreachableText() const;

private:
    void Serve();
    void Answer(int Connection);

    const TWorkerSharedState& FShared;
    const QString FMode;
    QString FLastError;
    QByteArray FName; // the socket's name in its folder
    int FFolder = -1; // the app temp folder, opened
    int FListener = -1;
    int FStop = -1; // an eventfd that ends the thread's wait
    std::thread FThread;
};

// "murelo status [--json]": 0 with an answer printed on Out, 3 when no instance of this settings profile runs,
// 2 when the running instance did not answer.
int RunStatus(const QString& SettingsProfileName, bool Json, std::FILE* Out, std::FILE* Err);
