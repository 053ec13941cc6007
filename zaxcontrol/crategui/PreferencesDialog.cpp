#include "crategui/PreferencesDialog.h"

#include "crategui/IPSearchDialog.h"
#include "ui_PreferencesDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QValidator>

const char* const deviceAddressPattern =
    R"(([a-zA-Z]\S+)|(2(5[0-5]|[0-4]\d)|1\d{2}|[1-9]?\d)(\.(2(5[0-5]|[0-4]\d)|1\d{2}|[1-9]?\d)){3})";

QValidator::State deviceAddressState(const QString& text)
{
    // What the command line takes: an optional "udp:", a host name or a dotted IPv4 address, an
    // optional ":PORT" (1 ... 65535).
    static const QRegularExpression whole(
        QStringLiteral("^(?:udp:)?(?:[a-zA-Z][^\\s:]+|(?:2(?:5[0-5]|[0-4]\\d)|1\\d{2}|[1-9]?\\d)"
                       "(?:\\.(?:2(?:5[0-5]|[0-4]\\d)|1\\d{2}|[1-9]?\\d)){3})(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = whole.match(text);
    if (match.hasMatch()) {
        const QString port = match.captured(1);
        if (port.isEmpty() || (port.toInt() >= 1 && port.toInt() <= 65535))
            return QValidator::Acceptable;
    }
    // Anything on the way to an address stays as typed; nothing is ever turned into another one.
    static const QRegularExpression characters(QStringLiteral("^[A-Za-z0-9._:-]*$"));
    return characters.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

namespace
{

class DeviceAddressValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& text, int&) const override { return deviceAddressState(text); }
};

} // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::PreferencesDialog>())
{
    ui->setupUi(this);
    ui->ipAddress->setValidator(new DeviceAddressValidator(this));
    // Room for the reason of a disabled OK, so that the dialog keeps its size while typing.
    ui->ipAddressHint->setMinimumHeight(2 * ui->ipAddressHint->fontMetrics().lineSpacing());
    // A combo box tells of its edited text by editTextChanged, which the by-name connection
    // does not find.
    connect(ui->ipAddress, &QComboBox::editTextChanged, this, &PreferencesDialog::on_ipAddress_textChanged);
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::on_ipAddress_textChanged(QString)
{
    QLineEdit* edit = ui->ipAddress->lineEdit();
    const QString text = edit->text();
    const bool acceptable = deviceAddressState(text) == QValidator::Acceptable;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
    edit->setToolTip(acceptable ? QString()
                                : tr("An address is a host name or a dotted IPv4 address, optionally with "
                                     "\"udp:\" in front and \":PORT\" after it"));
    // A disabled OK says why beside the address.
    QString why;
    if (text.isEmpty())
        why = tr("OK is off until an address is entered");
    else if (!acceptable)
        why = tr("OK is off: not a host name or dotted IPv4 address (0 ... 255 each), with an optional "
                 ":PORT (1 ... 65535)");
    ui->ipAddressHint->setText(why);
}

void PreferencesDialog::on_searchIP_clicked()
{
    IPSearchDialog search(this);
    if (search.exec() != QDialog::Accepted)
        return;
    ui->ipAddress->setEditText(search.selectedAddress());
    ui->buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
}

void PreferencesDialog::on_debugSelectFile_clicked()
{
    const QString file = QFileDialog::getSaveFileName(this, tr("Select Debug Log File"), ui->debugLogFileName->text(),
                                                      tr("Log Files (*.log);;Text Files (*.txt);;All Files (*)"));
    if (!file.isEmpty())
        ui->debugLogFileName->setText(file);
}

void PreferencesDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

QStringList pushHistory(QStringList history, const QString& text)
{
    const qsizetype found = history.indexOf(text);
    if (found >= 0)
        history.removeAt(found);
    while (history.size() >= 10)
        history.removeAt(9);
    history.insert(0, text);
    return history;
}
