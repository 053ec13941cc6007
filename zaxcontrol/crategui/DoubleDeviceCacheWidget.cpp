#include "crategui/DoubleDeviceCacheWidget.h"

#include "base/DebugLog.h"
#include "base/TypedNumber.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWheelEvent>

#include <algorithm>

namespace
{

const char* focusStyle = "border: 2px solid black;";
const char* editingStyle = "border: 2px solid black;background: yellow;font: bold;";
// Sent and not answered yet.
const char* pendingFocusStyle = "border: 2px solid black;background: rgb(215, 215, 215);font: italic;";
const char* pendingStyle = "background: rgb(215, 215, 215);font: italic;";

// The colours of the device value: stale (its request timed out) and outside the field's range.
const char* staleColour = "color: rgb(150, 150, 150);";
const char* outOfRangeColour = "color: rgb(200, 0, 0);";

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

DoubleDeviceCacheWidget::DoubleDeviceCacheWidget(QWidget* parent) : QDoubleSpinBox(parent)
{
    // The wheel reaches a field only once the user has given it the focus.
    setFocusPolicy(Qt::StrongFocus);
}

QString DoubleDeviceCacheWidget::noValueText() const
{
    return QString::fromUtf8("\u00bf ?");
}

bool DoubleDeviceCacheWidget::deviceValueOutOfRange() const
{
    return hasValue && (deviceValue < minimum() || deviceValue > maximum());
}

void DoubleDeviceCacheWidget::setValue(double val)
{
    deviceValue = val;
    hasValue = true;
    if (!editing && !pending)
        showDeviceValue();
    updateLook();
}

void DoubleDeviceCacheWidget::cancelEdit()
{
    showDeviceValue();
    if (!hasValue)
        selectAll();
}

void DoubleDeviceCacheWidget::showDeviceValue()
{
    if (!specialTextTaken) {
        configuredSpecialText = specialValueText();
        specialTextTaken = true;
    }
    // The special value text stands for the device's own minimum only, never for a field that
    // has no value yet or one that holds something else.
    const QString special = hasValue && deviceValue == minimum() ? configuredSpecialText : QString();
    if (specialValueText() != special)
        setSpecialValueText(special);
    // The spin box keeps its value within its range and precision; the text shows the device's.
    QDoubleSpinBox::setValue(hasValue ? deviceValue : value());
    const QString text = special.isEmpty() ? prefix() + textFromValue(value()) + suffix() : special;
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

QString DoubleDeviceCacheWidget::deviceText() const
{
    // As many decimals as the value needs to be read back as the same number (at least the
    // field's own), so that 4.123456 is not shown as 4.12.
    int shown = decimals();
    const QLocale c = QLocale::c();
    while (shown < 9) {
        const double back = c.toString(deviceValue, 'f', shown).toDouble();
        if (back == deviceValue || static_cast<float>(back) == static_cast<float>(deviceValue))
            break;
        ++shown;
    }
    QString text = locale().toString(deviceValue, 'f', shown);
    if (!isGroupSeparatorShown())
        text.remove(locale().groupSeparator());
    return text;
}

QString DoubleDeviceCacheWidget::limitText(double limit) const
{
    QString text = locale().toString(limit, 'f', decimals());
    if (!isGroupSeparatorShown())
        text.remove(locale().groupSeparator());
    return text;
}

void DoubleDeviceCacheWidget::setWriteConfirmation(bool on)
{
    confirmedWrites = on;
}

void DoubleDeviceCacheWidget::enterEditing()
{
    if (editing)
        return;
    editing = true;
    showStatusText(editingStatusText());
    setToolTip(editingStatusText());
    updateLook();
}

void DoubleDeviceCacheWidget::on_textEdited(const QString& text)
{
    debugLog(7, "%s: \"%s\"", "DoubleDeviceCacheWidget::on_textEdited", text.toLocal8Bit().constData());
    enterEditing();
}

void DoubleDeviceCacheWidget::beginEdit(double proposed)
{
    if (isReadOnly())
        return;
    setFocus(Qt::OtherFocusReason);
    enterEditing();
    QDoubleSpinBox::setValue(proposed);
    selectAll();
}

void DoubleDeviceCacheWidget::submit(double confirmed)
{
    editing = false;
    // Marked until the answer, where one is awaited.
    pending = confirmedWrites;
    QDoubleSpinBox::setValue(confirmed);
    setToolTip(QString());
    updateLook();
    emit valueEdited(confirmed);
}

QString DoubleDeviceCacheWidget::typedText(const QString& text) const
{
    QString typed = text;
    if (!prefix().isEmpty() && typed.startsWith(prefix()))
        typed.remove(0, prefix().size());
    if (!suffix().isEmpty() && typed.endsWith(suffix()))
        typed.chop(suffix().size());
    return typed.trimmed();
}

TypedNumber DoubleDeviceCacheWidget::readTyped(const QString& text) const
{
    const QString typed = typedText(text);
    // The special value text ("OFF") stands for the minimum, as the field shows it.
    const QString special = specialTextTaken ? configuredSpecialText : specialValueText();
    if (!special.isEmpty() && typed == special.trimmed())
        return {TypedNumber::Verdict::Value, minimum()};
    return readTypedNumber(typed, minimum(), maximum(), decimals());
}

bool DoubleDeviceCacheWidget::commitEdit(bool leaving)
{
    const QString text = lineEdit()->displayText();
    const TypedNumber typed = readTyped(text);
    if (typed.verdict == TypedNumber::Verdict::Value) {
        submit(typed.value);
        return true;
    }
    // Never another value than the one typed: what is not one of the field is not written.
    const QString range = QStringLiteral("%1 ... %2%3").arg(limitText(minimum()), limitText(maximum()), suffix());
    if (typed.verdict != TypedNumber::Verdict::TooManyDecimals)
        refusal = tr("\"%1\" is not a value of this field (%2): nothing is written").arg(typedText(text), range);
    else if (decimals() == 0)
        refusal = tr("\"%1\" is not a whole number (%2): nothing is written").arg(typedText(text), range);
    else
        refusal = tr("\"%1\" has more than %2 decimals (%3): nothing is written")
                      .arg(typedText(text))
                      .arg(decimals())
                      .arg(range);
    setToolTip(refusal);
    if (leaving) {
        editing = false;
        showDeviceValue();
    } else {
        showStatusText(refusal);
    }
    return false;
}

void DoubleDeviceCacheWidget::writeFinished(bool, const QString&)
{
    if (!pending)
        return;
    pending = false;
    if (editing)
        return; // the user types again: the new text stays
    showDeviceValue();
    updateLook();
}

void DoubleDeviceCacheWidget::setStale(bool newStale)
{
    stale = newStale;
    updateLook();
}

void DoubleDeviceCacheWidget::updateLook()
{
    // The field's own style sheet: what it has unless it is the one this field set last.
    if (!styleTaken || styleSheet() != appliedStyleSheet) {
        savedStyleSheet = styleSheet();
        styleTaken = true;
    }
    QString style;
    if (pending)
        style = QString::fromLatin1(hasFocus() ? pendingFocusStyle : pendingStyle);
    else if (editing)
        style = QString::fromLatin1(editingStyle);
    else
        style = hasFocus() ? QString::fromLatin1(focusStyle) : savedStyleSheet;
    // The colour goes into the style sheet: the application's style sheet gives every line edit a
    // palette of its own, so a palette set here would not reach the embedded one.
    QString tip;
    const char* colour = nullptr;
    if (!editing && !pending) {
        if (stale) {
            colour = staleColour;
            tip = tr("No answer from the crate: the last value received is shown");
        } else if (deviceValueOutOfRange()) {
            colour = outOfRangeColour;
            tip = tr("The crate's value lies outside the range of this field (%1 ... %2%3)")
                      .arg(limitText(minimum()), limitText(maximum()), suffix());
        }
    }
    if (colour)
        style += style.contains(QLatin1Char('{')) ? QStringLiteral(" * { %1 }").arg(QLatin1String(colour))
                                                  : QString::fromLatin1(colour);
    appliedStyleSheet = style;
    if (styleSheet() != style)
        setStyleSheet(style);
    // A font that a style sheet made bold stays with the embedded line edit unless it is
    // handed down again.
    lineEdit()->setFont(font());
    if (!editing && toolTip() != tip)
        setToolTip(tip);
}

bool DoubleDeviceCacheWidget::event(QEvent* event)
{
    if (!quietEvent(event->type()))
        debugLog(7, "%s:QEvent Type %d", "DoubleDeviceCacheWidget::event", static_cast<int>(event->type()));
    const bool result = QDoubleSpinBox::event(event);
    // The form has set its limits and texts by now: show the field as it stands.
    if (event->type() == QEvent::Polish && !editing && !pending)
        showDeviceValue();
    return result;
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
            setToolTip(QString());
            updateLook();
            showStatusText(idleStatusText());
        }
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: return; // no stepping by keyboard
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // A step by page is an edit like typing: shown, and written only on Enter.
        if (isReadOnly())
            return;
        enterEditing();
        QDoubleSpinBox::stepBy(event->key() == Qt::Key_PageUp ? 10 : -10);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (editing)
            QDoubleSpinBox::keyPressEvent(event);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (editing) {
            commitEdit(false);
            return;
        }
        QDoubleSpinBox::keyPressEvent(event);
        return;
    default: QDoubleSpinBox::keyPressEvent(event);
    }
}

