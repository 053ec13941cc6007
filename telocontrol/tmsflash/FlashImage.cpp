/*
 * Builds a 16-bit word image of the flash range from base to base plus size, filled with 0xFFFF,
 * and fills it from the loadable sections of a COFF file while tracking the lowest and highest
 * written address. StampImage then writes a size or end record and a checksum into it.
 * EraseSectors, ProgramImage and VerifyImage carry the image to the device through the PRG
 * interface, check prgStopRequested between steps and report progress through the optional
 * callbacks. ImportCoff, through Prepare, must run first: the stamp, program and verify steps
 * refuse an image whose word count differs from size.
 */
#include "tmsflash/FlashImage.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "tmsflash/Coff.h"
#include "tmsflash/PrgState.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

FlashImage flashImage;

namespace
{

// Stamping addresses.
constexpr uint32_t firmwareSizeAddr = 0x3F3FF0;
// Stored as a 32-bit value across two words: StampImage writes 0xC000 at firmwareSizeAddr and
// 0x0001 one word higher, and get32 reads those back as 0x1C000.
constexpr uint32_t firmwareSizeValue = 0x1C000;
constexpr uint32_t endRecordAddr = 0x3F3FF1;
constexpr uint32_t checksumAddrSized = 0x3F3FF2;
constexpr uint32_t checksumAddrOther = 0x3F3FEE;

} // namespace

void FlashImage::text(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Texts longer than 1023 characters are cut short; vsnprintf always ends the buffer with a
    // terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (message)
        message(buffer);
}

