/*
 * Runs a firmware-update dialog on the GUI thread around a CBootload, whose job thread it starts
 * with itself as the listener. User actions post jobs: search, version and type reads, program,
 * start, backup and restore. Each notification from the job thread is queued through notify() into
 * handle(), which fills the version fields, the device list, the log and the progress bar. Button
 * states follow shared fields: the selected descriptor, the running type reported after a
 * selection, the file type taken from the file name, the checksOff switch and the count of
 * outstanding file jobs. Selecting a device triggers the reads whose running-type notification
 * re-evaluates the buttons.
 */
#include "bootload/FwUpdateDialog.h"

#include "base/Globals.h"
#include "base/UiHooks.h"
#include "bootload/JobText.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/UsbLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>
#include <QVBoxLayout>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace
{

// An empty path gives an empty string; otherwise the absolute folder with a trailing slash, so
// "/a/b/fw.hex" gives "/a/b/".
QString directoryOf(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QFileInfo(path).absolutePath() + QLatin1Char('/');
}

} // namespace

// Builds the grid row by row, where row++ on a row's last widget moves to the next row, then wires
// the buttons. The job thread starts last, once every widget that handle() touches exists.
CFwUpdateDlg::CFwUpdateDlg(QWidget* parent) : QDialog(parent), boot(std::make_unique<CBootload>())
{
    setWindowTitle(QStringLiteral("[SN %1] Firmware-Update via CAN").arg(QString::fromUtf8(usbSerialText())));
    setAcceptDrops(true);

    // Sets the object name from the control id and returns the widget, so the call can sit inside
    // addWidget.
    auto name = [](QWidget* w, int id) {
        w->setObjectName(controlName(id));
        return w;
    };
    auto* grid = new QGridLayout;
    int row = 0;
    firmwareFile = new QLineEdit;
    firmwareFile->setReadOnly(true);
    auto* browse = new QPushButton(QStringLiteral("&Browse"));
    grid->addWidget(new QLabel(QStringLiteral("Firmware File:")), row, 0);
    grid->addWidget(name(firmwareFile, ID_FIRMWARE_FILE), row, 1, 1, 2);
    grid->addWidget(name(browse, ID_BROWSE), row++, 3);

    deviceList = new QComboBox;
    deviceList->setMinimumWidth(260);
    auto* search = new QPushButton(QStringLiteral("&Search"));
    grid->addWidget(new QLabel(QStringLiteral("Selected Device:")), row, 0);
    grid->addWidget(name(deviceList, ID_DEVICE_LIST), row, 1, 1, 2);
    grid->addWidget(name(search, ID_SEARCH), row++, 3);

    bootloaderVersion = new QLineEdit;
    bootloaderVersion->setReadOnly(true);
    applicationVersion = new QLineEdit;
    applicationVersion->setReadOnly(true);
    runningText = new QLineEdit;
    runningText->setEnabled(false);
    newTypeText = new QLineEdit;
    newTypeText->setEnabled(false);
    checksIcon = new QLabel;
    // The warning icon is shown only while file and device checks are disabled.
    checksIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    checksIcon->setToolTip(QStringLiteral("File and device checks are disabled"));
    checksIcon->hide();
    grid->addWidget(new QLabel(QStringLiteral("Bootloader:")), row, 0);
    grid->addWidget(name(bootloaderVersion, ID_BOOTLOADER_VERSION), row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Device Firmware:")), row, 0);
    grid->addWidget(name(applicationVersion, ID_APPLICATION_VERSION), row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Type running:")), row, 0);
    grid->addWidget(name(runningText, ID_RUNNING_TYPE), row, 1);
    grid->addWidget(name(checksIcon, ID_CHECKS_ICON), row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Type of new firmware:")), row, 0);
    grid->addWidget(name(newTypeText, ID_NEW_TYPE), row++, 1);

    prepareButton = new QPushButton(QStringLiteral("Prep&are"));
    programButton = new QPushButton(QStringLiteral("&Program"));
    startButton = new QPushButton(QStringLiteral("Sta&rt"));
    auto* actions = new QHBoxLayout;
    // All action buttons start disabled; updateButtons enables them once a device's running type
    // is known.
    for (auto [button, id] :
         {std::pair{prepareButton, ID_PREPARE}, {programButton, ID_PROGRAM}, {startButton, ID_START}}) {
        name(button, id);
        button->setEnabled(false);
        actions->addWidget(button);
    }
    grid->addLayout(actions, row++, 1, 1, 3);

    auto* options = new QGroupBox(QStringLiteral("Options"));
    name(options, ID_OPTIONS);
    preserveConfig = new QCheckBox(QStringLiteral("Preserve system configuration"));
    extendedParameters = new QCheckBox(QStringLiteral("Write extended parameters"));
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(name(preserveConfig, ID_PRESERVE_CONFIG));
    optionsLayout->addWidget(name(extendedParameters, ID_EXTENDED_PARAMETERS));
    backupButton = new QPushButton(QStringLiteral("Back&up"));
    restoreEeButton = new QPushButton(QStringLiteral("Restore &EE"));
    restorePmButton = new QPushButton(QStringLiteral("Restore P&M"));
    auto* files = new QHBoxLayout;
    for (auto [button, id] :
         {std::pair{backupButton, ID_BACKUP}, {restoreEeButton, ID_RESTORE_EE}, {restorePmButton, ID_RESTORE_PM}}) {
        name(button, id);
        button->setEnabled(false);
        files->addWidget(button);
    }
    optionsLayout->addLayout(files);
    grid->addWidget(options, row++, 0, 1, 4);

    logBox = new QPlainTextEdit;
    logBox->setReadOnly(true);
    // Lines wrap at the box's width: the summaries after a search or a backup are read whole,
    // without scrolling sideways (long hexadecimal rows break anywhere).
    logBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logBox->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    logBox->setMinimumSize(560, 220);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    logBox->setFont(mono);
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, 100);
    progress->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(name(logBox, ID_LOG), 1);
    layout->addWidget(progress);

    connect(search, &QPushButton::clicked, this, &CFwUpdateDlg::onSearch);
    connect(browse, &QPushButton::clicked, this, &CFwUpdateDlg::onBrowse);
    // activated fires only on a user's choice, so the setCurrentIndex calls in addDevice and
    // selectDevice do not post the reads again.
    connect(deviceList, qOverload<int>(&QComboBox::activated), this, &CFwUpdateDlg::selectDevice);
    connect(programButton, &QPushButton::clicked, this, &CFwUpdateDlg::onProgram);
    // Prepare starts the bootloader, and Start starts the application (bootloader false).
    connect(prepareButton, &QPushButton::clicked, this, [this] { onPrepare(true); });
    connect(startButton, &QPushButton::clicked, this, [this] { onPrepare(false); });
    connect(backupButton, &QPushButton::clicked, this, &CFwUpdateDlg::onBackup);
    connect(restoreEeButton, &QPushButton::clicked, this, [this] { onRestore(EM); });
    connect(restorePmButton, &QPushButton::clicked, this, [this] { onRestore(PM); });

    // Initialisation.
    preserveConfig->setEnabled(true);
    // Checked unless the global setting allows overwriting the system configuration; onProgram
    // brings back this state after each programming post.
    preserveConfig->setChecked(!overwriteSystemConfig);
    extendedParameters->setChecked(true);
    extendedParameters->setEnabled(false);
    adjustSize();
    centerOverParent(this);
    boot->Start(this);
}

CFwUpdateDlg::~CFwUpdateDlg()
{
    // The running job ends at its next step; queued jobs are dropped; the poll resumes.
    boot->Stop();
    boot.reset();
}

// Called from the job thread. The lambda holds a copy of the notification and is queued to the
// dialog's thread, so handle() runs only there, in posting order.
void CFwUpdateDlg::notify(const BootloadNotification& notification)
{
    // A notification still queued when the dialog goes is dropped with it.
    QMetaObject::invokeMethod(
        this, [this, notification] { handle(notification); }, Qt::QueuedConnection);
}

// Takes the same path through notify as job-thread lines, so a line logged on the GUI thread
// appears only when the event loop runs, behind lines already queued.
void CFwUpdateDlg::log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    BootloadNotification n;
    n.code = NOTIFY_LOG;
    n.text = jobTextV(format, args);
    va_end(args);
    notify(n);
}

void CFwUpdateDlg::appendLog(const QString& text)
{
    // Repaints are held back until the trim, the insert and the scroll are done.
    logBox->setUpdatesEnabled(false);
    QTextDocument* document = logBox->document();
    // The check comes before the insert, so the log can exceed maxLogLength by the new text, and
    // each append drops at most one line.
    if (logLength > maxLogLength) {
        // The oldest line goes, with its line break.
        QTextCursor first(document);
        first.movePosition(QTextCursor::Start);
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
        // characterCount includes the final block separator, hence the minus one.
        logLength = document->characterCount() - 1;
    }
    QString plain = text;
    // Job lines end in \r\n; only the \n is kept.
    plain.remove(QLatin1Char('\r'));
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(plain);
    logLength += static_cast<int>(plain.size());
    logBox->verticalScrollBar()->setValue(logBox->verticalScrollBar()->maximum());
    logBox->setUpdatesEnabled(true);
}

void CFwUpdateDlg::handle(const BootloadNotification& n)
{
    switch (n.code) {
    case NOTIFY_LOG: appendLog(QString::fromUtf8(n.text.c_str())); break;
    case NOTIFY_DEVICE: addDevice(n.device); break;
    case NOTIFY_BOOTLOADER_VERSION:
    case NOTIFY_APPLICATION_VERSION: {
        QLineEdit* field = n.code == NOTIFY_BOOTLOADER_VERSION ? bootloaderVersion : applicationVersion;
        field->setText(QString::fromUtf8(n.text.c_str()));
        // One selection adds 1 but two versions arrive: the first brings the count to 0 and
        // enables its field, and the second stays at 0. After two quick selections (count 2), the
        // first version leaves 1 and its field stays disabled.
        if (pendingVersions > 0)
            --pendingVersions;
        if (pendingVersions == 0)
            field->setEnabled(true);
        // A seen version is one of the conditions for Start.
        versionSeen = true;
        break;
    }
    case NOTIFY_PROGRAMMED:
        // Program stays disabled until updateButtons(false) runs again, and the checks are
        // switched back on after each programming run.
        programButton->setEnabled(false);
        checksOff = false;
        checksIcon->hide();
        break;
    case NOTIFY_VERSION_KNOWN:
        prepareButton->setEnabled(false);
        checksOff = false;
        checksIcon->hide();
        break;
    case NOTIFY_RUNNING_TYPE:
        // The type reported by the device decides which actions are offered; 0 arrives when the
        // read failed.
        running = n.value;
        runningText->setText(QString::fromUtf8(firmwareTypeText(running)));
        updateButtons(false);
        break;
    // A started notification with value 0 disables Start.
    case NOTIFY_STARTED: startButton->setEnabled(n.value != 0); break;
    case NOTIFY_JOB_ENDED:
        // A PM or EM programming job counts against fileJobsRunning only while a file job is
        // outstanding, because onProgram posts PM jobs without raising the counter; the counter
        // never drops below zero.
        if (n.job == JOB_READ_MEMORY || ((n.job == JOB_PROGRAM_PM || n.job == JOB_PROGRAM_EM) && fileJobsRunning > 0)) {
            if (fileJobsRunning > 0)
                --fileJobsRunning;
            updateFileButtons();
        }
        if (n.job == JOB_READ_MEMORY || n.job == JOB_PROGRAM_PM || n.job == JOB_PROGRAM_EM)
            progress->setValue(n.value ? 100 : 0);
        break;
    case NOTIFY_PROGRESS: progress->setValue(n.value); break;
    default: break;
    }
}

void CFwUpdateDlg::addDevice(const DeviceDescriptor& device)
{
    char text[64];
    // The entry text has the id right-aligned in 5 columns, as in "    3  -  name"; the padding
    // makes text order match numeric order for ids 0 to 126.
    std::snprintf(text, sizeof text, "%5d  -  %s", device.moduleId, device.name);
    const QString entry = QString::fromUtf8(text);
    for (int i = 0; i < deviceList->count(); ++i) {
        // An entry with the same id and name keeps its place; only its descriptor, found through
        // the index stored in the item data, is refreshed.
        if (deviceList->itemText(i).startsWith(entry)) {
            devices[static_cast<size_t>(deviceList->itemData(i).toInt())] = device;
            return;
        }
    }
    // devices is only appended to, so each item's stored index stays valid until onSearch clears
    // both.
    devices.push_back(device);
    // The list is sorted by its text, as a sorted drop-down list keeps it.
    int at = 0;
    while (at < deviceList->count() && deviceList->itemText(at) < entry)
        ++at;
    deviceList->insertItem(at, entry, static_cast<int>(devices.size() - 1));
    // The first entry is left unselected, so the user must pick it, and that choice reaches
    // selectDevice through activated.
    if (deviceList->count() == 1)
        deviceList->setCurrentIndex(-1);
}

void CFwUpdateDlg::selectDevice(int index)
{
    if (index < 0 || index >= deviceList->count())
        return;
    deviceList->setCurrentIndex(index);
    // The descriptor is read through the item's stored index, because list positions shift as
    // sorted inserts arrive.
    selected = devices[static_cast<size_t>(deviceList->itemData(index).toInt())];
    if (selected.moduleId < 0)
        return;
    // Three jobs in this order: bootloader version, application version, firmware type; the last
    // one's notification re-evaluates the buttons.
    boot->PostReadVersion(selected.moduleId, false);
    boot->PostReadVersion(selected.moduleId, true);
    boot->PostReadFirmwareType(selected.moduleId);
    bootloaderVersion->setEnabled(false);
    applicationVersion->setEnabled(false);
    // Counts one per selection although two version notifications follow; handle() keeps the count
    // at zero or above.
    ++pendingVersions;
    // With no file chosen only Program is disabled; the other buttons wait for the running type.
    if (!firmwarePath.isEmpty())
        updateButtons(false);
    else
        programButton->setEnabled(false);
    updateFileButtons();
}

void CFwUpdateDlg::updateButtons(bool freeze)
{
    // Freeze disables the three actions after one of them has posted a job; they return only when
    // updateButtons(false) runs again.
    if (freeze) {
        programButton->setEnabled(false);
        prepareButton->setEnabled(false);
        startButton->setEnabled(false);
        return;
    }
    const bool deviceSelected = selected.moduleId >= 0;
    // File types 2 and 3 count as application files; type 1 is the one onProgram posts as a
    // bootloader file.
    const bool application = fileType == 2 || fileType == 3;
    bool download = false, prepare = false;
    // With checks off, Program is allowed for any file and Prepare for application files, and no
    // decision is logged.
    if (checksOff) {
        download = true;
        prepare = application;
    } else {
        // Examples: running 1 with file 2 allows Program but not Prepare, and running 3 with file
        // 1 allows Program only. Running 3 with file 2 allows Prepare but not Program, and running
        // 2 allows Prepare for application files but never Program.
        download = (running == 1 && application) || (running == 3 && fileType == 1);
        log("Download '%s' (iFwType=%d, iDeviceFwType=%d)\r\n", download ? "allowed" : "prohibited", fileType, running);
        prepare = (running == 2 || running == 3) && application;
        log("Prepare '%s' (iFwType=%d, iDeviceFwType=%d)\r\n", prepare ? "allowed" : "prohibited", fileType, running);
    }
    // Without a selected device nothing can be programmed, prepared or started.
    programButton->setEnabled(download && deviceSelected && !firmwarePath.isEmpty());
    prepareButton->setEnabled(prepare && deviceSelected);
    // Start needs running type 1, a version already seen and a selected device, whatever the file.
    startButton->setEnabled(running == 1 && versionSeen && deviceSelected);
    updateFileButtons();
}

// Backup needs an identified controller whose memory layout is known; the restores also need a
// running bootloader (or checks disabled), as programming does. One file job at a time.
void CFwUpdateDlg::updateFileButtons()
{
    const bool known = selected.moduleId >= 0 && findMemoryLayout(selected) != nullptr;
    // Idle means no backup or restore posted from this dialog is still outstanding.
    const bool idle = fileJobsRunning == 0;
    backupButton->setEnabled(known && idle);
    const bool restore = known && idle && (running == 1 || checksOff);
    restoreEeButton->setEnabled(restore);
    restorePmButton->setEnabled(restore);
}

void CFwUpdateDlg::onSearch()
{
    // The list and the descriptor vector are cleared together, because each item stores an index
    // into devices.
    deviceList->clear();
    devices.clear();
    progress->setValue(0);
    boot->PostSearch();
}

void CFwUpdateDlg::onBrowse()
{
    // An empty path gives an empty folder, which leaves the start folder to the file dialog.
    firmwareDirectory = directoryOf(firmwarePath);
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Select new firmware file"), firmwareDirectory,
                                     QStringLiteral("Firmware File (*.hex);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    firmwareDirectory = directoryOf(path);
    setFirmwareFile(path);
}

void CFwUpdateDlg::setFirmwareFile(const QString& path)
{
    firmwarePath = path;
    firmwareFile->setText(path);
    classifyFile();
}

void CFwUpdateDlg::classifyFile()
{
    // The type comes from the file name only; the file is not opened here.
    fileType = firmwareTypeFromName(firmwarePath.toStdString());
    newTypeText->setText(QString::fromUtf8(firmwareTypeText(fileType)));
    if (selected.moduleId >= 0 && !firmwarePath.isEmpty())
        updateButtons(false);
    else
        programButton->setEnabled(false);
}

void CFwUpdateDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CFwUpdateDlg::dropEvent(QDropEvent* event)
{
    const auto urls = event->mimeData()->urls();
    // Only the first dropped URL counts, and only when it is a local file; the drop is accepted
    // either way.
    if (!urls.isEmpty() && urls.first().isLocalFile())
        setFirmwareFile(urls.first().toLocalFile());
    event->acceptProposedAction();
}

void CFwUpdateDlg::onProgram()
{
    // Unchecking Preserve allows a configuration overwrite for this post only: afterwards the box
    // is checked again unless the global setting allows overwriting.
    const bool allowOverwrite = !preserveConfig->isChecked();
    // File type 1 is posted as a bootloader file, and the checks switch is passed as
    // checksDisabled.
    boot->PostProgram(selected, PM, firmwarePath.toStdString(), fileType == 1, allowOverwrite, checksOff);
    updateButtons(true);
    if (!overwriteSystemConfig)
        preserveConfig->setChecked(true);
}

void CFwUpdateDlg::onPrepare(bool bootloader)
{
    boot->PostStart(selected.moduleId, bootloader);
    updateButtons(true);
}

void CFwUpdateDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton)
        middleButtonReleased(event->position().toPoint(), event->modifiers());
    QDialog::mouseReleaseEvent(event);
}

