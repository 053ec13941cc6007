#pragma once
// The supplies attached to this machine. Their USB bridge is a CP210x-class USB-to-UART bridge;
// the kernel's cp210x driver, bound to our vendor and product IDs by the installed udev rule,
// makes a /dev/ttyUSB* of each, and sysfs tells which USB device stands behind which terminal.
// The supplies are found in sysfs and opened through the tty backend (termios does baud rate,
// line control, control lines, flushing and time-outs).

#include "usbxpress/UsbDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace usbx
{

// Where the system's device tree and device nodes are; tests point them at a fixture.
struct SystemRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// A USB serial port whose USB device carries our vendor ID.
struct UsbSerialPort {
    std::string tty;         // the device node, e.g. /dev/ttyUSB0
    std::string vendorId;    // idVendor as sysfs shows it, e.g. "8c1e"
    std::string productId;   // idProduct, e.g. "0010"
    std::string serial;      // the device's serial number; empty when it has none
    std::string description; // the device's product string; empty when it has none
    std::string usbPath;     // the USB device's name in sysfs (bus and ports), e.g. "1-1.2"
};

// The USB serial ports of our supplies, in the order of their terminal numbers. Ports of other
// vendors' devices are left out; a missing or unreadable sysfs yields none.
std::vector<UsbSerialPort> findUsbSerialPorts(const SystemRoots& roots = {});

// A listed device for a port: serial number (the terminal's name when the supply has none),
// product description (the model's name when the supply has none), vendor and product ID as the
// supply reports them; opened as a serial line, locked against other programs.
std::shared_ptr<Device> makeSystemDevice(const UsbSerialPort& port);

// The device list of the attached supplies; an entry of `previous` that stands for the same port
// of the same supply is kept, so that an open handle still counts as that device.
std::vector<std::shared_ptr<Device>> systemDevices(const SystemRoots& roots,
                                                   const std::vector<std::shared_ptr<Device>>& previous);

// Makes the layer list the attached supplies, found afresh at every SI_GetNumDevices (so that
// Retry finds a supply plugged in meanwhile). This is what the layer does when TELO_USB is unset.
void useSystemDevices(const SystemRoots& roots = {});

} // namespace usbx
