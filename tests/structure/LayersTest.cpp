// Keeps the folders on their floors: a folder includes only from its own floor and the floors
// below it, core files never include window code, and in a folder that holds both, a file's name
// says which side it is on. The windows of both programs meet through typed connections that these
// rules can see: no signal, slot or method named by a string, and no connection to a class of a
// floor above. The rules read the sources and the CMake lists as they are on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const fs::path sourceRoot = SOURCE_ROOT;
const fs::path qtCoreIncludes = QTCORE_INCLUDE_DIR;
// Written by CMake at generate time: each core and window target with the sources it builds.
const fs::path targetSourcesList = TARGET_SOURCES_LIST;

struct Program {
    std::string root;                           // folder under the source root
    std::map<std::string, int> floors;          // subfolder -> floor
    std::string coreTarget, uiTarget;           // the CMake targets of the two sides
    bool coreMayUseQtCore;                      // zax_core links QtCore; telo_core no Qt at all
    std::map<std::string, std::string> outside; // include prefix -> folder (under the root) allowed to use it
};

const std::vector<Program>& programs()
{
    static const std::vector<Program> all = {
        {"telocontrol",
         {{"base", 0},
          {"usbxpress", 1},
          {"link", 2},
          {"channels", 3},
          {"dialogs", 4},
          {"psconfig", 4},
          {"bootload", 4},
          {"tmsflash", 4},
          {"display", 4},
          {"shell", 5},
          {"cli", 6}},
         "telo_core",
         "telo_ui",
         false,
         // The device layer's in-process backend is the simulated supply.
         {{"supply", "usbxpress"}}},
        {"zaxcontrol", {{"base", 0}, {"snmpcache", 1}, {"crategui", 2}, {"cli", 3}}, "zax_core", "zax_ui", true, {}},
    };
    return all;
}

struct Include {
    fs::path file;
    int line;
    std::string target; // as written between the quotes or brackets
    bool quoted;
};

std::vector<Include> includesOf(const fs::path& file)
{
    static const std::regex pattern(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> found;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::smatch m;
        if (std::regex_search(text, m, pattern))
            found.push_back({file, line, m[2].str(), m[1].str() == "\""});
    }
    return found;
}

bool isSource(const fs::path& p)
{
    const auto ext = p.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc";
}

std::vector<fs::path> sourcesUnder(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && isSource(e.path()))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string where(const Include& inc)
{
    return fs::relative(inc.file, sourceRoot).string() + ":" + std::to_string(inc.line) + ": #include " +
           (inc.quoted ? "\"" + inc.target + "\"" : "<" + inc.target + ">");
}

// Which target each source of a folder goes into, from `target_sources(NAME ...)` in its CMakeLists.txt.
std::map<std::string, std::string> targetsOfFolder(const fs::path& dir)
{
    std::map<std::string, std::string> byFile;
    std::ifstream in(dir / "CMakeLists.txt");
    if (!in)
        return byFile;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    static const std::regex block(R"(target_sources\s*\(\s*([A-Za-z0-9_]+)([^)]*)\))");
    static const std::regex file(R"(([A-Za-z0-9_./-]+)\.(cpp|h|ui))");
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
        const std::string target = (*it)[1].str();
        const std::string body = (*it)[2].str();
        for (std::sregex_iterator f(body.begin(), body.end(), file); f != end; ++f)
            byFile[fs::path((*f)[0].str()).filename().string()] = target;
    }
    return byFile;
}

// A window-side file name: a window, dialog, view, box or widget, or a Qt adapter.
bool namedAsWindowCode(const std::string& stem)
{
    static const std::regex pattern(R"(^(Qt.*|.*(Window|Dialog|View|Box|Widget))$)");
    return std::regex_match(stem, pattern);
}

struct FileSide {
    std::string folder; // subfolder of the program
    std::optional<std::string> target;
};

class Layers : public ::testing::Test
{
protected:
    std::vector<std::string> faults;
    void fault(const std::string& text) { faults.push_back(text); }
    void report()
    {
        std::string all;
        for (const auto& f : faults)
            all += f + "\n";
        EXPECT_TRUE(faults.empty()) << all;
    }
};

// The folder a quoted include points to; nullopt for a system or library header.
std::optional<std::string> includedFolder(const Include& inc, const std::string& ownFolder)
{
    if (!inc.quoted)
        return std::nullopt;
    const auto slash = inc.target.find('/');
    if (slash == std::string::npos)
        return ownFolder; // beside the including file
    return inc.target.substr(0, slash);
}

