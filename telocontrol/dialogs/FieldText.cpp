/*
 * Turns the text of a dialog or command-line field into a channel's raw value, and words the
 * message when it cannot. readChannelFieldText picks the reader by field kind. Scaled and float
 * fields go through scanReal; every other kind goes through scanInteger and is checked against the
 * field's own minimum and maximum. The resulting status then picks the message in fieldRefusalText
 * or integerRefusalText. Reals are read in the C locale, and scaled values become a 16-bit raw
 * step through scaledToRaw.
 */
#include "dialogs/FieldText.h"

#include "channels/ChannelFields.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace
{

// The conversion character of a one-conversion printf format such as "%i" or "%lu".
char conversionOf(const char* format)
{
    const char* p = std::strchr(format, '%');
    if (!p)
        return '\0';
    ++p;
    // Digits and length modifiers are skipped: "%lu" gives 'u' and "%08x" gives 'x'. A format
    // without '%' gives '\0', which scanInteger treats like %i.
    while (*p && std::strchr("0123456789lhjztL", *p))
        ++p;
    return *p;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool onlyBlanks(const char* p)
{
    while (blank(*p))
        ++p;
    return *p == '\0';
}

// Numbers in the fields are C-locale text whatever locale the window program runs in.
locale_t cLocale()
{
    // The locale is created once, on first use, and kept for the whole run.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Trims the same blanks from both ends so that messages show the text without surrounding white
// space.
std::string quoted(const char* text)
{
    std::string t = text;
    while (!t.empty() && blank(t.back()))
        t.pop_back();
    size_t start = 0;
    while (start < t.size() && blank(t[start]))
        ++start;
    return t.substr(start);
}

bool isEmpty(const char* text)
{
    return onlyBlanks(text);
}

} // namespace

bool scanInteger(const char* text, const char* format, int64_t* value)
{
    int base = 0;
    bool unsignedConversion = false;
    // %i gets base 0: "0x10" reads as 16 and "010" as 8. The unsigned conversions also refuse a
    // sign.
    switch (conversionOf(format)) {
    case 'u': base = 10, unsignedConversion = true; break;
    case 'd': base = 10; break;
    case 'x':
    case 'X': base = 16, unsignedConversion = true; break;
    case 'o': base = 8, unsignedConversion = true; break;
    default: base = 0; break; // %i
    }
    const char* p = text;
    while (blank(*p))
        ++p;
    // The sign check comes after the leading blanks, so " -5" is refused under "%u" just like
    // "-5".
    if (unsignedConversion && (*p == '-' || *p == '+'))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, base);
    // Blanks-only text has nothing to convert (end == p). "12abc" stops at 'a', which is no blank,
    // so both are refused.
    if (end == p || errno == ERANGE || !onlyBlanks(end))
        return false;
    *value = v;
    return true;
}

bool scanReal(const char* text, const char* format, double infinity, double* value)
{
    char buffer[fieldTextSize];
    // The copy keeps at most fieldTextSize - 1 characters, so a longer text is cut before it is
    // scanned.
    std::snprintf(buffer, sizeof buffer, "%s", text);
    for (char* p = buffer; *p; ++p)
        if (*p == ',')
            *p = '.';
    const char* p = buffer;
    while (blank(*p))
        ++p;
    if (std::strncmp(p, "1.#INF", 6) == 0) {
        *value = infinity;
        return true;
    }
    char* end = nullptr;
    const double v = strtod_l(p, &end, cLocale());
    // "nan", "inf" and numbers beyond the type's range convert to no value a field can hold.
    if (end == p || !onlyBlanks(end) || !std::isfinite(v))
        return false;
    const char* percent = std::strchr(format, '%');
    const bool single = !(percent && percent[1] == 'l');
    // Single precision unless the '%' is followed by 'l': "%f" rounds through float, so "0.1"
    // becomes 0.100000001490116.
    if (single) {
        if (std::fabs(v) > FLT_MAX)
            return false;
        *value = static_cast<float>(v);
    } else {
        *value = v;
    }
    return true;
}

int precisionDigits(int exponent)
{
    // x is exponent × log10(2): for -10 that is about -3.01, which rounds up to 4 digits.
    const double x = std::log10(std::ldexp(1.0, exponent));
    if (x >= 0)
        return 0;
    return static_cast<int>(std::ceil(-x));
}

void realFormat(char (&format)[10], int decimals)
{
    // The clamp keeps the text within 10 bytes: the longest, "%.99f", needs 6. For example, 3
    // gives "%.3f".
    const unsigned char digits = static_cast<unsigned char>(std::clamp(decimals, 0, 99));
    std::snprintf(format, sizeof format, "%%.%uf", static_cast<unsigned>(digits));
}

double scaledMaximum(int exponent)
{
    // Example for exponent -4: 32767 / 16 = 2047.9375, and the minimum is -32768 / 16 = -2048.
    return std::ldexp(32767.0, exponent);
}

double scaledMinimum(int exponent)
{
    return std::ldexp(-32768.0, exponent);
}

int scaledToRaw(double value, int exponent)
{
    const double y = std::ldexp(value, -exponent);
    // Example with exponent -4: 1.03 × 16 = 16.48, and 16.98 truncates to 16. For -1.03 it is
    // -16.48 - 0.5 = -16.98, which truncates to -16.
    return static_cast<int>(y >= 0 ? y + 0.5 : y - 0.5);
}

FieldTextValue readChannelFieldText(const ChannelField& field, int exponent, const char* text)
{
    FieldTextValue read;
    if (isEmpty(text)) {
        // Emptiness is checked before the kind, so every kind reports Empty the same way.
        read.status = FieldTextStatus::Empty;
        return read;
    }
    switch (field.kind) {
    case FieldKind::Scaled: {
        double value = 0;
        // A failed scan leaves the default NotANumber status. "1.#INF" reads as 1e99, which then
        // lands in TooLarge.
        if (!scanReal(text, "%lf", 1e99, &value))
            return read;
        read.value = value;
        if (value > scaledMaximum(exponent)) {
            read.status = FieldTextStatus::TooLarge;
            return read;
        }
        if (value < scaledMinimum(exponent)) {
            read.status = FieldTextStatus::TooSmall;
            return read;
        }
        // The step is sign-extended through int16 into the 32-bit raw value: -1 becomes
        // 0xFFFFFFFF.
        read.raw = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(scaledToRaw(value, exponent))));
        read.status = FieldTextStatus::Value;
        return read;
    }
    case FieldKind::Float32: {
        double value = 0;
        // Here "1.#INF" reads as 1e38 rounded to float, which lies inside FLT_MAX and is stored.
        if (!scanReal(text, "%lf", static_cast<float>(1e38), &value))
            return read;
        read.value = value;
        if (std::fabs(value) > FLT_MAX) {
            read.status = FieldTextStatus::OutOfRange;
            return read;
        }
        const float f = static_cast<float>(value);
        std::memcpy(&read.raw, &f, sizeof f);
        read.status = FieldTextStatus::Value;
        return read;
    }
    default: {
        int64_t value = 0;
        // Unsigned32 fields scan with "%u" and so refuse any sign. Every other integer kind uses
        // "%i" and takes a sign, "0x" and octal.
        const char* format = field.kind == FieldKind::Unsigned32 ? "%u" : "%i";
        if (!scanInteger(text, format, &value))
            return read;
        // The value is kept even when it is out of range, so that the message can show what was
        // read.
        read.value = static_cast<double>(value);
        if (value < field.minimum || value > field.maximum) {
            read.status = FieldTextStatus::OutOfRange;
            return read;
        }
        read.raw = static_cast<uint32_t>(value);
        read.status = FieldTextStatus::Value;
        return read;
    }
    }
}

