/*
 * Narrows DoubleDeviceCacheWidget's double signals to int ones and sets no decimals, so the field
 * holds whole numbers.
 */
#include "crategui/IntegerDeviceCacheWidget.h"

#include <cmath>

IntegerDeviceCacheWidget::IntegerDeviceCacheWidget(QWidget* parent) : DoubleDeviceCacheWidget(parent)
{
    connect(this, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &IntegerDeviceCacheWidget::on_valueChanged);
    connect(this, qOverload<double>(&DoubleDeviceCacheWidget::valueEdited), this,
            [this](double val) { emit valueEdited(static_cast<int>(std::lround(val))); });
    setDecimals(0);
}

void IntegerDeviceCacheWidget::setValue(int val)
{
    DoubleDeviceCacheWidget::setValue(static_cast<double>(val));
}

void IntegerDeviceCacheWidget::on_valueChanged(double val)
{
    // Truncated toward zero: 2.7 gives 2.
    emit valueChanged(static_cast<int>(val));
}
