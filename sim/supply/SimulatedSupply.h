#pragma once
// The simulated power supply as the device side of its USB serial bridge: the host writes
// request bytes and reads reply bytes. The supply decodes the frames with its own code,
// keeps the controller, its per-channel cache and the channels, and runs a small physical
// model so that the channels look alive.
//
// Used in-process by the device layer's "sim:" backend and behind a pseudo terminal by telo-sim.

#include "supply/SimTrace.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telosim
{

struct BootloaderFaults;
class Tms320Target;

struct SupplyOptions {
    int deviceType = 16;                // 16, 17, 18, 21 or 22
    std::vector<int> channels;          // present channel numbers 0 ... 126
    std::vector<int> slaves;            // present channels that are slaves (system flags bit 3)
    std::string serial = "SIM0001";     // USB serial-number text
    uint32_t firstChannelSerial = 1000; // serial number of channel n is firstChannelSerial + n
    int8_t voltageExponent = -10;
    int8_t currentExponent = -12;
    bool lineTiming = false;    // replies take the time their bytes need on the line
    uint32_t baudRate = 115200; // with lineTiming: 11 bit times per byte at this rate
    // With lineTiming: each reply byte becomes readable at its own time on the line, instead of
    // the whole reply at the time its last byte arrives (as a bridge that forwards in packets).
    bool trickle = false;
    // The physical model's clock: the steady clock, or (manualClock) only what advanceClock() adds,
    // so that tests see ramps and limits without waiting.
    bool manualClock = false;
    double loadOhms = 5.0; // resistive load on every channel (0 = short, infinity = open)
    // Type 18 only: the channels answer only through the SNMP agent behind SLIP; raw module
    // frames get no answer.
    bool snmpTunnel = false;
    // Seed of the channels' hidden converter errors, which a calibration corrects; 0 for
    // channels without errors.
    uint32_t calibrationErrorSeed = 0;
    int channelController = 4011; // the channels' controller: dsPIC30F4011 or 4013

    // "TYPE:CHANNELS[:SERIAL[:errors=SEED][:snmp]]", CHANNELS as "0-11", "0,3,5", "0-3,8" or
    // "none"; "snmp" selects the tunnel (type 18 only).
    // Returns nothing for a malformed text.
    static std::optional<SupplyOptions> parse(std::string_view text);
};

// Faults injected into the next exchanges; each count is used up by one request.
struct Faults {
    int dropReplies = 0;    // requests that get no reply at all
    int shortReplies = 0;   // replies that lose their last byte
    int corruptReplies = 0; // replies with a wrong check byte
    int lateReplies = 0;    // replies that arrive lateBy after the request
    std::chrono::milliseconds lateBy{500};
    // Late replies wait for the host's next request instead of lateBy: the host sends it only
    // once it gave up waiting, so the reply comes after its time-out however slowly it runs.
    bool holdLateReplies = false;
    int errorStatus = 0; // replies whose status says "refused" (bits 2-0 = 7)
    int failWrites = 0;  // host writes that fail before any byte is taken
    // Requests answered normally before the reply faults above begin (each request counts one).
    int faultsAfter = 0;
};

// A channel as the supply sees it, for tests, benchmarks and telo-sim's control input.
struct ChannelState {
    bool present = false;
    uint8_t moduleId = 0;
    uint32_t serialNumber = 0;
    uint16_t status = 0;      // the status word of measurement block 0
    double senseVolts = 0;    // at the load
    double terminalVolts = 0; // at the channel's terminals
    double amperes = 0;
    double temperature = 0; // degrees Celsius
    double loadOhms = 0;
    uint32_t testModeWords = 0; // test-mode command words received
    uint8_t firmware[20] = {};
    uint8_t systemConfig[64] = {};
    uint8_t userConfig[64] = {};
    uint8_t measurement[32] = {}; // measurement blocks 0-3
};

// One write request as the supply decoded it (memory, parameter port, command word or module-id
// assignment), for tests that check what a window sent.
struct WriteRecord {
    uint8_t module = 0;
    uint8_t code = 0;
    bool hasAddress = false;
    uint32_t address = 0; // with the address space in bits 16-17
    std::vector<uint8_t> data;
};

// What the host set on the bridge's serial port.
struct PortState {
    uint32_t baudRate = 0;
    uint16_t lineControl = 0;
    bool rtsActive = false;
    bool dtrActive = false;
};

class SimulatedSupply
{
public:
    explicit SimulatedSupply(const SupplyOptions& options);
    ~SimulatedSupply();
    SimulatedSupply(const SimulatedSupply&) = delete;
    SimulatedSupply& operator=(const SimulatedSupply&) = delete;

    const SupplyOptions& options() const;

    // Bytes from the host. Returns false (taking nothing) while a write fault is injected.
    bool hostWrite(const uint8_t* data, size_t length);
    // Waits until `length` reply bytes are there or the time-out ends; copies what is there
    // (at most `length`) and returns the count.
    size_t hostRead(uint8_t* data, size_t length, std::chrono::milliseconds timeout);
    // Reply bytes ready to be read now.
    size_t pendingBytes();
    // Drops what the host has not read yet of the bytes that have arrived; a reply still on its
    // way (late, or not yet carried by the line) arrives after the flush, as on a real line.
    void flush(bool transmit, bool receive);

    // Serial-port settings of the bridge; the supply notes them (the TMS320 tools use the lines).
    void setBaudRate(uint32_t baud);
    void setLineControl(uint16_t lineControl);
    void setControlLines(bool rtsActive, bool dtrActive);

    // Replaces the pending faults (thread-safe).
    void setFaults(const Faults& faults);
    Faults faults();

    // Requests decoded so far (good frames only); for tests and benchmarks.
    uint64_t requestCount();
    // Frames dropped for a bad check byte.
    uint64_t badFrameCount();
    // The write requests decoded since the start or the last clearWriteLog() (at most 10000).
    std::vector<WriteRecord> writeLog();
    void clearWriteLog();

    // When the next queued reply byte becomes readable (nothing when none is queued).
    std::optional<std::chrono::steady_clock::time_point> nextReplyTime();

    // Manual clock only: moves the physical model on by `step`.
    void advanceClock(std::chrono::nanoseconds step);
    ChannelState channelState(int channel);
    void setLoad(int channel, double ohms); // channel < 0: every channel
    // The next `count` writes to parameter port `port` (0x1000 + offset system, 0x2000 + offset
    // user) of a channel are refused with result 3, whatever their value.
    void refuseParameter(int channel, uint32_t port, int count);
    void setAmbientTemperature(double celsius);
    // How the trace buffer of a channel (channel < 0: every channel) records from now on.
    void setTrace(int channel, const TraceSettings& settings);

    PortState portState();
    // The controller's 60-byte configuration block.
    std::vector<uint8_t> controllerBlock();
    // The controller's TMS320 (Tms320Target.h: mode, flash, faults), under the supply's lock.
    void withTms320(const std::function<void(Tms320Target&)>& action);

    // The channel controllers' memory and bootloader (see SimBootloader.h): region 'p', 'e' or
    // 'c'; empty for an absent channel.
    std::vector<uint8_t> dumpControllerMemory(int channel, char region);
    // Leaves only the bootloader in a channel's controller; false for an absent channel.
    bool eraseController(int channel);
    bool setBootloaderFaults(int channel, const BootloaderFaults& faults);
    // Running firmware type (1 bootloader, 2 application, 3 update application), 0 when absent.
    int runningFirmware(int channel);
    // Module parameter P1-P7 as the bootloader stored it.
    uint32_t bootloaderParameter(int channel, int number);
    // What a programming run left in a channel's bootloader: P1-P7 with their type codes (0: not
    // set since the last erase) and the last start command (10 or 15; 0 none) with its address.
    struct BootloaderRecord {
        bool present = false;
        std::array<uint32_t, 8> value{}; // index 1 ... 7
        std::array<int, 8> type{};
        int startCommand = 0;
        uint32_t startAddress = 0;
    };
    BootloaderRecord bootloaderRecord(int channel);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace telosim
