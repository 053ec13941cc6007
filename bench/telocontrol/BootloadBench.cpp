// The CAN firmware update: HEX read and write throughput on a large file, side by side with
// srec_cat converting the same file in the same run; programming a whole dsPIC30F4011
// application with the line's timing against the floor of its frames on the line plus the
// 50 ms pause a row; and the peak memory of a backup job.

#include "base/Globals.h"
#include "bootload/Bootload.h"
#include "bootload/HexFile.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// Each process gets its own directory under /tmp, keyed by its id. workDirectory creates it before
// main and removes it at exit; workDir is defined earlier in this unit, so it is initialised
// first.
const std::string workDir = "/tmp/telo-bootload-bench-" + std::to_string(getpid());

// Builds one Intel HEX record: count, 16-bit offset, type, data, then the two's complement of the
// byte sum. For a type 4 record with data {0x00, 0x01}: sum = 2+0+0+4+0+1 = 7, checksum 0xF9. The
// buffer fits up to 256 data bytes.
std::string record(int type, unsigned offset, const uint8_t* data, int n)
{
    char text[16 + 2 * 256];
    int len = std::snprintf(text, sizeof text, ":%02X%04X%02X", n, offset & 0xFFFF, type);
    // Only the two low offset bytes enter the sum, matching the four hex digits printed for the
    // offset.
    unsigned sum = static_cast<unsigned>(n) + (offset >> 8 & 0xFF) + (offset & 0xFF) + static_cast<unsigned>(type);
    for (int i = 0; i < n; ++i) {
        len += std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "%02X", data[i]);
        sum += data[i];
    }
    // The final & 0xFF turns a byte sum of 0 into checksum 00 rather than 0x100.
    std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return text;
}

// 3 MiB of data records: the whole program memory of a controller with 512-instruction rows.
const std::string& largeHexFile()
{
    // The file is generated once per process and shared by BM_HexRead and
    // BM_HexReadWriteVsSrecCat.
    static std::string path;
    if (!path.empty())
        return path;
    std::string text;
    uint8_t data[16];
    // 0x300000 HEX addresses at 16 per record. An extended linear address record (type 4) precedes
    // each 64 KiB, 48 in all, carrying the upper 16 address bits high byte first.
    for (uint32_t a = 0; a < 0x300000; a += 16) {
        if ((a & 0xFFFF) == 0) {
            const uint8_t upper[2] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16)};
            text += record(4, 0, upper, 2);
        }
        for (int i = 0; i < 16; ++i)
            data[i] = (i % 4 == 3) ? 0 : static_cast<uint8_t>(a * 7 + static_cast<uint32_t>(i));
        text += record(0, a & 0xFFFF, data, 16);
    }
    text += ":00000001FF\r\n";
    path = workDir + "/large.hex";
    // The temporary stream writes and closes the file at the end of this statement.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

double seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds of this process, and of its ended children: on a loaded machine these compare two
// programs more fairly than wall time.
double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts only children that have been waited for. std::system waits, so srec_cat's time is
// included once it returns.
double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// srec_cat reading and writing the same file, timed once; 0 when it is not installed.
double srecCatSeconds(const std::string& in, const std::string& out)
{
    // Returns 0 both when srec_cat is absent and when it fails, so its counters then read 0.
    if (std::system("command -v srec_cat >/dev/null") != 0)
        return 0;
    const auto start = std::chrono::steady_clock::now();
    // The paths are inserted into a shell command as they stand.
    const std::string cmd = "srec_cat " + in + " -Intel -o " + out + " -Intel -Output_Block_Size=16 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return 0;
    return seconds(start);
}

void BM_HexRead(benchmark::State& state)
{
    const std::string& path = largeHexFile();
    DeviceDescriptor device;
    device.family = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        auto file = readHexFile(path, device, {});
        benchmark::DoNotOptimize(file->usable);
        // Throughput is counted in bytes of HEX address space, 3 MiB per pass, not in bytes of
        // file text.
        bytes += 0x300000;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // srec_cat runs once after the loop, outside the timed iterations, and is reported only as a
    // counter.
    const double srec = srecCatSeconds(path, workDir + "/srec-out.hex");
    state.counters["srec_cat_read_write_s"] = srec;
}
BENCHMARK(BM_HexRead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HexWrite(benchmark::State& state)
{
    CHexFile hex(0x0FFFFFFF);
    std::vector<uint8_t> block(3 * 512);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 13);
    // Each insert is 512 packed 3-byte instructions, placed at HEX addresses 4 bytes per
    // instruction apart. The steps are 0x800 apart, giving 0x300000 / 0x800 = 1536 inserts.
    for (uint64_t a = 0; a < 0x300000; a += 4 * 512)
        hex.Insert(a, block.data(), static_cast<int>(block.size()), 1);
    size_t bytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hex.Write(workDir + "/written.hex", false));
        bytes += 0x300000;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HexWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// Our read and write of the file against srec_cat's conversion of it, in one run.
