#pragma once
// Debug log of ZAXcontrol: "hh:mm:ss.uuuuuu +delta ZAXcontr L:TTTT message",
// to Qt's message output and, when enabled, appended to a file.

#include <QFile>
#include <QString>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>

// Levels: 2 library failures, 3 MIB not loadable, 4 warnings, 6 log start and end, 7 tracing.
void debugLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debugLogV(int level, const char* format, va_list args);
// Switches the log file; the empty name means no file. The same name again changes nothing.
bool setLogFile(const QString& name);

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
};

// The process-wide log behind debugLog().
DebugLogWriter& debugLogWriter();
