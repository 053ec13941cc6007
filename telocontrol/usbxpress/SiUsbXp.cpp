/*
 * Implements the SI_* calls over one process-wide Layer that is made on first use and holds the
 * device list, the open handles, the time-outs, the byte counters and the capture files. The
 * device list comes from TELO_USB, from a caller (setDevices, setDeviceSource, configureDevices)
 * or, when TELO_USB is unset, from a system scan that is run again at each SI_GetNumDevices.
 * Enumeration indices count only present devices, so SI_GetProductString and SI_Open resolve an
 * index through listedDevice. An SI_HANDLE is a heap SiDevice that is valid only while it is in
 * the handle list, and every per-handle call checks that list first through connectionOf. Reads
 * and writes apply the TELO_USB_TIMEOUT override, add to the byte counters and record to the
 * capture when one is open.
 */
#include "usbxpress/SiUsbXp.h"

#include "base/ProgramState.h"
#include "usbxpress/Capture.h"
#include "usbxpress/SystemDevices.h"
#include "usbxpress/UsbDevice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Pairs the listed device with its open connection. Holding the device by shared pointer lets
// SI_Open compare it against open handles even after the list has been rebuilt.
struct SiDevice {
    std::shared_ptr<usbx::Device> device;
    std::unique_ptr<usbx::Connection> connection;
};

namespace usbx
{
namespace
{

// The mutex guards configured, devices, source, handles and the datagram fields. The time-outs and
// byte counts are atomics that are used without it.
struct Layer {
    std::mutex mutex;
    bool configured = false; // the device list was set (from TELO_USB or by a caller)
    std::vector<std::shared_ptr<Device>> devices;
    DeviceSource source; // set: the list is built afresh at every count
    // Every live handle. A pointer that is not in this list is answered with SI_INVALID_HANDLE,
    // and SI_Close removes a handle from the list before deleting it.
    std::vector<SiDevice*> handles;
    // Before SI_SetTimeouts a read or write waits at most this long.
    std::atomic<uint32_t> readTimeout{1000};
    std::atomic<uint32_t> writeTimeout{1000};
    // When nonzero, replaces both the read and the write time-out (see effectiveTimeout); 0 means
    // the program's own time-outs apply.
    std::atomic<uint32_t> timeoutOverride{0};
    // Totals over all handles since start or since the last resetByteCounts.
    std::atomic<uint64_t> bytesWritten{0};
    std::atomic<uint64_t> bytesRead{0};
    Capture capture;
    // The datagrams of a tunnelled session, beside the capture: opened with the first datagram.
    Capture datagrams;
    std::string datagramPath;
    // Set once the datagram file has been tried, so a failed open is reported and attempted only
    // once per capture file.
    bool datagramsOpened = false;
};

// "NAME.pcap" -> "NAME.ip.pcap"; another name gets ".ip.pcap" appended.
std::string datagramPathFor(const char* path)
{
    std::string text(path);
    // A name that is exactly ".pcap" also qualifies (size 5) and becomes ".ip.pcap".
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, ".pcap") == 0)
        text.resize(text.size() - 5);
    return text + ".ip.pcap";
}

} // namespace

// Returns 0, meaning no override, when TELO_USB_TIMEOUT is unset, empty or invalid; otherwise it
// returns the value in milliseconds.
uint32_t environmentTimeout()
{
    const char* timeout = std::getenv("TELO_USB_TIMEOUT");
    if (!timeout || !*timeout)
        return 0;
    // 1 ... 60000 ms; anything else would wait for ever on a silent line, or not at all.
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(timeout, &end, 10);
    // Trailing text such as "500ms" leaves end on 'm' and is rejected. Overflow (errno set) and
    // values such as 0 or 60001 are also rejected.
    if (errno == 0 && end && *end == '\0' && ms >= 1 && ms <= 60000)
        return static_cast<uint32_t>(ms);
    std::fprintf(stderr,
                 "TELO_USB_TIMEOUT: \"%s\" is no time-out of 1 ... 60000 ms; the program's own time-outs apply\n",
                 timeout);
    return 0;
}

