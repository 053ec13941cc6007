// libFuzzer target: arbitrary bytes as a COFF file, read, imported into the flash image and
// stamped. The first byte picks the device type of the stamping; the rest is the file.

#include "tmsflash/Coff.h"
#include "tmsflash/FlashImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint32_t types[4] = {16, 18, 21, 22};
    const uint32_t type = types[data[0] & 3];
    CoffFile* file = nullptr;
    if (CoffOpenBytes(data + 1, size - 1, file) != 0)
        return 0;
    // Every section read at a few offsets, as the boot loading does.
    uint8_t buffer[512];
    for (int i = 0; i <= file->sectionCount + 1; ++i) {
        uint64_t n = 0;
        CoffIsLoadable(file, i);
        CoffReadSection(file, i, buffer, 0, sizeof buffer, &n);
        CoffReadSection(file, i, buffer, CoffSectionBytes(file, i) / 2, sizeof buffer, &n);
    }
    static FlashImage image;
    if (image.Prepare() && image.ImportSections(file) == 0)
        image.StampImage(type);
    CoffClose(file);
    return 0;
}
