#pragma once
// Reader of TMS320 COFF object files (versions 0, 1 and 2, either byte order): the file header,
// the optional header's entry point, the section headers and the sections' raw data. The file is
// outside input: every offset, size and count is checked against the file before it is used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reader result codes.
constexpr int COFF_ERR_MEMORY = -100;       // out of memory (also a file too large to be a COFF image)
constexpr int COFF_ERR_OPEN = -101;         // file cannot be opened
constexpr int COFF_ERR_READ = -102;         // seek or read failed (also: a field points outside the file)
constexpr int COFF_ERR_SECTION = -103;      // no such section
constexpr int COFF_ERR_FORMAT = -104;       // not an accepted COFF file
constexpr int COFF_ERR_NOT_LOADABLE = -106; // section not loadable
constexpr int COFF_ERR_SHORT = -107;        // section data shorter than asked

constexpr uint16_t COFF_VERSION_0 = 0x00C0;
constexpr uint16_t COFF_VERSION_1 = 0x00C1;
constexpr uint16_t COFF_VERSION_2 = 0x00C2;

// Section flags that keep a section from being loaded.
constexpr uint32_t COFF_STYP_DSECT = 0x01;
constexpr uint32_t COFF_STYP_NOLOAD = 0x02;
constexpr uint32_t COFF_STYP_COPY = 0x10;
constexpr uint32_t COFF_STYP_BSS = 0x80;

// A section header in the 48-byte form of version 2 files.
struct CoffSectionHeader {
    char name[8];
    uint32_t physicalAddress;
    uint32_t virtualAddress; // the address used to load and import
    uint32_t size;           // in the target's units
    uint32_t rawDataOffset;
    uint32_t relocationOffset;
    uint32_t lineNumberOffset;
    uint32_t relocationCount;
    uint32_t lineNumberCount;
    uint32_t flags;
    uint16_t reserved;
    uint16_t page;
};

struct CoffFile {
    std::vector<uint8_t> bytes; // the whole file
    bool swapped = false;       // fields are stored in the other byte order
    uint16_t version = COFF_VERSION_0;
    uint16_t targetId = 0;
    uint16_t sectionCount = 0;
    uint16_t optionalHeaderSize = 0;
    uint16_t flags = 0;
    uint32_t entryPoint = 0;                 // from the optional header; 0 without one
    std::vector<CoffSectionHeader> sections; // sections[0] is section 1
    uint64_t largestLoadableBytes = 0;
};

// Larger files are refused with COFF_ERR_MEMORY (a firmware image is well below 1 MiB).
constexpr size_t COFF_MAX_FILE_SIZE = 64u * 1024 * 1024;

// Opens and parses the file; 0 with `file` set, or a result code with `file` null. On failure
// `reason`, when given, says for the operator what is wrong with the file (one line, no end).
int CoffOpen(const char* path, CoffFile*& file, std::string* reason = nullptr);
// The same over bytes already in memory.
int CoffOpenBytes(const uint8_t* data, size_t length, CoffFile*& file, std::string* reason = nullptr);
// The meaning of a reader result code, for a failure without a reason of its own.
const char* coffResultText(int result);
// Section i (from 1): 0 when loadable, COFF_ERR_NOT_LOADABLE otherwise (COFF_ERR_SECTION when
// there is no such section).
int CoffIsLoadable(const CoffFile* file, int i);
// Bytes of raw data of section i (its size in the target's units converted by target ID).
uint64_t CoffSectionBytes(const CoffFile* file, int i);
// Reads up to `count` bytes of section i's raw data from byte `offset` on; COFF_ERR_SHORT when
// nothing is left or fewer bytes came (bytesRead then says how many did).
int CoffReadSection(const CoffFile* file, int i, uint8_t* buffer, uint64_t offset, uint64_t count, uint64_t* bytesRead);
void CoffClose(CoffFile* file);

// Bytes of raw data for a size of s units, by target ID.
uint64_t coffUnitsToBytes(uint16_t targetId, uint32_t s);
