/*
 * Serves the published metrics text over HTTP, using libmicrohttpd functions looked up at run
 * time. start resolves the address and starts the daemon with handle, notifyConnection and
 * completed bound to this object. It then runs a thread that alternates the library's wait-and-run
 * with dropSlowRequests. The callbacks keep `open`, the connections and the time their current
 * request began, and the loop shuts down sockets whose request has outlasted requestLimit. publish
 * and text share `current` under the mutex, so the monitor's thread and the server's thread can
 * both use it. stop ends the thread before it stops the daemon.
 */
#include "MetricsServer.h"

#include <microhttpd.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <type_traits>

namespace
{

// The HTTP library is loaded when an endpoint starts, not with the program: with the TLS
// libraries behind it, it made every call of the tool (show, get, set) start half again as slowly.
struct HttpLibrary {
    // Each pointer takes its type from the header's declaration, so a call with wrong arguments
    // fails to compile; it stays null if the symbol is missing.
    decltype(&MHD_start_daemon) startDaemon = nullptr;
    decltype(&MHD_stop_daemon) stopDaemon = nullptr;
    decltype(&MHD_get_daemon_info) daemonInfo = nullptr;
    decltype(&MHD_create_response_from_buffer) createResponse = nullptr;
    decltype(&MHD_add_response_header) addHeader = nullptr;
    decltype(&MHD_queue_response) queueResponse = nullptr;
    decltype(&MHD_destroy_response) destroyResponse = nullptr;
    decltype(&MHD_run_wait) runWait = nullptr;
    decltype(&MHD_get_connection_info) connectionInfo = nullptr;
    QString error; // why it cannot be used; empty when it can
};

const HttpLibrary& http()
{
    // A static local: the library is opened once, on the first call, and every later call gets the
    // same result, a failure included.
    static const HttpLibrary library = [] {
        HttpLibrary l;
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not in
        // the middle of a request.
        void* handle = dlopen(ZAX_MICROHTTPD_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            l.error = QString::fromLocal8Bit(dlerror());
            return l;
        }
        // `take` casts dlsym's result to the pointer's own type; only the first missing name goes
        // into `error`.
        auto take = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (!function && l.error.isEmpty())
                l.error = QStringLiteral("%1 has no %2").arg(QLatin1String(ZAX_MICROHTTPD_SONAME), QLatin1String(name));
        };
        take(l.startDaemon, "MHD_start_daemon");
        take(l.stopDaemon, "MHD_stop_daemon");
        take(l.daemonInfo, "MHD_get_daemon_info");
        take(l.createResponse, "MHD_create_response_from_buffer");
        take(l.addHeader, "MHD_add_response_header");
        take(l.queueResponse, "MHD_queue_response");
        take(l.destroyResponse, "MHD_destroy_response");
        take(l.runWait, "MHD_run_wait");
        take(l.connectionInfo, "MHD_get_connection_info");
        return l;
    }();
    return library;
}

