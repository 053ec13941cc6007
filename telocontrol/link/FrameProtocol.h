#pragma once
// The module frame: a small addressed request to one module on the supply's internal bus and
// its reply, each closed by an XOR check byte.
//
// Request: module byte, command byte, [three address bytes], [data], check byte.
// Command byte: bit 7 read request, bits 6-4 command code, bit 3 address follows,
// bits 2-0 data length / 2. The check byte is 0x5A XOR every preceding byte.

#include <cstdint>

// Module bytes.
constexpr uint8_t MODULE_ALL_CHANNELS = 0x00;
constexpr uint8_t MODULE_CONTROLLER = 0xFF;
constexpr uint8_t channelModule(unsigned channel)
{
    return static_cast<uint8_t>(0x80 | channel);
}

// Command codes.
constexpr uint8_t CMD_ASSIGN_ID = 0;
constexpr uint8_t CMD_READ = 2;
constexpr uint8_t CMD_WRITE = 3;
constexpr uint8_t CMD_MEASURE_BLOCK0 = 4; // blocks 1-3 follow as 5, 6, 7

// Status byte of a reply.
constexpr uint8_t STATUS_CODE_MASK = 0x07;
constexpr uint8_t STATUS_REFUSED = 0x07;
constexpr uint8_t STATUS_ACKNOWLEDGE = 0x06;
constexpr uint8_t STATUS_ADDRESS_ECHO = 0x08;

// Address space 1 holds the parameter write ports.
constexpr uint32_t PARAMETER_SPACE = 0x10000;

// The largest data part a frame can announce (three bits of length / 2).
constexpr int maxFrameData = 14;
// Data part of one exchange as the helpers chunk it.
constexpr int chunkSize = 8;
// Room for the longest frame: header with address, data, result, check.
constexpr int maxFrameSize = 6 + maxFrameData + 2;

constexpr uint8_t CHECK_SEED = 0x5A;

uint8_t frameCheck(const uint8_t* bytes, int length);
// True when 0x5A XOR every byte (check byte included) is 0.
bool frameValid(const uint8_t* frame, int length);
uint8_t commandByte(bool read, uint8_t command, bool withAddress, int length);
// True when a reply (already checked for length and check byte) answers this request: the same
// module byte, and where the request carries an address and the status announces its echo,
// the same three address bytes. A late reply to an earlier request, or a window of the byte
// stream that straddles two replies, fails here even when its check byte comes out valid.
// `frameLength` counts the reply without its check byte.
bool replyMatchesRequest(const uint8_t* request, const uint8_t* reply, int frameLength);
// True for data lengths a frame can carry: even, 0 ... maxFrameData.
bool frameLengthValid(int length);

// Request builders; each returns the frame length.
int buildReadMemoryRequest(uint8_t* frame, uint8_t module, uint8_t command, uint32_t address, int length);
int buildReadBlockRequest(uint8_t* frame, uint8_t module, uint8_t command, int length);
int buildWriteMemoryRequest(uint8_t* frame, uint8_t module, uint8_t command, uint32_t address, const uint8_t* data,
                            int length);
int buildSendCommandRequest(uint8_t* frame, uint8_t module, uint8_t command, const uint8_t* data, int length);

// Expected reply lengths.
constexpr int readMemoryReplyLength(int length)
{
    return length + 6;
}
constexpr int readBlockReplyLength(int length)
{
    return length + 3;
}
constexpr int writeMemoryReplyLength = 6;
constexpr int sendCommandReplyLength = 3;
constexpr int writeWithResultReplyLength = 8;
