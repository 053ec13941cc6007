/*
 * Works the dialog controls as Qt widgets found by their child name "id<number>", reading and
 * writing text through whichever widget class each control turns out to be. Each reader takes the
 * control's text, scans it, refuses a number out of range with a message box, and compares it with
 * the caller's field. Only a different value that the optional apply callback accepts is stored,
 * and then the reader returns true. Edit tracking hangs a FieldEdits child on the dialog, whose
 * set of control numbers only operator signals fill, so a fill done by code never marks a field.
 */
#include "dialogs/QtDialogHelpers.h"

#include "base/DebugLog.h"
#include "base/MessageBoxes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

// Entries 0 to 3 follow the action code; the null at index 4 is what stops fillComboBox's loop
// over the table.
const char* const failureActionTexts[5] = {
    "Ignore this failure.", "Switch this channel off.", "Switch this group off.", "Switch all channels off.", nullptr,
};

namespace
{

constexpr int textSize = 1024;

// The casts are tried from the most specific kind of control; any other widget falls back to its
// window title.
QString controlText(QWidget* w)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        return e->toPlainText();
    if (auto* e = qobject_cast<QTextEdit*>(w))
        return e->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return w->windowTitle();
}

void setControlText(QWidget* w, const QString& text)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        e->setPlainText(text);
    else if (auto* e = qobject_cast<QTextEdit*>(w))
        e->setPlainText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setEditText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else
        w->setWindowTitle(text);
}

// A printf-formatted text of at most 1023 characters, as the dialogs' texts are built.
QString formatted(const char* format, va_list args)
{
    char text[textSize];
    // vsnprintf cuts a longer result to 1023 characters and always terminates it, so a long
    // message is shortened rather than overrunning the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    return QString::fromLocal8Bit(text);
}

// Sets a control's text from a number formatted into the 128-character number buffer.
template <typename Number> void setNumberText(QWidget* dialog, int id, Number value, const char* format)
{
    char text[fieldTextSize];
    std::snprintf(text, sizeof text, format, value);
    if (QWidget* w = dialogItem(dialog, id))
        setControlText(w, QString::fromLatin1(text));
}

// Appends to a multi-line edit: caret to the end, text inserted without undo.
template <typename Edit> void appendTo(Edit* edit, const QString& text)
{
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
    edit->setUndoRedoEnabled(false);
    edit->insertPlainText(text);
}

// The control's text as the readers see it: at most 127 characters.
bool readFieldText(QWidget* dialog, int id, char (&text)[fieldTextSize])
{
    // getItemText returns -1 only when there is no such control, so an empty field still reads as
    // success with an empty text.
    return getItemText(dialog, id, text, fieldTextSize) >= 0;
}

// Returns true only when the text scans, fits T, differs from field and apply (if any) accepts it;
// field is written last, so a refusal leaves it as it was.
template <typename T> bool readInteger(QWidget* dialog, int id, T& field, const IntApply& apply, const char* format)
{
    char text[fieldTextSize];
    int64_t scanned;
    if (!readFieldText(dialog, id, text) || !scanInteger(text, format, &scanned))
        return false;
    // A number the field cannot hold is refused, never cut to the field's width.
    if (scanned < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        scanned > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        showPrintBox("Value %lld is out of range (%lld ... %lld)", static_cast<long long>(scanned),
                     static_cast<long long>(std::numeric_limits<T>::min()),
                     static_cast<long long>(std::numeric_limits<T>::max()));
        return false;
    }
    // Example: for an int8_t field, a typed 200 is refused above with "(-128 ... 127)" rather than
    // stored as -56.
    const T value = static_cast<T>(scanned);
    if (value == field)
        return false;
    if (apply && !apply(static_cast<int>(value)))
        return false;
    field = value;
    return true;
}

bool readReal(QWidget* dialog, int id, double infinity, const char* format, double* value)
{
    char text[fieldTextSize];
    return readFieldText(dialog, id, text) && scanReal(text, format, infinity, value);
}

// Eats the mouse and key input that would toggle a check box, so that it only shows its state.
class CheckBoxLock : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true swallows the event before the box sees it; every other event, painting
    // included, goes on as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: return true;
        default: return false;
        }
    }
};

} // namespace

