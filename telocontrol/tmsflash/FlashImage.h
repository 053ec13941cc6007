#pragma once
// The flash image of the TMS320F281x controller: the words to be programmed over the whole
// flash (0x20000 words from 0x3D8000), filled from COFF files, stamped with the checksum and
// the per-type size or end-address record, then erased, programmed and verified on the target
// through the programming interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CoffFile;

class FlashImage
{
public:
    static constexpr uint32_t base = 0x3D8000;
    static constexpr uint32_t size = 0x20000;
    // The checksum covers sectors J to C, the application's part of the flash.
    static constexpr uint32_t checksumWords = 0x1C000;
    static constexpr uint32_t programBlockWords = 114;
    static constexpr uint32_t verifyBlockWords = 8192;

    // Receives each text line.
    std::function<void(const char* text)> message;
    // Words done of the current program or verify run, and of how many (for progress bars).
    std::function<void(uint32_t done, uint32_t total)> progress;

    std::vector<uint16_t> words; // all 0xFFFF when prepared
    uint32_t lowest = base + size - 1;
    uint32_t highest = base;
    uint32_t importedWords = 0;
    uint32_t ignoredWords = 0;
    int warnings = 0;
    int errors = 0;
    // Why the last import failed, for the operator; empty after a good one.
    std::string importError;

    bool Prepare();
    bool Insert(uint32_t address, const uint16_t* data, uint32_t count);
    // 0 done, 1 nothing to import (empty path), -1 or a reader code on failure.
    int ImportCoff(const char* path);
    // The section loop of the import, over an open file (the image prepared by the caller).
    int ImportSections(const CoffFile* file);
    // Stamps for the given device type; returns the checksum inserted.
    uint16_t StampImage(uint32_t type);
    // Two's complement of the 16-bit sum of the checksum range.
    uint16_t checksum() const;
    uint16_t word(uint32_t address) const { return words[address - base]; }
    bool empty() const { return lowest > highest; }

    bool EraseSectors(uint16_t mask);
    bool ProgramImage();
    bool VerifyImage();

    void text(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void put32(uint32_t address, uint32_t value);
    uint32_t get32(uint32_t address) const;
};

// The program's one image (the firmware dialog and the command-line tool share it).
extern FlashImage flashImage;
