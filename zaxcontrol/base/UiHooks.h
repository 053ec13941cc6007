#pragma once
// Message boxes requested by the window-free core. The GUI installs Qt boxes;
// the command-line tool and the tests keep the default, which writes to standard error.

#include <QObject>
#include <QString>

enum class BoxIcon { Information, Warning, Critical };

class UiHooks
{
public:
    virtual ~UiHooks() = default;
    // A box with a single OK button; `parent` is the window it belongs to, or none.
    virtual void messageBox(BoxIcon icon, const QString& title, const QString& text, QObject* parent = nullptr);
};

UiHooks& uiHooks();
// Installs hooks (nullptr restores the default); the caller keeps ownership.
void setUiHooks(UiHooks* hooks);
