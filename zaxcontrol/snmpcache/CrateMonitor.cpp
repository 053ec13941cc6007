/*
 * Polls a crate through the cache objects of a DeviceData and turns each round into records, and
 * from those into CSV or JSON lines and Prometheus metrics text. A CrateMonitor must run prepare
 * first. prepare resolves the objects it needs, either the crate's own members or objects it makes
 * and keeps by name. It also reads the numbers of outputs, sensors and fans, and keeps one object
 * set per output and per sensor. readRound then reads those objects in batches and builds one
 * record per item. Each object's state arrives through its requestEnded signal into `outcome`, and
 * its batch's completion time goes into `answeredAt`; both are cleared at the start of every
 * round.
 */
#include "snmpcache/CrateMonitor.h"

#include <QMap>
#include <QSet>

#include <charconv>
#include <ctime>

namespace
{

// The crate's measurements are single floats: the shortest text that reads back as that float.
QString floatText(double value)
{
    char text[32];
    // Narrowing to float first makes to_chars print the float's shortest form: a reading of 0.1f
    // held as the double 0.100000001490116 comes out as "0.1". When the conversion fails, the
    // field reads "NaN".
    const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<float>(value));
    return error == std::errc() ? QString::fromLatin1(text, static_cast<int>(end - text)) : QStringLiteral("NaN");
}

// Only CACHE_VALID gives "ok", which is the text CrateRecord::ok() tests. Any state not listed
// falls through to the plain "error".
QString stateText(CACHE_DATA_STATE state)
{
    switch (state) {
    case CACHE_VALID: return QStringLiteral("ok");
    case CACHE_NO_DATA: return QStringLiteral("no answer");
    case CACHE_NO_SUCH_OBJECT: return QStringLiteral("no such object");
    case CACHE_NO_SUCH_INSTANCE: return QStringLiteral("no such instance");
    case CACHE_END_OF_MIB_VIEW: return QStringLiteral("end of MIB view");
    case CACHE_ERROR_TYPE: return QStringLiteral("value of a wrong type");
    case CACHE_ERROR_MISSING: return QStringLiteral("no value in the answer");
    case CACHE_ERROR_VALUE: return QStringLiteral("error: bad value");
    case CACHE_ERROR_LENGTH: return QStringLiteral("error: wrong length");
    case CACHE_ERROR_ACCESS: return QStringLiteral("error: no access");
    default: return QStringLiteral("error");
    }
}

// A text of the crate in a CSV field, quoted when it holds a separator, a quote or a line break.
QString csvField(const QString& text)
{
    // A text without a comma, quote, CR or LF passes unchanged. Otherwise its inner quotes are
    // doubled and the whole text is quoted, so 5"a becomes "5""a".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString jsonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// Escapes backslash, double quote and line feed, the three characters a label value in the
// exposition format must escape. The caller adds the surrounding quotes.
QString labelValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// An absent value becomes an empty text, which is an empty CSV field. Floating values go through
// floatText and integers through QString::number.
template <typename T> QString optionalText(const std::optional<T>& value)
{
    if (!value)
        return QString();
    if constexpr (std::is_floating_point_v<T>)
        return floatText(*value);
    else
        return QString::number(*value);
}

// In JSON an absent value is the bare word null, and a present one is a bare number.
template <typename T> QString optionalJson(const std::optional<T>& value)
{
    return value ? optionalText(value) : QStringLiteral("null");
}

// The word for the kind column in both formats. The empty return is reached only for a value
// outside the enum.
const char* kindWord(CrateRecord::Kind kind)
{
    switch (kind) {
    case CrateRecord::Output: return "output";
    case CrateRecord::Fan: return "fan";
    case CrateRecord::Sensor: return "sensor";
    }
    return "";
}

} // namespace

