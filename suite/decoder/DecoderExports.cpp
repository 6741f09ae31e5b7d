// The decoder exports, shared by every decoder module: records in and out, tags through TagLib, property texts,
// and the exception guard. The module's own part opens its files as audio streams (DecoderExtension.h).

#include "DecoderExtension.h"
#include "TagFile.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// What tells a file's content apart from another's without reading it: an editor's in-place rewrite changes its
// time (and mostly its size), a replacement by renaming its inode.
struct TSxFileStamp {
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    uint64_t Inode = 0;
    uint64_t Device = 0;
    bool operator==(const TSxFileStamp&) const = default;
};

TSxFileStamp ReadFileStamp(const QString& Path)
{
    struct stat Status {};
    if (::stat(QFile::encodeName(Path).constData(), &Status) != 0)
        return {};
    return {int64_t(Status.st_size), int64_t(Status.st_mtim.tv_sec) * 1000000000 + Status.st_mtim.tv_nsec,
            uint64_t(Status.st_ino), uint64_t(Status.st_dev)};
}

// One decoder instance: its log, its open stream and the texts and blocks it has handed out (they live until the
// next call that replaces them, or the instance's end).
class TSxDecoderInstance {
public:
    explicit TSxDecoderInstance(const SX_MESSAGE_LOG* Log) : FLog(Log) {}

    int32_t Get(const QString& Name, SX_QUERY* Query)
    {
        if (!Query || Name != QLatin1String("Decodes"))
            return 0;
        const auto& Extensions = SxDecoderExtensions();
        if (Query->Index >= Extensions.size())
            return 0;
        Query->Extension = Extensions[Query->Index].Extension;
        Query->Description = Extensions[Query->Index].Description;
        return 1;
    }

    int32_t Set(const QString& Name, SX_QUERY* Query)
    {
        if (!Query || Name != QLatin1String("IDTags"))
            return 0;
        const QString Path = SxText(Query->Extension);
        if (Path.isEmpty() || !Query->Block) {
            FLog.Error(QStringLiteral("No file or no tags to write"), QStringLiteral("Set"));
            return 0;
        }
        const auto Entries = SxParseTagBlock(Query->Block, Query->ByteCount);
        QString Error;
        if (!Decodable(Path, Error) || !SxWriteTags(Path, Entries, Error)) {
            FLog.Error(Error, QStringLiteral("Set"));
            return 0;
        }
        return 1;
    }

    int32_t Open(SX_DECODER_REQUEST* Request)
    {
        if (!Request)
            return 0;
        const QString Path = SxText(Request->Path);
        switch (Request->Mode) {
        case SX_OPEN_DECODE:
        case SX_OPEN_INFORMATION: {
            FStream.reset();
            // Taken before the first byte is read: a change from here on mixes two files into one stream.
            const TSxFileStamp Stamp = ReadFileStamp(Path);
            QString Error;
            auto Stream = SxOpenAudioStream(Path, Error);
            if (!Stream) {
                FLog.Error(Error, QStringLiteral("Open"));
                return 0;
            }
            const TSxStreamInfo& Info = Stream->Info();
            Request->Format = Info.Format;
            Request->BitsPerSecond = Info.BitsPerSecond;
            Request->LengthMs = Info.LengthMs;
            Request->FileSize = Info.FileSize;
            if (Request->Mode == SX_OPEN_DECODE) {
                FStream = std::move(Stream);
                FPath = Path;
                FStamp = Stamp;
            }
            return 1;
        }
        case SX_OPEN_TAGS: {
            auto Entries = SxReadTags(Path);
            if (!Entries)
                Entries = SxFallbackTags(Path);
            if (!Entries) {
                FLog.Error(QStringLiteral("Cannot read the tags of '%1'").arg(Path), QStringLiteral("Open"));
                return 0;
            }
            return HandOut(*Entries, Request);
        }
        case SX_OPEN_PROPERTIES: {
            QString Error;
            const auto Stream = SxOpenAudioStream(Path, Error);
            if (!Stream) {
                FLog.Error(Error, QStringLiteral("Open"));
                return 0;
            }
            return HandOut(PropertyTexts(Stream->Info()), Request);
        }
        default:
            FLog.Error(QStringLiteral("Unknown open mode %1").arg(Request->Mode), QStringLiteral("Open"));
            return 0;
        }
    }

    int32_t Close()
    {
        const bool WasOpen = FStream != nullptr;
        FStream.reset();
        return WasOpen ? 1 : 0;
    }

    int32_t DecodeBlock(SX_DECODER_BLOCK* Block)
    {
        if (!Block)
            return 0;
        Block->Data = nullptr;
        Block->ByteCount = 0;
        Block->IsLast = 0;
        if (!FStream) {
            FLog.Error(QStringLiteral("No file is open for decoding"), QStringLiteral("DecodeBlock"));
            return 0;
        }
        const uint8_t* Data = nullptr;
        uint32_t Bytes = 0;
        bool Last = false;
        QString Error;
        if (!FStream->Read(Data, Bytes, Last, Error)) {
            FLog.Error(Error, QStringLiteral("DecodeBlock"));
            return 0;
        }
        // The decoders read on through a file rewritten or replaced under them; what they delivered may be parts
        // of two files, or of none, so the stream fails instead of ending.
        if (Last && (FStamp.Size < 0 || !(ReadFileStamp(FPath) == FStamp))) {
            FLog.Error(QStringLiteral("Decoding error in '%1': the source changed while it was read").arg(FPath),
                       QStringLiteral("DecodeBlock"));
            return 0;
        }
        Block->Data = Data;
        Block->ByteCount = Bytes;
        Block->IsLast = Last ? 1 : 0;
        return 1;
    }

