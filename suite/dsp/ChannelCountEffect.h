#pragma once

#include "DSPAudio.h"
#include "DSPEffect.h"

#include <QString>

#include <vector>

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
