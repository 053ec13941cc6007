/*
 * Turns a loaded HEX image and its parameters into a programming plan in three steps the job calls
 * in order. planProgramming takes or refuses the file, adoptDeviceResetRow merges the device's row
 * 0 into the image's, and planRows marks each row and sums what is written. Every decision goes
 * into plan.log, and a refusal returns accepted false with its reason last.
 */
#include "bootload/ProgrammingPlan.h"

#include "bootload/BootloaderCommands.h"
#include "bootload/JobText.h"

#include <algorithm>
#include <cstring>

namespace
{

// One text serves every refusal about the file itself: no parameters, no data record, or a
// firmware type that does not fit the job.
constexpr const char* refusedFile = "Error: HEX-File not enriched or wrong firmware type\r\n";

ProgrammingPlan refused(ProgrammingPlan plan, std::string why)
{
    plan.log.push_back(std::move(why));
    plan.accepted = false;
    return plan;
}

// The file parameters 1001-1005 in ascending order of number, each logged as it is taken.
void readFileParameters(ProgrammingPlan& plan, const HexParameterMap& parameters, bool& familyGiven,
                        uint64_t& familyValue, int& firmwareType)
{
    auto& log = plan.log;
    // std::map yields ascending numbers; device parameters and numbers outside 1001-1005 are
    // passed over without a log line.
    for (const auto& [number, p] : parameters) {
        if (p.device || number < 1001 || number > 1005)
            continue;
        const unsigned long long v = p.value, w = p.second;
        // A matching data type ends its case with continue; a mismatch breaks out of the switch to
        // the 'not supported' line below.
        switch (number) {
        case 1001:
            if (p.dataType != 5)
                break;
            plan.configStart = v, plan.configEnd = w;
            log.push_back(jobText("  Parameter %4d (name='module configuration', iStart=0x%06llX, iEnd=0x%06llX, "
                                  "protection=%s, type=%d)\r\n",
                                  number, v, w, v != w ? "YES" : "NO", 5));
            continue;
        case 1002:
            if (p.dataType != 5)
                break;
            plan.firmwareStart = v, plan.firmwareEnd = w;
            log.push_back(jobText("  Parameter %4d (name='PM firmware', iStart=0x%06llX, iEnd=0x%06llX, type=%d)\r\n",
                                  number, v, w, 5));
            continue;
        case 1003:
            if (p.dataType != 2)
                break;
            familyGiven = true, familyValue = v;
            log.push_back(
                jobText("  Parameter %4d (name='device family', uiValue=0x%04llX, type=%d)\r\n", number, v, 2));
            continue;
        case 1004:
            if (p.dataType == 1)
                log.push_back(
                    jobText("  Parameter %4d (name='PM firmware detect', iValue=0x%04llX, type=%d)\r\n", number, v, 1));
            else if (p.dataType == 2)
                log.push_back(jobText("  Parameter %4d (name='PM firmware detect', uiValue=0x%04llX, type=%d)\r\n",
                                      number, v, 2));
            else
                break;
            // Any nonzero value turns detection on and zero turns it off; without 1004 the plan's
            // default, on, stands.
            plan.detection = v != 0;
            continue;
        case 1005:
            if (p.dataType != 2)
                break;
            // A type outside 1-3 is dropped without a log line, leaving firmwareType 0, which
            // planProgramming's type check refuses.
            if (v >= 1 && v <= 3) {
                firmwareType = static_cast<int>(v);
                log.push_back(
                    jobText("  Parameter %4d (name='firmwareType', uiValue=%d, type=%d)\r\n", number, firmwareType, 2));
            }
            continue;
        }
        log.push_back(jobText("  Parameter %4d not supported (type=%d)\r\n", number, p.dataType));
    }
}

} // namespace

