/*
 * Reads an operator's number in a single pass over the trimmed text. Sign, digits, decimal sign
 * and exponent are copied into a C-form string, and along the way it counts all digits, the
 * significant decimals and the exponent. A form that breaks off anywhere leaves the default
 * NotANumber. The decimals are checked before QLocale::c() converts the string, and the range is
 * checked after it, so "1.25" for a one-decimal field is TooManyDecimals even when it is also out
 * of range.
 */
#include "base/TypedNumber.h"

#include <QLocale>

#include <cmath>

namespace
{

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isSign(QChar c)
{
    // U+2212 also counts as a sign, and every sign but '+' reads as minus.
    return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QChar(0x2212); // minus sign
}

} // namespace

TypedNumber readTypedNumber(const QString& text, double minimum, double maximum, int decimals)
{
    TypedNumber read;
    const QString t = text.trimmed();
    qsizetype i = 0;
    // The number in the C form that QLocale::c() reads: sign, digits, '.', digits, 'e', exponent.
    QString plain;
    if (i < t.size() && isSign(t[i]))
        plain += t[i++] == QLatin1Char('+') ? QString() : QStringLiteral("-");
    qsizetype digits = 0;
    // `digits` counts whole and decimal digits together, so ".5" is a number and "." or "-" alone
    // is not.
    for (; i < t.size() && isDigit(t[i]); ++i, ++digits)
        plain += t[i];
    // The decimals as typed, without trailing zeros.
    qsizetype fraction = 0;
    if (i < t.size() && (t[i] == QLatin1Char('.') || t[i] == QLatin1Char(','))) {
        plain += QLatin1Char('.');
        qsizetype zeros = 0;
        for (++i; i < t.size() && isDigit(t[i]); ++i, ++digits) {
            plain += t[i];
            // `zeros` is the run of zeros at the end, reset by any other digit: "2.50" gives
            // fraction 2 and zeros 1, so one decimal counts.
            zeros = t[i] == QLatin1Char('0') ? zeros + 1 : 0;
            ++fraction;
        }
        fraction -= zeros;
    }
    if (digits == 0)
        return read;
    // The exponent moves the decimal sign; it is counted up to a size no field's decimals reach.
    long long exponent = 0;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        plain += QLatin1Char('e');
        ++i;
        bool negative = false;
        if (i < t.size() && isSign(t[i])) {
            negative = t[i] != QLatin1Char('+');
            plain += negative ? QLatin1Char('-') : QLatin1Char('+');
            ++i;
        }
        qsizetype exponentDigits = 0;
        for (; i < t.size() && isDigit(t[i]); ++i, ++exponentDigits) {
            plain += t[i];
            // The clamp keeps the long long from overflowing on an endless exponent.
            exponent = std::min(exponent * 10 + (t[i].unicode() - '0'), 1000000LL);
        }
        if (exponentDigits == 0)
            return read;
        if (negative)
            exponent = -exponent;
    }
    if (i != t.size())
        return read;

    // Decimals left after the exponent shifts the point: "0,5e2" gives 1 - 2 = -1, whole, and
    // "1.25" gives 2, too fine for a field of 1.
    if (fraction - exponent > decimals) {
        read.verdict = TypedNumber::Verdict::TooManyDecimals;
        return read;
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    // A failed conversion and an infinite result, as "1e400" gives, both count as out of range.
    if (!ok || !std::isfinite(value) || value < minimum || value > maximum) {
        read.verdict = TypedNumber::Verdict::OutOfRange;
        return read;
    }
    read.verdict = TypedNumber::Verdict::Value;
    read.value = value;
    return read;
}
