// The device layer: the device list from TELO_USB texts, the SI_ calls and their statuses over
// the simulated supply and over a pseudo terminal, and the pcap capture.

#include "usbxpress/SiUsbXp.h"
#include "usbxpress/UsbDevice.h"

#include "supply/SimulatedSupply.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Read 8 bytes at 0x1000 from channel 5.
const Bytes readRequest = {0x85, 0xAC, 0x00, 0x10, 0x00, 0x63};

// A frame is valid when 0x5A XORed with all its bytes, the last one included, gives 0, so the last
// byte is the check. For readRequest, 0x5A ^ 0x85 ^ 0xAC ^ 0x00 ^ 0x10 ^ 0x00 = 0x63, which is the
// byte that ends it.
bool validFrame(const Bytes& frame)
{
    uint8_t check = 0x5A;
    for (uint8_t b : frame)
        check ^= b;
    return !frame.empty() && check == 0;
}

// The device list, the timeout override and the capture file are settings of the whole layer, so
// each test's changes are undone here before the next test runs.
class DeviceLayer : public ::testing::Test
{
protected:
    // A short override makes the reads that are meant to time out return quickly.
    void SetUp() override { usbx::setTimeoutOverride(100); }
    void TearDown() override
    {
        // Handles are closed before the device list is emptied.
        for (SI_HANDLE h : handles)
            SI_Close(h);
        usbx::setDevices({});
        usbx::setTimeoutOverride(0);
        usbx::setCaptureFile(nullptr);
    }
    // Only a non-null handle is recorded, so TearDown never passes nullptr to SI_Close. A failed
    // open shows up as a test failure and returns nullptr.
    SI_HANDLE open(uint32_t index)
    {
        SI_HANDLE handle = nullptr;
        EXPECT_EQ(SI_Open(index, &handle), SI_SUCCESS);
        if (handle)
            handles.push_back(handle);
        return handle;
    }
    // The result is the buffer's text up to its first NUL.
    std::string productString(uint32_t index, uint32_t option)
    {
        char buffer[SI_MAX_DEVICE_STRLEN];
        EXPECT_EQ(SI_GetProductString(index, buffer, option), SI_SUCCESS);
        return buffer;
    }
    std::vector<SI_HANDLE> handles;
};

