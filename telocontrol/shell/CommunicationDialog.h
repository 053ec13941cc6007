#pragma once
// The "Communication Problem" dialog: shown while an exchange with the supply keeps failing,
// with one button that stops the retries.

#include <QDialog>

class QLabel;
class QPushButton;

class CommunicationDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ID_TEXT = 1000;
    static constexpr int ID_CANCEL = 2; // "CANCEL"

    CommunicationDialog(const QString& title, const QString& text, QWidget* parent = nullptr);

    // True once CANCEL was pressed (closing the window counts as CANCEL).
    bool cancelPressed() const { return cancelled; }
    QPushButton* cancelButton() const { return button; }

signals:
    // CANCEL was pressed.
    void cancelRequested();

public slots:
    void reject() override;

private:
    QPushButton* button;
    bool cancelled = false;
};
