#include "psconfig/ModuleFileIo.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/ProgramState.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelRecords.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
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

using XString = std::basic_string<XMLCh>;

// Names and numbers are ASCII; paths and messages may be UTF-8.
XString toXml(const char* text)
{
    XString result;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t code = *p++;
        int more = 0;
        if (code >= 0xF0 && code < 0xF8)
            code &= 0x07, more = 3;
        else if (code >= 0xE0)
            code &= 0x0F, more = 2;
        else if (code >= 0xC0)
            code &= 0x1F, more = 1;
        else if (code >= 0x80)
            code = 0xFFFD;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            code = (code << 6) | (*p++ & 0x3F);
        if (more > 0 || code > 0x10FFFF)
            code = 0xFFFD;
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<XMLCh>(0xD800 + (code >> 10)));
            result.push_back(static_cast<XMLCh>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<XMLCh>(code));
        }
    }
    return result;
}

std::string toUtf8(const XMLCh* text)
{
    std::string result;
    if (!text)
        return result;
    while (*text) {
        uint32_t code = *text++;
        if (code >= 0xD800 && code < 0xDC00 && *text >= 0xDC00 && *text < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (*text++ - 0xDC00);
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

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

// The parser asks for nothing outside the document; should it ever, it gets nothing.
class NoResources : public DOMLSResourceResolver
{
public:
    DOMLSInput* resolveResource(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*) override
    {
        return nullptr;
    }
};
NoResources noResources;

// True when the prolog of an 8-bit encoded document declares a document type. Such a file is
// refused before the parser sees it, with words the operator understands; the parser's own
// refusal stays as the backstop (for other encodings, say).
bool declaresDoctype(const std::string& bytes)
{
    size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (bytes.compare(i, 4, "<!--") == 0) {
            const size_t end = bytes.find("-->", i + 4);
            if (end == std::string::npos)
                return false;
            i = end + 3;
        } else if (bytes.compare(i, 2, "<?") == 0) {
            const size_t end = bytes.find("?>", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
        } else {
            return bytes.compare(i, 9, "<!DOCTYPE") == 0;
        }
    }
    return false;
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

// ---- error handler

bool CDOMErrorHandler::handleError(const DOMError& error)
{
    const DOMLocator* location = error.getLocation();
    const std::string uri = location ? toUtf8(location->getURI()) : std::string();
    const int line = location ? static_cast<int>(location->getLineNumber()) : 0;
    const int column = location ? static_cast<int>(location->getColumnNumber()) : 0;
    const std::string message = toUtf8(error.getMessage());
    const bool warning = error.getSeverity() == DOMError::DOM_SEVERITY_WARNING;
    logMessage(warning ? LOG_WARNING : LOG_ERROR, "Configuration File: \"%s\" Line %d Column %d: \"%s\"\n", uri.c_str(),
               line, column, message.c_str());
    if (!warning && errors++ == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Line %d Column %d: ", line, column);
        firstError = text + message;
    }
    return true; // go on, so that every error reaches the log
}

void CDOMErrorHandler::reset()
{
    errors = 0;
    firstError.clear();
}

// ---- document

MODULE_FILE_IO::MODULE_FILE_IO() = default;

MODULE_FILE_IO::~MODULE_FILE_IO()
{
    close();
}

bool MODULE_FILE_IO::startLibrary()
{
    if (libraryStarted)
        return true;
    try {
        XMLPlatformUtils::Initialize();
    } catch (const XMLException& e) {
        const std::string message = toUtf8(e.getMessage());
        logMessage(LOG_ERROR, "Configuration File: \"%s\"\n", message.c_str());
        errorText = "The XML library could not be started: " + message;
        return false;
    }
    libraryStarted = true;
    implementation = DOMImplementationRegistry::getDOMImplementation(toXml("LS").c_str());
    if (!implementation) {
        errorText = "The XML library offers no DOM implementation.";
        return false;
    }
    return true;
}

bool MODULE_FILE_IO::open(const char* path)
{
    close();
    errorText.clear();
    if (!startLibrary())
        return false;

    parser = implementation->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
    DOMConfiguration* config = parser->getDomConfig();
    config->setParameter(XMLUni::fgDOMValidateIfSchema, true);
    config->setParameter(XMLUni::fgDOMDatatypeNormalization, true);
    config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&errorHandler));
    // Nothing the document names is loaded: no DTD, no entity, no schema, no network.
    config->setParameter(XMLUni::fgDOMDisallowDoctype, true);
    config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    config->setParameter(XMLUni::fgXercesSchema, false);
    config->setParameter(XMLUni::fgXercesLoadSchema, false);
    config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    config->setParameter(XMLUni::fgDOMResourceResolver, static_cast<DOMLSResourceResolver*>(&noResources));

    openedPath.clear();
    if (!path || !*path) {
        document = implementation->createDocument(nullptr, toXml(rootName).c_str(), nullptr);
        documentOwned = true;
        return true;
    }
    openedPath = path;
    return parseFile(path);
}

bool MODULE_FILE_IO::parseFile(const std::string& path)
{
    // The file is read here, so that its name is a file name and never a URL for the parser.
    constexpr off_t largest = 64 << 20;
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {
    };
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest) {
        const int error = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        logMessage(LOG_WARNING, "Configuration File: File '%s' does not exist", path.c_str());
        if (error)
            errorText = std::string("The file cannot be opened: ") + std::strerror(error);
        else if (S_ISREG(st.st_mode))
            errorText = "The file is too large for a configuration file.";
        else
            errorText = "This is not a file.";
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const int readError = errno;
    ::close(fd);
    if (got != bytes.size()) {
        errorText = std::string("The file cannot be read: ") + std::strerror(readError);
        logMessage(LOG_ERROR, "Configuration File: Error during parsing: '%s'", path.c_str());
        return false;
    }

    logMessage(LOG_INFO, "Configuration File: Parsing File '%s'", path.c_str());
    if (declaresDoctype(bytes)) {
        errorText = "The file declares a DOCTYPE. Configuration files have none: it is refused, and nothing it "
                    "names (a DTD, an entity) is loaded.";
        logMessage(LOG_ERROR, "Configuration File: Error during parsing: '%s'", path.c_str());
        logMessage(LOG_ERROR, "Configuration File: %s", errorText.c_str());
        return false;
    }
    errorHandler.reset();
    const XString systemId = toXml(path.c_str());
    try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.c_str(), false);
        Wrapper4InputSource input(&source, false);
        document = parser->parse(&input);
    } catch (const XMLException& e) {
        const std::string message = toUtf8(e.getMessage());
        logMessage(LOG_ERROR, "Configuration File: Error during parsing: '%s'", path.c_str());
        logMessage(LOG_ERROR, "Configuration File: Exception message is: %s", message.c_str());
        errorText = message;
        document = nullptr;
        return false;
    } catch (const DOMException& e) {
        logMessage(LOG_ERROR, "Configuration File: Error during parsing: '%s'", path.c_str());
        logMessage(LOG_ERROR, "Configuration File: DOMException code is: 0x%X", static_cast<unsigned>(e.code));
        if (e.getMessage())
            logMessage(LOG_ERROR, "Configuration File: Message is: %s", toUtf8(e.getMessage()).c_str());
        errorText = e.getMessage() ? toUtf8(e.getMessage()) : "DOM exception";
        document = nullptr;
        return false;
    } catch (...) {
        logMessage(LOG_ERROR, "Configuration File: Unexpected exception during parsing: '%s'", path.c_str());
        errorText = "Unexpected exception during parsing.";
        document = nullptr;
        return false;
    }
    if (errorHandler.errors > 0 || !document) {
        errorText = errorHandler.firstError.empty() ? "The file does not parse." : errorHandler.firstError;
        return false;
    }
    const DOMElement* root = document->getDocumentElement();
    if (!root || toUtf8(root->getTagName()) != rootName) {
        errorText =
            std::string("The file is no power supply configuration (its root element is not \"") + rootName + "\").";
        logMessage(LOG_ERROR, "Configuration File: %s", errorText.c_str());
        return false;
    }
    return true;
}

