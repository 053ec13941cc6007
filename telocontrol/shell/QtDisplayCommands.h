#pragma once
// Wires the scope and the trace into the main window: the "Scope" and "&Trace" commands, the key
// G, which opens the scope whether or not the menu still has its entry (as the accelerator table
// did), and the scope's feed after every redraw of the channel list.

class MainWindow;
class QtScope;
class QtTrace;

struct DisplayCommands {
    QtScope* scope;
    QtTrace* trace;
};

// The two objects are children of the window.
DisplayCommands installDisplayCommands(MainWindow& window);
