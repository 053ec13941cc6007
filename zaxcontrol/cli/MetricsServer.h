#pragma once
// The metrics endpoint of `zaxcontrol-cli HOST monitor --metrics HOST:PORT`: GET /metrics gets
// the text last published, served by libmicrohttpd on a thread of its own; another path gets
// 404, another method 405, and a request the library cannot read its own error status.
//
// Slow clients cannot starve it: many connections are served at once, at most a share of them
// from one address, a connection idle for a few seconds is closed, and so is one whose request is
// not complete a few seconds after it began, however it trickles in.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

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

    // Limits against slow clients.
    static constexpr unsigned connectionLimit = 128, perAddressLimit = 32, idleSeconds = 5;
    static constexpr std::chrono::seconds requestLimit{5};

    // For the library's callbacks, on the server's thread.
    void connectionStarted(MHD_Connection* connection, int fd);
    void connectionClosed(MHD_Connection* connection);
    void requestCompleted(MHD_Connection* connection);

private:
    MHD_Daemon* daemon = nullptr;
    QString bound;
    mutable std::mutex mutex;
    QByteArray current;
    std::thread loop;
    std::atomic<bool> quit{false};
    // Connections and since when their current request is under way.
    struct Open {
        int fd;
        std::chrono::steady_clock::time_point since;
    };
    std::map<MHD_Connection*, Open> open;
    // Closes the connections whose request has taken longer than requestLimit.
    void dropSlowRequests();
};
