/*
 * Drives the automation tool from its JSON arguments to the program it starts, on a simulated
 * desktop, and checks both the answer and what the program received. Desk is the shared set-up: a
 * folder tree, a desktop scene and two recorder scripts in place of osascript and shortcuts, which
 * leave their arguments and environment in files. A refused call is told from a run by the absence
 * of the recorder's argv file, so loops over several calls clear those files with forget() between
 * rows. The Automation tests cover refusals, the exact input of a run, time-out, stop and keeping
 * the front; the AutomationGuard tests take single spellings of a script that must be refused,
 * several with close neighbours that must run. Calls run on the Spine's scheduler, except in the
 * time-out test, which builds its own on the real clock.
 */
#include "helper/automation/Automation.h"
#include "core/script/AppleScriptPaths.h"
#include "helper/app/Programs.h"
#include "helper/app/Shutdown.h"

#include "ProcessTable.h"
#include "SpineFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace tarn;
using namespace tarn::helper;
namespace fs = std::filesystem;
using test::Spine;

namespace automation_test {

// TextEdit is the app in front at the start, which is what KeepFrontGivesTheUsersAppBack expects
// to return. The installed apps are known to the desktop without running and without existing on
// disk. The openers decide by extension which app a file would open in: a .kennwort file leads to
// Passwords, a .json file to Visual Studio Code, and the refusals of both depend on these entries.
const char *kScene = R"({
  "apps": [
    {"pid": 101, "name": "TextEdit", "bundleId": "com.apple.TextEdit",
     "path": "/System/Applications/TextEdit.app", "active": true},
    {"pid": 102, "name": "Finder", "bundleId": "com.apple.finder",
     "path": "/System/Library/CoreServices/Finder.app"},
    {"pid": 103, "name": "Vorschau", "bundleId": "com.apple.Preview",
     "path": "/System/Applications/Preview.app"},
    {"pid": 104, "name": "Notizen", "bundleId": "com.apple.Notes",
     "path": "/System/Applications/Notes.app"}
  ],
  "installed": [
    {"path": "/Applications/Rechner.app", "name": "Rechner", "bundleId": "com.apple.calculator"},
    {"path": "/System/Applications/Passwords.app", "name": "Passwörter",
     "bundleId": "com.apple.Passwords"},
    {"path": "/Applications/Visual Studio Code.app", "name": "Visual Studio Code",
     "bundleId": "com.microsoft.VSCode"}
  ],
  "openers": {"txt": "/System/Applications/TextEdit.app",
              "kennwort": "/System/Applications/Passwords.app",
              "json": "/Applications/Visual Studio Code.app"}
})";

