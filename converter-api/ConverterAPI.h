/*
 * The converter interface: the 38 functions that both converter libraries export and the main program loads by
 * name. Plain C so that any library can implement it; every string is NUL-terminated UTF-16.
 *
 * Ownership: an instance handle belongs to the library from DACCreate to DACDestroy. Input strings are copied by
 * the library. Output buffers are allocated, zero-filled and freed by the caller; their capacity is fixed by their
 * class (DAC_CAPACITY_*) and the library never writes more than that, nor a terminator (the zero fill is one).
 *
 * Results: every function but DACCreate answers a signed 32-bit integer, one of DAC_RESULT_*; callers treat any
 * result above 0 as success.
 */
#ifndef QM_CONVERTER_API_H
#define QM_CONVERTER_API_H

#include <stdint.h>

#ifdef __cplusplus
#define DAC_CHAR char16_t
extern "C" {
#else
#include <uchar.h>
#define DAC_CHAR char16_t
#endif

#define DAC_API __attribute__((visibility("default")))

/* Output capacities in bytes, as the caller allocates them. */
#define DAC_CAPACITY_NAME 255
#define DAC_CAPACITY_TEXT 2048
#define DAC_CAPACITY_MESSAGES 100000
#define DAC_CAPACITY_PICTURE 2000000

/* The longest value (in UTF-16 code units) each text capacity holds, leaving room for the caller's terminator. */
#define DAC_MAX_CHARS(capacity_bytes) ((capacity_bytes) / 2 - 1)

#define DAC_RESULT_SUCCESS 1
#define DAC_RESULT_PICTURE_TOO_LARGE 2 /* DACReadIDTag only */
#define DAC_RESULT_NOTHING 0
#define DAC_RESULT_ERROR (-1)

#define DAC_PRIORITY_NORMAL 0
#define DAC_PRIORITY_BELOW_NORMAL 1
#define DAC_PRIORITY_IDLE 2
#define DAC_PRIORITY_ABOVE_NORMAL 3

#define DAC_WAVE_FORMAT_PCM 1

typedef void* DAC_HANDLE; /* an instance, opaque to the caller */
typedef void* DAC_WINDOW; /* a window of the caller's (a QWidget*), pointer-sized */

#pragma pack(push, 1)
typedef struct DAC_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} DAC_GUID;

typedef struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} WAVEFORMATEX;

typedef struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    uint16_t Samples; /* valid bits per sample */
    uint32_t dwChannelMask;
    DAC_GUID SubFormat;
} WAVEFORMATEXTENSIBLE;
#pragma pack(pop)

