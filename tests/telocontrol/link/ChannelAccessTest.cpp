// The five access operations, their status decoding, counters and retry policy, and the
// helpers: exact bytes against a scripted device, retries against the simulated supply.

#include "LinkTestSupport.h"

#include "link/FrameProtocol.h"
#include "link/FrameTransport.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

// Answers every request with `status`, the address echo where the request has an address,
// and `data` (padded to the requested length for reads).
ScriptedDevice::Responder answerWith(uint8_t status, Bytes data = {}, Bytes result = {})
{
    return [=](const Bytes& request) {
        Bytes reply = {request[0], status};
        const bool read = request[1] & 0x80;
        const bool address = request[1] & 0x08;
        if (address)
            reply.insert(reply.end(), request.begin() + 2, request.begin() + 5);
        if (read) {
            Bytes payload = data;
            payload.resize(static_cast<size_t>((request[1] & 7) * 2));
            reply.insert(reply.end(), payload.begin(), payload.end());
        }
        reply.insert(reply.end(), result.begin(), result.end());
        return withCheck(reply);
    };
}

class ChannelAccess : public LinkFixture
{
protected:
    std::shared_ptr<ScriptedDevice> scripted(ScriptedDevice::Responder responder)
    {
        auto device = std::make_shared<ScriptedDevice>(deviceStrings("SCRIPT1"), std::move(responder));
        EXPECT_TRUE(connect({device}));
        return device;
    }
};

