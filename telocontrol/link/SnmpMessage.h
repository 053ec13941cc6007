#pragma once
// The SNMPv2c messages of the tunnel, built and parsed by our own BER code: get requests for the
// system description (the probe) and set requests whose OCTET STRING value carries a module frame.
// Messages are built from their innermost part outwards in one fixed buffer (each encoder
// prepends), so that nothing is allocated per exchange.

#include <cstddef>
#include <cstdint>

// BER tags.
constexpr uint8_t BER_INTEGER = 0x02;
constexpr uint8_t BER_OCTET_STRING = 0x04;
constexpr uint8_t BER_NULL = 0x05;
constexpr uint8_t BER_OID = 0x06;
constexpr uint8_t BER_SEQUENCE = 0x30;
constexpr uint8_t SNMP_GET_REQUEST = 0xA0;
constexpr uint8_t SNMP_GET_RESPONSE = 0xA2;
constexpr uint8_t SNMP_SET_REQUEST = 0xA3;
// Exception values of a variable binding.
constexpr uint8_t SNMP_NO_SUCH_OBJECT = 0x80;
constexpr uint8_t SNMP_NO_SUCH_INSTANCE = 0x81;
constexpr uint8_t SNMP_END_OF_MIB_VIEW = 0x82;

constexpr int SNMP_VERSION_2C = 1;

// Object identifier prefixes, already encoded; the final sub-identifier is appended when sent.
struct SnmpOidPrefix {
    const uint8_t* bytes;
    size_t length;
};
// 1.3.6.1.2.1.1.1 (the system description; with .0 the probe's object)
extern const SnmpOidPrefix snmpSysDescrPrefix;
// 1.3.6.1.4.1.28411.1.1.1027 (with .0 the frame tunnel object)
extern const SnmpOidPrefix snmpTunnelPrefix;

// A message under construction: filled from the end of the buffer towards its start.
class SnmpTransmitBuffer
{
public:
    static constexpr size_t size = 512;

    void clear() { position = size; }
    // The bytes encoded so far.
    const uint8_t* data() const { return buffer + position; }
    size_t length() const { return size - position; }
    // Room left in front of what is encoded.
    size_t room() const { return position; }
    // False once an encoder did not fit; the message is then unusable until clear().
    bool good() const { return !overflow; }

    void prepend(const uint8_t* bytes, size_t n);
    void prependByte(uint8_t byte);
    // Below 128 one byte; below 256 0x81 and one byte; otherwise 0x82 and two bytes.
    void encodeLength(size_t n);
    // INTEGER: the value's bytes from the low end, as few as keep its sign.
    void encodeInteger(long value);
    void encodeOctetString(const uint8_t* bytes, size_t n);
    // OCTET STRING from a counted text (at most 255 characters).
    void encodeOctetText(const char* text);
    void encodeOid(const SnmpOidPrefix& prefix, uint32_t lastSubId);
    void encodeNull();
    // SEQUENCE or PDU: the tag and the length of everything encoded so far.
    void encodeSequence(uint8_t tag);
    // Around the one variable binding already encoded: the binding list, error index 0, error
    // status 0, the request id, the PDU tag, the empty community, version 1 and the message.
    void finishMessage(uint8_t pduType, uint8_t requestId);

    // Writable space in front of the message, for the datagram headers.
    uint8_t* reserveFront(size_t n);

private:
    uint8_t buffer[size];
    size_t position = size;
    bool overflow = false;
};

// Where the value of a response goes.
enum class SnmpValueKind { Text, Bytes };
struct SnmpResponseDestination {
    SnmpValueKind kind = SnmpValueKind::Bytes;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    size_t valueLength = 0; // length of the value received, also when it did not fit
    uint8_t valueTag = 0;
};

enum class SnmpParseResult {
    Ignored,     // not a well-formed response to the expected request: wait on
    Value,       // the value was copied
    Exception,   // the value is an exception (valueTag 0x80 ... 0x82); nothing copied
    ErrorStatus, // the agent reported an error status; nothing copied
    TooLong,     // the value does not fit its destination; nothing copied
};

// Parses one SNMP message (the datagram's payload) as the response with request id `expectedId`.
// Every length is checked against what is left of the message.
SnmpParseResult parseSnmpResponse(const uint8_t* message, size_t length, uint8_t expectedId,
                                  SnmpResponseDestination& destination, int* errorStatus = nullptr);
