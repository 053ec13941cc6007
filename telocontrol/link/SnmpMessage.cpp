#include "link/SnmpMessage.h"

#include <cstring>

namespace
{
const uint8_t sysDescrBytes[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01};
// 28411 and 1027 in base 128 with the continuation bit.
const uint8_t tunnelBytes[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xDD, 0x7B, 0x01, 0x01, 0x88, 0x03};
} // namespace

const SnmpOidPrefix snmpSysDescrPrefix = {sysDescrBytes, sizeof sysDescrBytes};
const SnmpOidPrefix snmpTunnelPrefix = {tunnelBytes, sizeof tunnelBytes};

void SnmpTransmitBuffer::prepend(const uint8_t* bytes, size_t n)
{
    if (overflow || n > position) {
        overflow = true;
        return;
    }
    if (n == 0) {
        return; // an empty value: nothing to copy, and its pointer may be null
    }
    position -= n;
    std::memcpy(buffer + position, bytes, n);
}

void SnmpTransmitBuffer::prependByte(uint8_t byte)
{
    prepend(&byte, 1);
}

void SnmpTransmitBuffer::encodeLength(size_t n)
{
    if (n < 128) {
        prependByte(static_cast<uint8_t>(n));
    } else if (n < 256) {
        prependByte(static_cast<uint8_t>(n));
        prependByte(0x81);
    } else {
        prependByte(static_cast<uint8_t>(n));
        prependByte(static_cast<uint8_t>(n >> 8));
        prependByte(0x82);
    }
}

void SnmpTransmitBuffer::encodeInteger(long value)
{
    size_t count = 0;
    for (;;) {
        prependByte(static_cast<uint8_t>(value & 0xFF));
        ++count;
        const long rest = value >> 7;
        if (rest == 0 || rest == -1)
            break;
        value >>= 8;
    }
    prependByte(static_cast<uint8_t>(count));
    prependByte(BER_INTEGER);
}

void SnmpTransmitBuffer::encodeOctetString(const uint8_t* bytes, size_t n)
{
    prepend(bytes, n);
    encodeLength(n);
    prependByte(BER_OCTET_STRING);
}

void SnmpTransmitBuffer::encodeOctetText(const char* text)
{
    size_t n = std::strlen(text);
    if (n > 255)
        n = 255;
    prepend(reinterpret_cast<const uint8_t*>(text), n);
    prependByte(static_cast<uint8_t>(n));
    prependByte(BER_OCTET_STRING);
}

void SnmpTransmitBuffer::encodeOid(const SnmpOidPrefix& prefix, uint32_t lastSubId)
{
    const size_t start = position;
    // Base 128, lowest group last; the continuation bit on every byte but the last.
    prependByte(static_cast<uint8_t>(lastSubId & 0x7F));
    for (lastSubId >>= 7; lastSubId != 0; lastSubId >>= 7)
        prependByte(static_cast<uint8_t>(0x80 | (lastSubId & 0x7F)));
    prepend(prefix.bytes, prefix.length);
    prependByte(static_cast<uint8_t>(start - position));
    prependByte(BER_OID);
}

void SnmpTransmitBuffer::encodeNull()
{
    prependByte(0x00);
    prependByte(BER_NULL);
}

void SnmpTransmitBuffer::encodeSequence(uint8_t tag)
{
    encodeLength(length());
    prependByte(tag);
}

void SnmpTransmitBuffer::finishMessage(uint8_t pduType, uint8_t requestId)
{
    encodeSequence(BER_SEQUENCE); // the list of bindings
    encodeInteger(0);             // error index
    encodeInteger(0);             // error status
    encodeInteger(requestId);
    encodeSequence(pduType);
    encodeOctetText(""); // the community
    encodeInteger(SNMP_VERSION_2C);
    encodeSequence(BER_SEQUENCE);
}

uint8_t* SnmpTransmitBuffer::reserveFront(size_t n)
{
    if (overflow || n > position) {
        overflow = true;
        return nullptr;
    }
    position -= n;
    return buffer + position;
}

namespace
{

// Reads BER elements from a bounded stretch of a message; every length is checked against what
// is left.
class BerReader
{
public:
    BerReader(const uint8_t* data, size_t length) : p(data), left(length) {}

