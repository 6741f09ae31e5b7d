// The message log: indentation of nested operations, lines split over writes, the sinks' line forms, and lines of
// several threads that stay whole.
#include "TraceLog.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A pipe per handle; what was written comes back as text.
class TLogPipes {
public:
    // Each test starts with fresh pipes and a reset trace state, because the indentation level
    // lives outside this object and would otherwise carry over from an earlier test in the same
    // process.
    TLogPipes()
    {
        for (int i = 0; i < 3; ++i) {
            int fds[2];
            // Nonblocking mode lets Read() stop once a pipe is empty: the write end is still open
            // here, so a blocking read would wait forever instead of reporting an end.
            EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
            FRead[i] = fds[0];
            FWrite[i] = fds[1];
        }
        // The order is errors, information, trace, and the indexes passed to Read() depend on it.
        FLog = {FWrite[0], FWrite[1], FWrite[2]};
        SxResetTraceState();
    }
    ~TLogPipes()
    {
        for (int i = 0; i < 3; ++i) {
            close(FRead[i]);
            close(FWrite[i]);
        }
    }
    const SX_MESSAGE_LOG& Log() const { return FLog; }
    // Reading drains the pipe, so a second call returns only what was written in between.
    QString Read(int Which)
    {
        QByteArray bytes;
        char buffer[4096];
        ssize_t got;
        while ((got = read(FRead[Which], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        // The sinks write UTF-16 in host byte order, two bytes per unit: "after\r\n" arrives as 14
        // bytes and becomes 7 characters.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    QString Errors() { return Read(0); }
    QString Information() { return Read(1); }
    QString Trace() { return Read(2); }

private:
    int FRead[3]{};
    int FWrite[3]{};
    SX_MESSAGE_LOG FLog{};
};

} // namespace

TEST(TraceLog, NestedOperationsIndentTheirLines)
{
    TLogPipes pipes;
    {
        // The scope writes its "->->" line on construction and its "<-<-" line on destruction, so
        // the braces decide where the closing lines fall among the messages.
        TTraceScope outer(pipes.Log(), "clConverter::ConvertAudio");
        SxTrace(QStringLiteral("first"), pipes.Log());
        {
            TTraceScope inner(pipes.Log(), "CPUEncoder::StartEncoder");
            SxTrace(QStringLiteral("second"), pipes.Log());
        }
        SxTrace(QStringLiteral("third"), pipes.Log());
    }
    SxTrace(QStringLiteral("after"), pipes.Log());
    EXPECT_EQ(pipes.Trace(), QStringLiteral("->->  [clConverter::ConvertAudio]\r\n"
                                            "  first\r\n"
                                            "  ->->  [CPUEncoder::StartEncoder]\r\n"
                                            "    second\r\n"
                                            "  <-<-  [CPUEncoder::StartEncoder]\r\n"
                                            "  third\r\n"
                                            "<-<-  [clConverter::ConvertAudio]\r\n"
                                            "after\r\n"));
}

TEST(TraceLog, AWriteWithoutLineEndIsContinuedByTheNext)
{
    TLogPipes pipes;
    // The arrow text alone raises the indentation, without a TTraceScope; the level stays open
    // until the next reset.
    SxTrace(QStringLiteral("->->"), pipes.Log());
    // With false no line end is written, so the next call adds neither indentation nor a break,
    // and its context closes the joined line.
    SxTrace(QStringLiteral("Loading "), pipes.Log(), {}, false);
    SxTrace(QStringLiteral("done"), pipes.Log(), QStringLiteral("clSxCodecHandler::LoadEncoder"));
    EXPECT_EQ(pipes.Trace(), QStringLiteral("->->\r\n  Loading done  [clSxCodecHandler::LoadEncoder]\r\n"));
}

TEST(TraceLog, SinksGetTheirLinesAndTheTraceItsPrefixes)
{
    TLogPipes pipes;
    SxInformation(QStringLiteral("Encoding finished"), pipes.Log());
    // An error reaches two sinks: its own without a prefix, and the trace with "*** Error: " in
    // front.
    SxError(QStringLiteral("Error loading encoder."), pipes.Log(), QStringLiteral("clConverter::EncoderOpenFile"));
    SxError(QStringLiteral("plain"), pipes.Log());
    EXPECT_EQ(pipes.Information(), QStringLiteral("Encoding finished\r\n"));
    EXPECT_EQ(pipes.Errors(), QStringLiteral("Error loading encoder.  [clConverter::EncoderOpenFile]\r\nplain\r\n"));
    EXPECT_EQ(pipes.Trace(), QStringLiteral("*** Information: Encoding finished\r\n"
                                            "*** Error: Error loading encoder.  [clConverter::EncoderOpenFile]\r\n"
                                            "*** Error: plain\r\n"));
}

TEST(TraceLog, EmptyHandlesWriteNothingAndLinesOfThreadsStayWhole)
{
    const SX_MESSAGE_LOG none{0, 0, 0};
    SxInformation(QStringLiteral("nowhere"), none);
    SxError(QStringLiteral("nowhere"), none, QStringLiteral("ctx"));

    TLogPipes pipes;
    // Each line takes 52 units with its line end, or 104 bytes, so 400 need 41,600. The trace copy
    // adds a 17-unit prefix, making 55,200, still below Linux's usual 65,536-byte pipe.
    const QString line = QStringLiteral("0123456789").repeated(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                SxInformation(line, pipes.Log());
        });
    // 400 lines stay within a pipe's capacity, so nobody blocks before the read.
    for (auto& thread : threads)
        thread.join();
    const QString seen = pipes.Information();
    const QStringList lines = seen.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The count shows lost or split lines, the comparison below shows mixed ones.
    EXPECT_EQ(lines.size(), 400);
    for (const QString& each : lines)
        ASSERT_EQ(each, line);
}