// Entries are split at ';', and blanks and empty entries are skipped. The type is decimal and the
// product ID is the same number in four hex digits (16 gives "0010", 17 gives "0011"). A sim entry
// without a serial gets "SIM0001". A tty entry without a type gets 16, and its path as serial.
TEST_F(DeviceLayer, DeviceListFromTheEnvironmentText)
{
    std::string error;
    auto list = usbx::devicesFromList(" sim:16:0-11 ; sim:17:0,3:SNB;;tty:/dev/ttyUSB7:18:BR1;tty:/dev/ttyS9", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(list.size(), 4u);
    struct Expected {
        const char *serial, *productId;
    } expected[] = {{"SIM0001", "0010"}, {"SNB", "0011"}, {"BR1", "0012"}, {"/dev/ttyS9", "0010"}};
    for (size_t i = 0; i < list.size(); ++i) {
        const auto strings = list[i]->strings();
        EXPECT_EQ(strings.serial, expected[i].serial);
        EXPECT_EQ(strings.productId, expected[i].productId);
        EXPECT_EQ(strings.vendorId, "8C1E");
        EXPECT_FALSE(strings.description.empty());
    }

    // Each entry is refused: an unknown scheme, type 99, channel 200, a tty without a path, type
    // 19 and type "1a". The error text must quote the entry.
    for (const char* bad : {"usb:1", "sim:99:0", "sim:16:0-200", "tty:", "tty:/dev/x:19", "tty:/dev/x:1a"}) {
        error.clear();
        EXPECT_TRUE(usbx::devicesFromList(bad, &error).empty()) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

TEST_F(DeviceLayer, EnumerationAndProductStrings)
{
    // "none" is accepted in place of a channel list. Type 22 shows up as PID "0016".
    usbx::configureDevices("sim:21:none:AAA;sim:22:0:BBB");
    uint32_t count = 0;
    ASSERT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(productString(0, SI_RETURN_SERIAL_NUMBER), "AAA");
    EXPECT_EQ(productString(1, SI_RETURN_PID), "0016");
    EXPECT_EQ(productString(1, SI_RETURN_VID), "8C1E");
    char buffer[SI_MAX_DEVICE_STRLEN];
    // Option 2 is refused. Index 2 is past the two listed devices, so it gives DEVICE_NOT_FOUND.
    EXPECT_EQ(SI_GetProductString(0, buffer, 2), SI_INVALID_PARAMETER);
    EXPECT_EQ(SI_GetProductString(2, buffer, SI_RETURN_SERIAL_NUMBER), SI_DEVICE_NOT_FOUND);

    uint32_t high = 0, low = 1;
    EXPECT_EQ(SI_GetDLLVersion(&high, &low), SI_SUCCESS);
    EXPECT_EQ(high, SI_LAYER_VERSION_HIGH);
    EXPECT_EQ(SI_GetDriverVersion(&high, &low), SI_SUCCESS);
}

TEST_F(DeviceLayer, ASecondHandleIsRefusedWhileTheFirstIsOpen)
{
    usbx::configureDevices("sim:16:0");
    SI_HANDLE first = open(0);
    SI_HANDLE second = nullptr;
    // A refused open leaves the out-parameter null.
    EXPECT_EQ(SI_Open(0, &second), SI_DEVICE_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(SI_Close(first), SI_SUCCESS);
    // Cleared so that TearDown does not close `first` a second time.
    handles.clear();
    EXPECT_TRUE(open(0));
}

// A request on this simulated supply is answered with a 14-byte frame. Each fault below is set for
// one exchange and then reset with `faults = {}`.
TEST_F(DeviceLayer, ReadStatusesOverTheSimulatedSupply)
{
    usbx::configureDevices("sim:16:0-11");
    auto* supply = usbx::simulatedSupply(0);
    ASSERT_TRUE(supply);
    SI_HANDLE h = open(0);
    uint32_t written = 0, received = 0;
    Bytes reply(14);

    ASSERT_EQ(SI_Write(h, readRequest.data(), 6, &written), SI_SUCCESS);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(SI_Read(h, reply.data(), 14, &received), SI_SUCCESS);
    EXPECT_EQ(received, 14u);
    EXPECT_EQ(reply[0], 0x85);
    EXPECT_TRUE(validFrame(reply));

    telosim::Faults faults;
    faults.shortReplies = 1;
    supply->setFaults(faults);
    SI_Write(h, readRequest.data(), 6, &written);
    // One short reply delivers 13 of the 14 bytes, and the read still ends in SI_READ_TIMED_OUT.
    EXPECT_EQ(SI_Read(h, reply.data(), 14, &received), SI_READ_TIMED_OUT);
    EXPECT_EQ(received, 13u);

    faults = {};
    faults.dropReplies = 1;
    supply->setFaults(faults);
    SI_Write(h, readRequest.data(), 6, &written);
    EXPECT_EQ(SI_Read(h, reply.data(), 14, &received), SI_READ_TIMED_OUT);
    EXPECT_EQ(received, 0u);

    faults = {};
    faults.failWrites = 1;
    supply->setFaults(faults);
    // A failed write reports no bytes written.
    EXPECT_EQ(SI_Write(h, readRequest.data(), 6, &written), SI_WRITE_ERROR);
    EXPECT_EQ(written, 0u);

    // Bytes left in the queue are counted, and flushing drops them.
    SI_Write(h, readRequest.data(), 6, &written);
    // 14 queued bytes means the whole reply to the unread request is waiting.
    uint32_t queued = 0, queueStatus = 0;
    EXPECT_EQ(SI_CheckRXQueue(h, &queued, &queueStatus), SI_SUCCESS);
    EXPECT_EQ(queued, 14u);
    EXPECT_EQ(queueStatus, SI_RX_READY);
    EXPECT_EQ(SI_FlushBuffers(h, 1, 1), SI_SUCCESS);
    EXPECT_EQ(SI_Read(h, reply.data(), 14, &received), SI_READ_TIMED_OUT);
    EXPECT_EQ(received, 0u);
}

// Unplugging device 0 drops it from the count (2 becomes 1), and index 0 then names OTHER. The
// handle already open stays valid but cannot write or read until the device is present again.
TEST_F(DeviceLayer, UnpluggedDeviceCannotDeliver)
{
    usbx::configureDevices("sim:16:0;sim:17:0:OTHER");
    SI_HANDLE h = open(0);
    usbx::setSimulatedDevicePresent(0, false);
    uint32_t count = 0, written = 0, received = 0;
    SI_GetNumDevices(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(productString(0, SI_RETURN_SERIAL_NUMBER), "OTHER");
    Bytes reply(14);
    EXPECT_EQ(SI_Write(h, readRequest.data(), 6, &written), SI_WRITE_ERROR);
    EXPECT_EQ(SI_Read(h, reply.data(), 14, &received), SI_RX_QUEUE_NOT_READY);
    usbx::setSimulatedDevicePresent(0, true);
    EXPECT_EQ(SI_Write(h, readRequest.data(), 6, &written), SI_SUCCESS);
}

TEST_F(DeviceLayer, CallsOnBadHandlesOrArguments)
{
    uint8_t buffer[4];
    uint32_t count = 0;
    EXPECT_EQ(SI_Read(nullptr, buffer, 4, &count), SI_INVALID_HANDLE);
    EXPECT_EQ(SI_Write(nullptr, buffer, 4, &count), SI_INVALID_HANDLE);
    EXPECT_EQ(SI_Close(nullptr), SI_INVALID_HANDLE);
    usbx::configureDevices("sim:16:0");
    SI_HANDLE h = open(0);
    int overlapped = 0;
    // A non-null overlapped argument is refused.
    EXPECT_EQ(SI_Read(h, buffer, 4, &count, &overlapped), SI_INVALID_PARAMETER);
    EXPECT_EQ(SI_SetFlowControl(h, 0, 2, 0, 0, 0, false), SI_INVALID_PARAMETER);
    EXPECT_EQ(SI_SetFlowControl(h, 0, 1, 1, 0, 0, true), SI_INVALID_PARAMETER);
    SI_HANDLE none = nullptr;
    EXPECT_EQ(SI_Open(5, &none), SI_DEVICE_NOT_FOUND);
}

TEST_F(DeviceLayer, CaptureRecordsEveryBufferByteForByte)
{
    // mkstemp creates the file, and it is closed at once so that the capture opens an existing
    // path.
    char path[] = "/tmp/telo_capture_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(usbx::setCaptureFile(path));
    usbx::configureDevices("sim:16:5");
    SI_HANDLE h = open(0);
    uint32_t written = 0, received = 0;
    Bytes reply(14);
    SI_Write(h, readRequest.data(), 6, &written);
    SI_Read(h, reply.data(), 14, &received);
    // Capture is switched off before the file is read back.
    usbx::setCaptureFile(nullptr);

    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    // The file is a 24-byte pcap header, then two records. Each record has a 16-byte header and
    // data made of one direction byte followed by the buffer: 6 + 1 = 7 bytes for the write and 14
    // + 1 = 15 for the read, 78 bytes in all.
    ASSERT_EQ(file.size(), 24u + (16u + 7u) + (16u + 15u));
    // Little-endian pcap magic, version 2.4, snap length 0xFFFF, link type 147.
    const Bytes header = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 147, 0, 0, 0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 24), header);
    // Record 1: lengths 7 and 7, direction 0, the request.
    EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 40), (Bytes{7, 0, 0, 0, 7, 0, 0, 0}));
    // Record 1's data starts at 24 + 16 = 40. The lengths at 32 are the last two fields of its
    // header; the timestamps before them are not checked.
    Bytes toDevice = {0};
    toDevice.insert(toDevice.end(), readRequest.begin(), readRequest.end());
    EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 47), toDevice);
    // Record 2: direction 1, the reply as read.
    EXPECT_EQ(Bytes(file.begin() + 55, file.begin() + 63), (Bytes{15, 0, 0, 0, 15, 0, 0, 0}));
    // Record 2 starts at 47, so its lengths sit at 55 and its data at 63.
    Bytes fromDevice = {1};
    fromDevice.insert(fromDevice.end(), reply.begin(), reply.end());
    EXPECT_EQ(Bytes(file.begin() + 63, file.end()), fromDevice);
}