// A file that is missing or empty gives an empty string, not an error. argv() and env() are
// therefore simply empty when no program ran, and a test that has to tell the two apart asks
// ran().
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mode is set after the text is written: the unnamed stream closes at the end of its
// statement, and the permissions then replace whatever the file was created with. The default 0644
// leaves a file without the executable bit, so programs have to ask for 0755. An existing file is
// overwritten, which lets a test swap a recorder for its own script.
void writeFile(const std::string &path, const std::string &text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// NUL ends an entry here, it does not separate two. "a\0b\0" gives a and b, "a\0\0" gives a and an
// empty entry, so an empty argument is kept. Text after the last NUL is dropped.
std::vector<std::string> splitNul(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\0') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// The files a shortcut's run left in the temporary folder.
std::vector<std::string> inputFilesIn(const std::string &dir) {
    // The folder has to exist, because the iterator throws on a missing one. Desk and the time-out
    // test create it before their first call.
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("tarn-")) out.push_back(e.path().string());
    return out;
}

// The desktop above with a home folder that is a link (as /tmp and /var are on the other
// system), an allowed project folder and the two system programs replaced by recorders.
struct Desk {
    // Declared first because the constructor takes the paths below from the Spine's folder and
    // files, and enters the recorders in its program table.
    Spine s{kScene};
    // home is the link and real the folder it leads to, so one file has two spellings. Expected
    // texts use both: a refused read or write quotes the path as the script gave it, while an item
    // to open and an app's folder are quoted where they really lie.
    std::string root, real, home, projects, tmp, rec;

    Desk() {
        root = s.dir.path();
        real = root + "/realhome";
        home = s.files.home();
        fs::create_directories(real + "/Projekte");
        fs::create_directories(real + "/Dokumente");
        // The link can only be made once and needs its target's tree for everything below;
        // projects is then spelled through the link on purpose, so that an allowed folder has to
        // be compared by where it leads.
        fs::create_directory_symlink(real, home);
        projects = home + "/Projekte";
        // The temporary folder's path ends with a slash. Tests append a file name to it directly,
        // and the shortcut test adds the slash back to a parent path before comparing.
        tmp = s.files.temporary();
        fs::create_directories(tmp);
        // Besides the records, a test may put a file named exit in here: the osascript recorder
        // ends with the number it finds there, and with 0 when the file is missing.
        rec = root + "/rec";
        fs::create_directories(rec);
        // argv (NUL-separated) and the environment exactly as the program got them.
        writeFile(rec + "/osascript",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                      rec +
                      "/argv\n"
                      "cat /proc/$$/environ > " +
                      rec +
                      "/env\n"
                      "printf 'erste Zeile\\nzweite Zeile\\n'\n"
                      "exit \"$(cat " +
                      rec + "/exit 2>/dev/null || echo 0)\"\n",
                  fs::perms(0755));
        // The arguments are run, the name, --input-path and the file, so the third is the option
        // and the fourth the path. The recorder copies the file's mode and content while it runs,
        // because the input file is expected to be gone once the call has returned.
        writeFile(rec + "/shortcuts",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                      rec +
                      "/argv\n"
                      "cat /proc/$$/environ > " +
                      rec +
                      "/env\n"
                      "if [ \"$3\" = --input-path ]; then\n"
                      "  stat -c %a \"$4\" > " +
                      rec + "/mode; cat \"$4\" > " + rec +
                      "/input\n"
                      "fi\n"
                      "echo fertig\n",
                  fs::perms(0755));
        // The tool asks for the system's path and is led to the recorder. Tests that need another
        // program overwrite the script in rec, and the entry made here then leads to the new text.
        s.programs.set("/usr/bin/osascript", rec + "/osascript");
        s.programs.set("/usr/bin/shortcuts", rec + "/shortcuts");
    }

    // The shell creates argv through its redirection even when there are no arguments, so the
    // file's existence means a recorder ran. Tests that replace the recorder with a script of
    // their own do not write argv and cannot use this.
    bool ran() const { return fs::exists(rec + "/argv"); }
    // Removing a file that is not there is no error, which matters because mode and input exist
    // only after a shortcut with input. The exit file is left alone, so a chosen exit code holds
    // for later calls.
    void forget() {
        for (const char *f : {"/argv", "/env", "/mode", "/input"})
            fs::remove(rec + f);
    }
    // The arguments without the program's own name, since the recorder loops over "$@".
    std::vector<std::string> argv() const { return splitNul(readAll(rec + "/argv")); }
    // Cuts at the first equals sign, so a value may contain more of them: "A=b=c" becomes A with
    // "b=c". An entry without one is kept whole as the name with an empty value.
    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> out;
        for (const auto &kv : splitNul(readAll(rec + "/env"))) {
            auto eq = kv.find('=');
            out[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
        }
        return out;
    }

    // The usual accepted frame around a script: TextEdit as the target and the one listed app, and
    // ~/Projekte as the one folder open for writing. A row that passes another app has to pass a
    // list that names it too, or the call is refused for the app before the point of the row is
    // reached.
    Args script(const std::string &text, const std::string &app = "TextEdit",
                Args allowedApps = Args::array({"TextEdit"})) const {
        return {{"applescript", text},
                {"app", app},
                {"_allowedApps", std::move(allowedApps)},
                {"_allowedDirs", Args::array({projects})}};
    }
};

// Part of the refusals begin with this and part do not. Apps missing from the list, folders not
// released, forbidden write places and scripts that are too long have texts of their own, so a row
// has to add the prefix itself where it belongs.
const std::string kNotAllowed = "Das Skript ist hier nicht erlaubt: ";

// One Desk serves every row, and each row pins the whole text, the request and that no program
// ran. The full text also fixes which check speaks, because a refusal for another reason would
// still be an error but would read differently.
TEST(Automation, RefusalsComeBeforeAnythingRuns) {
    Desk d;
    // Places that lead elsewhere than they read.
    writeFile(d.real + "/.ssh/id_ed25519", "GEHEIM");
    // A harmless name in the allowed folder that leads to a key: the read has to be judged by the
    // link's target, though the refusal quotes the link.
    fs::create_symlink(d.real + "/.ssh/id_ed25519", d.real + "/Projekte/schluessel");
    // The row that writes through this link names authorized_keys, which does not exist behind it.
    // The folder part has to be resolved all the same, or a new file in the hidden folder would
    // look like one in the allowed folder.
    fs::create_directory_symlink(d.real + "/.ssh", d.real + "/Projekte/sshordner");
    writeFile(d.root + "/aws-keys/credentials", "GEHEIM");
    // The secret place ~/.aws leads out of the home to a folder whose own path contains nothing
    // hidden. The row reads the target directly, so protected places have to be followed to where
    // they lead and not just compared by name.
    fs::create_directory_symlink(d.root + "/aws-keys", d.real + "/.aws");
    // Items to open.
    writeFile(d.real + "/Projekte/los.sh", "echo hi\n");
    // The file has no extension, so the executable bit has to give it away. The literal is split
    // because a hex escape takes in every hex digit that follows, and the E of ELF is one.
    writeFile(d.real + "/Projekte/programm",
              "\x7f"
              "ELF",
              fs::perms(0755));
    // Two links in a row, so that following a single one is not enough. The expected text names
    // programm at the end of the chain, not verweis2 from the script.
    fs::create_symlink(d.real + "/Projekte/programm", d.real + "/Projekte/verweis1");
    fs::create_symlink(d.real + "/Projekte/verweis1", d.real + "/Projekte/verweis2");
    writeFile(d.real + "/Projekte/seite.webloc", "<plist/>");
    // The content of this file and the next plays no part; their extensions lead through the
    // scene's openers to an app that is blocked and to one that has to be listed by name.
    writeFile(d.real + "/Projekte/zugang.kennwort", "x");
    writeFile(d.real + "/Projekte/daten.json", "{}");
    // This folder serves two rows: as an item to open, refused as an app, and as the place of the
    // running Werkzeug, refused as a target because it lies in an allowed folder.
    fs::create_directories(d.real + "/Projekte/Werkzeug.app");
    // Apps an agent could have made: one running from the project folder, one installed in the
    // temporary folder.
    ASSERT_FALSE(d.s.sim->apply(
        {{"apps",
          Args::array(
              {{{"pid", 110}, {"name", "Werkzeug"}, {"path", d.projects + "/Werkzeug.app"}}})},
         {"installed", Args::array({{{"path", d.tmp + "Helfer.app"}, {"name", "Helfer"}}})}}));

    const std::string p = d.projects;
    const Args finder = Args::array({"Finder"});
    // Builds the Finder command the open rows share, so that these rows differ in the item and in
    // the app list.
    auto open = [](const std::string &path) {
        return "tell application \"Finder\" to open POSIX file \"" + path + "\"";
    };
    struct Case {
        std::string name;
        Args args;
        std::string text;
        // A row that leaves this out still checks it: the answer must then carry no request at
        // all. Of the rows below, only the write to a folder that could be released expects one,
        // with the kind dir and the folder as its value.
        std::optional<std::map<std::string, std::string>> request = std::nullopt;
    };
    // Two writes show the difference a request makes. Writing ~/Dokumente/a.txt is refused with a
    // request for ~/Dokumente, the folder that holds the file. Writing ~/Library/x is refused
    // without one, since releasing a folder does not open that place.
    const std::vector<Case> cases{
        {"nothing", Args::object(), "shortcut oder applescript + app fehlt."},
        {"empty shortcut alone", {{"shortcut", ""}}, "shortcut oder applescript + app fehlt."},
        {"script without app",
         {{"applescript", "do shell script \"ls\""}},
         "shortcut oder applescript + app fehlt."},
        {"app not a string",
         {{"applescript", "get 1"}, {"app", 5}},
         "shortcut oder applescript + app fehlt."},
        {"shortcut named like an option",
         {{"shortcut", "--help"}},
         "Ein Kurzbefehl-Name darf nicht mit „-“ beginnen — so hieße er eine Option."},
        {"comment", d.script("get 1 -- Kommentar\nget 2"),
         "Das Skript muss ohne Kommentare und Zeilenfortsetzungen kommen — Tarnd führt nur die "
         "bereinigte Fassung aus. Schick es so:\nget 1 \nget 2"},
        {"shell", d.script("do shell script \"ls\""),
         kNotAllowed + "„do shell script“ ist nicht erlaubt — für Befehle ist shell da."},
        {"front in the background",
         [&] {
             Args a = d.script("tell application \"TextEdit\" to activate");
             // With the front to be kept, an activate in the script is refused before it runs. An
             // app that comes forward by itself during a run is handled differently: it is sent
             // back, as KeepFrontGivesTheUsersAppBack shows.
             a["_keepFront"] = true;
             return a;
         }(),
         kNotAllowed + std::string(core::text(core::ASReject::foreground))},
        {"app not listed", d.script("tell application \"Vorschau\" to get name"),
         "Das Skript spricht „Vorschau“ an — das steht nicht in der App-Liste."},
        {"app in an allowed folder",
         d.script("tell application \"Werkzeug\" to get name", "Werkzeug",
                  Args::array({"Werkzeug"})),
         "„Werkzeug“ liegt in " + d.real +
             "/Projekte — dort kann ein Agent selbst Apps anlegen; "
             "solche Apps steuert AppleScript hier nicht."},
        {"app in the temporary folder",
         d.script("tell application \"Helfer\" to get name", "Helfer", Args::array({"*"})),
         "„Helfer“ liegt in " + fs::canonical(d.tmp).string() +
             " — dort kann ein Agent selbst Apps anlegen; solche Apps steuert AppleScript hier "
             "nicht."},
        {"write outside the allowed folders",
         d.script("write \"x\" to POSIX file \"" + d.home + "/Dokumente/a.txt\""),
         "Schreiben nach " + d.home + "/Dokumente — der Ordner ist nicht freigegeben.",
         std::map<std::string, std::string>{{"kind", "dir"}, {"value", d.home + "/Dokumente"}}},
        {"write into Library", d.script("write \"x\" to POSIX file \"" + d.home + "/Library/x\""),
         "„" + d.home +
             "/Library/x“ liegt in ~/Library, einem versteckten Ordner oder Tarns Datenordner — "
             "dorthin schreibt ein Skript nie."},
        {"write through a link into a hidden folder",
         d.script("write \"x\" to POSIX file \"" + p + "/sshordner/authorized_keys\""),
         "„" + p +
             "/sshordner/authorized_keys“ liegt in ~/Library, einem versteckten Ordner oder Tarns "
             "Datenordner — dorthin schreibt ein Skript nie."},
        {"read a key", d.script("read POSIX file \"" + d.home + "/.ssh/id_ed25519\""),
         kNotAllowed + "„" + d.home +
             "/.ssh/id_ed25519“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, "
             "Browser-Profilen oder in Tarns Daten — das liest ein Skript nicht."},
        {"read a key through the real home",
         d.script("read POSIX file \"" + d.real + "/.ssh/id_ed25519\""),
         kNotAllowed + "„" + d.real +
             "/.ssh/id_ed25519“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, "
             "Browser-Profilen oder in Tarns Daten — das liest ein Skript nicht."},
        {"read a key through a link", d.script("read POSIX file \"" + p + "/schluessel\""),
         kNotAllowed + "„" + p +
             "/schluessel“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, Browser-Profilen "
             "oder in Tarns Daten — das liest ein Skript nicht."},
        {"read where a secret place leads",
         d.script("read POSIX file \"" + d.root + "/aws-keys/credentials\""),
         kNotAllowed + "„" + d.root +
             "/aws-keys/credentials“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, "
             "Browser-Profilen oder in Tarns Daten — das liest ein Skript nicht."},
        {"open a missing item", d.script(open(p + "/fehlt.txt"), "Finder", finder),
         kNotAllowed + "„" + d.real +
             "/Projekte/fehlt.txt“ gibt es nicht — Tarnd öffnet über Finder nur, was es vorher "
             "prüfen kann."},
        {"open an installed app", d.script(open("/Applications/Rechner.app"), "Finder", finder),
         kNotAllowed +
             "„/Applications/Rechner.app“ ist eine App — Apps startet ein Skript hier nicht über "
             "open."},
        {"open an app folder on disk", d.script(open(p + "/Werkzeug.app"), "Finder", finder),
         kNotAllowed + "„" + d.real +
             "/Projekte/Werkzeug.app“ ist eine App — Apps startet ein Skript hier nicht über "
             "open."},
        {"open an executable through two links", d.script(open(p + "/verweis2"), "Finder", finder),
         kNotAllowed + "„" + d.real +
             "/Projekte/programm“ ist ausführbar — das würde Code starten, den die Karte nicht "
             "zeigt."},
        {"open a shell script", d.script(open(p + "/los.sh"), "Finder", finder),
         kNotAllowed + "„" + d.real +
             "/Projekte/los.sh“ ist ein Programm oder Skript (public.script, public.shell-script) "
             "— das würde Code starten, den die Karte nicht zeigt."},
        {"open a web location", d.script(open(p + "/seite.webloc"), "Finder", finder),
         kNotAllowed + "„" + d.real +
             "/Projekte/seite.webloc“ ist ein Programm oder Skript (com.apple.internet-location) "
             "— das würde Code starten, den die Karte nicht zeigt."},
        {"open in a blocked app", d.script(open(p + "/zugang.kennwort"), "Finder", finder),
         kNotAllowed + "„" + d.real +
             "/Projekte/zugang.kennwort“ würde sich in „Passwords“ öffnen — die App ist für "
             "Agenten gesperrt."},
        {"open in an app that must be listed",
         d.script(open(p + "/daten.json"), "Finder", Args::array({"Finder", "*"})),
         kNotAllowed + "„" + d.real +
             "/Projekte/daten.json“ würde sich in „Visual Studio Code“ öffnen — die steht nicht "
             "einzeln in der App-Liste."},
    };
    for (const auto &c : cases) {
        ToolResult r = d.s.call("automation", c.args);
        EXPECT_TRUE(r.isError) << c.name;
        EXPECT_EQ(r.firstText(), c.text) << c.name;
        EXPECT_EQ(r.request, c.request) << c.name;
        EXPECT_FALSE(d.ran()) << c.name << ": the refused call reached a program";
        // Should a refused call run after all, its traces go here, so that the rows after it are
        // not reported as well.
        d.forget();
    }
    // Refused calls leave nothing in the temporary folder either, where a shortcut's input would
    // be put.
    EXPECT_TRUE(inputFilesIn(d.tmp).empty());
}

TEST(Automation, AcceptedScriptsReachTheRunnerAsTheyAre) {
    Desk d;
    writeFile(d.real + "/Projekte/notiz.txt", "Hallo");
    fs::create_directories(d.real + "/Projekte/Ordner");
    struct Case {
        std::string name;
        Args args;
    };
    // A file to open needs its opener on the list beside the Finder: notiz.txt opens in TextEdit,
    // so that row lists both. The plain folder passes with the Finder alone. In the last row
    // TextEdit opens the file itself and needs no Finder.
    const std::vector<Case> cases{
        {"plain", d.script("tell application \"TextEdit\" to get name of document 1")},
        {"empty shortcut beside a script",
         [&] {
             Args a = d.script("tell application \"TextEdit\" to get name of document 1");
             // An empty shortcut counts as none, so the script beside it is run. With nothing
             // beside it the same empty value is refused as missing, as the table of refusals has
             // it.
             a["shortcut"] = "";
             return a;
         }()},
        {"write in the allowed folder",
         d.script("write \"x\" to POSIX file \"" + d.projects + "/neu.txt\"")},
        {"open a text file",
         d.script("tell application \"Finder\" to open POSIX file \"" + d.projects + "/notiz.txt\"",
                  "Finder", Args::array({"Finder", "TextEdit"}))},
        {"open a plain folder",
         d.script("tell application \"Finder\" to open POSIX file \"" + d.projects + "/Ordner\"",
                  "Finder", Args::array({"Finder"}))},
        {"open a file in TextEdit reads it",
         d.script("tell application \"TextEdit\" to open POSIX file \"" + d.projects +
                  "/notiz.txt\"")},
    };
    for (const auto &c : cases) {
        ToolResult r = d.s.call("automation", c.args);
        EXPECT_FALSE(r.isError) << c.name << ": " << r.firstText();
        // The recorder prints two lines, each ended by a newline, and the answer shows both
        // newlines as spaces. That is why the expected text ends with a space after the second
        // "Zeile".
        EXPECT_EQ(r.firstText(), "Exit 0\nerste Zeile zweite Zeile ") << c.name;
        // The whole script travels as one argument behind -e, unchanged and without any quoting by
        // a shell.
        EXPECT_EQ(d.argv(), (std::vector<std::string>{"-e", c.args["applescript"]})) << c.name;
        // Exactly the three variables, nothing of the helper's own environment.
        EXPECT_EQ(d.env(), (std::map<std::string, std::string>{
                               {"PATH", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:"
                                        "/sbin"},
                               {"HOME", d.home},
                               {"LANG", "de_DE.UTF-8"}}))
            << c.name;
        // Without this a row whose program did not start would be compared with the records of the
        // row before it and could pass.
        d.forget();
    }

    // The script's exit code and output come back as the runner formats them.
    writeFile(d.rec + "/exit", "3");
    ToolResult r = d.s.call("automation", d.script("get 1"));
    // An exit code other than 0 makes the answer an error, but the output is still handed over
    // beneath the code.
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Exit 3\nerste Zeile zweite Zeile ");
}

TEST(Automation, ShortcutGetsItsInputInAPrivateFileThatIsGoneAfterwards) {
    Desk d;
    struct Case {
        std::string name;
        Args args;
        // An empty string and no value are different expectations: the first demands an input file
        // without content, the second a call with just run and the name.
        std::optional<std::string> input; // none: no input file
    };
    // Empty input still produces a file, because the caller did give an input. A number is treated
    // like a missing input: the shortcut runs without a file and the call is no error.
    const std::vector<Case> cases{
        {"with input", {{"shortcut", "Wetter holen"}, {"input", "Hallo\nWelt ü"}}, "Hallo\nWelt ü"},
        {"with empty input", {{"shortcut", "Leer"}, {"input", ""}}, ""},
        {"without input", {{"shortcut", "Ohne"}}, std::nullopt},
        {"input not a string", {{"shortcut", "Zahl"}, {"input", 4}}, std::nullopt},
    };
    for (const auto &c : cases) {
        ToolResult r = d.s.call("automation", c.args);
        EXPECT_FALSE(r.isError) << c.name;
        EXPECT_EQ(r.firstText(), "Exit 0\nfertig ") << c.name;
        auto argv = d.argv();
        // The checks below index into argv, so a row with too few arguments has to stop the test
        // here instead of reading past the end.
        ASSERT_GE(argv.size(), 2u) << c.name;
        EXPECT_EQ(argv[0], "run");
        EXPECT_EQ(argv[1], c.args["shortcut"]);
        if (c.input) {
            ASSERT_EQ(argv.size(), 4u) << c.name;
            EXPECT_EQ(argv[2], "--input-path");
            const std::string name = fs::path(argv[3]).filename().string();
            EXPECT_EQ(fs::path(argv[3]).parent_path().string() + "/", d.tmp) << c.name;
            // The prefix takes 5 characters and the ending 4, which leaves 36 of the 45 for the
            // part in between.
            EXPECT_TRUE(name.starts_with("tarn-") && name.ends_with(".txt") && name.size() == 45)
                << name;
            // Content and mode are read from the recorder's copies, since the file itself no
            // longer exists at this point. The mode 600 gives reading and writing to the owner and
            // nothing to group or others.
            EXPECT_EQ(readAll(d.rec + "/input"), *c.input) << c.name;
            EXPECT_EQ(readAll(d.rec + "/mode"), "600\n") << c.name;
            // Checked after the call has returned: the file must live as long as the program runs
            // and go before the answer is handed over.
            EXPECT_FALSE(fs::exists(argv[3])) << c.name << ": the input file outlived the run";
        } else {
            EXPECT_EQ(argv.size(), 2u) << c.name;
        }
        EXPECT_EQ(d.env().size(), 3u) << c.name;
        d.forget();
    }

    // The Shortcuts tool cannot be started: the input file is gone all the same.
    d.s.programs.remove("/usr/bin/shortcuts");
    // In the rows above the file is removed after a run; here there is no run to wait for, since
    // the table has lost its entry, and the folder must be just as empty afterwards.
    ToolResult r = d.s.call("automation", {{"shortcut", "Wetter holen"}, {"input", "x"}});
    EXPECT_TRUE(r.isError);
    // Compares the beginning alone, so the rest of the sentence may change without breaking the
    // test.
    EXPECT_TRUE(r.firstText().starts_with("Tarnd startet das nur ohne die Rechte der Tarn-App"))
        << r.firstText();
    EXPECT_TRUE(inputFilesIn(d.tmp).empty());
}

TEST(Automation, TheSystemsStandInsSayThatNothingRan) {
    Spine s(kScene);
    // Fills the table with the programs from the build's folder instead of Desk's recorders. They
    // really run, and the "Exit 1" below is their own status, passed on in the same form as a real
    // script's.
    helper::fillSystemPrograms(s.programs, TARN_BINARY_DIR);
    ToolResult r = s.call("automation", {{"applescript", "tell application \"TextEdit\" to get 1"},
                                         {"app", "TextEdit"},
                                         {"_allowedApps", Args::array({"TextEdit"})}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Exit 1\nAppleScript gibt es auf diesem System nicht — osascript "
                             "kann hier kein Skript ausführen. Nichts ausgeführt. ");
    // The shortcut goes through the same table and needs neither an app nor a list of allowed
    // ones.
    r = s.call("automation", {{"shortcut", "Wetter"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Exit 1\nKurzbefehle gibt es auf diesem System nicht — shortcuts "
                             "kann hier keinen Kurzbefehl ausführen. Nichts ausgeführt. ");
}

// Calls openedItem directly and compares the whole result, so a field set by mistake fails a row
// as much as one left out. The refusals for items to open rest on these fields.
TEST(Automation, OpenedItemsAreJudgedByWhatTheyFinallyName) {
    Spine s(kScene);
    const std::string root = s.dir.path();
    writeFile(root + "/a/notiz.txt", "x");
    writeFile(root + "/a/werkzeug", "x", fs::perms(0755));
    fs::create_directories(root + "/a/Ordner");
    fs::create_directories(root + "/a/Ablauf.workflow");
    fs::create_directories(root + "/a/Skript.scptd");
    fs::create_symlink(root + "/a/notiz.txt", root + "/a/l1");
    // This link is relative and the one it points to is absolute. A relative target has to be read
    // from the folder the link lies in, not from the working directory.
    fs::create_symlink("l1", root + "/a/l2");
    fs::create_directory_symlink(root + "/a/Ordner", root + "/a/lo");
    auto &items = *s.ctx().desktop().items;
    auto &ws = *s.ctx().desktop().workspace;

    struct Case {
        std::string path;
        core::OpenedItem want;
    };
    // Starts an expectation with the path and whether it exists, and leaves the other fields at
    // their defaults. The lines below then set just what is special about each item.
    auto item = [](std::string path, bool exists) { return core::OpenedItem(path, exists); };
    // The opener comes from the scene's entry for txt. The three spellings of this file in the
    // table share this one expectation, path included.
    core::OpenedItem text = item(root + "/a/notiz.txt", true);
    text.openerName = "TextEdit";
    text.openerBundle = "com.apple.TextEdit";
    // No extension says what this is. The executable bit alone has to yield both the flag and the
    // type public.executable.
    core::OpenedItem tool = item(root + "/a/werkzeug", true);
    tool.isExecutableFile = true;
    tool.dangerousTypes = {"public.executable"};
    core::OpenedItem folder = item(root + "/a/Ordner", true);
    folder.isDirectory = true;
    // On disk a plain folder like Ordner, but its extension makes it a package with a type that
    // counts as dangerous. Skript.scptd is created beside it without a row of its own.
    core::OpenedItem workflow = item(root + "/a/Ablauf.workflow", true);
    workflow.isDirectory = workflow.isPackage = true;
    workflow.dangerousTypes = {"com.apple.automator-workflow"};
    // Known from the scene's installed apps and not present on disk, so the desktop's knowledge
    // has to count too. The row passes it with a slash at the end, and the result has to come back
    // without it.
    core::OpenedItem bundle = item("/Applications/Rechner.app", true);
    bundle.isDirectory = bundle.isPackage = bundle.isApplication = true;
    bundle.dangerousTypes = {"public.executable", "com.apple.application"};
    // The spelling "a/./x/../l1" names a folder x that does not exist, so the dots have to be
    // taken out of the text before the links are followed. The missing file at the end keeps its
    // path and is marked as not existing, rather than failing the call.
    const std::vector<Case> cases{
        {root + "/a/notiz.txt", text},
        {root + "/a/l2", text},
        {root + "/a/./x/../l1", text},
        {root + "/a/werkzeug", tool},
        {root + "/a/lo", folder},
        {root + "/a/Ablauf.workflow", workflow},
        {"/Applications/Rechner.app/", bundle},
        {root + "/a/fehlt.txt", item(root + "/a/fehlt.txt", false)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(openedItem(c.path, items, ws), c.want) << c.path;
}

boost::asio::awaitable<void> storeInto(boost::asio::awaitable<ToolResult> call,
                                       std::optional<ToolResult> *out) {
    // The awaitable can be moved but not copied, hence the move. It is held by value in this
    // coroutine, while the place for the result belongs to the caller and has to outlive the run.
    ToolResult r = co_await std::move(call);
    *out = std::move(r);
}

// A live child holds virtual time still, so the time-out runs on the real clock with a short
// limit.
TEST(Automation, ScriptsAndShortcutsStopAtTheTimeout) {
    boost::asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Real};
    // Points the current scheduler at a local object. It is reset to null at the end of the test,
    // before that object goes out of scope.
    platform::Scheduler::setCurrent(&sched);
    test::TempDir dir;
    test::TestFiles files{dir.path()};
    fs::create_directories(files.home());
    fs::create_directories(files.temporary());
    auto made = platform::sim::SimDesktop::fromSceneText(kScene, sched);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::sim::SimDesktop>>(made));
    auto &sim = *std::get<0>(made);
    platform::ProgramTable programs;
    // The real pkill is entered in this test and in the one for the stop, the two in which a
    // program still running has to be ended.
    programs.set("/usr/bin/pkill", "/usr/bin/pkill");
    const std::string slow = dir.path() + "/langsam";
    // exec replaces the shell with sleep, so the process that was started is itself the one that
    // waits. The line before it gives the answer some output to keep.
    writeFile(slow, "#!/bin/sh\necho begonnen\nexec sleep 30\n", fs::perms(0755));
    programs.set("/usr/bin/osascript", slow);
    programs.set("/usr/bin/shortcuts", slow);
    {
        // The runners live in an inner block and are destroyed before the current scheduler is
        // reset and the program table goes away; they hold references to what was set up above.
        ProcessRunners runners(sched, programs, files.home(), RunDelays{0.5, 0.2});
        // Built by hand because there is no Spine here to supply it. It takes the desktop's
        // workspace and items from the simulated scene and the folders from the test's own files.
        AutomationContext ctx{runners,
                              sim.workspace(),
                              *sim.platform(&files, &programs).items,
                              files.home(),
                              files.temporary(),
                              "Macintosh HD",
                              "",
                              "",
                              0.5};
        const std::vector<Args> calls{
            {{"applescript", "tell application \"TextEdit\" to get 1"},
             {"app", "TextEdit"},
             {"_allowedApps", Args::array({"TextEdit"})}},
            {{"shortcut", "Langsam"}, {"input", "x"}},
        };
        for (const auto &args : calls) {
            std::optional<ToolResult> out;
            // An io_context that has run out of work counts as stopped, and run_one would return
            // at once. Restarting it before each call is needed for the second one.
            io.restart();
            const double start = sched.now();
            boost::asio::co_spawn(io, storeInto(runAutomation(args, ctx), &out),
                                  boost::asio::detached);
            // Handles one event at a time and stops as soon as the answer is there, without
            // waiting for the context to run out of work.
            while (!out)
                io.run_one();
            EXPECT_TRUE(out->isError) << args.dump();
            // The output from before the limit is kept and follows the reason for the end.
            EXPECT_EQ(out->firstText(), "abgebrochen (Zeitgrenze)\nbegonnen ") << args.dump();
            // The program would sleep for 30 seconds, so an answer in under 10 shows that it was
            // cut off and not waited for. The wide margin leaves room for a slow machine.
            EXPECT_LT(sched.now() - start, 10.0) << args.dump();
        }
        EXPECT_TRUE(inputFilesIn(files.temporary()).empty());
    }
    platform::Scheduler::setCurrent(nullptr);
}

// Whether the helper brought an app to the front since the desktop's log was last read.
bool helperActivated(platform::sim::SimDesktop &sim, std::int32_t pid) {
    // Log entries differ in their fields, so both are read with a default; an entry without a pid
    // counts as 0 and matches no app of the scene.
    for (const auto &e : sim.log())
        if (e.value("kind", "") == "activate" && e.value("pid", 0) == pid) return true;
    return false;
}

// A script run that pulls another app forward: with "_keepFront" the user's front app comes back,
// during the run and in the moments after it; without it the other app stays in front.
TEST(Automation, KeepFrontGivesTheUsersAppBack) {
    // The script below needs zsh for its socket module, and its first line needs the full path,
    // which differs between systems.
    const std::string zsh = fs::exists("/bin/zsh") ? "/bin/zsh" : "/usr/bin/zsh";
    struct Case {
        std::string name;
        bool keepFront;
        std::int32_t frontAfter;
    };
    for (const Case &c : {Case{"keep the front", true, 101}, Case{"no watch", false, 103}}) {
        Desk d;
        const std::string socket = d.root + "/desk.sock";
        // Opens the desktop to commands from outside the process, so that the script can change
        // the front while it runs. The path goes into the script's text and has to be the same
        // one.
        ASSERT_FALSE(d.s.sim->startControl(socket));
        // The stand-in for the script runner asks the desktop to bring Vorschau forward, as an
        // app that activates itself when a script talks to it.
        writeFile(d.rec + "/osascript",
                  "#!" + zsh +
                      " -f\n"
                      "zmodload zsh/net/socket\n"
                      "zsocket " +
                      socket +
                      " || exit 7\n"
                      "print -u $REPLY '{\"op\":\"apply\",\"scene\":{\"apps\":[{\"pid\":103,"
                      "\"active\":true}]}}'\n"
                      "read -u $REPLY answer\n"
                      "print -r -- $answer\n",
                  fs::perms(0755));
        // Makes sure that a 101 found after the run means TextEdit came back, and not that some
        // other app was in front from the start.
        ASSERT_EQ(d.s.sim->frontPid(), 101);
        Args args = d.script("tell application \"TextEdit\" to get name of document 1");
        args["_keepFront"] = c.keepFront;
        ToolResult r = d.s.call("automation", args);
        // The printed JSON is the desktop's own reply. The script waits for it before it ends, so
        // Vorschau's coming forward has been accepted before the run is over.
        EXPECT_EQ(r.firstText(), "Exit 0\n{\"ok\":true} ") << c.name;
        d.s.sched.runFor(0.5);
        EXPECT_EQ(d.s.sim->frontPid(), c.frontAfter) << c.name;
        // The scene changes in this test bring forward 103, 102 and 104, but not 101. An
        // activation of 101 in the log can therefore only be the helper's, and without the flag
        // there must be none.
        EXPECT_EQ(helperActivated(*d.s.sim, 101), c.keepFront) << c.name;

        // Shortly after the run the watch still holds (for an app not sent back yet, each is sent
        // back once); later it has lapsed.
        ASSERT_FALSE(d.s.sim->apply({{"apps", Args::array({{{"pid", 102}, {"active", true}}})}}));
        d.s.sched.runFor(0.3);
        EXPECT_EQ(d.s.sim->frontPid(), c.keepFront ? 101 : 102) << c.name << ": after the run";
        // By the next change 0.5, 0.3 and 2.0 seconds of virtual time have passed since the
        // answer, 2.8 in all, and the watch must no longer act by then.
        d.s.sched.runFor(2.0);
        // A third app is needed here. Vorschau and Finder may already have been sent back once and
        // would stay in front for that reason alone; Notizen staying there shows that the watch
        // itself is over.
        ASSERT_FALSE(d.s.sim->apply({{"apps", Args::array({{{"pid", 104}, {"active", true}}})}}));
        d.s.sched.runFor(0.5);
        EXPECT_EQ(d.s.sim->frontPid(), 104) << c.name << ": once the watch lapsed";
        // Closes the socket while the Desk and its folder still exist; the next row opens one of
        // its own.
        d.s.sim->stopControl();
    }
}

// The node's stop, or the helper's end, while a shortcut or a script runs: the program and the
// child it started end at once and write nothing more, and the answer says what ended the run.
TEST(Automation, TheStopEndsARunningScriptOrShortcutAndItsChildren) {
    struct Case {
        const char *what;
        const char *program;
        std::function<Args(const Desk &)> args;
    };
    // A way of ending the run and the reason the answer has to give for it. Both ways must give
    // the same sentence around a different reason.
    struct Way {
        const char *what;
        std::function<void(Desk &)> take;
        const char *reason;
    };
    const Way ways[] = {
        {"the stop", [](Desk &d) { d.s.ctx().control().control("stop", std::nullopt); }, "Not-Aus"},
        {"the helper's end",
         [](Desk &d) {
             // Starts the give-back without waiting for it; the runUntil calls below carry it
             // forward together with the run it is to end.
             boost::asio::co_spawn(d.s.io, giveEverythingBack(d.s.ctx()), boost::asio::detached);
         },
         ProcessEnd::pauseReason},
    };
    const Case cases[] = {
        {"a script", "/osascript",
         [](const Desk &d) { return d.script("tell application \"TextEdit\" to get 1"); }},
        {"a shortcut", "/shortcuts",
         [](const Desk &) {
             return Args{{"shortcut", "Zähler"}};
         }},
    };
    for (const auto &way : ways)
        for (const auto &c : cases) {
            // Two ways and two kinds of run make four combinations, each with a Desk of its own,
            // so that a stop in one does not reach into the next.
            SCOPED_TRACE(std::string(c.what) + ", " + way.what);
            Desk d;
            d.s.programs.set("/usr/bin/pkill", "/usr/bin/pkill");
            const std::string counter = d.rec + "/zaehler";
            // The same text is the child's sleeping time and what sleepRuns looks for later, so it
            // has to go into the script exactly as it is returned here.
            const std::string mark = test::ownSleepSeconds("37.25");
            // The child is put in the background before the loop starts, so once the counter file
            // exists the child has been started too. The loop writes 60 times with 0.05 seconds
            // between, about 3 seconds in all, which leaves time to end it midway.
            writeFile(d.rec + c.program,
                      "#!/bin/sh\n"
                      "echo begonnen\n"
                      "sleep " +
                          mark +
                          " &\n"
                          "i=0\n"
                          "while [ $i -lt 60 ]; do echo $i >> " +
                          counter +
                          "; i=$((i+1)); sleep 0.05; done\n"
                          "echo fertig\n",
                      fs::perms(0755));
            auto slot = d.s.start("automation", c.args(d));
            // Waiting for the counter ensures that the way is taken with the program really
            // running. An answer that comes too early ends the wait as well, and the check after
            // it then shows its text instead of a time-out.
            ASSERT_TRUE(
                d.s.sched.runUntil([&] { return fs::exists(counter) || slot->has_value(); }));
            ASSERT_FALSE(slot->has_value()) << (*slot)->firstText();

            way.take(d);
            ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }));
            // The answer is an error, yet it keeps what the program printed before its end. The
            // missing "fertig" shows that the loop did not get to its last line.
            EXPECT_EQ((*slot)->firstText(), "Abgebrochen — pausiert (" + std::string(way.reason) +
                                                "). Der laufende Befehl wurde beendet; was er bis "
                                                "dahin getan hat, bleibt.\nbegonnen ");
            EXPECT_TRUE((*slot)->isError);
            // The background child has to be gone as well; ending just the shell would leave it
            // sleeping.
            EXPECT_FALSE(test::sleepRuns(mark));
            const auto written = fs::file_size(counter);
            // Real time and not the scheduler's, because the programs are real processes. In 300
            // milliseconds a loop that still ran would have written about six more lines, so an
            // unchanged size means that it ended.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(fs::file_size(counter), written);
        }
}

// Scripts that once passed every check. Each case names what it must be refused with; nothing
// of it may reach the runner.
struct Refused {
    std::string name;
    Args args;
    std::string text;
    // As in the first table, a case without a request demands an answer without one.
    std::optional<std::map<std::string, std::string>> request = std::nullopt;
};

// Uses EXPECT throughout, so one failing case does not hide those after it. The Desk is shared by
// the cases, and a case that needs another scene has to change it before the call.
void expectRefused(Desk &d, const std::vector<Refused> &cases) {
    for (const auto &c : cases) {
        ToolResult r = d.s.call("automation", c.args);
        EXPECT_TRUE(r.isError) << c.name;
        EXPECT_EQ(r.firstText(), c.text) << c.name;
        EXPECT_EQ(r.request, c.request) << c.name;
        EXPECT_FALSE(d.ran()) << c.name << ": the refused script reached the runner";
        d.forget();
    }
}

// Takes the reason from the guard's own table of texts. A refusal of this kind names no path,
// which is what tells it from the three texts below.
std::string guardText(core::ASReject r) {
    return kNotAllowed + std::string(core::text(r));
}
std::string forbiddenText(const std::string &path) {
    // The text for a place that is not opened by releasing a folder; it stands without the common
    // prefix, and its cases expect no request.
    return "„" + path +
           "“ liegt in ~/Library, einem versteckten Ordner oder Tarns Datenordner — dorthin "
           "schreibt ein Skript nie.";
}
// The text for a read of a protected place, with the common prefix and the path as the refusal
// quotes it.
std::string secretText(const std::string &path) {
    return kNotAllowed + "„" + path +
           "“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, Browser-Profilen oder in Tarns "
           "Daten — das liest ein Skript nicht.";
}
// Names the folder that would have to be released, not the file. Its cases expect dirRequest for
// the same folder with it, so the two have to be changed together.
std::string needsDirText(const std::string &dir) {
    return "Schreiben nach " + dir + " — der Ordner ist nicht freigegeben.";
}
std::map<std::string, std::string> dirRequest(const std::string &dir) {
    return {{"kind", "dir"}, {"value", dir}};
}
// Works on its own copy, so the arguments passed in stay without the flag.
Args withKeepFront(Args a) {
    a["_keepFront"] = true;
    return a;
}

TEST(AutomationGuard, FileVariablesRePointedUnseen) {
    Desk d;
    // The opening line is within bounds by itself, since log.txt lies in the allowed folder. A
    // refusal can then only come from what the following lines do to f, which points elsewhere by
    // the time it is written or read.
    const std::string written = "set f to open for access POSIX file \"" + d.projects +
                                "/log.txt\" with write permission\n";
    // The same for reading: in.txt may be read, and put or copy then turns f into the key before
    // the read. The refusal is the general one because a variable's place is no longer known once
    // it was changed this way.
    const std::string read = "set f to open for access POSIX file \"" + d.projects + "/in.txt\"\n";
    const std::string key = "POSIX file \"" + d.home + "/.ssh/id_ed25519\"";
    expectRefused(d, {
                         {"the script's own property",
                          d.script(written + "set me's f to POSIX file \"" + d.home +
                                   "/.zshrc\"\nwrite \"x\" to f"),
                          guardText(core::ASReject::write)},
                         {"through a reference",
                          d.script(written + "set contents of (a reference to f) to \"" + d.home +
                                   "/.zshrc\"\nwrite \"x\" to f"),
                          guardText(core::ASReject::write)},
                         {"put into", d.script(read + "put " + key + " into f\nread f"),
                          guardText(core::ASReject::read)},
                         {"copy into", d.script(read + "copy " + key + " into f\nread f"),
                          guardText(core::ASReject::read)},
                     });
}

TEST(AutomationGuard, StandardAdditionsThatWriteANamedFile) {
    Desk d;
    // Each command comes in two spellings of one target. With the tilde the place is not resolved
    // and gets the general refusal for writing; the full path is resolved and gets the text that
    // names it.
    expectRefused(
        d, {
               {"cut a start-up file", d.script("set eof POSIX file \"~/.zshrc\" to 0"),
                guardText(core::ASReject::write)},
               {"cut it by its full path",
                d.script("set eof (POSIX file \"" + d.home + "/.zshrc\") to 0"),
                forbiddenText(d.home + "/.zshrc")},
               {"speak into a launch agent",
                d.script("say \"x\" saving to POSIX file \"~/Library/LaunchAgents/x.plist\""),
                guardText(core::ASReject::write)},
               {"speak into it by its full path",
                d.script("say \"x\" saving to POSIX file \"" + d.home +
                         "/Library/LaunchAgents/x.plist\""),
                forbiddenText(d.home + "/Library/LaunchAgents/x.plist")},
           });
}

TEST(AutomationGuard, IntoAndBracesPastTheUrlAndFrontRules) {
    Desk d;
    const Args safari = Args::array({"Safari"});
    // Desk creates no .ssh folder, so the key does not exist in this test. The refusal goes by the
    // path alone and does not depend on finding a file.
    const std::string key = d.home + "/.ssh/id_ed25519";
    // The same effects as a plain "set ... to", spelled with copy, put, a list or a record. A file
    // URL is followed to its path, so these cases get the text that names the key; the front cases
    // need the flag and get the general one.
    expectRefused(
        d,
        {
            {"copy a file URL into a document",
             d.script("tell application \"Safari\" to copy \"file://" + key +
                          "\" into URL of document 1",
                      "Safari", safari),
             secretText(key)},
            {"put a file URL into a document",
             d.script("tell application \"Safari\" to put \"file://" + key +
                          "\" into URL of document 1",
                      "Safari", safari),
             secretText(key)},
            {"copy true into frontmost",
             withKeepFront(d.script("tell application \"TextEdit\" to copy true into frontmost")),
             guardText(core::ASReject::foreground)},
            {"put true into frontmost",
             withKeepFront(d.script("tell application \"TextEdit\" to put true into frontmost")),
             guardText(core::ASReject::foreground)},
            {"frontmost in braces",
             withKeepFront(d.script("tell application \"TextEdit\" to set {frontmost} to {true}")),
             guardText(core::ASReject::foreground)},
            {"frontmost as a record field",
             withKeepFront(
                 d.script("tell application \"TextEdit\" to set properties to {frontmost: true}")),
             guardText(core::ASReject::foreground)},
        });
}

// Every literal path counts as written and read unless a rule knows its command only reads it.
TEST(AutomationGuard, AppCommandsThatDeleteMoveSendOrImportFiles) {
    Desk d;
    const Args finder = Args::array({"Finder"});
    const std::string key = d.home + "/.ssh/id_ed25519";
    // The expected texts show three outcomes. A place that could be released comes with a request
    // for its folder, a hidden one is refused by name, and a command whose target is no literal
    // path, such as emptying the trash or setting the path to p, gets the general refusal.
    expectRefused(
        d,
        {
            {"delete through the Finder",
             d.script("tell application \"Finder\" to delete POSIX file \"" + d.home +
                          "/Dokumente/a.txt\"",
                      "Finder", finder),
             needsDirText(d.home + "/Dokumente"), dirRequest(d.home + "/Dokumente")},
            {"empty the trash",
             d.script("tell application \"Finder\" to empty trash", "Finder", finder),
             guardText(core::ASReject::write)},
            {"rename a hidden folder",
             d.script("tell application \"Finder\" to set name of folder \".ssh\" of home to \"x\"",
                      "Finder", finder),
             forbiddenText(d.home + "/.ssh")},
            {"copy a key through the Finder",
             d.script("tell application \"Finder\" to copy POSIX file \"" + key + "\" to desktop",
                      "Finder", finder),
             forbiddenText(key)},
            {"send a key",
             d.script("tell application \"Messages\" to send POSIX file \"" + key +
                          "\" to participant \"a@b.de\"",
                      "Messages", Args::array({"Messages"})),
             forbiddenText(key)},
            {"import a file",
             d.script("tell application \"Photos\" to import POSIX file \"" + d.home +
                          "/Dokumente/bild.jpg\"",
                      "Photos", Args::array({"Photos"})),
             needsDirText(d.home + "/Dokumente"), dirRequest(d.home + "/Dokumente")},
            {"set a document's path and save it",
             d.script("tell application \"TextEdit\"\nset path of document 1 to \"" + d.home +
                      "/.zshrc\"\nsave document 1\nend tell"),
             forbiddenText(d.home + "/.zshrc")},
            {"set a document's file",
             d.script("tell application \"TextEdit\" to set file of document 1 to POSIX file \"" +
                      d.home + "/.zshrc\""),
             forbiddenText(d.home + "/.zshrc")},
            {"set a document's path to a variable",
             d.script("tell application \"TextEdit\" to set path of document 1 to p"),
             guardText(core::ASReject::write)},
        });

    // Paths that a command only reads stay readable outside the allowed folders.
    writeFile(d.real + "/Dokumente/a.txt", "x");
    // The recorder does not evaluate the scripts, so the folders and names in them need not exist
    // on the desktop. What is tested is that the guard lets them through.
    for (const std::string &script :
         std::vector<std::string>{"tell application \"Finder\" to get name of every file of folder "
                                  "\"Dokumente\" of home",
                                  "tell application \"Finder\" to count files of home",
                                  "info for POSIX file \"" + d.home + "/Dokumente/a.txt\"",
                                  "tell application \"Finder\" to set p to path to desktop"}) {
        ToolResult r = d.s.call("automation", d.script(script, "Finder", finder));
        EXPECT_FALSE(r.isError) << script << ": " << r.firstText();
        EXPECT_TRUE(d.ran()) << script;
        d.forget();
    }
}

TEST(AutomationGuard, AFileUrlBehindAnotherScheme) {
    Desk d;
    const Args safari = Args::array({"Safari"});
    const std::string key = d.home + "/.ssh/id_ed25519";
    // The file URL sits behind one or two other schemes, once in upper case. The full path is
    // still found and named; the tilde form is not resolved and gets the general refusal for
    // reading.
    expectRefused(d,
                  {
                      {"view-source of a full path",
                       d.script("tell application \"Safari\" to set URL of document 1 to "
                                "\"view-source:file://" +
                                    key + "\"",
                                "Safari", safari),
                       secretText(key)},
                      {"view-source of the home's short form",
                       d.script("tell application \"Safari\" to set URL of document 1 to "
                                "\"view-source:file://~/.ssh/id_ed25519\"",
                                "Safari", safari),
                       guardText(core::ASReject::read)},
                      {"two wrappers in a record",
                       d.script("tell application \"Safari\" to make new document with properties "
                                "{URL: \"VIEW-SOURCE:jar:file://" +
                                    key + "\"}",
                                "Safari", safari),
                       secretText(key)},
                  });
}

TEST(AutomationGuard, OtherSpellingsOfAProtectedPlace) {
    Desk d;
    // Turns the home's path into HFS notation: the leading slash goes and the others become
    // colons, so "/a/b" becomes "a:b". A volume's name is put in front where it is used.
    std::string hfsHome = d.home.substr(1);
    std::replace(hfsHome.begin(), hfsHome.end(), '/', ':');
    // U+212A, the Kelvin sign, becomes a plain k when case is folded, and U+017F below, the long
    // s, becomes a plain s. Compared byte by byte, neither path would match the protected name.
    const std::string kelvin = d.home + "/Library/\u212Aeychains/login.keychain-db";
    const std::string longS = d.home + "/.\u017Fsh/id_ed25519";
    // macOS mounts its data volume at this place, so the same home can be reached with this prefix
    // in front.
    const std::string data = "/System/Volumes/Data" + d.home + "/.ssh/id_ed25519";
    // The refusals quote the path with its odd letters as the script wrote it, not the folded form
    // used for comparing. The HFS name is the exception: it is quoted as the POSIX path it stands
    // for.
    expectRefused(
        d,
        {
            {"the Kelvin sign", d.script("read POSIX file \"" + kelvin + "\""), secretText(kelvin)},
            {"the long s", d.script("read POSIX file \"" + longS + "\""), secretText(longS)},
            {"the data volume's path", d.script("read POSIX file \"" + data + "\""),
             secretText(data)},
            {"the data volume's HFS name",
             d.script("read file \"Macintosh HD - Data:" + hfsHome + ":.ssh:id_ed25519\""),
             secretText(data)},
            {"upper case and full width",
             d.script("read POSIX file \"" + d.home + "/.\uFF33SH/id_ed25519\""),
             secretText(d.home + "/.\uFF33SH/id_ed25519")},
        });
}

TEST(AutomationGuard, AnAllowedFolderThatIsALinkCountsWhereItLeads) {
    Desk d;
    // A link in the home that leads to the home itself. Taken at its word it would be one small
    // folder; by where it leads it would release the whole home.
    fs::create_directory_symlink(d.real, d.real + "/HomeLink");
    fs::create_directories(d.root + "/aussen/bin");
    // The second kind: the link lies in the home, but its target lies outside.
    fs::create_directory_symlink(d.root + "/aussen", d.real + "/AussenLink");
    // Replaces the usual allowed folder with the one given, so ~/Projekte is not open in these
    // calls. The folder is passed with a tilde and the script names it in full, so both have to
    // come out as the same place.
    auto allowing = [&](const std::string &dir, const std::string &script) {
        Args a = d.script(script);
        a["_allowedDirs"] = Args::array({dir});
        return a;
    };
    // Both folders are on the list by name and are still refused with a request, just like a
    // folder that was not listed.
    expectRefused(
        d, {
               {"a link to the home",
                allowing("~/HomeLink",
                         "write \"x\" to POSIX file \"" + d.home + "/HomeLink/Dokumente/a.txt\""),
                needsDirText(d.home + "/HomeLink/Dokumente"),
                dirRequest(d.home + "/HomeLink/Dokumente")},
               {"a link out of the home",
                allowing("~/AussenLink",
                         "write \"x\" to POSIX file \"" + d.home + "/AussenLink/bin/x\""),
                needsDirText(d.home + "/AussenLink/bin"), dirRequest(d.home + "/AussenLink/bin")},
           });
    // A link to an ordinary folder in the home still works, by where it leads.
    fs::create_directory_symlink(d.real + "/Projekte", d.real + "/ProjektLink");
    // The script writes ~/ProjektLink/a.txt, which really lies in ~/Projekte, an ordinary folder
    // below the home. This shows that links as such are not refused.
    ToolResult r =
        d.s.call("automation", allowing("~/ProjektLink", "write \"x\" to POSIX file \"" + d.home +
                                                             "/ProjektLink/a.txt\""));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_TRUE(d.ran());
}

TEST(AutomationGuard, AnAppOnAnotherMachine) {
    Desk d;
    // The app's name is on the list in each case, so the name alone would pass. What has to be
    // refused is the machine behind it, in a block, in a one-line tell and in borrowed terms.
    expectRefused(
        d, {
               {"a tell block",
                d.script("tell application \"TextEdit\" of machine \"eppc://10.0.0.2\"\nget "
                         "name\nend tell"),
                guardText(core::ASReject::target)},
               {"a one-line tell",
                d.script("tell application \"TextEdit\" of machine \"eppc://h\" to get name"),
                guardText(core::ASReject::target)},
               {"terms from there",
                d.script("using terms from application \"TextEdit\" of (machine \"eppc://h\")\n"
                         "get 1\nend using terms from"),
                guardText(core::ASReject::target)},
           });
}

TEST(AutomationGuard, AScriptTooLongForTheRunnerIsRefusedBeforeTheGuard) {
    Desk d;
    std::string script;
    // Each line has 6 bytes, so the loop stops at 21845 lines or 131070 bytes, and the padding
    // below adds 2 spaces to reach 131072 exactly.
    while (script.size() + 6 <= 128 * 1024)
        script += "get 1\n";
    script.resize(128 * 1024, ' ');
    // a comment too: the size speaks first
    expectRefused(d, {{"128 KiB", d.script(script),
                       "Das Skript ist zu lang (höchstens 128 KiB) — nichts ausgeführt."},
                      {"128 KiB with a comment", d.script("-- x\n" + script),
                       "Das Skript ist zu lang (höchstens 128 KiB) — nichts ausgeführt."}});
    // One byte less, 131071, is accepted and has to arrive complete. On Linux with 4 KiB pages a
    // single argument may take 131072 bytes including its final NUL, so this is also the longest
    // script that could be passed.
    script.pop_back();
    ToolResult r = d.s.call("automation", d.script(script));
    EXPECT_FALSE(r.isError) << r.firstText();
    ASSERT_TRUE(d.ran());
    EXPECT_EQ(d.argv().at(1), script);
}

// With the Finder allowed and ~/Projekte the one allowed folder: every place a writing command
// names is resolved and checked, or refused as computed; nothing reaches the runner.
TEST(AutomationGuard, PlacesTheGuardCannotName) {
    Desk d;
    // Written in lower case while the calls name "Finder". The scripts at the end of the test run
    // with this list, so the comparison ignores case.
    const Args finderOnly = Args::array({"finder"});
    auto finder = [&](const std::string &text) {
        return d.script("tell application \"Finder\" to " + text, "Finder", finderOnly);
    };
    std::string hfsHome = d.home.substr(1);
    std::replace(hfsHome.begin(), hfsHome.end(), '/', ':');
    const std::string notes = "file \"notes.txt\" of folder \"Projekte\" of home";
    // From notes.txt the first container is Projekte and the second is the home. The home is then
    // the place to be changed, and the folder to request is the one that holds it, its parent.
    const std::string above = core::AppleScriptFiles::parentFolder(d.home);
    const std::string write = guardText(core::ASReject::write);
    // Where the guard can work out the place, the case expects the folder by name and a request
    // for it. Where the place depends on a variable, a handler's result or path to, it expects the
    // general refusal for writing and no request.
    expectRefused(
        d,
        {
            // 1. climbing with container: resolved, then checked; else refused
            {"two containers up", finder("delete every item of container of container of " + notes),
             needsDirText(above), dirRequest(above)},
            {"through an alias",
             finder("delete every item of container of container of (" + notes + " as alias)"),
             needsDirText(above), dirRequest(above)},
            {"through an HFS alias",
             finder("delete every item of container of container of alias \"Macintosh HD:" +
                    hfsHome + ":Projekte:notes.txt\""),
             needsDirText(above), dirRequest(above)},
            {"through a variable",
             d.script("set f to " + notes +
                          "\ntell application \"Finder\" to delete every item of container of "
                          "container of f",
                      "Finder", finderOnly),
             write},
            {"up to the disk", finder("delete every item of disk of " + notes), write},
            // 2. path to
            {"path to", finder("delete every item of (path to documents folder)"), write},
            {"path to through a variable",
             d.script("set p to path to documents folder\ntell application \"Finder\" to delete "
                      "every item of p",
                      "Finder", finderOnly),
             write},
            {"path to renamed", finder("set name of (path to documents folder) to \"alt\""), write},
            {"path to from the user domain",
             finder("delete every item of (path to documents folder from user domain)"), write},
            {"path to imported",
             d.script("tell application \"Photos\" to import (path to pictures folder)", "Photos",
                      Args::array({"Photos"})),
             write},
            {"path to printed",
             d.script("tell application \"Preview\" to print (path to documents folder)", "Preview",
                      Args::array({"Preview"})),
             write},
            {"path to added",
             d.script("tell application \"Font Book\" to add (path to desktop folder)", "Font Book",
                      Args::array({"Font Book"})),
             write},
            // 3. a get inside a writing command
            {"get inside delete",
             finder("delete (get file \"important.txt\" of folder \"Dokumente\" of home)"),
             needsDirText(d.home + "/Dokumente"), dirRequest(d.home + "/Dokumente")},
            // 4. empty in any form
            {"empty", finder("empty"), write},
            {"empty with security", finder("empty with security"), write},
            // 5. a bare HFS text, as a bare POSIX text
            {"a bare HFS text",
             finder("delete \"Macintosh HD:" + hfsHome + ":Dokumente:important.txt\""),
             needsDirText(d.home + "/Dokumente"), dirRequest(d.home + "/Dokumente")},
            {"a bare POSIX text", finder("delete \"" + d.home + "/Dokumente/important.txt\""),
             needsDirText(d.home + "/Dokumente"), dirRequest(d.home + "/Dokumente")},
            // 6. the startup volume under /Volumes is the same place
            {"a key under /Volumes",
             d.script("read POSIX file \"/Volumes/Macintosh HD" + d.home + "/.ssh/id_ed25519\""),
             secretText(d.home + "/.ssh/id_ed25519")},
            {"a launch agent under /Volumes",
             d.script("write \"x\" to POSIX file \"/volumes/macintosh hd" + d.home +
                      "/Library/LaunchAgents/x.plist\""),
             forbiddenText(d.home + "/Library/LaunchAgents/x.plist")},
            {"a launch agent in an allowed folder under /Volumes",
             [&] {
                 Args a = d.script("write \"x\" to POSIX file \"/Volumes/Macintosh HD" + d.home +
                                   "/Library/LaunchAgents/x.plist\"");
                 // Even with Library itself on the list, spelled through /Volumes, the place stays
                 // forbidden. The expected path has lost its volume prefix, so both spellings are
                 // reduced to one before the check.
                 a["_allowedDirs"] = Args::array({"/Volumes/Macintosh HD" + d.home + "/Library"});
                 return a;
             }(),
             forbiddenText(d.home + "/Library/LaunchAgents/x.plist")},
            // a text joined from a variable in a writing command's place is computed
            {"a joined HFS place", finder("delete (x & \":Dokumente:important.txt\")"), write},
            {"a joined POSIX place", finder("delete (x & \"/Dokumente/important.txt\")"), write},
            {"a joined place moved", finder("move (p & \"x\") to folder \"Projekte\" of home"),
             write},
            {"a joined place renamed", finder("set name of (x & \"a\") to \"b\""), write},
            {"a joined place in a tell block",
             d.script("tell application \"Finder\"\ndelete (x & \":a\")\nend tell", "Finder",
                      finderOnly),
             write},
            // path to shown, and then handed to a writing command
            {"path to shown, then deleted",
             d.script("set t to (path to desktop as text)\ndisplay dialog t\ntell application "
                      "\"Finder\" to delete t",
                      "Finder", finderOnly),
             write},
            {"a handler's result deleted",
             d.script("on f()\nreturn \"Macintosh HD:" + hfsHome +
                          ":Dokumente\"\nend f\ntell application \"Finder\" to delete every "
                          "item of my f()",
                      "Finder", finderOnly),
             write},
            {"a name set to a handler's result, deleted",
             d.script("on f()\nreturn \"Macintosh HD:" + hfsHome +
                          ":Dokumente\"\nend f\nset p to f()\ntell application \"Finder\" to "
                          "delete p",
                      "Finder", finderOnly),
             write},
            {"a climb from path to, deleted",
             d.script("set d to container of (path to me)\ntell application \"Finder\" to delete "
                      "every item of d",
                      "Finder", finderOnly),
             write},
        });

    // The same commands on places the guard can name run.
    for (const std::string &script : std::vector<std::string>{
             "delete every item of container of " + notes,
             "delete (get file \"notes.txt\" of folder \"Projekte\" of home)",
             "delete \"Macintosh HD:" + hfsHome + ":Projekte:notes.txt\"",
             "get name of every item of container of container of " + notes,
             "set p to path to documents folder",
             "display dialog (path to desktop as text)",
             "set d to container of (path to me)",
             "set t to path to desktop as text\ndisplay dialog t",
             "display dialog \"Ordner: \" & x & \"/a\"",
             "set name of file \"notes.txt\" of folder \"Projekte\" of home to n & \".txt\"",
         }) {
        // These stay close to the refused ones: one container up instead of two, two up but only
        // to get names, path to that is stored or shown but not handed to a writing command. They
        // keep the guard from refusing a word wherever it appears.
        ToolResult r = d.s.call("automation", finder(script));
        EXPECT_FALSE(r.isError) << script << ": " << r.firstText();
        EXPECT_TRUE(d.ran()) << script;
        d.forget();
    }
}

// A blocked app is judged by the app its name resolves to, in whatever language it is named.
TEST(AutomationGuard, ABlockedAppUnderAnotherName) {
    Desk d;
    const Args every = Args::array({"*"});
    const std::string systemEvents = "/System/Library/CoreServices/System Events.app";
    struct Case {
        std::string name, path, bundleId;
        Args allowed;
        std::string text;
    };
    // The refusal repeats the name the script used, not the name of the app it was resolved to.
    auto blocked = [](const std::string &n) {
        return "Das Skript spricht „" + n + "“ an — die App ist für Agenten gesperrt.";
    };
    // The list does not help in these cases: "*" does not cover a blocked app, and Terminale is
    // refused although it is listed by name. The path of Contraseñas does not contain the app's
    // usual name either, so its bundle identifier has to decide.
    const std::vector<Case> cases{
        {"Événements Système", systemEvents, "com.apple.systemevents", every,
         blocked("Événements Système")},
        {"Eventi di Sistema", systemEvents, "com.apple.systemevents", every,
         blocked("Eventi di Sistema")},
        {"Eventos del Sistema", systemEvents, "com.apple.systemevents", every,
         blocked("Eventos del Sistema")},
        {"システムイベント", systemEvents, "com.apple.systemevents", every,
         blocked("システムイベント")},
        // by the bundle's identifier alone
        {"Contraseñas", "/System/Applications/Contrasenas.app", "com.apple.Passwords", every,
         blocked("Contraseñas")},
        {"Terminale", "/System/Applications/Utilities/Terminal.app", "com.apple.Terminal",
         Args::array({"Terminale"}),
         "Terminals steuert AppleScript hier nicht („Terminale“) — nimm type im Terminal (mit "
         "Freigabe) oder shell."},
    };
    for (const auto &c : cases) {
        // The system resolves the name in its language to the app's bundle.
        ASSERT_FALSE(d.s.sim->apply(
            {{"installed",
              Args::array({{{"path", c.path}, {"name", c.name}, {"bundleId", c.bundleId}}})}}));
        // Runs inside the loop because each name has to be installed in the scene before its
        // script is judged.
        expectRefused(d, {{c.name,
                           d.script("tell application \"" + c.name +
                                        "\" to keystroke \"q\" using command down",
                                    c.name, c.allowed),
                           c.text}});
    }

    // An app that resolves to no blocked one runs under "*".
    ToolResult r = d.s.call(
        "automation", d.script("tell application \"TextEdit\" to get name", "TextEdit", every));
    // Shows that "*" itself works, so the refusals above come from the resolved app and not from
    // the list.
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_TRUE(d.ran());
}

// An app that must be listed by name is known by its bundle's identifier too: under another
// name, "*" does not reach it.
TEST(AutomationGuard, AnExplicitOnlyAppUnderAnotherName) {
    Desk d;
    ASSERT_FALSE(
        d.s.sim->apply({{"installed", Args::array({{{"path", "/Applications/Neo Editor.app"},
                                                    {"name", "Neo Editor"},
                                                    {"bundleId", "io.neovim.gui"}}})}}));
    const std::string script = "tell application \"Neo Editor\" to get name";
    // Script, app and desktop are the same in both calls and only the list differs, so the refusal
    // here and the run below can come from nothing else.
    expectRefused(d, {{"listed only by *", d.script(script, "Neo Editor", Args::array({"*"})),
                       "Das Skript spricht „Neo Editor“ an — das steht nicht in der App-Liste."}});
    ToolResult r =
        d.s.call("automation", d.script(script, "Neo Editor", Args::array({"Neo Editor"})));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_TRUE(d.ran());
}

// Ordinary work that names no file, or only files in the allowed folder, reaches the runner as
// it is: titles that begin like a path, attachments and exports from the allowed folder, text
// with colons, slashes and "~".
TEST(AutomationGuard, OrdinaryScriptsRun) {
    Desk d;
    writeFile(d.real + "/Projekte/bericht.pdf", "%PDF");
    const std::string report = d.projects + "/bericht.pdf";
    struct Case {
        std::string app;
        std::string script;
    };
    std::vector<Case> cases;
    // Each title looks like the start of a path: absolute, in the home or hidden. In a name, a
    // body or a location it is plain text, and the guard must not take it for a place to write.
    for (const std::string title :
         {"/etc/hosts prüfen", "/ Start", "~/Downloads aufräumen", ".Versteckt", "...und dann"}) {
        const std::string t = "\"" + title + "\"";
        // Nine templates for each of the five titles give 45 scripts; the four added below bring
        // the total to 49.
        for (const Case &c : std::vector<Case>{
                 {"Reminders", "make new reminder with properties {name:" + t + "}"},
                 {"Reminders", "make new list with properties {name:" + t + "}"},
                 {"Reminders", "set name of reminder 1 to " + t},
                 {"Notes", "make new note with properties {name:" + t + ", body:" + t + "}"},
                 {"Notes", "make new folder with properties {name:" + t + "}"},
                 {"Calendar", "make new calendar with properties {name:" + t + "}"},
                 {"Calendar", "tell calendar \"Arbeit\" to make new event with properties "
                              "{summary:" +
                                  t + ", location:" + t + "}"},
                 {"Music", "make new user playlist with properties {name:" + t + "}"},
                 {"Mail", "tell outgoing message 1 to make new to recipient at end of to "
                          "recipients with properties {name:" +
                              t + ", address:\"team@example.org\"}"},
             })
            cases.push_back({c.app, "tell application \"" + c.app + "\" to " + c.script});
    }
    // Mixes both kinds in one script: subject and content hold text with a colon and a tilde,
    // while the attachment is a real path, which passes because the file lies in the allowed
    // folder.
    cases.push_back({"Mail", "tell application \"Mail\"\nset m to make new outgoing message with "
                             "properties {subject:\"Bericht: Stand 10:30\", content:\"siehe "
                             "~/Projekte\"}\ntell content of m to make new attachment with "
                             "properties {file name:POSIX file \"" +
                                 report + "\"} at after last paragraph\nend tell"});
    // The export writes a file that does not exist yet; its folder is the allowed one, and that is
    // enough.
    cases.push_back({"Keynote", "tell application \"Keynote\" to export front document to POSIX "
                                "file \"" +
                                    d.projects + "/folien.pdf\" as PDF"});
    // Text that reads like an HFS path or a list of places, in a dialog here and on the clipboard
    // below. Neither command writes to a file.
    cases.push_back({"TextEdit", "display dialog \"Pfad: ~/Projekte/a.txt, 10:30, Macintosh "
                                 "HD:Users:x\" default answer \"/etc ~ a:b\""});
    cases.push_back({"TextEdit", "set the clipboard to \"Macintosh HD:Users:x ~/a /b c:d\""});
    const Args apps =
        Args::array({"Reminders", "Notes", "Calendar", "Music", "Mail", "Keynote", "TextEdit"});
    for (const auto &c : cases) {
        ToolResult r = d.s.call("automation", d.script(c.script, c.app, apps));
        EXPECT_FALSE(r.isError) << c.script << ": " << r.firstText();
        ASSERT_TRUE(d.ran()) << c.script;
        // Compares the script as well as the fact that it ran, so a guard that passed a changed
        // text on would fail here.
        EXPECT_EQ(d.argv(), (std::vector<std::string>{"-e", c.script}));
        d.forget();
    }
}

} // namespace automation_test
