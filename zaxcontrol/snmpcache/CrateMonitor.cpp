#include "snmpcache/CrateMonitor.h"

#include <QMap>

#include <charconv>
#include <ctime>

namespace
{

// The crate's measurements are single floats: the shortest text that reads back as that float.
QString floatText(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<float>(value));
    return error == std::errc() ? QString::fromLatin1(text, static_cast<int>(end - text)) : QStringLiteral("NaN");
}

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

template <typename T> QString optionalText(const std::optional<T>& value)
{
    if (!value)
        return QString();
    if constexpr (std::is_floating_point_v<T>)
        return floatText(*value);
    else
        return QString::number(*value);
}

template <typename T> QString optionalJson(const std::optional<T>& value)
{
    return value ? optionalText(value) : QStringLiteral("null");
}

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

CrateMonitor::CrateMonitor(DeviceData& crate, const QString& address, int maxVars)
    : crate(crate), address(address), maxVars(std::clamp(maxVars, 1, static_cast<int>(maxPendingObjects)))
{
}

CrateMonitor::~CrateMonitor()
{
    for (const QMetaObject::Connection& connection : connections)
        QObject::disconnect(connection);
    for (DeviceCacheObject* object : made) {
        crate.measurementList.removeAll(object);
        crate.configurationList.removeAll(object);
        crate.staticList.removeAll(object);
        delete object;
    }
}

void CrateMonitor::watch(DeviceCacheObject* object)
{
    connections.push_back(QObject::connect(object, &DeviceCacheObject::requestEnded, object,
                                           [this, object](CACHE_DATA_STATE state) { outcome[object] = state; }));
}

bool CrateMonitor::prepare(QString& error)
{
    // Objects the crate's own registration does not know are made here, owned by the crate.
    auto own = [this](DeviceCacheObject* object, const QString& name) -> DeviceCacheObject* {
        object->setParent(&crate);
        made.push_back(object);
        if (!object->init(&crate, MEASUREMENT_DATA, "%s", name.toLocal8Bit().constData()))
            return nullptr;
        watch(object);
        return object;
    };
    auto known = [this](DeviceCacheObject& object, const QString& name) -> DeviceCacheObject* {
        if (!object.init(&crate, MEASUREMENT_DATA, "%s", name.toLocal8Bit().constData()))
            return nullptr;
        watch(&object);
        return &object;
    };

    // How many outputs and sensors the crate has; at most what the program holds of each.
    DeviceCacheObject* outputNumber = own(new IntegerData, QStringLiteral("outputNumber.0"));
    DeviceCacheObject* sensorNumber = own(new IntegerData, QStringLiteral("sensorNumber.0"));
    int outputCount = crate.output.count();
    int sensorCount = crate.sensor.count();
    QList<DeviceCacheObject*> counts;
    for (DeviceCacheObject* n : {outputNumber, sensorNumber})
        if (n)
            counts << n;
    if (known(crate.fan.fanNumberOfFans, QStringLiteral("fanNumberOfFans.0")))
        counts << &crate.fan.fanNumberOfFans;
    if (!counts.isEmpty() && !read(counts)) {
        error = QStringLiteral("%1 does not answer").arg(address);
        return false;
    }
    if (outputNumber && outcome.value(outputNumber) == CACHE_VALID)
        outputCount = std::clamp(outputNumber->value().toInt(), 0, outputCount);
    if (sensorNumber && outcome.value(sensorNumber) == CACHE_VALID)
        sensorCount = std::clamp(sensorNumber->value().toInt(), 0, sensorCount);
    if (outcome.value(&crate.fan.fanNumberOfFans) == CACHE_VALID)
        lastFans = std::clamp(crate.fan.fanNumberOfFans.value().toInt(), 0, crate.fan.count());

    for (int n = 0; n < outputCount; ++n) {
        Output o;
        o.sense = known(crate.output.outputMeasurementSenseVoltage[n],
                        QStringLiteral("outputMeasurementSenseVoltage.u%1").arg(n));
        o.status = known(crate.output.outputStatus[n], QStringLiteral("outputStatus.u%1").arg(n));
        // The terminal voltage and the current are read where the crate's MIB has them.
        o.terminal = own(new FloatData, QStringLiteral("outputMeasurementTerminalVoltage.u%1").arg(n));
        o.current = own(new FloatData, QStringLiteral("outputMeasurementCurrent.u%1").arg(n));
        if (!o.sense || !o.status) {
            error = QStringLiteral("the MIB module lacks the output measurement or status of u%1").arg(n);
            return false;
        }
        outputs.push_back(o);
    }
    if (!crate.fan.fanNumberOfFans.oid.length) {
        error = QStringLiteral("the MIB module lacks fanNumberOfFans");
        return false;
    }
    for (int n = 0; n < crate.fan.count(); ++n) {
        if (!known(crate.fan.fanSpeed[n], QStringLiteral("fanSpeed.%1").arg(n + 1))) {
            error = QStringLiteral("the MIB module lacks fanSpeed");
            return false;
        }
    }
    for (int n = 0; n < sensorCount; ++n) {
        DeviceCacheObject* t =
            known(crate.sensor.sensorTemperature[n], QStringLiteral("sensorTemperature.temp%1").arg(n + 1));
        if (!t) {
            error = QStringLiteral("the MIB module lacks sensorTemperature");
            return false;
        }
        sensors.push_back(t);
    }
    return true;
}

