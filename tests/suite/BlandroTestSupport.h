#pragma once
// What blandro's tests share: the named events as a host makes them, the command-file text as a host writes it,
// and runs of the real program with its standard output and error read back as UTF-16 lines.

#include "NamedEvent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace blandrotest {

inline QByteArray Utf16LE(const QString& Text)
{
    QByteArray bytes;
    for (QChar c : Text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Lines of UTF-16 little-endian text ended by CR LF; empty lines left out.
inline QStringList Utf16Lines(const QByteArray& Bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < Bytes.size(); i += 2)
        text += QChar(char16_t(uchar(Bytes[i]) | (uchar(Bytes[i + 1]) << 8)));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines;
}

// A semaphore as a host makes it (the name without the leading "/"), removed again when the object goes.
class THostEvent {
public:
    explicit THostEvent(const char* Prefix)
    {
        static int counter = 0;
        FName = QStringLiteral("%1-%2-%3").arg(QLatin1String(Prefix)).arg(getpid()).arg(++counter);
        FSemaphore = sem_open(TNamedEvent::SemaphoreName(FName).constData(), O_CREAT | O_EXCL, 0600, 0);
    }
    ~THostEvent()
    {
        if (FSemaphore != SEM_FAILED)
            sem_close(FSemaphore);
        sem_unlink(TNamedEvent::SemaphoreName(FName).constData());
    }
    THostEvent(const THostEvent&) = delete;
    THostEvent& operator=(const THostEvent&) = delete;

    QString Name() const { return FName; }
    sem_t* Semaphore() const { return FSemaphore; }
    int Value() const
    {
        int value = -1;
        sem_getvalue(FSemaphore, &value);
        return value;
    }
    void Set() { sem_post(FSemaphore); }
    // Waits for the event to be set and resets it, as a host's service step does; false when it stayed unset for
    // the whole (generous) bound.
    bool TakeWithin(int Seconds)
    {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += Seconds;
        int result;
        while ((result = sem_timedwait(FSemaphore, &deadline)) != 0 && errno == EINTR) {
        }
        while (result == 0 && sem_trywait(FSemaphore) == 0) {
        }
        return result == 0;
    }

private:
    QString FName;
    sem_t* FSemaphore = SEM_FAILED;
};

} // namespace blandrotest
