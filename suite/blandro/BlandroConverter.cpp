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
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const SX_CHAR* Utf16(const QString& Text)
{
    return reinterpret_cast<const SX_CHAR*>(Text.utf16());
}

// A raised failure of one step: the text becomes the error line.
struct EConversionError {
    QString Text;
};

struct ECancelled {};

[[noreturn]] void Fail(const QString& Text)
{
    throw EConversionError{Text};
}

// One effect of the chain with the record it was started with; the record points into the stage itself, so a
// stage never moves once started.
struct TEffectStage {
    TSxDSP Plugin;
    QString Name;
    QString Settings;
    QString Path;
    SX_ENCODER_JOB Job{};
    TSampleFormat OutFormat;
    bool Begun = false;
};

} // namespace

TBlandroConverter::TBlandroConverter(const TBlandroJob& Job, TBlandroOutput& Output, const TNamedEvent* Cancel,
                                     const TWatchdog& Watchdog)
    : FJob(Job), FOutput(Output), FCancel(Cancel), FWatchdog(Watchdog)
{
}

namespace {

volatile std::sig_atomic_t StopRequested = 0;

} // namespace

QString TBlandroConverter::WorkingPath(const QString& Destination)
{
    constexpr qsizetype NameLimit = 255;
    const QFileInfo info(Destination);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString tail = QStringLiteral(".blandro-") + QString::number(qint64(getpid())) + extension;
    const auto bytes = [&] { return (QStringLiteral(".") + stem + tail).toUtf8().size(); };
    while (!stem.isEmpty() && bytes() > NameLimit)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return info.path() + QStringLiteral("/.") + stem + tail;
}

void TBlandroConverter::RequestStop()
{
    StopRequested = 1;
}

bool TBlandroConverter::Cancelled() const
{
    return StopRequested != 0 || (FCancel && FCancel->IsSet());
}

