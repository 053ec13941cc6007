/*
 * Models the controller's TMS320 on its serial port as a state machine over mode. setControlLines
 * or restart select Reset, RomBoot or Normal, and feed routes each incoming byte to the boot
 * stream parser (bootByte) or the kernel packet parser (kernelBytes); in other modes it drops the
 * byte. The boot parser writes loaded blocks into ram, and a block size of zero makes startLoaded
 * check the entry point for the kernel signature, choosing Kernel or Halted. Kernel packets are
 * checked, acknowledged, run by execute and answered through sendPacket. Flash is one vector of
 * words from flashBase that is erased by sector and written by clearing bits.
 */
#include "Tms320Target.h"

#include "Tms320Kernel.h"

#include <cstring>

namespace telosim
{

namespace
{

// Both version blocks are 16 words: firmwareBlock lies in sector C and bootBlock in sector A, so
// erasing those sectors clears the respective names.
constexpr uint32_t firmwareBlock = 0x3F3FEE;
constexpr uint32_t bootBlock = 0x3F7F70;
constexpr uint16_t versionMarker = 0x480E;

// Sector n (bit n of the erase mask, A = bit 0) as first address and length.
struct Sector {
    uint32_t first, words;
};
// The sectors together cover exactly flashBase to flashBase + flashSize: J starts at 0x3D8000, and
// A ends at 0x3F6000 + 0x2000 = 0x3F8000 = 0x3D8000 + 0x20000.
constexpr Sector sectors[10] = {
    {0x3F6000, 0x2000}, {0x3F4000, 0x2000}, {0x3F0000, 0x4000}, {0x3EC000, 0x4000}, {0x3E8000, 0x4000},
    {0x3E4000, 0x4000}, {0x3E0000, 0x4000}, {0x3DC000, 0x4000}, {0x3DA000, 0x2000}, {0x3D8000, 0x2000},
};

// Words 0-6 get 0x0100 to 0x0106 and word 7 the marker; words 8-15 hold up to 16 name characters,
// two per word with the low byte first, zero padded. A 16-character name has no terminator.
void writeVersionBlock(std::vector<uint16_t>& flash, uint32_t address, const char* name)
{
    uint16_t* block = &flash[address - Tms320Target::flashBase];
    for (int k = 0; k < 7; ++k)
        block[k] = static_cast<uint16_t>(0x0100 + k);
    block[7] = versionMarker;
    char text[16] = {};
    std::memcpy(text, name, strnlen(name, sizeof text));
    for (int k = 0; k < 8; ++k)
        block[8 + k] =
            static_cast<uint16_t>(static_cast<uint8_t>(text[2 * k]) | (static_cast<uint8_t>(text[2 * k + 1]) << 8));
}

// Kernel packets are big-endian, unlike the boot stream, whose words bootByte assembles low byte
// first.
uint16_t be16(const uint8_t* at)
{
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

void putBe16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

} // namespace

// Device type 18 gets the F2812 (part 2) and every other type the F2811 (part 1); flash starts
// fully erased at 0xFFFF before the factory contents are written.
Tms320Target::Tms320Target(int deviceType)
    : chip(deviceType == 18 ? 2812 : 2811), part(deviceType == 18 ? 2 : 1), revision(3), flash(flashSize, 0xFFFF)
{
    // A factory-programmed controller: boot firmware in sector A, application firmware in C-J.
    for (uint32_t k = 0; k < 0x400; ++k)
        flash[k] = static_cast<uint16_t>(0x7600 + (k & 0xFF));
    writeVersionBlock(flash, firmwareBlock, "ZTV-FW 3.10 SIM");
    writeVersionBlock(flash, bootBlock, "ZTV-BL 1.20 SIM");
}

const char* Tms320Target::modeName(TmsMode mode)
{
    switch (mode) {
    case TmsMode::Normal: return "normal";
    case TmsMode::Reset: return "reset";
    case TmsMode::RomBoot: return "boot-loader";
    case TmsMode::Kernel: return "kernel";
    case TmsMode::Halted: return "halted";
    }
    return "?";
}

// An erased block reads 0xFFFF at word 7 and therefore has no name; characters are taken low byte,
// then high byte, stopping at the first zero or after 16.
std::string Tms320Target::blockName(uint32_t address) const
{
    const uint16_t* block = &flash[address - flashBase];
    if (block[7] != versionMarker)
        return {};
    std::string name;
    for (int k = 0; k < 16; ++k) {
        const char c = static_cast<char>(k % 2 ? block[8 + k / 2] >> 8 : block[8 + k / 2] & 0xFF);
        if (!c)
            break;
        name.push_back(c);
    }
    return name;
}

std::string Tms320Target::firmwareName() const
{
    return blockName(firmwareBlock);
}

std::string Tms320Target::bootFirmwareName() const
{
    return blockName(bootBlock);
}

// Only the release of RTS starts the target. While RTS is active it stays in Reset, and going
// inactive after being active restarts it with DTR choosing the mode. When RTS stays inactive, DTR
// changes nothing.
void Tms320Target::setControlLines(bool rtsActive, bool dtrActive)
{
    if (rtsActive) {
        mode = TmsMode::Reset;
    } else if (rts) {
        // Leaving reset: DTR selects the boot mode.
        restart(dtrActive);
    }
    rts = rtsActive;
}

// Restarting keeps flash but forgets ram and every parser state; lastSequence -1 ensures the first
// kernel packet, with a sequence from 0 to 255, is never taken for a repeat.
void Tms320Target::restart(bool bootLoader)
{
    mode = bootLoader ? TmsMode::RomBoot : TmsMode::Normal;
    ++restarts;
    boot = Boot::Autobaud;
    pending.clear();
    ram.clear();
    kernelAutobaud = true;
    lastSequence = -1;
    outputSequence = 0;
}

// Flash takes precedence, then the part ID and revision words; any other address reads from ram,
// and one never written reads 0.
uint16_t Tms320Target::read(uint32_t address) const
{
    if (address >= flashBase && address < flashBase + flashSize)
        return flash[address - flashBase];
    if (address == partIdAddr)
        return part;
    if (address == partIdAddr + 1)
        return revision;
    const auto it = ram.find(address);
    return it == ram.end() ? 0 : it->second;
}

// Passing k + 1 as the end ties each emitted reply to the number of input bytes that had arrived
// by then.
void Tms320Target::feed(const uint8_t* data, size_t length, const Emit& emit)
{
    for (size_t k = 0; k < length; ++k) {
        switch (mode) {
        case TmsMode::RomBoot: bootByte(data[k], k + 1, emit); break;
        case TmsMode::Kernel:
            // Each 'A' is echoed; the first byte that is not 'A' only ends autobauding and is
            // dropped, not parsed as packet data.
            if (kernelAutobaud) {
                // The kernel autobauds like the ROM; the first other byte ends it.
                if (data[k] == 'A')
                    emit(&data[k], 1, k + 1);
                else
                    kernelAutobaud = false;
                break;
            }
            pending.push_back(data[k]);
            kernelBytes(emit, k + 1);
            break;
        default: break; // held in reset, or running code that does not listen
        }
    }
}

void Tms320Target::bootByte(uint8_t byte, size_t end, const Emit& emit)
{
    // Before autobauding, bytes other than 'A' are ignored without an echo.
    if (boot == Boot::Autobaud) {
        if (byte == 'A') {
            emit(&byte, 1, end);
            boot = Boot::Header;
            pending.clear();
        }
        return;
    }
    // The boot data stream: every byte is echoed.
    uint8_t echo = byte;
    // A faulty echo inverts only the byte sent back; the true byte is still parsed.
    if (faults.wrongEchoes > 0) {
        --faults.wrongEchoes;
        echo = static_cast<uint8_t>(~byte);
    }
    emit(&echo, 1, end);
    pending.push_back(byte);
    auto word = [&](size_t at) { return static_cast<uint32_t>(pending[at] | (pending[at + 1] << 8)); };
    switch (boot) {
    case Boot::Autobaud: break;
    case Boot::Header:
        // The header is 22 bytes: the key 0x08AA (sent AA 08), eight reserved words, then the
        // entry point as two little-endian words, high word first. For example, 00 00 00 80 gives
        // entry 0x008000.
        if (pending.size() == 1 && byte == 'A') {
            pending.clear(); // a repeated autobaud character
        } else if (pending.size() == 2 && word(0) != 0x08AA) {
            mode = TmsMode::Halted; // not an 8-bit boot stream: the ROM gives up
        } else if (pending.size() == 22) {
            entry = (word(18) << 16) | word(20);
            boot = Boot::BlockSize;
            pending.clear();
        }
        break;
    // A block is a word count, an address (high word first) and that many words stored at
    // consecutive ram addresses; a count of zero ends the stream.
    case Boot::BlockSize:
        if (pending.size() == 2) {
            blockWords = word(0);
            pending.clear();
            if (blockWords == 0)
                startLoaded();
            else
                boot = Boot::BlockAddress;
        }
        break;
    case Boot::BlockAddress:
        if (pending.size() == 4) {
            blockAddress = (word(0) << 16) | word(2);
            blockDone = 0;
            boot = Boot::BlockData;
            pending.clear();
        }
        break;
    case Boot::BlockData:
        if (pending.size() == 2) {
            ram[blockAddress + blockDone] = static_cast<uint16_t>(word(0));
            pending.clear();
            if (++blockDone == blockWords)
                boot = Boot::BlockSize;
        }
        break;
    }
}

// Every word of kernelWords except the chip number must match ram at entry, and the word after
// them must be 2811 or 2812; any mismatch halts the target.
void Tms320Target::startLoaded()
{
    const std::vector<uint16_t> expected = kernelWords(2811);
    bool kernel = true;
    // The signature without the chip number: either kernel file runs on either chip.
    for (size_t k = 0; kernel && k + 1 < expected.size(); ++k)
        kernel = read(entry + static_cast<uint32_t>(k)) == expected[k];
    const uint16_t loadedChip = read(entry + static_cast<uint32_t>(expected.size() - 1));
    kernel = kernel && (loadedChip == 2811 || loadedChip == 2812);
    mode = kernel ? TmsMode::Kernel : TmsMode::Halted;
    kernelAutobaud = true;
    pending.clear();
    lastSequence = -1;
}

// Bytes stay in pending across feed calls, so a packet may arrive in pieces; the loop returns
// whenever the front item is still incomplete.
void Tms320Target::kernelBytes(const Emit& emit, size_t end)
{
    while (!pending.empty()) {
        const uint8_t first = pending[0];
        if (first == 6 || first == 21) {
            // The host's acknowledgement of a reply.
            if (pending.size() < 8)
                return;
            pending.erase(pending.begin(), pending.begin() + 8);
            continue;
        }
        // Resynchronisation: any byte that cannot start a packet is discarded, and a 0x01 not
        // followed by 66 99 is dropped so the scan restarts one byte later.
        if (first != 0x01) {
            pending.erase(pending.begin());
            continue;
        }
        if (pending.size() >= 3 && (pending[1] != 0x66 || pending[2] != 0x99)) {
            pending.erase(pending.begin());
            continue;
        }
        if (pending.size() < 8)
            return;
        // The length counts the 8-byte header, so 9 to 256 is accepted; outside that range the
        // packet is refused and only its header is skipped.
        const size_t total = be16(&pending[4]);
        auto acknowledge = [&](uint8_t answer) {
            // The acknowledgement echoes the host's magic bytes, sequence number and bytes 6-7
            // with a length of 8.
            const uint8_t ack[8] = {answer, pending[1], pending[2], pending[3], 0x00, 0x08, pending[6], pending[7]};
            emit(ack, sizeof ack, end);
        };
        if (total < 9 || total > 256) {
            acknowledge(21);
            pending.erase(pending.begin(), pending.begin() + 8);
            continue;
        }
        if (pending.size() < total)
            return;
        const int sequence = pending[3];
        // Refused packets are still consumed in full and never executed.
        if (pending[6] != 0 || pending[7] != 0) {
            acknowledge(21);
        } else if (faults.refusePackets > 0) {
            --faults.refusePackets;
            acknowledge(21);
        } else if (sequence == lastSequence) {
            acknowledge(6); // a repeated packet: acknowledged again, not carried out twice
        } else {
            lastSequence = sequence;
            // With an acknowledgement dropped, the packet still runs and its reply is sent; the
            // host's retransmission then lands in the repeat branch.
            if (faults.dropAcks > 0)
                --faults.dropAcks;
            else
                acknowledge(6);
            std::vector<uint8_t> reply;
            execute(&pending[8], total - 8, reply);
            sendPacket(reply, end, emit);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
    }
}

// Replies use the magic bytes 99 66, the reverse of the host's, and their own sequence number,
// which wraps at 256. A status-only payload of 2 bytes gives a length of 10 (00 0A).
void Tms320Target::sendPacket(const std::vector<uint8_t>& payload, size_t end, const Emit& emit)
{
    const size_t total = payload.size() + 8;
    std::vector<uint8_t> packet = {
        0x01, 0x99, 0x66, outputSequence++, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 0};
    packet.insert(packet.end(), payload.begin(), payload.end());
    emit(packet.data(), packet.size(), end);
}

// The payload holds the command at byte 0, the address in bytes 2-5 (high word first), the count
// at byte 8, four parameters at bytes 10-17 and data from byte 20; bytes 6-7 and 18-19 are not
// read.
void Tms320Target::execute(const uint8_t* payload, size_t length, std::vector<uint8_t>& reply)
{
    ++packets;
    if (length < 20) {
        putBe16(reply, kBadLength);
        return;
    }
    const uint16_t command = be16(payload);
    const uint32_t address = (uint32_t(be16(payload + 2)) << 16) | be16(payload + 4);
    const uint16_t count = be16(payload + 8);
    const uint16_t parameter[4] = {be16(payload + 10), be16(payload + 12), be16(payload + 14), be16(payload + 16)};
    const uint8_t* data = payload + 20;
    const size_t dataWords = (length - 20) / 2;
    // The whole range address to address + count must lie in flash; 64-bit arithmetic keeps a high
    // address from wrapping.
    const bool inFlash = address >= flashBase && uint64_t(address) + count <= uint64_t(flashBase) + flashSize;

    switch (command) {
    case 1: // ping: the status, then the bytes after the command
        putBe16(reply, kOk);
        reply.insert(reply.end(), payload + 2, payload + length);
        return;
    case 2: // write RAM
        // Data beyond count is ignored; too little data writes nothing.
        if (dataWords < count) {
            putBe16(reply, kBadLength);
            return;
        }
        for (uint16_t k = 0; k < count; ++k)
            ram[address + k] = be16(data + 2 * k);
        putBe16(reply, kOk);
        return;
    case 3:  // read RAM (the whole address space)
    case 13: // read flash
        // A limit of 123 words keeps the reply within 256 bytes: 8 header + 2 status + 246 data.
        // For command 13, either failure answers kBadAddress.
        if (count > 123 || (command == 13 && !inFlash)) {
            putBe16(reply, command == 13 ? kBadAddress : kBadLength);
            return;
        }
        putBe16(reply, kOk);
        for (uint16_t k = 0; k < count; ++k)
            putBe16(reply, read(address + k));
        return;
    case 10: { // erase the sectors of the mask
        const uint16_t mask = parameter[0];
        // Only bits 0-9 are valid; a zero mask or any higher bit erases nothing, and erases counts
        // each sector cleared.
        if (mask == 0 || (mask & ~0x3FFu)) {
            putBe16(reply, kBadAddress);
            return;
        }
        for (int bit = 0; bit < 10; ++bit) {
            if (!(mask & (1u << bit)))
                continue;
            ++erases;
            std::fill_n(flash.begin() + (sectors[bit].first - flashBase), sectors[bit].words, 0xFFFF);
        }
        putBe16(reply, kOk);
        return;
    }
    case 11: { // write flash: bits can only be cleared
        if (!inFlash || dataWords < count) {
            putBe16(reply, inFlash ? kBadLength : kBadAddress);
            return;
        }
        // Every word is written even when one fails: for example, cell 0x00FF written with 0x0F0F
        // becomes 0x000F, which differs from the value, so the status becomes kNotErased.
        uint16_t status = kOk;
        for (uint16_t k = 0; k < count; ++k) {
            const uint16_t value = be16(data + 2 * k);
            uint16_t& cell = flash[address + k - flashBase];
            cell &= value;
            if (cell != value)
                status = kNotErased;
        }
        putBe16(reply, status);
        return;
    }
    case 12: { // verify by the sum of the words
        if (!inFlash) {
            putBe16(reply, kBadAddress);
            return;
        }
        // The 16-bit wrapping sum is compared with the fourth parameter; a count of zero sums to
        // 0.
        uint16_t sum = 0;
        for (uint16_t k = 0; k < count; ++k)
            sum = static_cast<uint16_t>(sum + flash[address + k - flashBase]);
        putBe16(reply, sum == parameter[3] ? kOk : kVerifyMismatch);
        return;
    }
    default: putBe16(reply, kBadCommand); return;
    }
}

} // namespace telosim
