// The USB link: enumeration, recognition, the device choice, open and set-up, the reconnect
// after a failed write and its bound, and the read statuses.

#include "../support/LogCapture.h"
#include "LinkTestSupport.h"

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "link/FrameProtocol.h"

#include <cstring>

namespace
{

// Builds the default reply for a request: the first request byte, then 0x0E. If bit 0x08 of the
// second byte is set, request bytes 2 to 4 are echoed. If bit 0x80 is set, (request[1] & 7) * 2
// zero bytes are appended; for example, 0x83 adds 6. The result is passed through withCheck. The
// request needs at least two bytes, and five when bit 0x08 is set.
ScriptedDevice::Responder acknowledgeAll()
{
    return [](const Bytes& request) {
        Bytes reply = {request[0], 0x0E};
        if (request[1] & 0x08)
            reply.insert(reply.end(), request.begin() + 2, request.begin() + 5);
        if (request[1] & 0x80)
            reply.resize(reply.size() + static_cast<size_t>((request[1] & 7) * 2));
        return withCheck(reply);
    };
}

// The default product and vendor IDs give type 16 in DeviceTypesAndTheirSettings. Every device
// made here answers through acknowledgeAll, so reads and writes complete unless a test changes the
// device.
std::shared_ptr<ScriptedDevice> device(const std::string& serial, const std::string& productId = "0010",
                                       const std::string& vendorId = "8C1E")
{
    return std::make_shared<ScriptedDevice>(deviceStrings(serial, productId, vendorId), acknowledgeAll());
}

// A device that opens for the availability test and refuses every later open.
class OpensOnceDevice : public ScriptedDevice
{
public:
    using ScriptedDevice::ScriptedDevice;
    // Once opens has reached one, each call still counts itself and returns SI_DEVICE_IN_USE
    // without reaching the base. Before that, it defers to ScriptedDevice::open.
    SI_STATUS open(std::unique_ptr<usbx::Connection>& connection) override
    {
        if (opens >= 1) {
            ++opens;
            return SI_DEVICE_IN_USE;
        }
        return ScriptedDevice::open(connection);
    }
};

using UsbLink = LinkFixture;

// One case per product ID: the device type, controller slots, command-line flags and whether
// command 32808 survives. No selection list and no box may appear for a single known device.
TEST_F(UsbLink, DeviceTypesAndTheirSettings)
{
    struct Case {
        const char* productId;
        uint32_t type, slots, extraFlags;
        bool keepsCanUpdate;
    } cases[] = {
        {"0010", 16, 12, 0, true}, {"0011", 17, 12, 0, false}, {"0012", 18, 127, 0x0180, false},
        {"0015", 21, 0, 0, false}, {"0016", 22, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productId);
        // The cases share one test body, so each case is given a fresh fixture here. Clearing
        // hooks in between keeps removedCommands, boxes and selections from an earlier case from
        // counting in the next one.
        TearDown();
        hooks = LinkUiHooks{};
        SetUp();
        // The value 99 is set first so that the cases expecting 0 slots prove the link wrote the
        // field rather than leaving it as it was.
        controllerSlots = 99;
        ASSERT_TRUE(connect({device("SN" + std::string(c.productId), c.productId)}));
        EXPECT_EQ(deviceType, c.type);
        EXPECT_EQ(controllerSlots, c.slots);
        EXPECT_EQ(fCmdLine, 0x0A00u | c.extraFlags);
        // Only product 0010 keeps command 32808. Every other case expects it to be removed exactly
        // once.
        EXPECT_EQ(hooks.removedCommands, c.keepsCanUpdate ? std::vector<int>{} : std::vector<int>{32808});
        EXPECT_STREQ(usbSerialText(), ("SN" + std::string(c.productId)).c_str());
        EXPECT_TRUE(hooks.selections.empty());
        EXPECT_TRUE(hooks.boxes.empty());
    }
}

TEST_F(UsbLink, VendorIdIsRecognisedInAnyCase)
{
    // A lowercase vendor ID still matches, and product 0011 gives type 17.
    ASSERT_TRUE(connect({device("LOWER", "0011", "8c1e")}));
    EXPECT_EQ(deviceType, 17u);
}

TEST_F(UsbLink, OpenRefreshesTheTitleAndKeepsTheLayerVersions)
{
    ASSERT_TRUE(connect({device("T1")}));
    ASSERT_FALSE(hooks.titles.empty());
    // The title carries the type's name and the serial number in parentheses; type 16 shows as
    // KV740.
    EXPECT_EQ(hooks.titles.back(), "TELOcontrol --> KV740(T1): Search channels: ");
    EXPECT_EQ(usbDllVersion[0], SI_LAYER_VERSION_HIGH);
    EXPECT_EQ(usbDriverVersion[1], SI_LAYER_VERSION_LOW);
}

TEST_F(UsbLink, OnlyTheFirstFourDevicesAreListed)
{
    // Index 3 of the selection is device D. The fifth device, E, must not reach the list, which
    // holds four entries.
    hooks.choice = 3;
    ASSERT_TRUE(connect({device("A"), device("B"), device("C"), device("D", "0012"), device("E")}));
    ASSERT_EQ(hooks.selections.size(), 1u);
    EXPECT_EQ(hooks.selections[0].size(), 4u);
    EXPECT_STREQ(usbSerialText(), "D");
    EXPECT_EQ(deviceType, 18u);
}

TEST_F(UsbLink, DeviceHeldElsewhereIsListedAsUnavailable)
{
    // The held device fails its availability open. It stays in the list marked unavailable, and
    // choice 1 picks the free device.
    auto held = device("HELD");
    held->openStatus = SI_DEVICE_IN_USE;
    hooks.choice = 1;
    ASSERT_TRUE(connect({held, device("FREE")}));
    ASSERT_EQ(hooks.selections.size(), 1u);
    const auto& entries = hooks.selections[0];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].available, 0);
    EXPECT_STREQ(entries[0].serial, "HELD");
    EXPECT_EQ(entries[1].available, 1);
    EXPECT_EQ(entries[1].type, 16u);
    EXPECT_STREQ(usbSerialText(), "FREE");
}

