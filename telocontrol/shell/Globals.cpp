/*
 * Start values of the option word, device settings and controller slot count.
 */
#include "shell/Globals.h"

uint32_t fCmdLine = 0x00000A00u;
char comPortText[100] = "COM4";
uint8_t overwriteSystemConfig = 0;
uint32_t deviceType = 0;
uint8_t snmpTunnel = 0;
uint32_t controllerSlots = 12;
