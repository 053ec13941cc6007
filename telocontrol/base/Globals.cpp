#include "base/Globals.h"

uint32_t fCmdLine = 0x00000A00u;
char comPortText[100] = "COM4";
uint8_t overwriteSystemConfig = 0;
uint32_t deviceType = 0;
uint8_t snmpTunnel = 0;
uint32_t controllerSlots = 12;
int32_t selectedChannel = -1;
int32_t lastPolled = -1;
uint32_t pollCount = 0;
uint8_t pollingStopped = 0;
uint8_t pollingEnabled = 1;
uint8_t newMeasurementData = 0;
