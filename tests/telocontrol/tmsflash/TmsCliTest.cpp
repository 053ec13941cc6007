// telocontrol-cli's tms-import, tms-info and tms-flash as a script runs them, against the
// simulated supply inside the tool (the kernel files are found beside it, in the build tree).

#include "../cli/ProcessRunner.h"
#include "TmsTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

namespace
{

ProcessResult cli(std::vector<std::string> args, const std::string& devices = "")
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    std::vector<std::string> settings;
    if (!devices.empty())
        settings.push_back("TELO_USB=" + devices);
    return process::run(std::move(args), settings, std::chrono::seconds(120));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

telosim::CoffImage firmware()
{
    telosim::CoffImage image;
    std::vector<uint16_t> block(16, 0);
    block[7] = 0x480E;
    const std::string name = "CLI-FW 1.0";
    for (size_t k = 0; k < name.size(); ++k)
        block[8 + k / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(name[k]) << (k % 2 ? 8 : 0));
    image.sections = {section(".text", 0x3E0000, ramp(500, 0x300)), section("version", 0x3F3FEE, block)};
    return image;
}

TEST(TmsCli, ImportPrintsTheTextsAndTheChecksumWithoutADevice)
{
    TempDir dir;
    const std::string path = dir.write("fw.out", firmware());
    auto r = cli({"tms-import", path, "--type=22"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Importing COFF File \"" + path + "\":\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  Section Address = 0x3E0000, Number of words = 500 (0x1F4)\n"));
    EXPECT_TRUE(contains(r.out, "Inserted Firmware Size at 0x3F3FF0: 0x00000 -> 0x1C000\n"));
    EXPECT_TRUE(contains(r.out, "Inserted Checksum at 0x3F3FF2: 0xFFFF -> 0x"));
    EXPECT_TRUE(contains(r.out, "\nchecksum = 0x")) << r.out;

    r = cli({"tms-import", dir.file("missing.out")});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "\"" + dir.file("missing.out") +
                                    "\" could not be imported: the file cannot be opened: No such file or directory\n"))
        << r.err;
    // A file that is no COFF file: tms-flash says why before it touches the controller.
    const std::string text = dir.file("notes.out");
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("firmware notes of the controller, version 3.10\n", f);
    std::fclose(f);
    r = cli({"tms-flash", text}, "sim:16:0-3");
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.out, "  Not imported: no TMS320 COFF file: it begins with 0x66 0x69")) << r.out;
    EXPECT_TRUE(contains(r.err, "could not be imported: no TMS320 COFF file")) << r.err;
    EXPECT_FALSE(contains(r.out, "ROM boot loader")) << r.out;
    r = cli({"tms-import"});
    EXPECT_EQ(r.status, 1);
    r = cli({"tms-flash", path, "--type=22"});
    EXPECT_EQ(r.status, 1);
}

TEST(TmsCli, InfoAndFlashOnTheSimulatedController)
{
    auto r = cli({"tms-info"}, "sim:18:0-3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "F2812SerialFlash.out")) << r.out;
    EXPECT_TRUE(contains(r.out, "Read silicon ID: Part F281x(2), Rev C/D\n"));
    EXPECT_TRUE(contains(r.out, "\nfirmware = ZTV-FW 3.10 SIM\nboot firmware = ZTV-BL 1.20 SIM\n")) << r.out;

    TempDir dir;
    r = cli({"tms-flash", dir.write("fw.out", firmware())}, "sim:16:0-3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Erase the flash (mask 0x03FC)\n"));
    EXPECT_TRUE(contains(r.out, "\nVerify OK\n"));
    EXPECT_TRUE(contains(r.out, "*** Resetting TMS320 ***"));
    EXPECT_TRUE(contains(r.out, "\nfirmware = CLI-FW 1.0\n")) << r.out;
}

// Reads what is there now from a non-blocking descriptor; false at its end.
bool readAvailable(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
    }
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Ctrl-C (SIGINT) while tms-flash programs: the tool stops between packets, still resets the
// controller and ends with exit status 4. The signal comes at a known point of the programming:
// the tool's debug log (one line per flash write packet, "PRG_FlashWrite(...)") goes to a pipe of
// one page, which holds the tool back once the test stops reading; the test reads until
// programming has begun, holds the tool still (SIGSTOP), reads what it logged, and only then
// sends SIGINT, however the processes are scheduled.
TEST(TmsCli, InterruptStopsBetweenPacketsAndResets)
{
    TempDir dir;
    telosim::CoffImage image;
    image.sections = {section(".text", 0x3D8000, ramp(20000, 0x1000))}; // 176 packets
    const std::string path = dir.write("big.out", image);
    const std::string log = dir.file("log.fifo");
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    const int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);

    process::Background tool({TELOCONTROL_CLI, "-l", log, "tms-flash", path}, {"TELO_USB=sim:16:0-3"});
    ASSERT_GT(tool.pid, 0);
    std::string text;
    bool open = true;
    while (open && text.find("PRG_FlashWrite(") == std::string::npos) {
        pollfd p{reader, POLLIN, 0};
        poll(&p, 1, 1000);
        open = readAvailable(reader, text);
    }
    ASSERT_NE(text.find("PRG_FlashWrite("), std::string::npos) << text;
    // Held still, the tool writes nothing more: all it logged up to here is in the pipe.
    ASSERT_EQ(kill(tool.pid, SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(waitpid(tool.pid, &stopped, WUNTRACED), tool.pid);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    readAvailable(reader, text);
    const size_t written = occurrences(text, "PRG_FlashWrite(");
    ASSERT_EQ(kill(tool.pid, SIGINT), 0);
    ASSERT_EQ(kill(tool.pid, SIGCONT), 0);
    std::string out = tool.firstLine + "\n";
    int outFlags = fcntl(tool.output, F_GETFL);
    fcntl(tool.output, F_SETFL, outFlags | O_NONBLOCK);
    bool logOpen = true, outOpen = true;
    while (logOpen || outOpen) {
        pollfd p[2] = {{logOpen ? reader : -1, POLLIN, 0}, {outOpen ? tool.output : -1, POLLIN, 0}};
        poll(p, 2, 1000);
        if (logOpen)
            logOpen = readAvailable(reader, text);
        if (outOpen)
            outOpen = readAvailable(tool.output, out);
    }
    close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(tool.pid, &status, 0), tool.pid);
    tool.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 4) << out;
    // At most the packet under way went out after the signal; programming did not finish.
    const size_t all = occurrences(text, "PRG_FlashWrite(");
    EXPECT_LE(all, written + 1) << text;
    EXPECT_LT(all, 176u);
    EXPECT_TRUE(contains(out, "Program the flash:")) << out;
    EXPECT_TRUE(contains(out, "Failed flash programming!!!\n")) << out;
    EXPECT_FALSE(contains(out, "Program OK")) << out;
    EXPECT_FALSE(contains(out, "Verify the flash")) << out;
    EXPECT_TRUE(contains(out.substr(out.find("Failed flash programming")), "*** Resetting TMS320 ***")) << out;
}

} // namespace
