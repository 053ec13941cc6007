// telocontrol-cli through the SNMP tunnel of a type-18 supply: in-process (sim:...:snmp) and
// through a pseudo terminal to telo-sim --snmp-tunnel; tshark decodes the datagram capture.

#include "CaptureFile.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace
{

ProcessResult cli(std::vector<std::string> args, const std::string& devices, std::vector<std::string> settings = {})
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    settings.push_back("TELO_USB=" + devices);
    return process::run(std::move(args), settings);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The module frames with command byte 0x31 (sendCommand, two data bytes) that travelled through
// the tunnel, as the value of sets on its object.
std::vector<capture::Bytes> tunnelledCommands(const std::string& path)
{
    std::vector<capture::Bytes> commands;
    for (const auto& frame : capture::tunnelledFrames(capture::pcapRecords(path)))
        if (frame.size() > 1 && frame[1] == 0x31)
            commands.push_back(frame);
    return commands;
}

TEST(CliTunnel, ListSwitchAndShowOf32Channels)
{
    const std::string devices = "sim:18:0-31:TUN32:snmp";
    auto r = cli({"list"}, devices);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split(r.out, '\n').size(), 32u) << r.out;
    {
        // The command word "on" for channel 5, inside the set: module 0x85, command 0x31, word 1;
        // no check byte in the tunnel.
        capture::TempCapture traffic;
        r = cli({"on", "5"}, devices, {traffic.setting()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tunnelledCommands(traffic.path), (std::vector<capture::Bytes>{{0x85, 0x31, 0x01, 0x00}}));
    }
    r = cli({"show", "31"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "serialNumber = 1031\n")) << r.out;
    r = cli({"--verbose", "list"}, devices);
    EXPECT_TRUE(contains(r.out + r.err, "CRIX(SNMP)")) << r.out << r.err;
}

TEST(CliTunnel, ThroughTeloSimOnAPseudoTerminal)
{
    process::Background sim({TELO_SIM, "--type", "18", "--channels", "2,9", "--serial", "PTY18", "--snmp-tunnel"});
    ASSERT_GT(sim.pid, 0);
    ASSERT_EQ(sim.firstLine.rfind("/dev/", 0), 0u) << sim.firstLine;
    const std::string devices = "tty:" + sim.firstLine + ":18:PTY18";
    auto r = cli({"list"}, devices);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split(r.out, '\n').size(), 2u) << r.out;
    capture::TempCapture traffic;
    r = cli({"on", "9"}, devices, {traffic.setting()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tunnelledCommands(traffic.path), (std::vector<capture::Bytes>{{0x89, 0x31, 0x01, 0x00}}));
}

// tshark reads the datagram capture of a tunnelled search and read: every request is a
// well-formed SNMPv2c get or set with the empty community and the right object, the IPv4 and UDP
// checksums are right, and every request has its response.
TEST(CliTunnel, TsharkDecodesTheDatagramCapture)
{
    const char* tshark = "/usr/bin/tshark";
    if (access(tshark, X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    char directory[] = "/tmp/telo_tunnel_XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    const std::string capture = std::string(directory) + "/session.pcap";
    const std::string datagrams = std::string(directory) + "/session.ip.pcap";
    auto r = cli({"show", "3"}, "sim:18:0-7:TSH:snmp", {"TELO_CAPTURE=" + capture});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto t = process::run({tshark, "-n",
                                 "-r",   datagrams,
                                 "-o",   "ip.check_checksum:TRUE",
                                 "-o",   "udp.check_checksum:TRUE",
                                 "-T",   "fields",
                                 "-E",   "separator=|",
                                 "-E",   "occurrence=a",
                                 "-e",   "ip.checksum.status",
                                 "-e",   "udp.checksum.status",
                                 "-e",   "udp.srcport",
                                 "-e",   "udp.dstport",
                                 "-e",   "snmp.version",
                                 "-e",   "snmp.community",
                                 "-e",   "snmp.data",
                                 "-e",   "snmp.request_id",
                                 "-e",   "snmp.name",
                                 "-e",   "snmp.value.octets",
                                 "-e",   "_ws.malformed",
                                 "-e",   "_ws.expert.severity"},
                                {"HOME=" + std::string(directory)});
    std::remove(capture.c_str());
    std::remove(datagrams.c_str());
    rmdir(directory);
    ASSERT_EQ(t.status, 0) << t.err;

    const auto lines = split(t.out, '\n');
    ASSERT_GT(lines.size(), 20u) << t.out;
    std::map<std::string, int> requests; // request id -> unanswered count
    int gets = 0, sets = 0;
    for (const auto& line : lines) {
        auto f = split(line + "|", '|');
        f.resize(12);
        EXPECT_EQ(f[0], "1") << "IPv4 header checksum: " << line;
        EXPECT_EQ(f[1], "1") << "UDP checksum: " << line;
        EXPECT_EQ(f[4], "1") << "SNMPv2c: " << line;
        EXPECT_EQ(f[5], "") << "empty community: " << line;
        EXPECT_EQ(f[10], "") << "malformed: " << line;
        EXPECT_EQ(f[11], "") << "expert notes: " << line;
        if (f[3] == "161") {
            EXPECT_EQ(f[2], "1024") << line;
            if (f[6] == "0") {
                ++gets;
                EXPECT_EQ(f[8], "1.3.6.1.2.1.1.1.0") << line;
            } else {
                ++sets;
                EXPECT_EQ(f[6], "3") << "get or set: " << line;
                EXPECT_EQ(f[8], "1.3.6.1.4.1.28411.1.1.1027.0") << line;
                EXPECT_GE(f[9].size(), 4u) << "a module frame: " << line;
            }
            ++requests[f[7]];
        } else {
            EXPECT_EQ(f[2], "161") << line;
            EXPECT_EQ(f[6], "2") << "get-response: " << line;
            --requests[f[7]];
        }
    }
    EXPECT_EQ(gets, 1); // the probe that found the agent
    EXPECT_GT(sets, 10);
    for (const auto& [id, open] : requests)
        EXPECT_EQ(open, 0) << "request id " << id;
}

} // namespace
