#include "crategui/IntegerDeviceCacheWidget.h"

IntegerDeviceCacheWidget::IntegerDeviceCacheWidget(QWidget* parent) : DoubleDeviceCacheWidget(parent)
{
    connect(this, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &IntegerDeviceCacheWidget::on_valueChanged);
    setDecimals(0);
}

void IntegerDeviceCacheWidget::setValue(int val)
{
    DoubleDeviceCacheWidget::setValue(static_cast<double>(val));
}

void IntegerDeviceCacheWidget::on_valueChanged(double val)
{
    emit valueChanged(static_cast<int>(val));
}
