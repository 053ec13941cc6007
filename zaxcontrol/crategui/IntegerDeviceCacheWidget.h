#pragma once
// The integer form of DoubleDeviceCacheWidget: no decimals, and its value also as an int.

#include "crategui/DoubleDeviceCacheWidget.h"

class IntegerDeviceCacheWidget : public DoubleDeviceCacheWidget
{
    Q_OBJECT
public:
    explicit IntegerDeviceCacheWidget(QWidget* parent = nullptr);

signals:
    void valueChanged(int val);
    // A value the user typed or chose and confirmed, as an int.
    void valueEdited(int val);

public slots:
    void setValue(int val);

protected slots:
    void on_valueChanged(double val);
};
