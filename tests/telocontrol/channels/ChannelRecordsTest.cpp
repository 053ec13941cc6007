// Channel records: layout-dependent behaviour, conversions, copies, reads and setters.

#include "../link/LinkTestSupport.h"

#include "base/CommandLine.h"
#include "link/FrameProtocol.h"

#include <cmath>
#include <cstring>

namespace
{

// A default record with only the two exponents set; the conversion tests depend on nothing else in
// it.
YKR channelWithExponents(int8_t voltage, int8_t current)
{
    YKR channel;
    channel.systemData().voltageExponent = voltage;
    channel.systemData().currentExponent = current;
    return channel;
}

TEST(Conversions, VoltsAndAmperesWithClampingAndRounding)
{
    const YKR ch = channelWithExponents(-10, -12);
    // toVolts multiplies by 2^voltageExponent: 1024 x 2^-10 = 1.0 and -32768 x 2^-10 = -32.0.
    // toAmperes uses the current exponent: 4096 x 2^-12 = 1.0.
    EXPECT_EQ(ch.toVolts(1024), 1.0);
    EXPECT_EQ(ch.toVolts(-32768), -32.0);
    EXPECT_EQ(ch.toAmperes(4096), 1.0);
    struct Case {
        double volts;
        int raw;
    } cases[] = {
        {1.0, 1024},
        {40.0, 32767},             // above 32767 x 2^-10
        {32767.0 / 1024.0, 32767}, // the maximum itself
        {-32.0, -32768},           // the minimum itself
        {-40.0, -32768},
        {0.00048828125, 1}, // half a step rounds away from zero
        {-0.00048828125, -1},
        {0.00048828124, 0},
        {-0.0014648437, -1},
        {0.0, 0},
    };
    // fromVolts divides by the step, clamps to -32768..32767 and rounds half away from zero.
    // 0.00048828125 V is 2^-11, half of one 2^-10 step, so it gives 1. -0.0014648437 x 1024 is
    // just above -1.5, so it gives -1.
    for (const auto& c : cases)
        EXPECT_EQ(ch.fromVolts(c.volts), c.raw) << c.volts;
    EXPECT_EQ(ch.fromAmperes(1.0), 4096);
    // 9 A x 4096 = 36864, which is past 32767 and clamps.
    EXPECT_EQ(ch.fromAmperes(9.0), 32767);
    EXPECT_EQ(channelWithExponents(0, 3).fromAmperes(12.0), 2); // 1.5 rounds to 2
    // The negative half rounds away from zero too, to -2.
    EXPECT_EQ(channelWithExponents(0, 3).fromAmperes(-12.0), -2);
}

TEST(Records, CopyingAChannelAndCopyingOneGroup)
{
    YKR a = channelWithExponents(-10, -12);
    a.idModule = 7;
    a.slotSerial = 1234;
    a.lineY = 36;
    a.cacheWord0 = 5;
    a.userData().rampUp = 100;
    a.measureData().status = 1;
    std::memcpy(a.firmwareData().name, "FW", 2);

    // Copying the whole record carries the bookkeeping fields idModule, slotSerial, lineY and
    // cacheWord0 along with every data group and both exponents.
    const YKR whole = a;
    EXPECT_EQ(whole.idModule, 7);
    EXPECT_EQ(whole.slotSerial, 1234);
    EXPECT_EQ(whole.lineY, 36);
    EXPECT_EQ(whole.cacheWord0, 5u);
    EXPECT_EQ(whole.userData().rampUp, 100);
    EXPECT_EQ(whole.toVolts(1024), 1.0);

    YKR b;
    // Assigning only the MODULE_USER_CONFIG part copies the user group and idModule. slotSerial,
    // the measurement, the system data and the firmware stay at their defaults.
    static_cast<MODULE_USER_CONFIG&>(b) = static_cast<const MODULE_USER_CONFIG&>(a);
    EXPECT_EQ(b.userData().rampUp, 100);
    EXPECT_EQ(b.idModule, 7);
    EXPECT_EQ(b.slotSerial, 0);
    EXPECT_EQ(b.measureData().status, 0);
    EXPECT_EQ(b.systemData().voltageExponent, 0);
    EXPECT_EQ(b.firmwareData().name[0], 0);
}

TEST(Records, TableStartsEmpty)
{
    // After a reset, found is 0 and every record has idModule 0xFF and slotSerial 0.
    resetChannelTable();
    EXPECT_EQ(channelTable.found, 0);
    for (const YKR& record : channelTable.channel) {
        EXPECT_EQ(record.idModule, 0xFF);
        EXPECT_EQ(record.slotSerial, 0);
    }
}

TEST(Records, FirmwareVersionText)
{
    YKR ch;
    // All sixteen name bytes are used, so versionText must stop at the field's size rather than at
    // a terminator.
    std::memcpy(ch.firmwareData().name, "YKR-REGULATOR-V2", 16); // no terminator
    const uint8_t version[4] = {4, 3, 2, 1};
    std::memcpy(ch.firmwareData().version, version, 4);
    char text[64];
    // The version bytes are printed last to first, so {4, 3, 2, 1} becomes 1.2.3.4.
    ch.versionText(text, sizeof text);
    EXPECT_STREQ(text, "YKR-REGULATOR-V2 1.2.3.4");
}

// Replies to parameter writes with `result`, to every other write with the acknowledge, and to
// reads with zeros; records the requests.
ScriptedDevice::Responder parameterPort(uint16_t& result, uint8_t& status)
{
    // Captures result and status by reference, so a test changes the reply by assigning them; both
    // must stay alive while this responder is in use.
    return [&result, &status](const Bytes& request) {
        Bytes reply = {request[0], status};
        const bool address = request[1] & 0x08;
        if (address)
            reply.insert(reply.end(), request.begin() + 2, request.begin() + 5);
        if (request[1] & 0x80)
            reply.resize(reply.size() + static_cast<size_t>((request[1] & 7) * 2));
        else if (address && (request[4] & 3) == 1) {
            reply.push_back(static_cast<uint8_t>(result));
            reply.push_back(static_cast<uint8_t>(result >> 8));
        }
        return withCheck(reply);
    };
}

// Channel 3 gets idModule 3, so every setter frame starts with 0x83. Status 0x0E is the
// acknowledge for addressed frames, and result 0 is what the setters accept.
class Setters : public LinkFixture
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        device = std::make_shared<ScriptedDevice>(deviceStrings("SET1"), parameterPort(result, status));
        ASSERT_TRUE(connect({device}));
        ch().idModule = 3;
    }
    YKR& ch() { return channelTable.channel[3]; }
    uint16_t result = 0;
    uint8_t status = 0x0E;
    std::shared_ptr<ScriptedDevice> device;
};

