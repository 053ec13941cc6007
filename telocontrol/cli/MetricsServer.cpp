#include "cli/MetricsServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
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
    if (!*requestState) {
        *requestState = &seen;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    constexpr const char* plain = "text/plain; charset=utf-8";
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served\n", plain);
    if (std::strcmp(url, "/metrics") != 0)
        return queueText(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n", plain);
    return queueText(connection, MHD_HTTP_OK, static_cast<MetricsServer*>(server)->text(),
                     "text/plain; version=0.0.4; charset=utf-8");
}

} // namespace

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

    // A few connections at a time with a short idle time-out: a scraper needs one, and a client
    // that sends nothing cannot hold the endpoint.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | (ipv6 ? MHD_USE_IPv6 : 0), static_cast<uint16_t>(port),
                              nullptr, nullptr, &answer, this, MHD_OPTION_SOCK_ADDR, &socketAddress,
                              MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (!daemon) {
        error = "cannot serve on " + address + ": " + std::strerror(errno);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    const unsigned boundPort = info ? info->port : port;
    bound = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    return true;
}

void MetricsServer::stop()
{
    if (daemon)
        MHD_stop_daemon(daemon);
    daemon = nullptr;
}

void MetricsServer::publish(std::string text)
{
    std::lock_guard lock(mutex);
    current = std::move(text);
}

std::string MetricsServer::text() const
{
    std::lock_guard lock(mutex);
    return current;
}