MHD_Result reply(MHD_Connection* connection, unsigned status, const QByteArray& body, const char* type)
{
    const HttpLibrary& mhd = http();
    // MHD_RESPMEM_MUST_COPY makes the library copy the body, so a temporary QByteArray may go when
    // reply returns.
    MHD_Response* response = mhd.createResponse(static_cast<size_t>(body.size()), const_cast<char*>(body.constData()),
                                                MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    mhd.addHeader(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    // A 405 answer carries an Allow header naming the methods that are served.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        mhd.addHeader(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = mhd.queueResponse(connection, status, response);
    // Destroying the response here gives up only this function's reference; the queued answer
    // stays with the connection.
    mhd.destroyResponse(response);
    return queued;
}

MHD_Result handle(void* server, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** state)
{
    // The first call only announces the request; a body is taken in and dropped before the answer.
    static int announced;
    // `*state` is null on the first call for each request; pointing it at a static marks the
    // request as seen and leaves nothing to free.
    if (!*state) {
        *state = &announced;
        return MHD_YES;
    }
    // Setting the size to 0 tells the library the chunk was taken; the data is dropped.
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const char* plain = "text/plain; charset=utf-8";
    // E.g. "POST /metrics" gets 405 with "Allow: GET, HEAD", and "GET /" gets 404.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served\n", plain);
    if (std::strcmp(url, "/metrics") != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n", plain);
    // HEAD: the library sends the headers of the same answer without its body.
    return reply(connection, MHD_HTTP_OK, static_cast<MetricsServer*>(server)->text(),
                 "text/plain; version=0.0.4; charset=utf-8");
}

void notifyConnection(void* server, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto* self = static_cast<MetricsServer*>(server);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        // Without a descriptor the entry gets -1, and dropSlowRequests never shuts that connection
        // down.
        const MHD_ConnectionInfo* info = http().connectionInfo(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        self->connectionStarted(connection, info ? info->connect_fd : -1);
    } else {
        // Every other notice is a close, and it removes the entry.
        self->connectionClosed(connection);
    }
}

void completed(void* server, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    static_cast<MetricsServer*>(server)->requestCompleted(connection);
}

} // namespace

MetricsServer::~MetricsServer()
{
    // Stopping here ends the loop thread, which holds `this`, before the members go.
    stop();
}

bool MetricsServer::splitAddress(const QString& address, QString& host, quint16& port)
{
    QString portText;
    if (address.startsWith(QLatin1Char('['))) {
        // "[::1]:9100" gives host "::1" and port "9100"; "[::1]" without "]:" is refused.
        const qsizetype close = address.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = address.mid(1, close - 1);
        portText = address.mid(close + 2);
    } else {
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        // A colon before the last one means an unbracketed IPv6 address such as "::1:9100", which
        // is refused; ":9100" gives colon 0 and an empty host.
        if (colon < 0 || address.left(colon).contains(QLatin1Char(':')))
            return false;
        host = address.left(colon);
        portText = address.mid(colon + 1);
    }
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
    // The first character must be a digit, so port texts such as "+80" or an empty one are
    // refused.
    if (!ok || portText.isEmpty() || !portText.front().isDigit() || number > 65535)
        return false;
    port = static_cast<quint16>(number);
    return true;
}

bool MetricsServer::start(const QString& address, QString& error)
{
    QString host;
    quint16 port = 0;
    if (!splitAddress(address, host, port)) {
        error = QStringLiteral("\"%1\" is no HOST:PORT").arg(address);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes the port a number with no service lookup; only the first address found
    // is used.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed =
            getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &found)) {
        error = QStringLiteral("\"%1\": %2").arg(host, QString::fromLocal8Bit(gai_strerror(failed)));
        return false;
    }
    sockaddr_storage socketAddress{};
    // The address is copied out before freeaddrinfo frees the list it points into.
    std::memcpy(&socketAddress, found->ai_addr, found->ai_addrlen);
    const bool ipv6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);

    const HttpLibrary& mhd = http();
    // Address errors are reported before a missing library, so a bad HOST:PORT is named even where
    // the library is absent.
    if (!mhd.error.isEmpty()) {
        error = QStringLiteral("cannot serve on %1: the HTTP library is missing: %2").arg(address, mhd.error);
        return false;
    }
    // The server's own thread runs the library's loop, so that the library's callbacks and the
    // closing of slow requests happen on one thread.
    daemon = mhd.startDaemon(MHD_USE_AUTO | (ipv6 ? MHD_USE_IPv6 : 0), port, nullptr, nullptr, &handle, this,
                             MHD_OPTION_SOCK_ADDR, &socketAddress, MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
                             MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddressLimit, MHD_OPTION_CONNECTION_TIMEOUT,
                             idleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &notifyConnection, this,
                             MHD_OPTION_NOTIFY_COMPLETED, &completed, this, MHD_OPTION_END);
    if (!daemon) {
        error = QStringLiteral("cannot serve on %1: %2").arg(address, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const MHD_DaemonInfo* info = mhd.daemonInfo(daemon, MHD_DAEMON_INFO_BIND_PORT);
    bound = (ipv6 ? QStringLiteral("[%1]").arg(host) : host) + QStringLiteral(":%1").arg(info ? info->port : port);
    // `quit` is reset so that a server started again loops again.
    quit = false;
    loop = std::thread([this] {
        while (!quit.load()) {
            // Each wait is at most 250 ms, so `quit` is seen within a quarter of a second and slow
            // requests are checked as often.
            http().runWait(daemon, 250);
            dropSlowRequests();
        }
    });
    return true;
}

void MetricsServer::stop()
{
    // The thread is joined before stopDaemon, so runWait is not running on a daemon being stopped.
    if (loop.joinable()) {
        quit = true;
        loop.join();
    }
    if (daemon)
        http().stopDaemon(daemon);
    daemon = nullptr;
    // The entries belong to the stopped daemon, so they are cleared.
    open.clear();
}

void MetricsServer::connectionStarted(MHD_Connection* connection, int fd)
{
    // A new entry times the connection's first request from the moment it connects.
    open[connection] = Open{fd, std::chrono::steady_clock::now()};
}

void MetricsServer::connectionClosed(MHD_Connection* connection)
{
    open.erase(connection);
}

void MetricsServer::requestCompleted(MHD_Connection* connection)
{
    // The next request on a kept-alive connection has its own time.
    const auto found = open.find(connection);
    if (found != open.end())
        found->second.since = std::chrono::steady_clock::now();
}

void MetricsServer::dropSlowRequests()
{
    // The library closes a connection whose socket was shut down at its next turn; the entry
    // goes with its close notice, before the descriptor is released.
    const auto now = std::chrono::steady_clock::now();
    for (auto& [connection, entry] : open) {
        // E.g. a request begun 6 s ago exceeds the 5 s limit. Its fd is set to -1 so the socket is
        // shut down only once, and the entry stays until its close notice arrives.
        if (entry.fd >= 0 && now - entry.since > requestLimit) {
            shutdown(entry.fd, SHUT_RDWR);
            entry.fd = -1;
        }
    }
}

void MetricsServer::publish(const QByteArray& text)
{
    // publish runs on the monitor's thread and text on the server's, so both take the mutex.
    std::lock_guard lock(mutex);
    current = text;
}

QByteArray MetricsServer::text() const
{
    std::lock_guard lock(mutex);
    return current;
}
