#pragma once
// pcap capture of the device traffic: link type USER0 (147); each record is one direction byte
// (0 to the device, 1 from it) followed by the bytes of one buffer written or read.

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace usbx
{

class Capture
{
public:
    ~Capture();
    bool open(const char* path);
    void close();
    bool active() const { return file != nullptr; }
    void record(uint8_t direction, const uint8_t* data, uint32_t length);

    static constexpr uint32_t linkType = 147;
    static constexpr uint8_t toDevice = 0;
    static constexpr uint8_t fromDevice = 1;

private:
    std::mutex mutex;
    std::FILE* file = nullptr;
};

} // namespace usbx
