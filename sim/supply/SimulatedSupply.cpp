/*
 * Connects a host serial port to the simulated supply. Host bytes pass to one of three handlers:
 * the TMS320 target while it owns the line, the SNMP tunnel agent, or the frame decoder, whose
 * requests the supply model answers. Configured faults can then alter, delay, hold back or drop
 * each reply. Reply bytes go into a fixed ring buffer, each with the time it becomes readable, and
 * hostRead waits on those times. All state sits in Impl behind one mutex: hostWrite fills the ring
 * under the lock and then notifies `arrived`, which hostRead waits on; the remaining methods are
 * test hooks that read or change the model under the same lock.
 */
#include "supply/SimulatedSupply.h"

#include "FrameDecoder.h"
#include "SupplyModel.h"
#include "Tms320Target.h"
#include "TunnelAgent.h"

#include <sys/prctl.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace telosim
{

using Clock = std::chrono::steady_clock;

namespace
{

bool parseNumber(std::string_view text, int& value)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring `end` to reach the end of the text rejects trailing characters: from_chars alone
    // would read "3a" as 3.
    return ec == std::errc() && end == text.data() + text.size();
}

// "0-11", "0,3,5", "0-3,8" or "none"; numbers 0 ... 126.
bool parseChannels(std::string_view text, std::vector<int>& channels)
{
    // Cleared first so entries never pile up across calls; after a failed parse it may still hold
    // the items read before the error.
    channels.clear();
    if (text == "none")
        return true;
    if (text.empty())
        return false;
    while (true) {
        // One comma-separated item per pass; with no comma left, substr(0, npos) takes the rest of
        // the text.
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // A dash makes the item a range. "-3" leaves an empty first part and "3-" an empty second
        // one, and parseNumber rejects both.
        size_t dash = item.find('-');
        int first = 0, last = 0;
        if (dash == std::string_view::npos) {
            if (!parseNumber(item, first))
                return false;
            last = first;
        } else if (!parseNumber(item.substr(0, dash), first) || !parseNumber(item.substr(dash + 1), last)) {
            return false;
        }
        // "5-3" is refused because first > last, and "127" because it exceeds 126.
        if (first < 0 || last > 126 || first > last)
            return false;
        for (int n = first; n <= last; ++n)
            channels.push_back(n);
        if (comma == std::string_view::npos)
            break;
        // A trailing comma, as in "0,", leaves an empty next item, which then fails parseNumber.
        text.remove_prefix(comma + 1);
    }
    // Overlapping items collapse: "3,0-3" yields 0, 1, 2, 3.
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return true;
}

} // namespace

// Parses "TYPE:CHANNELS[:SERIAL[:errors=SEED][:snmp]]". For example, "18:0-3:AB12:errors=7:snmp"
// gives type 18, channels 0 to 3, serial "AB12", seed 7 and the tunnel. Without a third field the
// serial keeps its default. "snmp" is removed from the end before ":errors=" is searched, so the
// errors field must come before it.
std::optional<SupplyOptions> SupplyOptions::parse(std::string_view text)
{
    SupplyOptions options;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    int type = 0;
    if (!parseNumber(text.substr(0, colon), type) ||
        (type != 16 && type != 17 && type != 18 && type != 21 && type != 22))
        return std::nullopt;
    options.deviceType = type;
    text.remove_prefix(colon + 1);
    colon = text.find(':');
    if (!parseChannels(text.substr(0, colon), options.channels))
        return std::nullopt;
    if (colon != std::string_view::npos) {
        std::string_view serial = text.substr(colon + 1);
        // A last field "snmp" selects the tunnel; other colons belong to the serial number.
        if (size_t mode = serial.rfind(':'); mode != std::string_view::npos && serial.substr(mode + 1) == "snmp") {
            // The tunnel is accepted only for device type 18.
            if (type != 18)
                return std::nullopt;
            options.snmpTunnel = true;
            serial = serial.substr(0, mode);
        }
        // A trailing ":errors=SEED" gives the channels hidden converter errors.
        if (size_t at = serial.rfind(":errors="); at != std::string_view::npos) {
            int seed = 0;
            // A seed that is negative or does not fit an int makes the whole text invalid.
            if (!parseNumber(serial.substr(at + 8), seed) || seed < 0)
                return std::nullopt;
            options.calibrationErrorSeed = uint32_t(seed);
            serial = serial.substr(0, at);
        }
        // The serial number is shown in titles and read into 256-byte buffers by the host.
        if (serial.empty() || serial.size() > 255 ||
            std::any_of(serial.begin(), serial.end(), [](char c) { return c < 0x20 || c == 0x7F; }))
            return std::nullopt;
        options.serial = std::string(serial);
    }
    return options;
}

