#include "crategui/MainWindow.h"

#include "base/DebugLog.h"
#include "crategui/AddressField.h"
#include "crategui/IntegerDeviceCacheWidget.h"
#include "crategui/PreferencesDialog.h"
#include "crategui/WidgetBinding.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"
#include "ui_MainWindow.h"
#include "ui_PreferencesDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSettings>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <QSlider>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QWindow>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/version.h>

#include <algorithm>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

namespace
{

MainWindow* theMainWindow = nullptr;

template <typename T, int N> QList<DeviceCacheObject*> objectList(T (&objects)[N], int count = N)
{
    QList<DeviceCacheObject*> list;
    for (int i = 0; i < count && i < N; ++i)
        list << &objects[i];
    return list;
}

} // namespace

MainWindow* mainWindow()
{
    return theMainWindow;
}

QString netSnmpBuildVersion()
{
    return QStringLiteral(PACKAGE_VERSION);
}

QString netSnmpRunningVersion()
{
    return QString::fromLatin1(netsnmp_get_version());
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>())
{
    theMainWindow = this;
    // The form connects the slots named on_<object name>_<signal name> by name: the form's names
    // are how its menu actions and fields reach their slots.
    ui->setupUi(this);
    addressField = new AddressField(ui->ipStaticAddress);
    loadSettings();
    const CrateSettings& settings = crateSettings();
    setLogFile(settings.debugLogEnable ? settings.debugLogFileName : QString());
    debugLog(6, "Starting ZAXcontrol %s linked against Net-SNMP %s, using netsnmp.dll %s", zaxcontrolVersion,
             netSnmpBuildVersion().toLatin1().constData(), netSnmpRunningVersion().toLatin1().constData());

    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(&deviceData(), &DeviceDataBase::error, this, &MainWindow::on_communicationMessage);

    bindWidgets();

    ui->snmpCommunityName_4->hide();
    ui->snmpCommunityName_5->hide();
    ui->label_snmpCommunityName_4->hide();
    ui->label_snmpCommunityName_5->hide();
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tab_System));
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tab_DigitalIO));
}

MainWindow::~MainWindow()
{
    if (theMainWindow == this)
        theMainWindow = nullptr;
    // A field that loses the focus while the window goes away may still end an edit; the crate's
    // objects outlive the window and must not call into it any more.
    DeviceData& crate = deviceData();
    for (DeviceCacheObject* object : crate.objects())
        object->disconnect(this);
    crate.disconnect(this);
}

void MainWindow::followComThread(ComThread* thread)
{
    connect(thread, &ComThread::newWindowTitle, this, &QWidget::setWindowTitle);
    connect(thread, &ComThread::showMessage, statusBar(), &QStatusBar::showMessage);
}

