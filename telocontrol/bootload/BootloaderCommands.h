#pragma once
// The command set of the channel controllers' bootloader and application: 8-byte command blocks
// written to the command register 0x1C000 (the module answers with a 16-bit result), data that
// go with a command through the data window 0xD000, and the records the replies carry. The
// commands travel in module frames over whichever transport the link uses. CBootload's single
// commands (Bootload.h, BootloaderCommands.cpp) issue them.

#include "bootload/HexFile.h"

#include <cstdint>
#include <string>

// Frame addresses of the protocol.
constexpr uint32_t BOOT_COMMAND_REGISTER = 0x1C000;
constexpr uint32_t BOOT_DATA_WINDOW = 0xD000;

// Command codes.
constexpr int BOOT_READ_PM = 2;
constexpr int BOOT_WRITE_PM = 3;
constexpr int BOOT_READ_EM = 4;
constexpr int BOOT_WRITE_EM = 5;
constexpr int BOOT_READ_CM = 6;
constexpr int BOOT_WRITE_CM = 7;
constexpr int BOOT_READ_DEVICE_ID = 9;
constexpr int BOOT_START_APPLICATION = 10;
constexpr int BOOT_READ_BOOTLOADER_VERSION = 11;
constexpr int BOOT_READ_APPLICATION_VERSION = 12;
constexpr int BOOT_SET_PARAMETER = 13;
constexpr int BOOT_START_BOOTLOADER = 15;
constexpr int BOOT_READ_FIRMWARE_TYPE = 16;

// Results the program acts on.
constexpr uint16_t BOOT_RESULT_OK = 0;
constexpr uint16_t BOOT_RESULT_NO_MEMORY = 4;
constexpr uint16_t BOOT_RESULT_EXCHANGE_FAILED = 9; // set by the program: no valid result frame
constexpr uint16_t BOOT_RESULT_PARAMETER_UNSUPPORTED = 50;

// The 8-byte command block, little-endian: code, address, size, data checksum.
void buildCommandBlock(uint8_t block[8], int code, uint32_t address, uint16_t size, const uint8_t* data,
                       int dataLength);
// Two's complement of the low 8 bits of the byte sum.
uint8_t dataChecksum(const uint8_t* data, int length);
// Type code of a HEX parameter for the set-parameter block: 0 when it has none.
int parameterTypeCode(int dataType, int valueSize);

struct VersionRecord {
    uint8_t major = 0, minor = 0;
    uint16_t third = 0, fourth = 0;
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    uint8_t second = 0, minute = 0, hour = 0;
};
VersionRecord parseVersionRecord(const uint8_t bytes[14]);
// The dialog's version line: with build time, the plain version, or "unknown".
std::string versionText(const VersionRecord& record);

// The data window holds a command's data or reply: 2 header bytes and at most one packed row.
constexpr int bootDataWindowSize = 2 + MemoryRow::packedCapacity;
