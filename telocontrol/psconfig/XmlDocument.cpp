/*
 * Wraps the Xerces-C DOM for reading and writing configuration files. A CXmlDocument starts the
 * library in create or parseFile and ends it in close. close also runs on destruction and at the
 * start of every create or parseFile, so one object holds at most one document. parseFile reads
 * the file itself, refuses a DOCTYPE in the prolog, and parses the bytes from memory with a parser
 * set to load nothing external. Parse errors go through CDOMErrorHandler to the log, and the first
 * one goes to errorText. The free helpers convert between UTF-8 and UTF-16, walk or build dotted
 * element paths, and read or write attributes.
 */
#include "psconfig/XmlDocument.h"

#include "base/DebugLog.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace XERCES_CPP_NAMESPACE;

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
        // The lead byte sets the number of continuation bytes: F0–F7 takes three, E0 and up two,
        // C0 and up one. A stray continuation byte 80–BF becomes U+FFFD. Example: C3 A9 gives
        // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        if (code >= 0xF0 && code < 0xF8)
            code &= 0x07, more = 3;
        else if (code >= 0xE0)
            code &= 0x0F, more = 2;
        else if (code >= 0xC0)
            code &= 0x1F, more = 1;
        else if (code >= 0x80)
            code = 0xFFFD;
        // Only bytes of the form 10xxxxxx are consumed. A different byte stops the loop and is
        // read again as the next character, and the short sequence becomes U+FFFD at the test
        // below.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            code = (code << 6) | (*p++ & 0x3F);
        if (more > 0 || code > 0x10FFFF)
            code = 0xFFFD;
        // Code points above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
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
        // A high surrogate followed by a low one is joined back into one code point, the reverse
        // of toXml. A surrogate without a partner is encoded on its own as three bytes.
        if (code >= 0xD800 && code < 0xDC00 && *text >= 0xDC00 && *text < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (*text++ - 0xDC00);
        // Uses one to four bytes by size; for example, 0xE9 becomes 0xC3 (0xC0 | 3) and then 0xA9
        // (0x80 | 0x29).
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

// The parser asks for nothing outside the document; should it ever, it gets nothing.
class NoResources : public DOMLSResourceResolver
{
public:
    DOMLSInput* resolveResource(const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*, const XMLCh*) override
    {
        return nullptr;
    }
};
// One file-scope resolver shared by every parser, so the pointer handed to setParameter stays
// valid for as long as any parser exists.
NoResources noResources;

// True when the prolog of an 8-bit encoded document declares a document type. Such a file is
// refused before the parser sees it, with words the operator understands; the parser's own
// refusal stays as the backstop (for other encodings, say).
bool declaresDoctype(const std::string& bytes)
{
    // A leading UTF-8 byte order mark is skipped. Whitespace, comments and processing
    // instructions, the XML declaration among them, are then passed over until other markup
    // decides the result.
    size_t i = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (bytes.compare(i, 4, "<!--") == 0) {
            const size_t end = bytes.find("-->", i + 4);
            // An unclosed comment or instruction gives false and leaves the file to the parser.
            if (end == std::string::npos)
                return false;
            i = end + 3;
        } else if (bytes.compare(i, 2, "<?") == 0) {
            const size_t end = bytes.find("?>", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
        } else {
            // Example: an XML declaration, a newline, then "<!DOCTYPE x>" returns true, while a
            // file starting with "<Root>" returns false.
            return bytes.compare(i, 9, "<!DOCTYPE") == 0;
        }
    }
    return false;
}

} // namespace

// ---- error handler

