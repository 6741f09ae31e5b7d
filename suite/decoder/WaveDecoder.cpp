// The suite's own WAVE reader: RIFF (and RF64) WAVE files of integer PCM (8 to 32 bits) or IEEE float (32, 64 bits),
// plain or extensible, delivered as they are stored. Tags go through the shared TagLib code.

#include "DecoderExtension.h"

#include <QFile>

#include <cstring>

namespace {

uint32_t Le32(const char* Data)
{
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Data);
    return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
}

class TSxWaveStream : public TSxAudioStream {
public:
    // Reads the header; an empty Error means the stream is ready.
    TSxWaveStream(const QString& Path, QString& Error) : FFile(Path)
    {
        if (!FFile.open(QIODevice::ReadOnly)) {
            Error = QStringLiteral("Cannot open '%1': %2").arg(Path, FFile.errorString());
            return;
        }
        char Header[12];
        const bool Read = FFile.read(Header, 12) == 12;
        // RF64 is the same layout for files past 4 GiB, their sizes in a "ds64" chunk.
        const bool RF64 = Read && std::memcmp(Header, "RF64", 4) == 0;
        if (!Read || (!RF64 && std::memcmp(Header, "RIFF", 4) != 0) || std::memcmp(Header + 8, "WAVE", 4) != 0) {
            Error = QStringLiteral("'%1' is not a RIFF WAVE file").arg(Path);
            return;
        }
        bool HaveFormat = false;
        for (;;) {
            char Chunk[8];
            if (FFile.read(Chunk, 8) != 8) {
                Error = QStringLiteral("'%1' has no audio data").arg(Path);
                return;
            }
            const uint32_t Size = Le32(Chunk + 4);
            if (RF64 && std::memcmp(Chunk, "ds64", 4) == 0) {
                const QByteArray Sizes = FFile.read(Size);
                if (Size < 16 || Sizes.size() != qsizetype(Size)) {
                    Error = QStringLiteral("'%1' has a malformed ds64 chunk").arg(Path);
                    return;
                }
                FLongDataBytes = qint64(Le32(Sizes.constData() + 8)) | qint64(Le32(Sizes.constData() + 12)) << 32;
                if (Size & 1)
                    FFile.skip(1);
            } else if (std::memcmp(Chunk, "fmt ", 4) == 0) {
                if (Size < 16 || Size > 1024) {
                    Error = QStringLiteral("'%1' has a malformed format chunk").arg(Path);
                    return;
                }
                QByteArray Format = FFile.read(Size);
                if (Format.size() != qsizetype(Size)) {
                    Error = QStringLiteral("'%1' ends inside its format chunk").arg(Path);
                    return;
                }
                std::memset(&FInfo.Format, 0, sizeof FInfo.Format);
                std::memcpy(&FInfo.Format, Format.constData(), std::min<size_t>(Size, sizeof FInfo.Format));
                if (Size < 18)
                    FInfo.Format.Format.cbSize = 0;
                if (Size & 1)
                    FFile.skip(1);
                HaveFormat = true;
            } else if (std::memcmp(Chunk, "data", 4) == 0) {
                if (!HaveFormat) {
                    Error = QStringLiteral("'%1' has audio data before its format").arg(Path);
                    return;
                }
                FDataStart = FFile.pos();
                const qint64 Available = FFile.size() - FDataStart;
                // A stream written without knowing its length says 0 or 0xFFFFFFFF: the data runs to the end. A
                // length beyond the end of the file stands: the file was cut, and reading fails where it ends.
                const qint64 Declared = (RF64 && Size == 0xFFFFFFFFu && FLongDataBytes > 0) ? FLongDataBytes : Size;
                FDataBytes = (Declared == 0 || Declared == 0xFFFFFFFFu) ? Available : Declared;
                break;
            } else {
                if (!FFile.skip(qint64(Size) + (Size & 1))) {
                    Error = QStringLiteral("'%1' ends inside a chunk").arg(Path);
                    return;
                }
            }
        }
        const auto& Format = FInfo.Format.Format;
        const uint16_t Tag = SxSampleTag(FInfo.Format);
        const bool Pcm = Tag == SX_WAVE_FORMAT_PCM && Format.wBitsPerSample >= 8 && Format.wBitsPerSample <= 32;
        const bool Float =
            Tag == SX_WAVE_FORMAT_IEEE_FLOAT && (Format.wBitsPerSample == 32 || Format.wBitsPerSample == 64);
        if ((!Pcm && !Float) || Format.nChannels == 0 || Format.nSamplesPerSec == 0 ||
            Format.nBlockAlign != Format.nChannels * ((Format.wBitsPerSample + 7) / 8)) {
            Error = QStringLiteral("'%1' holds audio this reader does not decode (format %2, %3 bits)")
                        .arg(Path)
                        .arg(Tag)
                        .arg(Format.wBitsPerSample);
            return;
        }
        FDataBytes -= FDataBytes % Format.nBlockAlign;
        FInfo.LengthFrames = FDataBytes / Format.nBlockAlign;
        FInfo.LengthMs = FInfo.LengthFrames * 1000 / Format.nSamplesPerSec;
        FInfo.FileSize = FFile.size();
        FInfo.BitsPerSecond = Format.nSamplesPerSec * Format.nBlockAlign * 8u;
        FInfo.CodecName = Float ? QStringLiteral("PCM (float)") : QStringLiteral("PCM");
        // Blocks of about 64 KiB, whole frames.
        FBuffer.resize(std::max<qsizetype>(1, 65536 / Format.nBlockAlign) * Format.nBlockAlign);
    }

