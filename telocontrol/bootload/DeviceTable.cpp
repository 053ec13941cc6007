/*
 * Looks controllers up by linear search in two constant tables. A device row, found by device ID
 * and processor ID, gives a name and a family. A layout, found by family and device ID, gives the
 * memory regions that backup and programming use. The descriptor overload chains both lookups, so
 * only a device present in both tables has a layout.
 */
#include "bootload/DeviceTable.h"

namespace
{

// Looked up by (device ID, processor ID); the first matching row wins, so the order matters
// where two rows share a pair.
constexpr DeviceTableRow devices[] = {
    {"dsPIC30F2010", 0x0040, 1, 0},      {"dsPIC30F2011", 0x00C0, 1, 0},      {"dsPIC30F2011", 0x0240, 1, 0},
    {"dsPIC30F2012", 0x00C2, 1, 0},      {"dsPIC30F2012", 0x0241, 1, 0},      {"dsPIC30F3010", 0x01C0, 1, 0},
    {"dsPIC30F3011", 0x01C1, 1, 0},      {"dsPIC30F3012", 0x00C1, 1, 0},      {"dsPIC30F3013", 0x00C3, 1, 0},
    {"dsPIC30F3014", 0x0160, 1, 0},      {"dsPIC30F4011", 0x0101, 1, 0},      {"dsPIC30F4012", 0x0100, 1, 0},
    {"dsPIC30F4013", 0x0141, 1, 0},      {"dsPIC30F5011", 0x0080, 1, 0},      {"dsPIC30F5013", 0x0081, 1, 0},
    {"dsPIC30F5015", 0x0200, 1, 0},      {"dsPIC30F5016", 0x0201, 1, 0},      {"dsPIC30F6010", 0x0188, 1, 0},
    {"dsPIC30F6010A", 0x0281, 1, 0},     {"dsPIC30F6011", 0x0192, 1, 0},      {"dsPIC30F6011A", 0x02C0, 1, 0},
    {"dsPIC30F6012", 0x0193, 1, 0},      {"dsPIC30F6012A", 0x02C2, 1, 0},     {"dsPIC30F6013", 0x0197, 1, 0},
    {"dsPIC30F6013A", 0x02C1, 1, 0},     {"dsPIC30F6014", 0x0198, 1, 0},      {"dsPIC30F6014A", 0x02C3, 1, 0},
    {"dsPIC30F6015", 0x0280, 1, 0},      {"dsPIC33FJ64GP206", 0x00C1, 3, 1},  {"dsPIC33FJ64GP306", 0x00CD, 3, 1},
    {"dsPIC33FJ64GP310", 0x00CF, 3, 1},  {"dsPIC33FJ64GP706", 0x00D5, 3, 1},  {"dsPIC33FJ64GP708", 0x00D6, 3, 1},
    {"dsPIC33FJ64GP710", 0x00D7, 3, 1},  {"dsPIC33FJ128GP206", 0x00D9, 3, 1}, {"dsPIC33FJ128GP306", 0x00E5, 3, 1},
    {"dsPIC33FJ128GP310", 0x00E7, 3, 1}, {"dsPIC33FJ128GP706", 0x00ED, 3, 1}, {"dsPIC33FJ128GP708", 0x00EE, 3, 1},
    {"dsPIC33FJ128GP710", 0x00EF, 3, 1}, {"dsPIC33FJ256GP506", 0x00F5, 3, 1}, {"dsPIC33FJ256GP510", 0x00F7, 3, 1},
    {"dsPIC33FJ256GP710", 0x00FF, 3, 1}, {"dsPIC33FJ64MC506", 0x0089, 3, 1},  {"dsPIC33FJ64MC508", 0x008A, 3, 1},
    {"dsPIC33FJ64MC510", 0x008B, 3, 1},  {"dsPIC33FJ64MC706", 0x0091, 3, 1},  {"dsPIC33FJ64MC710", 0x0097, 3, 1},
    {"dsPIC33FJ128MC506", 0x00A1, 3, 1}, {"dsPIC33FJ128MC510", 0x00A3, 3, 1}, {"dsPIC33FJ128MC706", 0x00A9, 3, 1},
    {"dsPIC33FJ128MC708", 0x00AE, 3, 1}, {"dsPIC33FJ128MC710", 0x00AF, 3, 1}, {"dsPIC33FJ256MC510", 0x00B7, 3, 1},
    {"dsPIC33FJ256MC710", 0x00BF, 3, 1}, {"dsPIC33FJ12GP201", 0x0802, 3, 1},  {"dsPIC33FJ12GP202", 0x0803, 3, 1},
    {"dsPIC33FJ12MC201", 0x0800, 3, 1},  {"dsPIC33FJ12MC202", 0x0801, 3, 1},  {"dsPIC33FJ32GP204", 0x0F0F, 3, 1},
    {"dsPIC33FJ32GP202", 0x0F0D, 3, 1},  {"dsPIC33FJ16GP304", 0x0F07, 3, 1},  {"dsPIC33FJ32MC204", 0x0F0B, 3, 1},
    {"dsPIC33FJ32MC202", 0x0F09, 3, 1},  {"dsPIC33FJ16MC304", 0x0F03, 3, 1},  {"dsPIC33FJ128GP804", 0x062F, 3, 1},
    {"dsPIC33FJ128GP802", 0x062D, 3, 1}, {"dsPIC33FJ128GP204", 0x0627, 3, 1}, {"dsPIC33FJ128GP202", 0x0625, 3, 1},
    {"dsPIC33FJ64GP804", 0x061F, 3, 1},  {"dsPIC33FJ64GP802", 0x061D, 3, 1},  {"dsPIC33FJ64GP204", 0x0617, 3, 1},
    {"dsPIC33FJ64GP202", 0x0615, 3, 1},  {"dsPIC33FJ32GP304", 0x0607, 3, 1},  {"dsPIC33FJ32GP302", 0x0605, 3, 1},
    {"dsPIC33FJ128MC804", 0x062B, 3, 1}, {"dsPIC33FJ128MC802", 0x0629, 3, 1}, {"dsPIC33FJ128MC204", 0x0623, 3, 1},
    {"dsPIC33FJ128MC202", 0x0621, 3, 1}, {"dsPIC33FJ64MC804", 0x061B, 3, 1},  {"dsPIC33FJ64MC802", 0x0619, 3, 1},
    {"dsPIC33FJ64MC204", 0x0613, 3, 1},  {"dsPIC33FJ64MC202", 0x0611, 3, 1},  {"dsPIC33FJ32MC304", 0x0603, 3, 1},
    {"dsPIC33FJ32MC302", 0x0601, 3, 1},  {"dsPIC33FJ06GS101", 0x0C00, 3, 1},  {"dsPIC33FJ06GS102", 0x0C01, 3, 1},
    {"dsPIC33FJ06GS202", 0x0C02, 3, 1},  {"dsPIC33FJ16GS402", 0x0C04, 3, 1},  {"dsPIC33FJ16GS404", 0x0C06, 3, 1},
    {"dsPIC33FJ16GS502", 0x0C03, 3, 1},  {"dsPIC33FJ16GS504", 0x0C05, 3, 1},  {"PIC24HJ64GP206", 0x0041, 3, 2},
    {"PIC24HJ64GP210", 0x0047, 3, 2},    {"PIC24HJ64GP506", 0x0049, 3, 2},    {"PIC24HJ64GP510", 0x004B, 3, 2},
    {"PIC24HJ128GP206", 0x005D, 3, 2},   {"PIC24HJ128GP210", 0x005F, 3, 2},   {"PIC24HJ128GP306", 0x0065, 3, 2},
    {"PIC24HJ128GP310", 0x0067, 3, 2},   {"PIC24HJ128GP506", 0x0061, 3, 2},   {"PIC24HJ128GP510", 0x0063, 3, 2},
    {"PIC24HJ256GP206", 0x0071, 3, 2},   {"PIC24HJ256GP210", 0x0073, 3, 2},   {"PIC24HJ256GP610", 0x007B, 3, 2},
    {"PIC24HJ12GP201", 0x080A, 3, 2},    {"PIC24HJ12GP202", 0x080B, 3, 2},    {"PIC24HJ32GP204", 0x0F1F, 3, 2},
    {"PIC24HJ32GP202", 0x0F1D, 3, 2},    {"PIC24HJ16GP304", 0x0F17, 3, 2},    {"PIC24HJ128GP504", 0x067F, 3, 2},
    {"PIC24HJ128GP502", 0x067D, 3, 2},   {"PIC24HJ128GP204", 0x0667, 3, 2},   {"PIC24HJ128GP202", 0x0665, 3, 2},
    {"PIC24HJ64GP504", 0x0677, 3, 2},    {"PIC24HJ64GP502", 0x0675, 3, 2},    {"PIC24HJ64GP204", 0x0657, 3, 2},
    {"PIC24HJ64GP202", 0x0655, 3, 2},    {"PIC24HJ32GP304", 0x0647, 3, 2},    {"PIC24HJ32GP302", 0x0645, 3, 2},
    {"PIC24FJ64GA006", 0x0405, 3, 3},    {"PIC24FJ64GA008", 0x0408, 3, 3},    {"PIC24FJ64GA010", 0x040B, 3, 3},
    {"PIC24FJ96GA006", 0x0406, 3, 3},    {"PIC24FJ96GA008", 0x0409, 3, 3},    {"PIC24FJ96GA010", 0x040C, 3, 3},
    {"PIC24FJ128GA006", 0x0407, 3, 3},   {"PIC24FJ128GA008", 0x040A, 3, 3},   {"PIC24FJ128GA010", 0x040D, 3, 3},
};

// Only two controllers have layouts, both family 0 with vectorEnd 0x100, and they differ only in
// the configuration region. The fields are start, units per row, bytes per unit and rows. So the
// program region is 512 rows of 32 three-byte units, 96 bytes a row, and EEPROM is 32 rows of 16
// two-byte words, 512 words from 0x7FFC00.
constexpr MemoryLayout layouts[] = {
    {0, 0x0101, 0x100, {0, 32, 3, 512}, {0x7FFC00, 16, 2, 32}, {0xF80000, 7, 3, 5}}, // dsPIC30F4011
    {0, 0x0141, 0x100, {0, 32, 3, 512}, {0x7FFC00, 16, 2, 32}, {0xF80000, 7, 2, 1}}, // dsPIC30F4013
};

} // namespace

