#pragma once
// What a decoder module supplies to the decoder exports that every decoder module shares
// (DecoderExports.cpp): the extensions it reads and a way to open a file as an audio stream. Tags, property
// texts and the record handling are common.
//
// Threads: a stream is used by one instance, one call at a time.

#include "SuiteCommon.h"

#include <memory>
#include <optional>
#include <vector>

struct TSxStreamInfo {
    WAVEFORMATEXTENSIBLE Format{};
    uint32_t BitsPerSecond = 0;
    int64_t LengthMs = 0;
    int64_t FileSize = 0;
    int64_t LengthFrames = 0;
    QString CodecName; // what people call the coding ("FLAC", "MPEG Layer 3", "PCM")
};

// An open file delivering PCM (or float) frames in Info().Format.
class TSxAudioStream {
public:
    virtual ~TSxAudioStream() = default;
    const TSxStreamInfo& Info() const { return FInfo; }
    // The next decoded bytes (whole frames; may be empty before the end). Last is set with the final block. False,
    // with the reason, on a decoding error.
    virtual bool Read(const uint8_t*& Data, uint32_t& Bytes, bool& Last, QString& Error) = 0;
    // Repositions to a sample frame (past the end: at the end).
    virtual bool Seek(int64_t Frame, QString& Error) = 0;

protected:
    TSxStreamInfo FInfo;
};

struct TSxDecoderExtension {
    const char16_t* Extension; // with the leading dot, lower case
    const char16_t* Description;
};

// Supplied by each decoder module.
const std::vector<TSxDecoderExtension>& SxDecoderExtensions();
std::unique_ptr<TSxAudioStream> SxOpenAudioStream(const QString& Path, QString& Error);
// Texts of a file whose tags TagLib cannot read but which the module can (nullopt when it cannot either).
std::optional<std::vector<TSxTagEntry>> SxFallbackTags(const QString& Path);
