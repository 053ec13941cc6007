// The "Firmware-Update via CAN" dialog against the in-process simulated supply, driven as an
// operator would: search, select, choose a file, prepare, program, start; the checks switch, the
// log's limit, a job failing halfway, backup and restore.

#include "../bootload/HexTestSupport.h"
#include "../support/RecordingUiHooks.h"
#include "GuiTestSupport.h"

#include "bootload/FwUpdateDialog.h"
#include "shell/MenuCommands.h"
#include "supply/SimBootloader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include <filesystem>

namespace fs = std::filesystem;
using namespace hextest;

namespace
{

constexpr int longWait = 120000; // ms; programming waits 50 ms a row on a loaded machine too

template <typename T> T* control(QWidget* dialog, int id)
{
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
    auto* list = control<QComboBox>(dialog, CFwUpdateDlg::ID_DEVICE_LIST);
    for (int i = 0; i < list->count(); ++i)
        if (list->itemText(i).startsWith(QStringLiteral("%1  -  ").arg(moduleId, 5)))
            return i;
    return -1;
}

struct TempDir {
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
        const std::vector<uint8_t> before = s.supply()->dumpControllerMemory(2, 'p');

        CFwUpdateDlg dialog(s.window());
        dialog.show();
        QVERIFY(control<QCheckBox>(&dialog, CFwUpdateDlg::ID_PRESERVE_CONFIG)->isChecked());
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_EXTENDED_PARAMETERS));
        // The bar moves while the ids are asked; the log ends the search with what it found.
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progress"));
        QList<int> values;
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
        bar->disconnect(this);

        dialog.selectDevice(entryOf(&dialog, 2));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_APPLICATION_VERSION));
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Application"), longWait);
        QCOMPARE(text(&dialog, CFwUpdateDlg::ID_APPLICATION_VERSION),
                 QString("2.1.0.2   Build time: 10:20:30 15.01.2026"));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_APPLICATION_VERSION));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_BACKUP));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM)); // the application runs

        dialog.setFirmwareFile(path);
        QCOMPARE(text(&dialog, CFwUpdateDlg::ID_NEW_TYPE), QString("Application"));
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PREPARE));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        QTRY_VERIFY(logText(&dialog).contains("Download 'prohibited' (iFwType=2, iDeviceFwType=2)"));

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
        std::vector<int> written = {0, 1};
        for (int row = 4; row < 40; ++row)
            if (row < 32 || row > 35)
                written.push_back(row);
        QVERIFY(s.supply()->dumpControllerMemory(2, 'p') == expectedMemory(before, fw, written, true));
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
        s.supply()->eraseController(1); // a blank controller: its bootloader runs
        telosim::BootloaderFaults faults;
        faults.failWriteAt = 8;
        s.supply()->setBootloaderFaults(1, faults);
        dialog.setFirmwareFile(path);
        dialog.selectDevice(entryOf(&dialog, 1));
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Bootloader"), longWait);
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        clickControl(&dialog, CFwUpdateDlg::ID_PROGRAM);
        QTRY_VERIFY_WITH_TIMEOUT(logText(&dialog).contains("Error: Job failed (cmd=0x03)"), longWait);
        QVERIFY(logText(&dialog).contains("Error: Write of device-memory (FLASH) failed"));

        // Still usable: the next selection refreshes it, and Start is offered.
        dialog.selectDevice(entryOf(&dialog, 1));
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_START), longWait);
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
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
        DeviceDescriptor d;
        d.moduleId = 3;
        d.family = 0;
        d.deviceId = 0x0101;
        d.procId = 1;
        std::snprintf(d.name, sizeof d.name, "dsPIC30F4011");
        BootloadNotification found;
        found.code = NOTIFY_DEVICE;
        found.device = d;
        dialog.notify(found);
        dialog.notify(found); // a second report replaces the entry
        auto* list = control<QComboBox>(&dialog, CFwUpdateDlg::ID_DEVICE_LIST);
        QTRY_COMPARE(list->count(), 1);
        QTest::qWait(50);
        QCOMPARE(list->count(), 1);
        dialog.selectDevice(0);
        QTRY_COMPARE_WITH_TIMEOUT(text(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE), QString("Application"), longWait);

        dialog.setFirmwareFile("/tmp/module.hex"); // no recognised suffix
        QCOMPARE(text(&dialog, CFwUpdateDlg::ID_NEW_TYPE), QString("unsupported"));
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
        QTRY_VERIFY(logText(&dialog).contains("Download 'prohibited' (iFwType=0, iDeviceFwType=2)"));

        QWidget* running = control<QWidget>(&dialog, CFwUpdateDlg::ID_RUNNING_TYPE);
        const QPoint inside = running->geometry().center();
        dialog.middleButtonReleased(inside, Qt::ControlModifier);
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(QString::fromStdString(boxes.boxes[0].text),
                 QString("Do you want to disable file and device check?\nThis could brick the module."));
        QCOMPARE(QString::fromStdString(boxes.boxes[0].caption), QString("Warning"));
        QVERIFY(dialog.checksDisabled());
        QVERIFY(!control<QWidget>(&dialog, CFwUpdateDlg::ID_CHECKS_ICON)->isHidden());
        QVERIFY(enabled(&dialog, CFwUpdateDlg::ID_PROGRAM));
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
        setUiHooks(&s.hooks);
    }

    void logKeepsItsLimit()
    {
        Session s("16:0");
        QVERIFY(s.started);
        CFwUpdateDlg dialog(s.window());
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

        s.supply()->eraseController(3);
        dialog.selectDevice(entryOf(&dialog, 3));
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM), longWait);
        dialog.restoreFrom(bex, PM);
        QVERIFY(!enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM));
        dialog.restoreFrom(bex, EM);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(&dialog, CFwUpdateDlg::ID_RESTORE_PM), longWait);
        QVERIFY(!logText(&dialog).contains("Job failed"));
        QVERIFY(s.supply()->dumpControllerMemory(3, 'p') == s.supply()->dumpControllerMemory(0, 'p'));
        QVERIFY(s.supply()->dumpControllerMemory(3, 'e') == s.supply()->dumpControllerMemory(0, 'e'));
    }
};

QTEST_MAIN(FwUpdateDialogTest)
#include "FwUpdateDialogTest.moc"
