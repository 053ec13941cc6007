#pragma once
// The program entry of TELOcontrol: command line, main window, connect, menu trimming, poll,
// message loop, and closing the device at the end.

#include "shell/Connect.h"
#include "shell/QtUiHooks.h"

#include <memory>

class MainWindow;

class TeloControlProgram
{
public:
    // Installs the program's Qt hooks, or `hooks` when given (the QApplication must exist).
    explicit TeloControlProgram(QtUiHooks* hooks = nullptr);
    // Closes the USB device (outside CAN mode) and removes the hooks.
    ~TeloControlProgram();
    TeloControlProgram(const TeloControlProgram&) = delete;
    TeloControlProgram& operator=(const TeloControlProgram&) = delete;

    // Everything before the message loop. False when the program ends before it; exitCode()
    // then holds the code: 1 after the usage box, 0 when the device did not open, the operator
    // aborted the search or closed the window during the connect. (Cancel in a USB device
    // question ends the process with -1, through terminateProcess.) The window is shown and
    // answers while the connect runs.
    bool start(int argc, const char* const argv[]);
    int exitCode() const { return code; }

    // The message loop; returns the exit code.
    int run();

    MainWindow* mainWindow() const { return window.get(); }
    QtUiHooks& hooks() { return *qtHooks; }

private:
    ConnectResult connectBesideTheWindow();

    std::unique_ptr<QtUiHooks> ownHooks;
    QtUiHooks* qtHooks;
    std::unique_ptr<MainWindow> window;
    int code = 0;
};

// main(): the QApplication sees none of the program's own options.
int teloControlMain(int argc, char* argv[]);
