/*
 * Lets the operator pick a configuration file and copy its channel data into the power supply's
 * channels. File picking goes through chooseConfigFile, which uses a replaceable chooser or the Qt
 * file dialogs and keeps the chosen path in moduleFileIo.filePath. fill() sets the dialog's
 * controls from readChoices() and from the options kept in moduleFileIo. browse and accept write
 * the check boxes back with storeOptions before any refill. On OK, accept checks that the file
 * opens, stores the options and the file channel, runs readSupplyConfiguration for the selected
 * device channels behind a cancellable progress dialog, and reports anything not fully copied.
 */
#include "psconfig/ReadConfigDialog.h"

#include "base/MessageBoxes.h"
#include "channels/ChannelRecords.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/UsbLink.h"
#include "psconfig/ConfigurationTransfer.h"
#include "psconfig/ModuleFileIo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Empty until setConfigFileChooser is called; while it is empty, chooseConfigFile falls back to
// defaultChooser.
ConfigFileChooser fileChooser;

QString defaultChooser(QWidget* owner, const QString& title, bool forSaving)
{
    const QString filters =
        QStringLiteral("All (*.*);;Power Supply Configuration File (*.pscfg)"); // no default extension
    // Preselects the .pscfg filter even though "All" comes first in the list.
    QString selected = QStringLiteral("Power Supply Configuration File (*.pscfg)");
    // The dialog starts at the last chosen path, so repeated reads and saves return to the same
    // place.
    const QString last = QString::fromStdString(moduleFileIo.filePath);
    if (forSaving)
        return QFileDialog::getSaveFileName(owner, title, last, filters, &selected,
                                            QFileDialog::DontConfirmOverwrite); // replaced without asking
    return QFileDialog::getOpenFileName(owner, title, last, filters, &selected);
}

} // namespace

void setConfigFileChooser(ConfigFileChooser chooser)
{
    fileChooser = std::move(chooser);
}

QString chooseConfigFile(QWidget* owner, const QString& title, bool forSaving)
{
    const QString path = fileChooser ? fileChooser(owner, title, forSaving) : defaultChooser(owner, title, forSaving);
    // An empty path means the operator cancelled; the remembered path is then left unchanged.
    if (!path.isEmpty())
        moduleFileIo.filePath = path.toStdString(); // remembered for the next use
    return path;
}

