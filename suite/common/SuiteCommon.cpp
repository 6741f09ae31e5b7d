#include "SuiteCommon.h"

#include "ChannelMix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

QString SxText(const SX_CHAR* Text)
{
    return Text ? QString::fromUtf16(Text) : QString();
}

TSxMessageLog::TSxMessageLog(const SX_MESSAGE_LOG* Log)
{
    if (Log)
        FLog = *Log;
}

void TSxMessageLog::WriteText(int32_t Fd, const QString& Text)
{
    if (Fd <= 0 || Text.isEmpty())
        return;
    const char* Data = reinterpret_cast<const char*>(Text.utf16());
    size_t Left = static_cast<size_t>(Text.size()) * 2;
    // One write keeps a line whole on a pipe (up to PIPE_BUF); the lock keeps longer lines of this module's
    // threads from interleaving.
    static std::mutex WriteMutex;
    std::lock_guard Lock(WriteMutex);
    // A sink whose reader has gone must cost the line, never the process: SIGPIPE is held back on this thread for
    // the write and a pending one taken away, whatever the host does with the signal.
    sigset_t Pipe, Previous;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    sigset_t Pending;
    sigpending(&Pending);
    const bool AlreadyPending = sigismember(&Pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &Pipe, &Previous);
    bool Broken = false;
    while (Left > 0) {
        const ssize_t Written = ::write(Fd, Data, Left);
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            Broken = errno == EPIPE;
            break;
        }
        Data += Written;
        Left -= static_cast<size_t>(Written);
    }
    if (Broken && !AlreadyPending) {
        const timespec Now{0, 0};
        sigtimedwait(&Pipe, nullptr, &Now);
    }
    pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
}

void TSxMessageLog::Information(const QString& Text) const
{
    WriteLine(FLog.TraceFd, QStringLiteral("*** Information: ") + Text);
    WriteLine(FLog.InfoFd, Text);
}

void TSxMessageLog::Error(const QString& Text, const QString& Context) const
{
    const QString Line = Context.isEmpty() ? Text : Text + QStringLiteral("  [") + Context + QStringLiteral("]");
    WriteLine(FLog.TraceFd, QStringLiteral("*** Error: ") + Line);
    WriteLine(FLog.ErrorFd, Line);
}

void TSxMessageLog::Trace(const QString& Text) const
{
    WriteLine(FLog.TraceFd, Text);
}

namespace {

QString Unescape(QString Value)
{
    Value.replace(QStringLiteral("{sc}"), QStringLiteral(";"));
    Value.replace(QStringLiteral("{qt}"), QStringLiteral("\""));
    return Value;
}

QString Escape(QString Value)
{
    Value.replace(QStringLiteral(";"), QStringLiteral("{sc}"));
    Value.replace(QStringLiteral("\""), QStringLiteral("{qt}"));
    return Value;
}

} // namespace

std::optional<TSxSettings> TSxSettings::Parse(const QString& Text, QString* Error)
{
    // Entries end at a ";" outside double quotes; a value may be quoted as a whole, as the encoders' settings may
    // ("gain=\"-1\"", "label=\"a;b\""), and the quotes are not part of it.
    QStringList Parts(1);
    bool Quoted = false;
    for (const QChar C : Text) {
        if (C == u'"')
            Quoted = !Quoted;
        if (C == u';' && !Quoted)
            Parts.append(QString());
        else
            Parts.last() += C;
    }
    if (Quoted) {
        if (Error)
            *Error = QStringLiteral("Unmatched double quote in the settings '%1'").arg(SxExcerpt(Text));
        return std::nullopt;
    }
    TSxSettings Result;
    for (const QString& Part : Parts) {
        const QString Entry = Part.trimmed();
        if (Entry.isEmpty())
            continue;
        const qsizetype Equals = Entry.indexOf(QLatin1Char('='));
        const QString Key = Equals < 0 ? QString() : Entry.left(Equals).trimmed();
        if (Key.isEmpty() || Key.contains(u'"')) {
            if (Error)
                *Error = QStringLiteral("Invalid setting '%1': expected key=value").arg(SxExcerpt(Entry));
            return std::nullopt;
        }
        QString Value = Entry.mid(Equals + 1).trimmed();
        if (Value.size() >= 2 && Value.startsWith(u'"') && Value.endsWith(u'"') && Value.count(u'"') == 2)
            Value = Value.mid(1, Value.size() - 2);
        else if (Value.contains(u'"')) {
            if (Error)
                *Error = QStringLiteral("Invalid setting '%1': a quote may only enclose the whole value")
                             .arg(SxExcerpt(Entry));
            return std::nullopt;
        }
        Result.SetValue(Key, Unescape(Value));
    }
    return Result;
}

