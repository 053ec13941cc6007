#pragma once
// The metrics endpoint of `monitor --metrics HOST:PORT`: GET /metrics answers with the text last
// published, served by libmicrohttpd on its own thread. Anything else is answered with an error
// status (404 for another path, 405 for another method, 400 from the library for a request it
// cannot read) and the server goes on.

#include <mutex>
#include <string>

struct MHD_Daemon;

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

    // Replaces the text that the next scrape gets.
    void publish(std::string text);
    std::string text() const;

private:
    MHD_Daemon* daemon = nullptr;
    std::string bound;
    mutable std::mutex mutex;
    std::string current;
};

// Splits "HOST:PORT", ":PORT" or "[IPv6]:PORT" into host and port (0 ... 65535); the host of ":PORT"
// is 127.0.0.1. False when the text is none of these.
bool splitHostPort(const std::string& text, std::string& host, unsigned& port);
