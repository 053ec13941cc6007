// Fuzz target of the HEX reader: any bytes as a HEX file, loaded into device images of both row
// sizes and packed; and any bytes as the data of a parameter record.

#include "bootload/HexFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The images are large; they are made once and keep what earlier inputs stored.
    static DeviceImage narrow(0), wide(1);
    DeviceImage& image = size > 0 && (data[0] & 1) ? wide : narrow;
    HexParameterMap parameters;
    size_t logged = 0;
    loadHexText(reinterpret_cast<const char*>(data), size, image, parameters,
                [&](const char* text) { logged += text[0] != 0; });
    for (MemoryRow& row : image.rows)
        if (!row.empty)
            row.Pack();
    HexParameter parameter;
    if (size > 2)
        parseHexParameter(data[0] | data[1] << 8, data + 2, static_cast<int>(size - 2 > 255 ? 255 : size - 2),
                          parameter);
    return 0;
}
