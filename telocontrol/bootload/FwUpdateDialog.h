#pragma once
// "Firmware-Update via CAN": finds the channel controllers, shows what each runs, takes a HEX
// file, switches a controller into its bootloader, programs it, starts the application, and
// backs up or restores its memory. All module work is done by the dialog's CBootload on its job
// thread; the dialog posts jobs and handles the notifications, which arrive as queued events.
// While the dialog exists the main window's poll is suspended.

#include "bootload/Bootload.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QCheckBox;

class CFwUpdateDlg : public QDialog, public BootloadListener
{
    Q_OBJECT
public:
    // Controls.
    static constexpr int ID_LOG = 1136;
    static constexpr int ID_DEVICE_LIST = 1139;
    static constexpr int ID_NEW_TYPE = 1141;
    static constexpr int ID_PROGRAM = 1143;
    static constexpr int ID_BROWSE = 1144;
    static constexpr int ID_FIRMWARE_FILE = 1145;
    static constexpr int ID_SEARCH = 1146;
    static constexpr int ID_BOOTLOADER_VERSION = 1147;
    static constexpr int ID_RUNNING_TYPE = 1148;
    static constexpr int ID_RESTORE_EE = 1149;
    static constexpr int ID_BACKUP = 1150;
    static constexpr int ID_RESTORE_PM = 1151;
    static constexpr int ID_APPLICATION_VERSION = 1154;
    static constexpr int ID_START = 1155;
    static constexpr int ID_PREPARE = 1156;
    static constexpr int ID_CHECKS_ICON = 1158;
    static constexpr int ID_OPTIONS = 1159;
    static constexpr int ID_PRESERVE_CONFIG = 1160;
    static constexpr int ID_EXTENDED_PARAMETERS = 1161;

    static constexpr int maxLogLength = 64000;

    explicit CFwUpdateDlg(QWidget* parent = nullptr);
    ~CFwUpdateDlg() override;

    // Job thread: hands the notification over to the window thread.
    void notify(const BootloadNotification& notification) override;

    // What the buttons do once a file is chosen (the file dialogs call these).
    void setFirmwareFile(const QString& path);
    void backupTo(const QString& path);
    void restoreFrom(const QString& path, MemoryType memoryType);
    // A device list entry chosen by the operator.
    void selectDevice(int index);
    // A middle button released at a position of the dialog with these keys held.
    void middleButtonReleased(const QPoint& position, Qt::KeyboardModifiers keys);

    bool checksDisabled() const { return checksOff; }
    int runningType() const { return running; }
    const DeviceDescriptor& selectedDevice() const { return selected; }
    CBootload& bootload() { return *boot; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void handle(const BootloadNotification& notification);
    void appendLog(const QString& text);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void updateButtons(bool freeze);
    void updateFileButtons();
    void classifyFile();
    void onSearch();
    void onBrowse();
    void onProgram();
    void onPrepare(bool bootloader);
    void onBackup();
    void onRestore(MemoryType memoryType);
    void addDevice(const DeviceDescriptor& device);

    std::unique_ptr<CBootload> boot;
    std::vector<DeviceDescriptor> devices; // item data of the list: index here
    QString firmwarePath;
    int fileType = 0;
    DeviceDescriptor selected;
    int running = 0;
    bool checksOff = false;
    bool versionSeen = false;
    int logLength = 0;
    QString firmwareDirectory, backupDirectory;
    int pendingVersions = 0;
    int fileJobsRunning = 0; // backup and restore jobs posted and not yet ended

    QLineEdit* firmwareFile;
    QComboBox* deviceList;
    QLineEdit* bootloaderVersion;
    QLineEdit* applicationVersion;
    QLineEdit* runningText;
    QLineEdit* newTypeText;
    QLabel* checksIcon;
    QPushButton *prepareButton, *programButton, *startButton, *backupButton, *restoreEeButton, *restorePmButton;
    QCheckBox *preserveConfig, *extendedParameters;
    QPlainTextEdit* logBox;
    QProgressBar* progress;
};
