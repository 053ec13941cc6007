#pragma once
// The machine's network interfaces as the device search sees them. The list comes through a
// replaceable source, so that tests scan loopback ranges they choose and never a real subnet.

#include <QList>
#include <QString>

#include <functional>

struct InterfaceAddress {
    bool ipv4 = false;
    quint32 ip = 0;
    quint32 netmask = 0;
    QString text; // the address as the system writes it
};

struct LocalInterface {
    QString humanName;
    bool running = false;
    bool loopback = false;
    QList<InterfaceAddress> addresses; // in the platform's order
};

using InterfaceSource = std::function<QList<LocalInterface>()>;

// The interfaces in the platform's order (from the injected source when one is set).
QList<LocalInterface> localInterfaces();
// Replaces the source; an empty function restores the system's list.
void setInterfaceSource(InterfaceSource source);