// maxVars is the number of objects per request. It is clamped to at least 1 so that read() always
// advances, and to at most maxPendingObjects; a 0 becomes 1.
CrateMonitor::CrateMonitor(DeviceData& crate, const QString& address, int maxVars)
    : crate(crate), address(address), maxVars(std::clamp(maxVars, 1, static_cast<int>(maxPendingObjects)))
{
}

// The connections are cut first because their lambdas capture this and write into outcome; a
// requestEnded arriving later would otherwise touch a destroyed hash. Objects this monitor made
// are then taken off the crate's three lists before deletion, so the crate keeps no pointer to
// them. The crate's own members, reached through known(), stay where they are.
CrateMonitor::~CrateMonitor()
{
    for (const QMetaObject::Connection& connection : connections)
        QObject::disconnect(connection);
    for (DeviceCacheObject* object : std::as_const(made)) {
        crate.measurementList.removeAll(object);
        crate.configurationList.removeAll(object);
        crate.staticList.removeAll(object);
        delete object;
    }
}

// Connects each object's requestEnded only once; the watched set stops a repeated prepare from
// adding a second handler. The connection's context is the object itself, so the connection ends
// with the object, and the handler keeps only the latest state per object.
DeviceCacheObject* CrateMonitor::watch(DeviceCacheObject* object)
{
    if (!watched.contains(object)) {
        watched.insert(object);
        connections.push_back(QObject::connect(object, &DeviceCacheObject::requestEnded, object,
                                               [this, object](CACHE_DATA_STATE state) { outcome[object] = state; }));
    }
    return object;
}

// Makes the object on the first call for a name and reuses it afterwards, so repeated prepare
// calls make no duplicates. Resolution is tried while the OID is still empty. A failure returns
// nullptr but leaves the object in made, so the next call tries init again.
template <typename T> DeviceCacheObject* CrateMonitor::own(const QString& name)
{
    DeviceCacheObject* object = made.value(name);
    if (!object) {
        object = new T;
        object->setParent(&crate);
        made.insert(name, object);
    }
    if (!object->oid.length && !object->init(&crate, MEASUREMENT_DATA, "%s", name.toLocal8Bit().constData()))
        return nullptr;
    return watch(object);
}

// Resolves an object the crate already holds, the same way own() does. The object is watched but
// never deleted by the monitor.
DeviceCacheObject* CrateMonitor::known(DeviceCacheObject& object, const QString& name)
{
    if (!object.oid.length && !object.init(&crate, MEASUREMENT_DATA, "%s", name.toLocal8Bit().constData()))
        return nullptr;
    return watch(&object);
}

