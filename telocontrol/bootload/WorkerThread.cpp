/*
 * Runs bootload jobs on one worker thread fed by a bounded queue guarded by a mutex and condition
 * variable. RunLoop copies the front job, processes it, and only then pops it, so a running job
 * still counts toward size() and maxJobs. StopThread sets the stop flag, wakes the queue wait and
 * any pause, joins the thread and drops the jobs left.
 */
#include "bootload/WorkerThread.h"

bool JobQueue::post(BootloadJob job)
{
    {
        std::lock_guard guard(lock);
        if (jobs.size() >= maxJobs)
            return false;
        jobs.push_back(std::move(job));
    }
    changed.notify_all();
    return true;
}

JobQueue::Wait JobQueue::waitFront(BootloadJob& job, std::chrono::milliseconds timeout, const std::atomic<bool>& stop)
{
    std::unique_lock guard(lock);
    // The predicate covers spurious wake-ups; the wait ends on stop, on a job, or at the timeout.
    changed.wait_for(guard, timeout, [&] { return stop.load() || !jobs.empty(); });
    if (stop.load())
        return Wait::Stop;
    if (jobs.empty())
        return Wait::Timeout;
    job = jobs.front();
    return Wait::Job;
}

void JobQueue::popFront()
{
    std::lock_guard guard(lock);
    if (!jobs.empty())
        jobs.pop_front();
}

void JobQueue::clear()
{
    std::lock_guard guard(lock);
    jobs.clear();
}

size_t JobQueue::size()
{
    std::lock_guard guard(lock);
    return jobs.size();
}

void JobQueue::wake()
{
    {
        // Taking the lock before notifying stops a waiter that checked its predicate but has not
        // yet blocked from missing the wake.
        std::lock_guard guard(lock);
    }
    changed.notify_all();
}

CWorkerThread::~CWorkerThread()
{
    StopThread();
}

bool CWorkerThread::StartThread(BootloadListener* target)
{
    // A running thread refuses a second start; once StopThread has joined it, the object can start
    // again.
    if (worker.joinable())
        return false;
    listener = target;
    stopFlag = false;
    finished = false;
    worker = std::thread([this] { ThreadBody(); });
    return true;
}

void CWorkerThread::StopThread()
{
    if (!worker.joinable())
        return;
    stopFlag = true;
    queue.wake();
    {
        std::lock_guard guard(pauseLock);
    }
    pauseWake.notify_all();
    // The running job notices the stop at its next step (a row, a block, a wait); an exchange
    // under way ends by its own time-outs.
    worker.join();
    queue.clear();
}

bool CWorkerThread::pause(int ms)
{
    std::unique_lock guard(pauseLock);
    pauseWake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopFlag.load(); });
    // False once stop was requested, whether or not it cut the pause short.
    return !stopFlag.load();
}

void CWorkerThread::ThreadBody()
{
    RunLoop();
    finished = true;
}

void CWorkerThread::notify(const BootloadNotification& notification)
{
    if (listener)
        listener->notify(notification);
}

void CWorkerUpdateDlg::RunLoop()
{
    for (;;) {
        BootloadJob job;
        switch (queue.waitFront(job, waitTimeout, stopFlagRef())) {
        case JobQueue::Wait::Stop: return;
        case JobQueue::Wait::Timeout: continue;
        case JobQueue::Wait::Job:
            ProcessJob(job);
            queue.popFront();
            break;
        }
    }
}
