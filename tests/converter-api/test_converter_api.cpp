#include "ConverterAPI.h"
#include "ExportGuard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>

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

// What a converter library's exports answer through the guard: the call's own result, the library's result for a
// null handle (the call never made) or for anything thrown, whatever was thrown.
TEST(ConverterApi, ExportGuardKeepsEveryExceptionInside)
{
    struct TObject {
        int32_t Answer = DAC_RESULT_SUCCESS;
    };
    enum class TThrow { Nothing, BadAlloc, RuntimeError, Integer };
    const struct {
        const char* Name;
        bool Live;
        TThrow Throw;
        int32_t Expected;
    } cases[] = {
        {"answered", true, TThrow::Nothing, DAC_RESULT_SUCCESS},
        {"null handle", false, TThrow::Nothing, DAC_RESULT_NOTHING},
        {"bad_alloc", true, TThrow::BadAlloc, DAC_RESULT_ERROR},
        {"runtime_error", true, TThrow::RuntimeError, DAC_RESULT_ERROR},
        {"not an exception class", true, TThrow::Integer, DAC_RESULT_ERROR},
    };
    for (const auto& c : cases) {
        TObject object;
        bool called = false;
        auto call = [&](TObject* Instance) {
            called = true;
            EXPECT_EQ(Instance, &object) << c.Name;
            if (c.Throw == TThrow::BadAlloc)
                throw std::bad_alloc();
            if (c.Throw == TThrow::RuntimeError)
                throw std::runtime_error("lost");
            if (c.Throw == TThrow::Integer)
                throw 7;
            return Instance->Answer;
        };
        const int32_t result =
            DACGuardedCall<TObject>(c.Live ? &object : nullptr, DAC_RESULT_NOTHING, DAC_RESULT_ERROR, call);
        EXPECT_EQ(result, c.Expected) << c.Name;
        EXPECT_EQ(called, c.Live) << c.Name;
    }
    // A handle-making export answers the new handle, or none when making it throws.
    TObject made;
    EXPECT_EQ(DACGuarded<DAC_HANDLE>(nullptr, [&] { return &made; }), &made);
    EXPECT_EQ(DACGuarded<DAC_HANDLE>(nullptr, []() -> DAC_HANDLE { throw std::bad_alloc(); }), nullptr);
}
