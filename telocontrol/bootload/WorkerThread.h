#pragma once
// The firmware update's job thread: a queue of job records, a std::thread that takes them one at
// a time, and the listener to which the jobs report. The window posts jobs and never waits for
// one; the thread reports everything by notifications, which the listener hands over to its own
// thread (the update dialog queues them as events, telocontrol-cli prints them).

#include "bootload/DeviceTable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Job codes.
constexpr int JOB_READ_MEMORY = 2;
constexpr int JOB_PROGRAM_PM = 3;
constexpr int JOB_PROGRAM_EM = 5;
constexpr int JOB_PROGRAM_CM = 7; // never run: it fails as an unknown job
constexpr int JOB_IDENTIFY = 9;
constexpr int JOB_START_APPLICATION = 10;
constexpr int JOB_READ_BOOTLOADER_VERSION = 11;
constexpr int JOB_READ_APPLICATION_VERSION = 12;
constexpr int JOB_START_BOOTLOADER = 15;
constexpr int JOB_READ_FIRMWARE_TYPE = 16;

struct BootloadJob {
    int code = 0;
    bool isBootloaderFile = false;     // programming: the file is a bootloader image
    bool allowConfigOverwrite = false; // programming: the system configuration may be overwritten
    bool checksDisabled = false;       // programming: parameter write errors are tolerated
    bool restore = false;              // programming from a backup: a file without parameters is taken as it is
    DeviceDescriptor device;           // jobs posted by module id: family 4, module id set
    std::string path;                  // file of jobs 2, 3 and 5
    // Identify jobs of a search: the place of this one among the ids asked (-1: not a search).
    int searchIndex = -1;
    int searchTotal = 0;
};

// Notification codes.
constexpr int NOTIFY_LOG = 1;                 // text: a log line
constexpr int NOTIFY_DEVICE = 2;              // device: a module was identified
constexpr int NOTIFY_BOOTLOADER_VERSION = 3;  // text
constexpr int NOTIFY_APPLICATION_VERSION = 4; // text
constexpr int NOTIFY_PROGRAMMED = 5;          // value 0: programming finished successfully
constexpr int NOTIFY_VERSION_KNOWN = 6;       // value: 1 a known application version was read, else 0
constexpr int NOTIFY_RUNNING_TYPE = 7;        // value: running firmware type (0 unknown)
constexpr int NOTIFY_STARTED = 8;             // value 0: a start job succeeded
constexpr int NOTIFY_JOB_ENDED = 9;           // job: its code; value: 1 success, 0 failure
constexpr int NOTIFY_PROGRESS = 10;           // job: its code; value: per cent done (a search: ids asked)
constexpr int NOTIFY_FILE_NOT_WRITTEN = 11;   // text: the path of a backup whose memory was read in full
                                              // but whose file could not be written

struct BootloadNotification {
    int code = 0;
    std::string text;
    DeviceDescriptor device;
    int32_t value = 0;
    int job = 0;
};

// Receives the notifications, on the job thread.
class BootloadListener
{
public:
    virtual ~BootloadListener() = default;
    virtual void notify(const BootloadNotification& notification) = 0;
};

// Jobs in posting order. The queue owns the records it holds.
class JobQueue
{
public:
    static constexpr size_t maxJobs = 50000;

    // False (nothing queued) when the queue is full.
    bool post(BootloadJob job);
    // Waits up to timeout for a job or for stop; copies the first job without removing it.
    enum class Wait { Job, Stop, Timeout };
    Wait waitFront(BootloadJob& job, std::chrono::milliseconds timeout, const std::atomic<bool>& stop);
    void popFront();
    void clear();
    size_t size();
    // Wakes a waiter (stop requested).
    void wake();

private:
    std::mutex lock;
    std::condition_variable changed;
    std::deque<BootloadJob> jobs;
};

class CWorkerThread
{
public:
    CWorkerThread() = default;
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts the thread; the listener receives every notification. False when it runs already.
    bool StartThread(BootloadListener* target);
    // Asks the thread to stop, cancels the running job at its next step and waits for the end.
    void StopThread();
    bool threadRunning() const { return worker.joinable(); }
    // Where notifications go when jobs run without the thread (ProcessJob on the caller's).
    void setListener(BootloadListener* target) { listener = target; }

    // True once a stop was asked for: a job ends at its next step.
    bool stopRequested() const { return stopFlag.load(); }
    // Sleeps up to ms, or less when a stop is asked for; false then.
    bool pause(int ms);

protected:
    virtual void ThreadBody();
    virtual void RunLoop() = 0;

    void notify(const BootloadNotification& notification);
    const std::atomic<bool>& stopFlagRef() const { return stopFlag; }

    JobQueue queue;
    std::chrono::milliseconds waitTimeout{100};

private:
    std::thread worker;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> finished{false};
    std::mutex pauseLock;
    std::condition_variable pauseWake;
    BootloadListener* listener = nullptr;
};

class CWorkerUpdateDlg : public CWorkerThread
{
protected:
    // Takes jobs one at a time in posting order until a stop is asked for; each job is removed
    // only after it ran.
    void RunLoop() override;
    virtual bool ProcessJob(const BootloadJob& job) = 0;
};
