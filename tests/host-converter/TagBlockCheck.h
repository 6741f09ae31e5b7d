#pragma once
// What must hold for any bytes given to the tag-block parser, shared by the randomised test and the libFuzzer
// entry point: the parser never reads outside the block (the sanitizers watch that), every entry it gives back
// fits in the block, and building the entries again and parsing that gives the same entries.

#include "SuiteCommon.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tagblockcheck {

// The bytes an entry takes in a block: size field, both texts with terminators, payload.
inline size_t EntryBytes(const TSxTagEntry& Entry)
{
    return 4 + (size_t(Entry.Element.size()) + 1) * 2 + (size_t(Entry.Value.size()) + 1) * 2 +
           size_t(Entry.Payload.size());
}

inline bool SameEntries(const std::vector<TSxTagEntry>& A, const std::vector<TSxTagEntry>& B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        if (A[i].Element != B[i].Element || A[i].Value != B[i].Value || A[i].Payload != B[i].Payload)
            return false;
    }
    return true;
}

// Empty when the bytes were handled soundly, else what went wrong.
inline const char* Check(const uint8_t* Data, size_t Bytes)
{
    const std::vector<TSxTagEntry> entries = SxParseTagBlock(Data, Bytes);
    size_t used = entries.empty() ? 0 : 4;
    for (const TSxTagEntry& entry : entries)
        used += EntryBytes(entry);
    // Texts may end early at a terminator inside their entry, never beyond it: the entries never need more
    // bytes than the block has.
    if (used > Bytes)
        return "the entries take more bytes than the block holds";
    if (!SameEntries(SxParseTagBlock(reinterpret_cast<const uint8_t*>(SxBuildTagBlock(entries).constData()),
                                     size_t(SxBuildTagBlock(entries).size())),
                     entries))
        return "the parsed entries do not survive being built again";
    return nullptr;
}

} // namespace tagblockcheck
