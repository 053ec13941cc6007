/*
 * Opens and closes SNMPv2c sessions while holding snmpMutex, and keeps the program-wide
 * openSessionCount in step. The count is raised before snmp_open and lowered again when the open
 * fails or the session closes. The pending table and requestId describe the one outstanding GET.
 * close clears them before snmp_close and then ends every unanswered write through abandonWrite.
 */
#include "snmpcache/SnmpSession.h"

#include "base/DebugLog.h"
#include "snmpcache/CrateSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

SnmpSession::SnmpSession()
{
    clearPending();
}

SnmpSession::~SnmpSession()
{
    close();
}

void SnmpSession::clearPending()
{
    for (auto& entry : pending)
        entry = nullptr;
    requestId = 0;
    pendingCount = 0;
}

bool SnmpSession::open(const QString& hostText, int timeoutMs, int retries)
{
    SnmpLock lock(snmpMutex);
    const QByteArray hostBytes = hostText.toLocal8Bit();
    // The limit is checked before counting, so a refused open leaves openSessionCount unchanged
    // and handle null.
    if (openSessionCount >= maxOpenSessions) {
        debugLog(4, "Open SNMP session for host \"%s\" failed: too many open sessions (%d)", hostBytes.constData(),
                 openSessionCount);
        handle = nullptr;
        return false;
    }
    ++openSessionCount;

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    // peer keeps the host bytes alive for as long as snmp_open may read settings.peername.
    QByteArray peer = hostBytes;
    settings.peername = peer.data();
    // A temporary copy of the community: the library keeps its own, and ours is wiped afterwards.
    const QByteArray community = crateSettings().snmpReadCommunity.toLocal8Bit();
    const size_t communityLength = static_cast<size_t>(community.size());
    auto* communityCopy = static_cast<u_char*>(std::malloc(communityLength + 1));
    // The copy includes the terminating zero that QByteArray keeps after its data.
    std::memcpy(communityCopy, community.constData(), communityLength + 1);
    settings.community = communityCopy;
    settings.community_len = communityLength;
    // Net-SNMP takes the timeout in microseconds: 1500 ms becomes 1500000.
    settings.timeout = static_cast<long>(timeoutMs) * 1000;
    settings.retries = retries;

    handle = snmp_open(&settings);
    // The copy is wiped and freed whether or not the open succeeded. The settings fields are then
    // reset, so no pointer to freed memory remains in them.
    std::memset(communityCopy, 0, communityLength + 1);
    std::free(communityCopy);
    settings.community = nullptr;
    settings.community_len = 0;

    if (handle) {
        host = hostText;
        debugLog(7, "SNMP session for host \"%s\" opened, timeout %d ms, %d retries, %d sessions open",
                 hostBytes.constData(), timeoutMs, retries, openSessionCount);
        return true;
    }
    char* text = nullptr;
    int libraryError = 0, systemError = 0;
    // A failed open has no session handle, so the error is read from the settings that were passed
    // in.
    snmp_error(&settings, &libraryError, &systemError, &text);
    debugLog(2, "Open SNMP session for host \"%s\": %s", hostBytes.constData(), text ? text : "");
    std::free(text);
    // This undoes the count taken before snmp_open.
    --openSessionCount;
    return false;
}

void SnmpSession::close()
{
    SnmpLock lock(snmpMutex);
    if (!handle)
        return;
    clearPending();
    const QByteArray hostBytes = host.toLocal8Bit();
    debugLog(7, "SNMP session %s closing...", hostBytes.constData());
    --openSessionCount;
    // Closing hands every request still outstanding back to snmpResponseCallback as timed out;
    // with the pending table cleared it finds no request id of its own and only logs.
    if (snmp_close(handle))
        debugLog(7, "SNMP session %s closed, %d sessions open", hostBytes.constData(), openSessionCount);
    else
        debugLog(2, "SNMP session %s close: ERROR, %d sessions open", hostBytes.constData(), openSessionCount);
    handle = nullptr;
    // Writes whose answers can no longer come end as failed, so that nothing waits for them.
    const QList<SnmpWrite*> unanswered = writes;
    // The list is copied and cleared first, so writes is already empty while abandonWrite runs on
    // each entry.
    writes.clear();
    for (SnmpWrite* write : unanswered)
        abandonWrite(write);
}

QString SnmpSession::hostName() const
{
    if (handle)
        return host;
    return QStringLiteral("SNMP session not opened");
}

QString SnmpSession::errorText() const
{
    SnmpLock lock(snmpMutex);
    // Without a handle, the text comes from the library's global snmp_errno.
    if (!handle)
        return QString::fromLocal8Bit(snmp_api_errstring(snmp_errno));
    char* text = nullptr;
    int libraryError = 0, systemError = 0;
    // snmp_error allocates the text; it is freed once it has been copied into the QString.
    snmp_error(handle, &libraryError, &systemError, &text);
    QString result = QString::fromLocal8Bit(text ? text : "");
    std::free(text);
    return result;
}