// The line is the prefix "SN <serial>  - <description> ", followed by 100 characters that end in
// the index, right-aligned in a field of three. usbDeviceIndexFromLine reads that index back, and
// a line too short to hold one gives -1.
TEST_F(UsbLink, SelectionLineEndsWithTheRightAlignedIndex)
{
    UsbDeviceEntry entry{};
    std::strcpy(entry.serial, "SIM0002");
    std::strcpy(entry.description, "KV740 Power Supply");
    const std::string line = formatUsbDeviceLine(entry, 2);
    EXPECT_EQ(line.rfind("SN SIM0002  - KV740 Power Supply ", 0), 0u);
    EXPECT_EQ(line.size(), std::strlen("SN SIM0002  - KV740 Power Supply ") + 100);
    EXPECT_EQ(line.substr(line.size() - 3), "  2");
    EXPECT_EQ(usbDeviceIndexFromLine(line.c_str()), 2);
    EXPECT_EQ(usbDeviceIndexFromLine(formatUsbDeviceLine(entry, 3).c_str()), 3);
    EXPECT_EQ(usbDeviceIndexFromLine("ab"), -1);
}

TEST_F(UsbLink, NoAvailableDeviceAsksRetryOrCancelAndCancelEndsTheProgram)
{
    auto held = device("HELD");
    held->openStatus = SI_DEVICE_IN_USE;
    // The first answer retries and finds the same held device, so the box appears twice. The
    // cancel then records exit code -1 once and leaves usbHandle null.
    hooks.answers = {IDRETRY, IDCANCEL};
    EXPECT_FALSE(connect({held}));
    ASSERT_EQ(hooks.boxes.size(), 2u);
    for (const auto& box : hooks.boxes) {
        EXPECT_EQ(box.text, "No USB devices found or available");
        EXPECT_EQ(box.caption, "USB communication interrupted");
        EXPECT_EQ(box.buttons, MsgButtons::RetryCancel);
        EXPECT_EQ(box.icon, MsgIcon::Information);
    }
    EXPECT_EQ(exitCodes, std::vector<int>{-1});
    EXPECT_EQ(usbHandle, nullptr);
}

