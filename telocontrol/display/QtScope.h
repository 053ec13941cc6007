#pragma once
// The scope of the main window: the "Scope" command creates the graph window once (again after
// it was closed) or shows it, and starts or freezes the recording; the feed adds the selected
// channel's sense voltage, terminal voltage and current after every redraw of the channel list.
// The samples stay while the window comes and goes.

#include "display/GraphWindow.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QtScope : public QObject
{
    Q_OBJECT
public:
    explicit QtScope(QWidget* owner);
    ~QtScope() override;

    // "Scope" (and the key G).
    void command();
    // After every redraw of the channel list.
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
};
