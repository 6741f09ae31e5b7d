/* Compiled as C: the plug-in header must be valid C, and these report its records as C sees them. */
#define SX_DECLARE_DECODER_EXPORTS
#define SX_DECLARE_ENCODER_EXPORTS
#define SX_DECLARE_DSP_EXPORTS
#include "PluginAPI.h"

#include <stddef.h>

size_t sx_c_layout(int which)
{
    switch (which) {
    case 0:
        return sizeof(SX_MESSAGE_LOG);
    case 1:
        return sizeof(SX_QUERY);
    case 2:
        return offsetof(SX_QUERY, Block);
    case 3:
        return sizeof(SX_DECODER_REQUEST);
    case 4:
        return offsetof(SX_DECODER_REQUEST, TagBlock);
    case 5:
        return sizeof(SX_DECODER_BLOCK);
    case 6:
        return offsetof(SX_DECODER_BLOCK, IsLast);
    case 7:
        return sizeof(SX_ENCODER_JOB);
    case 8:
        return offsetof(SX_ENCODER_JOB, FormatData);
    case 9:
        return sizeof(SX_ENCODER_BLOCK);
    case 10:
        return offsetof(SX_ENCODER_BLOCK, JobBytes);
    case 11:
        return sizeof(SX_DSP_BLOCK);
    case 12:
        return offsetof(SX_DSP_BLOCK, OutData);
    default:
        return 0;
    }
}

/* Every export, declared through the header, has the pointer type a loader uses. */
#define SX_CHECK_EXPORT(name, result, params)                                                                          \
    _Static_assert(__builtin_types_compatible_p(__typeof__(&name), PFN_SX_##name), #name " matches its pointer type");
SX_DECODER_EXPORTS(SX_CHECK_EXPORT)
SX_ENCODER_EXPORTS(SX_CHECK_EXPORT)
SX_DSP_EXPORTS(SX_CHECK_EXPORT)
