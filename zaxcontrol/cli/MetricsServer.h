#pragma once
// The metrics endpoint of `zaxcontrol-cli HOST monitor --metrics HOST:PORT`: GET /metrics gets
// the text last published, served by libmicrohttpd on its own thread; another path gets 404,
// another method 405, and a request the library cannot read its own error status.

#include <QByteArray>
#include <QString>

#include <mutex>

struct MHD_Daemon;

class MetricsServer
{
public:
    MetricsServer() = default;
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;
    ~MetricsServer();

    // "HOST:PORT", ":PORT" (127.0.0.1) or "[IPv6]:PORT"; port 0 takes a free one.
    static bool splitAddress(const QString& address, QString& host, quint16& port);
    // Starts serving; false with the reason in `error`.
    bool start(const QString& address, QString& error);
    void stop();
    // "HOST:PORT" with the port bound.
    QString boundAddress() const { return bound; }

    void publish(const QByteArray& text);
    QByteArray text() const;

private:
    MHD_Daemon* daemon = nullptr;
    QString bound;
    mutable std::mutex mutex;
    QByteArray current;
};
