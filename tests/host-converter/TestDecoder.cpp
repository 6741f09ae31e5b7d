// A decoder module for the loader's tests: it reads nothing, but answers the "Decodes" list with entries the suite's
// real decoders never give (a ".IGNORE" entry, a non-ASCII extension, files without an extension) and counts its calls,
// so a test can tell a new instance of a loaded module from a fresh search. Built twice: with every decoder export, and
// without DeleteATag (SX_TEST_WITHOUT_DELETE), which makes the module unusable for a host.
#include "PluginAPI.h"

#include <atomic>

namespace {

std::atomic<int32_t> CreateCalls{0};
std::atomic<int32_t> GetCalls{0};
std::atomic<int64_t> NextInstance{1};

struct TEntry {
    const char16_t* Extension;
    const char16_t* Description;
};

#ifdef SX_TEST_WITHOUT_DELETE
const TEntry Entries[] = {{u".tdn", u"Test decoder without DeleteATag"}, {u".tda", u"Test decoder A"}};
#else
const TEntry Entries[] = {{u".tda", u"Test decoder A"},
                          {u".IGNORE", u"Kept for the decoder's own use"},
                          {u".tdb", u"Test decoder B"},
                          {u".td\u00e9", u"Test decoder with a non-ASCII extension"},
                          {u".", u"Files without an extension"}};
#endif

bool Named(const SX_CHAR* Name, const char16_t* Expected)
{
    if (!Name)
        return false;
    while (*Name && *Name == *Expected) {
        ++Name;
        ++Expected;
    }
    return *Name == *Expected;
}

} // namespace

extern "C" {

SX_API SX_INSTANCE Create(const SX_MESSAGE_LOG*)
{
    ++CreateCalls;
    return SX_INSTANCE(NextInstance++);
}

SX_API int32_t Destroy(SX_INSTANCE)
{
    return 1;
}

SX_API int32_t Get(SX_INSTANCE, const SX_CHAR* Name, SX_QUERY* Query)
{
    ++GetCalls;
    if (!Query || !Named(Name, u"Decodes") || Query->Index >= sizeof Entries / sizeof Entries[0])
        return 0;
    Query->Extension = Entries[Query->Index].Extension;
    Query->Description = Entries[Query->Index].Description;
    return 1;
}

SX_API int32_t Set(SX_INSTANCE, const SX_CHAR*, SX_QUERY*)
{
    return 0;
}

SX_API int32_t Open(SX_INSTANCE, SX_DECODER_REQUEST*)
{
    return 0;
}

SX_API int32_t Close(SX_INSTANCE, SX_ENCODER_JOB*)
{
    return 0;
}

SX_API int32_t DecodeBlock(SX_INSTANCE, SX_DECODER_BLOCK*)
{
    return 0;
}

SX_API int32_t SetPosition(SX_INSTANCE, int64_t)
{
    return 0;
}

#ifndef SX_TEST_WITHOUT_DELETE
SX_API int32_t DeleteATag(SX_INSTANCE, const SX_CHAR*, const SX_CHAR*)
{
    return 0;
}
#endif

// How often Create and Get were called since the module was loaded.
SX_API void SxTestDecoderCalls(int32_t* Creates, int32_t* Gets)
{
    *Creates = CreateCalls;
    *Gets = GetCalls;
}
}
