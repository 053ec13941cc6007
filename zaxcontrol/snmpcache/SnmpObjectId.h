#pragma once
// The identifier of one cache object's symbolic name, resolved in the loaded MIB.

#include "snmpcache/SnmpLayer.h"

#include <QString>

class SnmpObjectId
{
public:
    SnmpObjectId() = default;
    ~SnmpObjectId();
    SnmpObjectId(const SnmpObjectId&) = delete;
    SnmpObjectId& operator=(const SnmpObjectId&) = delete;

    // Resolves `name` in the loaded MIB; true when found. Unresolved: length 0, oid null, name empty.
    bool init(const QString& name);

    int length = 0;
    SnmpSubId* oid = nullptr; // exactly `length` sub-identifiers (32-bit values)
    int mibType = 0;
    QString name;

private:
    void release();
};
