// ZAXcontrol's windows against the simulated crate on loopback: the bound widgets, edits that
// reach the crate and echoes that do not, the preferences, the start-up without an address, and
// the network search over injected loopback ranges.

#include "SetCountingProxy.h"
#include "ZaxSimProcess.h"
#include "base/UiHooks.h"
#include "crategui/DeviceSearch.h"
#include "crategui/DoubleDeviceCacheWidget.h"
#include "crategui/IPSearchDialog.h"
#include "crategui/IntegerDeviceCacheWidget.h"
#include "crategui/MainWindow.h"
#include "crategui/NetworkInterfaces.h"
#include "crategui/PreferencesDialog.h"
#include "crategui/Program.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"
#include "ui_IPSearchDialog.h"
#include "ui_MainWindow.h"
#include "ui_PreferencesDialog.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct QuietHooks : UiHooks {
    QStringList boxes;
    void messageBox(BoxIcon, const QString& title, const QString& text, QObject*) override
    {
        boxes << title + ": " + text;
    }
};

// Runs `act` on the next modal dialog of type T once it is shown.
template <typename T> void onModal(std::function<void(T*)> act)
{
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [act, attempt] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(dialog);
            return;
        }
        QTimer::singleShot(20, *attempt);
    };
    QTimer::singleShot(0, *attempt);
}

QString settingsFile()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "V-AR-NO-K", "ZAXcontrol");
    return store.fileName();
}

// A main window connected to a crate address, with the communication thread polling it.
struct Connected {
    MainWindow window;
    std::unique_ptr<ComThread> thread;
    explicit Connected(const std::string& address, int timeoutMs = 300, int retries = 2)
    {
        CrateSettings& s = crateSettings();
        {
            QMutexLocker lock(&snmpMutex);
            s.ipAddress = QString::fromStdString(address);
            s.snmpTimeout = timeoutMs;
            s.snmpRetries = retries;
            loadMib(&window, s.mibFile.toLocal8Bit());
            deviceData().session.open(s.ipAddress, s.snmpTimeout, s.snmpRetries);
            deviceData().registerObjects();
        }
        thread = std::make_unique<ComThread>();
        window.followComThread(thread.get());
        thread->start();
        window.show();
    }
    ~Connected()
    {
        {
            QMutexLocker lock(&snmpMutex);
            deviceData().closeConnection();
        }
        thread->running = false;
        thread->wait();
    }
    Ui::MainWindow* ui() { return window.form(); }
};

// Lets `count` more polls of the communication thread pass through `proxy` while the window
// takes what they bring. A SET that the window sends in reply to a value it received goes out on
// the crate session's one socket ahead of the polls that follow, so the proxy has counted it by
// the time they have passed: a write that should not happen is caught however late it comes.
bool letPollsPass(const SetCountingProxy& proxy, int count = 2)
{
    const int target = proxy.getRequests() + count;
    return QTest::qWaitFor([&] { return proxy.getRequests() >= target; }, 10000);
}

// The program's state that outlives a window: the settings, the crate connection and what its
// objects hold. Every test function starts from it as a fresh program would.
void resetProgramState()
{
    QMutexLocker lock(&snmpMutex);
    DeviceData& crate = deviceData();
    crate.closeConnection();
    crate.timeoutCount = 0;
    crate.cycleCount = 0;
    crate.answering = true;
    // the polls begin at the first object of each list again
    crate.measurementIndex = crate.configurationIndex = 0;
    crate.measurementTaken = crate.configurationTaken = 0;
    QList<DeviceCacheObject*> objects = crate.objects();
    objects << &crate.fan.fanAverageSpeed << &crate.sysDescr;
    for (OutputSupervisionBehaviorData& behavior : crate.output.outputSupervisionBehavior)
        objects << &behavior.minSenseVoltage << &behavior.maxSenseVoltage;
    for (DeviceCacheObject* object : objects) {
        // Nothing received: a value of the next connection is news to every object, as at the start.
        object->setValue(QVariant());
        object->state = CACHE_NO_DATA;
        object->markStale(false);
    }
    crateSettings() = CrateSettings();
}

// The main window of a run of the program, once it exists.
MainWindow* runningWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    return nullptr;
}

// The operator while runZaxControl runs: every 20 ms `answer` gets the preferences dialog the
// program shows, or else `look` the program's main window once it is shown. `look` is told
// `late` after 15 s, so that a run that never gets where the test waits for still ends.
class OperatorDuringRun
{
public:
    OperatorDuringRun(std::function<void(PreferencesDialog*)> answer, std::function<void(MainWindow*, bool late)> look)
    {
        running.start();
        QObject::connect(&timer, &QTimer::timeout, [this, answer, look] {
            if (auto* dialog = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget())) {
                answer(dialog);
                return;
            }
            MainWindow* window = runningWindow();
            if (window && window->isVisible())
                look(window, running.elapsed() > 15000);
        });
        timer.start(20);
    }

private:
    QElapsedTimer running;
    QTimer timer;
};

// The communication thread for the search tests, stopped however the test ends.
struct RunningComThread {
    ComThread thread;
    RunningComThread() { thread.start(); }
    ~RunningComThread()
    {
        thread.running = false;
        thread.wait();
    }
};

// A free UDP port on both addresses, for two agents that the search asks on one port.
uint16_t portFreeOn(const char* a, const char* b)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        int s1 = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, a, &addr.sin_addr);
        bind(s1, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t size = sizeof addr;
        getsockname(s1, reinterpret_cast<sockaddr*>(&addr), &size);
        const uint16_t port = ntohs(addr.sin_port);
        int s2 = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in other{};
        other.sin_family = AF_INET;
        other.sin_port = htons(port);
        inet_pton(AF_INET, b, &other.sin_addr);
        const bool free = bind(s2, reinterpret_cast<sockaddr*>(&other), sizeof other) == 0;
        close(s1);
        close(s2);
        if (free)
            return port;
    }
    return 0;
}

// The colour a widget draws its text in: the embedded line edit of a spin box, a combo box's
// button text, a line edit's text.
QColor textColour(QWidget* widget)
{
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
        return spin->findChild<QLineEdit*>()->palette().color(QPalette::Text);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->palette().color(QPalette::ButtonText);
    return widget->palette().color(QPalette::Text);
}

// The widgets that show an object the window polls: the numbers, the texts and the choices.
QList<QWidget*> polledFields(MainWindow& window)
{
    Ui::MainWindow* ui = window.form();
    QList<QWidget*> fields;
    for (auto* field : window.findChildren<DoubleDeviceCacheWidget*>())
        // the number of fans and the configured limits are read once, when connecting
        if (field != ui->FanNumberOfFans && field != ui->FanConfigMinSpeed && field != ui->FanConfigMaxSpeed)
            fields << field;
    for (auto* combo : window.findChildren<QComboBox*>())
        if (combo->objectName().startsWith("OutputSupervisionBehavior"))
            fields << combo;
    fields << ui->systemStatus << ui->ipDynamicAddress << ui->ipStaticAddress << ui->macAddress;
    for (int i = 0; i < 8; ++i)
        fields << window.findChild<QWidget*>(QString("outputStatus_%1").arg(i));
    for (int i = 0; i < 6; ++i)
        fields << window.findChild<QWidget*>(QString("snmpCommunityName_%1").arg(i));
    return fields;
}

QString names(const QList<QWidget*>& widgets)
{
    QStringList list;
    for (QWidget* w : widgets)
        list << w->objectName();
    return list.join(' ');
}

