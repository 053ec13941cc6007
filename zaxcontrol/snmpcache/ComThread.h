#pragma once
// The communication thread: about every 50 ms it lets the crate connection send its next batched
// GET, then waits up to 100 ms on the SNMP sockets and lets the library read the answers or
// process its time-outs. It keeps the window title current with the completed measurement
// cycles and the time-outs: the window connects to its signals (this floor has no windows).

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class DeviceDataBase;

class ComThread : public QThread
{
    Q_OBJECT
public:
    // `connection` is the connection that is polled, by default the program's crate connection.
    explicit ComThread(DeviceDataBase* connection = nullptr);

    // Cleared by the program end; the loop ends after the pass that sees it.
    std::atomic<bool> running{true};
    // The passes of the loop so far (title, pause, next batch, wait for answers): what a caller
    // that waits for the thread to have polled can count on.
    std::atomic<unsigned> passes{0};

signals:
    void newWindowTitle(QString title);
    void showMessage(QString message, int timeout);

protected:
    void run() override;

private:
    DeviceDataBase* connection;
    unsigned lastShownCycle = 0; // the cycle count last shown in the title
};
