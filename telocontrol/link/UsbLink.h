#pragma once
// The USB link to the supply's controller: enumeration and recognition of the maker's devices,
// the operator's choice, open and serial-port set-up, and the byte-level read and write that
// the frame exchanges use. A failed write reconnects.

#include "link/UsbDeviceList.h"
#include "usbxpress/SiUsbXp.h"

#include <cstdint>

// Enumerates, lets the operator choose, opens. False when the chosen device cannot be opened.
// When the operator cancels a question it cannot go on without, the programs end with -1
// (terminateProcess); without a handler that ends the process (the PRG_ library), or when it
// returns, this returns false.
bool openUsbLink();
// Line control 0x0810, 115200 baud, both buffers flushed, 333 ms read and write time-outs.
void setupPort();
void closeUsbLink();

bool usbRead(uint8_t* buffer, uint32_t length, uint32_t* received);
// On a failed write the link is closed and opened again, and the write repeated, at most
// maxWriteReconnects times within one call.
bool usbWrite(const uint8_t* buffer, uint32_t length, uint32_t* written);
// Flushes both buffers of the open device.
void usbFlush();
// Reads and drops the bytes the device holds right now (a reply that came after its exchange
// ended); returns their count. Does not wait.
uint32_t usbDiscardPending();
// Reads and drops whatever arrives until the line has been quiet for usbDrainQuietMs, or for
// at most usbDrainLimitMs in all; returns the count. Run after a failed exchange, so that a
// reply still on its way cannot be taken for the answer to the next request.
uint32_t usbDrain();
constexpr int usbDrainQuietMs = 30;
constexpr int usbDrainLimitMs = 1000;
// RTS and DTR held active (non-zero) or inactive.
void setControlLines(int rts, int dtr);

// A write that still fails after this many successful reconnects is given up (written 0,
// false) with the link left open: the frame's own retry policy takes over from there, with its
// dialog and its CANCEL, instead of reconnecting without end.
constexpr int maxWriteReconnects = 3;

constexpr uint16_t usbLineControl = 0x0810;
constexpr uint32_t usbBaudRate = 115200;
constexpr uint32_t usbTimeoutMs = 333;

// Menu command that device types 17, 18, 21 and 22 do not offer.
constexpr int MENU_FIRMWARE_UPDATE_VIA_CAN = 32808;

// State of the link.
extern SI_HANDLE usbHandle;       // null while closed
extern uint32_t usbDllVersion[2]; // high, low; 0 when the query failed
extern uint32_t usbDriverVersion[2];
extern UsbDeviceEntry usbDeviceList[maxUsbDevices];
extern int usbDeviceCount; // entries listed by the last enumeration
// Serial-number text of the chosen device ("" before a choice).
const char* usbSerialText();
void setUsbSerialText(const char* text);
