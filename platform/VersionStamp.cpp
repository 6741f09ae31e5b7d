#include "VersionStamp.h"

#include "FileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Both readers take files from anywhere (a converter library the user pointed at, a half-written download), so every
// offset and size read from the file is checked against the file's length before it is used.

namespace {

// A read-only file with bounds-checked reads. Owns its descriptor.
class TReadOnlyFile {
public:
    explicit TReadOnlyFile(const QString& path) : FFd(open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        struct stat info {};
        if (FFd.valid() && fstat(FFd.get(), &info) == 0 && S_ISREG(info.st_mode))
            FSize = static_cast<uint64_t>(info.st_size);
        else
            FFd.reset();
    }

    bool IsOpen() const { return FFd.valid(); }
    uint64_t Size() const { return FSize; }

    // True when all of [offset, offset + length) lies inside the file and was read.
    bool ReadAt(uint64_t offset, void* buffer, uint64_t length) const
    {
        if (!FFd.valid() || offset > FSize || length > FSize - offset)
            return false;
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            const ssize_t got = pread(FFd.get(), out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    TFileDescriptor FFd;
    uint64_t FSize = 0;
};

// Little-endian fields, taken from a buffer whose length the caller has checked.
uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const unsigned char* p)
{
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

const char VersionSectionName[] = ".qm_version";
const char VersionMarker[8] = {'Q', 'M', 'V', 'E', 'R', 'S', 'N', '1'};
constexpr uint64_t VersionStampSize = sizeof(VersionMarker) + 4 * sizeof(uint32_t);

// Larger section tables or name tables than this are not from a binary of ours; refusing them keeps a hostile
// file from making us allocate its whole claimed size.
constexpr uint64_t MaxTableBytes = 16u * 1024 * 1024;

constexpr uint32_t SectionTypeNoBits = 8;
constexpr uint16_t SectionIndexExtended = 0xFFFF;

struct TSection {
    uint32_t NameOffset = 0;
    uint32_t Type = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
    uint32_t Link = 0;
};

// The ELF layout facts that differ between the two classes.
struct TElfLayout {
    bool Is64 = false;
    uint64_t SectionTableOffset = 0;
    uint64_t SectionHeaderSize = 0;
    uint64_t SectionCount = 0;
    uint64_t NameTableIndex = 0;
};

TSection ParseSection(const unsigned char* p, bool is64)
{
    TSection section;
    section.NameOffset = Le32(p);
    section.Type = Le32(p + 4);
    if (is64) {
        section.Offset = Le64(p + 24);
        section.Size = Le64(p + 32);
        section.Link = Le32(p + 40);
    } else {
        section.Offset = Le32(p + 16);
        section.Size = Le32(p + 20);
        section.Link = Le32(p + 24);
    }
    return section;
}

bool ReadElfLayout(const TReadOnlyFile& file, TElfLayout& layout)
{
    unsigned char header[64];
    if (!file.ReadAt(0, header, 16) || std::memcmp(header,
                                                   "\x7f"
                                                   "ELF",
                                                   4) != 0)
        return false;
    // Class 1 = 32-bit, 2 = 64-bit; data 1 = little-endian, the only byte order this project builds for.
    if ((header[4] != 1 && header[4] != 2) || header[5] != 1)
        return false;
    layout.Is64 = header[4] == 2;
    const uint64_t minimumHeaderSize = layout.Is64 ? 64 : 40;
    if (layout.Is64) {
        if (!file.ReadAt(0, header, 64))
            return false;
        layout.SectionTableOffset = Le64(header + 0x28);
        layout.SectionHeaderSize = Le16(header + 0x3A);
        layout.SectionCount = Le16(header + 0x3C);
        layout.NameTableIndex = Le16(header + 0x3E);
    } else {
        if (!file.ReadAt(0, header, 52))
            return false;
        layout.SectionTableOffset = Le32(header + 0x20);
        layout.SectionHeaderSize = Le16(header + 0x2E);
        layout.SectionCount = Le16(header + 0x30);
        layout.NameTableIndex = Le16(header + 0x32);
    }
    if (layout.SectionTableOffset == 0 || layout.SectionHeaderSize < minimumHeaderSize)
        return false;

    // Extended numbering: with very many sections the real count and name-table index sit in section 0.
    if (layout.SectionCount == 0 || layout.NameTableIndex == SectionIndexExtended) {
        std::vector<unsigned char> first(layout.SectionHeaderSize);
        if (!file.ReadAt(layout.SectionTableOffset, first.data(), first.size()))
            return false;
        const TSection zero = ParseSection(first.data(), layout.Is64);
        if (layout.SectionCount == 0)
            layout.SectionCount = zero.Size;
        if (layout.NameTableIndex == SectionIndexExtended)
            layout.NameTableIndex = zero.Link;
    }
    if (layout.SectionCount == 0 || layout.NameTableIndex >= layout.SectionCount)
        return false;
    return layout.SectionCount <= MaxTableBytes / layout.SectionHeaderSize;
}

} // namespace

bool ReadVersionStamp(const QString& path, uint32_t numbers[4])
{
    const TReadOnlyFile file(path);
    TElfLayout layout;
    if (!file.IsOpen() || !ReadElfLayout(file, layout))
        return false;

    std::vector<unsigned char> table(layout.SectionCount * layout.SectionHeaderSize);
    if (!file.ReadAt(layout.SectionTableOffset, table.data(), table.size()))
        return false;
    auto sectionAt = [&](uint64_t index) {
        return ParseSection(table.data() + index * layout.SectionHeaderSize, layout.Is64);
    };

    const TSection nameTableSection = sectionAt(layout.NameTableIndex);
    if (nameTableSection.Type == SectionTypeNoBits || nameTableSection.Size > MaxTableBytes)
        return false;
    std::vector<char> names(nameTableSection.Size);
    if (!file.ReadAt(nameTableSection.Offset, names.data(), names.size()))
        return false;

    const uint64_t wantedLength = sizeof(VersionSectionName); // with its terminating zero
    for (uint64_t index = 0; index < layout.SectionCount; ++index) {
        const TSection section = sectionAt(index);
        if (section.NameOffset >= names.size() || names.size() - section.NameOffset < wantedLength ||
            std::memcmp(names.data() + section.NameOffset, VersionSectionName, wantedLength) != 0)
            continue;
        unsigned char stamp[VersionStampSize];
        if (section.Type == SectionTypeNoBits || section.Size < VersionStampSize ||
            !file.ReadAt(section.Offset, stamp, sizeof(stamp)) ||
            std::memcmp(stamp, VersionMarker, sizeof(VersionMarker)) != 0)
            return false;
        for (int i = 0; i < 4; ++i)
            numbers[i] = Le32(stamp + sizeof(VersionMarker) + 4 * i);
        return true;
    }
    return false;
}

int ReadExecutableBitness(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return 0;
    const TReadOnlyFile file(path);
    unsigned char start[5];
    if (!file.ReadAt(0, start, 2))
        return -1;

    if (start[0] == 'M' && start[1] == 'Z') {
        unsigned char field[4];
        if (!file.ReadAt(0x3C, field, 4))
            return -1;
        const uint64_t peOffset = Le32(field);
        unsigned char signature[6];
        if (!file.ReadAt(peOffset, signature, sizeof(signature)) || std::memcmp(signature, "PE\0\0", 4) != 0)
            return -1;
        // The first COFF field is the machine type; bit 0x0100 set (as in 0x014C, i386) means 32-bit. Reading this
        // bit of the machine type rather than of the characteristics is the rule callers rely on.
        return (Le16(signature + 4) & 0x0100) ? 32 : 64;
    }

    if (file.ReadAt(0, start, 5) && std::memcmp(start,
                                                "\x7f"
                                                "ELF",
                                                4) == 0) {
        if (start[4] == 1)
            return 32;
        if (start[4] == 2)
            return 64;
    }
    return -1;
}

bool GetFileVersionNumbers(const QString& Path, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build)
{
    uint32_t numbers[4] = {};
    const bool found = ReadVersionStamp(FileSystemPath(Path), numbers);
    Major = found ? int32_t(numbers[0]) : 0;
    Minor = found ? int32_t(numbers[1]) : 0;
    Release = found ? int32_t(numbers[2]) : 0;
    Build = found ? int32_t(numbers[3]) : 0;
    return found;
}

int32_t GetExecutableBitness(const QString& Path)
{
    return ReadExecutableBitness(FileSystemPath(Path));
}
