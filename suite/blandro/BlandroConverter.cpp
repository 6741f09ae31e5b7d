/*
 * Converts one file as a job describes: a decoder plug-in reads the source, effect plug-ins may
 * change the samples, an encoder plug-in writes them under a temporary name, and a rename gives
 * the result its real name. TBlandroConverter::Run builds a TConversion, which takes its steps in
 * a fixed order and stops at the first that fails or is cancelled; Abandon then ends what is still
 * begun and removes the temporary file. The steps share formats, job records and begun flags as
 * fields, and later steps rely on what earlier ones filled in.
 */
#include "BlandroConverter.h"

#include "BlandroPlugins.h"
#include "BlandroSampleFormat.h"
#include "SuiteCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Gives a pointer into the string's own buffer. The string must outlive every use of the pointer
// and stay unchanged meanwhile, so records that last longer than one call are fed from fields or
// from the job, not from temporaries.
const SX_CHAR* Utf16(const QString& Text)
{
    return reinterpret_cast<const SX_CHAR*>(Text.utf16());
}

// One effect of the chain with the record it was started with; the record points into the stage itself, so a
// stage never moves once started.
struct TEffectStage {
    // Declared first and so destroyed last: the strings and the record go before the plug-in is
    // unloaded.
    TSxDSP Plugin;
    QString Name;
    QString Settings;
    QString Path;
    // Carries the input format into DSP_BeginConversion and is read back afterwards as the output
    // format. The same record goes to the later calls that end the effect.
    SX_ENCODER_JOB Job{};
    TSampleFormat OutFormat;
    // True from a successful begin until EndConversion ends the effect, so that Abandon does not
    // end it a second time.
    bool Begun = false;
};

// How a step of a run ended; after Failed, the run's LastError() is the error line.
enum class TStepResult { Done, Failed, Cancelled };

// One run of a job: the plug-ins it loaded, the effect chain, the encoder's job and the steps that take the audio
// from the source to the destination. Each step gives Done for the next one to follow, or ends the run; what a
// run that did not finish leaves behind is undone by Abandon. The records handed to the plug-ins point into the
// object, so it never moves.
// Owner and thread: a local of TBlandroConverter::Run, on the main thread.
class TConversion {
public:
    // Keeps references to Job, Output and Watchdog, which must therefore outlive the object.
    TConversion(const TBlandroJob& Job, TBlandroOutput& Output, const TWatchdog& Watchdog,
                std::function<bool()> Cancelled);
    TConversion(const TConversion&) = delete;
    TConversion& operator=(const TConversion&) = delete;

    // Every step in turn, up to the first that does not give Done.
    TStepResult Run();
    // The error line of a failed run.
    const QString& LastError() const { return FLastError; }
    // Undoes a run that did not finish; the encoder removes its file when told to abandon it.
    void Abandon();

private:
    // Returns Failed so that a step can store its message and leave in one statement.
    TStepResult Fail(const QString& Text);
    TStepResult CheckPaths();
    TStepResult OpenSource();
    TStepResult BeginEffects();
    TStepResult BeginEncoder();
    TStepResult PassAudio();
    TStepResult EndConversion();
    TStepResult WriteTags();
    TStepResult FinishEffects();
    TStepResult NameDestination();

    const TBlandroJob& FJob;
    TBlandroOutput& FOutput;
    const TWatchdog& FWatchdog;
    const std::function<bool()> FCancelled;
    const QString FSuite;
    // Plug-ins report straight to the host: errors on standard error, information on standard output.
    const SX_MESSAGE_LOG FLog{STDERR_FILENO, STDOUT_FILENO, 0};
    // The file the encoder writes and the tags go into, until NameDestination renames it to the
    // job's OutFile.
    const QString FWorking;

    // Destroyed bottom up: the effects are unloaded before the encoder, and both before the decoder.
    TSxDecoder FDecoder;
    TSxEncoder FEncoder;
    std::vector<std::unique_ptr<TEffectStage>> FStages;
    SX_ENCODER_JOB FEncoderJob{};
    // Both flags tell Abandon what is still open. Each is set only after the plug-in accepted the
    // start.
    bool FEncoderBegun = false;
    bool FDecoderOpen = false;

