#pragma once
// Text conversions behind the dialogs' field readers and telocontrol-cli's values, free of any
// window code. A text is a value only as a whole (blanks around it aside): "12abc" is no number.

#include <cstdint>
#include <string>

struct ChannelField;

// Number buffers of the dialogs hold at most 127 characters and the terminator.
constexpr int fieldTextSize = 128;

// Scans an integer with a printf-style conversion ("%i" takes 0x hexadecimal and 0 octal,
// "%u" and "%d" decimal, "%x" hexadecimal). False when the text does not convert as a whole
// or lies beyond 64 bits; an unsigned conversion takes no sign.
bool scanInteger(const char* text, const char* format, int64_t* value);

// Scans a real number: every ',' counts as '.', and text beginning with "1.#INF" reads as
// `infinity`. `format` is "%f" (single precision) or "%lf". False for text that is no finite
// number of that precision.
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

// What a field's text is: a value of the field, or why it is none.
enum class FieldTextStatus { Value, Empty, NotANumber, OutOfRange, TooLarge, TooSmall };

struct FieldTextValue {
    FieldTextStatus status = FieldTextStatus::NotANumber;
    uint32_t raw = 0; // the field's raw value (float bits for a float, two's complement for signed)
    double value = 0; // the number as read
};

// Reads a channel field's text as the dialogs take it: integers with "%i", reals with a decimal
// comma allowed, scaled values within raw × 2^exponent's range and rounded to the nearest step.
FieldTextValue readChannelFieldText(const ChannelField& field, int exponent, const char* text);

// Why a text is no value of a field, in the operator's words. For a scaled value above or below
// what its raw field holds, the two texts of the dialogs' range check ("Value %lf is too large
// (maximum is %lf)"); else the field's label, the text, its range and unit:
// "Ramp Up: 70000 is out of range (0 ... 65535 V/s)".
// `name` replaces the field's label (telocontrol-cli names fields as the file does).
std::string fieldRefusalText(const ChannelField& field, int exponent, const FieldTextValue& read, const char* text,
                             const char* name = nullptr);

// The same for a field that is not a channel's (the controller's network block): label, text,
// range and unit.
std::string integerRefusalText(const char* label, const char* text, FieldTextStatus status, int64_t minimum,
                               int64_t maximum, const char* unit = "", bool hexadecimal = false);
