#include "MessageSinks.h"

#include "ConverterAPI.h"
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The most a text keeps: what one Messages output can hold.
constexpr qsizetype LargestText = DAC_MAX_CHARS(DAC_CAPACITY_MESSAGES);

// Trivially destructible: the timer may still drain while a process that kept converters exits.
constexpr QStringView EncodingFinishedMarker = u"Encoding finished";

// The one timer of the library: a thread that drains the sinks of every live converter every 10 ms. It runs only
// while converters exist, so a process that has destroyed them all has no thread of the library left.
class TSxSinkTimer {
public:
    static TSxSinkTimer& Instance()
    {
        // Never destroyed: converters a host forgot to destroy may still be enlisted while the process exits.
        static TSxSinkTimer* timer = new TSxSinkTimer;
        return *timer;
    }

    void Register(TMessageSinks* Sinks)
    {
        std::lock_guard lifecycle(FLifecycle);
        {
            std::lock_guard lock(FMutex);
            FSinks.push_back(Sinks);
            FStop = false;
        }
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
    }

    // After this returns, the timer never touches Sinks again: a drain pass holds FMutex throughout.
    void Unregister(TMessageSinks* Sinks)
    {
        std::lock_guard lifecycle(FLifecycle);
        bool last = false;
        {
            std::lock_guard lock(FMutex);
            FSinks.erase(std::remove(FSinks.begin(), FSinks.end(), Sinks), FSinks.end());
            last = FSinks.empty();
            FStop = last;
        }
        if (last && FThread.joinable()) {
            FWake.notify_all();
            FThread.join();
        }
    }

    void Hold(bool Held)
    {
        std::lock_guard lock(FMutex);
        FHeld = Held;
    }

private:
    void Run()
    {
        std::unique_lock lock(FMutex);
        auto next = std::chrono::steady_clock::now();
        while (!FStop) {
            next += 10ms;
            if (FWake.wait_until(lock, next, [this] { return FStop; }))
                break;
            // After a stall (a suspended process), go on from now instead of catching up tick by tick.
            const auto now = std::chrono::steady_clock::now();
            if (now > next + 100ms)
                next = now;
            if (!FHeld) {
                for (TMessageSinks* sinks : FSinks)
                    sinks->Drain(false);
            }
        }
    }

    std::mutex FLifecycle; // serialises starting and stopping the thread
    std::mutex FMutex;     // the list, the flags, and every drain pass
    std::condition_variable FWake;
    std::vector<TMessageSinks*> FSinks;
    std::thread FThread;
    bool FStop = false;
    bool FHeld = false;
};

} // namespace

std::unique_ptr<TMessageSinks> TMessageSinks::Create(QString& Error)
{
    // Not enlisted until both pipes are there; what was made is closed by the destructor.
    std::unique_ptr<TMessageSinks> sinks(new TMessageSinks);
    if (!MakePipe(sinks->FErrors, Error) || !MakePipe(sinks->FInformation, Error))
        return nullptr;
    sinks->FLog = {sinks->FErrors.WriteFd, sinks->FInformation.WriteFd, 0};
    // Set first: should starting the timer's thread throw, the destructor still takes the pair off its list.
    sinks->FEnlisted = true;
    TSxSinkTimer::Instance().Register(sinks.get());
    return sinks;
}

TMessageSinks::~TMessageSinks()
{
    if (FEnlisted)
        TSxSinkTimer::Instance().Unregister(this);
    for (TSink* sink : {&FErrors, &FInformation}) {
        if (sink->ReadFd >= 0)
            close(sink->ReadFd);
        if (sink->WriteFd >= 0)
            close(sink->WriteFd);
    }
}

bool TMessageSinks::MakePipe(TSink& Sink, QString& Error)
{
    // Close-on-exec: the children the runner starts get pipes of their own and must not hold these open. Only the
    // read end is non-blocking; a writer waits when the pipe is full until the timer has made room.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Error = QStringLiteral("message sink: %1").arg(SystemErrorText(errno));
        return false;
    }
    if (fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        Error = QStringLiteral("message sink: %1").arg(SystemErrorText(error));
        return false;
    }
    Sink.ReadFd = fds[0];
    Sink.WriteFd = fds[1];
    return true;
}

QString TMessageSinks::ReadAvailable(TSink& Sink)
{
    QByteArray bytes = Sink.OddByte;
    Sink.OddByte.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(Sink.ReadFd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break; // empty (EAGAIN) or, impossible while the write end is ours, closed
    }
    if (bytes.size() % 2 != 0) {
        Sink.OddByte = bytes.right(1);
        bytes.chop(1);
    }
    // A line may have been split at any byte by the reader, never by the writer: the half code unit waits in
    // OddByte, and the text itself is joined to what came before.
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

void TMessageSinks::Append(QString& Text, const QString& More)
{
    Text += More;
    if (Text.size() <= LargestText)
        return;
    // Keep the newest lines: drop the oldest up to a line start, or cut mid-line when one line is larger than all.
    qsizetype cut = Text.size() - LargestText;
    const qsizetype lineEnd = Text.indexOf(QLatin1Char('\n'), cut - 1);
    if (lineEnd >= 0 && lineEnd + 1 < Text.size())
        cut = lineEnd + 1;
    if (cut < Text.size() && Text.at(cut).isLowSurrogate())
        ++cut;
    Text.remove(0, cut);
}

void TMessageSinks::DrainLocked()
{
    Append(FErrors.Text, ReadAvailable(FErrors));
    const QString information = ReadAvailable(FInformation);
    if (information.isEmpty())
        return;
    Append(FInformation.Text, information);
    const QString seen = FInformationTail + information;
    if (seen.contains(EncodingFinishedMarker))
        FEncodingFinished = true;
    FInformationTail = seen.right(EncodingFinishedMarker.size() - 1);
}

void TMessageSinks::Drain(bool Wait)
{
    std::unique_lock lock(FMutex, std::defer_lock);
    if (Wait)
        lock.lock();
    else if (!lock.try_lock())
        return;
    DrainLocked();
}

bool TMessageSinks::Take(TSink& Sink, QString& Text)
{
    std::lock_guard lock(FMutex);
    DrainLocked();
    if (Sink.Text.isEmpty())
        return false;
    Text = std::move(Sink.Text);
    Sink.Text.clear();
    return true;
}

bool TMessageSinks::TakeInformation(QString& Text)
{
    return Take(FInformation, Text);
}

bool TMessageSinks::TakeErrors(QString& Text)
{
    return Take(FErrors, Text);
}

void TMessageSinks::ResetEncodingFinished()
{
    std::lock_guard lock(FMutex);
    DrainLocked();
    FInformationTail.clear();
    FEncodingFinished = false;
}

void SxHoldSinkTimer(bool Hold)
{
    TSxSinkTimer::Instance().Hold(Hold);
}
