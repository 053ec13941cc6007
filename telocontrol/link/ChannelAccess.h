#pragma once
// The five channel access operations with their reply checks, over the transport bound at
// connect (the direct USB frames or the SNMP tunnel, FrameTransport.h); the link's counters and
// retry policy; and the helpers every higher layer uses.
//
// Results: n (or the result length) on success, -1 when the exchange failed and was given up,
// -2 when the module refused the request. Nothing here throws.

#include <atomic>
#include <cstdint>
#include <mutex>

struct FrameTransport;

// Binds the transport (null unbinds). Unbound, every operation fails at once with -1, as a
// communication failure (CAN mode binds nothing).
void bindFrameTransport(const FrameTransport* transport);
const FrameTransport* boundFrameTransport();

int readMemory(uint8_t module, uint8_t command, uint32_t address, uint8_t* buffer, int length);
int readBlock(uint8_t module, uint8_t command, uint8_t* buffer, int length);
int writeMemory(uint8_t module, uint8_t command, uint32_t address, const uint8_t* data, int length);
int sendCommand(uint8_t module, uint8_t command, const uint8_t* data, int length);
int writeMemoryWithResult(uint8_t module, uint8_t command, uint32_t address, const uint8_t* data, int length,
                          uint16_t* result, int resultLength);

// Helpers.
// Chunks of at most 8 bytes; chunk k at base + ((offset + 8k) kept to 16 bits). Returns the
// bytes transferred until the first chunk that did not complete.
int readBytes(uint8_t module, uint32_t base, uint32_t offset, uint8_t* buffer, int length);
int writeBytes(uint8_t module, uint32_t base, uint32_t offset, const uint8_t* data, int length);
// Controller memory in 16-bit words: the address advances by 4 words per 8-byte chunk.
int readWords(uint8_t module, uint32_t address, uint8_t* buffer, int length);
int writeWords(uint8_t module, uint32_t address, const uint8_t* data, int length);
// Writes one configuration parameter (2 or 4 bytes) through address space 1: the device's
// 16-bit result (0 = accepted) or -1 when the exchange failed.
int writeParameter(uint8_t module, uint32_t base, uint32_t offset, uint32_t value, int size);
// Command words: 1 on, 2 off, 3, 4 inhibit on, 20 inhibit off, 0x0550 test mode.
int sendCommandWord(uint8_t module, uint16_t word);
// Gives the module with this serial number a module id and group; the result is not looked at.
void assignModuleId(uint32_t serialNumber, uint16_t moduleId, uint16_t groupId);

constexpr uint16_t COMMAND_WORD_ON = 1;
constexpr uint16_t COMMAND_WORD_OFF = 2;
constexpr uint16_t COMMAND_WORD_3 = 3;
constexpr uint16_t COMMAND_WORD_INHIBIT_ON = 4;
constexpr uint16_t COMMAND_WORD_INHIBIT_OFF = 20;
constexpr uint16_t COMMAND_WORD_TEST_MODE = 0x0550;

// Counters of the link; they only grow (calibration mode shows them).
extern std::atomic<uint32_t> readRetries;       // failed read exchanges (bad or missing reply)
extern std::atomic<uint32_t> writeErrors;       // failed write exchanges
extern std::atomic<uint32_t> moduleReadErrors;  // read replies with error status
extern std::atomic<uint32_t> moduleWriteErrors; // write replies with error status

// State of the "Communication Problem" dialog. Changed by the link with linkLock() held, and
// always under communicationProblemLock(), a short lock of its own, so that the window can read
// it (communicationProblemState) without waiting for an exchange that another thread runs.
struct CommunicationProblem {
    bool dialogShown = false;
    bool cancelled = false; // CANCEL was pressed; never cleared again
    int failureCount = 0;   // silent retries used; a budget for the whole run until a dialog appeared
};
extern CommunicationProblem communicationProblem;
std::mutex& communicationProblemLock();
// A copy taken under communicationProblemLock().
CommunicationProblem communicationProblemState();

// While `*flag` is set, a failed exchange is given up at once, without retry or dialog, so that
// a command being stopped does not wait out the retries; null (the default) never gives up early.
void abandonExchangesWhen(const std::atomic<bool>* flag);
// Whether that flag is set now: a long run of exchanges (a search) ends early.
bool exchangesAbandoned();

// Serialises every exchange, retries and the dialog included, across threads.
std::recursive_mutex& linkLock();

// The link for one command of the window: taken at once when no other thread holds it, else not
// at all, so that the window never waits while another thread's job (a firmware update) owns
// the link. Held, it lets the command's exchanges run (the lock is re-entrant); a job that
// starts meanwhile waits for the command to end.
class LinkClaim
{
public:
    LinkClaim() : lock(linkLock(), std::try_to_lock) {}
    bool held() const { return lock.owns_lock(); }
    explicit operator bool() const { return held(); }

private:
    std::unique_lock<std::recursive_mutex> lock;
};

// Back to the state at program start (counters, dialog state); for tests.
void resetLinkState();
