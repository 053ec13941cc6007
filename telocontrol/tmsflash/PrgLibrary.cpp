// libtelo-prg.so: the programming interface for programs other than TELOcontrol. Such a program
// has no link of its own open and cannot work the control lines: the library opens the device on
// PRG_Open, chosen as TELOcontrol's device layer chooses it (TELO_USB; TELO_PRG_DEVICE picks the
// index, default 0), resets the target into its ROM boot loader before the kernel is loaded, and
// on PRG_Close resets it into normal operation and closes the device again.

#include "link/UsbLink.h"
#include "tmsflash/PrgState.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

bool ownDevice = false;     // usbHandle was opened here
bool targetStarted = false; // the target was reset into its ROM boot loader here

void pulseReset(bool bootLoader)
{
    // RTS holds the controller in reset; DTR chooses what it starts when RTS is released.
    setControlLines(1, bootLoader ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    setControlLines(0, bootLoader ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int openDevice()
{
    if (!usbHandle) {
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
        ownDevice = true;
        setupPort();
    }
    // With PrgSkipBootLoad the caller says the kernel runs already: the target is left alone.
    if (ownDevice && !prgOptions.PrgSkipBootLoad) {
        pulseReset(true);
        targetStarted = true;
    }
    return 0;
}

void closeDevice()
{
    if (!ownDevice)
        return;
    if (targetStarted) {
        pulseReset(false);
        targetStarted = false;
        // The reset ended the kernel that the connection loaded: the next PRG_Open loads it again.
        prgOptions.PrgSkipBootLoad = false;
    }
    closeUsbLink();
    ownDevice = false;
}

__attribute__((constructor)) void installDeviceHooks()
{
    prgOpenDeviceHook = openDevice;
    prgCloseDeviceHook = closeDevice;
}

} // namespace