    // Found by CheckPaths, so an unknown encoder ends the run before the source is opened.
    QString FEncoderPath;
    // A copy of the source's tag block; empty when tags are not to be copied or the source gave
    // none.
    QByteArray FSourceTags;
    // Filled by the decoder when the source is opened; PassAudio still needs its length for the
    // progress.
    SX_DECODER_REQUEST FRequest{};
    // What the decoder gives out, then what the last effect gives out, then what the encoder is
    // fed. Without effects the encoder's format is the source's.
    TSampleFormat FSourceFormat;
    TSampleFormat FChainFormat;
    TSampleFormat FEncoderFormat;
    QString FLastError;
};

TConversion::TConversion(const TBlandroJob& Job, TBlandroOutput& Output, const TWatchdog& Watchdog,
                         std::function<bool()> Cancelled)
    : FJob(Job), FOutput(Output), FWatchdog(Watchdog), FCancelled(std::move(Cancelled)), FSuite(SuiteFolder()),
      FWorking(TBlandroConverter::WorkingPath(Job.OutFile))
{
}

TStepResult TConversion::Run()
{
    using TStep = TStepResult (TConversion::*)();
    // The order matters. Tags can go in only once the encoder has finished its file, the effects'
    // closing call comes after the tags, and the rename is last so that the destination's name
    // never stands for a file still being worked on.
    for (const TStep step : {&TConversion::CheckPaths, &TConversion::OpenSource, &TConversion::BeginEffects,
                             &TConversion::BeginEncoder, &TConversion::PassAudio, &TConversion::EndConversion,
                             &TConversion::WriteTags, &TConversion::FinishEffects, &TConversion::NameDestination}) {
        const TStepResult result = (this->*step)();
        if (result != TStepResult::Done)
            return result;
    }
    return TStepResult::Done;
}

TStepResult TConversion::Fail(const QString& Text)
{
    FLastError = Text;
    return TStepResult::Failed;
}

TStepResult TConversion::CheckPaths()
{
    const QFileInfo source(FJob.InFile);
    if (!source.isFile())
        return Fail(QStringLiteral("Source file not found '%1'").arg(FJob.InFile));
    // The canonical path sees through links and "..", so the source is recognised under another
    // spelling. A destination that does not exist yet has an empty canonical path, which cannot
    // equal that of the existing source.
    if (source.canonicalFilePath() == QFileInfo(FJob.OutFile).canonicalFilePath())
        return Fail(QStringLiteral("The destination is the source file '%1'").arg(FJob.InFile));
    if (!QDir().mkpath(QFileInfo(FJob.OutFile).path()))
        return Fail(QStringLiteral("Cannot create the folder of '%1'").arg(FJob.OutFile));

    // The tags are written by the decoder of the destination's type, found by its extension: without one the job
    // would fail only after the whole encode.
    if (QFileInfo(FJob.OutFile).suffix().isEmpty())
        return Fail(QStringLiteral("The destination '%1' has no extension, which names its type").arg(FJob.OutFile));
    QString error;
    if (!PluginPath(FSuite, QStringLiteral("encoder"), FJob.ConvertTo, FEncoderPath, error))
        return Fail(error);
    return TStepResult::Done;
}

TStepResult TConversion::OpenSource()
{
    QString error;
    if (!FindDecoder(FSuite, FJob.InFile, FLog, FDecoder, error))
        return Fail(error);
    FWatchdog.Alive();

    // The decoder is opened once for the tags alone and then again for the audio.
    if (FJob.CopyTags) {
        SX_DECODER_REQUEST tagRequest{};
        tagRequest.Path = Utf16(FJob.InFile);
        tagRequest.Mode = SX_OPEN_TAGS;
        if (!FDecoder.Call().Open(FDecoder.Instance(), &tagRequest))
            return Fail(QStringLiteral("Cannot read the tags of '%1'").arg(FJob.InFile));
        // The bytes are copied, because the block belongs to the decoder, which is opened again
        // below.
        if (tagRequest.TagBlock && tagRequest.TagBlockBytes >= 4)
            FSourceTags = QByteArray(reinterpret_cast<const char*>(tagRequest.TagBlock), tagRequest.TagBlockBytes);
        FWatchdog.Alive();
    }

    FRequest.Path = Utf16(FJob.InFile);
    FRequest.Mode = SX_OPEN_DECODE;
    if (!FDecoder.Call().Open(FDecoder.Instance(), &FRequest))
        return Fail(QStringLiteral("Cannot decode '%1'").arg(FJob.InFile));
    FDecoderOpen = true;
    FWatchdog.Alive();
    if (!ReadSampleFormat(FRequest.Format, FSourceFormat))
        return Fail(QStringLiteral("The decoder of '%1' gave an unknown sample format").arg(FJob.InFile));
    return TStepResult::Done;
}

