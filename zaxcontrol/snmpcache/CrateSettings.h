#pragma once
// The settings that the SNMP side reads: the crate's address, the SNMP parameters and the
// MIB module. The main window keeps them (it loads them from the per-user store and the
// preferences dialog changes them); the command-line tool fills them from its options.
//
// Threads: the communication thread reads `ipAddress` and `snmpMaxVarBindings` while it holds
// snmpMutex, so the GUI thread changes these settings while holding snmpMutex as well.

#include <QString>
#include <QStringList>

struct CrateSettings {
    QString ipAddress;                    // "ipAddress": the crate, dotted address or host name, [:port]
    int snmpTimeout = 200;                // "snmpTimeout": milliseconds per try
    int snmpRetries = 5;                  // "snmpRetries"
    QString snmpReadCommunity = "qaplin"; // "snmpReadCommunity"
    QString snmpWriteCommunity = "tovk";  // "snmpWriteCommunity"
    int snmpMaxVarBindings = 10;          // "snmpMaxVarBindings": variables per request (at most 25 are sent)
    bool debugLogEnable = false;          // "debugLogEnable"
    QString debugLogFileName = defaultDebugLogFileName();               // "debugLogFileName"
    QString mibFile = "VARNOK-CRATE-MIB";                               // "mibFile": the crate MIB module
    QStringList ipAddressHistory;                                       // "History/ipAddress"
    QStringList mibFileHistory = {"VARNOK-CRATE-MIB", "XOV-CRATE-MIB"}; // "History/mibFile"

    // The temporary directory, the directory separator and "ZAXcontrol.log", in native separators.
    static QString defaultDebugLogFileName();
};

// The one settings object of the program (it stands for the main window's members).
CrateSettings& crateSettings();
