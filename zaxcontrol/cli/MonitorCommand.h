#pragma once
// zaxcontrol-cli HOST monitor [--interval SECONDS] [--count N | --duration SECONDS]
//   [--format csv|jsonl] [--output FILE] [--metrics HOST:PORT]

#include <QStringList>

class DeviceData;

// Checks the monitor's arguments before the crate is touched; prints why they do not do.
bool checkMonitorArguments(const QStringList& arguments);
// Runs the monitor on the opened crate; returns the exit status.
int runMonitor(const QStringList& arguments, DeviceData& crate, const QString& host, int maxVars);