ProgrammingPlan planProgramming(const DeviceImage& image, const HexParameterMap& parameters, bool usable,
                                const DeviceDescriptor& device, const MemoryLayout& layout,
                                const ProgrammingOptions& options)
{
    ProgrammingPlan plan;
    // A backup carries no parameters: it is restored row by row as it stands.
    plan.plain = options.restore && parameters.empty();
    if (plan.plain) {
        if (!usable)
            return refused(plan, refusedFile);
        plan.detection = false;
        plan.firmwareStart = 0;
        // A plain restore covers all program memory at two device addresses per unit: with 64
        // units a row and 1536 rows the range is 0 to 196607 (0x2FFFF).
        plan.firmwareEnd = 2ull * static_cast<uint64_t>(layout.program.unitsPerRow) * layout.program.rows - 1;
    } else {
        // This check comes before the 'Assuming' line, so such a refusal logs only the reason.
        if (parameters.empty())
            return refused(plan, refusedFile);
        plan.log.push_back("Assuming predefined (HEX) parameters ..\r\n");
        if (!usable)
            return refused(plan, refusedFile);
        bool familyGiven = false;
        uint64_t familyValue = 0;
        int firmwareType = 0;
        readFileParameters(plan, parameters, familyGiven, familyValue, firmwareType);
        // A bootloader job takes only type 1 and an application job 2 or 3, so a file without a
        // valid 1005 (type 0) is refused either way.
        if (options.isBootloaderFile ? firmwareType != 1 : (firmwareType != 2 && firmwareType != 3))
            return refused(plan, refusedFile);
        // The family is compared only when it is non-negative as a 32-bit signed value;
        // 0xFFFFFFFF, read as -1, skips the device check.
        if (familyGiven && static_cast<int32_t>(familyValue) >= 0 &&
            static_cast<int64_t>(static_cast<int32_t>(familyValue)) != device.deviceId)
            return refused(plan, jobText("Error: connected device is incompatible with HEX-file (deviceId=0x%04llX, "
                                         "deviceFamilyHex=0x%04llX)\r\n",
                                         static_cast<unsigned long long>(device.deviceId),
                                         static_cast<unsigned long long>(familyValue)));
    }
    // With detection off the firmware range must be non-empty; a file that never sets 1004 keeps
    // detection on and passes.
    if (!plan.detection && plan.firmwareStart == plan.firmwareEnd)
        return refused(plan,
                       "Error: program-memory location-detection is set to OFF and no firmware location is given\r\n");
    // Only a warning here; planRows then no longer treats the range as protected.
    if (options.allowConfigOverwrite && plan.configStart != plan.configEnd)
        plan.log.push_back(jobText("Warning: system configuration of device maybe will be overwritten (reason: user "
                                   "input, range=0x%06llX - 0x%06llX)\r\n",
                                   static_cast<unsigned long long>(plan.configStart),
                                   static_cast<unsigned long long>(plan.configEnd)));

    // Start-address detection: row 0 of an application begins with a GOTO to its start.
    if (options.memoryType == PM && !options.isBootloaderFile && !plan.plain) {
        plan.log.push_back("Application start-address auto-detect ..\r\n");
        const uint8_t* b = image.rows[0].packed.data();
        plan.log.push_back(
            jobText(" :  memory = 0x%02X%02X%02X00%02X%02X%02X%02X\r\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6]));
        // Row 0 is packed three bytes per instruction, so b[0..2] is its first instruction; the
        // file is refused unless that instruction's third byte is 0x04.
        if (b[2] != 0x04)
            return refused(plan, " Error: Extraction of application start-address failed\r\n");
        // The address is b[0], b[1], then b[4] and b[5] from the second instruction; bytes 00 02
        // 04 00 00 00 give 0x000200.
        plan.startAddress = static_cast<uint32_t>(b[0] | b[1] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24);
        // A mismatch with parameter 1002 is only a warning: the address must lie within 3 x
        // unitsPerRow of firmwareStart, e.g. 0x1000 to 0x10BF for 64 units.
        if (plan.firmwareStart != plan.firmwareEnd &&
            (plan.startAddress < plan.firmwareStart ||
             plan.startAddress >= plan.firmwareStart + 3ull * static_cast<uint64_t>(layout.program.unitsPerRow)))
            plan.log.push_back(
                jobText(" Warning: Start-address of application (mismatch with HEX-parameter=0x%06X)\r\n",
                        static_cast<unsigned>(plan.firmwareStart)));
        plan.log.push_back(jobText(" Start-address of application (detected): 0x%06X\r\n", plan.startAddress));
    }

    // Only an application run ends by telling the module about itself.
    const bool application = options.memoryType == PM && !options.isBootloaderFile && !plan.plain;
    // Device parameters 1-7 are kept only for an application run and only with data types 1-3; the
    // value is cut to 32 bits.
    for (const auto& [number, p] : parameters) {
        if (!application || !p.device || number < 1 || number > 7)
            continue;
        if (p.dataType != 1 && p.dataType != 2 && p.dataType != 3)
            continue;
        plan.deviceParameters.push_back(
            {number, parameterTypeCode(p.dataType, p.valueSize), static_cast<uint32_t>(p.value)});
    }
    plan.accepted = true;
    return plan;
}

std::vector<std::string> adoptDeviceResetRow(MemoryRow& row0, const uint8_t* deviceRow, int deviceRowBytes,
                                             bool isBootloaderFile)
{
    std::vector<std::string> log;
    // Both branches edit the image's packed bytes in place; the first 6 bytes hold the reset GOTO
    // and its target.
    uint8_t* image0 = row0.packed.data();
    const int imageBytes = row0.PackedSize();
    if (!isBootloaderFile) {
        log.push_back(" reset goto/target (HEX):   memory = " + hexText(image0, 6) + "\r\n");
        log.push_back(" reset goto/target (read):  memory = " + hexText(deviceRow, 6) + "\r\n");
        log.push_back(jobText(" start address BL:  0x%02X%02X\r\n", deviceRow[1], deviceRow[0]));
        log.push_back(jobText(" start address APP: 0x%02X%02X\r\n", image0[1], image0[0]));
        log.push_back("Adjust reset-goto for bootloader ..\r\n");
        // The application's own GOTO gives way to the device's, so the reset still leads into the
        // bootloader already on the device.
        std::memcpy(image0, deviceRow, 6);
        log.push_back(" reset goto/target (new):   memory = " + hexText(image0, 6) + "\r\n");
    } else {
        log.push_back(" row 0 BL:    " + hexText(image0, imageBytes) + "\r\n");
        log.push_back(jobText(" start address BL:  0x%02X%02X\r\n", image0[1], image0[0]));
        log.push_back(" row 0 APP:   " + hexText(deviceRow, deviceRowBytes) + "\r\n");
        log.push_back(jobText(" start address APP: 0x%02X%02X\r\n", deviceRow[1], deviceRow[0]));
        log.push_back(" reset goto instruction:  memory = " + hexText(image0, 3) + "\r\n");
        log.push_back(" reset target address:    memory = " + hexText(image0 + 3, 3) + "\r\n");
        // The copy stops at the shorter row; a device row of 6 bytes or fewer copies nothing and
        // the new bootloader's bytes stay.
        const int copyBytes = std::min(deviceRowBytes, imageBytes);
        if (copyBytes > 6)
            std::memcpy(image0 + 6, deviceRow + 6, static_cast<size_t>(copyBytes - 6));
        log.push_back(" row 0 (new): " + hexText(image0, imageBytes) + "\r\n");
    }
    return log;
}

void planRows(ProgrammingPlan& plan, const DeviceImage& image, const ProgrammingOptions& options)
{
    const bool configRange = plan.configStart != plan.configEnd;
    auto inConfig = [&](uint32_t base) { return configRange && plan.configStart <= base && base <= plan.configEnd; };
    unsigned sum = 0;
    auto count = [&](const MemoryRow& row, int from) {
        for (int k = from; k < row.PackedSize(); ++k)
            sum += row.packed[static_cast<size_t>(k)];
    };
    int lastWritten = -1;
    bool run = true;
    // Every row starts as Pass, so a row the loop leaves without an action, after the detected run
    // or outside every range, stays Pass.
    plan.rows.assign(image.rows.size(), RowAction::Pass);
    plan.byteCount = 0;
    for (size_t i = 0; i < image.rows.size(); ++i) {
        const MemoryRow& row = image.rows[i];
        RowAction& action = plan.rows[i];
        if (row.type != options.memoryType) {
            action = RowAction::OtherType;
            continue;
        }
        if (row.empty) {
            action = RowAction::Empty;
            continue;
        }
        // Base 0x40 for a bootloader file and 0x80/0xC0 for an application in PM are never
        // written; the config range is protected unless overwrite is allowed.
        const bool isProtected =
            (row.base == 0x40 && options.isBootloaderFile) ||
            ((row.base == 0x80 || row.base == 0xC0) && !options.isBootloaderFile && options.memoryType == PM) ||
            (!options.allowConfigOverwrite && inConfig(row.base));
        if (isProtected) {
            action = RowAction::Protected;
            // Forgetting the last row lets the next writable row restart the run from itself, so a
            // protected row does not end it.
            if (run)
                lastWritten = -1;
            continue;
        }
        const int index = static_cast<int>(i);
        // EM rows are all written but none is summed or counted, so an EM run ends with checksum 0
        // and byteCount 0.
        if (options.memoryType == EM) {
            action = RowAction::Write;
        } else if (index == 0) {
            action = RowAction::Write;
            // Summing from byte 6 leaves out the reset GOTO that adoptDeviceResetRow may have
            // replaced; rows 0-4 never add to byteCount.
            count(row, 6);
        } else if (index <= 4) {
            action = RowAction::Write;
            count(row, 0);
            lastWritten = index;
        } else if (plan.detection) {
            // Protected rows do not break the run, an empty row does.
            if (!run)
                continue;
            if (lastWritten == -1)
                lastWritten = index - 1;
            // Example: rows 5 and 6 written, 7 empty, 8 non-empty; 8 is not 6 + 1, so the run ends
            // and rows from 8 on stay Pass.
            if (index == lastWritten + 1) {
                action = RowAction::Write;
                count(row, 0);
                plan.byteCount += static_cast<uint32_t>(row.PackedSize());
                lastWritten = index;
            } else {
                run = false;
            }
        } else if (plan.firmwareStart <= row.base && row.base <= plan.firmwareEnd) {
            action = RowAction::Write;
            count(row, 0);
            plan.byteCount += static_cast<uint32_t>(row.PackedSize());
        } else if (options.allowConfigOverwrite && inConfig(row.base)) {
            action = RowAction::Write;
        }
    }
    // Sum 0x1234 gives 0x100 - 0x34 = 0xCC, so sum plus checksum is 0 modulo 256.
    plan.checksum = static_cast<uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
    if (options.memoryType == PM && !options.isBootloaderFile && !plan.plain)
        plan.standardParameters = {{1, 7, plan.startAddress}, {2, 5, plan.byteCount}, {3, 5, plan.checksum}};
}
