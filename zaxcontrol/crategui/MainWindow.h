#pragma once
// The main window of ZAXcontrol: a tabbed form whose widgets are bound by name to the cached
// objects of the crate, the commands of the menus, and the settings of the program.

#include <QMainWindow>

#include <memory>

namespace Ui
{
class MainWindow;
}
class ComThread;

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

public slots:
    void on_actionAbout_triggered();
    void on_actionFirmwareUpdate_triggered();
    void on_actionSwitchSystemOn_triggered();
    void on_actionSwitchSystemOff_triggered();
    void on_actionGenerateBusReset_triggered();
    void on_FanNominalSpeed_valueChanged(int v);
    void on_ipStaticAddress_editingFinished();
    void on_communicationMessage(QString message);
    // The preferences dialog; 1 when the user accepted it, else 0.
    int on_actionPreferences_triggered();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void bindWidgets();

    std::unique_ptr<Ui::MainWindow> ui;
};

// The one main window of the program (null before it exists and after it is gone).
MainWindow* mainWindow();

// The version texts of the About box and the start-up log line.
constexpr const char* zaxcontrolVersion = "1.0.3339.0";
QString netSnmpBuildVersion();
QString netSnmpRunningVersion();
