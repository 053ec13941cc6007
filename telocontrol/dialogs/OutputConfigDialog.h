#pragma once
// The output configuration dialog of one channel (DLG_MODULE_USER_CONFIG). Its measurement and
// status part is also what the measurement window ("&DVM") shows.

class QWidget;

// Controls of the measurement and status part.
constexpr int ID_STATE_LINE = 1086;
constexpr int ID_STATUS_LINES = 1087;
constexpr int ID_SENSE_VOLTAGE = 1088;
constexpr int ID_TERMINAL_VOLTAGE = 1091;
constexpr int ID_CURRENT = 1092;
constexpr int ID_LOAD_POWER = 1095;
constexpr int ID_MODULE_POWER = 1096;
constexpr int ID_HOTSPOT_TEMPERATURE = 1097;

class DLG_MODULE_USER_CONFIG
{
public:
    // Fills the measurement and status controls from the record of channel `channelNumber`
    // (the last poll's values; nothing is read from the supply). Controls the dialog does not
    // have are left out. Nothing happens for a number outside 0 ... 126 (0xFFFF: no channel).
    static void showStatus(QWidget* dialog, int channelNumber);
};
