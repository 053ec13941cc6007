#pragma once
// Command numbers of TELOcontrol's main window. A menu entry carries its number as the data of
// its QAction.

constexpr int IDM_ABOUT = 104;                    // "&Info..."
constexpr int IDM_EXIT = 105;                     // "&Exit"
constexpr int ID_OUTPUT_CALIBRATION = 32772;      // "Output&Calibration"
constexpr int ID_SCOPE = 32773;                   // "Scope"
constexpr int ID_SELECT_OUTPUT = 32777;           // "&SelectOutput"
constexpr int ID_OUTPUT_CONFIGURATION = 32778;    // "&OutputConfiguration"
constexpr int ID_NOTHING = 32780;                 // no entry; does nothing
constexpr int ID_ALL_ON = 32783;                  // "all on"
constexpr int ID_ALL_OFF = 32784;                 // "all off"
constexpr int ID_GROUP1_ON = 32785;               // "group 1 on"
constexpr int ID_GROUP1_OFF = 32786;              // "group 1 off"
constexpr int ID_ALL_WORD3 = 32787;               // no entry; command word 3 to all channels
constexpr int ID_GROUP1_WORD3 = 32788;            // no entry; command word 3 to group 1
constexpr int ID_GROUP2_ON = 32789;               // "group 2 on"
constexpr int ID_GROUP2_OFF = 32790;              // "group 2 off"
constexpr int ID_GROUP2_WORD3 = 32791;            // no entry; command word 3 to group 2
constexpr int ID_SYSTEM_CONFIGURATION = 32794;    // "&Configuration"
constexpr int ID_FIRMWARE_UPDATE = 32795;         // "&Firmware Update" (controller, TMS320)
constexpr int ID_DVM = 32796;                     // "&DVM"
constexpr int ID_TRACE = 32797;                   // "&Trace"
constexpr int ID_STOP = 32798;                    // "&Stop" / "&Start"
constexpr int ID_ALL_INHIBIT_ON = 32799;          // "all inhibit on"
constexpr int ID_ALL_INHIBIT_OFF = 32800;         // "all inhibit off"
constexpr int ID_SAVE_CONFIGURATION = 32804;      // "&Save Power Supply Configuration to File"
constexpr int ID_READ_CONFIGURATION = 32805;      // "&Read Power Supply Configuration from File"
constexpr int ID_FIRMWARE_UPDATE_VIA_CAN = 32808; // "F&irmware Update via CAN"
constexpr int ID_LOG_MEASUREMENTS = 32810;        // "&Log Measurements to File…" (checked while logging)
