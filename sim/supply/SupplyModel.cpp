#include "SupplyModel.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace telosim
{

namespace
{

constexpr uint8_t kStatusAck = 6;
constexpr uint8_t kStatusRefused = 7;
constexpr uint8_t kStatusAddressEcho = 0x08;
constexpr uint8_t kController = 0xFF;
constexpr uint8_t kCodeAssign = 0;
constexpr uint8_t kCodeRead = 2;
constexpr uint8_t kCodeWrite = 3;
constexpr uint8_t kCodeBlock0 = 4;

void setIp(uint8_t* p, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    put32(p, uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d);
}

} // namespace

void buildReply(const Request& request, bool refused, const uint8_t* data, uint16_t result, Reply& reply)
{
    uint8_t* b = reply.bytes;
    size_t pos = 0;
    b[pos++] = request.module;
    b[pos++] = uint8_t((refused ? kStatusRefused : kStatusAck) | (request.hasAddress ? kStatusAddressEcho : 0));
    if (request.hasAddress) {
        b[pos++] = uint8_t(request.address);
        b[pos++] = uint8_t(request.address >> 8);
        b[pos++] = uint8_t(request.address >> 16);
    }
    if (request.read) {
        // A refusal keeps the length the host waits for, so that it is told at once instead of
        // timing out.
        for (size_t i = 0; i < request.length; ++i)
            b[pos++] = refused || !data ? 0 : data[i];
    } else if (request.hasAddress && request.space() == 1) {
        b[pos++] = uint8_t(result);
        b[pos++] = uint8_t(result >> 8);
    }
    uint8_t check = 0x5A;
    for (size_t i = 0; i < pos; ++i)
        check ^= b[i];
    b[pos++] = check;
    reply.length = pos;
}

SupplyModel::SupplyModel(const SupplyOptions& options) : deviceType(options.deviceType)
{
    // The cache of a 12-slot controller ends below its configuration block at word 0x9420; the
    // controller of type 18 keeps its block at 0x9580 and so has room for 16 cached slots.
    // Controllers without slots keep the block at address 0.
    switch (deviceType) {
    case 16:
    case 17: cache = 12, blockWords = 0x9420; break;
    case 18: cache = 16, blockWords = 0x9580; break;
    default: cache = 0, blockWords = 0; break;
    }

    uint8_t* blk = controllerBlock.data();
    setIp(blk + 0, 192, 168, 0, 50);
    setIp(blk + 4, 255, 255, 255, 0);
    setIp(blk + 8, 192, 168, 0, 1);
    put16(blk + 12, 0x0104); // auto-negotiation; bit 8 is the firmware's own
    put16(blk + 14, 0x0001); // MAC 02:56:41:00:00:01 as last, middle, first word
    put16(blk + 16, 0x4100);
    put16(blk + 18, 0x0256);
    put16(blk + 28, 80);
    put16(blk + 32, 161);
    // Settings of the controller's firmware that the host programs do not edit: they must come
    // back as they were whenever the host writes the block.
    for (size_t i = 20; i < 28; ++i)
        blk[i] = uint8_t(0x11 * (i - 19));
    put16(blk + 44, 0x1008);
    put16(blk + 46, 1);
    for (size_t i = 48; i < kBlockSize; ++i)
        blk[i] = uint8_t(0xA0 + i);

    for (int n : options.channels) {
        if (n < 0 || n >= kSlots || slots[size_t(n)])
            continue;
        ChannelSetup setup;
        setup.number = n;
        setup.deviceType = deviceType;
        setup.serialNumber = options.firstChannelSerial + uint32_t(n);
        setup.voltageExponent = options.voltageExponent;
        setup.currentExponent = options.currentExponent;
        setup.slave = std::find(options.slaves.begin(), options.slaves.end(), n) != options.slaves.end();
        setup.loadOhms = options.loadOhms;
        setup.ambient = ambient;
        setup.controller = options.channelController;
        setup.errors = ChannelErrors::seeded(options.calibrationErrorSeed, n);
        slots[size_t(n)] = std::make_unique<SimChannel>(setup);
    }
    updateMasters();
}

// A run of slaves follows the nearest present channel below it that is not a slave: its master.
void SupplyModel::updateMasters()
{
    for (int n = 0; n < kSlots; ++n) {
        SimChannel* ch = slots[size_t(n)].get();
        if (!ch || ch->isSlave())
            continue;
        SimChannel* next = nullptr;
        for (int m = n + 1; m < kSlots && !next; ++m)
            next = slots[size_t(m)].get();
        ch->setMaster(next && next->isSlave());
    }
}

void SupplyModel::advanceTo(int64_t now)
{
    const int64_t pending = now - modelTime;
    // Whole ticks only, so that the state moves in the same steps however often the host asks;
    // a long pause is crossed in at most 1000 larger steps.
    int64_t ticks = pending / kTick;
    int64_t step = kTick;
    if (ticks > 1000) {
        step = pending / 1000;
        ticks = 1000;
    }
    const double dt = double(step) * 1e-9;
    for (int64_t t = 0; t < ticks; ++t) {
        modelTime += step;
        const double sinceHost = double(modelTime - lastHostFrame) * 1e-9;
        for (auto& slot : slots) {
            if (!slot)
                continue;
            FailureAction action = slot->step(dt, sinceHost, ambient);
            if (action == FailureAction::groupOff)
                switchGroupOff(slot->group());
            else if (action == FailureAction::allOff)
                switchAllOff();
        }
    }
}

void SupplyModel::switchGroupOff(uint16_t group)
{
    for (auto& slot : slots)
        if (slot && slot->group() == group)
            slot->tripOff();
}

void SupplyModel::switchAllOff()
{
    for (auto& slot : slots)
        if (slot)
            slot->tripOff();
}

void SupplyModel::handle(const Request& request, int64_t now, Reply& reply)
{
    advanceTo(now);
    lastHostFrame = now;
    reply.length = 0;

    // The assignment addresses a channel by its serial number, whose bits 18-25 travel in the
    // module byte: command code 0 tells it apart before the module byte means anything.
    if (request.code == kCodeAssign && !request.read && request.hasAddress) {
        assignModuleId(request, reply);
        return;
    }
    if (request.module == kController) {
        controllerRequest(request, reply);
    } else if (request.module & 0x80) {
        SimChannel* ch = slots[request.module & 0x7F].get();
        if (ch)
            channelRequest(*ch, request, reply);
        else
            buildReply(request, true, nullptr, 0, reply); // the controller answers for an empty slot
    } else {
        groupCommand(request, reply);
    }
}

void SupplyModel::channelRequest(SimChannel& ch, const Request& r, Reply& reply)
{
    ch.countFrame(true);
    uint8_t data[16] = {};
    bool ok = false;
    uint16_t result = 0;
    if (SimBootloader::claims(r)) {
        const auto outcome = ch.bootloader().request(r, data, result);
        if (outcome == SimBootloader::Outcome::silent)
            return; // a controller busy or hung: no reply at all
        ok = outcome == SimBootloader::Outcome::answered;
    } else if (r.read && r.hasAddress && r.code == kCodeRead && r.space() == 0) {
        ok = ch.readMemory(r.address, data, r.length);
    } else if (r.read && !r.hasAddress && r.code >= kCodeBlock0) {
        ok = ch.readBlock(r.code - kCodeBlock0, data, r.length);
    } else if (!r.read && r.hasAddress && r.code == kCodeWrite && r.space() == 0) {
        ok = ch.writeMemory(r.address, r.data, r.length);
    } else if (!r.read && r.hasAddress && r.code == kCodeWrite && r.space() == 1 && (r.address & 0xFFFF) >= 0x1000 &&
               (r.address & 0xFFFF) < 0x3000) {
        // The two parameter ports; an offset without a field is answered with a result code.
        result = ch.writeParameter(r.address & 0xFFFF, r.data, r.length);
        ok = true;
    } else if (!r.read && !r.hasAddress && r.code == kCodeWrite && r.length == 2) {
        uint16_t w = get16(r.data);
        ok = ch.command(w, false);
        // A master's slaves follow its switching.
        if (ok && (w == word::on || w == word::off)) {
            for (int m = ch.moduleId() + 1; m < kSlots && slots[size_t(m)] && slots[size_t(m)]->isSlave(); ++m)
                slots[size_t(m)]->command(w, false);
        }
    }
    buildReply(r, !ok, data, result, reply);
}

void SupplyModel::groupCommand(const Request& r, Reply& reply)
{
    // Command words to all channels (module 0) or to a group: the controller passes them on
    // and acknowledges them itself, since a broadcast has no single channel to answer. It
    // acknowledges a group without members too, as it cannot know better on the bus; only a
    // word no channel knows is refused. Anything but a command word is refused.
    bool ok = false;
    if (!r.read && !r.hasAddress && r.code == kCodeWrite && r.length == 2) {
        const uint16_t w = get16(r.data);
        ok = w == word::on || w == word::off || w == word::three || w == word::inhibitOn || w == word::inhibitOff ||
             w == word::testMode;
        if (ok)
            for (auto& slot : slots)
                if (slot && (r.module == 0 || slot->group() == r.module)) {
                    slot->countFrame(false);
                    slot->command(w, true);
                }
    }
    buildReply(r, !ok, nullptr, 0, reply);
}

void SupplyModel::assignModuleId(const Request& r, Reply& reply)
{
    const uint32_t serial = uint32_t(r.module) << 18 | r.address;
    bool ok = false;
    if (r.length == 4) {
        const uint16_t newId = get16(r.data), newGroup = get16(r.data + 2);
        int from = -1;
        for (int n = 0; n < kSlots && from < 0; ++n)
            if (slots[size_t(n)] && slots[size_t(n)]->serialNumber() == serial)
                from = n;
        // Refused when no channel has that serial number, for ids and groups out of range, and
        // when another channel holds the id already (two channels on one id would both answer).
        if (from >= 0 && newId < kSlots && newGroup >= 1 && newGroup <= 127 && (newId == from || !slots[newId])) {
            if (newId != from)
                slots[newId] = std::move(slots[size_t(from)]);
            slots[newId]->assign(uint8_t(newId), newGroup);
            updateMasters();
            ok = true;
        }
    }
    buildReply(r, !ok, nullptr, 0, reply);
}

bool SupplyModel::readControllerWord(uint32_t w, uint16_t& value)
{
    if (w >= blockWords && w < blockWords + kBlockSize / 2) {
        value = get16(&controllerBlock[2 * (w - blockWords)]);
        return true;
    }
    if (w < kCacheBase || w >= kCacheBase + kCacheStride * uint32_t(cache))
        return false;
    const uint32_t slot = (w - kCacheBase) / kCacheStride, offset = (w - kCacheBase) % kCacheStride;
    value = 0;
    const SimChannel* ch = slots[slot].get();
    if (!ch)
        return true; // an empty slot's area reads as zeros: serial number 0
    // The controller polls its channels all the time, so its cache is always in step with them.
    if (offset < 32) {
        value = get16(&ch->userImage()[2 * offset]);
    } else if (offset < 64) {
        value = get16(&ch->systemImage()[2 * (offset - 32)]);
    } else if (offset < 80) {
        uint8_t m[kMeasureSize];
        ch->measurement(m);
        value = get16(&m[2 * (offset - 64)]);
    } else if (offset == 80) {
        value = 0x0001; // the channel answers on the internal bus
    } else if (offset == 81) {
        value = uint16_t(modelTime / kTick); // the controller's poll cycles, one a tick
    }
    return true;
}

void SupplyModel::controllerRequest(const Request& r, Reply& reply)
{
    uint8_t data[16] = {};
    bool ok = false;
    // Controller memory counts 16-bit words: a read of n bytes covers n/2 words from the address.
    if (r.read && r.hasAddress && r.code == kCodeRead && r.space() == 0) {
        ok = true;
        for (size_t i = 0; ok && i < r.length / 2u; ++i) {
            uint16_t v = 0;
            ok = readControllerWord(r.address + uint32_t(i), v);
            put16(data + 2 * i, v);
        }
    } else if (!r.read && r.hasAddress && r.code == kCodeWrite && r.space() == 0) {
        // Only the configuration block is writable; the cache is the channels' own data.
        const uint32_t words = r.length / 2u;
        ok = r.address >= blockWords && r.address + words <= blockWords + kBlockSize / 2;
        if (ok)
            std::memcpy(&controllerBlock[2 * (r.address - blockWords)], r.data, r.length);
    }
    buildReply(r, !ok, data, 0, reply);
}

} // namespace telosim
