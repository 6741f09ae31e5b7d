/*
 * Turns plug-ins that work block by block into a pull stream of PCM for reading and a push stream
 * for writing. Opening a file settles a native and an output format; each decode call then has the
 * plug-in fill blocks, sends them through the conversion chain into a byte queue and hands out
 * bytes from its front. The position is derived from the count of bytes handed out, so a seek has
 * to renew queue, chain, count and end flag together. The encoding half keeps its texts and format
 * in the object, because the job record points at them.
 */
#include "BlockCodec.h"

#include "SuiteCommon.h"
#include "SuiteFiles.h"
#include "TraceLog.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A decoder plug-in that answers "success" with no bytes and no end, again and again, would hold the caller in
// the decoding loop for ever; after this many such answers in a row the stream counts as ended.
constexpr int EmptyBlockLimit = 64;

QString Text(const DAC_CHAR* Chars)
{
    return SxText(Chars);
}

} // namespace

// Members are built in the order the class declares them, so FLog and FModuleFolder must stay
// declared ahead of FHandler, whose constructor reads both.
TBlockCodec::TBlockCodec(const SX_MESSAGE_LOG& Log, QString ModuleFolder)
    : FLog(Log), FModuleFolder(std::move(ModuleFolder)), FHandler(FLog, FModuleFolder)
{
    // The job record points into this very object; a member-wise copy would still point at the
    // source's format.
    FJob.Format = &FJob.FormatData;
}

TBlockCodec::~TBlockCodec()
{
    CloseDecoder();
    // The encoder's instance goes with its wrapper; a stream still open is abandoned by the plug-in's destroy.
}

void TBlockCodec::CloseDecoder()
{
    // Close needs a live instance, so it comes before DestroyInstance, which sets Instance to 0; a
    // second CloseDecoder then does nothing.
    if (FDecoder.Instance && FDecoder.Close)
        FDecoder.Close(FDecoder.Instance, &FJob);
    FDecoder.DestroyInstance();
}

void TBlockCodec::EmptyQueue()
{
    FQueue.clear();
    FQueueStart = 0;
}

int32_t TBlockCodec::DADOpenFile(const DAC_CHAR* FileName, WAVEFORMATEXTENSIBLE* Format, int64_t* LengthMs)
{
    TTraceScope Scope(FLog, "clConverter::DecoderOpenFile");
    const QString File = Text(FileName);
    if (File.isEmpty() || !SxExists(File)) {
        SxError(QStringLiteral("Error opening file (does not exist) '") + File + QLatin1Char('\''), FLog);
        return -1;
    }
    TDecoderPlugin Finder;
    if (!FHandler.FindDecoder(File, Finder)) {
        SxError(QStringLiteral("Failed to find decoder to read ID tag in file '") + File + QLatin1Char('\''), FLog);
        return -1;
    }
    SxTrace(QStringLiteral("Decoder: ") + Finder.FPath + QStringLiteral("  Extension: ") + Finder.FExtension, FLog);

    // From here on the earlier stream is gone, even if opening the new one fails; the two early
    // returns above leave it running.
    CloseDecoder();
    EmptyQueue();
    FBlock = SX_DECODER_BLOCK{};
    FOutputBytes = 0;
    FLastBlock = false;

    int32_t Result = -1;
    // Request.Path points into this copy, so it has to live until Open has returned.
    std::u16string Path(reinterpret_cast<const char16_t*>(File.utf16()), size_t(File.size()));
    SX_DECODER_REQUEST Request{};
    Request.Path = Path.c_str();
    Request.Mode = SX_OPEN_DECODE;
    // The steps run left to right and stop at the first failure, so Open is called only with a
    // loaded module and a live instance.
    if (FDecoder.Load(Finder.FPath, Finder.FExtension) && FDecoder.CreateInstance(FLog) &&
        FDecoder.Open(FDecoder.Instance, &Request)) {
        FNativeFormat = Request.Format;
        FOutputFormat = FNativeFormat;
        // A field of 0 keeps the native value: for a 44100 Hz, 16-bit stereo file, a request of 0
        // channels, 0 bits and 48000 Hz gives 48000 Hz, 16-bit stereo.
        if (Format) {
            if (Format->Format.nChannels)
                SxSetChannels(FOutputFormat, Format->Format.nChannels);
            if (Format->Format.wBitsPerSample)
                SxSetBits(FOutputFormat, Format->Format.wBitsPerSample);
            if (Format->Format.nSamplesPerSec)
                SxSetRate(FOutputFormat, Format->Format.nSamplesPerSec);
        }
        SxRecomputeFormat(FOutputFormat);
        if (Format)
            std::memcpy(Format, &FOutputFormat, sizeof FOutputFormat);
        if (LengthMs)
            *LengthMs = Request.LengthMs;
        // A format the chain cannot reach still opens; its blocks are dropped, so the stream simply ends.
        if (!FChain.Open(FNativeFormat, FOutputFormat))
            SxTrace(QStringLiteral("No conversion from the decoder's format to the wanted one"), FLog);
        SxTrace(SxWaveText(FOutputFormat), FLog);
        SxTrace(QStringLiteral("FileLength in mS: ") + QString::number(Request.LengthMs), FLog);
        SxTrace(QStringLiteral("FileSize: ") + QString::number(Request.FileSize), FLog);
        Result = 1;
    } else {
        SxError(QStringLiteral("Failed to open file '") + File + QLatin1Char('\''), FLog);
        // Nothing was opened: no instance may answer DADDecodeBlock with a stream that is not there.
        FDecoder.DestroyInstance();
    }
    Finder.DestroyInstance();
    SxInformation(QStringLiteral("Finished opening file '") + File + QLatin1Char('\''), FLog);
    return Result;
}