TEST_F(ChannelAccess, ReadMemoryExampleSendsTheSpecifiedFrameAndTakesFourteenBytes)
{
    auto device = scripted([](const Bytes&) {
        return withCheck({0x85, 0x0E, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    });
    uint8_t buffer[8] = {};
    EXPECT_EQ(readMemory(0x85, CMD_READ, 0x1000, buffer, 8), 8);
    ASSERT_EQ(device->requests.size(), 1u);
    EXPECT_EQ(device->requests[0], (Bytes{0x85, 0xAC, 0x00, 0x10, 0x00, 0x63}));
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(readRetries, 0u);
}

TEST_F(ChannelAccess, StatusDecodingAndWhichCountersMove)
{
    struct Case {
        const char* what;
        uint8_t status;
        std::function<int()> operation;
        int expected;
        uint32_t moduleReads, moduleWrites;
        Bytes result = {}; // the 16-bit result a write with result carries
    };
    uint8_t buffer[8];
    const uint8_t data[2] = {1, 0};
    uint16_t result = 0;
    const Case cases[] = {
        {"read refused, valid check", 0x0F, [&] { return readMemory(0x80, CMD_READ, 0, buffer, 8); }, -2, 1, 0},
        {"read with echo", 0x0E, [&] { return readMemory(0x80, CMD_READ, 0, buffer, 8); }, 8, 0, 0},
        {"read, any status but 7", 0x0D, [&] { return readMemory(0x80, CMD_READ, 0, buffer, 8); }, 8, 0, 0},
        {"block refused", 0x07, [&] { return readBlock(0x80, 4, buffer, 2); }, -2, 1, 0},
        {"block", 0x00, [&] { return readBlock(0x80, 4, buffer, 2); }, 2, 0, 0},
        {"write acknowledged", 0x0E, [&] { return writeMemory(0x80, CMD_WRITE, 0x2000, data, 2); }, 2, 0, 0},
        {"write status 5", 0x0D, [&] { return writeMemory(0x80, CMD_WRITE, 0x2000, data, 2); }, -2, 0, 0},
        {"write refused", 0x0F, [&] { return writeMemory(0x80, CMD_WRITE, 0x2000, data, 2); }, -2, 0, 1},
        {"command acknowledged", 0x06, [&] { return sendCommand(0x80, CMD_WRITE, data, 2); }, 2, 0, 0},
        {"command refused", 0x07, [&] { return sendCommand(0x80, CMD_WRITE, data, 2); }, -1, 0, 1},
        {"command status 5", 0x05, [&] { return sendCommand(0x80, CMD_WRITE, data, 2); }, -1, 0, 0},
        {"result write refused",
         0x0F,
         [&] { return writeMemoryWithResult(0x80, CMD_WRITE, 0x12000, data, 2, &result, 2); },
         -2,
         0,
         1,
         {0, 0}},
        {"result write acknowledged",
         0x0E,
         [&] { return writeMemoryWithResult(0x80, CMD_WRITE, 0x12000, data, 2, &result, 2); },
         2,
         0,
         0,
         {0x34, 0x12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        closeUsbLink();
        resetLinkState();
        scripted(answerWith(c.status, {}, c.result));
        EXPECT_EQ(c.operation(), c.expected);
        EXPECT_EQ(moduleReadErrors, c.moduleReads);
        EXPECT_EQ(moduleWriteErrors, c.moduleWrites);
        // A reply with error status is passed up at once: no retry.
        EXPECT_EQ(readRetries, 0u);
        EXPECT_EQ(writeErrors, 0u);
    }
    EXPECT_EQ(result, 0x1234);
}

TEST_F(ChannelAccess, ReadDataFollowTheStatusOrTheAddressEcho)
{
    scripted([](const Bytes& request) {
        // With bit 3 clear the data begin right after the status byte.
        return withCheck({request[0], 0x00, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    });
    uint8_t buffer[8] = {};
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0, buffer, 6), 6);
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{9, 8, 7, 6, 5, 4}));
}

TEST_F(ChannelAccess, BadRepliesAreRetriedAndCountedByDirection)
{
    int calls = 0;
    auto device = scripted([&](const Bytes& request) {
        Bytes reply = answerWith(0x0E, {0x55, 0x66})(request);
        if (++calls % 2 == 1)
            reply.back() ^= 1; // every first attempt arrives with a bad check byte
        return reply;
    });
    uint8_t buffer[2];
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(readMemory(0x81, CMD_READ, 0x2000, buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(writeMemory(0x81, CMD_WRITE, 0x2000, data, 2), 2);
    EXPECT_EQ(readRetries, 1u);
    EXPECT_EQ(writeErrors, 1u);
    EXPECT_EQ(device->requests.size(), 4u);
    EXPECT_EQ(device->requests[0], device->requests[1]); // the same request again
    EXPECT_GE(device->flushes, 2);
    EXPECT_EQ(hooks.dialogShows, 0);
}

TEST_F(ChannelAccess, ShortReplyIsRetried)
{
    int calls = 0;
    scripted([&](const Bytes& request) {
        Bytes reply = answerWith(0x0E)(request);
        if (++calls == 1)
            reply.pop_back();
        return reply;
    });
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(writeMemory(0x81, CMD_WRITE, 0x2000, data, 2), 2);
    EXPECT_EQ(writeErrors, 1u);
}

TEST_F(ChannelAccess, FiveSilentRetriesThenTheDialogWhichTheNextSuccessCloses)
{
    setUsbSerialText("");
    auto* supply = connectSimulated("16:0-1:SNDLG");
    ASSERT_TRUE(supply);
    telosim::Faults faults;
    faults.corruptReplies = 6;
    supply->setFaults(faults);

    uint8_t buffer[8];
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_EQ(readRetries, 6u);
    EXPECT_EQ(hooks.beeps, 1);
    ASSERT_EQ(hooks.dialogShows, 1);
    EXPECT_EQ(hooks.dialogTitles[0], "[SN SNDLG] Communication Problem");
    EXPECT_EQ(hooks.dialogTexts[0], "No communication between the computer and the power supply.");
    EXPECT_EQ(hooks.dialogCloses, 1);
    EXPECT_FALSE(communicationProblem.dialogShown);
    EXPECT_EQ(communicationProblem.failureCount, 0);

    // The budget is renewed: five more failures pass silently.
    faults.corruptReplies = 5;
    supply->setFaults(faults);
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_EQ(hooks.dialogShows, 1);
}

TEST_F(ChannelAccess, SilentRetriesAreABudgetForTheWholeRun)
{
    auto* supply = connectSimulated("16:0-1");
    ASSERT_TRUE(supply);
    telosim::Faults faults;
    faults.corruptReplies = 3;
    supply->setFaults(faults);
    uint8_t buffer[8];
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_EQ(hooks.dialogShows, 0);
    EXPECT_EQ(communicationProblem.failureCount, 3); // a success without dialog keeps the count

    supply->setFaults(faults);
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_EQ(hooks.dialogShows, 1); // third failure of this operation, sixth of the run
    EXPECT_EQ(hooks.beeps, 1);
}

TEST_F(ChannelAccess, CancelGivesUpNowAndEveryFailureAfterwardsAtOnce)
{
    auto* supply = connectSimulated("16:0-1");
    ASSERT_TRUE(supply);
    hooks.cancelAfterRounds = 2;
    telosim::Faults faults;
    faults.corruptReplies = 1000;
    supply->setFaults(faults);

    uint8_t buffer[8];
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), -1);
    // Five silent failures, two dialog rounds (CANCEL in the second), one attempt after it.
    EXPECT_EQ(readRetries, 8u);
    EXPECT_EQ(hooks.beeps, 2);
    EXPECT_EQ(hooks.dialogShows, 1);
    EXPECT_EQ(hooks.dialogCloses, 1);
    EXPECT_TRUE(communicationProblem.cancelled);

    const uint8_t data[2] = {0, 0};
    EXPECT_EQ(writeMemory(0x80, CMD_WRITE, 0x2000, data, 2), -1);
    EXPECT_EQ(writeErrors, 1u);
    EXPECT_EQ(hooks.dialogShows, 1);

    // Good exchanges still work; CANCEL stays.
    supply->setFaults({});
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0x1000, buffer, 8), 8);
    EXPECT_TRUE(communicationProblem.cancelled);
}

