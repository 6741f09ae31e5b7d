/*
 * Converts between the raw records of the plug-in interface and Qt values. A tag block is a 32-bit
 * entry count, then entries of a 32-bit size, two zero-terminated UTF-16 texts and a payload that
 * fills the rest. The builder and the parser handle numbers and text units byte by byte in
 * little-endian order, so the layout does not depend on the machine. A change to one side needs
 * the same change in the other.
 */
#include "SuiteCommon.h"

#include "ChannelMix.h"

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>

namespace {

void AppendUInt32(QByteArray& Out, uint32_t Value)
{
    char Bytes[4];
    for (int i = 0; i < 4; ++i)
        Bytes[i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
    Out.append(Bytes, 4);
}

uint32_t ReadUInt32(const uint8_t* Data)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never
    // reaches the sign bit of an int.
    return uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 | uint32_t(Data[3]) << 24;
}

void AppendText(QByteArray& Out, const QString& Text)
{
    for (const QChar c : Text) {
        const char16_t Unit = c.unicode();
        Out.append(static_cast<char>(Unit & 0xFF));
        Out.append(static_cast<char>(Unit >> 8));
    }
    Out.append(2, '\0');
}

// Reads a terminated UTF-16 text from Data[Pos..End); nullopt when no terminator is found before End.
std::optional<QString> ReadText(const uint8_t* Data, size_t& Pos, size_t End)
{
    QString Text;
    // Pos ends up just after the terminator, where the caller reads on. Two bytes must remain, so
    // an odd last byte is not read.
    while (Pos + 2 <= End) {
        const char16_t Unit = static_cast<char16_t>(Data[Pos] | Data[Pos + 1] << 8);
        Pos += 2;
        if (Unit == 0)
            return Text;
        Text.append(QChar(Unit));
    }
    return std::nullopt;
}

// The sub-format GUIDs of the extensible format: the tag in the first field, then the fixed tail.
DAC_GUID SubFormatFor(uint16_t Tag)
{
    return DAC_GUID{Tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

} // namespace

QString SxText(const SX_CHAR* Text)
{
    return Text ? QString::fromUtf16(Text) : QString();
}

QString SxExcerpt(const QString& Text)
{
    constexpr qsizetype Longest = 60;
    return Text.size() <= Longest ? Text : Text.left(Longest) + QStringLiteral("...");
}

QByteArray SxBuildTagBlock(const std::vector<TSxTagEntry>& Entries)
{
    QByteArray Out;
    AppendUInt32(Out, static_cast<uint32_t>(Entries.size()));
    for (const TSxTagEntry& Entry : Entries) {
        QByteArray Body;
        AppendText(Body, Entry.Element);
        AppendText(Body, Entry.Value);
        Body.append(Entry.Payload);
        // The size counts its own four bytes: element "A", an empty value and 3 payload bytes make
        // a body of 4 + 2 + 3 = 9 and a size of 13.
        AppendUInt32(Out, static_cast<uint32_t>(Body.size() + 4));
        Out.append(Body);
    }
    return Out;
}

std::vector<TSxTagEntry> SxParseTagBlock(const uint8_t* Block, size_t Bytes)
{
    std::vector<TSxTagEntry> Entries;
    if (!Block || Bytes < 4)
        return Entries;
    const uint32_t Count = ReadUInt32(Block);
    size_t Pos = 4;
    for (uint32_t i = 0; i < Count && Pos + 4 <= Bytes; ++i) {
        const int32_t Size = static_cast<int32_t>(ReadUInt32(Block + Pos));
        // The loop condition keeps Pos below Bytes, so the subtraction cannot wrap. A size under 4
        // would not even cover its own field.
        if (Size < 4 || static_cast<size_t>(Size) > Bytes - Pos)
            break;
        const size_t End = Pos + static_cast<size_t>(Size);
        size_t Cursor = Pos + 4;
        TSxTagEntry Entry;
        const auto Element = ReadText(Block, Cursor, End);
        if (!Element || Cursor >= End)
            break;
        Entry.Element = *Element;
        const auto Value = ReadText(Block, Cursor, End);
        if (!Value)
            break;
        Entry.Value = *Value;
        // Whatever follows the two texts is the payload, empty for a plain text entry. The bytes
        // are copied, so the entry outlives Block.
        Entry.Payload = QByteArray(reinterpret_cast<const char*>(Block + Cursor), static_cast<qsizetype>(End - Cursor));
        Entries.push_back(std::move(Entry));
        Pos = End;
    }
    return Entries;
}

std::vector<QString> SxSplitElementNames(const QString& Text)
{
    std::vector<QString> Names;
    QString Normal = Text;
    // CR LF becomes two line feeds; the empty name between them is dropped below.
    Normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Normal.replace(QLatin1Char(';'), QLatin1Char('\n'));
    for (const QString& Part : Normal.split(QLatin1Char('\n'))) {
        const QString Name = Part.trimmed();
        if (!Name.isEmpty())
            Names.push_back(Name);
    }
    return Names;
}

uint32_t SxDefaultChannelMask(uint16_t Channels)
{
    return uint32_t(qmchannels::DefaultLayout(Channels));
}

WAVEFORMATEXTENSIBLE SxMakeFormat(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits)
{
    WAVEFORMATEXTENSIBLE Format;
    std::memset(&Format, 0, sizeof Format);
    Format.Format.nChannels = Channels;
    Format.Format.nSamplesPerSec = Rate;
    Format.Format.wBitsPerSample = Bits;
    // Bits are rounded up to whole bytes: stereo at 20 or 24 bits gives 2 * 3 = 6 bytes a frame,
    // at 48000 Hz 288000 bytes per second.
    Format.Format.nBlockAlign = static_cast<uint16_t>(Channels * ((Bits + 7) / 8));
    Format.Format.nAvgBytesPerSec = Format.Format.nBlockAlign * Rate;
    // The bit depth matters for PCM only: stereo 32-bit float stays a plain record, stereo 24-bit
    // PCM becomes extensible.
    if (Channels > 2 || (Tag == SX_WAVE_FORMAT_PCM && Bits > 16)) {
        Format.Format.wFormatTag = SX_WAVE_FORMAT_EXTENSIBLE;
        // The 22 bytes after the basic record: samples 2, channel mask 4, sub-format 16.
        // SxSampleTag relies on this size before it reads the sub-format.
        Format.Format.cbSize = 22;
        Format.Samples = Bits;
        Format.dwChannelMask = SxDefaultChannelMask(Channels);
        Format.SubFormat = SubFormatFor(Tag);
    } else {
        Format.Format.wFormatTag = Tag;
    }
    return Format;
}

uint16_t SxSampleTag(const WAVEFORMATEXTENSIBLE& Format)
{
    // The sub-format's first field holds the tag that SubFormatFor put there. With a shorter
    // extension the extensible tag itself is returned.
    if (Format.Format.wFormatTag == SX_WAVE_FORMAT_EXTENSIBLE && Format.Format.cbSize >= 22)
        return static_cast<uint16_t>(Format.SubFormat.Data1);
    return Format.Format.wFormatTag;
}
