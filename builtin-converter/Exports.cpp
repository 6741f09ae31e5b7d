// The exported converter interface of the built-in library. Each export forwards to the instance behind the
// handle; nothing thrown ever crosses the interface: every export answers its error result instead.

#include "BuiltinConverter.h"
#include "ConverterAPI.h"
#include "ConverterOutput.h"
#include "ExportGuard.h"

#include <utility>

namespace {

// Turns the opaque handle back into the object that DACCreate allocated. The cast is unchecked, so
// the handle must come from DACCreate and must not have been destroyed. DACDestroy is its one user
// here; the guarded exports hand the raw handle to DACGuardedCall, which is told the type.
TBuiltinConverter* Instance(DAC_HANDLE h)
{
    return static_cast<TBuiltinConverter*>(h);
}

// Runs the call on a live handle; a null handle, or anything thrown, gives the export's failure result.
template <class F> int32_t Guard(DAC_HANDLE h, int32_t failure, F&& call) noexcept
{
    // The failure value is given twice, for a null handle and for an exception, so the caller
    // cannot tell the two apart. For example, DACGetProgress with a null handle answers
    // DAC_RESULT_ERROR; the lambda never runs and Position keeps its old value.
    return DACGuardedCall<TBuiltinConverter>(h, failure, failure, std::forward<F>(call));
}

} // namespace

extern "C" {

DAC_API DAC_HANDLE DACCreate(void)
{
    // Allocation and construction both happen inside the guard, so running out of memory or a
    // throwing constructor gives a null handle. The caller owns the result and has to pass it to
    // DACDestroy once.
    return DACGuarded<DAC_HANDLE>(nullptr, [] { return new TBuiltinConverter; });
}

DAC_API int32_t DACDestroy(DAC_HANDLE h)
{
    return DACGuarded<int32_t>(DAC_RESULT_SUCCESS, [&] {
        // Deleting a null pointer does nothing, so a null handle counts as success here, unlike in
        // the exports that go through Guard. The handle is dead afterwards and must not be passed
        // to any export again.
        delete Instance(h);
        return DAC_RESULT_SUCCESS;
    });
}

DAC_API int32_t DACShowSettings(DAC_HANDLE h, const char16_t* Codec, const char16_t* Settings, char16_t* RetCodec,
                                char16_t* RetSettings)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) {
        // The incoming strings are converted inside the lambda, so an exception during conversion
        // is caught as well. RetCodec and RetSettings go through as raw pointers without a length,
        // so the caller must provide room for what the instance writes.
        return i->DACShowSettings(DACInputText(Codec), DACInputText(Settings), RetCodec, RetSettings);
    });
}

DAC_API int32_t DACShowSettingsOnForm(DAC_HANDLE h, const char16_t* Codec, const char16_t* Settings, DAC_WINDOW OnForm,
                                      int32_t X, int32_t Y)
{
    // The failure result is DAC_RESULT_NOTHING here and DAC_RESULT_ERROR in DACShowSettings. The
    // value is chosen per export and callers see it, so keep it when changing a body.
    return Guard(h, DAC_RESULT_NOTHING, [&](TBuiltinConverter* i) {
        return i->DACShowSettingsOnForm(DACInputText(Codec), DACInputText(Settings), OnForm, X, Y);
    });
}

DAC_API int32_t DACRemoveSettings(DAC_HANDLE h, DAC_WINDOW OnForm, char16_t* RetSettings)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACRemoveSettings(OnForm, RetSettings); });
}

DAC_API int32_t DACShowDSPSettings(DAC_HANDLE h, const char16_t*, const char16_t*, char16_t*, char16_t*)
{
    // The codec and settings strings and both output buffers are ignored, but a live handle is
    // still needed to reach the instance.
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACShowDSPSettings(); });
}

DAC_API int32_t DACGetEncoder(DAC_HANDLE h, int32_t Index, char16_t* EncoderName, char16_t* Extension)
{
    return Guard(h, DAC_RESULT_ERROR,
                 [&](TBuiltinConverter* i) { return i->DACGetEncoder(Index, EncoderName, Extension); });
}

DAC_API int32_t DACGetDecoder(DAC_HANDLE h, int32_t Index, char16_t* DecoderName, char16_t* Extension,
                              char16_t* Description)
{
    return Guard(h, DAC_RESULT_ERROR,
                 [&](TBuiltinConverter* i) { return i->DACGetDecoder(Index, DecoderName, Extension, Description); });
}

DAC_API int32_t DACGetDSP(DAC_HANDLE, int32_t, char16_t*)
{
    // A fixed answer: neither the handle nor the buffer is looked at, so there is nothing to
    // guard. The other exports that return an error outright work the same way and leave their
    // output arguments as they were.
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACReadAudioProperties(DAC_HANDLE h, const char16_t* FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms,
                                       int64_t* FileSize, int64_t* bps)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) {
        return i->DACReadAudioProperties(DACInputText(FileName), Wfx, Lengthms, FileSize, bps);
    });
}

DAC_API int32_t DACReadAudioPropStrings(DAC_HANDLE, const char16_t*, int32_t, char16_t*, char16_t*)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACReadIDTag(DAC_HANDLE h, const char16_t* FileName, int32_t Index, char16_t* Element, char16_t* Value,
                             uint8_t* Data, int64_t* DataLen)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) {
        return i->DACReadIDTag(DACInputText(FileName), Index, Element, Value, Data, DataLen);
    });
}

