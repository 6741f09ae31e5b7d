/*
 * Implements the four effects, from parsing their settings to processing the samples, and the
 * factory that creates them. SetSettings stores values that Begin turns into working state (a
 * factor, a resampler, a matrix or a meter), which Process then applies to each block. Changed
 * settings therefore need a new Begin before more audio is processed. Finish matters to the
 * resampler, which holds samples back until the end of the stream. ReplayGain passes audio through
 * while metering it, can meter the encoder's audio through Observe, and turns the result into tags
 * in AfterConversion.
 */
#include "DSPEffects.h"

#include "ReplayGainTags.h"
#include "SuiteCommon.h"

#include "ChannelMix.h"

#include <QStringList>

#include <ebur128.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// A settings text read into its pairs, keys lower-cased. False with Error for a text the settings grammar refuses
// or a key the effect does not know: a mistyped setting is reported, never silently ignored.
bool SplitSettings(const QString& Text, const QStringList& Keys, std::map<QString, QString>& Pairs, QString& Error)
{
    // On a refusal Pairs may already hold the entries read before the bad one, so callers use it
    // only after true.
    Pairs.clear();
    const std::optional<TSxSettings> settings = TSxSettings::Parse(Text, &Error);
    if (!settings)
        return false;
    for (const auto& [name, value] : settings->Entries()) {
        const QString key = name.toLower();
        if (!Keys.contains(key)) {
            // The message quotes the name as it was typed, not the lowered key, and lists the keys
            // that would be accepted.
            Error = QStringLiteral("Unknown setting '%1' (known: %2)").arg(name, Keys.join(QStringLiteral(", ")));
            return false;
        }
        Pairs[key] = value; // a key given twice: the last one holds
    }
    return true;
}

// A decimal number as a settings value: at least one decimal ("-6.0"), at most three, no trailing zeros beyond one.
QString NumberText(double Value)
{
    // The fixed three decimals guarantee a point in the text, which is what stops the loop below:
    // 0.5 becomes "0.500", then "0.50", then "0.5".
    QString text = QString::number(Value, 'f', 3);
    while (text.endsWith(QLatin1Char('0')) && text.at(text.size() - 2) != QLatin1Char('.'))
        text.chop(1);
    // Values that round to zero from below, such as -0.0002, would otherwise show a minus sign.
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

// An absent key counts as success and keeps the default the caller put in Value. Value is written
// only after every check has passed; both limits are themselves allowed.
bool ReadNumber(const std::map<QString, QString>& Pairs, const QString& Key, double Low, double High, double& Value,
                QString& Error)
{
    const auto found = Pairs.find(Key);
    if (found == Pairs.end())
        return true;
    bool ok = false;
    const double number = found->second.toDouble(&ok);
    // The conversion accepts "inf" and "nan"; NaN would slip through the two comparisons, since
    // both are false for it.
    if (!ok || !std::isfinite(number) || number < Low || number > High) {
        // All four texts go into one arg call, so a "%3" typed inside the value is not taken for a
        // placeholder.
        Error = QStringLiteral("Setting %1=%2 is not a number from %3 to %4")
                    .arg(Key, found->second, QString::number(Low), QString::number(High));
        return false;
    }
    Value = number;
    return true;
}

// Follows the same contract as ReadNumber. The conversion takes whole decimal numbers only, so
// "44100.5", "48k" and numbers too large for an int are refused before the range matters.
bool ReadInteger(const std::map<QString, QString>& Pairs, const QString& Key, int Low, int High, int& Value,
                 QString& Error)
{
    const auto found = Pairs.find(Key);
    if (found == Pairs.end())
        return true;
    bool ok = false;
    const int number = found->second.toInt(&ok);
    if (!ok || number < Low || number > High) {
        Error = QStringLiteral("Setting %1=%2 is not a whole number from %3 to %4")
                    .arg(Key, found->second)
                    .arg(Low)
                    .arg(High);
        return false;
    }
    Value = number;
    return true;
}

} // namespace

std::unique_ptr<TDSPEffect> CreateDSPEffect(TDSPKind Kind)
{
    switch (Kind) {
    case TDSPKind::Volume:
        return std::make_unique<TVolumeEffect>();
    case TDSPKind::Resample:
        return std::make_unique<TResampleEffect>();
    case TDSPKind::ChannelCount:
        return std::make_unique<TChannelCountEffect>();
    case TDSPKind::ReplayGain:
        return std::make_unique<TReplayGainEffect>();
    }
    // Reached only for a value outside the enumeration, as each named kind returns above.
    return nullptr;
}

// ---- Volume

bool TVolumeEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    // Parsing goes into a local that starts at the default. A text without the key thus resets the
    // gain to 0 dB instead of keeping the old one, and a refused text leaves FGainDB as it was.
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
    // Decibels of amplitude become a linear factor: -20 dB gives 0.1, and +6 dB gives about 1.995.
    // It is computed once per stream, so a later SetSettings is heard only after the next Begin.
    FFactor = std::pow(10.0, FGainDB / 20.0);
    Output = Input;
    return true;
}

