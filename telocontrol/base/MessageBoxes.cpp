/*
 * Keeps a per-thread last-error code and turns it into a sentence. It formats printf-style texts
 * into 1024-byte buffers and hands them to the installed UiHooks message box. vsnprintf cuts
 * longer texts to 1023 characters instead of overflowing.
 */
#include "base/MessageBoxes.h"

#include "base/UiHooks.h"

#include <cstdarg>
#include <cstdio>

namespace
{
// thread_local, so a code set by a worker thread is never seen by another thread's showErrorBox;
// every thread starts at 0, which reads as success.
thread_local uint32_t threadLastError = 0;
// Titles, box texts and log lines are formatted into buffers of this size.
constexpr int textSize = 1024;
} // namespace

void setLastErrorCode(uint32_t code)
{
    threadLastError = code;
}

uint32_t lastErrorCode()
{
    return threadLastError;
}

std::string lastErrorText(uint32_t code)
{
    char text[textSize];
    if (code == 0)
        return "The operation completed successfully.";
    if (code == ERROR_NO_REPLY)
        return "No valid reply from the power supply.";
    // Any other code becomes a numeric sentence in decimal and hex, e.g. 258 gives "result code
    // 258 (0x102)".
    std::snprintf(text, sizeof text, "The device answered with result code %u (0x%X).", code, code);
    return text;
}

void showPrintBox(const char* format, ...)
{
    char text[textSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    uiHooks().messageBox(text, "PrintBox", MsgButtons::Ok, MsgIcon::Information);
}

void showErrorBox(const char* format, ...)
{
    // The code is taken first: nothing below may change it before it is shown.
    const uint32_t code = lastErrorCode();
    char caption[textSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(caption, sizeof caption, format, args);
    va_end(args);
    // The body comes from the code read at entry, so formatting the caption cannot change which
    // error is shown.
    uiHooks().messageBox(lastErrorText(code), caption, MsgButtons::Ok, MsgIcon::Error);
}

void showErrorMessage(const std::string& body, const char* captionFormat, ...)
{
    char caption[textSize];
    va_list args;
    va_start(args, captionFormat);
    std::vsnprintf(caption, sizeof caption, captionFormat, args);
    va_end(args);
    // Unlike showErrorBox, the last-error code is neither read nor used here.
    uiHooks().messageBox(body, caption, MsgButtons::Ok, MsgIcon::Error);
}
