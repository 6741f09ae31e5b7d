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

// The frame count a WAVE ("wav") or AIFF ("aiff") header declares; formatName is FFmpeg's name of the container.
// False when the file is neither or its header declares no usable size (streamed WAVE writes 0 or 0xFFFFFFFF).
bool PcmHeaderFrames(const TReadAt& readAt, const char* formatName, uint64_t& frames);

// Whether an Ogg file of fileSize bytes ends part-way through a page: cut short.
bool OggEndsInsidePage(const TReadAt& readAt, uint64_t fileSize);

// Whether an Ogg file ends with its stream's last page, the end-of-stream page, exactly at its end (an encoder's
// output cut short by a full disk lacks it).
bool OggEndsWithLastPage(const TReadAt& readAt, uint64_t fileSize);

// A TReadAt over a file descriptor (pread, retried when interrupted).
TReadAt ReadAtDescriptor(int descriptor);

} // namespace qmaudio::streamend