QString controlName(int id)
{
    return QStringLiteral("id%1").arg(id);
}

QWidget* dialogItem(QWidget* dialog, int id)
{
    if (!dialog)
        return nullptr;
    // findChild searches all descendants, not only direct children; a null dialog or an unknown
    // number gives null, which every caller checks.
    return dialog->findChild<QWidget*>(controlName(id));
}

void setEditReal(QWidget* dialog, int id, double value, const char* format)
{
    setNumberText(dialog, id, value, format);
}

void setEditInt(QWidget* dialog, int id, int value, const char* format)
{
    setNumberText(dialog, id, value, format);
}

bool getEditInt8(QWidget* dialog, int id, int8_t& field, const IntApply& apply, const char* format)
{
    return readInteger(dialog, id, field, apply, format);
}

bool getEditInt16(QWidget* dialog, int id, int16_t& field, const IntApply& apply, const char* format)
{
    return readInteger(dialog, id, field, apply, format);
}

bool getEditUInt16(QWidget* dialog, int id, uint16_t& field, const IntApply& apply, const char* format)
{
    return readInteger(dialog, id, field, apply, format);
}

bool getEditInt32(QWidget* dialog, int id, int32_t& field, const IntApply& apply, const char* format)
{
    return readInteger(dialog, id, field, apply, format);
}

bool getEditInt32(QWidget* dialog, int id, uint32_t& field, const IntApply& apply, const char* format)
{
    return readInteger(dialog, id, field, apply, format);
}

bool getEditFloat(QWidget* dialog, int id, float& field, const FloatApply& apply, const char* format)
{
    double scanned;
    // The value passed is the float range's upper bound, given to scanReal as its infinity.
    if (!readReal(dialog, id, static_cast<float>(1e38), format, &scanned))
        return false;
    // The comparison is made after narrowing to float, so a text that only differs beyond float
    // precision counts as unchanged.
    const float value = static_cast<float>(scanned);
    if (value == field)
        return false;
    if (apply && !apply(value))
        return false;
    field = value;
    return true;
}

bool getEditDouble(QWidget* dialog, int id, double& field, const DoubleApply& apply, const char* format)
{
    double value;
    if (!readReal(dialog, id, 1e99, format, &value))
        return false;
    if (value == field)
        return false;
    if (apply && !apply(value))
        return false;
    field = value;
    return true;
}

bool getEditScaled(QWidget* dialog, int id, int16_t& rawField, int exponent, const IntApply& apply, const char* format)
{
    // Unconvertible text leaves the current value, which then compares equal below.
    double value = std::ldexp(static_cast<double>(rawField), exponent);
    // Its result is not used: unchanged or unreadable text leaves value as it was, and the range
    // and raw checks below decide the outcome.
    getEditDouble(dialog, id, value, {}, format);
    const double maximum = scaledMaximum(exponent);
    const double minimum = scaledMinimum(exponent);
    if (value > maximum) {
        showPrintBox("Value %lf is too large (maximum is %lf)", value, maximum);
        return false;
    }
    if (value < minimum) {
        showPrintBox("Value %lf is too small (minimum is %lf)", value, minimum);
        return false;
    }
    // The comparison is made on the raw value, so a text that converts back to the same raw step
    // is not treated as a change.
    const int16_t raw = static_cast<int16_t>(scaledToRaw(value, exponent));
    if (raw == rawField)
        return false;
    // A negative raw value reaches the callback as its 16-bit pattern, for example -1 as 65535.
    if (apply && !apply(static_cast<uint16_t>(raw)))
        return false;
    rawField = raw;
    return true;
}

bool itemShows(QWidget* dialog, int id, const char* format, double value)
{
    // The value is formatted exactly as the fill put it there, so only text the operator changed
    // can differ byte for byte.
    char shown[fieldTextSize];
    std::snprintf(shown, sizeof shown, format, value);
    char text[fieldTextSize];
    return readFieldText(dialog, id, text) && std::strcmp(text, shown) == 0;
}