void TBlockCodec::FillQueue(size_t Wanted)
{
    int EmptyBlocks = 0;
    // A Wanted of 0 pulls nothing, and without a decoder instance the loop ends at once.
    while (FDecoder.Instance && QueueLevel() < Wanted && !FLastBlock) {
        const int32_t Decoded = FDecoder.DecodeBlock(FDecoder.Instance, &FBlock);
        const size_t Bytes = Decoded && FBlock.Data ? FBlock.ByteCount : 0;
        // A failed block ends the stream: the decoder cannot be trusted to go on from where it failed.
        FLastBlock = !Decoded || FBlock.IsLast != 0;
        // Only an unbroken run counts: 63 empty answers are skipped, the 64th ends the stream, and
        // a block with bytes sets the count back to 0.
        if (!FLastBlock && Bytes == 0 && ++EmptyBlocks >= EmptyBlockLimit)
            FLastBlock = true;
        if (Bytes)
            EmptyBlocks = 0;
        // An empty block is skipped unless it is the last one; that one still goes to Convert,
        // which has to learn of the end even when no bytes come with it.
        if (Bytes == 0 && !FLastBlock)
            continue;
        const QByteArray Out = FChain.Convert(Bytes ? FBlock.Data : nullptr, Bytes, FLastBlock);
        // Taken bytes are cut off only once they make up half the queue, so a cut never moves more
        // bytes than it frees: with 10000 queued and 6000 taken, 4000 move; with 3000 taken,
        // nothing does.
        if (FQueueStart > 0 && FQueueStart >= size_t(FQueue.size()) / 2) {
            FQueue.remove(0, qsizetype(FQueueStart));
            FQueueStart = 0;
        }
        FQueue += Out;
    }
}

int32_t TBlockCodec::DADDecodeBlock(void* Data, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMs)
{
    if (IsLast)
        *IsLast = 0;
    if (PositionMs)
        *PositionMs = 0;
    // Read before anything is written back, since *DataBytes is both the room in Data and, later,
    // the count delivered.
    const size_t Wanted = DataBytes ? *DataBytes : 0;
    FillQueue(Wanted);
    if (QueueLevel() == 0) {
        if (DataBytes)
            *DataBytes = 0;
        if (IsLast)
            *IsLast = FLastBlock ? 1 : 0;
        return 1;
    }
    const size_t Align = std::max<size_t>(1, FOutputFormat.Format.nBlockAlign);
    // Rounds down to whole frames: 4098 wanted bytes at 4 bytes a frame give 4 * 1024 = 4096. Room
    // for less than one frame yields 0 bytes and leaves the queue as it is.
    size_t Take = Align * (Wanted / Align);
    if (QueueLevel() < Take) {
        Take = QueueLevel();
        if (IsLast)
            *IsLast = FLastBlock ? 1 : 0;
    }
    if (Data && Take)
        std::memcpy(Data, FQueue.constData() + FQueueStart, Take);
    FQueueStart += Take;
    if (FQueueStart == size_t(FQueue.size()))
        EmptyQueue();
    FOutputBytes += Take;
    // The count already includes this block, so the time is that of its end: 88200 bytes at 176400
    // bytes a second give 500 ms. The lower bound of 1 keeps a zero byte rate from dividing by
    // zero.
    if (PositionMs)
        *PositionMs = int64_t(FOutputBytes * 1000 / std::max<uint32_t>(1, FOutputFormat.Format.nAvgBytesPerSec));
    if (DataBytes)
        *DataBytes = uint32_t(Take);
    return 1;
}

