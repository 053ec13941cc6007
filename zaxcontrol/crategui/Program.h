#pragma once
// The life of ZAXcontrol from the main window's creation to the last clean-up.

#include <QStringList>

// Shows the main window, starts the SNMP library and the communication thread, connects to the
// crate (asking for the preferences while no MIB module loads or no address is known), runs the
// event loop and shuts everything down. `arguments` are the program's arguments as Qt left them;
// exactly one argument beyond the program name is the crate's address. Returns the exit code:
// the event loop's, or -1 when the preferences were cancelled at start.
int runZaxControl(const QStringList& arguments);

// The program's style sheet for the whole application (line edits never bold); the windows are
// drawn with it, and their tests use it too.
extern const char* const applicationStyleSheet;