ReadConfigDialog::ReadConfigDialog(QWidget* parent) : QDialog(parent)
{
    // Sets the object name from the control id and returns the widget, so each control is created
    // and named in one expression; the cast back is to the type just created.
    auto named = [](QWidget* widget, int id) {
        widget->setObjectName(controlName(id));
        return widget;
    };
    fileName = static_cast<QLineEdit*>(named(new QLineEdit(this), IDC_FILE_NAME));
    // Read only: the path changes only through the chooser, never by typing.
    fileName->setReadOnly(true);
    fileName->setMinimumWidth(360);
    auto* browseButton = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("BROWSE"), this), IDC_BROWSE));
    user = static_cast<QCheckBox*>(
        named(new QCheckBox(QStringLiteral("Read Output User Data"), this), IDC_READ_USER_DATA));
    configuration = static_cast<QCheckBox*>(
        named(new QCheckBox(QStringLiteral("Read Output Configuration Data"), this), IDC_READ_CONFIGURATION_DATA));
    calibration = static_cast<QCheckBox*>(
        named(new QCheckBox(QStringLiteral("Read Output Calibration Data"), this), IDC_READ_CALIBRATION_DATA));
    // Both start disabled; fill enables them according to readChoices.
    configuration->setEnabled(false);
    calibration->setEnabled(false);
    fileChannel = static_cast<QComboBox*>(named(new QComboBox(this), IDC_FILE_CHANNEL));
    deviceChannels = static_cast<QListWidget*>(named(new QListWidget(this), IDC_DEVICE_CHANNELS));
    // In MultiSelection each click toggles an item, so one file channel can be copied to several
    // device channels at once.
    deviceChannels->setSelectionMode(QAbstractItemView::MultiSelection);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(controlName(1)); // IDOK
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("CANCEL"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(controlName(2)); // IDCANCEL
    // accepted goes to the overridden accept, which may return without closing the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &ReadConfigDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReadConfigDialog::reject);
    connect(browseButton, &QPushButton::clicked, this, &ReadConfigDialog::browse);

    auto* grid = new QGridLayout;
    grid->addWidget(fileName, 0, 0, 1, 2);
    grid->addWidget(browseButton, 0, 2);
    grid->addWidget(user, 1, 0, 1, 3);
    grid->addWidget(configuration, 2, 0, 1, 3);
    grid->addWidget(calibration, 3, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Configuration File Channel"), this), 4, 0);
    grid->addWidget(new QLabel(QStringLiteral("Power Supply Channel"), this), 4, 2);
    grid->addWidget(fileChannel, 5, 0, Qt::AlignTop);
    grid->addWidget(new QLabel(QStringLiteral("is copied to"), this), 5, 1, Qt::AlignTop);
    grid->addWidget(deviceChannels, 5, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Runs last, because fill needs every control created above.
    fill();
}

void ReadConfigDialog::fill()
{
    const ReadChoices choices = readChoices();
    setWindowTextF(this, "[SN %s] Read Power Supply Data from File", usbSerialText());

    // The lists are built only once. fill runs again after browse and accept, and without this
    // test it would append the items a second time and undo the operator's selection.
    if (fileChannel->count() == 0) {
        // "MATCHING" takes index 0, so file channel n sits at index n+1. With fileChannels = 4 the
        // items are MATCHING, 0, 1, 2, 3, and a kept index of 2 means file channel 1.
        fileChannel->addItem(QStringLiteral("MATCHING"));
        for (int n = 0; n < choices.fileChannels; ++n)
            fileChannel->addItem(QString::number(n));
    }
    // A kept index outside the list falls back to MATCHING. For example, a kept index of 6 with 5
    // items gives 0.
    fileChannel->setCurrentIndex(moduleFileIo.fileChannel < fileChannel->count() ? moduleFileIo.fileChannel : 0);

    if (deviceChannels->count() == 0) {
        // The count is limited by both readChoices and channelCount. Each row's text is its index,
        // so a row number equals its channel number.
        for (int n = 0; n < choices.deviceChannels && n < channelCount; ++n) {
            auto* item = new QListWidgetItem(QString::asprintf("%d", n), deviceChannels);
            // Channels whose present() is true start out selected.
            item->setSelected(channelTable.channel[n].present());
        }
    }
    fileName->setText(QString::fromStdString(moduleFileIo.filePath));

    // applyForcedReadOptions runs before the check boxes are set from moduleFileIo below. Controls
    // disabled here are not enabled again by later calls.
    if (choices.forced) {
        applyForcedReadOptions(choices);
        user->setEnabled(false);
        fileChannel->setEnabled(false);
        deviceChannels->setEnabled(false);
    }
    user->setChecked(moduleFileIo.readOutputUserData);
    configuration->setChecked(moduleFileIo.readOutputConfigurationData);
    calibration->setChecked(moduleFileIo.readOutputCalibrationData);
    configuration->setEnabled(choices.configurationEnabled);
    calibration->setEnabled(choices.calibrationEnabled);
}

// Only the three check boxes are stored here; accept stores the file channel separately.
void ReadConfigDialog::storeOptions()
{
    moduleFileIo.readOutputUserData = user->isChecked();
    moduleFileIo.readOutputConfigurationData = configuration->isChecked();
    moduleFileIo.readOutputCalibrationData = calibration->isChecked();
}

void ReadConfigDialog::browse()
{
    // A cancelled choice leaves everything as it was. Otherwise the ticks are stored first,
    // because fill resets the check boxes from moduleFileIo and would drop the operator's unsaved
    // ticks.
    if (chooseConfigFile(this, QStringLiteral("Select Configuration Data File"), false).isEmpty())
        return;
    storeOptions();
    fill();
}

void ReadConfigDialog::accept()
{
    // Without a remembered path the chooser opens first; cancelling it keeps the dialog open.
    if (moduleFileIo.filePath.empty()) {
        if (chooseConfigFile(this, QStringLiteral("Select Configuration Data File"), false).isEmpty())
            return;
        storeOptions();
        fill();
    }
    // Local copy of the path, used for both the transfer and the messages.
    const std::string path = moduleFileIo.filePath;
    // Nothing is copied from a file that does not open; the dialog stays for another choice.
    const bool opened = moduleFileIo.open(path.c_str());
    const std::string error = moduleFileIo.errorText;
    moduleFileIo.close();
    if (!opened) {
        showPrintBox("Error in configuration file \"%s\"\n\n%s", path.c_str(), error.c_str());
        return;
    }
    storeOptions();
    // currentIndex is -1 only when the combo box is empty, and that case is stored as 0
    // (MATCHING).
    moduleFileIo.fileChannel = fileChannel->currentIndex() < 0 ? 0 : fileChannel->currentIndex();

    // Collects selected row numbers, which are channel numbers because the rows were added as 0,
    // 1, 2 and so on.
    std::vector<int> channels;
    for (int n = 0; n < deviceChannels->count(); ++n)
        if (deviceChannels->item(n)->isSelected())
            channels.push_back(n);

    QProgressDialog progress(QStringLiteral("Copying the configuration to the channels..."), QStringLiteral("Cancel"),
                             0, static_cast<int>(channels.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    // The progress dialog appears only if the transfer takes longer than 500 ms.
    progress.setMinimumDuration(500);
    // The callback returns false once Cancel is pressed, telling the transfer to stop. Its second
    // argument is not used.
    const TransferResult result = readSupplyConfiguration(path, channels, [&progress](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    // Hides the progress dialog before any message box appears.
    progress.reset();

    // A file error keeps the dialog open for another choice.
    if (!result.fileOk) {
        showPrintBox("Error in configuration file \"%s\"\n\n%s", path.c_str(), result.error.c_str());
        return;
    }
    if (!result.complete()) {
        // Example: cancelled after channels 0 and 1 with channel 2 refused, the text lists
        // channelListText of {0, 1} as copied and channel 2 as not copied.
        std::string text = "Not every channel was copied from \"" + path + "\".";
        if (result.cancelled)
            text +=
                "\nCancelled; copied: " + (result.done.empty() ? std::string("none") : channelListText(result.done));
        if (!result.failed.empty())
            text += "\nNot copied: " + channelListText(result.failed);
        if (!result.partial.empty())
            text += "\nCopied in part (values refused or unusable): " + channelListText(result.partial);
        text += "\nThe debug log has the details.";
        showPrintBox("%s", text.c_str());
    }
    // Reached after success and also after a partial copy, so the dialog closes in both cases.
    QDialog::accept();
}
