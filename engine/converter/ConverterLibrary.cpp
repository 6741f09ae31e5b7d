/*
 * Finds a converter library on disk, loads it and forwards calls to one instance of it. Locate
 * turns the settings store, the installed folder or the program's folder into a path. The
 * constructor copies that result, loads the file, fills the function pointers and asks DACCreate
 * for the instance. A wrapper then clears its QString outputs, stops early when the instance or
 * the export is missing, passes UTF-16 pointers and zero-filled buffers, and copies the buffers
 * into the outputs after success. The destructor undoes this in reverse, because the instance's
 * code lives in the loaded library.
 */
#include "ConverterLibrary.h"

#include "SettingsStore.h"
#include "SuiteLocation.h"
#include "UserFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <memory>
#include <vector>

namespace {

// Buffers handed to the library: allocated zero-filled per call, as the interface asks.
class TOutputBuffer {
public:
    // The capacity counts bytes, the vector counts 16-bit units: 512 bytes give 512 / 2 + 1 = 257
    // units. The extra unit lies beyond the capacity and stays zero, so a text that fills the
    // whole capacity is still terminated when text() scans it.
    explicit TOutputBuffer(int capacityBytes) : FData(size_t(capacityBytes) / sizeof(char16_t) + 1, u'\0') {}
    char16_t* data() { return FData.data(); }
    // Without a length, fromUtf16 reads up to the first zero unit. An untouched buffer therefore
    // gives an empty text, and the result is a copy that outlives the buffer.
    QString text() const { return QString::fromUtf16(FData.data()); }

private:
    std::vector<char16_t> FData;
};

// The pointer refers to the QString's own zero-terminated storage, so it is valid only while that
// QString lives unchanged. The wrappers pass their parameters, which outlast the library call; a
// temporary must not be kept this way beyond its full expression.
const char16_t* Utf16(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// False for a folder as well as for a missing path; a symbolic link to a regular file counts as a
// file.
bool FileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace

// The two parts are joined as plain text, so ProgramDirectory has to bring its own "/". With a
// relation of "../suite", "/opt/app/bin/" becomes "/opt/app/bin/../suite" and cleanPath makes
// "/opt/app/suite" of it, without looking at the disk or following links.
QString InstalledSuiteFolder(const QString& ProgramDirectory)
{
#ifdef QM_INSTALLED_SUITE_RELATIVE
    // Relative, so that an unpacked copy of the installed tree finds its own suite, not the one under the prefix.
    const QString relative = QStringLiteral(QM_INSTALLED_SUITE_RELATIVE);
    // An empty program folder would leave the relation standing alone, to be resolved against the
    // current directory.
    if (!relative.isEmpty() && !ProgramDirectory.isEmpty())
        return QDir::cleanPath(ProgramDirectory + relative);
#else
    Q_UNUSED(ProgramDirectory)
#endif
    return QString();
}

TConverterLocation TConverterLibrary::Locate(bool UseBuiltin, TSettingsReader* Registry)
{
    return Locate(UseBuiltin, Registry, ProgramFolder());
}

// The first source that matches returns at once, so the order of the blocks is the order of
// preference. The built-in path at the end needs no match, which means that a location always
// comes back, even when nothing is installed.
TConverterLocation TConverterLibrary::Locate(bool UseBuiltin, TSettingsReader* Registry,
                                             const QString& ProgramDirectory)
{
    TConverterLocation location;
    if (!UseBuiltin) {
        // Declared outside the inner block because Registry borrows its pointer: a store owned by
        // that block would be gone before the first KeyExists. A reader passed in by the caller is
        // used but not owned.
        std::unique_ptr<TSettingsStore> ownStore;
        QString typeLibraryFile;
        try {
            if (!Registry) {
                ownStore = std::make_unique<TSettingsStore>();
                Registry = ownStore.get();
            }
            QString key = SuiteTypeLibraryKey(false);
            if (!Registry->KeyExists(TRootKey::ClassesRoot, key))
                key = SuiteTypeLibraryKey(true);
            // Asked again because key may by now be the second candidate, which has not been
            // tested yet.
            if (Registry->KeyExists(TRootKey::ClassesRoot, key)) {
                // This is the last call on the store, and location has not been written before it.
                // If the store throws, the fallbacks below start from an untouched location.
                const TSettingsValue<QString> value = Registry->ReadString(TRootKey::ClassesRoot, key, QString());
                typeLibraryFile = value.ok() ? value.Value : QString();
                // QFileInfo::path drops the last part: "/opt/suite/x.tlb" gives "/opt/suite". The
                // result has no trailing "/", hence the separator added in the joins below.
                if (!typeLibraryFile.isEmpty())
                    location.InstallDirectory = QFileInfo(typeLibraryFile).path();
                location.DLLFullPath = location.InstallDirectory + QLatin1Char('/') + HostConverterLibraryName;
                location.SuiteRegistered = true;
                // Tests the command-line converter alone, so this can be false while
                // SuiteRegistered is true. The library file is not tested here; if it is missing,
                // the constructor's load fails and LoadError tells why.
                location.SondexaInstalled =
                    FileExists(location.InstallDirectory + QLatin1Char('/') + SuiteCommandLineConverterName);
                return location;
            }
        } catch (const ESettingsStoreError&) {
            // An unreadable store tells nothing about the suite: fall back to the installed suite or the built-in
            // library.
        }
        // Only a complete suite counts: a folder missing either file is no suite, and nothing warns about it,
        // since nobody named it.
        const QString installed = InstalledSuiteFolder(ProgramDirectory);
        // The empty test comes first because an empty folder would turn the file tests into
        // look-ups in the root folder, such as "/blandro".
        if (!installed.isEmpty() && FileExists(installed + QLatin1Char('/') + SuiteCommandLineConverterName) &&
            FileExists(installed + QLatin1Char('/') + HostConverterLibraryName)) {
            location.InstallDirectory = installed;
            location.DLLFullPath = installed + QLatin1Char('/') + HostConverterLibraryName;
            // SuiteRegistered stays false here: this suite was found by its place on disk, not
            // through the settings store. BuiltinInstalled stays false too, since the built-in
            // file is not looked for on this path.
            location.SondexaInstalled = true;
            return location;
        }
    }
    location.InstallDirectory = ProgramDirectory;
    // No separator is added, as the program's folder ends with one: "/opt/app/" gives
    // "/opt/app/libbasstessaro.so".
    location.DLLFullPath = location.InstallDirectory + BuiltinConverterLibraryName;
    // The path is returned even when this test fails, so a missing built-in library shows up later
    // as a load error.
    location.BuiltinInstalled = FileExists(location.DLLFullPath);
    return location;
}

// A failed load does not throw; it leaves an object whose wrappers answer with their failure
// values. FDLLFullPath must be set before LoadConverterLibrary, which reads it.
TConverterLibrary::TConverterLibrary(bool UseBuiltin, TSettingsReader* Registry)
{
    const TConverterLocation location = Locate(UseBuiltin, Registry);
    FInstDir = location.InstallDirectory;
    FDLLFullPath = location.DLLFullPath;
    FSondexaInstalled = location.SondexaInstalled;
    FBuiltinInstalled = location.BuiltinInstalled;
    LoadConverterLibrary();
    // A file can load and still lack DACCreate, or DACCreate can return null. LoadError is empty
    // in both cases, so HasInstance is the test for a usable object.
    if (hConverter.IsLoaded() && DACCreate)
        hConverterObj = DACCreate();
}

TConverterLibrary::~TConverterLibrary()
{
    if (hConverterObj && DACDestroy)
        DACDestroy(hConverterObj);
    // Cleared before events are processed: a handler that runs there and calls a wrapper of this
    // object is stopped by the instance check and does not reach the destroyed instance.
    hConverterObj = nullptr;
    // Work the library queued for this thread while the instance went away runs before the code is unloaded.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    UnloadConverterLibrary();
}

void TConverterLibrary::LoadConverterLibrary()
{
    // A repeated call keeps the loaded library and the pointers already resolved.
    if (hConverter.IsLoaded())
        return;
    // Only a full path: a bare or empty name would make the loader search the system's folders.
    if (!QFileInfo(FDLLFullPath).isAbsolute() || QFileInfo(FDLLFullPath).fileName().isEmpty()) {
        // Also reached for a path such as "/opt/app/", which is absolute but names no file.
        FLoadError = QStringLiteral("No converter library path");
        return;
    }
    if (!hConverter.Load(FDLLFullPath)) {
        FLoadError = hConverter.LastError();
        return;
    }
// For DACCreate this expands to DACCreate =
// reinterpret_cast<PFN_DACCreate>(hConverter.Resolve("DACCreate")). The cast checks nothing, so
// the parameter list declared for an export must match the library's function. A missing export is
// not a load error; the wrapper that needs it tests for null.
#define QM_RESOLVE(name, result, params) name = reinterpret_cast<PFN_##name>(hConverter.Resolve(#name));
    QM_CONVERTER_EXPORTS(QM_RESOLVE)
}

// The function pointers keep their old values after this, so no export may be called any more. The
// destructor makes it the last step.
void TConverterLibrary::UnloadConverterLibrary()
{
    hConverter.Unload();
}

// A wrapper calls nothing without an instance, and nothing when the library lacks the export.
#define QM_REQUIRE(name, failure)                                                                                      \
    if (!hConverterObj || !name)                                                                                       \
        return failure;

// The outputs are cleared before the inputs are read, so Settings and ReturnSettings, or Codec and
// ReturnCodec, must not be the same QString object. The other wrappers that both take and return
// texts share this rule.
bool TConverterLibrary::ShowSettings(const QString& Codec, const QString& Settings, QString& ReturnCodec,
                                     QString& ReturnSettings)
{
    ReturnCodec.clear();
    ReturnSettings.clear();
    // Placed after the clearing so that the early return also leaves empty outputs. The macro is
    // an unbraced if with its own return and semicolon, so it has to stand as a statement of its
    // own.
    QM_REQUIRE(DACShowSettings, false)
    TOutputBuffer codec(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
    if (!ConverterSucceeded(
            DACShowSettings(hConverterObj, Utf16(Codec), Utf16(Settings), codec.data(), settings.data())))
        return false;
    ReturnCodec = codec.text();
    ReturnSettings = settings.text();
    return true;
}

// Reports success only; RemoveSettingsFromForm is the call that brings a settings text back.
// OnForm is handed to the library untouched.
bool TConverterLibrary::ShowSettingsOnForm(const QString& Codec, const QString& Settings, void* OnForm, int32_t X,
                                           int32_t Y)
{
    QM_REQUIRE(DACShowSettingsOnForm, false)
    return ConverterSucceeded(DACShowSettingsOnForm(hConverterObj, Utf16(Codec), Utf16(Settings), OnForm, X, Y));
}

bool TConverterLibrary::RemoveSettingsFromForm(void* OnForm, QString& ReturnSettings)
{
    ReturnSettings.clear();
    QM_REQUIRE(DACRemoveSettings, false)
    TOutputBuffer settings(DAC_CAPACITY_TEXT);
    if (!ConverterSucceeded(DACRemoveSettings(hConverterObj, OnForm, settings.data())))
        return false;
    ReturnSettings = settings.text();
    return true;
}

bool TConverterLibrary::ShowDSPSettings(const QString& DSP, const QString& Settings, QString& ReturnDSP,
                                        QString& ReturnSettings)
{
    ReturnDSP.clear();
    ReturnSettings.clear();
    QM_REQUIRE(DACShowDSPSettings, false)
    TOutputBuffer dsp(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_TEXT);
    if (!ConverterSucceeded(
            DACShowDSPSettings(hConverterObj, Utf16(DSP), Utf16(Settings), dsp.data(), settings.data())))
        return false;
    ReturnDSP = dsp.text();
    ReturnSettings = settings.text();
    return true;
}

bool TConverterLibrary::ReadIDTag(const QString& FileName, int32_t Index, QString& Element, QString& Value,
                                  QIODevice* Stream)
{
    Element.clear();
    Value.clear();
    QM_REQUIRE(DACReadIDTag, false)
    TOutputBuffer element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT);
    // Without a stream the picture is not wanted: a buffer of no room says so (the library answers "too large"
    // for a picture and fills in its name alone). Clearing two megabytes for every tag of every file read for
    // naming would cost more than the read itself.
    std::vector<uint8_t> picture(Stream ? DAC_CAPACITY_PICTURE : 0, 0);
    // Works in both directions: it carries the buffer's capacity in and the picture's size out.
    int64_t pictureSize = Stream ? DAC_CAPACITY_PICTURE : 0;
    if (!ConverterSucceeded(DACReadIDTag(hConverterObj, Utf16(FileName), Index, element.data(), value.data(),
                                         Stream ? picture.data() : nullptr, &pictureSize)))
        return false;
    Element = element.text();
    Value = value.text();
    // A picture that fills the whole buffer may have been cut by the library: it is not taken.
    if (Stream && pictureSize > 0 && pictureSize < DAC_CAPACITY_PICTURE)
        Stream->write(reinterpret_cast<const char*>(picture.data()), pictureSize);
    // Also true when the picture was left out for its size, so the result speaks for the texts and
    // not for the stream.
    return true;
}

bool TConverterLibrary::WriteIDTag(const QString& FileName, const QString& Element, const QString& Value,
                                   QIODevice* Stream)
{
    QM_REQUIRE(DACWriteIDTag, false)
    std::vector<uint8_t> picture(DAC_CAPACITY_PICTURE, 0);
    int64_t pictureSize = 0;
    // The bound is strict to match ReadIDTag, which refuses a picture that fills the buffer.
    // Without a stream, or with one that is too large, the size stays 0 and the tag's texts are
    // still sent.
    if (Stream && Stream->size() < DAC_CAPACITY_PICTURE) {
        const QByteArray bytes = Stream->read(DAC_CAPACITY_PICTURE);
        std::copy(bytes.cbegin(), bytes.cend(), picture.begin());
        pictureSize = Stream->size();
    }
    return ConverterSucceeded(
        DACWriteIDTag(hConverterObj, Utf16(FileName), Utf16(Element), Utf16(Value), picture.data(), &pictureSize));
}

bool TConverterLibrary::DeleteIDTag(const QString& FileName, const QString& Elements)
{
    QM_REQUIRE(DACDeleteIDTag, false)
    return ConverterSucceeded(DACDeleteIDTag(hConverterObj, Utf16(FileName), Utf16(Elements)));
}

// Unlike the text wrappers, this one does not reset its outputs. Without an instance they keep the
// caller's values, so the result must be checked before they are used.
bool TConverterLibrary::ReadAudioProperties(const QString& FileName, WAVEFORMATEX& Wfx, int64_t& Lengthms,
                                            int64_t& Filesize, int64_t& bps)
{
    QM_REQUIRE(DACReadAudioProperties, false)
    return ConverterSucceeded(DACReadAudioProperties(hConverterObj, Utf16(FileName), &Wfx, &Lengthms, &Filesize, &bps));
}

bool TConverterLibrary::ReadAudioPropStrings(const QString& FileName, int32_t Index, QString& Element, QString& Value)
{
    Element.clear();
    Value.clear();
    QM_REQUIRE(DACReadAudioPropStrings, false)
    TOutputBuffer element(DAC_CAPACITY_NAME), value(DAC_CAPACITY_TEXT);
    if (!ConverterSucceeded(
            DACReadAudioPropStrings(hConverterObj, Utf16(FileName), Index, element.data(), value.data())))
        return false;
    Element = element.text();
    Value = value.text();
    return true;
}

bool TConverterLibrary::ConvertAudio(const QString& FromFile, const QString& ToFile, const QString& Codec,
                                     const QString& Settings)
{
    QM_REQUIRE(DACConvertAudio, false)
    return ConverterSucceeded(
        DACConvertAudio(hConverterObj, Utf16(FromFile), Utf16(ToFile), Utf16(Codec), Utf16(Settings)));
}

// Returns a position, not a result code, which is why the failure value is 0. A caller cannot tell
// a failed query from a conversion that stands at 0.
int32_t TConverterLibrary::GetProgress()
{
    QM_REQUIRE(DACGetProgress, 0)
    int32_t position = 0;
    return ConverterSucceeded(DACGetProgress(hConverterObj, &position)) ? position : 0;
}

// Index goes to the library unchecked; an index it refuses comes back as false with both texts
// empty.
bool TConverterLibrary::GetEncoder(int32_t Index, QString& EncoderName, QString& Extension)
{
    EncoderName.clear();
    Extension.clear();
    QM_REQUIRE(DACGetEncoder, false)
    TOutputBuffer name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME);
    if (!ConverterSucceeded(DACGetEncoder(hConverterObj, Index, name.data(), extension.data())))
        return false;
    EncoderName = name.text();
    Extension = extension.text();
    return true;
}

bool TConverterLibrary::GetDecoder(int32_t Index, QString& DecoderName, QString& Extension, QString& Description)
{
    DecoderName.clear();
    Extension.clear();
    Description.clear();
    QM_REQUIRE(DACGetDecoder, false)
    TOutputBuffer name(DAC_CAPACITY_NAME), extension(DAC_CAPACITY_NAME), description(DAC_CAPACITY_NAME);
    if (!ConverterSucceeded(DACGetDecoder(hConverterObj, Index, name.data(), extension.data(), description.data())))
        return false;
    DecoderName = name.text();
    Extension = extension.text();
    Description = description.text();
    return true;
}

bool TConverterLibrary::GetDSP(int32_t Index, QString& DSPName)
{
    DSPName.clear();
    QM_REQUIRE(DACGetDSP, false)
    TOutputBuffer name(DAC_CAPACITY_NAME);
    if (!ConverterSucceeded(DACGetDSP(hConverterObj, Index, name.data())))
        return false;
    DSPName = name.text();
    return true;
}

int32_t TConverterLibrary::SetPriority(int32_t Priority)
{
    QM_REQUIRE(DACSetPriority, DAC_RESULT_NOTHING)
    return DACSetPriority(hConverterObj, Priority);
}

int32_t TConverterLibrary::SetPause(bool Paused)
{
    QM_REQUIRE(DACSetPause, DAC_RESULT_NOTHING)
    return DACSetPause(hConverterObj, Paused ? 1 : 0);
}

int32_t TConverterLibrary::SetCancelled()
{
    QM_REQUIRE(DACSetCancelled, DAC_RESULT_NOTHING)
    return DACSetCancelled(hConverterObj);
}

int32_t TConverterLibrary::SetCPU(int32_t UseCPU)
{
    QM_REQUIRE(DACSetCPU, DAC_RESULT_NOTHING)
    return DACSetCPU(hConverterObj, UseCPU);
}

bool TConverterLibrary::GetLastInfo(QString& Info)
{
    Info.clear();
    QM_REQUIRE(DACGetLastInfo, false)
    TOutputBuffer text(DAC_CAPACITY_MESSAGES);
    if (!ConverterSucceeded(DACGetLastInfo(hConverterObj, text.data())))
        return false;
    Info = text.text();
    return true;
}

// The result tells whether a text could be fetched, not whether an error occurred.
bool TConverterLibrary::GetLastError(QString& Error)
{
    Error.clear();
    QM_REQUIRE(DACGetLastError, false)
    TOutputBuffer text(DAC_CAPACITY_MESSAGES);
    if (!ConverterSucceeded(DACGetLastError(hConverterObj, text.data())))
        return false;
    Error = text.text();
    return true;
}

// This object keeps no copy of the list. ClearDSPList, ReadDSPList and RemoveFromDSPList reach it
// through the same library instance.
bool TConverterLibrary::AddDSPToList(const QString& DSP, const QString& Settings)
{
    QM_REQUIRE(DACAddDSPToList, false)
    return ConverterSucceeded(DACAddDSPToList(hConverterObj, Utf16(DSP), Utf16(Settings)));
}

bool TConverterLibrary::ClearDSPList()
{
    QM_REQUIRE(DACClearDSPList, false)
    return ConverterSucceeded(DACClearDSPList(hConverterObj));
}

bool TConverterLibrary::ReadDSPList(int32_t Index, QString& DSPName, QString& Settings)
{
    DSPName.clear();
    Settings.clear();
    QM_REQUIRE(DACReadDSPList, false)
    TOutputBuffer name(DAC_CAPACITY_NAME), settings(DAC_CAPACITY_NAME);
    if (!ConverterSucceeded(DACReadDSPList(hConverterObj, Index, name.data(), settings.data())))
        return false;
    DSPName = name.text();
    Settings = settings.text();
    return true;
}

bool TConverterLibrary::RemoveFromDSPList(int32_t Index)
{
    QM_REQUIRE(DACRemoveFromDSPList, false)
    return ConverterSucceeded(DACRemoveFromDSPList(hConverterObj, Index));
}

int32_t TConverterLibrary::SetTagWriteThrough(bool TagWriteThrough)
{
    QM_REQUIRE(DACSetTagWriteThrough, DAC_RESULT_NOTHING)
    return DACSetTagWriteThrough(hConverterObj, TagWriteThrough ? 1 : 0);
}

// The other decoder calls take no file name or file handle; the instance is their sole link to the
// file opened here.
int32_t TConverterLibrary::DecoderOpenFile(const QString& FileName, WAVEFORMATEXTENSIBLE& wfx, int64_t& Lengthms)
{
    QM_REQUIRE(DADOpenFile, DAC_RESULT_NOTHING)
    return DADOpenFile(hConverterObj, Utf16(FileName), &wfx, &Lengthms);
}

int32_t TConverterLibrary::DecoderCloseFile()
{
    QM_REQUIRE(DADCloseFile, DAC_RESULT_NOTHING)
    return DADCloseFile(hConverterObj);
}

int32_t TConverterLibrary::DecoderDecodeBlock(void* pData, uint32_t BufferSize, uint32_t& DataBytes, int32_t& IsLast,
                                              int64_t& PositionMiliSec)
{
    // Returns before any output is set. A loop that waits for IsLast must therefore also stop on a
    // result that is not a success, or it could run on stale values.
    QM_REQUIRE(DADDecodeBlock, DAC_RESULT_NOTHING)
    // The library learns the buffer's capacity from DataBytes.
    DataBytes = BufferSize;
    return DADDecodeBlock(hConverterObj, pData, &DataBytes, &IsLast, &PositionMiliSec);
}

int32_t TConverterLibrary::DecoderSetPosition(int64_t PositionMiliSec)
{
    QM_REQUIRE(DADSetPosition, DAC_RESULT_NOTHING)
    return DADSetPosition(hConverterObj, PositionMiliSec);
}

// The export takes a pointer to a writable format, so it gets a local copy; whatever the library
// changes in it does not reach the caller.
int32_t TConverterLibrary::EncoderOpenFile(const QString& FileName, const QString& Codec, const QString& Settings,
                                           const WAVEFORMATEXTENSIBLE& wfx)
{
    QM_REQUIRE(DAEOpenFile, DAC_RESULT_NOTHING)
    WAVEFORMATEXTENSIBLE format = wfx;
    return DAEOpenFile(hConverterObj, Utf16(FileName), Utf16(Codec), Utf16(Settings), &format);
}

int32_t TConverterLibrary::EncoderCloseFile()
{
    QM_REQUIRE(DAECloseFile, DAC_RESULT_NOTHING)
    return DAECloseFile(hConverterObj);
}

int32_t TConverterLibrary::EncoderEncodeBlock(void* pData, uint32_t DataBytes, int32_t IsLast)
{
    QM_REQUIRE(DAEEncodeBlock, DAC_RESULT_NOTHING)
    uint32_t bytes = DataBytes;
    // The export takes the byte count and the last-block flag by address. Local copies serve for
    // that, and values written back to them are dropped.
    int32_t last = IsLast;
    return DAEEncodeBlock(hConverterObj, pData, &bytes, &last);
}
