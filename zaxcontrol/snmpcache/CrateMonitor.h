#pragma once
// Long runs on a crate: each round reads the outputs' measurements, status and settings, the fan
// speeds and the temperature sensors in batched GETs, and turns them into records (CSV or JSON
// lines with the same names: the CSV header's columns are the keys of every JSON line) and into
// metrics text for a lab's monitoring system. An item whose value did not come with the round is
// recorded with the reason and without values; a request that timed out ends the round, and
// every item not read by then is recorded as "no answer". Each record carries the time its
// values arrived.

#include "snmpcache/DeviceData.h"

#include <QHash>
#include <QString>

#include <array>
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
    // Settings read with the values, for the metrics only: an output's set voltage and the
    // supervision's limits, a sensor's thresholds, a fan's nominal speed.
    std::optional<double> voltageSet, minSenseVoltage, maxSenseVoltage;
    std::optional<int> warningThreshold, alarmThreshold, failureThreshold, nominalSpeed;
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

    // Resolves the objects and reads the numbers of outputs and sensors and the crate's
    // description. False when the crate does not answer (`answered` false) or the MIB lacks the
    // objects every record needs (the reason in `error`). May be called again until it succeeds.
    bool prepare(QString& error, bool& answered);

    // One round: every item's record, in the order outputs, fans, sensors. `answered` is false
    // when a request timed out (the crate does not answer).
    std::vector<CrateRecord> readRound(bool& answered);

    // The crate's sysDescr.0, as read by prepare (empty when it has none).
    QString description() const { return descriptionText; }

private:
    struct Output {
        DeviceCacheObject *sense, *terminal, *current, *status, *voltage, *minSense, *maxSense;
    };
    struct Sensor {
        DeviceCacheObject *temperature, *warning, *alarm, *failure;
    };
    DeviceData& crate;
    QString address;
    int maxVars;
    int lastFans = 0; // the number of fans of the last round that told it
    QString descriptionText;
    std::vector<Output> outputs;
    std::vector<Sensor> sensors;
    QHash<DeviceCacheObject*, CACHE_DATA_STATE> outcome;
    QHash<DeviceCacheObject*, std::chrono::system_clock::time_point> answeredAt;
    QHash<QString, DeviceCacheObject*> made; // objects made here, by name, made once
    QSet<DeviceCacheObject*> watched;
    std::vector<QMetaObject::Connection> connections; // let go of when the monitor ends

    DeviceCacheObject* watch(DeviceCacheObject* object);
    // An object the crate's registration does not know, made once and owned by the crate.
    template <typename T> DeviceCacheObject* own(const QString& name);
    DeviceCacheObject* known(DeviceCacheObject& object, const QString& name);
    // Reads `objects` in batches; false at the first request that timed out.
    bool read(const QList<DeviceCacheObject*>& objects);
    // The state of an object after the round: "ok" or why not.
    QString stateOf(DeviceCacheObject* object) const;
    template <typename T> std::optional<T> valueOf(DeviceCacheObject* object) const;
};

enum class CrateRecordFormat { Csv, Jsonl };

QByteArray crateCsvHeader();
QByteArray crateRecordLine(CrateRecordFormat format, const CrateRecord& record);
// UTC in ISO 8601 with milliseconds.
QString crateIsoTime(std::chrono::system_clock::time_point time);
// The meanings of the set bits of an output's status, lowest bit first ("output on", ...).
QStringList crateStatusFlagWords(quint32 status);

// What the monitor tells about itself on the endpoint.
struct CrateMonitorFigures {
    static constexpr std::array<double, 11> roundBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
    quint64 rounds = 0, overruns = 0;
    std::array<quint64, roundBuckets.size()> bucketCounts{};
    double roundSeconds = 0;
    quint64 timeouts = 0, errorReplies = 0; // requests that timed out; values the crate refused
    void roundEnded(std::chrono::nanoseconds took, bool overran);
};

// Metrics in the Prometheus text exposition format from the last round; `up` whether the
// crate answered it; `description` the crate's sysDescr.0.
QByteArray crateMetricsText(const QString& crate, const QString& description, const std::vector<CrateRecord>& round,
                            bool up, const CrateMonitorFigures& figures);
