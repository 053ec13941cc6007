// The simulated supply's behaviour as the host sees it through frames: parameter ports,
// command words, the controller's cache and block, module-id assignment, the physical model
// with its supervision, injected faults and line timing.

#include "SupplyWire.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace telosim;
using namespace std::chrono_literals;

namespace
{

constexpr uint16_t kOn = 0x0001, kUp = 0x0002, kDown = 0x0004, kILimit = 0x0008, kInhibit = 0x0010, kTimeout = 0x0100,
                   kUSenMax = 0x1000, kTemp = 0x8000;

SupplyOptions manual(const char* text)
{
    SupplyOptions o = SupplyOptions::parse(text).value();
    o.manualClock = true;
    return o;
}

struct Measure {
    uint16_t status;
    int16_t uSense, iModule, uModule;
};

Measure block0(SimulatedSupply& s, int channel)
{
    Bytes r = exchange(s, readBlock(uint8_t(0x80 | channel), 0, 8), 11);
    EXPECT_EQ(r.size(), 11u);
    if (r.size() != 11)
        return {};
    return {word16(r, 2), int16_t(word16(r, 4)), int16_t(word16(r, 6)), int16_t(word16(r, 8))};
}

uint16_t status(SimulatedSupply& s, int channel)
{
    return block0(s, channel).status;
}

// Volts of a raw value with the default voltage exponent -10.
double volts(int16_t raw)
{
    return std::ldexp(raw, -10);
}
double amperes(int16_t raw)
{
    return std::ldexp(raw, -12);
}
uint16_t rawVolts(double v)
{
    return uint16_t(std::lround(std::ldexp(v, 10)));
}
uint16_t rawAmperes(double a)
{
    return uint16_t(std::lround(std::ldexp(a, 12)));
}

// --- parameter ports ------------------------------------------------------------------------

TEST(ParameterPortTest, ResultsOfTheWritePorts)
{
    struct Case {
        const char* what;
        uint32_t address;
        Bytes value;
        int result;
    };
    const Case cases[] = {
        {"Unom within the maximum", 0x12002, le16(rawVolts(12.0)), 0},
        {"Unom at the maximum", 0x12002, le16(rawVolts(30.0)), 0},
        {"Unom above the maximum", 0x12002, le16(rawVolts(30.5)), 3},
        {"negative Unom", 0x12002, le16(uint16_t(-5)), 3},
        {"Inom above the maximum", 0x12004, le16(rawAmperes(7.6)), 3},
        {"rampUp", 0x12006, le16(250), 0},
        {"rampUp as 4 bytes", 0x12006, le32(250), 2},
        {"idGroup 0", 0x12000, le16(0), 3},
        {"idGroup 128", 0x12000, le16(128), 3},
        {"idGroup 127", 0x12000, le16(127), 0},
        {"maxUSense above the factory maximum", 0x1200E, le16(rawVolts(31.5)), 3},
        {"maxPower above the factory maximum", 0x12016, le16(231), 3},
        {"errorAction", 0x1200A, le16(0xFFFF), 0},
        {"unused offset 24", 0x12018, le16(1), 1},
        {"odd offset", 0x12003, le16(1), 1},
        {"offset past the image", 0x12040, le16(1), 1},
        {"system serialNumber", 0x11000, le32(777777), 0},
        {"system serialNumber 0", 0x11000, le32(0), 3},
        {"system serialNumber as 2 bytes", 0x11000, le16(5), 2},
        {"system flags", 0x11004, le32(0x0001), 0},
        {"system moduleId", 0x11008, le16(9), 1},
        {"system exponent word", 0x1100A, Bytes{uint8_t(-9), uint8_t(-11)}, 0},
        {"system exponent out of range", 0x1100A, Bytes{40, uint8_t(-11)}, 3},
        {"system calUSetGain", 0x11018, le16(0x7F00), 0},
        {"system maxUnom", 0x11022, le16(rawVolts(20.0)), 0},
        {"system unused offset 58", 0x1103A, le16(1), 1},
    };
    for (const Case& c : cases) {
        SimulatedSupply supply(manual("16:0-3"));
        const ChannelState before = supply.channelState(2);
        EXPECT_EQ(writePort(supply, 0x82, c.address, c.value), c.result) << c.what;
        const ChannelState after = supply.channelState(2);
        const bool user = (c.address & 0xF000) == 0x2000;
        const uint8_t* image = user ? after.userConfig : after.systemConfig;
        const uint8_t* old = user ? before.userConfig : before.systemConfig;
        const size_t offset = c.address & 0xFFF;
        if (c.result == 0)
            EXPECT_TRUE(std::equal(c.value.begin(), c.value.end(), image + offset)) << c.what;
        else
            EXPECT_TRUE(std::equal(old, old + 64, image)) << c.what << ": a refused value changes nothing";
    }
}

TEST(ParameterPortTest, ScalingFactorsOfDeviceType17)
{
    SimulatedSupply supply(manual("17:0-1"));
    float gain = 2.0f;
    uint32_t bits;
    std::memcpy(&bits, &gain, 4);
    EXPECT_EQ(writePort(supply, 0x80, 0x12002, le32(bits)), 0); // ugain
    EXPECT_EQ(writePort(supply, 0x80, 0x12006, le32(bits)), 0); // igain
    EXPECT_EQ(writePort(supply, 0x80, 0x12002, le16(100)), 2);  // not a 16-bit field here
    EXPECT_EQ(writePort(supply, 0x80, 0x12004, le16(100)), 1);  // inside ugain
    float bad = NAN;
    std::memcpy(&bits, &bad, 4);
    EXPECT_EQ(writePort(supply, 0x80, 0x12002, le32(bits)), 3);
    // 4 V per unit: the channel now regulates to 8 V.
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(100ms);
    EXPECT_NEAR(volts(block0(supply, 0).uSense), 8.0, 0.01);
}

TEST(ParameterPortTest, RawMemoryWritesReachTheImages)
{
    SimulatedSupply supply(manual("16:0-3"));
    Bytes r = exchange(supply, writeMemory(0x81, 0x2006, Bytes{0x34, 0x12, 0x78, 0x56}), 6);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1], 0x0E);
    EXPECT_EQ(readData(supply, 0x81, 0x2006, 4), (Bytes{0x34, 0x12, 0x78, 0x56}));
}

