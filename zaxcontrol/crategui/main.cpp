#include "base/DebugLog.h"
#include "crategui/Program.h"
#include "crategui/QtUiHooks.h"

#include <QApplication>

#include <cstdio>

namespace
{

// Qt's own messages join the debug log (its file, and standard error when asked), so that a
// desktop session's standard error stays quiet; a fatal one is also told on standard error, as
// the program ends with it.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    int level = 7;
    switch (type) {
    case QtDebugMsg: level = 7; break;
    case QtInfoMsg: level = 6; break;
    case QtWarningMsg: level = 4; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = 2; break;
    }
    const QByteArray text = message.toLocal8Bit();
    debugLog(level, "Qt: %s", text.constData());
    if (type == QtFatalMsg && !debugOutputRequested())
        std::fprintf(stderr, "%s\n", text.constData());
}

} // namespace

int main(int argc, char* argv[])
{
    debugLogWriter(); // the log's time reference is taken before anything logs
    setDebugLogOutput(debugOutputRequested() ? DebugLogOutput(standardErrorOutput) : DebugLogOutput(), 7);
    qInstallMessageHandler(logQtMessage);
    QApplication app(argc, argv);
    app.setStyleSheet(applicationStyleSheet);
    QtUiHooks hooks;
    setUiHooks(&hooks);
    const int result = runZaxControl(QCoreApplication::arguments());
    setUiHooks(nullptr);
    return result;
}
