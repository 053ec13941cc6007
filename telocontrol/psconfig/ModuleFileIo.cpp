#include "psconfig/ModuleFileIo.h"

#include "base/AtomicFile.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/ProgramState.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelRecords.h"

#include <xercesc/dom/DOM.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

using namespace XERCES_CPP_NAMESPACE;

MODULE_FILE_IO moduleFileIo;

namespace
{
// The file name and read options start empty and are kept between uses after that.
void resetFileIo()
{
    moduleFileIo.close();
    moduleFileIo.filePath.clear();
    moduleFileIo.readOutputUserData = false;
    moduleFileIo.readOutputConfigurationData = false;
    moduleFileIo.readOutputCalibrationData = false;
    moduleFileIo.fileChannel = 0;
}
const bool registered = addProgramStateReset(FLOOR_SUBSYSTEMS, resetFileIo);
} // namespace

namespace
{

// The file's numbers are C-locale text whatever locale the program runs in (a window program
// takes the operator's, where "1,5" would be written for 1.5).
class CNumbers
{
public:
    CNumbers()
    {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        previous = uselocale(cLocale);
    }
    ~CNumbers() { uselocale(previous); }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t previous;
};

bool onlySpaceLeft(const char* end)
{
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    return *end == '\0';
}

// The table's rows that the file carries on the connected device type, of one element, in
// the table's order (which is the file's).
template <typename Action> void forFileFields(const char* element, Action action)
{
    size_t count = 0;
    const ChannelField* fields = channelFields(count);
    for (size_t i = 0; i < count; ++i) {
        const ChannelField& f = fields[i];
        if (fieldInFile(f) && fieldOnDevice(f, deviceType) && std::strcmp(f.element, element) == 0)
            action(f);
    }
}

} // namespace

// ---- document

MODULE_FILE_IO::MODULE_FILE_IO() = default;

MODULE_FILE_IO::~MODULE_FILE_IO()
{
    close();
}

bool MODULE_FILE_IO::open(const char* path)
{
    close();
    errorText.clear();
    openedPath.clear();
    bool good;
    if (!path || !*path) {
        good = xml.create(rootName);
    } else {
        openedPath = path;
        good = xml.parseFile(path, rootName);
    }
    errorText = xml.errorText;
    return good;
}

void MODULE_FILE_IO::close()
{
    xml.close();
}

bool MODULE_FILE_IO::save(const char* path)
{
    const std::string target = !openedPath.empty() ? openedPath : path ? path : "";
    errorText.clear();
    if (!xml.document() || target.empty()) {
        errorText = "There is nothing to save or no file name.";
        return false;
    }
    // The serialiser writes into memory; the file is then written and checked here, so that
    // every write error (a full disk included) is seen before the old file is replaced.
    std::string bytes;
    if (!xml.serialize(bytes)) {
        errorText = "The document could not be serialised.";
        return false;
    }
    auto fail = [&](const char* what, int error) {
        errorText = std::string(what) + ": " + std::strerror(error);
        logMessage(LOG_ERROR, "Configuration File: '%s': %s", target.c_str(), errorText.c_str());
        return false;
    };
    AtomicFile file;
    if (!file.open(target))
        return fail("No file can be created in its folder", file.error());
    if (!file.write(bytes.data(), bytes.size()) || !file.commit())
        return fail("The file could not be written", file.error());
    return true;
}

// ---- attributes as numbers

void MODULE_FILE_IO::setAttributeInt(DOMElement* element, const char* name, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    setAttributeText(element, name, text);
}

void MODULE_FILE_IO::setAttributeUInt(DOMElement* element, const char* name, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    setAttributeText(element, name, text);
}

void MODULE_FILE_IO::setAttributeReal(DOMElement* element, const char* name, double value)
{
    CNumbers numbers;
    char text[64];
    std::snprintf(text, sizeof text, "%.20G", value);
    setAttributeText(element, name, text);
}

void MODULE_FILE_IO::reportBadValue(const DOMElement* element, const char* name, const char* what,
                                    const std::string& text, const std::string& reason)
{
    const std::string branch = elementName(element);
    logMessage(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": %s", branch.c_str(), name, what);
    ++badValues;
    noteLeftOut(element, name, text, reason);
}

