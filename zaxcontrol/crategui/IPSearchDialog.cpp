/*
 * Lists one address range per running network interface that has an IPv4 address, lets the user
 * tick ranges, and probes them through a DeviceSearch, filing each answering device under the
 * range that holds its address. The search button drives searchState: idle (0) starts a scan and
 * scanning (1) asks to abort. The search object's stateChanged updates the results and the
 * progress, and ready ends the scan, writes the summary and carries out a close that accept asked
 * for while scanning. The wait cursor is set once per scan and restored through restoreCursor from
 * ready, reject and the destructor.
 */
#include "crategui/IPSearchDialog.h"

#include "base/DebugLog.h"
#include "crategui/DeviceSearch.h"
#include "crategui/NetworkInterfaces.h"
#include "ui_IPSearchDialog.h"

#include <QApplication>
#include <QHostAddress>

namespace
{

QString dotted(quint32 address)
{
    return QHostAddress(address).toString();
}

} // namespace

IPSearchDialog::DeviceRangeItem::DeviceRangeItem(QTreeWidget* tree, quint32 firstAddress, quint32 lastAddress)
    : QTreeWidgetItem(tree, itemType), first(firstAddress), last(lastAddress)
{
}

void IPSearchDialog::hostRange(quint32 address, quint32 netmask, quint32* first, quint32* last)
{
    *first = address & netmask;
    *last = address | ~netmask;
    if (netmask != 0xFFFFFFFFu) {
        ++*first;
        --*last;
    }
}

IPSearchDialog::IPSearchDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::IPSearchDialog>()), deviceSearch(new DeviceSearch(this))
{
    ui->setupUi(this);
    // Named after the form is set up, so that the by-name connections leave it to the explicit ones below.
    deviceSearch->setObjectName("deviceSearch");
    ui->treeWidget->setToolTip(QString());

    for (const LocalInterface& nic : localInterfaces()) {
        if (!nic.running)
            continue;
        const InterfaceAddress* entry = nullptr;
        // The loop does not stop at the first match, so the interface's last IPv4 address is the
        // one used.
        for (const InterfaceAddress& address : nic.addresses)
            if (address.ipv4)
                entry = &address;
        if (!entry)
            continue;
        // A loopback interface becomes its single address, and it starts unticked so that a
        // default scan leaves it out.
        const quint32 netmask = nic.loopback ? 0xFFFFFFFFu : entry->netmask;
        quint32 first, last;
        hostRange(entry->ip, netmask, &first, &last);
        auto* item = new DeviceRangeItem(ui->treeWidget, first, last);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(0, nic.loopback ? Qt::Unchecked : Qt::Checked);
        item->setText(1, entry->text);
        item->setText(2, QStringLiteral("%1 (%2)").arg(nic.humanName, entry->text));
        item->setExpanded(true);
        // The count includes both ends: .1 to .254 gives 254 possible devices.
        const QString tip =
            last == first
                ? tr("IP %1 (One possible device)").arg(dotted(first))
                : tr("IP range: %1 - %2 (%3 possible devices)").arg(dotted(first), dotted(last)).arg(last - first + 1);
        for (int column = 0; column < 3; ++column)
            item->setToolTip(column, tip);
    }
    for (int column = 0; column < 3; ++column)
        ui->treeWidget->resizeColumnToContents(column);

    // The by-name connections of the form were made before the search object existed.
    connect(deviceSearch, &DeviceSearch::stateChanged, this, &IPSearchDialog::on_deviceSearch_stateChanged);
    connect(deviceSearch, &DeviceSearch::ready, this, &IPSearchDialog::on_deviceSearch_ready);
}

IPSearchDialog::~IPSearchDialog()
{
    restoreCursor();
}

void IPSearchDialog::restoreCursor()
{
    // The flag matches each setOverrideCursor with exactly one restore, since Qt stacks override
    // cursors; a second call does nothing.
    if (!waitCursor)
        return;
    waitCursor = false;
    QApplication::restoreOverrideCursor();
}

QList<IPSearchDialog::DeviceRangeItem*> IPSearchDialog::rangeItems() const
{
    QList<DeviceRangeItem*> ranges;
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = ui->treeWidget->topLevelItem(i);
        // Top items of any other type are skipped; only items built as DeviceRangeItem carry this
        // type.
        if (top->type() == DeviceRangeItem::itemType)
            ranges << static_cast<DeviceRangeItem*>(top);
    }
    return ranges;
}

QString IPSearchDialog::selectedAddress() const
{
    const QList<QTreeWidgetItem*> selected = ui->treeWidget->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(1);
}

