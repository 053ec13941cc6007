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

#include <cstdio>

namespace
{

QColor fromColorRef(COLORREF c)
{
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

void drawSeries(QPainter& painter, const GRAPH_SERIES& series, QSize client)
{
    if (series.count == 0)
        return;
    const int a = graphMargin, w = client.width(), h = client.height();
    const QColor colour = fromColorRef(series.colour);
    double bottom = 0, top = 0;
    if (chooseAxis(series.lowerBound, series.upperBound, bottom, top)) {
        QPolygon points(series.count);
        for (int i = 0; i < series.count; ++i)
            points[i] = QPoint(sampleX(i, series.count, w), sampleY(series.sample[size_t(i)], bottom, top, h));
        painter.setPen(QPen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPolyline(points);
    }
    painter.setPen(colour);
    const int lineHeight = painter.fontMetrics().height();
    // The statistics line, its fields at the tab stops.
    const QStringList fields = QString::fromStdString(series.statisticsText()).split(QLatin1Char('\t'));
    const int x0 = a + 5, y = h + 18 * series.line - a - 72;
    for (int k = 0; k < fields.size(); ++k) {
        const int x = x0 + (k == 0 ? 0 : tabStops[std::min(k - 1, 4)]);
        painter.drawText(QRect(x, y, 1000, lineHeight), Qt::AlignLeft | Qt::AlignTop, fields[k]);
    }
    // The axis limits, right-aligned at x = 64.
    painter.drawText(QRect(0, 18 * series.line, 64, lineHeight), Qt::AlignRight | Qt::AlignTop, label(top));
    painter.drawText(QRect(0, h + 18 * series.line - a - 144, 64, lineHeight), Qt::AlignRight | Qt::AlignTop,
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
    client = size();
    auto* save = new QAction(QStringLiteral("Save\u2026"), this);
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &GraphWindow::saveAs);
    addAction(save);
}

void GraphWindow::drawGraph(QPainter& painter, const GRAPH_WINDOW& graph, QSize client)
{
    const int w = client.width(), h = client.height();
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    const QPoint frame[] = {{69, 5}, {69, h - 82}, {w - 5, h - 82}, {w - 5, 5}, {69, 5}};
    painter.drawPolyline(frame, 5);
    for (const GRAPH_SERIES& series : graph.series)
        drawSeries(painter, series, client);
}

void GraphWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawGraph(painter, data, client);
}

void GraphWindow::resizeEvent(QResizeEvent* event)
{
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
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(font());
    drawGraph(painter, data, client);
    return image;
}

bool GraphWindow::saveTo(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(file.errorString());
        const std::string csv = graphCsv(data);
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
    if (!path.contains(QLatin1Char('.')))
        path += filter.startsWith(QStringLiteral("Picture")) ? QStringLiteral(".png") : QStringLiteral(".csv");
    QString error;
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("Save"), QStringLiteral("Cannot write %1: %2").arg(path, error));
}
