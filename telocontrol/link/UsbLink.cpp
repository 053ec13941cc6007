#include "link/UsbLink.h"

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/ProcessExit.h"
#include "base/UiHooks.h"
#include "link/FrameTransport.h"
#include "usbxpress/UsbDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>

SI_HANDLE usbHandle = nullptr;
uint32_t usbDllVersion[2] = {0, 0};
uint32_t usbDriverVersion[2] = {0, 0};
UsbDeviceEntry usbDeviceList[maxUsbDevices];
int usbDeviceCount = 0;

namespace
{

char serialText[256] = "";

struct KnownProduct {
    const char* productId;
    uint32_t type;
};
constexpr KnownProduct knownProducts[] = {
    {"0010", DEVICE_KV740}, {"0011", DEVICE_VQZ}, {"0012", DEVICE_CRIX}, {"0015", DEVICE_BZN}, {"0016", DEVICE_DRO4},
};

// The device type of a vendor and product ID; 0 when not one of ours.
uint32_t recogniseDevice(const char* vendorId, const char* productId)
{
    if (strcasecmp(vendorId, "8C1E") != 0)
        return 0;
    for (const auto& product : knownProducts) {
        if (std::strcmp(productId, product.productId) == 0)
            return product.type;
    }
    return 0;
}

void queryVersions()
{
    SI_STATUS status = SI_GetDLLVersion(&usbDllVersion[0], &usbDllVersion[1]);
    if (status != SI_SUCCESS) {
        logMessage(LOG_ERROR, "SI_GetDLLVersion returned %d", status);
        usbDllVersion[0] = usbDllVersion[1] = 0;
    }
    status = SI_GetDriverVersion(&usbDriverVersion[0], &usbDriverVersion[1]);
    if (status != SI_SUCCESS) {
        logMessage(LOG_ERROR, "SI_GetDriverVersion returned %d", status);
        usbDriverVersion[0] = usbDriverVersion[1] = 0;
    }
}

// Lists the attached devices (at most four) and tests which can be opened. Returns the number
// of available devices; `count` gets the number the library reported.
// Why listed devices could not be opened, one line each, for the "no devices" box.
std::string openFailures;

int enumerateDevices(uint32_t& count)
{
    openFailures.clear();
    SI_STATUS status = SI_GetNumDevices(&count);
    if (status != SI_SUCCESS) {
        logMessage(LOG_ERROR, "SI_GetNumDevices returned %d", status);
        count = 0;
    }
    std::memset(usbDeviceList, 0, sizeof usbDeviceList);
    usbDeviceCount = 0;
    int available = 0;
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(maxUsbDevices); ++i) {
        char serial[256] = {}, description[256] = {}, vendorId[256] = {}, productId[256] = {};
        if (SI_GetProductString(i, serial, SI_RETURN_SERIAL_NUMBER) != SI_SUCCESS)
            showPrintBox("Unable to read serial number from USB");
        if (SI_GetProductString(i, description, SI_RETURN_DESCRIPTION) != SI_SUCCESS)
            showPrintBox("Unable to read product description from USB");
        if (SI_GetProductString(i, vendorId, SI_RETURN_VID) != SI_SUCCESS)
            showPrintBox("Unable to read VID from USB");
        if (SI_GetProductString(i, productId, SI_RETURN_PID) != SI_SUCCESS)
            showPrintBox("Unable to read PID from USB");
        usbDeviceCount = static_cast<int>(i) + 1;

        uint32_t type = recogniseDevice(vendorId, productId);
        if (type == 0) {
            // On a reconnect the device chosen before may answer with other IDs; it keeps its type.
            if (deviceType != 0) {
                type = deviceType;
            } else {
                showPrintBox("Unknown USB device: VID \"%s\", PID \"%s\" (\"%s\", Serial Number %s)", vendorId,
                             productId, description, serial);
                continue;
            }
        }
        // deviceType stays as it is until the operator has chosen: the title says UNKNOWN
        // meanwhile, and a first enumeration never lends one device's type to another.
        UsbDeviceEntry& entry = usbDeviceList[i];
        std::snprintf(entry.description, sizeof entry.description, "%s", description);
        std::snprintf(entry.serial, sizeof entry.serial, "%s", serial);
        entry.type = type;
        SI_HANDLE probe = nullptr;
        if (SI_Open(i, &probe) == SI_SUCCESS) {
            entry.available = 1;
            ++available;
            SI_Close(probe);
        } else if (const std::string why = usbx::lastOpenError(); !why.empty()) {
            logMessage(LOG_ERROR, "%s", why.c_str());
            openFailures += "\n" + why;
        }
    }
    return available;
}

