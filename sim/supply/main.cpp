// telo-sim: the simulated power supply behind a pseudo terminal. Prints the terminal's path as
// its first line and serves the supply on it until SIGINT or SIGTERM.

#include "SimBootloader.h"
#include "TerminalServer.h"
#include "TmsControl.h"
#include "supply/SimulatedSupply.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

using namespace telosim;

namespace
{

// Set once the terminal is open so the signal handler can stop it, and cleared after serve
// returns.
TerminalServer* server = nullptr;

// Installed for SIGINT and SIGTERM; it does nothing before the server exists.
void onSignal(int)
{
    if (server)
        server->stop();
}

// Printed by --help, followed by the TMS320 usage text.
const char* const kUsage = "Usage: telo-sim [options]\n"
                           "Simulated power supply on a pseudo terminal; prints the terminal's path, then serves\n"
                           "until SIGINT or SIGTERM.\n"
                           "\n"
                           "  --type N               device type 16, 17, 18, 21 or 22 (default 16)\n"
                           "  --channels LIST        present channels: 0-11, 0,3,5, 0-3,8 or none (default 0-11)\n"
                           "  --serial TEXT          USB serial-number text (default SIM0001)\n"
                           "  --device T:LIST[:SER]  type, channels and serial in one\n"
                           "  --slaves LIST          present channels that are slaves\n"
                           "  --first-serial N       serial number of channel 0; channel n has N + n (default 1000)\n"
                           "  --voltage-exponent E   binary exponent of voltages (default -10)\n"
                           "  --current-exponent E   binary exponent of currents (default -12)\n"
                           "  --load OHMS            load on every channel (default 5; 0 = short, inf = open)\n"
                           "  --ambient CELSIUS      ambient temperature (default 25)\n"
                           "  --cal-errors SEED      give every channel hidden converter errors (gain, offset) drawn\n"
                           "                         from SEED, which a calibration corrects (default 0: none)\n"
                           "  --snmp-tunnel          type 18: the channels answer only through the SNMP agent\n"
                           "                         behind SLIP (module frames inside SNMP sets)\n"
                           "  --line-timing          replies take the time their bytes need on the line\n"
                           "  --baud N               line rate for --line-timing (default 115200)\n"
                           "  --trickle              with --line-timing, deliver reply bytes one by one as the\n"
                           "                         line carries them (default: a reply at its last byte's time)\n"
                           "  --drop N               lose the next N replies\n"
                           "  --short N              cut the last byte off the next N replies\n"
                           "  --corrupt N            spoil the check byte of the next N replies\n"
                           "  --late N               delay the next N replies by --late-ms\n"
                           "  --late-ms MS           delay of a late reply (default 500)\n"
                           "  --error N              refuse the next N requests (status 7)\n"
                           "  --faults-after N       answer N requests normally before the faults begin\n"
                           "  --controller 4011|4013 the channels' controller (dsPIC30F4011 by default)\n"
                           "  --control              read control commands from standard input (see below)\n"
                           "  --help                 this text\n"
                           "\n"
                           "Control commands, one a line, each answered with one line:\n"
                           "  drop|short|corrupt|error N, late N [MS]   inject faults\n"
                           "  after N                                   ... beginning after N more requests\n"
                           "  load CHANNEL|all OHMS, ambient CELSIUS    change the physical model\n"
                           "  get CHANNEL                               one channel's state\n"
                           "  meter CHANNEL                             true sense and terminal voltage and current,\n"
                           "                                            as a reference meter reads them\n"
                           "  param-refuse CHANNEL PORT N               refuse the next N writes to a parameter\n"
                           "                                            port (0x1000/0x2000 + field offset)\n"
                           "  dump CHANNEL pm|ee|cm FILE                controller memory to FILE (binary)\n"
                           "  fw-erase CHANNEL                          leave only the bootloader\n"
                           "  fw-fail CHANNEL K                         the K-th memory write from now fails\n"
                           "  fw-hang CHANNEL K                         no reply to K commands (-1 all, 0 none)\n"
                           "  fw-running CHANNEL                        running firmware type\n"
                           "  fw-param CHANNEL                          parameters P1-P7 a programming run left,\n"
                           "                                            as VALUE(TYPE CODE) or - when not set,\n"
                           "                                            and the last start command as\n"
                           "                                            start=ADDRESS(COMMAND: 10 application,\n"
                           "                                            15 bootloader) or start=-\n"
                           "  requests                                  frames decoded so far\n"
                           "  quit                                      stop serving\n";

// Base 0 lets strtol accept decimal, 0x hexadecimal and leading-zero octal, so "010" reads as 8.
// errno is cleared first so an out-of-range text is caught by its ERANGE. Trailing characters, an
// empty text and values outside low..high all fail.
bool toInt(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

bool toDouble(const char* text, double& value)
{
    char* end = nullptr;
    // strtod accepts "inf", which is how --load and the load command give an open circuit. NaN is
    // refused because a check such as x < 0 would let it through.
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && !std::isnan(value);
}

std::string describe(SimulatedSupply& supply, int n)
{
    // A missing channel gives just present=0. Otherwise the answer is one line of key=value pairs:
    // identity, status in hexadecimal and the modelled electrical values.
    ChannelState s = supply.channelState(n);
    if (!s.present)
        return "present=0";
    char line[256];
    std::snprintf(line, sizeof line,
                  "present=1 id=%u serial=%u status=0x%04X usense=%.4f umodule=%.4f current=%.4f temperature=%.1f "
                  "load=%g",
                  s.moduleId, s.serialNumber, s.status, s.senseVolts, s.terminalVolts, s.amperes, s.temperature,
                  s.loadOhms);
    return line;
}

// "P1=VALUE(TYPE) ... P7=- start=ADDRESS(COMMAND)": the parameters in hexadecimal with the
// type code they were set with, "-" for one not set; the last start command's address and code.
std::string parameterText(const SimulatedSupply::BootloaderRecord& record)
{
    std::string text;
    char item[48];
    // Parameters are indexed 1 to 7 in the record's arrays, and a type of 0 marks one as not set.
    for (int n = 1; n <= 7; ++n) {
        if (record.type[size_t(n)])
            std::snprintf(item, sizeof item, "P%d=0x%08X(%d) ", n, record.value[size_t(n)], record.type[size_t(n)]);
        else
            std::snprintf(item, sizeof item, "P%d=- ", n);
        text += item;
    }
    if (record.startCommand)
        std::snprintf(item, sizeof item, "start=0x%06X(%d)", record.startAddress, record.startCommand);
    else
        std::snprintf(item, sizeof item, "start=-");
    return text + item;
}

// The channel controllers' commands: dump, fw-erase, fw-fail, fw-hang, fw-running, fw-param.
bool firmwareControl(SimulatedSupply& supply, const std::string& cmd, const std::string& line, std::string& answer)
{
    // Reads the line again from its start so the channel word and the region, file or count words
    // follow the command word.
    std::istringstream in(line);
    std::string skip, channelText, a, b;
    in >> skip >> channelText >> a >> b;
    long n = 0, k = 0;
    // Returns true with an error for a bad or absent channel, even for an fw- word it would not
    // otherwise handle.
    if (!toInt(channelText.c_str(), 0, 126, n)) {
        answer = "error: channel expected";
        return true;
    }
    const int channel = int(n);
    if (!supply.channelState(channel).present) {
        answer = "error: no channel " + channelText;
        return true;
    }
    if (cmd == "dump") {
        // Maps the region word to the letter dumpControllerMemory takes. Any other word gives 0
        // and the usage error.
        const char region = a == "pm" ? 'p' : a == "ee" ? 'e' : a == "cm" ? 'c' : 0;
        if (!region || b.empty()) {
            answer = "error: dump CHANNEL pm|ee|cm FILE";
            return true;
        }
        const std::vector<uint8_t> bytes = supply.dumpControllerMemory(channel, region);
        std::FILE* f = std::fopen(b.c_str(), "wb");
        bool good = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // A failed open, a short write or a failed close all give the same error; success reports
        // the byte count.
        if (f && std::fclose(f) != 0)
            good = false;
        answer = good ? "ok " + std::to_string(bytes.size()) : "error: cannot write " + b;
        return true;
    }
    if (cmd == "fw-erase") {
        supply.eraseController(channel);
        answer = "ok";
        return true;
    }
    if (cmd == "fw-running") {
        answer = std::to_string(supply.runningFirmware(channel));
        return true;
    }
    if (cmd == "fw-param") {
        answer = parameterText(supply.bootloaderRecord(channel));
        return true;
    }
    // -1 is allowed because fw-hang uses it for all commands. A fresh BootloaderFaults gets only
    // the one field set before it goes to setBootloaderFaults.
    if ((cmd == "fw-fail" || cmd == "fw-hang") && toInt(a.c_str(), -1, 1000000, k)) {
        BootloaderFaults faults;
        (cmd == "fw-fail" ? faults.failWriteAt : faults.silentCommands) = int(k);
        supply.setBootloaderFaults(channel, faults);
        answer = "ok";
        return true;
    }
    if (cmd == "fw-fail" || cmd == "fw-hang") {
        answer = "error: " + cmd + " CHANNEL COUNT";
        return true;
    }
    // Reached only for an fw- word it does not handle on a present channel. Control then runs its
    // later checks and ends with the unknown-command answer.
    return false;
}

std::string control(SimulatedSupply& supply, const std::string& line)
{
    // Only the first three words are read here; a command that needs more reads the line again.
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    long n = 0;
    double x = 0;
    // The control thread stops the server itself after printing this answer.
    if (cmd == "quit")
        return "ok"; // the server stops once the answer is out
    if (cmd == "requests")
        return std::to_string(supply.requestCount());
    if (cmd == "after") {
        if (!toInt(a.c_str(), 0, 1000000, n))
            return "error: count expected";
        // Read-modify-write: the other fault counters stay as they were.
        Faults f = supply.faults();
        f.faultsAfter = int(n);
        supply.setFaults(f);
        return "ok";
    }
    if (cmd == "drop" || cmd == "short" || cmd == "corrupt" || cmd == "error" || cmd == "late") {
        if (!toInt(a.c_str(), 0, 1000000, n))
            return "error: count expected";
        Faults f = supply.faults();
        int count = int(n);
        if (cmd == "drop")
            f.dropReplies = count;
        else if (cmd == "short")
            f.shortReplies = count;
        else if (cmd == "corrupt")
            f.corruptReplies = count;
        else if (cmd == "error")
            f.errorStatus = count;
        else {
            f.lateReplies = count;
            long ms = 0;
            // Without MS, the previous late delay is kept.
            if (!b.empty()) {
                if (!toInt(b.c_str(), 0, 60000, ms))
                    return "error: milliseconds expected";
                f.lateBy = std::chrono::milliseconds(ms);
            }
        }
        supply.setFaults(f);
        return "ok";
    }
    if (cmd == "load") {
        // For "all", channel stays -1, and that is the value setLoad receives. A negative
        // resistance is refused, but inf passes.
        long channel = -1;
        if ((a != "all" && !toInt(a.c_str(), 0, 126, channel)) || !toDouble(b.c_str(), x) || x < 0)
            return "error: load CHANNEL|all OHMS";
        supply.setLoad(int(channel), x);
        return "ok";
    }
    if (cmd == "ambient") {
        if (!toDouble(a.c_str(), x))
            return "error: ambient CELSIUS";
        supply.setAmbientTemperature(x);
        return "ok";
    }
    // fw- words and dump go to firmwareControl first. When it declines, the remaining checks run,
    // and none of them matches such a word.
    if (cmd.rfind("fw-", 0) == 0 || cmd == "dump") {
        std::string answer;
        if (firmwareControl(supply, cmd, line, answer))
            return answer;
    }
    if (cmd == "tms")
        return tmsControl(supply, a, b);
    if (cmd == "meter") {
        if (!toInt(a.c_str(), 0, 126, n))
            return "error: meter CHANNEL";
        // Six decimals, more than get shows, because this command gives the reference readings.
        ChannelState st = supply.channelState(int(n));
        if (!st.present)
            return "present=0";
        char text[160];
        std::snprintf(text, sizeof text, "usense=%.6f umodule=%.6f current=%.6f", st.senseVolts, st.terminalVolts,
                      st.amperes);
        return text;
    }
    if (cmd == "param-refuse") {
        // Needs a fourth word, so the line is read again. The port range 0x1000 to 0x2FFF takes in
        // both parameter bases the usage names.
        std::istringstream words(line);
        std::string skip, channelText, portText, countText;
        words >> skip >> channelText >> portText >> countText;
        long port = 0, count = 0;
        if (!toInt(channelText.c_str(), 0, 126, n) || !toInt(portText.c_str(), 0x1000, 0x2FFF, port) ||
            !toInt(countText.c_str(), 0, 1000000, count))
            return "error: param-refuse CHANNEL PORT N";
        if (!supply.channelState(int(n)).present)
            return "error: no channel " + channelText;
        supply.refuseParameter(int(n), uint32_t(port), int(count));
        return "ok";
    }
    if (cmd == "get") {
        if (!toInt(a.c_str(), 0, 126, n))
            return "error: get CHANNEL";
        return describe(supply, int(n));
    }
    return "error: unknown command";
}

int fail(const std::string& message)
{
    // Status 2 marks a bad command line, apart from status 1 for a terminal that cannot be opened.
    std::fprintf(stderr, "telo-sim: %s\nTry 'telo-sim --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Option codes start at 1000 so getopt_long's return values cannot collide with any character.
    // The empty short-option string means only long options exist.
    enum {
        oType = 1000,
        oChannels,
        oSerial,
        oDevice,
        oSlaves,
        oFirstSerial,
        oVExp,
        oIExp,
        oLoad,
        oAmbient,
        oCalErrors,
        oLineTiming,
        oTrickle,
        oBaud,
        oDrop,
        oShort,
        oCorrupt,
        oLate,
        oLateMs,
        oError,
        oFaultsAfter,
        oControl,
        oController,
        oSnmpTunnel,
        oHelp
    };
    static const option longOptions[] = {
        {"type", required_argument, nullptr, oType},
        {"channels", required_argument, nullptr, oChannels},
        {"serial", required_argument, nullptr, oSerial},
        {"device", required_argument, nullptr, oDevice},
        {"slaves", required_argument, nullptr, oSlaves},
        {"first-serial", required_argument, nullptr, oFirstSerial},
        {"voltage-exponent", required_argument, nullptr, oVExp},
        {"current-exponent", required_argument, nullptr, oIExp},
        {"load", required_argument, nullptr, oLoad},
        {"ambient", required_argument, nullptr, oAmbient},
        {"cal-errors", required_argument, nullptr, oCalErrors},
        {"line-timing", no_argument, nullptr, oLineTiming},
        {"trickle", no_argument, nullptr, oTrickle},
        {"baud", required_argument, nullptr, oBaud},
        {"drop", required_argument, nullptr, oDrop},
        {"short", required_argument, nullptr, oShort},
        {"corrupt", required_argument, nullptr, oCorrupt},
        {"late", required_argument, nullptr, oLate},
        {"late-ms", required_argument, nullptr, oLateMs},
        {"error", required_argument, nullptr, oError},
        {"faults-after", required_argument, nullptr, oFaultsAfter},
        {"control", no_argument, nullptr, oControl},
        {"controller", required_argument, nullptr, oController},
        {"snmp-tunnel", no_argument, nullptr, oSnmpTunnel},
        {"help", no_argument, nullptr, oHelp},
        {nullptr, 0, nullptr, 0},
    };

    // Type, channels and serial are collected as text and parsed together once all options are
    // read. Later options therefore override earlier ones, including the parts a --device set.
    std::string type = "16", channels = "0-11", serial = "SIM0001", slaves;
    SupplyOptions options;
    Faults faults;
    double ambient = 25.0;
    bool withControl = false;
    long n = 0;
    // Stops getopt_long printing its own messages. Unknown options and missing arguments come back
    // as '?' and reach the default case.
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        // optarg is null for options without an argument.
        const std::string arg = optarg ? optarg : "";
        switch (opt) {
        case oType: type = arg; break;
        case oChannels: channels = arg; break;
        case oSerial: serial = arg; break;
        case oDevice: {
            auto parsed = SupplyOptions::parse(arg);
            if (!parsed)
                return fail("bad --device '" + arg + "' (TYPE:CHANNELS[:SERIAL])");
            type = std::to_string(parsed->deviceType);
            // Takes the text between the first and second colon as the channel list. The serial is
            // taken only when a second colon is present, so "18:0-3" keeps the serial from
            // --serial or the default, while "18:0-3:ABC" sets ABC.
            channels = arg.substr(arg.find(':') + 1);
            channels = channels.substr(0, channels.find(':'));
            if (arg.find(':', arg.find(':') + 1) != std::string::npos)
                serial = parsed->serial;
            // Once any --device or --snmp-tunnel sets the tunnel flag, it stays set.
            options.snmpTunnel = options.snmpTunnel || parsed->snmpTunnel;
            break;
        }
        case oSlaves: slaves = arg; break;
        case oFirstSerial:
            if (!toInt(optarg, 1, 0x3FFFFFF, n))
                return fail("bad --first-serial '" + arg + "'");
            options.firstChannelSerial = uint32_t(n);
            break;
        case oVExp:
        case oIExp:
            if (!toInt(optarg, -30, 15, n))
                return fail("bad exponent '" + arg + "' (-30 ... 15)");
            (opt == oVExp ? options.voltageExponent : options.currentExponent) = int8_t(n);
            break;
        case oLoad:
            if (!toDouble(optarg, options.loadOhms) || options.loadOhms < 0)
                return fail("bad --load '" + arg + "'");
            break;
        case oAmbient:
            if (!toDouble(optarg, ambient))
                return fail("bad --ambient '" + arg + "'");
            break;
        case oCalErrors:
            if (!toInt(optarg, 0, 0x7FFFFFFF, n))
                return fail("bad --cal-errors '" + arg + "'");
            options.calibrationErrorSeed = uint32_t(n);
            break;
        case oLineTiming: options.lineTiming = true; break;
        case oTrickle: options.trickle = true; break;
        case oBaud:
            if (!toInt(optarg, 50, 4000000, n))
                return fail("bad --baud '" + arg + "'");
            options.baudRate = uint32_t(n);
            break;
        case oFaultsAfter:
            if (!toInt(optarg, 0, 1000000, n))
                return fail("bad --faults-after '" + arg + "'");
            faults.faultsAfter = int(n);
            break;
        case oDrop:
        case oShort:
        case oCorrupt:
        case oLate:
        case oError:
            if (!toInt(optarg, 0, 1000000, n))
                return fail("bad count '" + arg + "'");
            (opt == oDrop      ? faults.dropReplies
             : opt == oShort   ? faults.shortReplies
             : opt == oCorrupt ? faults.corruptReplies
             : opt == oLate    ? faults.lateReplies
                               : faults.errorStatus) = int(n);
            break;
        case oLateMs:
            if (!toInt(optarg, 0, 60000, n))
                return fail("bad --late-ms '" + arg + "'");
            faults.lateBy = std::chrono::milliseconds(n);
            break;
        case oControl: withControl = true; break;
        case oController:
            if (arg != "4011" && arg != "4013")
                return fail("bad --controller '" + arg + "' (4011 or 4013)");
            // stoi cannot fail here because the text was just checked.
            options.channelController = std::stoi(arg);
            break;
        case oSnmpTunnel: options.snmpTunnel = true; break;
        case oHelp:
            std::fputs(kUsage, stdout);
            std::fputs(kTmsControlUsage, stdout);
            return 0;
        default:
            // Reports the word before optind, the one getopt_long just read.
            return fail(std::string("unknown or incomplete option '") + (argv[optind - 1] ? argv[optind - 1] : "") +
                        "'");
        }
    }
    // No positional arguments are accepted.
    if (optind < argc)
        return fail(std::string("unexpected argument '") + argv[optind] + "'");

    // The channel and slave lists share the syntax of the device text.
    auto parsed = SupplyOptions::parse(type + ":" + channels + ":" + serial);
    if (!parsed)
        return fail("bad --type, --channels or --serial ('" + type + ":" + channels + ":" + serial + "')");
    options.deviceType = parsed->deviceType;
    options.channels = parsed->channels;
    options.serial = parsed->serial;
    // Checked after the final parse because --type may come after --snmp-tunnel.
    if (options.snmpTunnel && options.deviceType != 18)
        return fail("--snmp-tunnel needs device type 18");
    if (!slaves.empty()) {
        // The slave list is parsed as a device text with the same type so it gets the channel-list
        // syntax; only its channels are used.
        auto s = SupplyOptions::parse(type + ":" + slaves);
        if (!s)
            return fail("bad --slaves '" + slaves + "'");
        options.slaves = s->channels;
    }

    SimulatedSupply supply(options);
    supply.setAmbientTemperature(ambient);
    supply.setFaults(faults);
    // The control thread uses supply and terminal by reference. That holds because with --control
    // the process ends right after serve, before either is destroyed.
    TerminalServer terminal(supply);
    std::string error;
    if (!terminal.open(error)) {
        std::fprintf(stderr, "telo-sim: %s\n", error.c_str());
        return 1;
    }
    server = &terminal;
    // Zero-initialised, so no flags such as SA_RESTART are set.
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a terminal that has lost its reader then fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    // The path is the first line on standard output and is flushed at once for whoever reads it.
    // The description goes to standard error so it never mixes with the path or the control
    // answers.
    std::printf("%s\n", terminal.path().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "telo-sim: device type %d, %zu channel(s), serial %s%s\n", options.deviceType,
                 options.channels.size(), options.serial.c_str(), options.lineTiming ? ", line timing" : "");
    if (options.snmpTunnel)
        std::fprintf(stderr, "telo-sim: channels answer through the SNMP tunnel only\n");

    if (withControl) {
        // Detached: it may sit in a read of standard input when the server stops.
        std::thread([&supply, &terminal] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::string answer = control(supply, line);
                std::printf("%s\n", answer.c_str());
                std::fflush(stdout);
                // Only this check stops the server; control just answers ok. A word such as quitx
                // is an unknown command, so it answers an error and stops nothing.
                if (line.rfind("quit", 0) == 0 && answer == "ok")
                    terminal.stop();
            }
        }).detach();
    }
    int rc = terminal.serve();
    // Cleared so a late signal no longer reaches a finished server.
    server = nullptr;
    std::fflush(stdout);
    // _Exit skips destructors and stdio flushing, hence the flush above. It also ends the detached
    // thread that may still be blocked in getline.
    if (withControl)
        std::_Exit(rc); // the control thread may still be reading standard input
    return rc;
}