namespace
{

Layer& layer()
{
    static Layer instance;
    static std::once_flag environment;
    // Runs exactly once, on the first call from any thread, so TELO_USB_TIMEOUT and TELO_CAPTURE
    // are read only at first use; later changes come only through the setters.
    std::call_once(environment, [] {
        instance.timeoutOverride = environmentTimeout();
        if (const char* path = std::getenv("TELO_CAPTURE"); path && *path) {
            if (!instance.capture.open(path))
                std::fprintf(stderr, "TELO_CAPTURE: cannot create \"%s\"\n", path);
            else
                instance.datagramPath = datagramPathFor(path);
        }
    });
    return instance;
}

// The device list, built from TELO_USB at first use unless a caller set it. Mutex held.
std::vector<std::shared_ptr<Device>>& deviceList(Layer& l)
{
    // configured is set before parsing, so a faulty TELO_USB is parsed and reported once, not on
    // every call.
    if (!l.configured) {
        l.configured = true;
        if (const char* text = std::getenv("TELO_USB")) {
            std::string error;
            l.devices = devicesFromList(text, &error);
            if (!error.empty())
                std::fprintf(stderr, "TELO_USB: %s\n", error.c_str());
        } else {
            // Without TELO_USB the system scan becomes the source, so SI_GetNumDevices rescans.
            // The first scan runs here with the empty list as previous.
            l.source = [roots = SystemRoots{}](const auto& previous) { return systemDevices(roots, previous); };
            l.devices = l.source(l.devices);
        }
    }
    return l.devices;
}

// The device that enumeration index `index` stands for: unplugged devices are not counted.
std::shared_ptr<Device> listedDevice(Layer& l, uint32_t index)
{
    // Example: with A present, B unplugged and C present, index 1 skips B and returns C, and index
    // 2 returns null.
    for (auto& device : deviceList(l)) {
        if (!device->present())
            continue;
        if (index == 0)
            return device;
        --index;
    }
    return nullptr;
}

// The connection of a live handle, or null.
Connection* connectionOf(SI_HANDLE handle)
{
    if (!handle)
        return nullptr;
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    // The pointer is only compared against the list until it is found there; a closed or foreign
    // handle yields null without being dereferenced.
    if (std::find(l.handles.begin(), l.handles.end(), handle) == l.handles.end())
        return nullptr;
    return handle->connection.get();
}

// A nonzero environment override wins; otherwise the value from SI_SetTimeouts applies, 1000 ms
// before any call.
uint32_t effectiveTimeout(const std::atomic<uint32_t>& timeout)
{
    const uint32_t overrideMs = layer().timeoutOverride.load(std::memory_order_relaxed);
    return overrideMs ? overrideMs : timeout.load(std::memory_order_relaxed);
}

} // namespace

// Installs a fixed list and drops any source, so SI_GetNumDevices no longer rescans. Open handles
// keep their devices through their own shared pointers.
void setDevices(std::vector<std::shared_ptr<Device>> newDevices)
{
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    l.configured = true;
    l.source = nullptr;
    l.devices = std::move(newDevices);
}

void setDeviceSource(DeviceSource source)
{
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    l.configured = true;
    l.source = std::move(source);
    // A null source leaves an empty list. Otherwise the source is called at once with the current
    // list as previous, so the devices it recognises are kept.
    l.devices = l.source ? l.source(l.devices) : std::vector<std::shared_ptr<Device>>{};
}

// Parses the text as TELO_USB would, prints any error under the TELO_USB prefix and installs
// whatever was parsed.
void configureDevices(std::string_view text)
{
    std::string error;
    auto list = devicesFromList(text, &error);
    if (!error.empty())
        std::fprintf(stderr, "TELO_USB: %s\n", error.c_str());
    setDevices(std::move(list));
}

// Undoes any caller setting, so the next use of the list reads TELO_USB again (or starts the
// system scan), as at first use.
void configureFromEnvironment()
{
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    l.configured = false;
    l.source = nullptr;
    l.devices.clear();
}

