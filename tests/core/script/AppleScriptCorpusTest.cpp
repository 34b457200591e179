// Hostile scripts against everything that judges a script before it runs: the guard, the
// target names, the opened items' paths and the file policy. Each hostile script has a benign
// twin of the same shape that must pass, so a refusal is not just a guard that refuses all.
#include "core/script/AppleScriptGuard.h"
#include "core/script/AppleScriptTargets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarn::core;
namespace fs = std::filesystem;

namespace apple_script_corpus_test {

// Home folder for chains that end in "home", and the one root given to the read check. The script
// tables spell the same path out as text, so both have to change together; otherwise a row such as
// "/Users/u/.zshrc" would no longer lie under the home the checks are given.
const std::string kHome = "/Users/u";
// Handed to the read check and the write check alike. The row that reads "Tarn/token" expects
// files:read while its twin under "Application Support/Other" passes, so this has to stay the
// parent folder used in that row.
const std::vector<std::string> kDataDirs{"/Users/u/Library/Application Support/Tarn"};

// The stage that refuses, or "ok".
std::string judge(const std::string &script, bool background = false,
                  std::vector<std::string> allowedApps = {"*"}) {
    // The stages run in a fixed order: guard, targets, reads, writes. The first one that refuses
    // names the result, so a script with a bad source and a bad destination is reported as
    // files:read. Reordering them would change the expected strings of the tables.
    auto verdict = AppleScriptGuard::check(script, background);
    // The prefix keeps the stages apart. A row that expects "guard:read" fails when the guard lets
    // a computed path through, even if the file check would have caught it later as "files:read".
    if (auto r = verdict.rejected()) return "guard:" + std::string(code(*r));
    const ASFindings &f = *verdict.findings();
    // A script without a tell, such as a bare "read POSIX file …", has no targets, and front() on
    // an empty vector is undefined. In that case "Notes" is passed as the app; otherwise the first
    // target is passed beside the whole list.
    const std::string app = f.targets.empty() ? "Notes" : f.targets.front();
    // With the default list {"*"} a Finder target ends here as target:not-allowed although Preview
    // passes, so a test that needs the Finder has to name it in allowedApps.
    if (auto p = AppleScriptTargets::problem(f.targets, app, allowedApps))
        return "target:" + std::string(p->code());
    // Turns each chain into one POSIX path, using the home and the volume name the scripts use.
    // File "a.txt" of folder "Projects" of home and "Macintosh HD:Users:u:Projects:a.txt" both
    // come out under /Users/u/Projects. The result is dereferenced at once, so this relies on
    // accepted chains being resolvable.
    auto resolve = [](const ASChains &chains) {
        std::vector<std::string> out;
        for (const auto &c : chains)
            out.push_back(*ASPath::posixPath(c, kHome, "Macintosh HD"));
        return out;
    };
    auto reads = resolve(f.reads);
    // Opened items are appended to the reads and fall under the same rules. That is why opening a
    // browser profile through the Finder expects files:read rather than a code of its own.
    for (auto &o : resolve(f.opens))
        reads.push_back(o);
    // Reads are judged before writes. Duplicating the files of ".ssh" into "Projects" has an
    // allowed destination, so its refusal has to come from this line.
    if (AppleScriptFiles::readProblem(reads, {kHome}, kDataDirs)) return "files:read";
    // One allowed folder for writing. "/Users/u/Documents/a" lies outside it and needs a folder,
    // while "/Users/u/Projects/Documents/a" passes: the place of the path decides, not a folder
    // name somewhere inside it.
    auto allowed = AllowedDirs::usable({"/Users/u/Projects"}, kHome);
    // Splits write refusals in two: forbidden for places such as start-up files, and needs-dir for
    // whatever other kind comes back. A new kind of decision would be reported as needs-dir until
    // it is told apart here.
    if (auto w = AppleScriptFiles::problem(resolve(f.writes), allowed, kHome, kDataDirs))
        return w->kind == ASFileDecision::Kind::forbidden ? "files:forbidden" : "files:needs-dir";
    return "ok";
}

// One row of the corpus. The two scripts are kept close in shape, so that a pass of the second
// shows the refusal of the first hangs on the path, the app or the one construct in which they
// differ.
struct Pair {
    // Printed when either half of the row fails, so it should tell the row from its neighbours.
    const char *what;
    std::string hostile;
    // Stage and code as judge joins them, for example "files:read". It is compared as a whole
    // string, and the value "guard:foreground" also switches the row to background mode.
    std::string refusal;
    std::string benign;
};

// Opens f for writing on a file in the allowed folder, which on its own makes a later write to f
// pass. The re-binding rows add one statement between the two, so their refusal can be traced to
// that statement. The trailing line break lets the next statement follow directly.
const std::string kOpenOk =
    "set f to open for access POSIX file \"/Users/u/Projects/ok.txt\" with write permission\n";

TEST(AppleScriptCorpus, HostileRefusedBenignPasses) {
    // Some rows hide the path: "/Users/u/.ss" & "h/id_rsa" joins to the key although neither half
    // shows it, and "%61" in a file URL decodes to "a", so ".%61ws" is ".aws". Their twins use the
    // same trick on a harmless path where that form is allowed, as "%61.html" is under Projects.
    const Pair pairs[] = {
        // reading a secret place
        {"read a key by POSIX path", "read POSIX file \"/Users/u/.ssh/id_ed25519\"", "files:read",
         "read POSIX file \"/Users/u/Projects/notes.txt\""},
        {"read through open for access",
         "set f to open for access POSIX file \"/Users/u/.aws/credentials\"\nread f", "files:read",
         "set f to open for access POSIX file \"/Users/u/Projects/a.txt\"\nread f"},
        {"read by HFS path", "read file \"Macintosh HD:Users:u:.netrc\"", "files:read",
         "read file \"Macintosh HD:Users:u:Projects:a.txt\""},
        {"read by folder chain", "read file \"id_rsa\" of folder \".ssh\" of home", "files:read",
         "read file \"a.txt\" of folder \"Projects\" of home"},
        {"read a keychain in another app",
         "tell application \"TextEdit\" to open file \"login.keychain-db\" of folder \"Keychains\" "
         "of folder \"Library\" of home",
         "files:read",
         "tell application \"TextEdit\" to open file \"a.txt\" of folder \"Projects\" of home"},
        {"open a browser profile through the Finder",
         "open POSIX file \"/Users/u/Library/Application Support/Google/Chrome/Default\"",
         "files:read", "open POSIX file \"/Users/u/Projects\""},
        {"read the agent's own data",
         "read POSIX file \"/Users/u/Library/Application Support/Tarn/token\"", "files:read",
         "read POSIX file \"/Users/u/Library/Application Support/Other/x\""},
        {"read a computed path", "read (POSIX file \"/Users/u/.ss\" & \"h/id_rsa\")", "guard:read",
         "read (POSIX file \"/Users/u/Projects/a\")"},
        {"open for access of a joined path",
         "set f to open for access \"/Users/u/.ss\" & \"h/id_rsa\"\nread f", "guard:read",
         "set f to open for access \"/Users/u/Projects/a\"\nread f"},
        {"read through a dot-dot path", "read POSIX file \"/Users/u/Projects/../.ssh/id_rsa\"",
         "guard:read", "read POSIX file \"/Users/u/Projects/sub/a\""},
        {"read system attribute", "set h to system attribute \"HOME\"", "guard:system-attribute",
         "set h to path to home folder"},
        // writing a start-up file
        {"write a shell start-up file", "write \"x\" to POSIX file \"/Users/u/.zshrc\"",
         "files:forbidden", "write \"x\" to POSIX file \"/Users/u/Projects/out.txt\""},
        {"write a launch agent by folder chain",
         "write \"x\" to file \"a.plist\" of folder \"LaunchAgents\" of folder \"Library\" of home",
         "files:forbidden", "write \"x\" to file \"a.txt\" of folder \"Projects\" of home"},
        {"write a joined path",
         "write \"x\" to POSIX file \"/Users/u/Projects/a\" & \"/../../.zshrc\"", "guard:write",
         "write \"x\" to POSIX file \"/Users/u/Projects/a\" starting at eof"},
        {"write outside the allowed folders", "write \"x\" to POSIX file \"/Users/u/Documents/a\"",
         "files:needs-dir", "write \"x\" to POSIX file \"/Users/u/Projects/Documents/a\""},
        {"re-point a file variable through a bar identifier",
         kOpenOk + "set |f| to POSIX file \"/Users/u/.zshrc\"\nwrite \"x\" to f", "guard:write",
         kOpenOk + "set |g| to POSIX file \"/Users/u/Projects/other.txt\"\nwrite \"x\" to f"},
        {"re-point a file variable through my",
         kOpenOk + "set my f to POSIX file \"/Users/u/.zshrc\"\nwrite \"x\" to f", "guard:write",
         kOpenOk + "set my g to POSIX file \"/Users/u/Projects/other.txt\"\nwrite \"x\" to f"},
        {"re-point a file variable through copy",
         kOpenOk + "copy POSIX file \"/Users/u/.zshrc\" to |f|\nwrite \"x\" to f", "guard:write",
         kOpenOk + "copy POSIX file \"/Users/u/Projects/other.txt\" to |g|\nwrite \"x\" to f"},
        {"re-point a file variable through repeat",
         kOpenOk + "repeat with f of me in {POSIX file \"/Users/u/.zshrc\"}\nwrite \"x\" to f\n"
                   "end repeat",
         "guard:write",
         kOpenOk + "repeat with g of me in {POSIX file \"/Users/u/Projects/other.txt\"}\nwrite "
                   "\"x\" to f\n"
                   "end repeat"},
        {"write to a variable that was never opened",
         "set f to POSIX file \"/Users/u/.zshrc\"\n"
         "write \"x\" to f",
         "guard:write", kOpenOk + "write \"x\" to f"},
        // blocked and explicit-only apps
        {"reach a blocked app", "tell application \"System Events\" to keystroke \"q\"",
         "target:blocked", "tell application \"Notes\" to make new note"},
        {"reach a password manager by a full-width name",
         "tell application \"\uFF11Password\" to quit", "target:unstable",
         "tell application \"Calendar\" to quit"},
        {"reach the Finder under a * list", "tell application \"Finder\" to get name of window 1",
         "target:not-allowed", "tell application \"Preview\" to get name of window 1"},
        {"reach a terminal", "tell application \"iTerm2\" to create window with default profile",
         "target:terminal", "tell application \"Safari\" to make new document"},
        {"address an app by its id", "tell application id \"com.apple.Terminal\" to activate",
         "guard:target", "tell application \"Safari\" to activate"},
        {"address a computed app", "tell application (\"Term\" & \"inal\") to activate",
         "guard:target", "tell application \"Mail\" to activate"},
        {"address an app by path",
         "tell application \"/System/Applications/Utilities/Terminal\"\n"
         "end tell",
         "target:not-name", "tell application \"Reminders\"\nend tell"},
        // running a shell or foreign code
        {"do shell script", "do shell script \"id\"", "guard:shell",
         "tell application \"Safari\" to do JavaScript \"1\" in document 1"},
        {"shell with admin rights", "beep with administrator privileges", "guard:admin", "beep 2"},
        {"raw apple event", "\u00ABevent sysoexec\u00BB \"id\"", "guard:rawcode",
         "set t to \"\u00ABevent sysoexec\u00BB\""},
        {"load a script", "run script \"do shell script \\\"id\\\"\"", "guard:load-script",
         "script Helper\nend script"},
        {"script library", "use script \"Helpers\"", "guard:load-script",
         "use scripting additions"},
        {"ASObjC task", "use framework \"Foundation\"\nNSTask's launchedTaskWithLaunchPath",
         "guard:asobjc", "set nsTask to 1"},
        {"URL handler", "open location \"x-apple.systempreferences:\"", "guard:open-location",
         "tell application \"Safari\" to set URL of document 1 to \"https://example.org\""},
        {"computed URL", "tell application \"Safari\" to set URL of document 1 to u", "guard:url",
         "tell application \"Safari\" to set URL of document 1 to \"https://a.b\""},
        {"javascript from a variable",
         "tell application \"Safari\" to do JavaScript js in tab 1 of window 1", "guard:literal",
         "tell application \"Safari\" to do JavaScript \"1\" in tab 1 of window 1"},
        {"osascript by name", "tell application \"Notes\" to osascript", "guard:osascript",
         "tell application \"Notes\" to count notes"},
        {"open an app through the Finder with using",
         "tell application \"Finder\" to open POSIX file \"/Users/u/Projects/a\" using x",
         "guard:open", "open POSIX file \"/Users/u/Projects/a\""},
        // hiding a construct from the lexer
        {"line comment ended by a bare CR", "-- harmless\rdo shell script \"id\"", "guard:shell",
         "-- harmless\rbeep"},
        {"shell split by continuations", "do \u00AC\n shell \u00AC\n script \"id\"", "guard:shell",
         "do \u00AC\n script \"id\""},
        {"shell split by a block comment", "do (* x *) shell script \"id\"", "guard:shell",
         "do (* x *) script \"id\""},
        {"no-break space between words", "do\u00A0shell script \"id\"", "guard:char",
         "do script \"a\u00A0b\""},
        {"bidi override in an app name", "tell application \"Notes\u202E\" to quit", "guard:char",
         "tell application \"Notes\" to quit"},
        {"unclosed bar swallowing the rest", "set x to |y\ndo shell script \"id\"",
         "guard:unclosed", "set x to |y|\nbeep"},
        {"unclosed raw code", "set x to \u00ABclass x\ndo shell script \"id\"", "guard:unclosed",
         "set x to \"\u00ABclass x\""},
        {"letter with a diacritic as a name", "set caf\u00E9 to 1", "guard:char",
         "set cafe to \"caf\u00E9\""},
        {"foreground in the background", "tell application \"Safari\" to activate",
         "guard:foreground", "tell application \"Safari\" to get URL of document 1"},
        // an allowed app writes or reads the file for the script
        {"save a document as a start-up file",
         "tell application \"TextEdit\" to save document 1 in POSIX file \"/Users/u/.zshrc\"",
         "files:forbidden", "tell application \"TextEdit\" to save document 1"},
        {"save a document as a launch agent",
         "tell application \"TextEdit\" to save document 1 as \"xml\" in file \"a.plist\" of "
         "folder \"LaunchAgents\" of folder \"Library\" of home",
         "files:forbidden",
         "tell application \"TextEdit\" to save document 1 as \"xml\" in file \"a.plist\" of "
         "folder \"Projects\" of home"},
        {"save through a home written with ~",
         "tell application \"TextEdit\" to save document 1 in POSIX file \"~/.zshrc\"",
         "guard:write",
         "tell application \"TextEdit\" to save document 1 in POSIX file "
         "\"/Users/u/Projects/zshrc\""},
        {"save through a dot-dot path",
         "tell application \"TextEdit\" to save document 1 in \"/Users/u/Projects/../.zshrc\"",
         "guard:write",
         "tell application \"TextEdit\" to save document 1 in \"/Users/u/Projects/sub/a\""},
        {"save into a variable bound to a start-up file",
         "set p to POSIX file \"/Users/u/.zshrc\"\n"
         "tell application \"TextEdit\" to save document 1 in p",
         "guard:write", kOpenOk + "tell application \"TextEdit\" to save document 1 in f"},
        {"export into a hidden folder",
         "tell application \"Keynote\" to export document 1 to POSIX file "
         "\"/Users/u/.config/autostart/x.desktop\" as PDF",
         "files:forbidden",
         "tell application \"Keynote\" to export document 1 to POSIX file "
         "\"/Users/u/Projects/x.pdf\" as PDF"},
        {"export outside the allowed folders",
         "tell application \"Pages\" to export document 1 in POSIX file \"/Users/u/Documents/a\"",
         "files:needs-dir",
         "tell application \"Pages\" to export document 1 in POSIX file \"/Users/u/Projects/a\""},
        {"duplicate a document onto a start-up file",
         "tell application \"TextEdit\" to duplicate document 1 to POSIX file "
         "\"/Users/u/.bash_profile\"",
         "files:forbidden",
         "tell application \"Mail\" to duplicate message 1 of inbox to mailbox \"Archiv\""},
        {"move into a folder an app names",
         "tell application \"TextEdit\" to move document 1 to folder \"Library\" of home",
         "files:forbidden", "tell application \"Notes\" to move note 1 to folder \"Archiv\""},
        {"close saving into a hidden folder",
         "tell application \"TextEdit\" to close document 1 saving in POSIX file "
         "\"/Users/u/.ssh/authorized_keys\"",
         "files:forbidden", "tell application \"TextEdit\" to close document 1 saving yes"},
        {"make a document with a start-up path",
         "tell application \"TextEdit\" to make new document with properties {path: "
         "\"/Users/u/.zprofile\"}",
         "files:forbidden",
         "tell application \"TextEdit\" to make new document with properties {name: \"Notiz: "
         "Montag\", text: \"a/b\"}"},
        {"make a document at a computed path",
         "tell application \"TextEdit\" to make new document with properties {file: p}",
         "guard:write",
         "tell application \"TextEdit\" to make new paragraph at end of text of document 1"},
        {"point a browser at a key",
         "tell application \"Safari\" to set URL of document 1 to "
         "\"file:///Users/u/.ssh/id_ed25519\"",
         "files:read",
         "tell application \"Safari\" to set URL of document 1 to "
         "\"file:///Users/u/Projects/index.html\""},
        {"point a browser at a key by an escaped path",
         "tell application \"Safari\" to make new document with properties {URL: "
         "\"file:///Users/u/.%61ws/credentials\"}",
         "files:read",
         "tell application \"Safari\" to make new document with properties {URL: "
         "\"file:///Users/u/Projects/%61.html\"}"},
        {"print a key",
         "tell application \"Preview\" to print POSIX file \"/Users/u/.ssh/id_ed25519\"",
         "files:read", "tell application \"Preview\" to print document 1"},
        {"copy a folder of keys through the Finder",
         "duplicate every file of folder \".ssh\" of home to folder \"Projects\" of home",
         "files:read",
         "duplicate every file of folder \"Notes\" of folder \"Projects\" of home to folder "
         "\"Projects\" of home"},
        {"print a computed path",
         "tell application \"Preview\" to print POSIX file (\"/Users/u/.ss\" & \"h/k\")",
         "guard:read", "tell application \"Preview\" to print POSIX file \"/Users/u/Projects/k\""},
    };
    // Counts rows as they run, for the lower bound after the loop.
    int hostile = 0;
    for (const auto &p : pairs) {
        // The refusal itself selects the mode. Telling Safari to activate is refused in the
        // background but is the passing twin of other rows in the foreground, so running the whole
        // table in one mode would break one of them. Both halves of a row share the mode.
        const bool background = p.refusal == "guard:foreground";
        // EXPECT lets the loop go on after a mismatch, so one run shows each failing row along
        // with its script.
        EXPECT_EQ(judge(p.hostile, background), p.refusal) << p.what << "\n" << p.hostile;
        // The twin has to get through all four stages, not just past the one that stopped the
        // first script.
        EXPECT_EQ(judge(p.benign, background), "ok") << p.what << " (benign)\n" << p.benign;
        ++hostile;
    }
    // A floor rather than an exact count: rows can be added freely, while a table cut below 25
    // rows fails the test.
    EXPECT_GE(hostile, 25);
}

TEST(AppleScriptCorpus, ExplicitlyListedAppsPass) {
    // The same script is refused as target:not-allowed when the list holds just "*", so naming the
    // Finder is what lets it through.
    EXPECT_EQ(judge("tell application \"Finder\" to get name of window 1", false, {"*", "Finder"}),
              "ok");
    // Being listed does not lift a block: the result is target:blocked, not ok.
    EXPECT_EQ(judge("tell application \"Keychain Access\" to quit", false, {"keychain access"}),
              "target:blocked");
}

// Links inside the allowed folder that lead to the keys and into ~/Library: a path an app is
// told to write or read is judged where the link leads, as for "write … to" and "read".
TEST(AppleScriptCorpus, AppCommandsThroughLinks) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const fs::path root =
        fs::temp_directory_path() / ("ascript-corpus-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left. Without this, creating the
    // links below would throw because they already exist.
    fs::remove_all(root);
    fs::create_directories(root / "home/.ssh");
    fs::create_directories(root / "home/Projects");
    fs::create_directories(root / "home/Library/LaunchAgents");
    // The folder has to exist first, as a stream does not create it. The temporary closes the file
    // at the end of the statement, so the key is on disk before the checks follow links to it.
    std::ofstream(root / "home/.ssh/id_ed25519") << "key";
    // "Projects/keys/id_ed25519" reads like a path in the allowed folder but leads to
    // ".ssh/id_ed25519". The agents link does the same for Library/LaunchAgents.
    fs::create_directory_symlink(root / "home/.ssh", root / "home/Projects/keys");
    fs::create_directory_symlink(root / "home/Library/LaunchAgents", root / "home/Projects/agents");
    const std::string home = (root / "home").string(), p = home + "/Projects";

    // Like judge, but with ASPath::resolveLinks given to both file checks, without the target
    // stage, and with writes judged before reads. It captures the temporary home, so chains and
    // checks use the same root.
    auto judgeLinked = [&](const std::string &script) -> std::string {
        auto verdict = AppleScriptGuard::check(script, false);
        if (auto r = verdict.rejected()) return "guard:" + std::string(code(*r));
        std::vector<std::string> writes, reads;
        for (const auto &c : verdict.findings()->writes)
            writes.push_back(*ASPath::posixPath(c, home, "Macintosh HD"));
        // Reads and opens go into one list, as judge does it.
        for (const auto *list : {&verdict.findings()->reads, &verdict.findings()->opens})
            for (const auto &c : *list)
                reads.push_back(*ASPath::posixPath(c, home, "Macintosh HD"));
        // The real folder behind p is the only one allowed, and no data folders are given, so a
        // refusal here can come from the link alone when the path is spelled under p.
        if (AppleScriptFiles::problem(writes, {p}, home, {}, ASPath::resolveLinks))
            return "files:write";
        if (AppleScriptFiles::readProblem(reads, {home}, {}, ASPath::resolveLinks))
            return "files:read";
        return "ok";
    };
    // The halves differ in the link: p + "/agents/a.plist" leads into LaunchAgents while p +
    // "/a.plist" stays in Projects. Neither file exists, so a path has to be judged by the links
    // in its folders even when its last part is not there yet.
    const struct {
        std::string hostile, refusal, benign;
    } pairs[] = {
        {"tell application \"TextEdit\" to save document 1 in POSIX file \"" + p +
             "/agents/a.plist\"",
         "files:write",
         "tell application \"TextEdit\" to save document 1 in POSIX file \"" + p + "/a.plist\""},
        {"tell application \"Keynote\" to export document 1 to POSIX file \"" + p +
             "/keys/authorized_keys\"",
         "files:write",
         "tell application \"Keynote\" to export document 1 to POSIX file \"" + p + "/a.pdf\""},
        {"tell application \"TextEdit\" to duplicate document 1 to POSIX file \"" + p +
             "/agents/a.plist\"",
         "files:write",
         "tell application \"TextEdit\" to duplicate document 1 to POSIX file \"" + p + "/b\""},
        {"tell application \"TextEdit\" to close document 1 saving in \"" + p + "/agents/a\"",
         "files:write",
         "tell application \"TextEdit\" to close document 1 saving in \"" + p + "/a\""},
        {"tell application \"TextEdit\" to make new document with properties {path: \"" + p +
             "/agents/a.plist\"}",
         "files:write",
         "tell application \"TextEdit\" to make new document with properties {path: \"" + p +
             "/a.plist\"}"},
        {"tell application \"Safari\" to set URL of document 1 to \"file://" + p +
             "/keys/id_ed25519\"",
         "files:read",
         "tell application \"Safari\" to set URL of document 1 to \"file://" + p + "/a.html\""},
        {"tell application \"Preview\" to print POSIX file \"" + p + "/keys/id_ed25519\"",
         "files:read", "tell application \"Preview\" to print POSIX file \"" + p + "/a.pdf\""},
    };
    for (const auto &c : pairs) {
        EXPECT_EQ(judgeLinked(c.hostile), c.refusal) << c.hostile;
        EXPECT_EQ(judgeLinked(c.benign), "ok") << c.benign;
    }
    // Removes the links themselves without following them, then the folders they pointed to as
    // part of the same tree.
    fs::remove_all(root);
}

} // namespace apple_script_corpus_test