const char* familyName(int32_t family)
{
    // The index is the family code; 4, the unknown family, and any value outside 0 to 3 give
    // "-?-".
    static const char* const names[] = {"dsPIC30F", "dsPIC33F", "PIC24H", "PIC24F"};
    return family >= 0 && family < 4 ? names[family] : "-?-";
}

const DeviceTableRow* findDevice(int32_t deviceId, int32_t procId)
{
    // Returns a pointer into the static table, valid for the program's life. It returns null when
    // no row matches, which ReadDeviceId turns into the unknown family and the name "-?-".
    for (const auto& row : devices)
        if (row.deviceId == deviceId && row.procId == procId)
            return &row;
    return nullptr;
}

const DeviceTableRow* deviceTable(int& count)
{
    // The count is computed from the array size, so it follows any edit to the table.
    count = static_cast<int>(sizeof devices / sizeof devices[0]);
    return devices;
}

const MemoryLayout* findMemoryLayout(int32_t family, int32_t deviceId)
{
    // Both fields must match, so a family other than the row's gives null even for a known device
    // ID.
    for (const auto& layout : layouts)
        if (layout.family == family && layout.deviceId == deviceId)
            return &layout;
    return nullptr;
}

const MemoryLayout* findMemoryLayout(const DeviceDescriptor& device)
{
    // The family comes from the device table row, not from the descriptor's own family field, and
    // a pair missing from the table yields null. Example: device ID 0x0101 with processor ID 1
    // finds a family-0 row and so the first layout.
    const DeviceTableRow* row = findDevice(device.deviceId, device.procId);
    return row ? findMemoryLayout(row->family, row->deviceId) : nullptr;
}
