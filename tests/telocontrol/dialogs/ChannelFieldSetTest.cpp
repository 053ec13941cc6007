// One set of fields, seen from its three users, for every device type that has channel dialogs:
// the fields the two channel dialogs let the operator edit (calibration mode), the fields
// telocontrol-cli's `set` takes (run as a program against the same kind of supply), and the
// attributes a saved configuration file carries (read from the file's text). They must be the
// same, bar what is documented:
// - the file's reference attributes, written and never read back: firmwareVersion,
//   Calibration.serialNumber and Configuration.idModule (the calibration dialog changes the
//   last two by their own rules: a module-id move, a serial number with the module id in it);
// - the whole words `set` also takes, whose parts are fields of their own: User.errorAction,
//   User.flags, Configuration.flags.
// Before, `set` took maxUModule and maxTemperature on a VQZ, whose dialog has no such field and
// whose file neither saves nor restores it.

#include "../cli/ProcessRunner.h"
#include "../gui/GuiTestSupport.h"

#include "channels/ChannelFields.h"
#include "dialogs/CalibrationDialog.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "psconfig/ModuleFileIo.h"
#include "shell/MenuCommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace
{

using Names = std::set<std::string>;

// Controls of the dialogs that change the channel and are no field of the table: the real
// values of the calibration points, and the identity the calibration dialog changes by rules
// of its own.
const std::set<int> calibrationControlsBeyondTheTable = {1054, 1056, 1059, 1061, 1062, 1063, 1069, 1070, 1085};

std::string join(const Names& names)
{
    std::string text;
    for (const auto& n : names)
        text += n + " ";
    return text;
}

bool editable(QWidget* w)
{
    if (!w || !w->isEnabled())
        return false;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return !e->isReadOnly();
    return qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w);
}

// The table's field of a control of a dialog, or null.
const ChannelField* fieldOfControl(FieldDialog dialog, int id)
{
    size_t count = 0;
    const ChannelField* fields = channelFields(count);
    for (size_t i = 0; i < count; ++i)
        if (fields[i].dialog == dialog && fields[i].control == id)
            return &fields[i];
    return nullptr;
}

// The fields whose controls the operator can edit in a dialog; `stray` gets the editable numbered
// controls that are no field.
void editedFields(QWidget* dialog, FieldDialog kind, Names& names, std::set<int>& stray)
{
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        const QString objectName = w->objectName();
        if (!objectName.startsWith("id") || !editable(w))
            continue;
        const int id = objectName.mid(2).toInt();
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) && !qobject_cast<QCheckBox*>(w))
            continue;
        if (const ChannelField* f = fieldOfControl(kind, id))
            names.insert(channelFieldName(*f));
        else
            stray.insert(id);
    }
}

// "Element.Child.attribute" of every attribute below the channel's element in a saved file.
Names fileAttributes(const std::string& text)
{
    Names names;
    static const std::regex tag("<(/?)([A-Za-z0-9]+)([^>]*?)(/?)>");
    static const std::regex attribute("([A-Za-z0-9]+)=\"");
    std::vector<std::string> path;
    for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end; ++it) {
        const bool closing = (*it)[1] == "/";
        const std::string name = (*it)[2];
        if (closing) {
            if (!path.empty())
                path.pop_back();
            continue;
        }
        path.push_back(name);
        const std::string attributes = (*it)[3];
        // Below PsConfig.Output.U<n>: the channel's own attributes and those of its elements.
        if (path.size() >= 3) {
            std::string prefix;
            for (size_t i = 3; i < path.size(); ++i)
                prefix += path[i] + ".";
            for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute); a != end; ++a)
                names.insert(prefix + (*a)[1].str());
        }
        if ((*it)[4] == "/")
            path.pop_back();
    }
    return names;
}

ProcessResult cli(const std::string& devices, std::vector<std::string> args)
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    return process::run(std::move(args), {"TELO_USB=" + devices});
}

