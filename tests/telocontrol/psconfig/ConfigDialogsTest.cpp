// The read dialog and the save command from the main window's menu, against the in-process
// simulated supply: what each supply offers, the channel mapping, kept options and the boxes.

#include "../gui/GuiTestSupport.h"

#include "channels/ChannelNotices.h"
#include "psconfig/ModuleFileIo.h"
#include "psconfig/ReadConfigDialog.h"
#include "psconfig/SaveConfigDialog.h"
#include "shell/MenuCommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>

namespace
{

// The file dialog of the tests: answers with `answer` and notes the titles.
struct Chooser {
    // The path handed back to every file dialog opened while this object lives; titles collects
    // each dialog's title in order.
    QString answer;
    QStringList titles;
    Chooser()
    {
        // Installed for the lifetime of the object. The destructor puts back an empty chooser, so
        // later test functions do not reuse this one's answer.
        setConfigFileChooser([this](QWidget*, const QString& title, bool) {
            titles << title;
            return answer;
        });
    }
    ~Chooser() { setConfigFileChooser({}); }
};

template <typename T> T* control(QWidget* dialog, int id)
{
    // The dialogs name each control "id" followed by its resource number, and the lookup returns
    // null if no such child exists.
    return dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
}

QList<int> selectedChannels(QWidget* dialog)
{
    // Row n of the device-channel list is channel n, so the returned rows are the selected channel
    // numbers.
    QList<int> channels;
    auto* list = control<QListWidget>(dialog, IDC_DEVICE_CHANNELS);
    for (int n = 0; n < list->count(); ++n)
        if (list->item(n)->isSelected())
            channels << n;
    return channels;
}

} // namespace

class ConfigDialogsTest : public QObject
{
    Q_OBJECT
private slots:
    // The file name and read options are kept between uses; each function starts without them.
    void cleanup() { resetProgramState(); }

    // Saving a supply with channels 0, 3 and 5 writes a <U…> element for each of them and none for
    // an absent channel. The file chooser's title carries the serial, and the chosen path is kept
    // for the read dialog.
    void saveFromTheMenuWritesEveryPresentChannel()
    {
        Session s("16:0,3,5");
        QVERIFY(s.started);
        QVERIFY(s.window()->commandAction(ID_SAVE_CONFIGURATION)->isEnabled());
        QVERIFY(s.window()->commandAction(ID_READ_CONFIGURATION)->isEnabled());
        QTemporaryDir folder;
        Chooser chooser;
        chooser.answer = folder.filePath("supply.pscfg");
        s.window()->runCommand(ID_SAVE_CONFIGURATION);
        QCOMPARE(chooser.titles, QStringList{"[SN SIM0001] Save Configuration Data to File"});
        QFile file(chooser.answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("<U0 ") && text.contains("<U3 ") && text.contains("<U5 "));
        QVERIFY(!text.contains("<U1 "));
        // The name is kept for the read dialog.
        QCOMPARE(QString::fromStdString(moduleFileIo.filePath), chooser.answer);

        // A save that fails says so.
        chooser.answer = folder.filePath("no/such/folder.pscfg");
        QStringList boxes;
        // Runs for each modal widget that opens during the save. Accepting each message box lets
        // the blocking call return, while its text is kept for the check.
        ModalDriver driver([&boxes](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        QVERIFY(!saveConfigurationToFile(s.window()));
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].startsWith("The configuration was not saved to \"" + chooser.answer + "\"."));
    }

