#include "display/QtScope.h"

#include "base/Globals.h"
#include "channels/ChannelRecords.h"

#include <QShortcut>

QtScope::QtScope(QWidget* ownerWindow) : QObject(ownerWindow), owner(ownerWindow) {}

QtScope::~QtScope()
{
    delete view.data();
}

void QtScope::command()
{
    if (view) {
        view->show();
        view->raise();
    } else {
        if (!data)
            data = std::make_unique<GRAPH_WINDOW>(makeScopeGraph());
        view = new GraphWindow(*data, QString::fromStdString(scopeTitle(graphPoints, graphSeconds)), owner);
        // The key G of the main window works in the scope too: it freezes and continues it.
        connect(new QShortcut(QKeySequence(Qt::Key_G), view), &QShortcut::activated, this, &QtScope::command);
        view->show();
    }
    if (view) {
        running = !running;
        // The title stays the scope's; the window says whether it takes samples.
        view->setStateText(running ? QStringLiteral("recording") : QStringLiteral("frozen"));
    }
}

void QtScope::feed()
{
    if (!view || !running || selectedChannel < 0 || selectedChannel > 126)
        return;
    const YKR& channel = channelTable.channel[selectedChannel];
    // A channel whose last poll did not answer has no new values: repeating its old ones would
    // record measurements that were never taken.
    if (!channel.present() || !channel.answering())
        return;
    // One sample per poll: a redraw for any other reason (scrolling, a window moved away) brings
    // no new measurement.
    if (fedOnce && pollCount == fedAtPoll)
        return;
    fedOnce = true;
    fedAtPoll = pollCount;
    const auto now = std::chrono::steady_clock::now();
    if (data->timesReceived == 0)
        firstSample = now;
    data->addTime(std::chrono::duration<double>(now - firstSample).count());
    const double values[3] = {channel.getUSense(), channel.getUModule(), channel.getIModule()};
    for (int i = 0; i < 3; ++i) {
        data->series[size_t(i)].addSample(values[i]);
        data->series[size_t(i)].updateStatistics();
    }
    view->update();
}