TBlandroExitCode TBlandroConverter::Run()
{
    const QString suite = SuiteFolder();
    // Plug-ins report straight to the host: errors on standard error, information on standard output.
    const SX_MESSAGE_LOG log{STDERR_FILENO, STDOUT_FILENO, 0};
    const QString working = WorkingPath(FJob.OutFile);

    TSxDecoder decoder;
    TSxEncoder encoder;
    std::vector<std::unique_ptr<TEffectStage>> stages;
    SX_ENCODER_JOB encoderJob{};
    bool encoderBegun = false;
    bool decoderOpen = false;
    bool cancelled = false;

    FOutput.Message(QStringLiteral("Action"), QStringLiteral("Converting"));
    FOutput.Message(QStringLiteral("ActionInput"), QFileInfo(FJob.InFile).fileName());
    FOutput.Message(QStringLiteral("ActionOutput"), QFileInfo(FJob.OutFile).fileName());

    try {
        QString error;
        const QFileInfo source(FJob.InFile);
        if (!source.isFile())
            Fail(QStringLiteral("Source file not found '%1'").arg(FJob.InFile));
        if (source.canonicalFilePath() == QFileInfo(FJob.OutFile).canonicalFilePath())
            Fail(QStringLiteral("The destination is the source file '%1'").arg(FJob.InFile));
        if (!QDir().mkpath(QFileInfo(FJob.OutFile).path()))
            Fail(QStringLiteral("Cannot create the folder of '%1'").arg(FJob.OutFile));

        // The tags are written by the decoder of the destination's type, found by its extension: without one the
        // job would fail only after the whole encode.
        if (QFileInfo(FJob.OutFile).suffix().isEmpty())
            Fail(QStringLiteral("The destination '%1' has no extension, which names its type").arg(FJob.OutFile));
        const QString encoderName = FJob.ConvertTo;
        QString encoderPath;
        if (!PluginPath(suite, QStringLiteral("encoder"), encoderName, encoderPath, error))
            Fail(error);
        if (!FindDecoder(suite, FJob.InFile, log, decoder, error))
            Fail(error);
        FWatchdog.Alive();

        QByteArray sourceTags;
        if (FJob.CopyTags) {
            SX_DECODER_REQUEST tagRequest{};
            tagRequest.Path = Utf16(FJob.InFile);
            tagRequest.Mode = SX_OPEN_TAGS;
            if (!decoder.Call().Open(decoder.Instance(), &tagRequest))
                Fail(QStringLiteral("Cannot read the tags of '%1'").arg(FJob.InFile));
            if (tagRequest.TagBlock && tagRequest.TagBlockBytes >= 4)
                sourceTags = QByteArray(reinterpret_cast<const char*>(tagRequest.TagBlock), tagRequest.TagBlockBytes);
            FWatchdog.Alive();
        }

        SX_DECODER_REQUEST request{};
        request.Path = Utf16(FJob.InFile);
        request.Mode = SX_OPEN_DECODE;
        if (!decoder.Call().Open(decoder.Instance(), &request))
            Fail(QStringLiteral("Cannot decode '%1'").arg(FJob.InFile));
        decoderOpen = true;
        FWatchdog.Alive();
        TSampleFormat sourceFormat;
        if (!ReadSampleFormat(request.Format, sourceFormat))
            Fail(QStringLiteral("The decoder of '%1' gave an unknown sample format").arg(FJob.InFile));

        // The chain works in 32-bit float; each effect says what it gives out.
        TSampleFormat chainFormat = sourceFormat;
        chainFormat.IsFloat = true;
        chainFormat.Bits = 32;
        for (const TBlandroEffect& effect : FJob.Effects) {
            auto stage = std::make_unique<TEffectStage>();
            stage->Name = effect.Name;
            stage->Settings = effect.Settings;
            stage->Path = working;
            QString path;
            if (!PluginPath(suite, QStringLiteral("DSPs"), effect.Name, path, error) ||
                !stage->Plugin.Load(path, log, error))
                Fail(error);
            SX_QUERY settings{};
            settings.Extension = Utf16(stage->Settings);
            if (!stage->Plugin.Call().DSP_Set(stage->Plugin.Instance(), u"Settings", &settings))
                Fail(QStringLiteral("Invalid settings '%1' for the effect '%2'").arg(effect.Settings, effect.Name));
            stage->Job.Path = Utf16(stage->Path);
            stage->Job.Settings = Utf16(stage->Settings);
            stage->Job.FormatData = MakeFormatRecord(chainFormat);
            stage->Job.Format = &stage->Job.FormatData;
            if (!stage->Plugin.Call().DSP_BeginConversion(stage->Plugin.Instance(), &stage->Job))
                Fail(QStringLiteral("The effect '%1' cannot process this audio").arg(effect.Name));
            stage->Begun = true;
            if (!ReadSampleFormat(stage->Job.FormatData, stage->OutFormat) || !stage->OutFormat.IsFloat ||
                stage->OutFormat.Bits != 32)
                Fail(QStringLiteral("The effect '%1' gives out an unknown sample format").arg(effect.Name));
            chainFormat = stage->OutFormat;
            stages.push_back(std::move(stage));
            FWatchdog.Alive();
        }

        TSampleFormat encoderFormat = sourceFormat;
        if (!stages.empty()) {
            encoderFormat = chainFormat;
            if (!sourceFormat.IsFloat) {
                encoderFormat.IsFloat = false;
                encoderFormat.Bits = sourceFormat.Bits;
            }
        }
        if (!encoder.Load(encoderPath, log, error))
            Fail(error);
        QFile::remove(working);
        encoderJob.Path = Utf16(working);
        encoderJob.Settings = Utf16(FJob.EncoderSettings);
        encoderJob.FormatData = MakeFormatRecord(encoderFormat);
        encoderJob.Format = &encoderJob.FormatData;
        if (!encoder.Call().ENC_BeginConversion(encoder.Instance(), &encoderJob))
            Fail(QStringLiteral("The encoder '%1' cannot start with the settings '%2'")
                     .arg(encoderName, FJob.EncoderSettings));
        encoderBegun = true;
        FWatchdog.Alive();

        const int64_t totalFrames = request.LengthMs > 0 ? request.LengthMs * sourceFormat.Rate / 1000 : 0;
        int64_t decodedFrames = 0;
        std::vector<float> floats;
        std::vector<float> aligned;
        std::vector<uint8_t> samples;
        FOutput.Progress(0);
        while (true) {
            if (Cancelled())
                throw ECancelled{};
            SX_DECODER_BLOCK block{};
            if (!decoder.Call().DecodeBlock(decoder.Instance(), &block))
                Fail(QStringLiteral("Decoding error in '%1'").arg(FJob.InFile));
            const bool last = block.IsLast != 0;
            if (!last && (!block.Data || block.ByteCount == 0))
                Fail(QStringLiteral("The decoder gave no audio for '%1'").arg(FJob.InFile));
            const size_t frames = block.Data ? block.ByteCount / uint32_t(sourceFormat.FrameBytes()) : 0;

            const uint8_t* data = block.Data;
            size_t bytes = frames * size_t(sourceFormat.FrameBytes());
            if (!stages.empty()) {
                ToFloat(sourceFormat, block.Data, frames, floats);
                data = reinterpret_cast<const uint8_t*>(floats.data());
                bytes = floats.size() * sizeof(float);
                TSampleFormat format = sourceFormat;
                format.IsFloat = true;
                format.Bits = 32;
                for (auto& stage : stages) {
                    SX_DSP_BLOCK dspBlock{};
                    dspBlock.Data = data;
                    dspBlock.ByteCount = uint32_t(bytes);
                    dspBlock.Format = MakeFormatRecord(format);
                    dspBlock.IsLast = last ? 1 : 0;
                    if (!stage->Plugin.Call().DSP_PassAudioBlock(stage->Plugin.Instance(), &dspBlock))
                        Fail(QStringLiteral("The effect '%1' failed").arg(stage->Name));
                    data = dspBlock.OutData;
                    bytes = dspBlock.OutData ? dspBlock.OutByteCount : 0;
                    format = stage->OutFormat;
                }
                // The plug-in's buffer carries no promise of alignment.
                aligned.resize(bytes / sizeof(float));
                if (bytes)
                    std::memcpy(aligned.data(), data, aligned.size() * sizeof(float));
                data = reinterpret_cast<const uint8_t*>(aligned.data());
                bytes = aligned.size() * sizeof(float);
                if (!encoderFormat.IsFloat) {
                    FromFloat(encoderFormat, aligned.data(), aligned.size(), samples);
                    data = samples.data();
                    bytes = samples.size();
                }
            }

            SX_ENCODER_BLOCK encoderBlock{};
            encoderBlock.Data = data;
            encoderBlock.ByteCount = uint32_t(bytes);
            std::memcpy(encoderBlock.JobBytes, reinterpret_cast<const uint8_t*>(&encoderJob) + 60,
                        sizeof encoderBlock.JobBytes);
            encoderBlock.IsLast = last ? 1 : 0;
            if ((bytes || last) && !encoder.Call().ENC_EncodeBlock(encoder.Instance(), &encoderBlock))
                Fail(QStringLiteral("The encoder '%1' failed on '%2'").arg(encoderName, FJob.InFile));

            if (!stages.empty() && !aligned.empty()) {
                for (auto& stage : stages) {
                    SX_DSP_BLOCK seen{};
                    seen.Data = reinterpret_cast<const uint8_t*>(aligned.data());
                    seen.ByteCount = uint32_t(aligned.size() * sizeof(float));
                    seen.Format = MakeFormatRecord(chainFormat);
                    seen.IsLast = last ? 1 : 0;
                    if (!stage->Plugin.Call().DSP_PassNonLive(stage->Plugin.Instance(), &seen))
                        Fail(QStringLiteral("The effect '%1' failed").arg(stage->Name));
                }
            }

            decodedFrames += int64_t(frames);
            FWatchdog.Alive();
            if (totalFrames > 0)
                FOutput.Progress(int(std::min<int64_t>(99, decodedFrames * 100 / totalFrames)));
            if (last)
                break;
        }

        int32_t keep = 0;
        encoderBegun = false;
        if (!encoder.Call().ENC_EndConversion(encoder.Instance(), &encoderJob, &keep))
            Fail(QStringLiteral("The encoder '%1' could not finish '%2'").arg(encoderName, FJob.OutFile));
        FWatchdog.Alive();
        for (auto& stage : stages) {
            int32_t finished = 0;
            stage->Begun = false;
            stage->Plugin.Call().DSP_EndConversion(stage->Plugin.Instance(), &stage->Job, &finished);
        }
        decoder.Call().Close(decoder.Instance(), &encoderJob);
        decoderOpen = false;

        if (!sourceTags.isEmpty() || !FJob.Tags.empty()) {
            FOutput.Message(QStringLiteral("Action"), QStringLiteral("Writing tags"));
            TSxDecoder tagWriter;
            // The encoder wrote the destination's kind of file under another name; look up by the real name.
            if (!FindDecoder(suite, FJob.OutFile, log, tagWriter, error))
                Fail(QStringLiteral("Cannot write tags: %1").arg(error));
            const auto write = [&](const QByteArray& Block) {
                SX_QUERY query{};
                query.Extension = Utf16(working);
                query.Block = reinterpret_cast<const uint8_t*>(Block.constData());
                query.ByteCount = uint32_t(Block.size());
                if (!tagWriter.Call().Set(tagWriter.Instance(), u"IDTags", &query))
                    Fail(QStringLiteral("Cannot write the tags of '%1'").arg(FJob.OutFile));
                FWatchdog.Alive();
            };
            if (!sourceTags.isEmpty())
                write(sourceTags);
            // Written on their own, so each given element replaces the source's values of it, whatever name the
            // source's tag gave the element.
            if (!FJob.Tags.empty()) {
                std::vector<TSxTagEntry> entries;
                for (const TBlandroTag& tag : FJob.Tags)
                    entries.push_back({tag.Element, tag.Value, {}});
                write(SxBuildTagBlock(entries));
            }
        }
        for (auto& stage : stages) {
            if (!stage->Plugin.Call().DSP_AfterConversion(stage->Plugin.Instance(), &stage->Job))
                Fail(QStringLiteral("The effect '%1' could not finish '%2'").arg(stage->Name, FJob.OutFile));
            FWatchdog.Alive();
        }
        if (Cancelled())
            throw ECancelled{};
        if (::rename(QFile::encodeName(working).constData(), QFile::encodeName(FJob.OutFile).constData()) != 0)
            Fail(QStringLiteral("Cannot write '%1': %2").arg(FJob.OutFile, QString::fromLocal8Bit(strerror(errno))));
        FOutput.Progress(100);
        return BlandroSucceeded;
    } catch (const EConversionError& failure) {
        FOutput.Error(failure.Text);
    } catch (const ECancelled&) {
        cancelled = true;
        FOutput.Info(QStringLiteral("Conversion cancelled"));
    }

    // Everything below undoes a run that did not finish; the encoder removes its file when told to abandon it.
    if (encoderBegun) {
        int32_t abandon = 1;
        encoder.Call().ENC_EndConversion(encoder.Instance(), &encoderJob, &abandon);
    }
    for (auto& stage : stages) {
        if (stage->Begun) {
            int32_t abandon = 1;
            stage->Plugin.Call().DSP_EndConversion(stage->Plugin.Instance(), &stage->Job, &abandon);
        }
    }
    if (decoderOpen)
        decoder.Call().Close(decoder.Instance(), &encoderJob);
    QFile::remove(working);
    return cancelled ? BlandroCancelled : BlandroFailed;
}
