/*
 * The plug-in interface of the converter suite: three families of plug-in modules (decoders in "decoder/",
 * encoders in "encoder/", sound processors in "DSPs/", each a NAME.so whose icon is NAME.png beside it) and the
 * records they exchange with a host.
 * Plain C, so that any host can load them with dlopen/dlsym; every text is NUL-terminated UTF-16 (char16_t).
 *
 * A module is usable only when it exports every name of its family (SX_DECODER_EXPORTS, SX_ENCODER_EXPORTS,
 * SX_DSP_EXPORTS). An instance is an opaque 64-bit value, 0 meaning failure; the module owns it from its family's
 * create function to its destroy function. Calls on one instance never overlap: the host serialises them.
 * Separate instances are independent and may be used on different threads at once.
 *
 * Ownership: records and the texts the host points to belong to the host and are only read during the call. A
 * pointer a plug-in stores into a record or returns (extension and description texts, tag blocks, decoded bytes,
 * settings texts) belongs to the instance and stays valid until the next call on that instance that can change
 * it, or until the instance is destroyed; the host copies what it keeps.
 *
 * Results: functions answering int32_t return non-zero on success and 0 on failure. Nothing thrown ever leaves a
 * module; a failure is also written as an error line to the instance's message log.
 */
#ifndef QM_SX_PLUGIN_API_H
#define QM_SX_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#include "ConverterAPI.h" /* WAVEFORMATEX, WAVEFORMATEXTENSIBLE */

#ifdef __cplusplus
extern "C" {
#define SX_STATIC_ASSERT static_assert
#else
#define SX_STATIC_ASSERT _Static_assert
#endif

#define SX_API __attribute__((visibility("default")))

typedef char16_t SX_CHAR;
typedef uint64_t SX_INSTANCE; /* 0 = none */
typedef void* SX_WINDOW;      /* a host window: a QWidget* */

#define SX_WAVE_FORMAT_PCM 1
#define SX_WAVE_FORMAT_IEEE_FLOAT 3
#define SX_WAVE_FORMAT_EXTENSIBLE 0xFFFE

/*
 * Message log: where an instance writes its information, error and trace lines. Three write handles, in this
 * order: error sink, information sink, trace file. They are file descriptors the host keeps open for as long as
 * any instance created with the record lives; a value of 0 or below means that nothing is written there (0 is
 * standard input, never a write end, so a zero-filled record writes nothing). A line is UTF-16 little-endian
 * text ended by CR LF, written with one write() so that lines of different threads never interleave; an error
 * line carries "  [context]" before the CR LF when it has a context. Plug-ins copy the record at create time.
 */
typedef struct SX_MESSAGE_LOG {
    int32_t ErrorFd;
    int32_t InfoFd;
    int32_t TraceFd;
} SX_MESSAGE_LOG;
SX_STATIC_ASSERT(sizeof(SX_MESSAGE_LOG) == 12, "message log record is 12 bytes");
SX_STATIC_ASSERT(offsetof(SX_MESSAGE_LOG, InfoFd) == 4, "message log layout");
SX_STATIC_ASSERT(offsetof(SX_MESSAGE_LOG, TraceFd) == 8, "message log layout");

#pragma pack(push, 1)

/*
 * Query record of Get, ENC_Get, DSP_Get, Set and ENC_Set, DSP_Set (56 bytes; the host zeroes it before each
 * call). Get "Decodes": index in, extension (with its leading dot, lower case) and description out. ENC_Get
 * "Extension": the extension of the files the encoder writes out; the index is not used. For Set "IDTags" the
 * same record carries the tag block (see Set below).
 */
typedef struct SX_QUERY {
    uint32_t Index;             /* 0: the entry asked for, from 0 */
    uint32_t ByteCount;         /* 4: Set "IDTags": the tag block's byte count */
    uint8_t Reserved8[16];      /* 8 */
    const SX_CHAR* Extension;   /* 24: set by the plug-in; Set "IDTags": the file path, set by the host */
    const SX_CHAR* Description; /* 32: set by decoder plug-ins */
    uint8_t Reserved40[8];      /* 40 */
    const uint8_t* Block;       /* 48: Set "IDTags": the tag block, set by the host */
} SX_QUERY;
SX_STATIC_ASSERT(sizeof(SX_QUERY) == 56, "query record is 56 bytes");
SX_STATIC_ASSERT(offsetof(SX_QUERY, ByteCount) == 4, "query record layout");
SX_STATIC_ASSERT(offsetof(SX_QUERY, Extension) == 24, "query record layout");
SX_STATIC_ASSERT(offsetof(SX_QUERY, Description) == 32, "query record layout");
SX_STATIC_ASSERT(offsetof(SX_QUERY, Block) == 48, "query record layout");

/*
 * Tag block, the form in which decoders deliver and accept tags and property texts (little-endian):
 *   uint32 count; then per entry: uint32 size (bytes of the entry including this field), the element name
 *   (UTF-16, NUL-terminated), the value (UTF-16, NUL-terminated), then payload bytes to the end of the entry
 *   (a picture; empty for a text). Entries start at any byte offset: read their fields with memcpy.
 * Element names of the suite's decoders: "Title", "Artist", "Album", "Album artist", "Year", "Genre", "Track",
 * "Disc", "Comments", "Composer" and the like for the common fields, the container's own key for any other
 * ("REPLAYGAIN_TRACK_GAIN"); a picture's element is its description, or "Album art" when it has none, with an
 * empty value. Names compare without regard to letter case.
 */

/* Decoder request record of Open (96 bytes). The host fills Path and Mode, the plug-in the rest. */
#define SX_OPEN_DECODE 1      /* open for DecodeBlock: format, bit rate, length and size */
#define SX_OPEN_INFORMATION 4 /* format, bit rate, length and size only */
#define SX_OPEN_TAGS 8        /* the file's tags as a tag block (pictures as payload) */
#define SX_OPEN_PROPERTIES 16 /* audio property texts as a tag block (no payload) */
typedef struct SX_DECODER_REQUEST {
    const SX_CHAR* Path;         /* 0 */
    uint32_t Mode;               /* 8: one of SX_OPEN_* */
    WAVEFORMATEXTENSIBLE Format; /* 12: the native format DecodeBlock delivers (PCM or IEEE float) */
    uint32_t BitsPerSecond;      /* 52 */
    int64_t LengthMs;            /* 56 */
    int64_t FileSize;            /* 64 */
    uint8_t Reserved72[8];       /* 72 */
    const uint8_t* TagBlock;     /* 80: modes 8 and 16 */
    uint32_t TagBlockBytes;      /* 88 */
    uint8_t Reserved92[4];       /* 92 */
} SX_DECODER_REQUEST;
SX_STATIC_ASSERT(sizeof(SX_DECODER_REQUEST) == 96, "decoder request record is 96 bytes");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, Mode) == 8, "decoder request layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, Format) == 12, "decoder request layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, BitsPerSecond) == 52, "decoder request layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, LengthMs) == 56, "decoder request layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, FileSize) == 64, "decoder request layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, TagBlock) == 80, "decoder request layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_REQUEST, TagBlockBytes) == 88, "decoder request layout");

