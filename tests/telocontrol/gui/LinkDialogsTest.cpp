// The dialogs of the channel link: device selection and "Communication Problem".

#include "GuiTestSupport.h"

#include "link/FrameProtocol.h"
#include "link/UsbDeviceList.h"
#include "shell/CommunicationDialog.h"
#include "shell/MenuCommands.h"
#include "shell/UsbDeviceDialog.h"

#include <QLineEdit>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <cstring>
#include <thread>

namespace
{

// Builds one device-list entry. The value-initialised record keeps its last byte zero, and copying
// at most size-1 bytes leaves that byte alone, so serial and description stay terminated even when
// the text is too long. The type defaults to 16.
UsbDeviceEntry entry(const char* serial, const char* description, bool available, uint32_t type = 16)
{
    UsbDeviceEntry e{};
    e.available = available ? 1 : 0;
    e.type = type;
    std::strncpy(e.serial, serial, sizeof e.serial - 1);
    std::strncpy(e.description, description, sizeof e.description - 1);
    return e;
}

} // namespace

// Each private slot is one test. Tests that need the program build a Session; the dialog-only
// tests drive a bare QtUiHooks.
class LinkDialogsTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every slot, even one that failed a check. Globals set by hand here, such as
    // communicationProblem.failureCount or cancelled, must not reach the next test.
    void cleanup() { resetProgramState(); }

    void selectionDialogListsAndReadsBackTheIndex()
    {
        const UsbDeviceEntry entries[] = {
            entry("A100", "Supply one", true),
            entry("B200", "Supply two", false),
            entry("C300", "Supply three", true),
        };
        // No program runs here. selectUsbDevice runs the dialog modally, and the ModalDriver's
        // timer fires inside that event loop.
        QtUiHooks hooks;
        bool okAtFirst = true, okAfterChoice = false, fieldFromStart = false;
        QStringList available, inUse;
        QString title;
        // Runs while the dialog is open. It only fills captured locals, which are checked after
        // selectUsbDevice returns.
        ModalDriver driver([&](QWidget* dialog) {
            title = dialog->windowTitle();
            auto* combo = dialog->findChild<QComboBox*>("id1137");
            auto* list = dialog->findChild<QListWidget*>("id1138");
            for (int i = 0; i < combo->count(); ++i)
                available << combo->itemText(i);
            for (int i = 0; i < list->count(); ++i)
                inUse << list->item(i)->text();
            auto* ok = dialog->findChild<QPushButton*>("id1");
            okAtFirst = ok->isEnabled();
            // Combo index 1 is C300, not B200. B200 is unavailable and goes to the in-use list, so
            // the combo holds only A100 and C300.
            combo->setCurrentIndex(1);
            okAfterChoice = ok->isEnabled();
            // The field shows the start of the chosen line: serial number and type.
            fieldFromStart = combo->lineEdit()->cursorPosition() == 0 && combo->lineEdit()->isReadOnly();
            ok->click();
        });
        // The result is C300's position in the array (2), not its combo index (1).
        QCOMPARE(hooks.selectUsbDevice(entries, 3), 2);
        QCOMPARE(title, QString("Select a USB device, please"));
        QCOMPARE(available, (QStringList{QString::fromStdString(formatUsbDeviceLine(entries[0], 0)),
                                         QString::fromStdString(formatUsbDeviceLine(entries[2], 2))}));
        QCOMPARE(inUse, QStringList{QString::fromStdString(formatUsbDeviceLine(entries[1], 1))});
        // The index stands right-aligned at the end of the line.
        QVERIFY(available[1].startsWith("SN C300  - Supply three "));
        QVERIFY(available[1].endsWith("   2"));
        // The prefix has 24 characters. The right-aligned index pads the line to 24 + 100 = 124
        // characters.
        QCOMPARE(available[1].size(), int(std::strlen("SN C300  - Supply three ")) + 100);
        QVERIFY(!okAtFirst);
        QVERIFY(okAfterChoice);
        QVERIFY(fieldFromStart);
    }

    // Clicking Cancel and closing the window by other means both give -1.
    void selectionDialogCancelChoosesNothing()
    {
        const UsbDeviceEntry entries[] = {entry("A100", "Supply one", true), entry("C300", "Supply three", true)};
        QtUiHooks hooks;
        ModalDriver driver([](QWidget* dialog) { clickControl(dialog, UsbDeviceDialog::ID_CANCEL); });
        QCOMPARE(hooks.selectUsbDevice(entries, 2), -1);
        ModalDriver closer([](QWidget* dialog) { dialog->close(); });
        QCOMPARE(hooks.selectUsbDevice(entries, 2), -1);
    }

    void programTakesTheChosenDevice()
    {
        // Built before the Session because the selection dialog opens during start() when more
        // than one device is present.
        ModalDriver driver([](QWidget* dialog) {
            dialog->findChild<QComboBox*>("id1137")->setCurrentIndex(1);
            saveScreenshot(dialog, "usb-device-selection");
            clickControl(dialog, UsbDeviceDialog::ID_OK);
        });
        // The second spec is type 17 with channels 0-2 and serial SECOND. Picking combo index 1
        // must yield exactly these: VQZ, SECOND and three channels found.
        Session s({simulatedDevice("16:0-1:FIRST"), simulatedDevice("17:0-2:SECOND")});
        QVERIFY(s.started);
        QCOMPARE(driver.count, 1);
        QCOMPARE(deviceType, DEVICE_VQZ);
        QCOMPARE(QString(usbSerialText()), QString("SECOND"));
        QCOMPARE(channelTable.found, 3);
        // The VQZ offers no firmware update via CAN.
        QVERIFY(!s.window()->commandAction(ID_FIRMWARE_UPDATE_VIA_CAN));
    }

    void problemDialogAfterTheSilentBudget()
    {
        Session s("16:0-2");
        QVERIFY(s.started);
        // Lowers the 250 ms the Session set, so that each dropped reply fails quickly.
        usbx::setTimeoutOverride(20);

        // Five failures are retried silently; the budget is not renewed by the success.
        s.supply()->setFaults({.dropReplies = 5});
        // Five dropped replies, then success: the command still answers 2, with no dialog round
        // and no beep.
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);
        QCOMPARE(s.hooks.rounds, 0);
        QCOMPARE(s.hooks.beeps, 0);

        // The next failure shows the dialog, which closes once the exchange succeeded.
        QString title, text;
        bool modal = false, pollRan = true;
        // Taken before the dialog so the test can show that the poll inside the dialog made no
        // exchange.
        const uint32_t pollsBefore = pollCount;
        // Called from processCommunicationDialog while the exchange is still retrying. Only round
        // 1 is inspected.
        s.hooks.onDialogRound = [&](int round) {
            if (round != 1)
                return;
            CommunicationDialog* dialog = s.hooks.communicationDialog();
            QVERIFY(dialog && dialog->isVisible());
            title = dialog->windowTitle();
            text = dialog->findChild<QLabel*>("id1000")->text();
            modal = dialog->isModal();
            saveScreenshot(dialog, "communication-problem");
            // The link is in use: the poll must not start an exchange of its own.
            pollRan = s.window()->pollTick();
        };
        s.supply()->setFaults({.dropReplies = 2});
        QCOMPARE(sendCommandWord(channelModule(1), COMMAND_WORD_ON), 2);
        // The budget is already spent, so both dropped replies show a dialog round, each with a
        // beep. The third try succeeds and the dialog closes.
        QCOMPARE(s.hooks.rounds, 2);
        QCOMPARE(s.hooks.beeps, 2);
        QCOMPARE(title, QString("[SN SIM0001] Communication Problem"));
        QCOMPARE(text, QString("No communication between the computer and the power supply."));
        QVERIFY(modal);
        QVERIFY(!pollRan);
        QCOMPARE(pollCount, pollsBefore);
        QVERIFY(!s.hooks.communicationDialog());
        QVERIFY(!s.hooks.busy());
        QVERIFY(s.channelOn(1));
        QVERIFY(s.window()->pollTick());

        // The dialog renewed the budget: five silent failures again.
        s.hooks.rounds = 0;
        s.supply()->setFaults({.dropReplies = 5});
        QCOMPARE(sendCommandWord(channelModule(2), COMMAND_WORD_ON), 2);
        QCOMPARE(s.hooks.rounds, 0);
    }

    void cancelStopsEveryRetry()
    {
        Session s("16:0-2");
        QVERIFY(s.started);
        usbx::setTimeoutOverride(20);
        // Counts the silent budget as spent, so the first failure already opens the dialog.
        communicationProblem.failureCount = 5; // the silent budget is used up
        s.hooks.onDialogRound = [&](int round) {
            if (round == 3)
                QTest::mouseClick(s.hooks.communicationDialog()->cancelButton(), Qt::LeftButton);
        };
        // With 1000 drops the exchange never succeeds on its own, so only Cancel can end it.
        s.supply()->setFaults({.dropReplies = 1000});
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), -1);
        QCOMPARE(s.hooks.rounds, 3);
        QVERIFY(communicationProblem.cancelled);
        QVERIFY(!s.hooks.communicationDialog());

        // From now on a failing exchange gives up at once, without dialog.
        const uint32_t retriesBefore = writeErrors;
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), -1);
        QCOMPARE(s.hooks.rounds, 3);
        // A cancelled link fails at once: one more write error and no dialog round.
        QCOMPARE(writeErrors.load(), retriesBefore + 1);
    }

    void cancelReachesAnExchangeOnAnotherThread()
    {
        Session s("16:0-2");
        QVERIFY(s.started);
        usbx::setTimeoutOverride(20);
        communicationProblem.failureCount = 5;
        // As in the test above, the spent budget and endless drops mean the exchange ends only
        // through Cancel.
        s.supply()->setFaults({.dropReplies = 1000});
        std::atomic<int> result{0};
        std::atomic<bool> done{false};
        // Captures by reference. It is joined below before any captured local goes away.
        std::thread worker([&] {
            result = sendCommandWord(channelModule(0), COMMAND_WORD_ON);
            done = true;
        });
        // The dialog appears on the GUI thread; meanwhile the poll keeps off the link.
        QTRY_VERIFY(s.hooks.communicationDialog());
        QVERIFY(s.hooks.busy());
        QVERIFY(!s.window()->pollTick());
        QTest::mouseClick(s.hooks.communicationDialog()->cancelButton(), Qt::LeftButton);
        // Waits with the event loop running before join. A bare join would block the GUI thread
        // without processing events.
        QTRY_VERIFY(done.load());
        worker.join();
        QCOMPARE(result.load(), -1);
        QTRY_VERIFY(!s.hooks.communicationDialog());
        QVERIFY(!s.hooks.busy());
    }
};

// Creates the QApplication and runs each private slot in turn, with cleanup after each one.
QTEST_MAIN(LinkDialogsTest)
#include "LinkDialogsTest.moc"