void BM_HexReadWriteVsSrecCat(benchmark::State& state)
{
    const std::string& path = largeHexFile();
    DeviceDescriptor device;
    device.family = 1;
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpu();
        auto file = readHexFile(path, device, {});
        CHexFile hex(0x0FFFFFFF);
        // Rebuilds a writable image from the parsed one, skipping rows that are empty or not
        // program memory.
        for (const MemoryRow& row : file->image.rows) {
            if (row.type != PM || row.empty)
                continue;
            uint8_t packed[3 * 512];
            // row.raw holds 4 bytes per unit; the first 3 are kept. packed is sized for at most
            // 512 units per row.
            for (int k = 0; k < row.units; ++k)
                std::memcpy(packed + 3 * k, &row.raw[static_cast<size_t>(4 * k)], 3);
            // row.base is doubled to get the HEX byte address, e.g. base 0x400 is written at
            // 0x800.
            hex.Insert(2ull * row.base, packed, 3 * row.units, 1);
        }
        hex.Write(workDir + "/ours.hex", false);
        ours = seconds(start);
        oursCpu = processCpu() - cpuStart;
        // The change in children's CPU over this call isolates srec_cat's own CPU time.
        const double childStart = childrenCpu();
        theirs = srecCatSeconds(path, workDir + "/theirs.hex");
        theirsCpu = childrenCpu() - childStart;
    }
    state.counters["ours_s"] = ours;
    state.counters["srec_cat_s"] = theirs;
    // Division is guarded so that a zero time gives a ratio of 0 instead of infinity.
    state.counters["srec_cat_over_ours"] = ours > 0 ? theirs / ours : 0;
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["srec_cat_cpu_s"] = theirsCpu;
    state.counters["srec_cat_over_ours_cpu"] = oursCpu > 0 ? theirsCpu / oursCpu : 0;
}
BENCHMARK(BM_HexReadWriteVsSrecCat)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- against the simulated supply

struct Listener : BootloadListener {
    // Progress notifications are discarded, so the listener adds no work to the timing.
    void notify(const BootloadNotification&) override {}
};

// The simulated device must be installed as the only device before openUsbLink. The frame
// transport is bound and the link state reset only once the link is open.
bool connectSupply(bool lineTiming)
{
    closeUsbLink();
    deviceType = 0;
    fCmdLine = 0x0A00;
    auto options = *telosim::SupplyOptions::parse("16:0-1");
    options.lineTiming = lineTiming;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    if (!openUsbLink())
        return false;
    bindFrameTransport(&usbFrameTransport);
    resetLinkState();
    return true;
}

// Wraps CBootload with a listener and runs a job by a direct call to ProcessJob.
struct Direct : CBootload {
    explicit Direct(Listener& l) { setListener(&l); }
    bool run(const BootloadJob& job) { return ProcessJob(job); }
};

// The descriptor's moduleId is set to 0 before the device-id command and read, both addressed to
// module 0.
DeviceDescriptor identify(Direct& boot)
{
    DeviceDescriptor d;
    d.moduleId = 0;
    boot.Command(0, BOOT_READ_DEVICE_ID, 0, 0);
    boot.ReadDeviceId(0, &d);
    return d;
}