/* Decoder block record of DecodeBlock (96 bytes), filled by the plug-in. */
typedef struct SX_DECODER_BLOCK {
    const uint8_t* Data;    /* 0: decoded bytes in the native format, whole sample frames */
    uint32_t ByteCount;     /* 8 */
    uint8_t Reserved12[68]; /* 12 */
    uint64_t HostValue;     /* 80: kept by the host, never interpreted by the plug-in */
    uint32_t IsLast;        /* 88: non-zero with the last block of the stream */
    uint8_t Reserved92[4];  /* 92 */
} SX_DECODER_BLOCK;
SX_STATIC_ASSERT(sizeof(SX_DECODER_BLOCK) == 96, "decoder block record is 96 bytes");
SX_STATIC_ASSERT(offsetof(SX_DECODER_BLOCK, ByteCount) == 8, "decoder block layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_BLOCK, HostValue) == 80, "decoder block layout");
SX_STATIC_ASSERT(offsetof(SX_DECODER_BLOCK, IsLast) == 88, "decoder block layout");

/*
 * Encoder job record (128 bytes): ENC_BeginConversion, ENC_EndConversion, the decoder's Close, and the DSP
 * family's conversion calls. Format points at FormatData inside the same record.
 */
typedef struct SX_ENCODER_JOB {
    uint8_t Reserved0[8];            /* 0 */
    const SX_CHAR* Path;             /* 8: destination file */
    const SX_CHAR* Settings;         /* 16: settings text */
    WAVEFORMATEXTENSIBLE* Format;    /* 24: points at FormatData */
    uint8_t Reserved32[28];          /* 32 */
    WAVEFORMATEXTENSIBLE FormatData; /* 60: the audio to be encoded */
    uint8_t Reserved100[28];         /* 100 */
} SX_ENCODER_JOB;
SX_STATIC_ASSERT(sizeof(SX_ENCODER_JOB) == 128, "encoder job record is 128 bytes");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_JOB, Path) == 8, "encoder job layout");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_JOB, Settings) == 16, "encoder job layout");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_JOB, Format) == 24, "encoder job layout");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_JOB, FormatData) == 60, "encoder job layout");