bool CDOMErrorHandler::handleError(const DOMError& error)
{
    const DOMLocator* location = error.getLocation();
    // Without a location the URI is empty and the line and column are 0. The URI is the path that
    // parseFile passes as the system id.
    const std::string uri = location ? toUtf8(location->getURI()) : std::string();
    const int line = location ? static_cast<int>(location->getLineNumber()) : 0;
    const int column = location ? static_cast<int>(location->getColumnNumber()) : 0;
    const std::string message = toUtf8(error.getMessage());
    const bool warning = error.getSeverity() == DOMError::DOM_SEVERITY_WARNING;
    logMessage(warning ? LOG_WARNING : LOG_ERROR, "Configuration File: \"%s\" Line %d Column %d: \"%s\"\n", uri.c_str(),
               line, column, message.c_str());
    // Warnings are logged but never counted, because && stops before errors++. Only the first real
    // error is kept for the operator.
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

CXmlDocument::~CXmlDocument()
{
    close();
}

bool CXmlDocument::startLibrary()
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
    // Marked as started before the DOM lookup, so close still calls Terminate when the lookup
    // fails.
    libraryStarted = true;
    // "LS" requests an implementation with the load and save features that createLSParser and
    // createLSSerializer need.
    implementation = DOMImplementationRegistry::getDOMImplementation(toXml("LS").c_str());
    if (!implementation) {
        errorText = "The XML library offers no DOM implementation.";
        return false;
    }
    return true;
}

void CXmlDocument::createParser()
{
    // In synchronous mode, parse returns the finished document. The error handler is a member of
    // this object, so it lives longer than the parser, which close releases.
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
}

bool CXmlDocument::create(const char* rootName)
{
    // Drops any earlier document, parser and library start first, so the object can be used again.
    close();
    errorText.clear();
    if (!startLibrary())
        return false;
    doc = implementation->createDocument(nullptr, toXml(rootName).c_str(), nullptr);
    // This document is owned by this object, unlike a parsed one, so close releases it.
    documentOwned = true;
    return true;
}

bool CXmlDocument::parseFile(const std::string& path, const char* rootName)
{
    close();
    errorText.clear();
    if (!startLibrary())
        return false;
    // Creates a fresh parser for each parse, since close released the previous one.
    createParser();
    // The file is read here, so that its name is a file name and never a URL for the parser.
    constexpr off_t largest = 64 << 20;
    std::string bytes;
    // O_CLOEXEC keeps the descriptor from being inherited by a child process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {
    };
    // fstat on the open descriptor checks the same file that is then read; directories, devices
    // and pipes fail S_ISREG.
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
    // read may return fewer bytes than requested. The loop retries on EINTR and stops at end of
    // file or on error, so a file that shrank after fstat leaves got short.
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
    // A short read fails the whole call instead of parsing a truncated document.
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
    // Restarts the count for this parse, so errors from an earlier parse do not fail this one.
    errorHandler.reset();
    // The path given as system id is what the error handler later reports as the URI.
    const XString systemId = toXml(path.c_str());
    try {
        // false: the input source does not adopt the buffer, which stays owned by bytes until the
        // function returns.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.c_str(), false);
        // false: the wrapper must not take ownership of, and so delete, the source that lives on
        // the stack.
        Wrapper4InputSource input(&source, false);
        doc = parser->parse(&input);
    } catch (const XMLException& e) {
        const std::string message = toUtf8(e.getMessage());
        logMessage(LOG_ERROR, "Configuration File: Error during parsing: '%s'", path.c_str());
        logMessage(LOG_ERROR, "Configuration File: Exception message is: %s", message.c_str());
        errorText = message;
        doc = nullptr;
        return false;
    } catch (const DOMException& e) {
        logMessage(LOG_ERROR, "Configuration File: Error during parsing: '%s'", path.c_str());
        logMessage(LOG_ERROR, "Configuration File: DOMException code is: 0x%X", static_cast<unsigned>(e.code));
        if (e.getMessage())
            logMessage(LOG_ERROR, "Configuration File: Message is: %s", toUtf8(e.getMessage()).c_str());
        errorText = e.getMessage() ? toUtf8(e.getMessage()) : "DOM exception";
        doc = nullptr;
        return false;
    } catch (...) {
        logMessage(LOG_ERROR, "Configuration File: Unexpected exception during parsing: '%s'", path.c_str());
        errorText = "Unexpected exception during parsing.";
        doc = nullptr;
        return false;
    }
    // Errors reported through the handler fail the parse even when parse returned a document;
    // warnings do not.
    if (errorHandler.errors > 0 || !doc) {
        errorText = errorHandler.firstError.empty() ? "The file does not parse." : errorHandler.firstError;
        return false;
    }
    const DOMElement* root = doc->getDocumentElement();
    // The root tag must equal rootName exactly; a root named anything else gives the message
    // below.
    if (!root || toUtf8(root->getTagName()) != rootName) {
        errorText =
            std::string("The file is no power supply configuration (its root element is not \"") + rootName + "\").";
        logMessage(LOG_ERROR, "Configuration File: %s", errorText.c_str());
        return false;
    }
    return true;
}

