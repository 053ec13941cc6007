/*
 * A UDP relay on loopback between a client and an SNMP agent that counts the GET and SET requests
 * the client sends. The constructor binds the client-facing socket to a free loopback port,
 * connects the agent socket to the given agent port and starts the relay thread. The relay thread
 * forwards every client datagram to the agent after reading its PDU tag, and sends every agent
 * reply back to the address of the latest client datagram. The destructor wakes the thread through
 * the stop pipe, joins it and closes all descriptors.
 */
#include "SetCountingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Skips one BER tag and length; returns the position of the contents or 0 when malformed.
size_t contentsOf(const unsigned char* data, size_t length, size_t at, size_t* contentLength)
{
    // At least a tag byte and a first length byte are needed.
    if (at + 2 > length)
        return 0;
    size_t n = data[at + 1];
    size_t position = at + 2;
    // Long form: the low seven bits give the number of length bytes. Only one or two are accepted,
    // so a length is at most 65535. Example: 82 01 2C gives n = 300 and contents at at + 4.
    if (n & 0x80) {
        const size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 2 || position + bytes > length)
            return 0;
        n = 0;
        for (size_t i = 0; i < bytes; ++i)
            n = (n << 8) | data[position++];
    }
    *contentLength = n;
    return position;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

int SetCountingProxy::pduTag(const unsigned char* data, size_t length)
{
    size_t n;
    size_t at = contentsOf(data, length, 0, &n); // message SEQUENCE
    // data[0] is read only after contentsOf has confirmed at least two bytes.
    if (!at || data[0] != 0x30)
        return -1;
    // Each field is skipped by moving past its contents, at = contents + n; the byte after the
    // community is the PDU tag.
    for (int field = 0; field < 2; ++field) { // version, community
        const size_t contents = contentsOf(data, length, at, &n);
        if (!contents)
            return -1;
        at = contents + n;
    }
    // -1 when the message ends before a PDU.
    return at < length ? data[at] : -1;
}

SetCountingProxy::SetCountingProxy(uint16_t agentPort)
{
    clientSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    agentSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    const sockaddr_in agent = loopback(agentPort);
    if (clientSocket < 0 || agentSocket < 0 || pipe(stopPipe) != 0 ||
        bind(clientSocket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        connect(agentSocket, reinterpret_cast<const sockaddr*>(&agent), sizeof agent) != 0)
        throw std::runtime_error("SetCountingProxy: no sockets");
    // The socket was bound to port 0, so the kernel's chosen port is read back for address().
    socklen_t size = sizeof any;
    getsockname(clientSocket, reinterpret_cast<sockaddr*>(&any), &size);
    port = ntohs(any.sin_port);
    // The thread starts last, after every descriptor and port is ready.
    thread = std::thread([this] { relay(); });
}

SetCountingProxy::~SetCountingProxy()
{
    // One byte on the pipe wakes the relay's poll and makes it return.
    const char stop = 1;
    (void)!write(stopPipe[1], &stop, 1);
    thread.join();
    close(clientSocket);
    close(agentSocket);
    close(stopPipe[0]);
    close(stopPipe[1]);
}

std::string SetCountingProxy::address() const
{
    return "127.0.0.1:" + std::to_string(port);
}

void SetCountingProxy::relay()
{
    sockaddr_in client{};
    // Stays 0 until a client has sent something, so agent replies before that are read and
    // dropped.
    socklen_t clientSize = 0;
    // 65536 bytes holds the largest UDP payload.
    unsigned char buffer[65536];
    for (;;) {
        pollfd fds[3] = {{clientSocket, POLLIN, 0}, {agentSocket, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // A failed poll is retried.
        if (poll(fds, 3, -1) < 0)
            continue;
        // The stop request is checked before any pending data, so shutdown does not wait for
        // traffic.
        if (fds[2].revents)
            return;
        if (fds[0].revents & POLLIN) {
            clientSize = sizeof client;
            const ssize_t n =
                recvfrom(clientSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &clientSize);
            if (n > 0) {
                const int tag = pduTag(buffer, static_cast<size_t>(n));
                // 0xA3 and 0xA0 are the SNMP SetRequest and GetRequest tags; any other PDU is
                // forwarded without being counted.
                if (tag == 0xA3)
                    ++sets;
                else if (tag == 0xA0)
                    ++gets;
                (void)!send(agentSocket, buffer, static_cast<size_t>(n), 0);
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = recv(agentSocket, buffer, sizeof buffer, 0);
            // Replies go to the most recent client address.
            if (n > 0 && clientSize)
                (void)!sendto(clientSocket, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                              clientSize);
        }
    }
}
