#pragma once
// Text conversions behind the dialogs' field readers, free of any window code.

#include <cstdint>

// Number buffers of the dialogs hold at most 127 characters and the terminator.
constexpr int fieldTextSize = 128;

// Scans an integer with a printf-style conversion ("%i" takes 0x hexadecimal and 0 octal,
// "%u" unsigned). False when the text does not convert.
bool scanInteger(const char* text, const char* format, int64_t* value);

// Scans a real number: every ',' counts as '.', and text beginning with "1.#INF" reads as
// `infinity`. `format` is "%f" (single precision) or "%lf".
bool scanReal(const char* text, const char* format, double infinity, double* value);

// Decimals needed to show one step of 2^exponent: 4 for -10, 3 for -8, 0 for 0 and above.
int precisionDigits(int exponent);

// "%.<n>f" for n decimals (a negative n gives no decimals).
void realFormat(char (&format)[10], int decimals);

// The range of a raw signed 16-bit value with a binary exponent, as physical values.
double scaledMaximum(int exponent);
double scaledMinimum(int exponent);

// value × 2^-exponent rounded half away from zero; only for values inside the range.
int scaledToRaw(double value, int exponent);