void MainWindow::bindWidgets()
{
    // The integer fields that only show their object.
    auto show = [](IntegerData& object, IntegerDeviceCacheWidget* field) {
        connect(&object, qOverload<int>(&DeviceCacheObject::valueChanged), field,
                qOverload<int>(&IntegerDeviceCacheWidget::setValue));
    };
    DeviceData& crate = deviceData();
    DeviceData::Output& output = crate.output;
    DeviceData::Sensor& sensor = crate.sensor;
    DeviceData::Fan& fan = crate.fan;

    DeviceData::connectSnmpObjects("outputMeasurementSenseVoltage", this,
                                   objectList(output.outputMeasurementSenseVoltage), BindingVariant::FloatingPoint);
    DeviceData::connectSnmpObjects("outputStatus", this, objectList(output.outputStatus), BindingVariant::Text);
    DeviceData::connectSnmpObjects("OutputSupervisionBehavior", this, objectList(output.outputSupervisionBehavior),
                                   BindingVariant::SupervisionBehavior);
    DeviceData::connectSnmpObjects("outputSupervisionMinSenseVoltage", this,
                                   objectList(output.outputSupervisionMinSenseVoltage), BindingVariant::FloatingPoint);
    DeviceData::connectSnmpObjects("outputSupervisionMaxSenseVoltage", this,
                                   objectList(output.outputSupervisionMaxSenseVoltage), BindingVariant::FloatingPoint);

    // The temperatures are only shown.
    for (int i = 0; i < 8; ++i)
        if (auto* field = findChild<IntegerDeviceCacheWidget*>(QStringLiteral("sensorTemperature_%1").arg(i)))
            show(sensor.sensorTemperature[i], field);
    DeviceData::connectSnmpObjects("sensorWarningThreshold", this, objectList(sensor.sensorWarningThreshold),
                                   BindingVariant::Integer);
    DeviceData::connectSnmpObjects("sensorAlarmThreshold", this, objectList(sensor.sensorAlarmThreshold),
                                   BindingVariant::Integer);
    DeviceData::connectSnmpObjects("sensorFailureThreshold", this, objectList(sensor.sensorFailureThreshold),
                                   BindingVariant::Integer);

    // The nominal speed is written through on_FanNominalSpeed_valueEdited.
    show(fan.fanNominalSpeed, ui->FanNominalSpeed);
    show(fan.fanAverageSpeed, ui->FanAverageSpeed);
    show(fan.fanNumberOfFans, ui->FanNumberOfFans);
    DeviceData::connectSnmpObjects("FanSpeed", this, objectList(fan.fanSpeed), BindingVariant::Integer);
    show(fan.fanMinSpeed, ui->FanMinSpeed);
    bindFieldWrites(ui->FanMinSpeed, &fan.fanMinSpeed);
    show(fan.fanMaxSpeed, ui->FanMaxSpeed);
    bindFieldWrites(ui->FanMaxSpeed, &fan.fanMaxSpeed);
    show(fan.fanConfigMinSpeed, ui->FanConfigMinSpeed);
    show(fan.fanConfigMaxSpeed, ui->FanConfigMaxSpeed);

    bindText(ui->systemStatus, &crate.sysStatus);
    bindText(ui->ipDynamicAddress, &crate.ipDynamicAddress);
    // The crate's address replaces the text unless the user is changing it.
    connect(&crate.ipStaticAddress, qOverload<QString>(&DeviceCacheObject::valueChanged), addressField,
            &AddressField::showCrateAddress);
    bindText(ui->macAddress, &crate.macAddress);
    DeviceData::connectSnmpObjects("snmpCommunityName", this, objectList(crate.snmpCommunityName),
                                   BindingVariant::Text);
    bindSpeedSlider();
    reportWriteFailures();

    // The widgets bound above by hand grey out as well when their values stop updating.
    for (int i = 0; i < 8; ++i)
        if (QObject* widget = findChild<QObject*>(QStringLiteral("sensorTemperature_%1").arg(i)))
            bindStale(widget, &sensor.sensorTemperature[i]);
    bindStale(ui->FanNominalSpeed, &fan.fanNominalSpeed);
    // The average is the window's own, from the fan speeds: stale while any of them is.
    for (FanSpeedData& speed : fan.fanSpeed)
        connect(&speed, &DeviceCacheObject::staleChanged, ui->FanAverageSpeed, [this] {
            bool any = false;
            for (const FanSpeedData& each : deviceData().fan.fanSpeed)
                any = any || each.isStale();
            ui->FanAverageSpeed->setStale(any);
        });
    bindStale(ui->FanMinSpeed, &fan.fanMinSpeed);
    bindStale(ui->FanMaxSpeed, &fan.fanMaxSpeed);
    // Read once at connection; stale only when that read timed out.
    bindStale(ui->FanNumberOfFans, &fan.fanNumberOfFans);
    bindStale(ui->FanConfigMinSpeed, &fan.fanConfigMinSpeed);
    bindStale(ui->FanConfigMaxSpeed, &fan.fanConfigMaxSpeed);
    bindStale(ui->systemStatus, &crate.sysStatus);
    bindStale(ui->ipDynamicAddress, &crate.ipDynamicAddress);
    bindStale(ui->ipStaticAddress, &crate.ipStaticAddress);
    bindStale(ui->macAddress, &crate.macAddress);

    // The window says so while the crate does not answer.
    notAnswering = new QLabel(tr("The crate does not answer"), this);
    notAnswering->setObjectName("crateNotAnswering");
    notAnswering->setStyleSheet("color: rgb(200, 0, 0); font: bold;");
    notAnswering->hide();
    statusBar()->addPermanentWidget(notAnswering);
    connect(&crate, &DeviceDataBase::answeringChanged, notAnswering,
            [this](bool answering) { notAnswering->setVisible(!answering); });
}

