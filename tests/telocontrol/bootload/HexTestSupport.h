#pragma once
// Intel HEX text for the tests, written by the tests' own small encoder (not the program's
// writer): data records from device-address contents, parameter records, and enriched firmware
// files for the simulated controllers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace hextest
{

// One record ":LLAAAATT<data>CC" with CR LF.
inline std::string record(int type, unsigned offset, const std::vector<uint8_t>& data)
{
    std::string line;
    char text[8];
    unsigned sum =
        static_cast<unsigned>(data.size()) + (offset >> 8 & 0xFF) + (offset & 0xFF) + static_cast<unsigned>(type);
    std::snprintf(text, sizeof text, ":%02X", static_cast<unsigned>(data.size()));
    line += text;
    std::snprintf(text, sizeof text, "%04X", offset & 0xFFFF);
    line += text;
    std::snprintf(text, sizeof text, "%02X", type);
    line += text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    line += text;
    return line + "\r\n";
}

// A 0xD1 parameter record: data type, flags, value (most significant byte first).
inline std::string parameter(int number, int dataType, bool device, const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> data = {0, static_cast<uint8_t>(dataType), 0, static_cast<uint8_t>(device ? 1 : 0)};
    data.insert(data.end(), value.begin(), value.end());
    return record(0xD1, static_cast<unsigned>(number), data);
}

inline std::vector<uint8_t> bigEndian(uint64_t value, int bytes)
{
    std::vector<uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

inline std::string rangeParameter(int number, uint32_t start, uint32_t end)
{
    auto v = bigEndian(start, 4);
    auto e = bigEndian(end, 4);
    v.insert(v.end(), e.begin(), e.end());
    return parameter(number, 5, false, v);
}

// Data records for bytes at HEX byte addresses, 16 a record, with extended linear addresses.
inline std::string dataRecords(const std::map<uint32_t, uint8_t>& bytes)
{
    std::string text;
    long segment = -1;
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        uint32_t next = start;
        while (it != bytes.end() && it->first == next && data.size() < 16 && (next & 0xFFFF) >= (start & 0xFFFF)) {
            data.push_back(it->second);
            ++next;
            ++it;
            if ((next & 0xFFFF) == 0)
                break;
        }
        if (static_cast<long>(start >> 16) != segment) {
            segment = start >> 16;
            text += record(4, 0, bigEndian(static_cast<uint64_t>(segment), 2));
        }
        text += record(0, start & 0xFFFF, data);
    }
    return text;
}

// A program image by device address: instructions (24 bits) and EEPROM words.
struct Firmware {
    std::map<uint32_t, uint32_t> instructions; // device address (even) -> instruction
    std::map<uint32_t, uint16_t> eepromWords;  // device address -> word
    std::string parameters;                    // parameter records

    void put(uint32_t address, uint32_t instruction) { instructions[address] = instruction & 0xFFFFFF; }
    // Fills [from, to) with a pattern that differs by seed.
    void fill(uint32_t from, uint32_t to, uint32_t seed)
    {
        for (uint32_t a = from; a < to; a += 2)
            put(a, (a * 2654435761u + seed) & 0xFFFFFF);
    }
    void gotoAt0(uint32_t target)
    {
        put(0, 0x040000 | (target & 0xFFFF));
        put(2, target >> 16 & 0x7F);
    }
    // A version record in the five instructions from address (3 bytes an instruction).
    void versionRecord(uint32_t address, const std::vector<uint8_t>& record14)
    {
        std::vector<uint8_t> r = record14;
        r.resize(15, 0);
        for (int i = 0; i < 5; ++i)
            put(address + 2 * static_cast<uint32_t>(i), r[3 * i] | r[3 * i + 1] << 8 | r[3 * i + 2] << 16);
    }

    std::string text() const
    {
        std::map<uint32_t, uint8_t> bytes;
        for (const auto& [a, v] : instructions) {
            bytes[2 * a] = static_cast<uint8_t>(v);
            bytes[2 * a + 1] = static_cast<uint8_t>(v >> 8);
            bytes[2 * a + 2] = static_cast<uint8_t>(v >> 16);
            bytes[2 * a + 3] = 0;
        }
        for (const auto& [a, w] : eepromWords) {
            bytes[2 * a] = static_cast<uint8_t>(w);
            bytes[2 * a + 1] = static_cast<uint8_t>(w >> 8);
            bytes[2 * a + 2] = 0;
            bytes[2 * a + 3] = 0;
        }
        return parameters + dataRecords(bytes) + ":00000001FF\r\n";
    }
};

inline bool writeFile(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool good = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && good;
}

inline std::string readFile(const std::string& path)
{
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    std::fclose(f);
    return text;
}

// Runs a shell command; its exit status.
inline int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

inline void setInstruction(std::vector<uint8_t>& pm, uint32_t address, uint32_t value)
{
    const size_t i = 3 * (address / 2);
    pm[i] = static_cast<uint8_t>(value);
    pm[i + 1] = static_cast<uint8_t>(value >> 8);
    pm[i + 2] = static_cast<uint8_t>(value >> 16);
}

// The program memory after writing the given 32-instruction rows of a firmware over `before`;
// rowZeroKeepsGoto: the first two instructions of row 0 stay as on the device.
inline std::vector<uint8_t> expectedMemory(const std::vector<uint8_t>& before, const Firmware& fw,
                                           const std::vector<int>& rows, bool rowZeroKeepsGoto)
{
    std::vector<uint8_t> pm = before;
    for (int r : rows)
        for (uint32_t a = 0x40u * static_cast<uint32_t>(r); a < 0x40u * static_cast<uint32_t>(r + 1); a += 2) {
            if (r == 0 && a < 4 && rowZeroKeepsGoto)
                continue;
            const auto it = fw.instructions.find(a);
            setInstruction(pm, a, it == fw.instructions.end() ? 0xFFFFFF : it->second);
        }
    return pm;
}

inline std::vector<uint8_t> versionBytes(uint8_t major, uint8_t minor, uint16_t third, uint16_t fourth, uint8_t type)
{
    return {major,
            minor,
            static_cast<uint8_t>(third),
            static_cast<uint8_t>(third >> 8),
            static_cast<uint8_t>(fourth),
            static_cast<uint8_t>(fourth >> 8),
            1,
            12,
            0xEA,
            0x07,
            30,
            15,
            9,
            type}; // 01.12.2026 09:15:30
}

// An enriched application: GOTO 0x140 in row 0, vectors in rows 0-3, version record and code in
// rows 4-39 (rows 32-35 hold the module configuration), a stray row 48 after a gap.
inline Firmware application()
{
    Firmware fw;
    fw.fill(0x04, 0x100, 11);
    fw.gotoAt0(0x0140);
    fw.versionRecord(0x100, versionBytes(3, 0, 1, 7, 2));
    fw.fill(0x10A, 0xA00, 12);
    fw.fill(0xC00, 0xC40, 13);
    fw.parameters = rangeParameter(1001, 0x0800, 0x08FF) + parameter(1003, 2, false, {0x01, 0x01}) +
                    parameter(1004, 2, false, {0x01}) + parameter(1005, 2, false, {0x02}) +
                    parameter(4, 2, true, {0x12, 0x34}) + parameter(5, 1, true, {0xFE}) + parameter(9, 2, true, {0x01});
    return fw;
}

} // namespace hextest
