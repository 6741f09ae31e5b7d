#pragma once
// The sound processors behind the DSP plug-ins. Each effect is set up from its settings text, started on a stream
// with the stream's format (it answers the format it hands on), fed interleaved doubles block by block, finished at
// the end of the stream, and told the finished output file (ReplayGain writes its tags there).
//
// Settings texts are "key=value" pairs joined by ";" (blanks around keys and values are ignored, keys compare
// without regard to case); an empty text gives every key its default. An unknown key or a value out of range is
// refused with a message that says which.
//
// Ownership and threads: an effect is owned by one plug-in instance and used on one thread at a time.

#include "DSPAudio.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>
struct soxr;

class TDSPEffect {
public:
    virtual ~TDSPEffect() = default;

    // Takes a settings text; false leaves the current settings and says why in Error.
    virtual bool SetSettings(const QString& Text, QString& Error) = 0;
    // The current settings as a text that SetSettings reads back to the same values.
    virtual QString Settings() const = 0;

    // Starts a stream in Input; Output is the format of what Process hands on. False with Error when the effect
    // cannot take this stream.
    virtual bool Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error) = 0;
    // Frames of interleaved samples in the input format; what comes out is appended to Out.
    virtual void Process(const double* Samples, size_t Frames, std::vector<double>& Out) = 0;
    // End of the stream: appends what the effect still holds back.
    virtual void Finish(std::vector<double>&) {}
    // Frames as the encoder received them, after the whole chain (in their own format), for effects that measure
    // the output; nothing is handed on.
    virtual void Observe(const TDSPFormat&, const double*, size_t) {}
    // The output file is complete. False with Error when the effect's work on it failed.
    virtual bool AfterConversion(const QString&, QString&) { return true; }

protected:
    // A settings text read into its pairs, keys lower-cased. False with Error for a text the settings grammar refuses
    // or a key the effect does not know: a mistyped setting is reported, never silently ignored.
    static bool SplitSettings(const QString& Text, const QStringList& Keys, std::map<QString, QString>& Pairs,
                              QString& Error);
    // A decimal number as a settings value: at least one decimal ("-6.0"), at most three, no trailing zeros beyond one.
    static QString NumberText(double Value);
    static bool ReadNumber(const std::map<QString, QString>& Pairs, const QString& Key, double Low, double High,
                           double& Value, QString& Error);
    static bool ReadInteger(const std::map<QString, QString>& Pairs, const QString& Key, int Low, int High, int& Value,
                            QString& Error);
};

// The kinds of plug-in, one per shared object.
enum class TDSPKind { Volume, Resample, ChannelCount, ReplayGain };

std::unique_ptr<TDSPEffect> CreateDSPEffect(TDSPKind Kind);