TEST_F(ChannelAccess, ReadBytesChunksAndStopsAtTheFirstIncompleteChunk)
{
    int calls = 0;
    int failAt = 0; // 1-based exchange that is refused; 0 none
    auto device = scripted([&](const Bytes& request) {
        ++calls;
        return answerWith(calls == failAt ? 0x0F : 0x0E, {1, 2, 3, 4, 5, 6, 7, 8})(request);
    });
    uint8_t buffer[20];
    EXPECT_EQ(readBytes(0x85, 0x1000, 0, buffer, 20), 20);
    ASSERT_EQ(device->requests.size(), 3u);
    EXPECT_EQ(device->requests[0], (Bytes{0x85, 0xAC, 0x00, 0x10, 0x00, 0x63}));
    EXPECT_EQ(device->requests[1][1], 0xAC);
    EXPECT_EQ(device->requests[1][2], 0x08);
    EXPECT_EQ(device->requests[2][1], 0xAA); // 4 bytes
    EXPECT_EQ(device->requests[2][2], 0x10);

    device->requests.clear();
    calls = 0;
    failAt = 2;
    EXPECT_EQ(readBytes(0x85, 0x1000, 0, buffer, 20), 8);
    EXPECT_EQ(device->requests.size(), 2u);

    // The offset is kept to 16 bits: the chunk after 0xFFF8 is at base + 0.
    device->requests.clear();
    calls = 0;
    failAt = 0;
    EXPECT_EQ(readBytes(0x85, 0x10000, 0xFFF8, buffer, 16), 16);
    ASSERT_EQ(device->requests.size(), 2u);
    EXPECT_EQ(Bytes(device->requests[1].begin() + 2, device->requests[1].begin() + 5), (Bytes{0x00, 0x00, 0x01}));
}

TEST_F(ChannelAccess, WordHelpersAdvanceFourWordsPerChunk)
{
    auto device = scripted(answerWith(0x0E, {1, 2, 3, 4, 5, 6, 7, 8}));
    uint8_t buffer[20];
    EXPECT_EQ(readWords(0xFF, 0x9022, buffer, 20), 20);
    ASSERT_EQ(device->requests.size(), 3u);
    EXPECT_EQ(device->requests[1][2], 0x26);
    EXPECT_EQ(device->requests[2][2], 0x2A);

    device->requests.clear();
    EXPECT_EQ(writeWords(0xFF, 0x9420, buffer, 12), 12);
    ASSERT_EQ(device->requests.size(), 2u);
    EXPECT_EQ(device->requests[0][1], 0x3C);
    EXPECT_EQ(device->requests[1][2], 0x24);
    EXPECT_EQ(device->requests[1][1], 0x3A);

    device->requests.clear();
    EXPECT_EQ(writeBytes(0x81, 0x2000, 8, buffer, 10), 10);
    ASSERT_EQ(device->requests.size(), 2u);
    EXPECT_EQ(device->requests[1][2], 0x10);
}

