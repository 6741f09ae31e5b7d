// libFuzzer entry point for the tag-block parser (built with clang only; see converter.cmake).
#include "TagBlockCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (const char* failure = tagblockcheck::Check(Data, Size)) {
        std::fprintf(stderr, "%s\n", failure);
        std::abort();
    }
    return 0;
}
