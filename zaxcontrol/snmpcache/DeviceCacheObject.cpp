/*
 * Keeps one SNMP object's last value and moves it between the net-snmp library and Qt signals.
 * Reads go out as single GETs through startIO, and readNow waits for the answer. Each variable of
 * an answer reaches updateFromVarBind, which checks its type against the MIB node and hands it to
 * setValue to store and announce. Writes are built by setRequest with the write community. They
 * are sent either synchronously by writeVariable or asynchronously by sendWrite, whose answer
 * snmpWriteCallback handles, and both feed the crate's answer back through takeSetAnswer. Cached
 * values are shared with the GUI thread under valueMutex, while the session's pending table and
 * write list are changed here under snmpMutex.
 */
#include "snmpcache/DeviceCacheObject.h"

#include "base/DebugLog.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceDataBase.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

QString typeText(int type)
{
    // Hex digits without a prefix; the log formats add "0x", so a type of 0x44 prints as "44".
    return QString::number(type, 16);
}

// Bit n of the result is the n-th named bit: each octet is read with its most significant bit first.
quint32 bitsFromOctets(const u_char* octets, size_t length)
{
    quint32 result = 0;
    // Only the first four octets count, since the result has 32 bits. For octets 0x80, 0x01, bit 0
    // of octet 0 sets result bit 0 and bit 7 of octet 1 sets bit 15, giving 0x8001.
    for (size_t k = 0; k < length && k < 4; ++k)
        for (int bit = 0; bit < 8; ++bit)
            if (octets[k] & (0x80u >> bit))
                result |= 1u << (8 * k + bit);
    return result;
}

quint32 addressFromOctets(const u_char* octets, size_t length)
{
    quint32 result = 0;
    // Big-endian: octets 192, 168, 1, 2 give 0xC0A80102. Octets past the fourth are ignored, and a
    // shorter address fills only the low bytes.
    for (size_t k = 0; k < length && k < 4; ++k)
        result = (result << 8) | octets[k];
    return result;
}

// The cached values of all objects: stored in the thread that processes the library's answers,
// read in the GUI thread. Held only for a copy or a comparison, never while a signal is emitted.
std::mutex valueMutex;

} // namespace

QVariant DeviceCacheObject::value() const
{
    std::lock_guard<std::mutex> lock(valueMutex);
    // Returns a copy so the caller never reads cachedValue outside the lock while the
    // communication thread replaces it.
    return cachedValue;
}

void DeviceCacheObject::storeValue(const QVariant& value)
{
    std::lock_guard<std::mutex> lock(valueMutex);
    cachedValue = value;
}

bool DeviceCacheObject::storeIfChanged(const QVariant& value)
{
    std::lock_guard<std::mutex> lock(valueMutex);
    // QVariant equality decides what counts as a change, so an equal value returns false without a
    // store.
    if (value == cachedValue)
        return false;
    cachedValue = value;
    return true;
}

bool DeviceCacheObject::storeNewValueOf(const QVariant& value, int typeId)
{
    // The value is stored even when its type turns out wrong below; only the announcement is
    // withheld.
    if (!storeIfChanged(value))
        return false;
    // A new value of another type is logged with the runtime class name and reported as not to be
    // announced.
    if (value.typeId() == typeId)
        return true;
    debugLog(4, "%s::setValue: Unsupported data type '%s', NO signal emitted", metaObject()->className(),
             value.typeName() ? value.typeName() : "invalid");
    return false;
}

// --- DeviceCacheObject ---

DeviceCacheObject::DeviceCacheObject(QObject* parent) : QObject(parent) {}

DeviceCacheObject::~DeviceCacheObject() = default;

