#include "shell/QtDisplayCommands.h"

#include "display/QtScope.h"
#include "display/QtTrace.h"
#include "shell/ChannelListView.h"
#include "shell/MainWindow.h"
#include "shell/MenuCommands.h"

#include <QAction>
#include <QShortcut>

DisplayCommands installDisplayCommands(MainWindow& window)
{
    auto* scope = new QtScope(&window);
    auto* trace = new QtTrace(&window);
    window.setCommandHandler(ID_SCOPE, [scope] { scope->command(); });
    window.setCommandHandler(ID_TRACE, [trace] { trace->runTrace(); });
    QObject::connect(window.channelList(), &ChannelListView::drawn, scope, &QtScope::feed);

    // The key belongs to the window, not to the menu entry: trimming the menu outside calibration
    // mode keeps it. The entry still shows "G", but only for a menu that is open.
    auto* key = new QShortcut(QKeySequence(Qt::Key_G), &window);
    QObject::connect(key, &QShortcut::activated, &window, [&window] { window.runCommand(ID_SCOPE); });
    if (QAction* entry = window.commandAction(ID_SCOPE))
        entry->setShortcutContext(Qt::WidgetShortcut);
    return {scope, trace};
}