TEST_F(Setters, RefusedRampUpIsReportedAndTheRecordKeepsTheOldValue)
{
    ch().userData().rampUp = 50;
    result = 5;
    // Result 5 makes the setter return false and keep the stored 50, and one box reports the code.
    EXPECT_FALSE(ch().rampUp(200));
    EXPECT_EQ(ch().userData().rampUp, 50);
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption, "MODULE_USER_CONFIG::rampUp: Error Code 0x5");
    // The caption as the setters have always named it; the body in the operator's words.
    EXPECT_EQ(hooks.boxes[0].text, "The supply refused Ramp Up 200 V/s (result code 5).");
    // After 0x39 comes port address 0x2006 little-endian, then 0x01, then 200 as two bytes.
    EXPECT_EQ(device->requests.back(), withCheck({0x83, 0x39, 0x06, 0x20, 0x01, 200, 0}));

    result = 0;
    EXPECT_TRUE(ch().rampUp(200));
    EXPECT_EQ(ch().userData().rampUp, 200);
    // Accepted this time: the record takes 200 and no further box appears.
    EXPECT_EQ(hooks.boxes.size(), 1u);
}

TEST_F(Setters, FailedExchangeIsReportedAsAllOnes)
{
    status = 0x0F; // refused at the frame level: the write's result never comes
    // With no result word, the error code reported is 0xFFFFFFFF.
    EXPECT_FALSE(ch().MODULE_SYSTEM_CONFIG::maxPower(10));
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption, "MODULE_SYSTEM_CONFIG::maxPower: Error Code 0xFFFFFFFF");
    EXPECT_EQ(hooks.boxes[0].text, "No valid reply from the power supply: max. Power maximum 10 W was not written.");
}

