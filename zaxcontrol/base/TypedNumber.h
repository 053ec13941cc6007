#pragma once
// A number as the operator typed it into a field, read exactly or not at all: an optional sign,
// decimal digits with at most one decimal sign, and an optional exponent ("e" or "E", a sign and
// digits). The decimal sign is a point or a comma in every locale, and nothing groups digits:
// "2,5" and "2.5" are both two and a half, "1,000.5" and "1.000,5" are no numbers, "1e3" is a
// thousand. A text is a number only as a whole (blanks around it aside).

#include <QString>

struct TypedNumber {
    enum class Verdict {
        Value,           // `value` is the number typed, within the range and the decimals
        NotANumber,      // empty, or not of the form above
        TooManyDecimals, // finer than the decimals the field takes
        OutOfRange,      // below the minimum or above the maximum (or beyond a double)
    };
    Verdict verdict = Verdict::NotANumber;
    double value = 0;
};

// Reads `text` for a field that takes `minimum` ... `maximum` with `decimals` decimals (0: whole
// numbers only). Trailing zeros of the decimals do not count: "2.50" has one decimal, "0,5e2" none.
TypedNumber readTypedNumber(const QString& text, double minimum, double maximum, int decimals);
