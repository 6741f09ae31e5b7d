/*
 * Turns each text into one block of UTF-16 bytes and pushes it to a file handle until all of it is
 * out. Information, host messages and progress go through the output handle and errors through the
 * error handle, but both share one lock.
 */
#include "BlandroOutput.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

TBlandroOutput::TBlandroOutput(int OutputHandle, int ErrorHandle)
    : FOutputHandle(OutputHandle), FErrorHandle(ErrorHandle)
{
}

QByteArray TBlandroOutput::Encode(const QString& Line)
{
    // For example, "a\nb" becomes "a b" plus CR LF: five units, so ten bytes, starting 61 00 20
    // 00. The breaks are replaced before the real line end is added, so that one survives.
    QString text = Line;
    for (QChar& c : text)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    text += QStringLiteral("\r\n");
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        bytes[2 * i] = char(unit & 0xFF);
        bytes[2 * i + 1] = char(unit >> 8);
    }
    return bytes;
}

void TBlandroOutput::WaitForRoom(int Handle) const
{
    // Ready also when the reader has gone: the write then fails at once.
    pollfd room{Handle, POLLOUT, 0};
    for (;;) {
        // The one-second limit makes poll return 0 while the pipe stays full, which is when the
        // sign of life is given. A wait cut short by a signal simply starts again.
        const int ready = poll(&room, 1, 1000);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return;
        if (ready == 0)
            FWatchdog.Alive();
    }
}

void TBlandroOutput::Write(int Handle, const QString& Line)
{
    const QByteArray bytes = Encode(Line);
    std::lock_guard<std::mutex> guard(FLock);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // A write may take only part of the bytes, so the rest follows from where it stopped. The lock
    // is held throughout, and no other line can slip in between.
    while (left > 0) {
        WaitForRoom(Handle);
        const ssize_t written = ::write(Handle, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // nobody is listening any more; the exit code still tells
        }
        data += written;
        left -= written;
    }
}

void TBlandroOutput::Info(const QString& Line)
{
    Write(FOutputHandle, Line);
}

void TBlandroOutput::Error(const QString& Line)
{
    Write(FErrorHandle, Line);
}

void TBlandroOutput::Message(const QString& Key, const QString& Value)
{
    Write(FOutputHandle, QStringLiteral("MSGTO: Rvk: %1: %2").arg(Key, Value));
}

void TBlandroOutput::Progress(int Percent)
{
    // The last percentage starts at -1, so a first 0 is sent too. The calls 41, 42, 42 send two
    // messages.
    if (Percent == FLastPercent)
        return;
    FLastPercent = Percent;
    Message(QStringLiteral("PCDone"), QString::number(Percent));
}
