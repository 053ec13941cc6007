#pragma once
// The main window's entries for the channel and controller dialogs: output configuration (also
// on a right click on a channel line), output calibration and the controller's network
// configuration.

class MainWindow;

void registerChannelDialogs(MainWindow& window);
