#include "snmpcache/ComThread.h"

#include "base/DebugLog.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <sys/select.h>

ComThread::ComThread(QObject* windowObject, QObject* statusBarObject, DeviceDataBase* polled)
    : window(windowObject), statusBar(statusBarObject), connection(polled ? polled : &deviceData())
{
}

void ComThread::run()
{
    if (window)
        connect(this, SIGNAL(newWindowTitle(QString)), window, SLOT(setWindowTitle(QString)));
    if (statusBar)
        connect(this, SIGNAL(showMessage(QString, int)), statusBar, SLOT(showMessage(QString, int)));
    if (!running)
        return;

    do {
        // The counters and the address are written under snmpMutex in other threads.
        unsigned cycles;
        int timeouts;
        bool answering;
        QString address;
        {
            SnmpLock lock(snmpMutex);
            cycles = connection->cycleCount;
            timeouts = connection->timeoutCount;
            answering = connection->isAnswering();
            if (cycles != lastShownCycle)
                address = crateSettings().ipAddress;
        }
        if (cycles != lastShownCycle) {
            lastShownCycle = cycles;
            // The time-outs are told while the crate does not answer; a finished cycle means it does again.
            const QString title = timeouts == 0 || answering
                                      ? tr("ZAXcontrol - %1 - %2").arg(address, QString::number(lastShownCycle))
                                      : tr("TIMEOUT %3: ZAXcontrol - %1 - %2")
                                            .arg(address, QString::number(lastShownCycle), QString::number(timeouts));
            emit newWindowTitle(title);
        }

        QThread::msleep(50);

        {
            SnmpLock lock(snmpMutex);
            connection->StartTransmissions();
        }

        fd_set readable;
        FD_ZERO(&readable);
        int descriptors = 0;
        timeval timeout{0, 100000};
        int block = 0;
        SnmpLock lock(snmpMutex);
        snmp_select_info(&descriptors, &readable, &timeout, &block);
        if (descriptors > 0) {
            const int result = select(descriptors, &readable, nullptr, nullptr, &timeout);
            if (result == -1) {
                debugLog(7, "select error: %d", errno);
            } else {
                SnmpLock inner(snmpMutex);
                if (result > 0)
                    snmp_read(&readable);
                else
                    snmp_timeout();
            }
        }
    } while (running);
}
