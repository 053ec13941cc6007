/*
 * Loads a TMS320 COFF image wholly into memory and parses its file header, optional header and
 * section headers in either byte order. CoffOpen reads a file and hands its bytes to
 * CoffOpenBytes, which copies them into a new CoffFile and runs parse(); on any failure the object
 * is deleted, the out pointer stays null, and a COFF_ERR code comes back with a reason text when
 * one is asked for. Sections are then addressed by 1-based number: CoffIsLoadable,
 * CoffSectionBytes and CoffReadSection all look them up through section(), and sizes in target
 * units become bytes through coffUnitsToBytes.
 */
#include "tmsflash/Coff.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{

constexpr size_t fileHeaderSize = 20; // the version 1 and 2 target ID follows at offset 20
// Only an optional header of exactly this size is read for the entry point; any other size is
// skipped over unread.
constexpr size_t optionalHeaderBytes = 28;

bool acceptedMagic(uint16_t value)
{
    // A first word is accepted either as a target ID of its own (a version 0 file begins with it)
    // or as a COFF version number.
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
        // Both reads assemble little-endian and then reverse the bytes for a swapped file: bytes
        // 0x34 0x12 give 0x1234, or 0x3412 when swapped.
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

// Sets the reason (when asked for) and returns the code.
int failure(std::string* reason, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int failure(std::string* reason, int code, const char* format, ...)
{
    if (reason) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        *reason = text;
    }
    return code;
}

int parse(CoffFile& file, std::string* reason)
{
    const auto& bytes = file.bytes;
    if (bytes.size() < fileHeaderSize)
        return failure(reason, COFF_ERR_FORMAT, "the file (%zu bytes) is shorter than a COFF file header (%zu bytes)",
                       bytes.size(), fileHeaderSize);
    // The first two bytes are tried little-endian, then byte-reversed; the order that yields an
    // accepted value sets swapped for every later field.
    const uint16_t stored = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    if (acceptedMagic(stored))
        file.swapped = false;
    else if (acceptedMagic(static_cast<uint16_t>((stored >> 8) | (stored << 8))))
        file.swapped = true;
    else
        return failure(reason, COFF_ERR_FORMAT,
                       "no TMS320 COFF file: it begins with 0x%02X 0x%02X, neither a COFF version (0x00C0-0x00C2) "
                       "nor a TMS320 target ID (0x0090-0x009D)",
                       bytes[0], bytes[1]);
    const Fields f{bytes, file.swapped};
    const uint16_t magic = f.u16(0);
    size_t headerEnd = fileHeaderSize;
    // A version 1 or 2 header carries the target ID after the 20 shared bytes, moving everything
    // that follows by 2; a version 0 file's first word is itself the target ID.
    if (magic == COFF_VERSION_1 || magic == COFF_VERSION_2) {
        if (bytes.size() < fileHeaderSize + 2)
            return failure(reason, COFF_ERR_FORMAT, "the file ends before the target ID of its header");
        file.version = magic;
        file.targetId = f.u16(20);
        if (!acceptedTarget(file.targetId))
            return failure(reason, COFF_ERR_FORMAT,
                           "the target ID 0x%04X is no TMS320 target (0x0090-0x009D): the file is for another "
                           "processor",
                           file.targetId);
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
            return failure(reason, COFF_ERR_READ, "the file ends within its optional header");
        file.entryPoint = f.u32(headerEnd + 4 + 12);
    }

    // Version 2 section headers are 48 bytes with 32-bit counts and flags; the others are 40 bytes
    // with 16-bit counts and flags and 8-bit reserved and page fields.
    const size_t headerSize = file.version == COFF_VERSION_2 ? 48 : 40;
    const uint64_t first = uint64_t(headerEnd) + file.optionalHeaderSize;
    // Checked in 64 bits so a large count cannot wrap: with headerEnd 22, a 28-byte optional
    // header and 3 sections of 48 bytes, the file needs at least 50 + 144 = 194 bytes.
    if (first + uint64_t(file.sectionCount) * headerSize > bytes.size())
        return failure(reason, COFF_ERR_READ,
                       "its %u section headers (with an optional header of %u bytes) reach past the end of the file "
                       "(%zu bytes): the file is cut short or damaged",
                       unsigned(file.sectionCount), unsigned(file.optionalHeaderSize), bytes.size());
    try {
        file.sections.resize(file.sectionCount);
    } catch (const std::bad_alloc&) {
        return failure(reason, COFF_ERR_MEMORY, "out of memory");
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
        // Called on the half-built file: all sectionCount entries exist and this header's size,
        // offset and flags are set, so section number i+1 is valid here.
        if (CoffIsLoadable(&file, static_cast<int>(i + 1)) == 0) {
            // Raw data that reach past the end of the file could never be read; refusing them
            // here also keeps the caller from sizing a buffer after a forged size.
            const uint64_t length = CoffSectionBytes(&file, static_cast<int>(i + 1));
            if (uint64_t(s.rawDataOffset) + length > bytes.size())
                return failure(reason, COFF_ERR_READ,
                               "section %zu \"%.8s\": its raw data (%llu bytes from offset %u) reach past the end "
                               "of the file (%zu bytes): the file is cut short or damaged",
                               i + 1, s.name, static_cast<unsigned long long>(length), unsigned(s.rawDataOffset),
                               bytes.size());
            // largestLoadableBytes ends as the byte size of the biggest loadable section, each of
            // which lies wholly inside the file.
            if (length > file.largestLoadableBytes)
                file.largestLoadableBytes = length;
        }
    }
    return 0;
}

const CoffSectionHeader* section(const CoffFile* file, int i)
{
    // Section numbers start at 1; 0, negatives, numbers past the last section and a null file give
    // null.
    if (!file || i < 1 || i > static_cast<int>(file->sections.size()))
        return nullptr;
    return &file->sections[static_cast<size_t>(i - 1)];
}

} // namespace