std::vector<std::shared_ptr<Device>> devices()
{
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    return deviceList(l);
}

namespace
{
// Per thread, so the text left by one thread's SI_Open is not overwritten by another thread's.
thread_local std::string openError;
} // namespace

std::string lastOpenError()
{
    return openError;
}

void setLastOpenError(std::string text)
{
    openError = std::move(text);
}

// 0 removes the override. Any other value is used as given, without the 1 ... 60000 check that the
// environment variable gets.
void setTimeoutOverride(uint32_t milliseconds)
{
    layer().timeoutOverride = milliseconds;
}

namespace
{
// The device layer at program start: no device listed, the time-outs as the program sets them.
void resetDeviceLayer()
{
    // Leaves an empty fixed list rather than rereading TELO_USB; the capture and the byte counts
    // are untouched.
    setDevices({});
    setTimeoutOverride(0);
}
// Calls addProgramStateReset during static initialisation so that resetDeviceLayer is registered
// under FLOOR_USBXPRESS.
const bool registered = addProgramStateReset(FLOOR_USBXPRESS, resetDeviceLayer);
} // namespace

bool setCaptureFile(const char* path)
{
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    // The previous capture's datagram file is closed and forgotten first, so the next datagram
    // opens a file named after the new path; a null path only closes the capture and returns true.
    l.datagrams.close();
    l.datagramsOpened = false;
    l.datagramPath.clear();
    if (!path) {
        l.capture.close();
        return true;
    }
    // On failure false is returned and the datagram path stays empty.
    if (!l.capture.open(path))
        return false;
    l.datagramPath = datagramPathFor(path);
    return true;
}

void captureDatagram(bool toDevice, const uint8_t* data, uint32_t length)
{
    (void)toDevice; // the datagram's own addresses and ports tell the direction
    Layer& l = layer();
    // Nothing is recorded unless the byte capture is active. The datagram file is opened with the
    // first datagram, under the mutex so that only one thread tries to open it.
    if (!l.capture.active())
        return;
    {
        std::lock_guard guard(l.mutex);
        if (!l.datagramsOpened) {
            l.datagramsOpened = true;
            // Opened with the IPv4 link type, unlike the byte capture, which is opened with
            // Capture's default.
            if (!l.datagrams.open(l.datagramPath.c_str(), Capture::ipv4LinkType))
                std::fprintf(stderr, "TELO_CAPTURE: cannot create \"%s\"\n", l.datagramPath.c_str());
        }
    }
    l.datagrams.recordPacket(data, length);
}

ByteCounts byteCounts()
{
    Layer& l = layer();
    // Written and read totals come from two separate atomic loads.
    return {l.bytesWritten.load(), l.bytesRead.load()};
}

void resetByteCounts()
{
    Layer& l = layer();
    l.bytesWritten = 0;
    l.bytesRead = 0;
}

} // namespace usbx

using namespace usbx;

SI_STATUS SI_GetDLLVersion(uint32_t* high, uint32_t* low)
{
    if (!high || !low)
        return SI_INVALID_PARAMETER;
    *high = SI_LAYER_VERSION_HIGH;
    *low = SI_LAYER_VERSION_LOW;
    return SI_SUCCESS;
}

SI_STATUS SI_GetDriverVersion(uint32_t* high, uint32_t* low)
{
    // The backends have no driver of their own; the layer answers for them.
    return SI_GetDLLVersion(high, low);
}

SI_STATUS SI_GetNumDevices(uint32_t* numDevices)
{
    if (!numDevices)
        return SI_INVALID_PARAMETER;
    Layer& l = layer();
    std::lock_guard guard(l.mutex);
    auto& list = deviceList(l);
    // With a source, the list is rebuilt on every count and keeps the entries for ports already
    // listed, so a supply plugged in meanwhile is found. When TELO_USB is unset, the first call
    // scans twice: once in deviceList and once here.
    if (l.source)
        list = l.source(list);
    *numDevices = static_cast<uint32_t>(
        std::count_if(list.begin(), list.end(), [](const auto& device) { return device->present(); }));
    return SI_SUCCESS;
}

