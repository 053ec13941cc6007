// The "Firmware" dialog against the in-process simulated supply: BROWSE reads the versions and
// imports a file, OK programs it on the worker thread while the window keeps working, CANCEL
// stops a run and still resets the controller.

#include "tmsflash/FirmwareDialog.h"
#include "../support/Screenshots.h"
#include "base/Globals.h"
#include "base/ProgramState.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/TransportBinding.h"
#include "link/UsbLink.h"
#include "supply/CoffWriter.h"
#include "supply/SimulatedSupply.h"
#include "supply/Tms320Target.h"
#include "tmsflash/FlashImage.h"
#include "tmsflash/TmsFirmware.h"
#include "usbxpress/UsbDevice.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <future>
#include <mutex>

namespace
{

// Builds a COFF image with two sections: ".text" at 0x3D8000 holding `words` words of value k * 7
// (kept to 16 bits), and a 16-word "version" section at 0x3F3FEE. The "version" section holds the
// marker 0x480E in word 7 and the name packed from word 8 on. This is the layout that blockName in
// the library test reads back.
telosim::CoffImage firmwareFile(const std::string& name, size_t words)
{
    telosim::CoffImage image;
    std::vector<uint16_t> code(words);
    for (size_t k = 0; k < words; ++k)
        code[k] = static_cast<uint16_t>(k * 7);
    std::vector<uint16_t> block(16, 0);
    block[7] = 0x480E;
    for (size_t k = 0; k < name.size(); ++k)
        block[8 + k / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(name[k]) << (k % 2 ? 8 : 0));
    telosim::CoffSection text{".text", 0x3D8000, code};
    telosim::CoffSection version{"version", 0x3F3FEE, block};
    image.sections = {text, version};
    return image;
}

// The dialog's controls are found by object name "id" followed by their control number; this
// helper reads the whole log text.
QString logText(QWidget* dialog)
{
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("id%1").arg(IDC_LOG))->toPlainText();
}

// Gives "<missing>" when no line edit has that name, so a missing field fails the comparison with
// a readable value.
QString fieldText(QWidget* dialog, int id)
{
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id));
    return field ? field->text() : QStringLiteral("<missing>");
}

// Returns null when no button carries that control number.
QAbstractButton* button(QWidget* dialog, int id)
{
    return dialog->findChild<QAbstractButton*>(QStringLiteral("id%1").arg(id));
}

} // namespace

// Each test slot runs against a fresh simulated supply set up in init and torn down in cleanup.
// cleanup also runs after a failed check, so the next slot starts with no dialog open and the
// original file chooser.
class FirmwareDialogTest : public QObject
{
    Q_OBJECT

private:
    // Holds the firmware files the tests write; its validity is checked once in initTestCase.
    QTemporaryDir dir;
    // The simulated supply behind device 0, set in init (and again in crixThroughTheTunnel) and
    // cleared in cleanup.
    telosim::SimulatedSupply* supply = nullptr;

