#pragma once
// The operator-facing hooks of the core as Qt windows.

#include "shell/UiHooks.h"

#include <QPointer>
#include <QWidget>

class QtUiHooks : public UiHooks {
public:
    int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override;
    void setWindowTitle(const std::string& title) override;
    void beep() override;

    // Window whose title setWindowTitle() changes, and the owner of the boxes.
    void setMainWindow(QWidget* window) { mainWindow = window; }

private:
    QPointer<QWidget> mainWindow;
};
