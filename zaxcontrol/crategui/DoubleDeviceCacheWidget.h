#pragma once
// A numeric field bound to a cached device value. It keeps the last device value apart from
// what the user types and makes editing explicit: framed while it has the focus, yellow and
// bold once the user types, written on Enter or when the focus leaves, back to the device
// value on Escape.

#include <QDoubleSpinBox>

class DoubleDeviceCacheWidget : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit DoubleDeviceCacheWidget(QWidget* parent = nullptr);

    virtual QString noValueText() const;

    bool isEditing() const { return editing; }
    bool hasDeviceValue() const { return hasValue; }
    double lastDeviceValue() const { return deviceValue; }

public slots:
    void setValue(double val);
    void cancelEdit();

protected slots:
    void on_textEdited(const QString& text);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;

private:
    void showStatusText(const QString& text);

    bool editing = false;
    bool hasValue = false;
    double deviceValue = 0;
    QString savedStyleSheet;
};