uint64_t coffUnitsToBytes(uint16_t targetId, uint32_t s)
{
    // Converts a size in target units to bytes with the factor for each accepted target ID,
    // widening first so 4 times a 32-bit size cannot wrap: for 0x0092 a size of 100 gives 200, for
    // 0x0090 it gives 12 by integer division, and an unknown ID gives 0.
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

int CoffOpenBytes(const uint8_t* data, size_t length, CoffFile*& file, std::string* reason)
{
    file = nullptr;
    // The cap is checked before anything is allocated; the message gives it in MiB, the size
    // shifted right by 20.
    if (length > COFF_MAX_FILE_SIZE)
        return failure(reason, COFF_ERR_MEMORY, "the file is larger than %zu MiB, too large for a firmware image",
                       COFF_MAX_FILE_SIZE >> 20);
    auto* opened = new (std::nothrow) CoffFile;
    if (!opened)
        return failure(reason, COFF_ERR_MEMORY, "out of memory");
    try {
        opened->bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        delete opened;
        return failure(reason, COFF_ERR_MEMORY, "out of memory");
    }
    const int result = parse(*opened, reason);
    if (result != 0) {
        delete opened;
        return result;
    }
    file = opened;
    return 0;
}

int CoffOpen(const char* path, CoffFile*& file, std::string* reason)
{
    file = nullptr;
    if (!path)
        return failure(reason, COFF_ERR_OPEN, "no file named");
    FILE* stream = std::fopen(path, "rb");
    if (!stream)
        return failure(reason, COFF_ERR_OPEN, "the file cannot be opened: %s", std::strerror(errno));
    std::vector<uint8_t> bytes;
    int result = 0;
    // The file is read in 64 KiB pieces and the cap is checked before each append, so the buffer
    // never grows past COFF_MAX_FILE_SIZE.
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stream);
        if (n > 0) {
            if (bytes.size() + n > COFF_MAX_FILE_SIZE) {
                result =
                    failure(reason, COFF_ERR_MEMORY, "the file is larger than %zu MiB, too large for a firmware image",
                            COFF_MAX_FILE_SIZE >> 20);
                break;
            }
            try {
                bytes.insert(bytes.end(), chunk, chunk + n);
            } catch (const std::bad_alloc&) {
                result = failure(reason, COFF_ERR_MEMORY, "out of memory");
                break;
            }
        }
        // A short read ends the loop at end of file or on error; ferror tells the two apart, so a
        // clean end keeps result 0.
        if (n < sizeof chunk) {
            if (std::ferror(stream))
                result = failure(reason, COFF_ERR_READ, "reading the file failed: %s", std::strerror(errno));
            break;
        }
    }
    std::fclose(stream);
    if (result != 0)
        return result;
    return CoffOpenBytes(bytes.data(), bytes.size(), file, reason);
}

const char* coffResultText(int result)
{
    switch (result) {
    case COFF_ERR_MEMORY: return "out of memory";
    case COFF_ERR_OPEN: return "the file cannot be opened";
    case COFF_ERR_READ: return "the file is cut short or damaged";
    case COFF_ERR_SECTION: return "no such section";
    case COFF_ERR_FORMAT: return "no TMS320 COFF file";
    case COFF_ERR_NOT_LOADABLE: return "the section is not loadable";
    case COFF_ERR_SHORT: return "a section's data are shorter than its size";
    default: return "the file could not be read";
    }
}

int CoffIsLoadable(const CoffFile* file, int i)
{
    const CoffSectionHeader* s = section(file, i);
    if (!s)
        return COFF_ERR_SECTION;
    // Returns 0 when loadable: the section needs raw data at a nonzero offset, a nonzero size, and
    // none of the DSECT, NOLOAD or COPY flags.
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
    // An offset at or past the section's end, or a zero count, reads nothing and reports
    // COFF_ERR_SHORT.
    if (offset >= total || count == 0)
        return COFF_ERR_SHORT;
    const uint64_t wanted = std::min(count, total - offset);
    const uint64_t start = uint64_t(s->rawDataOffset) + offset;
    const uint64_t available = start < file->bytes.size() ? file->bytes.size() - start : 0;
    // Example: total 100, offset 90 and count 20 give wanted 10; if only 4 bytes of the file
    // follow start, 4 are copied, bytesRead is 4 and the result is COFF_ERR_SHORT.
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
