#pragma once
// Message boxes of the core as Qt windows.

#include "base/UiHooks.h"

class QtUiHooks : public UiHooks
{
public:
    void messageBox(BoxIcon icon, const QString& title, const QString& text, QObject* parent = nullptr) override;
};
