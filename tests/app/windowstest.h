#pragma once
// Helpers of the window tests: error entries as the worker makes them, and waiting on the window thread.

#include "DateTimes.h"
#include "JobEntry.h"
#include "WorkerSharedState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>

namespace windowstest {

inline std::unique_ptr<TJobEntry> ErrorEntry(const QString& Source, const QString& Destination = QString(),
                                             const QString& Message = QStringLiteral("Conversion failed"),
                                             TDateTime Modified = Now())
{
    auto entry = std::make_unique<TJobEntry>();
    entry->source_file = Source;
    entry->destination_file = Destination.isEmpty() ? Source + QStringLiteral(".mp3") : Destination;
    entry->last_message = Message;
    entry->last_modified = Modified;
    entry->job_status = jsFAILED;
    return entry;
}

// Runs the window thread's events until Condition holds; false after TimeoutMs.
inline bool ProcessEventsUntil(const std::function<bool()>& Condition, int TimeoutMs = 60000)
{
    const QDeadlineTimer deadline(TimeoutMs);
    while (!Condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace windowstest