// The names `set` takes on this supply: every name it offers, tried with the value `show`
// prints for it (the channel then keeps its value).
Names setFields(const std::string& devices)
{
    const ProcessResult offer = cli(devices, {"set", "0", "noSuchField", "1"});
    const auto colon = offer.err.find("fields:");
    std::istringstream offered(colon == std::string::npos ? "" : offer.err.substr(colon + 7));
    std::map<std::string, std::string> shown;
    std::istringstream show(cli(devices, {"-ac", "show", "0"}).out);
    for (std::string line; std::getline(show, line);) {
        const auto eq = line.find(" = ");
        if (eq != std::string::npos)
            shown[line.substr(0, eq)] = line.substr(eq + 3, line.find(' ', eq + 3) - eq - 3);
    }
    Names taken;
    for (std::string name; offered >> name;) {
        const std::string value = shown.count(name) ? shown[name] : "1";
        const ProcessResult r = cli(devices, {"-ac", "set", "0", name, value});
        if (r.status == 0) {
            const ChannelField* f = findChannelField(name.c_str());
            taken.insert(f ? channelFieldName(*f) : name);
        }
    }
    return taken;
}

} // namespace

class ChannelFieldSetTest : public QObject
{
    Q_OBJECT
private slots:
    void dialogsSetAndFileShareOneSetOfFields_data()
    {
        QTest::addColumn<QString>("supply");
        QTest::newRow("KV740") << "16:0";
        QTest::newRow("VQZ") << "17:0";
        QTest::newRow("CRIX") << "18:0:SIM0001:snmp"; // through its tunnel, which it answers at once
    }
    void dialogsSetAndFileShareOneSetOfFields()
    {
        QFETCH(QString, supply);
        const std::string spec = supply.toStdString();

        // The dialogs, in calibration mode, where they let the operator edit the most.
        Names dialogs;
        std::set<int> stray;
        {
            Session s(spec.c_str(), {"-ac"});
            QVERIFY(s.started);
            QVERIFY(s.window()->selectAndNotify(0));
            s.window()->runCommand(ID_OUTPUT_CONFIGURATION);
            s.window()->runCommand(ID_OUTPUT_CALIBRATION);
            QVERIFY(DLG_MODULE_USER_CONFIG::dialog() && DLG_MODULE_SYSTEM_CONFIG::dialog());
            editedFields(DLG_MODULE_USER_CONFIG::dialog(), FieldDialog::OutputConfiguration, dialogs, stray);
            QVERIFY2(stray.empty(), "output configuration controls that are no field");
            editedFields(DLG_MODULE_SYSTEM_CONFIG::dialog(), FieldDialog::Calibration, dialogs, stray);
            for (int id : stray)
                QVERIFY2(calibrationControlsBeyondTheTable.count(id), qPrintable(QString("control %1").arg(id)));

            // The file, saved from the same supply.
            QTemporaryDir folder;
            const std::string path = folder.filePath("fields.pscfg").toStdString();
            QVERIFY(moduleFileIo.open());
            QVERIFY(moduleFileIo.writeOutputConfiguration(0));
            QVERIFY(moduleFileIo.save(path.c_str()));
            moduleFileIo.close();
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            Names file = fileAttributes(text.str());
            QVERIFY(!file.empty());
            for (const char* reference : {"firmwareVersion", "Calibration.serialNumber", "Configuration.idModule"}) {
                file.erase(reference);
                dialogs.erase(reference);
            }
            QVERIFY2(dialogs == file,
                     qPrintable(QString::fromStdString("dialogs: " + join(dialogs) + "\nfile: " + join(file))));
        }

        Names set = setFields("sim:" + spec);
        for (const char* word : {"User.errorAction", "User.flags", "Configuration.flags"})
            set.erase(word);
        QVERIFY2(dialogs == set,
                 qPrintable(QString::fromStdString("dialogs: " + join(dialogs) + "\nset: " + join(set))));
    }
};

QTEST_MAIN(ChannelFieldSetTest)
#include "ChannelFieldSetTest.moc"
