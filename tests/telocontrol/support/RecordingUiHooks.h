#pragma once
// Hooks that record every box and answer from a script.

#include "base/UiHooks.h"
#include "shell/ChannelList.h"

#include <deque>
#include <string>
#include <vector>

struct RecordingUiHooks : UiHooks {
    struct Box {
        std::string text, caption;
        MsgButtons buttons;
        MsgIcon icon;
    };
    std::vector<Box> boxes;
    std::deque<int> answers; // taken in order; IDOK when empty
    std::vector<std::string> titles;
    int beeps = 0;

    int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override
    {
        boxes.push_back({text, caption, buttons, icon});
        if (answers.empty())
            return IDOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void setWindowTitle(const std::string& title) override { titles.push_back(title); }
    // As the program's window does: the progress text inside the main window title.
    void setTitleText(const std::string& text) override { setWindowTitle(windowTitle(text.c_str())); }
    void beep() override { ++beeps; }
};

// Installs the hooks for one scope.
struct ScopedUiHooks {
    explicit ScopedUiHooks(UiHooks& hooks) { setUiHooks(&hooks); }
    ~ScopedUiHooks() { setUiHooks(nullptr); }
};
