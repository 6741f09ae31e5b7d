#include "MessageLog.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

TSxMessageLog::TSxMessageLog(const SX_MESSAGE_LOG* Log)
{
    if (Log)
        FLog = *Log;
}

void TSxMessageLog::WriteText(int32_t Fd, const QString& Text)
{
    if (Fd <= 0 || Text.isEmpty())
        return;
    const char* Data = reinterpret_cast<const char*>(Text.utf16());
    size_t Left = static_cast<size_t>(Text.size()) * 2;
    // One write keeps a line whole on a pipe (up to PIPE_BUF); the lock keeps longer lines of this module's
    // threads from interleaving.
    static std::mutex WriteMutex;
    std::lock_guard Lock(WriteMutex);
    // A sink whose reader has gone must cost the line, never the process: SIGPIPE is held back on this thread for
    // the write and a pending one taken away, whatever the host does with the signal.
    sigset_t Pipe, Previous;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    sigset_t Pending;
    sigpending(&Pending);
    const bool AlreadyPending = sigismember(&Pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &Pipe, &Previous);
    bool Broken = false;
    while (Left > 0) {
        const ssize_t Written = ::write(Fd, Data, Left);
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            Broken = errno == EPIPE;
            break;
        }
        Data += Written;
        Left -= static_cast<size_t>(Written);
    }
    if (Broken && !AlreadyPending) {
        const timespec Now{0, 0};
        sigtimedwait(&Pipe, nullptr, &Now);
    }
    pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
}

void TSxMessageLog::Information(const QString& Text) const
{
    WriteLine(FLog.TraceFd, QStringLiteral("*** Information: ") + Text);
    WriteLine(FLog.InfoFd, Text);
}

void TSxMessageLog::Error(const QString& Text, const QString& Context) const
{
    const QString Line = Context.isEmpty() ? Text : Text + QStringLiteral("  [") + Context + QStringLiteral("]");
    WriteLine(FLog.TraceFd, QStringLiteral("*** Error: ") + Line);
    WriteLine(FLog.ErrorFd, Line);
}

void TSxMessageLog::Trace(const QString& Text) const
{
    WriteLine(FLog.TraceFd, Text);
}