// Scales without limiting, so a positive gain can push samples past full scale; they stay that way
// in the doubles handed on. Samples must not point into Out, because the resize may move its
// storage.
void TVolumeEffect::Process(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    const size_t count = Frames * size_t(FChannels);
    const size_t start = Out.size();
    Out.resize(start + count);
    for (size_t i = 0; i < count; ++i)
        Out[start + i] = Samples[i] * FFactor;
}

// ---- Resample

TResampleEffect::TResampleEffect() = default;

TResampleEffect::~TResampleEffect()
{
    Release();
}

// Called from Begin, Finish and the destructor, possibly several times for one stream; clearing
// the pointer makes the repeated calls harmless and switches Process to plain copying.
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
    FRate = rate;
    return true;
}

QString TResampleEffect::Settings() const
{
    return QStringLiteral("rate=%1").arg(FRate);
}

bool TResampleEffect::Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error)
{
    // An earlier stream may have ended without Finish, so its resampler and the samples held in it
    // are dropped first.
    Release();
    FChannels = Input.Channels;
    Output = Input;
    Output.Rate = FRate;
    // With equal rates no resampler is made, and the null pointer tells Process and Finish that
    // the audio passes unchanged.
    if (Input.Rate == FRate)
        return true;
    // Both sides use interleaved 64-bit floats, the layout of the effect chain, so Run can hand
    // over its buffers without converting them.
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

// Serves two cases: with Samples it feeds a block until all of it is consumed, and with null
// Samples, libsoxr's sign for the end of input, it drains the filter. It needs a live FResampler
// and the FRatio that Begin set along with it.
void TResampleEffect::Run(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    // Room for what this input can make, plus what the filter still holds when the input ends.
    const size_t room = size_t(std::ceil(double(Frames) * FRatio)) + 1024;
    // The room is counted in frames and the buffer in samples. For 1000 stereo frames from 44100
    // to 48000 Hz, 1088.4 rounds up to 1089, plus 1024 makes 2113 frames, or 4226 doubles.
    std::vector<double> buffer(room * size_t(FChannels));
    do {
        size_t used = 0;
        size_t made = 0;
        if (soxr_process(FResampler, Samples, Frames, &used, buffer.data(), room, &made) != nullptr)
            return;
        Out.insert(Out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(made * size_t(FChannels)));
        // One call may take only part of the input, so the pointer moves on by whole frames and
        // the rest is offered again. When draining there is no input to count, and the loop goes
        // on until a call yields nothing.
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
    // An empty block is skipped here, so that Run is entered without input only from Finish, where
    // it means the end of the stream.
    if (Frames > 0)
        Run(Samples, Frames, Out);
}

// Drains the filter before freeing it, since the tail of the audio is still inside. The resampler
// is gone afterwards, so another stream has to start with Begin.
void TResampleEffect::Finish(std::vector<double>& Out)
{
    if (FResampler)
        Run(nullptr, 0, Out);
    Release();
}

// ---- Channel Count

bool TChannelCountEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    int channels = 2;
    if (!SplitSettings(Text, {QStringLiteral("channels")}, pairs, Error) ||
        !ReadInteger(pairs, QStringLiteral("channels"), 1, 8, channels, Error))
        return false;
    FChannels = channels;
    return true;
}

QString TChannelCountEffect::Settings() const
{
    return QStringLiteral("channels=%1").arg(FChannels);
}

// Unpacks the flat gains into one row per destination channel. If the mixer refuses the pair of
// layouts, the result keeps its shape but holds only zeros.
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
    for (size_t d = 0; d < matrix.size(); ++d)
        for (size_t s = 0; s < matrix[d].size(); ++s)
            matrix[d][s] = gains[d * size_t(Source) + s];
    // Gains lie row after row: for 6 channels to 2, the share of source 3 in destination 1 is
    // gains[1 * 6 + 3], which is gains[9].
    return matrix;
}

bool TChannelCountEffect::Begin(const TDSPFormat& Input, TDSPFormat& Output, QString& Error)
{
    // Checked before any member changes, so a refused stream leaves the earlier source count and
    // matrix in place.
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
    // Equal counts bypass the matrix, which keeps the samples bit for bit.
    if (FSourceChannels == FChannels) {
        Out.insert(Out.end(), Samples, Samples + Frames * size_t(FChannels));
        return;
    }
    const size_t start = Out.size();
    Out.resize(start + Frames * size_t(FChannels));
    double* out = Out.data() + start;
    for (size_t f = 0; f < Frames; ++f, Samples += FSourceChannels) {
        // Each output sample is the sum of one frame's source samples weighted by its row. Samples
        // moves by the source count and out by the destination count, so FMatrix must have been
        // built for exactly these two counts.
        for (int d = 0; d < FChannels; ++d) {
            const std::vector<double>& row = FMatrix[size_t(d)];
            double sum = 0.0;
            for (int s = 0; s < FSourceChannels; ++s)
                sum += row[size_t(s)] * Samples[s];
            *out++ = sum;
        }
    }
}

