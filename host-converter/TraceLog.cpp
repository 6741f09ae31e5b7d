/*
 * Builds trace, information and error lines and hands them to the TSxMessageLog writers. SxTrace,
 * SxInformation and SxError lock one process-wide state, then go through TraceLocked, which starts
 * the line and updates the state for the next write. Information and error texts reach their own
 * sink under the same lock, after the trace, so both outputs keep one order.
 */
#include "TraceLog.h"

#include "SuiteCommon.h"

#include <mutex>

namespace {

struct TTraceState {
    std::mutex Mutex;
    QString Indentation;
    bool AtLineStart = true;
};

TTraceState& State()
{
    static TTraceState state;
    return state;
}

const QString IndentMarker = QStringLiteral("->->");
const QString OutdentMarker = QStringLiteral("<-<-");

QString WithContext(const QString& Text, const QString& Context)
{
    return Context.isEmpty() ? Text : Text + QStringLiteral("  [") + Context + QStringLiteral("]");
}

// The trace write itself; the caller holds the mutex.
void TraceLocked(TTraceState& state, const QString& Text, const SX_MESSAGE_LOG& Log, const QString& Context,
                 bool NewLine, const QString& Prefix)
{
    // Outdenting comes before the write and indenting after it, so a pair of markers shares a
    // column: from no indentation, "->->" stands at 0, the lines between at 2, "<-<-" at 0 again.
    if (Text == OutdentMarker)
        state.Indentation.chop(2);
    QString line = !Prefix.isEmpty() ? Prefix : state.AtLineStart ? state.Indentation : QString();
    // A write that leaves the line open drops its Context.
    line += NewLine ? WithContext(Text, Context) + QStringLiteral("\r\n") : Text;
    TSxMessageLog::WriteText(Log.TraceFd, line);
    if (Text == IndentMarker)
        state.Indentation += QStringLiteral("  ");
    state.AtLineStart = NewLine;
}

} // namespace

void SxTrace(const QString& Text, const SX_MESSAGE_LOG& Log, const QString& Context, bool NewLine,
             const QString& Prefix)
{
    TTraceState& state = State();
    std::lock_guard lock(state.Mutex);
    TraceLocked(state, Text, Log, Context, NewLine, Prefix);
}

void SxInformation(const QString& Text, const SX_MESSAGE_LOG& Log)
{
    TTraceState& state = State();
    std::lock_guard lock(state.Mutex);
    TraceLocked(state, Text, Log, {}, true, QStringLiteral("*** Information: "));
    TSxMessageLog::WriteLine(Log.InfoFd, Text);
}

void SxError(const QString& Text, const SX_MESSAGE_LOG& Log, const QString& Context)
{
    TTraceState& state = State();
    std::lock_guard lock(state.Mutex);
    TraceLocked(state, Text, Log, Context, true, QStringLiteral("*** Error: "));
    TSxMessageLog::WriteLine(Log.ErrorFd, WithContext(Text, Context));
}

// Log is kept by reference and Operation by pointer, so both must outlive the scope.
TTraceScope::TTraceScope(const SX_MESSAGE_LOG& Log, const char* Operation) : FLog(Log), FOperation(Operation)
{
    SxTrace(IndentMarker, FLog, QString::fromLatin1(FOperation));
}

TTraceScope::~TTraceScope()
{
    SxTrace(OutdentMarker, FLog, QString::fromLatin1(FOperation));
}

void SxResetTraceState()
{
    TTraceState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Indentation.clear();
    state.AtLineStart = true;
}
