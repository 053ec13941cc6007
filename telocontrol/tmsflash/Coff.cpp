#include "tmsflash/Coff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{

constexpr size_t fileHeaderSize = 20; // the version 1 and 2 target ID follows at offset 20
constexpr size_t optionalHeaderBytes = 28;

bool acceptedMagic(uint16_t value)
{
    return (value >= 0x0090 && value <= 0x009D) || (value >= COFF_VERSION_0 && value <= COFF_VERSION_2);
}

bool acceptedTarget(uint16_t value)
{
    return value >= 0x0090 && value <= 0x009D;
}

// Field access with the file's byte order; the caller has checked the range.
struct Fields {
    const std::vector<uint8_t>& bytes;
    bool swapped;

    uint16_t u16(size_t at) const
    {
        const uint16_t v = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        return swapped ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
    }
    uint32_t u32(size_t at) const
    {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | bytes[at + k];
        return swapped ? __builtin_bswap32(v) : v;
    }
    uint8_t u8(size_t at) const { return bytes[at]; }
};

int parse(CoffFile& file)
{
    const auto& bytes = file.bytes;
    if (bytes.size() < fileHeaderSize)
        return COFF_ERR_FORMAT;
    const uint16_t stored = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    if (acceptedMagic(stored))
        file.swapped = false;
    else if (acceptedMagic(static_cast<uint16_t>((stored >> 8) | (stored << 8))))
        file.swapped = true;
    else
        return COFF_ERR_FORMAT;
    const Fields f{bytes, file.swapped};
    const uint16_t magic = f.u16(0);
    size_t headerEnd = fileHeaderSize;
    if (magic == COFF_VERSION_1 || magic == COFF_VERSION_2) {
        if (bytes.size() < fileHeaderSize + 2)
            return COFF_ERR_FORMAT;
        file.version = magic;
        file.targetId = f.u16(20);
        if (!acceptedTarget(file.targetId))
            return COFF_ERR_FORMAT;
        headerEnd += 2;
    } else {
        file.version = COFF_VERSION_0;
        file.targetId = magic;
    }
    file.sectionCount = f.u16(2);
    file.optionalHeaderSize = f.u16(16);
    file.flags = f.u16(18);
    if (file.optionalHeaderSize == optionalHeaderBytes) {
        if (bytes.size() < headerEnd + optionalHeaderBytes)
            return COFF_ERR_READ;
        file.entryPoint = f.u32(headerEnd + 4 + 12);
    }

    const size_t headerSize = file.version == COFF_VERSION_2 ? 48 : 40;
    const uint64_t first = uint64_t(headerEnd) + file.optionalHeaderSize;
    if (first + uint64_t(file.sectionCount) * headerSize > bytes.size())
        return COFF_ERR_READ;
    try {
        file.sections.resize(file.sectionCount);
    } catch (const std::bad_alloc&) {
        return COFF_ERR_MEMORY;
    }
    for (size_t i = 0; i < file.sectionCount; ++i) {
        const size_t at = static_cast<size_t>(first + i * headerSize);
        CoffSectionHeader& s = file.sections[i];
        std::memcpy(s.name, &bytes[at], sizeof s.name);
        s.physicalAddress = f.u32(at + 8);
        s.virtualAddress = f.u32(at + 12);
        s.size = f.u32(at + 16);
        s.rawDataOffset = f.u32(at + 20);
        s.relocationOffset = f.u32(at + 24);
        s.lineNumberOffset = f.u32(at + 28);
        if (headerSize == 48) {
            s.relocationCount = f.u32(at + 32);
            s.lineNumberCount = f.u32(at + 36);
            s.flags = f.u32(at + 40);
            s.reserved = f.u16(at + 44);
            s.page = f.u16(at + 46);
        } else {
            s.relocationCount = f.u16(at + 32);
            s.lineNumberCount = f.u16(at + 34);
            s.flags = f.u16(at + 36);
            s.reserved = f.u8(at + 38);
            s.page = f.u8(at + 39);
        }
        if (CoffIsLoadable(&file, static_cast<int>(i + 1)) == 0) {
            // Raw data that reach past the end of the file could never be read; refusing them
            // here also keeps the caller from sizing a buffer after a forged size.
            const uint64_t length = CoffSectionBytes(&file, static_cast<int>(i + 1));
            if (uint64_t(s.rawDataOffset) + length > bytes.size())
                return COFF_ERR_READ;
            if (length > file.largestLoadableBytes)
                file.largestLoadableBytes = length;
        }
    }
    return 0;
}

