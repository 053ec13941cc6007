#pragma once
// A UDP relay on 127.0.0.1 between the program and an SNMP agent that counts the SET requests
// passing through, so that a test can tell which writes really reached the network.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class SetCountingProxy
{
public:
    explicit SetCountingProxy(uint16_t agentPort);
    ~SetCountingProxy();
    SetCountingProxy(const SetCountingProxy&) = delete;
    SetCountingProxy& operator=(const SetCountingProxy&) = delete;

    std::string address() const; // "127.0.0.1:PORT" of the relay
    int setRequests() const { return sets; }
    int getRequests() const { return gets; }

    // The PDU tag of an SNMP message (0xA0 GET, 0xA3 SET, ...), or -1 when it is none.
    static int pduTag(const unsigned char* data, size_t length);

private:
    void relay();

    int clientSocket = -1; // where the program sends
    int agentSocket = -1;  // connected to the agent
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    std::atomic<int> sets{0};
    std::atomic<int> gets{0};
    std::thread thread;
};
