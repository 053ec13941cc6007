#pragma once
// A small writer of TMS320 COFF object files: the simulator's flash kernel files are built with
// it, and tests make their fixtures with it. Written from the format's description, apart from
// the program's reader, so that a misreading on one side shows.

#include <cstdint>
#include <string>
#include <vector>

namespace telosim
{

struct CoffSection {
    std::string name;            // up to 8 characters
    uint32_t address = 0;        // physical and virtual address
    std::vector<uint16_t> words; // raw data; empty for a section without data (.bss)
    uint32_t sizeUnits = 0;      // 0: the number of words (sizes count in 16-bit words)
    uint32_t flags = 0x20;       // STYP_TEXT by default
    uint16_t page = 0;
    bool withRawData = true; // false: raw-data offset 0
};

struct CoffImage {
    int version = 2;            // 0, 1 or 2
    bool bigEndian = false;     // every header field stored the other way round
    uint16_t targetId = 0x009D; // TMS320C28x
    bool optionalHeader = true;
    uint32_t entryPoint = 0;
    std::vector<CoffSection> sections;

    std::vector<uint8_t> bytes() const;
    bool write(const std::string& path) const;
};

} // namespace telosim
