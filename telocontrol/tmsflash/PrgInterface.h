#pragma once
// The flash programming interface of the TMS320 controller: eleven functions that open a
// connection to the flash kernel, take options as "key=value" text and read, write, verify and
// erase target memory. They are exported with C names from libtelo-prg.so (this header, installed as telo_prg.h);
// the program itself calls them through the table PrgInterface.
//
// Addr is a target word address, Page a 16-bit page number, NumBytes a byte count; data are
// 16-bit words in host order. Every function takes the handle from PRG_Init first.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* PRG_HANDLE;
// kind 0: the installation notice, kind 1: a text of the interface.
typedef void (*PRG_MESSAGE_CALLBACK)(PRG_HANDLE handle, int kind, const char* text);

int PRG_Init(PRG_HANDLE* handle);
int PRG_SetOptions(PRG_HANDLE handle, const char* text);
int PRG_Status(PRG_HANDLE handle);
int PRG_Open(PRG_HANDLE handle);
int PRG_Close(PRG_HANDLE handle);
int PRG_SetMessageCallBack(PRG_HANDLE handle, PRG_MESSAGE_CALLBACK callback);
int PRG_FlashWrite(PRG_HANDLE handle, uint32_t Addr, uint16_t Page, uint32_t NumBytes, const uint16_t* data);
int PRG_FlashRead(PRG_HANDLE handle, uint32_t Addr, uint16_t Page, uint32_t NumBytes, uint16_t* data);
int PRG_FlashVerify(PRG_HANDLE handle, uint32_t Addr, uint16_t Page, uint32_t NumBytes, const uint16_t* data);
int PRG_MemWrite(PRG_HANDLE handle, uint32_t Addr, uint16_t Page, uint32_t NumBytes, const uint16_t* data);
int PRG_MemRead(PRG_HANDLE handle, uint32_t Addr, uint16_t Page, uint32_t NumBytes, uint16_t* data);

// The interface table: a 32-bit header (0x4C, 1, 1, 1, 1, the name "GENERIC", 0, 0x10) and the
// functions in this order.
struct PrgInterface {
    uint32_t size;
    uint32_t version[4];
    const char* name;
    uint32_t reserved;
    uint32_t flags;
    int (*Init)(PRG_HANDLE*);
    int (*SetOptions)(PRG_HANDLE, const char*);
    int (*Status)(PRG_HANDLE);
    int (*Open)(PRG_HANDLE);
    int (*Close)(PRG_HANDLE);
    int (*SetMessageCallBack)(PRG_HANDLE, PRG_MESSAGE_CALLBACK);
    int (*FlashWrite)(PRG_HANDLE, uint32_t, uint16_t, uint32_t, const uint16_t*);
    int (*FlashRead)(PRG_HANDLE, uint32_t, uint16_t, uint32_t, uint16_t*);
    int (*FlashVerify)(PRG_HANDLE, uint32_t, uint16_t, uint32_t, const uint16_t*);
    int (*MemWrite)(PRG_HANDLE, uint32_t, uint16_t, uint32_t, const uint16_t*);
    int (*MemRead)(PRG_HANDLE, uint32_t, uint16_t, uint32_t, uint16_t*);
};

// The table (also exported by the library).
const struct PrgInterface* PRG_GetInterface(void);

// Status words.
#define PRG_STATUS_RUNNING (-2)
#define PRG_STATUS_FAILED (-1)
#define PRG_STATUS_DONE 0

#ifdef __cplusplus
}
#endif
