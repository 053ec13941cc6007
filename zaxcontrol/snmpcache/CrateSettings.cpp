/*
 * Supplies the default debug log path and the program's single settings object, created on first
 * call.
 */
#include "snmpcache/CrateSettings.h"

#include <QDir>

QString CrateSettings::defaultDebugLogFileName()
{
    return QDir::toNativeSeparators(QDir::tempPath() + QDir::separator() + QStringLiteral("ZAXcontrol.log"));
}

CrateSettings& crateSettings()
{
    static CrateSettings settings;
    return settings;
}