TStepResult TConversion::BeginEffects()
{
    // The chain works in 32-bit float; each effect says what it gives out.
    FChainFormat = FSourceFormat;
    // Only the sample type changes here; the rest of the source's format goes into the first
    // effect as it is.
    FChainFormat.IsFloat = true;
    FChainFormat.Bits = 32;
    for (const TBlandroEffect& effect : FJob.Effects) {
        // A stage that fails before it joins the chain is unloaded when this returns; Abandon ends only the
        // stages of the chain.
        auto stage = std::make_unique<TEffectStage>();
        stage->Name = effect.Name;
        stage->Settings = effect.Settings;
        stage->Path = FWorking;
        QString path;
        QString error;
        if (!PluginPath(FSuite, QStringLiteral("DSPs"), effect.Name, path, error) ||
            !stage->Plugin.Load(path, FLog, error))
            return Fail(error);
        // This query has no field of its own for settings: Extension carries their text. WriteTags
        // uses the same field for a path.
        SX_QUERY settings{};
        settings.Extension = Utf16(stage->Settings);
        if (!stage->Plugin.Call().DSP_Set(stage->Plugin.Instance(), u"Settings", &settings))
            return Fail(QStringLiteral("Invalid settings '%1' for the effect '%2'").arg(effect.Settings, effect.Name));
        // These point to the stage's own strings and record, which stay put because the chain
        // holds the stage by pointer; growing the vector moves only the pointers.
        stage->Job.Path = Utf16(stage->Path);
        stage->Job.Settings = Utf16(stage->Settings);
        stage->Job.FormatData = MakeFormatRecord(FChainFormat);
        stage->Job.Format = &stage->Job.FormatData;
        if (!stage->Plugin.Call().DSP_BeginConversion(stage->Plugin.Instance(), &stage->Job))
            return Fail(QStringLiteral("The effect '%1' cannot process this audio").arg(effect.Name));
        stage->Begun = true;
        // PassAudio treats everything between the effects as 32-bit float, so an effect that
        // announces another type is refused here, before any audio flows.
        if (!ReadSampleFormat(stage->Job.FormatData, stage->OutFormat) || !stage->OutFormat.IsFloat ||
            stage->OutFormat.Bits != 32)
            return Fail(QStringLiteral("The effect '%1' gives out an unknown sample format").arg(effect.Name));
        // The next effect is started with what this one gives out, so a change of rate carries on
        // down the chain.
        FChainFormat = stage->OutFormat;
        FStages.push_back(std::move(stage));
        FWatchdog.Alive();
    }
    return TStepResult::Done;
}

TStepResult TConversion::BeginEncoder()
{
    // With effects, the chain decides the format, but a source of whole numbers gets its own
    // sample size back. A 16-bit source at 44100 Hz through an effect that gives out 48000 Hz
    // reaches the encoder as 16-bit at 48000 Hz. A float source leaves the chain as 32-bit float.
    FEncoderFormat = FSourceFormat;
    if (!FStages.empty()) {
        FEncoderFormat = FChainFormat;
        if (!FSourceFormat.IsFloat) {
            FEncoderFormat.IsFloat = false;
            FEncoderFormat.Bits = FSourceFormat.Bits;
        }
    }
    QString error;
    if (!FEncoder.Load(FEncoderPath, FLog, error))
        return Fail(error);
    // The name is unique only among running processes, so a file left by an earlier run with the
    // same process id may be in the way.
    QFile::remove(FWorking);
    FEncoderJob.Path = Utf16(FWorking);
    FEncoderJob.Settings = Utf16(FJob.EncoderSettings);
    FEncoderJob.FormatData = MakeFormatRecord(FEncoderFormat);
    FEncoderJob.Format = &FEncoderJob.FormatData;
    if (!FEncoder.Call().ENC_BeginConversion(FEncoder.Instance(), &FEncoderJob))
        return Fail(QStringLiteral("The encoder '%1' cannot start with the settings '%2'")
                        .arg(FJob.ConvertTo, FJob.EncoderSettings));
    // From here on Abandon has to end the encoder.
    FEncoderBegun = true;
    FWatchdog.Alive();
    return TStepResult::Done;
}

