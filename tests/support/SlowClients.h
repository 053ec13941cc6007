#pragma once
// Clients of an HTTP server on loopback for the tests of the metrics endpoints: a plain GET, and
// clients that never finish their request but keep it alive by sending one byte at a time.

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport
{

inline int connectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// GET `path` with HTTP/1.0; the whole answer ("" when none came within `limit`).
inline std::string httpGet(int port, const std::string& path, std::chrono::milliseconds limit)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return {};
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// `count` connections whose request never ends: each sends one more byte of an endless header
// every `every`, so that none is ever idle.
class DrippingClients
{
public:
    DrippingClients(int port, int count, std::chrono::milliseconds every)
    {
        for (int i = 0; i < count; ++i)
            fds.push_back(connectLoopback(port));
        dripper = std::thread([this, every] {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (size_t at = 0; !quit.load(); ++at) {
                const char byte = at < request.size() ? request[at] : 'a';
                for (const int fd : fds)
                    if (fd >= 0)
                        send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (auto waited = std::chrono::milliseconds(0); waited < every && !quit.load();
                     waited += std::chrono::milliseconds(10))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~DrippingClients()
    {
        quit = true;
        dripper.join();
        for (const int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    DrippingClients(const DrippingClients&) = delete;
    DrippingClients& operator=(const DrippingClients&) = delete;

    // How many of the connections the server has not closed (nor refused).
    int open() const
    {
        int count = 0;
        for (const int fd : fds) {
            if (fd < 0)
                continue;
            char byte;
            const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            count += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return count;
    }

private:
    std::vector<int> fds;
    std::thread dripper;
    std::atomic<bool> quit{false};
};

} // namespace testsupport