void DoubleDeviceCacheWidget::wheelEvent(QWheelEvent* event)
{
    // Without the focus the wheel scrolls the window, not the value; with it, a step is an edit.
    if (!hasFocus() || isReadOnly()) {
        event->ignore();
        return;
    }
    enterEditing();
    QDoubleSpinBox::wheelEvent(event);
}

void DoubleDeviceCacheWidget::focusInEvent(QFocusEvent* event)
{
    debugLog(7, "DoubleDeviceCacheWidget::focusInEvent");
    QDoubleSpinBox::focusInEvent(event);
    updateLook();
    showStatusText(idleStatusText());
    connect(lineEdit(), &QLineEdit::textEdited, this, &DoubleDeviceCacheWidget::on_textEdited, Qt::UniqueConnection);
    lineEdit()->installEventFilter(this);
    selectAll();
}

void DoubleDeviceCacheWidget::focusOutEvent(QFocusEvent* event)
{
    debugLog(7, "DoubleDeviceCacheWidget::focusOutEvent");
    // The typed value is sent (or refused) before the spin box would correct the text.
    bool refused = false;
    if (editing)
        refused = !commitEdit(true);
    editing = false;
    QDoubleSpinBox::focusOutEvent(event);
    if (!pending)
        showDeviceValue();
    updateLook();
    setStatusTip(QString());
    disconnect(lineEdit(), &QLineEdit::textEdited, this, &DoubleDeviceCacheWidget::on_textEdited);
    lineEdit()->removeEventFilter(this);
    showStatusText(refused ? refusal : QString());
}

