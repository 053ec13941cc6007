/*
 * Supplies what the SNMP tests run on: a Qt message handler that keeps each log line in a
 * mutex-guarded list, a recorder for message boxes, and a scripted SNMP agent on a loopback UDP
 * socket. The agent runs serve() on its own thread, decodes each datagram with a small BER codec,
 * records it, passes it to the current script and encodes the script's answer as a response
 * carrying the request's community and id. pumpSnmpUntil drives Qt events and the library's
 * receive step in the test thread until a condition holds. A global test environment isolates
 * Net-SNMP's configuration, creates the QCoreApplication and loads the crate MIB before any test
 * runs.
 */
#include "SnmpTestSupport.h"

#include "base/DebugLog.h"
#include "snmpcache/SnmpLayer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// --- LogCapture ---

namespace
{
// Guards logLines, which the message handler fills from whatever thread logs while the tests read
// it.
std::mutex logLock;
QStringList logLines;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    {
        std::lock_guard<std::mutex> guard(logLock);
        logLines << message;
    }
    // Setting ZAX_TEST_VERBOSE also echoes each captured line to stderr.
    if (qEnvironmentVariableIsSet("ZAX_TEST_VERBOSE"))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}
} // namespace

void LogCapture::install()
{
    qInstallMessageHandler(captureMessage);
    setDebugLogOutput(qtMessageOutput);
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(logLock);
    logLines.clear();
}

QStringList LogCapture::lines()
{
    std::lock_guard<std::mutex> guard(logLock);
    // A copy is returned so the caller can inspect it without holding the lock.
    return logLines;
}

int LogCapture::count(const QString& text)
{
    std::lock_guard<std::mutex> guard(logLock);
    // Counts lines, not occurrences: a line containing the text twice counts once.
    int n = 0;
    for (const QString& line : logLines)
        if (line.contains(text))
            ++n;
    return n;
}

void RecordingUiHooks::messageBox(BoxIcon icon, const QString& title, const QString& text, QObject* parent)
{
    // Boxes are only recorded, so a test can check them without any window appearing.
    boxes.push_back({icon, title, text, parent});
}

// --- PeerVariable ---

PeerVariable PeerVariable::integerValue(std::vector<unsigned long> name, long long value)
{
    PeerVariable v;
    v.name = std::move(name);
    // Except for the float and double factories, type is the BER tag the value is sent with, here
    // INTEGER.
    v.type = 0x02;
    v.integer = value;
    return v;
}

PeerVariable PeerVariable::octetString(std::vector<unsigned long> name, std::vector<unsigned char> value)
{
    PeerVariable v;
    v.name = std::move(name);
    v.type = 0x04;
    v.octets = std::move(value);
    return v;
}

PeerVariable PeerVariable::text(std::vector<unsigned long> name, const std::string& value)
{
    return octetString(std::move(name), std::vector<unsigned char>(value.begin(), value.end()));
}

PeerVariable PeerVariable::ipAddress(std::vector<unsigned long> name, std::vector<unsigned char> octets)
{
    PeerVariable v;
    v.name = std::move(name);
    v.type = 0x40;
    v.octets = std::move(octets);
    return v;
}

PeerVariable PeerVariable::opaqueFloat(std::vector<unsigned long> name, float value)
{
    PeerVariable v;
    v.name = std::move(name);
    // 0x78 and 0x79 are not sent as tags: valueEncoding wraps the float or double in an Opaque
    // behind a header with this byte.
    v.type = 0x78;
    v.real = value;
    return v;
}

PeerVariable PeerVariable::opaqueDouble(std::vector<unsigned long> name, double value)
{
    PeerVariable v;
    v.name = std::move(name);
    v.type = 0x79;
    v.real = value;
    return v;
}

PeerVariable PeerVariable::counter(std::vector<unsigned long> name, uint32_t value)
{
    PeerVariable v;
    v.name = std::move(name);
    v.type = 0x41;
    // The counter sits in the wide integer field; valueEncoding masks it to 32 bits again.
    v.integer = value;
    return v;
}

