/*
 * Serialises a CoffImage into bytes: the file header, an optional header, one header per section,
 * then each section's raw data in section order. Out writes header fields in the image's byte
 * order, while raw data words are always written low byte first. Data offsets are worked out from
 * the header sizes before anything is written, so each section header can point at data that
 * follows all the headers.
 */
#include "CoffWriter.h"

#include <cstdio>
#include <cstring>

namespace telosim
{

namespace
{

// Appends to the borrowed vector. With big set, u16 writes the high byte first; u32 is built from
// two u16 halves in the same order.
struct Out {
    std::vector<uint8_t>& bytes;
    bool big;

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v)
    {
        if (big) {
            u8(static_cast<uint8_t>(v >> 8));
            u8(static_cast<uint8_t>(v));
        } else {
            u8(static_cast<uint8_t>(v));
            u8(static_cast<uint8_t>(v >> 8));
        }
    }
    void u32(uint32_t v)
    {
        if (big) {
            u16(static_cast<uint16_t>(v >> 16));
            u16(static_cast<uint16_t>(v));
        } else {
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v >> 16));
        }
    }
};

} // namespace

std::vector<uint8_t> CoffImage::bytes() const
{
    std::vector<uint8_t> bytes;
    Out out{bytes, bigEndian};
    // Version 0 has no target-id field, which makes its file header 20 bytes instead of 22.
    // Example: version 2 with an optional header and two sections puts data at 22 + 28 + 2 × 48 =
    // 146.
    const size_t fileHeader = version == 0 ? 20 : 22;
    const size_t optional = optionalHeader ? 28 : 0;
    const size_t sectionHeader = version == 2 ? 48 : 40;
    size_t dataOffset = fileHeader + optional + sectionHeader * sections.size();

    // Version 0 puts the target id in the magic field; versions 1 and 2 write 0x00C0 + version
    // there (for example 0x00C2) and add the target id after the flags.
    out.u16(version == 0 ? targetId : static_cast<uint16_t>(0x00C0 + version));
    out.u16(static_cast<uint16_t>(sections.size()));
    out.u32(0x5F000000); // time stamp
    out.u32(0);          // no symbol table
    out.u32(0);
    out.u16(static_cast<uint16_t>(optional));
    out.u16(0x0100); // flags
    if (version != 0)
        out.u16(targetId);
    if (optionalHeader) {
        out.u16(0x0108); // magic of the optional header
        out.u16(0);      // version stamp
        uint32_t text = 0, data = 0;
        for (const CoffSection& s : sections)
            (s.flags & 0x20 ? text : data) += static_cast<uint32_t>(s.words.size());
        out.u32(text);
        out.u32(data);
        out.u32(0); // bss
        out.u32(entryPoint);
        out.u32(0); // text start
        out.u32(0); // data start
    }
    for (const CoffSection& s : sections) {
        char name[8] = {};
        // Longer names are cut to 8 bytes, and shorter ones are padded with zeros.
        std::memcpy(name, s.name.data(), std::min<size_t>(8, s.name.size()));
        bytes.insert(bytes.end(), name, name + 8);
        out.u32(s.address);
        out.u32(s.address);
        // A nonzero sizeUnits replaces the word count, so a section can declare a size without
        // carrying data.
        out.u32(s.sizeUnits ? s.sizeUnits : static_cast<uint32_t>(s.words.size()));
        // A section marked with raw data but holding no words gets offset 0 and does not move
        // dataOffset on.
        const bool raw = s.withRawData && !s.words.empty();
        out.u32(raw ? static_cast<uint32_t>(dataOffset) : 0);
        out.u32(0); // relocations
        out.u32(0); // line numbers
        if (version == 2) {
            out.u32(0);
            out.u32(0);
            out.u32(s.flags);
            out.u16(0);
            out.u16(s.page);
        } else {
            out.u16(0);
            out.u16(0);
            out.u16(static_cast<uint16_t>(s.flags));
            out.u8(0);
            out.u8(static_cast<uint8_t>(s.page));
        }
        // Each word takes 2 bytes, so the next section's data starts 2 × words further on.
        if (raw)
            dataOffset += 2 * s.words.size();
    }
    // Raw data: the target's words, low byte first as the tool chain stores them.
    for (const CoffSection& s : sections) {
        if (!s.withRawData)
            continue;
        for (uint16_t w : s.words) {
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    return bytes;
}

bool CoffImage::write(const std::string& path) const
{
    const std::vector<uint8_t> data = bytes();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool good = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose runs even when fwrite wrote short; the result is true only when both succeeded.
    return std::fclose(file) == 0 && good;
}

} // namespace telosim
