#pragma once
// The notices between TELOcontrol's windows, as the typed signals of one object, one route for
// each fact: the main window tells that it polled and that the selection changed, and a change
// of a channel anywhere (channels/ChannelNotices.h) arrives here on the window thread. A window
// connects to what it follows; dialogs connect queued, so that a notice arrives after the poll
// or the selection has finished, and ignore it while they are disabled.

#include <QObject>

#include <memory>

class QtWindowNotices : public QObject
{
    Q_OBJECT
public:
    // Made on the window thread by the first window that asks (the main window).
    static QtWindowNotices& instance();

    void tellRefreshed();
    // `origin`: the window that tells it, which does not take it itself.
    void tellSelectionChanged(int channel, QObject* origin = nullptr);

signals:
    // The poll put new measurements into the records.
    void refreshed();
    // selectedChannel changed, or a window changed the selected channel's settings and the
    // others take the channel again (the calibration wizard, an exponent change).
    void selectionChanged(int channel, QObject* origin);
    // A channel changed (a setter the channel accepted, a switch command, a module-id move),
    // -1 for a change that may concern every channel; several notices before it arrives count
    // as one per channel.
    void channelChanged(int channel);

private:
    QtWindowNotices();
    ~QtWindowNotices() override;
    class Relay;
    std::unique_ptr<Relay> relay;
};
