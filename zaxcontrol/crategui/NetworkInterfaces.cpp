/*
 * Builds the list of local network interfaces, either from an injected function or from Qt's
 * QNetworkInterface. For each interface it copies the name, the running and loopback flags and
 * every address; IPv4 addresses also get a numeric address and netmask.
 */
#include "crategui/NetworkInterfaces.h"

#include <QNetworkInterface>

namespace
{

// Empty until setInterfaceSource gets a function; while it is empty, the system's list is read.
InterfaceSource injectedSource;

QList<LocalInterface> systemInterfaces()
{
    QList<LocalInterface> result;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        LocalInterface entry;
        entry.humanName = nic.humanReadableName();
        entry.running = nic.flags().testFlag(QNetworkInterface::IsRunning);
        entry.loopback = nic.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& address : nic.addressEntries()) {
            InterfaceAddress a;
            // Non-IPv4 addresses stay in the list with their text, but their ip and netmask stay
            // 0.
            a.ipv4 = address.ip().protocol() == QAbstractSocket::IPv4Protocol;
            if (a.ipv4) {
                a.ip = address.ip().toIPv4Address();
                a.netmask = address.netmask().toIPv4Address();
            }
            a.text = address.ip().toString();
            entry.addresses << a;
        }
        result << entry;
    }
    return result;
}

} // namespace

QList<LocalInterface> localInterfaces()
{
    return injectedSource ? injectedSource() : systemInterfaces();
}

void setInterfaceSource(InterfaceSource source)
{
    injectedSource = std::move(source);
}