void applyDeviceTypeSettings()
{
    switch (deviceType) {
    case DEVICE_KV740:
    case DEVICE_VQZ: controllerSlots = 12; break;
    case DEVICE_CRIX:
        controllerSlots = 127;
        // The CRIX controller has no table to search: ask each slot, measure from the channels.
        fCmdLine |= CMD_SEARCH_DIRECT | CMD_MEASURE_DIRECT;
        break;
    case DEVICE_BZN:
    case DEVICE_DRO4: controllerSlots = 0; break;
    default: break;
    }
    if (deviceType != DEVICE_KV740)
        uiHooks().removeMenuCommand(MENU_FIRMWARE_UPDATE_VIA_CAN);
}

} // namespace

const char* usbSerialText()
{
    return serialText;
}

void setUsbSerialText(const char* text)
{
    std::snprintf(serialText, sizeof serialText, "%s", text ? text : "");
}

bool openUsbLink()
{
    queryVersions();

    uint32_t count = 0;
    for (;;) {
        const int available = enumerateDevices(count);
        if (count > 0 && available > 0)
            break;
        // The reasons the layer knows follow the box's own text.
        if (uiHooks().messageBox(
                "No USB devices found or available" + (openFailures.empty() ? "" : "\n" + openFailures),
                "USB communication interrupted", MsgButtons::RetryCancel, MsgIcon::Information) != IDRETRY) {
            terminateProcess(-1);
            return false;
        }
    }

    int chosen = 0;
    if (usbDeviceCount > 1) {
        chosen = uiHooks().selectUsbDevice(usbDeviceList, usbDeviceCount);
        if (chosen < 0 || chosen >= usbDeviceCount) {
            terminateProcess(-1);
            return false;
        }
    }

    const UsbDeviceEntry& entry = usbDeviceList[chosen];
    setUsbSerialText(entry.serial);
    deviceType = entry.type;
    applyDeviceTypeSettings();
    setTitle("");

    const SI_STATUS status = SI_Open(static_cast<uint32_t>(chosen), &usbHandle);
    if (status != SI_SUCCESS) {
        usbHandle = nullptr;
        char text[1024];
        std::snprintf(text, sizeof text,
                      "USB open error status %d.\nThis may happen if the USB device is used by another application.",
                      status);
        const std::string why = usbx::lastOpenError();
        uiHooks().messageBox(why.empty() ? std::string(text) : std::string(text) + "\n\n" + why, "USB communication",
                             MsgButtons::Ok, MsgIcon::Error);
        return false;
    }
    SI_SetFlowControl(usbHandle, SI_HELD_INACTIVE, SI_HELD_INACTIVE, SI_HELD_INACTIVE, SI_HELD_INACTIVE,
                      SI_HELD_INACTIVE, false);
    setupPort();
    return true;
}

void setupPort()
{
    SI_SetLineControl(usbHandle, usbLineControl);
    SI_SetBaudRate(usbHandle, usbBaudRate);
    SI_FlushBuffers(usbHandle, 1, 1);
    SI_SetTimeouts(usbTimeoutMs, usbTimeoutMs);
}

void closeUsbLink()
{
    if (usbHandle) {
        SI_Close(usbHandle);
        usbHandle = nullptr;
    }
}

