#pragma once
// A graph window: the frame, the four series of a GRAPH_WINDOW as coloured polylines, one
// statistics line per series and the axis limits beside the frame, drawn with QPainter at the
// coordinates of the client area. The window shows data it does not own: the data outlive the
// window, which is destroyed when it is closed.
//
// "Save..." (context menu, Ctrl+S) writes the samples as CSV or the picture as PNG, by the
// chosen file name's suffix.

#include "display/GraphSeries.h"

#include <QWidget>

class GraphWindow : public QWidget
{
    Q_OBJECT
public:
    GraphWindow(GRAPH_WINDOW& data, const QString& title, QWidget* owner);

    GRAPH_WINDOW& graph() { return data; }
    // The last reported client size.
    QSize clientSize() const { return client; }
    // The picture as drawn now.
    QImage picture();
    // Writes "*.csv" as the samples, anything else as a PNG picture; false with a reason.
    bool saveTo(const QString& path, QString* error = nullptr);
    // Asks for a file name and saves.
    void saveAs();

    // Draws the frame and the series into a client area of this size, and the state text (for
    // example "recording") in the frame's corner when there is one.
    static void drawGraph(QPainter& painter, const GRAPH_WINDOW& graph, QSize client, const QString& state = QString());
    // What the window's data are doing, shown in the window ("recording", "frozen"); empty for none.
    void setStateText(const QString& text);
    QString stateText() const { return state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    GRAPH_WINDOW& data;
    QSize client;
    QString state;
};
