#pragma once
// The two named events a host hands to blandro, as POSIX named semaphores ("/" + the event's name): the cancel
// event, which the host sets to stop the run, and the watchdog event, which blandro sets to show it is alive.
// The host creates and unlinks both; blandro only opens them. Set = post while the value is 0, test = value above 0.

#include <QString>

#include <semaphore.h>

class TNamedEvent {
public:
    TNamedEvent() = default;
    ~TNamedEvent();
    TNamedEvent(const TNamedEvent&) = delete;
    TNamedEvent& operator=(const TNamedEvent&) = delete;

    // Opens an existing event; false with the reason in Error when there is none of that name.
    bool Open(const QString& Name, QString& Error);
    bool IsOpen() const { return FSemaphore != SEM_FAILED; }
    void Set();
    bool IsSet() const;

    // The semaphore's name for an event name: a leading "/" is added when missing.
    static QByteArray SemaphoreName(const QString& Name);

private:
    sem_t* FSemaphore = SEM_FAILED;
};