void MainWindow::bindSpeedSlider()
{
    QSlider* slider = ui->horizontalSlider;
    IntegerDeviceCacheWidget* field = ui->FanNominalSpeed;
    IntegerData& nominal = deviceData().fan.fanNominalSpeed;
    field->setWriteConfirmation(true);
    // Shown, never sent back; every poll announces the speed, and while the user drags the
    // handle it stays where the user has it.
    connect(&nominal, qOverload<int>(&DeviceCacheObject::valueChanged), slider, [slider](int v) {
        if (slider->isSliderDown())
            return;
        const QSignalBlocker quiet(slider);
        slider->setValue(v);
    });
    connect(&nominal, &DeviceCacheObject::writeFinished, slider, [slider, field] {
        if (!field->hasDeviceValue() || slider->isSliderDown())
            return;
        const QSignalBlocker quiet(slider);
        slider->setValue(static_cast<int>(field->lastDeviceValue()));
    });
    // Dragging and letting go chooses a speed; a step by click, key or wheel proposes one in the
    // field, where Enter confirms it.
    connect(slider, &QSlider::sliderReleased, field, [slider, field] { field->submit(slider->sliderPosition()); });
    connect(slider, &QAbstractSlider::actionTriggered, field, [slider, field](int action) {
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
            return;
        const int proposed = slider->sliderPosition();
        slider->setSliderPosition(slider->value());
        field->beginEdit(proposed);
    });
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->installEventFilter(this);
    connect(field, qOverload<int>(&IntegerDeviceCacheWidget::valueEdited), slider, [slider](int v) {
        const QSignalBlocker quiet(slider);
        slider->setValue(v);
    });
}

void MainWindow::reportWriteFailures()
{
    auto report = [this](DeviceCacheObject* object) {
        connect(object, &DeviceCacheObject::writeFinished, this, [this](bool ok, const QString& message) {
            if (!ok && !message.isEmpty())
                statusBar()->showMessage(message, 10000);
        });
    };
    DeviceData& crate = deviceData();
    for (DeviceCacheObject* object : crate.objects())
        if (object != &crate.fan.fanNominalSpeed) // the nominal speed has messages of its own
            report(object);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Without the focus the wheel over the slider scrolls nothing and chooses nothing.
    if (watched == ui->horizontalSlider && event->type() == QEvent::Wheel && !ui->horizontalSlider->hasFocus()) {
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() != QEvent::StatusTip)
        return QMainWindow::event(event);
    // The room the status bar gives a message: up to its size grip or its first permanent widget
    // shown (as it draws the message).
    QStatusBar* bar = statusBar();
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    int right = bar->width() - 12;
    for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && (child == notAnswering || qobject_cast<QSizeGrip*>(child)))
            right = std::min(right, child->x() - 2);
    const int room = right - 6;
    const QFontMetrics metrics(bar->font());
    const bool fits = metrics.horizontalAdvance(tip) <= room;
    bar->showMessage(fits ? tip : metrics.elidedText(tip, Qt::ElideRight, room));
    bar->setToolTip(fits ? QString() : tip);
    return true;
}

void MainWindow::on_actionAbout_triggered()
{
    QMessageBox::about(
        this, tr("About ZAXcontrol"),
        tr("<h2>ZAXcontrol %1</h2>"
           "<p>Compiled against <a href=\"http://www.net-snmp.org\">Net-SNMP</a> %2, using netsnmp.dll %3.</p>"
           "<p>Utillity to control, monitor and configure V-AR-NO-K power supply and crate systems.</p>"
           "<p>Made by V-AR-NO-K.</p>")
            .arg(QString::fromLatin1(zaxcontrolVersion), netSnmpBuildVersion(), netSnmpRunningVersion()));
}

void MainWindow::on_actionFirmwareUpdate_triggered()
{
    statusBar()->showMessage(tr("Firmware Update not implemented"), 5000);
}

// The commands are sent without waiting: the window stays usable, and the status bar tells how
// the write ended (the failures through reportWriteFailures).
void MainWindow::on_actionSwitchSystemOn_triggered()
{
    statusBar()->showMessage(tr("Switching system ON"), 1000);
    deviceData().sysMainSwitch.requestWrite(QVariant(1));
}

void MainWindow::on_actionSwitchSystemOff_triggered()
{
    statusBar()->showMessage(tr("Switching system OFF"), 1000);
    deviceData().sysMainSwitch.requestWrite(QVariant(0));
}

void MainWindow::on_actionGenerateBusReset_triggered()
{
    deviceData().sysVmeSysReset.requestWrite(QVariant(1));
    statusBar()->showMessage(tr("Generating system bus reset"), 1000);
}

