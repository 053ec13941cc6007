// The "Firmware-Update via CAN" dialog against the in-process simulated supply, driven as an
// operator would: search, select, choose a file, prepare, program, start; the checks switch, the
// log's limit, a job failing halfway, backup and restore.

#include "../bootload/HexTestSupport.h"
#include "../support/RecordingUiHooks.h"
#include "GuiTestSupport.h"

#include "bootload/FwUpdateDialog.h"
#include "shell/MenuCommands.h"
#include "supply/FrameDecoder.h"
#include "supply/SimBootloader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace hextest;

namespace
{

constexpr int longWait = 120000; // ms; programming waits 50 ms a row on a loaded machine too

template <typename T> T* control(QWidget* dialog, int id)
{
    // Controls are found by the object name "id" followed by their numeric id. qFatal stops the
    // test at once when one is missing, rather than letting a null pointer be used.
    auto* w = dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
    if (!w)
        qFatal("no control id%d", id);
    return w;
}

bool enabled(QWidget* dialog, int id)
{
    return control<QWidget>(dialog, id)->isEnabled();
}

QString logText(QWidget* dialog)
{
    return control<QPlainTextEdit>(dialog, CFwUpdateDlg::ID_LOG)->toPlainText();
}

QString text(QWidget* dialog, int id)
{
    return control<QLineEdit>(dialog, id)->text();
}

int entryOf(QWidget* dialog, int moduleId)
{
    // Returns the list row whose text starts with the module id right-aligned in five places
    // followed by "  -  ", or -1. For example, id 2 matches "    2  -  dsPIC30F4011".
    auto* list = control<QComboBox>(dialog, CFwUpdateDlg::ID_DEVICE_LIST);
    for (int i = 0; i < list->count(); ++i)
        if (list->itemText(i).startsWith(QStringLiteral("%1  -  ").arg(moduleId, 5)))
            return i;
    return -1;
}

// A simulated supply behind a device that holds the firmware job at one row: the n-th "write
// program memory" command to a controller's command register waits, before it reaches the
// supply, until the job is asked to stop. The test thus knows where the job stands when it
// closes the dialog, however slowly the machine runs.
class HoldingDevice : public usbx::Device
{
public:
    explicit HoldingDevice(std::shared_ptr<usbx::Device> device) : inner(std::move(device)) {}
    usbx::DeviceStrings strings() const override { return inner->strings(); }
    bool present() const override { return inner->present(); }
    // Only a connection that opened successfully is wrapped. On a failure the caller's connection
    // is left untouched and the inner status is passed back.
    SI_STATUS open(std::unique_ptr<usbx::Connection>& connection) override
    {
        std::unique_ptr<usbx::Connection> opened;
        const SI_STATUS status = inner->open(opened);
        if (status == SI_SUCCESS)
            connection = std::make_unique<Holding>(*this, std::move(opened));
        return status;
    }

