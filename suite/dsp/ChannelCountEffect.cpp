/*
 * Turns a stream of one channel count into another by multiplying each frame with a gain matrix.
 * Begin fixes the source count and builds the matrix for the count SetSettings stored, and Process
 * then relies on both. After the setting changes, Begin has to run again before Process, or matrix
 * and count disagree.
 */
#include "ChannelCountEffect.h"

#include "ChannelMix.h"

#include <algorithm>
#include <map>

bool TChannelCountEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    int channels = 2;
    if (!SplitSettings(Text, {QStringLiteral("channels")}, pairs, Error) ||
        !ReadInteger(pairs, QStringLiteral("channels"), 1, 8, channels, Error))
        return false;
    // Stored only once parsing and range check succeed, so a refused text leaves the former count
    // in force.
    FChannels = channels;
    return true;
}

QString TChannelCountEffect::Settings() const
{
    return QStringLiteral("channels=%1").arg(FChannels);
}

std::vector<std::vector<double>> TChannelCountEffect::Matrix(int Source, int Destination)
{
    // The stream names no speakers here: each count stands for its usual layout, mixed by the project's one rule.
    std::vector<double> gains;
    std::string reason;
    std::vector<std::vector<double>> matrix(size_t(std::max(Destination, 0)),
                                            std::vector<double>(size_t(std::max(Source, 0)), 0.0));
    if (!qmchannels::MixMatrix(qmchannels::DefaultLayout(Source), Source, qmchannels::DefaultLayout(Destination),
                               Destination, gains, reason))
        return matrix;
    // The gains arrive as one flat run, row after row: from 6 to 2 channels, destination 1 and
    // source 2 sit at 1 * 6 + 2 = 8.
    for (size_t d = 0; d < matrix.size(); ++d)
        for (size_t s = 0; s < matrix[d].size(); ++s)
            matrix[d][s] = gains[d * size_t(Source) + s];
    return matrix;
}

bool TChannelCountEffect::Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error)
{
    if (Input.Channels < 1 || Input.Channels > 8) {
        Error = QStringLiteral("Cannot mix %1 channels (1 to 8 are known)").arg(Input.Channels);
        return false;
    }
    FSourceChannels = Input.Channels;
    FMatrix = Matrix(FSourceChannels, FChannels);
    Output = Input;
    Output.Channels = FChannels;
    return true;
}

void TChannelCountEffect::Process(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    if (FSourceChannels == FChannels) {
        Out.insert(Out.end(), Samples, Samples + Frames * size_t(FChannels));
        return;
    }
    // Output is appended behind what Out already holds. The resize may move the buffer, so Samples
    // must not point into Out.
    const size_t start = Out.size();
    Out.resize(start + Frames * size_t(FChannels));
    double* out = Out.data() + start;
    for (size_t f = 0; f < Frames; ++f, Samples += FSourceChannels) {
        for (int d = 0; d < FChannels; ++d) {
            const std::vector<double>& row = FMatrix[size_t(d)];
            // Sums are not limited here and may pass full scale.
            double sum = 0.0;
            for (int s = 0; s < FSourceChannels; ++s)
                sum += row[size_t(s)] * Samples[s];
            *out++ = sum;
        }
    }
}
