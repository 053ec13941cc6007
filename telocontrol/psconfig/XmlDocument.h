#pragma once
// The XML side of the configuration file: the XML library's start and end, the parser set up
// so that it loads nothing a document names (no DTD, no external entity, no schema, no network)
// and refuses any DOCTYPE, the file read by the program itself and parsed from memory, the
// serialiser, and the tree helpers the field mapping (ModuleFileIo.h) works with.

#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class DOMImplementation;
class DOMLSParser;
class DOMNode;
XERCES_CPP_NAMESPACE_END

// Counts the parser's errors and writes every report to the debug log with its location.
class CDOMErrorHandler : public XERCES_CPP_NAMESPACE::DOMErrorHandler
{
public:
    bool handleError(const XERCES_CPP_NAMESPACE::DOMError& error) override;
    void reset();

    int errors = 0;
    // The first error as "Line L Column C: message", for the operator.
    std::string firstError;
};

class CXmlDocument
{
public:
    CXmlDocument() = default;
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // A new document holding only the root element.
    bool create(const char* rootName);
    // Reads and parses the file; false when it cannot be read, does not parse, declares a
    // DOCTYPE or has another root element (errorText says why).
    bool parseFile(const std::string& path, const char* rootName);
    // The document as UTF-8 text, pretty printed; false when it could not be serialised.
    bool serialize(std::string& bytes);
    // Releases the document, the parser and the XML library.
    void close();

    XERCES_CPP_NAMESPACE::DOMDocument* document() const { return doc; }
    // Why the last create or parseFile failed, for the operator.
    std::string errorText;

private:
    bool startLibrary();
    void createParser();

    XERCES_CPP_NAMESPACE::DOMImplementation* implementation = nullptr;
    XERCES_CPP_NAMESPACE::DOMLSParser* parser = nullptr;
    XERCES_CPP_NAMESPACE::DOMDocument* doc = nullptr;
    bool documentOwned = false; // created by us, not by the parser
    bool libraryStarted = false;
    CDOMErrorHandler errorHandler;
};

// Tree helpers. A path is one name or two joined by a dot ("Output.U3"); the first element of
// that name in document order is taken at each step. On the document, a path starts among the
// root element's children.
XERCES_CPP_NAMESPACE::DOMElement* findElement(const XERCES_CPP_NAMESPACE::DOMNode* node, const char* path);
XERCES_CPP_NAMESPACE::DOMElement* getOrCreateElement(XERCES_CPP_NAMESPACE::DOMNode* node, const char* path);
void setAttributeText(XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, const char* text);
// True when the attribute exists (its text in UTF-8).
bool getAttributeText(const XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, std::string& text);
// An element's name in UTF-8.
std::string elementName(const XERCES_CPP_NAMESPACE::DOMElement* element);