    // A 1-based count of the program commands: 5 holds the fifth one.
    int holdAtWrite = 0;                  // 1 = the first program write; 0 none
    // Set by the test from another thread and read again on each turn of the hold loop, hence
    // atomic.
    std::atomic<CBootload*> job{nullptr}; // whose stop releases the held write
    std::atomic<int> programWrites{0};    // program writes that reached the supply
    std::atomic<bool> holding{false};
    // Set when the hold ended because longWait ran out rather than because of a stop request.
    std::atomic<bool> heldInVain{false}; // no stop came within the wait

private:
    class Holding : public usbx::Connection
    {
    public:
        Holding(HoldingDevice& device, std::unique_ptr<usbx::Connection> inner)
            : device(device), inner(std::move(inner))
        {
        }
        // Every outgoing chunk goes through this connection's decoder. Writes of 8 bytes to the
        // bootloader command register whose first data byte is 3 are counted as program commands.
        // The write that carries command number holdAtWrite is kept back in 1 ms steps until the
        // job reports a stop request or longWait runs out, and only then is it forwarded.
        SI_STATUS write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t timeoutMs) override
        {
            int programCommands = 0;
            decoder.feed(data, length, std::chrono::steady_clock::now(), [&](const telosim::Request& r, size_t) {
                programCommands +=
                    !r.read && r.address == telosim::SimBootloader::kCommandRegister && r.length == 8 && r.data[0] == 3;
            });
            // With holdAtWrite 5, the write that arrives after four counted commands
            // (programWrites 4) is the one held.
            if (programCommands > 0 && device.programWrites + 1 == device.holdAtWrite) {
                device.holding = true;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(longWait);
                for (;;) {
                    // The pointer is loaded again on every turn because the test sets it only once
                    // the dialog exists, and may clear it.
                    CBootload* job = device.job;
                    if (job && job->stopRequested())
                        break;
                    if (std::chrono::steady_clock::now() > limit) {
                        device.heldInVain = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                device.holding = false;
            }
            // The held write is counted and forwarded like any other, so the row being written
            // when the stop came still reaches the supply.
            device.programWrites += programCommands;
            return inner->write(data, length, written, timeoutMs);
        }
        SI_STATUS read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t timeoutMs) override
        {
            return inner->read(data, length, received, timeoutMs);
        }
        SI_STATUS flush(bool transmit, bool receive) override { return inner->flush(transmit, receive); }
        SI_STATUS setBaudRate(uint32_t rate) override { return inner->setBaudRate(rate); }
        SI_STATUS setLineControl(uint16_t control) override { return inner->setLineControl(control); }
        SI_STATUS setControlLines(bool rts, bool dtr) override { return inner->setControlLines(rts, dtr); }
        SI_STATUS checkRxQueue(uint32_t* bytes, uint32_t* status) override
        {
            return inner->checkRxQueue(bytes, status);
        }
        SI_STATUS modemStatus(uint8_t* status) override { return inner->modemStatus(status); }

    private:
        HoldingDevice& device;
        std::unique_ptr<usbx::Connection> inner;
        // One decoder per connection, fed the outgoing bytes in the order they are written.
        telosim::FrameDecoder decoder;
    };

    std::shared_ptr<usbx::Device> inner;
};

// What a search reports for the dsPIC30F4011 of a channel.
DeviceDescriptor dsPic4011(int moduleId)
{
    // Only the module id differs between the descriptors this builds. The name is written with
    // snprintf, bounded by the size of the name array.
    DeviceDescriptor d;
    d.moduleId = moduleId;
    d.family = 0;
    d.deviceId = 0x0101;
    d.procId = 1;
    std::snprintf(d.name, sizeof d.name, "dsPIC30F4011");
    return d;
}

struct TempDir {
    // The directory name carries the process id, so runs in separate processes at the same time do
    // not share files. The destructor removes the directory with everything in it.
    TempDir() : path(fs::temp_directory_path() / ("fwdialog-" + std::to_string(getpid())))
    {
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    QString file(const std::string& name) const { return QString::fromStdString((path / name).string()); }
    fs::path path;
};

} // namespace

class FwUpdateDialogTest : public QObject
{
    Q_OBJECT
private slots:
    // The ModalDriver callback runs while the dialog is modal. It records the title and the poll
    // flag and then rejects the dialog, so that runCommand returns and the test can check that
    // polling was switched back on.
    void menuOpensTheDialogAndSuspendsThePoll()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        QAction* entry = s.window()->commandAction(ID_FIRMWARE_UPDATE_VIA_CAN);
        QVERIFY(entry && entry->isEnabled());
        QString title;
        int pollingWhileOpen = -1;
        ModalDriver driver([&](QWidget* modal) {
            title = modal->windowTitle();
            pollingWhileOpen = pollingEnabled;
            static_cast<QDialog*>(modal)->reject();
        });
        s.window()->runCommand(ID_FIRMWARE_UPDATE_VIA_CAN);
        QCOMPARE(driver.count, 1);
        QCOMPARE(title, QString("[SN SIM0001] Firmware-Update via CAN"));
        QCOMPARE(pollingWhileOpen, 0);
        QCOMPARE(pollingEnabled, uint8_t(1));

        Session other("17:0-3");
        QVERIFY(other.started);
        // A supply of the other type (options "17:0-3") offers no action for this command at all.
        QVERIFY(!other.window()->commandAction(ID_FIRMWARE_UPDATE_VIA_CAN)); // KV740 only
    }

