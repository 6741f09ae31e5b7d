#pragma once
// One instance of the converter interface over the converter suite: the object behind a handle of libtessaro.so.
// Conversions run in the suite's command-line converter (TBlandroRunner); tags, properties and the name lists come
// from the suite's plug-ins (TPluginModules); block decoding and encoding is TBlockCodec; the settings dialogs
// host the plug-ins' panels (TPluginSettingsDialog).
//
// Results follow the interface: above 0 success, 0 nothing done, -1 failure. Every failure is also a line in the
// last-error text, progress a line in the last-information text; both texts are fed by the message sinks
// (TMessageSinks), which the library's timer drains.
//
// Outputs: every output pointer is a caller's zero-filled buffer of the capacity its class gives; a value longer
// than the capacity is cut there. A null output pointer is skipped.
//
// Threads: calls on one object come from one thread at a time (the settings functions only from the thread that
// runs the windows). The only other thread touching the object is the sink timer, which the sinks guard.
// Ownership: the object owns its sinks, its runner (and through it the child process), its plug-in wrappers and
// its block codec; destruction takes back a settings panel still shown in a caller's window, stops a running
// child, unloads the plug-ins and closes the sinks last, since every plug-in instance writes into them.

#include "BlandroRunner.h"
#include "ConverterAPI.h"
#include "MessageSinks.h"
#include "PluginModules.h"
#include "SuiteCommon.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TBlockCodec;

// One step of the DSP chain.
struct TDSPEntry {
    QString Name;
    QString Settings;
};

// The chain as blandro takes it: "-dspeffect<n>=\"<name>=<settings>\" " for each step with a name, numbered from 1
// over the steps taken, with every double quote of the settings written "{qt}".
QString SxBuildDSPText(const std::vector<TDSPEntry>& Chain);

// The largest tag or property block a plug-in may hand over (bytes). Above it the block is taken for garbage.
inline constexpr uint32_t SxLargestTagBlock = 64u * 1024u * 1024u;
// Whether a block of that many bytes is read at all: a tag block needs its count field, a property block too.
inline bool SxUsableTagBlock(const uint8_t* Block, uint32_t Bytes)
{
    return Block && Bytes >= 1 && Bytes <= SxLargestTagBlock;
}

class THostConverter {
public:
    // ModuleFolder: the suite folder (absolute, with a trailing "/"), where the plug-in folders and blandro are.
    // Null with the reason in Error when the sinks cannot be made.
    static std::unique_ptr<THostConverter> Create(QString ModuleFolder, QString& Error);
    ~THostConverter();
    THostConverter(const THostConverter&) = delete;
    THostConverter& operator=(const THostConverter&) = delete;

    // Settings dialogs and panels.
    int32_t ShowSettings(const QString& Codec, const QString& Settings, char16_t* RetCodec, char16_t* RetSettings);
    int32_t ShowSettingsOnForm(const QString& Codec, const QString& Settings, DAC_WINDOW OnForm, int32_t X, int32_t Y);
    int32_t RemoveSettings(DAC_WINDOW OnForm, char16_t* RetSettings, intptr_t PassThrough = 0);
    int32_t ShowDSPSettings(const QString& DSP, const QString& Settings, char16_t* RetDSP, char16_t* RetSettings);

    // Name lists; index 0 builds the list afresh.
    int32_t GetEncoder(int32_t Index, char16_t* EncoderName, char16_t* Extension);
    int32_t GetDecoder(int32_t Index, char16_t* DecoderName, char16_t* Extension, char16_t* Description);
    int32_t GetDSP(int32_t Index, char16_t* DSPName);

    // Files, through the decoder plug-in of their extension.
    int32_t ReadAudioProperties(const QString& FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms, int64_t* FileSize,
                                int64_t* bps);
    int32_t ReadAudioPropStrings(const QString& FileName, int32_t Index, char16_t* Element, char16_t* Value);
    int32_t ReadIDTag(const QString& FileName, int32_t Index, char16_t* Element, char16_t* Value, uint8_t* Data,
                      int64_t* DataLen);
    int32_t WriteIDTag(const QString& FileName, const QString& Element, const QString& Value, const uint8_t* Data,
                       const int64_t* DataLen);
    int32_t DeleteIDTag(const QString& FileName, const QString& Elements);

