/* libtelo-prg.so as another program uses it: written in C against the installed header alone and
 * linked against the shared library only. The device comes from TELO_USB (a simulated supply).
 *
 *   telo_prg_library_test KERNEL_FILE      connect, read, write, verify, close and connect again
 *   telo_prg_library_test --no-device      TELO_USB names no device: PRG_Open fails cleanly
 *
 * Exits 0 when every check held, 1 otherwise (each failed check is printed). */

#define _POSIX_C_SOURCE 200112L

#include <telo_prg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The number of failed checks in either mode; main reads it as well as the mode's result. */
static int failures;

/* Prints the file, line and text of the failing condition, then the printf-style detail. It counts
   the failure and goes on with the next statement. */
#define CHECK(condition, ...)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition);                              \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fputc('\n', stderr);                                                                                       \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

/* The texts the library hands to the message callback. */
static char messages[65536];
/* The length of the collected text, not counting its terminating NUL. */
static size_t messagesUsed;
/* The number of messages of kind 0, the install notice, that the callback received. */
static int installNotices;
/* The handle passed with the most recent message. */
static PRG_HANDLE callbackHandle;

/* Appends each text with its NUL only if it fits; a text that would not fit is dropped whole. The
   strict < keeps room for the NUL. */
static void collect(PRG_HANDLE handle, int kind, const char* text)
{
    callbackHandle = handle;
    if (kind == 0) {
        ++installNotices;
        CHECK(strcmp(text, "Installed output message callback\n") == 0, "notice \"%s\"", text);
    }
    const size_t length = strlen(text);
    if (messagesUsed + length < sizeof messages) {
        memcpy(messages + messagesUsed, text, length + 1);
        messagesUsed += length;
    }
}

/* Starts a fresh collection, so said() and the exact comparison of "..." see only what follows. */
static void clearMessages(void)
{
    messagesUsed = 0;
    messages[0] = '\0';
}

static int said(const char* text)
{
    return strstr(messages, text) != NULL;
}

/* 32 bytes, that is 16 words. */
enum { versionBlockBytes = 32 };

/* Name of a version block (word 7 the marker, words 8-15 the name, low byte first); "" without
 * the marker. */
static void blockName(const uint16_t* block, char* name)
{
    name[0] = '\0';
    if (block[7] != 0x480E)
        return;
    for (int k = 0; k < 8; ++k) {
        name[2 * k] = (char)(block[8 + k] & 0xFF);
        name[2 * k + 1] = (char)(block[8 + k] >> 8);
    }
    /* Names up to 16 characters fit. A shorter one ends at its first zero byte, as the block's
       unused bytes are zero: "ZTV-FW 3.10 SIM" has 15 characters. */
    name[16] = '\0';
}

/* Sets the kernel file, a boot load that is not skipped, the three timeouts and both verify
   options. */
static void setOptions(PRG_HANDLE handle, const char* kernel)
{
    char options[1024];
    snprintf(options, sizeof options,
             "PrgBootLoadFileName=%s,PrgSkipBootLoad=NO,PrgEraseTimeout=200,PrgProgrammingTimeout=2000,"
             "PrgVerifyTimeout=2000,PrgVerifyOption1=0x0f0f,PrgVerifyOption2=0x001f",
             kernel);
    CHECK(PRG_SetOptions(handle, options) == 0, "options");
}

static void checkTable(void)
{
    const struct PrgInterface* prg = PRG_GetInterface();
    CHECK(prg != NULL, "no table");
    /* CHECK does not stop, so without this return the null table would be read below. */
    if (!prg)
        return;
    CHECK(prg->size == 0x4C, "size 0x%X", (unsigned)prg->size);
    for (int k = 0; k < 4; ++k)
        CHECK(prg->version[k] == 1, "version[%d] %u", k, (unsigned)prg->version[k]);
    CHECK(prg->name && strcmp(prg->name, "GENERIC") == 0, "name");
    CHECK(prg->reserved == 0 && prg->flags == 0x10, "reserved %u, flags 0x%X", (unsigned)prg->reserved,
          (unsigned)prg->flags);
    CHECK(prg->Init == PRG_Init && prg->SetOptions == PRG_SetOptions && prg->Status == PRG_Status &&
              prg->Open == PRG_Open && prg->Close == PRG_Close && prg->SetMessageCallBack == PRG_SetMessageCallBack &&
              prg->FlashWrite == PRG_FlashWrite && prg->FlashRead == PRG_FlashRead &&
              prg->FlashVerify == PRG_FlashVerify && prg->MemWrite == PRG_MemWrite && prg->MemRead == PRG_MemRead,
          "the table's functions are not the exported ones");
}

