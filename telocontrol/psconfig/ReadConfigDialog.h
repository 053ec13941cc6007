#pragma once
// The read dialog ("&Read Power Supply Configuration from File"): the operator chooses the file,
// the groups of data and the mapping from file channels to device channels, then OK copies.
// The file choice, the read options and the file channel are kept for the next use.

#include "dialogs/QtDialogHelpers.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

// Controls.
constexpr int IDC_READ_USER_DATA = 1118;
constexpr int IDC_READ_CONFIGURATION_DATA = 1095;
constexpr int IDC_READ_CALIBRATION_DATA = 1096;
constexpr int IDC_FILE_NAME = 1119;
constexpr int IDC_FILE_CHANNEL = 1120;
constexpr int IDC_DEVICE_CHANNELS = 1064;

// How a configuration file is chosen (the open or save file dialog); returns the path, or an
// empty text when the operator cancelled. Tests replace it.
using ConfigFileChooser = std::function<QString(QWidget* owner, const QString& title, bool forSaving)>;
void setConfigFileChooser(ConfigFileChooser chooser);
QString chooseConfigFile(QWidget* owner, const QString& title, bool forSaving);

class ReadConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ReadConfigDialog(QWidget* parent = nullptr);

    // Sets the controls from the channel table and the kept options.
    void fill();

public slots:
    void accept() override;

private:
    void browse();
    void storeOptions();

    QLineEdit* fileName;
    QCheckBox* user;
    QCheckBox* configuration;
    QCheckBox* calibration;
    QComboBox* fileChannel;
    QListWidget* deviceChannels;
};
