#pragma once

// What a source file's own headers say about its end, for the decoders of both converters: FFmpeg bounds a WAVE
// file's data by the file's size and takes an Ogg stream's length from its last whole page, so a file cut short
// would decode as if complete. These checks read the file itself.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qmaudio::streamend {

// Reads size bytes at offset of the file; false when they are not all there.
using TReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// What a file's own headers say about its end, for a container FFmpeg names formatName: the frame count a WAVE
// ("wav") or AIFF ("aiff") header declares (not known when the header declares no usable size: streamed WAVE writes
// 0 or 0xFFFFFFFF), and whether an Ogg ("ogg") file ends part-way through a page, cut short.
struct TDeclaredEnd {
    bool HeaderFramesKnown = false;
    uint64_t HeaderFrames = 0;
    bool EndsInsidePage = false;
};

// Whether DeclaredEnd reads anything of a container of this name; a caller need not open the file otherwise.
bool HasDeclaredEnd(const char* formatName);

TDeclaredEnd DeclaredEnd(const TReadAt& readAt, uint64_t fileSize, const char* formatName);

// Whether an Ogg file ends with its stream's last page, the end-of-stream page, exactly at its end (an encoder's
// output cut short by a full disk lacks it).
bool OggEndsWithLastPage(const TReadAt& readAt, uint64_t fileSize);

// A TReadAt over a file descriptor (pread, retried when interrupted).
TReadAt ReadAtDescriptor(int descriptor);

} // namespace qmaudio::streamend
