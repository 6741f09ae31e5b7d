/*
 * Measures integrated loudness and peak with libebur128 and turns them into ReplayGain tags. Begin
 * starts a meter for the audio passing through, which Process feeds while copying the samples on.
 * Observe starts a second meter when the encoder's audio first arrives, and Measure prefers that
 * one once it has taken frames. AfterConversion computes the gain from the chosen meter and hands
 * it to the tag writer. Begin drops the meters of the conversion before, so it has to come before
 * Process and Observe.
 */
#include "ReplayGainEffect.h"

#include "ReplayGainTags.h"
#include "SuiteCommon.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <map>

TReplayGainEffect::TMeter::~TMeter()
{
    if (State)
        ebur128_destroy(&State);
}

bool TReplayGainEffect::TMeter::Start(const TDSPFormat& StreamFormat, bool TruePeak)
{
    // The peak kind is fixed when the state is made, and libebur128 refuses a true peak query on a
    // state without that mode. Switching FTruePeak on between Begin and Measure would therefore
    // make Measure fail.
    const int mode = EBUR128_MODE_I | (TruePeak ? EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_SAMPLE_PEAK);
    State = ebur128_init(unsigned(StreamFormat.Channels), unsigned(StreamFormat.Rate), mode);
    if (!State)
        return false;
    Format = StreamFormat;
    // The speakers of the usual layouts (3.0, quad, 5.0, 5.1, 6.1, 7.1 beyond stereo), weighted as the loudness
    // measure wants them; the low-frequency channel does not count. A mono track is heard from two speakers, so it
    // counts twice.
    static const int weights[8][8] = {
        {EBUR128_DUAL_MONO},
        {EBUR128_LEFT, EBUR128_RIGHT},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp180, EBUR128_Mp090, EBUR128_Mm090},
        {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,
         EBUR128_Mm090},
    };
    // Rows go by channel count less one, and the loop stops at the stream's channels, so the zero
    // filling of short rows is not used. With 6 channels row 5 applies and channel 3 is left out
    // of the loudness. Above 8 channels the library's own map stays.
    if (Format.Channels >= 1 && Format.Channels <= 8)
        for (int c = 0; c < Format.Channels; ++c)
            ebur128_set_channel(State, unsigned(c), weights[Format.Channels - 1][c]);
    return true;
}

void TReplayGainEffect::TMeter::Add(const double* Samples, size_t Count)
{
    // Count is in frames, not single samples. Frames grows only when the library took the data,
    // because Measure uses it to tell whether the encoder's meter has heard anything.
    if (State && Count > 0 && ebur128_add_frames_double(State, Samples, Count) == EBUR128_SUCCESS)
        Frames += Count;
}

TReplayGainEffect::TReplayGainEffect() = default;

TReplayGainEffect::~TReplayGainEffect() = default;

bool TReplayGainEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    double reference = -18.0;
    // Everything is parsed into locals and the members are set at the end, so a refused text
    // changes nothing. An accepted text without a peak goes back to sample peak rather than
    // keeping the earlier choice.
    if (!SplitSettings(Text, {QStringLiteral("reference"), QStringLiteral("peak")}, pairs, Error) ||
        !ReadNumber(pairs, QStringLiteral("reference"), -70.0, 0.0, reference, Error))
        return false;
    bool truePeak = false;
    const auto peak = pairs.find(QStringLiteral("peak"));
    if (peak != pairs.end()) {
        const QString kind = peak->second.toLower();
        if (kind != QLatin1String("sample") && kind != QLatin1String("true")) {
            Error = QStringLiteral("Setting peak=%1 is neither 'sample' nor 'true'").arg(peak->second);
            return false;
        }
        truePeak = kind == QLatin1String("true");
    }
    FReference = reference;
    FTruePeak = truePeak;
    return true;
}

QString TReplayGainEffect::Settings() const
{
    return QStringLiteral("reference=%1;peak=%2")
        .arg(NumberText(FReference))
        .arg(FTruePeak ? QStringLiteral("true") : QStringLiteral("sample"));
}

bool TReplayGainEffect::Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error)
{
    // A meter left from an earlier file would win over the new one in Measure, so it goes first.
    FEncoded.reset();
    FPassing = std::make_unique<TMeter>();
    Output = Input;
    if (!FPassing->Start(Input, FTruePeak)) {
        FPassing.reset();
        Error = QStringLiteral("Cannot measure loudness of %1 channels at %2 Hz").arg(Input.Channels).arg(Input.Rate);
        return false;
    }
    return true;
}

void TReplayGainEffect::Process(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    if (!FPassing)
        return;
    FPassing->Add(Samples, Frames);
    // Appends to Out and keeps what is there; 1024 stereo frames add 2048 doubles.
    Out.insert(Out.end(), Samples, Samples + Frames * size_t(FPassing->Format.Channels));
}

void TReplayGainEffect::Observe(const TDSPFormat& Format, const double* Samples, size_t Frames)
{
    // The encoder's format is fixed for a stream; a change would mean another stream, measured afresh.
    if (!FEncoded || !(FEncoded->Format == Format)) {
        FEncoded = std::make_unique<TMeter>();
        if (!FEncoded->Start(Format, FTruePeak)) {
            FEncoded.reset();
            return;
        }
    }
    FEncoded->Add(Samples, Frames);
}

bool TReplayGainEffect::Measure(double& Loudness, double& Peak) const
{
    // An encoder meter that was started but took no frames does not count, and the audio passing
    // through is used instead.
    const TMeter* meter = FEncoded && FEncoded->Frames > 0 ? FEncoded.get() : FPassing.get();
    if (!meter || !meter->State || ebur128_loudness_global(meter->State, &Loudness) != EBUR128_SUCCESS)
        return false;
    Peak = 0.0;
    for (int c = 0; c < meter->Format.Channels; ++c) {
        double channelPeak = 0.0;
        const int status = FTruePeak ? ebur128_true_peak(meter->State, unsigned(c), &channelPeak)
                                     : ebur128_sample_peak(meter->State, unsigned(c), &channelPeak);
        if (status != EBUR128_SUCCESS)
            return false;
        // The track has one peak, the highest of its channels: 0.5 and 0.8 give 0.8. A failed
        // query on one channel fails the whole measure.
        Peak = std::max(Peak, channelPeak);
    }
    return true;
}

bool TReplayGainEffect::AfterConversion(const QString& OutputFile, QString& Error)
{
    double loudness = 0.0;
    double peak = 0.0;
    if (!Measure(loudness, peak)) {
        Error = QStringLiteral("No loudness was measured for '%1'").arg(OutputFile);
        return false;
    }
    // Silence (or a track shorter than one measuring block) has no loudness: no gain is right for it, so the file
    // keeps no ReplayGain tags rather than a made-up value.
    if (!std::isfinite(loudness))
        return true;
    TReplayGainValues values;
    // With a reference of -18, a track at -23.5 LUFS gets +5.5 dB and one at -9 LUFS gets -9 dB.
    values.GainDB = FReference - loudness;
    values.Peak = peak;
    values.Loudness = loudness;
    return WriteReplayGainTags(OutputFile, values, Error);
}