bool FlashImage::Prepare()
{
    try {
        // 0xFFFF is the fill that ProgramImage treats as blank, so words that no section covers
        // are never sent.
        words.assign(size, 0xFFFF);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The bounds start crossed (lowest at the top, highest at the bottom), so the first Insert
    // sets both of them.
    lowest = base + size - 1;
    highest = base;
    importedWords = ignoredWords = 0;
    warnings = errors = 0;
    return true;
}

bool FlashImage::Insert(uint32_t address, const uint16_t* data, uint32_t count)
{
    if (words.size() != size)
        return false;
    // The test is done in 64 bits so that address plus count cannot wrap; for example, address
    // 0xFFFFFFF0 with count 0x20 would wrap to 0x10 in 32 bits.
    if (address < base || uint64_t(address) + count > uint64_t(base) + size)
        return false;
    if (count == 0)
        return true;
    std::memcpy(&words[address - base], data, count * sizeof(uint16_t));
    if (address < lowest)
        lowest = address;
    if (address + count - 1 > highest)
        highest = address + count - 1;
    return true;
}

int FlashImage::ImportCoff(const char* path)
{
    importError.clear();
    // Prepare runs before the path is checked, so every failed or empty import leaves a blank
    // image with reset counters.
    if (!Prepare())
        return -1;
    text("Importing COFF File \"%s\":\n", path ? path : "(null)");
    if (!path)
        return -1;
    // An empty path gives 1 with a blank image and no importError.
    if (!*path)
        return 1;
    CoffFile* file = nullptr;
    std::string reason;
    int result = CoffOpen(path, file, &reason);
    if (result == 0) {
        result = ImportSections(file);
        CoffClose(file);
        if (result != 0)
            reason = result == -1 ? "out of memory for the largest section" : coffResultText(result);
    }
    if (result != 0) {
        // The reader's code alone tells the operator nothing: the reason goes with it.
        importError = reason;
        text("  Not imported: %s (code %d)\n", reason.c_str(), result);
        return result;
    }
    text("COFF File \"%s\" imported %u words: 0x%06X-0x%06X, (%d words ignored, %d warnings, %d errors)\n", path,
         importedWords, lowest, highest, static_cast<int>(ignoredWords), warnings, errors);
    return 0;
}

int FlashImage::ImportSections(const CoffFile* file)
{
    std::vector<uint8_t> buffer;
    try {
        // One buffer sized for the largest loadable section serves every section.
        buffer.resize(static_cast<size_t>(file->largestLoadableBytes) + 10);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    int result = 0;
    // The loop stops at the first read error, and that code becomes the import result.
    for (int i = 1; i <= file->sectionCount && result == 0; ++i) {
        if (CoffIsLoadable(file, i) != 0)
            continue;
        std::fill(buffer.begin(), buffer.end(), 0);
        uint64_t bytesRead = 0;
        result = CoffReadSection(file, i, buffer.data(), 0, CoffSectionBytes(file, i), &bytesRead);
        if (result != 0)
            break;
        // Raw data is read as little-endian word pairs: bytes 0x34, 0x12 give 0x1234. An odd last
        // byte is dropped.
        const auto n = static_cast<uint32_t>(bytesRead / 2);
        std::vector<uint16_t> data(n);
        for (uint32_t k = 0; k < n; ++k)
            data[k] = static_cast<uint16_t>(buffer[2 * k] | (buffer[2 * k + 1] << 8));
        const uint32_t address = file->sections[static_cast<size_t>(i - 1)].virtualAddress;
        if (Insert(address, data.data(), n)) {
            importedWords += n;
            text("  Section Address = 0x%06lX, Number of words = %d (0x%X)\n", static_cast<unsigned long>(address),
                 static_cast<int>(n), n);
        } else {
            // A section outside the image range is counted as a warning and skipped; the import
            // goes on.
            ignoredWords += n;
            ++warnings;
            text("  IGNORED: Section Address = 0x%06lX, Number of words = %d (0x%X)\n",
                 static_cast<unsigned long>(address), static_cast<int>(n), n);
        }
    }
    return result;
}

uint16_t FlashImage::checksum() const
{
    uint16_t sum = 0;
    // The sum of the first checksumWords words wraps at 16 bits, and its negation is returned. For
    // example, a sum of 0x1234 gives 0xEDCC, and 0x1234 + 0xEDCC = 0x10000, which is 0 in 16 bits.
    for (uint32_t k = 0; k < checksumWords; ++k)
        sum = static_cast<uint16_t>(sum + words[k]);
    const auto result = static_cast<uint16_t>(-sum);
    logMessage(LOG_DEBUG, "Calculated checksum is 0x%04X", result);
    return result;
}

void FlashImage::put32(uint32_t address, uint32_t value)
{
    words[address - base] = static_cast<uint16_t>(value & 0xFFFF);
    words[address + 1 - base] = static_cast<uint16_t>(value >> 16);
}

uint32_t FlashImage::get32(uint32_t address) const
{
    return word(address) | (uint32_t(word(address + 1)) << 16);
}

uint16_t FlashImage::StampImage(uint32_t type)
{
    if (words.size() != size)
        return 0;
    uint32_t checksumAddr = checksumAddrOther;
    if (type == DEVICE_BZN || type == DEVICE_DRO4) {
        const uint32_t old = get32(firmwareSizeAddr);
        if (old == firmwareSizeValue) {
            text("Firmware Size at 0x%06X: 0x%05X\n", firmwareSizeAddr, old);
        } else {
            // The size record is written as two 32-bit stores, the second one word higher.
            put32(firmwareSizeAddr, firmwareSizeValue & 0xFFFF);
            put32(firmwareSizeAddr + 1, firmwareSizeValue >> 16);
            text("Inserted Firmware Size at 0x%06X: 0x%05X -> 0x%05X\n", firmwareSizeAddr, old, firmwareSizeValue);
        }
        checksumAddr = checksumAddrSized;
    } else {
        text("Inserted data at 0x%06X: 0x%04X%04X -> 0x003F3FFE\n", endRecordAddr, word(endRecordAddr),
             word(endRecordAddr + 1));
        // These two stores leave 0x003F, 0x3FFE and 0x0000 from endRecordAddr up, which the log
        // above shows as 0x003F3FFE.
        put32(endRecordAddr, 0x3F);
        put32(endRecordAddr + 1, 0x3FFE);
    }
    // Both checksum words are set to 0xFFFF before summing, so whatever was there before does not
    // affect the sum.
    put32(checksumAddr, 0xFFFFFFFF);
    const uint16_t sum = checksum();
    text("Inserted Checksum at 0x%06X: 0x%4.4X -> 0x%4.4X\n", checksumAddr, word(checksumAddr), sum);
    words[checksumAddr - base] = sum;
    // Recomputed only for the debug log; its value is not used.
    checksum();
    return sum;
}

bool FlashImage::EraseSectors(uint16_t mask)
{
    // Bits 0 to 9 select sectors A to J, each erased by its own call. For example, mask 0x0005
    // erases A and then C; the first failure or stop request ends the loop.
    for (int bit = 0; bit < 10; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        if (prgStopRequested) {
            text("ERROR %d\n", PRG_STATUS_FAILED);
            return false;
        }
        text("  Erase sector %c: ", 'A' + bit);
        const int result = FlashErase(static_cast<uint16_t>(1u << bit));
        if (result != 0) {
            text("ERROR %d\n", result);
            return false;
        }
        text("done\n");
    }
    return true;
}

bool FlashImage::ProgramImage()
{
    if (words.size() != size || empty()) {
        logMessage(LOG_WARNING, "Trying to program 0 words");
        text("Trying to program 0 words\n");
        return false;
    }
    const PrgInterface* prg = PRG_GetInterface();
    const uint32_t total = highest - lowest + 1;
    for (uint32_t address = lowest; address <= highest;) {
        // The range is cut into blocks of programBlockWords, with a shorter last block: 1000 words
        // in blocks of 256 go as 256, 256, 256 and 232.
        const uint32_t count = std::min(programBlockWords, highest - address + 1);
        const uint16_t* block = &words[address - base];
        bool blank = true;
        for (uint32_t k = 0; k < count && blank; ++k)
            blank = block[k] == 0xFFFF;
        // A block made only of 0xFFFF is not written, and the stop flag is checked only before a
        // real write.
        if (blank) {
            logMessage(LOG_DEBUG, "NOT Write %u words -> 0x%6.6X", count, address);
        } else {
            logMessage(LOG_DEBUG, "Write %u words -> 0x%6.6X", count, address);
            if (prgStopRequested)
                return false;
            // The length is given in bytes, two for each word.
            const int result = prg->FlashWrite(nullptr, address, 0, 2 * count, block);
            if (result != 0) {
                logMessage(LOG_WARNING, "FlashWrite ERROR %d (0x%X)", result, static_cast<unsigned>(result));
                return false;
            }
        }
        address += count;
        // Progress counts skipped blocks too, so the last report equals total.
        if (progress)
            progress(address - lowest, total);
    }
    logMessage(LOG_INFO, "FlashWrite ready");
    return true;
}

bool FlashImage::VerifyImage()
{
    if (words.size() != size || empty()) {
        logMessage(LOG_WARNING, "Trying to program 0 words");
        text("Trying to program 0 words\n");
        return false;
    }
    const PrgInterface* prg = PRG_GetInterface();
    const uint32_t total = highest - lowest + 1;
    // Unlike programming, every block is verified, including blank ones, and a stop request is
    // checked before each block.
    for (uint32_t address = lowest; address <= highest;) {
        const uint32_t count = std::min(verifyBlockWords, highest - address + 1);
        logMessage(LOG_DEBUG, "Write %u words -> 0x%6.6X", count, address);
        if (prgStopRequested)
            return false;
        const int result = prg->FlashVerify(nullptr, address, 0, 2 * count, &words[address - base]);
        if (result != 0) {
            logMessage(LOG_WARNING, "FlashVerify ERROR %d (0x%X)", result, static_cast<unsigned>(result));
            return false;
        }
        address += count;
        if (progress)
            progress(address - lowest, total);
    }
    logMessage(LOG_INFO, "FlashVerify ready");
    return true;
}