// Clears what an earlier attempt built, so a retried prepare starts over. answered starts true,
// and only a failed read of the counts turns it false.
bool CrateMonitor::prepare(QString& error, bool& answered)
{
    outputs.clear();
    sensors.clear();
    outcome.clear();
    answered = true;
    // How many outputs and sensors the crate has; at most what the program holds of each.
    DeviceCacheObject* outputNumber = own<IntegerData>(QStringLiteral("outputNumber.0"));
    DeviceCacheObject* sensorNumber = own<IntegerData>(QStringLiteral("sensorNumber.0"));
    DeviceCacheObject* description = own<StringData>(QStringLiteral("sysDescr.0"));
    int outputCount = crate.output.count();
    int sensorCount = crate.sensor.count();
    QList<DeviceCacheObject*> counts;
    // Objects whose names the MIB lacks are null and left out. When nothing resolved, no request
    // is sent and the counts keep their defaults.
    for (DeviceCacheObject* n : {outputNumber, sensorNumber, description})
        if (n)
            counts << n;
    if (known(crate.fan.fanNumberOfFans, QStringLiteral("fanNumberOfFans.0")))
        counts << &crate.fan.fanNumberOfFans;
    if (!counts.isEmpty() && !read(counts)) {
        answered = false;
        error = QStringLiteral("%1 does not answer").arg(address);
        return false;
    }
    // The crate's counts are clamped to what the program holds: with 8 output slots, a reported 12
    // gives 8 and a reported -1 gives 0. Without a valid answer, every slot is used.
    if (outputNumber && outcome.value(outputNumber) == CACHE_VALID)
        outputCount = std::clamp(outputNumber->value().toInt(), 0, outputCount);
    if (sensorNumber && outcome.value(sensorNumber) == CACHE_VALID)
        sensorCount = std::clamp(sensorNumber->value().toInt(), 0, sensorCount);
    // The fan count is stored only when it is valid, so a failed answer keeps lastFans from an
    // earlier call.
    if (outcome.value(&crate.fan.fanNumberOfFans) == CACHE_VALID)
        lastFans = std::clamp(crate.fan.fanNumberOfFans.value().toInt(), 0, crate.fan.count());
    descriptionText = description && outcome.value(description) == CACHE_VALID
                          ? QString::fromUtf8(description->value().toByteArray())
                          : QString();

    // Every output needs its sense voltage and status. The other five objects are null when the
    // MIB lacks them, and are then skipped in reads and in records. Outputs are named from u0,
    // while fans and sensors count from 1.
    for (int n = 0; n < outputCount; ++n) {
        Output o;
        o.sense = known(crate.output.outputMeasurementSenseVoltage[n],
                        QStringLiteral("outputMeasurementSenseVoltage.u%1").arg(n));
        o.status = known(crate.output.outputStatus[n], QStringLiteral("outputStatus.u%1").arg(n));
        // The other values and settings are read where the crate's MIB has them.
        o.terminal = own<FloatData>(QStringLiteral("outputMeasurementTerminalVoltage.u%1").arg(n));
        o.current = own<FloatData>(QStringLiteral("outputMeasurementCurrent.u%1").arg(n));
        o.voltage = own<FloatData>(QStringLiteral("outputVoltage.u%1").arg(n));
        o.minSense = known(crate.output.outputSupervisionMinSenseVoltage[n],
                           QStringLiteral("outputSupervisionMinSenseVoltage.u%1").arg(n));
        o.maxSense = known(crate.output.outputSupervisionMaxSenseVoltage[n],
                           QStringLiteral("outputSupervisionMaxSenseVoltage.u%1").arg(n));
        if (!o.sense || !o.status) {
            error = QStringLiteral("the MIB module lacks the output measurement or status of u%1").arg(n);
            return false;
        }
        outputs.push_back(o);
    }
    // Checked here because the earlier known() call for the counts could fail without stopping
    // prepare. Every round reads this object first.
    if (!crate.fan.fanNumberOfFans.oid.length) {
        error = QStringLiteral("the MIB module lacks fanNumberOfFans");
        return false;
    }
    // The nominal speed is optional; readRound reads it only when its OID resolved.
    known(crate.fan.fanNominalSpeed, QStringLiteral("fanNominalSpeed.0"));
    // Every fan slot is resolved, not only the reported count, because the count is read again
    // each round and may grow up to crate.fan.count().
    for (int n = 0; n < crate.fan.count(); ++n) {
        if (!known(crate.fan.fanSpeed[n], QStringLiteral("fanSpeed.%1").arg(n + 1))) {
            error = QStringLiteral("the MIB module lacks fanSpeed");
            return false;
        }
    }
    // Each sensor needs its temperature; its three thresholds are optional.
    for (int n = 0; n < sensorCount; ++n) {
        Sensor s;
        s.temperature = known(crate.sensor.sensorTemperature[n], QStringLiteral("sensorTemperature.temp%1").arg(n + 1));
        if (!s.temperature) {
            error = QStringLiteral("the MIB module lacks sensorTemperature");
            return false;
        }
        s.warning =
            known(crate.sensor.sensorWarningThreshold[n], QStringLiteral("sensorWarningThreshold.temp%1").arg(n + 1));
        s.alarm = known(crate.sensor.sensorAlarmThreshold[n], QStringLiteral("sensorAlarmThreshold.temp%1").arg(n + 1));
        s.failure =
            known(crate.sensor.sensorFailureThreshold[n], QStringLiteral("sensorFailureThreshold.temp%1").arg(n + 1));
        sensors.push_back(s);
    }
    return true;
}

