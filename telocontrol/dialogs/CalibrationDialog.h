#pragma once
// The output calibration dialog of one channel (DLG_MODULE_SYSTEM_CONFIG): the channel's factory
// configuration with its six gain/offset pairs, exponents, PWM parameters, hardware flags,
// module id and serial number, and the two-point calibration by hand (CAL, "All Low",
// "All High") or by the wizard ("Calibrate U", "Calibrate I"), which the dialog shows and to
// which it forwards the operator's input. Outside calibration mode it is a read-only view.

#include "dialogs/CalibrationWizard.h"

#include "dialogs/ChannelDialog.h"

#include <functional>
#include <string>

class YKR;

class CalibrationDialog : public ChannelDialog
{
    Q_OBJECT
public:
    // The alternative template is the VQZ's.
    CalibrationDialog(QWidget* mainWindow, bool standardTemplate);
    ~CalibrationDialog() override;

    bool readOnly() const { return presentReadOnly; }
    // True while the wizard waits for fresh samples.
    bool sampling() const;

    // A command by its control number, as a click or a key gives it.
    void command(int id);

    // The main window selected another channel.
    void followSelection() override;
    // The main window polled: only the averaged readings take the new sample.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override; // Enter is OK, Escape is Cancel
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class DLG_MODULE_SYSTEM_CONFIG;
    void build();
    // Lets the output settle for the wizard's samples with the window alive: it repaints, the
    // poll goes on, and CANCEL or Escape stop the run. False when the wizard no longer waits or
    // the dialog is gone.
    bool settle();

    bool presentReadOnly = false;
    // While the wizard waits for its samples, the window answers from inside that wait: a close
    // or another selection then takes effect when the step is over.
    bool closeAfterSampling = false;
    bool selectionPending = false;
    bool refusedInput = false; // the last apply refused a text and sent nothing
    bool closing = false;
};

class DLG_MODULE_SYSTEM_CONFIG
{
public:
    // "Output&Calibration": closes the open dialog, or opens one for the selected channel
    // (0 ... 126) over the main window. It follows the window notices (QtWindowNotices.h).
    static void toggle(QWidget* mainWindow);
    static CalibrationDialog* dialog();
    // How the dialog makes a channel the main window's selection (after a module-id change).
    static void setChannelSelector(std::function<bool(int)> selector);

    // Fills the dialog from the channel's record (re-read first when asked); a field the
    // operator edited since the last fill keeps its text.
    static void showValues(QWidget* dialog, bool reread);
    // Reads the fields the operator edited back; a text that is no value of its field is
    // refused with its range and unit, and then nothing is sent. True when anything changed.
    static bool applyValues(QWidget* dialog);
    // One step of the running wizard, as OK gives it: the text typed for the awaited point.
    static void calibrationWizard();
    static void DlgModuleSysConfigWM_COMAND(QWidget* dialog, int id);
    // Stops a running wizard: the channel's nominal values and sense connection go back to
    // what they were before the run, and the operator is told what was calibrated and what the
    // channel holds now.
    static void stopWizard(const std::string& why);
    // Closes the dialog; a running wizard stops first (after its samples, when it waits for
    // them).
    static void close(CalibrationDialog* dialog);

    // The wizard of the (one) dialog.
    static CalibrationWizard wizard;

private:
    // Runs a step of the wizard, then, while the wizard waits for the output to settle, keeps
    // the window alive and lets it take its samples; a close or a selection that came meanwhile
    // follows.
    static void runWizard(CalibrationDialog* dialog, const std::function<CalibrationWizard::Step()>& step);
};
