#pragma once
// What the TMS320 tests share: COFF fixtures written with the simulator's writer into a private
// directory, and a capture of the debug log's lines.

#include "base/DebugLog.h"
#include "supply/CoffWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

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

// Collects the debug log's lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        debugLogger().setOutputFunction([this](const char* line) {
            std::lock_guard guard(lock);
            lines.emplace_back(line);
        });
    }
    ~LogCapture() { debugLogger().setOutputFunction(nullptr); }
    bool contains(const std::string& text)
    {
        std::lock_guard guard(lock);
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    int count(const std::string& text)
    {
        std::lock_guard guard(lock);
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex lock;
    std::vector<std::string> lines;
};