PeerVariable PeerVariable::exception(std::vector<unsigned long> name, unsigned char type)
{
    PeerVariable v;
    v.name = std::move(name);
    // An exception carries only its type; valueEncoding sends it with empty content.
    v.type = type;
    return v;
}

// --- the peer's BER codec ---

namespace
{

using Bytes = std::vector<unsigned char>;

// Spans the bytes [p, end); each next() cuts one tag-length-value element off the front.
struct Reader {
    const unsigned char* p;
    const unsigned char* end;

    // Only single-byte tags are read; a length byte with its top bit set counts the length bytes
    // that follow, so 81 C8 gives 200. Running past end returns false, with p possibly already
    // advanced.
    bool next(unsigned char& tag, Reader& content)
    {
        if (end - p < 2)
            return false;
        tag = *p++;
        size_t length = *p++;
        if (length & 0x80) {
            int n = length & 0x7F;
            // At most four length bytes are accepted; a first byte of 0x80 gives n = 0 and thus a
            // zero length.
            if (n > 4 || end - p < n)
                return false;
            length = 0;
            while (n--)
                length = (length << 8) | *p++;
        }
        if (static_cast<size_t>(end - p) < length)
            return false;
        content = {p, p + length};
        p += length;
        return true;
    }
    bool atEnd() const { return p >= end; }
    size_t size() const { return static_cast<size_t>(end - p); }
};

long long signedValue(const Reader& r)
{
    // Starting from all ones when the first byte has its top bit set sign-extends the value: FF 38
    // gives -200, empty content gives 0.
    long long value = (r.size() && (*r.p & 0x80)) ? -1 : 0;
    for (const unsigned char* q = r.p; q < r.end; ++q)
        value = static_cast<long long>((static_cast<unsigned long long>(value) << 8) | *q);
    return value;
}

std::vector<unsigned long> oidValue(const Reader& r)
{
    std::vector<unsigned long> name;
    if (!r.size())
        return name;
    // The first byte packs two arcs as 40 * first + second, so 0x2B gives 1 and 3.
    name.push_back(*r.p / 40);
    name.push_back(*r.p % 40);
    unsigned long sub = 0;
    for (const unsigned char* q = r.p + 1; q < r.end; ++q) {
        // Later arcs are base 128, a set top bit meaning more bytes follow: 81 00 gives 128.
        sub = (sub << 7) | (*q & 0x7F);
        if (!(*q & 0x80)) {
            name.push_back(sub);
            sub = 0;
        }
    }
    return name;
}

// Fills v from one value element; only an Opaque that is not a well-formed float or double returns
// false.
bool decodeVariable(unsigned char tag, const Reader& value, PeerVariable& v)
{
    switch (tag) {
    case 0x02:
        v.type = 0x02;
        v.integer = signedValue(value);
        return true;
    case 0x04:
    case 0x40:
        v.type = tag;
        v.octets.assign(value.p, value.end);
        return true;
    case 0x41:
    case 0x42:
    case 0x43:
        v.type = tag;
        // These three types are unsigned, so the sign extension is masked off: FF FF FF FF gives
        // 4294967295, not -1.
        v.integer = signedValue(value) & 0xFFFFFFFFLL;
        return true;
    case 0x44: {
        // Opaque wrapping a float (9F 78 04) or a double (9F 79 08), most significant byte first.
        if (value.size() < 3 || value.p[0] != 0x9F)
            return false;
        const unsigned char kind = value.p[1];
        const size_t n = value.p[2];
        // The inner length byte must match the remaining content exactly.
        if (value.size() != 3 + n)
            return false;
        unsigned long long bits = 0;
        for (size_t i = 0; i < n; ++i)
            bits = (bits << 8) | value.p[3 + i];
        if (kind == 0x78 && n == 4) {
            const uint32_t b = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &b, 4);
            v.type = 0x78;
            v.real = f;
            return true;
        }
        if (kind == 0x79 && n == 8) {
            double d;
            std::memcpy(&d, &bits, 8);
            v.type = 0x79;
            v.real = d;
            return true;
        }
        return false;
    }
    // Other tags, such as the empty values a read request sends or an exception, keep only the
    // tag.
    default: v.type = tag; return true;
    }
}

