/*
 * Polls the agent in batched GETs and routes each answer back to the objects that asked for it.
 * StartTransmissions takes objects in turn from the measurement and configuration lists, mixing
 * them in a ratio set by pollRatio. It records them in session.pending and sends one asynchronous
 * request. snmpResponseCallback then matches the returned variables to those objects and empties
 * session.pending, which lets the next batch go out. readObjects uses the same pending array and
 * callback for a one-off GET, then pumps receiveSnmp itself until the callback has cleared it.
 */
#include "snmpcache/DeviceDataBase.h"

#include "base/DebugLog.h"
#include "snmpcache/CrateSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

DeviceDataBase::DeviceDataBase(QObject* parent) : QObject(parent)
{
    // The system description answers for its own connection (a search probe is nothing else).
    sysDescr.owner = this;
}

DeviceDataBase::~DeviceDataBase()
{
    // Closed here, while the whole object still exists: closing hands outstanding requests back
    // to snmpResponseCallback, which looks at this object.
    session.close();
}

namespace
{

// The next object of `list` in turn, continuing at `index`; null once the turn has come round to
// where this batch began (`start`, -1 before the batch took its first). `wrapped` tells that
// the turn began again at the first object.
DeviceCacheObject* nextInTurn(const QList<DeviceCacheObject*>& list, unsigned& index, int& start, bool& wrapped)
{
    // Example: a list of three with index 1 returns object 1 (start becomes 1), object 2 (index
    // wraps to 0), then object 0. The next call finds index equal to start and returns null, so a
    // batch asks each object at most once.
    wrapped = false;
    if (list.isEmpty())
        return nullptr;
    const unsigned size = static_cast<unsigned>(list.size());
    // An index left past the end, for example after the list shrank, restarts at the first object.
    if (index >= size)
        index = 0;
    if (start == -1)
        start = static_cast<int>(index);
    else if (start == static_cast<int>(index))
        return nullptr;
    DeviceCacheObject* object = list.at(index);
    if (++index >= size) {
        index = 0;
        wrapped = true;
    }
    return object;
}

} // namespace

DeviceCacheObject* DeviceDataBase::nextMeasurementObject()
{
    bool wrapped;
    DeviceCacheObject* object = nextInTurn(measurementList, measurementIndex, measurementStart, wrapped);
    // A measurement cycle ends when every measurement has been asked once.
    if (wrapped)
        ++cycleCount;
    return object;
}

DeviceCacheObject* DeviceDataBase::nextConfigurationObject()
{
    bool wrapped;
    return nextInTurn(configurationList, configurationIndex, configurationStart, wrapped);
}

void DeviceDataBase::StartTransmissions()
{
    SnmpLock lock(snmpMutex);
    // A batch is still outstanding, and the callback's clearPending must run before another may
    // use session.pending.
    if (session.pendingCount)
        return;
    if (connectionState != 3 && connectionState != 4)
        return;

    // Example: pollRatio 0.25 gives configurationShare floor(4.5) = 4. Halving both 16/4 to 8/2
    // and then 4/1 stops at 4 measurements per configuration object. pollRatio 1 reduces to 1/1. A
    // share of 0 stops the halving at once, and configuration objects then only fill in when the
    // measurements run out.
    measurementShare = 16;
    configurationShare = static_cast<unsigned>(std::floor(pollRatio * 16.0f + 0.5f));
    while (measurementShare && configurationShare && measurementShare % 2 == 0 && configurationShare % 2 == 0) {
        measurementShare /= 2;
        configurationShare /= 2;
    }
    // Each batch starts a fresh turn, so nextInTurn may go once round each list within this batch.
    measurementStart = -1;
    configurationStart = -1;

    auto takeNext = [this](bool configuration) {
        DeviceCacheObject* next = configuration ? nextConfigurationObject() : nextMeasurementObject();
        if (next)
            ++(configuration ? configurationTaken : measurementTaken);
        return next;
    };
    netsnmp_pdu* pdu = nullptr;
    unsigned n = 0;
    do {
        // Both shares are used up, so a new round of the ratio begins; the taken counters carry
        // over between batches.
        if (configurationTaken >= configurationShare && measurementTaken >= measurementShare) {
            configurationTaken = 0;
            measurementTaken = 0;
        }
        // The kind whose share is not used up yet goes first; the other fills in when it has no more.
        const bool configurationFirst = configurationTaken < configurationShare;
        DeviceCacheObject* object = takeNext(configurationFirst);
        if (!object && !(object = takeNext(!configurationFirst)))
            break;
        // The PDU is created only for the first object, so two empty lists send nothing and the
        // function returns below.
        if (!pdu)
            pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, object->oid.oid, static_cast<size_t>(object->oid.length));
        // Indexing from 0 relies on pendingCount having been 0, which was checked above.
        session.pending[n] = object;
        ++session.pendingCount;
        ++n;
    } while (n < std::min(static_cast<unsigned>(crateSettings().snmpMaxVarBindings),
                          static_cast<unsigned>(maxPendingObjects)));

    if (!pdu)
        return;

    const QByteArray host = session.hostName().toLocal8Bit();
    // Without a session handle the id is 0, and this takes the failure path: the PDU is freed
    // here, the pending objects are dropped and the connection is closed.
    const int id = session.handle ? snmp_async_send(session.handle, pdu, snmpResponseCallback, this) : 0;
    session.requestId = id;
    if (id) {
        debugLog(7, "DeviceDataBase::StartTransmissions: SNMP send %s: RequestID %u", host.constData(),
                 static_cast<unsigned>(id));
        return;
    }
    snmp_free_pdu(pdu);
    debugLog(4, "DeviceDataBase::StartTransmissions: SNMP send %s: ERROR %s", host.constData(),
             session.errorText().toLocal8Bit().constData());
    session.clearPending();
    closeConnection();
}