QValidator::State DoubleDeviceCacheWidget::validate(QString& text, int& pos) const
{
    debugLog(7, "%s: \"%s\":%d", "DoubleDeviceCacheWidget::validate", text.toLocal8Bit().constData(), pos);
    // Every key the user types stays in the text: a dropped key would leave another number (1e3
    // without its "e" is 13). What is no value of the field is refused as a whole on Enter.
    return readTyped(text).verdict == TypedNumber::Verdict::Value ? QValidator::Acceptable : QValidator::Intermediate;
}

double DoubleDeviceCacheWidget::valueFromText(const QString& text) const
{
    debugLog(7, "%s: \"%s\"", "DoubleDeviceCacheWidget::valueFromText", text.toLocal8Bit().constData());
    const TypedNumber typed = readTyped(text);
    return typed.verdict == TypedNumber::Verdict::Value ? typed.value : value();
}

QString DoubleDeviceCacheWidget::textFromValue(double value) const
{
    debugLog(7, "%s: %f", "DoubleDeviceCacheWidget::textFromValue", value);
    if (editing || pending)
        return QDoubleSpinBox::textFromValue(value);
    if (!hasValue)
        return noValueText();
    return deviceText();
}

// Typing turns the text bold and lets the spin box measure its range instead of the device value:
// both widened the field and moved the window's columns. The field is therefore measured as the
// spin box measures it, but always from its range limits, its special and its no-value text, in
// bold, whatever it shows now.
QSize DoubleDeviceCacheWidget::steadySize(bool withSuffix) const
{
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetrics metrics(boldFont);
    const QString fixed = prefix() + (withSuffix ? suffix() : QString()) + QLatin1Char(' ');
    int width = 0;
    for (const double limit : {minimum(), maximum()}) {
        QString text = QDoubleSpinBox::textFromValue(limit);
        text.truncate(18);
        width = std::max(width, metrics.horizontalAdvance(text + fixed));
    }
    const QString special = specialTextTaken ? configuredSpecialText : specialValueText();
    width = std::max(width, metrics.horizontalAdvance(special));
    width = std::max(width, metrics.horizontalAdvance(noValueText() + fixed));
    width += 2; // the cursor

    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const int height = withSuffix ? lineEdit()->sizeHint().height() : lineEdit()->minimumSizeHint().height();
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, QSize(width, height), this);
}

// The frame of the focus and editing styles is measured differently from the field's own: the
// sizes are taken in the field's own style and kept while one of ours is shown.
QSize DoubleDeviceCacheWidget::sizeHint() const
{
    ensurePolished();
    if (!ownStyleShown() || !steadyHint.isValid())
        steadyHint = steadySize(true);
    return steadyHint;
}

QSize DoubleDeviceCacheWidget::minimumSizeHint() const
{
    ensurePolished();
    if (!ownStyleShown() || !steadyMinimumHint.isValid())
        steadyMinimumHint = steadySize(false);
    return steadyMinimumHint;
}

bool DoubleDeviceCacheWidget::ownStyleShown() const
{
    return styleTaken && styleSheet() == appliedStyleSheet && appliedStyleSheet != savedStyleSheet;
}

void DoubleDeviceCacheWidget::showStatusText(const QString& text)
{
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(this, &tip);
}
