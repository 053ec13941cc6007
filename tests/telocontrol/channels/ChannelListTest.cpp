// The main window's core: list lines, title, selection and the poll.

#include "../link/LinkTestSupport.h"

#include "base/CommandLine.h"
#include "link/FrameProtocol.h"

namespace
{

// Builds on LinkFixture. present() writes straight into the global channelTable and its found
// count, so each test reads back what channelLineText, buildChannelList, the selection code and
// poll make of that shared table.
class ChannelListFixture : public LinkFixture
{
protected:
    // Marks slot n present with exponents -10 / -12 and the given measurement.
    YKR& present(int n, uint16_t status = 0, int16_t uSense = 0, int16_t iModule = 0, int16_t uModule = 0)
    {
        // A reference into channelTable, so n must be a valid slot index, and every write lands in
        // the shared table rather than in a copy.
        YKR& ch = channelTable.channel[n];
        ch.idModule = static_cast<uint16_t>(n);
        ch.slotSerial = 1000 + n;
        ch.systemData().voltageExponent = -10;
        ch.systemData().currentExponent = -12;
        ch.measureData().status = status;
        ch.measureData().uSense = uSense;
        ch.measureData().iModule = iModule;
        ch.measureData().uModule = uModule;
        // Counted on every call, so marking the same slot twice counts it twice.
        ++channelTable.found;
        return ch;
    }
    // The part of a line after "Status: ".
    static std::string statusPart(const std::string& line)
    {
        const auto at = line.find("Status: ");
        // Adding 8 skips the eight characters of "Status: ". A line without that label gives an
        // empty string, so a missing label shows up as an empty actual value.
        return at == std::string::npos ? "" : line.substr(at + 8);
    }
};

TEST_F(ChannelListFixture, LineWithMeasurementsAndTerminalVoltage)
{
    deviceType = 16;
    // With exponents -10 and -12: uSense is 12288 / 1024 = 12.0 V, iModule is 4096 / 4096 = 1.0 A
    // and uModule is 12800 / 1024 = 12.5 V, each printed with five decimals.
    const YKR& ch = present(3, STATUS_ON, 12288, 4096, 12800);
    EXPECT_EQ(channelLineText(ch), "U3   Usense: 12.00000V  I:  1.00000A  Umodule: 12.50000V  Status: ON ");
    // Type 17 drops the Umodule column; the rest of the line stays the same.
    deviceType = 17;
    EXPECT_EQ(channelLineText(ch), "U3   Usense: 12.00000V  I:  1.00000A  Status: ON ");
    deviceType = 0;
    // Whatever the line's own length, the padded list line is exactly 255 characters.
    EXPECT_EQ(padListLine(channelLineText(ch)).size(), 255u);
}

TEST_F(ChannelListFixture, StateAndFlagTexts)
{
    deviceType = 17;
    // Each status word maps to the full text after "Status: ", trailing space included. The last
    // two cases add flag names after the state word.
    struct Case {
        uint16_t status;
        const char* text;
    } cases[] = {
        {0x0011, "INHIBIT "},
        {0x0040, "Off "},
        {0x0000, "OFF "},
        {0x0003, "UP "},
        {0x0005, "DOWN "},
        {0x0041, "ON "},
        {0xFFA8, "OFF TEMP UModMax IModMax USenMin USenMax Power Timeout ILimit r R !"},
        {0x2801, "ON UModMax USenMin "},
    };
    // One slot is reused for every case; only its status word changes between cases.
    YKR& ch = present(0);
    for (const auto& c : cases) {
        ch.measureData().status = c.status;
        EXPECT_EQ(statusPart(channelLineText(ch)), c.text) << std::hex << c.status;
    }
}

TEST_F(ChannelListFixture, CounterColumnsByOptionAndDeviceType)
{
    // The counters get the distinct values 1 to 5, so each printed number shows which field a
    // column came from. The 4 stored in idle is printed as idle on type 16, but labelled rx1Count
    // on type 21 and on type 17 with 0x0E04.
    YKR& ch = present(1);
    ch.measureData().rx0Overflow = 1;
    ch.measureData().rx1Overflow = 2;
    ch.measureData().rx0Count = 3;
    ch.measureData().idle = 4;
    ch.measureData().mainCounter = 5;
    struct Case {
        uint32_t type, flags;
        const char* tail;
    } cases[] = {
        {17, 0x0A00, "OFF "},
        {17, 0x0E00, "OFF , rx0Overflow: 1, rx1Overflow: 2, rx0Count: 3"},
        {16, 0x0E00, "OFF "},
        {16, 0x0A04, "OFF , idle: 4, mainCounter: 5"},
        {21, 0x0A04, "OFF , rx1Count: 4, mainCounter: 5"},
        {17, 0x0E04, "OFF , rx0Overflow: 1, rx1Overflow: 2, rx0Count: 3, rx1Count: 4, mainCounter: 5"},
    };
    for (const auto& c : cases) {
        deviceType = c.type;
        // Assigned whole rather than or-ed, so each case's flags replace the previous ones.
        fCmdLine = c.flags;
        EXPECT_EQ(statusPart(channelLineText(ch)), c.tail) << c.type << " " << std::hex << c.flags;
    }
}

TEST_F(ChannelListFixture, SlavesOnlyInCalibrationModeWithCounterLines)
{
    deviceType = 16;
    present(0);
    YKR& slave = present(2, STATUS_ON);
    // Flagged as a slave, outside calibration mode it gets no list line, so its lineY keeps the
    // 999 set below.
    slave.systemData().flags = SYSTEM_FLAG_IS_SLAVE;
    slave.lineY = 999;
    present(5);

    auto lines = buildChannelList();
    ASSERT_EQ(lines.size(), 2u);
    // Only slots 0 and 5 are listed, and lines are 18 apart, so the second one sits at y 18.
    EXPECT_EQ(lines[1].slot, 5);
    EXPECT_EQ(lines[1].y, 18);
    EXPECT_EQ(slave.lineY, 999);

    fCmdLine |= CMD_CALIBRATION;
    pollCount = 7;
    readRetries = 2;
    moduleWriteErrors = 1;
    lines = buildChannelList();
    ASSERT_EQ(lines.size(), 5u);
    // The measurement number comes from pollCount and the retries from readRetries.
    // moduleWriteErrors appears on the second line, not as "Write Errors" here.
    EXPECT_EQ(lines[0].text, "Measurement 7, Read Retrys: 2, Write Errors: 0, OtherMessage: 0, TraceOverflow: 0    ");
    EXPECT_EQ(lines[1].text, "Module Read Errors: 0, Module Write Errors: 1");
    EXPECT_EQ(lines[3].slot, 2);
    EXPECT_EQ(lines[3].y, 54);
    EXPECT_EQ(slave.lineY, 54);
    EXPECT_NE(lines[3].text.find("  Slave:  ON "), std::string::npos);
}

TEST_F(ChannelListFixture, HeatSinkLayout)
{
    deviceType = 16;
    fCmdLine |= CMD_HEAT_SINK;
    for (int n = 0; n < 13; ++n)
        present(n);
    // 10 V and 5 A on slot 11: 1000 ohms, about 25 degrees.
    channelTable.channel[11].measureData().uSense = 10240;
    channelTable.channel[11].measureData().iModule = 20480;
    const auto lines = buildChannelList();
    // Thirteen present slots give only eight lines: slots 0-6, then slot 11 as the heat sink line
    // at y 7 x 18 = 126.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6].slot, 6);
    EXPECT_EQ(lines[7].slot, 11);
    EXPECT_EQ(lines[7].y, 7 * 18);
    EXPECT_EQ(lines[7].text, "Heat sink temperature: +25.0 \u00B0C / 77.0 \u00B0F, Aux Supply Voltage: 22.00 V");

    // Slot 11 off: no current through the sensor, no temperature; a placeholder, not "-nan".
    channelTable.channel[11].measureData().iModule = 0;
    const std::string off = buildChannelList()[7].text;
    // With zero current the temperature fields become " --- " placeholders, while the auxiliary
    // voltage still prints and has changed along with the current.
    EXPECT_EQ(off, "Heat sink temperature:  --- \u00B0C /  --- \u00B0F, Aux Supply Voltage: 34.00 V");
}

TEST_F(ChannelListFixture, WindowTitles)
{
    // The serial text set here appears in parentheses after the device name in every title.
    setUsbSerialText("SN7");
    struct Case {
        uint32_t type;
        uint8_t tunnel;
        uint32_t slots, flags;
        int found;
        const char* text;
        const char* title;
    } cases[] = {
        {16, 0, 12, 0x0A00, 0, "2 found, testing 5", "TELOcontrol --> KV740(SN7): Search channels: 2 found, testing 5"},
        {17, 0, 12, 0x0A00, 0, "", "TELOcontrol --> VQZ(SN7): Search channels: "},
        {18, 1, 127, 0x0A00, 1, "", "TELOcontrol --> CRIX(SNMP)(SN7) channel U4"},
        {18, 0, 127, 0x0A00, 1, "", "TELOcontrol --> CRIX(USB)(SN7) channel U4"},
        {21, 0, 0, 0x0A00, 0, "", "TELOcontrol --> BZN(SN7)"},
        {22, 0, 0, 0x0200, 0, "", "TELOcontrol --> DRO4(SN7) (fCmdLine=200)"},
        {0, 0, 12, 0x0A00, 1, "", "TELOcontrol --> UNKNOWN(SN7) channel U4"},
    };
    // When found is 1 the titles show this slot as "channel U4"; when found is 0 the search text
    // follows instead.
    selectedChannel = 4;
    for (const auto& c : cases) {
        deviceType = c.type;
        // Type 18 names its transport from snmpTunnel: 1 gives SNMP and 0 gives USB.
        snmpTunnel = c.tunnel;
        controllerSlots = c.slots;
        fCmdLine = c.flags;
        channelTable.found = c.found;
        // Type 22 with flags 0x0200 appends the flags in hex. Types 21 and 22, given zero slots,
        // end without the search part.
        EXPECT_EQ(windowTitle(c.text), c.title);
    }
    // setTitle reports through hooks.titles. With the last case's state still set, it yields the
    // search form, not the channel form that windowTitle gave for that state.
    setTitle("x");
    EXPECT_EQ(hooks.titles.back(), "TELOcontrol --> UNKNOWN(SN7): Search channels: x");
}

TEST_F(ChannelListFixture, SelectionSteppingWrapsOverPresentSlots)
{
    present(3);
    present(40);
    present(126);
    // Slot 4 is absent and 127 is not a present slot, so neither selection is taken.
    EXPECT_FALSE(selectChannel(4));
    EXPECT_FALSE(selectChannel(127));
    EXPECT_TRUE(selectChannel(3));
    EXPECT_TRUE(stepChannel(-1)); // lowest wraps to highest
    EXPECT_EQ(selectedChannel, 126);
    // A step of 5 moves a single present slot forward, wrapping from 126 to 3. Counting five steps
    // would land on 40 instead.
    EXPECT_TRUE(stepChannel(5));
    EXPECT_EQ(selectedChannel, 3);
    // A step of 0 also moves forward one slot, from 3 to 40.
    EXPECT_TRUE(stepChannel(0));
    EXPECT_EQ(selectedChannel, 40);
    // A step of -7 moves back one slot, from 40 to 3.
    EXPECT_TRUE(stepChannel(-7));
    EXPECT_EQ(selectedChannel, 3);
}

// Acknowledges everything and answers reads with zeros; records the requests.
ScriptedDevice::Responder quietSupply()
{
    // Echoes the module byte. Bit 0x08 of the command byte marks an addressed frame, answered with
    // status 0x0E and the three address bytes echoed; any other frame gets 0x06. Bit 0x80 marks a
    // read, answered with as many zero words as the low three bits say: 0xAC asks for 4 words, so
    // 8 zero bytes follow. An addressed request must carry at least five bytes.
    return [](const Bytes& request) {
        Bytes reply = {request[0], static_cast<uint8_t>((request[1] & 0x08) ? 0x0E : 0x06)};
        if (request[1] & 0x08)
            reply.insert(reply.end(), request.begin() + 2, request.begin() + 5);
        if (request[1] & 0x80)
            reply.resize(reply.size() + static_cast<size_t>((request[1] & 7) * 2));
        return withCheck(reply);
    };
}

TEST_F(ChannelListFixture, PollVisitsPresentChannelsRoundRobin)
{
    auto device = std::make_shared<ScriptedDevice>(deviceStrings("POLL"), quietSupply());
    ASSERT_TRUE(connect({device}));
    fCmdLine |= CMD_MEASURE_DIRECT;
    // Direct measurement with block 1 polling cleared; each tick must still send at least one
    // request.
    fCmdLine &= ~CMD_POLL_BLOCK1;
    present(0);
    present(3);
    present(5);
    std::vector<int> order;
    for (int tick = 0; tick < 4; ++tick) {
        device->requests.clear();
        ASSERT_TRUE(poll());
        ASSERT_FALSE(device->requests.empty());
        // The low seven bits of the first byte name the module addressed; bit 0x80 is masked off.
        order.push_back(device->requests[0][0] & 0x7F);
    }
    // Three present slots and four ticks: the fourth tick wraps back to slot 0, and pollCount
    // counts every successful poll.
    EXPECT_EQ(order, (std::vector<int>{0, 3, 5, 0}));
    EXPECT_EQ(pollCount, 4u);

    // With pollingStopped set, poll returns false; the flag is cleared again right after.
    pollingStopped = 1;
    EXPECT_FALSE(poll());
    pollingStopped = 0;
}

TEST_F(ChannelListFixture, PollReadsTheBlocksTheOptionsAskForAndTheStatusWords)
{
    auto device = std::make_shared<ScriptedDevice>(deviceStrings("POLL"), quietSupply());
    ASSERT_TRUE(connect({device}));
    present(2);
    // These flags replace any earlier ones, requesting blocks 2 and 3 and test mode on top of
    // 0x0A00.
    fCmdLine = 0x0A00 | CMD_POLL_BLOCK2 | CMD_POLL_BLOCK3 | CMD_TEST_MODE;
    ASSERT_TRUE(poll());
    // Blocks 0-3 from the cache (4 words each), the status words, then 12 test-mode words.
    ASSERT_EQ(device->requests.size(), 4u + 1u + 12u);
    EXPECT_EQ(device->requests[0], withCheck({0xFF, 0xAC, 0xF2, 0x90, 0x00})); // 0x9042 + 176
    // Cache reads step 4 addresses per block: block 0 at 0x90F2, block 3 at 0x90F2 + 12 = 0x90FE.
    EXPECT_EQ(device->requests[3], withCheck({0xFF, 0xAC, 0xFE, 0x90, 0x00}));
    EXPECT_EQ(device->requests[4], withCheck({0xFF, 0xAA, 0x02, 0x91, 0x00})); // 0x9052 + 176
    // Test-mode frames go to module bytes 0x80 through 0x8B, twelve in all, each with the same
    // three bytes after the module byte.
    EXPECT_EQ(device->requests[5], withCheck({0x80, 0x31, 0x50, 0x05}));
    EXPECT_EQ(device->requests[16], withCheck({0x8B, 0x31, 0x50, 0x05}));

    // No status words for controllers without a 12- or 16-slot cache, nor in CAN mode.
    device->requests.clear();
    fCmdLine = 0x0800;
    controllerSlots = 127;
    ASSERT_TRUE(poll());
    // Flags 0x0800 with 127 slots leave a single request per poll.
    EXPECT_EQ(device->requests.size(), 1u);
}

TEST_F(ChannelListFixture, ToggleSwitchesByTheMeasuredState)
{
    auto device = std::make_shared<ScriptedDevice>(deviceStrings("TGL"), quietSupply());
    ASSERT_TRUE(connect({device}));
    // Slot 7 is not present yet, so the toggle fails without sending anything.
    EXPECT_FALSE(toggleChannel(7));
    EXPECT_TRUE(device->requests.empty());
    present(7, STATUS_ON);
    EXPECT_TRUE(toggleChannel(7));
    // The slot is measured as ON, so 0x02 goes to module byte 0x87 (0x80 | 7).
    EXPECT_EQ(device->requests.back(), withCheck({0x87, 0x31, 0x02, 0x00}));
    channelTable.channel[7].measureData().status = 0;
    EXPECT_TRUE(toggleChannel(7));
    // With the status cleared, the toggle sends 0x01 instead.
    EXPECT_EQ(device->requests.back(), withCheck({0x87, 0x31, 0x01, 0x00}));
}

} // namespace
