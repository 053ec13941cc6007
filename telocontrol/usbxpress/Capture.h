#pragma once
// pcap capture of the device traffic: link type USER0 (147); each record is one direction byte
// (0 to the device, 1 from it) followed by the bytes of one buffer written or read. The same
// class writes the datagram capture of a tunnelled session (link type IPv4, 228; each record
// one datagram, no direction byte).

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace usbx
{

class Capture
{
public:
    ~Capture();
    bool open(const char* path, uint32_t type = linkType);
    void close();
    bool active() const { return file != nullptr; }
    void record(uint8_t direction, const uint8_t* data, uint32_t length);
    // One record of the bytes as they are.
    void recordPacket(const uint8_t* data, uint32_t length);

    static constexpr uint32_t linkType = 147;
    static constexpr uint32_t ipv4LinkType = 228;
    static constexpr uint8_t toDevice = 0;
    static constexpr uint8_t fromDevice = 1;

private:
    void writeRecord(const uint8_t* prefix, uint32_t prefixLength, const uint8_t* data, uint32_t length);

    std::mutex mutex;
    std::FILE* file = nullptr;
};

} // namespace usbx
