// The window while another thread's job holds the link, as the controller firmware tool's flash
// does for its whole run: a click on a line, a digit key, the Switch menu, a menu command that
// works on the supply and OK in a dialog do not wait for the link. They beep, the status bar
// says that the supply is busy, nothing is sent, and the window goes on: progress that the job
// reports keeps moving. Before, each of them waited on the link on the window's thread, the
// progress stopped and CANCEL could not be pressed. Also: the main window's switch commands tell
// a refusal apart from a missing reply.

#include "GuiTestSupport.h"

#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/FrameProtocol.h"
#include "shell/MenuCommands.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

// A job on its own thread that holds the link until it is told to let go (or, should the window
// wait on the link and so never tell it, after a generous time). It reports progress to the
// window meanwhile, as the firmware jobs do.
class LinkHoldingJob
{
public:
    explicit LinkHoldingJob(QProgressBar* progress)
    {
        worker = std::thread([this, progress] {
            std::unique_lock<std::recursive_mutex> link(linkLock());
            {
                std::lock_guard guard(lock);
                holding = true;
            }
            changed.notify_all();
            std::unique_lock wait(lock);
            for (int step = 1; !released && step < 1000; ++step) {
                changed.wait_for(wait, std::chrono::milliseconds(20));
                QMetaObject::invokeMethod(
                    progress, [progress, step] { progress->setValue(step); }, Qt::QueuedConnection);
            }
            holding = false;
        });
        std::unique_lock wait(lock);
        changed.wait(wait, [this] { return holding; });
    }
    ~LinkHoldingJob()
    {
        release();
        worker.join();
    }
    // True while the job still holds the link.
    bool stillHolding()
    {
        std::lock_guard guard(lock);
        return holding;
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            released = true;
        }
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::thread worker;
};

QLineEdit* edit(QWidget* dialog, int id)
{
    auto* e = qobject_cast<QLineEdit*>(dialogItem(dialog, id));
    if (!e)
        qFatal("no edit id%d", id);
    return e;
}

} // namespace

class BusyLinkTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { resetProgramState(); }

    void theWindowDoesNotWaitForALinkAJobHolds()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        QVERIFY(s.window()->selectAndNotify(1));
        s.window()->runCommand(ID_OUTPUT_CONFIGURATION);
        OutputConfigDialog* d = DLG_MODULE_USER_CONFIG::dialog();
        QVERIFY(d);
        typeInto(edit(d, 1029), "500");
        QProgressBar progress;
        progress.setRange(0, 1000);
        s.supply()->clearWriteLog();

        {
            LinkHoldingJob job(&progress);
            const int beeps = s.hooks.beeps;
            emit s.list()->channelClicked(1);
            QVERIFY(job.stillHolding());
            emit s.list()->digitTyped(2);
            QVERIFY(job.stillHolding());
            s.window()->runCommand(ID_ALL_ON);
            QVERIFY(job.stillHolding());
            s.window()->runCommand(ID_SAVE_CONFIGURATION);
            QVERIFY(job.stillHolding());
            clickControl(d, IDC_OK);
            QVERIFY(job.stillHolding());
            QVERIFY(!s.window()->pollTick()); // the poll leaves its tick out
            QVERIFY(job.stillHolding());
            QCOMPARE(int(s.hooks.beeps), beeps + 5);
            QCOMPARE(s.window()->communicationStateText(), QString::fromUtf8(MainWindow::supplyBusyText));
            // The window goes on: the job's progress arrives while it holds the link.
            const int shown = progress.value();
            QTRY_VERIFY(progress.value() > shown);
            QVERIFY(job.stillHolding());
            // Nothing was sent, and what the operator typed is still there to be sent later.
            QVERIFY(s.supply()->writeLog().empty());
            QCOMPARE(edit(d, 1029)->text(), QString("500"));
            QCOMPARE(selectedChannel, 1);
        }

        // The job is over: the same commands reach the supply.
        clickControl(d, IDC_OK);
        QCOMPARE(s.supply()->channelState(1).userConfig[6], uint8_t(500 & 0xFF));
        emit s.list()->channelClicked(1);
        QVERIFY(s.channelOn(1));
    }

    // A switch command the supply refuses is told as a refusal, one that gets no reply as such.
    // Before, a click on a line, a digit key and the Switch menu took either for success.
    void switchCommandsTellARefusalApartFromNoReply()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        QStringList boxes;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        telosim::Faults refuse;
        refuse.errorStatus = 1;
        s.supply()->setFaults(refuse);
        emit s.list()->channelClicked(1);
        QTRY_COMPARE(boxes, QStringList{"The supply refused to switch U1."});
        QVERIFY(!s.channelOn(1));
        s.supply()->setFaults(refuse);
        s.window()->runCommand(ID_GROUP2_ON);
        QTRY_COMPARE(boxes.size(), 2);
        QCOMPARE(boxes[1], QString("The supply refused to switch group 2 on."));
        s.supply()->setFaults(refuse);
        emit s.list()->digitTyped(3);
        QTRY_COMPARE(boxes.size(), 3);
        QCOMPARE(boxes[2], QString("The supply refused to switch U3."));
        QCOMPARE(selectedChannel, 3); // the digit still selects its channel

        emit s.list()->channelClicked(2);
        QVERIFY(s.channelOn(2));
        QCOMPARE(boxes.size(), 3);
    }
};

QTEST_MAIN(BusyLinkTest)
#include "BusyLinkTest.moc"
