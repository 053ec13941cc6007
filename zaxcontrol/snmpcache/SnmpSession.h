#pragma once
// One SNMPv2c session of the program (at most 64 are open at a time: the crate connection and
// the search probes), the single GET that may be outstanding on it and the SETs sent on it
// without waiting.

#include "snmpcache/SnmpLayer.h"

#include <QList>
#include <QString>

struct snmp_session;

class DeviceCacheObject;

// A SET sent without waiting for its answer; the answer, the time-out or the closing of the
// session ends it (DeviceCacheObject::requestWrite).
struct SnmpWrite {
    DeviceCacheObject* object = nullptr;
    bool ipAddressAnswers = false; // an IpAddress in the answer is the object's value
};
// Ends a write whose request the library dropped unanswered because its session was closed.
void abandonWrite(SnmpWrite* write);

class SnmpSession
{
public:
    SnmpSession();
    ~SnmpSession();
    SnmpSession(const SnmpSession&) = delete;
    SnmpSession& operator=(const SnmpSession&) = delete;

    bool open(const QString& host, int timeoutMs, int retries);
    void close();
    QString hostName() const;
    QString errorText() const;
    void clearPending();

    QString host;
    snmp_session* handle = nullptr;
    DeviceCacheObject* pending[maxPendingObjects];
    int requestId = 0;
    int pendingCount = 0;
    // The writes sent on this session and not yet answered.
    QList<SnmpWrite*> writes;
};
