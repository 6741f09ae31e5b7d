#pragma once
// What blandro prints: UTF-16 little-endian lines ended by CR LF, information on standard output, errors on
// standard error, and message lines for the host ("MSGTO: Rvk: PCDone: 42") on standard output.
//
// The host splits every read of a pipe on its own, so a line that arrived in two pieces would become two lines:
// each line goes out in one write, unbuffered, and a line never holds a line break of its own.
//
// A host that does not read for a while fills the pipe: the writer then waits for room, giving the watchdog's sign
// of life while it waits, since blandro is not stuck but held up by its host.

#include "NamedEvent.h"
#include "Watchdog.h"

#include <QByteArray>
#include <QString>

#include <mutex>

class TBlandroOutput {
public:
    TBlandroOutput(int OutputHandle = 1, int ErrorHandle = 2);

    // The sign of life given while a line waits for room in a full pipe; none by default.
    void SetWatchdog(const TWatchdog& Watchdog) { FWatchdog = Watchdog; }

    void Info(const QString& Line);
    void Error(const QString& Line);
    // "MSGTO: Rvk: " + key + ": " + value.
    void Message(const QString& Key, const QString& Value);
    // A "PCDone" message, sent only when the percentage differs from the last one sent.
    void Progress(int Percent);

    // The bytes of one line as it is written.
    static QByteArray Encode(const QString& Line);

private:
    void Write(int Handle, const QString& Line);
    void WaitForRoom(int Handle) const;

    int FOutputHandle;
    int FErrorHandle;
    int FLastPercent = -1;
    TWatchdog FWatchdog;
    std::mutex FLock; // lines of several threads never interleave
};