namespace
{
// "Calibration/calUMod": the element's path below the channel's element (the child of "Output").
std::string pathBelowChannel(const DOMElement* element)
{
    std::string path;
    for (const DOMNode* node = element; node && node->getNodeType() == DOMNode::ELEMENT_NODE;
         node = node->getParentNode()) {
        const DOMNode* parent = node->getParentNode();
        if (!parent || parent->getNodeType() != DOMNode::ELEMENT_NODE ||
            elementName(static_cast<const DOMElement*>(parent)) == "Output")
            break;
        const std::string name = elementName(static_cast<const DOMElement*>(node));
        path = path.empty() ? name : name + "/" + path;
    }
    return path;
}
} // namespace

void MODULE_FILE_IO::noteLeftOut(const DOMElement* element, const char* name, const std::string& text,
                                 const std::string& reason)
{
    const std::string path = element ? pathBelowChannel(element) : std::string();
    const std::string attribute = name ? name : "";
    leftOut.push_back({path.empty() ? attribute : attribute.empty() ? path : path + " " + attribute, text, reason});
}

void MODULE_FILE_IO::noteRefused(const DOMElement* element, const char* name, int deviceChannel)
{
    ++refusedValues;
    std::string text;
    if (name)
        getAttributeText(element, name, text);
    // The setters leave the channel's result code; it is cleared after use, so that a setter that
    // failed without one is not given an older code.
    const uint32_t code = lastErrorCode();
    setLastErrorCode(0);
    char reason[96];
    if (code == ERROR_NO_REPLY)
        std::snprintf(reason, sizeof reason, "got no answer from U%d", deviceChannel);
    else if (code)
        std::snprintf(reason, sizeof reason, "was refused by U%d (result code 0x%X)", deviceChannel, code);
    else
        std::snprintf(reason, sizeof reason, "was not taken by U%d", deviceChannel);
    noteLeftOut(element, name, text, reason);
}

bool MODULE_FILE_IO::getIntAttribute(const DOMElement* element, const char* name, long& value)
{
    std::string text;
    if (!getAttributeText(element, name, text))
        return false;
    CNumbers numbers;
    char* end = nullptr;
    errno = 0;
    const long scanned = std::strtol(text.c_str(), &end, 0);
    // A whole number, and nothing but blanks after it.
    if (end == text.c_str() || !onlySpaceLeft(end)) {
        reportBadValue(element, name, "bad integer value", text, "is not a whole number");
        return false;
    }
    if (errno == ERANGE || scanned < INT_MIN || scanned > INT_MAX) {
        reportBadValue(element, name, "bad integer value", text, "is out of range");
        return false;
    }
    value = scanned;
    return true;
}

bool MODULE_FILE_IO::getRealAttribute(const DOMElement* element, const char* name, double& value)
{
    std::string text;
    if (!getAttributeText(element, name, text))
        return false;
    CNumbers numbers;
    char* end = nullptr;
    const double scanned = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || std::isnan(scanned) || !onlySpaceLeft(end)) {
        reportBadValue(element, name, "bad double value", text, "is not a number");
        return false;
    }
    value = scanned;
    return true;
}

// ---- writing a channel

bool MODULE_FILE_IO::writeOutputConfiguration(int n)
{
    if (!xml.document() || n < 0 || n >= channelCount)
        return false;
    YKR& ch = channelTable.channel[n];
    if (!ch.present())
        return false;
    // What goes into the file comes from the channel now; a failed read would put guesses there.
    if (ch.MODULE_SYSTEM_CONFIG::read() != READ_OK || ch.MODULE_USER_CONFIG::read() != READ_OK) {
        logMessage(LOG_ERROR, "Configuration File: the configuration of channel U%d could not be read", n);
        return false;
    }

    char path[32];
    std::snprintf(path, sizeof path, "Output.U%d", n);
    DOMElement* channel = getOrCreateElement(xml.document(), path);

    // The name field is raw bytes; the file takes printable ASCII of it.
    char version[64];
    ch.versionText(version, sizeof version);
    for (char* c = version; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E)
            *c = '?';
    setAttributeText(channel, "firmwareVersion", version);

    for (const char* name : {"Calibration", "Configuration", "User"}) {
        DOMElement* element = getOrCreateElement(channel, name);
        forFileFields(name, [&](const ChannelField& f) {
            DOMElement* target = f.child ? getOrCreateElement(element, f.child) : element;
            const uint32_t raw = channelFieldRaw(ch, f);
            switch (f.kind) {
            case FieldKind::Scaled:
            case FieldKind::Float32: setAttributeReal(target, f.attribute, channelFieldValue(ch, f)); break;
            case FieldKind::Unsigned32: setAttributeUInt(target, f.attribute, raw); break;
            default: setAttributeInt(target, f.attribute, static_cast<int>(channelFieldValue(ch, f))); break;
            }
        });
    }
    return true;
}

