#pragma once
// The "&Trace" command: one capture of the selected channel's synchronisation trace, shown in the
// trace window. The wait for the channel runs on the window's timer (every 500 ms a read of the
// count), with a progress box whose Cancel ends it; after traceTimeLimit it ends with a message.
// A trace that was cancelled or did not complete is not marked as read.

#include "display/GraphWindow.h"
#include "display/Trace.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <chrono>
#include <memory>

class QTimer;

class QtTrace : public QObject
{
    Q_OBJECT
public:
    explicit QtTrace(QWidget* owner);
    ~QtTrace() override;

    // "&Trace".
    void runTrace();
    // As the Cancel button of the progress box.
    void cancel();

    bool waiting() const { return run != nullptr; }
    GraphWindow* window() const { return view; }
    GRAPH_WINDOW* graph() const { return data.get(); }
    QProgressDialog* progress() const { return box; }
    // For tests: a shorter bound and poll interval.
    void setLimits(std::chrono::milliseconds limit, std::chrono::milliseconds interval);

signals:
    // 0 shown, 1 the channel did not answer, 2 cancelled, 3 not complete in time.
    void finished(int result);

private:
    void step();
    void end(int result, const std::string& message);

    QWidget* owner;
    std::unique_ptr<GRAPH_WINDOW> data;
    QPointer<GraphWindow> view;
    std::unique_ptr<TraceRun> run;
    QTimer* timer;
    QPointer<QProgressDialog> box;
    std::chrono::milliseconds limit = traceTimeLimit;
    std::chrono::milliseconds interval = tracePollInterval;
    std::chrono::milliseconds waited{0};
};
