/*
 * Serves the metrics text over HTTP with libmicrohttpd, driven by a loop thread that start creates
 * and stop joins. The library calls answer for each request, which accepts only GET or HEAD on
 * /metrics and takes the text from the MetricsServer. The connection and completion callbacks keep
 * the open map of descriptors and request start times. On each pass the loop thread shuts down the
 * sockets whose request has run too long. While the server runs, the callbacks and that check all
 * run on the loop thread, and no lock guards the map.
 */
#include "cli/MetricsServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace
{

MHD_Result queueText(MHD_Connection* connection, unsigned status, const std::string& text, const char* type)
{
    // For HEAD the library sends the headers of the same answer without its body.
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result answer(void* server, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** requestState)
{
    // A request with a body is answered once all of it has been taken (and thrown away).
    static int seen;
    // The first call for each request only marks it and returns. Later calls get the body bytes
    // just received in uploadSize, and zeroing it tells the library they were consumed. The call
    // with nothing left is the one that answers.
    if (!*requestState) {
        *requestState = &seen;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    constexpr const char* plain = "text/plain; charset=utf-8";
    // The method is checked before the path, so POST /metrics gets 405 and GET /other gets 404.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served\n", plain);
    if (std::strcmp(url, "/metrics") != 0)
        return queueText(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n", plain);
    return queueText(connection, MHD_HTTP_OK, static_cast<MetricsServer*>(server)->text(),
                     "text/plain; version=0.0.4; charset=utf-8");
}

void notifyConnection(void* server, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto* self = static_cast<MetricsServer*>(server);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        // Without a descriptor the entry holds -1, and dropSlowRequests never shuts it down.
        self->connectionStarted(connection, info ? info->connect_fd : -1);
    } else {
        self->connectionClosed(connection);
    }
}

void requestCompleted(void* server, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    static_cast<MetricsServer*>(server)->requestCompleted(connection);
}

} // namespace

// "[::1]:9100" gives ::1 and 9100, "box:80" gives box and 80, and ":9100" gives 127.0.0.1.
// "::1:80" fails because it lacks brackets, and "[::1]" fails because it lacks a port.
bool splitHostPort(const std::string& text, std::string& host, unsigned& port)
{
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return false; // an IPv6 address needs its brackets
    }
    if (host.empty())
        host = "127.0.0.1";
    // Allowing at most five digits keeps stoul from overflowing or throwing; "99999" passes this
    // test and then fails the bound below.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = static_cast<unsigned>(std::stoul(portText));
    return port <= 65535;
}

MetricsServer::~MetricsServer()
{
    stop();
}

bool MetricsServer::start(const std::string& address, std::string& error)
{
    std::string host;
    unsigned port = 0;
    if (!splitHostPort(address, host, port)) {
        error = "\"" + address + "\" is no HOST:PORT";
        return false;
    }
    // Only the first address from getaddrinfo is used. It is copied into storage before the list
    // is freed, and its family chooses the IPv6 flag.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (const int failed = getaddrinfo(host.c_str(), portText.c_str(), &hints, &found)) {
        error = "\"" + host + "\": " + gai_strerror(failed);
        return false;
    }
    sockaddr_storage socketAddress{};
    std::memcpy(&socketAddress, found->ai_addr, found->ai_addrlen);
    const bool ipv6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);

    // The server's own thread runs the library's loop, so that the library's callbacks and the
    // closing of slow requests happen on one thread.
    daemon =
        MHD_start_daemon(MHD_USE_AUTO | (ipv6 ? MHD_USE_IPv6 : 0), static_cast<uint16_t>(port), nullptr, nullptr,
                         &answer, this, MHD_OPTION_SOCK_ADDR, &socketAddress, MHD_OPTION_CONNECTION_LIMIT,
                         connectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddressLimit,
                         MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &notifyConnection,
                         this, MHD_OPTION_NOTIFY_COMPLETED, &::requestCompleted, this, MHD_OPTION_END);
    if (!daemon) {
        error = "cannot serve on " + address + ": " + std::strerror(errno);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0 the library binds a free port, which is read back for boundAddress. If that
    // query fails, the requested port is kept.
    const unsigned boundPort = info ? info->port : port;
    bound = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    quit = false;
    loop = std::thread([this] {
        while (!quit.load()) {
            // MHD_run_wait returns after at most 250 ms, so quit is noticed and slow requests are
            // checked about four times a second even without traffic.
            MHD_run_wait(daemon, 250);
            dropSlowRequests();
        }
    });
    return true;
}

void MetricsServer::stop()
{
    // The loop thread is joined before the daemon stops, so it is never inside MHD_run_wait at
    // that point. A second call, such as the destructor's, finds nothing left to do.
    if (loop.joinable()) {
        quit = true;
        loop.join();
    }
    if (daemon)
        MHD_stop_daemon(daemon);
    daemon = nullptr;
    open.clear();
}

void MetricsServer::connectionStarted(MHD_Connection* connection, int fd)
{
    // The request clock starts when the connection opens, so a client that connects and sends
    // nothing is timed as well.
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
        // With requestLimit at 5 s, a request begun at time t is shut down at the first check
        // after t plus 5 s. Setting fd to -1 means each socket is shut down only once while its
        // entry waits for the close notice.
        if (entry.fd >= 0 && now - entry.since > requestLimit) {
            shutdown(entry.fd, SHUT_RDWR);
            entry.fd = -1;
        }
    }
}