int32_t TBlockCodec::DADSetPosition(int64_t PositionMs)
{
    SxTrace(QStringLiteral("Setting decoder position: ") + QString::number(PositionMs), FLog);
    if (!FDecoder.Instance)
        return 0;
    const int64_t Ms = std::max<int64_t>(0, PositionMs);
    // The plug-in counts frames at its own rate, which differs from the caller's when the chain resamples.
    FDecoder.SetPosition(FDecoder.Instance, Ms * int64_t(FNativeFormat.Format.nSamplesPerSec) / 1000);
    const uint64_t Align = std::max<uint64_t>(1, FOutputFormat.Format.nBlockAlign);
    // Moves the byte count to the new place, cut to a frame boundary so that later positions go on
    // from there: 3 ms at 176400 bytes a second is 529 bytes, which becomes 528 at 4 bytes a
    // frame.
    FOutputBytes = uint64_t(Ms) * FOutputFormat.Format.nAvgBytesPerSec / 1000 / Align * Align;
    EmptyQueue();
    // The filters' history belongs to the old place; and after a seek back from the end there is data again.
    FChain.Reset();
    FLastBlock = false;
    return 1;
}

int32_t TBlockCodec::DADCloseFile()
{
    // Both formats stay readable after closing; they change only when another file is opened.
    CloseDecoder();
    EmptyQueue();
    return 1;
}

int32_t TBlockCodec::DAEOpenFile(const DAC_CHAR* FileName, const DAC_CHAR* Codec, const DAC_CHAR* Settings,
                                 WAVEFORMATEXTENSIBLE* Format)
{
    TTraceScope Scope(FLog, "clConverter::EncoderOpenFile");
    if (!Format) {
        SxError(QStringLiteral("No wave format given for the encoder"), FLog,
                QStringLiteral("clConverter::EncoderOpenFile"));
        return 0;
    }
    if (!FHandler.LoadEncoder(Text(Codec), FEncoder)) {
        SxError(QStringLiteral("Error loading encoder."), FLog, QStringLiteral("clConverter::EncoderOpenFile"));
        return 0;
    }
    const QString Destination = Text(FileName);
    const QString SettingsText = Text(Settings);
    // The job keeps bare pointers to these texts, so they are members and not locals; both must be
    // assigned before c_str() is taken, as assigning may move the buffer.
    FDestination.assign(reinterpret_cast<const char16_t*>(Destination.utf16()), size_t(Destination.size()));
    FSettings.assign(reinterpret_cast<const char16_t*>(SettingsText.utf16()), size_t(SettingsText.size()));
    FJob = SX_ENCODER_JOB{};
    FJob.Path = FDestination.c_str();
    FJob.Settings = FSettings.c_str();
    // Reads a full WAVEFORMATEXTENSIBLE, so a caller holding just the shorter WAVEFORMATEX must
    // not pass it here.
    std::memcpy(&FJob.FormatData, Format, sizeof FJob.FormatData);
    // Resetting the record above also cleared this pointer.
    FJob.Format = &FJob.FormatData;
    return FEncoder.ENC_BeginConversion(FEncoder.Instance, &FJob) ? 1 : 0;
}

int32_t TBlockCodec::DAEEncodeBlock(void* Data, uint32_t* DataBytes, int32_t* IsLast)
{
    if (!FEncoder.Instance)
        return 1;
    SX_ENCODER_BLOCK Block{};
    Block.Data = static_cast<const uint8_t*>(Data);
    // A missing buffer or count makes an empty block, which is still handed over so that the
    // last-block flag can reach the encoder without data.
    Block.ByteCount = Data && DataBytes ? *DataBytes : 0;
    // JobBytes takes the tail of the job record from FormatData to its end; a change to either
    // layout stops the build here instead of copying the wrong number of bytes.
    static_assert(sizeof Block.JobBytes == sizeof(SX_ENCODER_JOB) - offsetof(SX_ENCODER_JOB, FormatData));
    std::memcpy(Block.JobBytes, reinterpret_cast<const uint8_t*>(&FJob) + offsetof(SX_ENCODER_JOB, FormatData),
                sizeof Block.JobBytes);
    Block.IsLast = IsLast ? uint32_t(*IsLast != 0) : 0;
    FEncoder.ENC_EncodeBlock(FEncoder.Instance, &Block);
    return 1;
}

int32_t TBlockCodec::DAECloseFile()
{
    if (!FEncoder.Instance)
        return 0;
    int32_t Abandon = 0;
    return FEncoder.ENC_EndConversion(FEncoder.Instance, &FJob, &Abandon) ? 1 : 0;
}
