/*
 * Runs the program in order: it creates the window, starts the SNMP library and the communication
 * thread, then loops. Each pass tries to load the MIB module and open the crate's session, and
 * asks for the preferences when either fails. snmpMutex guards the settings and device data that
 * the thread also reaches. Shutdown goes backwards: stop and join the thread, clean up SNMP,
 * delete the window, close the log.
 */
#include "crategui/Program.h"

#include "base/DebugLog.h"
#include "crategui/MainWindow.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"

#include <QApplication>
#include <QMutexLocker>

const char* const applicationStyleSheet = "QLineEdit { font: not bold } ";

int runZaxControl(const QStringList& arguments)
{
    auto* window = new MainWindow;
    window->show();
    CrateSettings& settings = crateSettings();
    if (arguments.size() == 2) {
        QMutexLocker lock(&snmpMutex);
        settings.ipAddress = arguments.at(1);
    }

    initSnmp();
    window->comThread = new ComThread;
    window->followComThread(window->comThread);
    window->comThread->start();

    int result;
    for (;;) {
        bool loaded;
        {
            QMutexLocker lock(&snmpMutex);
            loaded = loadMib(window, settings.mibFile.toLocal8Bit());
        }
        if (loaded && !settings.ipAddress.isEmpty()) {
            {
                QMutexLocker lock(&snmpMutex);
                deviceData().session.open(settings.ipAddress, settings.snmpTimeout, settings.snmpRetries);
                deviceData().registerObjects();
            }
            // While the event loop runs, accepting the preferences reconnects.
            window->connectOnAccept = true;
            result = QApplication::exec();
            window->connectOnAccept = false;
            QMutexLocker lock(&snmpMutex);
            deviceData().closeConnection();
            break;
        }
        // Cancelling the dialog here leaves with -1 before any event loop runs.
        if (!window->on_actionPreferences_triggered()) {
            result = -1;
            break;
        }
    }

    window->comThread->running = false;
    window->comThread->wait();
    delete window->comThread;
    window->comThread = nullptr;
    cleanupSnmp();
    delete window;
    setLogFile(QString());
    return result;
}