void CFwUpdateDlg::middleButtonReleased(const QPoint& position, Qt::KeyboardModifiers keys)
{
    // Only releases over the running-type field count. A middle click there with Ctrl alone (an
    // exact match, so Ctrl+Shift does not count) offers to disable the checks. Any other middle
    // click there, or one while the checks are already off, switches them back on.
    if (!runningText->geometry().contains(position))
        return;
    if (checksOff || keys != Qt::ControlModifier) {
        checksOff = false;
        checksIcon->hide();
        return;
    }
    // Cancel leaves the checks on.
    if (uiHooks().messageBox("Do you want to disable file and device check?\nThis could brick the module.", "Warning",
                             MsgButtons::OkCancel, MsgIcon::Warning) != IDOK)
        return;
    checksOff = true;
    checksIcon->show();
    // Re-evaluates the buttons under the relaxed rules.
    updateButtons(false);
}

void CFwUpdateDlg::onBackup()
{
    // The backup folder falls back to the firmware folder until a backup or restore has set one.
    if (backupDirectory.isEmpty())
        backupDirectory = firmwareDirectory;
    // The proposed name is built from the folder, the module id, the family and the current time.
    const QString proposed = QString::fromStdString(
        backupFileName(backupDirectory.toStdString(), selected.moduleId, selected.family, std::time(nullptr)));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Backup as .."), proposed,
                                                      QStringLiteral("Backup File (*.bex);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    // .bex is appended only when the chosen name has no suffix at all: "unit" becomes "unit.bex",
    // while "unit.bin" and "unit.BEX" are kept.
    backupTo(path.endsWith(QStringLiteral(".bex"), Qt::CaseInsensitive) || QFileInfo(path).suffix().size()
                 ? path
                 : path + QStringLiteral(".bex"));
}

void CFwUpdateDlg::backupTo(const QString& path)
{
    backupDirectory = directoryOf(path);
    // The counter rises only when the job was queued, so a full queue leaves the file buttons
    // enabled.
    if (boot->PostReadMemory(selected, path.toStdString()))
        ++fileJobsRunning;
    // The bar starts from zero for the new file job, and handle() sets it again when the job ends.
    progress->setValue(0);
    updateFileButtons();
}

void CFwUpdateDlg::onRestore(MemoryType memoryType)
{
    if (backupDirectory.isEmpty())
        backupDirectory = firmwareDirectory;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select a backup file"), backupDirectory,
                                                      QStringLiteral("Backup File (*.bex);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    restoreFrom(path, memoryType);
}

void CFwUpdateDlg::restoreFrom(const QString& path, MemoryType memoryType)
{
    // The folder is remembered for the next backup or restore. The post below passes
    // not-a-bootloader-file, no configuration overwrite and checks on, whatever the dialog's
    // switches, with restore set and memoryType choosing EM or PM.
    backupDirectory = directoryOf(path);
    // A backup carries no parameter records: it is restored as it stands.
    if (boot->PostProgram(selected, memoryType, path.toStdString(), false, false, false, true))
        ++fileJobsRunning;
    progress->setValue(0);
    updateFileButtons();
}