TEST_F(ChannelAccess, WriteParameterReturnsTheDeviceResultUnsigned)
{
    uint16_t answer = 0;
    auto device = scripted([&](const Bytes& request) {
        return answerWith(0x0E, {}, {static_cast<uint8_t>(answer), static_cast<uint8_t>(answer >> 8)})(request);
    });
    EXPECT_EQ(writeParameter(0x83, 0x2000, 6, 0x1234, 2), 0);
    ASSERT_EQ(device->requests.size(), 1u);
    EXPECT_EQ(withCheck({0x83, 0x39, 0x06, 0x20, 0x01, 0x34, 0x12}), device->requests[0]);

    answer = 0xFFFE;
    EXPECT_EQ(writeParameter(0x83, 0x1000, 0, 0xDEADBEEF, 4), 0xFFFE);
    EXPECT_EQ(withCheck({0x83, 0x3A, 0x00, 0x10, 0x01, 0xEF, 0xBE, 0xAD, 0xDE}), device->requests[1]);
}

TEST_F(ChannelAccess, WriteParameterIsMinusOneOnlyWhenTheExchangeFailed)
{
    scripted(answerWith(0x0F, {}, {0, 0}));
    EXPECT_EQ(writeParameter(0x83, 0x2000, 6, 1, 2), -1);
}

TEST_F(ChannelAccess, CommandWordAndModuleIdAssignment)
{
    auto device = scripted(answerWith(0x0E));
    device->responder = [](const Bytes& request) {
        return (request[1] & 0x08) ? answerWith(0x0E)(request) : withCheck({request[0], 0x06});
    };
    EXPECT_EQ(sendCommandWord(2, COMMAND_WORD_TEST_MODE), 2);
    EXPECT_EQ(device->requests.back(), withCheck({0x02, 0x31, 0x50, 0x05}));

    assignModuleId((0x12u << 18) | 0x3ABCD, 5, 2);
    EXPECT_EQ(device->requests.back(), withCheck({0x12, 0x0A, 0xCD, 0xAB, 0x03, 0x05, 0x00, 0x02, 0x00}));
}

TEST_F(ChannelAccess, UnboundOperationsFailWithoutTraffic)
{
    auto device = scripted(answerWith(0x0E));
    bindFrameTransport(nullptr);
    uint8_t buffer[8];
    EXPECT_EQ(readMemory(0x80, CMD_READ, 0, buffer, 8), -1);
    EXPECT_EQ(sendCommandWord(0, COMMAND_WORD_ON), -1);
    EXPECT_EQ(writeParameter(0x80, 0x2000, 0, 1, 2), -1);
    EXPECT_TRUE(device->requests.empty());
}

// A transport that only moves bytes, as the direct line and the tunnel do: what it sent and what
// it was told, and a scripted reply to each request.
struct ScriptedTransport {
    static inline bool checkByte = true;
    static inline std::vector<Bytes> sent;
    static inline std::vector<Bytes> replies; // one a request, in order
    static inline int shortSends = 0;         // the next requests the transport takes only in part
    static inline std::vector<bool> rejected; // `complete` of each reject
    static inline int settles = 0;
    static inline size_t next = 0;

    static int send(const uint8_t* request, int length)
    {
        sent.emplace_back(request, request + length);
        return shortSends-- > 0 ? length - 1 : length;
    }
    static int receive(uint8_t* reply, int length)
    {
        if (next >= replies.size())
            return -1;
        const Bytes& r = replies[next++];
        const int n = std::min(length, static_cast<int>(r.size()));
        std::copy(r.begin(), r.begin() + n, reply);
        return n;
    }
    static void reject(const uint8_t*, const uint8_t*, bool complete) { rejected.push_back(complete); }
    static void settle() { ++settles; }
    static void reset(bool withCheck, std::vector<Bytes> script)
    {
        checkByte = withCheck;
        sent.clear();
        replies = std::move(script);
        shortSends = 0;
        rejected.clear();
        settles = 0;
        next = 0;
    }
};

