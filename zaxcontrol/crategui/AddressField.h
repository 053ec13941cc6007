#pragma once
// The fixed IP address field of the main window. Its validator takes four decimal octets 0 ... 255
// without leading zeros, separated by dots; the field is written (by the window's
// editingFinished slot) only with such an address. Anything else stays as typed, so that no
// dropped key leaves another address behind, and is refused as a whole: Enter says why and keeps
// the text for correcting, leaving the field shows the crate's address again.

#include <QObject>
#include <QString>

class QLineEdit;

class AddressField : public QObject
{
    Q_OBJECT
public:
    explicit AddressField(QLineEdit* field);

    // Why `text` is not written.
    static QString refusal(const QString& text);

public slots:
    // The crate's address, shown unless the user is changing it.
    void showCrateAddress(const QString& text);
    // Shows the crate's address again over what the user typed (after a refused write).
    void restoreCrateAddress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tell(const QString& text);

    QLineEdit* field;
    QString crateText; // the address the crate announced last
};
