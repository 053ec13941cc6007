#include "shell/MainWindow.h"

#include "shell/CommandLine.h"
#include "shell/Globals.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle("TELOcontrol");
    setGeometry(0, 0, 800, (fCmdLine & CMD_CALIBRATION) ? 378 : 342);
}
