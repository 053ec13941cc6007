/*
 * Builds the device selection dialog's text line for a USB entry and recovers the entry index from
 * such a line. It does this by reading the right-aligned number at the line's end.
 */
#include "link/UsbDeviceList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string formatUsbDeviceLine(const UsbDeviceEntry& entry, int index)
{
    // Serial number and description are at most 255 characters each, the index field 100.
    char line[1024];
    std::snprintf(line, sizeof line, "SN %s  - %s %100d", entry.serial, entry.description, index);
    return line;
}

int usbDeviceIndexFromLine(const char* line)
{
    if (!line)
        return -1;
    const size_t length = std::strlen(line);
    if (length < 3)
        return -1;
    char* end = nullptr;
    // strtol skips the field's leading blanks, so "...   2" gives 2 and "... 13" gives 13; this
    // holds for indices of up to three digits.
    const long value = std::strtol(line + length - 3, &end, 10);
    if (end == line + length - 3)
        return -1;
    return static_cast<int>(value);
}
