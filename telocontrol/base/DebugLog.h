#pragma once
// Debug log of TELOcontrol: one printf-style function for every layer.
// A line reads "<level letter><category byte> <thread> <local time> <interval> <message>".

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>

// Level words: bits 1-0 the level, bits 31-2 the category (bits 31-24 are printed).
constexpr uint32_t LOG_ERROR = 0x80000000u;
constexpr uint32_t LOG_WARNING = 0x80000001u;
constexpr uint32_t LOG_INFO = 0x80000002u;
constexpr uint32_t LOG_DEBUG = 0x80000003u;

void logMessage(uint32_t levelWord, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageV(uint32_t levelWord, const char* format, va_list args);
// Closes an open log file, then opens `path` for appending; an empty or null path only closes.
bool openLogFile(const char* path);
void closeLogFile();

// Where time and thread ids come from; tests replace them.
struct LogClock {
    std::function<int64_t()> monotonic; // any steady counter, in 100 ns units
    std::function<int64_t()> wallClock; // wall clock, 100 ns units since 1970-01-01 UTC
    std::function<uint32_t()> threadId;
    static LogClock system();
};

class DebugLogger
{
public:
    using OutputFunction = std::function<void(const char* line)>;

    explicit DebugLogger(LogClock clock = LogClock::system());
    ~DebugLogger();
    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

    void log(uint32_t levelWord, const char* format, va_list args);
    bool openFile(const char* path);
    void closeFile();
    bool fileOpen() const { return logFd >= 0; }

    // The debugger output of the original program: nothing by default.
    void setOutputFunction(OutputFunction output) { outputFunction = std::move(output); }
    // Where levels below the console threshold also go (standard error by default).
    void setConsoleFd(int fd) { consoleFd = fd; }

    uint32_t categoryMask[4] = {0xFFFFFFFCu, 0xFFFFFFFCu, 0xFFFFFFFCu, 0xFFFFFFFCu};
    int consoleThreshold = 3;

    static constexpr int lineSize = 1024;

private:
    void write(uint32_t levelWord, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::recursive_mutex lock;
    LogClock clock;
    int64_t monotonicAtStart;
    int64_t wallClockAtStart;
    int64_t previousTime = 0;
    int logFd = -1;
    int consoleFd = 2;
    OutputFunction outputFunction;
};

// The process-wide logger behind logMessage.
DebugLogger& debugLogger();