TEST_F(UsbLink, RetryFindsADeviceThatAppeared)
{
    // The test starts with no devices at all. The device appears only inside the box callback, so
    // the retry that follows finds it.
    usbx::setDevices({});
    hooks.answers = {IDRETRY};
    // The device is plugged in while the box is up.
    struct PlugInHooks : LinkUiHooks {
        std::function<void()> onBox;
        int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override
        {
            if (onBox)
                onBox();
            return LinkUiHooks::messageBox(text, caption, buttons, icon);
        }
    } plugIn;
    plugIn.answers = {IDRETRY};
    // Runs before the box returns its answer, so the rescan triggered by IDRETRY sees the device
    // LATE and the box is shown only once.
    plugIn.onBox = [] { usbx::setDevices({device("LATE")}); };
    setUiHooks(&plugIn);
    EXPECT_TRUE(openUsbLink());
    EXPECT_EQ(plugIn.boxes.size(), 1u);
    EXPECT_STREQ(usbSerialText(), "LATE");
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(UsbLink, CancelledSelectionEndsTheProgram)
{
    // A choice of -1 stands for the operator cancelling the selection. It ends the program like a
    // cancelled retry box does.
    hooks.choice = -1;
    EXPECT_FALSE(connect({device("A"), device("B")}));
    EXPECT_EQ(exitCodes, std::vector<int>{-1});
}

TEST_F(UsbLink, UnknownDeviceIsReportedAndLeftEmpty)
{
    hooks.choice = 1;
    // A device with an unknown vendor ID is reported once in a PrintBox. It stays in the list as
    // an unavailable entry with an empty serial, and choice 1 takes the known device of type 22.
    ASSERT_TRUE(connect({device("ODD", "0010", "1234"), device("GOOD", "0016")}));
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].text,
              "Unknown USB device: VID \"1234\", PID \"0010\" (\"Power Supply ODD\", Serial Number ODD)");
    EXPECT_EQ(hooks.boxes[0].caption, "PrintBox");
    const auto& entries = hooks.selections.at(0);
    EXPECT_EQ(entries[0].available, 0);
    EXPECT_STREQ(entries[0].serial, "");
    EXPECT_EQ(deviceType, 22u);
}

// The device type is the chosen device's: while the operator chooses it is still UNKNOWN, and a
// device with unknown IDs listed after one of ours is not taken with that one's type.
TEST_F(UsbLink, DeviceTypeIsSetOnlyByTheChoice)
{
    hooks.choice = 0;
    ASSERT_TRUE(connect({device("FIRST", "0011"), device("SECOND", "0012"), device("ODD", "4711")}));
    // During the selection the type is still 0, which the title shows as UNKNOWN with an empty
    // serial. Only after choice 0 does it become type 17, shown as VQZ.
    ASSERT_EQ(hooks.typesAtSelection, std::vector<uint32_t>{0});
    EXPECT_EQ(hooks.titlesAtSelection.at(0), "TELOcontrol --> UNKNOWN(): Search channels: ");
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].text.rfind("Unknown USB device: VID \"8C1E\", PID \"4711\"", 0), 0u);
    EXPECT_EQ(hooks.selections.at(0)[2].available, 0);
    EXPECT_EQ(deviceType, 17u);
    EXPECT_EQ(hooks.titles.back(), "TELOcontrol --> VQZ(FIRST): Search channels: ");
}

TEST_F(UsbLink, ReconnectTakesAnUnknownDeviceWithTheCurrentType)
{
    // With a type already set, as on a reconnect, a device with unknown IDs is accepted without a
    // box. It keeps type 18 and that type's 127 slots.
    deviceType = 18;
    ASSERT_TRUE(connect({device("ODD", "9999")}));
    EXPECT_TRUE(hooks.boxes.empty());
    EXPECT_EQ(deviceType, 18u);
    EXPECT_EQ(controllerSlots, 127u);
}

