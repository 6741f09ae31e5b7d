#pragma once

#include "PluginAPI.h"

#include <QString>

#include <cstdint>

// Writes lines to the handles of a message log record. Keeps its own copy of the record: the host's record may
// go away before the instance does.
class TSxMessageLog {
public:
    TSxMessageLog() = default;
    explicit TSxMessageLog(const SX_MESSAGE_LOG* Log);

    void Information(const QString& Text) const;
    void Error(const QString& Text, const QString& Context = {}) const;
    void Trace(const QString& Text) const;

    // Writes Text (UTF-16LE) to Fd in one write, without adding a line end; a closed reader costs the text, never
    // the process. Fd 0 or below writes nothing.
    static void WriteText(int32_t Fd, const QString& Text);
    static void WriteLine(int32_t Fd, const QString& Line) { WriteText(Fd, Line + QStringLiteral("\r\n")); }

private:
    SX_MESSAGE_LOG FLog{0, 0, 0};
};
