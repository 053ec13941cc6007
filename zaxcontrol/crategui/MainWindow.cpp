#include "crategui/MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("ZAXcontrol"));
    resize(634, 578);
}
