#pragma once
// What the TMS320 tests share: COFF fixtures written with the simulator's writer into a private
// directory, and a capture of the debug log's lines.

#include "../support/LogCapture.h"
#include "supply/CoffWriter.h"
#include "supply/Tms320Kernel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// Sets (or, with nullptr, removes) an environment variable for its lifetime and puts back what
// was there before, however the test ends.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        if (const char* old = std::getenv(name))
            before = old;
        hadValue = std::getenv(name) != nullptr;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv(name.c_str(), before.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name, before;
    bool hadValue = false;
};

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/telo-tms-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string write(const std::string& name, const telosim::CoffImage& image) const
    {
        const std::string p = file(name);
        EXPECT_TRUE(image.write(p));
        return p;
    }
    std::string path;
};

// Words 0, 1, 2, ... of a section, offset by `seed`.
inline std::vector<uint16_t> ramp(size_t count, uint16_t seed = 0)
{
    std::vector<uint16_t> words(count);
    for (size_t k = 0; k < count; ++k)
        words[k] = static_cast<uint16_t>(seed + k);
    return words;
}

inline telosim::CoffSection section(const std::string& name, uint32_t address, std::vector<uint16_t> words,
                                    uint32_t flags = 0x20)
{
    telosim::CoffSection s;
    s.name = name;
    s.address = address;
    s.words = std::move(words);
    s.flags = flags;
    return s;
}

// A kernel file the simulated boot loader runs, marked with `tag` at kTagAddress in RAM, so
// that the target tells which of several files it was given.
inline constexpr uint32_t kTagAddress = 0x008700;
inline telosim::CoffImage taggedKernel(uint16_t tag)
{
    telosim::CoffImage image;
    image.entryPoint = telosim::kKernelEntry;
    image.sections = {section(".text", telosim::kKernelEntry, telosim::kernelWords(2811)),
                      section(".tag", kTagAddress, {tag})};
    return image;
}

// Flash addresses of the words the tests look at.
constexpr uint32_t flashBase = 0x3D8000;
constexpr uint32_t stampedWords = 0x1C000; // sectors J to C, 0x3D8000 ... 0x3F3FFF

// Sectors J to C as programming `image` must leave them on a controller of any type but BZN and
// DRO4, built from the sections themselves: an erased flash (0xFFFF) holding the words of the
// sections that lie in it, the end-address record 0x003F, 0x3FFE, 0x0000 at 0x3F3FF1, 0xFFFF at
// 0x3F3FEF, and at 0x3F3FEE the checksum, the two's complement of the 16-bit sum of all the other
// words (with 0xFFFF at its own place), so that the stamped words sum to 0.
inline std::vector<uint16_t> stampedFlash(const telosim::CoffImage& image)
{
    std::vector<uint16_t> flash(stampedWords, 0xFFFF);
    for (const telosim::CoffSection& s : image.sections) {
        if (s.address < flashBase || s.address + s.words.size() > flashBase + 0x20000)
            continue; // outside the flash: ignored by the import
        for (size_t k = 0; k < s.words.size(); ++k)
            if (s.address + k < flashBase + stampedWords)
                flash[s.address + k - flashBase] = s.words[k];
    }
    flash[0x3F3FF1 - flashBase] = 0x003F;
    flash[0x3F3FF2 - flashBase] = 0x3FFE;
    flash[0x3F3FF3 - flashBase] = 0x0000;
    flash[0x3F3FEE - flashBase] = 0xFFFF;
    flash[0x3F3FEF - flashBase] = 0xFFFF;
    uint16_t sum = 0;
    for (uint16_t w : flash)
        sum = static_cast<uint16_t>(sum + w);
    flash[0x3F3FEE - flashBase] = static_cast<uint16_t>(0x10000 - sum);
    return flash;
}

// The stamp's words at 0x3F3FEE ... 0x3F3FF3 in `flash` (words from 0x3D8000 on), against the
// checksum worked out by hand for the image.
inline void expectStamp(const std::vector<uint16_t>& flash, uint16_t checksum)
{
    ASSERT_GE(flash.size(), stampedWords);
    const uint16_t* stamp = &flash[0x3F3FEE - flashBase];
    EXPECT_EQ(stamp[0], checksum) << "checksum at 0x3F3FEE";
    EXPECT_EQ(stamp[1], 0xFFFF) << "at 0x3F3FEF";
    EXPECT_EQ(stamp[3], 0x003F) << "end-address record at 0x3F3FF1";
    EXPECT_EQ(stamp[4], 0x3FFE) << "at 0x3F3FF2";
    EXPECT_EQ(stamp[5], 0x0000) << "at 0x3F3FF3";
}
