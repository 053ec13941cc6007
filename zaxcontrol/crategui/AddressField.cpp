#include "crategui/AddressField.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStatusTipEvent>

namespace
{

// Four decimal octets 0 ... 255 without leading zeros.
const char* ipv4Pattern = R"((2(5[0-5]|[0-4]\d)|1\d{2}|[1-9]?\d)(\.(2(5[0-5]|[0-4]\d)|1\d{2}|[1-9]?\d)){3})";

class AddressValidator : public QRegularExpressionValidator
{
public:
    using QRegularExpressionValidator::QRegularExpressionValidator;
    State validate(QString& input, int& pos) const override
    {
        // A key the pattern cannot take is kept all the same: dropped, it would leave another
        // address (10.0.0.256 without its last key is 10.0.0.25). The text is then not acceptable,
        // and nothing is written.
        const State state = QRegularExpressionValidator::validate(input, pos);
        return state == Invalid ? Intermediate : state;
    }
};

} // namespace

AddressField::AddressField(QLineEdit* lineEdit) : QObject(lineEdit), field(lineEdit)
{
    field->setValidator(new AddressValidator(QRegularExpression(QString::fromLatin1(ipv4Pattern)), field));
    field->installEventFilter(this);
}

QString AddressField::refusal(const QString& text)
{
    return tr("\"%1\" is not an IPv4 address (four numbers 0 ... 255 with dots): nothing is written").arg(text);
}

void AddressField::showCrateAddress(const QString& text)
{
    crateText = text;
    if (!field->hasFocus() || !field->isModified())
        field->setText(text);
}

void AddressField::restoreCrateAddress()
{
    field->setText(crateText);
}

void AddressField::tell(const QString& text)
{
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(field, &tip);
}

bool AddressField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != field)
        return false;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        // An acceptable address goes on to the editingFinished slot; anything else stays to be corrected.
        const QString why = field->hasAcceptableInput() ? QString() : refusal(field->text());
        field->setToolTip(why);
        tell(why);
    } else if (event->type() == QEvent::FocusOut && !field->hasAcceptableInput()) {
        // Leaving drops what cannot be written; the status bar says so.
        const QString why = refusal(field->text());
        field->setToolTip(QString());
        restoreCrateAddress();
        tell(why);
    }
    return false;
}
