#pragma once

#include "DSPAudio.h"
#include "DSPEffect.h"

#include <QString>

#include <vector>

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