void MODULE_FILE_IO::close()
{
    // A parsed document belongs to the parser and goes with it.
    if (document && documentOwned)
        document->release();
    document = nullptr;
    documentOwned = false;
    if (parser)
        parser->release();
    parser = nullptr;
    if (libraryStarted) {
        implementation = nullptr;
        XMLPlatformUtils::Terminate();
        libraryStarted = false;
    }
}

bool MODULE_FILE_IO::save(const char* path)
{
    const std::string target = !openedPath.empty() ? openedPath : path ? path : "";
    errorText.clear();
    if (!document || target.empty()) {
        errorText = "There is nothing to save or no file name.";
        return false;
    }
    // The serialiser writes into memory; the file is then written and checked here, so that
    // every write error (a full disk included) is seen before the old file is replaced.
    std::string bytes;
    DOMLSSerializer* writer = nullptr;
    DOMLSOutput* output = nullptr;
    bool written = false;
    try {
        MemBufFormatTarget memory(64 * 1024);
        writer = implementation->createLSSerializer();
        writer->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        output = implementation->createLSOutput();
        output->setByteStream(&memory);
        output->setEncoding(toXml("UTF-8").c_str());
        written = writer->write(document, output);
        bytes.assign(reinterpret_cast<const char*>(memory.getRawBuffer()), memory.getLen());
    } catch (...) {
        written = false;
    }
    if (output)
        output->release();
    if (writer)
        writer->release();
    if (!written) {
        errorText = "The document could not be serialised.";
        return false;
    }
    return writeFileAtomically(target, bytes);
}

