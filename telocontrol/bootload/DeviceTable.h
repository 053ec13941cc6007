#pragma once
// The controllers the bootloader can identify, and the memory regions of those whose memory the
// read-memory and programming jobs know. Both tables are constant data.

#include <cstdint>

// Identity of one controller as the firmware update keeps it; copied whole between the job
// thread and the dialog.
struct DeviceDescriptor {
    int32_t family = 4; // 0 dsPIC30F, 1 dsPIC33F, 2 PIC24H, 3 PIC24F, 4 unknown
    int32_t deviceId = 0;
    int32_t procId = 0;
    int32_t revision = 0;
    int32_t dot = 0;
    char name[20] = "-?-";
    int32_t moduleId = -1; // 0 ... 126
};

constexpr int32_t FAMILY_UNKNOWN = 4;

// "dsPIC30F", "dsPIC33F", "PIC24H", "PIC24F", or "-?-" for 4 and above (and below 0).
const char* familyName(int32_t family);

struct DeviceTableRow {
    const char* name;
    uint16_t deviceId;
    uint8_t procId;
    uint8_t family;
};

// The first row with this device ID and processor ID, or null.
const DeviceTableRow* findDevice(int32_t deviceId, int32_t procId);
// All rows (129).
const DeviceTableRow* deviceTable(int& count);

// One memory region of a controller: where it starts, how many units a row (one read or write
// block) holds, how many bytes a unit has on the wire, and how many rows there are.
struct MemoryRegion {
    uint32_t start;
    int unitsPerRow;
    int bytesPerUnit;
    int rows;
};

struct MemoryLayout {
    uint8_t family;
    uint16_t deviceId;
    uint32_t vectorEnd; // end of the vector area, start of the program flash region
    MemoryRegion program;
    MemoryRegion eeprom;
    MemoryRegion configuration;
};

// The layout for a device table row's (family, device ID), or null: "unknown/unsupported".
const MemoryLayout* findMemoryLayout(int32_t family, int32_t deviceId);
// The layout of an identified descriptor (looked up through the device table), or null.
const MemoryLayout* findMemoryLayout(const DeviceDescriptor& device);
