#pragma once
// The output configuration dialog of one channel (DLG_MODULE_USER_CONFIG): nominal values, ramps,
// supervision limits with their failure actions, regulation and inhibit flags, group number, the
// live measurement and status, ON and OFF. In calibration mode it also edits the factory maxima.
// Its measurement and status part is also what the measurement window ("&DVM") shows.
//
// The dialog keeps no copy of the channel: it fills its controls from the channel's record and
// sends what the operator changed through the record's parameter setters, then reads the channel
// again and refills itself.

#include "dialogs/ChannelDialog.h"

class YKR;

// Controls of the measurement and status part.
constexpr int ID_STATE_LINE = 1086;
constexpr int ID_STATUS_LINES = 1087;
constexpr int ID_SENSE_VOLTAGE = 1088;
constexpr int ID_TERMINAL_VOLTAGE = 1091;
constexpr int ID_CURRENT = 1092;
constexpr int ID_LOAD_POWER = 1095;
constexpr int ID_MODULE_POWER = 1096;
constexpr int ID_HOTSPOT_TEMPERATURE = 1097;

// Buttons of the channel dialogs.
constexpr int IDC_OK = 1;
constexpr int IDC_CANCEL = 2;
constexpr int IDC_OFF = 3;
constexpr int IDC_ON = 4;

class OutputConfigDialog : public ChannelDialog
{
    Q_OBJECT
public:
    OutputConfigDialog(QWidget* mainWindow, bool standardTemplate);
    ~OutputConfigDialog() override;

    // Runs a command of the dialog by its control number (OK, CANCEL, ON, OFF, a flag box).
    void command(int id);

    // The main window selected another channel: take it and refill with re-read.
    void followSelection() override;
    // The main window polled: only the measurement and status part is refilled, so that typing
    // into a field is not disturbed.
    void refresh();

protected:
    void reject() override; // Escape and CANCEL: closed without reading the fields

private:
    friend class DLG_MODULE_USER_CONFIG;
    void build();

    bool refusedInput = false; // the last apply refused a text and sent nothing
};

class DLG_MODULE_USER_CONFIG
{
public:
    // "&OutputConfiguration": closes the open dialog, or opens one for the selected channel
    // (0 ... 126) over the main window. It follows the window notices (QtWindowNotices.h):
    // refreshed, selection changed, channel changed.
    static void toggle(QWidget* mainWindow);
    // A right click on a channel line: opens the dialog unless it is open.
    static void open(QWidget* mainWindow);
    // The open dialog, or null.
    static OutputConfigDialog* dialog();

    // Fills the fields from the channel's record (re-read first when asked); a field the
    // operator edited since the last fill keeps its text.
    static void showValues(QWidget* dialog, bool reread);
    // Reads the fields the operator edited back; changed values go to the channel. A text that
    // is no value of its field is refused with its range and unit, and then nothing is sent.
    // True when anything changed.
    static bool applyValues(QWidget* dialog);
    // Fills the measurement and status controls from the record of channel `channelNumber`
    // (the last poll's values; nothing is read from the supply). Controls the dialog does not
    // have are left out. Nothing happens for a number outside 0 ... 126 (0xFFFF: no channel).
    static void showStatus(QWidget* dialog, int channelNumber);
};