// Moves the audio block by block: decode, run the effects in float, convert back if the encoder
// takes whole numbers, encode, then show the effects the chain's output. The block marked last
// also goes through all of this, and ends the loop.
TStepResult TConversion::PassAudio()
{
    // A length of 3000 ms at 44100 Hz makes 132300 frames. Without a known length the total is 0
    // and no progress is given until the run is complete.
    const int64_t totalFrames = FRequest.LengthMs > 0 ? FRequest.LengthMs * FSourceFormat.Rate / 1000 : 0;
    int64_t decodedFrames = 0;
    std::vector<float> floats;
    std::vector<float> aligned;
    std::vector<uint8_t> samples;
    FOutput.Progress(0);
    while (true) {
        // Asked once per block, so a cancellation waits at most for the block in work.
        if (FCancelled())
            return TStepResult::Cancelled;
        SX_DECODER_BLOCK block{};
        if (!FDecoder.Call().DecodeBlock(FDecoder.Instance(), &block))
            return Fail(QStringLiteral("Decoding error in '%1'").arg(FJob.InFile));
        // The last block may be empty, for a decoder that learns of the end late. An empty block
        // before that is an error, as it would let the loop run on without getting anywhere.
        const bool last = block.IsLast != 0;
        if (!last && (!block.Data || block.ByteCount == 0))
            return Fail(QStringLiteral("The decoder gave no audio for '%1'").arg(FJob.InFile));
        // Counts whole frames only: with 4 bytes to a frame, 4098 bytes give 1024 frames.
        const size_t frames = block.Data ? block.ByteCount / uint32_t(FSourceFormat.FrameBytes()) : 0;

        const uint8_t* data = block.Data;
        size_t bytes = frames * size_t(FSourceFormat.FrameBytes());
        if (!FStages.empty()) {
            ToFloat(FSourceFormat, block.Data, frames, floats);
            data = reinterpret_cast<const uint8_t*>(floats.data());
            bytes = floats.size() * sizeof(float);
            // Describes the data on its way into the next effect: the source's format in float for
            // the first, then the output format of the effect before it.
            TSampleFormat format = FSourceFormat;
            format.IsFloat = true;
            format.Bits = 32;
            for (auto& stage : FStages) {
                SX_DSP_BLOCK dspBlock{};
                dspBlock.Data = data;
                dspBlock.ByteCount = uint32_t(bytes);
                dspBlock.Format = MakeFormatRecord(format);
                dspBlock.IsLast = last ? 1 : 0;
                if (!stage->Plugin.Call().DSP_PassAudioBlock(stage->Plugin.Instance(), &dspBlock))
                    return Fail(QStringLiteral("The effect '%1' failed").arg(stage->Name));
                // The output goes straight to the next effect without a copy. An effect may give
                // nothing for a block; the next one is still called, with zero bytes, so it does
                // not miss the last block's mark.
                data = dspBlock.OutData;
                bytes = dspBlock.OutData ? dspBlock.OutByteCount : 0;
                format = stage->OutFormat;
            }
            // The plug-in's buffer carries no promise of alignment.
            aligned.resize(bytes / sizeof(float));
            // With no bytes the pointer may be null, which memcpy must not be given.
            if (bytes)
                std::memcpy(aligned.data(), data, aligned.size() * sizeof(float));
            data = reinterpret_cast<const uint8_t*>(aligned.data());
            bytes = aligned.size() * sizeof(float);
            if (!FEncoderFormat.IsFloat) {
                FromFloat(FEncoderFormat, aligned.data(), aligned.size(), samples);
                data = samples.data();
                bytes = samples.size();
            }
        }

        SX_ENCODER_BLOCK encoderBlock{};
        encoderBlock.Data = data;
        encoderBlock.ByteCount = uint32_t(bytes);
        std::memcpy(encoderBlock.JobBytes, reinterpret_cast<const uint8_t*>(&FEncoderJob) + 60,
                    sizeof encoderBlock.JobBytes);
        encoderBlock.IsLast = last ? 1 : 0;
        // An empty block is passed on only when it is the last, since the encoder has to see the
        // end of the audio even if the effects had nothing more to give.
        if ((bytes || last) && !FEncoder.Call().ENC_EncodeBlock(FEncoder.Instance(), &encoderBlock))
            return Fail(QStringLiteral("The encoder '%1' failed on '%2'").arg(FJob.ConvertTo, FJob.InFile));

        // Once the encoder has the block, every effect is shown the finished output of the whole
        // chain, in float and in the chain's final format, not only its own part of the work.
        if (!FStages.empty() && !aligned.empty()) {
            for (auto& stage : FStages) {
                SX_DSP_BLOCK seen{};
                seen.Data = reinterpret_cast<const uint8_t*>(aligned.data());
                seen.ByteCount = uint32_t(aligned.size() * sizeof(float));
                seen.Format = MakeFormatRecord(FChainFormat);
                seen.IsLast = last ? 1 : 0;
                if (!stage->Plugin.Call().DSP_PassNonLive(stage->Plugin.Instance(), &seen))
                    return Fail(QStringLiteral("The effect '%1' failed").arg(stage->Name));
            }
        }

        // Counts frames as decoded, before the effects, so it compares with the source's length
        // even when an effect changes the rate.
        decodedFrames += int64_t(frames);
        FWatchdog.Alive();
        // Held at 99 because tags and rename are still to come; NameDestination reports 100.
        if (totalFrames > 0)
            FOutput.Progress(int(std::min<int64_t>(99, decodedFrames * 100 / totalFrames)));
        if (last)
            return TStepResult::Done;
    }
}

