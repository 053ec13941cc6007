#pragma once
// The measurement window ("&DVM"): the live values of the selected channel, refreshed after
// every poll and following the selection.

#include <QDialog>

class MainWindow;

class MeasurementWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ID_CANCEL = 2;

    explicit MeasurementWindow(MainWindow* mainWindow);

    // The channel shown.
    int channel() const { return shownChannel; }
    // True while the values shown did not come with the channel's last poll (drawn greyed).
    bool showsStaleValues() const;

    // Takes the selected channel and fills the window.
    void followSelection();
    // Fills the window again from the shown channel's record.
    void refresh();

private:
    int shownChannel = -1;
};
