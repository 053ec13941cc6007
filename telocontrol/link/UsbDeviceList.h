#pragma once
// The list of attached devices that the USB link builds on every open, and the text lines of
// the device selection dialog.

#include <cstdint>
#include <string>

// One attached device as the enumeration found it.
struct UsbDeviceEntry {
    uint8_t available; // 1: it could be opened; 0: held by another program or unknown
    uint32_t type;     // deviceType it stands for (16, 17, 18, 21, 22)
    char description[256];
    char serial[256];
};

// At most this many devices are listed.
constexpr int maxUsbDevices = 4;

// The selection dialog's line for entry `index`: "SN %s  - %s %100d" (serial number,
// description, the index right-aligned in a field of 100 characters).
std::string formatUsbDeviceLine(const UsbDeviceEntry& entry, int index);
// The index back from a line: the integer value of its last three characters; -1 when the
// text is shorter than that or holds no number there.
int usbDeviceIndexFromLine(const char* line);
