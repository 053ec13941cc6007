/*
 * Carries out the "tms" control commands against the supply's TMS320 model and turns each into one
 * answer line. All work runs inside the callback handed to withTms320, which writes into the
 * captured answer. The answer starts as "ok" and is replaced by a state line or an error text.
 */
#include "TmsControl.h"

#include "Tms320Target.h"

#include <cstdio>
#include <cstdlib>

namespace telosim
{

std::string tmsControl(SimulatedSupply& supply, const std::string& what, const std::string& argument)
{
    std::string answer = "ok";
    // Parses the argument as a decimal count from 0 to 1000000 into the given fault field. An
    // empty argument, trailing characters or an out-of-range value leave the field unchanged and
    // set the error answer instead.
    auto count = [&](int& field) {
        char* end = nullptr;
        const long n = std::strtol(argument.c_str(), &end, 10);
        if (argument.empty() || *end || n < 0 || n > 1000000) {
            answer = "error: count expected";
            return;
        }
        field = static_cast<int>(n);
    };
    supply.withTms320([&](Tms320Target& tms) {
        if (what == "state") {
            answer = std::string(Tms320Target::modeName(tms.mode)) + " firmware=\"" + tms.firmwareName() +
                     "\" boot=\"" + tms.bootFirmwareName() + "\" packets=" + std::to_string(tms.packets) +
                     " erases=" + std::to_string(tms.erases);
        } else if (what == "boot" || what == "run") {
            tms.restart(what == "boot");
        } else if (what == "dump") {
            FILE* file = argument.empty() ? nullptr : std::fopen(argument.c_str(), "wb");
            if (!file) {
                answer = "error: cannot write \"" + argument + "\"";
                return;
            }
            std::vector<uint8_t> bytes;
            // Each 16-bit flash word becomes two bytes, low byte first, so the file is twice the
            // word count long.
            bytes.reserve(tms.flash.size() * 2);
            for (uint16_t w : tms.flash) {
                bytes.push_back(static_cast<uint8_t>(w));
                bytes.push_back(static_cast<uint8_t>(w >> 8));
            }
            const bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            // The file is closed even when the write came up short, and either failure gives the
            // same error answer.
            if (std::fclose(file) != 0 || !good)
                answer = "error: cannot write \"" + argument + "\"";
        } else if (what == "drop-ack") {
            count(tms.faults.dropAcks);
        } else if (what == "refuse") {
            count(tms.faults.refusePackets);
        } else if (what == "wrong-echo") {
            count(tms.faults.wrongEchoes);
        } else {
            answer = "error: tms state|boot|run|dump FILE|drop-ack N|refuse N|wrong-echo N";
        }
    });
    return answer;
}

} // namespace telosim
