#include "shell/ChannelListView.h"

#include "base/Globals.h"
#include "channels/ChannelRecords.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

ChannelListView::ChannelListView(QWidget* parent)
    : QAbstractScrollArea(parent), font(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::CrossCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    const QFontMetrics metrics(font, viewport());
    lineHeight = metrics.height() + metrics.leading();

    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, 0);
    bar->setSingleStep(1);
    // A click into the trough goes to the top or the bottom of the list.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) {
        if (action == QAbstractSlider::SliderPageStepSub)
            bar->setSliderPosition(0);
        else if (action == QAbstractSlider::SliderPageStepAdd)
            bar->setSliderPosition(maximum);
    });
}

void ChannelListView::rebuildLines()
{
    lines = buildChannelList();
    for (auto& line : lines)
        line.text = padListLine(line.text);
    linesBuilt = true;
}

void ChannelListView::setChannelsShown(bool show)
{
    shown = show;
    lines.clear();
    linesBuilt = false;
    viewport()->update();
}

void ChannelListView::paintEvent(QPaintEvent* event)
{
    if (!shown)
        return; // the background only
    rebuildLines();
    QPainter painter(viewport());
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Text));
    const int width = viewport()->width();
    const int before = drawnBottom();
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine;
    // Every drawn line is 255 characters of a fixed-pitch font: one measure serves them all.
    const QRect measured =
        painter.boundingRect(QRect(0, 0, width, lineHeight), flags, QString::fromLatin1(padListLine("").c_str()));

    const QColor textColour = palette().color(QPalette::Text);
    // Values that did not come with the channel's last poll are drawn greyed.
    const QColor staleColour = palette().color(QPalette::Disabled, QPalette::Text);
    auto drawLine = [&](int y, const std::string& text, bool stale, bool selected) {
        const QRect rect(0, y + offset, width, lineHeight);
        drawnExtents |= measured.translated(0, y + offset);
        // Lines outside the repainted area count for the extents but are not laid out.
        if (!rect.intersects(event->rect()))
            return;
        if (selected) {
            painter.fillRect(QRect(0, y + offset, width, listLineHeight), palette().color(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        } else {
            painter.setPen(stale ? staleColour : textColour);
        }
        painter.drawText(rect, flags, QString::fromUtf8(text.c_str()));
    };
    int y = 0;
    for (const auto& line : lines) {
        drawLine(line.y, line.text, line.stale, line.slot >= 0 && line.slot == selectedChannel);
        y = line.y + listLineHeight;
    }
    // An empty line after the last one.
    drawLine(y, padListLine(""), false, false);
    painter.end();

    // The scroll range follows what was drawn; the channels appear after the window was sized.
    if (drawnBottom() != before)
        updateScrolling();
    emit drawn();
}

void ChannelListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrolling();
}

void ChannelListView::updateScrolling()
{
    const int clientHeight = viewport()->height();
    if (drawnBottom() > clientHeight) {
        // Rounded up: rounded down, the last line stays partly hidden at the bottom whenever the
        // text is less than 18 pixels high, and a selection there could never be seen whole.
        maximum = (drawnBottom() - clientHeight + listLineHeight - 1) / listLineHeight;
        position = std::min(position, maximum);
    } else {
        maximum = 0;
        position = 0;
    }
    offset = -listLineHeight * position;
    // The range is set with the bar's signals on: the scroll area shows or hides the bar on its
    // range change. A value change only moves the offset computed above.
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(1, clientHeight / listLineHeight));
    bar->setRange(0, maximum);
    bar->setValue(position);
}

void ChannelListView::setPosition(int newPosition)
{
    newPosition = std::clamp(newPosition, 0, maximum);
    verticalScrollBar()->setValue(newPosition);
    // The bar calls scrollContentsBy when the value changed.
}

void ChannelListView::scrollContentsBy(int, int)
{
    position = std::clamp(verticalScrollBar()->value(), 0, maximum);
    offset = -listLineHeight * position;
    viewport()->update();
}

void ChannelListView::scroll(Scroll request)
{
    switch (request) {
    case Scroll::LineUp: setPosition(position - 1); break;
    case Scroll::LineDown: setPosition(position + 1); break;
    case Scroll::PageUp: setPosition(0); break;
    case Scroll::PageDown: setPosition(maximum); break;
    case Scroll::Top:
    case Scroll::Bottom: break; // Home and End move nothing
    }
}

void ChannelListView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageUp: scroll(Scroll::PageUp); return;
    case Qt::Key_PageDown: scroll(Scroll::PageDown); return;
    case Qt::Key_Up: scroll(Scroll::LineUp); return;
    case Qt::Key_Down: scroll(Scroll::LineDown); return;
    case Qt::Key_Home: scroll(Scroll::Top); return;
    case Qt::Key_End: scroll(Scroll::Bottom); return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Stepping through the channels happens when the key is released (ChannelStepKeys).
        return;
    default: break;
    }
    const QString text = event->text();
    if (shown && text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9')) {
        emit digitTyped(text[0].digitValue());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ChannelListView::scrollToChannel(int slot)
{
    if (!shown)
        return;
    if (!linesBuilt)
        rebuildLines();
    const auto line = std::find_if(lines.begin(), lines.end(), [slot](const auto& l) { return l.slot == slot; });
    if (line == lines.end())
        return;
    // The scroll range follows the drawn extents, which hold every line once the list was drawn.
    const int clientHeight = viewport()->height();
    const int top = position * listLineHeight;
    if (line->y < top)
        setPosition(line->y / listLineHeight);
    else if (line->y + listLineHeight > top + clientHeight)
        setPosition((line->y + listLineHeight - clientHeight + listLineHeight - 1) / listLineHeight);
}

int ChannelListView::channelAt(int viewY)
{
    if (!shown)
        return -1;
    if (!linesBuilt)
        rebuildLines();
    const int y = viewY - offset;
    for (const auto& line : lines) {
        if (line.slot < 0 || !channelTable.channel[line.slot].present())
            continue;
        if (line.y <= y && y <= line.y + listLineHeight)
            return line.slot;
    }
    return -1;
}

void ChannelListView::mousePressEvent(QMouseEvent* event)
{
    const int slot = channelAt(event->position().toPoint().y());
    if (slot < 0)
        return;
    if (event->button() == Qt::LeftButton)
        emit channelClicked(slot);
    else if (event->button() == Qt::RightButton)
        emit channelContextClicked(slot);
}