bool MODULE_FILE_IO::writeFileAtomically(const std::string& path, const std::string& bytes)
{
    // A link is followed: the file it names is replaced and the link stays.
    std::string target = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

    auto fail = [&](const char* what, int error) {
        errorText = std::string(what) + ": " + std::strerror(error);
        logMessage(LOG_ERROR, "Configuration File: '%s': %s", path.c_str(), errorText.c_str());
        return false;
    };

    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return fail("No file can be created in its folder", errno);

    // The new file gets the old one's permissions, or those of any new file.
    struct stat old {
    };
    mode_t mode;
    if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!error && fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temporary.c_str());
        return fail("The file could not be written", error);
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

// ---- tree helpers

DOMElement* MODULE_FILE_IO::findElement(const DOMNode* node, const char* path) const
{
    if (!node)
        return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE)
        node = static_cast<const DOMDocument*>(node)->getDocumentElement();
    const std::string text = path;
    size_t start = 0;
    while (node && start <= text.size()) {
        const size_t dot = text.find('.', start);
        const std::string name = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const XString xname = toXml(name.c_str());
        const DOMNode* found = nullptr;
        for (const DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
            if (child->getNodeType() == DOMNode::ELEMENT_NODE &&
                XMLString::equals(child->getNodeName(), xname.c_str())) {
                found = child;
                break;
            }
        }
        node = found;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return node ? const_cast<DOMElement*>(static_cast<const DOMElement*>(node)) : nullptr;
}

DOMElement* MODULE_FILE_IO::getOrCreateElement(DOMNode* node, const char* path)
{
    if (!node || !document)
        return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE)
        node = static_cast<DOMDocument*>(node)->getDocumentElement();
    const std::string text = path;
    size_t start = 0;
    while (node) {
        const size_t dot = text.find('.', start);
        const std::string name = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        DOMNode* next = findElement(node, name.c_str());
        if (!next)
            next = node->appendChild(document->createElement(toXml(name.c_str()).c_str()));
        node = next;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return static_cast<DOMElement*>(node);
}

void MODULE_FILE_IO::setAttributeText(DOMElement* element, const char* name, const char* text)
{
    element->setAttribute(toXml(name).c_str(), toXml(text).c_str());
}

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

bool MODULE_FILE_IO::getAttributeText(const DOMElement* element, const char* name, std::string& text)
{
    const DOMAttr* attribute = element ? element->getAttributeNode(toXml(name).c_str()) : nullptr;
    if (!attribute)
        return false;
    text = toUtf8(attribute->getValue());
    return true;
}

void MODULE_FILE_IO::reportBadValue(const DOMElement* element, const char* name, const char* what,
                                    const std::string& text, const std::string& reason)
{
    const std::string branch = toUtf8(element->getTagName());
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
            toUtf8(static_cast<const DOMElement*>(parent)->getTagName()) == "Output")
            break;
        const std::string name = toUtf8(static_cast<const DOMElement*>(node)->getTagName());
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
    if (!document || n < 0 || n >= channelCount)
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
    DOMElement* channel = getOrCreateElement(document, path);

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
    const std::string branch = toUtf8(element->getTagName());
    logMessage(LOG_WARNING, "Configuration File: Branch \"%s\" Attribut \"%s\": %s", branch.c_str(), name, what);
    ++io.badValues;
    std::string text;
    MODULE_FILE_IO::getAttributeText(element, name, text);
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
    if (!document) {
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
    const DOMElement* channel = findElement(document, path);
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