// --- command words ---------------------------------------------------------------------------

TEST(CommandWordTest, ChannelGroupAndAll)
{
    SimulatedSupply supply(manual("16:0-5"));
    ASSERT_TRUE(sendWord(supply, 0x83, 1));
    supply.advanceClock(10ms);
    for (int n = 0; n <= 5; ++n)
        EXPECT_EQ(status(supply, n) & kOn, n == 3 ? kOn : 0) << n;

    // Group 1 holds the even channels; the controller acknowledges for the group.
    Bytes r = exchange(supply, commandWord(0x01, 1), 3);
    ASSERT_EQ(r, sealed({0x01, 0x06}));
    supply.advanceClock(10ms);
    for (int n = 0; n <= 5; ++n)
        EXPECT_EQ(status(supply, n) & kOn, (n % 2 == 0 || n == 3) ? kOn : 0) << n;

    // A group without members is acknowledged too.
    EXPECT_TRUE(sendWord(supply, 0x55, 1));

    r = exchange(supply, commandWord(0x00, 2), 3);
    ASSERT_EQ(r, sealed({0x00, 0x06}));
    supply.advanceClock(10ms);
    for (int n = 0; n <= 5; ++n)
        EXPECT_EQ(status(supply, n) & kOn, 0) << n;

    EXPECT_TRUE(sendWord(supply, 0x00, 3));
    EXPECT_TRUE(sendWord(supply, 0x02, 3));
}

TEST(CommandWordTest, InhibitIsAHardOffAndCanBeIgnoredByAChannel)
{
    SimulatedSupply supply(manual("16:0-2"));
    // Channel 2 ignores the inhibit for all channels (user flags bit 5).
    ASSERT_EQ(writePort(supply, 0x82, 0x1201C, le16(0x0020)), 0);
    ASSERT_TRUE(sendWord(supply, 0x00, 1));
    supply.advanceClock(2s);
    ASSERT_TRUE(sendWord(supply, 0x00, 4));
    supply.advanceClock(10ms);
    for (int n : {0, 1}) {
        Measure m = block0(supply, n);
        EXPECT_EQ(m.status & (kOn | kInhibit), kInhibit) << n;
        EXPECT_EQ(m.uSense, 0) << n;
    }
    EXPECT_EQ(status(supply, 2) & (kOn | kInhibit), kOn);

    // Switching on while inhibited changes nothing; after the inhibit the channel stays off.
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(10ms);
    EXPECT_EQ(status(supply, 0) & (kOn | kInhibit), kInhibit);
    ASSERT_TRUE(sendWord(supply, 0x00, 20));
    supply.advanceClock(10ms);
    EXPECT_EQ(status(supply, 0) & (kOn | kInhibit), 0);
    // An inhibit sent to the channel itself is not a global one.
    ASSERT_TRUE(sendWord(supply, 0x82, 4));
    EXPECT_EQ(status(supply, 2) & (kOn | kInhibit), kInhibit);
}

