#pragma once
// The operator of telocontrol-cli: boxes go to standard error (or the stream set), questions take the answers the
// command line gave (or the documented defaults), the device choice follows --device, and the
// "Communication Problem" dialog is cancelled after a fixed number of rounds.

#include "base/UiHooks.h"

#include <cstdio>
#include <string>

struct CliAnswers {
    std::string device;             // index or serial number; empty: the first available device
    int usbRetries = 0;             // Retry answers to "No USB devices found or available"
    int searchRetries = 0;          // Retry answers to "No Modules found"
    bool ignoreNoModules = false;   // then Ignore instead of Abort
    int dialogRounds = 3;           // rounds of the problem dialog before CANCEL
    bool dialogRoundsGiven = false; // --dialog-rounds was given
    bool verbose = false;           // also print the window titles and restore's debug lines
};

class CliHooks : public UiHooks
{
public:
    explicit CliHooks(const CliAnswers& answers) : answers(answers) {}

    int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override;
    void setWindowTitle(const std::string& title) override;
    void setTitleText(const std::string& text) override;
    void beep() override {}
    int selectUsbDevice(const UsbDeviceEntry* entries, int count) override;
    void showCommunicationDialog(const std::string& title, const std::string& text) override;
    bool processCommunicationDialog() override;
    void closeCommunicationDialog() override;

    // Where boxes and the problem dialog are printed: standard error, or the stream of a command
    // whose report they belong to.
    void setStream(std::FILE* stream) { out = stream; }
    bool verbose() const { return answers.verbose; }
    // A command that runs unattended (monitor) cancels the problem dialog at its first round,
    // unless --dialog-rounds says otherwise: nobody is there to answer it, and each round only
    // delays telling that the supply does not answer.
    void unattended()
    {
        if (!answers.dialogRoundsGiven)
            answers.dialogRounds = 1;
    }

private:
    std::FILE* out = stderr;
    CliAnswers answers;
    int dialogRound = 0;
};