TEST_F(UsbLink, OpenFailureOfTheChosenDeviceIsShown)
{
    // The single device passes the availability test, but its real open is refused. That gives an
    // Error box quoting the status, and usbHandle stays null; unlike the no-device path, no exit
    // code is recorded.
    auto flaky = std::make_shared<OpensOnceDevice>(deviceStrings("FLAKY"), acknowledgeAll());
    EXPECT_FALSE(connect({flaky}));
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].text,
              "USB open error status 16.\nThis may happen if the USB device is used by another application.");
    EXPECT_EQ(hooks.boxes[0].caption, "USB communication");
    EXPECT_EQ(hooks.boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(usbHandle, nullptr);
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(UsbLink, SetupPortAndControlLinesReachTheDevice)
{
    // The spec "16:0" stands for type 16 with channel 0. The assertions check the port set-up the
    // link sends and that both control lines start inactive.
    auto* supply = connectSimulated("16:0");
    ASSERT_TRUE(supply);
    auto port = supply->portState();
    EXPECT_EQ(port.baudRate, 115200u);
    EXPECT_EQ(port.lineControl, 0x0810);
    EXPECT_FALSE(port.rtsActive);
    EXPECT_FALSE(port.dtrActive);
    // The first argument drives RTS and the second DTR, so only RTS turns active.
    setControlLines(1, 0);
    port = supply->portState();
    EXPECT_TRUE(port.rtsActive);
    EXPECT_FALSE(port.dtrActive);
}

TEST_F(UsbLink, FailedWriteReconnectsAndCompletesTransparently)
{
    auto dev = device("RECON");
    ASSERT_TRUE(connect({dev}));
    const int opensBefore = dev->opens;
    // A single failed write makes the link reconnect, which costs two opens. The request is then
    // sent again inside the write, so readMemory still gets all 8 bytes and readRetries stays 0.
    dev->failWrites = 1;
    uint8_t buffer[8];
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_EQ(dev->opens, opensBefore + 2); // availability test and open
    EXPECT_EQ(readRetries, 0u);
    EXPECT_NE(usbHandle, nullptr);
}

TEST_F(UsbLink, ReconnectAgainstTheSimulatedSupply)
{
    auto* supply = connectSimulated("16:0-3");
    ASSERT_TRUE(supply);
    telosim::Faults faults;
    // The same transparent reconnect, against the simulated supply, with two write failures in a
    // row.
    faults.failWrites = 2;
    supply->setFaults(faults);
    uint8_t buffer[8];
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_EQ(readRetries, 0u);
}

TEST_F(UsbLink, WriteThatKeepsFailingAfterReconnectsIsGivenUp)
{
    LogCapture log;
    auto dev = device("BROKEN");
    ASSERT_TRUE(connect({dev}));
    const int opensBefore = dev->opens;
    // The count 1000 is far more than the bound allows. The write is tried maxWriteReconnects + 1
    // times, with a reconnect of two opens between attempts. For a bound of 3, that gives 6 opens,
    // 4 writes taken from failWrites and 3 log lines.
    dev->failWrites = 1000;
    uint8_t buffer[8];
    // A read whose request was not taken gives up at once, without the retry policy.
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), -1);
    EXPECT_EQ(dev->opens - opensBefore, 2 * maxWriteReconnects);
    EXPECT_EQ(dev->failWrites, 1000 - (maxWriteReconnects + 1));
    EXPECT_EQ(readRetries, 0u);
    EXPECT_NE(usbHandle, nullptr); // the last reconnect succeeded; the link stays open
    EXPECT_EQ(log.count("SI_Write failed (status 0x4), now doing reconnect..."), maxWriteReconnects);
}

TEST_F(UsbLink, FailedReopenLeavesTheLinkClosed)
{
    auto dev = device("GONE");
    ASSERT_TRUE(connect({dev}));
    // The write fails, and the reopen then finds no device. This gives the no-device box, where
    // IDCANCEL ends the program. written is reset from 99 to 0, and the handle is left null.
    dev->failWrites = 1;
    dev->openStatus = SI_DEVICE_NOT_FOUND;
    hooks.answers = {IDCANCEL};
    uint32_t written = 99;
    const uint8_t frame[3] = {0, 0x31, 0};
    EXPECT_FALSE(usbWrite(frame, 3, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(usbHandle, nullptr);
    EXPECT_EQ(exitCodes, std::vector<int>{-1});
}

TEST_F(UsbLink, ReadStatusesOfTheLayer)
{
    LogCapture log;
    auto dev = device("RD");
    // Every reply is the same three bytes, whatever was written. A request for 8 bytes therefore
    // times out with 3 received, while a request for exactly 3 succeeds.
    dev->responder = [](const Bytes&) { return Bytes{1, 2, 3}; };
    ASSERT_TRUE(connect({dev}));
    uint8_t buffer[8];
    uint32_t received = 0;
    const uint8_t frame[1] = {0};
    uint32_t written = 0;

    ASSERT_TRUE(usbWrite(frame, 1, &written));
    EXPECT_FALSE(usbRead(buffer, 8, &received)); // timed out with a partial count
    EXPECT_EQ(received, 3u);

    ASSERT_TRUE(usbWrite(frame, 1, &written));
    EXPECT_TRUE(usbRead(buffer, 3, &received));
    EXPECT_EQ(received, 3u);

    // With the queue status forced, the read fails, sets received back to 0 from 7 and logs the
    // statuses of both the queue check and the modem status call.
    dev->readStatus = SI_RX_QUEUE_NOT_READY;
    received = 7;
    EXPECT_FALSE(usbRead(buffer, 8, &received));
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(log.contains("SI_CheckRXQueue status 0x13"));
    EXPECT_TRUE(log.contains("SI_GetModemStatus status 0x12"));
}

} // namespace