bool getEditScaledShown(QWidget* dialog, int id, int16_t& rawField, int exponent, const char* shownFormat,
                        const IntApply& apply)
{
    if (itemShows(dialog, id, shownFormat, std::ldexp(static_cast<double>(rawField), exponent)))
        return false;
    return getEditScaled(dialog, id, rawField, exponent, apply);
}

bool getEditFloatShown(QWidget* dialog, int id, float& field, const char* shownFormat, const FloatApply& apply)
{
    // Example: a field of 0.123456 filled with "%.2f" shows "0.12"; without this check, reading
    // "0.12" back would send 0.12 to the channel although the operator typed nothing.
    if (itemShows(dialog, id, shownFormat, static_cast<double>(field)))
        return false;
    return getEditFloat(dialog, id, field, apply);
}

void fillComboBox(QWidget* dialog, int id, const char* const* textTable, int index)
{
    auto* combo = qobject_cast<QComboBox*>(dialogItem(dialog, id));
    if (!combo)
        return;
    // The items are added only while the box is empty, so repeated fills do not duplicate them;
    // the table is read up to its null entry.
    if (combo->count() == 0)
        for (const char* const* text = textTable; *text; ++text)
            combo->addItem(QString::fromUtf8(*text));
    combo->setCurrentIndex(index);
}

bool getComboIndex(QWidget* dialog, int id, int& field, const IntApply& apply)
{
    auto* combo = qobject_cast<QComboBox*>(dialogItem(dialog, id));
    if (!combo)
        return false;
    // A combo box with nothing selected reads as index 0.
    const int value = combo->currentIndex() < 0 ? 0 : combo->currentIndex();
    if (value == field)
        return false;
    if (apply && !apply(value))
        return false;
    field = value;
    return true;
}

void setCheckBox(QWidget* dialog, int id, int flag)
{
    if (auto* box = qobject_cast<QCheckBox*>(dialogItem(dialog, id)))
        box->setCheckState(flag ? Qt::Checked : Qt::Unchecked);
}

bool getCheckBox(QWidget* dialog, int id, bool& field, const IntApply& apply)
{
    auto* box = qobject_cast<QCheckBox*>(dialogItem(dialog, id));
    if (!box)
        return false;
    const bool value = box->checkState() == Qt::Checked;
    if (value == field)
        return false;
    if (apply && !apply(value))
        return false;
    field = value;
    return true;
}

bool getCheckBit(QWidget* dialog, int id, uint32_t& word, int bit, const IntApply& apply)
{
    // Example: word 0x5 and bit 1 start unchecked; if the box is now checked, the word becomes
    // 0x7.
    bool set = (word >> bit) & 1u;
    if (!getCheckBox(dialog, id, set, apply))
        return false;
    if (set)
        word |= 1u << bit;
    else
        word &= ~(1u << bit);
    return true;
}

void setWindowTextF(QWidget* window, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = formatted(format, args);
    va_end(args);
    if (window)
        window->setWindowTitle(text);
}

void setItemTextF(QWidget* dialog, int id, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = formatted(format, args);
    va_end(args);
    if (QWidget* w = dialogItem(dialog, id))
        setControlText(w, text);
}

int getItemText(QWidget* dialog, int id, char* buffer, int size)
{
    if (size <= 0)
        return -1;
    // The buffer is emptied before the lookup, so a missing control leaves an empty text behind as
    // well as returning -1.
    buffer[0] = '\0';
    QWidget* w = dialogItem(dialog, id);
    if (!w)
        return -1;
    const QByteArray text = controlText(w).toLocal8Bit();
    // The cut is made in bytes of the local 8-bit encoding, keeping one byte for the terminator.
    const int length = std::min<int>(text.size(), size - 1);
    std::memcpy(buffer, text.constData(), static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}

void setIpAddress(QWidget* dialog, int id, uint32_t address)
{
    setItemTextF(dialog, id, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                 address & 0xFF);
}

bool getIpAddress(QWidget* dialog, int id, uint32_t& field)
{
    char text[fieldTextSize];
    if (!readFieldText(dialog, id, text))
        return false;
    unsigned parts[4];
    char rest;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) != 4)
        return false;
    uint32_t value = 0;
    for (unsigned part : parts) {
        // A part above 255 refuses the whole address, and the field keeps its old value.
        if (part > 255)
            return false;
        value = (value << 8) | part;
    }
    // Unchanged addresses return false like the other readers; there is no apply callback here.
    if (value == field)
        return false;
    field = value;
    return true;
}