    bool Read(const uint8_t*& Data, uint32_t& Bytes, bool& Last, QString& Error) override
    {
        const qint64 Left = FDataBytes - FPosition;
        const qint64 Want = std::min<qint64>(Left, FBuffer.size());
        qint64 Got = 0;
        while (Got < Want) {
            const qint64 Now = FFile.read(FBuffer.data() + Got, Want - Got);
            if (Now == 0) {
                // The file ends short of the length its header declares: what it holds is not the whole music,
                // so the whole file fails, by the measure and in the words of the built-in converter (which lets a
                // lossless file end up to a hundredth of a second early).
                const int64_t Frames = (FPosition + Got) / FInfo.Format.Format.nBlockAlign;
                if (Frames + FInfo.Format.Format.nSamplesPerSec / 100 >= FInfo.LengthFrames) {
                    Got -= Got % FInfo.Format.Format.nBlockAlign;
                    FDataBytes = FPosition + Got;
                    break;
                }
                Error = QStringLiteral("Decoding error in '%1': the data ends at frame %2 of %3")
                            .arg(FFile.fileName())
                            .arg(Frames)
                            .arg(FInfo.LengthFrames);
                return false;
            }
            if (Now < 0) {
                Error = QStringLiteral("Read error in '%1': %2").arg(FFile.fileName(), FFile.errorString());
                return false;
            }
            Got += Now;
        }
        FPosition += Got;
        Data = reinterpret_cast<const uint8_t*>(FBuffer.constData());
        Bytes = static_cast<uint32_t>(Got);
        Last = FPosition >= FDataBytes;
        return true;
    }

    bool Seek(int64_t Frame, QString& Error) override
    {
        FPosition = std::min<qint64>(Frame * FInfo.Format.Format.nBlockAlign, FDataBytes);
        if (!FFile.seek(FDataStart + FPosition)) {
            Error = QStringLiteral("Cannot seek in '%1'").arg(FFile.fileName());
            return false;
        }
        return true;
    }

private:
    QFile FFile;
    qint64 FDataStart = 0;
    qint64 FDataBytes = 0;
    qint64 FLongDataBytes = 0;
    qint64 FPosition = 0;
    QByteArray FBuffer;
};

} // namespace

const std::vector<TSxDecoderExtension>& SxDecoderExtensions()
{
    static const std::vector<TSxDecoderExtension> Extensions{{u".wav", u"WAVE audio (PCM)"}};
    return Extensions;
}

std::unique_ptr<TSxAudioStream> SxOpenAudioStream(const QString& Path, QString& Error)
{
    auto Stream = std::make_unique<TSxWaveStream>(Path, Error);
    if (!Error.isEmpty())
        return nullptr;
    return Stream;
}

std::optional<std::vector<TSxTagEntry>> SxFallbackTags(const QString& Path)
{
    // A WAVE file TagLib turns down but that this reader takes simply has no tags.
    QString Error;
    if (SxOpenAudioStream(Path, Error))
        return std::vector<TSxTagEntry>{};
    return std::nullopt;
}