ZaxSimProcess::Options simAt(const std::string& host, uint16_t port)
{
    ZaxSimProcess::Options options;
    options.host = host;
    options.extraArguments = {"--listen", "udp:" + host + ":" + std::to_string(port)};
    return options;
}

// One running interface whose range is `first` ... `last` of 127.0.0.x (netmask /29 around them).
void injectLoopbackRange()
{
    setInterfaceSource([] {
        LocalInterface test;
        test.humanName = "test0";
        test.running = true;
        InterfaceAddress v4;
        v4.ipv4 = true;
        v4.ip = QHostAddress("127.0.0.1").toIPv4Address();
        v4.netmask = QHostAddress("255.255.255.248").toIPv4Address(); // 127.0.0.1 ... 127.0.0.6
        v4.text = "127.0.0.1";
        test.addresses << v4;
        LocalInterface down;
        down.humanName = "down0";
        down.addresses << v4;
        return QList<LocalInterface>{test, down};
    });
}

} // namespace

class CrateGuiTest : public QObject
{
    Q_OBJECT

    QTemporaryDir snmpDirectory;
    QuietHooks hooks;
    // Fresh for every test function, made when it first asks for them: the simulated crate, the
    // proxy that counts the SETs reaching it, and the window connected through that proxy. No
    // function sees what another one wrote, and any order of the functions gives the same results.
    std::unique_ptr<ZaxSimProcess> sim;
    std::unique_ptr<SetCountingProxy> proxy;
    std::unique_ptr<Connected> connected;
    // What a function takes away from the SNMP library, given back in cleanup().
    bool libraryCleanedUp = false;
    bool mibTreeDropped = false;

    ZaxSimProcess& crate()
    {
        if (!sim)
            sim = std::make_unique<ZaxSimProcess>();
        return *sim;
    }
    SetCountingProxy& counter()
    {
        if (!proxy)
            proxy = std::make_unique<SetCountingProxy>(crate().port());
        return *proxy;
    }
    Connected& crateWindow(int timeoutMs = 300, int retries = 2)
    {
        if (!connected)
            connected = std::make_unique<Connected>(counter().address(), timeoutMs, retries);
        return *connected;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qApp->setStyleSheet(applicationStyleSheet); // as the program draws its windows
        qputenv("SNMPCONFPATH", snmpDirectory.path().toLocal8Bit());
        qputenv("SNMP_PERSISTENT_DIR", snmpDirectory.path().toLocal8Bit());
        qunsetenv("MIBDIRS");
        qunsetenv("MIBS");
        setUiHooks(&hooks);
        initSnmp();
    }

    void cleanupTestCase()
    {
        cleanupSnmp();
        setUiHooks(nullptr);
        QFile::remove(settingsFile());
    }

    void init()
    {
        QFile::remove(settingsFile());
        hooks.boxes.clear();
        resetProgramState();
        // The crate module loaded, as the program has it once it runs.
        QVERIFY(loadMib(nullptr, "VARNOK-CRATE-MIB"));
    }

    void cleanup()
    {
        connected.reset();
        proxy.reset();
        sim.reset();
        // Given back here, so that a failed check cannot leave the library broken for the next function.
        if (libraryCleanedUp) {
            initSnmp();
            libraryCleanedUp = false;
        }
        if (mibTreeDropped) {
            QMutexLocker lock(&snmpMutex);
            init_mib();
            mibTreeDropped = false;
        }
        setInterfaceSource({});
        resetProgramState();
        QFile::remove(settingsFile());
    }