TStepResult TConversion::EndConversion()
{
    // Zero lets the encoder keep its file, where Abandon passes 1. The flag is cleared before the
    // call, so an encoder that fails to finish is not ended again by Abandon.
    int32_t keep = 0;
    FEncoderBegun = false;
    if (!FEncoder.Call().ENC_EndConversion(FEncoder.Instance(), &FEncoderJob, &keep))
        return Fail(QStringLiteral("The encoder '%1' could not finish '%2'").arg(FJob.ConvertTo, FJob.OutFile));
    FWatchdog.Alive();
    // The effects are ended but stay loaded, because FinishEffects calls them once more after the
    // tags are written.
    for (auto& stage : FStages) {
        int32_t finished = 0;
        stage->Begun = false;
        stage->Plugin.Call().DSP_EndConversion(stage->Plugin.Instance(), &stage->Job, &finished);
    }
    FDecoder.Call().Close(FDecoder.Instance(), &FEncoderJob);
    FDecoderOpen = false;
    return TStepResult::Done;
}

TStepResult TConversion::WriteTags()
{
    if (FSourceTags.isEmpty() && FJob.Tags.empty())
        return TStepResult::Done;
    FOutput.Message(QStringLiteral("Action"), QStringLiteral("Writing tags"));
    TSxDecoder tagWriter;
    QString error;
    // The encoder wrote the destination's kind of file under another name; look up by the real name.
    if (!FindDecoder(FSuite, FJob.OutFile, FLog, tagWriter, error))
        return Fail(QStringLiteral("Cannot write tags: %1").arg(error));
    // Writes one tag block into the temporary file, whose path travels in the Extension field. The
    // block needs to last only for the duration of the call.
    const auto write = [&](const QByteArray& Block) {
        SX_QUERY query{};
        query.Extension = Utf16(FWorking);
        query.Block = reinterpret_cast<const uint8_t*>(Block.constData());
        query.ByteCount = uint32_t(Block.size());
        if (!tagWriter.Call().Set(tagWriter.Instance(), u"IDTags", &query))
            return Fail(QStringLiteral("Cannot write the tags of '%1'").arg(FJob.OutFile));
        FWatchdog.Alive();
        return TStepResult::Done;
    };
    if (!FSourceTags.isEmpty()) {
        const TStepResult result = write(FSourceTags);
        if (result != TStepResult::Done)
            return result;
    }
    // Written on their own, so each given element replaces the source's values of it, whatever name the source's
    // tag gave the element.
    if (!FJob.Tags.empty()) {
        std::vector<TSxTagEntry> entries;
        for (const TBlandroTag& tag : FJob.Tags)
            entries.push_back({tag.Element, tag.Value, {}});
        return write(SxBuildTagBlock(entries));
    }
    return TStepResult::Done;
}

// Runs after the tags, so each effect finds the file complete, still under the temporary path it
// was started with.
TStepResult TConversion::FinishEffects()
{
    for (auto& stage : FStages) {
        if (!stage->Plugin.Call().DSP_AfterConversion(stage->Plugin.Instance(), &stage->Job))
            return Fail(QStringLiteral("The effect '%1' could not finish '%2'").arg(stage->Name, FJob.OutFile));
        FWatchdog.Alive();
    }
    return TStepResult::Done;
}