// Splits the objects into requests of maxVars each: 25 objects with maxVars 10 go as 10, 10 and 5.
// A false readObjects stops at once, so later batches get neither an outcome nor a time and are
// reported as "no answer". Each object of a finished batch gets that batch's completion time,
// whatever its own state.
bool CrateMonitor::read(const QList<DeviceCacheObject*>& objects)
{
    for (qsizetype at = 0; at < objects.size(); at += maxVars) {
        const QList<DeviceCacheObject*> batch = objects.mid(at, maxVars);
        if (!crate.readObjects(batch))
            return false;
        const auto now = std::chrono::system_clock::now();
        for (DeviceCacheObject* object : batch)
            answeredAt[object] = now;
    }
    return true;
}

// An object with no requestEnded this round, or one never read, counts as CACHE_NO_DATA, which is
// "no answer".
QString CrateMonitor::stateOf(DeviceCacheObject* object) const
{
    return stateText(outcome.value(object, CACHE_NO_DATA));
}

// Empty for an object that did not resolve or whose value was not valid this round, so a setting
// the MIB lacks and one the crate refused both end up empty.
template <typename T> std::optional<T> CrateMonitor::valueOf(DeviceCacheObject* object) const
{
    if (!object || outcome.value(object, CACHE_NO_DATA) != CACHE_VALID)
        return std::nullopt;
    return object->value().value<T>();
}

