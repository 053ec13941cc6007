/*
 * A process-wide pointer picks the hooks that uiHooks() returns; it starts at, and falls back to,
 * a default that prints "[title] text" to standard error.
 */
#include "base/UiHooks.h"

#include <cstdio>

namespace
{
UiHooks defaultHooks;
UiHooks* currentHooks = &defaultHooks;
} // namespace

void UiHooks::messageBox(BoxIcon, const QString& title, const QString& text, QObject*)
{
    std::fprintf(stderr, "[%s] %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

UiHooks& uiHooks()
{
    return *currentHooks;
}

void setUiHooks(UiHooks* hooks)
{
    currentHooks = hooks ? hooks : &defaultHooks;
}