int DeviceDataBase::closeConnection()
{
    SnmpLock lock(snmpMutex);
    const int previous = connectionState;
    // When the connection is already closed (0) or closing (-1), nothing is done and that state is
    // returned.
    if (previous < 1)
        return previous;
    connectionState = -1;
    measurementList.clear();
    configurationList.clear();
    staticList.clear();
    sysDescr.setValue(QVariant(QStringLiteral("not connected")));
    session.close();
    connectionState = 0;
    return previous;
}

bool DeviceDataBase::readObjects(const QList<DeviceCacheObject*>& objects)
{
    SnmpLock lock(snmpMutex);
    // Refused while any request is outstanding, and for more objects than session.pending can
    // hold.
    if (session.pendingCount || !session.handle || objects.isEmpty() || objects.size() > maxPendingObjects)
        return false;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    for (DeviceCacheObject* object : objects) {
        snmp_add_null_var(pdu, object->oid.oid, static_cast<size_t>(object->oid.length));
        session.pending[session.pendingCount++] = object;
    }
    // A time-out also empties session.pending, so an empty list alone does not prove an answer;
    // the time-out count tells the two apart.
    const int timeoutsBefore = timeoutCount;
    const int id = snmp_async_send(session.handle, pdu, snmpResponseCallback, this);
    session.requestId = id;
    if (!id) {
        snmp_free_pdu(pdu);
        debugLog(4, "DeviceDataBase::readObjects: SNMP send %s: ERROR %s", session.hostName().toLocal8Bit().constData(),
                 session.errorText().toLocal8Bit().constData());
        session.clearPending();
        return false;
    }
    auto abandoned = [this] { return abandonFlag && abandonFlag->load(); };
    const timeval step{0, 100000};
    // With an abandon flag each select waits at most 0.1 s, so the flag is checked in between.
    // Without one, receiveSnmp blocks until an answer or the library's time-out arrives. Its false
    // return, meaning no socket or no request, ends the wait.
    while (session.pendingCount && !abandoned() && receiveSnmp(abandonFlag ? &step : nullptr)) {
    }
    const bool answered = session.pendingCount == 0 && timeoutCount == timeoutsBefore;
    session.clearPending();
    return answered;
}

void DeviceDataBase::reportAnswer()
{
    // exchange makes the signal fire only when the state changes, not on every answer.
    if (!answering.exchange(true))
        emit answeringChanged(true);
}

void DeviceDataBase::reportTimeout()
{
    if (answering.exchange(false))
        emit answeringChanged(false);
    ++timeoutCount;
    // %1 is the host and %2 the count, though they appear in the text in the other order.
    emit error(QStringLiteral("TIMEOUT %2: ZAXcontrol %1").arg(session.host, QString::number(timeoutCount)));
}

// --- the answers ---