TStepResult TConversion::NameDestination()
{
    // The last chance to cancel; after the rename the run counts as done.
    if (FCancelled())
        return TStepResult::Cancelled;
    // Both names are in the same folder, so the rename replaces an existing destination in one
    // step and a reader sees either the old file or the new one.
    if (::rename(QFile::encodeName(FWorking).constData(), QFile::encodeName(FJob.OutFile).constData()) != 0)
        return Fail(QStringLiteral("Cannot write '%1': %2").arg(FJob.OutFile, QString::fromLocal8Bit(strerror(errno))));
    FOutput.Progress(100);
    return TStepResult::Done;
}

// Can follow a failure in any step: the flags limit it to what was begun and not yet ended, and
// after a failure in CheckPaths nothing is left to end.
void TConversion::Abandon()
{
    if (FEncoderBegun) {
        int32_t abandon = 1;
        FEncoder.Call().ENC_EndConversion(FEncoder.Instance(), &FEncoderJob, &abandon);
    }
    for (auto& stage : FStages) {
        if (stage->Begun) {
            int32_t abandon = 1;
            stage->Plugin.Call().DSP_EndConversion(stage->Plugin.Instance(), &stage->Job, &abandon);
        }
    }
    if (FDecoderOpen)
        FDecoder.Call().Close(FDecoder.Instance(), &FEncoderJob);
    // Needed also when the encoder had already finished, as after a failed tag write, because then
    // no encoder is told to remove the file.
    QFile::remove(FWorking);
}

} // namespace

TBlandroConverter::TBlandroConverter(const TBlandroJob& Job, TBlandroOutput& Output, const TNamedEvent* Cancel,
                                     const TWatchdog& Watchdog)
    : FJob(Job), FOutput(Output), FCancel(Cancel), FWatchdog(Watchdog)
{
}

namespace {

// The kind of variable a signal handler may write. It serves the whole process and is not reset
// here, so a later run would be cancelled too.
volatile std::sig_atomic_t StopRequested = 0;

} // namespace

// Builds a hidden name beside the destination that keeps the extension: "/music/a.flac" in process
// 4321 gives "/music/.a.blandro-4321.flac". A name whose only dot comes first is all stem and has
// no extension.
QString TBlandroConverter::WorkingPath(const QString& Destination)
{
    constexpr qsizetype NameLimit = 255;
    const QFileInfo info(Destination);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString tail = QStringLiteral(".blandro-") + QString::number(qint64(getpid())) + extension;
    // Measured in UTF-8 bytes, not characters, as the limit on a file name is: an "é" takes two.
    const auto bytes = [&] { return (QStringLiteral(".") + stem + tail).toUtf8().size(); };
    // Only the stem is shortened, so process id and extension survive. A surrogate pair goes as a
    // whole, since half of one has no valid UTF-8 form.
    while (!stem.isEmpty() && bytes() > NameLimit)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return info.path() + QStringLiteral("/.") + stem + tail;
}

void TBlandroConverter::RequestStop()
{
    StopRequested = 1;
}

// Either source is enough: the process-wide stop request or the job's own event, which is absent
// when FCancel is null.
bool TBlandroConverter::Cancelled() const
{
    return StopRequested != 0 || (FCancel && FCancel->IsSet());
}

// Abandon is called for failure and cancellation alike, while the plug-ins are still loaded; they
// are unloaded when the conversion goes out of scope. After Done there is nothing to undo, as the
// steps have ended everything themselves.
TBlandroExitCode TBlandroConverter::Run()
{
    TConversion conversion(FJob, FOutput, FWatchdog, [this] { return Cancelled(); });

    FOutput.Message(QStringLiteral("Action"), QStringLiteral("Converting"));
    FOutput.Message(QStringLiteral("ActionInput"), QFileInfo(FJob.InFile).fileName());
    FOutput.Message(QStringLiteral("ActionOutput"), QFileInfo(FJob.OutFile).fileName());

    const TStepResult result = conversion.Run();
    if (result == TStepResult::Done)
        return BlandroSucceeded;
    if (result == TStepResult::Failed)
        FOutput.Error(conversion.LastError());
    else
        FOutput.Info(QStringLiteral("Conversion cancelled"));
    conversion.Abandon();
    return result == TStepResult::Cancelled ? BlandroCancelled : BlandroFailed;
}