struct SimulatedSupply::Impl {
    // `start` is the origin of modelNow, and both line directions count as free from that moment.
    explicit Impl(const SupplyOptions& o) : options(o), model(o), tms(o.deviceType)
    {
        port.baudRate = o.baudRate;
        setByteTime(o.baudRate);
        start = Clock::now();
        inputFree = outputFree = start;
        if (o.snmpTunnel)
            tunnel = std::make_unique<TunnelAgent>("CRIX power supply controller (simulated), serial " + o.serial);
    }

    // Capacity of the reply ring buffer `queue`/`readyAt`; enqueue drops any bytes beyond it.
    static constexpr size_t kQueueSize = 4096; // the bridge's receive buffer
    static constexpr size_t kWriteLogSize = 10000;

    // Eleven bit times per byte: 11e9 ns / baud, so 115200 baud gives about 95486 ns per byte. A
    // baud of 0 keeps the previous byte time.
    void setByteTime(uint32_t baud)
    {
        if (baud > 0)
            byteTime = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(11'000'000'000LL / baud));
    }

    // Nanoseconds since `start`, or the time set through advanceClock when the clock is manual.
    int64_t modelNow() const
    {
        return options.manualClock ? manualTime
                                   : std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }

    // Counts ready bytes from `head`, stopping at the first one that is not ready. This is exact
    // because enqueue never gives a byte an earlier time than the byte queued before it.
    size_t readyCount(Clock::time_point now, size_t limit) const
    {
        size_t n = 0;
        while (n < count && n < limit && readyAt[(head + n) % kQueueSize] <= now)
            ++n;
        return n;
    }

    // Replies begin no earlier than `outputFree`, so they follow each other on the line. With line
    // timing at 9600 baud (about 1.146 ms per byte), a 5-byte reply in trickle mode becomes
    // readable byte by byte at 1.15, 2.29 ... 5.73 ms after `first`. Without trickle, all 5 bytes
    // become readable together at 5.73 ms. Without line timing, every byte is ready at `first`.
    void enqueue(const uint8_t* bytes, size_t length, Clock::time_point complete)
    {
        Clock::time_point first = std::max(complete, outputFree);
        for (size_t j = 0; j < length; ++j) {
            if (count == kQueueSize)
                break; // the host does not read: further bytes are lost, as in a full buffer
            const auto bytesOnLine = Clock::duration::rep(options.trickle ? j + 1 : length);
            Clock::time_point at = options.lineTiming ? first + bytesOnLine * byteTime : first;
            size_t tail = (head + count) % kQueueSize;
            queue[tail] = bytes[j];
            readyAt[tail] = at;
            ++count;
            outputFree = at;
        }
    }

    // Applies faults in a fixed order: faultsAfter normal answers first, then dropped replies,
    // then error replies. Error replies are built without calling the model, so the request is not
    // carried out. After that, at most one of short, corrupt or late per reply. Only writes are
    // logged, up to kWriteLogSize entries.
    void answer(const Request& request, Clock::time_point complete)
    {
        ++requests;
        if (!request.read && writes.size() < kWriteLogSize)
            writes.push_back({request.module, request.code, request.hasAddress, request.address,
                              std::vector<uint8_t>(request.data, request.data + request.length)});
        Reply reply;
        if (faults.faultsAfter > 0) {
            --faults.faultsAfter;
            model.handle(request, modelNow(), reply);
            enqueue(reply.bytes, reply.length, complete);
            return;
        }
        if (faults.dropReplies > 0) {
            // The request is carried out; only its reply gets lost.
            --faults.dropReplies;
            model.handle(request, modelNow(), reply);
            return;
        }
        if (faults.errorStatus > 0) {
            --faults.errorStatus;
            buildReply(request, true, nullptr, 0, reply);
        } else {
            model.handle(request, modelNow(), reply);
            // The model produced no reply bytes, so nothing is queued and no reply fault is used
            // up.
            if (reply.length == 0)
                return;
            if (faults.shortReplies > 0) {
                --faults.shortReplies;
                --reply.length;
            } else if (faults.corruptReplies > 0) {
                --faults.corruptReplies;
                // Inverts every bit of the reply's last byte.
                reply.bytes[reply.length - 1] ^= 0xFF;
            } else if (faults.lateReplies > 0) {
                --faults.lateReplies;
                if (faults.holdLateReplies) {
                    // Held bytes wait in `held` until hostWrite puts them into the queue at the
                    // host's next write.
                    held.insert(held.end(), reply.bytes, reply.bytes + reply.length);
                    return;
                }
                // The later completion time also moves `outputFree`, so replies queued afterwards
                // line up behind the late one.
                complete += faults.lateBy;
            }
        }
        enqueue(reply.bytes, reply.length, complete);
    }

    // One module frame that came through the tunnel (no check byte): the reply frame without its
    // check byte. The injected faults apply as on the direct line.
    bool tunnelFrame(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out, Clock::duration& delay)
    {
        uint8_t withCheck[FrameDecoder::kMaxFrame];
        // The frame plus its check byte must fit the decoder's maximum frame size.
        if (n + 1 > sizeof withCheck)
            return false;
        std::memcpy(withCheck, bytes, n);
        uint8_t check = 0x5A;
        for (size_t i = 0; i < n; ++i)
            check ^= bytes[i];
        withCheck[n] = check;
        FrameDecoder single;
        Request request;
        bool decoded = false;
        single.feed(withCheck, n + 1, Clock::now(), [&](const Request& r, size_t) {
            request = r;
            decoded = true;
        });
        if (!decoded)
            return false;
        ++requests;
        Reply reply;
        if (faults.dropReplies > 0) {
            --faults.dropReplies;
            model.handle(request, modelNow(), reply);
            // As on the direct line, the request is still carried out; only its reply is withheld.
            return false;
        }
        if (faults.errorStatus > 0) {
            --faults.errorStatus;
            buildReply(request, true, nullptr, 0, reply);
        } else {
            model.handle(request, modelNow(), reply);
        }
        size_t length = reply.length > 0 ? reply.length - 1 : 0; // without the check byte
        if (faults.shortReplies > 0 && length > 0) {
            --faults.shortReplies;
            --length;
        } else if (faults.corruptReplies > 0) {
            --faults.corruptReplies;
            // Unlike the direct line, the corruption is left to the tunnel agent, which spoils its
            // next response.
            tunnel->spoilNextResponse();
        } else if (faults.lateReplies > 0) {
            --faults.lateReplies;
            if (faults.holdLateReplies)
                holdNext = true;
            else
                delay = faults.lateBy;
        }
        out.assign(reply.bytes, reply.bytes + length);
        return true;
    }

    void feedTunnel(const uint8_t* data, size_t length, Clock::time_point now, Clock::time_point begin)
    {
        // `delay` is shared by the two callbacks. It is reset after each reply is queued, so a
        // late fault delays one reply only.
        Clock::duration delay{};
        tunnel->feed(
            data, length,
            [&](const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
                return tunnelFrame(bytes, n, out, delay);
            },
            [&](const uint8_t* bytes, size_t n, size_t end) {
                // `delay` and `holdNext` were set by the frame handler of this very request.
                if (holdNext) {
                    held.insert(held.end(), bytes, bytes + n);
                    holdNext = false;
                    return;
                }
                // `end` is the position in this write where the request ended; with line timing
                // the reply is due once that many bytes have crossed the line from `begin`.
                Clock::time_point at = options.lineTiming ? begin + Clock::duration::rep(end) * byteTime : now;
                enqueue(bytes, n, at + delay);
                delay = Clock::duration{};
            });
    }

    SupplyOptions options;
    std::mutex mutex;
    std::unique_ptr<TunnelAgent> tunnel;
    std::condition_variable arrived;
    FrameDecoder decoder;
    SupplyModel model;
    // While it is active, hostWrite sends every byte to it instead of the decoder or the tunnel.
    Tms320Target tms; // owns the serial port while out of normal operation
    Faults faults;
    PortState port;
    uint64_t requests = 0;
    uint64_t seenRestarts = 0; // tms.restarts when the line was last used
    std::vector<WriteRecord> writes;
    Clock::time_point start;
    int64_t manualTime = 0; // nanoseconds

    std::vector<uint8_t> queue = std::vector<uint8_t>(kQueueSize);
    std::vector<Clock::time_point> readyAt = std::vector<Clock::time_point>(kQueueSize);
    // `head` indexes the oldest unread byte; `count` is the number of bytes queued, ready or not.
    size_t head = 0, count = 0;
    Clock::duration byteTime{};
    Clock::time_point inputFree, outputFree; // when each direction of the line is free again
    // Late replies held back until the host's next request (Faults::holdLateReplies).
    std::vector<uint8_t> held;
    bool holdNext = false;
};

SimulatedSupply::SimulatedSupply(const SupplyOptions& options) : impl(std::make_unique<Impl>(options)) {}
SimulatedSupply::~SimulatedSupply() = default;

const SupplyOptions& SimulatedSupply::options() const
{
    return impl->options;
}

bool SimulatedSupply::hostWrite(const uint8_t* data, size_t length)
{
    {
        std::lock_guard lock(impl->mutex);
        // A failed write reaches neither the decoder nor the model.
        if (impl->faults.failWrites > 0) {
            --impl->faults.failWrites;
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (!impl->held.empty()) {
            // The host asks again: it gave up waiting for the held replies, which arrive now.
            impl->enqueue(impl->held.data(), impl->held.size(), now);
            impl->held.clear();
        }
        Clock::time_point begin = now;
        // The host's bytes occupy the line in turn: a write that starts while an earlier one is
        // still being sent begins where that one ends.
        if (impl->options.lineTiming) {
            begin = std::max(now, impl->inputFree);
            impl->inputFree = begin + Clock::duration::rep(length) * impl->byteTime;
        }
        if (impl->tms.restarts != impl->seenRestarts) {
            // The controller's firmware started afresh: whatever it had received of a frame or a
            // datagram before is gone, and its SNMP agent starts with an empty SLIP buffer.
            impl->seenRestarts = impl->tms.restarts;
            impl->decoder.reset();
            if (impl->tunnel)
                impl->tunnel->reset();
        }
        // Out of normal operation the TMS320 owns the line: its ROM boot loader and the flash
        // kernel take the raw bytes, and the SNMP agent (part of the normal firmware) is not running.
        if (impl->tms.active()) {
            impl->tms.feed(data, length, [&](const uint8_t* bytes, size_t n, size_t end) {
                impl->enqueue(bytes, n,
                              impl->options.lineTiming ? begin + Clock::duration::rep(end) * impl->byteTime : now);
            });
        } else if (impl->tunnel) {
            impl->feedTunnel(data, length, now, begin);
        } else {
            impl->decoder.feed(data, length, now, [&](const Request& request, size_t end) {
                impl->answer(request,
                             impl->options.lineTiming ? begin + Clock::duration::rep(end) * impl->byteTime : now);
            });
        }
    }
    // Notified after the lock is released, so a waiting hostRead can take the mutex at once.
    impl->arrived.notify_all();
    return true;
}

// Returns once `length` bytes are ready, or at the deadline with however many were ready then,
// possibly none. It never copies more than `length`.
size_t SimulatedSupply::hostRead(uint8_t* data, size_t length, std::chrono::milliseconds timeout)
{
    if (impl->options.lineTiming) {
        // Replies are due to the microsecond; the default timer slack of 50 us would show up
        // on every exchange.
        thread_local bool slackSet = false;
        // The timer slack is a per-thread setting, hence the thread_local flag.
        if (!slackSet) {
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            slackSet = true;
        }
    }
    std::unique_lock lock(impl->mutex);
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const size_t ready = impl->readyCount(now, length);
        if (ready >= length || now >= deadline) {
            for (size_t i = 0; i < ready; ++i) {
                data[i] = impl->queue[impl->head];
                impl->head = (impl->head + 1) % Impl::kQueueSize;
            }
            impl->count -= ready;
            return ready;
        }
        Clock::time_point wake = deadline;
        // When the length-th byte is already queued, sleep only until it becomes readable;
        // otherwise wait for the deadline or a notification from hostWrite.
        if (impl->count >= length)
            wake = std::min(deadline, impl->readyAt[(impl->head + length - 1) % Impl::kQueueSize]);
        impl->arrived.wait_until(lock, wake);
    }
}

size_t SimulatedSupply::pendingBytes()
{
    std::lock_guard lock(impl->mutex);
    // Counts only bytes already readable; bytes still on the line are not included.
    return impl->readyCount(Clock::now(), impl->count);
}

void SimulatedSupply::flush(bool transmit, bool receive)
{
    std::lock_guard lock(impl->mutex);
    const Clock::time_point now = Clock::now();
    if (transmit) {
        // Discards any partly received frame, and lets the next write start now instead of after
        // input that was thrown away.
        impl->decoder.reset();
        if (impl->tunnel)
            impl->tunnel->reset();
        impl->inputFree = std::min(impl->inputFree, now);
    }
    if (receive) {
        // Only bytes that have already arrived are discarded; bytes still in transit stay queued.
        const size_t arrived = impl->readyCount(now, impl->count);
        impl->head = (impl->head + arrived) % Impl::kQueueSize;
        impl->count -= arrived;
        // `outputFree` is pulled back only when the queue is empty, so any bytes still queued keep
        // their order.
        if (impl->count == 0)
            impl->outputFree = std::min(impl->outputFree, now);
    }
}

void SimulatedSupply::setBaudRate(uint32_t baud)
{
    std::lock_guard lock(impl->mutex);
    impl->port.baudRate = baud;
    // Only replies queued from now on use the new byte time; queued bytes keep their times.
    impl->setByteTime(baud); // line timing follows the rate the host chose
}

void SimulatedSupply::setLineControl(uint16_t lineControl)
{
    std::lock_guard lock(impl->mutex);
    impl->port.lineControl = lineControl;
}

void SimulatedSupply::setControlLines(bool rtsActive, bool dtrActive)
{
    std::lock_guard lock(impl->mutex);
    impl->port.rtsActive = rtsActive;
    impl->port.dtrActive = dtrActive;
    impl->tms.setControlLines(rtsActive, dtrActive);
}

void SimulatedSupply::setFaults(const Faults& faults)
{
    std::lock_guard lock(impl->mutex);
    impl->faults = faults;
}

Faults SimulatedSupply::faults()
{
    std::lock_guard lock(impl->mutex);
    return impl->faults;
}

uint64_t SimulatedSupply::requestCount()
{
    std::lock_guard lock(impl->mutex);
    return impl->requests;
}

uint64_t SimulatedSupply::badFrameCount()
{
    std::lock_guard lock(impl->mutex);
    return impl->decoder.badFrames();
}

std::vector<WriteRecord> SimulatedSupply::writeLog()
{
    std::lock_guard lock(impl->mutex);
    return impl->writes;
}

void SimulatedSupply::clearWriteLog()
{
    std::lock_guard lock(impl->mutex);
    impl->writes.clear();
}

std::optional<std::chrono::steady_clock::time_point> SimulatedSupply::nextReplyTime()
{
    std::lock_guard lock(impl->mutex);
    if (impl->count == 0)
        return std::nullopt;
    // The readable time of the oldest queued byte, which may still lie in the future.
    return impl->readyAt[impl->head];
}

void SimulatedSupply::advanceClock(std::chrono::nanoseconds step)
{
    std::lock_guard lock(impl->mutex);
    // Only a manual clock can be advanced, and only forward.
    if (!impl->options.manualClock || step.count() <= 0)
        return;
    impl->manualTime += step.count();
    impl->model.advanceTo(impl->manualTime);
}

ChannelState SimulatedSupply::channelState(int channel)
{
    std::lock_guard lock(impl->mutex);
    // The model is advanced to the present first, so the state returned is current.
    impl->model.advanceTo(impl->modelNow());
    ChannelState state;
    const SimChannel* ch = impl->model.channel(channel);
    if (!ch)
        return state;
    state.present = true;
    state.moduleId = ch->moduleId();
    state.serialNumber = ch->serialNumber();
    state.status = ch->statusWord();
    state.senseVolts = ch->senseVolts();
    state.terminalVolts = ch->terminalVolts();
    state.amperes = ch->amperes();
    state.temperature = ch->temperature();
    state.loadOhms = ch->loadOhms();
    state.testModeWords = ch->testModeWords();
    std::memcpy(state.firmware, ch->firmwareImage().data(), sizeof state.firmware);
    std::memcpy(state.systemConfig, ch->systemImage().data(), sizeof state.systemConfig);
    std::memcpy(state.userConfig, ch->userImage().data(), sizeof state.userConfig);
    ch->measurement(state.measurement);
    return state;
}

void SimulatedSupply::setLoad(int channel, double ohms)
{
    std::lock_guard lock(impl->mutex);
    // A negative channel applies the load to every present slot.
    for (int n = 0; n < SupplyModel::kSlots; ++n)
        if (SimChannel* ch = impl->model.channel(n); ch && (channel < 0 || channel == n))
            ch->setLoad(ohms);
}

void SimulatedSupply::refuseParameter(int channel, uint32_t port, int count)
{
    std::lock_guard lock(impl->mutex);
    if (SimChannel* ch = impl->model.channel(channel))
        ch->refuseParameter(port, count);
}

void SimulatedSupply::setTrace(int channel, const TraceSettings& settings)
{
    std::lock_guard lock(impl->mutex);
    // As in setLoad, a negative channel selects every present slot.
    for (int n = 0; n < SupplyModel::kSlots; ++n)
        if (SimChannel* ch = impl->model.channel(n); ch && (channel < 0 || channel == n))
            ch->traceBuffer().setSettings(settings);
}

void SimulatedSupply::setAmbientTemperature(double celsius)
{
    std::lock_guard lock(impl->mutex);
    impl->model.ambient = celsius;
}

PortState SimulatedSupply::portState()
{
    std::lock_guard lock(impl->mutex);
    return impl->port;
}

std::vector<uint8_t> SimulatedSupply::controllerBlock()
{
    std::lock_guard lock(impl->mutex);
    const auto& block = impl->model.block();
    return std::vector<uint8_t>(block.begin(), block.end());
}

std::vector<uint8_t> SimulatedSupply::dumpControllerMemory(int channel, char region)
{
    std::lock_guard lock(impl->mutex);
    const SimChannel* ch = impl->model.channel(channel);
    return ch ? ch->bootloader().dump(region) : std::vector<uint8_t>();
}

bool SimulatedSupply::eraseController(int channel)
{
    std::lock_guard lock(impl->mutex);
    SimChannel* ch = impl->model.channel(channel);
    if (ch)
        ch->bootloader().erase();
    return ch != nullptr;
}

bool SimulatedSupply::setBootloaderFaults(int channel, const BootloaderFaults& faults)
{
    std::lock_guard lock(impl->mutex);
    SimChannel* ch = impl->model.channel(channel);
    if (ch)
        ch->bootloader().setFaults(faults);
    return ch != nullptr;
}

int SimulatedSupply::runningFirmware(int channel)
{
    std::lock_guard lock(impl->mutex);
    const SimChannel* ch = impl->model.channel(channel);
    return ch ? ch->bootloader().running() : 0;
}

uint32_t SimulatedSupply::bootloaderParameter(int channel, int number)
{
    std::lock_guard lock(impl->mutex);
    const SimChannel* ch = impl->model.channel(channel);
    return ch ? ch->bootloader().parameter(number) : 0;
}

SimulatedSupply::BootloaderRecord SimulatedSupply::bootloaderRecord(int channel)
{
    std::lock_guard lock(impl->mutex);
    BootloaderRecord record;
    const SimChannel* ch = impl->model.channel(channel);
    if (!ch)
        return record;
    const SimBootloader& boot = ch->bootloader();
    record.present = true;
    // Parameters are numbered 1 to 7; index 0 of the arrays is left as default-initialised.
    for (int n = 1; n <= 7; ++n) {
        record.value[size_t(n)] = boot.parameter(n);
        record.type[size_t(n)] = boot.parameterType(n);
    }
    record.startCommand = boot.lastStartCommand();
    record.startAddress = boot.lastStartAddress();
    return record;
}

// The action runs while the mutex is held, so it must not call back into SimulatedSupply: the
// std::mutex is not recursive.
void SimulatedSupply::withTms320(const std::function<void(Tms320Target&)>& action)
{
    std::lock_guard lock(impl->mutex);
    action(impl->tms);
}

} // namespace telosim
