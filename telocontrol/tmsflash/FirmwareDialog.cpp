/*
 * Runs the controller's firmware dialog: it builds the window, routes log texts and progress from
 * the flash code onto the window thread, and runs each device job (read versions, flash, reset) on
 * one worker thread while holding the link lock. startJob is the only way to run a job: it
 * disables the controls, and after the job it re-enables them on the window thread, runs the
 * follow-up step and emits jobFinished. Closing always goes through closeDialog, which first waits
 * for a running job to stop and then resets the target. Only after that reset does closeEvent let
 * the window go.
 */
#include "tmsflash/FirmwareDialog.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"
#include "tmsflash/FlashImage.h"
#include "tmsflash/PrgState.h"
#include "tmsflash/TmsFirmware.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Tracks the one open dialog; QPointer turns null once the dialog is deleted, so
// ToggleFirmwareDialog and firmwareDialog see that it is gone.
QPointer<FirmwareDialog> openDialog;

QString defaultChooseFile(QWidget* parent, const QString& title)
{
    // An empty text comes back when the user cancels, and browse then keeps the previous path.
    return QFileDialog::getOpenFileName(parent, title, QString(), QStringLiteral("COFF File (*.out);;All (*.*)"),
                                        nullptr);
}

QLineEdit* readOnlyField(QWidget* parent, int id)
{
    auto* field = new QLineEdit(parent);
    // The object name is made from the control id, the same id that the text and check helpers in
    // showFields are given.
    field->setObjectName(controlName(id));
    field->setReadOnly(true);
    return field;
}

QCheckBox* checkBox(QWidget* parent, int id, const char* text, bool& flag)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(controlName(id));
    // The flag is captured by reference, so each toggle writes straight into the shared tmsState
    // field; the flag must outlive the box.
    QObject::connect(box, &QCheckBox::toggled, parent, [&flag](bool checked) { flag = checked; });
    return box;
}

} // namespace

// Starts as the real file dialog; tests assign their own function here.
std::function<QString(QWidget*, const QString&)> FirmwareDialog::chooseFile = defaultChooseFile;

FirmwareDialog::FirmwareDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("id%1").arg(IDD_FIRMWARE));
    // With this attribute, the close() at the end of closeDialog also deletes the dialog, and
    // openDialog becomes null.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Current Firmware"), this), 0, 0);
    grid->addWidget(readOnlyField(this, IDC_CURRENT_FIRMWARE), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Current Bootloader"), this), 1, 0);
    grid->addWidget(readOnlyField(this, IDC_CURRENT_BOOTLOADER), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Firmw./Bootl. File"), this), 2, 0);
    grid->addWidget(readOnlyField(this, IDC_FIRMWARE_FILE), 2, 1);
    auto* browseButton = new QPushButton(QStringLiteral("BROWSE"), this);
    browseButton->setObjectName(controlName(IDC_BROWSE));
    grid->addWidget(browseButton, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("New Firmw./Bootl."), this), 3, 0);
    grid->addWidget(readOnlyField(this, IDC_NEW_FIRMWARE), 3, 1);

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(checkBox(this, IDC_ERASE_FIRMWARE, "Erase Fw.", tmsState.eraseFirmware));
    boxes->addWidget(checkBox(this, IDC_ERASE_BOOTLOADER, "Erase Bl.", tmsState.eraseBootLoader));
    boxes->addWidget(checkBox(this, IDC_PROGRAM, "Program", tmsState.program));
    boxes->addWidget(checkBox(this, IDC_VERIFY, "Verify", tmsState.verify));
    boxes->addStretch();

    log = new QPlainTextEdit(this);
    log->setObjectName(controlName(IDC_LOG));
    log->setReadOnly(true);
    log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    log->setMinimumSize(560, 260);

    auto* progressRow = new QHBoxLayout;
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    // A range of 0..1 at 0 shows an empty bar until the first progress report sets the real word
    // total.
    progress->setRange(0, 1);
    progress->setValue(0);
    progressText = new QLabel(this);
    progressText->setObjectName(QStringLiteral("progressText"));
    progressRow->addWidget(progress, 1);
    progressRow->addWidget(progressText);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(controlName(1));
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    cancel->setObjectName(controlName(2));
    // Keeps OK from becoming the default button, so pressing Enter does not start a flash run.
    ok->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(boxes);
    layout->addWidget(log, 1);
    layout->addLayout(progressRow);
    layout->addLayout(buttons);

    connect(browseButton, &QPushButton::clicked, this, &FirmwareDialog::browse);
    connect(ok, &QPushButton::clicked, this, &FirmwareDialog::runFlash);
    connect(cancel, &QPushButton::clicked, this, &FirmwareDialog::closeDialog);

    setWindowTextF(this, "[SN %s] Firmware", usbSerialText());
    initialise();
}

