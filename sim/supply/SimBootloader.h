#pragma once
// The controller of a simulated channel as its bootloader and application see the firmware
// update: a dsPIC30F4011 (or 4013) with program memory, EEPROM and configuration memory, a
// bootloader at the top of the program memory and an application from 0x100, each with its
// version record, and the command set behind the command register 0x1C000 and the data window
// 0xD000 of the channel's module frames.
//
// Conventions of the simulated firmware (the host knows none of them): a version record is 14
// bytes in the five instructions at 0x0100 (application) or 0x7C00 (bootloader), 3 bytes an
// instruction; its byte 13 says which firmware it belongs to (1 bootloader, 2 application,
// 3 update application). Writes are taken while the bootloader or an update application runs.
//
// Results: 0 done, 1 unknown command, 2 not while the application runs, 3 bad address, size or
// type, 4 memory not available, 5 data checksum wrong, 6 write failed, 50 parameter not
// supported.

#include "FrameDecoder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace telosim
{

struct BootloaderFaults {
    int failWriteAt = 0;    // the n-th memory write command from now fails with result 6 (0: none)
    int silentCommands = 0; // command blocks that get no reply at all (-1: every one, until cleared)
};

class SimBootloader
{
public:
    static constexpr uint32_t kCommandRegister = 0x1C000;
    static constexpr uint32_t kDataWindow = 0xD000;
    static constexpr uint32_t kWindowSize = 0x1000;
    static constexpr int kInstructions = 16384; // 48 KiB of program flash
    static constexpr int kRowInstructions = 32;
    static constexpr uint32_t kEepromStart = 0x7FFC00;
    static constexpr int kEepromWords = 512;
    static constexpr uint32_t kConfigStart = 0xF80000;
    static constexpr int kConfigWords = 7;
    static constexpr uint32_t kApplicationRecord = 0x0100;
    static constexpr uint32_t kBootloaderStart = 0x7C00; // its version record and its entry
    static constexpr uint32_t kBootloaderEntry = 0x7C10;

    enum class Outcome { answered, refused, silent };

    // controller 4011 or 4013; the channel number varies the contents a little.
    SimBootloader(int controller, int channel);

    // True for the frames this model answers: writes of the command register, reads and writes
    // of the data window.
    static bool claims(const Request& request);
    // Handles a claimed frame: data gets a read's bytes, result a command's result.
    Outcome request(const Request& request, uint8_t* data, uint16_t& result);

    // Memory as the controller holds it: 'p' program memory (3 bytes an instruction), 'e' EEPROM
    // and 'c' configuration memory (2 bytes a word, low byte first).
    std::vector<uint8_t> dump(char region) const;
    // A blank controller: only the bootloader, its reset GOTO and vectors are left.
    void erase();
    void setFaults(const BootloaderFaults& faults) { fault = faults; }
    BootloaderFaults faults() const { return fault; }
    int running() const { return runningType; }
    uint32_t parameter(int number) const { return number >= 1 && number <= 7 ? params[size_t(number)] : 0; }
    // The type code a parameter was set with; 0 while it has not been set since the last erase.
    int parameterType(int number) const { return number >= 1 && number <= 7 ? paramTypes[size_t(number)] : 0; }
    // The last start command taken (10 application, 15 bootloader; 0 none since the last erase) and
    // the address it carried.
    int lastStartCommand() const { return startCommand; }
    uint32_t lastStartAddress() const { return startAddress; }

private:
    uint16_t execute(const uint8_t block[8]);
    uint16_t readProgram(uint32_t address, uint32_t size);
    uint16_t writeProgram(uint32_t address, uint32_t size, uint8_t checksum);
    uint16_t readEeprom(uint32_t address, uint32_t words);
    uint16_t writeEeprom(uint32_t address, uint32_t words, uint8_t checksum);
    uint16_t readConfig(uint32_t address, uint32_t size);
    uint16_t writeConfig(uint32_t address, uint32_t size, uint8_t checksum);
    uint16_t setParameter(const uint8_t block[8]);
    uint16_t reply(uint8_t code, const uint8_t* payload, size_t n);
    bool writeFaults();
    bool writable() const { return runningType != 2; }
    void record(uint32_t address, uint8_t out[14]) const;
    bool recordPresent(uint32_t address) const;
    void putInstruction(uint32_t address, uint32_t value);

    int controller;
    int configBytes; // bytes a configuration word takes in a read
    std::vector<uint8_t> program = std::vector<uint8_t>(size_t(kInstructions) * 3, 0xFF);
    std::array<uint8_t, kEepromWords * 2> eeprom{};
    std::array<uint16_t, kConfigWords> config{};
    std::array<uint8_t, kWindowSize> window{};
    std::array<uint32_t, 8> params{};
    std::array<int, 8> paramTypes{};
    int startCommand = 0;
    uint32_t startAddress = 0;
    int runningType = 2;
    BootloaderFaults fault;
};

} // namespace telosim