// A pseudo terminal pair: the test plays the supply on the master side.
class PseudoTerminal
{
public:
    // The path stays empty if any step fails, and the tests assert on that.
    PseudoTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
        // Keep a slave descriptor so that the master does not see a hang-up between opens.
        if (!path.empty())
            keepSlave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal() { hangUp(); }
    // Both descriptors are set to -1 so that the destructor, after an explicit hangUp, closes
    // nothing twice.
    void hangUp()
    {
        if (keepSlave >= 0)
            ::close(keepSlave);
        if (master >= 0)
            ::close(master);
        keepSlave = master = -1;
    }
    int master = -1;
    int keepSlave = -1;
    std::string path;
};

TEST_F(DeviceLayer, SerialLineOverAPseudoTerminal)
{
    PseudoTerminal pty;
    ASSERT_FALSE(pty.path.empty());
    // Reads that expect data may wait long on a loaded machine; the two that time out cost this.
    usbx::setTimeoutOverride(1000);
    usbx::configureDevices("tty:" + pty.path + ":17:LINE1");
    EXPECT_EQ(productString(0, SI_RETURN_PID), "0011");
    SI_HANDLE h = open(0);
    ASSERT_TRUE(h);
    EXPECT_EQ(SI_SetBaudRate(h, 115200), SI_SUCCESS);
    EXPECT_EQ(SI_SetLineControl(h, 0x0810), SI_SUCCESS);
    EXPECT_EQ(SI_SetLineControl(h, 0x0910), SI_INVALID_PARAMETER);
    termios t{};
    // The kept slave descriptor reads the same terminal settings, so it shows what SI_SetBaudRate
    // and SI_SetLineControl applied.
    ASSERT_EQ(tcgetattr(pty.keepSlave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    uint32_t written = 0, received = 0;
    ASSERT_EQ(SI_Write(h, readRequest.data(), 6, &written), SI_SUCCESS);
    Bytes seen(6);
    ASSERT_EQ(::read(pty.master, seen.data(), 6), 6);
    EXPECT_EQ(seen, readRequest);

    const Bytes answer = {1, 2, 3, 4, 5};
    ASSERT_EQ(::write(pty.master, answer.data(), 5), 5);
    Bytes got(8);
    // Five bytes arrive. A read of 3 succeeds, and a read of 8 gets the remaining 2 and times out.
    // got[0] == 4 shows that the second read filled the buffer from its start.
    EXPECT_EQ(SI_Read(h, got.data(), 3, &received), SI_SUCCESS);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(SI_Read(h, got.data(), 8, &received), SI_READ_TIMED_OUT);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(got[0], 4);

    ASSERT_EQ(::write(pty.master, answer.data(), 5), 5);
    // The terminal passes the bytes on asynchronously; wait until all five are queued.
    uint32_t queued = 0, status = 0;
    // Polls at most 200 times, 10 ms apart, about two seconds.
    for (int i = 0; i < 200 && queued < 5; ++i) {
        EXPECT_EQ(SI_CheckRXQueue(h, &queued, &status), SI_SUCCESS);
        if (queued < 5)
            usleep(10000);
    }
    EXPECT_EQ(queued, 5u);
    EXPECT_EQ(status, SI_RX_READY);
    EXPECT_EQ(SI_FlushBuffers(h, 1, 1), SI_SUCCESS);
    // After the flush nothing is left, so even a one-byte read times out.
    EXPECT_EQ(SI_Read(h, got.data(), 1, &received), SI_READ_TIMED_OUT);

    // The line goes away: nothing can be delivered any more.
    pty.hangUp();
    // A hung-up line gives RX_QUEUE_NOT_READY rather than a timeout.
    EXPECT_EQ(SI_Read(h, got.data(), 1, &received), SI_RX_QUEUE_NOT_READY);
}

TEST_F(DeviceLayer, SerialLineLockedByAnotherProgramIsInUse)
{
    PseudoTerminal pty;
    ASSERT_FALSE(pty.path.empty());
    usbx::configureDevices("tty:" + pty.path);
    // Another program's lock, taken through a descriptor of its own.
    const int other = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // The exclusive flock on a separate descriptor is what SI_Open sees as the device being in
    // use. Once that descriptor is closed, the open succeeds.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    SI_HANDLE h = nullptr;
    EXPECT_EQ(SI_Open(0, &h), SI_DEVICE_IN_USE);
    ::close(other);
    EXPECT_TRUE(open(0));
    // The handle from the line before stays in `handles` for TearDown. A path that does not exist
    // gives DEVICE_NOT_FOUND.
    usbx::configureDevices("tty:/nonexistent/tty0");
    EXPECT_EQ(SI_Open(0, &h), SI_DEVICE_NOT_FOUND);
}

} // namespace
