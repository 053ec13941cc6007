/*
 * Formats job log lines through a 1024-byte buffer and writes byte runs as uppercase hex, two
 * digits per byte.
 */
#include "bootload/JobText.h"

#include <cstdio>

std::string jobTextV(const char* format, va_list args)
{
    char text[1024];
    // Longer texts are cut to 1023 characters, and the buffer is always terminated.
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

std::string jobText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = jobTextV(format, args);
    va_end(args);
    return text;
}

std::string hexText(const uint8_t* bytes, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<size_t>(2 * length));
    for (int i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}
