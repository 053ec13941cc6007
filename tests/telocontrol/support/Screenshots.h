#pragma once
// Pictures for the README and docs/: with TELO_SCREENSHOT_DIR set (a directory, e.g. docs), the
// window tests save the windows they show there. Run them under a display with
// scripts/screenshots.sh; without the variable nothing is written.

#include <QCoreApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>

inline bool screenshotsWanted()
{
    return !qEnvironmentVariableIsEmpty("TELO_SCREENSHOT_DIR");
}

inline void saveScreenshot(QWidget* window, const char* name)
{
    if (!screenshotsWanted() || !window)
        return;
    window->raise();
    window->activateWindow();
    QCoreApplication::processEvents();
    const QString path = QString::fromLocal8Bit(qgetenv("TELO_SCREENSHOT_DIR")) + QLatin1Char('/') +
                         QString::fromLatin1(name) + QStringLiteral(".png");
    if (!window->grab().save(path))
        qWarning("cannot write %s", qPrintable(path));
}
