#pragma once
// Requests built by hand as the host sends them, and the replies read back, for the tests of
// the simulated supply. The check byte is computed here on its own: 0x5A XOR every byte before it.

#include "supply/SimulatedSupply.h"

#include <chrono>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline uint8_t checkByte(const Bytes& b, size_t count)
{
    uint8_t x = 0x5A;
    for (size_t i = 0; i < count; ++i)
        x ^= b[i];
    return x;
}

inline Bytes sealed(Bytes b)
{
    b.push_back(checkByte(b, b.size()));
    return b;
}

inline bool checkValid(const Bytes& b)
{
    return !b.empty() && checkByte(b, b.size()) == 0;
}

inline Bytes addressBytes(uint32_t a)
{
    return {uint8_t(a), uint8_t(a >> 8), uint8_t((a >> 16) & 3)};
}

// readMemory: command 2, n bytes at address.
inline Bytes readMemory(uint8_t module, uint32_t address, uint8_t n)
{
    Bytes b{module, uint8_t(0x80 | 0x20 | 0x08 | (n >> 1))};
    for (uint8_t x : addressBytes(address))
        b.push_back(x);
    return sealed(b);
}

// readBlock: measurement block k (command 4 + k), n bytes.
inline Bytes readBlock(uint8_t module, int k, uint8_t n)
{
    return sealed({module, uint8_t(0x80 | (4 + k) << 4 | (n >> 1))});
}

// writeMemory (and writeMemoryWithResult in address space 1) with command `code`.
inline Bytes writeMemory(uint8_t module, uint32_t address, const Bytes& data, uint8_t code = 3)
{
    Bytes b{module, uint8_t(code << 4 | 0x08 | (data.size() >> 1))};
    for (uint8_t x : addressBytes(address))
        b.push_back(x);
    b.insert(b.end(), data.begin(), data.end());
    return sealed(b);
}

inline Bytes le16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// sendCommand with a command word.
inline Bytes commandWord(uint8_t module, uint16_t word)
{
    return sealed({module, 0x31, uint8_t(word), uint8_t(word >> 8)});
}

inline uint16_t word16(const Bytes& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t word32(const Bytes& b, size_t at)
{
    return uint32_t(word16(b, at)) | uint32_t(word16(b, at + 2)) << 16;
}

// Writes the request and reads `expect` reply bytes (what arrived within the time-out).
inline Bytes exchange(telosim::SimulatedSupply& supply, const Bytes& request, size_t expect,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(200))
{
    Bytes reply(expect);
    if (!supply.hostWrite(request.data(), request.size()))
        return {};
    reply.resize(supply.hostRead(reply.data(), expect, timeout));
    return reply;
}

// The data of a good read reply (n bytes after status and, for readMemory, the address echo).
inline Bytes readData(telosim::SimulatedSupply& supply, uint8_t module, uint32_t address, uint8_t n)
{
    Bytes r = exchange(supply, readMemory(module, address, n), n + 6u);
    if (r.size() != n + 6u || (r[1] & 7) == 7)
        return {};
    return Bytes(r.begin() + 5, r.end() - 1);
}

// writeMemoryWithResult: the 16-bit result of a parameter port, or -1 without a good reply.
inline int writePort(telosim::SimulatedSupply& supply, uint8_t module, uint32_t address, const Bytes& value)
{
    Bytes r = exchange(supply, writeMemory(module, address, value), 8);
    if (r.size() != 8 || !checkValid(r) || (r[1] & 7) != 6)
        return -1;
    return word16(r, 5);
}

// sendCommandWord: true on acknowledge.
inline bool sendWord(telosim::SimulatedSupply& supply, uint8_t module, uint16_t word)
{
    Bytes r = exchange(supply, commandWord(module, word), 3);
    return r.size() == 3 && checkValid(r) && (r[1] & 7) == 6;
}