// Walks an outer sequence, version 1 (SNMPv2c), community, a context-class PDU, request id, two
// skipped integers and the bindings; any mismatch returns false and serve drops the datagram.
bool decodeRequest(const unsigned char* data, size_t size, PeerRequest& request)
{
    Reader all{data, data + size}, message, field, pdu, bindings, binding, name, value;
    unsigned char tag;
    if (!all.next(tag, message) || tag != 0x30)
        return false;
    if (!message.next(tag, field) || tag != 0x02 || signedValue(field) != 1)
        return false;
    if (!message.next(tag, field) || tag != 0x04)
        return false;
    request.community.assign(reinterpret_cast<const char*>(field.p), field.size());
    // Any constructed context tag from 0xA0 to 0xBF passes, and the command byte is kept for tests
    // to inspect.
    if (!message.next(tag, pdu) || (tag & 0xE0) != 0xA0)
        return false;
    request.command = tag;
    if (!pdu.next(tag, field) || tag != 0x02)
        return false;
    request.requestId = static_cast<long>(signedValue(field));
    // The two integers after the request id are read past without checking their tags.
    if (!pdu.next(tag, field) || !pdu.next(tag, field))
        return false;
    if (!pdu.next(tag, bindings) || tag != 0x30)
        return false;
    while (!bindings.atEnd()) {
        if (!bindings.next(tag, binding) || tag != 0x30)
            return false;
        if (!binding.next(tag, name) || tag != 0x06 || !binding.next(tag, value))
            return false;
        PeerVariable v;
        v.name = oidValue(name);
        if (!decodeVariable(tag, value, v))
            return false;
        request.variables.push_back(std::move(v));
    }
    return true;
}

