#pragma once
// Debug log of ZAXcontrol: "hh:mm:ss.uuuuuu +delta ZAXcontr L:TTTT message", appended to a file
// when enabled, and handed to an output (Qt's message output, that is standard error) only when
// the operator asks for it: a desktop session collects standard error, and the poll alone writes
// hundreds of lines a second.

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>

// Levels: 2 library failures, 3 MIB not loadable, 4 warnings, 6 log start and end, 7 tracing.
void debugLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debugLogV(int level, const char* format, va_list args);
// Switches the log file; the empty name means no file. The same name again changes nothing.
bool setLogFile(const QString& name);

// Where the lines go besides the file: the text from the prefix on, with the Qt message type of
// its level.
using DebugLogOutput = std::function<void(QtMsgType type, const QString& text)>;
// Qt's message output: standard error, unless a message handler is installed.
void qtMessageOutput(QtMsgType type, const QString& text);
// Standard error itself, a line each (for a program whose Qt message handler feeds the log).
void standardErrorOutput(QtMsgType type, const QString& text);
// Whether the environment asks for the log on standard error: ZAXCONTROL_DEBUG_OUTPUT=stderr.
bool debugOutputRequested();
// Lines whose level (its low three bits) is at most `maxLevel` go to `output`; -1 or an empty
// output sends none. The process-wide log starts with Qt's message output for every level when
// the environment holds ZAXCONTROL_DEBUG_OUTPUT=stderr, otherwise with none.
void setDebugLogOutput(DebugLogOutput output, int maxLevel = 7);
// Whether a line of `level` goes anywhere (the file or the output); callers that build costly
// arguments may ask first.
bool debugLogWanted(int level);

struct DebugLogClock {
    std::function<int64_t()> monotonic; // steady counter, 100 ns units
    std::function<int64_t()> wallClock; // wall clock, 100 ns units since 1970-01-01 UTC
    std::function<uint32_t()> threadId;
    static DebugLogClock system();
};

class DebugLogWriter
{
public:
    explicit DebugLogWriter(DebugLogClock clock = DebugLogClock::system());
    ~DebugLogWriter();
    DebugLogWriter(const DebugLogWriter&) = delete;
    DebugLogWriter& operator=(const DebugLogWriter&) = delete;

    void log(int level, const char* format, va_list args);
    bool setLogFile(const QString& name);

    // See setDebugLogOutput; a new writer sends nothing anywhere but to its file.
    void setOutput(DebugLogOutput output, int maxLevel = 7);
    bool wanted(int level) const
    {
        return fileIsOpen.load(std::memory_order_relaxed) || (level & 7) <= outputLevel.load(std::memory_order_relaxed);
    }
    bool fileOpen() const { return file.isOpen(); }
    QString fileName() const { return file.fileName(); }

    static constexpr int lineSize = 1024;

private:
    void write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::recursive_mutex lock;
    DebugLogClock clock;
    int64_t referenceMonotonic;
    int64_t referenceTime;
    int64_t previousTime;
    QFile file;
    DebugLogOutput output;
    // Read without the lock, so that a line nobody takes costs no formatting.
    std::atomic<int> outputLevel{-1};
    std::atomic<bool> fileIsOpen{false};
};

// The process-wide log behind debugLog().
DebugLogWriter& debugLogWriter();
