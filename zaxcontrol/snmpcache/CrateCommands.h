#pragma once
// The one-shot work on a crate that zaxcontrol-cli and the Python module share: read every crate
// object once (show), read one object by name (get), write one (set). Each runs in the calling
// thread on an open session without the communication thread: every answer reaches its object
// within the library's read, and whoever listens hears of it directly. Nothing here prints; the
// faces above say what happened in their own way.

#include "snmpcache/DeviceData.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The operator's words for a cached object's state ("no answer", "no such object", ...; empty
// for a valid value).
QString cacheStateText(CACHE_DATA_STATE state);

// What objects look like, as the window shows them, and how each was answered.
class ObjectRecorder : public QObject
{
public:
    void watch(DeviceCacheObject* object);
    // The text of the object's value: the text it announced (status texts, addresses, MAC),
    // numbers with the units of the window.
    QString text(DeviceCacheObject* object, const QString& name) const;
    // "name = text", or "name = (reason)" for an object without a value.
    QString line(DeviceCacheObject* object, const QString& name) const;
    // Whether the object's last answer carried a value (and it has one).
    bool hasValue(DeviceCacheObject* object) const;

    QHash<DeviceCacheObject*, QString> texts;
    QHash<DeviceCacheObject*, CACHE_DATA_STATE> errors;
};

// Every crate object once, in as few requests as `maxVars` allows (the number of fans first, so
// that only the fan speeds of present fans are asked), each request waited for in the library's
// select. `shown`: the objects read, in the crate's order, without the speeds of absent fans.
// False when a request timed out.
bool readEveryCrateObject(DeviceData& crate, int maxVars, ObjectRecorder& recorder,
                          QList<DeviceData::CatalogueEntry>& shown);

// The crate's own object of a name (with its kind), or one made for it, chosen by its MIB type,
// with `ownKind`; registered on the crate's session. False for a name the MIB does not hold.
struct CrateTarget {
    DeviceCacheObject* object = nullptr;
    std::unique_ptr<DeviceCacheObject> owned;
    CACHE_DATA_TYPE kind = CONFIGURATION_DATA;
};
bool findCrateTarget(const QString& name, DeviceData& crate, CACHE_DATA_TYPE ownKind, CrateTarget& target);

// A value to write, of the kind the object's MIB type takes.
struct CrateValue {
    enum Kind { Integer, Real, Address } kind = Integer;
    int integer = 0;
    double real = 0;
    quint32 address = 0;
};

// The value a text gives for the object: a dotted IPv4 address for an address, a number for a
// float, a decimal or 0x number or a value name of the MIB (on, off, ...) for an integer.
// Empty with the reason in `error` (naming the object) when the text is none of those.
std::optional<CrateValue> crateValueFromText(const QString& name, const DeviceCacheObject& object, const QString& text,
                                             QString& error);
// Whether the value lies in the object's range or enumeration as the MIB states them; the
// reason (object, value and range) in `error` otherwise. Types without a range pass.
bool crateValueAllowed(const QString& name, const DeviceCacheObject& object, const CrateValue& value, QString& error);
// The range of an integer object as the MIB gives it ("0..20000", "off(0), on(1)"); empty when
// it gives none.
QString crateValueRange(const DeviceCacheObject& object);
// The unit of the object's MIB node ("V", "RPM"); empty when it has none.
QString crateObjectUnit(const DeviceCacheObject& object);

// How a write ended.
struct CrateWriteResult {
    enum Outcome {
        Written,     // the crate took it; the object holds what the crate answered
        Unchanged,   // the crate holds the value already: nothing was sent
        Measurement, // a measurement is never written
        ReadFailed,  // reading the value first failed (`state`, or no answer when CACHE_NO_DATA)
        NoAnswer,    // the SET was not answered
        Refused,     // the crate answered the SET with an error
    } outcome = Written;
    CACHE_DATA_STATE state = CACHE_NO_DATA;
    QString reason; // the crate's or the library's words for NoAnswer and Refused
};
// Reads the object first (a command aside), so that the write is compared with the crate's own
// value, then writes it.
CrateWriteResult writeCrateObject(DeviceData& crate, const CrateTarget& target, const CrateValue& value,
                                  ObjectRecorder& recorder);