FirmwareDialog::~FirmwareDialog()
{
    // A dialog destroyed without closeDialog (program exit): the job is stopped, not left
    // running on a dialog that is gone.
    prgStopRequested = true;
    // Blocks until the job reaches its next stop check and returns; assigning or destroying a
    // joinable std::thread would call std::terminate.
    if (worker.joinable())
        worker.join();
    // Cleared again so that a later dialog's jobs are not stopped by this request.
    prgStopRequested = false;
    // Both hooks captured this dialog; clearing them keeps the flash code from calling into a
    // deleted window.
    setTmsLog(nullptr);
    flashImage.progress = nullptr;
}

void FirmwareDialog::initialise()
{
    // A QPointer is captured, not this, so a queued call that arrives after the dialog is deleted
    // does nothing.
    QPointer<FirmwareDialog> self(this);
    // Texts come from the worker thread too; they reach the log on the window thread.
    setTmsLog([self](const char* text) {
        // Copied into a QString on the calling thread, since the char pointer need not live until
        // the queued call runs.
        const QString piece = QString::fromLocal8Bit(text);
        // Posting to qApp with a queued connection runs the lambda on the window thread, which is
        // the only thread allowed to touch the widgets.
        QMetaObject::invokeMethod(
            qApp,
            [self, piece] {
                if (self)
                    self->appendLog(piece);
            },
            Qt::QueuedConnection);
    });
    flashImage.progress = [self](uint32_t done, uint32_t total) {
        QMetaObject::invokeMethod(
            qApp,
            [self, done, total] {
                if (!self)
                    return;
                self->progress->setRange(0, static_cast<int>(total));
                self->progress->setValue(static_cast<int>(done));
                self->progressText->setText(QStringLiteral("%1 / %2 words").arg(done).arg(total));
            },
            Qt::QueuedConnection);
    };
    initTmsFirmware();
    showFields();
}

void FirmwareDialog::appendLog(const QString& text)
{
    QString plain = text;
    // Texts may end lines with "\r\n"; dropping '\r' keeps the plain text edit from showing stray
    // characters.
    plain.remove(QLatin1Char('\r'));
    // Moving to the end first means a click inside the log cannot make new text land in the
    // middle; the second move scrolls to the new end.
    log->moveCursor(QTextCursor::End);
    log->insertPlainText(plain);
    log->moveCursor(QTextCursor::End);
}

void FirmwareDialog::showFields()
{
    setItemTextF(this, IDC_CURRENT_FIRMWARE, "%s", tmsState.firmwareName.c_str());
    setItemTextF(this, IDC_CURRENT_BOOTLOADER, "%s", tmsState.bootFirmwareName.c_str());
    setItemTextF(this, IDC_FIRMWARE_FILE, "%s", tmsState.filePath.c_str());
    setItemTextF(this, IDC_NEW_FIRMWARE, "%s", tmsState.fileValid ? "" : "Invalid File");
    setCheckBox(this, IDC_ERASE_FIRMWARE, tmsState.eraseFirmware);
    setCheckBox(this, IDC_ERASE_BOOTLOADER, tmsState.eraseBootLoader);
    setCheckBox(this, IDC_PROGRAM, tmsState.program);
    setCheckBox(this, IDC_VERIFY, tmsState.verify);
    // Id 1 is the OK button; it stays enabled only while a valid file is loaded, no job runs and
    // no close is under way.
    enableItem(this, 1, tmsState.fileValid && !running && !closing);
    enableItem(this, IDC_BROWSE, !running && !closing);
}

void FirmwareDialog::setBusy(bool flag)
{
    running = flag;
    // The four option boxes are locked while a job runs or a close is under way, so the shared
    // flags do not change during a run.
    for (int id : {IDC_ERASE_FIRMWARE, IDC_ERASE_BOOTLOADER, IDC_PROGRAM, IDC_VERIFY})
        enableItem(this, id, !flag && !closing);
    if (flag)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    showFields();
}