void CXmlDocument::close()
{
    // A parsed document belongs to the parser and goes with it.
    if (doc && documentOwned)
        doc->release();
    doc = nullptr;
    documentOwned = false;
    // The parser is released before Terminate, as every library object must be.
    if (parser)
        parser->release();
    parser = nullptr;
    // Terminate pairs with the Initialize in startLibrary. implementation belongs to the library,
    // so it is cleared as well.
    if (libraryStarted) {
        implementation = nullptr;
        XMLPlatformUtils::Terminate();
        libraryStarted = false;
    }
}

bool CXmlDocument::serialize(std::string& bytes)
{
    // Needs both a document and a started library; after close both are null.
    if (!doc || !implementation)
        return false;
    DOMLSSerializer* writer = nullptr;
    DOMLSOutput* output = nullptr;
    bool written = false;
    try {
        // 64 KiB is only the initial capacity; the target grows as the output needs.
        MemBufFormatTarget memory(64 * 1024);
        writer = implementation->createLSSerializer();
        writer->getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        output = implementation->createLSOutput();
        output->setByteStream(&memory);
        output->setEncoding(toXml("UTF-8").c_str());
        written = writer->write(doc, output);
        bytes.assign(reinterpret_cast<const char*>(memory.getRawBuffer()), memory.getLen());
    } catch (...) {
        written = false;
    }
    // Released outside the try block, so an exception thrown inside it does not leak them.
    if (output)
        output->release();
    if (writer)
        writer->release();
    return written;
}

// ---- tree helpers

DOMElement* findElement(const DOMNode* node, const char* path)
{
    if (!node)
        return nullptr;
    // On the document node the walk starts at the root element, so paths name the root's children.
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE)
        node = static_cast<const DOMDocument*>(node)->getDocumentElement();
    const std::string text = path;
    size_t start = 0;
    // For "Output.U3", the first pass finds the first Output child element and the second finds
    // the first U3 under it. A missing name sets node to null and yields nullptr. An empty
    // segment, such as one after a trailing dot, matches nothing.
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
    // The const is cast away because callers receive an element they may modify.
    return node ? const_cast<DOMElement*>(static_cast<const DOMElement*>(node)) : nullptr;
}

DOMElement* getOrCreateElement(DOMNode* node, const char* path)
{
    if (!node)
        return nullptr;
    DOMDocument* document =
        node->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument*>(node) : node->getOwnerDocument();
    if (!document)
        return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE)
        node = document->getDocumentElement();
    const std::string text = path;
    size_t start = 0;
    while (node) {
        const size_t dot = text.find('.', start);
        const std::string name = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Each segment is looked up one level deep with findElement, so existing elements are
        // reused and missing ones are appended after the last child. Example: "Output.U3" under a
        // root with no Output creates Output and then U3 inside it.
        DOMNode* next = findElement(node, name.c_str());
        if (!next)
            next = node->appendChild(document->createElement(toXml(name.c_str()).c_str()));
        node = next;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Null when the document has no root element.
    return static_cast<DOMElement*>(node);
}

void setAttributeText(DOMElement* element, const char* name, const char* text)
{
    // Both name and value pass through toXml, so UTF-8 text keeps its characters.
    element->setAttribute(toXml(name).c_str(), toXml(text).c_str());
}

bool getAttributeText(const DOMElement* element, const char* name, std::string& text)
{
    // A null element counts as a missing attribute. getAttributeNode tells a missing attribute
    // apart from an empty one, which getAttribute cannot.
    const DOMAttr* attribute = element ? element->getAttributeNode(toXml(name).c_str()) : nullptr;
    if (!attribute)
        return false;
    text = toUtf8(attribute->getValue());
    return true;
}

std::string elementName(const DOMElement* element)
{
    return toUtf8(element->getTagName());
}