TEST(CommandWordTest, TestModeWordIsCountedAndSlavesFollowTheirMaster)
{
    SupplyOptions o = manual("16:0-4");
    o.slaves = {2, 3};
    SimulatedSupply supply(o);
    EXPECT_TRUE(sendWord(supply, 0x84, 0x0550));
    EXPECT_EQ(supply.channelState(4).testModeWords, 1u);

    // System flags: bit 3 on the slaves, bit 2 on their master, channel 1.
    EXPECT_EQ(readData(supply, 0x82, 0x1004, 2), le16(0x0008));
    EXPECT_EQ(readData(supply, 0x81, 0x1004, 2), le16(0x0004));
    EXPECT_EQ(readData(supply, 0x80, 0x1004, 2), le16(0x0000));

    ASSERT_TRUE(sendWord(supply, 0x81, 1));
    supply.advanceClock(10ms);
    for (int n = 0; n <= 4; ++n)
        EXPECT_EQ(status(supply, n) & kOn, n >= 1 && n <= 3 ? kOn : 0) << n;
}

// --- controller --------------------------------------------------------------------------------

TEST(ControllerTest, CacheIsInStepWithTheChannels)
{
    SimulatedSupply supply(manual("16:0-2,5"));
    ASSERT_TRUE(sendWord(supply, 0x85, 1));
    supply.advanceClock(300ms);
    ASSERT_EQ(writePort(supply, 0x85, 0x12006, le16(33)), 0);

    const uint32_t area = 0x9002 + 88 * 5;
    Bytes user, system, measure;
    for (uint32_t w = 0; w < 32; w += 4) {
        Bytes u = readData(supply, 0xFF, area + w, 8), s = readData(supply, 0xFF, area + 32 + w, 8);
        user.insert(user.end(), u.begin(), u.end());
        system.insert(system.end(), s.begin(), s.end());
    }
    for (uint32_t w = 0; w < 16; w += 4) {
        Bytes m = readData(supply, 0xFF, area + 64 + w, 8);
        measure.insert(measure.end(), m.begin(), m.end());
    }
    ChannelState ch = supply.channelState(5);
    EXPECT_EQ(user, Bytes(ch.userConfig, ch.userConfig + 64));
    EXPECT_EQ(system, Bytes(ch.systemConfig, ch.systemConfig + 64));
    EXPECT_EQ(word16(user, 6), 33); // the new ramp
    EXPECT_EQ(Bytes(measure.begin(), measure.begin() + 8), Bytes(ch.measurement, ch.measurement + 8));
    EXPECT_EQ(word16(measure, 0) & (kOn | kUp), kOn | kUp);

    // Measurement block 0 of channel 3 lies at word 0x914A; slot 3 is empty here.
    SimulatedSupply full(manual("16:0-11"));
    Bytes viaCache = readData(full, 0xFF, 0x914A, 8);
    Bytes direct = exchange(full, readBlock(0x83, 0, 8), 11);
    ASSERT_EQ(direct.size(), 11u);
    EXPECT_EQ(viaCache, Bytes(direct.begin() + 2, direct.end() - 1));

    // The serial-number field the search reads: 0 for an empty slot.
    EXPECT_EQ(word32(readData(supply, 0xFF, 0x9022 + 88 * 5, 4), 0), 1005u);
    EXPECT_EQ(readData(supply, 0xFF, 0x9022 + 88 * 3, 4), Bytes(4, 0));
    // The two status words: the channel answers on the internal bus.
    EXPECT_EQ(word16(readData(supply, 0xFF, 0x9052 + 88 * 5, 4), 0), 1u);
    EXPECT_EQ(word16(readData(supply, 0xFF, 0x9052 + 88 * 3, 4), 0), 0u);
}

TEST(ControllerTest, CacheSlotsPerDeviceType)
{
    struct Case {
        const char* text;
        int slots;
    };
    for (const Case& c : {Case{"16:0-126", 12}, Case{"17:0-126", 12}, Case{"18:0-126", 16}, Case{"21:0-126", 0}}) {
        SimulatedSupply supply(manual(c.text));
        for (int n : {0, 11, 12, 15, 16, 126}) {
            Bytes serial = readData(supply, 0xFF, 0x9022 + 88u * uint32_t(n), 4);
            if (n < c.slots)
                EXPECT_EQ(word32(serial, 0), 1000u + uint32_t(n)) << c.text << " slot " << n;
            else
                EXPECT_TRUE(serial.empty()) << c.text << " slot " << n << " lies beyond the cache";
            // Every present channel answers directly.
            EXPECT_EQ(exchange(supply, readBlock(uint8_t(0x80 | n), 0, 2), 5)[1], 0x06) << c.text << " " << n;
        }
    }
}