SI_STATUS SI_GetProductString(uint32_t deviceNum, char* buffer, uint32_t options)
{
    if (!buffer)
        return SI_INVALID_PARAMETER;
    std::shared_ptr<Device> device;
    {
        Layer& l = layer();
        std::lock_guard guard(l.mutex);
        // Only the lookup is under the mutex. The shared pointer keeps the device alive while its
        // strings are read after the lock is released.
        device = listedDevice(l, deviceNum);
    }
    if (!device)
        return SI_DEVICE_NOT_FOUND;
    const DeviceStrings strings = device->strings();
    const std::string* text = nullptr;
    switch (options) {
    case SI_RETURN_SERIAL_NUMBER: text = &strings.serial; break;
    case SI_RETURN_DESCRIPTION: text = &strings.description; break;
    case SI_RETURN_VID: text = &strings.vendorId; break;
    case SI_RETURN_PID: text = &strings.productId; break;
    // Option 2 and any value above 4 are refused.
    default: return SI_INVALID_PARAMETER;
    }
    // Longer text is cut to 255 characters plus the terminator, so the caller's buffer must hold
    // SI_MAX_DEVICE_STRLEN bytes.
    std::snprintf(buffer, SI_MAX_DEVICE_STRLEN, "%s", text->c_str());
    return SI_SUCCESS;
}

SI_STATUS SI_Open(uint32_t deviceNum, SI_HANDLE* handle)
{
    if (!handle)
        return SI_INVALID_PARAMETER;
    *handle = nullptr;
    setLastOpenError({});
    Layer& l = layer();
    // The lock is held through the backend's open, so two threads cannot both pass the in-use
    // check for the same device.
    std::lock_guard guard(l.mutex);
    auto device = listedDevice(l, deviceNum);
    if (!device)
        return SI_DEVICE_NOT_FOUND;
    // A device is open at most once in this process. The comparison is by device object, which
    // systemDevices keeps across rescans.
    for (SiDevice* open : l.handles) {
        if (open->device == device)
            return SI_DEVICE_IN_USE;
    }
    std::unique_ptr<Connection> connection;
    const SI_STATUS status = device->open(connection);
    // On a backend failure no handle is made and *handle stays null.
    if (status != SI_SUCCESS)
        return status;
    auto* opened = new SiDevice{std::move(device), std::move(connection)};
    l.handles.push_back(opened);
    *handle = opened;
    return SI_SUCCESS;
}

SI_STATUS SI_Close(SI_HANDLE handle)
{
    if (!handle)
        return SI_INVALID_HANDLE;
    Layer& l = layer();
    {
        std::lock_guard guard(l.mutex);
        auto it = std::find(l.handles.begin(), l.handles.end(), handle);
        if (it == l.handles.end())
            return SI_INVALID_HANDLE;
        // Removing the handle before deleting it makes any later call with it fail in
        // connectionOf. Deleting the SiDevice also destroys its connection.
        l.handles.erase(it);
    }
    delete handle;
    return SI_SUCCESS;
}

namespace
{
// Shared by SI_Read and readWithin. limitMs caps the effective time-out, and UINT32_MAX means no
// cap.
SI_STATUS readFor(SI_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned, void* overlapped,
                  uint32_t limitMs)
{
    // Zeroed before validation, so the caller sees 0 on every early error.
    if (bytesReturned)
        *bytesReturned = 0;
    // Any non-null overlapped pointer is refused.
    if (!buffer || !bytesReturned || overlapped)
        return SI_INVALID_PARAMETER;
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    Layer& l = layer();
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Example: with read time-out 1000, no override and limit 200, the read waits 200 ms; with
    // override 5000 and no limit, it waits 5000 ms.
    const uint32_t timeout = std::min(effectiveTimeout(l.readTimeout), limitMs);
    const SI_STATUS status = connection->read(bytes, bytesToRead, bytesReturned, timeout);
    // A backend that reports more than was asked for is clamped, so neither the counter nor the
    // capture goes past the buffer.
    if (*bytesReturned > bytesToRead)
        *bytesReturned = bytesToRead;
    l.bytesRead.fetch_add(*bytesReturned, std::memory_order_relaxed);
    if (l.capture.active())
        l.capture.record(Capture::fromDevice, bytes, *bytesReturned);
    // The backend's status is passed through unchanged, while the partial bytes of a time-out are
    // still counted and recorded.
    return status;
}
} // namespace

