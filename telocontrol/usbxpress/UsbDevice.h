#pragma once
// Backends of the device layer and the layer's controls.
//
// TELO_USB chooses the devices the layer lists, entries separated by ';':
//   sim:TYPE:CHANNELS[:SERIAL]     an in-process simulated supply (telosim::SupplyOptions::parse)
//   tty:PATH[:TYPE[:SERIAL]]       a serial line (a USB bridge's tty or the pseudo terminal of
//                                  telo-sim); TYPE (default 16) picks the product ID it reports,
//                                  SERIAL (default PATH) its serial-number text
// Unset, the supplies attached to the machine are listed (SystemDevices.h). TELO_CAPTURE=FILE records every buffer
// written and read as a pcap file. TELO_USB_TIMEOUT=MS replaces every read and write time-out (for tests on slow or
// fast machines; unset, the program's own time-outs apply).

#include "usbxpress/SiUsbXp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace telosim
{
class SimulatedSupply;
struct SupplyOptions;
} // namespace telosim

namespace usbx
{

struct DeviceStrings {
    std::string serial, description, vendorId, productId;
};

// An open device. The link serialises its use; a connection is used by one thread at a time.
class Connection
{
public:
    virtual ~Connection() = default;
    virtual SI_STATUS write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t timeoutMs) = 0;
    // SI_SUCCESS with `length` bytes, SI_READ_TIMED_OUT with fewer, SI_RX_QUEUE_NOT_READY when
    // the device cannot deliver at all.
    virtual SI_STATUS read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t timeoutMs) = 0;
    virtual SI_STATUS flush(bool transmit, bool receive) = 0;
    virtual SI_STATUS setBaudRate(uint32_t baudRate) = 0;
    virtual SI_STATUS setLineControl(uint16_t lineControl) = 0;
    virtual SI_STATUS setControlLines(bool rtsActive, bool dtrActive) = 0;
    virtual SI_STATUS checkRxQueue(uint32_t* bytesInQueue, uint32_t* queueStatus) = 0;
    virtual SI_STATUS modemStatus(uint8_t* status) = 0;
};

// An attached device.
class Device
{
public:
    virtual ~Device() = default;
    virtual DeviceStrings strings() const = 0;
    // False while the device is unplugged: it is then not listed.
    virtual bool present() const { return true; }
    // Opens it; SI_DEVICE_IN_USE while another program holds it. (A second handle of this
    // layer is refused before the backend is asked.)
    virtual SI_STATUS open(std::unique_ptr<Connection>& connection) = 0;
};

// Why the last SI_Open of this thread failed, where the backend can tell (for a serial line:
// "tty:/dev/ttyUSB0: Permission denied"); empty after a successful open or when it cannot.
std::string lastOpenError();
// Set by a backend's open when it fails.
void setLastOpenError(std::string text);

// The product ID text a device of this type reports ("0010" for 16, ...); empty when unknown.
std::string productIdForType(int deviceType);
// The model name of a device type ("KV740", ...); "UNKNOWN" when unknown.
const char* modelForType(int deviceType);
constexpr const char* vendorIdText = "8C1E";

std::shared_ptr<Device> makeSimulatedDevice(const telosim::SupplyOptions& options);
std::shared_ptr<Device> makeTtyDevice(const std::string& path, int deviceType, const std::string& serial);
// Devices of a TELO_USB text; malformed entries are reported in `error` and left out.
std::vector<std::shared_ptr<Device>> devicesFromList(std::string_view text, std::string* error = nullptr);

// Replaces the listed devices (open handles keep their device until closed).
void setDevices(std::vector<std::shared_ptr<Device>> devices);
// The same from a TELO_USB text.
void configureDevices(std::string_view text);
// Back to the list of the start: TELO_USB's devices, or without it the supplies attached to the
// machine, built afresh at the next use.
void configureFromEnvironment();
// A list built afresh at every SI_GetNumDevices from the list before (setDevices ends it).
using DeviceSource =
    std::function<std::vector<std::shared_ptr<Device>>(const std::vector<std::shared_ptr<Device>>& previous)>;
void setDeviceSource(DeviceSource source);
// The devices as configured (unplugged ones included), in order.
std::vector<std::shared_ptr<Device>> devices();

// The simulated supply behind configured device `index`, or null.
telosim::SimulatedSupply* simulatedSupply(size_t index);
// Unplugs or re-plugs a simulated device: unplugged, it is not listed, cannot be opened, its
// open handles read SI_RX_QUEUE_NOT_READY and fail every write.
void setSimulatedDevicePresent(size_t index, bool present);

// A time-out in milliseconds that replaces every read and write time-out; 0 removes it.
void setTimeoutOverride(uint32_t milliseconds);
// The time-out that TELO_USB_TIMEOUT gives (1 ... 60000 ms), 0 when it is unset or no such
// number (then said on standard error). The layer applies it at its start.
uint32_t environmentTimeout();

// SI_Read that waits at most `limitMs` (less when the read time-out is shorter): for a wait that
// must end at its own deadline, each read is cut to the time left.
SI_STATUS readWithin(SI_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned, uint32_t limitMs);

// Starts (path) or stops (null) the pcap capture; false when the file cannot be created.
bool setCaptureFile(const char* path);
// Records one datagram of the SNMP tunnel, either direction, in the second capture beside the
// capture file ("NAME.pcap" -> "NAME.ip.pcap", link type IPv4); nothing while no capture runs.
void captureDatagram(bool toDevice, const uint8_t* data, uint32_t length);

// Bytes written to and read from devices since the start (or the last reset).
struct ByteCounts {
    uint64_t written = 0;
    uint64_t read = 0;
};
ByteCounts byteCounts();
void resetByteCounts();

} // namespace usbx
