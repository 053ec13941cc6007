#include "shell/QtStartup.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/ProcessExit.h"
#include "link/UsbLink.h"
#include "shell/Connect.h"
#include "shell/MainWindow.h"
#include "shell/QtDisplayCommands.h"

#include "base/ProcessExit.h"
#include "base/UiHooks.h"

#include <QApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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
    // progress in its title and its status bar.
    window = std::make_unique<MainWindow>();
    qtHooks->setMainWindow(window.get());
    installDisplayCommands(*window);
    window->beginConnect();
    setTitle("");
    window->show();

    const ConnectResult result = connectBesideTheWindow();
    window->endConnect();
    if (result != ConnectResult::Connected || qtHooks->connectAbandoned()) {
        code = 0;
        return false;
    }
    window->trimMenus();
    window->startPolling();
    return true;
}

ConnectResult TeloControlProgram::connectBesideTheWindow()
{
    // The connect runs on a thread of its own while the window's event loop turns: the window is
    // drawn at once and answers during the tunnel probes and the search, which take seconds.
    // What the connect asks of the operator comes to this thread through the hooks, which wait.
    //
    // Cancel in a USB device question ends the process. From the connect's thread that exit
    // would pull the program down under the window's feet: the code is taken over here and the
    // handler installed (the program's exit) is called on this thread, once the connect has
    // returned. Meanwhile the connect gives up, as after any handler that returns.
    const std::function<void(int)> installed = terminateHandler();
    std::atomic<int> exitCode{0};
    std::atomic<bool> exitAsked{false};
    setTerminateHandler([&](int code) {
        exitCode = code;
        exitAsked = true;
    });
    std::atomic<bool> ended{false};

    ConnectResult result = ConnectResult::NoDevice;
    QEventLoop loop;
    std::thread worker([&] {
        result = runConnectSequence(fCmdLine);
        ended = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Anything that ends the event loops early (QCoreApplication::exit) must not leave the
    // connect running, nor its questions unanswered: events are handled until it has returned.
    loop.exec();
    while (!ended.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();

    setTerminateHandler(installed);
    if (exitAsked.load())
        terminateProcess(exitCode.load());
    return result;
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
