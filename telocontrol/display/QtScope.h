#pragma once
// The scope of the main window: the "Scope" command creates the graph window once (again after
// it was closed) or shows it, and starts or freezes the recording; the feed adds the selected
// channel's sense voltage, terminal voltage and current once per poll, at the redraw of the
// channel list, with the time since the first sample, while that channel's last poll answered.
// The samples stay while the window comes and goes.

#include "display/GraphWindow.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class QtScope : public QObject
{
    Q_OBJECT
public:
    explicit QtScope(QWidget* owner);
    ~QtScope() override;

    // "Scope" (and the key G).
    void command();
    // At every redraw of the channel list; takes one sample per poll.
    void feed();

    bool scopeRunning() const { return running; }
    GraphWindow* window() const { return view; }
    // Null until the first "Scope".
    GRAPH_WINDOW* graph() const { return data.get(); }

private:
    QWidget* owner;
    std::unique_ptr<GRAPH_WINDOW> data;
    QPointer<GraphWindow> view;
    bool running = false;
    std::chrono::steady_clock::time_point firstSample;
    bool fedOnce = false;
    uint32_t fedAtPoll = 0; // pollCount of the last sample
};