TEST_F(Setters, FieldsGoToTheirPortsWithTheirSizes)
{
    struct Case {
        const char* what;
        std::function<bool()> set;
        Bytes frame; // without the check byte
    };
    YKR& c = ch();
    // 0x39 frames carry two value bytes and 0x3A frames carry four. User fields sit at ports
    // 0x20xx and system fields at 0x10xx, each value little-endian. Floats go as their IEEE 754
    // bytes: 1.0f is 0x3F800000 and -2.0f is 0xC0000000.
    const Case cases[] = {
        {"user idGroup", [&] { return c.idGroup(2); }, {0x83, 0x39, 0x00, 0x20, 0x01, 2, 0}},
        {"user flags", [&] { return c.MODULE_USER_CONFIG::flags(0x41); }, {0x83, 0x39, 0x1C, 0x20, 0x01, 0x41, 0}},
        {"user maxTimeout", [&] { return c.maxTimeout(9); }, {0x83, 0x39, 0x1A, 0x20, 0x01, 9, 0}},
        {"ugain", [&] { return c.ugain(1.0f); }, {0x83, 0x3A, 0x02, 0x20, 0x01, 0x00, 0x00, 0x80, 0x3F}},
        {"igain", [&] { return c.igain(-2.0f); }, {0x83, 0x3A, 0x06, 0x20, 0x01, 0x00, 0x00, 0x00, 0xC0}},
        {"serialNumber", [&] { return c.serialNumber(0x01020304); }, {0x83, 0x3A, 0x00, 0x10, 0x01, 4, 3, 2, 1}},
        {"system flags", [&] { return c.MODULE_SYSTEM_CONFIG::flags(8); }, {0x83, 0x3A, 0x04, 0x10, 0x01, 8, 0, 0, 0}},
        {"pwmMinPeriod", [&] { return c.pwmMinPeriod(0x1234); }, {0x83, 0x39, 0x38, 0x10, 0x01, 0x34, 0x12}},
        {"system maxUSense",
         [&] { return c.MODULE_SYSTEM_CONFIG::maxUSense(-1); },
         {0x83, 0x39, 0x26, 0x10, 0x01, 0xFF, 0xFF}},
    };
    for (const auto& k : cases) {
        EXPECT_TRUE(k.set()) << k.what;
        EXPECT_EQ(device->requests.back(), withCheck(k.frame)) << k.what;
    }
    // Each accepted write also updated the record, so the fields and getters return the written
    // values.
    EXPECT_EQ(c.userData().idGroup, 2);
    EXPECT_EQ(c.systemData().serialNumber, 0x01020304u);
    EXPECT_FLOAT_EQ(c.getIgain(), -2.0f);
    EXPECT_FLOAT_EQ(c.getUgain(), 1.0f);
    EXPECT_EQ(c.systemData().maxUSense, -1);
}

TEST_F(Setters, EachExponentSetterKeepsTheOtherByte)
{
    // Both exponents share the word at port 0x100A, the voltage in the low byte and the current in
    // the high byte.
    ch().systemData().voltageExponent = -10;
    ch().systemData().currentExponent = -12;
    EXPECT_TRUE(ch().setVoltageExponent(-8));
    // -8 is 0xF8 and the unchanged -12 is 0xF4. After the next setter the low byte stays 0xF8 and
    // the high byte becomes -11, which is 0xF5.
    EXPECT_EQ(device->requests.back(), withCheck({0x83, 0x39, 0x0A, 0x10, 0x01, 0xF8, 0xF4}));
    EXPECT_TRUE(ch().setCurrentExponent(-11));
    EXPECT_EQ(device->requests.back(), withCheck({0x83, 0x39, 0x0A, 0x10, 0x01, 0xF8, 0xF5}));
    EXPECT_EQ(ch().systemData().voltageExponent, -8);
    EXPECT_EQ(ch().systemData().currentExponent, -11);
}

