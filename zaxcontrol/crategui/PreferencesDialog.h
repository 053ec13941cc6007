#pragma once
// The preferences: device address, SNMP parameters, MIB module and debug log.

#include <QDialog>
#include <QValidator>

#include <memory>

namespace Ui
{
class PreferencesDialog;
}

class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    Ui::PreferencesDialog* form() const { return ui.get(); }

public slots:
    void on_ipAddress_textChanged(QString text);
    void on_searchIP_clicked();
    void on_debugSelectFile_clicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::PreferencesDialog> ui;
};

// Both histories of the preferences: `text` goes to the top, an equal entry is removed first,
// and at most ten entries are kept. Returns the new list.
QStringList pushHistory(QStringList history, const QString& text);

// The validator pattern of the device address: a host name or a dotted IPv4 address.
extern const char* const deviceAddressPattern;
// The device address field's check: Acceptable for what the command line takes (an optional
// "udp:", a host name or a dotted IPv4 address, an optional ":PORT"), Intermediate on the way
// there, Invalid for characters no address has. The text is never changed.
QValidator::State deviceAddressState(const QString& text);
