/*
 * Tests QtUiHooks against real Qt message boxes. Each data row gives the requested button set, the
 * button that BoxPresser presses, the expected answer code and the expected Qt button set. The
 * presser is armed before messageBox blocks, so its timer fires inside the box's event loop. It
 * polls until the box is the active modal widget, records what the box shows, then clicks a button
 * or rejects the box. A second test checks that setWindowTitle writes to the widget given to
 * setMainWindow.
 */
#include "shell/QtUiHooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

// Presses a button of the next modal box once it is shown and records what the box showed.
class BoxPresser : public QObject
{
public:
    // NoButton means the box is closed with reject() and no button is clicked; the "yesNoCancel
    // closed" row relies on this.
    QMessageBox::StandardButton press = QMessageBox::NoButton;
    QString seenTitle, seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons seenButtons;

    // Must be called before the blocking messageBox call: a zero-delay single shot only runs once
    // an event loop spins, such as the one that keeps the modal box open.
    void arm()
    {
        QTimer::singleShot(0, this, [this] { tryPress(); });
    }

private:
    void tryPress()
    {
        // Until the box is shown, activeModalWidget is null or another widget, so this retries
        // every 10 ms rather than failing.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, this, [this] { tryPress(); });
            return;
        }
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        seenButtons = box->standardButtons();
        // Rejecting stands for closing the box without any button, e.g. with Escape or the
        // window's close control.
        if (press == QMessageBox::NoButton)
            box->reject();
        else
            box->button(press)->click();
    }
};

class QtUiHooksTest : public QObject
{
    Q_OBJECT
private slots:
    void answersMapToTheButtonPressed_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("expectedSet");
        // Columns: the MsgButtons passed in, the button pressed, the answer code messageBox must
        // return, and the Qt button set the box must offer.
        QTest::newRow("ok") << int(MsgButtons::Ok) << int(QMessageBox::Ok) << int(IDOK) << int(QMessageBox::Ok);
        QTest::newRow("retry") << int(MsgButtons::RetryCancel) << int(QMessageBox::Retry) << int(IDRETRY)
                               << int(QMessageBox::Retry | QMessageBox::Cancel);
        QTest::newRow("cancel") << int(MsgButtons::RetryCancel) << int(QMessageBox::Cancel) << int(IDCANCEL)
                                << int(QMessageBox::Retry | QMessageBox::Cancel);
        QTest::newRow("ignore") << int(MsgButtons::AbortRetryIgnore) << int(QMessageBox::Ignore) << int(IDIGNORE)
                                << int(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        QTest::newRow("no") << int(MsgButtons::YesNo) << int(QMessageBox::No) << int(IDNO)
                            << int(QMessageBox::Yes | QMessageBox::No);
        // No button is pressed and the box is rejected, yet a YesNoCancel box must still answer
        // IDCANCEL.
        QTest::newRow("yesNoCancel closed")
            << int(MsgButtons::YesNoCancel) << int(QMessageBox::NoButton) << int(IDCANCEL)
            << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    }
    void answersMapToTheButtonPressed()
    {
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, answer);
        QFETCH(int, expectedSet);
        QtUiHooks hooks;
        BoxPresser presser;
        presser.press = QMessageBox::StandardButton(press);
        presser.arm();
        // Blocks until the armed presser has answered the box; the two-line text checks that line
        // breaks reach the box unchanged.
        const int got = hooks.messageBox("line 1\nline 2", "Caption", MsgButtons(buttons), MsgIcon::Warning);
        QCOMPARE(got, answer);
        QCOMPARE(presser.seenTitle, QString("Caption"));
        QCOMPARE(presser.seenText, QString("line 1\nline 2"));
        QCOMPARE(presser.seenIcon, QMessageBox::Warning);
        QCOMPARE(int(presser.seenButtons), expectedSet);
    }

    void titleGoesToTheMainWindow()
    {
        QWidget window;
        QtUiHooks hooks;
        hooks.setMainWindow(&window);
        hooks.setWindowTitle("TELOcontrol --> KV740(123)");
        QCOMPARE(window.windowTitle(), QString("TELOcontrol --> KV740(123)"));
    }
};

QTEST_MAIN(QtUiHooksTest)
#include "QtUiHooksTest.moc"