/* Encoder block record of ENC_EncodeBlock (96 bytes). */
typedef struct SX_ENCODER_BLOCK {
    const uint8_t* Data;   /* 0: audio bytes in the job's format, whole sample frames */
    uint32_t ByteCount;    /* 8 */
    uint8_t JobBytes[68];  /* 12: copy of encoder job record bytes 60 to 127 (the format first) */
    uint8_t Reserved80[8]; /* 80 */
    uint32_t IsLast;       /* 88: non-zero with the last block */
    uint8_t Reserved92[4]; /* 92 */
} SX_ENCODER_BLOCK;
SX_STATIC_ASSERT(sizeof(SX_ENCODER_BLOCK) == 96, "encoder block record is 96 bytes");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_BLOCK, ByteCount) == 8, "encoder block layout");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_BLOCK, JobBytes) == 12, "encoder block layout");
SX_STATIC_ASSERT(offsetof(SX_ENCODER_BLOCK, IsLast) == 88, "encoder block layout");

/*
 * DSP block record of DSP_PassAudioBlock and DSP_PassNonLive (96 bytes). Audio between DSPs is always 32-bit
 * float, interleaved, in the format the chain agreed on at DSP_BeginConversion.
 */
typedef struct SX_DSP_BLOCK {
    const uint8_t* Data;         /* 0: input frames, set by the host */
    uint32_t ByteCount;          /* 8 */
    WAVEFORMATEXTENSIBLE Format; /* 12: the input's format, set by the host */
    uint8_t Reserved52[4];       /* 52 */
    const uint8_t* OutData;      /* 56: DSP_PassAudioBlock: output frames, set by the plug-in */
    uint32_t OutByteCount;       /* 64 */
    uint8_t Reserved68[20];      /* 68 */
    uint32_t IsLast;             /* 88: non-zero with the last block; the plug-in then also gives out its tail */
    uint8_t Reserved92[4];       /* 92 */
} SX_DSP_BLOCK;
SX_STATIC_ASSERT(sizeof(SX_DSP_BLOCK) == 96, "DSP block record is 96 bytes");
SX_STATIC_ASSERT(offsetof(SX_DSP_BLOCK, Format) == 12, "DSP block layout");
SX_STATIC_ASSERT(offsetof(SX_DSP_BLOCK, OutData) == 56, "DSP block layout");
SX_STATIC_ASSERT(offsetof(SX_DSP_BLOCK, OutByteCount) == 64, "DSP block layout");
SX_STATIC_ASSERT(offsetof(SX_DSP_BLOCK, IsLast) == 88, "DSP block layout");

#pragma pack(pop)

/*
 * Decoder family.
 *   Create(log): a new instance writing to the message log, 0 on failure.
 *   Destroy(instance): frees it, closing any open stream. Always 1.
 *   Get(instance, "Decodes", query): entry query->Index of the extensions the decoder reads: extension and
 *     description set, non-zero; 0 past the last entry. Any other name answers 0.
 *   Set(instance, "IDTags", query): writes the tag block (query->Block, query->ByteCount bytes) into the file
 *     query->Extension points at (a path): an entry with a value replaces every value of its element, an entry
 *     with payload replaces the pictures, an entry with an empty value and no payload removes the element.
 *     Non-zero when the file was written; 0 for a file the decoder does not read as audio, which is left
 *     untouched. Any other name answers 0.
 *   Open(instance, request): mode 1 opens the file for DecodeBlock and fills format, bit rate, length and size;
 *     mode 4 fills the same without keeping the file open; mode 8 sets the tag block of the file's tags (0 when
 *     the file cannot be read; an empty block of count 0 when it has none); mode 16 sets a tag block of property
 *     texts ("Codec", "Sample rate", ...). Non-zero on success.
 *   Close(instance, job): closes the decoding stream; the job record is passed as the host holds it and is not
 *     read. Non-zero when a stream was open.
 *   DecodeBlock(instance, block): the next decoded bytes; non-zero with data or with IsLast set, 0 on a decoding
 *     error (the host then ends the stream).
 *   SetPosition(instance, frame): repositions the stream to the sample frame (past the end: the next block is the
 *     last, and empty); non-zero on success.
 *   DeleteATag(instance, path, elements): removes the named elements (names separated by ";" or line breaks,
 *     compared without regard to letter case; "Album art" or a picture's description removes the pictures)
 *     from the file, or every tag and picture when the text is empty. Non-zero on success; like Set, only for
 *     files the decoder reads as audio.
 */