    int32_t SetPosition(int64_t Frame)
    {
        if (!FStream)
            return 0;
        QString Error;
        if (!FStream->Seek(Frame < 0 ? 0 : Frame, Error)) {
            FLog.Error(Error, QStringLiteral("SetPosition"));
            return 0;
        }
        return 1;
    }

    int32_t DeleteATag(const QString& Path, const QString& Elements)
    {
        QString Error;
        if (!Decodable(Path, Error) || !SxDeleteTags(Path, SxSplitElementNames(Elements), Error)) {
            FLog.Error(Error, QStringLiteral("DeleteATag"));
            return 0;
        }
        return 1;
    }

    const TSxMessageLog& Log() const { return FLog; }

private:
    // Tags are written only into files this decoder reads as audio: TagLib alone would happily put a tag into a
    // damaged or foreign file and so change a file nobody can play.
    static bool Decodable(const QString& Path, QString& Error) { return SxOpenAudioStream(Path, Error) != nullptr; }

    int32_t HandOut(const std::vector<TSxTagEntry>& Entries, SX_DECODER_REQUEST* Request)
    {
        FBlock = SxBuildTagBlock(Entries);
        Request->TagBlock = reinterpret_cast<const uint8_t*>(FBlock.constData());
        Request->TagBlockBytes = static_cast<uint32_t>(FBlock.size());
        return 1;
    }

    static std::vector<TSxTagEntry> PropertyTexts(const TSxStreamInfo& Info)
    {
        const auto& Format = Info.Format.Format;
        const bool Float = SxSampleTag(Info.Format) == SX_WAVE_FORMAT_IEEE_FLOAT;
        const int64_t Seconds = Info.LengthMs / 1000;
        std::vector<TSxTagEntry> Texts{
            {QStringLiteral("Codec"), Info.CodecName, {}},
            {QStringLiteral("Sample rate"), QStringLiteral("%1 Hz").arg(Format.nSamplesPerSec), {}},
            {QStringLiteral("Channels"), QString::number(Format.nChannels), {}},
            {QStringLiteral("Bits per sample"),
             Float ? QStringLiteral("%1 (float)").arg(Format.wBitsPerSample) : QString::number(Format.wBitsPerSample),
             {}},
            {QStringLiteral("Bit rate"), QStringLiteral("%1 kbps").arg((Info.BitsPerSecond + 500) / 1000), {}},
            {QStringLiteral("Length"),
             QStringLiteral("%1:%2.%3")
                 .arg(Seconds / 60)
                 .arg(Seconds % 60, 2, 10, QLatin1Char('0'))
                 .arg(Info.LengthMs % 1000, 3, 10, QLatin1Char('0')),
             {}},
            {QStringLiteral("File size"), QStringLiteral("%1 bytes").arg(Info.FileSize), {}}};
        return Texts;
    }

    TSxMessageLog FLog;
    std::unique_ptr<TSxAudioStream> FStream;
    QString FPath;       // of FStream
    TSxFileStamp FStamp; // of FPath when FStream was opened
    QByteArray FBlock;
};

TSxDecoderInstance* Instance(SX_INSTANCE Handle)
{
    return SxObject<TSxDecoderInstance>(Handle);
}

// Runs the call on a live instance; 0 for none, and for anything thrown (logged).
template <class F> int32_t Guard(SX_INSTANCE Handle, const char* Context, F&& Call)
{
    TSxDecoderInstance* Object = Instance(Handle);
    if (!Object)
        return 0;
    return SxGuard(&Object->Log(), Context, int32_t(0), [&] { return Call(Object); });
}

} // namespace

extern "C" {

SX_API SX_INSTANCE Create(const SX_MESSAGE_LOG* log)
{
    return SxGuard(nullptr, "Create", SX_INSTANCE(0), [&] { return SxHandle(new TSxDecoderInstance(log)); });
}

SX_API int32_t Destroy(SX_INSTANCE instance)
{
    return SxGuard(nullptr, "Destroy", int32_t(1), [&] {
        delete Instance(instance);
        return int32_t(1);
    });
}

SX_API int32_t Get(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    return Guard(instance, "Get", [&](TSxDecoderInstance* i) { return i->Get(SxText(name), query); });
}

SX_API int32_t Set(SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query)
{
    return Guard(instance, "Set", [&](TSxDecoderInstance* i) { return i->Set(SxText(name), query); });
}

SX_API int32_t Open(SX_INSTANCE instance, SX_DECODER_REQUEST* request)
{
    return Guard(instance, "Open", [&](TSxDecoderInstance* i) { return i->Open(request); });
}

SX_API int32_t Close(SX_INSTANCE instance, SX_ENCODER_JOB*)
{
    return Guard(instance, "Close", [&](TSxDecoderInstance* i) { return i->Close(); });
}

SX_API int32_t DecodeBlock(SX_INSTANCE instance, SX_DECODER_BLOCK* block)
{
    return Guard(instance, "DecodeBlock", [&](TSxDecoderInstance* i) { return i->DecodeBlock(block); });
}

SX_API int32_t SetPosition(SX_INSTANCE instance, int64_t frame)
{
    return Guard(instance, "SetPosition", [&](TSxDecoderInstance* i) { return i->SetPosition(frame); });
}

SX_API int32_t DeleteATag(SX_INSTANCE instance, const SX_CHAR* path, const SX_CHAR* elements)
{
    return Guard(instance, "DeleteATag",
                 [&](TSxDecoderInstance* i) { return i->DeleteATag(SxText(path), SxText(elements)); });
}
}