// Relies on a successful prepare, which resolved fanNumberOfFans and filled outputs and sensors.
// Both maps are cleared so that nothing from the last round leaks into this round's states or
// times.
std::vector<CrateRecord> CrateMonitor::readRound(bool& answered)
{
    outcome.clear();
    answeredAt.clear();
    // The number of fans first: it says how many speeds follow.
    QList<DeviceCacheObject*> first{&crate.fan.fanNumberOfFans};
    if (crate.fan.fanNominalSpeed.oid.length)
        first << &crate.fan.fanNominalSpeed;
    for (const Output& o : outputs)
        for (DeviceCacheObject* object : {o.sense, o.terminal, o.current, o.status, o.voltage, o.minSense, o.maxSense})
            if (object)
                first << object;
    for (const Sensor& s : sensors)
        for (DeviceCacheObject* object : {s.temperature, s.warning, s.alarm, s.failure})
            if (object)
                first << object;
    // If this request times out, the speeds are not read, and every item left without an outcome
    // is recorded as "no answer".
    answered = read(first);
    // Without a number of fans in this round, the last one known holds.
    int fans = lastFans;
    // This round's count is used only when the first read finished and the value is valid. It is
    // clamped to the fan slots: with 4 slots, a reported 6 gives 4.
    if (answered && outcome.value(&crate.fan.fanNumberOfFans) == CACHE_VALID)
        fans = std::clamp(crate.fan.fanNumberOfFans.value().toInt(), 0, crate.fan.count());
    lastFans = fans;
    QList<DeviceCacheObject*> speeds;
    // The speeds go in a second request because their number is known only after the first: 3 fans
    // means fanSpeed.1 to fanSpeed.3 are read. Records are still made for these fans even when
    // nothing is sent.
    for (int n = 0; n < fans; ++n)
        speeds << &crate.fan.fanSpeed[n];
    // Nothing is sent after a timed-out first request or when there are zero fans.
    if (answered && !speeds.isEmpty())
        answered = read(speeds);

    // A record without an answer carries the time the round gave up on it.
    const auto judged = std::chrono::system_clock::now();
    std::vector<CrateRecord> records;
    // Each record takes its time from its main object's batch or, without one, from judged. Its
    // state is the main object's state.
    auto record = [&](CrateRecord::Kind kind, const QString& item, DeviceCacheObject* main) {
        CrateRecord r;
        r.time = answeredAt.value(main, judged);
        r.crate = address;
        r.kind = kind;
        r.item = item;
        r.state = stateOf(main);
        return r;
    };
    for (size_t n = 0; n < outputs.size(); ++n) {
        const Output& o = outputs[n];
        CrateRecord r = record(CrateRecord::Output, QStringLiteral("u%1").arg(n), o.sense);
        // An output is ok only when both its sense voltage and its status are valid. A bad status
        // replaces the state, while the record keeps the sense voltage's time.
        if (r.ok() && outcome.value(o.status) != CACHE_VALID)
            r.state = stateOf(o.status);
        if (r.ok()) {
            // Sense and status are read directly because ok() has just shown both to be valid. The
            // other values stay empty when they are absent or not valid.
            r.senseVoltage = o.sense->value().toDouble();
            r.status = o.status->value().toUInt();
            r.terminalVoltage = valueOf<double>(o.terminal);
            r.current = valueOf<double>(o.current);
            r.voltageSet = valueOf<double>(o.voltage);
            r.minSenseVoltage = valueOf<double>(o.minSense);
            r.maxSenseVoltage = valueOf<double>(o.maxSense);
        }
        records.push_back(r);
    }
    // Read once and copied into every ok fan record.
    const std::optional<int> nominal = valueOf<int>(&crate.fan.fanNominalSpeed);
    for (int n = 0; n < fans; ++n) {
        CrateRecord r = record(CrateRecord::Fan, QStringLiteral("fan%1").arg(n + 1), &crate.fan.fanSpeed[n]);
        if (r.ok()) {
            r.speed = crate.fan.fanSpeed[n].value().toInt();
            r.nominalSpeed = nominal;
        }
        records.push_back(r);
    }
    for (size_t n = 0; n < sensors.size(); ++n) {
        const Sensor& s = sensors[n];
        CrateRecord r = record(CrateRecord::Sensor, QStringLiteral("temp%1").arg(n + 1), s.temperature);
        if (r.ok()) {
            const int t = s.temperature->value().toInt();
            // The crate reports an unplugged sensor as -128.
            if (t == -128)
                r.state = QStringLiteral("no sensor");
            else
                r.temperature = t;
            // Thresholds are filled even for a "no sensor" record. Its state is not "ok", so
            // crateMetricsText skips it, and the line formats have no threshold columns.
            r.warningThreshold = valueOf<int>(s.warning);
            r.alarmThreshold = valueOf<int>(s.alarm);
            r.failureThreshold = valueOf<int>(s.failure);
        }
        records.push_back(r);
    }
    return records;
}

QString crateIsoTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Both values are floored, so ms - seconds lies in 0..999 even before the epoch: 12.3456 s
    // past a minute gives 12 seconds and 345 ms. gmtime_r breaks the seconds down in UTC.
    const auto ms = floor<milliseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(ms);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                             utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ms - seconds).count()));
}

// Bits 0 to 12 have words, listed by index; any higher set bit is named "unknown bit N". Status
// 0x401 gives "output on" and "current limited", bits 0 and 10.
QStringList crateStatusFlagWords(quint32 status)
{
    static const char* const words[] = {
        "output on",
        "inhibit",
        "sense voltage too low",
        "sense voltage too high",
        "terminal voltage too high",
        "current too high",
        "temperature too high",
        "power too high",
        "reserved status bit",
        "timeout",
        "current limited",
        "ramping up",
        "ramping down",
    };
    QStringList list;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(status & (1u << bit)))
            continue;
        list << (bit < static_cast<int>(std::size(words)) ? QLatin1String(words[bit])
                                                          : QStringLiteral("unknown bit %1").arg(bit));
    }
    return list;
}