    // Per supply: the combo holds MATCHING plus the file channels, and the list holds the device
    // channels, with those present selected. Type 17 without -f locks user, combo and list, with
    // user and configuration data checked. The option -ac enables both configuration and
    // calibration, while -f enables configuration only.
    void whatEachSupplyOffers()
    {
        struct Case {
            const char* spec;
            std::vector<const char*> args;
            int comboItems, listItems;
            QList<int> selected;
            bool forced, configuration, calibration;
        } cases[] = {
            {"16:0,3,5", {}, 13, 12, {0, 3, 5}, false, false, false},
            {"16:1", {"-ac"}, 13, 12, {1}, false, true, true},
            // A CRIX lists 0 ... 126, the combo only MATCHING and 0 ... 15.
            {"18:0,20,126", {}, 17, 127, {0, 20, 126}, false, false, false},
            {"17:0-2", {}, 13, 12, {0, 1, 2}, true, false, false},
            {"17:0-2", {"-f"}, 13, 12, {0, 1, 2}, false, true, false},
        };
        for (const auto& c : cases) {
            // Each case gets its own session, so the option flags of one case do not carry into
            // the next.
            Session s(c.spec, c.args); // starts from the program's state at start-up
            QVERIFY(s.started);
            ReadConfigDialog dialog(s.window());
            QCOMPARE(dialog.windowTitle(), QString("[SN SIM0001] Read Power Supply Data from File"));
            auto* combo = control<QComboBox>(&dialog, IDC_FILE_CHANNEL);
            QCOMPARE(combo->count(), c.comboItems);
            QCOMPARE(combo->itemText(0), QString("MATCHING"));
            // The last item is the highest file channel, two below the count because MATCHING
            // takes index 0. For example, 13 items end in "11".
            QCOMPARE(combo->itemText(c.comboItems - 1), QString::number(c.comboItems - 2));
            QCOMPARE(control<QListWidget>(&dialog, IDC_DEVICE_CHANNELS)->count(), c.listItems);
            QCOMPARE(selectedChannels(&dialog), c.selected);
            auto* user = control<QCheckBox>(&dialog, IDC_READ_USER_DATA);
            auto* configuration = control<QCheckBox>(&dialog, IDC_READ_CONFIGURATION_DATA);
            auto* calibration = control<QCheckBox>(&dialog, IDC_READ_CALIBRATION_DATA);
            QCOMPARE(user->isEnabled(), !c.forced);
            QCOMPARE(combo->isEnabled(), !c.forced);
            QCOMPARE(control<QListWidget>(&dialog, IDC_DEVICE_CHANNELS)->isEnabled(), !c.forced);
            QCOMPARE(configuration->isEnabled(), c.configuration);
            QCOMPARE(calibration->isEnabled(), c.calibration);
            // On a VQZ without -f user and configuration data are always copied.
            QCOMPARE(user->isChecked(), c.forced);
            QCOMPARE(configuration->isChecked(), c.forced);
            QVERIFY(!calibration->isChecked());
        }
    }

