#pragma once
// Texts of the firmware update's jobs: every line the jobs, the HEX reader and writer and the
// dialog log is formatted here, at most 1023 characters as the job log takes them.

#include <cstdarg>
#include <cstdint>
#include <string>

std::string jobText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string jobTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Bytes as hexadecimal text, "%02X" each, no separators.
std::string hexText(const uint8_t* bytes, int length);
