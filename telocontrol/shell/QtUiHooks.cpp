#include "shell/QtUiHooks.h"

#include <QApplication>
#include <QMessageBox>

int QtUiHooks::messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon)
{
    QMessageBox box(mainWindow);
    box.setWindowTitle(QString::fromLocal8Bit(caption.c_str()));
    box.setText(QString::fromLocal8Bit(text.c_str()));
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int answer;
    };
    static const Choice ok[] = {{QMessageBox::Ok, IDOK}};
    static const Choice okCancel[] = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    static const Choice abortRetryIgnore[] = {
        {QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    static const Choice yesNoCancel[] = {
        {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    static const Choice yesNo[] = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    static const Choice retryCancel[] = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    const Choice* begin = ok;
    const Choice* end = ok + 1;
    switch (buttons) {
    case MsgButtons::Ok: break;
    case MsgButtons::OkCancel: begin = okCancel, end = std::end(okCancel); break;
    case MsgButtons::AbortRetryIgnore: begin = abortRetryIgnore, end = std::end(abortRetryIgnore); break;
    case MsgButtons::YesNoCancel: begin = yesNoCancel, end = std::end(yesNoCancel); break;
    case MsgButtons::YesNo: begin = yesNo, end = std::end(yesNo); break;
    case MsgButtons::RetryCancel: begin = retryCancel, end = std::end(retryCancel); break;
    }
    QMessageBox::StandardButtons set;
    for (const Choice* c = begin; c != end; ++c)
        set |= c->button;
    box.setStandardButtons(set);
    box.setDefaultButton(begin->button);
    const int pressed = box.exec();
    for (const Choice* c = begin; c != end; ++c)
        if (c->button == pressed)
            return c->answer;
    // Closed by the window manager: the box's last button, as with Escape.
    return (end - 1)->answer;
}

void QtUiHooks::setWindowTitle(const std::string& title)
{
    if (mainWindow)
        mainWindow->setWindowTitle(QString::fromLocal8Bit(title.c_str()));
}

void QtUiHooks::beep()
{
    QApplication::beep();
}
