#pragma once
// The converter's two message sinks: an error pipe and an information pipe whose write ends form the message log
// record that the converter, its runner and every plug-in instance write lines into. One timer thread of the
// library drains the sinks of every live converter every 10 ms into the last-error and last-information texts;
// a caller taking a text drains first, so it always gets every line written before its call.
//
// The texts keep at most what one Messages output holds (49999 code units): when a caller never collects them,
// the oldest whole lines are dropped, so memory stays bounded however many files an instance reads.
//
// Threads: the timer thread and one caller thread at a time. Each sink pair has a mutex of its own around its
// pipes' read ends and its texts; the timer skips a pair whose mutex a caller holds and drains it on its next
// tick. The encoding-finished flag is an atomic.
// Ownership: the pipes live as long as the object; whatever wrote into the record (plug-in instances, the runner)
// must be gone before it is destroyed.

#include "PluginAPI.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class TMessageSinks {
public:
    // Makes both pipes and enlists the pair with the timer; null with the reason in Error when a pipe cannot be
    // made.
    static std::unique_ptr<TMessageSinks> Create(QString& Error);
    // Leaves the timer (waiting for a drain pass that is under way), then closes both pipes.
    ~TMessageSinks();
    TMessageSinks(const TMessageSinks&) = delete;
    TMessageSinks& operator=(const TMessageSinks&) = delete;

    // The record to give every writer: error sink, information sink, no trace file.
    const SX_MESSAGE_LOG& Log() const { return FLog; }

    // Reads everything the pipes hold into the texts. Wait false (the timer): nothing happens when a caller holds
    // the pair right now.
    void Drain(bool Wait);
    // The text gathered since the last take (after draining), emptied; false and nothing taken when it is empty.
    bool TakeInformation(QString& Text);
    bool TakeErrors(QString& Text);

    // Set once the information sink has carried "Encoding finished" since the last reset.
    bool EncodingFinished() const { return FEncodingFinished.load(); }
    // Drains what is pending (so a line of an earlier job cannot set the flag afterwards), then clears the flag.
    void ResetEncodingFinished();

private:
    struct TSink {
        int ReadFd = -1;
        int WriteFd = -1;
        QByteArray OddByte; // the first half of a code unit that a read split
        QString Text;
    };

    TMessageSinks() = default;
    static bool MakePipe(TSink& Sink, QString& Error);
    // Everything available on the sink, as text. The caller holds FMutex.
    static QString ReadAvailable(TSink& Sink);
    static void Append(QString& Text, const QString& More);
    void DrainLocked();
    bool Take(TSink& Sink, QString& Text);

    std::mutex FMutex;
    TSink FErrors;
    TSink FInformation;
    QString FInformationTail; // the end of the last information read, for a marker split over two reads
    std::atomic<bool> FEncodingFinished{false};
    SX_MESSAGE_LOG FLog{0, 0, 0};
    bool FEnlisted = false; // with the timer
};

// Keeps the timer from draining while Hold is true, so a test can look at the state between a write and its
// drain. Callers' own drains still happen.
void SxHoldSinkTimer(bool Hold);
