// The attached supplies: enumeration against a directory laid out like sysfs (two supplies, a
// foreign USB serial bridge, a supply without serial number), the layer's list built afresh at
// every count, a listed supply spoken to over its terminal, and the udev rule's IDs.

#include "usbxpress/SystemDevices.h"
#include "usbxpress/SiUsbXp.h"
#include "usbxpress/UsbDevice.h"

#include "supply/SimulatedSupply.h"
#include "supply/TerminalServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct UsbFixtureDevice {
    const char* usbPath; // e.g. 1-1.2
    const char* tty;     // e.g. ttyUSB0
    const char* idVendor;
    const char* idProduct;
    const char* serial;  // null: the device has none
    const char* product; // null: the device has none
};

// A temporary tree like /sys and /dev: /sys/devices/.../usb1/<usbPath>/<usbPath>:1.0/<tty> with the
// USB device's attributes, /sys/bus/usb-serial/devices/<tty> linking to it, /dev/<tty> a file.
class SysfsFixture
{
public:
    SysfsFixture()
    {
        char pattern[] = "/tmp/telo-sysfs-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "sys/bus/usb-serial/devices");
        fs::create_directories(root / "dev");
    }
    ~SysfsFixture()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    usbx::SystemRoots roots() const { return {(root / "sys").string(), (root / "dev").string()}; }

    void add(const UsbFixtureDevice& d)
    {
        const fs::path usbDevice = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / d.usbPath;
        const fs::path port = usbDevice / (std::string(d.usbPath) + ":1.0") / d.tty;
        fs::create_directories(port);
        write(usbDevice / "idVendor", d.idVendor);
        write(usbDevice / "idProduct", d.idProduct);
        if (d.serial)
            write(usbDevice / "serial", d.serial);
        if (d.product)
            write(usbDevice / "product", d.product);
        write(port.parent_path() / "bInterfaceNumber", "00");
        fs::create_directory_symlink(fs::relative(port, root / "sys/bus/usb-serial/devices"),
                                     root / "sys/bus/usb-serial/devices" / d.tty);
        write(root / "dev" / d.tty, "");
    }
    // The device node becomes a link to another terminal (the simulated supply's).
    void linkNode(const char* tty, const std::string& target)
    {
        fs::remove(root / "dev" / tty);
        fs::create_symlink(target, root / "dev" / tty);
    }

    fs::path root;

private:
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << '\n'; }
};

// A terminal to stand for a supply's /dev/ttyUSB*.
struct PseudoTerminal {
    PseudoTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            path = ::ptsname(master);
    }
    ~PseudoTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    std::string path;
};

const UsbFixtureDevice kv740 = {"1-1", "ttyUSB0", "8c1e", "0010", "KV0042", "KV740 Power Supply"};
const UsbFixtureDevice crix = {"1-2.3", "ttyUSB1", "8C1E", "0012", "CR0007", "CRIX Power Supply"};
const UsbFixtureDevice foreign = {"1-3", "ttyUSB2", "10c4", "ea60", "0001", "CP2102 USB to UART Bridge Controller"};
const UsbFixtureDevice noSerial = {"2-1", "ttyUSB10", "8c1e", "0016", nullptr, nullptr};

class SystemDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& d : {noSerial, foreign, crix, kv740})
            sysfs.add(d);
        usbx::setTimeoutOverride(1000);
    }
    void TearDown() override
    {
        for (SI_HANDLE h : handles)
            SI_Close(h);
        usbx::setDevices({});
        usbx::setTimeoutOverride(0);
    }
    static std::string productString(uint32_t index, uint32_t option)
    {
        char buffer[SI_MAX_DEVICE_STRLEN] = "unchanged";
        EXPECT_EQ(SI_GetProductString(index, buffer, option), SI_SUCCESS);
        return buffer;
    }
    static uint32_t count()
    {
        uint32_t n = 99;
        EXPECT_EQ(SI_GetNumDevices(&n), SI_SUCCESS);
        return n;
    }
    SysfsFixture sysfs;
    std::vector<SI_HANDLE> handles;
};

TEST_F(SystemDevices, OurSuppliesInTerminalOrderWithoutForeignDevices)
{
    const auto ports = usbx::findUsbSerialPorts(sysfs.roots());
    const std::string dev = sysfs.roots().dev;
    struct Expected {
        std::string tty, vendorId, productId, serial, description, usbPath;
    } expected[] = {
        {dev + "/ttyUSB0", "8c1e", "0010", "KV0042", "KV740 Power Supply", "1-1"},
        {dev + "/ttyUSB1", "8C1E", "0012", "CR0007", "CRIX Power Supply", "1-2.3"},
        {dev + "/ttyUSB10", "8c1e", "0016", "", "", "2-1"},
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ports[i].tty, expected[i].tty);
        EXPECT_EQ(ports[i].vendorId, expected[i].vendorId);
        EXPECT_EQ(ports[i].productId, expected[i].productId);
        EXPECT_EQ(ports[i].serial, expected[i].serial);
        EXPECT_EQ(ports[i].description, expected[i].description);
        EXPECT_EQ(ports[i].usbPath, expected[i].usbPath);
    }
    // No USB serial driver loaded, or no sysfs at all: nothing, and no error.
    EXPECT_TRUE(usbx::findUsbSerialPorts({(sysfs.root / "nothing").string(), "/dev"}).empty());
}