TEST_F(Setters, PhysicalUnitSettersScaleWithTheChannelsExponents)
{
    ch().systemData().voltageExponent = -10;
    ch().systemData().currentExponent = -12;
    // 12.5 V x 1024 = 12800.
    EXPECT_TRUE(ch().setUnom(12.5));
    EXPECT_EQ(ch().userData().Unom, 12800);
    EXPECT_DOUBLE_EQ(ch().getUnom(), 12.5);
    EXPECT_TRUE(ch().MODULE_USER_CONFIG::setMaxCurrent(100.0)); // clamped
    // 100 A x 4096 = 409600, which is past 32767.
    EXPECT_EQ(ch().userData().maxCurrent, 32767);
    EXPECT_TRUE(ch().setCalIModOffset(-0.5));
    // The offset is scaled with the current exponent: -0.5 x 4096 = -2048.
    EXPECT_EQ(ch().systemData().calIModOffset, -2048);
    EXPECT_DOUBLE_EQ(ch().getCalIModOffset(), -0.5);
}

TEST_F(Setters, PhysicalUnitSettersWriteNothingForANumberThatIsNotFinite)
{
    ch().systemData().voltageExponent = -10;
    ch().userData().Unom = 1234;
    // Quiet NaN, negated NaN, NaN with a payload, and both infinities.
    for (double value : {std::nan(""), -std::nan(""), std::nan("123"), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_FALSE(ch().setUnom(value));
        EXPECT_FALSE(ch().MODULE_USER_CONFIG::setMaxCurrent(value));
        EXPECT_FALSE(ch().setCalUSenOffset(value));
    }
    // Each is rejected before any frame is built: nothing is sent, the stored value is kept and no
    // box is shown.
    EXPECT_TRUE(device->requests.empty());
    EXPECT_EQ(ch().userData().Unom, 1234);
    EXPECT_TRUE(hooks.boxes.empty());
}

TEST_F(Setters, GenericSetterReportsOnlyWithAName)
{
    result = 3;
    // Without a name, a refused write returns false but shows no box.
    EXPECT_FALSE(ch().MODULE_USER_CONFIG::setParameter(6, 1));
    EXPECT_TRUE(hooks.boxes.empty());
    EXPECT_FALSE(ch().MODULE_SYSTEM_CONFIG::setParameter32(0, 1, "serial"));
    ASSERT_EQ(hooks.boxes.size(), 1u);
    // With a name, the caption is that name followed by the result code in hex.
    EXPECT_EQ(hooks.boxes[0].caption, "serial: Error Code 0x3");
    EXPECT_FALSE(ch().MODULE_USER_CONFIG::setParameter(63, 1, "past the end"));
}

TEST_F(Setters, MeasurementBlockAddresses)
{
    uint8_t buffer[8];
    struct Case {
        const char* what;
        uint32_t flags, slots;
        int block;
        Bytes request;
    } cases[] = {
        // Block 0 of channel 3 from controller word 0x9042 + 264 = 0x914A.
        {"cache, block 0", 0x0A00, 12, 0, {0xFF, 0xAC, 0x4A, 0x91, 0x00}},
        {"cache, block 2", 0x0A00, 12, 2, {0xFF, 0xAC, 0x52, 0x91, 0x00}},
        {"channel, block 0", 0x0B00, 12, 0, {0x83, 0xC4}},
        {"channel, block 3", 0x0B00, 12, 3, {0x83, 0xF4}},
        // Only block 0 is read from a cache that is not one of 12 or 16 slots.
        {"no cache, block 0", 0x0A00, 127, 0, {0xFF, 0xAC, 0x4A, 0x91, 0x00}},
        {"no cache, block 1", 0x0A00, 127, 1, {0x83, 0xD4}},
    };
    // Cache reads of channel 3 step 4 addresses per block, so block 2 is at 0x914A + 8 = 0x9152.
    // Flags with 0x0100 added send the read to module byte 0x83 itself, with the block in the
    // upper nibble: 0xC4 + 3 x 0x10 = 0xF4 for block 3. Both 0xAC and 0xC4 ask for four words.
    for (const auto& c : cases) {
        fCmdLine = c.flags;
        controllerSlots = c.slots;
        // The 8-byte buffer holds the four words read.
        EXPECT_EQ(readMeasurementBlock(c.block, 3, buffer, 8), READ_OK) << c.what;
        EXPECT_EQ(device->requests.back(), withCheck(c.request)) << c.what;
    }
}

TEST_F(Setters, MeasurementBlockResults)
{
    uint8_t buffer[8];
    // These are direct reads, and status 0x07 is not the 0x06 acknowledge. Block 0 then reports
    // READ_REFUSED while block 1 reports READ_FAULT.
    fCmdLine |= CMD_MEASURE_DIRECT;
    status = 0x07;
    EXPECT_EQ(readMeasurementBlock(0, 3, buffer, 2), READ_REFUSED);
    EXPECT_EQ(readMeasurementBlock(1, 3, buffer, 2), READ_FAULT);
    status = 0x06;
    EXPECT_EQ(readMeasurementBlock(1, 3, buffer, 2), READ_OK);
}

TEST_F(Setters, ConfigurationFromTheControllersCache)
{
    fCmdLine |= CMD_CONFIG_FROM_ZTV;
    EXPECT_EQ(ch().MODULE_SYSTEM_CONFIG::read(), READ_OK);
    // The system configuration comes from the cache in eight reads of four words, 64 bytes in all.
    // The last read starts at 0x912A + 7 x 4 = 0x9146, hence the 0x46.
    ASSERT_EQ(device->requests.size(), 8u);
    EXPECT_EQ(device->requests[0], withCheck({0xFF, 0xAC, 0x2A, 0x91, 0x00})); // 0x9022 + 264
    EXPECT_EQ(device->requests[7][2], 0x46);
    device->requests.clear();
    // The user configuration starts 0x20 addresses below the system configuration in the cache.
    EXPECT_EQ(ch().MODULE_USER_CONFIG::read(), READ_OK);
    EXPECT_EQ(device->requests[0], withCheck({0xFF, 0xAC, 0x0A, 0x91, 0x00})); // 0x9002 + 264
}

TEST_F(Setters, FirmwareReadOfASilentChannel)
{
    // With no responder the requests go unanswered, and the hook cancels waiting after one round.
    device->responder = nullptr;
    hooks.cancelAfterRounds = 1;
    std::memcpy(ch().firmwareData().name, "OLD NAME, LONG..", 16);
    ch().firmwareData().version[2] = 9;
    EXPECT_EQ(ch().MODULE_FIRMWARE::read(), READ_FAULT);
    // A failed firmware read replaces the name with the error text padded with zeros and clears
    // the version, including the 9 set above.
    EXPECT_EQ(std::memcmp(ch().firmwareData().name, "! Read Error !\0\0", 16), 0);
    char text[64];
    ch().versionText(text, sizeof text);
    EXPECT_STREQ(text, "! Read Error ! 0.0.0.0");
    // The user configuration read fails the same way.
    EXPECT_EQ(ch().MODULE_USER_CONFIG::read(), READ_FAULT);
}

// Against the simulated supply: what the host reads matches what the supply holds, and the
// supply accepts or refuses values through the setters.
class SimulatedChannel : public LinkFixture
{
};

TEST_F(SimulatedChannel, ReadsMatchTheSupplyDirectlyAndThroughTheCache)
{
    auto* supply = connectSimulated("16:0-11");
    ASSERT_TRUE(supply);
    YKR& ch = channelTable.channel[4];
    ch.idModule = 4;
    ASSERT_EQ(ch.MODULE_SYSTEM_CONFIG::read(), READ_OK);
    ASSERT_EQ(ch.MODULE_USER_CONFIG::read(), READ_OK);
    ASSERT_EQ(ch.MODULE_FIRMWARE::read(), READ_OK);
    const auto state = supply->channelState(4);
    // Each read is compared byte for byte with the supply's state: 64 bytes of system
    // configuration, 64 of user configuration and 20 of firmware.
    EXPECT_EQ(std::memcmp(&ch.systemData(), state.systemConfig, 64), 0);
    EXPECT_EQ(std::memcmp(&ch.userData(), state.userConfig, 64), 0);
    EXPECT_EQ(std::memcmp(&ch.firmwareData(), state.firmware, 20), 0);
    // In this simulation, channel 4 carries serial 1004 and voltage exponent -10.
    EXPECT_EQ(ch.systemData().serialNumber, 1004u);
    EXPECT_EQ(ch.systemData().voltageExponent, -10);

    YKR viaCache;
    viaCache.idModule = 4;
    fCmdLine |= CMD_CONFIG_FROM_ZTV;
    ASSERT_EQ(viaCache.MODULE_SYSTEM_CONFIG::read(), READ_OK);
    // The same 64 system bytes arrive through the controller's cache.
    EXPECT_EQ(std::memcmp(&viaCache.systemData(), &ch.systemData(), 64), 0);
}

TEST_F(SimulatedChannel, SettersAcceptedAndRefused)
{
    auto* supply = connectSimulated("16:0-3");
    ASSERT_TRUE(supply);
    YKR& ch = channelTable.channel[2];
    ch.idModule = 2;
    ASSERT_EQ(ch.MODULE_SYSTEM_CONFIG::read(), READ_OK);
    ASSERT_EQ(ch.MODULE_USER_CONFIG::read(), READ_OK);

    const double maxVolts = ch.getMaxUnom();
    ASSERT_GT(maxVolts, 1.0);
    // Half the maximum nominal voltage is accepted. The record holds its raw value, and the supply
    // stores the same value at byte offset 2 of its user configuration.
    EXPECT_TRUE(ch.setUnom(maxVolts / 2));
    EXPECT_EQ(ch.userData().Unom, ch.fromVolts(maxVolts / 2));
    int16_t stored;
    std::memcpy(&stored, supply->channelState(2).userConfig + 2, 2);
    EXPECT_EQ(stored, ch.userData().Unom);
    EXPECT_TRUE(ch.rampUp(123));
    EXPECT_TRUE(hooks.boxes.empty());

    // A nominal voltage above the channel's maximum is refused; nothing changes.
    const int16_t before = ch.userData().Unom;
    // One raw step above maxUnom is refused: the record and the supply keep the old value, and one
    // box names a non-zero code.
    EXPECT_FALSE(ch.Unom(static_cast<int16_t>(ch.systemData().maxUnom + 1)));
    EXPECT_EQ(ch.userData().Unom, before);
    std::memcpy(&stored, supply->channelState(2).userConfig + 2, 2);
    EXPECT_EQ(stored, before);
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption.rfind("MODULE_USER_CONFIG::Unom: Error Code 0x", 0), 0u);
    EXPECT_NE(hooks.boxes[0].caption, "MODULE_USER_CONFIG::Unom: Error Code 0x0");
}