TEST(ControllerTest, ConfigurationBlockIsReadAndWrittenInWords)
{
    struct Case {
        const char* text;
        uint32_t address;
    };
    for (const Case& c : {Case{"16:0", 0x9420}, Case{"18:0", 0x9580}, Case{"22:none", 0}}) {
        SimulatedSupply supply(manual(c.text));
        // 60 bytes in chunks of 8 (the last of 4), the word address advancing by 4.
        Bytes block;
        for (uint32_t off = 0; off < 60; off += 8) {
            Bytes chunk = readData(supply, 0xFF, c.address + off / 2, uint8_t(std::min(8u, 60 - off)));
            ASSERT_FALSE(chunk.empty()) << c.text;
            block.insert(block.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(block, supply.controllerBlock()) << c.text;
        EXPECT_EQ(word32(block, 0), 0xC0A80032u) << c.text; // 192.168.0.50, first octet high
        EXPECT_EQ(word16(block, 28), 80) << c.text;
        EXPECT_EQ(word16(block, 32), 161) << c.text;

        block[3] = 10; // 10.168.0.50
        block[46] = 3;
        for (uint32_t off = 0; off < 60; off += 8) {
            Bytes chunk(block.begin() + off, block.begin() + std::min(60u, off + 8));
            Bytes r = exchange(supply, writeMemory(0xFF, c.address + off / 2, chunk), 6);
            ASSERT_EQ(r.size(), 6u);
            EXPECT_EQ(r[1], 0x0E) << c.text;
        }
        EXPECT_EQ(supply.controllerBlock(), block) << c.text;
        // A write running past the block is refused whole.
        Bytes r = exchange(supply, writeMemory(0xFF, c.address + 28, Bytes(8, 0)), 6);
        EXPECT_EQ(r[1] & 7, 7) << c.text;
        EXPECT_EQ(supply.controllerBlock(), block) << c.text;
    }
}

// --- module-id assignment -----------------------------------------------------------------------

Bytes assignRequest(uint32_t serial, uint16_t id, uint16_t group)
{
    Bytes data = le16(id);
    Bytes g = le16(group);
    data.insert(data.end(), g.begin(), g.end());
    return writeMemory(uint8_t(serial >> 18), serial & 0x3FFFF, data, 0);
}

TEST(AssignModuleIdTest, ChannelMovesToItsNewSlot)
{
    SupplyOptions o = manual("16:0-11");
    o.firstChannelSerial = 0x2345600; // bits 18-25 travel in the module byte (0x8D)
    SimulatedSupply supply(o);
    const uint32_t serial5 = 0x2345605;
    ASSERT_EQ(uint8_t(serial5 >> 18), 0x8D);

    Bytes r = exchange(supply, assignRequest(serial5, 20, 2), 6);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1], 0x0E);
    EXPECT_FALSE(supply.channelState(5).present);
    ChannelState moved = supply.channelState(20);
    ASSERT_TRUE(moved.present);
    EXPECT_EQ(moved.serialNumber, serial5);
    EXPECT_EQ(moved.moduleId, 20);
    EXPECT_EQ(readData(supply, 0x94, 0x1008, 2), le16(20)); // moduleId as stored in the channel
    EXPECT_EQ(readData(supply, 0x94, 0x2000, 2), le16(2));  // idGroup
    EXPECT_EQ(exchange(supply, readBlock(0x85, 0, 2), 5)[1], 0x07);
    // The cache slot 5 is empty now.
    EXPECT_EQ(readData(supply, 0xFF, 0x9022 + 88 * 5, 4), Bytes(4, 0));

    struct Refused {
        const char* what;
        uint32_t serial;
        uint16_t id, group;
    };
    for (const Refused& c : {Refused{"unknown serial", 0x2345699, 30, 1}, Refused{"slot taken", 0x2345601, 2, 1},
                             Refused{"id 127", 0x2345601, 127, 1}, Refused{"group 0", 0x2345601, 30, 0}}) {
        Bytes x = exchange(supply, assignRequest(c.serial, c.id, c.group), 6);
        ASSERT_EQ(x.size(), 6u) << c.what;
        EXPECT_EQ(x[1], 0x0F) << c.what;
    }
    EXPECT_TRUE(supply.channelState(1).present);
    EXPECT_TRUE(supply.channelState(2).present);
}

// --- physical model ------------------------------------------------------------------------------