// ---- reading a channel

namespace
{

// Keeps a value read from the file within what its field holds; false (reported) otherwise.
bool inRange(MODULE_FILE_IO& io, const DOMElement* element, const char* name, long value, long low, long high)
{
    if (value >= low && value <= high)
        return true;
    char what[96];
    std::snprintf(what, sizeof what, "value %ld out of range (%ld ... %ld)", value, low, high);
    const std::string branch = elementName(element);
    logMessage(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": %s", branch.c_str(), name, what);
    ++io.badValues;
    std::string text;
    getAttributeText(element, name, text);
    std::snprintf(what, sizeof what, "is out of range (%ld ... %ld)", low, high);
    io.noteLeftOut(element, name, text, what);
    return false;
}

// What a field's width holds: a file value within it goes to the channel, which decides.
void widthRange(const ChannelField& f, long& low, long& high)
{
    switch (f.kind) {
    case FieldKind::Signed16:
    case FieldKind::Scaled: low = -32768, high = 32767; break;
    case FieldKind::Exponent: low = -128, high = 127; break;
    case FieldKind::Bits: low = 0, high = static_cast<long>(f.maximum); break;
    default: low = 0, high = 65535; break;
    }
}

} // namespace

bool MODULE_FILE_IO::readOutputConfiguration(int a, int i)
{
    refusedValues = badValues = missingElements = 0;
    leftOut.clear();
    failure.clear();
    logMessage(LOG_INFO, "MODULE_FILE_IO::readOutputConfiguration: configOutputNumber U%d -> realOutputNumber U%d", a,
               i);
    if (!xml.document()) {
        failure = "no configuration file is open";
        return false;
    }
    if (i < 0 || i >= channelCount || !channelTable.channel[i].present()) {
        failure = "U" + std::to_string(i) + " is not present on the supply";
        return false;
    }
    YKR& ch = channelTable.channel[i];
    // The partly replaced words (exponents, flags, error actions) start from the channel's values.
    if (ch.MODULE_SYSTEM_CONFIG::read() != READ_OK || ch.MODULE_USER_CONFIG::read() != READ_OK) {
        logMessage(LOG_ERROR, "Configuration File: the configuration of channel U%d could not be read", i);
        failure = "the configuration of U" + std::to_string(i) + " could not be read from the supply";
        return false;
    }
    setLastErrorCode(0);

    char path[32];
    std::snprintf(path, sizeof path, "Output.U%d", a);
    const DOMElement* channel = findElement(xml.document(), path);
    if (!channel) {
        logMessage(LOG_ERROR, "Configuration file: Missing Node \"%s\"", path);
        ++missingElements;
        failure = "the file has no element U" + std::to_string(a);
        return false;
    }
    auto group = [&](const char* name, bool counted) -> const DOMElement* {
        const DOMElement* element = findElement(channel, name);
        if (!element) {
            logMessage(LOG_WARNING, "Configuration file: Missing Node \"%s.%s\"", path, name);
            missingElements += counted;
            // Looking in the other group first (a VQZ's factors) is no loss.
            if (counted)
                noteLeftOut(channel, name, "", "is not in the file");
        }
        return element;
    };
    auto set = [&](const ChannelField& f, uint32_t raw, const DOMElement* element) {
        if (!setChannelField(ch, f, raw))
            noteRefused(element, f.attribute, i);
    };
    // One attribute into its field: integers as read (within the field's range), physical values
    // converted with the channel's exponents as they stand at this moment.
    auto readValue = [&](const DOMElement* element, const ChannelField& f) {
        if (f.kind == FieldKind::Scaled) {
            double value = 0;
            if (getRealAttribute(element, f.attribute, value)) {
                const int raw = f.scale == FieldScale::Current ? ch.fromAmperes(value) : ch.fromVolts(value);
                set(f, static_cast<uint32_t>(raw), element);
            }
            return;
        }
        long value = 0, low = 0, high = 0;
        widthRange(f, low, high);
        if (getIntAttribute(element, f.attribute, value) && inRange(*this, element, f.attribute, value, low, high))
            set(f, static_cast<uint32_t>(value), element);
    };
    // The fields of one element (its own attributes and those of its children that are whole
    // fields); the named parts of words and the exponents are read apart.
    auto readFields = [&](const DOMElement* element, const char* name) {
        forFileFields(name, [&](const ChannelField& f) {
            if ((f.access & FIELD_REFERENCE) || f.kind == FieldKind::Bits || f.kind == FieldKind::Exponent ||
                f.kind == FieldKind::Float32)
                return;
            const DOMElement* target = f.child ? findElement(element, f.child) : element;
            if (target)
                readValue(target, f);
        });
    };
    // Each word of named parts (a "Flags" or "ErrorAction" child): start from the channel's word,
    // replace the parts present and send the word.
    auto readWords = [&](const DOMElement* element, const char* name) {
        const ChannelField* first = nullptr;
        uint32_t word = 0;
        const DOMElement* child = nullptr;
        auto send = [&] {
            if (first && !first->setter(ch, word))
                noteRefused(child, nullptr, i);
            first = nullptr;
        };
        forFileFields(name, [&](const ChannelField& f) {
            if (f.kind != FieldKind::Bits)
                return;
            if (first && (first->offset != f.offset || first->group != f.group))
                send();
            const DOMElement* found = findElement(element, f.child);
            if (!found)
                return;
            child = found;
            if (!first) {
                first = &f;
                const ChannelField* whole = channelFieldAt(f.group, f.offset);
                word = whole ? channelFieldRaw(ch, *whole) : 0;
            }
            long value = 0;
            if (getIntAttribute(found, f.attribute, value) &&
                inRange(*this, found, f.attribute, value, static_cast<long>(f.minimum), static_cast<long>(f.maximum))) {
                const uint32_t mask = static_cast<uint32_t>(f.maximum) << f.shift;
                word = (word & ~mask) | (static_cast<uint32_t>(value) << f.shift);
            }
        });
        send();
    };

    // The scaling factors of a VQZ; they also give the record its exponents.
    if (readOutputConfigurationData && deviceType == DEVICE_VQZ) {
        std::vector<const DOMElement*> places;
        for (const char* name : {"User", "Configuration"})
            if (const DOMElement* element = group(name, false))
                places.push_back(element);
        forFileFields("Configuration", [&](const ChannelField& f) {
            if (f.kind != FieldKind::Float32)
                return;
            double value = 0;
            const DOMElement* from = nullptr; // where the value taken stands
            for (const DOMElement* element : places)
                if (getRealAttribute(element, f.attribute, value))
                    from = element;
            if (!from)
                return;
            const float factor = static_cast<float>(value);
            uint32_t bits;
            std::memcpy(&bits, &factor, sizeof bits);
            if (!setChannelField(ch, f, bits)) {
                noteRefused(from, f.attribute, i);
                return;
            }
            // Only a positive normal factor has an exponent to give.
            if (!std::isnormal(factor) || factor <= 0)
                return;
            const int biased = static_cast<int>((bits >> 23) & 0xFF);
            if (f.scale == FieldScale::Voltage)
                ch.systemData().voltageExponent = static_cast<int8_t>(biased - 137);
            else
                ch.systemData().currentExponent = static_cast<int8_t>(biased - 138);
        });
    }

    if (readOutputCalibrationData) {
        if (const DOMElement* calibration = group("Calibration", true)) {
            // The exponents go first, so that every physical value after them is converted
            // with the channel's new scaling; the pair is sent as one word.
            const ChannelField* exponents[2] = {};
            int word[2] = {ch.systemData().voltageExponent, ch.systemData().currentExponent};
            forFileFields("Calibration", [&](const ChannelField& f) {
                if (f.kind != FieldKind::Exponent)
                    return;
                const int k = f.offset == offsetof(MODULE_SYSTEM_CONFIG_DATA, voltageExponent) ? 0 : 1;
                exponents[k] = &f;
                long value = 0;
                if (getIntAttribute(calibration, f.attribute, value) &&
                    inRange(*this, calibration, f.attribute, value, static_cast<long>(f.minimum),
                            static_cast<long>(f.maximum)))
                    word[k] = static_cast<int>(value);
            });
            if (exponents[0] && !ch.exponent(static_cast<uint16_t>((word[0] & 0xFF) | ((word[1] & 0xFF) << 8))))
                noteRefused(calibration, "voltageExponent and currentExponent", i);
            readFields(calibration, "Calibration");
        }
    }

    if (readOutputConfigurationData) {
        if (const DOMElement* configuration = group("Configuration", true)) {
            readFields(configuration, "Configuration");
            readWords(configuration, "Configuration");
        }
    }

    if (readOutputUserData) {
        const DOMElement* user = group("User", true);
        if (!user)
            return true;
        readFields(user, "User");
        readWords(user, "User");
    }
    return true;
}