#define SX_DECODER_EXPORTS(X)                                                                                          \
    X(Create, SX_INSTANCE, (const SX_MESSAGE_LOG* log))                                                                \
    X(Destroy, int32_t, (SX_INSTANCE instance))                                                                        \
    X(Get, int32_t, (SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query))                                      \
    X(Set, int32_t, (SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query))                                      \
    X(Open, int32_t, (SX_INSTANCE instance, SX_DECODER_REQUEST * request))                                             \
    X(Close, int32_t, (SX_INSTANCE instance, SX_ENCODER_JOB * job))                                                    \
    X(DecodeBlock, int32_t, (SX_INSTANCE instance, SX_DECODER_BLOCK * block))                                          \
    X(SetPosition, int32_t, (SX_INSTANCE instance, int64_t frame))                                                     \
    X(DeleteATag, int32_t, (SX_INSTANCE instance, const SX_CHAR* path, const SX_CHAR* elements))

/*
 * Encoder family. The encoder's name is its module's file title ("encoder/FLAC.so" is "FLAC").
 *   ENC_Create(log), ENC_Destroy(instance): as for decoders.
 *   ENC_Get(instance, "Extension", query): sets the extension of the files it writes (".flac"); non-zero.
 *     ENC_Get(instance, "Settings", query): sets query->Extension to the settings text the instance holds (the
 *     panel's current text while a panel is shown, else the last text given); non-zero. Other names answer 0.
 *   ENC_Set(instance, "Settings", query): query->Extension points at a settings text that the instance takes as
 *     its own (a shown panel shows it); non-zero when the text is valid for this encoder, 0 (and an error line)
 *     when it is not, leaving the held text as it was. Other names answer 0.
 *   ENC_ShowConfigBit(instance, parent, x, y, settings): embeds the encoder's settings panel in the host window
 *     at x, y, showing the settings text; non-zero when shown. Only on the thread that runs the host's windows.
 *   ENC_RemoveConfigBit(instance, parent, pass1, pass2): takes the panel out of the window and answers its
 *     settings text (never null; the instance's held text when no panel was shown). pass1 and pass2 are the
 *     host's own values, passed through and not read.
 *   ENC_BeginConversion(instance, job): creates the destination file for audio in the job's format with the
 *     job's settings text (empty: the encoder's defaults); non-zero when open.
 *   ENC_EncodeBlock(instance, block): encodes the block's bytes; non-zero when consumed.
 *   ENC_EndConversion(instance, job, abandon): *abandon 0 finishes and closes the file, non-zero stops and
 *     removes the unfinished file (a cancelled conversion). Non-zero when closed (or removed).
 */
#define SX_ENCODER_EXPORTS(X)                                                                                          \
    X(ENC_Create, SX_INSTANCE, (const SX_MESSAGE_LOG* log))                                                            \
    X(ENC_Destroy, int32_t, (SX_INSTANCE instance))                                                                    \
    X(ENC_Get, int32_t, (SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query))                                  \
    X(ENC_Set, int32_t, (SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query))                                  \
    X(ENC_ShowConfigBit, int32_t,                                                                                      \
      (SX_INSTANCE instance, SX_WINDOW parent, int32_t x, int32_t y, const SX_CHAR* settings))                         \
    X(ENC_RemoveConfigBit, const SX_CHAR*, (SX_INSTANCE instance, SX_WINDOW parent, intptr_t pass1, intptr_t pass2))   \
    X(ENC_BeginConversion, int32_t, (SX_INSTANCE instance, SX_ENCODER_JOB * job))                                      \
    X(ENC_EndConversion, int32_t, (SX_INSTANCE instance, SX_ENCODER_JOB * job, int32_t * abandon))                     \
    X(ENC_EncodeBlock, int32_t, (SX_INSTANCE instance, SX_ENCODER_BLOCK * block))

