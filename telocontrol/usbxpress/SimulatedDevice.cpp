// The "sim:" backend: a simulated supply in this process, behind the bridge's byte interface.

#include "usbxpress/UsbDevice.h"

#include "supply/SimulatedSupply.h"

#include <atomic>

namespace usbx
{
namespace
{

class SimulatedDevice;

// Holds its device by reference. The SiDevice that owns the connection also holds the device's
// shared pointer, which keeps the device alive for it.
class SimulatedConnection : public Connection
{
public:
    explicit SimulatedConnection(SimulatedDevice& device) : device(device) {}
    SI_STATUS write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t timeoutMs) override;
    SI_STATUS read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t timeoutMs) override;
    SI_STATUS flush(bool transmit, bool receive) override;
    SI_STATUS setBaudRate(uint32_t baudRate) override;
    SI_STATUS setLineControl(uint16_t lineControl) override;
    SI_STATUS setControlLines(bool rtsActive, bool dtrActive) override;
    SI_STATUS checkRxQueue(uint32_t* bytesInQueue, uint32_t* queueStatus) override;
    SI_STATUS modemStatus(uint8_t* status) override;

private:
    SimulatedDevice& device;
};

// Each simulated device owns its own supply. plugged is atomic so that one thread can unplug the
// device while another reads or writes.
class SimulatedDevice : public Device
{
public:
    explicit SimulatedDevice(const telosim::SupplyOptions& options) : supply(options) {}

    // The type chooses both the model name in the description and the product ID; the vendor ID is
    // always vendorIdText.
    DeviceStrings strings() const override
    {
        const int type = supply.options().deviceType;
        return {supply.options().serial, std::string(modelForType(type)) + " Power Supply (simulated)", vendorIdText,
                productIdForType(type)};
    }
    // An unplugged device stays in the list but is skipped by SI_GetNumDevices and by index
    // lookups.
    bool present() const override { return plugged; }
    SI_STATUS open(std::unique_ptr<Connection>& connection) override
    {
        if (!plugged)
            return SI_DEVICE_NOT_FOUND;
        connection = std::make_unique<SimulatedConnection>(*this);
        return SI_SUCCESS;
    }

    telosim::SimulatedSupply supply;
    std::atomic<bool> plugged{true};
};

// The time-out is ignored. A write goes to the supply whole or fails with SI_WRITE_ERROR,
// including when the device is unplugged.
SI_STATUS SimulatedConnection::write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t)
{
    *written = 0;
    if (!device.plugged || !device.supply.hostWrite(data, length))
        return SI_WRITE_ERROR;
    *written = length;
    return SI_SUCCESS;
}

SI_STATUS SimulatedConnection::read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t timeoutMs)
{
    *received = 0;
    // An unplugged device reports SI_RX_QUEUE_NOT_READY, the status the program takes as a device
    // that cannot deliver.
    if (!device.plugged)
        return SI_RX_QUEUE_NOT_READY;
    *received = static_cast<uint32_t>(device.supply.hostRead(data, length, std::chrono::milliseconds(timeoutMs)));
    // Example: asking for 10 bytes and getting 4 within the time-out gives *received 4 and
    // SI_READ_TIMED_OUT.
    return *received == length ? SI_SUCCESS : SI_READ_TIMED_OUT;
}

SI_STATUS SimulatedConnection::flush(bool transmit, bool receive)
{
    device.supply.flush(transmit, receive);
    return SI_SUCCESS;
}

SI_STATUS SimulatedConnection::setBaudRate(uint32_t baudRate)
{
    // Zero is the only rate refused; any other rate goes to the supply unchecked.
    if (baudRate == 0)
        return SI_INVALID_PARAMETER;
    device.supply.setBaudRate(baudRate);
    return SI_SUCCESS;
}

SI_STATUS SimulatedConnection::setLineControl(uint16_t lineControl)
{
    device.supply.setLineControl(lineControl);
    return SI_SUCCESS;
}

SI_STATUS SimulatedConnection::setControlLines(bool rtsActive, bool dtrActive)
{
    device.supply.setControlLines(rtsActive, dtrActive);
    return SI_SUCCESS;
}

SI_STATUS SimulatedConnection::checkRxQueue(uint32_t* bytesInQueue, uint32_t* queueStatus)
{
    if (!device.plugged)
        return SI_RX_QUEUE_NOT_READY;
    *bytesInQueue = static_cast<uint32_t>(device.supply.pendingBytes());
    *queueStatus = *bytesInQueue ? SI_RX_READY : SI_RX_EMPTY;
    return SI_SUCCESS;
}

SI_STATUS SimulatedConnection::modemStatus(uint8_t* status)
{
    // The simulated bridge's inputs are always asserted while it is plugged in.
    *status = device.plugged ? (SI_MODEM_CTS | SI_MODEM_DSR | SI_MODEM_DCD) : 0;
    // When unplugged, the status byte is cleared before the failure is returned.
    return device.plugged ? SI_SUCCESS : SI_RX_QUEUE_NOT_READY;
}

} // namespace

std::shared_ptr<Device> makeSimulatedDevice(const telosim::SupplyOptions& options)
{
    return std::make_shared<SimulatedDevice>(options);
}

telosim::SimulatedSupply* simulatedSupply(size_t index)
{
    // index counts every listed device, present or not, unlike the SI_* indices. A non-simulated
    // entry yields null, and the pointer stays usable only while the device is still held by the
    // list or a handle.
    const auto list = devices();
    if (index >= list.size())
        return nullptr;
    auto* simulated = dynamic_cast<SimulatedDevice*>(list[index].get());
    return simulated ? &simulated->supply : nullptr;
}

void setSimulatedDevicePresent(size_t index, bool present)
{
    const auto list = devices();
    if (index >= list.size())
        return;
    // Unplugging keeps the entry but hides it from enumeration and makes its open connection fail.
    // Out-of-range or non-simulated indices are ignored.
    if (auto* simulated = dynamic_cast<SimulatedDevice*>(list[index].get()))
        simulated->plugged = present;
}

} // namespace usbx