void appendEditText(QWidget* dialog, int id, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString piece = formatted(format, args);
    va_end(args);
    QWidget* w = dialogItem(dialog, id);
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        appendTo(e, piece);
    else if (auto* e = qobject_cast<QTextEdit*>(w))
        appendTo(e, piece);
    else if (w)
        setControlText(w, controlText(w) + piece);
}

void focusItem(QWidget* dialog, int id)
{
    // Later, like a posted request: the caller finishes filling the dialog first.
    if (QWidget* w = dialogItem(dialog, id))
        QTimer::singleShot(0, w, [w] { w->setFocus(Qt::OtherFocusReason); });
}

void enableItem(QWidget* dialog, int id, bool flag)
{
    if (QWidget* w = dialogItem(dialog, id))
        w->setEnabled(flag);
}

void showItem(QWidget* dialog, int id, bool flag)
{
    if (QWidget* w = dialogItem(dialog, id))
        w->setVisible(flag);
}

bool centerOverParent(QWidget* window)
{
    if (!window || !window->parentWidget())
        return false;
    // The dialog is centred over the parent's top-level window frame, not over the parent widget
    // alone.
    const QRect parent = window->parentWidget()->window()->frameGeometry();
    const QRect own = window->frameGeometry();
    // Example: a 400-pixel-wide dialog over a parent 800 wide whose left edge is at 100 gets left
    // = 100 + 200 = 300.
    int left = parent.left() + (parent.width() - own.width()) / 2;
    int top = parent.top() + (parent.height() - own.height()) / 2;
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    QScreen* screen = window->screen();
    if (screen) {
        const QRect area = screen->geometry();
        // The dialog is then pulled back so that its right and bottom edges lie within the
        // screen's width and height.
        if (left + own.width() > area.width())
            left = area.width() - own.width();
        if (top + own.height() > area.height())
            top = area.height() - own.height();
    }
    // A dialog taller than its parent is moved 30 pixels further down.
    if (parent.height() < own.height())
        top += 30;
    window->move(left, top);
    return true;
}

namespace
{

// The look of an edit that takes no input: the window's colour behind the text.
template <typename Edit> void showReadOnly(Edit* edit, bool readOnly)
{
    edit->setReadOnly(readOnly);
    if (readOnly) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    } else {
        // A default palette replaces whatever palette the edit had before, not only the colour set
        // above.
        edit->setPalette(QPalette());
    }
}

// The marks of the controls the operator edited, kept by the dialog.
class FieldEdits : public QObject
{
public:
    // The object name is how editsOf finds the marks; as a child of the dialog it is deleted with
    // it.
    explicit FieldEdits(QWidget* dialog) : QObject(dialog) { setObjectName(QStringLiteral("fieldEdits")); }
    QSet<int> edited;
};

FieldEdits* editsOf(QWidget* dialog)
{
    return dialog ? dialog->findChild<FieldEdits*>(QStringLiteral("fieldEdits"), Qt::FindDirectChildrenOnly) : nullptr;
}

// The number of a control named "id<number>", or 0.
int controlNumber(const QObject* control)
{
    const QString name = control->objectName();
    if (!name.startsWith(QLatin1String("id")))
        return 0;
    bool ok = false;
    const int id = name.mid(2).toInt(&ok);
    return ok ? id : 0;
}

} // namespace