TEST(PhysicsTest, RampsUpAndDownWithTheirStatusBits)
{
    SimulatedSupply supply(manual("16:0")); // 5 V, 10 V/s up, 20 V/s down, 5 ohm
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(200ms);
    Measure m = block0(supply, 0);
    EXPECT_EQ(m.status & (kOn | kUp | kDown), kOn | kUp);
    EXPECT_NEAR(volts(m.uSense), 2.0, 0.02);

    supply.advanceClock(400ms);
    m = block0(supply, 0);
    EXPECT_EQ(m.status & (kOn | kUp | kDown), kOn);
    EXPECT_NEAR(volts(m.uSense), 5.0, 0.002);
    EXPECT_NEAR(amperes(m.iModule), 1.0, 0.001);
    EXPECT_GT(volts(m.uModule), volts(m.uSense)); // the cable drop

    ASSERT_TRUE(sendWord(supply, 0x80, 2));
    supply.advanceClock(100ms);
    m = block0(supply, 0);
    EXPECT_EQ(m.status & (kOn | kUp | kDown), kDown);
    EXPECT_NEAR(volts(m.uSense), 3.0, 0.02);
    supply.advanceClock(200ms);
    EXPECT_EQ(block0(supply, 0).status & (kOn | kUp | kDown), 0);
    EXPECT_EQ(block0(supply, 0).uSense, 0);

    // A new nominal voltage while on ramps to it.
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(1s);
    ASSERT_EQ(writePort(supply, 0x80, 0x12002, le16(rawVolts(8.0))), 0);
    supply.advanceClock(100ms);
    EXPECT_EQ(block0(supply, 0).status & (kUp | kDown), kUp);
    supply.advanceClock(1s);
    EXPECT_NEAR(volts(block0(supply, 0).uSense), 8.0, 0.002);

    // Without a ramp at switch-off the output drops at once.
    ASSERT_EQ(writePort(supply, 0x80, 0x1201C, le16(0x0001)), 0);
    ASSERT_TRUE(sendWord(supply, 0x80, 2));
    supply.advanceClock(10ms);
    EXPECT_EQ(block0(supply, 0).uSense, 0);
}

TEST(PhysicsTest, CurrentLimitTemperatureAndCounters)
{
    SimulatedSupply supply(manual("16:0"));
    supply.setLoad(0, 1.0); // 5 V would drive 5 A; the limit is 3 A
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(1s);
    Measure m = block0(supply, 0);
    EXPECT_EQ(m.status & (kOn | kILimit), kOn | kILimit);
    EXPECT_NEAR(amperes(m.iModule), 3.0, 0.001);
    EXPECT_NEAR(volts(m.uSense), 3.0, 0.002);

    Bytes b1 = exchange(supply, readBlock(0x80, 1, 8), 11);
    const int16_t t0 = int16_t(word16(b1, 2));
    Bytes b3a = exchange(supply, readBlock(0x80, 3, 8), 11);
    supply.advanceClock(120s);
    const int16_t t1 = int16_t(word16(exchange(supply, readBlock(0x80, 1, 8), 11), 2));
    EXPECT_GT(t1, t0 + 1); // about 3 degrees more at 9 W into the load
    Bytes b3b = exchange(supply, readBlock(0x80, 3, 8), 11);
    EXPECT_GT(word32(b3b, 6), word32(b3a, 6)); // main loop counter
    EXPECT_GT(word32(b3b, 2), word32(b3a, 2)); // idle counter on type 16
    Bytes b2 = exchange(supply, readBlock(0x80, 2, 8), 11);
    EXPECT_GT(word32(b2, 6), 5u); // frames received by the channel

    // A short circuit: no voltage, the limit current.
    supply.setLoad(0, 0.0);
    supply.advanceClock(10ms);
    m = block0(supply, 0);
    EXPECT_EQ(m.uSense, 0);
    EXPECT_NEAR(amperes(m.iModule), 3.0, 0.001);
}

// --- supervision -----------------------------------------------------------------------------------

// Channel 0 (group 1) trips on its sense voltage limit; errorAction bits 2-3 choose what follows.
TEST(SupervisionTest, FailureActionsOfTheSenseVoltageLimit)
{
    struct Case {
        const char* what;
        uint16_t action;
        bool self, sameGroup, otherGroup;
    };
    const Case cases[] = {
        {"ignore", 0, true, true, true},
        {"channel off", 1, false, true, true},
        {"group off", 2, false, false, true},
        {"all off", 3, false, false, false},
    };
    for (const Case& c : cases) {
        SimulatedSupply supply(manual("16:0-2")); // channels 0 and 2 in group 1, channel 1 in group 2
        ASSERT_TRUE(sendWord(supply, 0x00, 1));
        supply.advanceClock(2s);
        ASSERT_EQ(writePort(supply, 0x80, 0x1200A, le16(uint16_t(c.action << 2))), 0) << c.what;
        ASSERT_EQ(writePort(supply, 0x80, 0x1200E, le16(rawVolts(4.0))), 0) << c.what;
        supply.advanceClock(20ms);
        const uint16_t s0 = status(supply, 0);
        EXPECT_EQ(s0 & kOn, c.self ? kOn : 0) << c.what;
        EXPECT_EQ(s0 & kUSenMax, kUSenMax) << c.what;
        EXPECT_EQ(status(supply, 2) & kOn, c.sameGroup ? kOn : 0) << c.what;
        EXPECT_EQ(status(supply, 1) & kOn, c.otherGroup ? kOn : 0) << c.what;

        // Ignored, the bit follows the condition; after a trip it stays until the next switch-on.
        supply.advanceClock(1s);
        EXPECT_EQ(status(supply, 0) & kUSenMax, kUSenMax) << c.what;
        ASSERT_EQ(writePort(supply, 0x80, 0x1200E, le16(rawVolts(30.0))), 0) << c.what;
        supply.advanceClock(1s);
        EXPECT_EQ(status(supply, 0) & kUSenMax, c.action == 0 ? 0 : kUSenMax) << c.what;
        ASSERT_TRUE(sendWord(supply, 0x80, 1));
        supply.advanceClock(10ms);
        EXPECT_EQ(status(supply, 0) & kUSenMax, 0) << c.what;
    }
}

