// Timed run: TELOcontrol's start-up, from the program entry to the channel list, on a simulated
// supply with the line's timing (11 bit times a byte at 115200 bit/s), offscreen. For each case:
//   first paint  when the main window was first painted (an operator sees a window, not a hole)
//   listed       when the channel list holds the supply's channels (the connect has ended)
//   search began when the channel search began (after the SNMP tunnel probes of a CRIX)
//   longest gap  the longest time the window's event loop did not turn during the connect
//                (the window does not react to anything for that long)
//
//   bench_telo_startup [--runs=N] [--case=NAME]    (cases: crix-usb, crix-snmp, kv740)
//
// crix-usb is a CRIX whose channels answer the direct frames: the SNMP tunnel is probed 11 times
// without an answer before the direct way is taken, so the probes' deadline decides its figure.

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"
#include "shell/ChannelListView.h"
#include "shell/MainWindow.h"
#include "shell/QtStartup.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Case {
    const char* name;
    const char* spec;
};
constexpr Case cases[] = {
    {"crix-usb", "18:0-3:CRIX1"},
    {"crix-usb-32", "18:0-31:CRIX1"},
    {"crix-snmp", "18:0-31:CRIX1:snmp"},
    {"kv740", "16:0-11:KV1"},
};

// Notes the first paint of any widget of the main window.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QElapsedTimer& clock) : clock(clock) {}
    qint64 firstPaintMs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (firstPaintMs < 0 && event->type() == QEvent::Paint && watched->isWidgetType())
            firstPaintMs = clock.elapsed();
        return false;
    }

private:
    QElapsedTimer& clock;
};

// Notes when the connect reached its steps: the end of the probes is when the search began.
struct TimedHooks : QtUiHooks {
    QElapsedTimer* clock = nullptr;
    std::atomic<qint64> searchBeganMs{-1};
    void setConnectStatus(const std::string& text, bool skippable) override
    {
        if (searchBeganMs.load() < 0 && text.rfind("Searching channels", 0) == 0)
            searchBeganMs = clock->elapsed();
        QtUiHooks::setConnectStatus(text, skippable);
    }
};

void resetState()
{
    closeUsbLink();
    bindFrameTransport(nullptr);
    fCmdLine = 0x0A00;
    deviceType = 0;
    controllerSlots = 12;
    snmpTunnel = 0;
    selectedChannel = -1;
    lastPolled = -1;
    pollCount = 0;
    pollingStopped = 0;
    pollingEnabled = 1;
    setUsbSerialText("");
    resetLinkState();
    resetChannelTable();
}

struct Figures {
    double firstPaint = -1, searchBegan = -1, listed = -1, longestGap = 0;
    size_t lines = 0;
};

Figures runOnce(const Case& c)
{
    resetState();
    auto options = *telosim::SupplyOptions::parse(c.spec);
    options.lineTiming = true;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});

    QElapsedTimer clock;
    PaintWatch watch(clock);
    qApp->installEventFilter(&watch);
    // A timer of 10 ms: the gaps between its ticks are the times the event loop was held up.
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    Figures f;
    clock.start();
    ticker.start();
    {
        TimedHooks hooks;
        hooks.clock = &clock;
        TeloControlProgram program(&hooks);
        const char* argv[] = {"TELOcontrol"};
        const bool started = program.start(1, argv);
        f.listed = clock.elapsed() / 1000.0;
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        if (started) {
            program.mainWindow()->pollTimer()->stop();
            // Let the window paint once after the connect when it had not yet.
            for (int i = 0; i < 20 && watch.firstPaintMs < 0; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            program.mainWindow()->channelList()->viewport()->repaint();
            f.lines = program.mainWindow()->channelList()->drawnLines().size();
        }
        f.searchBegan = hooks.searchBeganMs.load() / 1000.0;
    }
    ticker.stop();
    qApp->removeEventFilter(&watch);
    f.firstPaint = watch.firstPaintMs / 1000.0;
    f.longestGap = longestGap / 1000.0;
    resetState();
    usbx::setDevices({});
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 1;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (std::strncmp(argv[i], "--case=", 7) == 0) {
            only = argv[i] + 7;
        } else {
            std::fprintf(stderr, "Usage: bench_telo_startup [--runs=N] [--case=crix-usb|crix-snmp|kv740]\n");
            return 1;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    std::printf("%-10s %4s %12s %13s %10s %12s %6s\n", "case", "run", "first paint", "search began", "listed",
                "longest gap", "lines");
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name)
            continue;
        for (int run = 1; run <= runs; ++run) {
            const Figures f = runOnce(c);
            std::printf("%-10s %4d %10.3f s %11.3f s %8.3f s %10.3f s %6zu\n", c.name, run, f.firstPaint, f.searchBegan,
                        f.listed, f.longestGap, f.lines);
            std::fflush(stdout);
        }
    }
    return 0;
}
