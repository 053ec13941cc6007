/*
 * Simulates the controller's flash memories and its bootloader command protocol. The constructor
 * lays out program memory with a reset GOTO, vectors, an application and a bootloader, each of the
 * last two with a version record. The host writes data into the window, then an 8-byte block to
 * the command register; request hands that block to execute, which dispatches to the memory
 * handlers. Answers go back through reply, which puts the code, a checksum and the payload at the
 * start of the window for the host to read. Writes are taken only while runningType is not 2.
 */
#include "SimBootloader.h"

#include "LittleEndian.h"

#include <cstring>

namespace telosim
{

namespace
{

// Result codes returned to the host as a command's result word.
constexpr uint16_t kDone = 0, kUnknown = 1, kNotNow = 2, kBad = 3, kNoMemory = 4, kChecksum = 5, kWriteFailed = 6,
                   kParameterUnsupported = 50;

uint8_t checksumOf(const uint8_t* data, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += data[i];
    // The payload bytes plus this value sum to 0 modulo 256. Example: bytes 0x01 and 0x02 sum to
    // 3, giving checksum 0xFD.
    return uint8_t(0x100 - (sum & 0xFF));
}

// A version record as the firmware keeps it: 14 bytes.
void makeRecord(uint8_t out[14], uint8_t major, uint8_t minor, uint16_t third, uint16_t fourth, uint8_t day,
                uint8_t month, uint16_t year, uint8_t hour, uint8_t minute, uint8_t second, uint8_t type)
{
    // Layout: major and minor, two 16-bit fields, day, month and a 16-bit year, then seconds,
    // minutes and hours in that order, and the firmware type last.
    out[0] = major;
    out[1] = minor;
    put16(out + 2, third);
    put16(out + 4, fourth);
    out[6] = day;
    out[7] = month;
    put16(out + 8, year);
    out[10] = second;
    out[11] = minute;
    out[12] = hour;
    out[13] = type;
}

} // namespace

// Any model other than 4013 becomes 4011. configBytes reads controller, which works because
// controller is declared first.
SimBootloader::SimBootloader(int controllerModel, int channel)
    : controller(controllerModel == 4013 ? 4013 : 4011), configBytes(controller == 4013 ? 2 : 3)
{
    // Row 0: the reset GOTO into the bootloader, then the application's interrupt vectors.
    putInstruction(0, 0x040000 | (kBootloaderEntry & 0xFFFF));
    // The GOTO takes two instructions: the first carries 0x04 in its top byte and the entry's low
    // 16 bits, the second the entry's upper bits.
    putInstruction(2, kBootloaderEntry >> 16);
    for (uint32_t a = 4; a < 0x80; a += 2)
        putInstruction(a, 0x000200 + a);
    // The alternate vectors belong to the bootloader.
    for (uint32_t a = 0x80; a < 0x100; a += 2)
        putInstruction(a, 0x007C00 + a);
    // The application: version record, then code up to 0x1000.
    uint8_t rec[15] = {};
    makeRecord(rec, 2, 1, 0, uint16_t(channel), 15, 1, 2026, 10, 20, 30, 2);
    // An instruction takes 3 bytes but 2 address units, so address A sits at byte 3 × (A / 2);
    // 0x0100 lands at byte 384.
    std::memcpy(&program[3 * (kApplicationRecord / 2)], rec, 15);
    // Code starts 10 address units (five instructions, 15 bytes) after the record, just past the
    // record's bytes.
    for (uint32_t a = kApplicationRecord + 10; a < 0x1000; a += 2)
        putInstruction(a, uint32_t(0x120000 | ((a * 7 + uint32_t(channel)) & 0xFFFF)));
    // The bootloader at the top of the flash.
    std::memset(rec, 0, sizeof rec);
    makeRecord(rec, 1, 3, 0, 0, 2, 6, 2025, 8, 0, 0, 1);
    std::memcpy(&program[3 * (kBootloaderStart / 2)], rec, 15);
    // 2 × kInstructions is the first address past the flash, 0x8000.
    for (uint32_t a = kBootloaderStart + 10; a < 2 * kInstructions; a += 2)
        putInstruction(a, 0xB00000 | (a & 0xFFFF));
    for (int w = 0; w < kEepromWords; ++w)
        put16(&eeprom[size_t(2 * w)], uint16_t(0x5000 + w * 3 + channel));
    const uint16_t cfg[kConfigWords] = {0xC703, 0x003F, 0x87B3, 0xFFFF, 0xFFFF, 0x0007, 0xC003};
    std::memcpy(config.data(), cfg, sizeof cfg);
    // The controller starts with the application running, so memory writes are refused until
    // command 15 or erase sets runningType to 1.
    runningType = 2;
}

void SimBootloader::putInstruction(uint32_t address, uint32_t value)
{
    const size_t i = 3 * size_t(address / 2);
    program[i] = uint8_t(value);
    program[i + 1] = uint8_t(value >> 8);
    program[i + 2] = uint8_t(value >> 16);
}

void SimBootloader::erase()
{
    // Everything but row 0's GOTO, the alternate vectors and the bootloader.
    const uint32_t keepLow = 0x100, bootloader = kBootloaderStart;
    // Addresses 0 and 2 hold the GOTO and 0x80–0xFF the alternate vectors, so only 0x04–0x7F and
    // 0x100 up to the bootloader become erased 0xFF.
    for (uint32_t a = 4; a < bootloader; a += 2)
        if (a < 0x80 || a >= keepLow)
            putInstruction(a, 0xFFFFFF);
    eeprom.fill(0xFF);
    params.fill(0);
    paramTypes.fill(0);
    startCommand = 0;
    startAddress = 0;
    runningType = 1;
}

bool SimBootloader::claims(const Request& r)
{
    if (!r.hasAddress)
        return false;
    if (!r.read && r.code == 3 && r.address == kCommandRegister)
        return true;
    // Window frames are claimed only in space 0 within 0xD000–0xDFFF, as reads with code 2 or
    // writes with code 3.
    return r.space() == 0 && r.address >= kDataWindow && r.address < kDataWindow + kWindowSize &&
           ((r.read && r.code == 2) || (!r.read && r.code == 3));
}

SimBootloader::Outcome SimBootloader::request(const Request& r, uint8_t* data, uint16_t& result)
{
    result = 0;
    if (r.address == kCommandRegister) {
        // A negative count is never decremented, so every command goes unanswered until the faults
        // are replaced.
        if (fault.silentCommands != 0) {
            if (fault.silentCommands > 0)
                --fault.silentCommands;
            return Outcome::silent;
        }
        if (r.length != 8)
            return Outcome::refused;
        result = execute(r.data);
        return Outcome::answered;
    }
    const uint32_t offset = r.address - kDataWindow;
    // Accesses running past the window's 0x1000 bytes are refused; for example, offset 0xFFE with
    // 4 bytes.
    if (offset + r.length > kWindowSize)
        return Outcome::refused;
    if (r.read)
        std::memcpy(data, &window[offset], r.length);
    else
        std::memcpy(&window[offset], r.data, r.length);
    return Outcome::answered;
}

uint16_t SimBootloader::reply(uint8_t code, const uint8_t* payload, size_t n)
{
    window[0] = code;
    window[1] = checksumOf(payload, n);
    std::memmove(&window[2], payload, n);
    return kDone;
}

bool SimBootloader::writeFaults()
{
    // Each memory write that passes its checks counts down, and the one that reaches 0 fails.
    // Example: 2 lets one write through and fails the next, after which writes succeed again.
    if (fault.failWriteAt > 0 && --fault.failWriteAt == 0)
        return true;
    return false;
}

uint16_t SimBootloader::execute(const uint8_t b[8])
{
    const uint8_t code = b[0];
    // Parameter blocks have their own layout, so they are handled before address and size are
    // decoded.
    if (code == 13)
        return setParameter(b);
    const uint32_t address = get32(b + 1);
    const uint32_t size = get16(b + 5);
    const uint8_t checksum = b[7];
    // Both start commands are recorded even when they change nothing, such as 10 while the
    // application already runs.
    if (code == 10 || code == 15) {
        startCommand = code;
        startAddress = address;
    }
    switch (code) {
    case 2: return readProgram(address, size);
    case 3: return writeProgram(address, size, checksum);
    case 4: return readEeprom(address, size);
    case 5: return writeEeprom(address, size, checksum);
    case 6: return readConfig(address, size);
    case 7: return writeConfig(address, size, checksum);
    case 9: {
        uint8_t id[8] = {};
        put16(id, controller == 4013 ? 0x0141 : 0x0101);
        put16(id + 4, 0x1042); // processor 1 (dsPIC30F), revision 1, dot 2
        return reply(code, id, sizeof id);
    }
    case 10:
        if (runningType == 2)
            return kDone;
        if (!recordPresent(kApplicationRecord))
            return kNoMemory; // nothing to start
        {
            uint8_t rec[14];
            record(kApplicationRecord, rec);
            // Type 3 marks an update application, which keeps writes allowed; any other type
            // counts as the application.
            runningType = rec[13] == 3 ? 3 : 2;
        }
        return kDone;
    case 11:
    case 12: {
        uint8_t rec[14] = {};
        const uint32_t at = code == 11 ? kBootloaderStart : kApplicationRecord;
        // Without a record, the reply carries 14 zero bytes.
        if (recordPresent(at))
            record(at, rec);
        return reply(code, rec, sizeof rec);
    }
    case 15: runningType = 1; return kDone;
    case 16: {
        uint8_t type[2];
        put16(type, uint16_t(runningType));
        return reply(code, type, sizeof type);
    }
    default: return kUnknown;
    }
}

void SimBootloader::record(uint32_t address, uint8_t out[14]) const
{
    std::memcpy(out, &program[3 * size_t(address / 2)], 14);
}

bool SimBootloader::recordPresent(uint32_t address) const
{
    // A record counts as present when any of its 15 bytes differs from erased 0xFF.
    for (size_t i = 0; i < 15; ++i)
        if (program[3 * size_t(address / 2) + i] != 0xFF)
            return true;
    return false;
}

uint16_t SimBootloader::readProgram(uint32_t address, uint32_t size)
{
    // Size is in bytes, 3 per instruction, and the reply needs 2 header bytes in the window, so at
    // most 4092 bytes (1364 instructions) can be read.
    if (address % 2 || size % 3 || size + 2 > kWindowSize)
        return kBad;
    const uint32_t first = address / 2, count = size / 3;
    if (first + count > uint32_t(kInstructions))
        return kNoMemory;
    return reply(2, &program[3 * first], size);
}

uint16_t SimBootloader::writeProgram(uint32_t address, uint32_t size, uint8_t checksum)
{
    if (!writable())
        return kNotNow;
    // Writes cover whole rows: 32 instructions (96 bytes) at an address that is a multiple of 64.
    if (address % (2 * kRowInstructions) || size != 3 * kRowInstructions)
        return kBad;
    if (address / 2 + kRowInstructions > uint32_t(kInstructions))
        return kNoMemory;
    // The checksum is tested before the fault counter, so a bad checksum does not use up a planned
    // failure.
    if (checksumOf(window.data(), size) != checksum)
        return kChecksum;
    if (writeFaults())
        return kWriteFailed;
    std::memcpy(&program[3 * size_t(address / 2)], window.data(), size);
    return kDone;
}

uint16_t SimBootloader::readEeprom(uint32_t address, uint32_t words)
{
    // Here size counts 16-bit words; the window's 2 header bytes limit it to 2047.
    if (address % 2 || 2 * words + 2 > kWindowSize)
        return kBad;
    // The EEPROM spans 0x7FFC00 up to 0x800000.
    if (address < kEepromStart || address + 2 * words > kEepromStart + 2 * kEepromWords)
        return kNoMemory;
    return reply(4, &eeprom[address - kEepromStart], 2 * words);
}

uint16_t SimBootloader::writeEeprom(uint32_t address, uint32_t words, uint8_t checksum)
{
    if (!writable())
        return kNotNow;
    // EEPROM writes take one 16-word (32-byte) row at a 0x20-aligned address.
    if (address % 0x20 || words != 16)
        return kBad;
    if (address < kEepromStart || address + 2 * words > kEepromStart + 2 * kEepromWords)
        return kNoMemory;
    if (checksumOf(window.data(), 2 * words) != checksum)
        return kChecksum;
    if (writeFaults())
        return kWriteFailed;
    std::memcpy(&eeprom[address - kEepromStart], window.data(), 2 * words);
    return kDone;
}

uint16_t SimBootloader::readConfig(uint32_t address, uint32_t size)
{
    // Each configuration word takes configBytes bytes: 2 on a 4013, and 3 on a 4011 with the third
    // byte zero. Example: three words on a 4011 need size 9.
    if (address % 2 || size % uint32_t(configBytes) || size + 2 > kWindowSize)
        return kBad;
    const uint32_t count = size / uint32_t(configBytes);
    if (address < kConfigStart || (address - kConfigStart) / 2 + count > uint32_t(kConfigWords))
        return kNoMemory;
    uint8_t bytes[kConfigWords * 3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t w = config[(address - kConfigStart) / 2 + i];
        bytes[i * uint32_t(configBytes)] = uint8_t(w);
        bytes[i * uint32_t(configBytes) + 1] = uint8_t(w >> 8);
    }
    return reply(6, bytes, size);
}

uint16_t SimBootloader::writeConfig(uint32_t address, uint32_t size, uint8_t checksum)
{
    if (!writable())
        return kNotNow;
    // Configuration words are written one at a time, 2 bytes, low byte first.
    if (address % 2 || size != 2)
        return kBad;
    if (address < kConfigStart || (address - kConfigStart) / 2 >= uint32_t(kConfigWords))
        return kNoMemory;
    if (checksumOf(window.data(), 2) != checksum)
        return kChecksum;
    if (writeFaults())
        return kWriteFailed;
    config[(address - kConfigStart) / 2] = get16(window.data());
    return kDone;
}

uint16_t SimBootloader::setParameter(const uint8_t b[8])
{
    const int number = b[1], type = b[2];
    // The type is checked before the number, so a block with both wrong gets result 3, not 50.
    if (type < 1 || type > 7)
        return kBad;
    if (number < 1 || number > 7)
        return kParameterUnsupported;
    // The value is the 32-bit little-endian field in bytes 4–7; byte 3 is not read.
    params[size_t(number)] = get32(b + 4);
    paramTypes[size_t(number)] = type;
    return kDone;
}

std::vector<uint8_t> SimBootloader::dump(char region) const
{
    // Any region other than 'p' or 'e' returns the configuration words.
    if (region == 'p')
        return program;
    if (region == 'e')
        return std::vector<uint8_t>(eeprom.begin(), eeprom.end());
    std::vector<uint8_t> bytes;
    for (uint16_t w : config) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    return bytes;
}

} // namespace telosim
