#include "MetricsServer.h"

#include <microhttpd.h>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace
{

MHD_Result reply(MHD_Connection* connection, unsigned status, const QByteArray& body, const char* type)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        static_cast<size_t>(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result handle(void* server, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** state)
{
    // The first call only announces the request; a body is taken in and dropped before the answer.
    static int announced;
    if (!*state) {
        *state = &announced;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const char* plain = "text/plain; charset=utf-8";
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served\n", plain);
    if (std::strcmp(url, "/metrics") != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n", plain);
    // HEAD: the library sends the headers of the same answer without its body.
    return reply(connection, MHD_HTTP_OK, static_cast<MetricsServer*>(server)->text(),
                 "text/plain; version=0.0.4; charset=utf-8");
}

} // namespace

MetricsServer::~MetricsServer()
{
    stop();
}

bool MetricsServer::splitAddress(const QString& address, QString& host, quint16& port)
{
    QString portText;
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1String("]:"));
        if (close < 0)
            return false;
        host = address.mid(1, close - 1);
        portText = address.mid(close + 2);
    } else {
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        if (colon < 0 || address.left(colon).contains(QLatin1Char(':')))
            return false;
        host = address.left(colon);
        portText = address.mid(colon + 1);
    }
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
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
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int failed =
            getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &found)) {
        error = QStringLiteral("\"%1\": %2").arg(host, QString::fromLocal8Bit(gai_strerror(failed)));
        return false;
    }
    sockaddr_storage socketAddress{};
    std::memcpy(&socketAddress, found->ai_addr, found->ai_addrlen);
    const bool ipv6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);

    // Few connections, each dropped after 10 s without traffic: a client that sends nothing
    // cannot hold the endpoint.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | (ipv6 ? MHD_USE_IPv6 : 0), port, nullptr, nullptr,
                              &handle, this, MHD_OPTION_SOCK_ADDR, &socketAddress, MHD_OPTION_CONNECTION_LIMIT, 16u,
                              MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (!daemon) {
        error = QStringLiteral("cannot serve on %1: %2").arg(address, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    bound = (ipv6 ? QStringLiteral("[%1]").arg(host) : host) + QStringLiteral(":%1").arg(info ? info->port : port);
    return true;
}

void MetricsServer::stop()
{
    if (daemon)
        MHD_stop_daemon(daemon);
    daemon = nullptr;
}

void MetricsServer::publish(const QByteArray& text)
{
    std::lock_guard lock(mutex);
    current = text;
}

QByteArray MetricsServer::text() const
{
    std::lock_guard lock(mutex);
    return current;
}
