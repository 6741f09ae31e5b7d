#pragma once
// TBuiltinConverter: one instance of the built-in converter behind the exported functions. It answers the encoder
// and decoder tables, reads tags and audio properties, runs one conversion at a time on a TConversionThread
// and holds one block decoder.
//
// Ownership and threads: the exports create and destroy instances; one thread calls an instance at a time. The
// conversion thread writes messages into the shared TConversionShared and its progress into itself; the instance
// reads both under the shared lock. The end step of a conversion runs on the library's own thread and, under the
// same lock, forgets the thread — unless the instance was destroyed first, in which case it touches nothing.
//
// The settings dialogs and the embedded panel are widgets: they are made only when the process has a QApplication
// and only on its thread. Elsewhere (a headless process, a worker thread) those calls show nothing and fail.

#include "ConversionThread.h"
#include "ConverterAPI.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class TSettingsPanel;
class TMp3SettingsPanel;
class TWaveSettingsPanel;
class TOggSettingsPanel;
class TFlacSettingsPanel;

class TBuiltinConverter {
public:
    TBuiltinConverter();
    ~TBuiltinConverter();
    TBuiltinConverter(const TBuiltinConverter&) = delete;
    TBuiltinConverter& operator=(const TBuiltinConverter&) = delete;

    int32_t DACShowSettings(const QString& Codec, const QString& Settings, char16_t* RetCodec, char16_t* RetSettings);
    int32_t DACShowSettingsOnForm(const QString& Codec, const QString& Settings, DAC_WINDOW OnForm, int32_t X,
                                  int32_t Y);
    int32_t DACRemoveSettings(DAC_WINDOW OnForm, char16_t* RetSettings);
    int32_t DACShowDSPSettings();
    int32_t DACGetEncoder(int32_t Index, char16_t* EncoderName, char16_t* Extension);
    int32_t DACGetDecoder(int32_t Index, char16_t* DecoderName, char16_t* Extension, char16_t* Description);
    int32_t DACReadIDTag(const QString& FileName, int32_t Index, char16_t* Element, char16_t* Value, uint8_t* Data,
                         int64_t* DataLen);
    // The tag writer: one element of the uniform tag set (or the picture, when DataLen is above 0) written into a
    // file, and elements (all of them when Elements is empty) removed; the file keeps every other tag it has.
    int32_t DACWriteIDTag(const QString& FileName, const QString& Element, const QString& Value, const uint8_t* Data,
                          const int64_t* DataLen);
    int32_t DACDeleteIDTag(const QString& FileName, const QString& Elements);
    int32_t DACReadAudioProperties(const QString& FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms, int64_t* FileSize,
                                   int64_t* bps);
    int32_t DACConvertAudio(const QString& FromFile, const QString& ToFile, const QString& Compression,
                            const QString& Settings);
    int32_t DACGetProgress(int32_t* Position);
    int32_t DACSetPriority(int32_t Priority);
    int32_t DACSetPause(int32_t Paused);
    int32_t DACSetCancelled();
    int32_t DACSetTagWriteThrough(int32_t TagWriteThrough);
    int32_t DACGetLastInfo(char16_t* Info);
    int32_t DACGetLastError(char16_t* Error);
    int32_t DADOpenFile(const QString& FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms);
    int32_t DADDecodeBlock(void* pData, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMiliSec);
    int32_t DADSetPosition(int64_t PositionMiliSec);
    int32_t DADCloseFile();

private:
    void InitialiseAudioEngine();
    // The embedded panel's field for FSettingsCodec; null for a codec without a panel.
    QPointer<TSettingsPanel>* EmbeddedPanel();
    void FreeEmbeddedPanel();
    int32_t TakeMessages(QStringList TConversionShared::*List, char16_t* Out);
    void Log(const QString& Message, basstessaro::TLogLevel Level) { FShared->Log(Message, Level); }

    bool FAudioEngineLoaded = true;
    QString FSettingsCodec;
    TConversionThread* FConversionThread = nullptr; // guarded by FShared->Lock
    int FThreadPriority = 0;
    bool FAudioEngineInitialized = false;
    QStringList FTagElements;
    QStringList FTagValues;
    QString FCoverDescription;
    int32_t FCoverType = -1;
    QByteArray FAlbumArt;
    // The panel embedded in a caller's window, at most one in use. Guarded pointers: the caller's window owns the
    // panel too, and may be closed first.
    QPointer<TSettingsPanel> FMp3SettingsPanel;
    QPointer<TSettingsPanel> FWaveSettingsPanel;
    QPointer<TSettingsPanel> FOggSettingsPanel;
    QPointer<TSettingsPanel> FFlacSettingsPanel;
    std::atomic<int32_t> FConversionProgess{0};
    bool FTagWriteThrough = false;
    std::shared_ptr<TConversionShared> FShared;
    uint32_t FDecoder = 0;
    uint32_t FMixer = 0;
    uint32_t FDecoderChannels = 0; // channel count of the block decoder's output
    // The instance the end step of a conversion may still touch; cleared under FShared->Lock on destruction.
    std::shared_ptr<TBuiltinConverter*> FSelf;
};