// ---- ReplayGain

TReplayGainEffect::TMeter::~TMeter()
{
    if (State)
        ebur128_destroy(&State);
}

// Meant to be called once on a fresh meter, as State is overwritten without freeing an older one.
// The peak mode chosen here decides which peak can be asked for in Measure.
bool TReplayGainEffect::TMeter::Start(const TDSPFormat& StreamFormat, bool TruePeak)
{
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
    // Rows are indexed by channel count minus one, so 6 channels use row 5. Streams with more than
    // 8 channels have no row and keep the library's own channel assignment.
    if (Format.Channels >= 1 && Format.Channels <= 8)
        for (int c = 0; c < Format.Channels; ++c)
            ebur128_set_channel(State, unsigned(c), weights[Format.Channels - 1][c]);
    return true;
}

// Count is in frames, not samples. Frames grows only when the library accepts the block, so a
// non-zero total means that something was really measured.
void TReplayGainEffect::TMeter::Add(const double* Samples, size_t Count)
{
    if (State && Count > 0 && ebur128_add_frames_double(State, Samples, Count) == EBUR128_SUCCESS)
        Frames += Count;
}

TReplayGainEffect::TReplayGainEffect() = default;

TReplayGainEffect::~TReplayGainEffect() = default;

bool TReplayGainEffect::SetSettings(const QString& Text, QString& Error)
{
    std::map<QString, QString> pairs;
    double reference = -18.0;
    if (!SplitSettings(Text, {QStringLiteral("reference"), QStringLiteral("peak")}, pairs, Error) ||
        !ReadNumber(pairs, QStringLiteral("reference"), -70.0, 0.0, reference, Error))
        return false;
    // Both settings are held in locals until the peak kind has been checked too; a bad peak
    // therefore does not leave a new reference behind. Without the key, sample peak is used.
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
    // Drops the encoder-side measure of the previous stream, which Measure would otherwise prefer
    // over the new one.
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

// Meters the block, then appends it unchanged. Without a started meter there is no channel count
// to size the copy by, and nothing is handed on.
void TReplayGainEffect::Process(const double* Samples, size_t Frames, std::vector<double>& Out)
{
    if (!FPassing)
        return;
    FPassing->Add(Samples, Frames);
    Out.insert(Out.end(), Samples, Samples + Frames * size_t(FPassing->Format.Channels));
}

void TReplayGainEffect::Observe(const TDSPFormat& Format, const double* Samples, size_t Frames)
{
    // The encoder's format is fixed for a stream; a change would mean another stream, measured afresh.
    if (!FEncoded || !(FEncoded->Format == Format)) {
        // The meter is made with the first block because only then is the encoder's format known.
        // If it cannot start, FEncoded stays null, the next block tries again, and Measure falls
        // back to the passing audio.
        FEncoded = std::make_unique<TMeter>();
        if (!FEncoded->Start(Format, FTruePeak)) {
            FEncoded.reset();
            return;
        }
    }
    FEncoded->Add(Samples, Frames);
}

// Prefers the encoder's meter once it holds frames, otherwise uses the one fed by Process.
// Loudness is written before the peaks are read, so the outputs count only when the result is
// true.
bool TReplayGainEffect::Measure(double& Loudness, double& Peak) const
{
    const TMeter* meter = FEncoded && FEncoded->Frames > 0 ? FEncoded.get() : FPassing.get();
    if (!meter || !meter->State || ebur128_loudness_global(meter->State, &Loudness) != EBUR128_SUCCESS)
        return false;
    Peak = 0.0;
    for (int c = 0; c < meter->Format.Channels; ++c) {
        double channelPeak = 0.0;
        // The query has to match the mode the meter was started with, which is why the same
        // FTruePeak drives both.
        const int status = FTruePeak ? ebur128_true_peak(meter->State, unsigned(c), &channelPeak)
                                     : ebur128_sample_peak(meter->State, unsigned(c), &channelPeak);
        if (status != EBUR128_SUCCESS)
            return false;
        // The track's peak is that of its loudest channel: 0.8 on the left and 0.95 on the right
        // give 0.95.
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
    // The gain is the distance to the reference: with -18 LUFS, a track measured at -9.5 gets -8.5
    // dB and one at -23 gets +5 dB.
    values.GainDB = FReference - loudness;
    values.Peak = peak;
    values.Loudness = loudness;
    return WriteReplayGainTags(OutputFile, values, Error);
}