/* TELO_USB names nothing: PRG_Open fails and says so; nothing else hangs or crashes. */
static int noDevice(void)
{
    PRG_HANDLE handle = NULL;
    CHECK(PRG_Init(&handle) == 0, "init");
    CHECK(PRG_SetMessageCallBack(handle, collect) == 0, "callback");
    setOptions(handle, "/nonexistent/F2811SerialFlash.out");
    CHECK(PRG_Open(handle) == PRG_STATUS_FAILED, "open without a device");
    CHECK(PRG_Status(handle) == PRG_STATUS_FAILED, "status %d", PRG_Status(handle));
    CHECK(said("No USB device open\r\n"), "texts: %s", messages);

    uint16_t words[16];
    /* All lengths given to the library are in bytes: sizeof words is 32 here. */
    CHECK(PRG_FlashRead(handle, 0x3F3FEE, 0, sizeof words, words) == PRG_STATUS_FAILED, "read unconnected");
    CHECK(PRG_FlashVerify(handle, 0x3F3FEE, 0, sizeof words, words) == PRG_STATUS_FAILED, "verify unconnected");
    CHECK(PRG_Close(handle) == 0, "close");
    /* Opening again after the failure fails the same way (the failure left no half-open state). */
    CHECK(PRG_Open(handle) == PRG_STATUS_FAILED, "second open without a device");
    CHECK(PRG_Close(handle) == 0, "second close");
    return failures == 0 ? 0 : 1;
}

