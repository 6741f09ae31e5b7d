#pragma once
// Block decoding and encoding through the suite's plug-ins: a caller pulls PCM out of any file a decoder plug-in
// reads, in a wave format of its choice, and pushes PCM into an encoder plug-in. Decoded blocks run through the
// conversion chain into a byte queue from which the caller takes whole sample frames.
//
// One decoding stream and one encoding stream per object. Results are those of the converter interface's block
// functions, whose arguments these member functions take (without the handle).
//
// Ownership: the object owns its plug-in wrappers and their instances, and copies of every text it hands to a
// plug-in (a caller's text may be gone by the time the encoder is closed).
// Threads: one thread at a time, like the converter instance that holds it.

#include "ConverterAPI.h"
#include "PluginAPI.h"
#include "PluginModules.h"
#include "SampleConversion.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

class TBlockCodec {
public:
    TBlockCodec(const SX_MESSAGE_LOG& Log, QString ModuleFolder);
    ~TBlockCodec();
    TBlockCodec(const TBlockCodec&) = delete;
    TBlockCodec& operator=(const TBlockCodec&) = delete;

    // Opens FileName for decoding. Format in: wanted channels, bits and rate (0 keeps the file's); out: the 40
    // bytes of the format DADDecodeBlock delivers. Length out in milliseconds. 1, or -1 on failure.
    int32_t DADOpenFile(const DAC_CHAR* FileName, WAVEFORMATEXTENSIBLE* Format, int64_t* LengthMs);
    // Up to *DataBytes bytes of whole frames into Data; *DataBytes out the bytes written, *IsLast set with the
    // final bytes (and on every call after), *PositionMs the position after them. Always 1.
    int32_t DADDecodeBlock(void* Data, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMs);
    // 1 when a file is open, else 0.
    int32_t DADSetPosition(int64_t PositionMs);
    int32_t DADCloseFile();

    // Begins writing FileName with the named encoder and settings, for audio in Format. 1 when the encoder took it.
    int32_t DAEOpenFile(const DAC_CHAR* FileName, const DAC_CHAR* Codec, const DAC_CHAR* Settings,
                        WAVEFORMATEXTENSIBLE* Format);
    // Hands the bytes to the encoder. Always 1.
    int32_t DAEEncodeBlock(void* Data, uint32_t* DataBytes, int32_t* IsLast);
    // Finishes the file: 1 when the encoder closed it, 0 without an encoder or on failure.
    int32_t DAECloseFile();

    // The format the decoder delivers natively (as its plug-in reported it) and the one the caller receives.
    const WAVEFORMATEXTENSIBLE& NativeFormat() const { return FNativeFormat; }
    const WAVEFORMATEXTENSIBLE& OutputFormat() const { return FOutputFormat; }

private:
    // Pulls decoded blocks through the chain until the queue holds Wanted bytes or the stream has ended.
    void FillQueue(size_t Wanted);
    size_t QueueLevel() const { return size_t(FQueue.size()) - FQueueStart; }
    void EmptyQueue();
    void CloseDecoder();

    SX_MESSAGE_LOG FLog;
    QString FModuleFolder;
    TPluginModules FHandler;

    // Decoding stream.
    TDecoderPlugin FDecoder;
    WAVEFORMATEXTENSIBLE FNativeFormat{};
    WAVEFORMATEXTENSIBLE FOutputFormat{};
    TConversionChain FChain;
    QByteArray FQueue;
    size_t FQueueStart = 0; // bytes at the front of FQueue already taken
    SX_DECODER_BLOCK FBlock{};
    uint64_t FOutputBytes = 0;
    bool FLastBlock = false;

    // Encoding stream. The job record points at the copies below and at its own format.
    TEncoderPlugin FEncoder;
    SX_ENCODER_JOB FJob{};
    std::u16string FDestination;
    std::u16string FSettings;
};
