#include "crategui/PreferencesDialog.h"

#include "crategui/IPSearchDialog.h"
#include "ui_PreferencesDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

const char* const deviceAddressPattern =
    R"(([a-zA-Z]\S+)|(2(5[0-5]|[0-4]\d)|1\d{2}|[1-9]?\d)(\.(2(5[0-5]|[0-4]\d)|1\d{2}|[1-9]?\d)){3})";

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::PreferencesDialog>())
{
    ui->setupUi(this);
    ui->ipAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^(?:%1)$").arg(QString::fromLatin1(deviceAddressPattern))), this));
    // A combo box tells of its edited text by editTextChanged, which the by-name connection
    // does not find.
    connect(ui->ipAddress, &QComboBox::editTextChanged, this, &PreferencesDialog::on_ipAddress_textChanged);
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::on_ipAddress_textChanged(QString)
{
    QLineEdit* edit = ui->ipAddress->lineEdit();
    QString text = edit->text();
    int position = edit->cursorPosition();
    const bool acceptable = edit->validator() && edit->validator()->validate(text, position) == QValidator::Acceptable;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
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