TEST_F(SystemDevices, LayerListsThemWithTheirStrings)
{
    usbx::useSystemDevices(sysfs.roots());
    ASSERT_EQ(count(), 3u);
    struct Expected {
        const char *serial, *description, *vendorId, *productId;
    } expected[] = {
        {"KV0042", "KV740 Power Supply", "8c1e", "0010"},
        {"CR0007", "CRIX Power Supply", "8C1E", "0012"},
        // Without serial number and product string: the terminal's name and the model's name.
        {"ttyUSB10", "DRO4 Power Supply", "8c1e", "0016"},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(productString(i, SI_RETURN_SERIAL_NUMBER), expected[i].serial);
        EXPECT_EQ(productString(i, SI_RETURN_DESCRIPTION), expected[i].description);
        EXPECT_EQ(productString(i, SI_RETURN_VID), expected[i].vendorId);
        EXPECT_EQ(productString(i, SI_RETURN_PID), expected[i].productId);
    }
    char buffer[SI_MAX_DEVICE_STRLEN];
    EXPECT_EQ(SI_GetProductString(3, buffer, SI_RETURN_SERIAL_NUMBER), SI_DEVICE_NOT_FOUND);
}

TEST_F(SystemDevices, EveryCountFindsPluggedAndUnpluggedSupplies)
{
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path.empty());
    sysfs.linkNode("ttyUSB0", terminal.path);
    usbx::useSystemDevices(sysfs.roots());
    ASSERT_EQ(count(), 3u);
    SI_HANDLE first = nullptr;
    ASSERT_EQ(SI_Open(0, &first), SI_SUCCESS);
    handles.push_back(first);

    sysfs.add({"1-4", "ttyUSB3", "8c1e", "0011", "VQ0001", "VQZ Power Supply"});
    ASSERT_EQ(count(), 4u);
    EXPECT_EQ(productString(2, SI_RETURN_SERIAL_NUMBER), "VQ0001");
    // The open supply is still the same device: a second handle is refused.
    SI_HANDLE second = nullptr;
    EXPECT_EQ(SI_Open(0, &second), SI_DEVICE_IN_USE);

    fs::remove(sysfs.root / "sys/bus/usb-serial/devices/ttyUSB1");
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(productString(1, SI_RETURN_SERIAL_NUMBER), "VQ0001");
    // The open handle keeps its device until closed.
    uint32_t queued = 0, status = 0;
    EXPECT_EQ(SI_CheckRXQueue(first, &queued, &status), SI_SUCCESS);
}

TEST_F(SystemDevices, AListedSupplyAnswersOverItsTerminal)
{
    telosim::SupplyOptions options;
    options.deviceType = 16;
    options.channels = {0, 1, 2};
    telosim::SimulatedSupply supply(options);
    telosim::TerminalServer server(supply);
    std::string error;
    ASSERT_TRUE(server.open(error)) << error;
    std::thread serving([&] { server.serve(); });
    sysfs.linkNode("ttyUSB0", server.path());

    usbx::useSystemDevices(sysfs.roots());
    ASSERT_EQ(count(), 3u);
    SI_HANDLE h = nullptr;
    ASSERT_EQ(SI_Open(0, &h), SI_SUCCESS);
    handles.push_back(h);
    // Held by this program, the terminal is in use for another open.
    std::unique_ptr<usbx::Connection> other;
    EXPECT_EQ(usbx::makeSystemDevice(usbx::findUsbSerialPorts(sysfs.roots())[0])->open(other), SI_DEVICE_IN_USE);

    EXPECT_EQ(SI_SetLineControl(h, 0x0810), SI_SUCCESS);
    EXPECT_EQ(SI_SetBaudRate(h, 115200), SI_SUCCESS);
    EXPECT_EQ(SI_FlushBuffers(h, 1, 1), SI_SUCCESS);
    // Read 8 bytes at 0x1000 from channel 1: the reply carries the status, the data and the check.
    const uint8_t request[] = {0x81, 0xAC, 0x00, 0x10, 0x00, 0x67};
    uint32_t written = 0, received = 0;
    ASSERT_EQ(SI_Write(h, request, sizeof request, &written), SI_SUCCESS);
    EXPECT_EQ(written, sizeof request);
    uint8_t reply[14] = {}; // module, status, address echo, 8 data bytes, check
    EXPECT_EQ(SI_Read(h, reply, sizeof reply, &received), SI_SUCCESS);
    EXPECT_EQ(received, sizeof reply);
    EXPECT_EQ(reply[0], 0x81);
    uint8_t check = 0x5A;
    for (uint8_t b : reply)
        check ^= b;
    EXPECT_EQ(check, 0);

    server.stop();
    serving.join();
}

// Every product ID of the device table is bound to the driver and opened to the user.
TEST(UdevRule, NamesEveryProductId)
{
    std::ifstream in(TELO_UDEV_RULE);
    ASSERT_TRUE(in) << TELO_UDEV_RULE;
    std::stringstream text;
    text << in.rdbuf();
    const std::string rules = text.str();
    const std::regex binding(
        R"re(SUBSYSTEM=="usb".*ATTR\{idVendor\}=="8c1e", ATTR\{idProduct\}=="([0-9|]+)".*new_id)re");
    const std::regex access(
        R"re(SUBSYSTEM=="tty".*ATTRS\{idVendor\}=="8c1e", ATTRS\{idProduct\}=="([0-9|]+)".*uaccess)re");
    std::smatch bound, opened;
    ASSERT_TRUE(std::regex_search(rules, bound, binding));
    ASSERT_TRUE(std::regex_search(rules, opened, access));
    for (int type : {16, 17, 18, 21, 22}) {
        const std::string pid = usbx::productIdForType(type);
        EXPECT_NE(bound[1].str().find(pid), std::string::npos) << pid;
        EXPECT_NE(opened[1].str().find(pid), std::string::npos) << pid;
    }
}

} // namespace
