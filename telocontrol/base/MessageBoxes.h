#pragma once
// The two message boxes that every layer of TELOcontrol may show.
//
// The error box takes its body from the calling thread's last-error code. That code is ours:
// layers that fail set it (setLastErrorCode) right before they report, and lastErrorText()
// turns it into a readable sentence.

#include <cstdint>
#include <string>

// The code a failed exchange with the power supply leaves (a result of -1 seen as unsigned).
constexpr uint32_t ERROR_NO_REPLY = 0xFFFFFFFFu;

void setLastErrorCode(uint32_t code);
uint32_t lastErrorCode();
// 0 is success, ERROR_NO_REPLY a failed exchange; other values are result codes of the device
// (a channel refusing a parameter answers with a non-zero 16-bit result).
std::string lastErrorText(uint32_t code);

// Information box captioned "PrintBox" with the formatted text.
void showPrintBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Error box captioned with the formatted text; its body is the text of the thread's last error.
void showErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Error box captioned with the formatted text and a body of the caller's words (a refusal says
// what was refused, which the bare error code cannot).
void showErrorMessage(const std::string& body, const char* captionFormat, ...) __attribute__((format(printf, 2, 3)));