TEST(SupervisionTest, TemperatureAndCommunicationTimeout)
{
    SimulatedSupply supply(manual("16:0-1"));
    ASSERT_TRUE(sendWord(supply, 0x00, 1));
    supply.advanceClock(2s);
    // Over-temperature switches channel 0 off (default action), and a hot channel that is switched on again trips
    // again.
    supply.setAmbientTemperature(85.0);
    supply.advanceClock(60s);
    EXPECT_EQ(status(supply, 0) & (kOn | kTemp), kTemp);
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(20ms);
    EXPECT_EQ(status(supply, 0) & (kOn | kTemp), kTemp);
    supply.setAmbientTemperature(25.0);
    supply.advanceClock(120s);
    ASSERT_TRUE(sendWord(supply, 0x80, 1));
    supply.advanceClock(20ms);
    EXPECT_EQ(status(supply, 0) & (kOn | kTemp), kOn);

    // Channel 1 watches the host: 2 s without a frame switch it off.
    ASSERT_TRUE(sendWord(supply, 0x81, 1));
    ASSERT_EQ(writePort(supply, 0x81, 0x1201A, le16(2)), 0);
    supply.advanceClock(1500ms);
    EXPECT_EQ(status(supply, 1) & (kOn | kTimeout), kOn);
    supply.advanceClock(2500ms);
    EXPECT_EQ(status(supply, 1) & (kOn | kTimeout), kTimeout);
}

// --- faults ------------------------------------------------------------------------------------------

// Without line timing a reply is queued whole when its request is written: what is there at once
// is all that will come, so no read has to wait to show that something did not arrive.
TEST(FaultTest, EachFaultSpoilsOneReply)
{
    struct Case {
        const char* what;
        Faults faults;
        size_t length; // what arrives
        bool checkOk;
        uint8_t status;
    };
    Faults drop, shorten, corrupt, error;
    drop.dropReplies = 1;
    shorten.shortReplies = 1;
    corrupt.corruptReplies = 1;
    error.errorStatus = 1;
    const Case cases[] = {
        {"drop", drop, 0, false, 0},
        {"short", shorten, 13, false, 0x0E},
        {"corrupt", corrupt, 14, false, 0x0E},
        {"error status", error, 14, true, 0x0F},
    };
    for (const Case& c : cases) {
        SimulatedSupply supply(manual("16:0-11"));
        supply.setFaults(c.faults);
        const Bytes request = readMemory(0x85, 0x1000, 8);
        ASSERT_TRUE(supply.hostWrite(request.data(), request.size())) << c.what;
        Bytes r(14);
        r.resize(supply.hostRead(r.data(), r.size(), 0ms));
        ASSERT_EQ(r.size(), c.length) << c.what;
        EXPECT_FALSE(supply.nextReplyTime().has_value()) << c.what << ": more is on its way";
        if (!r.empty()) {
            EXPECT_EQ(r[1], c.status) << c.what;
            EXPECT_EQ(checkValid(r), c.checkOk) << c.what;
        }
        // Used up: the next exchange is good.
        EXPECT_EQ(supply.faults().dropReplies + supply.faults().shortReplies + supply.faults().corruptReplies +
                      supply.faults().errorStatus,
                  0)
            << c.what;
        r = exchange(supply, request, 14);
        ASSERT_EQ(r.size(), 14u) << c.what;
        EXPECT_TRUE(checkValid(r)) << c.what;
        EXPECT_EQ(r[1], 0x0E) << c.what;
    }
}