    void searchSelectPrepareProgramStart()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        TempDir dir;
        const Firmware fw = application();
        const QString path = dir.file("module_FW.HEX");
        QVERIFY(writeFile(path.toStdString(), fw.text()));
        // A snapshot of controller 2's program memory from before the update; expectedMemory
        // combines it with the file to give what each row should hold afterwards.
        const std::vector<uint8_t> before = s.supply()->dumpControllerMemory(2, 'p');

        CFwUpdateDlg dialog(s.window());
        dialog.show();
        QVERIFY(control<QCheckBox>(&dialog, CFwUpdateDlg::ID_PRESERVE_CONFIG)->isChecked());
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_EXTENDED_PARAMETERS));
        // The bar moves while the ids are asked; the log ends the search with what it found.
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progress"));
        QList<int> values;
        // Every value the bar takes is collected. At least ten values strictly between 0 and 100
        // show that the bar moved during the search rather than jumping from start to end.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) { values << v; });
        clickControl(&dialog, CFwUpdateDlg::ID_SEARCH);
        auto* list = control<QComboBox>(&dialog, CFwUpdateDlg::ID_DEVICE_LIST);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 4, longWait);
        QCOMPARE(list->itemText(2), QString("    2  -  dsPIC30F4011"));
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains(QString::fromUtf8(
                                     "Error: Job failed (cmd=0x09)\nSearch finished: 4 controllers found; no answer "
                                     "from ids 4\u201313\n")),
                                 longWait);
        QCOMPARE(bar->value(), 100);
        QVERIFY2(std::count_if(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }) >= 10,
                 qPrintable(QString::number(values.size())));
        // Disconnected so that the lambda, which captures the local list, is not called after this
        // test section.
        bar->disconnect(this);

        // Selecting a device starts an asynchronous query. The version field stays disabled until
        // the answer arrives, which the QTRY below waits for.
        dialog.selectDevice(entryOf(&dialog, 2));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_APPLICATION_VERSION));
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Application"), longWait);
        QCOMPARE(text(&dialog, CFwUpdateDlg::ID_APPLICATION_VERSION),
                 QString("2.1.0.2   Build time: 10:20:30 15.01.2026"));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_APPLICATION_VERSION));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_BACKUP));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM)); // the application runs

        // The _FW suffix makes the file an application. Prepare is offered, but Program is not
        // while the device runs its application, and the log reports both firmware types as 2.
        dialog.setFirmwareFile(path);
        QCOMPARE(text(&dialog, CFwUpdateDlg::ID_NEW_TYPE), QString("Application"));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PREPARE));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        QTRY_VERIFY(logText(&dialog).contains("Download 'prohibited' (iFwType=2, iDeviceFwType=2)"));

        // Prepare switches the controller into its bootloader. Prepare and Start stay disabled
        // until a new selection reads the running type again.
        clickControl(&dialog, CFwUpdateDlg::ID_PREPARE);
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains("Info: Bootloader started"), longWait);
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PREPARE));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_START));

        dialog.selectDevice(entryOf(&dialog, 2)); // refreshes the running type
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Bootloader"), longWait);
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_START));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM));

        clickControl(&dialog, CFwUpdateDlg::ID_PROGRAM);
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains("Start application ..\n : done"), longWait);
        // The rows expected to be written are 0, 1, 4 to 31 and 36 to 39, which makes 34 rows;
        // rows 2, 3 and 32 to 35 must keep what was in before.
        std::vector<int> written = {0, 1};
        for (int row = 4; row < 40; ++row)
            if (row < 32 || row > 35)
                written.push_back(row);
        QVERIFY(s.supply()->dumpControllerMemory(2, 'p') == expectedMemory(before, fw, written, true));
        // After Start the controller runs firmware type 2 again, the type the log reported for the
        // running application.
        QCOMPARE(s.supply()->runningFirmware(2), 2);
    }

    void failingJobLeavesTheDialogUsable()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        TempDir dir;
        const QString path = dir.file("module_FW.HEX");
        QVERIFY(writeFile(path.toStdString(), application().text()));
        CFwUpdateDlg dialog(s.window());
        dialog.show();
        clickControl(&dialog, CFwUpdateDlg::ID_SEARCH);
        auto* list = control<QComboBox>(&dialog, CFwUpdateDlg::ID_DEVICE_LIST);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 4, longWait);
        // An erased controller runs its bootloader, so Program is offered without a Prepare step.
        s.supply()->eraseController(1); // a blank controller: its bootloader runs
        telosim::BootloaderFaults faults;
        faults.failWriteAt = 8;
        s.supply()->setBootloaderFaults(1, faults);
        dialog.setFirmwareFile(path);
        dialog.selectDevice(entryOf(&dialog, 1));
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Bootloader"), longWait);
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        clickControl(&dialog, CFwUpdateDlg::ID_PROGRAM);
        // The failing command is 0x03, the same command byte that HoldingDevice counts as a
        // program write.
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains("Error: Job failed (cmd=0x03)"), longWait);
        QVERIFY(logText(&dialog).contains("Error: Write of device-memory (FLASH) failed"));

        // Still usable: the next selection refreshes it, and Start is offered.
        dialog.selectDevice(entryOf(&dialog, 1));
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_START), longWait);
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        // The fault was used up by the first attempt, so the same Program click now runs through
        // to the start of the application.
        clickControl(&dialog, CFwUpdateDlg::ID_PROGRAM); // the fault is used up: this time it works
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains("Start application ..\n : done"), longWait);
    }

    void checksSwitchAndFileTypes()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        RecordingUiHooks boxes;
        setUiHooks(&boxes);
        CFwUpdateDlg dialog(s.window());
        dialog.show();
        // Device reports are injected directly through notify() instead of a search, so the list
        // holds exactly what is posted here.
        BootloadNotification found;
        found.code = NOTIFY_DEVICE;
        found.device = dsPic4011(3);
        dialog.notify(found);
        dialog.notify(found); // a second report replaces the entry
        // Notifications are handled in order: once a log line posted after them shows, both
        // reports were handled.
        BootloadNotification marker;
        marker.code = NOTIFY_LOG;
        marker.text = "after the reports\r\n";
        dialog.notify(marker);
        auto* list = control<QComboBox>(&dialog, CFwUpdateDlg::ID_DEVICE_LIST);
        QTRY_VERIFY(logText(&dialog).contains("after the reports"));
        QCOMPARE(list->count(), 1);
        dialog.selectDevice(0);
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Application"), longWait);

        // A name without a recognised suffix gives type 0 ("unsupported"), so Program stays
        // disabled while the checks are on.
        dialog.setFirmwareFile("/tmp/module.hex"); // no recognised suffix
        QCOMPARE(text(&dialog, CFwUpdateDlg::ID_NEW_TYPE), QString("unsupported"));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        QTRY_VERIFY(logText(&dialog).contains("Download 'prohibited' (iFwType=0, iDeviceFwType=2)"));

        QWidget* running = control<QWidget>(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE);
        const QPoint inside = running->geometry().center();
        // A middle-button release with Ctrl inside the running-type field asks through the UI
        // hooks. With no answer queued, this recording hook lets the change through, and the
        // checks are turned off.
        dialog.middleButtonReleased(inside, Qt::ControlModifier);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(QString::fromStdString(boxes.boxes[0].text),
                 QString("Do you want to disable file and device check?\nThis could brick the module."));
        QCOMPARE(QString::fromStdString(boxes.boxes[0].caption), QString("Warning"));
        QVERIFY(dialog.checksDisabled());
        QVERIFY(!control<QWidget>(&dialog, CFwUpdateDlg::ID_CHECKS_ICON)->isHidden());
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        // Even with the checks off, Prepare is refused for type 0; a file with the _FBU suffix
        // enables it.
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PREPARE)); // type 0
        dialog.setFirmwareFile("/tmp/module_FBU.HEX");
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PREPARE));

        // Ctrl and Shift: back on, without a question; outside the field: nothing.
        dialog.middleButtonReleased(inside, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!dialog.checksDisabled());
        QVERIFY(control<QWidget>(&dialog, CFwUpdateDlg::ID_CHECKS_ICON)->isHidden());
        dialog.middleButtonReleased(QPoint(0, 0), Qt::ControlModifier);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        // Cancel keeps the checks.
        boxes.answers.push_back(IDCANCEL);
        dialog.middleButtonReleased(inside, Qt::ControlModifier);
        QVERIFY(!dialog.checksDisabled());
        // The real hooks are put back before the local recording hooks go out of scope, so the
        // dialog is not left with a hook object that no longer exists.
        setUiHooks(&s.hooks);
        QCOMPARE(list->count(), 1); // nothing came of the second report later either
    }

    // Closing the dialog in the middle of programming: the row being written is finished, the
    // job ends before the next one, nothing is started, and the main window polls again.
    void closingStopsProgrammingAtTheNextRowAndThePollResumes()
    {
        auto options = telosim::SupplyOptions::parse("16:0-3");
        options->manualClock = true;
        // The simulated device is registered under its own name so that simulatedSupply(0) finds
        // its supply. The session itself runs on the HoldingDevice that wraps it, so every write
        // passes through the hold.
        auto simulated = usbx::makeSimulatedDevice(*options);
        usbx::setDevices({simulated});
        telosim::SimulatedSupply* supply = usbx::simulatedSupply(0);
        QVERIFY(supply);
        auto device = std::make_shared<HoldingDevice>(simulated);
        device->holdAtWrite = 5; // the rows in order: 0, 1, 4, 5, 6 (the fifth, held), 7 ...
        Session s(std::vector<std::shared_ptr<usbx::Device>>{device});
        QVERIFY(s.started);
        TempDir dir;
        const Firmware fw = application();
        const QString path = dir.file("module_FW.HEX");
        QVERIFY(writeFile(path.toStdString(), fw.text()));
        supply->eraseController(1); // its bootloader runs
        const std::vector<uint8_t> before = supply->dumpControllerMemory(1, 'p');

        int pollingWhileHeld = -1;
        ModalDriver driver([&](QWidget* modal) {
            auto* dialog = qobject_cast<CFwUpdateDlg*>(modal);
            if (!dialog)
                return;
            device->job = &dialog->bootload();
            // The steps run in a lambda that is called at once. A failing QTRY or QVERIFY then
            // returns only from this lambda, and close() below still ends the modal dialog, so
            // runCommand can return.
            [&] {
                dialog->setFirmwareFile(path);
                BootloadNotification found;
                found.code = NOTIFY_DEVICE;
                found.device = dsPic4011(1);
                dialog->notify(found);
                QTRY_COMPARE(control<QComboBox>(dialog, CFwUpdateDlg::ID_DEVICE_LIST)->count(), 1);
                dialog->selectDevice(0);
                QTRY_COMPARE_WITH_TIMEOUT(text(dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Bootloader"), longWait);
                QVERIFY(enabled(dialog, CFwUpdateDlg::ID_PROGRAM));
                clickControl(dialog, CFwUpdateDlg::ID_PROGRAM);
                // The test goes on only once the fifth program write is being held, so the row at
                // which the close happens is known.
                QTRY_VERIFY_WITH_TIMEOUT(device->holding, longWait);
                pollingWhileHeld = pollingEnabled;
            }();
            dialog->close(); // the operator closes the window
        });
        s.window()->runCommand(ID_FIRMWARE_UPDATE_VIA_CAN);
        // The dialog has closed by now, so the pointer to its job is not kept any longer.
        device->job = nullptr;
        QCOMPARE(driver.count, 1);
        QCOMPARE(pollingWhileHeld, 0);
        // The hold was released by the stop request that closing the dialog triggered, not by the
        // longWait timeout.
        QVERIFY(!device->heldInVain);

        // The held row was written, the ones after it were not, and the application not started.
        QCOMPARE(device->programWrites.load(), 5);
        QVERIFY(supply->dumpControllerMemory(1, 'p') == expectedMemory(before, fw, {0, 1, 4, 5, 6}, true));
        // Firmware type 1 still runs and the bootloader recorded no start command, so the
        // application was not started after the stop.
        QCOMPARE(supply->runningFirmware(1), 1);
        QCOMPARE(supply->bootloaderRecord(1).startCommand, 0);

        // The poll runs again.
        QCOMPARE(pollingEnabled, uint8_t(1));
        // A poll tick that is not skipped sends requests again, which raises the supply's request
        // count.
        const uint64_t requests = supply->requestCount();
        QVERIFY(s.window()->pollTick());
        QVERIFY(supply->requestCount() > requests);
    }

    void logKeepsItsLimit()
    {
        Session s("16:0");
        QVERIFY(s.started);
        CFwUpdateDlg dialog(s.window());
        // 2000 lines of the same length, far more than the log may hold, so the oldest ones have
        // to be dropped.
        for (int i = 0; i < 2000; ++i) {
            BootloadNotification n;
            n.code = NOTIFY_LOG;
            char text[64];
            std::snprintf(text, sizeof text, "line %04d ...................................\r\n", i);
            n.text = text;
            dialog.notify(n);
        }
        auto* box = control<QPlainTextEdit>(&dialog, CFwUpdateDlg::ID_LOG);
        QTRY_VERIFY(box->toPlainText().contains("line 1999 ."));
        const int length = box->document()->characterCount();
        // The length after trimming only has to stay below the limit plus a margin of 1000
        // characters.
        QVERIFY2(length < CFwUpdateDlg::maxLogLength + 1000, qPrintable(QString::number(length)));
        // From now on every new line pushes the oldest one out.
        for (int i = 0; i < 100; ++i) {
            BootloadNotification n;
            n.code = NOTIFY_LOG;
            char text[64];
            std::snprintf(text, sizeof text, "more %04d ...................................\r\n", i);
            n.text = text;
            dialog.notify(n);
        }
        QTRY_VERIFY(box->toPlainText().contains("more 0099 ."));
        QCOMPARE(box->document()->characterCount(), length);
        QVERIFY(!box->toPlainText().startsWith("line 0000 "));
    }

    void backupAndRestore()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        TempDir dir;
        CFwUpdateDlg dialog(s.window());
        dialog.show();
        clickControl(&dialog, CFwUpdateDlg::ID_SEARCH);
        auto* list = control<QComboBox>(&dialog, CFwUpdateDlg::ID_DEVICE_LIST);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 4, longWait);
        dialog.selectDevice(entryOf(&dialog, 0));
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_BACKUP), longWait);
        const QString bex = dir.file("backup.bex");
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progress"));
        QList<int> values;
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) { values << v; });
        // The backup runs as a job, and the Backup button stays disabled until the job has
        // finished.
        dialog.backupTo(bex);
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_BACKUP));
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains("Info: Read of device-memory done"), longWait);
        QTRY_VERIFY(enabled(&dialog, CFwUpdateDlg::ID_BACKUP));
        // What the file holds, after the Part's lines.
        QVERIFY2(logText(&dialog).contains(QString::fromUtf8("\ndone\nBackup complete: ") + bex +
                                           QString::fromUtf8(" (program memory 0x000000\u20130x007FFF, 512 EEPROM "
                                                             "words, 7 configuration words; not available: "
                                                             "configuration memory from 0xF8000E)\n")),
                 qPrintable(logText(&dialog).right(600)));
        QCOMPARE(bar->value(), 100);
        QVERIFY(std::count_if(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }) >= 10);
        bar->disconnect(this);
        saveScreenshot(&dialog, "firmware-update-via-can");

        // Erasing controller 3 starts its bootloader, and that is what enables Restore for it.
        s.supply()->eraseController(3);
        dialog.selectDevice(entryOf(&dialog, 3));
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM), longWait);
        dialog.restoreFrom(bex, PM);
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM));
        // EM is asked for while the PM restore still keeps its button disabled. Afterwards the log
        // must show no failed job, and both of controller 3's memories must equal controller 0's.
        dialog.restoreFrom(bex, EM);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM), longWait);
        QVERIFY(!logText(&dialog).contains("Job failed"));
        QVERIFY(s.supply()->dumpControllerMemory(3, 'p') == s.supply()->dumpControllerMemory(0, 'p'));
        QVERIFY(s.supply()->dumpControllerMemory(3, 'e') == s.supply()->dumpControllerMemory(0, 'e'));
    }
};

QTEST_MAIN(FwUpdateDialogTest)
#include "FwUpdateDialogTest.moc"
