#pragma once
// The channel list of the main window: one line per channel, 18 pixels apart, in the system's
// fixed-pitch font, with a vertical scroll bar that moves by whole lines.

#include "shell/ChannelList.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <vector>

class ChannelListView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ChannelListView(QWidget* parent = nullptr);

    // Scroll position in lines, its maximum, and the drawing offset (-18 × position).
    int scrollPosition() const { return position; }
    int scrollMaximum() const { return maximum; }
    int drawingOffset() const { return offset; }
    // Bottom of everything drawn since the view was created, in view coordinates.
    int drawnBottom() const { return drawnExtents.isNull() ? 0 : drawnExtents.bottom() + 1; }

    // The lines of the last drawing, padded as drawn (the heat-sink and counter lines included).
    const std::vector<ChannelListLine>& drawnLines() const { return lines; }
    // The channel whose line holds list position y (view y minus the drawing offset), or -1.
    // Only lines that were drawn count; the first in slot order wins on a shared edge.
    int channelAt(int viewY);

    // While the connect runs the channel table is being filled on another thread: the view shows
    // no lines, takes no clicks or digits and says nothing of drawing.
    void setChannelsShown(bool shown);
    bool channelsShown() const { return shown; }

    // Scroll requests.
    enum class Scroll { LineUp, LineDown, PageUp, PageDown, Top, Bottom };
    void scroll(Scroll request);
    // Scrolls by whole lines until the channel's line is inside the view (nothing when it is, or
    // when the channel is not listed).
    void scrollToChannel(int slot);

signals:
    // A left click on a channel's line.
    void channelClicked(int slot);
    // A right click on a channel's line.
    void channelContextClicked(int slot);
    // A digit key typed while the list has the focus.
    void digitTyped(int digit);
    // After every drawing of the list.
    void drawn();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateScrolling();
    void setPosition(int newPosition);
    void rebuildLines();

    QFont font;
    int lineHeight = 0; // text height plus leading
    int position = 0;
    int maximum = 0;
    int offset = 0;
    QRect drawnExtents;
    std::vector<ChannelListLine> lines;
    bool linesBuilt = false;
    bool shown = true;
};
