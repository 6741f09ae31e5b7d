#pragma once
// What every plug-in module of the converter suite shares: the guard that keeps exceptions inside an export, the
// message log writer, instance handles, the "key=value;..." settings text, tag blocks and wave formats.
//
// Threads: a TSxMessageLog may be used from any thread; each line leaves in one write. Everything else here is a
// value type used by one instance at a time.

#include "HeldText.h"
#include "MessageLog.h"
#include "PluginAPI.h"
#include "SettingsText.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

// The text behind a UTF-16 pointer of the interface; null reads as empty.
QString SxText(const SX_CHAR* Text);

// Runs one export's work; anything thrown becomes the failure result, logged when a log is at hand. Nothing may
// cross the C boundary as an exception: the host is not C++ in general and would be torn down by it.
template <class R, class F> R SxGuard(const TSxMessageLog* Log, const char* Context, R Failure, F&& Call) noexcept
{
    try {
        return std::forward<F>(Call)();
    } catch (const std::exception& e) {
        if (Log) {
            try {
                Log->Error(QString::fromUtf8(e.what()), QString::fromLatin1(Context));
            } catch (...) {
            }
        }
    } catch (...) {
        if (Log) {
            try {
                Log->Error(QStringLiteral("Unexpected failure"), QString::fromLatin1(Context));
            } catch (...) {
            }
        }
    }
    return Failure;
}

// Instances are heap objects whose address is the 64-bit handle.
template <class T> SX_INSTANCE SxHandle(T* Object)
{
    return static_cast<SX_INSTANCE>(reinterpret_cast<std::uintptr_t>(Object));
}
template <class T> T* SxObject(SX_INSTANCE Instance)
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(Instance));
}

// One entry of a tag block: a text (element, value) or a picture (payload, with its description as value).
struct TSxTagEntry {
    QString Element;
    QString Value;
    QByteArray Payload;
};

QByteArray SxBuildTagBlock(const std::vector<TSxTagEntry>& Entries);
// Reads entries until the count is reached or an entry is malformed (negative size, past the block's end, no room
// after its element); what was read before stays.
std::vector<TSxTagEntry> SxParseTagBlock(const uint8_t* Block, size_t Bytes);

// A text as an error message quotes it: whole when short, else its start and "...", so that a line stays a line
// whatever the input held.
QString SxExcerpt(const QString& Text);

// Element names split at ";" and line breaks, blanks trimmed, empty names left out.
std::vector<QString> SxSplitElementNames(const QString& Text);

// The speaker positions of the usual layout for 1 to 8 channels (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1: as
// WAVE, FLAC and Vorbis lay them out); 0 beyond.
uint32_t SxDefaultChannelMask(uint16_t Channels);

// A wave format with block align and bytes per second worked out; Tag is SX_WAVE_FORMAT_PCM or
// SX_WAVE_FORMAT_IEEE_FLOAT. More than two channels, or more than 16 bits, give an extensible format whose
// sub-format carries the tag.
WAVEFORMATEXTENSIBLE SxMakeFormat(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits);
// The sample tag of a format, looking through an extensible format to its sub-format.
uint16_t SxSampleTag(const WAVEFORMATEXTENSIBLE& Format);
