#pragma once
// The TMS320 serial link over the USB device: bytes, the packet protocol of the flash kernel
// with sequence numbers and acknowledgements, the ROM boot loader's autobaud and boot data
// stream, and the connection sequence.

#include <cstdint>

constexpr int PKT_HEADER_SIZE = 8;
constexpr int PKT_MAX_PAYLOAD = 248;
constexpr uint8_t MSG_ACK = 6;
constexpr uint8_t MSG_NAK = 21;

// Name of an SI status for the messages ("0x%X" for unknown values).
const char* siStatusName(int status);
// floor(n * 110 / 1152) + 1 ms: n bytes at 115200 bit/s, 11 bit times each.
int transferTimeMs(int bytes);

int SioSendMsg(const uint8_t* bytes, int count);
int SioRecvMsg(uint8_t* buffer, int count);
int PktSendMsg(const uint8_t* payload, int length);
int PktRecvMsg(uint8_t* buffer, int count, int timeout);
int PingChannel();
int Autobaud();
int LoadBootCode(const char* path);
void ConnectTarget();

// Both sequence numbers to none.
void resetPacketLink();
