#pragma once
// Field helpers shared by every TELOcontrol dialog. A dialog keeps no copy of its data: it
// fills its controls from the channel record and reads them back with change-detecting
// readers, which hand a changed value to an apply callback (as a rule a parameter setter
// of the channel) and store it only when the callback accepts it.
//
// Controls are addressed by their numbers: control 1007 is the child named "id1007".

#include "dialogs/FieldText.h"

#include <cstdint>
#include <functional>
#include <string>

class QString;
class QWidget;

// The BROWSE button of every dialog that chooses a file.
constexpr int IDC_BROWSE = 1103;

using IntApply = std::function<bool(int)>;
using FloatApply = std::function<bool(float)>;
using DoubleApply = std::function<bool(double)>;

// Failure-action texts, indexed by the 2-bit action code; null-terminated.
extern const char* const failureActionTexts[5];

QWidget* dialogItem(QWidget* dialog, int id);
QString controlName(int id);

void setEditReal(QWidget* dialog, int id, double value, const char* format);
void setEditInt(QWidget* dialog, int id, int value, const char* format);

bool getEditInt8(QWidget* dialog, int id, int8_t& field, const IntApply& apply = {}, const char* format = "%i");
bool getEditInt16(QWidget* dialog, int id, int16_t& field, const IntApply& apply = {}, const char* format = "%i");
bool getEditUInt16(QWidget* dialog, int id, uint16_t& field, const IntApply& apply = {}, const char* format = "%i");
bool getEditInt32(QWidget* dialog, int id, int32_t& field, const IntApply& apply = {}, const char* format = "%i");
bool getEditInt32(QWidget* dialog, int id, uint32_t& field, const IntApply& apply = {}, const char* format = "%i");
bool getEditFloat(QWidget* dialog, int id, float& field, const FloatApply& apply = {}, const char* format = "%f");
bool getEditDouble(QWidget* dialog, int id, double& field, const DoubleApply& apply = {}, const char* format = "%lf");
// A raw 16-bit field shown as raw × 2^exponent; out-of-range values are refused with a box.
// The callback gets the raw value as an unsigned 16-bit number.
bool getEditScaled(QWidget* dialog, int id, int16_t& rawField, int exponent, const IntApply& apply = {},
                   const char* format = "%lf");

// The same readers for fields that the dialog shows with fewer decimals than a step of the
// value needs: text that still reads exactly as `shownFormat` put it there counts as unchanged,
// so that the rounding of the display never goes back to the channel as a new value.
bool getEditScaledShown(QWidget* dialog, int id, int16_t& rawField, int exponent, const char* shownFormat,
                        const IntApply& apply = {});
bool getEditFloatShown(QWidget* dialog, int id, float& field, const char* shownFormat, const FloatApply& apply = {});
// True when the control's text is exactly `value` formatted with `format`.
bool itemShows(QWidget* dialog, int id, const char* format, double value);

void fillComboBox(QWidget* dialog, int id, const char* const* textTable, int index);
bool getComboIndex(QWidget* dialog, int id, int& field, const IntApply& apply = {});

void setCheckBox(QWidget* dialog, int id, int flag);
bool getCheckBox(QWidget* dialog, int id, bool& field, const IntApply& apply = {});
bool getCheckBit(QWidget* dialog, int id, uint32_t& word, int bit, const IntApply& apply = {});

void setWindowTextF(QWidget* window, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setItemTextF(QWidget* dialog, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Copies the control's text (at most size - 1 bytes, terminated); returns its length.
int getItemText(QWidget* dialog, int id, char* buffer, int size);

// IP address controls hold the address with the first number in the high byte.
void setIpAddress(QWidget* dialog, int id, uint32_t address);
bool getIpAddress(QWidget* dialog, int id, uint32_t& field);

void appendEditText(QWidget* dialog, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
void focusItem(QWidget* dialog, int id);
void enableItem(QWidget* dialog, int id, bool flag);
void showItem(QWidget* dialog, int id, bool flag);
bool centerOverParent(QWidget* window);
// Makes every edit read-only and the listed check boxes unclickable (list ends with 0); both
// then look so (grey, not white).
void setDialogReadOnly(QWidget* dialog, const int* checkBoxIds);
// An edit made read-only or writable again, looking the part: a read-only edit shows the
// window's colour behind its text instead of the white of a field that takes input.
void setItemReadOnly(QWidget* dialog, int id, bool readOnly);
// Widens a line edit so that its whole text shows (read-only fields such as the firmware name).
void fitItemToText(QWidget* dialog, int id);
// The same for every line edit of the dialog, after it was filled.
void fitItemsToText(QWidget* dialog);

// What the operator edited since the dialog was last filled. A dialog calls trackFieldEdits
// once its controls exist; typing into a numbered edit, choosing in a combo box or clicking a
// check box marks the control. The dialog fills only unmarked controls when the channel changed
// elsewhere, writes only marked ones, and clears the marks when it fills them again.
void trackFieldEdits(QWidget* dialog);
bool fieldEdited(QWidget* dialog, int id);
void markFieldEdited(QWidget* dialog, int id, bool edited = true);
void clearFieldEdits(QWidget* dialog);
bool anyFieldEdited(QWidget* dialog);

// Refuses what the operator typed into a control: the message in an information box, then the
// keyboard focus back on that control with its text selected.
void refuseField(QWidget* dialog, int id, const std::string& message);