std::string integerRefusalText(const char* label, const char* text, FieldTextStatus status, int64_t minimum,
                               int64_t maximum, const char* unit, bool hexadecimal)
{
    char range[96];
    // Hexadecimal ranges print without "0x", for example "0 ... FFFF hexadecimal". A decimal range
    // gets a space before the unit only when the unit is non-empty.
    if (hexadecimal)
        std::snprintf(range, sizeof range, "%llX ... %llX hexadecimal", static_cast<long long>(minimum),
                      static_cast<long long>(maximum));
    else
        std::snprintf(range, sizeof range, "%lld ... %lld%s%s", static_cast<long long>(minimum),
                      static_cast<long long>(maximum), unit && *unit ? " " : "", unit ? unit : "");
    const std::string shown = quoted(text);
    char message[512];
    switch (status) {
    case FieldTextStatus::Empty:
        std::snprintf(message, sizeof message, "%s: the field is empty (%s)", label, range);
        break;
    case FieldTextStatus::OutOfRange:
        std::snprintf(message, sizeof message, "%s: %s is out of range (%s)", label, shown.c_str(), range);
        break;
    // NotANumber and any status not named above all end up in this wording.
    default: std::snprintf(message, sizeof message, "%s: \"%s\" is no number (%s)", label, shown.c_str(), range); break;
    }
    return message;
}

std::string fieldRefusalText(const ChannelField& field, int exponent, const FieldTextValue& read, const char* text,
                             const char* name)
{
    const char* label = name ? name : field.label;
    char message[512];
    switch (field.kind) {
    case FieldKind::Scaled: {
        // These two texts carry no label and show six decimals through %lf, as in "Value
        // 3000.000000 is too large (maximum is 2047.937500)".
        if (read.status == FieldTextStatus::TooLarge) {
            std::snprintf(message, sizeof message, "Value %lf is too large (maximum is %lf)", read.value,
                          scaledMaximum(exponent));
            return message;
        }
        if (read.status == FieldTextStatus::TooSmall) {
            std::snprintf(message, sizeof message, "Value %lf is too small (minimum is %lf)", read.value,
                          scaledMinimum(exponent));
            return message;
        }
        const std::string shown = quoted(text);
        char range[96];
        // The range is shown with %g, so exponent -4 gives "-2048 ... 2047.94" followed by the
        // unit.
        std::snprintf(range, sizeof range, "%g ... %g %s", scaledMinimum(exponent), scaledMaximum(exponent),
                      field.unit);
        if (read.status == FieldTextStatus::Empty)
            std::snprintf(message, sizeof message, "%s: the field is empty (%s)", label, range);
        else
            std::snprintf(message, sizeof message, "%s: \"%s\" is no number (%s)", label, shown.c_str(), range);
        return message;
    }
    case FieldKind::Float32: {
        const std::string shown = quoted(text);
        if (read.status == FieldTextStatus::Empty)
            std::snprintf(message, sizeof message, "%s: the field is empty (a number, %s)", label, field.unit);
        else if (read.status == FieldTextStatus::OutOfRange)
            std::snprintf(message, sizeof message, "%s: %s is out of range (%g ... %g %s)", label, shown.c_str(),
                          -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX), field.unit);
        else
            std::snprintf(message, sizeof message, "%s: \"%s\" is no number (%s)", label, shown.c_str(), field.unit);
        return message;
    }
    default: return integerRefusalText(label, text, read.status, field.minimum, field.maximum, field.unit);
    }
}
