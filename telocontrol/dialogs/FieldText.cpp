#include "dialogs/FieldText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// The conversion character of a one-conversion printf format such as "%i" or "%lu".
char conversionOf(const char* format)
{
    const char* p = std::strchr(format, '%');
    if (!p)
        return '\0';
    ++p;
    while (*p && std::strchr("0123456789lhjztL", *p))
        ++p;
    return *p;
}

} // namespace

bool scanInteger(const char* text, const char* format, int64_t* value)
{
    switch (conversionOf(format)) {
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        unsigned int v;
        if (std::sscanf(text, format, &v) != 1)
            return false;
        *value = v;
        return true;
    }
    default: {
        int v;
        if (std::sscanf(text, format, &v) != 1)
            return false;
        *value = v;
        return true;
    }
    }
}

bool scanReal(const char* text, const char* format, double infinity, double* value)
{
    char buffer[fieldTextSize];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    for (char* p = buffer; *p; ++p)
        if (*p == ',')
            *p = '.';
    if (std::strncmp(buffer, "1.#INF", 6) == 0) {
        *value = infinity;
        return true;
    }
    const char* percent = std::strchr(format, '%');
    if (percent && percent[1] == 'l') {
        double v;
        if (std::sscanf(buffer, format, &v) != 1 || !std::isfinite(v))
            return false;
        *value = v;
    } else {
        float v;
        if (std::sscanf(buffer, format, &v) != 1 || !std::isfinite(v))
            return false;
        *value = v;
    }
    // "nan", "inf" and numbers beyond the type's range convert to no value a field can hold.
    return true;
}

int precisionDigits(int exponent)
{
    const double x = std::log10(std::ldexp(1.0, exponent));
    if (x >= 0)
        return 0;
    return static_cast<int>(std::ceil(-x));
}

void realFormat(char (&format)[10], int decimals)
{
    const unsigned char digits = static_cast<unsigned char>(std::clamp(decimals, 0, 99));
    std::snprintf(format, sizeof format, "%%.%uf", static_cast<unsigned>(digits));
}

double scaledMaximum(int exponent)
{
    return std::ldexp(32767.0, exponent);
}

double scaledMinimum(int exponent)
{
    return std::ldexp(-32768.0, exponent);
}

int scaledToRaw(double value, int exponent)
{
    const double y = std::ldexp(value, -exponent);
    return static_cast<int>(y >= 0 ? y + 0.5 : y - 0.5);
}