// Short form below 128, 0x81 plus one byte below 256, else 0x82 plus two bytes, so 300 bytes give
// 82 01 2C.
Bytes tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Writes all eight bytes most significant first, then drops leading ones the sign makes redundant;
// at least one byte remains.
Bytes integerContent(long long value)
{
    Bytes bytes;
    for (int i = 7; i >= 0; --i)
        bytes.push_back(static_cast<unsigned char>(static_cast<unsigned long long>(value) >> (8 * i)));
    // Minimal two's complement: drop leading bytes that only repeat the sign.
    size_t start = 0;
    // A leading 00 goes only if the next byte's top bit is clear, a leading FF only if it is set:
    // 200 keeps 00 C8, -1 becomes FF, 0 becomes 00.
    while (start < 7 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    return Bytes(bytes.begin() + static_cast<long>(start), bytes.end());
}

Bytes oidContent(const std::vector<unsigned long>& name)
{
    Bytes out;
    // An identifier shorter than two arcs is sent as one zero byte.
    if (name.size() < 2) {
        out.push_back(0);
        return out;
    }
    // The tests' {0, 0, 0} identifier thus becomes 00 00.
    out.push_back(static_cast<unsigned char>(name[0] * 40 + name[1]));
    for (size_t i = 2; i < name.size(); ++i) {
        unsigned long sub = name[i];
        // Emits the arc base 128 with the continuation bit on every byte but the last, mirroring
        // oidValue.
        Bytes group{static_cast<unsigned char>(sub & 0x7F)};
        while (sub >>= 7)
            group.insert(group.begin(), static_cast<unsigned char>(0x80 | (sub & 0x7F)));
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

Bytes valueEncoding(const PeerVariable& v)
{
    switch (v.type) {
    case 0x02: return tlv(0x02, integerContent(v.integer));
    case 0x04:
    case 0x40: return tlv(v.type, v.octets);
    case 0x41:
    case 0x42:
    // Masking first keeps a counter non-negative, so 0xFFFFFFFF gets a leading zero: 00 FF FF FF
    // FF.
    case 0x43: return tlv(v.type, integerContent(v.integer & 0xFFFFFFFFLL));
    case 0x78: {
        const float f = static_cast<float>(v.real);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Bytes content{0x9F, 0x78, 0x04};
        // The float's bit pattern goes out most significant byte first, behind the header
        // decodeVariable expects.
        for (int i = 3; i >= 0; --i)
            content.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        return tlv(0x44, content);
    }
    case 0x79: {
        uint64_t bits;
        std::memcpy(&bits, &v.real, 8);
        Bytes content{0x9F, 0x79, 0x08};
        for (int i = 7; i >= 0; --i)
            content.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        return tlv(0x44, content);
    }
    default: return tlv(v.type, {});
    }
}

// Built inside out: bindings of identifier plus value, a PDU of echoed request id, error status,
// error index and bindings, and a message of version 1 and the request's community around the PDU
// tagged 0xA2.
Bytes encodeResponse(const std::string& community, long requestId, const PeerAnswer& answer)
{
    Bytes bindings;
    for (const PeerVariable& v : answer.variables) {
        Bytes binding = tlv(0x06, oidContent(v.name));
        const Bytes value = valueEncoding(v);
        binding.insert(binding.end(), value.begin(), value.end());
        const Bytes sequence = tlv(0x30, binding);
        bindings.insert(bindings.end(), sequence.begin(), sequence.end());
    }
    Bytes pdu = tlv(0x02, integerContent(requestId));
    for (const Bytes& part : {tlv(0x02, integerContent(answer.errorStatus)),
                              tlv(0x02, integerContent(answer.errorIndex)), tlv(0x30, bindings)})
        pdu.insert(pdu.end(), part.begin(), part.end());
    Bytes message = tlv(0x02, integerContent(1));
    for (const Bytes& part : {tlv(0x04, Bytes(community.begin(), community.end())), tlv(0xA2, pdu)})
        message.insert(message.end(), part.begin(), part.end());
    return tlv(0x30, message);
}

} // namespace

// --- ScriptedSnmpPeer ---

ScriptedSnmpPeer::ScriptedSnmpPeer(Script s) : script(std::move(s))
{
    // Port 0 lets the kernel pick a free loopback port, read back by getsockname.
    socketFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (socketFd < 0 || ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("ScriptedSnmpPeer: cannot bind a loopback UDP socket");
    socklen_t length = sizeof address;
    ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    udpPort = ntohs(address.sin_port);
    // The pipe is how the destructor wakes the serving thread out of poll.
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("ScriptedSnmpPeer: pipe");
    // The thread starts last, once socketFd and stopPipe exist, since serve uses both.
    thread = std::thread([this] { serve(); });
}

ScriptedSnmpPeer::~ScriptedSnmpPeer()
{
    // The byte makes the pipe readable, which serve takes as the order to return; joining before
    // closing keeps the thread from polling closed descriptors.
    const char stop = 'x';
    (void)!::write(stopPipe[1], &stop, 1);
    thread.join();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    ::close(socketFd);
}

void ScriptedSnmpPeer::setScript(Script s)
{
    // serve copies the script under this lock, so a new script applies from the next decoded
    // datagram.
    std::lock_guard<std::mutex> guard(lock);
    script = std::move(s);
}

QString ScriptedSnmpPeer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(udpPort);
}

std::vector<PeerRequest> ScriptedSnmpPeer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

void ScriptedSnmpPeer::clearRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
}

ScriptedSnmpPeer::Script ScriptedSnmpPeer::echo(std::function<PeerVariable(const PeerVariable&)> make)
{
    // One answer variable per requested variable, in request order.
    return [make](const PeerRequest& request) {
        PeerAnswer answer;
        for (const PeerVariable& variable : request.variables)
            answer.variables.push_back(make(variable));
        return answer;
    };
}

void ScriptedSnmpPeer::serve()
{
    for (;;) {
        pollfd fds[2] = {{socketFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // A timeout of -1 waits without limit; interrupted waits are retried, any other failure
        // ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a pending stop wins over waiting datagrams.
        if (fds[1].revents)
            return;
        // 65536 bytes hold any UDP datagram.
        unsigned char buffer[65536];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t size =
            ::recvfrom(socketFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size <= 0)
            continue;
        PeerRequest request;
        // Undecodable datagrams are neither recorded nor answered.
        if (!decodeRequest(buffer, static_cast<size_t>(size), request))
            continue;
        // The request is recorded even when no answer follows; the script is copied so it runs
        // outside the lock and setScript never waits on it.
        Script current;
        {
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(request);
            current = script;
        }
        // Without a script send is false, so the client sees a time-out.
        const PeerAnswer answer = current ? current(request) : PeerAnswer{false, 0, 0, {}};
        if (!answer.send)
            continue;
        // The response goes back to the sender's address.
        const Bytes packet = encodeResponse(request.community, request.requestId, answer);
        ::sendto(socketFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

// --- helpers ---

bool pumpSnmpUntil(const std::function<bool()>& done, int limitMs)
{
    // Each round processes Qt events, then lets the library read for up to 20 ms.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Past limitMs the condition is checked once more, so a last-moment completion still
        // counts.
        if (timer.elapsed() > limitMs)
            return done();
        QCoreApplication::processEvents();
        const timeval limit{0, 20000};
        receiveSnmp(&limit);
    }
    // A final event round delivers what the last callback queued before the caller checks its
    // spies.
    QCoreApplication::processEvents();
    return true;
}

std::vector<unsigned long> oidOf(const char* name)
{
    // Holds snmpMutex so the lookup does not run alongside the program's own library calls.
    SnmpLock lock(snmpMutex);
    oid buffer[128];
    size_t length = 128;
    // An unknown name gives an empty vector, which the tests take as the sign that a name does not
    // resolve.
    if (!get_node(name, buffer, &length))
        return {};
    return std::vector<unsigned long>(buffer, buffer + length);
}

// Binds port 0 to learn a port the kernel considers free, then closes the socket, so nothing
// listens there; the port is only known to be free at that moment.
uint16_t unusedUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// --- the test run's environment ---

#include "snmpcache/CrateSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Net-SNMP reads no configuration of the machine or the user: its configuration and persistent
// directories are a private temporary directory, and MIBDIRS and MIBS of the caller are dropped,
// so that only the program's own MIB directory is added to the library's default list.
class SnmpTestEnvironment : public ::testing::Environment
{
public:
    // The variables are set before the QCoreApplication and initSnmp, so the library reads the
    // private directory when it starts.
    void SetUp() override
    {
        configuration = new QTemporaryDir;
        qputenv("SNMPCONFPATH", configuration->path().toLocal8Bit());
        qputenv("SNMP_PERSISTENT_DIR", configuration->path().toLocal8Bit());
        qunsetenv("MIBDIRS");
        qunsetenv("MIBS");
        // Static, because QCoreApplication keeps referring to argc and argv for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "zax_snmpcache_tests";
        static char* argv[] = {name, nullptr};
        application = new QCoreApplication(argc, argv);
        // Capture and hooks come before initSnmp, so messages and boxes from library start-up and
        // MIB loading are caught.
        LogCapture::install();
        setUiHooks(&hooks);
        initSnmp();
        ASSERT_TRUE(loadMib(nullptr, "VARNOK-CRATE-MIB")) << mibDirectories().toStdString();
        ASSERT_TRUE(hooks.boxes.empty());
    }
    void TearDown() override
    {
        // The library shuts down while the application and the temporary directory it was given
        // still exist.
        cleanupSnmp();
        setUiHooks(nullptr);
        delete application;
        delete configuration;
    }

    RecordingUiHooks hooks;
    QCoreApplication* application = nullptr;
    // Allocated in SetUp so the directory and the application exist only between SetUp and
    // TearDown.
    QTemporaryDir* configuration = nullptr;
};

::testing::Environment* const snmpEnvironment = ::testing::AddGlobalTestEnvironment(new SnmpTestEnvironment);

} // namespace
