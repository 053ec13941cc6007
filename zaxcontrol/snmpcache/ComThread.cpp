/*
 * Runs the communication thread's polling loop. Each pass copies the connection's counters under
 * snmpMutex and emits a new title when the cycle count has changed. It then pauses 50 ms, starts
 * the next transmissions under the lock and waits on the sockets.
 */
#include "snmpcache/ComThread.h"

#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"

#include <sys/time.h>

ComThread::ComThread(DeviceDataBase* polled) : connection(polled ? polled : &deviceData()) {}

void ComThread::run()
{
    // A flag that is cleared before the thread starts ends run without a single pass.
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
            // The address is fetched only for a title that will be emitted, under the same lock as
            // the counters.
            if (cycles != lastShownCycle)
                address = crateSettings().ipAddress;
        }
        // Example: cycle 12 with 3 time-outs while the crate is not answering gives "TIMEOUT 3:
        // ZAXcontrol - <address> - 12".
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

        const timeval limit{0, 100000};
        receiveSnmp(&limit);
        ++passes;
    } while (running);
}
