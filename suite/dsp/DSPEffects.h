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

#include <memory>
#include <vector>

#include <ebur128.h>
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
};

// The kinds of plug-in, one per shared object.
enum class TDSPKind { Volume, Resample, ChannelCount, ReplayGain };

std::unique_ptr<TDSPEffect> CreateDSPEffect(TDSPKind Kind);

// Gain in decibels applied to every sample.
class TVolumeEffect : public TDSPEffect {
public:
    static constexpr double MinGain = -96.0;
    static constexpr double MaxGain = 48.0;

    bool SetSettings(const QString& Text, QString& Error) override;
    QString Settings() const override;
    bool Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error) override;
    void Process(const double* Samples, size_t Frames, std::vector<double>& Out) override;

    double GainDB() const { return FGainDB; }

private:
    double FGainDB = 0.0;
    double FFactor = 1.0;
    int FChannels = 0;
};

// Sample-rate conversion with libsoxr at its very high quality (a stop band beyond 170 dB).
class TResampleEffect : public TDSPEffect {
public:
    static constexpr int MinRate = 1000;
    static constexpr int MaxRate = 768000;

    TResampleEffect();
    ~TResampleEffect() override;

    bool SetSettings(const QString& Text, QString& Error) override;
    QString Settings() const override;
    bool Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error) override;
    void Process(const double* Samples, size_t Frames, std::vector<double>& Out) override;
    void Finish(std::vector<double>& Out) override;

    int Rate() const { return FRate; }

private:
    void Run(const double* Samples, size_t Frames, std::vector<double>& Out);
    void Release();

    int FRate = 44100;
    int FChannels = 0;
    double FRatio = 1.0;
    soxr* FResampler = nullptr; // null while the stream passes unchanged (equal rates)
};

// Down- and up-mix to another channel count over the usual speaker layouts of 1 to 8 channels.
class TChannelCountEffect : public TDSPEffect {
public:
    bool SetSettings(const QString& Text, QString& Error) override;
    QString Settings() const override;
    bool Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error) override;
    void Process(const double* Samples, size_t Frames, std::vector<double>& Out) override;

    int Channels() const { return FChannels; }

    // The mixing matrix from Source to Destination channels (each 1 to 8): Destination rows of Source gains.
    static std::vector<std::vector<double>> Matrix(int Source, int Destination);

private:
    int FChannels = 2;
    int FSourceChannels = 0;
    std::vector<std::vector<double>> FMatrix;
};

// Measures the loudness (EBU R128) and peak of the audio the encoder receives, hands the audio on unchanged, and
// writes ReplayGain tags into the output file once it is complete. What the encoder receives is what the tags
// describe, so the measure is taken there whatever follows in the chain; a host that does not show the encoder's
// audio gets the measure of the audio passing through.
class TReplayGainEffect : public TDSPEffect {
public:
    TReplayGainEffect();
    ~TReplayGainEffect() override;

    bool SetSettings(const QString& Text, QString& Error) override;
    QString Settings() const override;
    bool Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error) override;
    void Process(const double* Samples, size_t Frames, std::vector<double>& Out) override;
    void Observe(const TDSPFormat& Format, const double* Samples, size_t Frames) override;
    bool AfterConversion(const QString& OutputFile, QString& Error) override;

    double Reference() const { return FReference; }
    bool TruePeak() const { return FTruePeak; }

    // What was measured, for the stream so far: integrated loudness (LUFS, -HUGE_VAL for silence) and peak
    // (1.0 = full scale). False before any stream.
    bool Measure(double& Loudness, double& Peak) const;

private:
    // A loudness meter for one stream format.
    struct TMeter {
        ebur128_state* State = nullptr;
        TDSPFormat Format;
        size_t Frames = 0;
        ~TMeter();
        bool Start(const TDSPFormat& Format, bool TruePeak);
        void Add(const double* Samples, size_t Frames);
    };

    double FReference = -18.0; // LUFS the track gain brings the track to
    bool FTruePeak = false;
    std::unique_ptr<TMeter> FPassing; // the audio passing through this effect
    std::unique_ptr<TMeter> FEncoded; // the audio the encoder received
};