#ifdef __cplusplus
#define DAC_STATIC_ASSERT static_assert
#else
#define DAC_STATIC_ASSERT _Static_assert
#endif
DAC_STATIC_ASSERT(sizeof(DAC_GUID) == 16, "GUID is 16 bytes");
DAC_STATIC_ASSERT(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEX, nChannels) == 2, "WAVEFORMATEX layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEX, nSamplesPerSec) == 4, "WAVEFORMATEX layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8, "WAVEFORMATEX layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEX, nBlockAlign) == 12, "WAVEFORMATEX layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEX, wBitsPerSample) == 14, "WAVEFORMATEX layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEX, cbSize) == 16, "WAVEFORMATEX layout");
DAC_STATIC_ASSERT(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18, "WAVEFORMATEXTENSIBLE layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20, "WAVEFORMATEXTENSIBLE layout");
DAC_STATIC_ASSERT(__builtin_offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24, "WAVEFORMATEXTENSIBLE layout");

/*
 * The exports. QM_CONVERTER_EXPORTS(X) lists each as X(name, result type, parameter list) so that a loader can
 * declare its function-pointer types and resolve the names from one list.
 */
#define QM_CONVERTER_EXPORTS(X)                                                                                        \
    /* instance */                                                                                                     \
    X(DACCreate, DAC_HANDLE, (void))                                                                                   \
    X(DACDestroy, int32_t, (DAC_HANDLE h))                                                                             \
    /* settings dialogs: only on a thread that runs a window event loop */                                             \
    X(DACShowSettings, int32_t,                                                                                        \
      (DAC_HANDLE h, const DAC_CHAR* Codec, const DAC_CHAR* Settings, DAC_CHAR* RetCodec, DAC_CHAR* RetSettings))      \
    X(DACShowSettingsOnForm, int32_t,                                                                                  \
      (DAC_HANDLE h, const DAC_CHAR* Codec, const DAC_CHAR* Settings, DAC_WINDOW OnForm, int32_t X, int32_t Y))        \
    X(DACRemoveSettings, int32_t, (DAC_HANDLE h, DAC_WINDOW OnForm, DAC_CHAR * RetSettings))                           \
    X(DACShowDSPSettings, int32_t,                                                                                     \
      (DAC_HANDLE h, const DAC_CHAR* DSP, const DAC_CHAR* Settings, DAC_CHAR* RetDSP, DAC_CHAR* RetSettings))          \
    /* enumerations: index 0, 1, 2 ... until the result is not above 0 */                                              \
    X(DACGetEncoder, int32_t, (DAC_HANDLE h, int32_t Index, DAC_CHAR * EncoderName, DAC_CHAR * Extension))             \
    X(DACGetDecoder, int32_t,                                                                                          \
      (DAC_HANDLE h, int32_t Index, DAC_CHAR * DecoderName, DAC_CHAR * Extension, DAC_CHAR * Description))             \
    X(DACGetDSP, int32_t, (DAC_HANDLE h, int32_t Index, DAC_CHAR * DSPName))                                           \
    /* file information and tags */                                                                                    \
    X(DACReadAudioProperties, int32_t,                                                                                 \
      (DAC_HANDLE h, const DAC_CHAR* FileName, WAVEFORMATEX* Wfx, int64_t* Lengthms, int64_t* FileSize, int64_t* bps)) \
    X(DACReadAudioPropStrings, int32_t,                                                                                \
      (DAC_HANDLE h, const DAC_CHAR* FileName, int32_t Index, DAC_CHAR* Element, DAC_CHAR* Value))                     \
    X(DACReadIDTag, int32_t,                                                                                           \
      (DAC_HANDLE h, const DAC_CHAR* FileName, int32_t Index, DAC_CHAR* Element, DAC_CHAR* Value, uint8_t* Data,       \
       int64_t* DataLen))                                                                                              \
    X(DACWriteIDTag, int32_t,                                                                                          \
      (DAC_HANDLE h, const DAC_CHAR* FileName, const DAC_CHAR* Element, const DAC_CHAR* Value, const uint8_t* Data,    \
       int64_t* DataLen))                                                                                              \
    X(DACDeleteIDTag, int32_t, (DAC_HANDLE h, const DAC_CHAR* FileName, const DAC_CHAR* Elements))                     \
    /* conversion */                                                                                                   \
    X(DACSetPriority, int32_t, (DAC_HANDLE h, int32_t Priority))                                                       \
    X(DACSetCPU, int32_t, (DAC_HANDLE h, int32_t UseCPU))                                                              \
    X(DACSetTagWriteThrough, int32_t, (DAC_HANDLE h, int32_t TagWriteThrough))                                         \
    X(DACClearDSPList, int32_t, (DAC_HANDLE h))                                                                        \
    X(DACAddDSPToList, int32_t, (DAC_HANDLE h, const DAC_CHAR* DSP, const DAC_CHAR* Settings))                         \
    X(DACReadDSPList, int32_t, (DAC_HANDLE h, int32_t Index, DAC_CHAR * DSP, DAC_CHAR * Settings))                     \
    X(DACRemoveFromDSPList, int32_t, (DAC_HANDLE h, int32_t Index))                                                    \
    X(DACConvertAudio, int32_t,                                                                                        \
      (DAC_HANDLE h, const DAC_CHAR* FromFile, const DAC_CHAR* ToFile, const DAC_CHAR* Compression,                    \
       const DAC_CHAR* Settings))                                                                                      \
    X(DACGetProgress, int32_t, (DAC_HANDLE h, int32_t * Position))                                                     \
    X(DACSetPause, int32_t, (DAC_HANDLE h, int32_t Paused))                                                            \
    X(DACSetCancelled, int32_t, (DAC_HANDLE h))                                                                        \
    X(DACGetLastInfo, int32_t, (DAC_HANDLE h, DAC_CHAR * Info))                                                        \
    X(DACGetLastError, int32_t, (DAC_HANDLE h, DAC_CHAR * Error))                                                      \
    /* tag list */                                                                                                     \
    X(DACAddIDTagToList, int32_t, (DAC_HANDLE h, const DAC_CHAR* Element, const DAC_CHAR* Value))                      \
    X(DACClearIDTagList, int32_t, (DAC_HANDLE h))                                                                      \
    X(DACReadIDTagList, int32_t, (DAC_HANDLE h, int32_t Index, DAC_CHAR * Element, DAC_CHAR * Value))                  \
    X(DACRemoveFromIDTagList, int32_t, (DAC_HANDLE h, int32_t Index))                                                  \
    /* block decoder */                                                                                                \
    X(DADOpenFile, int32_t, (DAC_HANDLE h, const DAC_CHAR* FileName, WAVEFORMATEXTENSIBLE* pwfx, int64_t* Lengthms))   \
    X(DADDecodeBlock, int32_t,                                                                                         \
      (DAC_HANDLE h, void* pData, uint32_t* DataBytes, int32_t* IsLast, int64_t* PositionMiliSec))                     \
    X(DADSetPosition, int32_t, (DAC_HANDLE h, int64_t PositionMiliSec))                                                \
    X(DADCloseFile, int32_t, (DAC_HANDLE h))                                                                           \
    /* block encoder */                                                                                                \
    X(DAEOpenFile, int32_t,                                                                                            \
      (DAC_HANDLE h, const DAC_CHAR* FileName, const DAC_CHAR* Codec, const DAC_CHAR* Settings,                        \
       WAVEFORMATEXTENSIBLE* pwfx))                                                                                    \
    X(DAEEncodeBlock, int32_t, (DAC_HANDLE h, void* pData, uint32_t* DataBytes, int32_t* IsLast))                      \
    X(DAECloseFile, int32_t, (DAC_HANDLE h))

#define QM_DECLARE_CONVERTER_EXPORT(name, result, params) DAC_API result name params;
QM_CONVERTER_EXPORTS(QM_DECLARE_CONVERTER_EXPORT)
#undef QM_DECLARE_CONVERTER_EXPORT

#define QM_DECLARE_CONVERTER_POINTER(name, result, params) typedef result(*PFN_##name) params;
QM_CONVERTER_EXPORTS(QM_DECLARE_CONVERTER_POINTER)
#undef QM_DECLARE_CONVERTER_POINTER

#ifdef __cplusplus
}
#endif

#endif
