/*
 * Shows a GRAPH_WINDOW that the window only references, painted by Qt. Each paint derives the
 * layout from the widest axis label and the font height. It then draws the frame, each series'
 * polyline, statistics line and axis labels, and an optional state box. The same drawGraph serves
 * the screen and an offscreen image for PNG export, while CSV export writes graphCsv's text. The
 * client size comes from the constructor's initial size and from resize events, so picture()
 * renders at the size last shown.
 */
#include "display/GraphWindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>

#include <algorithm>
#include <cstdio>

namespace
{

QColor fromColorRef(COLORREF c)
{
    // COLORREF holds red in the low byte: 0x0000FF is pure red and 0xFF0000 is blue.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Tab stops of the statistics line, from its origin.
constexpr int tabStops[] = {200, 330, 460, 590, 720};

QString label(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%#.5lg", value);
    return QString::fromLatin1(text);
}

// The axis labels of a series: its top and bottom, or 0 and 0 without an axis.
void axisOf(const GRAPH_SERIES& series, double& bottom, double& top)
{
    // A zero-point series, or an axis that chooseAxis refuses (equal bounds, nonfinite values), is
    // labelled 0 and 0.
    if (series.count == 0 || !chooseAxis(series.lowerBound, series.upperBound, bottom, top))
        bottom = top = 0;
}

// The layout for the labels the graph shows now, in the painter's font.
GraphLayout layoutFor(const QPainter& painter, const GRAPH_WINDOW& graph, QSize client)
{
    const QFontMetrics metrics = painter.fontMetrics();
    int widest = 0;
    for (const GRAPH_SERIES& series : graph.series) {
        double bottom = 0, top = 0;
        axisOf(series, bottom, top);
        // Both labels of all four series are measured, so the frame's left edge is the same for
        // every series row.
        widest = std::max({widest, metrics.horizontalAdvance(label(top)), metrics.horizontalAdvance(label(bottom))});
    }
    return graphLayout(client.width(), client.height(), widest, metrics.height());
}

void drawSeries(QPainter& painter, const GRAPH_SERIES& series, const GraphLayout& layout)
{
    if (series.count == 0)
        return;
    const int a = graphMargin;
    const QColor colour = fromColorRef(series.colour);
    double bottom = 0, top = 0;
    // Only received samples are drawn: a new window has no data yet, not a flat line at 0.
    const int drawn = std::min(series.received, series.count);
    if (chooseAxis(series.lowerBound, series.upperBound, bottom, top) && drawn > 0) {
        QPolygon points(drawn);
        for (int i = 0; i < drawn; ++i)
            points[i] =
                QPoint(sampleX(i, series.count, layout), sampleY(series.sample[size_t(i)], bottom, top, layout));
        painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        if (drawn == 1)
            painter.drawPoint(points[0]);
        else
            painter.drawPolyline(points);
    }
    painter.setPen(colour);
    const int lineHeight = painter.fontMetrics().height();
    // The statistics line, its fields at the tab stops.
    const QStringList fields = QString::fromStdString(series.statisticsText()).split(QLatin1Char('\t'));
    const int x0 = a + 5, y = layout.statisticsY(series.line);
    for (int k = 0; k < fields.size(); ++k) {
        // Field 0 (the name) starts at x0, and fields 1 to 5 go to the tab stops 200 ... 720 from
        // x0; any extra field reuses the last stop.
        const int x = x0 + (k == 0 ? 0 : tabStops[std::min(k - 1, 4)]);
        painter.drawText(QRect(x, y, 1000, lineHeight), Qt::AlignLeft | Qt::AlignTop, fields[k]);
    }
    // The axis limits, right-aligned before the frame, each series in a row of its own.
    const int labelRight = layout.left - a;
    // The label rectangles end 5 pixels before the frame's left edge, so each limit is
    // right-aligned just before the frame.
    painter.drawText(QRect(0, layout.axisTopY(series.line), labelRight, lineHeight), Qt::AlignRight | Qt::AlignTop,
                     label(top));
    painter.drawText(QRect(0, layout.axisBottomY(series.line), labelRight, lineHeight), Qt::AlignRight | Qt::AlignTop,
                     label(bottom));
}

} // namespace

GraphWindow::GraphWindow(GRAPH_WINDOW& graphData, const QString& title, QWidget* owner)
    : QWidget(owner, Qt::Window), data(graphData)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setCursor(Qt::CrossCursor);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    resize(900, 500);
    // client starts at the initial 900 × 500, so painting and picture() have a size before the
    // first resize event.
    client = size();
    // Small enough for any screen, large enough that the label rows above and below the curves
    // never meet.
    const QFontMetrics metrics(font());
    // With text up to 18 pixels high, the minimum height is 12 × 18 + 10 = 226 pixels.
    setMinimumSize(400, graphLayout(0, 0, 0, metrics.height()).minimumHeight());
    auto* save = new QAction(QStringLiteral("Save\u2026"), this);
    save->setShortcut(QKeySequence::Save);
    // Because the action is added to the widget, its shortcut works with this window and
    // contextMenuEvent lists it.
    connect(save, &QAction::triggered, this, &GraphWindow::saveAs);
    addAction(save);
}

