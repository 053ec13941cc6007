// libtelo-prg.so: the programming interface for programs other than TELOcontrol. Such a program
// has no link of its own open: the library opens the device on the first PRG_Open, chosen as
// TELOcontrol's device layer chooses it (TELO_USB; TELO_PRG_DEVICE picks the index, default 0).

#include "link/UsbLink.h"
#include "tmsflash/PrgState.h"

#include <cstdlib>

namespace
{

int openFirstDevice()
{
    uint32_t count = 0;
    if (SI_GetNumDevices(&count) != SI_SUCCESS || count == 0)
        return -1;
    uint32_t index = 0;
    if (const char* chosen = std::getenv("TELO_PRG_DEVICE"))
        index = static_cast<uint32_t>(std::strtoul(chosen, nullptr, 10));
    if (index >= count || SI_Open(index, &usbHandle) != SI_SUCCESS) {
        usbHandle = nullptr;
        return -1;
    }
    setupPort();
    return 0;
}

__attribute__((constructor)) void installDeviceHook()
{
    prgOpenDeviceHook = openFirstDevice;
}

} // namespace