bool isWidgetHeader(const Program& program, const Include& inc, const std::map<std::string, std::string>& uiFiles)
{
    const std::string name = fs::path(inc.target).filename().string();
    if (name.rfind("ui_", 0) == 0)
        return true; // a generated form
    if (inc.quoted)
        return uiFiles.count(inc.target) != 0;
    if (inc.target.rfind("QtWidgets/", 0) == 0 || inc.target.rfind("QtGui/", 0) == 0)
        return true;
    if (inc.target.empty() || inc.target[0] != 'Q' || inc.target.find('.') != std::string::npos)
        return false;
    // A Qt class header such as <QWidget>: the core of a program that may use QtCore takes only
    // QtCore's headers; the other core takes no Qt header at all.
    if (!program.coreMayUseQtCore)
        return true;
    return !fs::exists(qtCoreIncludes / inc.target);
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The code of a source text without its comments, and with `blankStrings` without what the
// string and character literals hold (their quotes stay); line breaks stay, so that line numbers
// hold.
std::string withoutComments(const std::string& text, bool blankStrings = false)
{
    std::string code;
    code.reserve(text.size());
    enum { Code, Line, Block, String, Char } state = Code;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/') {
                state = Line;
                ++i;
                continue;
            }
            if (c == '/' && next == '*') {
                state = Block;
                ++i;
                continue;
            }
            if (c == '"')
                state = String;
            else if (c == '\'')
                state = Char;
            code += c;
            break;
        case Line:
            if (c == '\n') {
                state = Code;
                code += c;
            }
            break;
        case Block:
            if (c == '*' && next == '/') {
                state = Code;
                ++i;
            } else if (c == '\n') {
                code += c;
            }
            break;
        case String:
        case Char:
            if (c == '\\' && i + 1 < text.size()) {
                code += blankStrings ? "  " : text.substr(i, 2);
                ++i;
            } else if ((state == String && c == '"') || (state == Char && c == '\'')) {
                state = Code;
                code += c;
            } else {
                code += blankStrings && c != '\n' ? ' ' : c;
            }
            break;
        }
    }
    return code;
}

int lineAt(const std::string& code, size_t position)
{
    return 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

struct Found {
    int line;
    std::string text;
};

// Connections by name: Qt's SIGNAL() and SLOT() macros and a method called by its name in a
// string (QMetaObject::invokeMethod(object, "name", ...)). Neither an include nor the compiler
// sees what they reach.
std::vector<Found> stringConnections(const std::string& text)
{
    // The macros outside string literals; the method's name in one.
    const std::string code = withoutComments(text);
    const std::string blank = withoutComments(text, true);
    static const std::regex macro(R"(\b(SIGNAL|SLOT)\s*\()");
    static const std::regex byName(R"(\binvokeMethod\s*\([^;"]*?,\s*"[^"]*")");
    std::vector<std::pair<size_t, std::string>> at;
    for (std::sregex_iterator it(blank.begin(), blank.end(), macro), end; it != end; ++it)
        at.emplace_back(static_cast<size_t>(it->position()), it->str());
    for (std::sregex_iterator it(code.begin(), code.end(), byName), end; it != end; ++it)
        at.emplace_back(static_cast<size_t>(it->position()), it->str());
    std::sort(at.begin(), at.end());
    std::vector<Found> found;
    for (const auto& [position, what] : at)
        found.push_back({lineAt(code, position), what});
    return found;
}

// The classes whose members a connection names (`&Class::member` between the parentheses of a
// connect() or disconnect() call).
std::vector<Found> connectedClasses(const std::string& text)
{
    const std::string code = withoutComments(text, true);
    static const std::regex call(R"(\b(connect|disconnect)\s*\()");
    static const std::regex member(R"(&\s*([A-Za-z_]\w*)\s*::\s*[A-Za-z_]\w*)");
    std::vector<Found> found;
    for (std::sregex_iterator it(code.begin(), code.end(), call), end; it != end; ++it) {
        // The call's arguments, up to the parenthesis that closes it.
        const size_t open = static_cast<size_t>(it->position() + it->length()) - 1;
        size_t close = open;
        for (int depth = 0; close < code.size(); ++close) {
            depth += code[close] == '(' ? 1 : code[close] == ')' ? -1 : 0;
            if (depth == 0)
                break;
        }
        const std::string arguments = code.substr(open, close - open);
        for (std::sregex_iterator m(arguments.begin(), arguments.end(), member); m != end; ++m)
            found.push_back({lineAt(code, open + static_cast<size_t>(m->position())), (*m)[1].str()});
    }
    return found;
}

