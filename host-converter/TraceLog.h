#pragma once
// The host library's message log: trace, information and error lines written to the three handles of a message
// log record (error sink, information sink, trace file; a handle of 0 or below writes nothing). Lines are UTF-16LE
// ended by CR LF, the same form the suite's plug-ins write into the same handles.
//
// Threads: every write holds one process-wide mutex, so lines of the converter's timer thread, of callers' threads
// and of several instances never interleave; the trace indentation is process-wide too.

#include "PluginAPI.h"

#include <QString>

// One trace write: the prefix (or the current indentation at the start of a line), the text, and with NewLine the
// "  [context]" suffix and CR LF. "->->" indents the following lines by two blanks, "<-<-" takes them back.
void SxTrace(const QString& Text, const SX_MESSAGE_LOG& Log, const QString& Context = {}, bool NewLine = true,
             const QString& Prefix = {});
// Traced with "*** Information: ", then the text and CR LF to the information sink.
void SxInformation(const QString& Text, const SX_MESSAGE_LOG& Log);
// Traced with "*** Error: ", then the text, "  [context]" when there is one, and CR LF to the error sink.
void SxError(const QString& Text, const SX_MESSAGE_LOG& Log, const QString& Context = {});

// Brackets an operation in the trace with "->->" and "<-<-" lines carrying its name, so that nested operations
// show as indentation.
class TTraceScope {
public:
    TTraceScope(const SX_MESSAGE_LOG& Log, const char* Operation);
    ~TTraceScope();
    TTraceScope(const TTraceScope&) = delete;
    TTraceScope& operator=(const TTraceScope&) = delete;

private:
    const SX_MESSAGE_LOG& FLog;
    const char* FOperation;
};

// Resets the process-wide indentation and line state; for tests that look at whole trace files.
void SxResetTraceState();
