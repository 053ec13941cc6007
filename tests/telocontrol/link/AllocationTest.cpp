// An exchange allocates nothing: requests and replies live in fixed buffers on the stack, from
// the access operation down through the device layer.

#include "LinkTestSupport.h"

#include "link/FrameProtocol.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Only allocations made while this is set are counted, so the fixture's connect and the connection
// object made before the loop do not show up.
std::atomic<bool> counting{false};
// Only a counter; relaxed order suffices because nothing else is published through it.
std::atomic<long> allocations{0};
} // namespace

// Replaces the global throwing new for the whole test binary.
void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, but new must give a distinct pointer even for size zero, hence at
    // least one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // Throwing bad_alloc keeps the contract of the replaced operator when malloc fails.
    throw std::bad_alloc();
}

// The library's temporary buffers (stable_sort) take the nothrow form; it must come from the same
// heap as the replaced delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // Returns null on failure instead of throwing, as the nothrow form must.
    return std::malloc(size ? size : 1);
}

// The replacements pair malloc with free; the compiler cannot tell that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    // Both replaced forms of new use malloc, so each delete form releases with free.
    std::free(p);
}

// The sized form ignores the size, since free needs none.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// This form runs when a constructor throws after a nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace
{

// Answers every read request with zeros and every write with the acknowledge, from a fixed
// buffer.
class FixedReplyDevice : public usbx::Device
{
public:
    usbx::DeviceStrings strings() const override { return {"FIXED", "Fixed replies", "8C1E", "0010"}; }
    SI_STATUS open(std::unique_ptr<usbx::Connection>& connection) override
    {
        // The connection is made at connect time, before counting is switched on, so this
        // make_unique is not counted.
        connection = std::make_unique<FixedConnection>();
        return SI_SUCCESS;
    }

private:
    class FixedConnection : public usbx::Connection
    {
    public:
        SI_STATUS write(const uint8_t* data, uint32_t length, uint32_t* written, uint32_t) override
        {
            // The check byte is 0x5A XORed with every reply byte, appended last.
            uint8_t check = 0x5A;
            size_t n = 0;
            reply[n++] = data[0];
            // Bit 3 of the second request byte marks an addressed request: it gets status 0x0E and
            // an echo of the three address bytes, otherwise status 0x06.
            reply[n++] = (data[1] & 0x08) ? 0x0E : 0x06;
            if (data[1] & 0x08) {
                for (int i = 2; i < 5; ++i)
                    reply[n++] = data[i];
            }
            // For a read (bit 7) the payload is twice the low three bits: 0xAC asks for 4 x 2 = 8
            // zero bytes, so the reply has 2 + 3 + 8 + 1 = 14 bytes; the largest, 2 + 3 + 14 + 1 =
            // 20, fits in the 32-byte buffer.
            if (data[1] & 0x80) {
                for (int i = 0; i < (data[1] & 7) * 2; ++i)
                    reply[n++] = 0;
            } else if ((data[1] & 0x08) && (data[4] & 3) == 1) {
                reply[n++] = 0;
                reply[n++] = 0;
            }
            for (size_t i = 0; i < n; ++i)
                check ^= reply[i];
            reply[n++] = check;
            length_ = n;
            *written = length;
            return SI_SUCCESS;
        }
        SI_STATUS read(uint8_t* data, uint32_t length, uint32_t* received, uint32_t) override
        {
            *received = static_cast<uint32_t>(length < length_ ? length : length_);
            for (uint32_t i = 0; i < *received; ++i)
                data[i] = reply[i];
            length_ = 0;
            return *received == length ? SI_SUCCESS : SI_READ_TIMED_OUT;
        }
        SI_STATUS flush(bool, bool) override { return SI_SUCCESS; }
        SI_STATUS setBaudRate(uint32_t) override { return SI_SUCCESS; }
        SI_STATUS setLineControl(uint16_t) override { return SI_SUCCESS; }
        SI_STATUS setControlLines(bool, bool) override { return SI_SUCCESS; }
        SI_STATUS checkRxQueue(uint32_t* b, uint32_t* s) override
        {
            *b = *s = 0;
            return SI_SUCCESS;
        }
        SI_STATUS modemStatus(uint8_t* s) override
        {
            *s = 0;
            return SI_SUCCESS;
        }

    private:
        uint8_t reply[32] = {};
        size_t length_ = 0;
    };
};

using Allocation = LinkFixture;

TEST_F(Allocation, NoneInTheOperationsAndHelpers)
{
    // Connecting allocates the device and the connection, so it happens before counting is
    // switched on.
    ASSERT_TRUE(connect({std::make_shared<FixedReplyDevice>()}));
    uint8_t buffer[64];
    counting = true;
    // A hundred rounds of every operation and helper; an allocation in any exchange would raise
    // the count.
    for (int i = 0; i < 100; ++i) {
        readMemory(0x80, CMD_READ, 0x1000, buffer, 8);
        readBlock(0x80, CMD_MEASURE_BLOCK0, buffer, 8);
        writeMemory(0x80, CMD_WRITE, 0x2000, buffer, 8);
        sendCommandWord(0, COMMAND_WORD_ON);
        writeParameter(0x80, 0x2000, 6, 100, 2);
        // readBytes reads the 64 bytes in chunks of at most 8, eight exchanges a round.
        readBytes(0x80, 0x1000, 0, buffer, 64);
        readWords(0xFF, 0x9022, buffer, 16);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // No retries and no write errors show that every fixed reply was accepted, so the count covers
    // the full success path.
    EXPECT_EQ(readRetries, 0u);
    EXPECT_EQ(writeErrors, 0u);
}

} // namespace
