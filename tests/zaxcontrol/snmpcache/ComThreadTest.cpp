// The communication thread: it polls the connection by itself and keeps the window title current,
// in the time-out form once a request has timed out.

#include "PeerConnection.h"
#include "SnmpTestSupport.h"

#include "../QtPrinters.h"
#include "snmpcache/ComThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>

// Stands for the main window and its status bar.
class TitleReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList titles;
    int messages = 0;
public slots:
    void setWindowTitle(const QString& title) { titles << title; }
    void showMessage(const QString&, int) { ++messages; }
};

namespace
{

bool processEventsUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class ComThreadTest : public PeerConnection
{
protected:
    void SetUp() override
    {
        PeerConnection::SetUp();
        SnmpLock lock(snmpMutex);
        crateSettings().ipAddress = QStringLiteral("crate-a");
    }
    void TearDown() override
    {
        stop();
        PeerConnection::TearDown();
    }
    void stop()
    {
        if (!thread)
            return;
        thread->running = false;
        EXPECT_TRUE(thread->wait(10000));
        thread.reset();
    }
    // The thread polling `connection`, its titles and messages going to `window`.
    void follow(DeviceDataBase* connection)
    {
        thread = std::make_unique<ComThread>(connection);
        QObject::connect(thread.get(), &ComThread::newWindowTitle, &window, &TitleReceiver::setWindowTitle);
        QObject::connect(thread.get(), &ComThread::showMessage, &window, &TitleReceiver::showMessage);
    }
    int timeouts()
    {
        SnmpLock lock(snmpMutex);
        return base.timeoutCount;
    }

    TitleReceiver window;
    std::unique_ptr<ComThread> thread;
};

} // namespace

TEST_F(ComThreadTest, TitlesCountCyclesAndShowTimeOuts)
{
    addObjects(2);
    peer.setScript(ScriptedSnmpPeer::echo([](const PeerVariable& v) { return PeerVariable::integerValue(v.name, 7); }));
    follow(&base);
    thread->start();

    ASSERT_TRUE(processEventsUntil([&] { return window.titles.size() >= 2; }));
    EXPECT_EQ(window.titles[0], "ZAXcontrol - crate-a - 1");
    EXPECT_EQ(window.titles[1], "ZAXcontrol - crate-a - 2");
    EXPECT_TRUE(processEventsUntil([&] { return objects[1]->value() == QVariant(7); }));

    peer.setScript({}); // the crate stops answering
    ASSERT_TRUE(processEventsUntil([&] { return timeouts() >= 1 && window.titles.last().startsWith("TIMEOUT "); }));
    // The first title after the first time-out carries it.
    const QString first = *std::find_if(window.titles.begin(), window.titles.end(),
                                        [](const QString& t) { return t.startsWith("TIMEOUT "); });
    const unsigned shown = first.section(" - ", 2).toUInt();
    EXPECT_GT(shown, 2u);
    EXPECT_EQ(first, QStringLiteral("TIMEOUT 1: ZAXcontrol - crate-a - %1").arg(shown));
    EXPECT_EQ(window.messages, 0) << "nothing emits showMessage";

    // Titles change only with the cycle count.
    stop();
    QCoreApplication::processEvents();
    QStringList distinct = window.titles;
    distinct.removeDuplicates();
    EXPECT_EQ(distinct.size(), window.titles.size());
}

TEST_F(ComThreadTest, AClosedConnectionIsNotPolledAndTheThreadStops)
{
    addObjects(1);
    base.closeConnection();
    peer.clearRequests();
    follow(&base);
    thread->start();
    // Passes in which a request of an open connection would have gone out and been answered.
    ASSERT_TRUE(processEventsUntil([&] { return thread->passes >= 3; }));
    stop();
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(window.titles.isEmpty());
}

#include "ComThreadTest.moc"
