// The device list of a TELO_USB text, and the identity texts of the device types.

#include "usbxpress/UsbDevice.h"

#include "supply/SimulatedSupply.h"

#include <charconv>

namespace usbx
{
namespace
{

struct TypeIdentity {
    int type;
    const char* productId;
    const char* model;
};

// Type numbers with their product ID texts and model names; productIdForType and modelForType
// search it in order, and ttyFromEntry accepts only the types listed here.
constexpr TypeIdentity identities[] = {
    {16, "0010", "KV740"}, {17, "0011", "VQZ"}, {18, "0012", "CRIX"}, {21, "0015", "BZN"}, {22, "0016", "DRO4"},
};

std::string_view trim(std::string_view text)
{
    // Leading spaces and tabs and trailing spaces, tabs and newlines are removed.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

void addError(std::string* error, std::string_view entry, const char* why)
{
    if (!error)
        return;
    // Messages are joined with "; ", each quoting its entry, e.g. "tty:": no path; "x": expected
    // sim:... or tty:...
    if (!error->empty())
        *error += "; ";
    *error += '"';
    *error += entry;
    *error += "\": ";
    *error += why;
}

// tty:PATH[:TYPE[:SERIAL]]
std::shared_ptr<Device> ttyFromEntry(std::string_view rest, std::string_view entry, std::string* error)
{
    // Only the first two colons split: "/dev/ttyUSB0:18:AB:C" gives path "/dev/ttyUSB0", type 18
    // and serial "AB:C".
    std::string_view path = rest, typeText, serial;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        path = rest.substr(0, colon);
        typeText = rest.substr(colon + 1);
        if (const auto second = typeText.find(':'); second != std::string_view::npos) {
            serial = typeText.substr(second + 1);
            typeText = typeText.substr(0, second);
        }
    }
    if (path.empty()) {
        addError(error, entry, "no path");
        return nullptr;
    }
    // Without a type part the type is 16.
    int type = 16;
    if (!typeText.empty()) {
        const auto [end, ec] = std::from_chars(typeText.data(), typeText.data() + typeText.size(), type);
        // The whole text must be a decimal number found in the table: "18x" and "19" both fail.
        if (ec != std::errc() || end != typeText.data() + typeText.size() || productIdForType(type).empty()) {
            addError(error, entry, "unknown device type");
            return nullptr;
        }
    }
    return makeTtyDevice(std::string(path), type, std::string(serial));
}

} // namespace

std::string productIdForType(int deviceType)
{
    for (const auto& identity : identities) {
        if (identity.type == deviceType)
            return identity.productId;
    }
    return {};
}

const char* modelForType(int deviceType)
{
    for (const auto& identity : identities) {
        if (identity.type == deviceType)
            return identity.model;
    }
    // Types missing from the table give "UNKNOWN", where productIdForType gives an empty text.
    return "UNKNOWN";
}

std::vector<std::shared_ptr<Device>> devicesFromList(std::string_view text, std::string* error)
{
    std::vector<std::shared_ptr<Device>> list;
    while (!text.empty()) {
        const auto end = text.find(';');
        const std::string_view entry = trim(text.substr(0, end));
        // The entry is cut at the first ';' and the rest is parsed next; empty entries, as between
        // ";;", are skipped.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (entry.empty())
            continue;
        // A bad entry adds an error and is skipped while parsing goes on, so the list holds every
        // valid entry and error gathers the others.
        if (entry.starts_with("sim:")) {
            if (auto options = telosim::SupplyOptions::parse(entry.substr(4)))
                list.push_back(makeSimulatedDevice(*options));
            else
                addError(error, entry, "expected sim:TYPE:CHANNELS[:SERIAL]");
        } else if (entry.starts_with("tty:")) {
            if (auto device = ttyFromEntry(entry.substr(4), entry, error))
                list.push_back(std::move(device));
        } else {
            addError(error, entry, "expected sim:... or tty:...");
        }
    }
    return list;
}

} // namespace usbx