void MainWindow::on_FanNominalSpeed_valueEdited(int v)
{
    IntegerData& nominal = deviceData().fan.fanNominalSpeed;
    auto* once = new QObject(this);
    connect(&nominal, &DeviceCacheObject::writeFinished, once, [this, once, v, &nominal](bool ok, const QString& why) {
        once->deleteLater();
        QObject::disconnect(once, nullptr, nullptr, nullptr);
        if (ok) {
            statusBar()->showMessage(tr("Nominal fan speed \"%1\" written to device").arg(v), 1000);
            return;
        }
        const QVariant s = nominal.value();
        QString message = tr("Nominal fan speed not accepted by device, restored to \"%1\"")
                              .arg(s.isValid() ? QString::number(s.toInt()) : tr("unknown"));
        if (!why.isEmpty())
            message += QStringLiteral(" (%1)").arg(why);
        statusBar()->showMessage(message, 10000);
    });
    connect(&nominal, &DeviceCacheObject::writeFinished, ui->FanNominalSpeed, &DoubleDeviceCacheWidget::writeFinished,
            Qt::UniqueConnection);
    nominal.requestWrite(QVariant(v));
}

void MainWindow::on_ipStaticAddress_editingFinished()
{
    const QString text = ui->ipStaticAddress->text();
    QHostAddress parsed;
    quint32 a = 0;
    if (parsed.setAddress(text) && parsed.protocol() == QAbstractSocket::IPv4Protocol)
        a = parsed.toIPv4Address();
    IpAddressData& address = deviceData().ipStaticAddress;
    const QVariant cached = address.value();
    if (cached.isValid() && a == cached.toUInt())
        return;
    auto* once = new QObject(this);
    connect(&address, &DeviceCacheObject::writeFinished, once, [this, once, text, &address](bool ok) {
        once->deleteLater();
        QObject::disconnect(once, nullptr, nullptr, nullptr);
        if (ok) {
            statusBar()->showMessage(tr("IP \"%1\" written to device").arg(text), 1000);
            return;
        }
        // The crate keeps its address: show it again.
        addressField->restoreCrateAddress();
    });
    address.requestWrite(QVariant(a));
}

void MainWindow::on_communicationMessage(QString message)
{
    setWindowTitle(message);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveSettings();
    event->accept();
}

// --- settings and preferences ---

namespace
{

const char* organisationName = "V-AR-NO-K";
const char* applicationName = "ZAXcontrol";

QStringList comboItems(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The combo box's text, put first into its list, which becomes `history`.
QString takeChoice(QComboBox* combo, QStringList* history)
{
    const QString chosen = combo->currentText();
    const QStringList items = pushHistory(comboItems(combo), chosen);
    combo->clear();
    combo->addItems(items);
    *history = items;
    return chosen;
}

// The store holds community names: it is created readable by its owner only, before the first
// value is written into it, and later writes keep the permissions of the existing file.
void makeStorePrivate(const QString& path)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile file(path);
    if (!file.exists()) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QSettings* openSettings(QObject* parent)
{
    QCoreApplication::setOrganizationName(organisationName);
    QCoreApplication::setApplicationName(applicationName);
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, organisationName, applicationName, parent);
}

namespace
{

// Every setting with its key in the store: `visit(key, value, fallback)`, the fallback being the
// setting of `fallbacks`.
template <typename Visit> void eachSetting(CrateSettings& s, const CrateSettings& fallbacks, Visit visit)
{
    const CrateSettings& f = fallbacks;
    visit("ipAddress", s.ipAddress, f.ipAddress);
    visit("History/ipAddress", s.ipAddressHistory, f.ipAddressHistory);
    visit("snmpReadCommunity", s.snmpReadCommunity, f.snmpReadCommunity);
    visit("snmpWriteCommunity", s.snmpWriteCommunity, f.snmpWriteCommunity);
    visit("snmpTimeout", s.snmpTimeout, f.snmpTimeout);
    visit("snmpRetries", s.snmpRetries, f.snmpRetries);
    visit("snmpMaxVarBindings", s.snmpMaxVarBindings, f.snmpMaxVarBindings);
    visit("mibFile", s.mibFile, f.mibFile);
    visit("History/mibFile", s.mibFileHistory, f.mibFileHistory);
    visit("debugLogEnable", s.debugLogEnable, f.debugLogEnable);
    visit("debugLogFileName", s.debugLogFileName, f.debugLogFileName);
}

} // namespace

void MainWindow::loadSettings()
{
    std::unique_ptr<QSettings> store(openSettings(nullptr));
    restoreGeometry(store->value("geometry").toByteArray());
    const CrateSettings defaults;
    QMutexLocker lock(&snmpMutex);
    eachSetting(crateSettings(), defaults, [&store](const char* key, auto& value, const auto& fallback) {
        using Type = std::decay_t<decltype(value)>;
        // The numbers are kept unsigned.
        if constexpr (std::is_same_v<Type, int>)
            value = static_cast<int>(store->value(key, fallback).toUInt());
        else if constexpr (std::is_same_v<Type, QStringList>)
            value = store->value(key, fallback).toStringList();
        else
            value = store->value(key, fallback).template value<Type>();
    });
}

void MainWindow::saveSettings()
{
    std::unique_ptr<QSettings> store(openSettings(nullptr));
    makeStorePrivate(store->fileName());
    store->setValue("geometry", saveGeometry());
    CrateSettings& s = crateSettings();
    eachSetting(s, s, [&store](const char* key, const auto& value, const auto&) {
        using Type = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Type, int>) {
            store->setValue(key, static_cast<uint>(value));
        } else if constexpr (std::is_same_v<Type, QStringList>) {
            // An empty list would be stored as an invalid value.
            if (value.isEmpty())
                store->remove(key);
            else
                store->setValue(key, value);
        } else {
            store->setValue(key, value);
        }
    });
    store->sync();
    makeStorePrivate(store->fileName());
}

