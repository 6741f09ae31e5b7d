#include "StreamEnd.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace qmaudio::streamend {

namespace {

uint32_t Little32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// The last Ogg page that starts in the file's tail. A page is at most 65307 bytes (a 27-byte header, a segment
// table of up to 255 entries, 255 segments of up to 255 bytes), so the tail holds the whole last one.
struct TLastPage {
    bool Found = false;
    bool Whole = false; // its header and segment table are all there
    uint64_t End = 0;   // where the page ends, by its header
    uint8_t Flags = 0;
};

TLastPage LastOggPage(const TReadAt& readAt, uint64_t fileSize)
{
    TLastPage last;
    const uint64_t tailStart = fileSize > 70000 ? fileSize - 70000 : 0;
    std::vector<uint8_t> tail(size_t(fileSize - tailStart));
    if (!readAt(tailStart, tail.data(), tail.size()))
        return last;
    const size_t size = tail.size();
    for (size_t page = size; page-- > 0;) {
        if (page + 4 > size || std::memcmp(tail.data() + page, "OggS", 4) != 0)
            continue;
        last.Found = true;
        if (page + 27 > size)
            return last;
        // Version 0 and no flags beyond the three defined ones: anything else is music data that looks like a
        // capture pattern.
        if (tail[page + 4] != 0 || (tail[page + 5] & ~0x07) != 0) {
            last.Found = false;
            continue;
        }
        const size_t segments = tail[page + 26];
        if (page + 27 + segments > size)
            return last;
        uint64_t length = 27 + segments;
        for (size_t segment = 0; segment < segments; ++segment)
            length += tail[page + 27 + segment];
        last.Whole = true;
        last.End = tailStart + page + length;
        last.Flags = tail[page + 5];
        return last;
    }
    return last;
}

// The frame count a WAVE ("wav") or AIFF (any other name) header declares; false when the file does not start as
// its container should or declares no usable size.
bool PcmHeaderFrames(const TReadAt& readAt, const char* formatName, uint64_t& frames)
{
    const bool wave = std::strcmp(formatName, "wav") == 0;
    const bool aiff = !wave;
    uint8_t head[12];
    if (!readAt(0, head, sizeof head))
        return false;
    if (wave ? std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0
             : std::memcmp(head, "FORM", 4) != 0)
        return false;
    uint32_t blockAlign = 0;
    uint64_t offset = 12;
    // A bounded walk: a damaged header must not keep us reading.
    for (int chunk = 0; chunk < 64; ++chunk) {
        uint8_t header[8 + 18];
        if (!readAt(offset, header, 8))
            return false;
        const uint32_t size = wave ? Little32(header + 4) : Big32(header + 4);
        if (wave && std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            if (!readAt(offset + 8, header + 8, 16))
                return false;
            blockAlign = uint32_t(header[8 + 12]) | uint32_t(header[8 + 13]) << 8;
        } else if (wave && std::memcmp(header, "data", 4) == 0) {
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu)
                return false;
            frames = size / blockAlign;
            return true;
        } else if (aiff && std::memcmp(header, "COMM", 4) == 0 && size >= 18) {
            if (!readAt(offset + 8, header + 8, 18))
                return false;
            frames = Big32(header + 8 + 2);
            return frames > 0;
        }
        offset += 8 + uint64_t(size) + (size & 1);
    }
    return false;
}

bool OggEndsInsidePage(const TReadAt& readAt, uint64_t fileSize)
{
    const TLastPage last = LastOggPage(readAt, fileSize);
    return last.Found && (!last.Whole || last.End > fileSize);
}

bool IsOgg(const char* formatName)
{
    return std::strcmp(formatName, "ogg") == 0;
}

bool IsPcmContainer(const char* formatName)
{
    return std::strcmp(formatName, "wav") == 0 || std::strcmp(formatName, "aiff") == 0;
}

} // namespace

bool HasDeclaredEnd(const char* formatName)
{
    return IsPcmContainer(formatName) || IsOgg(formatName);
}

TDeclaredEnd DeclaredEnd(const TReadAt& readAt, uint64_t fileSize, const char* formatName)
{
    TDeclaredEnd end;
    if (IsPcmContainer(formatName))
        end.HeaderFramesKnown = PcmHeaderFrames(readAt, formatName, end.HeaderFrames);
    if (IsOgg(formatName))
        end.EndsInsidePage = OggEndsInsidePage(readAt, fileSize);
    return end;
}

bool OggEndsWithLastPage(const TReadAt& readAt, uint64_t fileSize)
{
    const TLastPage last = LastOggPage(readAt, fileSize);
    return last.Found && last.Whole && last.End == fileSize && (last.Flags & 0x04) != 0;
}

TReadAt ReadAtDescriptor(int descriptor)
{
    return [descriptor](uint64_t offset, void* buffer, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t got = pread(descriptor, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += size_t(got);
        }
        return true;
    };
}

} // namespace qmaudio::streamend