DAC_API int32_t DACWriteIDTag(DAC_HANDLE h, const char16_t* FileName, const char16_t* Element, const char16_t* Value,
                              const uint8_t* Data, int64_t* DataLen)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) {
        // The three texts are converted, while Data and DataLen pass through untouched. DataLen is
        // a pointer even though this call writes a tag, so the length is read through it and not
        // from the argument itself.
        return i->DACWriteIDTag(DACInputText(FileName), DACInputText(Element), DACInputText(Value), Data, DataLen);
    });
}

DAC_API int32_t DACDeleteIDTag(DAC_HANDLE h, const char16_t* FileName, const char16_t* Elements)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) {
        return i->DACDeleteIDTag(DACInputText(FileName), DACInputText(Elements));
    });
}

DAC_API int32_t DACSetPriority(DAC_HANDLE h, int32_t Priority)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACSetPriority(Priority); });
}

DAC_API int32_t DACSetCPU(DAC_HANDLE, int32_t)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACSetTagWriteThrough(DAC_HANDLE h, int32_t TagWriteThrough)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACSetTagWriteThrough(TagWriteThrough); });
}

DAC_API int32_t DACClearDSPList(DAC_HANDLE)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACAddDSPToList(DAC_HANDLE, const char16_t*, const char16_t*)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACReadDSPList(DAC_HANDLE, int32_t, char16_t*, char16_t*)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACRemoveFromDSPList(DAC_HANDLE, int32_t)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACConvertAudio(DAC_HANDLE h, const char16_t* FromFile, const char16_t* ToFile,
                                const char16_t* Compression, const char16_t* Settings)
{
    return Guard(h, DAC_RESULT_NOTHING, [&](TBuiltinConverter* i) {
        // The guard covers only what is thrown during this call on the caller's thread. Errors met
        // on the conversion's own thread are collected in TConversionShared, so the result here
        // does not report them.
        return i->DACConvertAudio(DACInputText(FromFile), DACInputText(ToFile), DACInputText(Compression),
                                  DACInputText(Settings));
    });
}

DAC_API int32_t DACGetProgress(DAC_HANDLE h, int32_t* Position)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACGetProgress(Position); });
}

DAC_API int32_t DACSetPause(DAC_HANDLE h, int32_t Paused)
{
    return Guard(h, DAC_RESULT_NOTHING, [&](TBuiltinConverter* i) { return i->DACSetPause(Paused); });
}

DAC_API int32_t DACSetCancelled(DAC_HANDLE h)
{
    // Cancelling a running conversion is a request: its thread sees a flag and ends by itself. A
    // return from this call therefore does not prove that the conversion is over or its
    // destination file removed.
    return Guard(h, DAC_RESULT_NOTHING, [&](TBuiltinConverter* i) { return i->DACSetCancelled(); });
}

DAC_API int32_t DACGetLastInfo(DAC_HANDLE h, char16_t* Info)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACGetLastInfo(Info); });
}

DAC_API int32_t DACGetLastError(DAC_HANDLE h, char16_t* Error)
{
    return Guard(h, DAC_RESULT_ERROR, [&](TBuiltinConverter* i) { return i->DACGetLastError(Error); });
}

DAC_API int32_t DACAddIDTagToList(DAC_HANDLE, const char16_t*, const char16_t*)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACClearIDTagList(DAC_HANDLE)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACReadIDTagList(DAC_HANDLE, int32_t, char16_t*, char16_t*)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DACRemoveFromIDTagList(DAC_HANDLE, int32_t)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DADOpenFile(DAC_HANDLE h, const char16_t* FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms)
{
    // The DAD exports carry no file identifier, only the handle. What is opened here is what
    // DADDecodeBlock, DADSetPosition and DADCloseFile work on afterwards, so they must be given
    // the same handle.
    return Guard(h, DAC_RESULT_NOTHING,
                 [&](TBuiltinConverter* i) { return i->DADOpenFile(DACInputText(FileName), pwfx, Lengthms); });
}

DAC_API int32_t DADDecodeBlock(DAC_HANDLE h, void* pData, uint32_t* DataBytes, int32_t* IsLast,
                               int64_t* PositionMiliSec)
{
    return Guard(h, DAC_RESULT_NOTHING,
                 [&](TBuiltinConverter* i) { return i->DADDecodeBlock(pData, DataBytes, IsLast, PositionMiliSec); });
}

DAC_API int32_t DADSetPosition(DAC_HANDLE h, int64_t PositionMiliSec)
{
    return Guard(h, DAC_RESULT_NOTHING, [&](TBuiltinConverter* i) { return i->DADSetPosition(PositionMiliSec); });
}

DAC_API int32_t DADCloseFile(DAC_HANDLE h)
{
    return Guard(h, DAC_RESULT_NOTHING, [&](TBuiltinConverter* i) { return i->DADCloseFile(); });
}

DAC_API int32_t DAEOpenFile(DAC_HANDLE, const char16_t*, const char16_t*, const char16_t*, WAVEFORMATEXTENSIBLE*)
{
    // The DAE exports refuse block-wise encoding; in this library encoding runs through
    // DACConvertAudio. DAEEncodeBlock leaves its byte count and last flag unchanged, so a caller
    // has to test the result, not those values, to end a loop.
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DAEEncodeBlock(DAC_HANDLE, void*, uint32_t*, int32_t*)
{
    return DAC_RESULT_ERROR;
}

DAC_API int32_t DAECloseFile(DAC_HANDLE)
{
    return DAC_RESULT_ERROR;
}
}
