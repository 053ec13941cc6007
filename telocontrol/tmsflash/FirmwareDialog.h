#pragma once
// The "Firmware" dialog (135) of the controller's TMS320: the firmware and boot firmware the
// controller carries, a new COFF file, and erase, program and verify with a log of every step.
// The work runs on a worker thread: the dialog stays responsive, shows the words done, and its
// CANCEL stops a run between packets and still resets the controller.

#include "dialogs/QtDialogHelpers.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class QLabel;
class QProgressBar;
class QPlainTextEdit;

// Controls.
constexpr int IDD_FIRMWARE = 135;
constexpr int IDC_CURRENT_FIRMWARE = 1092;
constexpr int IDC_CURRENT_BOOTLOADER = 1095;
constexpr int IDC_FIRMWARE_FILE = 1145;
constexpr int IDC_NEW_FIRMWARE = 1094;
constexpr int IDC_ERASE_FIRMWARE = 1128;
constexpr int IDC_ERASE_BOOTLOADER = 1127;
constexpr int IDC_PROGRAM = 1121;
constexpr int IDC_VERIFY = 1122;
constexpr int IDC_LOG = 1105;

class FirmwareDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FirmwareDialog(QWidget* parent);
    ~FirmwareDialog() override;

    // The open-file question; tests replace it. Gets the title, returns the chosen path or an
    // empty text when nothing new was chosen.
    static std::function<QString(QWidget* parent, const QString& title)> chooseFile;

    // True while a job runs on the worker thread.
    bool busy() const { return running; }
    // Starts closing: stops a running job, resets the controller, then the dialog goes.
    void closeDialog();

signals:
    void jobFinished();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initialise();
    void showFields();
    void browse();
    void runFlash();
    // Runs `job` on the worker; `then` on the window thread after it.
    void startJob(std::function<void()> job, std::function<void()> then);
    void appendLog(const QString& text);
    void setBusy(bool flag);

    QPlainTextEdit* log = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progressText = nullptr;
    std::thread worker;
    bool running = false;
    bool closing = false;
    bool finished = false; // reset done: the dialog may go
};

// Destroys the dialog when it exists, else opens it over the main window.
void ToggleFirmwareDialog(QWidget* mainWindow);
// The open dialog, or null.
FirmwareDialog* firmwareDialog();
