#pragma once
// Collects the debug log's lines while it lives. A local of the test body, so that the log's
// output goes back to nothing however the test ends (a failed ASSERT returns early).

#include "base/DebugLog.h"

#include <mutex>
#include <string>
#include <vector>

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
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) { return count(text) > 0; }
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
