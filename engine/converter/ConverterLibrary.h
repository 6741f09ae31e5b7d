#pragma once
// TConverterLibrary: the program's handle on one instance of a converter library. It chooses the library (the suite's
// host-codec library when the suite is registered, else the suite installed beside the program, else the built-in
// one beside the program), loads it by full
// path, resolves its exports by name and creates one instance. Every wrapper turns the library's buffers and
// integer results into texts and Booleans; without an instance every wrapper answers false (or DAC_RESULT_NOTHING, or
// progress 0) and calls nothing.
//
// Ownership and threads: each object loads the library itself (the loader counts loads) and owns exactly one
// library instance; the instance is destroyed before the library is unloaded. One thread uses an object at a time.

#include "ConverterAPI.h"
#include "DynamicLibrary.h"

#include <QString>

#include <cstdint>

class QIODevice;
class TSettingsReader;

// Where a converter takes its library from, decided without loading anything.
struct TConverterLocation {
    QString InstallDirectory; // the suite's folder without trailing "/", or the program's folder with one
    QString DLLFullPath;
    bool SondexaInstalled = false;
    bool BuiltinInstalled = false;
    // The suite is registered (InstallDirectory is its folder), whether or not its files are still there.
    bool SuiteRegistered = false;
};

// Where an installed program finds the suite installed with it: the suite's install folder seen from the program's
// install folder (ProgramDirectory ends with "/"), without trailing "/". Empty in a build without that relation.
QString InstalledSuiteFolder(const QString& ProgramDirectory);

// File names of the converter libraries and of the suite's command-line converter.
inline const QString HostConverterLibraryName = QStringLiteral("libtessaro.so");
inline const QString BuiltinConverterLibraryName = QStringLiteral("libbasstessaro.so");
inline const QString SuiteCommandLineConverterName = QStringLiteral("blandro");

// A library's result that means success: any above DAC_RESULT_NOTHING.
inline bool ConverterSucceeded(int32_t Result)
{
    return Result > DAC_RESULT_NOTHING;
}

class TConverterLibrary {
public:
    // UseBuiltin false prefers the suite when its type library is registered. The registry is read through the
    // given reader, or through a store opened for the call; an unreadable store counts as no suite registered.
    explicit TConverterLibrary(bool UseBuiltin, TSettingsReader* Registry = nullptr);
    ~TConverterLibrary();
    TConverterLibrary(const TConverterLibrary&) = delete;
    TConverterLibrary& operator=(const TConverterLibrary&) = delete;

    // Steps of the choice that need no loading: the registry look-up and the file tests. Without a registered
    // suite, a suite installed with the program (its command-line converter and host library both present in
    // InstalledSuiteFolder) is used; ProgramDirectory stands for the program's own folder.
    static TConverterLocation Locate(bool UseBuiltin, TSettingsReader* Registry = nullptr);
    static TConverterLocation Locate(bool UseBuiltin, TSettingsReader* Registry, const QString& ProgramDirectory);

    QString InstallDirectory() const { return FInstDir; }
    bool SondexaInstalled() const { return FSondexaInstalled; }
    bool BuiltinInstalled() const { return FBuiltinInstalled; }
    QString DLLFullPath() const { return FDLLFullPath; }
    bool HasInstance() const { return hConverterObj != nullptr; }
    // Why the library could not be loaded, for the log; empty when it loaded.
    QString LoadError() const { return FLoadError; }

    bool ShowSettings(const QString& Codec, const QString& Settings, QString& ReturnCodec, QString& ReturnSettings);
    bool ShowSettingsOnForm(const QString& Codec, const QString& Settings, void* OnForm, int32_t X, int32_t Y);
    bool RemoveSettingsFromForm(void* OnForm, QString& ReturnSettings);
    bool ShowDSPSettings(const QString& DSP, const QString& Settings, QString& ReturnDSP, QString& ReturnSettings);
    // The picture of a picture entry goes to Stream (at its position) when one is given and it fits.
    bool ReadIDTag(const QString& FileName, int32_t Index, QString& Element, QString& Value, QIODevice* Stream);
    bool WriteIDTag(const QString& FileName, const QString& Element, const QString& Value, QIODevice* Stream);
    bool DeleteIDTag(const QString& FileName, const QString& Elements);
    bool ReadAudioProperties(const QString& FileName, WAVEFORMATEX& Wfx, int64_t& Lengthms, int64_t& Filesize,
                             int64_t& bps);
    bool ReadAudioPropStrings(const QString& FileName, int32_t Index, QString& Element, QString& Value);
    bool ConvertAudio(const QString& FromFile, const QString& ToFile, const QString& Codec, const QString& Settings);
    int32_t GetProgress();
    bool GetEncoder(int32_t Index, QString& EncoderName, QString& Extension);
    bool GetDecoder(int32_t Index, QString& DecoderName, QString& Extension, QString& Description);
    bool GetDSP(int32_t Index, QString& DSPName);
    int32_t SetPriority(int32_t Priority);
    int32_t SetPause(bool Paused);
    int32_t SetCancelled();
    int32_t SetCPU(int32_t UseCPU);
    bool GetLastInfo(QString& Info);
    bool GetLastError(QString& Error);
    bool AddDSPToList(const QString& DSP, const QString& Settings);
    bool ClearDSPList();
    bool ReadDSPList(int32_t Index, QString& DSPName, QString& Settings);
    bool RemoveFromDSPList(int32_t Index);
    int32_t SetTagWriteThrough(bool TagWriteThrough);
    int32_t DecoderOpenFile(const QString& FileName, WAVEFORMATEXTENSIBLE& wfx, int64_t& Lengthms);
    int32_t DecoderCloseFile();
    int32_t DecoderDecodeBlock(void* pData, uint32_t BufferSize, uint32_t& DataBytes, int32_t& IsLast,
                               int64_t& PositionMiliSec);
    int32_t DecoderSetPosition(int64_t PositionMiliSec);
    int32_t EncoderOpenFile(const QString& FileName, const QString& Codec, const QString& Settings,
                            const WAVEFORMATEXTENSIBLE& wfx);
    int32_t EncoderCloseFile();
    int32_t EncoderEncodeBlock(void* pData, uint32_t DataBytes, int32_t IsLast);

private:
    void LoadConverterLibrary();
    void UnloadConverterLibrary();

    QString FInstDir;
    bool FSondexaInstalled = false;
    bool FBuiltinInstalled = false;
    QString FDLLFullPath;
    QString FLoadError;
    TDynamicLibrary hConverter;
    DAC_HANDLE hConverterObj = nullptr;

    // One address per export of the interface, resolved by name from the interface's list; null when the library
    // lacks it. The four tag-list exports are resolved too, though no wrapper calls them.
#define QM_CONVERTER_MEMBER(name, result, params) PFN_##name name = nullptr;
    QM_CONVERTER_EXPORTS(QM_CONVERTER_MEMBER)
#undef QM_CONVERTER_MEMBER
};