void FirmwareDialog::startJob(std::function<void()> job, std::function<void()> then)
{
    // Joins a thread that is still joinable before a new one is assigned, because assigning to a
    // joinable std::thread would terminate the program.
    if (worker.joinable())
        worker.join();
    // The main window polls no more from here until the dialog closes.
    pollingStopped = 1;
    // Clears any earlier stop request; otherwise the reset that closeDialog starts after a
    // cancelled run would stop at once.
    prgStopRequested = false;
    setBusy(true);
    QPointer<FirmwareDialog> self(this);
    worker = std::thread([self, job = std::move(job), then = std::move(then)] {
        {
            // Frames of other windows wait while the controller's port carries packets.
            std::lock_guard guard(linkLock());
            job();
        }
        // Posted only after the lock's scope has ended, so the link is free before the window
        // thread continues.
        QMetaObject::invokeMethod(
            qApp,
            [self, then] {
                if (!self)
                    return;
                // The worker has only its return left, so this join is short and leaves worker
                // joinable no longer for the next startJob.
                self->worker.join();
                self->setBusy(false);
                then();
                // Emitted after `then`, so a one-shot slot such as the one in closeDialog sees the
                // state that `then` left behind.
                emit self->jobFinished();
            },
            Qt::QueuedConnection);
    });
}

void FirmwareDialog::browse()
{
    if (running || closing)
        return;
    // Reading the versions talks to the device, so it runs as a job; choosing and importing the
    // file happen in `then`, on the window thread.
    startJob([] { ReadVersions(); },
             [this] {
                 showFields();
                 // The file is marked invalid before the question, so OK is not enabled again
                 // unless the import accepts the chosen file.
                 tmsState.fileValid = false;
                 const QString title = QStringLiteral("Device is programmed with \"%1\", select new firmware file")
                                           .arg(QString::fromStdString(tmsState.firmwareName));
                 const QString chosen = chooseFile(this, title);
                 // With nothing chosen, the previous path is imported again.
                 const std::string path = chosen.isEmpty() ? tmsState.filePath : chosen.toStdString();
                 // The import is quick and touches no device: it runs here.
                 ImportFirmwareFile(path);
                 showFields();
             });
}

void FirmwareDialog::runFlash()
{
    // A run is refused while a job runs, during a close, once tmsState.done is set, or without a
    // valid file.
    if (running || closing || tmsState.done || !tmsState.fileValid)
        return;
    progress->setRange(0, 1);
    progress->setValue(0);
    progressText->clear();
    startJob([] { RunFlash(); }, [this] { showFields(); });
}

void FirmwareDialog::closeDialog()
{
    // Repeated CANCEL, Escape or frame-close requests do nothing while a close is already under
    // way.
    if (closing)
        return;
    closing = true;
    showFields();
    if (running) {
        appendLog(QStringLiteral("\n*** Stopping after the current packet ***\n"));
        // The running job sees this flag between packets; the one-shot slot below then calls
        // closeDialog again once the job has finished.
        prgStopRequested = true;
        connect(
            this, &FirmwareDialog::jobFinished, this,
            [this] {
                closing = false; // let the reset job start
                closeDialog();
            },
            Qt::SingleShotConnection);
        return;
    }
    startJob([] { ResetTarget(); },
             [this] {
                 // Lets the main window poll again, then detaches the hooks before the dialog
                 // goes.
                 pollingStopped = 0;
                 setTmsLog(nullptr);
                 flashImage.progress = nullptr;
                 finished = true;
                 // finished is already set, so closeEvent accepts this close, and WA_DeleteOnClose
                 // deletes the dialog.
                 close();
             });
}

void FirmwareDialog::reject()
{
    // Escape calls reject; it takes the same path as CANCEL instead of closing at once.
    closeDialog();
}

void FirmwareDialog::closeEvent(QCloseEvent* event)
{
    if (finished) {
        event->accept();
        return;
    }
    // Closed by the window frame: the same as CANCEL.
    event->ignore();
    closeDialog();
}

FirmwareDialog* firmwareDialog()
{
    return openDialog.data();
}

void ToggleFirmwareDialog(QWidget* mainWindow)
{
    if (openDialog) {
        // A second toggle starts the normal close with its reset; it does not delete the dialog at
        // once.
        openDialog->closeDialog();
        return;
    }
    // nothrow new gives null instead of throwing when the allocation fails, and the error box
    // reports it.
    auto* dialog = new (std::nothrow) FirmwareDialog(mainWindow);
    if (!dialog) {
        showErrorBox("Fehler beim Öffnen des Dialogs");
        return;
    }
    openDialog = dialog;
    centerOverParent(dialog);
    dialog->show();
}