    // Tag and length of the next element; the content must lie within what is left.
    bool header(uint8_t& tag, size_t& length)
    {
        if (left < 2)
            return false;
        tag = p[0];
        size_t n = p[1];
        size_t used = 2;
        if (n == 0x81) {
            if (left < 3)
                return false;
            n = p[2];
            used = 3;
        } else if (n == 0x82) {
            if (left < 4)
                return false;
            n = static_cast<size_t>(p[2]) << 8 | p[3];
            used = 4;
        } else if (n >= 0x80) {
            return false; // indefinite or wider length forms are not used by an SNMP agent here
        }
        if (n > left - used)
            return false;
        p += used;
        left -= used;
        length = n;
        return true;
    }

    bool expect(uint8_t wanted, size_t& length)
    {
        uint8_t tag = 0;
        return header(tag, length) && tag == wanted;
    }

    // An INTEGER of 1 to 4 content bytes, sign-extended.
    bool integer(long& value)
    {
        size_t n = 0;
        if (!expect(BER_INTEGER, n) || n < 1 || n > 4)
            return false;
        long v = (p[0] & 0x80) ? -1 : 0;
        for (size_t i = 0; i < n; ++i)
            v = static_cast<long>((static_cast<unsigned long>(v) << 8) | p[i]);
        value = v;
        skip(n);
        return true;
    }

    // The content of an element of `n` bytes, as a reader of its own; this one moves past it.
    BerReader inner(size_t n)
    {
        BerReader r(p, n);
        skip(n);
        return r;
    }

    void skip(size_t n)
    {
        p += n;
        left -= n;
    }
    const uint8_t* position() const { return p; }
    size_t remaining() const { return left; }

private:
    const uint8_t* p;
    size_t left;
};

} // namespace

SnmpParseResult parseSnmpResponse(const uint8_t* message, size_t length, uint8_t expectedId,
                                  SnmpResponseDestination& destination, int* errorStatus)
{
    if (expectedId == 0)
        return SnmpParseResult::Ignored;
    BerReader outer(message, length);
    size_t n = 0;
    if (!outer.expect(BER_SEQUENCE, n))
        return SnmpParseResult::Ignored;
    BerReader msg = outer.inner(n);
    long version = 0;
    if (!msg.integer(version) || (version != 0 && version != 1))
        return SnmpParseResult::Ignored;
    if (!msg.expect(BER_OCTET_STRING, n)) // community
        return SnmpParseResult::Ignored;
    msg.skip(n);
    if (!msg.expect(SNMP_GET_RESPONSE, n))
        return SnmpParseResult::Ignored;
    BerReader pdu = msg.inner(n);
    long requestId = 0, status = 0, index = 0;
    if (!pdu.integer(requestId) || requestId != expectedId)
        return SnmpParseResult::Ignored;
    if (!pdu.integer(status) || !pdu.integer(index))
        return SnmpParseResult::Ignored;
    if (!pdu.expect(BER_SEQUENCE, n))
        return SnmpParseResult::Ignored;
    BerReader list = pdu.inner(n);
    if (!list.expect(BER_SEQUENCE, n))
        return SnmpParseResult::Ignored;
    BerReader binding = list.inner(n);
    if (!binding.expect(BER_OID, n))
        return SnmpParseResult::Ignored;
    binding.skip(n);
    uint8_t tag = 0;
    if (!binding.header(tag, n))
        return SnmpParseResult::Ignored;
    destination.valueTag = tag;
    // An agent that could not carry out the request says so in the error status and returns the
    // request's bindings unchanged: the value is then no answer of the supply.
    if (status != 0) {
        if (errorStatus)
            *errorStatus = static_cast<int>(status);
        return SnmpParseResult::ErrorStatus;
    }
    if (tag == SNMP_NO_SUCH_OBJECT || tag == SNMP_NO_SUCH_INSTANCE || tag == SNMP_END_OF_MIB_VIEW)
        return SnmpParseResult::Exception;
    if (tag != BER_OCTET_STRING)
        return SnmpParseResult::Ignored;
    destination.valueLength = n;
    const uint8_t* value = binding.position();
    if (destination.kind == SnmpValueKind::Text) {
        if (destination.size == 0)
            return SnmpParseResult::TooLong;
        const size_t copy = n < destination.size - 1 ? n : destination.size - 1;
        std::memcpy(destination.buffer, value, copy);
        destination.buffer[copy] = 0;
        return SnmpParseResult::Value;
    }
    if (n > destination.size)
        return SnmpParseResult::TooLong;
    if (n > 0)
        std::memcpy(destination.buffer, value, n);
    return SnmpParseResult::Value;
}
