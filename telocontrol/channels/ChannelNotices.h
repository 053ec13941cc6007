#pragma once
// Notices of changed channels. Whatever changes a channel — a parameter setter whose write the
// channel accepted, a switch command, a module-id move — tells the listeners, so that every
// window showing that channel can refill what the operator is not editing. Listeners are
// called on the thread that made the change and must not block; the windows post the notice
// on to their own thread.

class ChannelNoticeListener
{
public:
    virtual ~ChannelNoticeListener() = default;
    // `channel` 0 ... 126, or -1 for a change that may concern every channel (a group or all
    // channels switched).
    virtual void channelChanged(int channel) = 0;
};

void addChannelNoticeListener(ChannelNoticeListener* listener);
void removeChannelNoticeListener(ChannelNoticeListener* listener);
void noticeChannelChanged(int channel);
