#pragma once

#include "DSPAudio.h"
#include "DSPEffect.h"

#include <QString>

#include <ebur128.h>
#include <memory>
#include <vector>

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