    void valuesReachTheWidgetsAndEchoesStayOffTheNetwork()
    {
        // temperatures the simulated sensors do not give by themselves, one below zero
        QCOMPARE(crate().command("set sensorTemperature.temp1 41"), std::string("OK"));
        QCOMPARE(crate().command("set sensorTemperature.temp8 -5"), std::string("OK"));
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QTRY_COMPARE_WITH_TIMEOUT(ui->outputStatus_0->text(), QString("ON"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(ui->snmpCommunityName_0->text(), QString("qaplin"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ui->FanMaxSpeed->hasDeviceValue(), 15000); // the last configuration object
        QCOMPARE(ui->systemStatus->text(), QString("ON"));
        QCOMPARE(ui->outputMeasurementSenseVoltage_1->value(), 3.3);
        QCOMPARE(ui->outputSupervisionMinSenseVoltage_1->value(), 2.97);
        QCOMPARE(ui->ipStaticAddress->text(), QString("0.0.0.0"));
        QCOMPARE(ui->FanNominalSpeed->value(), 3000.0);
        QCOMPARE(ui->horizontalSlider->value(), 3000);
        QTRY_COMPARE(ui->sensorTemperature_0->value(), 41.0);
        QTRY_COMPARE(ui->sensorTemperature_7->value(), -5.0);
        QCOMPARE(ui->ipDynamicAddress->text(), QString("192.168.92.21"));
        QCOMPARE(ui->macAddress->text(), QString("02-00-5A-58-00-01"));
        QCOMPARE(ui->OutputSupervisionBehaviorMinSenseVoltage_0->currentIndex(),
                 deviceData().output.outputSupervisionBehavior[0].value().toInt() & 3);
        QVERIFY(ui->FanSpeed_0->hasDeviceValue());
        QVERIFY(!ui->FanSpeed_5->hasDeviceValue() || ui->FanSpeed_5->value() >= 0);
        // every value the widgets received came back to the objects, and none went out as a SET
        QVERIFY(letPollsPass(counter()));
        QCOMPARE(counter().setRequests(), 0);
        // the removed tabs and the hidden community rows
        QCOMPARE(ui->tabWidget->count(), 5);
        QVERIFY(ui->snmpCommunityName_4->isHidden());
        QVERIFY(ui->label_snmpCommunityName_5->isHidden());
    }

    void anEditIsWrittenOnEnter()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QTRY_VERIFY_WITH_TIMEOUT(ui->sensorWarningThreshold_0->hasDeviceValue(), 15000);
        const int before = counter().setRequests();
        IntegerDeviceCacheWidget* field = ui->sensorWarningThreshold_0;
        ui->tabWidget->setCurrentWidget(ui->tab_Temperature);
        c.window.activateWindow();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, "44");
        QVERIFY(field->isEditing());
        QCOMPARE(counter().setRequests(), before); // typing alone writes nothing
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(counter().setRequests(), before + 1);
        QTRY_VERIFY(!field->isPending());
        QCOMPARE(QString::fromStdString(crate().command("get sensorWarningThreshold.temp1")), QString("44"));
        QCOMPARE(deviceData().sensor.sensorWarningThreshold[0].value().toInt(), 44);
        QCOMPARE(field->text(), QString("44 °C"));
    }

    void aRefusedThresholdShowsTheCratesValueAndWhy()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        IntegerDeviceCacheWidget* field = ui->sensorWarningThreshold_1;
        QTRY_VERIFY_WITH_TIMEOUT(field->hasDeviceValue(), 15000);
        const QString shown = field->text();
        QCOMPARE(QString::fromStdString(crate().command("error 10 sensorWarningThreshold.temp2")), QString("OK"));
        const int before = counter().setRequests();
        ui->tabWidget->setCurrentWidget(ui->tab_Temperature);
        c.window.activateWindow();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, "80");
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(counter().setRequests(), before + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!field->isPending(), 5000);
        QCOMPARE(field->text(), shown);
        QVERIFY(!field->isEditing());
        const QString message = c.window.statusBar()->currentMessage();
        QVERIFY2(message.contains("sensorWarningThreshold.temp2") && message.contains("wrongValue"),
                 qPrintable(message));
        QCOMPARE(crate().command("error off"), std::string("OK"));
        ui->sensorFailureThreshold_0->setFocus(); // leaving the field writes nothing more
        QVERIFY(letPollsPass(counter()));
        QCOMPARE(counter().setRequests(), before + 1);
    }

    void aWriteToASilentCrateKeepsTheWindowResponsive()
    {
        Connected& c = crateWindow(300, 0); // a request times out after one try
        QTRY_COMPARE_WITH_TIMEOUT(c.ui()->systemStatus->text(), QString("ON"), 15000);
        QCOMPARE(crate().command("drop on"), std::string("OK"));
        c.window.on_actionSwitchSystemOff_triggered();
        {
            // back at once, with the SET still waiting for its answer
            QMutexLocker lock(&snmpMutex);
            QCOMPARE(deviceData().session.writes.size(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(c.window.statusBar()->currentMessage().contains("sysMainSwitch.0"), 10000);
        QVERIFY(c.window.statusBar()->currentMessage().contains("does not answer"));
        // the values stop updating: greyed, and the window says the crate does not answer
        auto* notAnswering = c.window.findChild<QLabel*>("crateNotAnswering");
        QVERIFY(notAnswering);
        QTRY_VERIFY_WITH_TIMEOUT(notAnswering->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.ui()->outputMeasurementSenseVoltage_0->isStale(), 10000);
        QCOMPARE(crate().command("drop off"), std::string("OK"));
        QCOMPARE(QString::fromStdString(crate().command("get sysMainSwitch.0")), QString("1"));
        // and it recovers by itself
        QTRY_VERIFY_WITH_TIMEOUT(!notAnswering->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.ui()->outputMeasurementSenseVoltage_0->isStale(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.window.windowTitle().startsWith("TIMEOUT"), 10000);
    }

    void everyPolledFieldLooksStaleWhileTheCrateIsSilent()
    {
        Connected& c = crateWindow(300, 0); // a request times out after one try
        Ui::MainWindow* ui = c.ui();
        QTRY_VERIFY_WITH_TIMEOUT(ui->sensorFailureThreshold_7->hasDeviceValue(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(ui->FanSpeed_5->hasDeviceValue(), 15000);
        const QList<QWidget*> fields = polledFields(c.window);
        // 66 numbers (8 voltages, 8 temperatures, 16 supervision limits, 24 thresholds, 6 fan
        // speeds, the nominal, average, minimum and maximum speed), 16 failure actions, 18 texts
        QCOMPARE(fields.size(), 66 + 16 + 18);
        QVERIFY(!fields.contains(nullptr));
        const QColor normal = QApplication::palette().color(QPalette::Text);
        auto looking = [&](auto isLike) {
            QList<QWidget*> others;
            for (QWidget* field : fields)
                if (!isLike(textColour(field)))
                    others << field;
            return others;
        };
        QTRY_COMPARE_WITH_TIMEOUT(names(looking([&](QColor col) { return col == normal; })), QString(), 5000);

        // The crate stops answering: every field whose object timed out turns grey as the status
        // texts do, numbers and texts alike, and keeps the last value received.
        const QString voltage = ui->outputMeasurementSenseVoltage_2->text();
        QCOMPARE(crate().command("drop on"), std::string("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(ui->outputStatus_0->property("stale").toBool(), 20000);
        const QColor grey = textColour(ui->outputStatus_0);
        QVERIFY(grey != normal);
        QTRY_COMPARE_WITH_TIMEOUT(names(looking([&](QColor col) { return col == grey; })), QString(), 40000);
        QCOMPARE(ui->outputMeasurementSenseVoltage_2->text(), voltage);
        QVERIFY(ui->FanAverageSpeed->isStale());
        QCOMPARE(textColour(ui->FanNumberOfFans), normal); // its one read was answered

        // Answers again: every field looks as before.
        QCOMPARE(crate().command("drop off"), std::string("OK"));
        QTRY_COMPARE_WITH_TIMEOUT(names(looking([&](QColor col) { return col == normal; })), QString(), 40000);
    }

    void editingKeepsTheLayoutAndTheHintIsShownWhole()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        DoubleDeviceCacheWidget* field = ui->outputSupervisionMinSenseVoltage_1;
        QTRY_VERIFY_WITH_TIMEOUT(field->hasDeviceValue(), 15000);
        ui->tabWidget->setCurrentWidget(ui->tab_Output);
        c.window.resize(634, 578);
        c.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.window));
        QCoreApplication::processEvents();
        auto geometries = [&] {
            // the widgets the tab lays out (not the parts inside a field or a box)
            QStringList all;
            for (QWidget* w : ui->tab_Output->findChildren<QWidget*>())
                if (w->isVisible() && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()) &&
                    !qobject_cast<QComboBox*>(w->parentWidget()))
                    all << QString("%1 %2,%3 %4x%5")
                               .arg(w->objectName())
                               .arg(w->x())
                               .arg(w->y())
                               .arg(w->width())
                               .arg(w->height());
            return all;
        };
        const QStringList before = geometries();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, "3.1");
        QVERIFY(field->isEditing());
        QVERIFY(field->findChild<QLineEdit*>()->font().bold());
        QCoreApplication::sendPostedEvents(); // the layout's own requests
        QCOMPARE(geometries(), before);

        // The editing hint does not fit a window of this width: it ends in "…" in the status bar
        // and is shown whole as the bar's tool tip; a hint that fits is shown as it is.
        const QString hint = "Edit the value. ENTER key or selection of another item: write the new value to the "
                             "device. ESC key: cancel the operation.";
        QStatusBar* bar = c.window.statusBar();
        QVERIFY(QFontMetrics(bar->font()).horizontalAdvance(hint) > bar->width());
        QVERIFY2(bar->currentMessage().endsWith(QChar(0x2026)), qPrintable(bar->currentMessage()));
        QVERIFY(hint.startsWith(bar->currentMessage().chopped(1)));
        QCOMPARE(bar->toolTip(), hint);
        QCOMPARE(field->toolTip(), hint);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isEditing());
        QCOMPARE(geometries(), before);
        QCOMPARE(bar->currentMessage(), QString("To change this value type any text"));
        QCOMPARE(bar->toolTip(), QString());
        ui->tabWidget->setFocus();
    }

    void aRefusedFanSpeedIsRestored()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QTRY_COMPARE_WITH_TIMEOUT(ui->FanNominalSpeed->value(), 3000.0, 15000);
        const int before = counter().setRequests();
        // the crate takes 0 or 1000 ... 6000 only
        ui->FanNominalSpeed->submit(500);
        QTRY_COMPARE(counter().setRequests(), before + 1);
        QTRY_VERIFY(!ui->FanNominalSpeed->isPending());
        QCOMPARE(ui->FanNominalSpeed->value(), 3000.0);
        QCOMPARE(ui->horizontalSlider->value(), 3000);
        QVERIFY(c.window.statusBar()->currentMessage().startsWith(
            "Nominal fan speed not accepted by device, restored to \"3000\""));
        QCOMPARE(QString::fromStdString(crate().command("get fanNominalSpeed.0")), QString("3000"));
    }

    void theSpeedSliderWritesOnlyWhatTheUserConfirms()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QSlider* slider = ui->horizontalSlider;
        IntegerDeviceCacheWidget* field = ui->FanNominalSpeed;
        for (int i = 0; i < ui->tabWidget->count(); ++i)
            if (ui->tabWidget->widget(i)->isAncestorOf(slider))
                ui->tabWidget->setCurrentIndex(i);
        QTRY_COMPARE_WITH_TIMEOUT(slider->value(), 3000, 15000);
        const int before = counter().setRequests();

        // A key step on the focused slider proposes a speed in the field; Enter there writes it.
        c.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.window));
        slider->setFocus();
        QTRY_VERIFY(slider->hasFocus());
        const int proposed = std::min(slider->maximum(), 3000 + slider->pageStep());
        QTest::keyClick(slider, Qt::Key_PageUp);
        QVERIFY(field->isEditing());
        QVERIFY(letPollsPass(counter()));
        QCOMPARE(counter().setRequests(), before);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(counter().setRequests(), before + 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!field->isPending(), 5000);
        QCOMPARE(QString::fromStdString(crate().command("get fanNominalSpeed.0")), QString::number(proposed));

        // Dragging and letting go writes the speed where it was let go, once.
        slider->setSliderDown(true);
        slider->setSliderPosition(3000);
        // polls of the speed arrive meanwhile and leave the handle where it is
        const unsigned polled = deviceData().fan.fanNominalSpeed.receivedCount();
        QVERIFY(QTest::qWaitFor([&] { return deviceData().fan.fanNominalSpeed.receivedCount() >= polled + 2; }, 10000));
        QCoreApplication::processEvents(); // what the last poll brought reaches the window
        QCOMPARE(slider->sliderPosition(), 3000);
        QCOMPARE(counter().setRequests(), before + 1);
        slider->setSliderDown(false);
        QTRY_COMPARE_WITH_TIMEOUT(counter().setRequests(), before + 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!field->isPending(), 5000);
        QCOMPARE(QString::fromStdString(crate().command("get fanNominalSpeed.0")), QString("3000"));
        QTRY_COMPARE_WITH_TIMEOUT(field->value(), 3000.0, 5000);
    }

    void aFailureActionChosenInItsPopupIsWritten()
    {
        // low half 2 (group off), high half 3 (all off), and a bit above both that the window never shows
        QCOMPARE(crate().command("set outputSupervisionBehavior.u2 30"), std::string("OK"));
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QComboBox* low = ui->OutputSupervisionBehaviorMinSenseVoltage_2;
        QTRY_COMPARE_WITH_TIMEOUT(low->currentIndex(), 2, 15000);
        QCOMPARE(ui->OutputSupervisionBehaviorMaxSenseVoltage_2->currentIndex(), 3);
        const int before = counter().setRequests();
        ui->tabWidget->setCurrentWidget(ui->tab_Output);
        c.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.window));

        // The operator opens the box's popup and clicks "Channel off".
        low->showPopup();
        QAbstractItemView* list = low->view();
        QTRY_VERIFY(list->isVisible());
        const QModelIndex channelOff = list->model()->index(1, 0);
        QCOMPARE(channelOff.data().toString(), QString("Channel off"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(channelOff).center());
        QTRY_COMPARE(counter().setRequests(), before + 1);
        // only the low half changed in the crate's word
        QTRY_COMPARE(QString::fromStdString(crate().command("get outputSupervisionBehavior.u2")), QString("29"));
        QCOMPARE(low->currentIndex(), 1);
        QCOMPARE(ui->OutputSupervisionBehaviorMaxSenseVoltage_2->currentIndex(), 3);
        QVERIFY(letPollsPass(counter()));
        QCOMPARE(counter().setRequests(), before + 1);
        QCOMPARE(low->currentIndex(), 1);
    }

    void theStaticAddressIsWrittenOnlyWhenChanged()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QTRY_VERIFY_WITH_TIMEOUT(!ui->ipStaticAddress->text().isEmpty(), 15000);
        const QString current = ui->ipStaticAddress->text();
        const int before = counter().setRequests();
        c.window.statusBar()->clearMessage();
        c.window.on_ipStaticAddress_editingFinished();
        QCOMPARE(counter().setRequests(), before);
        QVERIFY(c.window.statusBar()->currentMessage().isEmpty());
        // the validator refuses what is no IPv4 address
        QString bad = "10.0.0.256";
        int position = 0;
        QCOMPARE(ui->ipStaticAddress->validator()->validate(bad, position) == QValidator::Acceptable, false);
        ui->ipStaticAddress->setText("10.1.2.3");
        c.window.on_ipStaticAddress_editingFinished();
        QTRY_COMPARE(counter().setRequests(), before + 1);
        QTRY_COMPARE(c.window.statusBar()->currentMessage(), QString("IP \"10.1.2.3\" written to device"));
        QCOMPARE(QString::fromStdString(crate().command("get ipStaticAddress.0")), QString("10.1.2.3"));
    }

    void preferencesCloseAndReopenTheConnection()
    {
        Connected& c = crateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(c.ui()->outputStatus_0->text(), QString("ON"), 15000);
        int stateWhileOpen = 99;
        onModal<PreferencesDialog>([&stateWhileOpen](PreferencesDialog* d) {
            stateWhileOpen = deviceData().connectionState;
            d->reject();
        });
        QCOMPARE(c.window.on_actionPreferences_triggered(), 0);
        QVERIFY(stateWhileOpen < 1);               // not polled while the dialog is open
        QCOMPARE(deviceData().connectionState, 4); // registered again afterwards
        QCOMPARE(deviceData().session.hostName(), QString::fromStdString(counter().address()));
    }

    void aStartWithValuesTheFieldsCannotTakeWritesNothing()
    {
        // A crate holding values outside the fields' ranges and precision.
        ZaxSimProcess odd;
        for (const char* line :
             {"store outputSupervisionMinSenseVoltage.u0 4.123456", "store outputSupervisionMinSenseVoltage.u1 1.234",
              "store outputSupervisionMaxSenseVoltage.u2 2e9", "store sensorWarningThreshold.temp1 200",
              "store fanNominalSpeed.0 25000", "store fanMaxSpeed.0 30000", "store outputSupervisionBehavior.u3 467"})
            QCOMPARE(QString::fromStdString(odd.command(line)), QString("OK"));
        SetCountingProxy relay(odd.port());
        {
            Connected c(relay.address());
            Ui::MainWindow* ui = c.ui();
            QTRY_VERIFY_WITH_TIMEOUT(ui->sensorFailureThreshold_7->hasDeviceValue(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(ui->FanMaxSpeed->hasDeviceValue(), 15000);
            QVERIFY(letPollsPass(relay)); // a few more polls
            QCOMPARE(relay.setRequests(), 0);
            // shown as they are
            QCOMPARE(ui->outputSupervisionMinSenseVoltage_0->text(), QString("4.123456 V"));
            QCOMPARE(ui->outputSupervisionMinSenseVoltage_1->text(), QString("1.234 V"));
            QCOMPARE(ui->outputSupervisionMaxSenseVoltage_2->text(), QString("2000000000.00 V"));
            QCOMPARE(ui->sensorWarningThreshold_0->text(), QString("200 °C"));
            QVERIFY(ui->sensorWarningThreshold_0->deviceValueOutOfRange());
            QCOMPARE(ui->FanNominalSpeed->text(), QString("25000 RPM"));
            QCOMPARE(ui->FanMaxSpeed->text(), QString("30000 RPM"));
            QCOMPARE(QString::fromStdString(odd.command("get fanNominalSpeed.0")), QString("25000"));

            // The wheel over fields, the slider and a combo box without the focus, and PageUp in a
            // focused threshold: nothing is written until Enter.
            ui->tabWidget->setCurrentWidget(ui->tab_Temperature);
            c.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&c.window));
            auto wheel = [](QWidget* w) {
                QWheelEvent notch(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(w, &notch);
            };
            wheel(ui->sensorAlarmThreshold_0);
            wheel(ui->FanNominalSpeed);
            wheel(ui->horizontalSlider);
            wheel(ui->OutputSupervisionBehaviorMinSenseVoltage_0);
            wheel(ui->OutputSupervisionBehaviorMaxSenseVoltage_3);
            IntegerDeviceCacheWidget* field = ui->sensorAlarmThreshold_1;
            const int alarm = static_cast<int>(field->lastDeviceValue());
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
            QTest::keyClick(field, Qt::Key_PageDown);
            QVERIFY(field->isEditing());
            wheel(field); // focused: a step of the edit
            QVERIFY(letPollsPass(relay));
            QCOMPARE(relay.setRequests(), 0);
            QTest::keyClick(field, Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(relay.setRequests(), 1, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!field->isPending(), 5000);
            QCOMPARE(QString::fromStdString(odd.command("get sensorAlarmThreshold.temp2")), QString::number(alarm - 9));
        }
        QMutexLocker lock(&snmpMutex);
        deviceData().closeConnection();
    }

    void preferencesDefaultsAndHistories()
    {
        MainWindow window; // loads the (empty) store
        const CrateSettings& s = crateSettings();
        QCOMPARE(s.ipAddress, QString());
        QCOMPARE(s.snmpReadCommunity, QString("qaplin"));
        QCOMPARE(s.snmpWriteCommunity, QString("tovk"));
        QCOMPARE(s.snmpTimeout, 200);
        QCOMPARE(s.snmpRetries, 5);
        QCOMPARE(s.snmpMaxVarBindings, 10);
        QCOMPARE(s.mibFile, QString("VARNOK-CRATE-MIB"));
        QCOMPARE(s.mibFileHistory, QStringList({"VARNOK-CRATE-MIB", "XOV-CRATE-MIB"}));
        QVERIFY(!s.debugLogEnable);
        QVERIFY(s.debugLogFileName.endsWith("ZAXcontrol.log"));

        QStringList history;
        for (int i = 1; i <= 10; ++i)
            history = pushHistory(history, QString("10.0.0.%1").arg(i));
        QCOMPARE(history.size(), 10);
        history = pushHistory(history, "10.0.0.4"); // moves to the top
        QCOMPARE(history.first(), QString("10.0.0.4"));
        QCOMPARE(history.count("10.0.0.4"), 1);
        history = pushHistory(history, "10.0.0.11"); // the oldest goes
        QCOMPARE(history.size(), 10);
        QVERIFY(!history.contains("10.0.0.1"));

        onModal<PreferencesDialog>([](PreferencesDialog* d) {
            Ui::PreferencesDialog* f = d->form();
            QVERIFY(!f->debugLogFileName->isEnabled());
            f->ipAddress->setEditText("10.0.0.256"); // refused by the validator
            QVERIFY(!f->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
            f->ipAddress->setEditText("crate-7.example");
            QVERIFY(f->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
            f->snmpMaxVarBindings->setValue(40); // the widget allows 25 at most
            f->snmpReadCommunity->setText("reader");
            f->debugLogEnable->setChecked(true);
            QVERIFY(f->debugLogFileName->isEnabled() && f->debugSelectFile->isEnabled());
            f->debugLogEnable->setChecked(false);
            d->accept();
        });
        QCOMPARE(window.on_actionPreferences_triggered(), 1);
        QCOMPARE(s.ipAddress, QString("crate-7.example"));
        QCOMPARE(s.ipAddressHistory, QStringList{"crate-7.example"});
        QCOMPARE(s.snmpMaxVarBindings, 25);
        QCOMPARE(s.snmpReadCommunity, QString("reader"));
        QCOMPARE(s.mibFileHistory.first(), QString("VARNOK-CRATE-MIB"));

        // cancelling changes nothing
        onModal<PreferencesDialog>([](PreferencesDialog* d) {
            d->form()->snmpTimeout->setValue(999);
            d->reject();
        });
        QCOMPARE(window.on_actionPreferences_triggered(), 0);
        QCOMPARE(s.snmpTimeout, 200);

        // saved at close, readable by the owner only, and loaded again
        window.close();
        QFile store(settingsFile());
        QVERIFY(store.exists());
        QCOMPARE(store.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        crateSettings() = CrateSettings();
        MainWindow again;
        QCOMPARE(crateSettings().ipAddress, QString("crate-7.example"));
        QCOMPARE(crateSettings().snmpReadCommunity, QString("reader"));
        crateSettings() = CrateSettings();
    }

    void theAddressFieldTakesWhatTheCommandLineTakes()
    {
        struct Case {
            const char* text;
            QValidator::State state;
        };
        const Case cases[] = {
            {"127.0.0.1:16161", QValidator::Acceptable},
            {"udp:127.0.0.1:26457", QValidator::Acceptable},
            {"crate-7.example:161", QValidator::Acceptable},
            {"10.0.0.1", QValidator::Acceptable},
            {"127.0.0.1:99999", QValidator::Intermediate},
            {"127.0.0.1:", QValidator::Intermediate},
            {"", QValidator::Intermediate},
            {"10.0.0.256", QValidator::Intermediate},
            {"bad host", QValidator::Invalid},
        };
        for (const Case& c : cases)
            QCOMPARE(deviceAddressState(c.text), c.state);

        // Typing an address with a port keeps it as typed and enables OK; an empty one does not.
        crateSettings() = CrateSettings();
        MainWindow window;
        onModal<PreferencesDialog>([](PreferencesDialog* d) {
            QLineEdit* edit = d->form()->ipAddress->lineEdit();
            QPushButton* ok = d->form()->buttonBox->button(QDialogButtonBox::Ok);
            QLabel* why = d->form()->ipAddressHint;
            QVERIFY(!ok->isEnabled()); // the empty address of a first start
            QCOMPARE(why->text(), QString("OK is off until an address is entered"));
            const int height = d->height();
            QTest::keyClicks(edit, "127.0.0.1:99999");
            QVERIFY(!ok->isEnabled());
            QVERIFY2(why->text().startsWith("OK is off: not a host name or dotted IPv4 address"),
                     qPrintable(why->text()));
            QCOMPARE(d->height(), height); // room for the reason is kept
            edit->clear();
            QTest::keyClicks(edit, "127.0.0.1:26457");
            QCOMPARE(edit->text(), QString("127.0.0.1:26457"));
            QVERIFY(ok->isEnabled());
            QCOMPARE(why->text(), QString());
            d->reject();
        });
        QCOMPARE(window.on_actionPreferences_triggered(), 0);

        // Accepting an address connects once the program runs, also without an open connection.
        QCOMPARE(deviceData().connectionState, 0);
        window.connectOnAccept = true;
        const QString address = QString::fromStdString(crate().address());
        onModal<PreferencesDialog>([address](PreferencesDialog* d) {
            d->form()->ipAddress->setEditText(address);
            d->accept();
        });
        QCOMPARE(window.on_actionPreferences_triggered(), 1);
        QCOMPARE(deviceData().connectionState, 4);
        QCOMPARE(deviceData().session.hostName(), address);
        {
            QMutexLocker lock(&snmpMutex);
            deviceData().closeConnection();
        }

        // An empty history is not stored as an invalid value.
        crateSettings() = CrateSettings();
        window.saveSettings();
        QFile store(settingsFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        QVERIFY(!store.readAll().contains("@Invalid"));
        crateSettings() = CrateSettings();
    }

    void aFirstStartWithoutAnAddressAsksForThePreferences()
    {
        QVERIFY(crateSettings().ipAddress.isEmpty());
        bool asked = false;
        QRect window, dialog;
        onModal<PreferencesDialog>([&](PreferencesDialog* d) {
            asked = true;
            window = d->parentWidget()->window()->frameGeometry();
            dialog = d->frameGeometry();
            // why OK is off
            QCOMPARE(d->form()->ipAddressHint->text(), QString("OK is off until an address is entered"));
            d->reject();
        });
        libraryCleanedUp = true; // the run cleans the library up
        QCOMPARE(runZaxControl({"ZAXcontrol"}), -1);
        QVERIFY(asked);
        // over the main window
        QVERIFY2(window.contains(dialog.center()), qPrintable(QString("window %1,%2 %3x%4, dialog centre %5,%6")
                                                                  .arg(window.x())
                                                                  .arg(window.y())
                                                                  .arg(window.width())
                                                                  .arg(window.height())
                                                                  .arg(dialog.center().x())
                                                                  .arg(dialog.center().y())));
    }

    void theAddressOnTheCommandLineIsUsedAndSaved()
    {
        QCOMPARE(crate().command("set sensorTemperature.temp3 52"), std::string("OK"));
        const QString address = QString::fromStdString(crate().address());
        // The operator closes the window once it shows the crate's temperature; preferences (asked
        // for when the address was not taken) are turned down, so that the run ends either way.
        QStringList seen;
        OperatorDuringRun operatorAtWork(
            [&](PreferencesDialog* dialog) {
                seen << "preferences";
                dialog->reject();
            },
            [&](MainWindow* window, bool late) {
                IntegerDeviceCacheWidget* temperature = window->form()->sensorTemperature_2;
                const bool shown = temperature->hasDeviceValue() && temperature->value() == 52.0 &&
                                   window->windowTitle().startsWith("ZAXcontrol - ");
                if (shown || late) {
                    QMutexLocker lock(&snmpMutex);
                    seen << deviceData().session.hostName() + " " + window->windowTitle().section(" - ", 0, 1);
                    window->close();
                }
            });
        libraryCleanedUp = true; // the run cleans the library up
        QCOMPARE(runZaxControl({"ZAXcontrol", address}), 0);
        QCOMPARE(seen, QStringList{address + " ZAXcontrol - " + address});

        // saved at exit: the next start without an argument connects there
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "V-AR-NO-K", "ZAXcontrol");
        QCOMPARE(store.value("ipAddress").toString(), address);
        crateSettings() = CrateSettings();
        MainWindow again;
        QCOMPARE(crateSettings().ipAddress, address);
    }

    void anUnloadableMibOpensThePreferencesFirst()
    {
        const QString address = QString::fromStdString(crate().address());
        {
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, "V-AR-NO-K", "ZAXcontrol");
            store.setValue("ipAddress", address);
            store.setValue("mibFile", "NO-SUCH-MIB");
        }
        // The operator names the crate's module in the preferences and closes the window once it
        // shows the crate's values.
        QStringList seen;
        OperatorDuringRun operatorAtWork(
            [&](PreferencesDialog* dialog) {
                QMutexLocker lock(&snmpMutex);
                seen << QString("preferences with %1, connection state %2, %3 box(es)")
                            .arg(dialog->form()->mibFile->currentText())
                            .arg(deviceData().connectionState)
                            .arg(hooks.boxes.size());
                dialog->form()->mibFile->setEditText("VARNOK-CRATE-MIB");
                dialog->accept();
            },
            [&](MainWindow* window, bool late) {
                if (window->form()->outputStatus_0->text() == "ON" || late) {
                    QMutexLocker lock(&snmpMutex);
                    seen << "connected to " + deviceData().session.hostName();
                    window->close();
                }
            });
        libraryCleanedUp = true; // the run cleans the library up
        QCOMPARE(runZaxControl({"ZAXcontrol"}), 0);
        QCOMPARE(seen, QStringList(
                           {"preferences with NO-SUCH-MIB, connection state 0, 1 box(es)", "connected to " + address}));
        QVERIFY2(hooks.boxes.value(0).startsWith("SNMP Error: <p>Unable to load SNMP MIB file \"NO-SUCH-MIB\"."),
                 qPrintable(hooks.boxes.join('\n')));
        QCOMPARE(crateSettings().mibFile, QString("VARNOK-CRATE-MIB"));
    }

    void aSearchWhoseProbesCannotBeSentEndsAtOnce()
    {
        {
            QMutexLocker lock(&snmpMutex);
            mibTreeDropped = true;
            shutdown_mib(); // no MIB tree: "sysDescr.0" does not resolve
        }
        injectLoopbackRange();
        RunningComThread thread;
        IPSearchDialog dialog;
        dialog.show();
        dialog.form()->searchButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.searchState, 0, 5000);
        QCOMPARE(dialog.form()->progressBar->value(), 6);
        QCOMPARE(dialog.form()->treeWidget->topLevelItem(0)->childCount(), 0);
    }

    void searchFindsTheCratesOfARange()
    {
        QVERIFY(loadMib(nullptr, "VARNOK-CRATE-MIB"));
        const uint16_t port = portFreeOn("127.0.0.2", "127.0.0.3");
        QVERIFY(port);
        ZaxSimProcess first(simAt("127.0.0.2", port));
        ZaxSimProcess second(simAt("127.0.0.3", port));
        injectLoopbackRange();
        crateSettings().snmpTimeout = 100;
        crateSettings().snmpRetries = 0;
        RunningComThread thread;

        IPSearchDialog dialog;
        Ui::IPSearchDialog* f = dialog.form();
        dialog.search()->probePort = port;
        QCOMPARE(f->treeWidget->topLevelItemCount(), 1); // the interface that is not running is left out
        auto* range = static_cast<IPSearchDialog::DeviceRangeItem*>(f->treeWidget->topLevelItem(0));
        QCOMPARE(range->type(), IPSearchDialog::DeviceRangeItem::itemType);
        QCOMPARE(range->checkState(0), Qt::Checked);
        QCOMPARE(range->toolTip(1), QString("IP range: 127.0.0.1 - 127.0.0.6 (6 possible devices)"));

        dialog.show();
        f->searchButton->click();
        QCOMPARE(dialog.searchState, 1);
        QCOMPARE(f->searchButton->text(), QString("Abort Scan"));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.searchState, 0, 10000);
        QCOMPARE(f->progressBar->value(), 6);
        QStringList found;
        for (int i = 0; i < range->childCount(); ++i)
            found << range->child(i)->text(1);
        found.sort();
        QCOMPARE(found, QStringList({"127.0.0.2", "127.0.0.3"}));
        QVERIFY(range->child(0)->text(2).startsWith("V-AR-NO-K crate controller"));

        // a second scan starts afresh
        f->searchButton->click();
        QCOMPARE(range->childCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.searchState, 0, 10000);
        QCOMPARE(range->childCount(), 2);
        QCOMPARE(f->searchSummary->text(), QString("2 crates answered (6 addresses asked)"));

        range->child(1)->setSelected(true);
        QVERIFY(f->buttonOk->isEnabled());
        QCOMPARE(dialog.selectedAddress(), range->child(1)->text(1));
    }

    void aScanThatFindsNoCrateSaysSo()
    {
        QVERIFY(loadMib(nullptr, "VARNOK-CRATE-MIB"));
        injectLoopbackRange();
        crateSettings().snmpTimeout = 100;
        crateSettings().snmpRetries = 0;
        RunningComThread thread;
        IPSearchDialog dialog;
        Ui::IPSearchDialog* f = dialog.form();
        dialog.search()->probePort = portFreeOn("127.0.0.1", "127.0.0.6"); // nobody listens there
        dialog.show();
        f->searchButton->click();
        QCOMPARE(f->searchSummary->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(dialog.searchState, 0, 10000);
        QCOMPARE(f->searchSummary->text(), QString("No crate answered (6 addresses asked)"));
        QCOMPARE(f->progressBar->text(), QString("6 of 6"));
    }

    void searchAbortAndOkWaitForTheRunningProbes()
    {
        const uint16_t port = portFreeOn("127.0.0.2", "127.0.0.3");
        ZaxSimProcess first(simAt("127.0.0.2", port));
        injectLoopbackRange();
        crateSettings().snmpTimeout = 300;
        crateSettings().snmpRetries = 0;
        RunningComThread thread;

        {
            // abort: the ranges are emptied, the probes under way still end
            IPSearchDialog dialog;
            dialog.search()->probePort = port;
            dialog.show();
            dialog.form()->searchButton->click();
            dialog.form()->searchButton->click();
            QCOMPARE(dialog.searchState, 2);
            QVERIFY(!dialog.form()->searchButton->isEnabled());
            QCOMPARE(dialog.search()->remainingCount(), 0u);
            QTRY_COMPARE_WITH_TIMEOUT(dialog.searchState, 0, 10000);
            QVERIFY(dialog.search()->probes.isEmpty());
        }
        {
            // OK while scanning closes the dialog once the running probes have ended
            IPSearchDialog dialog;
            dialog.search()->probePort = port;
            dialog.show();
            dialog.form()->searchButton->click();
            dialog.accept();
            QCOMPARE(dialog.searchState, 3);
            QVERIFY(dialog.isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10000);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        {
            // Cancel while probes wait for a silent address: closed at once, the cursor restored
            QCOMPARE(first.command("drop on"), std::string("OK"));
            crateSettings().snmpTimeout = 20000;
            IPSearchDialog dialog;
            dialog.search()->probePort = port;
            dialog.show();
            dialog.form()->searchButton->click();
            QVERIFY(QApplication::overrideCursor());
            QVERIFY(!dialog.search()->probes.isEmpty());
            dialog.form()->buttonCancel->click();
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!QApplication::overrideCursor());
            QVERIFY(dialog.search()->probes.isEmpty());
            QCOMPARE(first.command("drop off"), std::string("OK"));
            crateSettings().snmpTimeout = 300;
        }
        {
            // nothing ticked: nothing happens
            IPSearchDialog dialog;
            dialog.form()->treeWidget->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
            dialog.form()->searchButton->click();
            QCOMPARE(dialog.searchState, 0);
        }
    }

    // Numbers typed into the fields reach the crate as typed, in a German and an American
    // locale alike, or are refused as a whole: a comma is a decimal sign and never groups digits,
    // an exponent counts whole, and a key is never dropped so that another number remains.
    void typedNumbersReachTheCrateAsTypedOrNotAtAll()
    {
        struct Typed {
            const char* locale;
            const char* field;  // the widget's object name
            const char* object; // its crate object
            const char* text;
            const char* crate;  // what the crate holds afterwards; nullptr: refused, nothing sent
            const char* reason; // part of the refusal
        };
        const char* min1 = "outputSupervisionMinSenseVoltage_1"; // 0 ... 3.63 V in the crate
        const char* minObject = "outputSupervisionMinSenseVoltage.u1";
        const char* warn = "sensorWarningThreshold_2";
        const char* warnObject = "sensorWarningThreshold.temp3";
        const char* fanMin = "FanMinSpeed"; // 1000 ... 5400 in the crate
        const char* fanObject = "fanMinSpeed.0";
        const Typed cases[] = {
            {"en_US", min1, minObject, "2,5", "2.5", nullptr},
            {"en_US", min1, minObject, "3.1", "3.1", nullptr},
            {"en_US", min1, minObject, "1,000.5", nullptr, "1,000.5"},
            {"en_US", min1, minObject, "2.555", nullptr, "2 decimals"},
            {"en_US", fanMin, fanObject, "1e3", "1000", nullptr},
            {"en_US", fanMin, fanObject, "1,5E3", "1500", nullptr},
            {"en_US", warn, warnObject, "4e1", "40", nullptr},
            {"en_US", warn, warnObject, "2,5", nullptr, "whole number"},
            {"en_US", warn, warnObject, "1e3", nullptr, "0 ... 127"},
            {"en_US", warn, warnObject, "4x5", nullptr, "4x5"},
            {"de_DE", min1, minObject, "2.4", "2.4", nullptr},
            {"de_DE", min1, minObject, "2,6", "2.6", nullptr},
            {"de_DE", min1, minObject, "1.000,5", nullptr, "1.000,5"},
            {"de_DE", fanMin, fanObject, "1,1e3", "1100", nullptr},
            {"de_DE", fanMin, fanObject, "2E3", "2000", nullptr},
            {"de_DE", warn, warnObject, "5e1", "50", nullptr},
            {"de_DE", warn, warnObject, "0,5e2", "50", nullptr}, // the same value again: nothing to send
        };
        const QLocale before;
        int accepted = 0;
        for (const char* locale : {"en_US", "de_DE"}) {
            QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
            connected.reset();
            Connected& c = crateWindow();
            Ui::MainWindow* ui = c.ui();
            QTRY_VERIFY_WITH_TIMEOUT(ui->FanMaxSpeed->hasDeviceValue(), 15000); // the last configuration object
            c.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&c.window));
            for (const Typed& t : cases) {
                if (QByteArray(t.locale) != locale)
                    continue;
                const QString row = QStringLiteral("%1: %2 into %3").arg(locale, t.text, t.field);
                auto* field = c.window.findChild<DoubleDeviceCacheWidget*>(t.field);
                QVERIFY2(field, qPrintable(row));
                for (int i = 0; i < ui->tabWidget->count(); ++i)
                    if (ui->tabWidget->widget(i)->isAncestorOf(field))
                        ui->tabWidget->setCurrentIndex(i);
                ui->tabWidget->setFocus();
                field->setFocus();
                QTRY_VERIFY(field->hasFocus());
                const int sets = counter().setRequests();
                const QString held = QString::fromStdString(crate().command(std::string("get ") + t.object));
                QTest::keyClicks(field, t.text);
                QTest::keyClick(field, Qt::Key_Return);
                if (t.crate) {
                    const bool sent = held != QLatin1String(t.crate);
                    accepted += sent;
                    QTRY_COMPARE_WITH_TIMEOUT(counter().setRequests(), sets + (sent ? 1 : 0), 5000);
                    QTRY_VERIFY_WITH_TIMEOUT(!field->isPending(), 5000);
                    QCOMPARE(QString::fromStdString(crate().command(std::string("get ") + t.object)), QString(t.crate));
                    QVERIFY2(!field->isEditing(), qPrintable(row));
                } else {
                    // still being edited, with the text as typed and the reason
                    QVERIFY2(field->isEditing(), qPrintable(row));
                    QVERIFY2(field->findChild<QLineEdit*>()->text().contains(QString::fromLatin1(t.text)),
                             qPrintable(row + ": " + field->findChild<QLineEdit*>()->text()));
                    QVERIFY2(field->toolTip().contains(QString::fromLatin1(t.reason)) &&
                                 field->toolTip().contains(QStringLiteral("nothing is written")),
                             qPrintable(row + ": " + field->toolTip()));
                    QTest::keyClick(field, Qt::Key_Escape);
                    QVERIFY(!field->isEditing());
                    QCOMPARE(counter().setRequests(), sets);
                    QCOMPARE(QString::fromStdString(crate().command(std::string("get ") + t.object)), held);
                }
            }
            ui->tabWidget->setFocus();
        }
        QLocale::setDefault(before);
        // nothing more went out later either
        QVERIFY(letPollsPass(counter()));
        QCOMPARE(counter().setRequests(), accepted);
    }

    // The fixed address is a dotted quad of 0 ... 255 or refused as typed; no key is dropped to
    // leave another address behind.
    void aTypedAddressIsWrittenWholeOrRefused()
    {
        Connected& c = crateWindow();
        Ui::MainWindow* ui = c.ui();
        QLineEdit* edit = ui->ipStaticAddress;
        QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QString("0.0.0.0"), 15000);
        ui->tabWidget->setCurrentWidget(ui->tab_Network);
        c.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.window));
        const struct {
            const char* text;
            const char* crate; // nullptr: refused
        } cases[] = {
            {"10.0.0.256", nullptr}, {"10.0.0.2a5", nullptr}, {"10.0.0", nullptr},
            {"10.0.0.1.5", nullptr}, {"010.0.0.1", nullptr},  {"10.0.0.25", "10.0.0.25"},
        };
        int accepted = 0;
        for (const auto& t : cases) {
            edit->setFocus();
            QTRY_VERIFY(edit->hasFocus());
            edit->selectAll();
            const int sets = counter().setRequests();
            const QString held = QString::fromStdString(crate().command("get ipStaticAddress.0"));
            QTest::keyClicks(edit, t.text);
            QTest::keyClick(edit, Qt::Key_Return);
            if (t.crate) {
                ++accepted;
                QTRY_COMPARE_WITH_TIMEOUT(counter().setRequests(), sets + 1, 5000);
                QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(crate().command("get ipStaticAddress.0")),
                                          QString(t.crate), 5000);
                continue;
            }
            // kept as typed for correcting, and said why
            QCOMPARE(edit->text(), QString(t.text));
            QVERIFY2(edit->toolTip().contains(QStringLiteral("\"%1\"").arg(t.text)) &&
                         edit->toolTip().contains("0 ... 255"),
                     qPrintable(edit->toolTip()));
            // leaving the field drops it: the crate's address is shown again
            ui->macAddress->setFocus();
            QTRY_VERIFY(!edit->hasFocus());
            QCOMPARE(edit->text(), held);
            QVERIFY(c.window.statusBar()->currentMessage().contains(QString::fromLatin1(t.text)) ||
                    c.window.statusBar()->toolTip().contains(QString::fromLatin1(t.text)));
            QCOMPARE(counter().setRequests(), sets);
        }
        QVERIFY(letPollsPass(counter()));
        QCOMPARE(counter().setRequests(), accepted);
    }

    // A status text longer than its field shows its beginning, the state that matters; the whole
    // text is the field's tool tip.
    void aLongStatusTextShowsItsBeginningAndWholeAsToolTip()
    {
        // Output 6 switches itself off when its sense voltage is below the minimum.
        const QString nominal = QString::fromStdString(crate().command("get outputVoltage.u6"));
        const double above = std::round(nominal.toDouble() * 105) / 100;
        QCOMPARE(crate().command("set outputSupervisionBehavior.u6 1"), std::string("OK"));
        QCOMPARE(crate().command("set outputSupervisionMinSenseVoltage.u6 " + QString::number(above).toStdString()),
                 std::string("OK"));
        Connected& c = crateWindow();
        QLineEdit* status = c.window.findChild<QLineEdit*>("outputStatus_6");
        QVERIFY(status);
        const QString text = "OFF, Voltage too low";
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), text, 15000);
        QCoreApplication::processEvents();
        QVERIFY2(QFontMetrics(status->font()).horizontalAdvance(text) > status->contentsRect().width(),
                 "the text fits its field: nothing to show here");
        QCOMPARE(status->cursorPosition(), 0);
        const QRect cursor = status->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY2(cursor.left() < status->contentsRect().left() + 8, qPrintable(QString::number(cursor.left())));
        QCOMPARE(status->toolTip(), text);
        // the system status likewise (the crate adds the output failure of output 6)
        QCOMPARE(crate().command("set sysStatus.0 " + std::to_string(0x1 | 0x4 | 0x8 | 0x800)), "OK");
        QLineEdit* system = c.ui()->systemStatus;
        const QString systemText = "ON, LOCAL, Input Failure, Output Failure, Supply 1 Failure";
        QTRY_COMPARE_WITH_TIMEOUT(system->text(), systemText, 15000);
        QCOMPARE(system->cursorPosition(), 0);
        QCOMPARE(system->toolTip(), systemText);
    }

    void interfaceRanges()
    {
        struct Case {
            const char* address;
            const char* netmask;
            const char* first;
            const char* last;
        };
        const Case cases[] = {
            {"192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.1.254"},
            {"10.1.2.3", "255.255.255.255", "10.1.2.3", "10.1.2.3"},
            {"172.16.5.9", "255.255.255.252", "172.16.5.9", "172.16.5.10"},
        };
        for (const Case& c : cases) {
            quint32 first, last;
            IPSearchDialog::hostRange(QHostAddress(c.address).toIPv4Address(), QHostAddress(c.netmask).toIPv4Address(),
                                      &first, &last);
            QCOMPARE(QHostAddress(first).toString(), QString(c.first));
            QCOMPARE(QHostAddress(last).toString(), QString(c.last));
        }
        // loopback: one possible device, not ticked
        setInterfaceSource([] {
            LocalInterface lo;
            lo.humanName = "lo";
            lo.running = true;
            lo.loopback = true;
            InterfaceAddress v6;
            v6.text = "::1";
            InterfaceAddress v4;
            v4.ipv4 = true;
            v4.ip = QHostAddress("127.0.0.1").toIPv4Address();
            v4.netmask = QHostAddress("255.0.0.0").toIPv4Address();
            v4.text = "127.0.0.1";
            lo.addresses << v4 << v6;
            return QList<LocalInterface>{lo};
        });
        IPSearchDialog dialog;
        QTreeWidgetItem* item = dialog.form()->treeWidget->topLevelItem(0);
        QCOMPARE(item->checkState(0), Qt::Unchecked);
        QCOMPARE(item->text(2), QString("lo (127.0.0.1)"));
        QCOMPARE(item->toolTip(0), QString("IP 127.0.0.1 (One possible device)"));
    }
};

QTEST_MAIN(CrateGuiTest)
#include "CrateGuiTest.moc"