// The folder whose header defines each class of the program (forward declarations aside).
std::map<std::string, std::string> classFolders(const Program& program)
{
    static const std::regex definition(R"((^|\n)\s*class\s+([A-Za-z_]\w*)\s*(final\s*)?(:[^;{]*)?\{)");
    std::map<std::string, std::string> folders;
    for (const auto& [folder, floor] : program.floors)
        for (const auto& file : sourcesUnder(sourceRoot / program.root / folder)) {
            if (file.extension() != ".h")
                continue;
            const std::string code = withoutComments(readText(file));
            for (std::sregex_iterator it(code.begin(), code.end(), definition), end; it != end; ++it)
                folders[(*it)[2].str()] = folder;
        }
    return folders;
}

} // namespace

TEST(ConnectionScan, SeesConnectionsByNameAndTheClassesOfTypedOnes)
{
    const struct {
        const char* code;
        std::vector<std::string> byName;  // what stringConnections finds
        std::vector<std::string> classes; // what connectedClasses finds
    } cases[] = {
        {"QObject::connect(w, SIGNAL(refreshed()), d, SLOT(refresh()), Qt::QueuedConnection);",
         {"SIGNAL(", "SLOT("},
         {}},
        {"QMetaObject::invokeMethod(current, \"followSelection\", Qt::QueuedConnection);",
         {"invokeMethod(current, \"followSelection\""},
         {}},
        {"QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);", {}, {}},
        {"connect(&notices, &QtWindowNotices::refreshed, this, &OutputConfigDialog::refresh);",
         {},
         {"QtWindowNotices", "OutputConfigDialog"}},
        {"connect(\n  mainWindow, &MainWindow::selectionChanged, this,\n  [this](int) { f(\"text\"); });",
         {},
         {"MainWindow"}},
        {"// connect(w, SIGNAL(refreshed()), d, SLOT(refresh()));\n/* SLOT( */ auto t = \"SIGNAL(x)\";", {}, {}},
        {"auto f = &MainWindow::pollTick; connect(a, &B::c, d, [] {});", {}, {"B"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> byName, classes;
        for (const Found& f : stringConnections(c.code))
            byName.push_back(f.text);
        for (const Found& f : connectedClasses(c.code))
            classes.push_back(f.text);
        EXPECT_EQ(byName, c.byName) << c.code;
        EXPECT_EQ(classes, c.classes) << c.code;
    }
    EXPECT_EQ(connectedClasses("x; // (\n\nconnect(a, \")\",\n &Foo::bar, b, c);").at(0).line, 4);
}

TEST_F(Layers, WindowsMeetThroughTypedConnections)
{
    // Both programs. ZAXcontrol finds its widgets by object name (the form's names are what binds
    // a widget to its crate object), but connects them to the objects by type like everything else.
    for (const Program& program : programs()) {
        const auto folders = classFolders(program);
        if (program.root == "telocontrol") {
            ASSERT_EQ(folders.count("QtWindowNotices"), 1u) << "the notices between the windows are no longer found";
        }
        for (const auto& [folder, floor] : program.floors) {
            for (const auto& file : sourcesUnder(sourceRoot / program.root / folder)) {
                const std::string text = readText(file);
                const std::string at = fs::relative(file, sourceRoot).string() + ":";
                for (const Found& f : stringConnections(text))
                    fault(at + std::to_string(f.line) + ": " + f.text +
                          " -- a connection by name; connect to a typed signal and slot" +
                          (program.root == "telocontrol"
                               ? " (dialogs/QtWindowNotices.h for what the windows tell each other)"
                               : ""));
                for (const Found& f : connectedClasses(text)) {
                    const auto classFolder = folders.find(f.text);
                    if (classFolder == folders.end())
                        continue; // a Qt or library class
                    const int classFloor = program.floors.at(classFolder->second);
                    if (classFloor > floor)
                        fault(at + std::to_string(f.line) + ": &" + f.text + ":: -- " + folder + " (floor " +
                              std::to_string(floor) + ") connects to a class of " + classFolder->second + " (floor " +
                              std::to_string(classFloor) +
                              "); a notice goes down through an object on its listeners' floor");
                }
            }
        }
    }
    report();
}

TEST_F(Layers, IncludesPointOnlyToTheSameFloorOrBelow)
{
    for (const auto& program : programs()) {
        const fs::path root = sourceRoot / program.root;
        for (const auto& [folder, floor] : program.floors) {
            for (const auto& file : sourcesUnder(root / folder)) {
                for (const auto& inc : includesOf(file)) {
                    const auto target = includedFolder(inc, folder);
                    if (!target)
                        continue;
                    if (const auto out = program.outside.find(*target); out != program.outside.end()) {
                        if (out->second != folder)
                            fault(where(inc) + " -- only " + program.root + "/" + out->second + " may use " + *target +
                                  "/");
                        continue;
                    }
                    const auto to = program.floors.find(*target);
                    if (to == program.floors.end()) {
                        if (fs::path(inc.target).filename().string().rfind("ui_", 0) != 0)
                            fault(where(inc) + " -- " + *target + "/ is no folder of " + program.root);
                        continue;
                    }
                    if (to->second > floor)
                        fault(where(inc) + " -- " + folder + " (floor " + std::to_string(floor) + ") includes from " +
                              *target + " (floor " + std::to_string(to->second) + ")");
                }
            }
        }
        // A folder that is on no floor is a folder nobody placed yet.
        for (const auto& e : fs::directory_iterator(root)) {
            if (!e.is_directory())
                continue;
            const auto name = e.path().filename().string();
            if (!program.floors.count(name) && !sourcesUnder(e.path()).empty())
                fault(program.root + "/" + name + "/ holds sources but is on no floor");
        }
    }
    report();
}

TEST_F(Layers, CoreFilesIncludeNoWindowCode)
{
    for (const auto& program : programs()) {
        const fs::path root = sourceRoot / program.root;
        // Every window-side file of the program, as "folder/File.h".
        std::map<std::string, std::string> uiFiles;
        std::map<fs::path, FileSide> sides;
        for (const auto& [folder, floor] : program.floors) {
            const auto targets = targetsOfFolder(root / folder);
            for (const auto& file : sourcesUnder(root / folder)) {
                FileSide side{folder, std::nullopt};
                // A header goes with its source file; a header alone with the folder's only side.
                auto stem = file.stem().string();
                for (const auto& ext : {".cpp", ".h"})
                    if (auto t = targets.find(stem + ext); t != targets.end())
                        side.target = t->second;
                sides[file] = side;
                if (side.target == program.uiTarget)
                    uiFiles[folder + "/" + file.filename().string()] = folder;
            }
        }
        for (const auto& [file, side] : sides) {
            if (side.target != program.coreTarget)
                continue;
            for (const auto& inc : includesOf(file))
                if (isWidgetHeader(program, inc, uiFiles))
                    fault(where(inc) + " -- a core file (" + program.coreTarget + ") includes window code");
        }
    }
    report();
}

// The rules above learn a file's side from `target_sources(NAME ...)` lists alone. A list written
// another way (a variable, add_library, a generator expression) would leave its files without a
// side, and the rules would pass without examining them: every source the build puts into a core
// or window target must have been given that target by the reading.
TEST_F(Layers, EverySourceOfTheCoreAndWindowTargetsHasItsSide)
{
    std::ifstream in(targetSourcesList);
    ASSERT_TRUE(in) << targetSourcesList;
    std::map<std::string, std::vector<fs::path>> built; // target -> its .cpp/.h files under a program
    for (std::string line; std::getline(in, line);) {
        std::stringstream fields(line);
        std::string target, item;
        std::getline(fields, target, ';');
        auto& files = built[target];
        while (std::getline(fields, item, ';')) {
            fs::path file(item);
            if (file.is_relative())
                continue; // generated in the build tree (moc, forms)
            const std::string ext = file.extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            const std::string relative = fs::relative(file, sourceRoot).generic_string();
            if (relative.rfind("telocontrol/", 0) == 0 || relative.rfind("zaxcontrol/", 0) == 0)
                files.push_back(file);
        }
    }
    for (const auto& program : programs()) {
        for (const std::string& target : {program.coreTarget, program.uiTarget}) {
            const auto& files = built[target];
            EXPECT_GE(files.size(), 5u) << target << ": the build's list of its sources was not read";
            for (const fs::path& file : files) {
                const fs::path relative = fs::relative(file, sourceRoot / program.root);
                const std::string folder = relative.begin()->string();
                if (!program.floors.count(folder)) {
                    fault(program.root + "/" + relative.generic_string() + " -- built into " + target +
                          " but in no folder on a floor");
                    continue;
                }
                const auto targets = targetsOfFolder(sourceRoot / program.root / folder);
                const auto side = targets.find(file.filename().string());
                if (side == targets.end())
                    fault(program.root + "/" + relative.generic_string() + " -- built into " + target +
                          ", but no target_sources(" + target + " ...) list in " + folder +
                          "/CMakeLists.txt names it; the layer rules would not examine it");
                else if (side->second != target)
                    fault(program.root + "/" + relative.generic_string() + " -- built into " + target + ", read as " +
                          side->second);
            }
        }
    }
    report();
}

TEST_F(Layers, FileNamesTellCoreFromWindowCode)
{
    for (const auto& program : programs()) {
        const fs::path root = sourceRoot / program.root;
        for (const auto& [folder, floor] : program.floors) {
            const auto targets = targetsOfFolder(root / folder);
            std::set<std::string> sidesHere;
            for (const auto& [file, target] : targets)
                sidesHere.insert(target);
            if (!sidesHere.count(program.coreTarget) || !sidesHere.count(program.uiTarget))
                continue; // a folder of one side only
            for (const auto& [file, target] : targets) {
                const auto stem = fs::path(file).stem().string();
                const bool windowName = namedAsWindowCode(stem);
                if (target == program.uiTarget && !windowName)
                    fault(program.root + "/" + folder + "/" + file +
                          " -- window code in a mixed folder is named ...Window, ...Dialog, ...View, ...Box, "
                          "...Widget or Qt...");
                if (target == program.coreTarget && windowName)
                    fault(program.root + "/" + folder + "/" + file + " -- core code named like window code");
            }
        }
    }
    report();
}

TEST_F(Layers, SimulatorsUseOnlyTheirOwnCode)
{
    // The simulators decode with their own code, so a misreading on one side shows as a failing
    // test instead of cancelling out: they include nothing of the programs.
    const std::set<std::string> ownFolders = {"supply", "crate"};
    for (const auto& file : sourcesUnder(sourceRoot / "sim")) {
        for (const auto& inc : includesOf(file)) {
            if (!inc.quoted)
                continue;
            const auto slash = inc.target.find('/');
            if (slash == std::string::npos)
                continue;
            if (!ownFolders.count(inc.target.substr(0, slash)))
                fault(where(inc) + " -- the simulators include only their own sources");
        }
    }
    report();
}

TEST_F(Layers, PythonModulesFaceOnlyTheirOwnCore)
{
    // Each Python module is a face over its own program's core, beside the command-line tool:
    // it includes core files of that program only, never the tool's (the top floor) nor window
    // code, and nothing of the other program.
    for (const auto& program : programs()) {
        const fs::path root = sourceRoot / program.root;
        std::set<std::string> windowFiles;
        for (const auto& [folder, floor] : program.floors) {
            const auto targets = targetsOfFolder(root / folder);
            for (const auto& [file, target] : targets)
                if (target == program.uiTarget)
                    windowFiles.insert(folder + "/" + fs::path(file).stem().string());
        }
        const auto sources = sourcesUnder(sourceRoot / "python" / program.root);
        EXPECT_FALSE(sources.empty()) << "python/" << program.root << " holds no sources";
        for (const auto& file : sources) {
            for (const auto& inc : includesOf(file)) {
                if (!inc.quoted) {
                    if (isWidgetHeader(program, inc, {}))
                        fault(where(inc) + " -- the Python module includes window code");
                    continue;
                }
                const auto slash = inc.target.find('/');
                const std::string folder = slash == std::string::npos ? "" : inc.target.substr(0, slash);
                if (!program.floors.count(folder) || !fs::exists(root / inc.target))
                    fault(where(inc) + " -- not a file of " + program.root);
                else if (folder == "cli")
                    fault(where(inc) + " -- the command-line tool is the top floor: move what the module needs "
                                       "down into the core");
                else if (windowFiles.count(folder + "/" + fs::path(inc.target).stem().string()))
                    fault(where(inc) + " -- the Python module includes window code");
            }
        }
    }
    report();
}
