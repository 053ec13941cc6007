/*
 * Parses TELOcontrol's arguments into the globals fCmdLine, comPortText and overwriteSystemConfig,
 * and builds the usage text. parseCommandLine first turns on the default bits (block 1 polling,
 * hidden flags), sets the port to COM4 and clears the overwrite flag. It then reads options for as
 * long as arguments start with '-', then an optional port and an optional number that replaces
 * fCmdLine outright. Options are one letter, some with a third character that picks a variant; an
 * unknown letter makes the result false but parsing goes on.
 */
#include "base/CommandLine.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/UiHooks.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

void copyComPort(const char* text)
{
    // snprintf cuts a port text too long for comPortText instead of writing past it.
    std::snprintf(comPortText, sizeof comPortText, "%s", text);
}

} // namespace

bool parseCommandLine(int argc, const char* const argv[])
{
    fCmdLine |= CMD_POLL_BLOCK1 | CMD_HIDE_FLAGS;
    copyComPort("COM4");
    overwriteSystemConfig = 0;
    bool result = true;
    if (argc <= 1)
        return true;

    int i = 1;
    // The first argument without a leading '-' ends the options, so a '-' word after the port is
    // not read as an option.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* arg = argv[i];
        // The third character is read only when arg[1] is not the terminator, so a lone "-" never
        // reads past its string; for "-g2" arg[1] is 'g' and third is '2'.
        const char third = arg[1] ? arg[2] : '\0';
        switch (arg[1]) {
        case 'H': fCmdLine &= ~CMD_HIDE_FLAGS; break;
        // An -a with any other third character, or none, is accepted and changes nothing; -g, -o
        // and -s behave the same way.
        case 'a':
            if (third == 'c')
                fCmdLine |= CMD_CALIBRATION;
            else if (third == 's')
                fCmdLine |= CMD_HEAT_SINK;
            break;
        case 'c':
            if (arg[2])
                copyComPort(arg + 2);
            break;
        case 'e': fCmdLine |= CMD_SHOW_ERRORS; break;
        case 'f': fCmdLine |= CMD_FILE_READ_OPTIONS; break;
        case 'g':
            if (third == '1')
                fCmdLine &= ~CMD_POLL_BLOCK1;
            else if (third == '2')
                fCmdLine |= CMD_POLL_BLOCK2;
            else if (third == '3')
                fCmdLine |= CMD_POLL_BLOCK3;
            else if (third == 'm')
                fCmdLine |= CMD_MEASURE_DIRECT;
            break;
        case 'l':
            // "-lPATH" takes the path from the same word; a bare "-l" takes the next argument and
            // skips it, and a bare "-l" as the last argument is ignored.
            if (arg[2])
                openLogFile(arg + 2);
            else if (i + 1 < argc)
                openLogFile(argv[++i]);
            break;
        case 'o':
            if (third == 'o')
                overwriteSystemConfig = 1;
            break;
        case 's':
            if (third == '8')
                fCmdLine |= CMD_SEARCH_8;
            else if (third == 'a')
                fCmdLine |= CMD_SEARCH_ALL;
            else if (third == 'm')
                fCmdLine |= CMD_SEARCH_DIRECT;
            break;
        case 't': fCmdLine |= CMD_TEST_MODE; break;
        case 'u': fCmdLine |= CMD_CAN_MODE; break;
        case 'x': fCmdLine |= CMD_CONFIG_FROM_ZTV; break;
        default: result = false; break;
        }
    }

    // For example, "TELOcontrol -e COM3 0x41" sets the port to COM3 and then fCmdLine to 0x41,
    // which drops every bit the options set, the defaults included.
    if (i < argc) {
        copyComPort(argv[i]);
        ++i;
        if (i < argc) {
            // OptNum replaces the whole word: decimal, 0x hexadecimal or 0 octal, read as far as
            // it converts. A number that does not fit the 32-bit word is ignored like text.
            const char* text = argv[i];
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(text, &end, 0);
            // Negative values down to INT32_MIN are accepted and wrap when cast, so -1 gives
            // 0xFFFFFFFF; a word with no leading number (end == text) is ignored without a
            // message, as is any argument after OptNum.
            if (end != text && errno == 0 && value >= INT32_MIN && value <= static_cast<long long>(UINT32_MAX))
                fCmdLine = static_cast<uint32_t>(value);
            else if (end != text)
                logMessage(LOG_ERROR, "OptNum %s does not fit 32 bits, ignored", text);
        }
    }
    return result;
}

std::string usageText()
{
    // The table order is the display order, not the order of the bits.
    static const char* const options[][2] = {
        {"-u", "Use CAN-Bus for communication"},
        {"-x", "Don't conect to ZTV"},
        {"-g3", "Get Measurement Data Block 3"},
        {"-e", "Show Communication Errors"},
        {"-t", "Test mode"},
        {"-sa", "Search ALL modules"},
        {"-sm", "Search modules via connection to ZTV (slow)"},
        {"-gm", "Get Measurement Data from ZTV, not from cache"},
        {"-g1", "Don't get Measurement Data Block 1"},
        {"-g2", "Get Measurement Data Block 2"},
        {"-f", "File Read Options (VQZ)"},
        {"-s8", "Search maximal 8 channels"},
        {"-as", "Special mode for KALVA Liquid Argon"},
        {"-oo", "Overwrite System Configuration"},
        {"-l logfile", "Write debug log to file"},
    };
    std::string text = "Syntax: TELOcontrol [options] [COMport] [OptNum]\nPossible options:";
    for (const auto& option : options) {
        text += "\n  ";
        text += option[0];
        text += '\t';
        text += option[1];
    }
    text += "\nCOMport:\tUSB or COM1, COM2, ...\nOptNum:\tOption number provided by VARNOK.";
    return text;
}

void showUsage()
{
    const std::string text = usageText();
    std::printf("%s\n", text.c_str());
    // Standard output is flushed before the box is shown, so a terminal gets the text first.
    std::fflush(stdout);
    uiHooks().messageBox(text, usageCaption, MsgButtons::Ok, MsgIcon::Question);
}
