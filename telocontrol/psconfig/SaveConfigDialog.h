#pragma once
// The save command ("&Save Power Supply Configuration to File"): the save file dialog, then
// every present channel into a new file that replaces the chosen one in one step.

class QWidget;

// False when nothing was saved (cancelled or failed; a failure is shown to the operator).
bool saveConfigurationToFile(QWidget* owner);