void IPSearchDialog::on_searchButton_clicked()
{
    if (searchState == 0) {
        for (DeviceRangeItem* range : rangeItems()) {
            // Devices found by an earlier scan are removed before the ticked ranges are queued
            // again.
            qDeleteAll(range->takeChildren());
            if (range->checkState(0) == Qt::Checked)
                deviceSearch->addRange(range->first, range->last);
        }
        const quint32 count = deviceSearch->remainingCount();
        // With nothing ticked there is nothing to ask: the state stays idle and the cursor is
        // unchanged.
        if (count == 0)
            return;
        ui->progressBar->setRange(0, static_cast<int>(count));
        ui->progressBar->reset();
        ui->searchSummary->clear();
        // Both counters restart at zero, so the summary in on_deviceSearch_ready counts this scan
        // only.
        deviceSearch->askedCount = 0;
        answered = 0;
        searchState = 1;
        ui->searchButton->setText(tr("Abort Scan"));
        if (!waitCursor) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            waitCursor = true;
        }
        deviceSearch->startAll();
    } else if (searchState == 1) {
        // Probes already sent are left to run out; clearing the ranges stops new addresses, and
        // ready later returns the state to idle.
        searchState = 2;
        ui->searchButton->setEnabled(false);
        deviceSearch->clearRanges();
    }
}

void IPSearchDialog::on_deviceSearch_stateChanged(quint32 newIp, QString* sysDescription)
{
    // A null description means the address was asked but gave no answer, so only the progress
    // moves.
    if (sysDescription) {
        ++answered;
        QTreeWidget* tree = ui->treeWidget;
        for (DeviceRangeItem* range : rangeItems()) {
            // The device goes under the first range that contains its address, so it appears only
            // once even if ranges overlap.
            if (range->first <= newIp && newIp <= range->last) {
                auto* found = new QTreeWidgetItem(range);
                found->setText(1, dotted(newIp));
                found->setText(2, *sysDescription);
                for (int column = 0; column < 3; ++column)
                    tree->resizeColumnToContents(column);
                break;
            }
        }
    }
    // The progress is what has left the queue: with a maximum of 254 and 200 remaining it shows
    // 54.
    ui->progressBar->setValue(ui->progressBar->maximum() - static_cast<int>(deviceSearch->remainingCount()));
}

void IPSearchDialog::on_deviceSearch_ready()
{
    restoreCursor();
    // The state is read before the reset, so a close asked for during the scan (3 accept, 4
    // reject) is carried out now.
    const int state = searchState;
    searchState = 0;
    ui->searchButton->setText(tr("Start Scan"));
    // How the scan ended: the addresses asked (answered or timed out) and how many answered.
    const quint32 asked = deviceSearch->askedCount;
    const QString addresses = asked == 1 ? tr("1 address asked") : tr("%1 addresses asked").arg(asked);
    if (answered == 0)
        ui->searchSummary->setText(tr("No crate answered (%1)").arg(addresses));
    else if (answered == 1)
        ui->searchSummary->setText(tr("1 crate answered (%1)").arg(addresses));
    else
        ui->searchSummary->setText(tr("%1 crates answered (%2)").arg(answered).arg(addresses));
    if (state == 3)
        QDialog::accept();
    else if (state == 4)
        QDialog::reject();
}

void IPSearchDialog::on_treeWidget_itemSelectionChanged()
{
    const int selected = static_cast<int>(ui->treeWidget->selectedItems().size());
    // OK needs a selection, since selectedAddress gives the empty text without one.
    ui->buttonOk->setEnabled(selected > 0);
    ui->buttonOk->setDefault(selected > 0);
    debugLog(7, "on_treeWidget_itemSelectionChanged: %d", selected);
}

void IPSearchDialog::on_treeWidget_itemChanged(QTreeWidgetItem*, int)
{
    debugLog(7, "on_treeWidget_itemChanged: maxDeviceCount = %d", 1);
    // Any change to an item, such as a tick, enables the search button again.
    ui->searchButton->setEnabled(true);
}

bool IPSearchDialog::closeAfterScan(int state)
{
    // Outside a running scan the caller closes at once.
    if (searchState != 1)
        return false;
    searchState = state;
    deviceSearch->clearRanges();
    return true;
}

void IPSearchDialog::accept()
{
    // During a scan the close waits for on_deviceSearch_ready; otherwise it happens now.
    if (!closeAfterScan(3))
        QDialog::accept();
}

void IPSearchDialog::reject()
{
    // Cancel ends the scan at once: the running probes are dropped unanswered.
    if (searchState != 0) {
        deviceSearch->abortAll();
        searchState = 0;
        ui->searchButton->setText(tr("Start Scan"));
        restoreCursor();
    }
    QDialog::reject();
}

void IPSearchDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The form's texts are set again in the new language.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