bool CrateMonitor::read(const QList<DeviceCacheObject*>& objects)
{
    for (qsizetype at = 0; at < objects.size(); at += maxVars) {
        if (!crate.readObjects(objects.mid(at, maxVars)))
            return false;
    }
    return true;
}

QString CrateMonitor::stateOf(DeviceCacheObject* object) const
{
    return stateText(outcome.value(object, CACHE_NO_DATA));
}

std::vector<CrateRecord> CrateMonitor::readRound(std::chrono::system_clock::time_point time, bool& answered)
{
    outcome.clear();
    // The number of fans first: it says how many speeds follow.
    QList<DeviceCacheObject*> first{&crate.fan.fanNumberOfFans};
    for (const Output& o : outputs)
        for (DeviceCacheObject* object : {o.sense, o.terminal, o.current, o.status})
            if (object)
                first << object;
    for (DeviceCacheObject* t : sensors)
        first << t;
    answered = read(first);
    // Without a number of fans in this round, the last one known holds.
    int fans = lastFans;
    if (answered && outcome.value(&crate.fan.fanNumberOfFans) == CACHE_VALID)
        fans = std::clamp(crate.fan.fanNumberOfFans.value().toInt(), 0, crate.fan.count());
    lastFans = fans;
    QList<DeviceCacheObject*> speeds;
    for (int n = 0; n < fans; ++n)
        speeds << &crate.fan.fanSpeed[n];
    if (answered && !speeds.isEmpty())
        answered = read(speeds);

    std::vector<CrateRecord> records;
    auto record = [&](CrateRecord::Kind kind, const QString& item, DeviceCacheObject* main) {
        CrateRecord r;
        r.time = time;
        r.crate = address;
        r.kind = kind;
        r.item = item;
        r.state = stateOf(main);
        return r;
    };
    for (size_t n = 0; n < outputs.size(); ++n) {
        const Output& o = outputs[n];
        CrateRecord r = record(CrateRecord::Output, QStringLiteral("u%1").arg(n), o.sense);
        if (r.ok() && outcome.value(o.status) != CACHE_VALID)
            r.state = stateOf(o.status);
        if (r.ok()) {
            r.senseVoltage = o.sense->value().toDouble();
            r.status = o.status->value().toUInt();
            if (o.terminal && outcome.value(o.terminal) == CACHE_VALID)
                r.terminalVoltage = o.terminal->value().toDouble();
            if (o.current && outcome.value(o.current) == CACHE_VALID)
                r.current = o.current->value().toDouble();
        }
        records.push_back(r);
    }
    for (int n = 0; n < fans; ++n) {
        CrateRecord r = record(CrateRecord::Fan, QStringLiteral("fan%1").arg(n + 1), &crate.fan.fanSpeed[n]);
        if (r.ok())
            r.speed = crate.fan.fanSpeed[n].value().toInt();
        records.push_back(r);
    }
    for (size_t n = 0; n < sensors.size(); ++n) {
        CrateRecord r = record(CrateRecord::Sensor, QStringLiteral("temp%1").arg(n + 1), sensors[n]);
        if (r.ok()) {
            const int t = sensors[n]->value().toInt();
            // The crate reports an unplugged sensor as -128.
            if (t == -128)
                r.state = QStringLiteral("no sensor");
            else
                r.temperature = t;
        }
        records.push_back(r);
    }
    return records;
}

QString crateIsoTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(ms);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                             utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ms - seconds).count()));
}

QByteArray crateCsvHeader()
{
    return "time,crate,kind,item,state,sense_voltage_V,terminal_voltage_V,current_A,on,status,flags,speed_rpm,"
           "temperature_C\n";
}

