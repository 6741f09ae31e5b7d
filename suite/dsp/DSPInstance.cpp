/*
 * Connects one effect to the host's calls and reports refused settings or formats through the log.
 * The settings text is kept in the config bit, and BeginConversion parses it into the effect again
 * before each run. A conversion goes from BeginConversion through PassAudioBlock and PassNonLive
 * to EndConversion and then AfterConversion. FRunning opens the two block calls, and FCompleted
 * lets the last step work on the output file. Audio is decoded to doubles, processed and encoded
 * in the effect's output format, in buffers that belong to the instance.
 */
#include "DSPInstance.h"

#include "DSPPanel.h"

namespace {

// The speaker masks of the layouts the channel mixer uses (see TChannelCountEffect).
uint32_t SpeakerMask(int Channels)
{
    // Indexed by channel count less one, and each mask has as many bits set as there are channels:
    // 6 channels take entry 5, 0x3F, with six bits.
    static const uint32_t masks[] = {0x4, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x23F, 0x63F};
    return Channels >= 1 && Channels <= 8 ? masks[Channels - 1] : 0;
}

WAVEFORMATEXTENSIBLE MakeWaveFormat(const TDSPFormat& Format)
{
    WAVEFORMATEXTENSIBLE wave = SxMakeFormat(Format.IsFloat ? SX_WAVE_FORMAT_IEEE_FLOAT : SX_WAVE_FORMAT_PCM,
                                             uint16_t(Format.Channels), uint32_t(Format.Rate), uint16_t(Format.Bits));
    // The mask field exists only in the extensible form, so the tag is tested on the finished
    // format rather than on the tag passed in.
    if (wave.Format.wFormatTag == SX_WAVE_FORMAT_EXTENSIBLE)
        wave.dwChannelMask = SpeakerMask(Format.Channels);
    return wave;
}

} // namespace

QString TDSPInstance::DisplayName(TDSPKind Kind)
{
    switch (Kind) {
    case TDSPKind::Volume:
        return QStringLiteral("Volume");
    case TDSPKind::Resample:
        return QStringLiteral("Resample");
    case TDSPKind::ChannelCount:
        return QStringLiteral("Channel Count");
    case TDSPKind::ReplayGain:
        return QStringLiteral("ReplayGain");
    }
    return {};
}

TDSPInstance::TDSPInstance(TDSPKind Kind, const SX_MESSAGE_LOG* Log)
    : FKind(Kind), FLog(Log), FEffect(CreateDSPEffect(Kind))
{
    // Gives the config bit the effect's initial text, so a conversion started before any Set has
    // settings to parse.
    FConfigBit.SetSettings(FEffect->Settings());
}

int32_t TDSPInstance::Get(const QString& Name, SX_QUERY* Query)
{
    if (!Query)
        return 0;
    if (Name == QLatin1String("Settings")) {
        Query->Extension = FHeldText.Hold(FConfigBit.Settings());
        return 1;
    }
    if (Name == QLatin1String("Name")) {
        Query->Description = FHeldText.Hold(DisplayName(FKind));
        return 1;
    }
    return 0;
}

int32_t TDSPInstance::Set(const QString& Name, SX_QUERY* Query)
{
    if (!Query || Name != QLatin1String("Settings"))
        return 0;
    const QString text = SxText(Query->Extension);
    QString error;
    if (!FEffect->SetSettings(text, error)) {
        FLog.Error(QStringLiteral("%1: %2").arg(DisplayName(FKind), error), QStringLiteral("DSP_Set"));
        return 0;
    }
    // Stores the effect's own wording, not the caller's, and only after it was accepted; a refused
    // text leaves the config bit as it was.
    FConfigBit.SetSettings(FEffect->Settings());
    return 1;
}

int32_t TDSPInstance::ShowConfigBit(SX_WINDOW Parent, int32_t X, int32_t Y, const QString& Settings)
{
    QString error;
    // A temporary effect tries the text, so a bad one is logged without changing FEffect. The
    // panel is shown either way, and blank text is not checked.
    if (!Settings.trimmed().isEmpty() && !CreateDSPEffect(FKind)->SetSettings(Settings, error))
        FLog.Error(QStringLiteral("%1: %2").arg(DisplayName(FKind), error), QStringLiteral("DSP_ShowConfigBit"));
    const TDSPKind kind = FKind;
    return FConfigBit.Show(Parent, X, Y, Settings,
                           [kind](QWidget* Host) -> TSxSettingsPanel* { return TDSPPanel::Create(kind, Host); })
               ? 1
               : 0;
}

