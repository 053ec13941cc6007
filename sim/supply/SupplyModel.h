#pragma once
// The supply behind the bridge: the controller (module 0xFF) with its per-channel cache and its
// configuration block, and up to 127 channels on the internal bus. It answers one decoded
// request at a time and keeps the physical model's time.
//
// Who answers what:
// - A present channel answers its own requests. For a slot without a channel the controller
//   answers in the channel's place with status 7 ("refused") in the full reply layout, as it
//   does for every request it cannot carry out: the host learns at once that the slot is
//   empty instead of timing out and retrying.
// - Command words to all channels (module 0) or a group (1 ... 127) are passed on by the
//   controller and acknowledged by it (status 6, the module byte echoed), even when the group
//   has no member; a word no channel knows is refused. Other requests to module 0 or a group
//   are refused.
// - The controller keeps one cache area of 88 words per slot from word 0x9002: 12 slots on
//   device types 16 and 17, 16 on type 18 (whose configuration block lies at 0x9580), none on
//   21 and 22. The areas are read live from the channels; an empty slot's area reads as zeros.
//   The cache is read only; its configuration block (word 0x9420, 0x9580, or 0 without slots)
//   is read and written in words.
// - Replies carry status 6 (acknowledge), with bit 3 set when an address echo follows; reads
//   answer with the same status.

#include "FrameDecoder.h"
#include "SimChannel.h"
#include "supply/SimulatedSupply.h"

#include <array>
#include <cstdint>
#include <memory>

namespace telosim
{

// One reply frame as it goes on the line.
struct Reply {
    uint8_t bytes[FrameDecoder::kMaxFrame + 8] = {};
    size_t length = 0; // 0: no reply
};

class SupplyModel
{
public:
    static constexpr int kSlots = 127;
    static constexpr uint32_t kCacheBase = 0x9002; // word address of channel 0's cache area
    static constexpr uint32_t kCacheStride = 88;   // words per channel
    static constexpr size_t kBlockSize = 60;       // bytes of the controller's configuration block

    explicit SupplyModel(const SupplyOptions& options);

    // Answers one request at model time `now` (nanoseconds).
    void handle(const Request& request, int64_t now, Reply& reply);
    // Runs the physical model up to `now` (nanoseconds; never backwards).
    void advanceTo(int64_t now);

    int cacheSlots() const { return cache; }
    uint32_t blockAddress() const { return blockWords; }
    const std::array<uint8_t, kBlockSize>& block() const { return controllerBlock; }
    SimChannel* channel(int n) { return n >= 0 && n < kSlots ? slots[size_t(n)].get() : nullptr; }
    int64_t time() const { return modelTime; }
    double ambient = 25.0;

private:
    static constexpr int64_t kTick = 10'000'000; // nanoseconds per step of the physical model

    void channelRequest(SimChannel& channel, const Request& request, Reply& reply);
    void controllerRequest(const Request& request, Reply& reply);
    void groupCommand(const Request& request, Reply& reply);
    void assignModuleId(const Request& request, Reply& reply);
    bool readControllerWord(uint32_t wordAddress, uint16_t& value);
    void updateMasters();
    void switchGroupOff(uint16_t group);
    void switchAllOff();

    int deviceType;
    int cache;           // channel slots the controller's cache holds
    uint32_t blockWords; // word address of the configuration block
    std::array<uint8_t, kBlockSize> controllerBlock{};
    std::array<std::unique_ptr<SimChannel>, kSlots> slots;
    int64_t modelTime = 0;
    int64_t lastHostFrame = 0;
};

// Builds the reply to `request` in the layout its shape asks for: address echo for requests
// with an address, the data of a read, the 16-bit result of a parameter or command-register
// write. `refused` answers with status 7 and zero data.
void buildReply(const Request& request, bool refused, const uint8_t* data, uint16_t result, Reply& reply);

} // namespace telosim
