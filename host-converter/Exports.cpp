// The exported converter interface of libtessaro.so. A handle is the address of a THostConverter; each export checks
// it for null (answering 0) and forwards to the object. Nothing thrown ever crosses the interface: an export that
// meets an exception answers -1 instead.

#include "ConverterAPI.h"
#include "ConverterOutput.h"
#include "DynamicLibrary.h"
#include "ExportGuard.h"
#include "HostConverter.h"

#include <utility>

namespace {

// The cast checks nothing: h must be a value DACCreate returned and DACDestroy has not yet taken.
THostConverter* Instance(DAC_HANDLE h)
{
    return static_cast<THostConverter*>(h);
}

// Runs the call on a live handle: 0 for a null handle, -1 for anything thrown.
template <class F> int32_t Guard(DAC_HANDLE h, F&& call) noexcept
{
    return DACGuardedCall<THostConverter>(h, DAC_RESULT_NOTHING, DAC_RESULT_ERROR, std::forward<F>(call));
}

// The suite folder: the folder this library was loaded from, where the plug-in folders and blandro are.
QString LibraryFolder()
{
    // The address of a function in this library identifies the library's own file, whichever
    // program loaded it. The static is set on the first call and reused; if that first attempt
    // throws, the next call tries again.
    static const QString folder = ModuleFolderOf(reinterpret_cast<const void*>(&LibraryFolder));
    return folder;
}

} // namespace