const SX_CHAR* TDSPInstance::RemoveConfigBit()
{
    const SX_CHAR* text = FConfigBit.Remove();
    // What the panel gives back is what later conversions of this instance run with.
    QString error;
    FEffect->SetSettings(SxText(text), error);
    return text;
}

int32_t TDSPInstance::BeginConversion(SX_ENCODER_JOB* Job)
{
    // Both flags fall first, so every early return below leaves the block calls refused and
    // AfterConversion with nothing to do.
    FRunning = false;
    FCompleted = false;
    if (!Job)
        return 0;
    const QString name = DisplayName(FKind);
    QString error;
    if (!FEffect->SetSettings(FConfigBit.Settings(), error)) {
        FLog.Error(QStringLiteral("%1: %2").arg(name, error), QStringLiteral("DSP_BeginConversion"));
        return 0;
    }
    if (!TDSPFormat::FromWaveFormat(&Job->FormatData, FInput)) {
        FLog.Error(QStringLiteral("%1: the audio's format is not PCM or float of 1 to 8 channels").arg(name),
                   QStringLiteral("DSP_BeginConversion"));
        return 0;
    }
    if (!FEffect->Begin(FInput, FOutput, error)) {
        FLog.Error(QStringLiteral("%1: %2").arg(name, error), QStringLiteral("DSP_BeginConversion"));
        return 0;
    }
    // The input format was read from this same field, so it may be overwritten only after FInput
    // and FOutput are filled. From here on the job describes what the effect puts out.
    Job->FormatData = MakeWaveFormat(FOutput);
    Job->Format = &Job->FormatData;
    FLog.Trace(QStringLiteral("%1 (%2): %3 Hz, %4 channels to %5 Hz, %6 channels")
                   .arg(name, FEffect->Settings())
                   .arg(FInput.Rate)
                   .arg(FInput.Channels)
                   .arg(FOutput.Rate)
                   .arg(FOutput.Channels));
    FRunning = true;
    return 1;
}

int32_t TDSPInstance::PassAudioBlock(SX_DSP_BLOCK* Block)
{
    if (!Block || !FRunning)
        return 0;
    Block->OutData = nullptr;
    Block->OutByteCount = 0;
    FSamples.clear();
    FProcessed.clear();
    if (Block->Data && Block->ByteCount > 0)
        PCMToDouble(FInput, Block->Data, Block->ByteCount, FSamples);
    // FromWaveFormat has accepted the input by now, so the channel count is not zero. 2048 samples
    // of stereo make 1024 frames.
    const size_t frames = FSamples.size() / size_t(FInput.Channels);
    FEffect->Process(FSamples.data(), frames, FProcessed);
    // Runs even when the last block is empty, so an effect that holds samples back can still
    // append them.
    if (Block->IsLast)
        FEffect->Finish(FProcessed);
    DoubleToPCM(FOutput, FProcessed.data(), FProcessed.size(), FOutBytes);
    // Points into the instance's own buffer, so the host can read it only until the next
    // PassAudioBlock or EndConversion.
    Block->OutData = FOutBytes.data();
    Block->OutByteCount = uint32_t(FOutBytes.size());
    return 1;
}

int32_t TDSPInstance::PassNonLive(SX_DSP_BLOCK* Block)
{
    if (!Block || !FRunning)
        return 0;
    // The observed audio brings its own format, which may differ from FInput, so it is parsed for
    // each block.
    TDSPFormat format;
    if (!TDSPFormat::FromWaveFormat(&Block->Format, format))
        return 0;
    FSamples.clear();
    if (Block->Data && Block->ByteCount > 0)
        PCMToDouble(format, Block->Data, Block->ByteCount, FSamples);
    FEffect->Observe(format, FSamples.data(), FSamples.size() / size_t(format.Channels));
    return 1;
}

int32_t TDSPInstance::EndConversion(const int32_t* Abandon)
{
    // Must read FRunning before the next line clears it. A null Abandon counts as not abandoned,
    // and a conversion that never began is not completed.
    FCompleted = FRunning && !(Abandon && *Abandon);
    FRunning = false;
    FSamples = {};
    FProcessed = {};
    FOutBytes = {};
    return 1;
}

int32_t TDSPInstance::AfterConversion(SX_ENCODER_JOB* Job)
{
    // A cancelled or failed conversion leaves no file to write into.
    if (!FCompleted || !Job)
        return 1;
    // Cleared before the work, so a second call for the same conversion does not write again.
    FCompleted = false;
    QString error;
    if (!FEffect->AfterConversion(SxText(Job->Path), error)) {
        FLog.Error(QStringLiteral("%1: %2").arg(DisplayName(FKind), error), QStringLiteral("DSP_AfterConversion"));
        return 0;
    }
    return 1;
}
