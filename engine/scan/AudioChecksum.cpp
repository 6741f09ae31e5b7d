#include "AudioChecksum.h"

#include "FileSystem.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr int StreamInfoLength = 34;
// The part of the stream header that describes the sound: sample rate, channels, bits, total samples (8 bytes) and
// the MD5 of the samples (16). The block and frame sizes before them depend on the encoder, not on the sound.
constexpr int StreamInfoSoundOffset = 10;

// A FLAC file's own checksum; empty when the file is no FLAC stream or its encoder left the MD5 out (all zero).
QByteArray FLACChecksum(QFile& File)
{
    QByteArray head = File.read(10);
    qint64 start = 0;
    // Some tools put an ID3v2 tag before the stream; its size is in the header, 7 bits a byte.
    if (head.size() == 10 && head.startsWith("ID3")) {
        const auto byte = [&](int Index) { return qint64(uint8_t(head[Index]) & 0x7F); };
        start = 10 + ((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
        if ((uint8_t(head[5]) & 0x10) != 0)
            start += 10; // a footer follows the tag
        if (!File.seek(start))
            return {};
        head = File.read(4);
    } else {
        head = head.left(4);
        if (!File.seek(4))
            return {};
    }
    if (head != "fLaC")
        return {};
    const QByteArray block = File.read(4 + StreamInfoLength);
    // The first metadata block is always the stream header: type 0, length 34.
    if (block.size() != 4 + StreamInfoLength || (uint8_t(block[0]) & 0x7F) != 0 || uint8_t(block[1]) != 0 ||
        uint8_t(block[2]) != 0 || uint8_t(block[3]) != StreamInfoLength)
        return {};
    const QByteArray sound = block.mid(4 + StreamInfoSoundOffset);
    const QByteArray md5 = sound.right(16);
    if (std::all_of(md5.cbegin(), md5.cend(), [](char Byte) { return Byte == 0; }))
        return {};
    return QByteArrayLiteral("flac:") + sound.toHex();
}

struct TFormatCloser {
    AVFormatContext* Context = nullptr;
    ~TFormatCloser()
    {
        if (Context)
            avformat_close_input(&Context);
    }
};

struct TPacketFreer {
    AVPacket* Packet = av_packet_alloc();
    ~TPacketFreer() { av_packet_free(&Packet); }
};

void AddNumber(QCryptographicHash& Hash, int64_t Value)
{
    Hash.addData(QByteArrayView(reinterpret_cast<const char*>(&Value), sizeof Value));
}

// The audio packets of the file's first audio stream, hashed with the stream's codec and format.
QByteArray PacketChecksum(const QString& Path)
{
    // A file that is not what its name says is answered with nothing, not with lines on standard error.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_FATAL)
            av_log_set_level(AV_LOG_FATAL);
    });
    TFormatCloser format;
    // The "file:" prefix keeps a colon in a name from being taken for a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + NativePath(AddLongPathPrefix(Path));
    if (avformat_open_input(&format.Context, url.constData(), nullptr, nullptr) < 0)
        return {};
    if (avformat_find_stream_info(format.Context, nullptr) < 0)
        return {};
    const int audio = av_find_best_stream(format.Context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0)
        return {};
    for (unsigned index = 0; index < format.Context->nb_streams; ++index)
        if (int(index) != audio)
            format.Context->streams[index]->discard = AVDISCARD_ALL;
    const AVCodecParameters* codec = format.Context->streams[audio]->codecpar;
    if (codec->codec_id == AV_CODEC_ID_NONE)
        return {};

    QCryptographicHash hash(QCryptographicHash::Sha256);
    AddNumber(hash, codec->codec_id);
    AddNumber(hash, codec->sample_rate);
    AddNumber(hash, codec->ch_layout.nb_channels);
    AddNumber(hash, codec->bits_per_coded_sample);
    // Codec set-up data shapes the sound too; only Vorbis keeps its comment (tag) header in it, so there it is
    // left out and the identification and set-up headers are taken alone.
    if (codec->codec_id == AV_CODEC_ID_VORBIS) {
        const uint8_t* data = codec->extradata;
        const int size = codec->extradata_size;
        // Xiph lacing: the count of headers minus one, the sizes of all but the last, then the headers.
        if (size < 3 || data[0] != 2)
            return {};
        int position = 1;
        int sizes[2] = {0, 0};
        for (int& header : sizes) {
            while (position < size && data[position] == 255)
                header += data[position++];
            if (position >= size)
                return {};
            header += data[position++];
        }
        const int identification = position;
        const int setup = identification + sizes[0] + sizes[1];
        if (setup > size)
            return {};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(data + identification), sizes[0]));
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(data + setup), size - setup));
    } else if (codec->extradata_size > 0) {
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(codec->extradata), codec->extradata_size));
    }

    TPacketFreer packet;
    if (!packet.Packet)
        return {};
    int64_t packets = 0;
    for (;;) {
        const int result = av_read_frame(format.Context, packet.Packet);
        if (result == AVERROR_EOF)
            break;
        if (result < 0)
            return {};
        if (packet.Packet->stream_index == audio) {
            AddNumber(hash, packet.Packet->size);
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(packet.Packet->data), packet.Packet->size));
            ++packets;
        }
        av_packet_unref(packet.Packet);
    }
    if (packets == 0)
        return {};
    return QByteArrayLiteral("av:") + hash.result().toHex();
}

} // namespace

QByteArray AudioChecksum(const QString& Path)
{
    QFile file(Path);
    if (Path.endsWith(QStringLiteral(".flac"), Qt::CaseInsensitive) && file.open(QIODevice::ReadOnly)) {
        const QByteArray checksum = FLACChecksum(file);
        if (!checksum.isEmpty())
            return checksum;
    }
    return PacketChecksum(Path);
}
