/*
 * Resolves a symbolic name into the library's sub-identifiers while holding snmpMutex. It keeps a
 * heap copy of exactly the found length together with the MIB node type, and frees that copy when
 * the object is initialised again or destroyed.
 */
#include "snmpcache/SnmpObjectId.h"

#include "base/DebugLog.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <type_traits>

// The memcpy in init copies ::oid values into SnmpSubId storage, which holds only while both types
// are the same.
static_assert(std::is_same_v<SnmpSubId, oid>, "SnmpObjectId stores the library's sub-identifier type");

SnmpObjectId::~SnmpObjectId()
{
    release();
}

void SnmpObjectId::release()
{
    if (oid) {
        debugLog(7, "OID \"%s\" deleted", name.toLocal8Bit().constData());
        delete[] oid;
        oid = nullptr;
    }
    length = 0;
}

bool SnmpObjectId::init(const QString& symbolicName)
{
    SnmpLock lock(snmpMutex);
    release();
    name.clear();
    mibType = 0;

    ::oid buffer[128];
    size_t found = 128;
    const QByteArray text = symbolicName.toLocal8Bit();
    // get_node fills at most 128 sub-identifiers and sets found to their count. A count of zero is
    // treated as a failure.
    if (!get_node(text.constData(), buffer, &found) || found == 0) {
        debugLog(4, "OID \"%s\" not found", text.constData());
        return false;
    }
    oid = new SnmpSubId[found];
    std::memcpy(oid, buffer, found * sizeof(::oid));
    length = static_cast<int>(found);
    name = symbolicName;
    const tree* node = get_tree(buffer, found, get_tree_head());
    // A name that has no tree node gets type 0.
    mibType = node ? node->type : 0;
    debugLog(7, "OID \"%s\" initialized, %d elements, type %s", text.constData(), length, mibTypeName(mibType));
    return true;
}
