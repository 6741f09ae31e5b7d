/*
 * Converts interleaved double samples from the input's rate to a configured one by streaming them
 * through a libsoxr resampler. Begin fixes the channel count and creates the resampler, Process
 * feeds it block by block, and Finish drains what its filter still holds and frees it. When both
 * rates are equal no resampler exists, and that null pointer makes Process copy its input through.
 */
#include "ResampleEffect.h"

#include <cmath>
#include <map>
#include <soxr.h>

TResampleEffect::TResampleEffect() = default;

TResampleEffect::~TResampleEffect()
{
    Release();
}

// Clearing the pointer makes repeated calls harmless: Finish, the next Begin and the destructor
// can all come here for one stream.
void TResampleEffect::Release()
{
    if (FResampler)
        soxr_delete(FResampler);
    FResampler = nullptr;
}

bool TResampleEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    int rate = 44100;
    if (!SplitSettings(Text, {QStringLiteral("rate")}, pairs, Error) ||
        !ReadInteger(pairs, QStringLiteral("rate"), MinRate, MaxRate, rate, Error))
        return false;
    // Stored only after parsing succeeded, so a refused text leaves the old rate. A running
    // resampler keeps the rate it was created with until the next Begin.
    FRate = rate;
    return true;
}

QString TResampleEffect::Settings() const
{
    return QStringLiteral("rate=%1").arg(FRate);
}

bool TResampleEffect::Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error)
{
    // An earlier stream may have been left without Finish; its resampler must not be leaked or
    // reused at equal rates.
    Release();
    FChannels = Input.Channels;
    Output = Input;
    Output.Rate = FRate;
    if (Input.Rate == FRate)
        return true;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t failure = nullptr;
    FResampler = soxr_create(Input.Rate, FRate, unsigned(FChannels), &failure, &io, &quality, nullptr);
    if (!FResampler) {
        Error = QStringLiteral("Cannot resample %1 Hz to %2 Hz: %3")
                    .arg(Input.Rate)
                    .arg(FRate)
                    .arg(QString::fromUtf8(failure ? failure : "unknown error"));
        return false;
    }
    FRatio = double(FRate) / double(Input.Rate);
    return true;
}

// A null Samples is soxr's end-of-input signal, and the loop then repeats until a pass makes no
// frames. With samples it repeats until all are consumed. From 48000 to 44100 Hz, 1000 frames get
// room for 919 + 1024 = 1943 frames.
void TResampleEffect::Run(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    // Room for what this input can make, plus what the filter still holds when the input ends.
    const size_t room = size_t(std::ceil(double(Frames) * FRatio)) + 1024;
    std::vector<double> buffer(room * size_t(FChannels));
    do {
        size_t used = 0;
        size_t made = 0;
        if (soxr_process(FResampler, Samples, Frames, &used, buffer.data(), room, &made) != nullptr)
            return;
        Out.insert(Out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(made * size_t(FChannels)));
        if (Samples) {
            Samples += used * size_t(FChannels);
            Frames -= used;
            if (Frames == 0)
                return;
        } else if (made == 0) {
            return; // flushed: the filter is empty
        }
    } while (true);
}

void TResampleEffect::Process(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    if (!FResampler) {
        Out.insert(Out.end(), Samples, Samples + Frames * size_t(FChannels));
        return;
    }
    // An empty block must not reach Run, where a null pointer would end the stream early.
    if (Frames > 0)
        Run(Samples, Frames, Out);
}

void TResampleEffect::Finish(std::vector<double>& Out)
{
    if (FResampler)
        Run(nullptr, 0, Out);
    Release();
}