void GraphWindow::drawGraph(QPainter& painter, const GRAPH_WINDOW& graph, QSize client, const QString& state)
{
    const GraphLayout layout = layoutFor(painter, graph, client);
    const int w = client.width(), l = layout.left, b = layout.bottom;
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // The frame's top and right edges sit at the 5-pixel margin; its left and bottom edges come
    // from the layout.
    const QPoint frame[] = {{l, 5}, {l, b}, {w - 5, b}, {w - 5, 5}, {l, 5}};
    painter.drawPolyline(frame, 5);
    for (const GRAPH_SERIES& series : graph.series)
        drawSeries(painter, series, layout);
    if (!state.isEmpty()) {
        // In the frame's upper right corner, on the window's background so that a curve does
        // not hide it.
        const QFontMetrics metrics = painter.fontMetrics();
        // The box is the text width plus 8 pixels wide, with its right edge 10 pixels inside the
        // client's right border and its top 9 pixels down.
        const QRect box(w - 10 - metrics.horizontalAdvance(state) - 8, 9, metrics.horizontalAdvance(state) + 8,
                        metrics.height() + 2);
        painter.fillRect(box, painter.background());
        painter.setPen(QPen(Qt::darkGray, 1));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignCenter, state);
    }
}

void GraphWindow::setStateText(const QString& text)
{
    if (state == text)
        return;
    state = text;
    update();
}

void GraphWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setBackground(palette().color(QPalette::Window));
    drawGraph(painter, data, client, state);
}

void GraphWindow::resizeEvent(QResizeEvent* event)
{
    // Stores the new size before the base handler runs, so the next paint and picture() use it.
    client = event->size();
    QWidget::resizeEvent(event);
}

void GraphWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addActions(actions());
    menu.exec(event->globalPos());
}

QImage GraphWindow::picture()
{
    QImage image(client, QImage::Format_RGB32);
    // Filled before drawing because drawGraph paints only the frame, curves and text, not the
    // background.
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);
    // An image painter does not take the widget's font, so it is set explicitly; the layout and
    // labels then match the screen.
    painter.setFont(font());
    painter.setBackground(palette().color(QPalette::Window));
    drawGraph(painter, data, client, state);
    return image;
}

bool GraphWindow::saveTo(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Only a .csv suffix, in any letter case, chooses the samples; every other name, with or
    // without a suffix, is saved as PNG.
    if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(file.errorString());
        const std::string csv = graphCsv(data);
        // A short write or a failed flush counts as failure, reported with the file's error
        // string.
        if (file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !file.flush())
            return fail(file.errorString());
        return true;
    }
    if (!picture().save(path, "PNG"))
        return fail(QStringLiteral("The picture could not be written."));
    return true;
}

void GraphWindow::saveAs()
{
    QString filter;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save"), QString(),
                                                QStringLiteral("Samples (*.csv);;Picture (*.png)"), &filter);
    if (path.isEmpty())
        return;
    // Only a path with no dot anywhere in it, directories included, gets the chosen filter's
    // suffix; a name such as run.1 is saved as PNG with no suffix added.
    if (!path.contains(QLatin1Char('.')))
        path += filter.startsWith(QStringLiteral("Picture")) ? QStringLiteral(".png") : QStringLiteral(".csv");
    QString error;
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("Save"), QStringLiteral("Cannot write %1: %2").arg(path, error));
}
