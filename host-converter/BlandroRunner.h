#pragma once
// Runs one file conversion in the suite's command-line converter, blandro: writes the job's arguments into a
// command file, makes the two named events (cancel, sign of life), starts blandro with its standard output and
// error in pipes, and turns what it prints into progress, status labels, information and error lines.
//
// It never waits on the child: everything is observed in Service(), which the converter calls from its API
// functions. A child that gives no sign of life for the watchdog timeout (while not paused) ends the job.
//
// Threads: one TBlandroRunner belongs to one converter and is used by one thread at a time. The only objects shared
// with the child are the two named events and the pipes.
//
// Ownership: the runner owns its child, the two pipes, the two events and the command file. Destruction (or the
// next Create/Start) stops a child that is still tracked and reaps it, unlinks both events and deletes the command
// file, so no zombie, semaphore or file outlives it.

#include "PluginAPI.h"
#include "SuiteCommon.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <semaphore.h>
#include <sys/types.h>
#include <vector>

class TBlandroRunner {
public:
    // Milliseconds of a monotonic clock; it may wrap, differences are taken unsigned.
    using TTickSource = std::function<uint32_t()>;

    static constexpr uint32_t DefaultWatchdogTimeout = 60000;
    // An empty status label is reported only when it stayed empty this long.
    static constexpr uint32_t EmptyLabelHold = 2000;

    TBlandroRunner();
    ~TBlandroRunner();
    TBlandroRunner(const TBlandroRunner&) = delete;
    TBlandroRunner& operator=(const TBlandroRunner&) = delete;

    // Takes the job's fixed texts. ModuleFolder (absolute, with a trailing "/") holds the program "blandro";
    // DSPText is the "-dspeffect" text the converter built, passed on as it stands. Any child still tracked from an
    // earlier job is stopped first.
    void Create(const QString& EncoderName, int32_t Processor, const QString& ModuleFolder, const SX_MESSAGE_LOG& Log,
                const QString& DSPText);
    // Writes the command file and starts blandro; true when it runs. Tags with an empty value are left out.
    bool Start(const QString& Source, const QString& Destination, const QString& Settings, bool WriteTags,
               const std::vector<TSxTagEntry>& Tags);
    // One observation step: reads the child's output, applies priority, pause and cancel, checks the sign of life
    // and reports the status label.
    void Service(bool Pause, bool Cancel, int32_t Priority);
    // 0 normal, 1 below normal, 2 idle, 3 above normal (normal without the privilege to raise).
    void SetPriority(int32_t Priority);
    // Ends the job: takes the child's last output, then writes "Encoding finished". A child that is still running
    // (it stopped giving signs of life) is killed and reaped, never left behind untracked.
    void EncodingFinished();

    bool Running() const { return FRunning; }
    bool Ended() const { return FEnded; }
    // The highest "PCDone" value blandro reported for the job.
    int32_t Progress() const { return FProgress; }

    void SetWatchdogTimeout(uint32_t Milliseconds) { FWatchdogTimeout = Milliseconds; }
    // Replaces the clock of the watchdog and the label hold (tests step it by hand); null restores the real one.
    void SetTickSource(TTickSource Source);

    // The argument text of a job (the command file's content), for the log and for tests.
    static QString ArgumentText(const QString& Source, const QString& Destination, const QString& EncoderName,
                                const QString& CancelEvent, const QString& WatchdogEvent, int32_t Processor,
                                int32_t Priority, const QString& DSPText, bool WriteTags,
                                const std::vector<TSxTagEntry>& Tags, const QString& Settings);
    // The command file of the current job; empty before the first start.
    QString CommandFilePath() const { return FCommandFile; }
    // The tracked child's process id; 0 when none.
    pid_t ChildProcess() const { return FChild; }

private:
    struct TNamedEvent {
        QByteArray Name; // the semaphore's name, with its leading "/"
        sem_t* Semaphore = SEM_FAILED;
    };

    uint32_t Now() const;
    bool CreateEvent(const char* Prefix, TNamedEvent& Event);
    void CloseEvent(TNamedEvent& Event);
    bool WriteCommandFile(const QString& Text);
    void DeleteCommandFile();
    bool RunChild(const QString& CommandLine);
    void ReadOutput(bool Final);
    void ReadPipe(int& Fd, QByteArray& Pending, bool Final, bool Errors);
    void HandleOutputLine(const QString& Line);
    void HandleErrorLine(const QString& Line);
    // Reaps the child when it has exited; true when it has (or is gone).
    bool ChildExited();
    // Stops a child that is still running (cancel event, then a kill after a grace period), reaps it and closes the
    // pipes.
    void ReleaseChild(uint32_t GraceMilliseconds);
    void ClosePipes();

    SX_MESSAGE_LOG FLog{0, 0, 0};
    QString FEncoderName;
    QString FDSPText;
    QString FModuleFolder;
    QString FSource;
    QString FDestination;
    int32_t FProcessor = 0;

    pid_t FChild = 0;
    int FChildStatus = 0;
    bool FChildStatusKnown = false;
    int FOutputPipe = -1;
    int FErrorPipe = -1;
    QByteArray FPendingOutput; // an unfinished line (or half a code unit) kept for the next read
    QByteArray FPendingError;

    bool FRunning = false;
    bool FEnded = false;
    bool FPaused = false;
    bool FCancelSent = false;
    bool FErrorSeen = false;
    int32_t FPriority = 0;
    int32_t FProgress = 0;
    uint32_t FServiceCounter = 0;
    uint32_t FWatchdogStamp = 0;
    uint32_t FHoldStamp = 0;
    bool FHolding = false;
    uint32_t FWatchdogTimeout = DefaultWatchdogTimeout;
    TTickSource FTickSource;

    TNamedEvent FCancelEvent;
    TNamedEvent FWatchdogEvent;
    QString FCommandFile;

    QString FAction;
    QString FActionInput;
    QString FActionOutput;
    QString FLastLabel;
};
