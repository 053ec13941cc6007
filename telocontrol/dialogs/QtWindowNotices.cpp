/*
 * Runs one process-wide notice object whose Relay listens for channel changes from any thread for
 * as long as the object lives. The changes collect in a locked set. deliver() runs on the object's
 * thread, swaps the set out and emits each channel once, in ascending order.
 */
#include "dialogs/QtWindowNotices.h"

#include "channels/ChannelNotices.h"

#include <mutex>
#include <set>

// Hands the notices of changed channels, which come from any thread, to the window thread.
class QtWindowNotices::Relay : public ChannelNoticeListener
{
public:
    explicit Relay(QtWindowNotices& notices) : notices(notices) { addChannelNoticeListener(this); }
    ~Relay() override { removeChannelNoticeListener(this); }

    void channelChanged(int channel) override
    {
        bool first = false;
        {
            std::lock_guard guard(lock);
            // Only a change into an empty set queues deliver(); later ones join the pending set,
            // so changes to 3, 3 and 7 before it runs give two signals.
            first = pending.empty();
            pending.insert(channel);
        }
        if (first)
            QMetaObject::invokeMethod(
                &notices, [this] { deliver(); }, Qt::QueuedConnection);
    }

private:
    void deliver()
    {
        std::set<int> channels;
        {
            std::lock_guard guard(lock);
            channels.swap(pending);
        }
        for (int channel : channels)
            emit notices.channelChanged(channel);
    }

    QtWindowNotices& notices;
    std::mutex lock;
    std::set<int> pending;
};

QtWindowNotices& QtWindowNotices::instance()
{
    static QtWindowNotices notices;
    return notices;
}

QtWindowNotices::QtWindowNotices() : relay(std::make_unique<Relay>(*this)) {}

QtWindowNotices::~QtWindowNotices() = default;

void QtWindowNotices::tellRefreshed()
{
    emit refreshed();
}

void QtWindowNotices::tellSelectionChanged(int channel, QObject* origin)
{
    emit selectionChanged(channel, origin);
}
