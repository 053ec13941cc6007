#pragma once
// How an editable widget of the main window writes to its cache object: only values the user
// confirmed are sent, without waiting for the answer, and the widget hears how the write ended.

class DeviceCacheObject;
class QComboBox;
class QLineEdit;
class QObject;

// A DoubleDeviceCacheWidget or IntegerDeviceCacheWidget: its valueEdited is written, and the
// outcome ends its pending state. False for any other widget.
bool bindFieldWrites(QObject* widget, DeviceCacheObject* object);
// A combo box: a choice made in its popup is written (the wheel and the stepping keys of the
// closed box choose nothing); a refused choice gives way to the crate's value again.
bool bindChoiceWrites(QComboBox* combo, DeviceCacheObject* object);
// The widget shows the object's value greyed while it is stale (its request timed out).
void bindStale(QObject* widget, DeviceCacheObject* object);
// A read-only text field shows the object's text from its beginning, whole as its tool tip.
void bindText(QLineEdit* field, DeviceCacheObject* object);
