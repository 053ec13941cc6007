#include "channels/ChannelNotices.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{

std::mutex& listenersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<ChannelNoticeListener*>& listeners()
{
    static std::vector<ChannelNoticeListener*> all;
    return all;
}

} // namespace

void addChannelNoticeListener(ChannelNoticeListener* listener)
{
    std::lock_guard guard(listenersLock());
    listeners().push_back(listener);
}

void removeChannelNoticeListener(ChannelNoticeListener* listener)
{
    std::lock_guard guard(listenersLock());
    auto& all = listeners();
    all.erase(std::remove(all.begin(), all.end(), listener), all.end());
}

void noticeChannelChanged(int channel)
{
    // Called with the lock held, so that a listener being removed on another thread is never
    // called after its removal returned.
    std::lock_guard guard(listenersLock());
    for (ChannelNoticeListener* listener : listeners())
        listener->channelChanged(channel);
}