// A late reply is due lateBy after its request. Due an hour later, it cannot arrive while the
// test runs: no read gets it, and a flush, which drops only what has arrived, keeps it on its
// way. Due a little later, a read waiting for it gets it whole at its time.
TEST(FaultTest, ALateReplyComesAtItsTimeAndOutlivesAFlush)
{
    using Clock = std::chrono::steady_clock;
    const Bytes request = readMemory(0x85, 0x1000, 8);
    {
        SimulatedSupply supply(manual("16:0-11"));
        Faults late;
        late.lateReplies = 1;
        late.lateBy = 1h;
        supply.setFaults(late);
        const auto before = Clock::now();
        ASSERT_TRUE(supply.hostWrite(request.data(), request.size()));
        const auto after = Clock::now();
        const auto due = supply.nextReplyTime();
        ASSERT_TRUE(due.has_value());
        EXPECT_GE(*due, before + 1h);
        EXPECT_LE(*due, after + 1h);
        Bytes reply(14);
        EXPECT_EQ(supply.hostRead(reply.data(), reply.size(), 0ms), 0u);
        supply.flush(true, true);
        EXPECT_EQ(supply.nextReplyTime(), due);
        EXPECT_EQ(supply.pendingBytes(), 0u);
        EXPECT_EQ(supply.faults().lateReplies, 0);
    }
    SimulatedSupply supply(manual("16:0-11"));
    Faults late;
    late.lateReplies = 1;
    late.lateBy = 30ms;
    supply.setFaults(late);
    const auto before = Clock::now();
    ASSERT_TRUE(supply.hostWrite(request.data(), request.size()));
    const auto after = Clock::now();
    const auto due = supply.nextReplyTime();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due, before + 30ms);
    EXPECT_LE(*due, after + 30ms);
    Bytes reply(14);
    ASSERT_EQ(supply.hostRead(reply.data(), reply.size(), 1h), 14u);
    EXPECT_GE(Clock::now(), *due);
    EXPECT_TRUE(checkValid(reply));
    EXPECT_EQ(reply[1], 0x0E);
    // Used up: the next exchange is good.
    reply = exchange(supply, request, 14);
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_TRUE(checkValid(reply));
}

// A held late reply waits for the host's next request, whatever the clock says: no read and no
// flush gets it before, and then it comes first, ahead of the next request's own reply.
TEST(FaultTest, AHeldLateReplyArrivesWithTheNextRequest)
{
    const Bytes first = readMemory(0x85, 0x1000, 8);
    const Bytes second = readMemory(0x86, 0x1000, 8);
    SimulatedSupply supply(manual("16:0-11"));
    Faults late;
    late.lateReplies = 1;
    late.lateBy = 0ms; // not used while held
    late.holdLateReplies = true;
    supply.setFaults(late);
    ASSERT_TRUE(supply.hostWrite(first.data(), first.size()));
    EXPECT_FALSE(supply.nextReplyTime().has_value());
    Bytes reply(14);
    EXPECT_EQ(supply.hostRead(reply.data(), reply.size(), 0ms), 0u);
    supply.flush(true, true);
    EXPECT_EQ(supply.pendingBytes(), 0u);
    ASSERT_TRUE(supply.hostWrite(second.data(), second.size()));
    Bytes both(28);
    ASSERT_EQ(supply.hostRead(both.data(), both.size(), 0ms), 28u);
    const Bytes held(both.begin(), both.begin() + 14), own(both.begin() + 14, both.end());
    EXPECT_TRUE(checkValid(held));
    EXPECT_TRUE(checkValid(own));
    EXPECT_EQ(held[0], 0x85);
    EXPECT_EQ(own[0], 0x86);
    EXPECT_EQ(supply.faults().lateReplies, 0);
}

TEST(FaultTest, LostReplyStillCarriesOutTheRequestButARefusalDoesNot)
{
    SimulatedSupply supply(manual("16:0-1"));
    Faults f;
    f.dropReplies = 1;
    supply.setFaults(f);
    const Bytes on = commandWord(0x80, 1);
    ASSERT_TRUE(supply.hostWrite(on.data(), on.size()));
    EXPECT_FALSE(supply.nextReplyTime().has_value()); // no reply, now or later
    f = {};
    f.errorStatus = 1;
    supply.setFaults(f);
    EXPECT_FALSE(sendWord(supply, 0x81, 1));
    supply.advanceClock(10ms);
    EXPECT_EQ(status(supply, 0) & kOn, kOn);
    EXPECT_EQ(status(supply, 1) & kOn, 0);
}

TEST(FaultTest, FailingWriteTakesNothing)
{
    SimulatedSupply supply(manual("16:0-1"));
    Faults f;
    f.failWrites = 2;
    supply.setFaults(f);
    const Bytes request = readMemory(0x81, 0x1000, 8);
    EXPECT_FALSE(supply.hostWrite(request.data(), request.size()));
    EXPECT_FALSE(supply.hostWrite(request.data(), request.size()));
    EXPECT_EQ(supply.requestCount(), 0u);
    EXPECT_EQ(exchange(supply, request, 14).size(), 14u);
}

// --- line timing -------------------------------------------------------------------------------------

