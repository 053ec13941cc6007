#pragma once
// The power supply configuration file (".pscfg"): an XML document with root "PsConfig", one
// element "Output", and below it one element per channel ("U0" ... "U126") holding the
// channel's calibration, factory limits and user configuration. MODULE_FILE_IO writes present
// channels of the channel table into such a document and copies a file channel back onto a
// device channel, value by value through the channel record's parameter setters.
//
// The file comes from outside: it is parsed as XmlDocument.h says (nothing the document names is
// loaded, a DOCTYPE is refused). Saving replaces the file in one step (base/AtomicFile.h).

#include "psconfig/XmlDocument.h"

#include <cstdint>
#include <string>
#include <vector>

class MODULE_FILE_IO
{
public:
    MODULE_FILE_IO();
    ~MODULE_FILE_IO();
    MODULE_FILE_IO(const MODULE_FILE_IO&) = delete;
    MODULE_FILE_IO& operator=(const MODULE_FILE_IO&) = delete;

    // Without a path: a new document holding only the root element. With a path: parses that
    // file; false when it cannot be read, does not parse, names a DOCTYPE or has another root
    // (errorText says why). Nothing is read from a file that failed to open.
    bool open(const char* path = nullptr);
    // Writes the document to the path given to open or, when that was none, to this one. The
    // old file stays as it was unless the new one is complete on the disk.
    bool save(const char* path = nullptr);
    // Releases the document and the parser and the XML library.
    void close();
    bool isOpen() const { return xml.document() != nullptr; }

    // Re-reads channel n's configuration groups and writes them as element "Output.U<n>".
    // False for an empty slot or when the channel's configuration could not be read.
    bool writeOutputConfiguration(int channel);
    // Copies the groups chosen in the read options from file channel a to device channel i.
    // False when the device slot is empty, its configuration could not be read first, or the
    // file has no element for channel a. Refused and unreadable values are counted below and do
    // not stop the copy.
    bool readOutputConfiguration(int fileChannel, int deviceChannel);

    // Attributes as numbers: integers with "%d" / "%u", reals with "%.20G", in the C locale.
    static void setAttributeInt(XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, int value);
    static void setAttributeUInt(XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, unsigned value);
    static void setAttributeReal(XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, double value);
    // True when the attribute exists and scans ("%i": decimal, 0x hexadecimal, leading-0 octal;
    // "%lf" for reals); a text that does not scan is reported and counted as a bad value.
    bool getIntAttribute(const XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, long& value);
    bool getRealAttribute(const XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, double& value);

    XERCES_CPP_NAMESPACE::DOMDocument* xmlDocument() const { return xml.document(); }

    const char* rootName = "PsConfig";
    // The configuration file's path (the file name of the file dialogs).
    std::string filePath;

    // Read options (the read dialog's choices).
    bool readOutputUserData = false;
    bool readOutputConfigurationData = false;
    bool readOutputCalibrationData = false;
    int fileChannel = 0; // 0 "MATCHING", k >= 1 file channel k - 1

    // Why the last open or save failed, for the operator.
    std::string errorText;
    // What the last readOutputConfiguration could not copy: values the channel refused (or did
    // not take for lack of an answer), values that were unusable in the file, missing elements.
    int refusedValues = 0;
    int badValues = 0;
    int missingElements = 0;
    // The same for the operator, one entry a field left out: where it is below the channel's
    // element ("Calibration/calUMod offset", "User/ErrorAction", "Configuration"), the text the
    // file holds (empty when the field has none of its own) and why it was left out.
    struct LeftOut {
        std::string field;
        std::string text;
        std::string reason;
    };
    std::vector<LeftOut> leftOut;
    // Why the last readOutputConfiguration copied nothing (empty when it copied).
    std::string failure;
    // Adds to leftOut the attribute `name` of `element` (or the element itself without a name).
    void noteLeftOut(const XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, const std::string& text,
                     const std::string& reason);
    // After a setter returned false: the channel refused the value (its result code) or did not
    // answer. Counts a refused value.
    void noteRefused(const XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, int deviceChannel);

private:
    void reportBadValue(const XERCES_CPP_NAMESPACE::DOMElement* element, const char* name, const char* what,
                        const std::string& text, const std::string& reason);

    CXmlDocument xml;
    std::string openedPath; // the file open() parsed
};

// The program's one instance.
extern MODULE_FILE_IO moduleFileIo;