TEST_F(SimulatedChannel, MeasurementFromChannelAndCacheAgree)
{
    telosim::SupplyOptions options = *telosim::SupplyOptions::parse("16:0-11");
    options.manualClock = true;
    auto* supply = connectSimulated(options);
    ASSERT_TRUE(supply);
    // The channel is switched on, and the clock is advanced by hand 30 s before measuring.
    EXPECT_EQ(sendCommandWord(channelModule(6), COMMAND_WORD_ON), 2);
    supply->advanceClock(std::chrono::seconds(30));
    MODULE_MEASURE_DATA direct{}, cached{};
    fCmdLine |= CMD_MEASURE_DIRECT;
    // Block 0 is read once directly and once through the cache. Both reads must show the channel
    // on with the same status and uSense, and the direct status must equal the supply's.
    ASSERT_EQ(readMeasurementBlock(0, 6, reinterpret_cast<uint8_t*>(&direct), 8), READ_OK);
    fCmdLine &= ~CMD_MEASURE_DIRECT;
    ASSERT_EQ(readMeasurementBlock(0, 6, reinterpret_cast<uint8_t*>(&cached), 8), READ_OK);
    EXPECT_TRUE(direct.status & STATUS_ON);
    EXPECT_EQ(direct.status, cached.status);
    EXPECT_EQ(direct.uSense, cached.uSense);
    EXPECT_EQ(direct.status, supply->channelState(6).status);
}

} // namespace