    void oneFileChannelToTheSelectedChannelsAndTheOptionsAreKept()
    {
        Session s("16:0-5", {"-ac"});
        QVERIFY(s.started);
        QTemporaryDir folder;
        Chooser chooser;
        chooser.answer = folder.filePath("six.pscfg");
        // The two setters report success. Their values, 33 and 99, are what the channels must
        // receive back from file channel 3.
        QVERIFY(channelTable.channel[3].maxTimeout(33));
        QVERIFY(channelTable.channel[3].rampUp(99));
        QVERIFY(saveConfigurationToFile(s.window()));

        {
            ReadConfigDialog dialog(s.window());
            QCOMPARE(control<QLineEdit>(&dialog, IDC_FILE_NAME)->text(), chooser.answer);
            control<QCheckBox>(&dialog, IDC_READ_USER_DATA)->setChecked(true);
            // Index 0 of the combo is MATCHING, so file channel n sits at index n + 1; index 4 is
            // therefore file channel 3.
            control<QComboBox>(&dialog, IDC_FILE_CHANNEL)->setCurrentIndex(4); // file channel 3
            auto* list = control<QListWidget>(&dialog, IDC_DEVICE_CHANNELS);
            list->clearSelection();
            list->item(0)->setSelected(true);
            list->item(5)->setSelected(true);
            dialog.show();
            saveScreenshot(&dialog, "read-configuration");
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        for (int n : {0, 5}) {
            // Bytes 26 and 6 of the user configuration hold maxTimeout and rampUp. Both selected
            // channels, 0 and 5, get file channel 3's values.
            QCOMPARE(s.supply()->channelState(n).userConfig[26], uint8_t(33)); // maxTimeout
            QCOMPARE(s.supply()->channelState(n).userConfig[6], uint8_t(99));  // rampUp
        }
        // Channel 1 was not selected, so it keeps 0.
        QCOMPARE(s.supply()->channelState(1).userConfig[26], uint8_t(0));

        // The next use starts from the confirmed choices.
        ReadConfigDialog again(s.window());
        // The checkbox state and the combo index confirmed by the accept above are what the next
        // dialog opens with.
        QVERIFY(control<QCheckBox>(&again, IDC_READ_USER_DATA)->isChecked());
        QCOMPARE(control<QComboBox>(&again, IDC_FILE_CHANNEL)->currentIndex(), 4);
        // Browsing to another file resets an unconfirmed combo choice to the confirmed one.
        control<QComboBox>(&again, IDC_FILE_CHANNEL)->setCurrentIndex(1);
        clickControl(&again, IDC_BROWSE);
        // Browsing returns the chooser's same answer. The combo falls back to the confirmed index
        // 4, not to the unconfirmed index 1.
        QCOMPARE(control<QComboBox>(&again, IDC_FILE_CHANNEL)->currentIndex(), 4);
    }

    void aFileThatDoesNotOpenCopiesNothingAndTheDialogStays()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        QTemporaryDir folder;
        const QString broken = folder.filePath("broken.pscfg");
        // The file stops before its closing tags. It and a path that doesn't exist must each fail
        // in the same way.
        std::ofstream(broken.toStdString()) << "<PsConfig><Output><U0><User maxTimeout=\"5\"/></U0>";
        for (const QString& path : {broken, folder.filePath("missing.pscfg")}) {
            moduleFileIo.filePath = path.toStdString();
            QStringList boxes;
            ModalDriver driver([&boxes](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    boxes << box->text();
                    box->accept();
                }
            });
            ReadConfigDialog dialog(s.window());
            control<QCheckBox>(&dialog, IDC_READ_USER_DATA)->setChecked(true);
            dialog.accept();
            // A file that cannot be read keeps the dialog from closing, so the result stays
            // Rejected. Exactly one error box names the path, and channel 0's maxTimeout stays 0.
            QCOMPARE(dialog.result(), int(QDialog::Rejected)); // still open
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].startsWith("Error in configuration file \"" + path + "\""), qPrintable(boxes[0]));
            QCOMPARE(s.supply()->channelState(0).userConfig[26], uint8_t(0));
        }
    }

    void aChannelTheFileLacksIsReported()
    {
        Session s("16:0-2");
        QVERIFY(s.started);
        QTemporaryDir folder;
        const QString path = folder.filePath("one.pscfg");
        // The file holds channel 1 only, while the supply has channels 0 to 2 selected.
        std::ofstream(path.toStdString()) << "<PsConfig><Output><U1><User maxTimeout=\"5\"/></U1></Output></PsConfig>";
        moduleFileIo.filePath = path.toStdString();
        QStringList boxes;
        ModalDriver driver([&boxes](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        ReadConfigDialog dialog(s.window());
        control<QCheckBox>(&dialog, IDC_READ_USER_DATA)->setChecked(true);
        dialog.accept();
        // The read still succeeds: channel 1 gets maxTimeout 5, and a single box lists channels 0
        // and 2 as not copied.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(s.supply()->channelState(1).userConfig[26], uint8_t(5));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("Not copied: 0, 2"), qPrintable(boxes[0]));
    }

    // Cancel in the progress of a restore: the channel under way is finished, no later channel is
    // touched, and the box names exactly the channels that were copied.
    void cancelDuringARestoreStopsAndSaysWhatWasCopied()
    {
        Session s("16:0-5");
        QVERIFY(s.started);
        QTemporaryDir folder;
        const QString path = folder.filePath("all.pscfg");
        std::string text = "<PsConfig><Output>";
        for (int n = 0; n < 6; ++n)
            text += "<U" + std::to_string(n) + "><User maxTimeout=\"7\"/></U" + std::to_string(n) + ">";
        std::ofstream(path.toStdString()) << text << "</Output></PsConfig>";
        moduleFileIo.filePath = path.toStdString();
        QStringList boxes;
        ModalDriver driver([&boxes](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        ReadConfigDialog dialog(s.window());
        control<QCheckBox>(&dialog, IDC_READ_USER_DATA)->setChecked(true);
        // The operator presses Cancel while channel 2 is being written.
        struct CancelAtChannel : ChannelNoticeListener {
            QWidget* dialog = nullptr;
            bool pressed = false;
            // Reacts only to the first notice for channel 2, and only once the progress dialog
            // exists. The pressed flag keeps later notices from clicking again.
            void channelChanged(int channel) override
            {
                if (channel != 2 || pressed)
                    return;
                auto* progress = dialog->findChild<QProgressDialog*>();
                if (!progress)
                    return;
                pressed = true;
                for (QPushButton* button : progress->findChildren<QPushButton*>())
                    if (button->text() == "Cancel")
                        button->click();
            }
        } cancel;
        cancel.dialog = &dialog;
        // The listener lives on the stack and points at the dialog, so it is registered only for
        // the accept and removed right after it.
        addChannelNoticeListener(&cancel);
        dialog.accept();
        removeChannelNoticeListener(&cancel);
        QVERIFY(cancel.pressed);
        for (int n = 0; n < 6; ++n)
            QCOMPARE(s.supply()->channelState(n).userConfig[26], uint8_t(n <= 2 ? 7 : 0)); // maxTimeout
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("\nCancelled; copied: 0, 1, 2\n"), qPrintable(boxes[0]));
    }
};

QTEST_MAIN(ConfigDialogsTest)
#include "ConfigDialogsTest.moc"