extern "C" {

DAC_API DAC_HANDLE DACCreate(void)
{
    return DACGuarded<DAC_HANDLE>(nullptr, [] {
        // No handle when the converter's message sinks cannot be made; there is no object yet to report why.
        QString error;
        return THostConverter::Create(LibraryFolder(), error).release();
    });
}

DAC_API int32_t DACDestroy(DAC_HANDLE h)
{
    return DACGuarded<int32_t>(DAC_RESULT_SUCCESS, [&] {
        delete Instance(h);
        return DAC_RESULT_SUCCESS;
    });
}

// The result buffers go to the object as bare pointers. The interface carries no length for them,
// so the caller has to bring enough room for the texts written.
DAC_API int32_t DACShowSettings(DAC_HANDLE h, const char16_t* Codec, const char16_t* Settings, char16_t* RetCodec,
                                char16_t* RetSettings)
{
    return Guard(h, [&](THostConverter* c) {
        return c->ShowSettings(DACInputText(Codec), DACInputText(Settings), RetCodec, RetSettings);
    });
}

// Has no buffer for a result; the edited settings come back through RetSettings of
// DACRemoveSettings.
DAC_API int32_t DACShowSettingsOnForm(DAC_HANDLE h, const char16_t* Codec, const char16_t* Settings, DAC_WINDOW OnForm,
                                      int32_t X, int32_t Y)
{
    return Guard(h, [&](THostConverter* c) {
        return c->ShowSettingsOnForm(DACInputText(Codec), DACInputText(Settings), OnForm, X, Y);
    });
}

DAC_API int32_t DACRemoveSettings(DAC_HANDLE h, DAC_WINDOW OnForm, char16_t* RetSettings)
{
    return Guard(h, [&](THostConverter* c) { return c->RemoveSettings(OnForm, RetSettings); });
}

DAC_API int32_t DACShowDSPSettings(DAC_HANDLE h, const char16_t* DSP, const char16_t* Settings, char16_t* RetDSP,
                                   char16_t* RetSettings)
{
    return Guard(h, [&](THostConverter* c) {
        return c->ShowDSPSettings(DACInputText(DSP), DACInputText(Settings), RetDSP, RetSettings);
    });
}

// Index goes on as given, so its valid range is decided by the object and not here; the same holds
// for the other exports that take an Index.
DAC_API int32_t DACGetEncoder(DAC_HANDLE h, int32_t Index, char16_t* EncoderName, char16_t* Extension)
{
    return Guard(h, [&](THostConverter* c) { return c->GetEncoder(Index, EncoderName, Extension); });
}

DAC_API int32_t DACGetDecoder(DAC_HANDLE h, int32_t Index, char16_t* DecoderName, char16_t* Extension,
                              char16_t* Description)
{
    return Guard(h, [&](THostConverter* c) { return c->GetDecoder(Index, DecoderName, Extension, Description); });
}

DAC_API int32_t DACGetDSP(DAC_HANDLE h, int32_t Index, char16_t* DSPName)
{
    return Guard(h, [&](THostConverter* c) { return c->GetDSP(Index, DSPName); });
}

// Wfx is the short WAVEFORMATEX, unlike the pwfx of DADOpenFile; a variable made for this call is
// too small for that one.
DAC_API int32_t DACReadAudioProperties(DAC_HANDLE h, const char16_t* FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms,
                                       int64_t* FileSize, int64_t* bps)
{
    return Guard(h, [&](THostConverter* c) {
        return c->ReadAudioProperties(DACInputText(FileName), Wfx, Lengthms, FileSize, bps);
    });
}

DAC_API int32_t DACReadAudioPropStrings(DAC_HANDLE h, const char16_t* FileName, int32_t Index, char16_t* Element,
                                        char16_t* Value)
{
    return Guard(
        h, [&](THostConverter* c) { return c->ReadAudioPropStrings(DACInputText(FileName), Index, Element, Value); });
}

DAC_API int32_t DACReadIDTag(DAC_HANDLE h, const char16_t* FileName, int32_t Index, char16_t* Element, char16_t* Value,
                             uint8_t* Data, int64_t* DataLen)
{
    return Guard(h, [&](THostConverter* c) {
        return c->ReadIDTag(DACInputText(FileName), Index, Element, Value, Data, DataLen);
    });
}

// Data and DataLen pass through untouched, while the three texts go through DACInputText first.
DAC_API int32_t DACWriteIDTag(DAC_HANDLE h, const char16_t* FileName, const char16_t* Element, const char16_t* Value,
                              const uint8_t* Data, int64_t* DataLen)
{
    return Guard(h, [&](THostConverter* c) {
        return c->WriteIDTag(DACInputText(FileName), DACInputText(Element), DACInputText(Value), Data, DataLen);
    });
}

DAC_API int32_t DACDeleteIDTag(DAC_HANDLE h, const char16_t* FileName, const char16_t* Elements)
{
    return Guard(h, [&](THostConverter* c) { return c->DeleteIDTag(DACInputText(FileName), DACInputText(Elements)); });
}

DAC_API int32_t DACSetPriority(DAC_HANDLE h, int32_t Priority)
{
    return Guard(h, [&](THostConverter* c) { return c->SetPriority(Priority); });
}

DAC_API int32_t DACSetCPU(DAC_HANDLE h, int32_t UseCPU)
{
    return Guard(h, [&](THostConverter* c) { return c->SetCPU(UseCPU); });
}

DAC_API int32_t DACSetTagWriteThrough(DAC_HANDLE h, int32_t TagWriteThrough)
{
    return Guard(h, [&](THostConverter* c) { return c->SetTagWriteThrough(TagWriteThrough); });
}

DAC_API int32_t DACClearDSPList(DAC_HANDLE h)
{
    return Guard(h, [&](THostConverter* c) { return c->ClearDSPList(); });
}

DAC_API int32_t DACAddDSPToList(DAC_HANDLE h, const char16_t* DSP, const char16_t* Settings)
{
    return Guard(h, [&](THostConverter* c) { return c->AddDSPToList(DACInputText(DSP), DACInputText(Settings)); });
}

DAC_API int32_t DACReadDSPList(DAC_HANDLE h, int32_t Index, char16_t* DSP, char16_t* Settings)
{
    return Guard(h, [&](THostConverter* c) { return c->ReadDSPList(Index, DSP, Settings); });
}

DAC_API int32_t DACRemoveFromDSPList(DAC_HANDLE h, int32_t Index)
{
    return Guard(h, [&](THostConverter* c) { return c->RemoveFromDSPList(Index); });
}

DAC_API int32_t DACConvertAudio(DAC_HANDLE h, const char16_t* FromFile, const char16_t* ToFile,
                                const char16_t* Compression, const char16_t* Settings)
{
    return Guard(h, [&](THostConverter* c) {
        return c->ConvertAudio(DACInputText(FromFile), DACInputText(ToFile), DACInputText(Compression),
                               DACInputText(Settings));
    });
}

// The return value is the status and the position comes through the pointer. With a null handle
// *Position is not written, so callers should look at the status first.
DAC_API int32_t DACGetProgress(DAC_HANDLE h, int32_t* Position)
{
    return Guard(h, [&](THostConverter* c) { return c->GetProgress(Position); });
}

// Takes a flag, so one export serves for pausing and for going on; DACSetCancelled has no such
// argument.
DAC_API int32_t DACSetPause(DAC_HANDLE h, int32_t Paused)
{
    return Guard(h, [&](THostConverter* c) { return c->SetPause(Paused); });
}

DAC_API int32_t DACSetCancelled(DAC_HANDLE h)
{
    return Guard(h, [&](THostConverter* c) { return c->SetCancelled(); });
}

DAC_API int32_t DACGetLastInfo(DAC_HANDLE h, char16_t* Info)
{
    return Guard(h, [&](THostConverter* c) { return c->GetLastInfo(Info); });
}

// Guard stores no message when it turns an exception into an error result, so the text read here
// need not belong to that failure.
DAC_API int32_t DACGetLastError(DAC_HANDLE h, char16_t* Error)
{
    return Guard(h, [&](THostConverter* c) { return c->GetLastError(Error); });
}

DAC_API int32_t DACAddIDTagToList(DAC_HANDLE h, const char16_t* Element, const char16_t* Value)
{
    return Guard(h, [&](THostConverter* c) { return c->AddIDTagToList(DACInputText(Element), DACInputText(Value)); });
}

DAC_API int32_t DACClearIDTagList(DAC_HANDLE h)
{
    return Guard(h, [&](THostConverter* c) { return c->ClearIDTagList(); });
}

DAC_API int32_t DACReadIDTagList(DAC_HANDLE h, int32_t Index, char16_t* Element, char16_t* Value)
{
    return Guard(h, [&](THostConverter* c) { return c->ReadIDTagList(Index, Element, Value); });
}

DAC_API int32_t DACRemoveFromIDTagList(DAC_HANDLE h, int32_t Index)
{
    return Guard(h, [&](THostConverter* c) { return c->RemoveFromIDTagList(Index); });
}

// pwfx goes both ways in the block decoder: it brings the wanted channels, bits and rate, and
// returns the format that will be delivered. A failed open answers -1 there, the same value Guard
// gives for an exception.
DAC_API int32_t DADOpenFile(DAC_HANDLE h, const char16_t* FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms)
{
    return Guard(h, [&](THostConverter* c) { return c->DecoderOpenFile(DACInputText(FileName), pwfx, Lengthms); });
}

// The block decoder overwrites *DataBytes with the count delivered, so it must be set to the
// buffer size again before each call: after 1000 bytes came back into a 4096-byte buffer, an
// unchanged variable would ask for just 1000.
DAC_API int32_t DADDecodeBlock(DAC_HANDLE h, void* pData, uint32_t* DataBytes, int32_t* IsLast,
                               int64_t* PositionMiliSec)
{
    return Guard(h, [&](THostConverter* c) { return c->DecodeBlock(pData, DataBytes, IsLast, PositionMiliSec); });
}

// An answer of 0 can mean a null handle or, from the block decoder, that no file is open.
DAC_API int32_t DADSetPosition(DAC_HANDLE h, int64_t PositionMiliSec)
{
    return Guard(h, [&](THostConverter* c) { return c->DecoderSetPosition(PositionMiliSec); });
}

DAC_API int32_t DADCloseFile(DAC_HANDLE h)
{
    return Guard(h, [&](THostConverter* c) { return c->DecoderCloseFile(); });
}

// Comes before DAEEncodeBlock and DAECloseFile, which have no encoder to work with until one has
// been loaded here. pwfx must be filled in by the caller; the block encoder refuses a null one
// with 0.
DAC_API int32_t DAEOpenFile(DAC_HANDLE h, const char16_t* FileName, const char16_t* Codec, const char16_t* Settings,
                            WAVEFORMATEXTENSIBLE* pwfx)
{
    return Guard(h, [&](THostConverter* c) {
        return c->EncoderOpenFile(DACInputText(FileName), DACInputText(Codec), DACInputText(Settings), pwfx);
    });
}

// The block encoder answers 1 whatever the plug-in made of the bytes, and also when no encoder is
// loaded, so this result cannot serve as proof of success.
DAC_API int32_t DAEEncodeBlock(DAC_HANDLE h, void* pData, uint32_t* DataBytes, int32_t* IsLast)
{
    return Guard(h, [&](THostConverter* c) { return c->EncodeBlock(pData, DataBytes, IsLast); });
}

// The outcome of the encoding shows here: 1 when the plug-in ended the conversion, 0 when it
// failed or no encoder was loaded.
DAC_API int32_t DAECloseFile(DAC_HANDLE h)
{
    return Guard(h, [&](THostConverter* c) { return c->EncoderCloseFile(); });
}
}