void setDialogReadOnly(QWidget* dialog, const int* checkBoxIds)
{
    logMessage(LOG_DEBUG, "-------- Setting all child windows to read only");
    if (!dialog)
        return;
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        // Line edits inside combo boxes are skipped here and in fitItemsToText.
        if (qobject_cast<QComboBox*>(edit->parentWidget()))
            continue; // the edit part of a combo box is not an edit control of the dialog
        showReadOnly(edit, true);
        logMessage(LOG_DEBUG, "-------- Found child window %x, send message returns %d",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(edit)), 1);
    }
    for (QPlainTextEdit* edit : dialog->findChildren<QPlainTextEdit*>()) {
        showReadOnly(edit, true);
        logMessage(LOG_DEBUG, "-------- Found child window %x, send message returns %d",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(edit)), 1);
    }
    // The list ends at its first 0; a null list makes no check box read-only.
    for (const int* id = checkBoxIds; id && *id; ++id) {
        auto* box = qobject_cast<QCheckBox*>(dialogItem(dialog, *id));
        if (!box)
            continue;
        // Right to left places the box after its text; without focus and with its input eaten,
        // only the program can change its state.
        box->setLayoutDirection(Qt::RightToLeft);
        box->setFocusPolicy(Qt::NoFocus);
        box->installEventFilter(new CheckBoxLock(box));
        // A box that only shows a state looks inactive; the program can still set its state.
        box->setEnabled(false);
    }
}

void setItemReadOnly(QWidget* dialog, int id, bool readOnly)
{
    QWidget* w = dialogItem(dialog, id);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        showReadOnly(edit, readOnly);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(w))
        showReadOnly(text, readOnly);
}

namespace
{
void fitToText(QLineEdit* edit)
{
    // The text, the frame and the edit's own margins on both sides, and room for the caret.
    const QMargins margins = edit->textMargins();
    // Example: 100 pixels of text, 2 + 2 margins, a frame width of 1 on each side and 12 give 118
    // pixels.
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + margins.left() + margins.right() +
                       2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) + 12;
    // Both limits only ever grow, so an edit that is already wider is not made narrower.
    if (edit->maximumWidth() < needed)
        edit->setMaximumWidth(needed);
    if (edit->minimumWidth() < needed)
        edit->setMinimumWidth(needed);
}
} // namespace

void fitItemToText(QWidget* dialog, int id)
{
    if (auto* edit = qobject_cast<QLineEdit*>(dialogItem(dialog, id)))
        fitToText(edit);
}

void fitItemsToText(QWidget* dialog)
{
    if (!dialog)
        return;
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(edit->parentWidget()))
            fitToText(edit);
}

void trackFieldEdits(QWidget* dialog)
{
    // A second call does nothing, so the marks are never doubled; controls created after the first
    // call are not tracked.
    if (!dialog || editsOf(dialog))
        return;
    auto* edits = new FieldEdits(dialog);
    // The QPointer makes a mark that arrives after the FieldEdits object is gone do nothing.
    QPointer<FieldEdits> guard(edits);
    auto mark = [guard](QObject* control) {
        if (const int id = controlNumber(control); guard && id)
            guard->edited.insert(id);
    };
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (controlNumber(edit))
            QObject::connect(edit, &QLineEdit::textEdited, edits, [mark, edit] { mark(edit); });
    }
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
        if (controlNumber(combo))
            QObject::connect(combo, &QComboBox::activated, edits, [mark, combo] { mark(combo); });
    }
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
        if (controlNumber(box))
            QObject::connect(box, &QCheckBox::clicked, edits, [mark, box] { mark(box); });
    }
}

bool fieldEdited(QWidget* dialog, int id)
{
    const FieldEdits* edits = editsOf(dialog);
    return edits && edits->edited.contains(id);
}

// Lets a dialog mark or unmark a control that the operator changed in some other way, or one whose
// value it has just sent.
void markFieldEdited(QWidget* dialog, int id, bool edited)
{
    if (FieldEdits* edits = editsOf(dialog)) {
        if (edited)
            edits->edited.insert(id);
        else
            edits->edited.remove(id);
    }
}

void clearFieldEdits(QWidget* dialog)
{
    if (FieldEdits* edits = editsOf(dialog))
        edits->edited.clear();
}

bool anyFieldEdited(QWidget* dialog)
{
    const FieldEdits* edits = editsOf(dialog);
    return edits && !edits->edited.isEmpty();
}

void refuseField(QWidget* dialog, int id, const std::string& message)
{
    // The box comes first; the focus moves only after it has been closed.
    showPrintBox("%s", message.c_str());
    if (QWidget* w = dialogItem(dialog, id)) {
        // The box belongs to the main window: the keyboard goes back to the dialog, on the field.
        dialog->activateWindow();
        dialog->raise();
        w->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->selectAll();
    }
}
