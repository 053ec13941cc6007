#pragma once
// Cuts the byte stream from the host into request frames. A frame's length follows from its
// command byte alone (address bit, read bit, data length), so frames may arrive in pieces or
// several in one write. A frame whose check byte does not fit is dropped without an answer:
// the host then times out and sends it again.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace telosim
{

// One decoded request.
struct Request {
    uint8_t module = 0;      // 0 all, 1-127 a group, 0x80|n channel n, 0xFF the controller
    uint8_t command = 0;     // the command byte as received
    bool read = false;       // bit 7: the reply carries data
    uint8_t code = 0;        // bits 6-4
    bool hasAddress = false; // bit 3
    uint32_t address = 0;    // 18 bits; bits 16-17 select the address space
    uint8_t length = 0;      // data length: carried by a write, asked for by a read
    uint8_t data[14] = {};   // the data of a write

    uint32_t space() const { return address >> 16; }
};

class FrameDecoder
{
public:
    static constexpr size_t kMaxFrame = 2 + 3 + 14 + 1;
    // A partial frame older than this is dropped when the next byte comes, so that a stray byte
    // cannot shift the framing for good.
    static constexpr std::chrono::milliseconds kInterByteTimeout{100};

    // Length of a whole request whose command byte is `command`.
    static size_t frameLength(uint8_t command);
    // True when 0x5A XOR every byte of the frame, check byte included, is 0.
    static bool checkValid(const uint8_t* frame, size_t length);

    // Feeds bytes received at `now`. For every good frame calls sink(request, end), where `end`
    // is the index within `data` just past the frame's last byte.
    template <class Sink>
    void feed(const uint8_t* data, size_t length, std::chrono::steady_clock::time_point now, Sink&& sink);

    void reset() { fill = 0; }
    uint64_t badFrames() const { return bad; }

private:
    bool complete(Request& request);

    uint8_t frame[kMaxFrame] = {};
    size_t fill = 0;
    size_t expected = 0;
    std::chrono::steady_clock::time_point lastByte{};
    uint64_t bad = 0;
};

template <class Sink>
void FrameDecoder::feed(const uint8_t* data, size_t length, std::chrono::steady_clock::time_point now, Sink&& sink)
{
    if (fill > 0 && now - lastByte > kInterByteTimeout)
        fill = 0;
    if (length > 0)
        lastByte = now;
    for (size_t i = 0; i < length; ++i) {
        frame[fill++] = data[i];
        if (fill == 2)
            expected = frameLength(frame[1]);
        if (fill >= 2 && fill == expected) {
            Request request;
            bool good = complete(request);
            fill = 0;
            if (good)
                sink(request, i + 1);
        }
    }
}

} // namespace telosim
