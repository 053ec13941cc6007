#pragma once
// Our USB device layer: the calls TELOcontrol makes on the power supply's USB serial bridge,
// with the statuses and time-out behaviour the program relies on. The devices it lists come
// from interchangeable backends (UsbDevice.h), chosen by the environment variable TELO_USB.

#include <cstdint>

using SI_STATUS = int;
struct SiDevice;
using SI_HANDLE = SiDevice*;

// Statuses. 0, 3 and 0x0D are the ones the program tells apart; the rest only say "failed".
constexpr SI_STATUS SI_SUCCESS = 0x00;
constexpr SI_STATUS SI_INVALID_HANDLE = 0x01;
constexpr SI_STATUS SI_READ_ERROR = 0x02;
constexpr SI_STATUS SI_RX_QUEUE_NOT_READY = 0x03; // the device cannot deliver (gone, hung up)
constexpr SI_STATUS SI_WRITE_ERROR = 0x04;
constexpr SI_STATUS SI_INVALID_PARAMETER = 0x06;
constexpr SI_STATUS SI_READ_TIMED_OUT = 0x0D; // fewer bytes than asked for arrived in time
constexpr SI_STATUS SI_DEVICE_IN_USE = 0x10;  // another handle or program holds the device
constexpr SI_STATUS SI_DEVICE_NOT_FOUND = 0x11;
constexpr SI_STATUS SI_NOT_SUPPORTED = 0x12; // e.g. modem lines of a pseudo terminal
constexpr SI_STATUS SI_SYSTEM_ERROR = 0x13;  // an operating-system call failed (see errno)
constexpr SI_STATUS SI_WRITE_TIMED_OUT = 0x14;

// Options of SI_GetProductString.
constexpr uint32_t SI_RETURN_SERIAL_NUMBER = 0;
constexpr uint32_t SI_RETURN_DESCRIPTION = 1;
constexpr uint32_t SI_RETURN_VID = 3;
constexpr uint32_t SI_RETURN_PID = 4;
constexpr uint32_t SI_MAX_DEVICE_STRLEN = 256; // buffer size, terminator included

// Queue status of SI_CheckRXQueue.
constexpr uint32_t SI_RX_EMPTY = 0;
constexpr uint32_t SI_RX_READY = 1;

// Modem status bits of SI_GetModemStatus.
constexpr uint8_t SI_MODEM_CTS = 0x01;
constexpr uint8_t SI_MODEM_DSR = 0x02;
constexpr uint8_t SI_MODEM_RI = 0x04;
constexpr uint8_t SI_MODEM_DCD = 0x08;

// Mask codes of SI_SetFlowControl.
constexpr uint8_t SI_HELD_INACTIVE = 0;
constexpr uint8_t SI_HELD_ACTIVE = 1;

// Line control word: bits 15-8 data bits (5-8), bits 7-4 parity (0 none, 1 odd, 2 even,
// 3 mark, 4 space), bits 3-0 stop bits (0 one, 1 one and a half, 2 two).
constexpr uint16_t SI_LINE_DATA_SHIFT = 8;
constexpr uint16_t SI_LINE_PARITY_SHIFT = 4;

// This layer's version, reported as the library and the driver version.
constexpr uint32_t SI_LAYER_VERSION_HIGH = (1u << 16) | 0u;
constexpr uint32_t SI_LAYER_VERSION_LOW = (0u << 16) | 0u;

SI_STATUS SI_GetDLLVersion(uint32_t* high, uint32_t* low);
SI_STATUS SI_GetDriverVersion(uint32_t* high, uint32_t* low);
SI_STATUS SI_GetNumDevices(uint32_t* numDevices);
// Copies the text (terminated, at most SI_MAX_DEVICE_STRLEN bytes with the terminator).
SI_STATUS SI_GetProductString(uint32_t deviceNum, char* buffer, uint32_t options);
SI_STATUS SI_Open(uint32_t deviceNum, SI_HANDLE* handle);
SI_STATUS SI_Close(SI_HANDLE handle);
// Waits up to the read time-out for `bytesToRead` bytes: SI_SUCCESS with all of them, or
// SI_READ_TIMED_OUT with the count that did arrive. No overlapped I/O: the last argument is
// accepted for the call's shape and must be null.
SI_STATUS SI_Read(SI_HANDLE handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned,
                  void* overlapped = nullptr);
SI_STATUS SI_Write(SI_HANDLE handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten,
                   void* overlapped = nullptr);
SI_STATUS SI_FlushBuffers(SI_HANDLE handle, uint8_t flushTransmit, uint8_t flushReceive);
// Time-outs in milliseconds for every later read and write of every handle; 0 = do not wait.
SI_STATUS SI_SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout);
SI_STATUS SI_SetBaudRate(SI_HANDLE handle, uint32_t baudRate);
SI_STATUS SI_SetLineControl(SI_HANDLE handle, uint16_t lineControl);
// CTS, DSR and DCD are inputs and their masks are accepted and ignored; RTS and DTR are held
// active or inactive; software flow control is not offered (must be false).
SI_STATUS SI_SetFlowControl(SI_HANDLE handle, uint8_t ctsMask, uint8_t rtsMask, uint8_t dtrMask, uint8_t dsrMask,
                            uint8_t dcdMask, bool xonXoff);
SI_STATUS SI_CheckRXQueue(SI_HANDLE handle, uint32_t* bytesInQueue, uint32_t* queueStatus);
SI_STATUS SI_GetModemStatus(SI_HANDLE handle, uint8_t* modemStatus);
