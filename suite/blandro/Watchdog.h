#pragma once

#include "NamedEvent.h"

// blandro's sign of life to its host. It is given only where blandro itself moves on: after every step and block
// of work, and while it waits on nothing but the host (its output pipe full). Never from a timer of its own: a
// plug-in call that hangs must stop the signs, so that the host's watchdog ends the job.
class TWatchdog {
public:
    TWatchdog() = default;
    explicit TWatchdog(TNamedEvent* Event) : FEvent(Event) {}

    void Alive() const
    {
        if (FEvent)
            FEvent->Set();
    }

private:
    TNamedEvent* FEvent = nullptr; // null: nobody watches the run
};
