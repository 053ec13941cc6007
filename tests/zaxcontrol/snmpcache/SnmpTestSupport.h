#pragma once
// Support for the tests of the SNMP core: a private Net-SNMP configuration, the captured debug
// log, a scripted SNMP peer on the loopback interface, and a pump that lets the library process
// answers and time-outs in the test's own thread.

#include "base/UiHooks.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The debug log lines (from the "ZAXcontr" prefix on) of the whole test run.
class LogCapture
{
public:
    static void clear();
    static QStringList lines();
    // Lines containing `text`.
    static int count(const QString& text);
    static bool contains(const QString& text) { return count(text) > 0; }
    static void install();
};

// Message boxes recorded instead of shown.
class RecordingUiHooks : public UiHooks
{
public:
    void messageBox(BoxIcon icon, const QString& title, const QString& text, QObject* parent) override;
    struct Box {
        BoxIcon icon;
        QString title;
        QString text;
        QObject* parent;
    };
    std::vector<Box> boxes;
};

// One variable of a request or of a scripted answer. `type` uses the tags as the client library
// reports them: 0x02 INTEGER, 0x04 OCTET STRING, 0x05 NULL, 0x40 IpAddress, 0x41 Counter32,
// 0x78 Opaque float, 0x79 Opaque double, 0x80 noSuchObject, 0x81 noSuchInstance.
struct PeerVariable {
    std::vector<unsigned long> name;
    unsigned char type = 0x05;
    long long integer = 0;             // INTEGER, Counter32
    std::vector<unsigned char> octets; // OCTET STRING, IpAddress
    double real = 0;                   // Opaque float and double

    static PeerVariable integerValue(std::vector<unsigned long> name, long long value);
    static PeerVariable octetString(std::vector<unsigned long> name, std::vector<unsigned char> value);
    static PeerVariable text(std::vector<unsigned long> name, const std::string& value);
    static PeerVariable ipAddress(std::vector<unsigned long> name, std::vector<unsigned char> octets);
    static PeerVariable opaqueFloat(std::vector<unsigned long> name, float value);
    static PeerVariable opaqueDouble(std::vector<unsigned long> name, double value);
    static PeerVariable counter(std::vector<unsigned long> name, uint32_t value);
    static PeerVariable exception(std::vector<unsigned long> name, unsigned char type);
};

// A request as the peer received it.
struct PeerRequest {
    int command = 0; // the PDU tag: 0xA0 GET, 0xA3 SET
    long requestId = 0;
    std::string community;
    std::vector<PeerVariable> variables; // names, and for a SET the values
};

// A scripted answer; `send` false means the request stays unanswered.
struct PeerAnswer {
    bool send = true;
    long errorStatus = 0;
    long errorIndex = 0;
    std::vector<PeerVariable> variables;
};

// An SNMPv2c peer on 127.0.0.1 that answers every request as its script says, so that the client
// can be shown answers that a well-behaved agent would never give. It has a message codec of its
// own (a misreading of the client library would show up instead of cancelling out), and it does
// not touch the client library, which the test thread may hold locked while it waits for an answer.
class ScriptedSnmpPeer
{
public:
    using Script = std::function<PeerAnswer(const PeerRequest&)>;
    explicit ScriptedSnmpPeer(Script script = {});
    ~ScriptedSnmpPeer();
    ScriptedSnmpPeer(const ScriptedSnmpPeer&) = delete;
    ScriptedSnmpPeer& operator=(const ScriptedSnmpPeer&) = delete;

    void setScript(Script script);
    uint16_t port() const { return udpPort; }
    QString address() const; // "127.0.0.1:PORT"
    std::vector<PeerRequest> requests() const;
    void clearRequests();

    // Echoes every variable of a request back, each with the value `make` gives it.
    static Script echo(std::function<PeerVariable(const PeerVariable&)> make);

private:
    void serve();

    int socketFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t udpPort = 0;
    mutable std::mutex lock;
    Script script;
    std::vector<PeerRequest> received;
    std::thread thread;
};

// Lets the library read answers and process time-outs in this thread until `done` holds or
// `limitMs` has passed; returns `done()`.
bool pumpSnmpUntil(const std::function<bool()>& done, int limitMs = 5000);

// The identifier of a symbolic name in the loaded MIB (empty when unknown).
std::vector<unsigned long> oidOf(const char* name);

// A free UDP port on 127.0.0.1 that nothing listens on (bound and released).
uint16_t unusedUdpPort();
