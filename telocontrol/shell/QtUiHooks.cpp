/*
 * Implements the core's UiHooks with Qt widgets so that they can be called from the GUI thread or
 * from a worker. Calls that need an answer (message boxes, the USB device choice) run their Here
 * counterpart on the GUI thread through runOnGuiThread and block the caller until it returns;
 * calls without one (title, beep, status, menu removal, the communication dialog) are posted and
 * return at once. openDialogs counts every box or dialog of these hooks that is open and backs
 * busy(), while problemDialog and the atomic problemCancelled carry the communication dialog's
 * state between threads.
 */
#include "shell/QtUiHooks.h"

#include "shell/ChannelList.h"
#include "shell/CommunicationDialog.h"
#include "shell/MainWindow.h"
#include "shell/UsbDeviceDialog.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace
{

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `work` on the GUI thread and waits for it. The wait is ours (a mutex and a condition
// variable) rather than Qt's blocking connection: what `work` wrote is then seen by the caller
// through a handover that the thread checkers follow too.
template <typename Work> void runOnGuiThread(Work work)
{
    // On the GUI thread the work runs directly: queuing it and then waiting would block the very
    // event loop that has to run it.
    if (onGuiThread()) {
        work();
        return;
    }
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    // Capturing the locals by reference is sound because this function does not return before done
    // is set.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            work();
            std::lock_guard guard(lock);
            done = true;
            doneChanged.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(lock);
    // The predicate covers both a spurious wake-up and work that finished before the wait began.
    doneChanged.wait(guard, [&] { return done; });
}

// Runs `work` on the GUI thread without waiting.
template <typename Work> void postToGuiThread(Work work)
{
    // Off the GUI thread the functor is copied into the queued call, so callers capture values,
    // not references to their locals.
    if (onGuiThread())
        work();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::QueuedConnection);
}

// Counts an open dialog for busy() while it is in scope.
class OpenDialog
{
public:
    // The counter is shared with busy(); the destructor decrements it on every way out of the
    // scope, early returns included.
    explicit OpenDialog(std::atomic<int>& count) : count(count) { ++count; }
    ~OpenDialog() { --count; }

private:
    std::atomic<int>& count;
};

} // namespace

QtUiHooks::QtUiHooks() = default;

QtUiHooks::~QtUiHooks()
{
    if (problemDialog)
        delete problemDialog.data();
}

int QtUiHooks::messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon)
{
    int answer = IDCANCEL;
    runOnGuiThread([&] { answer = messageBoxHere(text, caption, buttons, icon); });
    return answer;
}

int QtUiHooks::messageBoxHere(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon)
{
    OpenDialog open(openDialogs);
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
    // Each table lists one button set in order: the first entry is the default button and the last
    // is the answer when the box is closed without a button, so YesNoCancel defaults to Yes and
    // closes as IDCANCEL, YesNo defaults to Yes and closes as IDNO.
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

void QtUiHooks::setTitleText(const std::string& text)
{
    setWindowTitle(windowTitle(text.c_str()));
}

void QtUiHooks::setWindowTitle(const std::string& title)
{
    const QString text = QString::fromLocal8Bit(title.c_str());
    // The text is converted before posting so the queued lambda owns a copy; a window that has
    // gone leaves mainWindow null and the title is dropped.
    postToGuiThread([this, text] {
        if (mainWindow)
            mainWindow->setWindowTitle(text);
    });
}

void QtUiHooks::beep()
{
    postToGuiThread([] { QApplication::beep(); });
}

void QtUiHooks::supplyBusy()
{
    beep();
    postToGuiThread([this] {
        auto* window = qobject_cast<QMainWindow*>(mainWindow.data());
        if (!window)
            return;
        QStatusBar* bar = window->statusBar();
        // The notice shows for 8000 ms; the bar is shown explicitly because it may be hidden.
        bar->showMessage(QString::fromUtf8(MainWindow::supplyBusyText), 8000);
        bar->show();
    });
}

int QtUiHooks::selectUsbDevice(const UsbDeviceEntry* entries, int count)
{
    int chosen = -1;
    runOnGuiThread([&] { chosen = selectUsbDeviceHere(entries, count); });
    return chosen;
}

int QtUiHooks::selectUsbDeviceHere(const UsbDeviceEntry* entries, int count)
{
    OpenDialog open(openDialogs);
    UsbDeviceDialog dialog(entries, count, mainWindow);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return dialog.chosenIndex();
}

void QtUiHooks::showCommunicationDialog(const std::string& title, const std::string& text)
{
    // The flag is cleared on the caller's thread before the dialog is posted, so a CANCEL from an
    // earlier dialog cannot end this round.
    problemCancelled = false;
    const QString t = QString::fromLocal8Bit(title.c_str());
    const QString x = QString::fromLocal8Bit(text.c_str());
    postToGuiThread([this, t, x] { showCommunicationDialogHere(t, x); });
}

void QtUiHooks::showCommunicationDialogHere(const QString& title, const QString& text)
{
    // With a dialog already shown the call leaves it as it is, text included; only
    // closeCommunicationDialogHere() clears the way for a new one.
    if (problemDialog)
        return;
    problemDialog = new CommunicationDialog(title, text, mainWindow);
    // While the link waits for the supply, the operator can only answer this dialog: input to
    // every other window is held back, so no command starts another exchange in between.
    problemDialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(problemDialog, &CommunicationDialog::cancelRequested, problemDialog,
                     [this] { problemCancelled = true; });
    // The dialog outlives this scope, so it is counted by hand and uncounted in
    // closeCommunicationDialogHere().
    ++openDialogs;
    problemDialog->show();
}

bool QtUiHooks::processCommunicationDialog()
{
    if (onGuiThread()) {
        // Only the dialog's input: the other windows are blocked by its modality, and timers
        // (the poll among them) wait until the exchange is over.
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
        // On the GUI thread the dialog's own state is read directly, besides the flag its
        // cancelRequested signal sets.
        if (problemDialog && problemDialog->cancelPressed())
            return true;
    }
    return problemCancelled.load();
}

void QtUiHooks::closeCommunicationDialog()
{
    postToGuiThread([this] { closeCommunicationDialogHere(); });
}

void QtUiHooks::closeCommunicationDialogHere()
{
    if (!problemDialog)
        return;
    --openDialogs;
    problemDialog->hide();
    // deleteLater() frees it once control is back in the event loop; clearing the pointer at once
    // lets the next show create a fresh dialog.
    problemDialog->deleteLater();
    problemDialog = nullptr;
}

void QtUiHooks::removeMenuCommand(int command)
{
    // Every action under the main window whose data equals the number is deleted; actions without
    // data are skipped, so they never match command 0.
    postToGuiThread([this, command] {
        if (!mainWindow)
            return;
        // Menu commands carry their number as the action's data.
        for (QAction* action : mainWindow->findChildren<QAction*>())
            if (action->data().isValid() && action->data().toInt() == command)
                delete action;
    });
}

void QtUiHooks::setConnectStatus(const std::string& text, bool skippable)
{
    const QString t = QString::fromLocal8Bit(text.c_str());
    postToGuiThread([this, t, skippable] {
        if (auto* window = qobject_cast<MainWindow*>(mainWindow.data()))
            window->showConnectStatus(t, skippable);
    });
}

QtUiHooks* installedQtUiHooks()
{
    return dynamic_cast<QtUiHooks*>(&uiHooks());
}