bool DeviceCacheObject::init(DeviceDataBase* newOwner, CACHE_DATA_TYPE newKind, const char* format, ...)
{
    owner = newOwner;
    kind = newKind;
    // vsnprintf cuts names longer than 255 characters, and the cut name is what oid.init resolves.
    char name[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(name, sizeof name, format, args);
    va_end(args);
    // A name that does not resolve leaves the object out of every list and returns false; owner
    // and kind are already set by then.
    if (!oid.init(QString::fromLocal8Bit(name)))
        return false;
    // COMMAND_DATA is the only kind above IDENTIFICATION_DATA, so commands resolve but join no
    // poll list.
    if (kind > IDENTIFICATION_DATA)
        return true;
    if (!owner)
        return true;
    switch (kind) {
    case MEASUREMENT_DATA: owner->measurementList.append(this); break;
    case CONFIGURATION_DATA: owner->configurationList.append(this); break;
    // STATIC_DATA and IDENTIFICATION_DATA both land in staticList.
    default: owner->staticList.append(this); break;
    }
    return true;
}

QString DeviceCacheObject::fullName() const
{
    // Without an owner there is no session, so the placeholder stands in for the host, e.g. "SNMP
    // session not opened:sysDescr.0".
    const QString host = owner ? owner->session.hostName() : QStringLiteral("SNMP session not opened");
    return QStringLiteral("%1:%2").arg(host, oid.name);
}

QByteArray DeviceCacheObject::logPrefix() const
{
    const QString host = owner ? owner->session.hostName() : QStringLiteral("SNMP session not opened");
    return (host + QLatin1Char(' ') + oid.name).toLocal8Bit();
}

void DeviceCacheObject::startIO()
{
    SnmpLock lock(snmpMutex);
    const QByteArray name = fullName().toLocal8Bit();
    // An object without an owner or a resolved OID cannot be sent; the attempt is only logged.
    if (!owner || oid.length == 0) {
        debugLog(4, "DeviceCacheObject::startIO: SNMP send %s: ERROR %s", name.constData(), "object not registered");
        return;
    }
    SnmpSession& session = owner->session;
    // One table serves the batch and single reads; it never grows beyond a request's variables.
    if (session.pendingCount >= maxPendingObjects) {
        // A full table drops this request with a log line; startIO returns nothing, so the caller
        // is not told.
        debugLog(4, "DeviceCacheObject::startIO: SNMP send %s: ERROR %s", name.constData(), "too many requests");
        return;
    }
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    // A GET carries the OID with a null value for the crate to fill in.
    snmp_add_null_var(pdu, oid.oid, static_cast<size_t>(oid.length));
    // Without a library handle the id stays 0 and takes the failure branch below;
    // snmpResponseCallback gets the owner as its magic pointer.
    const int id = session.handle ? snmp_async_send(session.handle, pdu, snmpResponseCallback, owner) : 0;
    session.requestId = id;
    if (id) {
        // The object enters the pending table only after a successful send, so the table holds
        // only requests that went out.
        session.pending[session.pendingCount] = this;
        ++session.pendingCount;
        debugLog(7, "DeviceCacheObject::startIO: SNMP send %s: RequestID %u", name.constData(),
                 static_cast<unsigned>(id));
    } else {
        // A failed snmp_async_send leaves the request with the caller, so it is freed here.
        snmp_free_pdu(pdu);
        debugLog(4, "DeviceCacheObject::startIO: SNMP send %s: ERROR %s", name.constData(),
                 session.errorText().toLocal8Bit().constData());
    }
}

bool DeviceCacheObject::readNow()
{
    SnmpLock lock(snmpMutex);
    startIO();
    // Processes answers until the pending table empties or receiveSnmp gives up. The result is
    // true whether or not a value arrived, so callers check receivedCount or state.
    while (owner && owner->session.pendingCount && receiveSnmp()) {
    }
    return true;
}

void DeviceCacheObject::markStale(bool newStale)
{
    // exchange returns the previous flag, so staleChanged fires only on a real transition; marking
    // a stale object stale again emits nothing.
    if (stale.exchange(newStale) != newStale)
        emit staleChanged(newStale);
}

namespace
{

// Whether a variable of this type is a value of a MIB node of this type; 0 (unknown) takes all.
bool typeFits(int type, int mibType)
{
    // TYPE_OTHER accepts any variable type, so a node of unknown type never rejects a value.
    if (mibType == TYPE_OTHER)
        return true;
    switch (type) {
    case ASN_INTEGER: return mibType == TYPE_INTEGER || mibType == TYPE_INTEGER32;
    case ASN_OCTET_STR: return mibType == TYPE_OCTETSTR || mibType == TYPE_BITSTRING;
    case ASN_IPADDRESS: return mibType == TYPE_IPADDR;
    // Both opaque encodings belong to a TYPE_OPAQUE node.
    case ASN_OPAQUE_FLOAT:
    case ASN_OPAQUE_DOUBLE: return mibType == TYPE_OPAQUE;
    default: return false;
    }
}

} // namespace

CACHE_DATA_STATE DeviceCacheObject::updateFromVarBind(const variable_list* variable, CACHE_DATA_STATE code)
{
    // Any answer, even an error, shows the crate responds, so the stale flag clears first.
    markStale(false);
    // Only a code that is still valid gets the type check; an error code from the callback goes
    // straight to the error path.
    if (code == CACHE_VALID) {
        switch (variable->type) {
        case ASN_INTEGER:
        case ASN_OCTET_STR:
        case ASN_IPADDRESS:
        case ASN_OPAQUE_FLOAT:
        case ASN_OPAQUE_DOUBLE:
            // A supported type that does not match the node becomes CACHE_ERROR_TYPE, e.g. an
            // INTEGER for a TYPE_OCTETSTR node.
            if (!typeFits(variable->type, oid.mibType)) {
                debugLog(4, "%s: snmpget return: SNMP type 0x%s for an object of type %s", logPrefix().constData(),
                         typeText(variable->type).toLocal8Bit().constData(), mibTypeName(oid.mibType));
                code = CACHE_ERROR_TYPE;
            }
            break;
        case SNMP_NOSUCHOBJECT:
            debugLog(4, "%s: snmpget return: NO_SUCH_OBJECT", logPrefix().constData());
            code = CACHE_NO_SUCH_OBJECT;
            break;
        case SNMP_NOSUCHINSTANCE:
            debugLog(4, "%s: snmpget return: NO_SUCH_INSTANCE", logPrefix().constData());
            code = CACHE_NO_SUCH_INSTANCE;
            break;
        default:
            debugLog(4, "%s: snmpget return: Unknown SNMP type 0x%s", logPrefix().constData(),
                     typeText(variable->type).toLocal8Bit().constData());
            code = CACHE_ERROR_TYPE;
            break;
        }
    }
    // On any error the cached value, the state field and the received count stay as they were;
    // listeners get the code and an empty text.
    if (code != CACHE_VALID) {
        emit stateChanged(code);
        emit valueChanged(QString(), code);
        return code;
    }
    // received is counted before setValue, so a slot reacting to the value already sees the new
    // count.
    state = CACHE_VALID;
    ++received;
    switch (variable->type) {
    case ASN_INTEGER: setValue(QVariant(static_cast<int>(*variable->val.integer))); break;
    case ASN_OCTET_STR:
        // A BITS node's octets become a 32-bit mask and so reach setValue as UInt, which is
        // announced as hex text.
        if (oid.mibType == TYPE_BITSTRING)
            setValue(QVariant(bitsFromOctets(variable->val.string, variable->val_len)));
        else
            setValue(QVariant(QString::fromLatin1(reinterpret_cast<const char*>(variable->val.string),
                                                  static_cast<qsizetype>(variable->val_len))));
        break;
    case ASN_IPADDRESS: setValue(QVariant(addressFromOctets(variable->val.string, variable->val_len))); break;
    // A single float widens to double but keeps the float's rounding, which is why isCachedValue
    // compares in float precision.
    case ASN_OPAQUE_FLOAT: setValue(QVariant(static_cast<double>(*variable->val.floatVal))); break;
    case ASN_OPAQUE_DOUBLE: setValue(QVariant(*variable->val.doubleVal)); break;
    default: break;
    }
    return CACHE_VALID;
}

void DeviceCacheObject::setValue(QVariant value)
{
    // Stores unconditionally, so every call announces, even an unchanged value; storeNewValueOf
    // serves overrides that announce changes only.
    storeValue(value);
    switch (value.typeId()) {
    // An int reaches only the int signal, not the text signals.
    case QMetaType::Int: emit valueChanged(value.toInt()); break;
    case QMetaType::UInt: {
        // For example 0x8001 becomes "0x8001" on both text signals.
        const QString text = QStringLiteral("0x") + QString::number(value.toUInt(), 16);
        emit valueChanged(text);
        emit valueChanged(text, CACHE_VALID);
        break;
    }
    case QMetaType::Double: emit valueChanged(value.toDouble()); break;
    case QMetaType::QString: {
        const QString text = value.toString();
        emit valueChanged(text);
        emit valueChanged(text, CACHE_VALID);
        break;
    }
    // Any other type is stored but announced on no signal.
    default:
        debugLog(4, "DeviceCacheObject::setValue: Unsupported data type '%s', NO signal emitted",
                 value.typeName() ? value.typeName() : "invalid");
        break;
    }
}

bool DeviceCacheObject::isCachedValue(const QVariant& candidate) const
{
    // Reads the cache once through value(), so every comparison below uses the same copy.
    const QVariant cachedValue = value();
    // Nothing received yet: every write is a change.
    if (!cachedValue.isValid())
        return false;
    switch (candidate.typeId()) {
    case QMetaType::Int: return candidate.toInt() == cachedValue.toInt();
    case QMetaType::UInt: return candidate.toUInt() == cachedValue.toUInt();
    // A value travels as a 32-bit float: a field that shows a received 3.2999999523 as 3.30
    // hands back 3.3, which is the same float and no change.
    case QMetaType::Double:
        return static_cast<float>(candidate.toDouble()) == static_cast<float>(cachedValue.toDouble());
    // Other types, such as QString, compare as QVariants.
    default: return candidate == cachedValue;
    }
}

bool DeviceCacheObject::writeRefused(const QVariant& candidate) const
{
    // Commands are checked first, so an unchanged command value is still sent.
    if (kind == COMMAND_DATA)
        return false;
    if (kind == MEASUREMENT_DATA) {
        debugLog(7, "%s: writeValue: ignore write to MEASUREMENT_DATA", logPrefix().constData());
        return true;
    }
    if (isCachedValue(candidate)) {
        debugLog(7, "%s: writeValue: ignore unnecessary write", logPrefix().constData());
        return true;
    }
    return false;
}

bool DeviceCacheObject::writeValue(int value)
{
    if (writeRefused(QVariant(value)))
        return false;
    // The int goes out as an INTEGER, and an IpAddress in the answer is not accepted for this
    // write.
    return writeVariable(ASN_INTEGER, &value, sizeof value, false);
}

bool DeviceCacheObject::writeValue(double value)
{
    if (writeRefused(QVariant(value)))
        return false;
    // The crate takes a 32-bit Opaque float, so precision beyond float is lost; 3.3 is sent as
    // about 3.2999999523.
    const float single = static_cast<float>(value);
    return writeVariable(ASN_OPAQUE_FLOAT, &single, sizeof single, false);
}

bool DeviceCacheObject::writeVariable(unsigned char type, const void* data, size_t size, bool ipAddressAnswers,
                                      const char* unlockedLine)
{
    const QByteArray prefix = logPrefix();
    SnmpLock lock(snmpMutex);

    // The outcome fields are reset on every call, so they describe only this write.
    lastWriteFailure = WriteFailure::None;
    lastWriteError.clear();
    // fail records the outcome, logs it, then releases snmpMutex before logging unlockedLine, and
    // returns false for the caller to pass on.
    auto fail = [&](const char* format, const QByteArray& detail, WriteFailure failure) {
        lastWriteFailure = failure;
        lastWriteError = detail;
        debugLog(4, format, prefix.constData(), detail.constData());
        lock.unlock();
        if (unlockedLine)
            debugLog(7, "%s", unlockedLine);
        return false;
    };

    if (!owner || !owner->session.handle || oid.length == 0) {
        // With an owner and an OID but no handle, the session's own error text is the reason;
        // otherwise the object is unregistered.
        const QByteArray reason =
            owner && oid.length ? owner->session.errorText().toLocal8Bit() : QByteArray("object not registered");
        return fail("%s: snmpset write error: %s", reason, WriteFailure::NotSent);
    }
    SnmpSession& session = owner->session;
    netsnmp_pdu* pdu = setRequest(type, data, size);
    netsnmp_pdu* answer = nullptr;
    // The library releases the request in every case.
    const int status = snmp_synch_response(session.handle, pdu, &answer);
    // A time-out counts as NoAnswer; any other failure, or a success without an answer, counts as
    // NotSent.
    if (status != STAT_SUCCESS || !answer) {
        if (answer)
            snmp_free_pdu(answer);
        return fail("%s: snmpset write error: %s", session.errorText().toLocal8Bit(),
                    status == STAT_TIMEOUT ? WriteFailure::NoAnswer : WriteFailure::NotSent);
    }
    // The crate answered but refused the set: its error status becomes the text and the failure is
    // Refused.
    if (answer->errstat != SNMP_ERR_NOERROR) {
        const QByteArray text(snmp_errstring(static_cast<int>(answer->errstat)));
        snmp_free_pdu(answer);
        return fail("%s: snmpset error in packet: %s", text, WriteFailure::Refused);
    }

    // A successful set feeds the crate's returned value into the cache and signals before the
    // answer is freed.
    takeSetAnswer(answer->variables, ipAddressAnswers, prefix);
    snmp_free_pdu(answer);
    return true;
}

netsnmp_pdu* DeviceCacheObject::setRequest(unsigned char type, const void* data, size_t size) const
{
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
    // The session carries the read community; a write names the write community in its request.
    const QByteArray community = crateSettings().snmpWriteCommunity.toLocal8Bit();
    // The community is copied with its terminating zero into malloc'd memory, which snmp_free_pdu
    // releases together with the request.
    pdu->community = static_cast<u_char*>(std::malloc(static_cast<size_t>(community.size()) + 1));
    std::memcpy(pdu->community, community.constData(), static_cast<size_t>(community.size()) + 1);
    pdu->community_len = static_cast<size_t>(community.size());
    // The bytes at data are added as one variable of the given type under this object's OID.
    snmp_pdu_add_variable(pdu, oid.oid, static_cast<size_t>(oid.length), type, data, size);
    return pdu;
}

void DeviceCacheObject::takeSetAnswer(const variable_list* variables, bool ipAddressAnswers, const QByteArray& prefix)
{
    for (const netsnmp_variable_list* variable = variables; variable; variable = variable->next_variable) {
        // netsnmp_oid_equals returns 0 for equal OIDs; a variable for any other OID is logged and
        // skipped.
        if (netsnmp_oid_equals(variable->name, variable->name_length, oid.oid, static_cast<size_t>(oid.length)) != 0) {
            debugLog(4, "%s: snmpset return: variable of another object", prefix.constData());
            continue;
        }
        switch (variable->type) {
        case ASN_INTEGER: setValue(QVariant(static_cast<int>(*variable->val.integer))); break;
        // Unlike updateFromVarBind, this takes an octet string as text whatever the node's type.
        case ASN_OCTET_STR:
            setValue(QVariant(QString::fromLatin1(reinterpret_cast<const char*>(variable->val.string),
                                                  static_cast<qsizetype>(variable->val_len))));
            break;
        case ASN_OPAQUE_FLOAT: setValue(QVariant(static_cast<double>(*variable->val.floatVal))); break;
        case ASN_OPAQUE_DOUBLE: setValue(QVariant(*variable->val.doubleVal)); break;
        case SNMP_NOSUCHOBJECT: debugLog(4, "%s: snmpset return: NO_SUCH_OBJECT", prefix.constData()); break;
        case SNMP_NOSUCHINSTANCE: debugLog(4, "%s: snmpset return: NO_SUCH_INSTANCE", prefix.constData()); break;
        // An IpAddress is taken only when the caller allows it; otherwise it falls through to the
        // unknown-type log.
        case ASN_IPADDRESS:
            if (ipAddressAnswers) {
                setValue(QVariant(addressFromOctets(variable->val.string, variable->val_len)));
                break;
            }
            [[fallthrough]];
        default:
            debugLog(4, "%s: snmpset return: Unknown SNMP type 0x%s", prefix.constData(),
                     typeText(variable->type).toLocal8Bit().constData());
            break;
        }
    }
}

// --- writes without waiting ---

bool DeviceCacheObject::writeSettled(const QVariant& candidate)
{
    // Unlike writeRefused, each early end here emits writeFinished, so requestWrite still ends in
    // one signal: a measurement fails.
    if (kind == MEASUREMENT_DATA) {
        debugLog(7, "%s: writeValue: ignore write to MEASUREMENT_DATA", logPrefix().constData());
        emit writeFinished(false, tr("%1: a measurement is not written").arg(oid.name));
        return true;
    }
    // An unchanged value of any kind but a command counts as success without being sent.
    if (kind != COMMAND_DATA && isCachedValue(candidate)) {
        debugLog(7, "%s: writeValue: ignore unnecessary write", logPrefix().constData());
        emit writeFinished(true, QString());
        return true;
    }
    return false;
}

void DeviceCacheObject::requestWrite(QVariant value)
{
    if (writeSettled(value))
        return;
    // Only int and double can be sent; any other type, UInt included, ends at once with a failure
    // naming the type.
    switch (value.typeId()) {
    case QMetaType::Int: {
        const int v = value.toInt();
        sendWrite(ASN_INTEGER, &v, sizeof v, false);
        return;
    }
    case QMetaType::Double: {
        // Narrowed to float, as in writeValue(double).
        const float single = static_cast<float>(value.toDouble());
        sendWrite(ASN_OPAQUE_FLOAT, &single, sizeof single, false);
        return;
    }
    default:
        emit writeFinished(false, tr("%1: a value of type %2 is not written")
                                      .arg(oid.name, QString::fromLatin1(value.typeName() ? value.typeName() : "?")));
        return;
    }
}

void DeviceCacheObject::sendWrite(unsigned char type, const void* data, size_t size, bool ipAddressAnswers)
{
    const QByteArray prefix = logPrefix();
    SnmpLock lock(snmpMutex);
    QString reason;
    if (!owner || !owner->session.handle || oid.length == 0) {
        // When nothing can be sent, the reason is translated text for writeFinished rather than
        // library text.
        reason = owner && oid.length ? tr("no connection to the crate") : tr("object not registered");
    } else {
        SnmpSession& session = owner->session;
        netsnmp_pdu* pdu = setRequest(type, data, size);
        // The write record is the callback's magic pointer; it carries the object and whether an
        // IpAddress answer is accepted.
        auto* write = new SnmpWrite{this, ipAddressAnswers};
        const int id = snmp_async_send(session.handle, pdu, snmpWriteCallback, write);
        if (id) {
            // Once sent, the record stays in session.writes until snmpWriteCallback or
            // abandonWrite removes and deletes it.
            session.writes.append(write);
            debugLog(7, "%s: snmpset sent: RequestID %u", prefix.constData(), static_cast<unsigned>(id));
            return;
        }
        // On a failed send both the request and the record are freed here, and the library's error
        // text becomes the reason.
        snmp_free_pdu(pdu);
        delete write;
        reason = session.errorText();
    }
    debugLog(4, "%s: snmpset write error: %s", prefix.constData(), reason.toLocal8Bit().constData());
    // snmpMutex is released before writeFinished, so the slots run without holding it.
    lock.unlock();
    emit writeFinished(false, tr("%1: not written, %2").arg(oid.name, reason));
}

int snmpWriteCallback(int operation, snmp_session*, int, snmp_pdu* response, void* magic)
{
    // Retransmissions are announced; the request is still outstanding then.
    if (operation == NETSNMP_CALLBACK_OP_RESEND)
        return 1;
    auto* write = static_cast<SnmpWrite*>(magic);
    DeviceCacheObject* object = write->object;
    // A write that the closing of its session has already ended is no longer listed.
    if (!object->owner || !object->owner->session.writes.removeOne(write))
        return 1;
    // Everything needed from the record is read before it is deleted.
    const QByteArray prefix = object->logPrefix();
    const bool ipAddressAnswers = write->ipAddressAnswers;
    delete write;

    // Any operation other than a received message, or a missing response, is reported as no answer
    // from the crate.
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !response) {
        debugLog(4, "%s: snmpset write error: %s", prefix.constData(), "Timeout");
        emit object->writeFinished(
            false, DeviceCacheObject::tr("%1: not written, the crate does not answer").arg(object->oid.name));
        return 1;
    }
    // The crate's error status becomes part of the message, just as in the synchronous write.
    if (response->errstat != SNMP_ERR_NOERROR) {
        const QByteArray text(snmp_errstring(static_cast<int>(response->errstat)));
        debugLog(4, "%s: snmpset error in packet: %s", prefix.constData(), text.constData());
        emit object->writeFinished(
            false,
            DeviceCacheObject::tr("%1: refused by the crate: %2").arg(object->oid.name, QString::fromLocal8Bit(text)));
        return 1;
    }
    // On success the returned value updates the cache and its signals before writeFinished(true).
    object->takeSetAnswer(response->variables, ipAddressAnswers, prefix);
    emit object->writeFinished(true, QString());
    return 1;
}

