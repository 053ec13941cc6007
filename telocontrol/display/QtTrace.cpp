/*
 * Runs one trace capture at a time from the Qt event loop. runTrace starts a TraceRun for the
 * selected channel, and a timer then calls step each interval until the count is complete or the
 * time limit is used up. end tears the capture down and emits finished with the result code. The
 * graph and its window are made on the first capture and reused while the window exists.
 */
#include "display/QtTrace.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "channels/ChannelRecords.h"

#include <QProgressDialog>
#include <QTimer>

QtTrace::QtTrace(QWidget* ownerWindow) : QObject(ownerWindow), owner(ownerWindow), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &QtTrace::step);
}

QtTrace::~QtTrace()
{
    // QPointer data is null once the widget was destroyed elsewhere, so a window that is already
    // gone is not deleted twice.
    delete box.data();
    delete view.data();
}

void QtTrace::setLimits(std::chrono::milliseconds newLimit, std::chrono::milliseconds newInterval)
{
    limit = newLimit;
    interval = newInterval;
}

void QtTrace::runTrace()
{
    if (run) {
        // One capture at a time: the waiting one comes forward.
        if (box)
            box->raise();
        return;
    }
    if (selectedChannel < 0 || selectedChannel > 126 || !channelTable.channel[selectedChannel].present())
        return;
    if (!view) {
        data = std::make_unique<GRAPH_WINDOW>(makeTraceGraph());
        view = new GraphWindow(*data, QString::fromStdString(traceTitle(traceValues)), owner);
    }
    run = std::make_unique<TraceRun>(selectedChannel);
    waited = std::chrono::milliseconds(0);
    const bool complete = run->start();
    if (!run->error().empty()) {
        end(1, run->error());
        return;
    }
    // A trace that is already complete at the start is read at once, without a progress box or
    // timer.
    if (complete) {
        step();
        return;
    }
    box = new QProgressDialog(QStringLiteral("Waiting for the trace of channel U%1\u2026").arg(run->channel()),
                              QStringLiteral("Cancel"), 0, traceValues, owner);
    box->setWindowTitle(QString::fromStdString(traceTitle(traceValues)));
    box->setMinimumDuration(0);
    // Without auto close and reset, the box stays open at the full count until end closes it.
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setValue(0);
    connect(box, &QProgressDialog::canceled, this, &QtTrace::cancel);
    box->show();
    timer->start(int(interval.count()));
}

void QtTrace::step()
{
    if (!run)
        return;
    // A count equal to traceCountRead is not taken as complete even when it reaches traceValues.
    bool complete = run->count() >= traceValues && run->count() != traceCountRead;
    if (!complete) {
        // The wait is counted in timer intervals, not measured: with a 500 ms interval and a 10 s
        // limit, the capture ends after 20 incomplete steps.
        waited += interval;
        complete = run->poll();
        if (box)
            box->setValue(std::min<int>(run->count(), traceValues));
    }
    if (!complete) {
        if (waited >= limit) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "The trace of channel U%d did not complete within %lld s (%u of %d values); it was not "
                          "read.",
                          run->channel(), static_cast<long long>(limit.count() / 1000), unsigned(run->count()),
                          traceValues);
            end(3, text);
        }
        return;
    }
    timer->stop();
    if (!run->finish(*data)) {
        end(1, run->error());
        return;
    }
    // The status is read before end, because end destroys the run.
    const uint8_t status = run->status();
    end(0, "");
    if (status != 0)
        showPrintBox("Special Trace Status 0x%X", status);
}

void QtTrace::cancel()
{
    if (!run)
        return;
    logMessage(LOG_INFO, "Trace of channel U%d cancelled; it was not read", run->channel());
    end(2, "");
}

void QtTrace::end(int result, const std::string& message)
{
    timer->stop();
    run.reset();
    if (box) {
        // Disconnecting first keeps the box's closing from calling cancel again. deleteLater is
        // used because end may be running inside the box's own canceled signal.
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
    if (result == 0 && view) {
        view->show();
        view->update();
    }
    if (!message.empty())
        showPrintBox("%s", message.c_str());
    emit finished(result);
}
