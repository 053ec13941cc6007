#pragma once
// Long runs on a crate: each round reads the outputs' measurements and status, the fan speeds
// and the temperature sensors in batched GETs, and turns them into records (CSV or JSON lines)
// and into metrics text for a lab's monitoring system. An item whose value did not come with the
// round is recorded with the reason and without values; a request that timed out ends the round,
// and every item not read by then is recorded as "no answer".

#include "snmpcache/DeviceData.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

struct CrateRecord {
    enum Kind { Output, Fan, Sensor };
    std::chrono::system_clock::time_point time;
    QString crate; // the crate's address as given
    Kind kind = Output;
    QString item;  // u0 ... u127, fan1 ..., temp1 ...
    QString state; // "ok", "no answer", "no sensor" or why the crate gave no value
    std::optional<double> senseVoltage, terminalVoltage, current;
    std::optional<quint32> status; // the output's status bits
    std::optional<int> speed, temperature;
    bool ok() const { return state == QLatin1String("ok"); }
};

class CrateMonitor
{
public:
    // `crate` has its session open; `address` names it in the records.
    CrateMonitor(DeviceData& crate, const QString& address, int maxVars);
    // Lets go of the crate's objects: a monitor may end long before the crate (a script's loop).
    ~CrateMonitor();
    CrateMonitor(const CrateMonitor&) = delete;
    CrateMonitor& operator=(const CrateMonitor&) = delete;

    // Resolves the objects and reads the numbers of outputs and sensors once. False when the MIB
    // lacks the objects every record needs (the reason in `error`).
    bool prepare(QString& error);

    // One round: every item's record, in the order outputs, fans, sensors. `answered` is false
    // when a request timed out (the crate does not answer).
    std::vector<CrateRecord> readRound(std::chrono::system_clock::time_point time, bool& answered);

private:
    struct Output {
        DeviceCacheObject *sense, *terminal, *current, *status;
    };
    DeviceData& crate;
    QString address;
    int maxVars;
    int lastFans = 0; // the number of fans of the last round that told it
    std::vector<Output> outputs;
    std::vector<DeviceCacheObject*> sensors;
    QHash<DeviceCacheObject*, CACHE_DATA_STATE> outcome;
    std::vector<QMetaObject::Connection> connections;
    std::vector<DeviceCacheObject*> made; // the objects prepare made beside the crate's own

    void watch(DeviceCacheObject* object);
    // Reads `objects` in batches; false at the first request that timed out.
    bool read(const QList<DeviceCacheObject*>& objects);
    // The state of an object after the round: "ok" or why not.
    QString stateOf(DeviceCacheObject* object) const;
};

enum class CrateRecordFormat { Csv, Jsonl };

QByteArray crateCsvHeader();
QByteArray crateRecordLine(CrateRecordFormat format, const CrateRecord& record);
// UTC in ISO 8601 with milliseconds.
QString crateIsoTime(std::chrono::system_clock::time_point time);
// Metrics in the Prometheus text exposition format from the last round.
QByteArray crateMetricsText(const QString& crate, const std::vector<CrateRecord>& round, bool up, quint64 rounds);
