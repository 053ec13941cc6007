#include "base/DebugLog.h"
#include "crategui/Program.h"
#include "crategui/QtUiHooks.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    debugLogWriter(); // the log's time reference is taken before anything logs
    QApplication app(argc, argv);
    app.setStyleSheet("QLineEdit { font: not bold } ");
    QtUiHooks hooks;
    setUiHooks(&hooks);
    const int result = runZaxControl(QCoreApplication::arguments());
    setUiHooks(nullptr);
    return result;
}