// The replies' checks and the decoding sit above the transports: the same for a transport whose
// frames carry the check byte and one whose frames do not (the tunnel's, which the operations
// hand the frame without its last byte and ask for a reply one byte shorter).
TEST_F(ChannelAccess, OneSetOfChecksServesEveryTransport)
{
    const FrameTransport checked = {true, ScriptedTransport::send, ScriptedTransport::receive,
                                    ScriptedTransport::reject, ScriptedTransport::settle};
    const FrameTransport unchecked = {false, ScriptedTransport::send, ScriptedTransport::receive,
                                      ScriptedTransport::reject, nullptr};
    uint8_t block[8] = {};
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes good = {0x84, 0x06};
    good.insert(good.end(), data.begin(), data.end());
    Bytes otherModule = good;
    otherModule[0] = 0x85;

    // A tunnelled readBlock of 8 bytes to channel 4 sends 0x84 0xC4 and waits for 10 bytes; a reply
    // of another module has its length and is still not taken.
    ScriptedTransport::reset(false, {otherModule, Bytes(good.begin(), good.end() - 1), good});
    bindFrameTransport(&unchecked);
    EXPECT_EQ(readBlock(0x84, CMD_MEASURE_BLOCK0, block, 8), 8);
    EXPECT_EQ(Bytes(block, block + 8), data);
    ASSERT_EQ(ScriptedTransport::sent.size(), 3u);
    EXPECT_EQ(ScriptedTransport::sent[0], (Bytes{0x84, 0xC4}));
    EXPECT_EQ(ScriptedTransport::rejected, (std::vector<bool>{true, false}));
    EXPECT_EQ(readRetries, 2u);

    // The same over the checked transport: the check byte goes out, and a reply whose check byte
    // is wrong is rejected whole; a good reply after a failure lets the transport settle.
    resetLinkState();
    Bytes spoilt = withCheck(good);
    spoilt.back() ^= 1;
    ScriptedTransport::reset(true, {spoilt, withCheck(good), withCheck(good)});
    bindFrameTransport(&checked);
    EXPECT_EQ(readBlock(0x84, CMD_MEASURE_BLOCK0, block, 8), 8);
    EXPECT_EQ(ScriptedTransport::sent[0], withCheck({0x84, 0xC4}));
    EXPECT_EQ(ScriptedTransport::rejected, (std::vector<bool>{true}));
    EXPECT_EQ(ScriptedTransport::settles, 1);
    EXPECT_EQ(readBlock(0x84, CMD_MEASURE_BLOCK0, block, 8), 8);
    EXPECT_EQ(ScriptedTransport::settles, 1); // a first-time success has nothing to settle

    // A readMemory request the transport did not take in full is given up at once; other
    // operations wait for their reply as usual.
    resetLinkState();
    ScriptedTransport::reset(true, {withCheck({0x85, 0x06, 0x00, 0x10, 0x00, 0xAA, 0xBB})});
    ScriptedTransport::shortSends = 1;
    EXPECT_EQ(readMemory(0x85, CMD_READ, 0x1000, block, 2), -1);
    EXPECT_EQ(ScriptedTransport::sent.size(), 1u);
    EXPECT_EQ(readRetries, 0u);
    ScriptedTransport::reset(true, {withCheck({0x80, 0x06})});
    ScriptedTransport::shortSends = 1;
    EXPECT_EQ(sendCommandWord(0x80, COMMAND_WORD_ON), 2);
    bindFrameTransport(nullptr);
}

} // namespace

namespace
{

TEST_F(ChannelAccess, ExchangesFromTwoThreadsNeverInterleave)
{
    auto* supply = connectSimulated("16:0-11");
    ASSERT_TRUE(supply);
    std::atomic<int> failures{0};
    auto worker = [&](uint8_t channel) {
        uint8_t buffer[20];
        for (int i = 0; i < 300; ++i) {
            if (readBytes(channelModule(channel), 0x1000, 0, buffer, 20) != 20)
                ++failures;
            if (writeParameter(channelModule(channel), 0x2000, 6, 10 + static_cast<uint32_t>(i % 50), 2) != 0)
                ++failures;
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(readRetries, 0u);
    EXPECT_EQ(writeErrors, 0u);
}

} // namespace