QString SxExcerpt(const QString& Text)
{
    constexpr qsizetype Longest = 60;
    return Text.size() <= Longest ? Text : Text.left(Longest) + QStringLiteral("...");
}

bool TSxSettings::Contains(const QString& Key) const
{
    for (const auto& [Name, Value] : FEntries)
        if (Name.compare(Key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TSxSettings::Value(const QString& Key, const QString& Default) const
{
    for (const auto& [Name, Value] : FEntries)
        if (Name.compare(Key, Qt::CaseInsensitive) == 0)
            return Value;
    return Default;
}

std::optional<double> TSxSettings::Number(const QString& Key) const
{
    if (!Contains(Key))
        return std::nullopt;
    bool Ok = false;
    const double Result = Value(Key).toDouble(&Ok);
    if (!Ok)
        return std::nullopt;
    return Result;
}

std::optional<int64_t> TSxSettings::Integer(const QString& Key) const
{
    if (!Contains(Key))
        return std::nullopt;
    bool Ok = false;
    const qlonglong Result = Value(Key).toLongLong(&Ok);
    if (!Ok)
        return std::nullopt;
    return Result;
}

void TSxSettings::SetValue(const QString& Key, const QString& Value)
{
    for (auto& [Name, Held] : FEntries)
        if (Name.compare(Key, Qt::CaseInsensitive) == 0) {
            Held = Value;
            return;
        }
    FEntries.emplace_back(Key, Value);
}

QString TSxSettings::Text() const
{
    QStringList Parts;
    for (const auto& [Name, Value] : FEntries)
        Parts << Name + QLatin1Char('=') + Escape(Value);
    return Parts.join(QLatin1Char(';'));
}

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
    while (Pos + 2 <= End) {
        const char16_t Unit = static_cast<char16_t>(Data[Pos] | Data[Pos + 1] << 8);
        Pos += 2;
        if (Unit == 0)
            return Text;
        Text.append(QChar(Unit));
    }
    return std::nullopt;
}

} // namespace

QByteArray SxBuildTagBlock(const std::vector<TSxTagEntry>& Entries)
{
    QByteArray Out;
    AppendUInt32(Out, static_cast<uint32_t>(Entries.size()));
    for (const TSxTagEntry& Entry : Entries) {
        QByteArray Body;
        AppendText(Body, Entry.Element);
        AppendText(Body, Entry.Value);
        Body.append(Entry.Payload);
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
    Normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Normal.replace(QLatin1Char(';'), QLatin1Char('\n'));
    for (const QString& Part : Normal.split(QLatin1Char('\n'))) {
        const QString Name = Part.trimmed();
        if (!Name.isEmpty())
            Names.push_back(Name);
    }
    return Names;
}

namespace {

// The sub-format GUIDs of the extensible format: the tag in the first field, then the fixed tail.
DAC_GUID SubFormatFor(uint16_t Tag)
{
    return DAC_GUID{Tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

} // namespace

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
    Format.Format.nBlockAlign = static_cast<uint16_t>(Channels * ((Bits + 7) / 8));
    Format.Format.nAvgBytesPerSec = Format.Format.nBlockAlign * Rate;
    if (Channels > 2 || (Tag == SX_WAVE_FORMAT_PCM && Bits > 16)) {
        Format.Format.wFormatTag = SX_WAVE_FORMAT_EXTENSIBLE;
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
    if (Format.Format.wFormatTag == SX_WAVE_FORMAT_EXTENSIBLE && Format.Format.cbSize >= 22)
        return static_cast<uint16_t>(Format.SubFormat.Data1);
    return Format.Format.wFormatTag;
}

const SX_CHAR* TSxHeldText::Hold(const QString& Text)
{
    FText.assign(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
    return FText.c_str();
}