// A whole application: every row from 0 up to the bootloader at 0x7C00 (rows 0-495).
std::string fullApplication()
{
    std::string text;
    // Parameter records of type 0xD1 carry the parameter number in the offset field.
    const auto param = [&](int number, std::vector<uint8_t> data) {
        text += record(0xD1, static_cast<unsigned>(number), data.data(), static_cast<int>(data.size()));
    };
    param(1005, {0, 2, 0, 0, 2});
    param(1003, {0, 2, 0, 0, 0x01, 0x01});
    uint8_t data[16];
    // 2 * 0x7C00 = 0xF800 HEX bytes reach up to the bootloader. Since every address is below
    // 0x10000, only the a == 0 record gets a type 4 record. Spread over 496 rows, 0x7C00 words
    // give 64 words per row.
    for (uint32_t a = 0; a < 2 * 0x7C00; a += 16) {
        if ((a & 0xFFFF) == 0) {
            const uint8_t upper[2] = {0, static_cast<uint8_t>(a >> 16)};
            text += record(4, 0, upper, 2);
        }
        for (int i = 0; i < 16; ++i)
            data[i] = (i % 4 == 3) ? 0 : static_cast<uint8_t>(a + static_cast<uint32_t>(i));
        if (a == 0) {
            // The first two instruction words, 8 HEX bytes, are replaced by gotoStart.
            const uint8_t gotoStart[8] = {0x00, 0x02, 0x04, 0, 0, 0, 0, 0};
            std::memcpy(data, gotoStart, 8);
        }
        text += record(0, a & 0xFFFF, data, 16);
    }
    text += ":00000001FF\r\n";
    const std::string path = workDir + "/full_FW.HEX";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void BM_ProgramFullApplicationWithLineTiming(benchmark::State& state)
{
    if (!connectSupply(true)) {
        state.SkipWithError("no simulated supply");
        return;
    }
    const std::string path = fullApplication();
    Listener listener;
    Direct boot(listener);
    const DeviceDescriptor d = identify(boot);
    double measured = 0;
    for (auto _ : state) {
        // The target is started before the clock starts, so only the programming job is measured.
        boot.StartTarget(d, true);
        BootloadJob job;
        job.code = JOB_PROGRAM_PM;
        job.device = d;
        job.path = path;
        const auto start = std::chrono::steady_clock::now();
        if (!boot.run(job))
            state.SkipWithError("programming failed");
        // Only the last iteration's time is kept; the benchmark runs once.
        measured = seconds(start);
    }
    // The floor: every written row's frames on the line (12 data frames of 8 bytes, 14 out and
    // 6 back, and the command block, 14 out and 8 back) and 50 ms before each non-empty row
    // (rows 2 and 3 are passed over as protected after their pause).
    const int rowsWritten = 496 - 2, rowsPaused = 496;
    // Each byte takes 11 bit times.
    const double byteTime = 11.0 / 115200;
    const double lineSeconds = rowsWritten * (12 * (14 + 6) + (14 + 8)) * byteTime;
    const double floor = lineSeconds + rowsPaused * 0.050;
    state.counters["measured_s"] = measured;
    state.counters["floor_s"] = floor;
    state.counters["measured_over_floor"] = measured / floor;
    closeUsbLink();
}
BENCHMARK(BM_ProgramFullApplicationWithLineTiming)->Unit(benchmark::kSecond)->Iterations(1);

// Returns VmHWM, the peak resident size in kB, or -1 when the line is missing. strtol skips the
// spaces after the label.
long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void BM_BackupPeakMemory(benchmark::State& state)
{
    if (!connectSupply(false)) {
        state.SkipWithError("no simulated supply");
        return;
    }
    Listener listener;
    Direct boot(listener);
    const DeviceDescriptor d = identify(boot);
    long before = 0, after = 0;
    for (auto _ : state) {
        // Resets the high-water mark of the resident set to the current size.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Read right after the reset, so this is the resident size before the backup starts.
        before = peakKilobytes();
        BootloadJob job;
        job.code = JOB_READ_MEMORY;
        job.device = d;
        job.path = workDir + "/backup.bex";
        if (!boot.run(job))
            state.SkipWithError("backup failed");
        after = peakKilobytes();
    }
    state.counters["peak_rss_before_kB"] = static_cast<double>(before);
    state.counters["peak_rss_during_kB"] = static_cast<double>(after);
    state.counters["peak_growth_kB"] = static_cast<double>(after - before);
    closeUsbLink();
}
BENCHMARK(BM_BackupPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A static object: the directory exists before any benchmark runs. remove_all takes an error_code,
// so cleanup at exit cannot throw.
struct WorkDir {
    WorkDir() { std::filesystem::create_directories(workDir); }
    ~WorkDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(workDir, ignored);
    }
} workDirectory;

} // namespace

BENCHMARK_MAIN();
