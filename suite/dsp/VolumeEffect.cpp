/*
 * Scales samples by a constant factor that Begin derives from the decibel setting, so a gain
 * changed later is heard only after the next Begin.
 */
#include "VolumeEffect.h"

#include <cmath>
#include <map>

bool TVolumeEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    double gain = 0.0;
    if (!SplitSettings(Text, {QStringLiteral("gain")}, pairs, Error) ||
        !ReadNumber(pairs, QStringLiteral("gain"), MinGain, MaxGain, gain, Error))
        return false;
    FGainDB = gain;
    return true;
}

QString TVolumeEffect::Settings() const
{
    return QStringLiteral("gain=%1").arg(NumberText(FGainDB));
}

bool TVolumeEffect::Begin(const TDSPFormat& Input, TDSPFormat& Output, QString&)
{
    FChannels = Input.Channels;
    // Amplitude decibels: -20 dB gives 0.1, 0 dB gives 1 and +6 dB about 1.995.
    FFactor = std::pow(10.0, FGainDB / 20.0);
    Output = Input;
    return true;
}

void TVolumeEffect::Process(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    const size_t count = Frames * size_t(FChannels);
    const size_t start = Out.size();
    // The resize may move Out's storage, so Samples must not point into Out.
    Out.resize(start + count);
    for (size_t i = 0; i < count; ++i)
        Out[start + i] = Samples[i] * FFactor;
}
