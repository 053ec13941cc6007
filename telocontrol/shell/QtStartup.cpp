#include "shell/QtStartup.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/ProcessExit.h"
#include "link/UsbLink.h"
#include "shell/Connect.h"
#include "shell/MainWindow.h"
#include "shell/QtDisplayCommands.h"

#include <QApplication>

TeloControlProgram::TeloControlProgram(QtUiHooks* hooks)
    : ownHooks(hooks ? nullptr : std::make_unique<QtUiHooks>()), qtHooks(hooks ? hooks : ownHooks.get())
{
    setUiHooks(qtHooks);
}

TeloControlProgram::~TeloControlProgram()
{
    if (!(fCmdLine & CMD_CAN_MODE))
        closeUsbLink();
    qtHooks->setMainWindow(nullptr);
    window.reset();
    setUiHooks(nullptr);
}

bool TeloControlProgram::start(int argc, const char* const argv[])
{
    if (!parseCommandLine(argc, argv)) {
        showUsage();
        code = 1;
        return false;
    }

    // The window is there before the connect: the device choice and the search show their
    // progress in its title.
    window = std::make_unique<MainWindow>();
    qtHooks->setMainWindow(window.get());
    installDisplayCommands(*window);
    window->show();

    if (!connectPowerSupply(fCmdLine)) {
        code = 0;
        return false;
    }
    window->trimMenus();
    window->startPolling();
    return true;
}

int TeloControlProgram::run()
{
    code = QApplication::exec();
    return code;
}

int teloControlMain(int argc, char* argv[])
{
    // The program's options are its own; Qt gets none of them (QT_QPA_PLATFORM and the other
    // QT_ variables still apply).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    app.setApplicationName(QStringLiteral("TELOcontrol"));
    // Cancel in a USB device question ends the program with -1.
    setTerminateHandler(exitProcess);
    TeloControlProgram program;
    if (!program.start(argc, argv))
        return program.exitCode();
    return program.run();
}