int MainWindow::on_actionPreferences_triggered()
{
    CrateSettings& s = crateSettings();
    // At the first start the window has only just been shown, and the window manager places it
    // when it maps it: a dialog centred over it before then opens somewhere else.
    if (isVisible() && windowHandle() && !windowHandle()->isExposed()) {
        QElapsedTimer waited;
        waited.start();
        while (!windowHandle()->isExposed() && waited.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    PreferencesDialog dialog(this);
    Ui::PreferencesDialog* f = dialog.form();
    f->ipAddress->addItems(s.ipAddressHistory);
    f->ipAddress->setEditText(s.ipAddress);
    f->snmpTimeout->setValue(s.snmpTimeout);
    f->snmpRetries->setValue(s.snmpRetries);
    f->snmpMaxVarBindings->setValue(s.snmpMaxVarBindings);
    f->snmpReadCommunity->setText(s.snmpReadCommunity);
    f->snmpWriteCommunity->setText(s.snmpWriteCommunity);
    f->mibFile->addItems(s.mibFileHistory);
    f->mibFile->setEditText(s.mibFile);
    f->debugLogEnable->setChecked(s.debugLogEnable);
    f->debugLogFileName->setText(s.debugLogFileName);
    dialog.on_ipAddress_textChanged(s.ipAddress); // an empty or unusable address keeps OK disabled
    {
        std::unique_ptr<QSettings> store(openSettings(nullptr));
        f->preferencesFileName->setText(QDir::toNativeSeparators(store->fileName()));
    }

    bool wasConnected;
    {
        QMutexLocker lock(&snmpMutex);
        wasConnected = deviceData().closeConnection() > 0;
    }

    int result = 0;
    if (dialog.exec() == QDialog::Accepted) {
        QMutexLocker lock(&snmpMutex);
        s.ipAddress = takeChoice(f->ipAddress, &s.ipAddressHistory);
        s.snmpTimeout = f->snmpTimeout->value();
        s.snmpRetries = f->snmpRetries->value();
        s.snmpReadCommunity = f->snmpReadCommunity->text();
        s.snmpWriteCommunity = f->snmpWriteCommunity->text();
        s.snmpMaxVarBindings = f->snmpMaxVarBindings->value();
        s.mibFile = takeChoice(f->mibFile, &s.mibFileHistory);
        s.debugLogEnable = f->debugLogEnable->isChecked();
        s.debugLogFileName = f->debugLogFileName->text();
        result = 1;
    }
    setLogFile(s.debugLogEnable ? s.debugLogFileName : QString());

    // An accepted address is connected to once the program runs, open before or not (a start
    // with an address that failed to open leaves the connection closed).
    if (wasConnected || (result == 1 && connectOnAccept)) {
        QMutexLocker lock(&snmpMutex);
        loadMib(this, s.mibFile.toLocal8Bit());
        deviceData().session.open(s.ipAddress, s.snmpTimeout, s.snmpRetries);
        deviceData().registerObjects();
    }
    return result;
}