SI_STATUS SI_Read(SI_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned, void* overlapped)
{
    return readFor(handle, buffer, bytesToRead, bytesReturned, overlapped, UINT32_MAX);
}

SI_STATUS usbx::readWithin(SI_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned,
                           uint32_t limitMs)
{
    return readFor(handle, buffer, bytesToRead, bytesReturned, nullptr, limitMs);
}

SI_STATUS SI_Write(SI_HANDLE handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten,
                   void* overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    if (!buffer || !bytesWritten || overlapped)
        return SI_INVALID_PARAMETER;
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    Layer& l = layer();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // No cap here: the write time-out, or the override, goes to the backend. Only the bytes it
    // reports as written are counted and captured.
    const SI_STATUS status = connection->write(bytes, bytesToWrite, bytesWritten, effectiveTimeout(l.writeTimeout));
    l.bytesWritten.fetch_add(*bytesWritten, std::memory_order_relaxed);
    if (l.capture.active())
        l.capture.record(Capture::toDevice, bytes, *bytesWritten);
    return status;
}

SI_STATUS SI_FlushBuffers(SI_HANDLE handle, uint8_t flushTransmit, uint8_t flushReceive)
{
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    return connection->flush(flushTransmit != 0, flushReceive != 0);
}

SI_STATUS SI_SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout)
{
    Layer& l = layer();
    // Not tied to a handle. The values apply to every open and later handle, and a nonzero
    // environment override still takes precedence.
    l.readTimeout = readTimeout;
    l.writeTimeout = writeTimeout;
    return SI_SUCCESS;
}

SI_STATUS SI_SetBaudRate(SI_HANDLE handle, uint32_t baudRate)
{
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    return connection->setBaudRate(baudRate);
}

SI_STATUS SI_SetLineControl(SI_HANDLE handle, uint16_t lineControl)
{
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    return connection->setLineControl(lineControl);
}

// The unnamed parameters are the CTS, DSR and DCD masks, which are accepted unused. RTS and DTR
// masks above SI_HELD_ACTIVE are refused.
SI_STATUS SI_SetFlowControl(SI_HANDLE handle, uint8_t, uint8_t rtsMask, uint8_t dtrMask, uint8_t, uint8_t, bool xonXoff)
{
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    if (xonXoff || rtsMask > SI_HELD_ACTIVE || dtrMask > SI_HELD_ACTIVE)
        return SI_INVALID_PARAMETER;
    return connection->setControlLines(rtsMask == SI_HELD_ACTIVE, dtrMask == SI_HELD_ACTIVE);
}

SI_STATUS SI_CheckRXQueue(SI_HANDLE handle, uint32_t* bytesInQueue, uint32_t* queueStatus)
{
    // The pointers are checked before the handle, so a null pointer gives SI_INVALID_PARAMETER
    // even when the handle is bad.
    if (!bytesInQueue || !queueStatus)
        return SI_INVALID_PARAMETER;
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    return connection->checkRxQueue(bytesInQueue, queueStatus);
}

SI_STATUS SI_GetModemStatus(SI_HANDLE handle, uint8_t* modemStatus)
{
    // As in SI_CheckRXQueue, a null pointer is reported before a bad handle.
    if (!modemStatus)
        return SI_INVALID_PARAMETER;
    Connection* connection = connectionOf(handle);
    if (!connection)
        return SI_INVALID_HANDLE;
    return connection->modemStatus(modemStatus);
}
