/*
 * Writes a classic pcap file: open writes the global header with the link type, each record or
 * recordPacket call appends one time-stamped record, and close ends the file. One mutex serialises
 * all of them, so several threads can record into the same capture, and each write is flushed at
 * once.
 */
#include "usbxpress/Capture.h"

#include <chrono>

namespace usbx
{

namespace
{
void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
} // namespace

Capture::~Capture()
{
    close();
}

bool Capture::open(const char* path, uint32_t type)
{
    std::lock_guard guard(mutex);
    // A capture already open is closed and replaced by the new file.
    if (file)
        std::fclose(file);
    file = std::fopen(path, "wb");
    if (!file)
        return false;
    // Little-endian classic pcap header with microsecond time stamps.
    uint8_t header[24];
    // The pcap magic and version 2.4, then a snapshot length of 65535.
    put32(header, 0xA1B2C3D4u);
    put16(header + 4, 2);
    put16(header + 6, 4);
    put32(header + 8, 0);  // time zone offset
    put32(header + 12, 0); // time stamp accuracy
    put32(header + 16, 65535);
    put32(header + 20, type);
    std::fwrite(header, 1, sizeof header, file);
    std::fflush(file);
    return true;
}

void Capture::close()
{
    std::lock_guard guard(mutex);
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

void Capture::record(uint8_t direction, const uint8_t* data, uint32_t length)
{
    writeRecord(&direction, 1, data, length);
}

void Capture::recordPacket(const uint8_t* data, uint32_t length)
{
    writeRecord(nullptr, 0, data, length);
}

void Capture::writeRecord(const uint8_t* prefix, uint32_t prefixLength, const uint8_t* data, uint32_t length)
{
    std::lock_guard guard(mutex);
    // Nothing is written without an open file or for an empty buffer, even when a direction byte
    // would be written.
    if (!file || length == 0)
        return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    uint8_t header[16];
    // Wall-clock time split into seconds and microseconds: 1500000 µs gives 1 and 500000.
    put32(header, static_cast<uint32_t>(micros / 1000000));
    put32(header + 4, static_cast<uint32_t>(micros % 1000000));
    // Captured and original length are equal and include the prefix, so records are never cut.
    put32(header + 8, length + prefixLength);
    put32(header + 12, length + prefixLength);
    std::fwrite(header, 1, sizeof header, file);
    if (prefixLength)
        std::fwrite(prefix, 1, prefixLength, file);
    std::fwrite(data, 1, length, file);
    // Flushed record by record, so that a capture is complete whenever the program stops.
    std::fflush(file);
}

} // namespace usbx