namespace
{

// The columns of both formats, in order.
const char* const crateColumns[] = {
    "time",      "crate", "kind",   "item",  "state",     "sense_voltage_V", "terminal_voltage_V",
    "current_A", "on",    "status", "flags", "speed_rpm", "temperature_C"};

} // namespace

// The column names joined with commas. crateColumns, the CSV list in crateRecordLine and the JSON
// values array must keep the same order and count.
QByteArray crateCsvHeader()
{
    QByteArray header;
    for (const char* column : crateColumns)
        header += (header.isEmpty() ? "" : ",") + QByteArray(column);
    return header + '\n';
}

// on comes from status bit 0, and flags from all set bits. Both are an empty field in CSV, or null
// in JSON, when the record has no status.
QByteArray crateRecordLine(CrateRecordFormat format, const CrateRecord& r)
{
    std::optional<int> on;
    if (r.status)
        on = static_cast<int>(*r.status & 1);
    const QStringList flags = r.status ? crateStatusFlagWords(*r.status) : QStringList();
    QString line;
    if (format == CrateRecordFormat::Csv) {
        // In CSV the flags are joined with "; " so they stay one field. The crate, state and flags
        // fields pass through csvField.
        line = QStringList{crateIsoTime(r.time),
                           csvField(r.crate),
                           QLatin1String(kindWord(r.kind)),
                           r.item,
                           csvField(r.state),
                           optionalText(r.senseVoltage),
                           optionalText(r.terminalVoltage),
                           optionalText(r.current),
                           optionalText(on),
                           optionalText(r.status),
                           csvField(flags.join(QLatin1String("; "))),
                           optionalText(r.speed),
                           optionalText(r.temperature)}
                   .join(QLatin1Char(','));
    } else {
        // Every key in every line, null where the CSV column is empty.
        QString flagList = QStringLiteral("null");
        // A record with status 0 gets an empty array [], and one with no status gets null.
        if (r.status) {
            QStringList quoted;
            for (const QString& word : flags)
                quoted << jsonString(word);
            flagList = QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        const QString values[] = {jsonString(crateIsoTime(r.time)),
                                  jsonString(r.crate),
                                  jsonString(QLatin1String(kindWord(r.kind))),
                                  jsonString(r.item),
                                  jsonString(r.state),
                                  optionalJson(r.senseVoltage),
                                  optionalJson(r.terminalVoltage),
                                  optionalJson(r.current),
                                  optionalJson(on),
                                  optionalJson(r.status),
                                  flagList,
                                  optionalJson(r.speed),
                                  optionalJson(r.temperature)};
        QStringList pairs;
        // Pairs each name with the value at the same index, so values must hold exactly as many
        // entries as crateColumns.
        for (size_t i = 0; i < std::size(crateColumns); ++i)
            pairs << QLatin1Char('"') + QLatin1String(crateColumns[i]) + QStringLiteral("\":") + values[i];
        line = QLatin1Char('{') + pairs.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // UTF-8, ending with a newline per record.
    return line.toUtf8() + '\n';
}

// The histogram buckets are cumulative: a round of 0.3 s counts in every bucket from 0.5 upward,
// eight of the eleven. The bool overran adds 0 or 1.
void CrateMonitorFigures::roundEnded(std::chrono::nanoseconds took, bool overran)
{
    const double seconds = std::chrono::duration<double>(took).count();
    ++rounds;
    overruns += overran;
    roundSeconds += seconds;
    for (size_t i = 0; i < roundBuckets.size(); ++i)
        bucketCounts[i] += seconds <= roundBuckets[i];
}

// Samples are gathered per family and written after all records, so each family's lines sit under
// its single HELP and TYPE header, in the order of the table, however the records interleave. A
// family with no samples still gets its header. When up is false, only zax_up, zax_info and the
// monitor's own figures carry values.
QByteArray crateMetricsText(const QString& crate, const QString& description, const std::vector<CrateRecord>& round,
                            bool up, const CrateMonitorFigures& figures)
{
    struct Family {
        const char* name;
        const char* type;
        const char* help;
    };
    const Family order[] = {
        {"zax_up", "gauge",
         "1 when the crate answered the last round, 0 when it did not (its values are then left out)"},
        {"zax_info", "gauge", "the crate's description of itself, sysDescr.0 (always 1)"},
        {"zax_output_voltage_volts", "gauge",
         "voltage of an output at its sense lines (kind=sense) or its terminals (kind=terminal)"},
        {"zax_output_current_amperes", "gauge", "current of an output"},
        {"zax_output_on", "gauge", "1 when the output is switched on"},
        {"zax_output_status", "gauge",
         "status bits of an output (0 on, 1 inhibit, 2-7 and 9 latched failures, 10 current limited, 11 ramping up, "
         "12 ramping down)"},
        {"zax_output_failed", "gauge", "1 while a failure of the output's supervision is latched"},
        {"zax_output_current_limited", "gauge", "1 while the output limits its current"},
        {"zax_output_voltage_set_volts", "gauge", "voltage the output is set to"},
        {"zax_output_voltage_limit_volts", "gauge",
         "sense voltage limits of the output's supervision (limit=min or limit=max)"},
        {"zax_fan_speed_rpm", "gauge", "speed of a fan"},
        {"zax_fan_nominal_speed_rpm", "gauge", "speed the fans are set to"},
        {"zax_sensor_temperature_celsius", "gauge", "temperature of a sensor"},
        {"zax_sensor_temperature_threshold_celsius", "gauge",
         "temperature thresholds of a sensor (level=warning, alarm or failure)"},
    };
    QMap<QString, QString> samples;
    const QString crateLabel = QStringLiteral("crate=\"%1\"").arg(labelValue(crate));
    auto sample = [&](const char* family, const QString& labels, const QString& value) {
        samples[QLatin1String(family)] += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(family), labels, value);
    };
    sample("zax_up", crateLabel, up ? QStringLiteral("1") : QStringLiteral("0"));
    if (!description.isEmpty())
        sample("zax_info", crateLabel + QStringLiteral(",description=\"%1\"").arg(labelValue(description)),
               QStringLiteral("1"));
    bool nominalDone = false;
    if (up) {
        for (const CrateRecord& r : round) {
            // Records that are not ok carry no values and are skipped.
            if (!r.ok())
                continue;
            switch (r.kind) {
            case CrateRecord::Output: {
                const QString labels = crateLabel + QStringLiteral(",output=\"%1\"").arg(r.item);
                if (r.senseVoltage)
                    sample("zax_output_voltage_volts", labels + QStringLiteral(",kind=\"sense\""),
                           floatText(*r.senseVoltage));
                if (r.terminalVoltage)
                    sample("zax_output_voltage_volts", labels + QStringLiteral(",kind=\"terminal\""),
                           floatText(*r.terminalVoltage));
                if (r.current)
                    sample("zax_output_current_amperes", labels, floatText(*r.current));
                if (r.status) {
                    sample("zax_output_on", labels, QString::number(*r.status & 1));
                    sample("zax_output_status", labels, QString::number(*r.status));
                    // 0x2FC covers bits 2 to 7 and bit 9, the latched failures named in the status
                    // help. Bit 10 is tested on its own in the next sample.
                    sample("zax_output_failed", labels, QString::number((*r.status & 0x2FCu) ? 1 : 0));
                    sample("zax_output_current_limited", labels, QString::number((*r.status >> 10) & 1));
                }
                if (r.voltageSet)
                    sample("zax_output_voltage_set_volts", labels, floatText(*r.voltageSet));
                if (r.minSenseVoltage)
                    sample("zax_output_voltage_limit_volts", labels + QStringLiteral(",limit=\"min\""),
                           floatText(*r.minSenseVoltage));
                if (r.maxSenseVoltage)
                    sample("zax_output_voltage_limit_volts", labels + QStringLiteral(",limit=\"max\""),
                           floatText(*r.maxSenseVoltage));
                break;
            }
            // An ok fan record always carries speed, because readRound sets it whenever the state
            // is "ok". The nominal speed is written once, from the first ok fan that has it.
            case CrateRecord::Fan:
                sample("zax_fan_speed_rpm", crateLabel + QStringLiteral(",fan=\"%1\"").arg(r.item),
                       QString::number(*r.speed));
                if (r.nominalSpeed && !nominalDone) {
                    nominalDone = true;
                    sample("zax_fan_nominal_speed_rpm", crateLabel, QString::number(*r.nominalSpeed));
                }
                break;
            case CrateRecord::Sensor: {
                const QString labels = crateLabel + QStringLiteral(",sensor=\"%1\"").arg(r.item);
                // An ok sensor record always has a temperature: the -128 case moves the state away
                // from "ok".
                sample("zax_sensor_temperature_celsius", labels, QString::number(*r.temperature));
                const std::pair<const char*, std::optional<int>> thresholds[] = {
                    {"warning", r.warningThreshold}, {"alarm", r.alarmThreshold}, {"failure", r.failureThreshold}};
                for (const auto& [level, value] : thresholds)
                    if (value)
                        sample("zax_sensor_temperature_threshold_celsius",
                               labels + QStringLiteral(",level=\"%1\"").arg(QLatin1String(level)),
                               QString::number(*value));
                break;
            }
            }
        }
    }
    QString text;
    for (const Family& f : order)
        text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                    .arg(QLatin1String(f.name), QLatin1String(f.help), QLatin1String(f.type)) +
                samples.value(QLatin1String(f.name));
    // The monitoring itself.
    auto counter = [&](const char* name, const char* help, const QString& labels, quint64 value) {
        // The value goes through its own arg() call so that the quint64 overload formats it.
        text += QStringLiteral("# HELP %1 %2\n# TYPE %1 counter\n%1{%3} %4\n")
                    .arg(QLatin1String(name), QLatin1String(help), labels)
                    .arg(value);
    };
    counter("zax_poll_rounds_total", "rounds read since the start", crateLabel, figures.rounds);
    counter("zax_poll_rounds_overrun_total", "rounds that took longer than the interval", crateLabel, figures.overruns);
    text += QStringLiteral("# HELP zax_poll_round_duration_seconds time a round took\n"
                           "# TYPE zax_poll_round_duration_seconds histogram\n");
    for (size_t i = 0; i < figures.roundBuckets.size(); ++i)
        text += QStringLiteral("zax_poll_round_duration_seconds_bucket{%1,le=\"%2\"} %3\n")
                    .arg(crateLabel, QString::number(figures.roundBuckets[i]))
                    .arg(figures.bucketCounts[i]);
    // %2 appears twice because the +Inf bucket and the count both equal rounds. The sum uses 17
    // significant digits, which is enough to read back the same double.
    text += QStringLiteral("zax_poll_round_duration_seconds_bucket{%1,le=\"+Inf\"} %2\n"
                           "zax_poll_round_duration_seconds_sum{%1} %3\n"
                           "zax_poll_round_duration_seconds_count{%1} %2\n")
                .arg(crateLabel)
                .arg(figures.rounds)
                .arg(QString::number(figures.roundSeconds, 'g', 17));
    text += QStringLiteral("# HELP zax_requests_failed_total requests to the crate that failed: timed out "
                           "(kind=timeout) or values the crate refused (kind=refused)\n"
                           "# TYPE zax_requests_failed_total counter\n"
                           "zax_requests_failed_total{%1,kind=\"timeout\"} %2\n"
                           "zax_requests_failed_total{%1,kind=\"refused\"} %3\n")
                .arg(crateLabel)
                .arg(figures.timeouts)
                .arg(figures.errorReplies);
    return text.toUtf8();
}
