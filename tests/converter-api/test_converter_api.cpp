/*
 * Compares the record sizes and offsets reported by the C-compiled qm_c_layout with those of the
 * C++ compiler, and pins the export count and the character capacities.
 */
#include "ConverterAPI.h"

#include <gtest/gtest.h>

#include <cstddef>

extern "C" size_t qm_c_layout(int which);

// The export list names each function once; a loader resolves exactly these names.
#define QM_COUNT_EXPORT(name, result, params) +1
// Each list entry expands to +1, so 0 +1 +1 and so on adds up at compile time.
constexpr int ExportCount = 0 QM_CONVERTER_EXPORTS(QM_COUNT_EXPORT);
#undef QM_COUNT_EXPORT

TEST(ConverterApi, CAndCppAgreeOnTheRecords)
{
    EXPECT_EQ(qm_c_layout(0), sizeof(WAVEFORMATEX));
    EXPECT_EQ(qm_c_layout(1), sizeof(WAVEFORMATEXTENSIBLE));
    EXPECT_EQ(qm_c_layout(2), offsetof(WAVEFORMATEXTENSIBLE, SubFormat));
    EXPECT_EQ(qm_c_layout(3), offsetof(WAVEFORMATEX, cbSize));
    EXPECT_EQ(qm_c_layout(4), 2u);
    EXPECT_EQ(ExportCount, 38);
}

TEST(ConverterApi, CapacitiesLeaveRoomForTheTerminator)
{
    EXPECT_EQ(DAC_MAX_CHARS(DAC_CAPACITY_NAME), 126);
    EXPECT_EQ(DAC_MAX_CHARS(DAC_CAPACITY_TEXT), 1023);
    EXPECT_EQ(DAC_MAX_CHARS(DAC_CAPACITY_MESSAGES), 49999);
}
