#pragma once
// What blandro prints: UTF-16 little-endian lines ended by CR LF, information on standard output, errors on
// standard error, and message lines for the host ("MSGTO: Rvk: PCDone: 42") on standard output.
//
// The host splits every read of a pipe on its own, so a line that arrived in two pieces would become two lines:
// each line goes out in one write, unbuffered, and a line never holds a line break of its own.

#include <QByteArray>
#include <QString>

#include <mutex>

class TBlandroOutput {
public:
    TBlandroOutput(int OutputHandle = 1, int ErrorHandle = 2);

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

    int FOutputHandle;
    int FErrorHandle;
    int FLastPercent = -1;
    std::mutex FLock; // lines from the watchdog thread and the conversion never interleave
};
