/*
 * Registers the main window's handlers: the output configuration, output calibration and system
 * configuration entries each toggle their dialog, a right click opens the output configuration
 * dialog, and the calibration dialog selects a moved channel through selectAndNotify.
 */
#include "shell/QtChannelDialogs.h"

#include "dialogs/CalibrationDialog.h"
#include "dialogs/NetworkConfigDialog.h"
#include "dialogs/OutputConfigDialog.h"
#include "shell/MainWindow.h"
#include "shell/MenuCommands.h"

void registerChannelDialogs(MainWindow& window)
{
    MainWindow* w = &window;
    window.setCommandHandler(ID_OUTPUT_CONFIGURATION, [w] { DLG_MODULE_USER_CONFIG::toggle(w); });
    window.setOutputConfigurationOpener([w] { DLG_MODULE_USER_CONFIG::open(w); });
    window.setCommandHandler(ID_OUTPUT_CALIBRATION, [w] { DLG_MODULE_SYSTEM_CONFIG::toggle(w); });
    window.setCommandHandler(ID_SYSTEM_CONFIGURATION, [w] { DLG_SYSTEM_CONFIG::toggle(w); });
    // A channel given another module id moves to its new line and is selected there.
    DLG_MODULE_SYSTEM_CONFIG::setChannelSelector([w](int channel) { return w->selectAndNotify(channel); });
}