int snmpResponseCallback(int operation, snmp_session*, int requestId, snmp_pdu* response, void* ownerPointer)
{
    // The library announces every retransmission of an unanswered request; the request is still
    // outstanding then, and only its last try's time-out ends it.
    if (operation == NETSNMP_CALLBACK_OP_RESEND)
        return 1;

    auto* owner = static_cast<DeviceDataBase*>(ownerPointer);
    SnmpSession& S = owner->session;
    const QByteArray hostBytes = S.hostName().toLocal8Bit();

    // An answer to any request other than the last one sent is logged and dropped, and the pending
    // objects keep waiting.
    if (requestId != S.requestId) {
        debugLog(4, "SNMP read ERROR: \"%s\": got wrong requestId %u, expected %u", hostBytes.constData(),
                 static_cast<unsigned>(requestId), static_cast<unsigned>(S.requestId));
        return 1;
    }

    // Any other outcome than a received message ends the request for every pending object. The log
    // shows timeoutCount + 1 because reportTimeout increments it afterwards.
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
        for (int i = 0; i < maxPendingObjects && S.pending[i]; ++i) {
            S.pending[i]->markStale(true);
            emit S.pending[i]->error();
        }
        debugLog(4, "SNMP read TIMEOUT %u: %s", static_cast<unsigned>(owner->timeoutCount + 1), hostBytes.constData());
        S.clearPending();
        owner->reportTimeout();
        return 1;
    }
    owner->reportAnswer();

    CACHE_DATA_STATE responseCode = CACHE_VALID;
    const bool errorStatus = response->errstat != SNMP_ERR_NOERROR;
    // An error status applies to the whole response. errindex counts from 1, and only an index
    // naming a pending slot gives a variable name.
    if (errorStatus) {
        QString variableName = QStringLiteral("?");
        const long index = response->errindex;
        if (index >= 1 && index <= maxPendingObjects && S.pending[index - 1])
            variableName = S.pending[index - 1]->fullName();
        debugLog(4, "SNMP read ERROR: \"%s\": ErrorStatus '%s', ErrorIndex %d, var '%s'", hostBytes.constData(),
                 snmp_errstring(static_cast<int>(response->errstat)), static_cast<int>(index),
                 variableName.toLocal8Bit().constData());
        responseCode = cacheStateFromErrorStatus(response->errstat);
    }

    // The variables in the order of the answer; each is matched to its object by identifier.
    netsnmp_variable_list* variables[maxPendingObjects + 1] = {};
    int variableCount = 0;
    bool tooMany = false;
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
        // More variables than slots are cut off here and reported after the matching.
        if (variableCount == maxPendingObjects) {
            tooMany = true;
            break;
        }
        variables[variableCount++] = v;
    }
    bool used[maxPendingObjects] = {};
    auto oidText = [](const netsnmp_variable_list* v) {
        QStringList parts;
        for (size_t k = 0; k < v->name_length; ++k)
            parts << QString::number(v->name[k]);
        return parts.join(QLatin1Char('.')).toLocal8Bit();
    };

    int objectCount = 0;
    for (int i = 0; i < maxPendingObjects && S.pending[i]; ++i) {
        DeviceCacheObject* object = S.pending[i];
        ++objectCount;
        const SnmpObjectId& id = object->oid;
        auto named = [&](const netsnmp_variable_list* v) {
            return netsnmp_oid_equals(v->name, v->name_length, id.oid, static_cast<size_t>(id.length)) == 0;
        };
        int found = -1;
        // The variable at the object's own position is tried first. It counts if it has the
        // object's identifier or the name 0.0.0, which is turned into CACHE_NO_SUCH_OBJECT below.
        // Otherwise every unused variable is searched, so a reordered answer still matches. used[]
        // keeps one variable from serving two objects.
        if (i < variableCount && !used[i] &&
            (named(variables[i]) || (variables[i]->name_length == 3 && variables[i]->name[0] == 0 &&
                                     variables[i]->name[1] == 0 && variables[i]->name[2] == 0)))
            found = i;
        for (int k = 0; found < 0 && k < variableCount; ++k)
            if (!used[k] && named(variables[k]))
                found = k;
        if (found < 0) {
            if (i >= variableCount)
                debugLog(4, "SNMP read ERROR: \"%s\": Too few VARs in SNMP response", hostBytes.constData());
            else
                debugLog(4, "SNMP read ERROR: \"%s\": no variable for %s in SNMP response (variable %d is %s)",
                         hostBytes.constData(), id.name.toLocal8Bit().constData(), i + 1,
                         oidText(variables[i]).constData());
            // No variable for this object: it is marked stale, ends with CACHE_ERROR_MISSING, and
            // the remaining objects are still matched.
            object->markStale(false);
            emit object->requestEnded(CACHE_ERROR_MISSING);
            continue;
        }
        used[found] = true;
        const netsnmp_variable_list* variable = variables[found];
        CACHE_DATA_STATE code = responseCode;
        // Under an error status, every object gets the response's code and the variable types are
        // not looked at.
        if (!errorStatus) {
            code = CACHE_VALID;
            if (variable->name_length == 3 && variable->name[0] == 0 && variable->name[1] == 0 &&
                variable->name[2] == 0)
                code = CACHE_NO_SUCH_OBJECT;
            if (variable->type == SNMP_NOSUCHOBJECT)
                code = CACHE_NO_SUCH_OBJECT;
            else if (variable->type == SNMP_NOSUCHINSTANCE)
                code = CACHE_NO_SUCH_INSTANCE;
            else if (variable->type == SNMP_ENDOFMIBVIEW)
                code = CACHE_END_OF_MIB_VIEW;
        }
        emit object->requestEnded(object->updateFromVarBind(variable, code));
    }
    // Surplus variables are only logged; no object is affected.
    if (tooMany || variableCount > objectCount)
        debugLog(4, "SNMP read ERROR: \"%s\": Too many VARs in SNMP response", hostBytes.constData());

    // Emptying the pending list is what allows StartTransmissions and readObjects to send again.
    S.clearPending();
    return 1;
}
