// Numbers as the operator types them into the window's fields: taken exactly or refused whole.

#include "base/TypedNumber.h"

#include <gtest/gtest.h>

namespace
{

using Verdict = TypedNumber::Verdict;

const char* verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Value: return "Value";
    case Verdict::NotANumber: return "NotANumber";
    case Verdict::TooManyDecimals: return "TooManyDecimals";
    case Verdict::OutOfRange: return "OutOfRange";
    }
    return "?";
}

} // namespace

TEST(TypedNumber, TakesWhatWasTypedOrNothing)
{
    const struct {
        const char* text;
        int decimals; // of a field of -1000 ... 1000
        Verdict verdict;
        double value;
    } cases[] = {
        // a point or a comma is the decimal sign, never a group separator
        {"2,5", 2, Verdict::Value, 2.5},
        {"2.5", 2, Verdict::Value, 2.5},
        {" -3,75 ", 2, Verdict::Value, -3.75},
        {"+7", 0, Verdict::Value, 7},
        {"\u2212"
         "7",
         0, Verdict::Value, -7}, // the minus sign some locales show
        {"1,000.5", 2, Verdict::NotANumber, 0},
        {"1.000,5", 2, Verdict::NotANumber, 0},
        {"1 000", 2, Verdict::NotANumber, 0},
        {"2,5,3", 2, Verdict::NotANumber, 0},
        // an exponent counts whole
        {"1e3", 0, Verdict::Value, 1000},
        {"1,5E2", 0, Verdict::Value, 150},
        {"2.5e+1", 0, Verdict::Value, 25},
        {"15e-1", 1, Verdict::Value, 1.5},
        {"0,5e2", 0, Verdict::Value, 50},
        {"1e", 0, Verdict::NotANumber, 0},
        {"1e+", 0, Verdict::NotANumber, 0},
        {"e3", 0, Verdict::NotANumber, 0},
        {"1e3.5", 0, Verdict::NotANumber, 0},
        // decimals beyond the field's are refused, trailing zeros aside
        {"2.555", 2, Verdict::TooManyDecimals, 0},
        {"2.550", 2, Verdict::Value, 2.55},
        {"2,5", 0, Verdict::TooManyDecimals, 0},
        {"2.0", 0, Verdict::Value, 2},
        {"1e-3", 2, Verdict::TooManyDecimals, 0},
        {"1e-999999999999", 2, Verdict::TooManyDecimals, 0},
        // the range, its limits included
        {"-1000", 0, Verdict::Value, -1000},
        {"1000.01", 2, Verdict::OutOfRange, 0},
        {"-1e4", 0, Verdict::OutOfRange, 0},
        {"1e999999", 0, Verdict::OutOfRange, 0},
        // no number at all
        {"", 2, Verdict::NotANumber, 0},
        {"   ", 2, Verdict::NotANumber, 0},
        {".", 2, Verdict::NotANumber, 0},
        {"-", 2, Verdict::NotANumber, 0},
        {"4x5", 0, Verdict::NotANumber, 0},
        {"0x10", 0, Verdict::NotANumber, 0},
        {"nan", 2, Verdict::NotANumber, 0},
        {"inf", 2, Verdict::NotANumber, 0},
        {"12 V", 2, Verdict::NotANumber, 0},
        // a decimal sign with digits on one side only
        {"5.", 2, Verdict::Value, 5},
        {",25", 2, Verdict::Value, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TypedNumber read = readTypedNumber(QString::fromUtf8(c.text), -1000, 1000, c.decimals);
        EXPECT_STREQ(verdictName(read.verdict), verdictName(c.verdict));
        if (c.verdict == Verdict::Value) {
            EXPECT_EQ(read.value, c.value);
        }
    }
}
