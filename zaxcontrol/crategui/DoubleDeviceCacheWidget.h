#pragma once
// A numeric field bound to a cached device value. It keeps the last device value apart from
// what the user types and makes editing explicit: framed while it has the focus, yellow and
// bold once the user types, written on Enter or when the focus leaves, back to the device
// value on Escape.
//
// Only what the user typed or chose and confirmed leaves the field, through valueEdited; a
// device value is shown as it is (also outside the field's range or precision) and never comes
// back out as an edit. A confirmed value stays marked as pending until writeFinished tells the
// outcome; a refused or failed write shows the device value again.

#include <QDoubleSpinBox>

struct TypedNumber;

class DoubleDeviceCacheWidget : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit DoubleDeviceCacheWidget(QWidget* parent = nullptr);

    virtual QString noValueText() const;

    bool isEditing() const { return editing; }
    bool isPending() const { return pending; }
    bool isStale() const { return stale; }
    bool hasDeviceValue() const { return hasValue; }
    double lastDeviceValue() const { return deviceValue; }
    // Whether the last device value lies outside the range the field can take.
    bool deviceValueOutOfRange() const;

    // Puts `proposed` into the field as an edit of the user's (editing state, focus), to be
    // confirmed with Enter or by leaving the field; used by controls that propose values.
    void beginEdit(double proposed);
    // Sends `confirmed` as the user's value at once (a control whose action is its confirmation).
    void submit(double confirmed);
    // Whether each valueEdited is answered by writeFinished: the field is then marked as pending
    // in between.
    void setWriteConfirmation(bool on);

signals:
    // A value the user typed or chose and confirmed.
    void valueEdited(double value);

public slots:
    void setValue(double val);
    void cancelEdit();
    // The outcome of the write of an edited value; the field shows the device value again.
    void writeFinished(bool ok, const QString& message);
    // Values that stopped updating are shown greyed.
    void setStale(bool stale);

protected slots:
    void on_textEdited(const QString& text);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void showStatusText(const QString& text);
    void enterEditing();
    // Sends the typed text when it is a value of the field, exactly as typed (a decimal point or
    // comma, an exponent, within the range and the decimals); otherwise says why and keeps the
    // field as it is (`leaving`: the focus goes, the edit is dropped). True when sent.
    bool commitEdit(bool leaving);
    // The text without the prefix and the suffix, and the number it is.
    QString typedText(const QString& text) const;
    TypedNumber readTyped(const QString& text) const;
    // Shows the device value (or the no-value text) with the special value text where it applies.
    void showDeviceValue();
    // The device value as it is, with as many decimals as it needs.
    QString deviceText() const;
    // The style of the state (focus, editing, pending) with the colour of the device value, and
    // the tool tip that tells why it has that colour.
    void updateLook();
    QString limitText(double limit) const;
    // The size for the field's widest text in bold, the same in every state (the minimum size
    // without the suffix, as the spin box measures it).
    QSize steadySize(bool withSuffix) const;
    // Whether the field shows a style of ours (focus, editing, pending, a colour) instead of its own.
    bool ownStyleShown() const;

    bool editing = false;
    bool pending = false;
    bool confirmedWrites = false;
    bool stale = false;
    bool hasValue = false;
    double deviceValue = 0;
    QString savedStyleSheet; // the field's own style sheet
    bool styleTaken = false;
    QString appliedStyleSheet; // the style sheet this field set last
    mutable QSize steadyHint;  // the sizes in the field's own style
    mutable QSize steadyMinimumHint;
    QString refusal; // why the last typed text was not sent
    bool specialTextTaken = false;
    QString configuredSpecialText; // the special value text the form gave the field
};
