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
    if (view)
        running = !running;
}

void QtScope::feed()
{
    if (!view || !running || selectedChannel < 0 || selectedChannel > 126)
        return;
    const YKR& channel = channelTable.channel[selectedChannel];
    if (!channel.present())
        return;
    const double values[3] = {channel.getUSense(), channel.getUModule(), channel.getIModule()};
    for (int i = 0; i < 3; ++i) {
        data->series[size_t(i)].addSample(values[i]);
        data->series[size_t(i)].updateStatistics();
    }
    view->update();
}