    // Conversion.
    int32_t SetPriority(int32_t Priority);
    int32_t SetCPU(int32_t UseCPU);
    int32_t SetTagWriteThrough(int32_t TagWriteThrough);
    int32_t ClearDSPList();
    int32_t AddDSPToList(const QString& DSP, const QString& Settings);
    int32_t ReadDSPList(int32_t Index, char16_t* DSP, char16_t* Settings);
    int32_t RemoveFromDSPList(int32_t Index);
    int32_t ConvertAudio(const QString& FromFile, const QString& ToFile, const QString& Compression,
                         const QString& Settings);
    int32_t GetProgress(int32_t* Position);
    int32_t SetPause(int32_t Paused);
    int32_t SetCancelled();
    int32_t GetLastInfo(char16_t* Info);
    int32_t GetLastError(char16_t* Error);

    // The ID-tag list: what the next conversion writes into its destination.
    int32_t AddIDTagToList(const QString& Element, const QString& Value);
    int32_t ClearIDTagList();
    int32_t ReadIDTagList(int32_t Index, char16_t* Element, char16_t* Value);
    int32_t RemoveFromIDTagList(int32_t Index);

    // Block decoding and encoding.
    int32_t DecoderOpenFile(const QString& FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms);
    int32_t DecodeBlock(void* pData, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMiliSec);
    int32_t DecoderSetPosition(int64_t PositionMiliSec);
    int32_t DecoderCloseFile();
    int32_t EncoderOpenFile(const QString& FileName, const QString& Codec, const QString& Settings,
                            WAVEFORMATEXTENSIBLE* pwfx);
    int32_t EncodeBlock(void* pData, uint32_t* DataBytes, int32_t* IsLast);
    int32_t EncoderCloseFile();

    const SX_MESSAGE_LOG& MessageLog() const { return FSinks->Log(); }
    const QString& ModuleFolder() const { return FModuleFolder; }
    const TBlandroRunner& Runner() const { return *FRunner; }

private:
    THostConverter(std::unique_ptr<TMessageSinks> Sinks, QString ModuleFolder);

    // The texts of one file operation's information and error lines; each is followed by the path and "'".
    struct TFileOperation {
        const char* Context;
        QString Starting;
        QString Finished;
        QString Missing;
        QString NoDecoder;
        QString Failed;
    };
    template <class F> int32_t RunFileOperation(const TFileOperation& Operation, const QString& FileName, F&& Call);
    bool FileExists(const TFileOperation& Operation, const QString& FileName);
    void ServiceJob();
    QString EncoderTitle(const QString& Name) const;
    void TakeBackPanel();
    static void DeleteRemovedPanels();
    void BuildListOnce(const char* What, int32_t Index, void (THostConverter::*Build)());
    void BuildEncoderList();
    void BuildDecoderList();
    void BuildDSPList();

    // First member: destroyed last, after everything that writes into it.
    std::unique_ptr<TMessageSinks> FSinks;
    QString FModuleFolder;
    TPluginModules FHandler;

    int32_t FPriority = 0;
    bool FPause = false;
    bool FCancel = false;
    int32_t FProcessor = 0;
    int32_t FTagWriteThrough = 0;

    TEncoderPluginList FEncoders;
    TDecoderPluginList FDecoders;
    QStringList FDSPs;

    std::vector<TDSPEntry> FDSPChain;
    std::vector<TSxTagEntry> FIDTags;
    std::vector<TSxTagEntry> FProperties;

    // The decoder of the file operations; its module stays loaded between calls, so reading the tags of many
    // files of one kind loads it once.
    TDecoderPlugin FFileDecoder;
    // The encoder of the settings functions, with the name and text last given to them; its instance lives from
    // ShowSettingsOnForm to the next load or the object's end.
    TEncoderPlugin FSettingsEncoder;
    QString FSettingsName;
    QString FSettingsText;
    DAC_WINDOW FPanelWindow = nullptr; // the caller's window holding the encoder's panel, if any

    std::unique_ptr<TBlandroRunner> FRunner;
    std::unique_ptr<TBlockCodec> FBlocks;
};
