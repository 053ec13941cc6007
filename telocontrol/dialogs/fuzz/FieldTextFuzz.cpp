// libFuzzer target: any text as the contents of a dialog's number field, read with each of the
// conversions the dialogs use. A reader either refuses the text or gives a number; a real that
// is read and lies inside a raw value's range converts back into that range.

#include "dialogs/FieldText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int choice = data[0];
    // The field's buffer: at most fieldTextSize - 1 characters and the terminator.
    char text[fieldTextSize];
    const size_t n = std::min(size - 1, static_cast<size_t>(fieldTextSize - 1));
    std::memcpy(text, data + 1, n);
    text[n] = '\0';

    int64_t integer = 0;
    static const char* const integerFormats[] = {"%i", "%u", "%d", "%x"};
    scanInteger(text, integerFormats[choice & 3], &integer);

    double real = 0;
    const bool single = choice & 4;
    if (scanReal(text, single ? "%f" : "%lf", std::numeric_limits<double>::infinity(), &real) && std::isfinite(real)) {
        const int exponent = (choice >> 3) % 24 - 12;
        if (real >= scaledMinimum(exponent) && real <= scaledMaximum(exponent)) {
            const int raw = scaledToRaw(real, exponent);
            if (raw < INT16_MIN || raw > INT16_MAX)
                std::abort();
        }
    }
    return 0;
}
