#pragma once
// TConversionThread: one conversion of the built-in converter on a thread of its own. It decodes the source,
// converts rate and channel count with a mixer, feeds the result to the encoder (a WAVE file written by the audio
// engine, or lame, oggenc or flac through their standard input) and afterwards copies the source's tags.
//
// Ownership and threads: created by the instance (TBuiltinConverter) and started from the library's own thread
// (TLibraryThread), so that it runs at the priority asked for rather than at the caller's; from then on it owns itself
// and frees itself when it ends, after its end step has run on the library's own thread. The instance reads
// Progress() and calls SetPaused/SetStopRequested/SetPriority from the caller's thread; those only touch atomics or
// the encoder's pause, which the audio engine allows from any thread. Messages go through the shared
// TConversionShared, never straight into the instance, so a thread that outlives its instance touches nothing freed.
//
// Failures: the first error it reports is the reason the caller shows (the decoder's, the encoder's, or the file
// system's own, such as "No space left on device"); consequences of it are not reported again. A failed or
// cancelled conversion leaves no destination file, and the FLAC intermediate goes on every path.

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The converter library's own names live in its namespace, as the audio engine's do in qmaudio: the program that
// loads the library has a log level of its own under the same name.
namespace basstessaro {
enum TLogLevel : int { etERROR = 0, etWARNING = 1, etINFO = 2, etDEBUG = 3 };
} // namespace basstessaro

// What an instance and its conversion thread share. It lives as long as either of them.
struct TConversionShared {
    std::mutex Lock;
    QStringList ErrorMessages;
    QStringList InfoMessages;

    // The log handler: errors and information are kept for the caller; other levels are dropped.
    void Log(const QString& Message, basstessaro::TLogLevel Level)
    {
        std::lock_guard guard(Lock);
        if (Level == basstessaro::etERROR)
            ErrorMessages.append(Message);
        else if (Level == basstessaro::etINFO)
            InfoMessages.append(Message);
    }
};

class TConversionThread {
public:
    TConversionThread(std::shared_ptr<TConversionShared> Shared, bool AudioEngineLoaded);
    ~TConversionThread();

    QString FromFile;
    QString ToFile;
    QString Compression;
    QString Settings;
    bool TagWriteThrough = false;
    // Runs on the library's own thread when the conversion is over, before the thread frees itself.
    std::function<void(TConversionThread*)> OnEnd;

    // Starts the thread; from here on the object frees itself.
    void Start(int Priority);
    int Progress() const { return FProgress; }
    void SetStopRequested();
    void SetPaused(bool Paused);
    // False when the priority could not be given (a thread without privileges cannot raise its priority).
    bool SetPriority(int Priority);
    // Whether a conversion started now can run at the priority (0 normal, 1 below normal, 2 idle, 3 above normal,
    // which falls back to normal without privileges).
    static bool PriorityReachable(int Priority);

    // The rate and channel tokens of a settings string, and what is left for the encoder.
    static int RateToken(const QString& Settings);
    static int ChannelsToken(const QString& Settings);
    static QString EncoderSettings(const QString& Settings);
    // The most channels the encoder takes; a source with more is mixed down to stereo unless the settings say.
    static int ChannelLimit(const QString& Compression);
    // The encoder's command line as it is started (and logged); empty for an encoder without one.
    static QString CommandLine(const QString& Compression, const QString& EncoderSettings, int Rate,
                               const QString& Destination);

private:
    void Execute();
    void Convert();
    // Opens the source and a mixer to the rate and channels asked for (0: the source's), and encodes; the FLAC
    // intermediate's name, when one was made. Both streams (and the encoder) are freed before it returns.
    QString MixAndEncode(int Rate, int Channels);
    // Runs the encoder over the mixer and pumps the source through; the FLAC intermediate's name, when one was made.
    QString Encode(uint32_t Source, uint32_t Mixer, const QString& Codec, int Rate, double Expected);
    // The steps of Encode. StartEncoder answers the encoder (0 when none started; a failure to start one is
    // reported) and names the FLAC intermediate in Temporary; Pump feeds the source through the mixer until it
    // ends or the conversion stops; FinishEncoder waits for the encoder's end and reports why it failed.
    uint32_t StartEncoder(uint32_t Mixer, const QString& Codec, int Rate, QString& Temporary);
    void Pump(uint32_t Source, uint32_t Mixer, double Expected);
    void FinishEncoder(uint32_t Encoder, const QString& Codec, const QString& Output, double Expected);
    void CopyTags();
    // Reports an error and marks the conversion failed: the first reason given is the one the caller sees.
    void Fail(const QString& Message);
    void Log(const QString& Message, basstessaro::TLogLevel Level) { FShared->Log(Message, Level); }
    bool Stopped() const { return FStopRequested; }
    void WaitWhilePaused();
    bool ApplyPriority();

    std::shared_ptr<TConversionShared> FShared;
    bool FAudioEngineLoaded;
    std::atomic<int> FProgress{0};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FPaused{false};
    std::atomic<int> FPriority{0};
    std::atomic<int> FThreadID{0};
    std::atomic<uint32_t> FEncoder{0};
    std::mutex FPauseLock;
    std::condition_variable FPauseWake;
    bool FFailed = false;
};
