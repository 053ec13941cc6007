#include "crategui/DoubleDeviceCacheWidget.h"

#include "base/DebugLog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStatusTipEvent>

namespace
{

const char* focusStyle = "border: 2px solid black;";
const char* editingStyle = "border: 2px solid black;background: yellow;font: bold;";

QString idleStatusText()
{
    return QCoreApplication::translate("DoubleDeviceCacheWidget", "To change this value type any text");
}

QString editingStatusText()
{
    return QCoreApplication::translate("DoubleDeviceCacheWidget",
                                       "Edit the value. ENTER key or selection of another item: write the new "
                                       "value to the device. ESC key: cancel the operation.");
}

bool quietEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Paint:
    case QEvent::WindowDeactivate:
    case QEvent::PolishRequest:
    case QEvent::ToolTip:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::DynamicPropertyChange: return true;
    default: return false;
    }
}

} // namespace

DoubleDeviceCacheWidget::DoubleDeviceCacheWidget(QWidget* parent) : QDoubleSpinBox(parent) {}

QString DoubleDeviceCacheWidget::noValueText() const
{
    return QString::fromUtf8("\u00bf ?");
}

void DoubleDeviceCacheWidget::setValue(double val)
{
    deviceValue = val;
    hasValue = true;
    if (!editing)
        QDoubleSpinBox::setValue(val);
}

void DoubleDeviceCacheWidget::cancelEdit()
{
    if (hasValue) {
        QDoubleSpinBox::setValue(deviceValue);
    } else {
        // Showing the unchanged value again brings back the no-value text.
        QDoubleSpinBox::setValue(value());
        selectAll();
    }
}

void DoubleDeviceCacheWidget::on_textEdited(const QString& text)
{
    debugLog(7, "%s: \"%s\"", "DoubleDeviceCacheWidget::on_textEdited", text.toLocal8Bit().constData());
    if (editing)
        return;
    editing = true;
    showStatusText(editingStatusText());
    setStyleSheet(editingStyle);
}

bool DoubleDeviceCacheWidget::event(QEvent* event)
{
    if (!quietEvent(event->type()))
        debugLog(7, "%s:QEvent Type %d", "DoubleDeviceCacheWidget::event", static_cast<int>(event->type()));
    return QDoubleSpinBox::event(event);
}

bool DoubleDeviceCacheWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        debugLog(7, "%s: \"%s\":%d", "DoubleDeviceCacheWidget::eventFilter",
                 watched->objectName().toLocal8Bit().constData(), static_cast<int>(event->type()));
    if (!editing) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            // Until the user types, clicks and drags leave the selection alone.
            event->accept();
            return true;
        default: break;
        }
    }
    return QDoubleSpinBox::eventFilter(watched, event);
}

void DoubleDeviceCacheWidget::mousePressEvent(QMouseEvent* event)
{
    debugLog(7, "%s:QEvent Type %d", "DoubleDeviceCacheWidget::mousePressEvent", static_cast<int>(event->type()));
    QDoubleSpinBox::mousePressEvent(event);
}

void DoubleDeviceCacheWidget::keyPressEvent(QKeyEvent* event)
{
    debugLog(7, "%s:key 0x%X, text \"%s\"", "DoubleDeviceCacheWidget::keyPressEvent", event->key(),
             event->text().toLocal8Bit().constData());
    switch (event->key()) {
    case Qt::Key_Escape:
        if (editing) {
            editing = false;
            cancelEdit();
            setStyleSheet(focusStyle);
            showStatusText(idleStatusText());
        }
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: return; // no stepping by keyboard
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (editing)
            QDoubleSpinBox::keyPressEvent(event);
        return;
    default: QDoubleSpinBox::keyPressEvent(event);
    }
}

void DoubleDeviceCacheWidget::focusInEvent(QFocusEvent* event)
{
    debugLog(7, "DoubleDeviceCacheWidget::focusInEvent");
    QDoubleSpinBox::focusInEvent(event);
    savedStyleSheet = styleSheet();
    setStyleSheet(focusStyle);
    showStatusText(idleStatusText());
    connect(lineEdit(), &QLineEdit::textEdited, this, &DoubleDeviceCacheWidget::on_textEdited, Qt::UniqueConnection);
    lineEdit()->installEventFilter(this);
    selectAll();
}

void DoubleDeviceCacheWidget::focusOutEvent(QFocusEvent* event)
{
    debugLog(7, "DoubleDeviceCacheWidget::focusOutEvent");
    QDoubleSpinBox::focusOutEvent(event);
    setStyleSheet(savedStyleSheet);
    setStatusTip(QString());
    disconnect(lineEdit(), &QLineEdit::textEdited, this, &DoubleDeviceCacheWidget::on_textEdited);
    lineEdit()->removeEventFilter(this);
    showStatusText(QString());
    editing = false;
}

QValidator::State DoubleDeviceCacheWidget::validate(QString& text, int& pos) const
{
    debugLog(7, "%s: \"%s\":%d", "DoubleDeviceCacheWidget::validate", text.toLocal8Bit().constData(), pos);
    return QDoubleSpinBox::validate(text, pos);
}

double DoubleDeviceCacheWidget::valueFromText(const QString& text) const
{
    debugLog(7, "%s: \"%s\"", "DoubleDeviceCacheWidget::valueFromText", text.toLocal8Bit().constData());
    return QDoubleSpinBox::valueFromText(text);
}

QString DoubleDeviceCacheWidget::textFromValue(double value) const
{
    debugLog(7, "%s: %f", "DoubleDeviceCacheWidget::textFromValue", value);
    if (!hasValue)
        return noValueText();
    return QDoubleSpinBox::textFromValue(value);
}

void DoubleDeviceCacheWidget::showStatusText(const QString& text)
{
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(this, &tip);
}
