#pragma once
// Finds crate controllers on the networks of this machine: every running interface with an
// IPv4 address is a range of host addresses; the ticked ranges are probed for "sysDescr.0".

#include <QDialog>
#include <QTreeWidgetItem>

#include <memory>

namespace Ui
{
class IPSearchDialog;
}
class DeviceSearch;

class IPSearchDialog : public QDialog
{
    Q_OBJECT
public:
    explicit IPSearchDialog(QWidget* parent = nullptr);
    ~IPSearchDialog() override;

    // The address of the first selected item, or the empty text.
    QString selectedAddress() const;

    Ui::IPSearchDialog* form() const { return ui.get(); }
    DeviceSearch* search() const { return deviceSearch; }

    // 0 idle, 1 scanning, 2 aborting, 3 accept when the scan has ended, 4 reject when it has ended.
    int searchState = 0;

    class DeviceRangeItem : public QTreeWidgetItem
    {
    public:
        static constexpr int itemType = 1000;
        DeviceRangeItem(QTreeWidget* tree, quint32 first, quint32 last);
        quint32 first;
        quint32 last;
    };

    // The range of host addresses of an interface address: without the network and broadcast
    // addresses unless the netmask is 255.255.255.255.
    static void hostRange(quint32 address, quint32 netmask, quint32* first, quint32* last);

public slots:
    void on_searchButton_clicked();
    void on_deviceSearch_stateChanged(quint32 newIp, QString* sysDescription);
    void on_deviceSearch_ready();
    void on_treeWidget_itemSelectionChanged();
    void on_treeWidget_itemChanged(QTreeWidgetItem* item, int column);
    void accept() override;
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // While scanning: remember to close with `state` once the running probes have ended, take no
    // more addresses, and return true.
    bool closeAfterScan(int state);

    void restoreCursor();
    // The tree's top items that are address ranges, in their order.
    QList<DeviceRangeItem*> rangeItems() const;

    std::unique_ptr<Ui::IPSearchDialog> ui;
    DeviceSearch* deviceSearch;
    bool waitCursor = false; // the scan has set the wait cursor
    int answered = 0;        // the crates found by this scan
};