/*
 * DSP family. The DSP's name is its module's file title; its settings text is "key=value" pairs joined by ";".
 * Order of one conversion: DSP_Set "Settings", DSP_BeginConversion, DSP_PassAudioBlock for every block (the last
 * with IsLast), DSP_PassNonLive for every block the encoder received, DSP_EndConversion, and once the encoder has
 * closed the destination file, DSP_AfterConversion.
 *   DSP_Create(log), DSP_Destroy(instance): as for decoders.
 *   DSP_Get(instance, "Settings", query): sets query->Extension to the settings text the instance holds;
 *     DSP_Get(instance, "Name", query): sets query->Description to the name people see. Non-zero; other names 0.
 *   DSP_Set(instance, "Settings", query): query->Extension points at a settings text the instance takes; non-zero
 *     when valid, else 0 with an error line and the held text unchanged. Other names answer 0.
 *   DSP_ShowConfigBit, DSP_RemoveConfigBit: as for encoders.
 *   DSP_BeginConversion(instance, job): job->FormatData holds the incoming format (32-bit float); the plug-in
 *     rewrites it in place to the format it will give out (another rate, another channel count) and prepares
 *     its state; job->Path is the destination file. Non-zero when the DSP can process that format.
 *   DSP_PassAudioBlock(instance, block): processes the input frames and sets OutData/OutByteCount to its output
 *     (may be empty; with IsLast it includes everything held back). Non-zero on success.
 *   DSP_PassNonLive(instance, block): shows the DSP a block of the audio as the encoder received it, after the
 *     whole chain, for measurement only: nothing is changed and no output is given. Non-zero on success.
 *   DSP_EndConversion(instance, job, abandon): ends the conversion's processing; *abandon non-zero when the
 *     conversion was cancelled or failed. Non-zero.
 *   DSP_AfterConversion(instance, job): the destination file job->Path is complete and closed; a DSP that writes
 *     results into it (loudness tags) does so now. Non-zero on success or when there is nothing to do.
 */
#define SX_DSP_EXPORTS(X)                                                                                              \
    X(DSP_Create, SX_INSTANCE, (const SX_MESSAGE_LOG* log))                                                            \
    X(DSP_Destroy, int32_t, (SX_INSTANCE instance))                                                                    \
    X(DSP_Get, int32_t, (SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query))                                  \
    X(DSP_Set, int32_t, (SX_INSTANCE instance, const SX_CHAR* name, SX_QUERY* query))                                  \
    X(DSP_ShowConfigBit, int32_t,                                                                                      \
      (SX_INSTANCE instance, SX_WINDOW parent, int32_t x, int32_t y, const SX_CHAR* settings))                         \
    X(DSP_RemoveConfigBit, const SX_CHAR*, (SX_INSTANCE instance, SX_WINDOW parent, intptr_t pass1, intptr_t pass2))   \
    X(DSP_BeginConversion, int32_t, (SX_INSTANCE instance, SX_ENCODER_JOB * job))                                      \
    X(DSP_EndConversion, int32_t, (SX_INSTANCE instance, SX_ENCODER_JOB * job, int32_t * abandon))                     \
    X(DSP_PassAudioBlock, int32_t, (SX_INSTANCE instance, SX_DSP_BLOCK * block))                                       \
    X(DSP_PassNonLive, int32_t, (SX_INSTANCE instance, SX_DSP_BLOCK * block))                                          \
    X(DSP_AfterConversion, int32_t, (SX_INSTANCE instance, SX_ENCODER_JOB * job))

#define SX_DECLARE_POINTER(name, result, params) typedef result(*PFN_SX_##name) params;
SX_DECODER_EXPORTS(SX_DECLARE_POINTER)
SX_ENCODER_EXPORTS(SX_DECLARE_POINTER)
SX_DSP_EXPORTS(SX_DECLARE_POINTER)
#undef SX_DECLARE_POINTER

/*
 * A module declares its own family's exports by defining SX_DECLARE_DECODER_EXPORTS, SX_DECLARE_ENCODER_EXPORTS
 * or SX_DECLARE_DSP_EXPORTS before including this header; hosts declare none (the decoder names are too plain
 * to be global declarations in a host).
 */
#define SX_DECLARE_EXPORT(name, result, params) SX_API result name params;
#ifdef SX_DECLARE_DECODER_EXPORTS
SX_DECODER_EXPORTS(SX_DECLARE_EXPORT)
#endif
#ifdef SX_DECLARE_ENCODER_EXPORTS
SX_ENCODER_EXPORTS(SX_DECLARE_EXPORT)
#endif
#ifdef SX_DECLARE_DSP_EXPORTS
SX_DSP_EXPORTS(SX_DECLARE_EXPORT)
#endif
#undef SX_DECLARE_EXPORT

#ifdef __cplusplus
}
#endif

#endif
