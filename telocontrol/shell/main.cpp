#include "shell/CommandLine.h"
#include "shell/MainWindow.h"
#include "shell/QtUiHooks.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The program's options are its own; Qt gets none of them (QT_QPA_PLATFORM and the
    // other QT_ variables still apply).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QtUiHooks hooks;
    setUiHooks(&hooks);

    if (!parseCommandLine(argc, argv)) {
        showUsage();
        setUiHooks(nullptr);
        return 1;
    }

    MainWindow window;
    hooks.setMainWindow(&window);
    window.show();
    const int result = app.exec();
    setUiHooks(nullptr);
    return result;
}