// At 1200 baud a byte takes 11/1200 s (9.2 ms): the 14-byte reply to a 6-byte request can be
// complete 20 bytes after the request started, and not before.
TEST(LineTimingTest, ReplyIsNotReadableBeforeItsBytesCrossedTheLine)
{
    using Clock = std::chrono::steady_clock;
    SupplyOptions o = SupplyOptions::parse("16:0-11").value();
    o.lineTiming = true;
    o.baudRate = 1200;
    SimulatedSupply supply(o);
    const auto byteTime = std::chrono::nanoseconds(11'000'000'000LL / 1200);
    const Bytes request = readMemory(0x85, 0x1000, 8);
    const auto start = Clock::now();
    ASSERT_TRUE(supply.hostWrite(request.data(), request.size()));
    EXPECT_EQ(supply.pendingBytes(), 0u);
    auto first = supply.nextReplyTime();
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first - start, 20 * byteTime - std::chrono::microseconds(1));

    Bytes reply(14);
    ASSERT_EQ(supply.hostRead(reply.data(), 14, 5s), 14u);
    EXPECT_GE(Clock::now() - start, 20 * byteTime - std::chrono::microseconds(1));
    EXPECT_TRUE(checkValid(reply));

    // A time-out returns what has crossed so far: a read before the reply is due finds nothing,
    // one after it the whole reply.
    ASSERT_TRUE(supply.hostWrite(request.data(), request.size()));
    const auto due = supply.nextReplyTime();
    ASSERT_TRUE(due.has_value());
    const auto readStart = Clock::now();
    const size_t got = supply.hostRead(reply.data(), 14, 0ms);
    const auto readEnd = Clock::now();
    if (got == 0) {
        EXPECT_LT(readStart, *due);
    } else {
        EXPECT_EQ(got, 14u);
        EXPECT_GE(readEnd, *due);
    }
    supply.flush(true, true);
}

// A reply becomes readable whole, when its last byte has crossed the line; asked to trickle, the
// supply hands out each byte at its own time. The times count from the write, which lies between
// the two clock readings around it.
TEST(LineTimingTest, ReplyArrivesWholeUnlessAskedToTrickle)
{
    using Clock = std::chrono::steady_clock;
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickle" : "whole");
        SupplyOptions o = SupplyOptions::parse("16:0-11").value();
        o.lineTiming = true;
        o.trickle = trickle;
        o.baudRate = 2400;
        SimulatedSupply supply(o);
        const auto byteTime = std::chrono::nanoseconds(11'000'000'000LL / 2400);
        const Bytes request = readMemory(0x85, 0x1000, 8);
        const auto before = Clock::now();
        ASSERT_TRUE(supply.hostWrite(request.data(), request.size()));
        const auto after = Clock::now();
        auto first = supply.nextReplyTime();
        ASSERT_TRUE(first.has_value());
        // The request's 6 bytes, then the reply's first byte or all its 14.
        const auto line = (trickle ? 7 : 20) * byteTime;
        EXPECT_GE(*first, before + line - std::chrono::microseconds(1));
        EXPECT_LE(*first, after + line + std::chrono::microseconds(1));
        Bytes reply(14);
        ASSERT_EQ(supply.hostRead(reply.data(), 14, 5s), 14u);
        EXPECT_TRUE(checkValid(reply));
    }
}

TEST(LineTimingTest, ReadTimesOutWithAPartialCount)
{
    SimulatedSupply supply(SupplyOptions::parse("16:0-11").value());
    Faults f;
    f.shortReplies = 1;
    supply.setFaults(f);
    const Bytes request = readBlock(0x85, 0, 8);
    ASSERT_TRUE(supply.hostWrite(request.data(), request.size()));
    Bytes reply(11);
    EXPECT_EQ(supply.hostRead(reply.data(), 11, 20ms), 10u);
}

// Whether thread `tid` of this process sleeps in a futex wait (where a condition variable waits).
bool sleepsInFutex(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] != 'S')
        return false;
    std::ifstream call(task + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_futex;
}

// The reader waits on another thread while the request is written: the write wakes it. The
// write comes once the reader sleeps in its wait, whose time-out lies beyond any run of the test.
TEST(LineTimingTest, ReaderWaitingBeforeTheWriteIsWokenUp)
{
    SimulatedSupply supply(SupplyOptions::parse("16:0-11").value());
    Bytes reply(11);
    size_t got = 0;
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        got = supply.hostRead(reply.data(), 11, 1h);
    });
    bool waiting = false;
    for (int polls = 0; polls < 1'000'000 && !waiting; ++polls) {
        waiting = readerTid != 0 && sleepsInFutex(readerTid);
        if (!waiting)
            std::this_thread::yield();
    }
    const Bytes request = readBlock(0x85, 0, 8);
    EXPECT_TRUE(supply.hostWrite(request.data(), request.size()));
    reader.join();
    EXPECT_TRUE(waiting) << "the reader was not seen waiting";
    EXPECT_EQ(got, 11u);
}

} // namespace
