/*
 * Declares a gain effect that keeps its setting in decibels and multiplies by a linear factor
 * while running.
 */
#pragma once

#include "DSPAudio.h"
#include "DSPEffect.h"

#include <QString>

#include <vector>

// Gain in decibels applied to every sample.
class TVolumeEffect : public TDSPEffect {
public:
    // The limits correspond to factors of about 0.000016 and 251.
    static constexpr double MinGain = -96.0;
    static constexpr double MaxGain = 48.0;

    bool SetSettings(const QString& Text, QString& Error) override;
    QString Settings() const override;
    bool Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error) override;
    void Process(const double* Samples, size_t Frames, std::vector<double>& Out) override;

    double GainDB() const { return FGainDB; }

private:
    double FGainDB = 0.0;
    // Linear form of FGainDB, refreshed by Begin only.
    double FFactor = 1.0;
    int FChannels = 0;
};