void abandonWrite(SnmpWrite* write)
{
    // The object is read before the record is deleted; the write then ends with a failure naming a
    // closed connection.
    DeviceCacheObject* object = write->object;
    delete write;
    debugLog(4, "%s: snmpset write error: %s", object->logPrefix().constData(), "session closed");
    emit object->writeFinished(
        false, DeviceCacheObject::tr("%1: not written, the connection was closed").arg(object->oid.name));
}

void DeviceCacheObject::connectNotify(const QMetaMethod& signal)
{
    // Nothing is built unless level-7 logging is on.
    if (!debugLogWanted(7))
        return;
    // The "2" prefix is the form of Qt's SIGNAL() strings, so the test below compares against
    // "2valueChanged(QString)".
    const QByteArray signature = "2" + signal.methodSignature();
    debugLog(7, "DeviceCacheObject::connectNotify: connected to '%s'", signature.constData());
    if (signature == "2valueChanged(QString)")
        debugLog(7, "DeviceCacheObject::connectNotify: yes, QString");
}

void DeviceCacheObject::disconnectNotify(const QMetaMethod& signal)
{
    if (!debugLogWanted(7))
        return;
    const QByteArray signature = "2" + signal.methodSignature();
    debugLog(7, "DeviceCacheObject::disconnectNotify: disconnected from '%s'", signature.constData());
}
