#pragma once
// The main window of ZAXcontrol: a tabbed form whose widgets are bound by name to the cached
// objects of the crate, the commands of the menus, and the settings of the program.

#include <QMainWindow>

#include <memory>

namespace Ui
{
class MainWindow;
}
class AddressField;
class ComThread;
class QLabel;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow* form() const { return ui.get(); }

    // The settings live in crateSettings(); the window loads them at construction and saves
    // them when it closes.
    void loadSettings();
    void saveSettings();

    // The communication thread, owned by the window once the program has started it.
    ComThread* comThread = nullptr;
    // The window's title and status bar show what `thread` tells.
    void followComThread(ComThread* thread);
    // Set once the program runs its event loop: accepting the preferences then connects.
    bool connectOnAccept = false;

public slots:
    void on_actionAbout_triggered();
    void on_actionFirmwareUpdate_triggered();
    void on_actionSwitchSystemOn_triggered();
    void on_actionSwitchSystemOff_triggered();
    void on_actionGenerateBusReset_triggered();
    // A nominal fan speed the user confirmed in the field (or by releasing the slider).
    void on_FanNominalSpeed_valueEdited(int v);
    void on_ipStaticAddress_editingFinished();
    void on_communicationMessage(QString message);
    // The preferences dialog; 1 when the user accepted it, else 0.
    int on_actionPreferences_triggered();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Status tips too long for the status bar end in "…" there and are shown whole as its tool tip.
    bool event(QEvent* event) override;

private:
    void bindWidgets();
    // The nominal speed slider follows the crate; what the user does with it is an edit.
    void bindSpeedSlider();
    // The status bar says why a write failed.
    void reportWriteFailures();

    std::unique_ptr<Ui::MainWindow> ui;
    AddressField* addressField = nullptr; // the fixed IP address field's rules
    QLabel* notAnswering = nullptr;       // "The crate does not answer" in the status bar
};

// The one main window of the program (null before it exists and after it is gone).
MainWindow* mainWindow();

// The version texts of the About box and the start-up log line.
constexpr const char* zaxcontrolVersion = "1.0.3339.0";
QString netSnmpBuildVersion();
QString netSnmpRunningVersion();