    // The target's state is only read inside withTms320's callback; the mode is copied out of it.
    telosim::TmsMode mode()
    {
        telosim::TmsMode m{};
        supply->withTms320([&](telosim::Tms320Target& t) { m = t.mode; });
        return m;
    }
    std::string flashFirmwareName()
    {
        std::string name;
        supply->withTms320([&](telosim::Tms320Target& t) { name = t.firmwareName(); });
        return name;
    }
    // ToggleFirmwareDialog creates the dialog, and firmwareDialog() then returns it. The result is
    // null when no dialog came up, which the callers check.
    FirmwareDialog* open()
    {
        ToggleFirmwareDialog(nullptr);
        FirmwareDialog* dialog = firmwareDialog();
        if (dialog)
            dialog->show();
        return dialog;
    }
    // Replaces the static chooseFile hook so no real file dialog opens. The hook records the title
    // it was offered and answers with `path`. The click must make the dialog busy at once; the
    // helper then waits up to 30 s for the read and import to finish.
    void browse(FirmwareDialog* dialog, const QString& path)
    {
        FirmwareDialog::chooseFile = [this, path](QWidget*, const QString& title) {
            chooserTitle = title;
            return path;
        };
        button(dialog, IDC_BROWSE)->click();
        QVERIFY(dialog->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 30000);
    }
    // The title the replaced chooser was last called with.
    QString chooserTitle;
    // The chooser as it was before any test, put back in cleanup.
    std::function<QString(QWidget*, const QString&)> programChooser;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Exports the kernel directory given at build time under the environment variable of the
        // same name.
        qputenv("TELO_TMS_KERNEL_DIR", TELO_TMS_KERNEL_DIR);
        programChooser = FirmwareDialog::chooseFile;
    }
    // Every function starts with a supply of its own, whose controller runs its factory firmware.
    void init()
    {
        usbx::setTimeoutOverride(250);
        // The serial "SN42" in this option string is what appears in the window title "[SN SN42]
        // Firmware".
        usbx::setDevices({usbx::makeSimulatedDevice(*telosim::SupplyOptions::parse("16:0-3:SN42"))});
        QVERIFY(openUsbLink());
        supply = usbx::simulatedSupply(0);
        QVERIFY(supply);
    }
    // Also after a failed check: the dialog closed, the link and its transport as at the start.
    void cleanup()
    {
        // closeDialog does not remove the dialog at once, so the wait ensures the next slot starts
        // with none.
        if (FirmwareDialog* dialog = firmwareDialog()) {
            dialog->closeDialog();
            QTRY_VERIFY_WITH_TIMEOUT(firmwareDialog() == nullptr, 30000);
        }
        FirmwareDialog::chooseFile = programChooser;
        supply = nullptr;
        resetProgramState();
    }

    void browseThenProgramWhileTheWindowWorks()
    {
        const QString path = dir.filePath(QStringLiteral("new.out"));
        QVERIFY(firmwareFile("NEW-FW 4.00", 3000).write(path.toStdString()));
        FirmwareDialog* dialog = open();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("[SN SN42] Firmware"));
        // Before BROWSE the current version is unknown, no file is chosen, and OK (control 1)
        // stays disabled.
        QCOMPARE(fieldText(dialog, IDC_CURRENT_FIRMWARE), QStringLiteral("BROWSE to scan!"));
        QCOMPARE(fieldText(dialog, IDC_NEW_FIRMWARE), QStringLiteral("Invalid File"));
        QVERIFY(!button(dialog, 1)->isEnabled());

        browse(dialog, path);
        // The chooser's title already names the firmware read from the controller, so the read
        // happens before the file is chosen.
        QCOMPARE(chooserTitle,
                 QStringLiteral("Device is programmed with \"ZTV-FW 3.10 SIM\", select new firmware file"));
        QCOMPARE(fieldText(dialog, IDC_CURRENT_FIRMWARE), QStringLiteral("ZTV-FW 3.10 SIM"));
        QCOMPARE(fieldText(dialog, IDC_CURRENT_BOOTLOADER), QStringLiteral("ZTV-BL 1.20 SIM"));
        QCOMPARE(fieldText(dialog, IDC_FIRMWARE_FILE), path);
        QCOMPARE(fieldText(dialog, IDC_NEW_FIRMWARE), QString());
        QVERIFY(button(dialog, 1)->isEnabled());
        // pollingStopped is 1 while the dialog holds the supply after BROWSE; it returns to 0 once
        // the dialog closes.
        QCOMPARE(pollingStopped, 1);

        // OK: the run goes on beside the window. With the link held here, the job waits at its
        // first step and cannot end; the window's event loop turns meanwhile. Let go, the job
        // runs to its end and the progress bar counts the words.
        auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progress"));
        // Counts passes of a 0 ms timer, which runs only while the window's event loop turns.
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start(0);
        std::unique_lock held(linkLock());
        button(dialog, 1)->click();
        QVERIFY(dialog->busy());
        // BROWSE is disabled during the run so no second job can start beside it.
        QVERIFY(!button(dialog, IDC_BROWSE)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 3, 10000);
        QVERIFY(dialog->busy());
        // While the link is held, no word has been programmed, so the bar is still at 0.
        QCOMPARE(bar->value(), 0);
        held.unlock();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 60000);
        ticker.stop();
        // The bar ends at its maximum only when every word has been reported.
        QCOMPARE(bar->value(), bar->maximum());
        const QString log = dialog->findChild<QPlainTextEdit*>(QStringLiteral("id%1").arg(IDC_LOG))->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("\nVerify OK\n")), qPrintable(log));
        QCOMPARE(fieldText(dialog, IDC_CURRENT_FIRMWARE), QStringLiteral("NEW-FW 4.00"));
        QCOMPARE(flashFirmwareName(), std::string("NEW-FW 4.00"));
        saveScreenshot(dialog, "firmware-tms320");
        // After the run the controller is back in its normal mode, not in the programming kernel.
        QCOMPARE(mode(), telosim::TmsMode::Normal);

        // A verified run is not repeated.
        button(dialog, 1)->click();
        QVERIFY(!dialog->busy());

        button(dialog, 2)->click();
        QTRY_VERIFY_WITH_TIMEOUT(firmwareDialog() == nullptr, 10000);
        // Closing the dialog gives polling back.
        QCOMPARE(pollingStopped, 0);
    }

    void cancelStopsTheRunAndResets()
    {
        const QString path = dir.filePath(QStringLiteral("big.out"));
        // 20000 words make a run long enough that CANCEL arrives while it is in progress.
        QVERIFY(firmwareFile("BIG-FW", 20000).write(path.toStdString()));
        FirmwareDialog* dialog = open();
        QVERIFY(dialog);
        browse(dialog, path);
        QVERIFY(button(dialog, 1)->isEnabled());
        // Once programming has begun, CANCEL. The job waits after its first programmed block
        // until CANCEL has been clicked, so that it cannot end before, however the threads run.
        std::promise<void> cancelClicked;
        std::shared_future<void> clicked = cancelClicked.get_future().share();
        // Keeps the dialog's own progress callback (`shown`) so the bar still moves. After that
        // call, any report with done > 0 waits for the CANCEL click, for at most 60 s.
        flashImage.progress = [shown = flashImage.progress, clicked](uint32_t done, uint32_t total) {
            shown(done, total);
            if (done > 0)
                clicked.wait_for(std::chrono::seconds(60));
        };
        button(dialog, 1)->click();
        QVERIFY(dialog->busy());
        auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progress"));
        // A value above 0 means the first block is programmed and the job is now waiting in the
        // callback.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 60000);
        button(dialog, 2)->click();
        // Set only after the click, so the job resumes and finds the run cancelled.
        cancelClicked.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(firmwareDialog() == nullptr, 30000);
        // Even a stopped run leaves the controller in its normal mode, and the new file's name is
        // not in flash.
        QCOMPARE(mode(), telosim::TmsMode::Normal);
        QCOMPARE(pollingStopped, 0);
        QVERIFY(flashFirmwareName() != "BIG-FW");
    }

    // A plain text file is offered instead of COFF; the reader's refusal names its first two
    // bytes, the 'R' and 'e' of the text written.
    void refusedFileShowsTheReadersReason()
    {
        const QString path = dir.filePath(QStringLiteral("readme.out"));
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Release notes of the controller firmware 3.10\n");
        text.close();
        FirmwareDialog* dialog = open();
        QVERIFY(dialog);
        browse(dialog, path);
        const QString log = logText(dialog);
        QVERIFY2(log.contains(QStringLiteral("Importing COFF File \"%1\":\n  Not imported: no TMS320 COFF file: it "
                                             "begins with 0x52 0x65")
                                  .arg(path)),
                 qPrintable(log));
        QCOMPARE(fieldText(dialog, IDC_NEW_FIRMWARE), QStringLiteral("Invalid File"));
        QVERIFY(!button(dialog, 1)->isEnabled());
        button(dialog, 2)->click();
        QTRY_VERIFY_WITH_TIMEOUT(firmwareDialog() == nullptr, 10000);
    }

    // A CRIX reached through its SNMP tunnel: the dialog reads, programs and verifies the
    // controller on the raw line, and afterwards the module frames go through the tunnel again.
    void crixThroughTheTunnel()
    {
        // The USB link is reopened on a device whose option string ends in "snmp". After the
        // channel transport is bound, the module frames go through tunnel 1; a module read proves
        // the tunnel works before the dialog opens.
        closeUsbLink();
        usbx::setDevices({usbx::makeSimulatedDevice(*telosim::SupplyOptions::parse("18:0-3:CRIX7:snmp"))});
        QVERIFY(openUsbLink());
        supply = usbx::simulatedSupply(0);
        bindChannelTransport();
        QCOMPARE(snmpTunnel, uint8_t(1));
        uint8_t block[8];
        QCOMPARE(readBlock(channelModule(3), CMD_MEASURE_BLOCK0, block, 8), 8);

        const QString path = dir.filePath(QStringLiteral("crix.out"));
        QVERIFY(firmwareFile("CRIX-FW 5.1", 2000).write(path.toStdString()));
        FirmwareDialog* dialog = open();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("[SN CRIX7] Firmware"));
        browse(dialog, path);
        QCOMPARE(fieldText(dialog, IDC_CURRENT_FIRMWARE), QStringLiteral("ZTV-FW 3.10 SIM"));
        // On this device the log names the F2812 kernel file.
        QVERIFY(logText(dialog).contains(QStringLiteral("F2812SerialFlash.out")));
        QVERIFY(button(dialog, 1)->isEnabled());
        button(dialog, 1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 60000);
        QVERIFY2(logText(dialog).contains(QStringLiteral("\nVerify OK\n")), qPrintable(logText(dialog)));
        QCOMPARE(flashFirmwareName(), std::string("CRIX-FW 5.1"));
        button(dialog, 2)->click();
        QTRY_VERIFY_WITH_TIMEOUT(firmwareDialog() == nullptr, 10000);
        QCOMPARE(mode(), telosim::TmsMode::Normal);

        // The retry count is unchanged by the read after the dialog closes, so that read succeeded
        // through the tunnel without a retry.
        const uint32_t retries = readRetries.load();
        QCOMPARE(readBlock(channelModule(3), CMD_MEASURE_BLOCK0, block, 8), 8);
        QCOMPARE(readRetries.load(), retries);
    }
};

QTEST_MAIN(FirmwareDialogTest)
#include "FirmwareDialogTest.moc"
