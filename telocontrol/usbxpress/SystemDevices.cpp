// The attached supplies, found in sysfs and opened through the tty backend.

#include "usbxpress/SystemDevices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace usbx
{
namespace
{

namespace fs = std::filesystem;

// The first line of a sysfs attribute, or empty when there is none.
std::string attribute(const fs::path& dir, const char* name)
{
    std::ifstream in(dir / name);
    std::string line;
    if (in)
        std::getline(in, line);
    // A missing or unreadable file gives an empty line; trailing newlines, carriage returns and
    // spaces are trimmed.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Used for hexadecimal IDs, so "8C1E" matches "8c1e"; strings of different lengths never
    // match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ttyUSB10 after ttyUSB9: by the name's length, then by the name.
bool terminalOrder(const UsbSerialPort& a, const UsbSerialPort& b)
{
    const std::string an = fs::path(a.tty).filename(), bn = fs::path(b.tty).filename();
    // Example: "ttyUSB9" has 7 characters and "ttyUSB10" has 8, so ttyUSB9 sorts first even though
    // it is greater as text.
    return an.size() != bn.size() ? an.size() < bn.size() : an < bn;
}

int typeForProductId(std::string_view productId)
{
    // Returns the first listed type whose product ID matches; 0 means no listed type matches.
    for (int type : {16, 17, 18, 21, 22}) {
        if (equalsIgnoringCase(productIdForType(type), productId))
            return type;
    }
    return 0;
}

class SystemDevice : public Device
{
public:
    explicit SystemDevice(const UsbSerialPort& port) : port(port)
    {
        const std::string terminal = fs::path(port.tty).filename();
        const int type = typeForProductId(port.productId);
        // A missing serial falls back to the terminal name, such as ttyUSB0, and a missing product
        // string falls back to the model name.
        shown = {port.serial.empty() ? terminal : port.serial,
                 port.description.empty() ? std::string(modelForType(type)) + " Power Supply" : port.description,
                 port.vendorId, port.productId};
        // An unrecognised product ID still gets a tty line, opened as type 16.
        line = makeTtyDevice(port.tty, type ? type : 16, shown.serial);
    }

    DeviceStrings strings() const override { return shown; }
    SI_STATUS open(std::unique_ptr<Connection>& connection) override { return line->open(connection); }

    // Identity across rescans: terminal, USB location, serial and product ID must all match, so a
    // different supply on the same ttyUSB gets a new device.
    bool samePort(const UsbSerialPort& other) const
    {
        return port.tty == other.tty && port.usbPath == other.usbPath && port.serial == other.serial &&
               port.productId == other.productId;
    }

private:
    UsbSerialPort port;
    DeviceStrings shown;
    std::shared_ptr<Device> line;
};

} // namespace

std::vector<UsbSerialPort> findUsbSerialPorts(const SystemRoots& roots)
{
    std::vector<UsbSerialPort> ports;
    std::error_code ec;
    // Every port of a USB serial driver is listed here, a link to its place in the device tree:
    // .../<usb device>/<usb device>:<configuration>.<interface>/ttyUSB<n>.
    fs::directory_iterator it(fs::path(roots.sys) / "bus/usb-serial/devices", ec);
    if (ec)
        return ports;
    for (const auto& entry : it) {
        // Resolves the link to the tty's place in the device tree; a link that cannot be resolved
        // is skipped.
        const fs::path port = fs::canonical(entry.path(), ec);
        if (ec)
            continue;
        // Example: two levels up from .../1-1.2/1-1.2:1.0/ttyUSB0 is the USB device directory
        // 1-1.2, which holds idVendor, idProduct, serial and product.
        const fs::path usbDevice = port.parent_path().parent_path();
        const std::string vendorId = attribute(usbDevice, "idVendor");
        if (!equalsIgnoringCase(vendorId, vendorIdText))
            continue;
        // The device node is named after the link, under roots.dev, and usbPath is the USB
        // device's directory name.
        ports.push_back({(fs::path(roots.dev) / entry.path().filename()).string(), vendorId,
                         attribute(usbDevice, "idProduct"), attribute(usbDevice, "serial"),
                         attribute(usbDevice, "product"), usbDevice.filename().string()});
    }
    std::sort(ports.begin(), ports.end(), terminalOrder);
    return ports;
}

std::shared_ptr<Device> makeSystemDevice(const UsbSerialPort& port)
{
    return std::make_shared<SystemDevice>(port);
}

std::vector<std::shared_ptr<Device>> systemDevices(const SystemRoots& roots,
                                                   const std::vector<std::shared_ptr<Device>>& previous)
{
    std::vector<std::shared_ptr<Device>> list;
    for (const UsbSerialPort& port : findUsbSerialPorts(roots)) {
        // Only a SystemDevice for the same port is reused. Ports that have vanished drop out of
        // the list, while an open handle still holds its own device.
        auto kept = std::find_if(previous.begin(), previous.end(), [&](const std::shared_ptr<Device>& device) {
            const auto* system = dynamic_cast<const SystemDevice*>(device.get());
            return system && system->samePort(port);
        });
        list.push_back(kept != previous.end() ? *kept : makeSystemDevice(port));
    }
    return list;
}

void useSystemDevices(const SystemRoots& roots)
{
    // roots is copied into the source, so later scans do not depend on the caller's object.
    setDeviceSource(
        [roots](const std::vector<std::shared_ptr<Device>>& previous) { return systemDevices(roots, previous); });
}

} // namespace usbx
