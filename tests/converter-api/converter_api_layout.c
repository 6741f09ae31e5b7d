/* Compiled as C: the interface header must be valid C, and these report its layout as C sees it. */
#include "ConverterAPI.h"

#include <stddef.h>

size_t qm_c_layout(int which)
{
    switch (which) {
    case 0:
        return sizeof(WAVEFORMATEX);
    case 1:
        return sizeof(WAVEFORMATEXTENSIBLE);
    case 2:
        return offsetof(WAVEFORMATEXTENSIBLE, SubFormat);
    case 3:
        return offsetof(WAVEFORMATEX, cbSize);
    case 4:
        return sizeof(DAC_CHAR);
    default:
        return 0;
    }
}

/* Every export, declared through the header, has the pointer type the loader uses. */
#define QM_CHECK_EXPORT(name, result, params)                                                                          \
    _Static_assert(__builtin_types_compatible_p(__typeof__(&name), PFN_##name), #name " matches its pointer type");
QM_CONVERTER_EXPORTS(QM_CHECK_EXPORT)
