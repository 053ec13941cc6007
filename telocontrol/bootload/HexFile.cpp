/*
 * Turns Intel HEX text into a device image of memory rows plus a map of parameter records, and
 * writes a sparse byte store back out as Intel HEX. loadHexText cuts the text into lines and hands
 * each to Reader, which checks the record. Reader also carries the base from type 02/04 records
 * and routes each data byte through DeviceImage::rowFor to the MemoryRow that covers it. Rows hold
 * the bytes in file order until Pack extracts the bytes each memory type keeps. CHexFile gathers
 * groups of four bytes in pages with per-byte fill bits through Insert, and Write emits records
 * only where something was inserted unless told to write everything.
 */
#include "bootload/HexFile.h"

#include "base/AtomicFile.h"
#include "bootload/JobText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

void logv(const HexLog& log, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void logv(const HexLog& log, const char* format, va_list args)
{
    // An unset callback drops the message before it is formatted, so an empty HexLog makes every
    // helper here silent.
    if (log)
        log(jobTextV(format, args).c_str());
}

void logf(const HexLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logf(const HexLog& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logv(log, format, args);
    va_end(args);
}

// Accepts both letter cases; callers must test for -1 before combining two digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte at pair index i after the colon; -1 for a character that is no hex digit.
int pairAt(const std::string& line, size_t i)
{
    // Pair i sits at characters 1+2i and 2+2i, after the colon: in ":10…", pair 0 reads '1' and
    // '0' and gives 0x10. record() only asks for pairs that the line length holds.
    const int high = hexValue(line[1 + 2 * i]), low = hexValue(line[2 + 2 * i]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

constexpr size_t maxLineLength = 4094; // what the line buffer of 4096 bytes holds besides CR LF

// Most significant byte first: {0x12, 0x34} with count 2 gives 0x1234. More than 8 bytes would
// shift the high ones out, which is why values pass sizeSupported first.
uint64_t bigEndian(const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool sizeSupported(int size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

} // namespace

// ---- MemoryRow

MemoryRow::MemoryRow(MemoryType type, uint32_t base, int units, int index, int32_t family)
    : type(type), base(base), units(units), index(index), family(family)
{
    // Bytes the file never sets stay 0xFF in both layouts.
    raw.fill(0xFF);
    packed.fill(0xFF);
}

bool MemoryRow::covers(uint64_t address) const
{
    // Addresses are HEX byte addresses halved. A row spans two addresses per unit, except a CM
    // row, which spans two in all: a PM row with base 0x400 and 512 units covers 0x400 to 0x7FF.
    const uint64_t span = type == CM ? 2 : 2 * static_cast<uint64_t>(units);
    return address >= base && address < base + span;
}

bool MemoryRow::AcceptByte(uint64_t hexAddress, uint8_t value)
{
    // The offset in raw is 2*(address-base) plus the low bit of the HEX address, so raw keeps the
    // HEX bytes in file order. With base 0, HEX byte 5 gives address 2 and raw index 5. Only a
    // stored byte clears empty.
    const uint64_t address = hexAddress / 2;
    if (!covers(address))
        return false;
    const uint64_t at = 2 * (address - base) + hexAddress % 2;
    if (at >= raw.size())
        return false;
    empty = false;
    raw[at] = value;
    return true;
}

bool MemoryRow::Accept(uint32_t address, const char* hexDigits)
{
    if (!covers(address))
        return false;
    // Both digit pairs are checked before either byte is stored, so a bad digit leaves the row
    // untouched.
    int bytes[2];
    for (int i = 0; i < 2; ++i) {
        const int high = hexValue(hexDigits[2 * i]), low = hexValue(hexDigits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = high << 4 | low;
    }
    AcceptByte(2 * static_cast<uint64_t>(address), static_cast<uint8_t>(bytes[0]));
    AcceptByte(2 * static_cast<uint64_t>(address) + 1, static_cast<uint8_t>(bytes[1]));
    return true;
}

void MemoryRow::Pack()
{
    // An empty row leaves packed all 0xFF.
    if (empty)
        return;
    switch (type) {
    // Each unit has four raw bytes, of which the first three are kept: unit 1 copies raw[4..6]
    // into packed[3..5]. The loop also stops at the end of either buffer.
    case PM:
        for (int k = 0; k < units && 3 * k + 2 < packedCapacity && 4 * k + 2 < rawSize; ++k)
            for (int b = 0; b < 3; ++b)
                packed[3 * k + b] = raw[4 * k + b];
        break;
    // Each unit keeps the first two of its four raw bytes.
    case EM:
        for (int k = 0; k < units; ++k) {
            packed[2 * k] = raw[4 * k];
            packed[2 * k + 1] = raw[4 * k + 1];
        }
        break;
    // A CM row has a single address, whose two raw bytes are taken as they are.
    case CM:
        packed[0] = raw[0];
        packed[1] = raw[1];
        break;
    }
}

int MemoryRow::PackedSize() const
{
    // PM packs three bytes per unit; EM and CM return fixed sizes, which CopyPacked uses as its
    // bound.
    switch (type) {
    case PM: return 3 * units;
    case EM: return 16;
    case CM: return 2;
    }
    return 0;
}

int MemoryRow::PackedDataSize() const
{
    // For EM rows the size follows the unit count instead of the fixed 16; other types use
    // PackedSize.
    return type == EM ? 2 * units : PackedSize();
}

bool MemoryRow::CopyPacked(int offset, const uint8_t* bytes, int length)
{
    // Rejects negative input and any copy that would end past PackedSize.
    if (offset < 0 || length < 0 || offset + length > PackedSize())
        return false;
    std::memcpy(packed.data() + offset, bytes, static_cast<size_t>(length));
    return true;
}

// ---- DeviceImage

DeviceImage::DeviceImage(int32_t family)
{
    // Family 0 gets 32-unit PM rows and every other family 512. PM rows lie back to back from
    // address 0: with family 0, row i starts at 64*i. EM rows start at emBase, 0x20 apart, and CM
    // rows at cmBase, 2 apart.
    const int pmUnits = family == 0 ? 32 : 512;
    rows.reserve(rowCount);
    for (int i = 0; i < pmRows; ++i)
        rows.emplace_back(PM, static_cast<uint32_t>(2 * pmUnits * i), pmUnits, i, family);
    for (int i = 0; i < emRows; ++i)
        rows.emplace_back(EM, emBase + 0x20 * static_cast<uint32_t>(i), 16, i, family);
    for (int i = 0; i < cmRows; ++i)
        rows.emplace_back(CM, cmBase + 2 * static_cast<uint32_t>(i), 1, i, family);
    pmEnd = 2 * static_cast<uint64_t>(pmUnits) * pmRows;
}

MemoryRow* DeviceImage::rowFor(uint64_t address)
{
    // The three kinds of rows cover disjoint ranges, so the covering row is found by arithmetic
    // instead of offering the address to every row in turn.
    MemoryRow* row = nullptr;
    // rows[0].units is the PM unit count, so with family 0, address 0x85 falls in row 0x85/64 = 2.
    // The final covers test returns null for any gap between the ranges.
    if (address < pmEnd)
        row = &rows[address / (2 * static_cast<uint64_t>(rows[0].units))];
    else if (address >= emBase && address < emBase + 0x20 * emRows)
        row = &rows[pmRows + (address - emBase) / 0x20];
    else if (address >= cmBase && address < cmBase + 2 * cmRows)
        row = &rows[pmRows + emRows + (address - cmBase) / 2];
    return row && row->covers(address) ? row : nullptr;
}

// ---- parameter records

bool parseHexParameter(int number, const uint8_t* data, int count, HexParameter& parameter)
{
    // Layout: two bytes of data type, two bytes whose bit 0 is the device flag, then the value.
    // The minimum of 5 demands at least one value byte. Types 1 to 3 take one value of 1, 2, 4 or
    // 8 bytes. Type 5 takes two equal halves: count 12 gives a value size of 8, read as two 4-byte
    // numbers.
    if (count < 5)
        return false;
    parameter = HexParameter{};
    parameter.number = number;
    parameter.dataType = static_cast<int>(bigEndian(data, 2));
    parameter.device = (bigEndian(data + 2, 2) & 1) != 0;
    parameter.valueSize = count - 4;
    const uint8_t* value = data + 4;
    switch (parameter.dataType) {
    case 1:
    case 2:
    case 3:
        if (!sizeSupported(parameter.valueSize))
            return false;
        parameter.value = bigEndian(value, parameter.valueSize);
        return true;
    case 5: {
        const int half = parameter.valueSize / 2;
        if (parameter.valueSize % 2 != 0 || !sizeSupported(half))
            return false;
        parameter.value = bigEndian(value, half);
        parameter.second = bigEndian(value + half, half);
        return true;
    }
    default: return false;
    }
}

// ---- reader

namespace
{

// One Reader lives through a whole text, so the base set by a type 02 or 04 record applies to
// every later data record until another one replaces it.
struct Reader {
    DeviceImage& image;
    HexParameterMap& parameters;
    const HexLog& log;
    uint64_t extendedBase = 0;
    bool dataSeen = false;

    void invalid(int iLine, const std::string& line)
    {
        logf(log, "No valid HEX-record line (iLine=%d, line='%s')\r\n", iLine, line.c_str());
    }

    void record(int iLine, const std::string& line)
    {
        // A record: odd length, a colon, hex digit pairs whose sum (checksum included) is 0, and
        // exactly as many data bytes as its count announces.
        if (line.size() < 11 || line.size() % 2 == 0 || line[0] != ':' || line.size() > maxLineLength) {
            invalid(iLine, line);
            return;
        }
        const size_t pairs = (line.size() - 1) / 2;
        uint8_t bytes[maxLineLength / 2];
        unsigned sum = 0;
        for (size_t i = 0; i < pairs; ++i) {
            const int b = pairAt(line, i);
            if (b < 0) {
                invalid(iLine, line);
                return;
            }
            bytes[i] = static_cast<uint8_t>(b);
            sum += static_cast<unsigned>(b);
        }
        const int count = bytes[0];
        // The checksum makes all pairs sum to 0 modulo 256, and pairs must equal count+5.
        // ":00000001FF" passes: 0x01+0xFF = 0x100, five pairs, count 0.
        if ((sum & 0xFF) != 0 || pairs != static_cast<size_t>(count) + 5) {
            invalid(iLine, line);
            return;
        }
        const unsigned offset = static_cast<unsigned>(bytes[1] << 8 | bytes[2]);
        const int type = bytes[3];
        const uint8_t* data = bytes + 4;
        switch (type) {
        case 0x00: dataRecord(iLine, offset, data, count); break;
        case 0x01: break; // end of file: reading goes on
        case 0x02:
        case 0x04:
            if (count != 2) {
                invalid(iLine, line);
                return;
            }
            // The base is replaced, not added to. A 02 segment is shifted by 4 and a 04 value by
            // 16, so 04 with 0x0001 sets 0x10000.
            extendedBase = static_cast<uint64_t>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
            if (count != 4) {
                invalid(iLine, line);
                return;
            }
            logf(log, "Info: start segment address record (iSegment=%d, iOffset=0x%06X)\r\n", data[0] << 8 | data[1],
                 data[2] << 8 | data[3]);
            break;
        // The offset field carries the parameter number. The first record with a given number is
        // kept and later ones only draw a warning.
        case 0xD1: {
            HexParameter parameter;
            if (!parseHexParameter(static_cast<int>(offset), data, count, parameter)) {
                logf(log, "Error: HEX-parameter invalid/unsupported (iLine=%d)\r\n", iLine);
            } else if (parameters.count(parameter.number)) {
                logf(log, "Warning: HEX-parameter already defined (nr=%d)\r\n", parameter.number);
            } else {
                parameters[parameter.number] = parameter;
            }
            break;
        }
        default: logf(log, "Error: Unsupported HEX-record type (iLine=%d, recordType=%d)\r\n", iLine, type); break;
        }
    }

    void dataRecord(int iLine, unsigned offset, const uint8_t* data, int count)
    {
        // Set even when no byte lands in a row, so a file of only out-of-range data still counts
        // as having data.
        dataSeen = true;
        const uint64_t start = extendedBase + offset;
        MemoryRow* row = nullptr;
        uint64_t reportedUnit = ~0ull;
        for (int j = 0; j < count; ++j) {
            const uint64_t hexAddress = start + static_cast<uint64_t>(j);
            const uint64_t unit = hexAddress / 2;
            // The row found last is reused while consecutive bytes stay inside it; rowFor runs
            // only when a byte leaves it.
            if (!row || !row->covers(unit))
                row = image.rowFor(unit);
            if (!row) {
                // Once per two-byte group, with the group's HEX byte address.
                if (unit != reportedUnit)
                    logf(log, "Error: Address out of range (iLine=%d, adr=0x%llX)\r\n", iLine,
                         static_cast<unsigned long long>(2 * unit));
                reportedUnit = unit;
                continue;
            }
            row->AcceptByte(hexAddress, data[j]);
        }
    }
};

} // namespace

// Lines end at '\n', and CR or LF characters are dropped wherever they appear. A last line without
// a newline is still read, and an empty line is logged as invalid. Bad records are only logged, so
// the result is true whenever at least one data record was read; empty text gives false.
bool loadHexText(const char* text, size_t length, DeviceImage& image, HexParameterMap& parameters, const HexLog& log)
{
    Reader reader{image, parameters, log};
    int iLine = 0;
    size_t pos = 0;
    std::string line;
    while (pos < length) {
        const char* newline = static_cast<const char*>(std::memchr(text + pos, '\n', length - pos));
        const size_t next = newline ? static_cast<size_t>(newline - text) + 1 : length;
        line.clear();
        for (size_t i = pos; i < next; ++i)
            if (text[i] != '\r' && text[i] != '\n')
                line.push_back(text[i]);
        pos = next;
        ++iLine;
        reader.record(iLine, line);
    }
    return iLine > 0 && reader.dataSeen;
}

std::unique_ptr<HexFileContents> readHexFile(const std::string& path, const DeviceDescriptor& device, const HexLog& log)
{
    // A contents object is returned in every case; callers tell the outcome from openError, opened
    // and usable. The image is laid out for the device's family.
    auto contents = std::make_unique<HexFileContents>(device.family);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        contents->openError = errno;
        logf(log, "Error: Error while opening file (error=%d)\r\n", contents->openError);
        return contents;
    }
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const bool readError = std::ferror(file);
    // errno is taken before fclose, which may change it.
    const int error = errno;
    std::fclose(file);
    if (readError) {
        contents->openError = error;
        logf(log, "Error: Error while opening file (error=%d)\r\n", error);
        return contents;
    }
    // opened is set only after the whole file was read without error.
    contents->opened = true;
    logf(log, "Reading HexFile ..\r\n");
    contents->usable = loadHexText(text.data(), text.size(), contents->image, contents->parameters, log);
    return contents;
}

// ---- CHexFile

CHexFile::CHexFile(uint64_t capacity) : capacity(capacity) {}
CHexFile::~CHexFile() = default;

void CHexFile::post(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logv(notify, format, args);
    va_end(args);
}

CHexFile::Page& CHexFile::page(uint64_t position)
{
    // Pages are created on first touch, filled with 0xFF and with every fill bit clear.
    auto& slot = pages[position / pageSize];
    if (!slot) {
        slot = std::make_unique<Page>();
        std::memset(slot->bytes, 0xFF, sizeof slot->bytes);
        std::memset(slot->filled, 0, sizeof slot->filled);
    }
    return *slot;
}

// Data arrives in groups of 4-padCount bytes, each widened to four with padCount zero bytes. With
// padCount 1 and length 6, two groups of three become 8 bytes. The call is refused if the widened
// run starts below base or ends past capacity.
bool CHexFile::Insert(uint64_t position, const uint8_t* data, int length, int padCount)
{
    if (padCount < 0 || padCount > 3 || length < 0 || !data)
        return false;
    const int group = 4 - padCount;
    if (length % group != 0)
        return false;
    const uint64_t n = static_cast<uint64_t>(length) / static_cast<uint64_t>(group) * 4;
    if (position < base || position + n > capacity)
        return false;
    endAddress = std::max(endAddress, position + n);
    uint64_t at = position;
    for (int g = 0; g < length / group; ++g) {
        for (int b = 0; b < 4; ++b, ++at) {
            Page& p = page(at);
            const uint64_t offset = at % pageSize;
            p.bytes[offset] = b < group ? data[g * group + b] : 0;
            // One fill bit per byte, eight to a flag byte, so Write can tell inserted bytes from
            // untouched 0xFF ones.
            p.filled[offset / 8] = static_cast<uint8_t>(p.filled[offset / 8] | 1u << (offset % 8));
        }
    }
    return true;
}

uint8_t CHexFile::byteAt(uint64_t position, bool* filled) const
{
    // A byte in a page never touched reads as 0xFF and unfilled, the same as an untouched byte of
    // an existing page.
    const auto it = pages.find(position / pageSize);
    if (it == pages.end()) {
        if (filled)
            *filled = false;
        return 0xFF;
    }
    const uint64_t offset = position % pageSize;
    if (filled)
        *filled = (it->second->filled[offset / 8] >> (offset % 8)) & 1;
    return it->second->bytes[offset];
}

bool CHexFile::Write(const std::string& path, bool writeAll)
{
    // A backup that fails halfway leaves an earlier file of that name as it was.
    AtomicFile file;
    if (!file.open(path)) {
        post("Error: Unable to open file (szFilename='%s')\n", path.c_str());
        return false;
    }
    bool good = true;
    static const char digits[] = "0123456789ABCDEF";
    // Writes one record in upper-case hex ending in CR LF. The checksum is the two's complement of
    // count, offset bytes, type and data, which is the sum record() checks: the end record sums to
    // 1 and gets FF. A failed write clears good but writing goes on.
    auto writeRecord = [&](int count, unsigned offset, int type, const uint8_t* data) {
        char text[16 + 2 * 256];
        int len = 0;
        auto put = [&](unsigned byte) {
            text[len++] = digits[byte >> 4 & 0xF];
            text[len++] = digits[byte & 0xF];
        };
        text[len++] = ':';
        put(static_cast<unsigned>(count));
        put(offset >> 8 & 0xFF);
        put(offset & 0xFF);
        put(static_cast<unsigned>(type));
        unsigned sum =
            static_cast<unsigned>(count) + (offset >> 8 & 0xFF) + (offset & 0xFF) + static_cast<unsigned>(type);
        for (int i = 0; i < count; ++i) {
            put(data[i]);
            sum += data[i];
        }
        put((0x100 - (sum & 0xFF)) & 0xFF);
        text[len++] = '\r';
        text[len++] = '\n';
        if (!file.write(text, static_cast<size_t>(len))) {
            const int error = errno;
            char reason[261];
            std::snprintf(reason, sizeof reason, "%s", std::strerror(error));
            post("Error: %s (IOsError=%d)\n", reason, error);
            good = false;
        }
    };

    // segment holds the upper 16 bits last announced by a type 04 record. One is written before
    // the first data record and again whenever a record starts in another 64 KiB block.
    bool segmentOpen = false;
    uint64_t segment = 0;
    uint64_t s = base;
    while (s < endAddress) {
        const uint64_t pageEnd = (s / pageSize + 1) * pageSize;
        const auto found = pages.find(s / pageSize);
        const Page* p = found == pages.end() ? nullptr : found->second.get();
        if (!writeAll && !p) {
            s = pageEnd; // nothing was inserted in this page: no record of it is written
            continue;
        }
        // Records end after 16 bytes, at a 64 KiB boundary or at the end, so one never leaves
        // its page.
        const uint64_t e = std::min({s + 16, pageEnd, endAddress});
        uint8_t data[16];
        bool anyFilled = false, allBlank = true;
        for (uint64_t a = s; a < e; ++a) {
            const uint64_t offset = a % pageSize;
            const bool filled = p && (p->filled[offset / 8] >> (offset % 8) & 1);
            data[a - s] = p ? p->bytes[offset] : 0xFF;
            anyFilled = anyFilled || filled;
            allBlank = allBlank && data[a - s] == 0xFF;
        }
        // Without writeAll, a record is written only if one of its bytes was inserted and not all
        // of them are 0xFF. With writeAll, every chunk from base to endAddress is written, and
        // pages never touched appear as 0xFF.
        if (writeAll || (!allBlank && anyFilled)) {
            if (!segmentOpen || segment != s >> 16) {
                segment = s >> 16;
                segmentOpen = true;
                const uint8_t upper[2] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)};
                writeRecord(2, 0, 0x04, upper);
            }
            writeRecord(static_cast<int>(e - s), static_cast<unsigned>(s & 0xFFFF), 0x00, data);
        }
        s = e;
    }
    // The end record is written even after a failed write; the file is then discarded.
    writeRecord(0, 0, 0x01, nullptr);
    if (!good) {
        file.discard();
        return false;
    }
    if (!file.commit()) {
        post("Error: %s (IOsError=%d)\n", std::strerror(file.error()), file.error());
        return false;
    }
    return true;
}

// ---- names

int firmwareTypeFromName(const std::string& name)
{
    // The name is compared in upper case, and a suffix counts anywhere from the second character
    // on, not just at the end. The checks run in order, so a later match overrides: a name holding
    // both "_BL.HEX" and "_FW.HEX" gives 2. No match gives 0.
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto after = [&](const char* suffix) {
        const size_t at = upper.find(suffix, 1);
        return at != std::string::npos;
    };
    int type = 0;
    if (after("_BL.HEX"))
        type = 1;
    if (after("_FW.HEX"))
        type = 2;
    if (after("_FBU.HEX"))
        type = 3;
    return type;
}

const char* firmwareTypeText(int type)
{
    // These texts match the numbers firmwareTypeFromName returns; 0 and anything else read
    // "unsupported".
    switch (type) {
    case 1: return "Bootloader";
    case 2: return "Application";
    case 3: return "Update Application";
    default: return "unsupported";
    }
}

std::string backupFileName(const std::string& directory, int moduleId, int32_t family, std::time_t when)
{
    std::tm local{};
    // The time stamp uses local time, year first down to seconds, so names of one module sort by
    // time.
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    char name[4096];
    // The directory is put in front as given, so it must end with a separator. Module 42 becomes
    // "000042", followed by the family name and the time stamp.
    std::snprintf(name, sizeof name, "%s%06d_%s_%s.bex", directory.c_str(), moduleId, familyName(family), stamp);
    return name;
}