static int connected(const char* kernel)
{
    PRG_HANDLE handle = NULL;
    CHECK(PRG_Init(NULL) == -1, "init without a handle");
    CHECK(PRG_Init(&handle) == 0 && handle != NULL, "init");
    CHECK(PRG_SetOptions(handle, NULL) == -1, "null options");
    CHECK(PRG_SetOptions(handle, "") == 0, "empty options");
    CHECK(PRG_Status(handle) == PRG_STATUS_DONE, "status after init %d", PRG_Status(handle));

    CHECK(PRG_SetMessageCallBack(handle, collect) == 0, "callback");
    /* Installing the callback sends exactly one notice, and it comes with the same handle. */
    CHECK(installNotices == 1, "%d install notices", installNotices);
    CHECK(callbackHandle == handle, "the callback got another handle");
    setOptions(handle, kernel);

    /* Nothing is sent before the link is open. */
    uint16_t block[versionBlockBytes / 2];
    /* Before PRG_Open, reads and verifies fail without a connection. */
    CHECK(PRG_FlashRead(handle, 0x3F3FEE, 0, sizeof block, block) == PRG_STATUS_FAILED, "read before open");
    CHECK(PRG_FlashVerify(handle, 0x3F3FEE, 0, sizeof block, block) == PRG_STATUS_FAILED, "verify before open");

    /* A device index that TELO_USB does not list. */
    setenv("TELO_PRG_DEVICE", "7", 1);
    clearMessages();
    CHECK(PRG_Open(handle) == PRG_STATUS_FAILED, "open of device 7");
    CHECK(said("No USB device open\r\n"), "texts: %s", messages);
    unsetenv("TELO_PRG_DEVICE");

    clearMessages();
    CHECK(PRG_Open(handle) == PRG_STATUS_DONE, "open: %s", messages);
    CHECK(PRG_Status(handle) == PRG_STATUS_DONE, "status after open %d", PRG_Status(handle));
    CHECK(said("Connected at 115200 baud\r\n"), "texts: %s", messages);
    /* The checks that follow need the connection, so they are skipped when anything has failed so
       far. */
    if (failures)
        return 1;

    /* Part and revision (RAM read), then the version blocks (flash reads). */
    uint16_t partId[2] = {0, 0};
    CHECK(PRG_MemRead(handle, 0x882, 0, sizeof partId, partId) == PRG_STATUS_DONE, "part id");
    /* The simulated target answers part 1, revision 3. */
    CHECK(partId[0] == 1 && partId[1] == 3, "part %u, revision %u", partId[0], partId[1]);
    char name[17];
    memset(block, 0, sizeof block);
    /* 0x3F3FEE is the same address as the "version" section that the dialog test writes into its
       firmware files. */
    CHECK(PRG_FlashRead(handle, 0x3F3FEE, 0, sizeof block, block) == PRG_STATUS_DONE, "firmware block");
    blockName(block, name);
    CHECK(strcmp(name, "ZTV-FW 3.10 SIM") == 0, "firmware \"%s\"", name);
    memset(block, 0, sizeof block);
    CHECK(PRG_FlashRead(handle, 0x3F7F70, 0, sizeof block, block) == PRG_STATUS_DONE, "boot block");
    blockName(block, name);
    CHECK(strcmp(name, "ZTV-BL 1.20 SIM") == 0, "boot firmware \"%s\"", name);

    /* 300 words into blank flash: three packets (114, 114 and 72 words). */
    enum { words = 300 };
    const uint32_t address = 0x3E8000;
    uint16_t data[words], back[words];
    for (int k = 0; k < words; ++k)
        data[k] = (uint16_t)(0x1200 + 7 * k);
    data[5] = 0;
    CHECK(PRG_FlashRead(handle, address, 0, sizeof back, back) == PRG_STATUS_DONE, "read blank");
    for (int k = 0; k < words; ++k)
        CHECK(back[k] == 0xFFFF, "word %d not blank: 0x%04X", k, back[k]);
    clearMessages();
    CHECK(PRG_FlashWrite(handle, address, 0, sizeof data, data) == PRG_STATUS_DONE, "write: %s", messages);
    /* One dot per packet and no other text. */
    CHECK(strcmp(messages, "...") == 0, "three packets: \"%s\"", messages);
    CHECK(PRG_Status(handle) == PRG_STATUS_DONE, "status after write %d", PRG_Status(handle));
    memset(back, 0, sizeof back);
    CHECK(PRG_FlashRead(handle, address, 0, sizeof back, back) == PRG_STATUS_DONE, "read back");
    CHECK(memcmp(back, data, sizeof data) == 0, "the flash holds other words than written");
    CHECK(PRG_FlashVerify(handle, address, 0, sizeof data, data) == PRG_STATUS_DONE, "verify");

    /* Wrong data fail the verify, and say where. */
    uint16_t wrong[words];
    memcpy(wrong, data, sizeof wrong);
    /* One bit of word 200 is flipped, yet the failure text gives the run's start address 003e8000. */
    wrong[200] ^= 0x0100;
    clearMessages();
    CHECK(PRG_FlashVerify(handle, address, 0, sizeof wrong, wrong) == PRG_STATUS_FAILED, "verify of wrong data");
    CHECK(PRG_Status(handle) == PRG_STATUS_FAILED, "status after failed verify %d", PRG_Status(handle));
    CHECK(said("Verify Failed, Address = 003e8000\r\n"), "texts: %s", messages);

    /* Programmed flash takes no 1 bits back: the kernel's error word comes through. */
    uint16_t ones[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    clearMessages();
    /* The words at address + 4 to + 7 include word 5, which holds 0; writing 0xFFFF over it fails,
       and the kernel reports Error = 3. */
    CHECK(PRG_FlashWrite(handle, address + 4, 0, sizeof ones, ones) == PRG_STATUS_FAILED, "write over a 0 word");
    CHECK(said("Write Failed, Address = 003e8004, Error = 3\r\n"), "texts: %s", messages);
    /* A single byte is not a whole word, and a null buffer is refused; both fail. */
    CHECK(PRG_FlashWrite(handle, address, 0, 1, data) == PRG_STATUS_FAILED, "write of one byte");
    CHECK(PRG_FlashRead(handle, address, 0, 2, NULL) == PRG_STATUS_FAILED, "read into no buffer");

    /* RAM write and read. */
    uint16_t ram[10], ramBack[10];
    /* A pattern that differs per word, so a shifted or partial copy would not compare equal. */
    for (int k = 0; k < 10; ++k)
        ram[k] = (uint16_t)(0xA5A5 ^ (k << 4));
    CHECK(PRG_MemWrite(handle, 0xA000, 0, sizeof ram, ram) == PRG_STATUS_DONE, "RAM write");
    memset(ramBack, 0, sizeof ramBack);
    CHECK(PRG_MemRead(handle, 0xA000, 0, sizeof ramBack, ramBack) == PRG_STATUS_DONE, "RAM read");
    CHECK(memcmp(ram, ramBack, sizeof ram) == 0, "RAM holds other words than written");

    /* After PRG_Close nothing goes out. */
    CHECK(PRG_Close(handle) == 0, "close");
    CHECK(PRG_FlashRead(handle, address, 0, sizeof back, back) == PRG_STATUS_FAILED, "read after close");
    /* After close, reads and verifies fail again as before open. */
    CHECK(PRG_FlashVerify(handle, address, 0, sizeof data, data) == PRG_STATUS_FAILED, "verify after close");

    /* PRG_Close started the target's own firmware: opening again loads the kernel again and
     * finds what was programmed. */
    clearMessages();
    CHECK(PRG_Open(handle) == PRG_STATUS_DONE, "open after close: %s", messages);
    CHECK(said("Loading TMS320 access firmware"), "the kernel was not loaded again: %s", messages);
    memset(back, 0, sizeof back);
    CHECK(PRG_FlashRead(handle, address, 0, sizeof back, back) == PRG_STATUS_DONE, "read after reopening");
    CHECK(memcmp(back, data, sizeof data) == 0, "the programmed words did not stay");
    CHECK(PRG_FlashVerify(handle, address, 0, sizeof data, data) == PRG_STATUS_DONE, "verify after reopening");
    CHECK(PRG_Close(handle) == 0, "second close");

    /* A new session that skips the boot load finds no kernel: the target runs its firmware. */
    CHECK(PRG_Init(&handle) == 0, "third init");
    CHECK(PRG_SetMessageCallBack(handle, collect) == 0, "third callback");
    setOptions(handle, kernel);
    CHECK(PRG_SetOptions(handle, "PrgSkipBootLoad=YES") == 0, "skip option");
    CHECK(PRG_Open(handle) == PRG_STATUS_FAILED, "open without boot load after close");
    CHECK(PRG_Close(handle) == 0, "third close");
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    /* A wrong argument count exits with 2, which sets it apart from the 1 of failed checks. */
    if (argc != 2) {
        fprintf(stderr, "usage: %s KERNEL_FILE | --no-device\n", argv[0]);
        return 2;
    }
    /* The table is checked in both modes before any device access. */
    checkTable();
    const int result = strcmp(argv[1], "--no-device") == 0 ? noDevice() : connected(argv[1]);
    if (result != 0 || failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
