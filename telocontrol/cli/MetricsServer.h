#pragma once
// The metrics endpoint of `monitor --metrics HOST:PORT`: GET /metrics answers with the text that
// the source makes at that moment, served by libmicrohttpd on a thread of its own. Anything else
// is answered with an error status (404 for another path, 405 for another method, 400 from the
// library for a request it cannot read) and the server goes on.
//
// Slow clients cannot starve it: many connections are served at once, at most a share of them
// from one address, a connection idle for a few seconds is closed, and so is one whose request is
// not complete a few seconds after it began, however it trickles in.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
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

    // Starts serving on "HOST:PORT", ":PORT" (127.0.0.1) or "[IPv6]:PORT"; port 0 takes a free
    // one. False with the reason in `error`.
    bool start(const std::string& address, std::string& error);
    void stop();
    // The address served, as "HOST:PORT" with the port actually bound.
    std::string boundAddress() const { return bound; }

    // What a scrape gets; set before start(). Called on the server's thread.
    void setSource(std::function<std::string()> source) { makeText = std::move(source); }
    std::string text() const { return makeText ? makeText() : std::string(); }

    // Limits against slow clients.
    static constexpr unsigned connectionLimit = 128, perAddressLimit = 32, idleSeconds = 5;
    static constexpr std::chrono::seconds requestLimit{5};

    // For the library's callbacks, on the server's thread.
    void connectionStarted(MHD_Connection* connection, int fd);
    void connectionClosed(MHD_Connection* connection);
    void requestCompleted(MHD_Connection* connection);

private:
    MHD_Daemon* daemon = nullptr;
    std::string bound;
    std::function<std::string()> makeText;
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

// Splits "HOST:PORT", ":PORT" or "[IPv6]:PORT" into host and port (0 ... 65535); the host of ":PORT"
// is 127.0.0.1. False when the text is none of these.
bool splitHostPort(const std::string& text, std::string& host, unsigned& port);