const CoffSectionHeader* section(const CoffFile* file, int i)
{
    if (!file || i < 1 || i > static_cast<int>(file->sections.size()))
        return nullptr;
    return &file->sections[static_cast<size_t>(i - 1)];
}

} // namespace

uint64_t coffUnitsToBytes(uint16_t targetId, uint32_t s)
{
    switch (targetId) {
    case 0x0090: return s / 8;
    case 0x0091:
    case 0x0095:
    case 0x0096:
    case 0x0097:
    case 0x0099:
    case 0x009C: return s;
    case 0x0092:
    case 0x0098:
    case 0x009D: return 2 * uint64_t(s);
    case 0x0093: return 4 * uint64_t(s);
    default: return 0;
    }
}

int CoffOpenBytes(const uint8_t* data, size_t length, CoffFile*& file)
{
    file = nullptr;
    if (length > COFF_MAX_FILE_SIZE)
        return COFF_ERR_MEMORY;
    auto* opened = new (std::nothrow) CoffFile;
    if (!opened)
        return COFF_ERR_MEMORY;
    try {
        opened->bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        delete opened;
        return COFF_ERR_MEMORY;
    }
    const int result = parse(*opened);
    if (result != 0) {
        delete opened;
        return result;
    }
    file = opened;
    return 0;
}

int CoffOpen(const char* path, CoffFile*& file)
{
    file = nullptr;
    if (!path)
        return COFF_ERR_OPEN;
    FILE* stream = std::fopen(path, "rb");
    if (!stream)
        return COFF_ERR_OPEN;
    std::vector<uint8_t> bytes;
    int result = 0;
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stream);
        if (n > 0) {
            if (bytes.size() + n > COFF_MAX_FILE_SIZE) {
                result = COFF_ERR_MEMORY;
                break;
            }
            try {
                bytes.insert(bytes.end(), chunk, chunk + n);
            } catch (const std::bad_alloc&) {
                result = COFF_ERR_MEMORY;
                break;
            }
        }
        if (n < sizeof chunk) {
            if (std::ferror(stream))
                result = COFF_ERR_READ;
            break;
        }
    }
    std::fclose(stream);
    if (result != 0)
        return result;
    return CoffOpenBytes(bytes.data(), bytes.size(), file);
}

int CoffIsLoadable(const CoffFile* file, int i)
{
    const CoffSectionHeader* s = section(file, i);
    if (!s)
        return COFF_ERR_SECTION;
    if (s->rawDataOffset == 0 || s->size == 0 || (s->flags & (COFF_STYP_DSECT | COFF_STYP_NOLOAD | COFF_STYP_COPY)))
        return COFF_ERR_NOT_LOADABLE;
    return 0;
}

uint64_t CoffSectionBytes(const CoffFile* file, int i)
{
    const CoffSectionHeader* s = section(file, i);
    return s ? coffUnitsToBytes(file->targetId, s->size) : 0;
}

int CoffReadSection(const CoffFile* file, int i, uint8_t* buffer, uint64_t offset, uint64_t count, uint64_t* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    const CoffSectionHeader* s = section(file, i);
    if (!s)
        return COFF_ERR_SECTION;
    const uint64_t total = CoffSectionBytes(file, i);
    if (offset >= total || count == 0)
        return COFF_ERR_SHORT;
    const uint64_t wanted = std::min(count, total - offset);
    const uint64_t start = uint64_t(s->rawDataOffset) + offset;
    const uint64_t available = start < file->bytes.size() ? file->bytes.size() - start : 0;
    const uint64_t n = std::min(wanted, available);
    if (n > 0)
        std::memcpy(buffer, file->bytes.data() + start, static_cast<size_t>(n));
    if (bytesRead)
        *bytesRead = n;
    return n < wanted ? COFF_ERR_SHORT : 0;
}

void CoffClose(CoffFile* file)
{
    delete file;
}
