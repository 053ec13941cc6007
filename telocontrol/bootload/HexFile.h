#pragma once
// Intel HEX firmware files of the channel controllers: the device image a file is loaded into
// (rows of program memory, EEPROM and configuration memory), the reader with its parameter
// records (type 0xD1), the image writer that turns read-back device memory into a backup file,
// and the file naming conventions.
//
// Addresses: a device address is a program-counter address of the controller; in a HEX file
// every device address takes two bytes, so HEX byte address = 2 x device address. An
// instruction (3 bytes) or a word (2 bytes) fills a group of four HEX bytes, the rest padding.

#include "bootload/DeviceTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum MemoryType : int { PM = 0, EM = 1, CM = 2 };

// Where the reader and the writer send their messages (the job's log).
using HexLog = std::function<void(const char* text)>;

class MemoryRow
{
public:
    static constexpr int rawSize = 2048;
    static constexpr int packedCapacity = 1536;

    MemoryRow(MemoryType type, uint32_t base, int units, int index, int32_t family);

    // Stores one data unit (four hex digits, first pair first) when the row covers the device
    // address.
    bool Accept(uint32_t address, const char* hexDigits);
    // Stores one byte at a HEX byte address when the row covers it.
    bool AcceptByte(uint64_t hexAddress, uint8_t value);
    bool covers(uint64_t address) const;
    // Builds the packed bytes in device order; nothing for an empty row.
    void Pack();
    // PM 3 x units, EM 16 (the word count), CM 2.
    int PackedSize() const;
    // The packed bytes a write of this row carries: PM 3 x units, EM 2 per word, CM 2.
    int PackedDataSize() const;
    // Copies length bytes into the packed bytes at offset; false (nothing copied) when they do
    // not fit in the packed size.
    bool CopyPacked(int offset, const uint8_t* bytes, int length);

    MemoryType type;
    uint32_t base;
    int units;
    int index;
    int32_t family;
    bool empty = true;
    std::array<uint8_t, rawSize> raw;
    std::array<uint8_t, packedCapacity> packed;
};

// 1536 PM rows, 128 EM rows, 8 CM rows, in that order.
class DeviceImage
{
public:
    static constexpr int pmRows = 1536, emRows = 128, cmRows = 8;
    static constexpr int rowCount = pmRows + emRows + cmRows;
    static constexpr uint32_t emBase = 0x7FF000, cmBase = 0xF80000;

    explicit DeviceImage(int32_t family = FAMILY_UNKNOWN);

    // The first row (in image order) that covers a device address, or null.
    MemoryRow* rowFor(uint64_t address);
    std::vector<MemoryRow> rows;

private:
    uint64_t pmEnd;
};

struct HexParameter {
    int number = 0;
    bool device = false; // a device parameter, written to the module after programming
    int dataType = 0;    // 1 signed, 2 unsigned, 3 address, 5 range
    uint64_t value = 0;  // the value, or the start of a range
    uint64_t second = 0; // the end of a range
    int valueSize = 0;   // value bytes in the record
};
using HexParameterMap = std::map<int, HexParameter>;

// Parses the data part of a 0xD1 record (data type, flags, value); false when it is invalid or
// unsupported.
bool parseHexParameter(int number, const uint8_t* data, int count, HexParameter& parameter);

struct HexFileContents {
    explicit HexFileContents(int32_t family) : image(family) {}
    bool opened = false;
    int openError = 0;
    DeviceImage image;
    HexParameterMap parameters;
    bool usable = false; // a line was read and a data record seen
};

// Loads HEX text into an image; every message goes to log. Returns the usable flag.
bool loadHexText(const char* text, size_t length, DeviceImage& image, HexParameterMap& parameters, const HexLog& log);
// Reads a HEX file for the device described (its family chooses the PM row size).
std::unique_ptr<HexFileContents> readHexFile(const std::string& path, const DeviceDescriptor& device,
                                             const HexLog& log);

// The image a read-memory job fills and writes as a backup. Only the 64 KiB pages that blocks
// were inserted into are held in memory; the rest reads as unfilled 0xFF.
class CHexFile
{
public:
    explicit CHexFile(uint64_t capacity);
    ~CHexFile();

    // Where the writer posts its error texts.
    void setNotification(HexLog target) { notify = std::move(target); }

    // Stores a block of length device bytes (groups of 4 - padCount bytes, one per instruction
    // or word) at HEX byte address position. False, with nothing stored, for a block that does
    // not fit in the image or does not consist of whole groups.
    bool Insert(uint64_t position, const uint8_t* data, int length, int padCount);
    // Writes the image as Intel HEX (CR LF). writeAll false leaves out records that are all
    // 0xFF or hold no filled byte. False when the file could not be opened or a record or the
    // closing failed; an earlier file of that name then stays as it was (AtomicFile).
    bool Write(const std::string& path, bool writeAll);

    uint64_t end() const { return endAddress; }
    size_t pageCount() const { return pages.size(); }
    // One byte of the image and its filled flag (for checks).
    uint8_t byteAt(uint64_t position, bool* filled = nullptr) const;

private:
    static constexpr uint32_t pageSize = 0x10000;
    struct Page {
        uint8_t bytes[pageSize];
        uint8_t filled[pageSize / 8];
    };
    Page& page(uint64_t position);
    void post(const char* format, ...) __attribute__((format(printf, 2, 3)));

    uint64_t capacity;
    uint64_t base = 0;
    uint64_t endAddress = 0;
    std::map<uint64_t, std::unique_ptr<Page>> pages;
    HexLog notify;
};

// Firmware type from a file name: 0 none, 1 bootloader ("_BL.HEX"), 2 application ("_FW.HEX"),
// 3 update application ("_FBU.HEX"); a suffix counts after the name's first character.
int firmwareTypeFromName(const std::string& name);
// "Bootloader", "Application", "Update Application" or "unsupported".
const char* firmwareTypeText(int type);
// "%s%06d_%s_%s.bex": directory (ending in a separator or empty), module id, family name, local
// time "%Y%m%d-%H%M%S".
std::string backupFileName(const std::string& directory, int moduleId, int32_t family, std::time_t when);
