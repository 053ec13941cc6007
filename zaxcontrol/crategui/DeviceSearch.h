#pragma once
// Asks every address of the chosen ranges for its system description, each through a
// short-lived connection of its own, as many at once as the session limit allows.

#include <QList>
#include <QObject>
#include <QString>

#include "snmpcache/SnmpLayer.h"

class DeviceDataBase;

class DeviceSearch : public QObject
{
    Q_OBJECT
public:
    explicit DeviceSearch(QObject* parent = nullptr);
    ~DeviceSearch() override;

    struct Range {
        quint32 count;
        quint32 start;
    };
    struct Result {
        quint32 address;
        QString description;
    };

    void addRange(quint32 first, quint32 last);
    void clearRanges();
    quint32 remainingCount() const;
    void startAll();
    void startNext();
    // Ends the search at once: no more addresses, and the running probes are closed unanswered.
    void abortAll();

    // The UDP port the probes ask; 0 is SNMP's own (the address alone names the agent).
    quint16 probePort = 0;

    QList<Range> ranges;
    QList<Result> results;
    QList<DeviceDataBase*> probes;
    // The addresses whose GET went out (the caller sets it to 0 for a new scan).
    quint32 askedCount = 0;

signals:
    void ready();
    void stateChanged(quint32 newIp, QString* sysDescription);

public slots:
    void on_systemDescription_valueChanged(QString text);
    void on_systemDescription_error();
    // The end of a probe's request by an answer: a text is a crate; anything else is not.
    void on_systemDescription_answered(CACHE_DATA_STATE outcome);

private:
    enum class ProbeStart {
        Started,    // the GET is out; its answer or time-out ends the probe
        Failed,     // the address was taken, but its GET could not be sent: it counts as not answering
        NotStarted, // no session could be opened (the session limit): nothing was taken
    };
    ProbeStart startProbe();
    // The probe that sent the current signal, or null when the sender is not a probe's description.
    DeviceDataBase* senderProbe();
    void finishProbe(DeviceDataBase* probe);
};