QByteArray crateRecordLine(CrateRecordFormat format, const CrateRecord& r)
{
    std::optional<int> on;
    if (r.status)
        on = static_cast<int>(*r.status & 1);
    const QString statusWord = r.status ? QStringLiteral("0x%1").arg(*r.status, 4, 16, QLatin1Char('0')) : QString();
    const QString flags = r.status ? OutputStatusData::statusText(*r.status) : QString();
    QString line;
    if (format == CrateRecordFormat::Csv) {
        line = QStringList{crateIsoTime(r.time),
                           csvField(r.crate),
                           QLatin1String(kindWord(r.kind)),
                           r.item,
                           csvField(r.state),
                           optionalText(r.senseVoltage),
                           optionalText(r.terminalVoltage),
                           optionalText(r.current),
                           optionalText(on),
                           statusWord,
                           csvField(flags),
                           optionalText(r.speed),
                           optionalText(r.temperature)}
                   .join(QLatin1Char(','));
    } else {
        line = QStringLiteral("{\"time\":%1,\"crate\":%2,\"kind\":\"%3\",\"item\":\"%4\",\"state\":%5")
                   .arg(jsonString(crateIsoTime(r.time)), jsonString(r.crate), QLatin1String(kindWord(r.kind)), r.item,
                        jsonString(r.state));
        if (r.ok()) {
            switch (r.kind) {
            case CrateRecord::Output:
                line += QStringLiteral(",\"sense_voltage\":%1,\"terminal_voltage\":%2,\"current\":%3,\"on\":%4,"
                                       "\"status\":%5,\"flags\":%6")
                            .arg(optionalJson(r.senseVoltage), optionalJson(r.terminalVoltage), optionalJson(r.current),
                                 on && *on ? QStringLiteral("true") : QStringLiteral("false"), optionalJson(r.status),
                                 jsonString(flags));
                break;
            case CrateRecord::Fan: line += QStringLiteral(",\"speed\":%1").arg(optionalJson(r.speed)); break;
            case CrateRecord::Sensor:
                line += QStringLiteral(",\"temperature\":%1").arg(optionalJson(r.temperature));
                break;
            }
        }
        line += QLatin1Char('}');
    }
    return line.toUtf8() + '\n';
}

QByteArray crateMetricsText(const QString& crate, const std::vector<CrateRecord>& round, bool up, quint64 rounds)
{
    struct Family {
        const char* help;
        QString samples;
    };
    const QList<QPair<const char*, const char*>> order = {
        {"zax_up", "1 when the crate answered the last round, 0 when it did not (its values are then left out)"},
        {"zax_output_voltage_volts",
         "voltage of an output at its sense lines (kind=sense) or its terminals (kind=terminal)"},
        {"zax_output_current_amperes", "current of an output"},
        {"zax_output_on", "1 when the output is switched on"},
        {"zax_fan_speed_rpm", "speed of a fan"},
        {"zax_sensor_temperature_celsius", "temperature of a sensor"},
    };
    QMap<QString, QString> samples;
    const QString crateLabel = QStringLiteral("crate=\"%1\"").arg(labelValue(crate));
    auto sample = [&](const char* family, const QString& labels, const QString& value) {
        samples[QLatin1String(family)] += QStringLiteral("%1{%2} %3\n").arg(QLatin1String(family), labels, value);
    };
    sample("zax_up", crateLabel, up ? QStringLiteral("1") : QStringLiteral("0"));
    if (up) {
        for (const CrateRecord& r : round) {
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
                if (r.status)
                    sample("zax_output_on", labels, QString::number(*r.status & 1));
                break;
            }
            case CrateRecord::Fan:
                sample("zax_fan_speed_rpm", crateLabel + QStringLiteral(",fan=\"%1\"").arg(r.item.mid(3)),
                       QString::number(*r.speed));
                break;
            case CrateRecord::Sensor:
                sample("zax_sensor_temperature_celsius", crateLabel + QStringLiteral(",sensor=\"%1\"").arg(r.item),
                       QString::number(*r.temperature));
                break;
            }
        }
    }
    QString text;
    for (const auto& [name, help] : order)
        text += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(QLatin1String(name), QLatin1String(help)) +
                samples.value(QLatin1String(name));
    text += QStringLiteral("# HELP zax_poll_rounds_total rounds read since the start\n"
                           "# TYPE zax_poll_rounds_total counter\nzax_poll_rounds_total %1\n")
                .arg(rounds);
    return text.toUtf8();
}
