#pragma once
// Left and right arrow keys step the selected channel from anywhere in the program: the main
// window and its modeless dialogs alike, when the key is released. An operator typing in an
// editable text field uses the arrows to move the cursor there, so they do not step the channel
// then; nor do they while a modal box or dialog waits for an answer, while a menu is open or the
// menu bar is walked with them.

#include <QObject>

#include <functional>

class QWidget;
class QWindow;

class ChannelStepKeys : public QObject
{
    Q_OBJECT
public:
    // `step` gets -1 for the left and +1 for the right arrow key.
    ChannelStepKeys(std::function<void(int)> step, QObject* parent = nullptr);

    // True for a widget in which the arrow keys edit text.
    static bool editsText(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool arrowsFree(QWindow* window);

    std::function<void(int)> step;
    int pressed = 0; // the arrow key whose press the channel list may take
};