bool usbRead(uint8_t* buffer, uint32_t length, uint32_t* received)
{
    const SI_STATUS status = SI_Read(usbHandle, buffer, length, received);
    if (status == SI_SUCCESS)
        return true;
    if (status == SI_READ_TIMED_OUT)
        return false;
    if (status == SI_RX_QUEUE_NOT_READY) {
        uint32_t queued = 0, queueStatus = 0;
        const SI_STATUS queueResult = SI_CheckRXQueue(usbHandle, &queued, &queueStatus);
        if (queueResult != SI_SUCCESS)
            logMessage(LOG_ERROR, "SI_CheckRXQueue status 0x%X", queueResult);
        uint8_t modem = 0;
        const SI_STATUS modemResult = SI_GetModemStatus(usbHandle, &modem);
        if (modemResult != SI_SUCCESS)
            logMessage(LOG_ERROR, "SI_GetModemStatus status 0x%X", modemResult);
    }
    *received = 0;
    return false;
}

bool usbWrite(const uint8_t* buffer, uint32_t length, uint32_t* written)
{
    for (int reconnects = 0;; ++reconnects) {
        const SI_STATUS status = SI_Write(usbHandle, buffer, length, written);
        if (status == SI_SUCCESS)
            return true;
        if (reconnects == maxWriteReconnects) {
            logMessage(LOG_ERROR, "SI_Write failed (status 0x%X) after %d reconnects, giving up this write", status,
                       reconnects);
            *written = 0;
            return false;
        }
        logMessage(LOG_ERROR, "SI_Write failed (status 0x%X), now doing reconnect...", status);
        closeUsbLink();
        if (!openUsbLink()) {
            *written = 0;
            return false;
        }
    }
}

void usbFlush()
{
    SI_FlushBuffers(usbHandle, 1, 1);
}

uint32_t usbDiscardPending()
{
    uint32_t dropped = 0;
    // Bounded: a device that keeps sending is left to the drain's own limit.
    for (int round = 0; round < 16; ++round) {
        uint32_t queued = 0, queueStatus = 0;
        if (!usbHandle || SI_CheckRXQueue(usbHandle, &queued, &queueStatus) != SI_SUCCESS || queued == 0)
            break;
        uint8_t sink[256];
        uint32_t got = 0;
        SI_Read(usbHandle, sink, std::min<uint32_t>(queued, sizeof sink), &got);
        if (got == 0)
            break;
        dropped += got;
    }
    if (dropped)
        logMessage(LOG_DEBUG, "%u stale bytes dropped", dropped);
    return dropped;
}

uint32_t usbDrain()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastByte = start;
    uint32_t dropped = 0;
    for (;;) {
        const uint32_t n = usbDiscardPending();
        const auto now = Clock::now();
        if (n) {
            dropped += n;
            lastByte = now;
        }
        if (now - lastByte >= std::chrono::milliseconds(usbDrainQuietMs) ||
            now - start >= std::chrono::milliseconds(usbDrainLimitMs))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return dropped;
}

void setControlLines(int rts, int dtr)
{
    SI_SetFlowControl(usbHandle, SI_HELD_INACTIVE, rts ? SI_HELD_ACTIVE : SI_HELD_INACTIVE,
                      dtr ? SI_HELD_ACTIVE : SI_HELD_INACTIVE, SI_HELD_INACTIVE, SI_HELD_INACTIVE, false);
}

// ---- the direct frames as a transport

namespace
{

int usbSendFrame(const uint8_t* request, int length)
{
    // Bytes that came after the last exchange ended belong to no request of ours.
    usbDiscardPending();
    uint32_t written = 0;
    usbWrite(request, static_cast<uint32_t>(length), &written);
    return static_cast<int>(written);
}

int usbReceiveFrame(uint8_t* reply, int length)
{
    uint32_t received = 0;
    usbRead(reply, static_cast<uint32_t>(length), &received);
    return static_cast<int>(received);
}

// A reply that arrives after its time-out would otherwise be read as the answer to the next
// request, and every later read would take the tail of one reply and the head of the next.
void usbRejectFrame(const uint8_t*, const uint8_t*, bool)
{
    usbFlush();
    usbDrain();
}

// The reply taken may be the late one of an earlier attempt; this attempt's own may still be on
// its way.
void usbSettle()
{
    usbDrain();
}

} // namespace

const FrameTransport usbFrameTransport = {true, usbSendFrame, usbReceiveFrame, usbRejectFrame, usbSettle};
