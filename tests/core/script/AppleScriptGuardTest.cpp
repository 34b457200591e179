/*
 * Feeds small AppleScript texts to the guard and compares what comes back: the code of the refusal
 * or, for an accepted script, the targets and the paths it found as opened, read or written. Many
 * tests are tables in which a loop runs each row through the same check, with near misses beside
 * the refusals. Findings point into the text of their script, so helpers and tests keep that text
 * alive for as long as they read them. Further tests use huge, repetitive or colliding input to
 * show that the cost follows the length, and compare a used thread with fresh ones.
 */
#include "core/script/AppleScriptGuard.h"
#include "HostileScripts.h"
#include "core/script/AppleScriptTargets.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

using namespace tarn::core;
using P = ASPathPart;

namespace tarn::core {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of ASPathPart. Moved into the test namespace it would no longer be found, and a failed chain
// comparison would print less readable values.
void PrintTo(const ASPathPart &part, std::ostream *os) {
    for (const auto &piece : part.pair())
        *os << piece << ' ';
}
} // namespace tarn::core

namespace apple_script_guard_test {

// Folds a verdict into one string, so that a table can hold "ok" and the refusal codes in the same
// column. The code is copied, which keeps the result valid after the verdict is gone.
std::string verdictCode(const ASVerdict &v) {
    if (auto r = v.rejected()) return std::string(code(*r));
    return "ok";
}

// The verdict's code for a script built in place.
std::string codeOf(const std::string &script, bool background) {
    // Returns just the code, as a string of its own. A temporary script is therefore fine here,
    // while findings taken from it would point into text that is already gone.
    return verdictCode(AppleScriptGuard::check(script, background));
}

// The findings point into their script: each script checked here is kept for the whole run.
ASFindings findingsOf(const std::string &script, bool background = false) {
    // A deque leaves its elements where they are when it grows at the end, so findings handed out
    // earlier keep pointing at valid text. A vector would move its strings, and the characters of
    // short ones move with them.
    static std::deque<std::string> kept;
    // The kept copy is checked, not the parameter, because the findings must point into the text
    // that outlives this call.
    auto v = AppleScriptGuard::check(kept.emplace_back(script), background);
    // A refusal fails the test but not fatally. The caller then gets empty findings, so its own
    // comparisons still run and nothing is dereferenced that is not there.
    EXPECT_TRUE(v.isOk()) << script << " -> " << verdictCode(v);
    return v.isOk() ? *v.findings() : ASFindings{};
}

TEST(ASReject, CodesAndTexts) {
    // Listed in the order of ASRejects::allCases, since the loop compares by index. A code added
    // to one has to be added to the other at the same place.
    const char *codes[] = {
        "char",   "unclosed", "rawcode",       "target",    "literal",     "url",
        "open",   "write",    "read",          "shell",     "load-script", "system-attribute",
        "asobjc", "admin",    "open-location", "osascript", "foreground"};
    // An ASSERT, because the loop below indexes both lists up to 17 and must not run past a
    // shorter one.
    ASSERT_EQ(ASRejects::allCases.size(), 17u);
    for (std::size_t k = 0; k < 17; ++k) {
        EXPECT_EQ(code(ASRejects::allCases[k]), codes[k]);
        // The way back from text to value, so that each code is unique and can be read in again.
        // Two values with the same code would fail here for at least one of them.
        EXPECT_EQ(asReject(codes[k]), ASRejects::allCases[k]);
        EXPECT_FALSE(text(ASRejects::allCases[k]).empty());
    }
    // The lookup minds case: "char" is a code, "Char" yields nothing.
    EXPECT_FALSE(asReject("Char"));
    // Three messages are pinned word for word, as they are shown to the user; for the others the
    // loop just requires that they are not empty.
    EXPECT_EQ(text(ASReject::admin), "Adminrechte gibt es hier nicht.");
    EXPECT_EQ(text(ASReject::shell),
              "„do shell script“ ist nicht erlaubt — für Befehle ist shell da.");
    EXPECT_EQ(text(ASReject::unclosed),
              "Ein Text („…“), Bezeichner (|…|) oder Rohcode («…») ist nicht geschlossen.");
}

// Every refusal with a script that triggers it and a near miss of the same shape that passes.
TEST(AppleScriptGuard, RefusalsAndNearMisses) {
    // Neighbouring rows isolate one condition. U+200B in a string is refused but passes inside a
    // comment, and U+200D passes in a string; "do script" takes "in tab 1 of window 1" but not "in
    // x". For frontmost, other case and bars are still refused, while "frontmos" and "frontmosts"
    // pass, so the word is matched whole.
    struct Case {
        std::string script;
        // The same script may stand in the table twice with the two modes: "activate" and "bring
        // window 1 to front" are refused as foreground when this is true and pass when it is
        // false.
        bool background;
        // The first refusal the guard reports. A script with several problems yields one code, so
        // a row should contain just the construct it is about.
        std::string code;
    } cases[] = {
        {"set x to \"a\u200Bb\"", false, "char"},
        {"set x to \"a\u200Db\"", false, "ok"},
        {"set |a\u202Eb| to 1", false, "char"},
        {"set x to 1 \u00E9", false, "char"},
        {"set x to 1 -- \u200B \u00E9", false, "ok"},
        {"set x to \"abc", false, "unclosed"},
        {"set x to \"abc\"", false, "ok"},
        {"\u00ABevent sysoexec\u00BB \"id\"", false, "rawcode"},
        {"set x to \"\u00ABevent sysoexec\u00BB\"", false, "ok"},
        {"tell application id \"com.apple.Notes\"\nend tell", false, "target"},
        {"tell application (\"No\" & \"tes\")\nend tell", false, "target"},
        {"tell application x\nend tell", false, "target"},
        {"tell application \"Notes\"\nend tell", false, "ok"},
        {"tell application process \"Safari\"\nend tell", false, "ok"},
        {"tell application \"Safari\" to do JavaScript js in document 1", false, "literal"},
        {"tell application \"Safari\" to do JavaScript \"1\" & x in document 1", false, "literal"},
        {"tell application \"Safari\" to do JavaScript \"1\" in document 1", false, "ok"},
        {"tell application \"Terminal\" to do script \"ls\" in tab 1 of window 1", false, "ok"},
        {"tell application \"Terminal\" to do script \"ls\" in x", false, "literal"},
        {"tell application \"Safari\" to do JavaScript \"1\" in front document", false, "ok"},
        {"tell application \"Microsoft Word\" to do Visual Basic \"x\" language vb", false, "ok"},
        {"tell application \"Microsoft Word\" to do Visual Basic \"x\" language", false, "literal"},
        {"tell application \"Safari\" to set URL of document 1 to u", false, "url"},
        {"tell application \"Safari\" to set URL of document 1 to \"https://a\" & x", false, "url"},
        {"tell application \"Safari\" to set URL of document 1 to \"https://a\"", false, "ok"},
        {"copy u to URL of document 1", false, "url"},
        {"copy \"https://a\" to URL of document 1", false, "ok"},
        {"tell application \"Safari\" to make new document with properties {URL: u}", false, "url"},
        {"tell application \"Safari\" to make new document with properties {URL: \"https://a\"}",
         false, "ok"},
        {"tell application \"TextEdit\" to open POSIX file \"/a\" & \"b\"", false, "open"},
        {"tell application \"TextEdit\" to open POSIX file \"/a\"", false, "ok"},
        {"tell application \"Finder\" to open POSIX file \"/a\" using x", false, "open"},
        {"tell application \"Finder\" to open (POSIX file \"/a\")", false, "ok"},
        {"tell application \"Finder\" to open x", false, "open"},
        {"tell application \"Finder\" to open file \"a/../b\" of home", false, "open"},
        {"write \"x\" to f", false, "write"},
        {"set f to open for access POSIX file \"/a\" with write permission\nwrite \"x\" to f",
         false, "ok"},
        {"set f to open for access POSIX file \"/a\"\nwrite \"x\" to f", false, "write"},
        {"write \"x\" to f using y", false, "write"},
        {"write \"x\"", false, "write"},
        {"read f", false, "read"},
        {"set f to open for access POSIX file \"/a\"\nread f", false, "ok"},
        {"read (path to desktop)", false, "read"},
        {"read", false, "read"},
        {"do shell script \"id\"", false, "shell"},
        {"do script \"id\"", false, "ok"},
        {"run script \"1\"", false, "load-script"},
        {"set s to load script file \"a\" of home", false, "load-script"},
        {"use script \"Lib\"", false, "load-script"},
        {"tell script \"Lib\" to go()", false, "load-script"},
        {"script (x)", false, "load-script"},
        {"script id \"x\"", false, "load-script"},
        {"script Helper\non go()\nend go\nend script", false, "ok"},
        {"if script is missing then beep", false, "ok"},
        {"system attribute \"HOME\"", false, "system-attribute"},
        {"set attribute to 1", false, "ok"},
        {"use framework \"Foundation\"", false, "asobjc"},
        {"set x to current application", false, "asobjc"},
        {"set x to NSString", false, "asobjc"},
        {"set NSx to 1", false, "ok"},
        {"beep with administrator privileges", false, "admin"},
        {"set privileges to 1", false, "ok"},
        {"open location \"x-man-page://ls\"", false, "open-location"},
        {"set location to 1", false, "ok"},
        {"set x to osascript", false, "osascript"},
        {"set x to \"osascript\"", false, "ok"},
        {"tell application \"Safari\" to activate", true, "foreground"},
        {"tell application \"Safari\" to activate", false, "ok"},
        {"tell application \"Safari\" to launch", true, "foreground"},
        {"tell application \"System Events\" to set frontmost of process \"X\" to true", true,
         "foreground"},
        {"tell application \"Safari\" to set its frontmost to true", true, "foreground"},
        {"copy true to frontmost", true, "foreground"},
        // a list met after the lists of a copy further on its line, or in a handler's head line
        {"copy x to y set {frontmost} to {true} copy 3 to {c}", true, "foreground"},
        {"copy x to y set {front} to {true} copy 3 to {c}", true, "ok"},
        {"on run {a, b} set {frontmost} to {true}\nend run", true, "foreground"},
        {"tell application \"Safari\" to set FrontMost to true", true, "foreground"},
        {"tell application \"Safari\" to set |frontmost| to true", true, "foreground"},
        {"tell application \"Safari\" to set frontmosts to true", true, "ok"},
        {"tell application \"Safari\" to set frontmos to true", true, "ok"},
        {"tell application \"Safari\" to bring window 1 to front", true, "foreground"},
        {"tell application \"Safari\" to bring window 1 to front", false, "ok"},
        {"tell application \"Safari\" to get name of window 1", true, "ok"},
    };
    // The rows are checked where they stand in the array, and the script is printed on a mismatch
    // since the code alone would not tell which row failed.
    for (const auto &c : cases)
        EXPECT_EQ(verdictCode(AppleScriptGuard::check(c.script, c.background)), c.code) << c.script;
}

TEST(AppleScriptGuard, EmptyScript) {
    // Compared as whole verdicts: an empty script is accepted and has no findings at all. Scripts
    // of nothing but white space behave the same, in the background too.
    EXPECT_EQ(AppleScriptGuard::check("", false), ASVerdict::ok({}));
    EXPECT_EQ(AppleScriptGuard::check(" \n\t\n", true), ASVerdict::ok({}));
}

TEST(AppleScriptGuard, OpensThroughTheFinderOrAnApp) {
    // The same command lands in different lists depending on the target. For the Finder the path
    // goes to opens and reads stay empty; for TextEdit, below, it goes to reads and opens stay
    // empty.
    auto finder = findingsOf("tell application \"Finder\" to open POSIX file \"/Users/u/a.txt\"");
    EXPECT_EQ(finder.targets, std::vector<std::string>{"Finder"});
    // A chain holds its parts from the item outwards. A full POSIX path is a chain of one part.
    EXPECT_EQ(finder.opens, (std::vector<ASPathChain>{{P::posix("/Users/u/a.txt")}}));
    EXPECT_TRUE(finder.reads.empty());

    // An app that is told to open a file reads it, so the path is recorded as read. Code that
    // judges a script has to look at both lists to see each opened file.
    auto edit = findingsOf("tell application \"TextEdit\" to open POSIX file \"/Users/u/a.txt\"");
    EXPECT_TRUE(edit.opens.empty());
    EXPECT_EQ(edit.reads, (std::vector<ASPathChain>{{P::posix("/Users/u/a.txt")}}));

    // no target at all opens through the Finder; a terminal does as well
    auto bare = findingsOf("open {file \"a.txt\" of folder \"Docs\" of home, disk \"Backup\"}");
    // A list in braces yields one chain per entry, in the order written: three parts for the file
    // in a folder of home, then a single disk part.
    EXPECT_EQ(bare.opens, (std::vector<ASPathChain>{{P::name("a.txt"), P::name("Docs"), P::home()},
                                                    {P::disk("Backup")}}));
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "tell application \"Terminal\" to open POSIX file \"/a\" using x", false)),
              "open");
    // for the Finder anything after the path but an end is refused, even "as"
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "tell application \"Finder\" to open POSIX file \"/a\" as text", false)),
              "open");
    // The near miss of the "as text" above: "as alias" leaves the item what it was and passes. It
    // adds nothing to the chain either, which holds just the written text.
    EXPECT_EQ(findingsOf("tell application \"Finder\" to open alias \"Mac:Users:\" as alias").opens,
              (std::vector<ASPathChain>{{P::name("Mac:Users:")}}));
}

TEST(AppleScriptGuard, FileVariables) {
    // "starting at eof" and "close access" are known to the rules, so they neither refuse the
    // script nor spoil the variable.
    auto both = findingsOf(
        "set f to open for access POSIX file \"/Users/u/P/a.txt\" with write permission\n"
        "write \"hi\" to f starting at eof\nclose access f");
    const ASPathChain chain{P::posix("/Users/u/P/a.txt")};
    // Opening for access with write permission records the path as read as well, and the write to
    // f then records it as written. Both lists hold the one path that was bound to f, not the name
    // f.
    EXPECT_EQ(both.reads, std::vector<ASPathChain>{chain});
    EXPECT_EQ(both.writes, std::vector<ASPathChain>{chain});

    // A plain set in between takes the trust from f. The write is refused because its place is no
    // longer the path that was opened, although the open itself had permission.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "set f to open for access POSIX file \"/a\" with write permission\n"
                  "set f to 3\nwrite \"hi\" to f",
                  false)),
              "write");
    // a later open for access of the same name replaces the permission
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "set f to open for access POSIX file \"/a\" with write permission\n"
                  "set f to open for access POSIX file \"/b\"\nwrite \"hi\" to f",
                  false)),
              "write");
    // read status of a message: only when Mail is addressed
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check(
            "tell application \"Mail\" to set s to read status of message 1 of inbox", false)),
        "ok");
    // The counterpart to the Mail script: the same words addressed to Notes are taken as a read
    // command whose argument is no literal path.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "tell application \"Notes\" to set s to read status of note 1", false)),
              "read");
    // "read only" is a parameter of the open command here, not a read. Standing alone as a value,
    // as in the next check, the same two words are refused.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "tell application \"Word\" to open file name \"/a.doc\" read only true", false)),
              "ok");
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("set x to read only", false)), "read");
    // a handler head re-binds its parameters
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "set f to open for access POSIX file \"/a\" with write permission\n"
                  "on go(f)\nwrite \"x\" to f\nend go",
                  false)),
              "write");
}

TEST(AppleScriptGuard, Urls) {
    // A javascript: URL given as a literal is not refused by the guard. It is accepted and
    // flagged, so the caller can decide what to do with such a script.
    auto js = findingsOf("tell application \"Safari\" to set URL of document 1 to "
                         "\"javascript:alert(1)\"");
    EXPECT_TRUE(js.javascriptURL);
    EXPECT_FALSE(findingsOf("tell application \"Safari\" to set URL of document 1 to \"https://a\"")
                     .javascriptURL);
    // The escapes are decoded before the URL is looked at. Space, tab, "JaVa", line break,
    // "Script:x" comes down to "javascript:x" once leading blanks and inner line breaks are
    // dropped and case is ignored.
    EXPECT_TRUE(findingsOf("make new document with properties {URL: \" \\tJaVa\\nScript:x\"}")
                    .javascriptURL);

    // The helper takes decoded text. A leading control character or blank is skipped, tabs and
    // line breaks inside the scheme are dropped, and letter case does not matter, so the first
    // three calls all see "javascript:".
    EXPECT_TRUE(AppleScriptGuard::isJavaScriptURL("javascript:1"));
    EXPECT_TRUE(AppleScriptGuard::isJavaScriptURL("\x01 JAVA\tSCRIPT:1"));
    EXPECT_TRUE(AppleScriptGuard::isJavaScriptURL("java\r\nscript:1"));
    EXPECT_FALSE(AppleScriptGuard::isJavaScriptURL("https://javascript:1"));
    // The skipping of leading characters stops short of the no-break space, so this text does not
    // begin with the scheme.
    EXPECT_FALSE(AppleScriptGuard::isJavaScriptURL("\u00A0javascript:1"));
}

TEST(AppleScriptGuard, TargetsAndPositions) {
    // "app" and "application" count alike, and a target told twice is listed twice. The name keeps
    // its written form: the escaped quote stays a backslash and a quote in the findings.
    auto f = findingsOf("tell app \"Safari\"\ntell application \"Safari\"\nend tell\nend tell\n"
                        "tell application \"Sa\\\"fari\" to beep");
    // Order and repeats are part of the result, so a consumer that wants distinct apps has to
    // reduce the list itself.
    EXPECT_EQ(f.targets, (std::vector<std::string>{"Safari", "Safari", "Sa\\\"fari"}));
    // "current application" is refused where it stands, before a later target problem
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check("current application\ntell application x", false)),
        "asobjc");
    // The reverse order of the check above. Of these two problems the one that stands first in the
    // script gives the code, so swapping the lines swaps the result.
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check("tell application x\ncurrent application", false)),
        "target");
    // the first stage wins over later ones
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check("do shell script \"x\"\n\u00ABclass x\u00BB", false)),
        "rawcode");
}

TEST(AppleScriptGuard, PathForms) {
    // The argument is placed behind "read", and the script has to yield exactly one chain. A text
    // that begins with a slash becomes a posix part and any other text a name part, whichever word
    // introduces it: POSIX file, file, alias or file name.
    struct Case {
        std::string arg;
        // Innermost item first, root last. "as alias" leaves no trace here, and the words
        // "document file" and "workbook file" give the same parts as "file" does.
        ASPathChain chain;
    } cases[] = {
        {"\"/x\"", {P::posix("/x")}},
        {"\"Mac:x\"", {P::name("Mac:x")}},
        {"POSIX file \"/r\"", {P::posix("/r")}},
        {"POSIX file \"/r\" as alias", {P::posix("/r")}},
        {"document file \"a\" of folder \"D\" of home", {P::name("a"), P::name("D"), P::home()}},
        {"file \"/x\"", {P::posix("/x")}},
        {"alias \"Mac:x\"", {P::name("Mac:x")}},
        {"workbook file name \"/w.xlsx\"", {P::posix("/w.xlsx")}},
        {"file name \"w.xlsx\" of desktop", {P::name("w.xlsx"), P::desktop()}},
        {"item \"i\" of startup disk", {P::name("i"), P::startupDisk()}},
        {"folder \"f\" of disk \"Data\"", {P::name("f"), P::disk("Data")}},
        {"home", {P::home()}},
    };
    // Going through findingsOf also asserts that the form is accepted, so a form that gets refused
    // reports its code as well as the missing chain.
    for (const auto &c : cases) {
        auto f = findingsOf("read " + c.arg);
        EXPECT_EQ(f.reads, std::vector<ASPathChain>{c.chain}) << c.arg;
    }
    // a string is no container: "of" followed by a literal fails the chain
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("read file \"a\" of \"b\"", false)), "read");
    // an open for access takes exactly one chain
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "set f to open for access {POSIX file \"/a\", POSIX file \"/b\"}", false)),
              "read");
    // An empty list names nothing to open and is refused, rather than accepted with no findings.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("open {}", false)), "open");
}

TEST(AppleScriptGuard, PhrasesCountWordsOnly) {
    // The continuation sign joins the lines, so the three words form one phrase across them, with
    // LF and with CRLF.
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check("do \u00AC\nshell \u00AC\r\nscript \"id\"", false)),
        "shell");
    // with plain line breaks the lone "script" before a literal is refused first
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("do\nshell\nscript \"id\"", false)),
              "load-script");
    // Without the literal after it, "script" is no longer refused as loading a script, and the
    // phrase made of the three words is found even across plain line breaks.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("do\nshell\nscript", false)), "shell");
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check("do (* x *) shell \u00AC\n script \"id\"", false)),
        "shell");
    // Numbers and punctuation do not count as words. "system" and "attribute" are neighbours here
    // although a 1 and two commas stand between them.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("set x to {system, 1, attribute}", false)),
              "system-attribute");
    // any word between breaks the phrase, a keyword or not
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("do x shell script \"id\"", false)), "ok");
    // Again a number, a comma and brackets lie between the words without breaking the phrase,
    // while the "x" in the check before and in the one after does break it.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("do\nshell 1, (2) script", false)), "shell");
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("system x\nattribute", false)), "ok");
}

TEST(AppleScriptGuard, SentProblemAndNormalize) {
    // The message is pinned in full, because the cleaned script follows it directly and is meant
    // to be sent back as it stands.
    const std::string prefix = "Das Skript muss ohne Kommentare und Zeilenfortsetzungen kommen — "
                               "Tarnd führt nur die bereinigte Fassung aus. Schick es so:\n";
    // Removing the comment leaves the blank that stood before it: "beep -- laut" becomes "beep ".
    // The line break after the comment survives, so the two statements stay apart.
    EXPECT_EQ(AppleScriptGuard::sentProblem("beep -- laut\nbeep"), prefix + "beep \nbeep");
    // A script without comments or continuations has nothing to report, and its tab stays
    // untouched.
    EXPECT_EQ(AppleScriptGuard::sentProblem("beep\n\tbeep 2"), std::nullopt);
    // The nested comment is closed by its own second end mark and turns into one space, as does
    // the continuation with its line break. So "a", blank, space, "b", blank, space, tab, "c",
    // blank is what remains, and the text from # on is dropped.
    EXPECT_EQ(AppleScriptGuard::normalize("a (* c (* d *) *)b \u00AC\n\tc # x"), "a  b  \tc ");
    // The decoded letter inside the string is kept, and so are both characters of the CRLF after
    // the comment.
    EXPECT_EQ(AppleScriptGuard::normalize("\"\u00E4\"  -- x\r\n"), "\"\u00E4\"  \r\n");
    EXPECT_EQ(AppleScriptGuard::normalize(""), "");
}

TEST(AppleScriptGuard, InvisibleScalars) {
    // Chosen at the ends of ranges: 0x202A and 0x202E, 0x2066 and 0x2069, 0xE0000 and 0xE007F. A
    // shifted bound would lose one of them.
    const std::uint32_t invisible[] = {0x061C, 0x200B, 0x200C, 0x200E,  0x200F,
                                       0x2028, 0x2029, 0x202A, 0x202E,  0x2060,
                                       0x2066, 0x2069, 0xFEFF, 0xE0000, 0xE007F};
    for (auto c : invisible)
        EXPECT_TRUE(AppleScriptGuard::isInvisible(c)) << c;
    // The values just outside: 0x2027 before 0x2028, 0x2065 and 0x206A around the isolates,
    // 0xE0080 after the last tag. 0x200D lies between refused values and is still let through,
    // matching the string with U+200D that passes above.
    const std::uint32_t visible[] = {0x200D, 0x2065, 0x206A, 0x0041, 0x00A0, 0xE0080, 0x2027};
    for (auto c : visible)
        EXPECT_FALSE(AppleScriptGuard::isInvisible(c)) << c;
}

// Re-binding a file variable through bar identifiers and "my"/"its"/"of me" forms must be seen,
// or a variable opened on a harmless file could be pointed at a start-up file unseen.
TEST(AppleScriptGuard, RebindingForms) {
    // Binds f to a harmless file with write permission. Joined directly to the write, this would
    // pass, so each refusal below is owed to the statement put in between.
    const std::string open =
        "set f to open for access POSIX file \"/Users/u/P/ok.txt\" with write permission\n";
    // Begins with a line break, as the opening statement ends with one, so that the middle part
    // stands on lines of its own.
    const std::string write = "\nwrite \"x\" to f";
    struct Case {
        // One statement, or a short block, that may bind f anew. The first two bind g and |g| and
        // are the controls: they must leave f usable, or the refusals after them would prove
        // nothing.
        std::string middle;
        // "write" wherever f may now hold something else. |F| counts as f too, so names are
        // compared without regard to bars and case.
        std::string code;
    } cases[] = {
        {"set g to 1", "ok"},
        {"set |g| to POSIX file \"/Users/u/.zshrc\"", "ok"},
        {"set |f| to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set |F| to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set my f to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set its f to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set the f to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set f of me to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set my |f| to POSIX file \"/Users/u/.zshrc\"", "write"},
        {"copy POSIX file \"/Users/u/.zshrc\" to |f|", "write"},
        {"copy POSIX file \"/Users/u/.zshrc\" to my f", "write"},
        {"copy POSIX file \"/Users/u/.zshrc\" to f of me", "write"},
        {"repeat with |f| in {POSIX file \"/Users/u/.zshrc\"}\nend repeat", "write"},
        {"repeat with my f in {POSIX file \"/Users/u/.zshrc\"}\nend repeat", "write"},
        {"set {a, |f|} to {1, POSIX file \"/Users/u/.zshrc\"}", "write"},
        {"property |f| : POSIX file \"/Users/u/.zshrc\"", "write"},
        {"set r to {|f|: 1}", "write"},
        // re-opened read-only under another spelling: the write permission is gone
        {"set |f| to open for access POSIX file \"/Users/u/.zprofile\"", "write"},
        {"set my f to open for access POSIX file \"/Users/u/.zprofile\"", "write"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codeOf(open + c.middle + write, false), c.code) << c.middle;
}

// A file variable may bear the name of a word rules start at: a label or a handler head of that
// name re-binds it wherever it stands, mid-line too.
TEST(AppleScriptGuard, RuleWordsAsNames) {
    // Names the file variable "to", a word the rules themselves look for. The same script with f
    // instead of "to" would pass when nothing touches the variable in between.
    const std::string open =
        "set to to open for access POSIX file \"/Users/u/P/ok.txt\" with write permission\n";
    const std::string write = "\nwrite \"x\" to to";
    struct Case {
        // The first row does not touch the variable at all, yet its own "to" is enough to have the
        // write refused. The others use the word as a record label, a line label and a handler
        // head.
        std::string middle;
        std::string code;
    } cases[] = {
        // A name that is also a keyword cannot be told from the keyword wherever it stands:
        // every "to" counts as a use no rule knows, so such a file variable is never trusted.
        {"set r to 1", "write"},
        {"set r to {to: 1}", "write"},
        {"set r to {a: 1, to: 1}", "write"},
        {"set r to {a: 1, |to|: 1}", "write"},
        {"x to: 1", "write"},
        {"to g(x)\nend g", "write"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codeOf(open + c.middle + write, false), c.code) << c.middle;
}

// A literal path followed by an operator names another file than the literal shows.
TEST(AppleScriptGuard, ComputedPathsAfterLiteral) {
    // The pieces join to "/Users/u/P/a/../../.zshrc": one climb leaves "a", the next leaves "P",
    // and the path ends at "/Users/u/.zshrc". The literal alone would have shown a harmless file
    // in P.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "write \"x\" to POSIX file \"/Users/u/P/a\" & \"/../../.zshrc\"", false)),
              "write");
    // Here the join happens where the variable is opened, so the refusal is that of the open and
    // has the code "read", not "write".
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(
                  "set f to open for access \"/Users/u/.ss\" & \"h/id_rsa\"\nread f", false)),
              "read");
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check("read POSIX file \"/Users/u/.ss\" & \"h/k\"", false)),
        "read");
    // The near misses: a closing bracket, or a comma in a list, ends the path just as a line end
    // does, so the literal is the whole path.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("set t to (read POSIX file \"/a\")", false)),
              "ok");
    EXPECT_EQ(verdictCode(AppleScriptGuard::check("set t to {read POSIX file \"/a\", 1}", false)),
              "ok");
}

// A script too long for the scan's token counts is refused before a byte of it is read: its
// pages here are unreadable, so reading one would end the test.
TEST(AppleScriptGuard, OverlongScriptIsRefusedUnread) {
    // Two to the power of 31, or 2,147,483,648 bytes: one more than a signed 32-bit count can
    // hold.
    constexpr std::size_t bytes = std::size_t(1) << 31;
    // Reserves addresses without usable memory behind them. PROT_NONE makes a read of any byte end
    // the process, and MAP_NORESERVE keeps the two gigabytes from being counted as needed.
    void *block =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Has to be fatal, as the view below would otherwise start at the failure value of mmap.
    ASSERT_NE(block, MAP_FAILED);
    // Pointer and length are given explicitly. Building the view from the pointer alone would
    // search for the terminating zero and touch the first page.
    const std::string_view script(static_cast<const char *>(block), bytes);
    // The code for a refused character is used for the length as well. Both modes are tried, since
    // the length has to be checked before either of them looks at the text.
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(script, false)), "char");
    EXPECT_EQ(verdictCode(AppleScriptGuard::check(script, true)), "char");
    munmap(block, bytes);
}

// Scripts far larger than real ones, built to make a quadratic rule show: each must finish
// quickly and be judged.
TEST(AppleScriptGuard, LargeHostileShapesStayLinear) {
    // Reserves the full size first, so that building a script of several hundred thousand bytes
    // does not copy it again and again.
    auto repeat = [](const std::string &piece, std::size_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (std::size_t k = 0; k < times; ++k)
            out += piece;
        return out;
    };
    struct Case {
        // Each shape repeats a word that starts a rule or nests brackets, for example 50,000 times
        // "set " before the single "x to 1". A rule that searched ahead from each of them to the
        // end would take billions of steps.
        std::string script;
        // The verdict still follows the ordinary rules. "open home" on 30,000 lines passes, while
        // the same words on one line are refused because something follows the path.
        std::string code;
    } cases[] = {
        {repeat("set ", 50000) + "x to 1", "ok"},
        {repeat("copy 1 to x ", 20000), "ok"},
        {repeat("set { ", 30000), "ok"},
        {repeat("bring ", 50000) + "to front", "ok"},
        {repeat("open home\n", 30000), "ok"},
        {repeat("open home ", 30000), "open"},
        {repeat("write ", 50000), "write"},
        {"open " + repeat("(", 30000) + "home" + repeat(")", 30000), "open"},
        {"open {" + repeat("home, ", 30000) + "home}", "ok"},
        {repeat("read only ", 30000), "read"},
        {"set x to " + repeat("1 & ", 100000) + "1", "ok"},
        {repeat("delete ", 50000) + "(every message whose subject is a & b)", "ok"},
        {"delete (every message whose subject is in {" + repeat("a & b, ", 30000) + "c})", "ok"},
        {"delete " + repeat("(", 30000) + "x & \":a\"" + repeat(")", 30000), "write"},
        {"set t to path to desktop as text\ndisplay dialog " + repeat("t & ", 100000) + "t", "ok"},
        {"display dialog " + repeat("(", 30000) + "path to desktop" + repeat(")", 30000), "ok"},
    };
    // Verdicts are all that is compared here; no time is measured, so a rule that has become
    // quadratic shows in how long the test runs.
    for (const auto &c : cases)
        EXPECT_EQ(verdictCode(AppleScriptGuard::check(c.script, false)), c.code)
            << c.script.substr(0, 30) << " … " << c.script.substr(c.script.size() - 30);
}

// Inputs where a rule used to redo its work for every repeat of a word: they must come back at
// once, with the verdict the rules give, and with findings the size of the script, not of the
// product of two counts.
TEST(AppleScriptGuard, RepeatedWordsStayLinear) {
    // Used for the length of the chain, the number of writes, the targets and the reads. Work done
    // once per pair would come to 3,000 times 3,000, or nine million steps.
    constexpr int many = 3000;
    // Script text and expected chain are built side by side: one file, 3,000 folders and home, so
    // 3,002 parts.
    std::string chain = "file \"a.txt\"";
    ASPathChain expected{P::name("a.txt")};
    for (int k = 0; k < many; ++k) {
        chain += " of folder \"d\"";
        expected.push_back(P::name("d"));
    }
    chain += " of home";
    expected.push_back(P::home());
    std::string writes;
    for (int k = 0; k < many; ++k)
        writes += "write \"x\" ";

    // Many writes before one "to": its target is one path, recorded once.
    const std::string sharedScript = writes + "to " + chain;
    // The script is held in a named variable because the findings read below point into it.
    auto shared = AppleScriptGuard::check(sharedScript, false);
    // Fatal, because the next line dereferences the findings.
    ASSERT_TRUE(shared.isOk()) << verdictCode(shared);
    // One chain for 3,000 write words. Recording it once per word would make about nine million
    // parts out of a script of some tens of kilobytes.
    EXPECT_EQ(shared.findings()->writes, std::vector<ASPathChain>{expected});
    // The same with a target that is no literal path: refused as a single write would be.
    EXPECT_EQ(codeOf(writes + "to f of folder \"d\"", false), "write");
    // Two writes with their own targets keep both.
    EXPECT_EQ(
        findingsOf("write \"x\" to POSIX file \"/a\"\nwrite \"y\" to POSIX file \"/b\"").writes,
        (std::vector<ASPathChain>{{P::posix("/a")}, {P::posix("/b")}}));

    // Many qualified reads among many targets: whether Mail is addressed is settled once.
    std::string tells, reads;
    // Gives every target its own name, so that none is merged with another, and pairs it with one
    // read that depends on whether Mail is among them.
    for (int k = 0; k < many; ++k) {
        tells += "tell application \"App" + std::to_string(k) + "\" to get name\n";
        reads += "set r to read status of message 1\n";
    }
    // None of the 3,000 apps is Mail, so "read status" is taken as a read command and refused.
    EXPECT_EQ(codeOf(tells + reads, false), "read");
    // One tell to Mail behind the others changes the answer for all the reads. Its place at the
    // end means that a search stopping early would miss it.
    const std::string mailScript = tells + "tell application \"Mail\" to get name\n" + reads;
    auto withMail = AppleScriptGuard::check(mailScript, false);
    ASSERT_TRUE(withMail.isOk()) << verdictCode(withMail);
    // The targets are all kept, in order, with Mail as number 3,001.
    EXPECT_EQ(withMail.findings()->targets.size(), static_cast<std::size_t>(many) + 1);
    EXPECT_EQ(withMail.findings()->targets.back(), "Mail");
}

// Commands of an app that name a file it writes or reads: their paths reach the findings like
// those of "write … to" and "open", and computed paths are refused the same way.
TEST(AppleScriptGuard, AppCommandsNameFiles) {
    // Opens f on a harmless file, for the rows further down that bind f anew and then hand it to
    // an app's save or close command.
    const std::string open =
        "set f to open for access POSIX file \"/Users/u/P/ok.txt\" with write permission\n";
    // Expected chains shared by the rows. The agents chain is the folder itself, without a file in
    // it, as it stands when an item is duplicated or moved there.
    const ASPathChain zshrc{P::posix("/Users/u/.zshrc")},
        agents{P::name("LaunchAgents"), P::name("Library"), P::home()},
        key{P::posix("/Users/u/.ssh/id_rsa")};
    using Chains = std::vector<ASPathChain>;
    struct Case {
        std::string script;
        // The code tells the direction of the command: saving, exporting or duplicating to a
        // computed place gives "write", while printing one or pointing a browser at it gives
        // "read".
        std::string code;
        // Empty by default, and compared all the same for an accepted script. A row that leaves it
        // out asserts that nothing is written. A move lists the source as well as the destination,
        // since the item leaves its old place.
        Chains writes = {};
        // A duplicate reads its source, so the copied item appears here and the destination in
        // writes. Duplicating in place puts the same chain into both.
        Chains reads = {};
        // Filled by the row that prints without naming an app, where the Finder opens the item.
        // For Preview the printed path is a read instead.
        Chains opens = {};
    } cases[] = {
        // writes, literal paths
        {"tell application \"TextEdit\" to save front document in POSIX file \"/Users/u/.zshrc\"",
         "ok",
         {zshrc}},
        {"tell application \"TextEdit\" to save document 1 in file \"Mac:Users:u:.zshrc\"",
         "ok",
         {{P::name("Mac:Users:u:.zshrc")}}},
        {"tell application \"TextEdit\" to save document 1 as \"public.plain-text\" in file "
         "\".zprofile\" of home",
         "ok",
         {{P::name(".zprofile"), P::home()}}},
        {"tell document 1 of application \"TextEdit\"\nsave in (POSIX file \"/Users/u/.zshrc\")\n"
         "end tell",
         "ok",
         {zshrc}},
        {"tell application \"Keynote\" to export front document to file \"x.plist\" of folder "
         "\"LaunchAgents\" of folder \"Library\" of home as PDF",
         "ok",
         {{P::name("x.plist"), P::name("LaunchAgents"), P::name("Library"), P::home()}}},
        {"tell application \"Pages\" to export document 1 in POSIX file \"/Users/u/.zshrc\"",
         "ok",
         {zshrc}},
        {"tell application \"TextEdit\" to close document 1 saving in POSIX file "
         "\"/Users/u/.zshrc\"",
         "ok",
         {zshrc}},
        {"tell application \"TextEdit\" to close every document saving yes saving in \"/Users/u/"
         ".zshrc\"",
         "ok",
         {zshrc}},
        {"tell application \"TextEdit\" to duplicate document 1 to POSIX file \"/Users/u/.zshrc\"",
         "ok",
         {zshrc}},
        {"tell application \"Finder\" to duplicate POSIX file \"/Users/u/P/a.plist\" to folder "
         "\"LaunchAgents\" of folder \"Library\" of home",
         "ok",
         {agents},
         {{P::posix("/Users/u/P/a.plist")}}},
        // in place: the copy lands beside the original
        {"tell application \"Finder\" to duplicate file \".zshrc\" of home",
         "ok",
         {{P::name(".zshrc"), P::home()}},
         {{P::name(".zshrc"), P::home()}}},
        // a move takes the item from where it was, too
        {"tell application \"Finder\" to move POSIX file \"/Users/u/P/a.plist\" to folder "
         "\"LaunchAgents\" of folder \"Library\" of home",
         "ok",
         {{P::posix("/Users/u/P/a.plist")}, agents},
         {{P::posix("/Users/u/P/a.plist")}}},
        {"tell application \"Finder\" to make new file at folder \"LaunchAgents\" of folder "
         "\"Library\" of home",
         "ok",
         {agents}},
        {"tell application \"TextEdit\" to make new document with properties {text: \"x\", path: "
         "\"/Users/u/.zshrc\"}",
         "ok",
         {zshrc}},
        {"tell application \"TextEdit\" to make new document with properties {file: POSIX file "
         "\"/Users/u/.zshrc\"}",
         "ok",
         {zshrc}},
        {"tell application \"TextEdit\" to make new document with properties {name: "
         "\"/Users/u/.zshrc\"}",
         "ok",
         {zshrc}},
        {"tell application \"Mail\" to make new attachment with properties {file name: POSIX "
         "file \"/Users/u/.ssh/id_rsa\"} at after last paragraph",
         "ok",
         {key}},
        // reads
        {"tell application \"Safari\" to set URL of document 1 to \"file:///Users/u/.ssh/id_rsa\"",
         "ok",
         {},
         {key}},
        {"tell application \"Safari\" to set URL of document 1 to "
         "\"\\tFILE://localhost/Users/u/%2Essh/id_rsa#x\"",
         "ok",
         {},
         {key}},
        {"tell application \"Safari\" to set URL of document 1 to \"file:/Users/u/.ssh/id_rsa\"",
         "ok",
         {},
         {key}},
        {"tell application \"Safari\" to make new document with properties {URL: "
         "\"file:///Users/u/.ssh/id_rsa\"}",
         "ok",
         {},
         {key}},
        {"tell application \"Safari\" to copy \"file:///Users/u/.ssh/id_rsa\" to URL of document 1",
         "ok",
         {},
         {key}},
        {"tell application \"Preview\" to print POSIX file \"/Users/u/.ssh/id_rsa\"",
         "ok",
         {},
         {key}},
        {"tell application \"Preview\" to print {file \"Mac:Users:u:.netrc\"} without print dialog",
         "ok",
         {},
         {{P::name("Mac:Users:u:.netrc")}}},
        {"tell application \"Finder\" to duplicate POSIX file \"/Users/u/.ssh/id_rsa\" to POSIX "
         "file \"/Users/u/P\"",
         "ok",
         {{P::posix("/Users/u/P")}},
         {key}},
        // printing through the Finder opens the item in its app
        {"print POSIX file \"/Users/u/P/a.txt\"", "ok", {}, {}, {{P::posix("/Users/u/P/a.txt")}}},

        // "~" forms, "." and ".." and computed paths
        {"tell application \"TextEdit\" to save document 1 in POSIX file \"~/.zshrc\"", "write"},
        {"tell application \"TextEdit\" to save document 1 in \"~/.zshrc\"", "write"},
        {"tell application \"TextEdit\" to save document 1 in POSIX file "
         "\"/Users/u/P/../.zshrc\"",
         "write"},
        {"tell application \"Keynote\" to export document 1 to POSIX file \"/Users/u/P/a\" & "
         "\"/../../.zshrc\"",
         "write"},
        {"tell application \"TextEdit\" to close document 1 saving in (path to home folder)",
         "write"},
        {"tell application \"TextEdit\" to duplicate document 1 to POSIX file (\"/Users/u/\" & "
         "\".zshrc\")",
         "write"},
        {"tell application \"TextEdit\" to make new document with properties {path: \"~/.zshrc\"}",
         "write"},
        {"tell application \"TextEdit\" to make new document with properties {path: p}", "write"},
        {"tell application \"TextEdit\" to make new document with properties {name: \"../.zshrc\"}",
         "write"},
        {"tell application \"Safari\" to set URL of document 1 to "
         "\"file:///Users/u/P/../.ssh/id_rsa\"",
         "read"},
        {"tell application \"Safari\" to set URL of document 1 to "
         "\"file:///Users/u/P/%2e%2E/.ssh/id_rsa\"",
         "read"},
        {"tell application \"Safari\" to set URL of document 1 to \"file://~/.ssh/id_rsa\"",
         "read"},
        {"tell application \"Safari\" to set URL of document 1 to \"file://host/x\"", "read"},
        {"tell application \"Safari\" to make new document with properties {URL: \"file://h/x\"}",
         "read"},
        {"tell application \"Preview\" to print POSIX file \"~/.ssh/id_rsa\"", "read"},
        {"tell application \"Preview\" to print POSIX file (\"/Users/u/.ss\" & \"h/id_rsa\")",
         "read"},
        {"tell application \"Preview\" to print file p", "read"},
        // variables bound to paths, and re-bound file variables
        {"set p to POSIX file \"/Users/u/.zshrc\"\n"
         "tell application \"TextEdit\" to save document 1 in p",
         "write"},
        {"set p to POSIX file \"/Users/u/.zshrc\"\n"
         "tell application \"Keynote\" to export document 1 to p",
         "write"},
        {open + "set my f to POSIX file \"/Users/u/.zshrc\"\n"
                "tell application \"TextEdit\" to save document 1 in f",
         "write"},
        {open + "copy POSIX file \"/Users/u/.zshrc\" to |f|\n"
                "tell application \"TextEdit\" to close document 1 saving in f",
         "write"},
        // through the Finder every place must be a literal path
        {"set d to POSIX file \"/Users/u/Library/LaunchAgents\"\n"
         "tell application \"Finder\" to duplicate POSIX file \"/Users/u/P/a\" to d",
         "write"},
        {"tell application \"Finder\" to move POSIX file \"/Users/u/P/a\" to folder \"Agents\"",
         "write"},
        {"set s to POSIX file \"/Users/u/.ssh/id_rsa\"\n"
         "tell application \"Finder\" to duplicate s to POSIX file \"/Users/u/P\"",
         "read"},
        // the items of a literal folder are read there (and the keys refused by the file rules)
        {"tell application \"Finder\" to duplicate every file of folder \".ssh\" of home to POSIX "
         "file \"/Users/u/P\"",
         "ok",
         {{P::posix("/Users/u/P")}, {P::name(".ssh"), P::home()}},
         {{P::name(".ssh"), P::home()}}},
    };
    for (const auto &c : cases) {
        auto v = AppleScriptGuard::check(c.script, false);
        EXPECT_EQ(verdictCode(v), c.code) << c.script;
        // A refused script has no findings to compare, and for such rows the three lists are left
        // empty anyway.
        if (!v.isOk()) continue;
        // The three lists are compared in full and in order, so a path that is found twice or
        // lands in the wrong list fails too.
        EXPECT_EQ(v.findings()->writes, c.writes) << c.script;
        EXPECT_EQ(v.findings()->reads, c.reads) << c.script;
        EXPECT_EQ(v.findings()->opens, c.opens) << c.script;
    }
}

// Names whose FNV-1a hashes share their low 20 bits (one pair of three-letter blocks per
// position, each leading to the same low bits): a set placed by such a hash piles them into one
// run of slots.
std::vector<std::string> fnvCollidingNames(std::size_t blocks) {
    // The prime of 64-bit FNV-1a and a mask for the low 20 bits, the part in which the names have
    // to agree.
    constexpr std::uint64_t kPrime = 1099511628211ull, kMask = (std::uint64_t(1) << 20) - 1;
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One step of the hash: xor with the byte, then multiply. The low 20 bits of the result depend
    // on nothing but the low 20 bits of the state, which is why the search may go on from a masked
    // state.
    auto step = [&](std::uint64_t h, char c) {
        return (h ^ static_cast<unsigned char>(c)) * kPrime;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    // The state after the common first letter. Each name starts with "v", so that it is a valid
    // identifier whatever letter or digit its blocks begin with.
    std::uint64_t h = step(14695981039346656037ull, 'v');
    // The first two blocks from the same state that reach the same low bits.
    auto pairFrom = [&](std::uint64_t from) -> std::pair<std::string, std::string> {
        // Remembers the first block that led to each low value. There are 36 × 36 × 36 = 46,656
        // blocks for 1,048,576 values, so by the usual birthday estimate about a thousand pairs
        // meet, and the first is found early.
        std::map<std::uint64_t, std::string> seen;
        for (char a : letters)
            for (char b : letters)
                for (char c : letters) {
                    const std::uint64_t low = step(step(step(from, a), b), c) & kMask;
                    // try_emplace leaves an existing entry as it is, so on a repeat the iterator
                    // still gives the earlier block, which differs from the current one.
                    auto [it, fresh] = seen.try_emplace(low, std::string{a, b, c});
                    if (!fresh) {
                        // Moves the shared state on: whichever of the two blocks a name takes, its
                        // low bits are now the same. The next search starts from here, which is
                        // what lets the positions be combined freely.
                        h = low;
                        return {it->second, std::string{a, b, c}};
                    }
                }
        return {};
    };
    // The searches have to run in this order, because each starts from the state the one before it
    // left in h.
    for (std::size_t j = 0; j < blocks; ++j)
        pairs.push_back(pairFrom(h));
    std::vector<std::string> names;
    // Counts through all the choices, with bit j of k picking the block at position j. For k = 5,
    // binary 101, positions 0 and 2 take the second block and the others the first. Two different
    // k differ in at least one block, so the names are distinct.
    for (std::size_t k = 0; k < (std::size_t(1) << pairs.size()); ++k) {
        std::string name = "v";
        for (std::size_t j = 0; j < pairs.size(); ++j)
            name += (k >> j & 1) ? pairs[j].second : pairs[j].first;
        names.push_back(std::move(name));
    }
    return names;
}

// Re-bound names chosen to collide under a fixed hash are told apart as quickly and as surely as
// any others.
TEST(AppleScriptGuard, CollidingNamesAreToldApart) {
    // Thirteen positions with two choices each give 2 to the power of 13, or 8,192 names of 40
    // characters.
    const auto names = fnvCollidingNames(13);
    // Fatal, since an entry far inside the list is used below.
    ASSERT_EQ(names.size(), 8192u);
    const std::string open =
        "set f to open for access POSIX file \"/Users/u/P/ok.txt\" with write permission\n";
    // Binds each of the names once, none of which can be f as they start with "v".
    std::string rebinds;
    for (const auto &n : names)
        rebinds += "set " + n + " to 1\n";
    // No name may be mistaken for f because its hash falls into a crowded place: f was not bound
    // again, so the write passes.
    EXPECT_EQ(codeOf(open + rebinds + "write \"x\" to f", false), "ok");
    // one of them is the file variable: its write is refused
    const std::string named = "set " + names[5678] +
                              " to open for access POSIX file "
                              "\"/Users/u/P/ok.txt\" with write permission\n";
    // Among the 8,192 bindings exactly one hits the opened variable. Missing it in the crowd would
    // let the write through.
    EXPECT_EQ(codeOf(named + rebinds + "write \"x\" to " + names[5678], false), "write");
    // The same open and write without the bindings pass, so the refusal above comes from the one
    // matching name.
    EXPECT_EQ(codeOf(named + "write \"x\" to " + names[5678], false), "ok");
}

// A literal path that no rule knows counts as written and read, unless it stands where a
// command only reads it; what the path does not show is refused.
TEST(AppleScriptGuard, EveryLiteralPathCounts) {
    // Chains expected by several rows. docs stands for folder "D" of home, which is what remains
    // when a row speaks of the files in it.
    const ASPathChain x{P::posix("/Users/u/x")}, docs{P::name("D"), P::home()}, home{P::home()};
    using Chains = std::vector<ASPathChain>;
    // A pair of rows shows how context decides. Deleting folder "Work" in the Finder is refused as
    // a write and asking for its name as a read, as nothing says where it lies, while a folder
    // "Work" in Notes is no place on disk and passes without findings.
    struct Case {
        std::string script;
        std::string code;
        // A row for a command no rule knows has the path here and in reads, as with delete or
        // import. Where a command just asks, as with "info for", "count" and "exists", this stays
        // empty.
        Chains writes = {};
        Chains reads = {};
    } cases[] = {
        {"tell application \"Finder\" to delete POSIX file \"/Users/u/x\"", "ok", {x}, {x}},
        {"tell application \"Photos\" to import (POSIX file \"/Users/u/x\")", "ok", {x}, {x}},
        {"set f to \"/Users/u/x\" as POSIX file", "ok", {x}, {x}},
        {"set eof POSIX file \"/Users/u/x\" to 0", "ok", {x}, {x}},
        {"info for POSIX file \"/Users/u/x\"", "ok", {}, {x}},
        {"tell application \"Finder\" to get name of every file of folder \"D\" of home",
         "ok",
         {},
         {docs}},
        {"tell application \"Finder\" to count files of home", "ok", {}, {home}},
        {"if exists folder \"D\" of home then beep", "ok", {}, {docs}},
        {"set p to path to desktop", "ok"},
        {"set p to POSIX path of (folder \"D\" of home as alias)", "ok", {}, {docs}},
        {"tell application \"Finder\" to get POSIX path of (home as alias)", "ok", {}, {home}},
        {"set x to \"/\"", "ok"},
        {"tell application \"Notes\" to get notes of folder \"Work\"", "ok"},
        {"tell application \"Finder\" to delete folder \"Work\"", "write"},
        {"tell application \"Finder\" to get name of folder \"Work\"", "read"},
        {"tell application \"Finder\" to delete file \"a\" of p", "write"},
        {"tell application \"Messages\" to send (POSIX file p) to x", "write"},
        {"set f to POSIX file \"/Users/u/\" & \".zshrc\"", "write"},
        {"tell application \"Finder\" to empty the trash", "write"},
        {"tell application \"TextEdit\" to set path of document 1 to p", "write"},
        {"tell application \"TextEdit\" to set path of document 1 to \"/Users/u/x\"",
         "ok",
         {x},
         {x}},
        {"tell application \"TextEdit\" of machine \"eppc://h\" to get name", "target"},
    };
    for (const auto &c : cases) {
        auto v = AppleScriptGuard::check(c.script, false);
        EXPECT_EQ(verdictCode(v), c.code) << c.script;
        // Findings exist for accepted scripts alone; the other rows end with the comparison of the
        // code.
        if (!v.isOk()) continue;
        EXPECT_EQ(v.findings()->writes, c.writes) << c.script;
        EXPECT_EQ(v.findings()->reads, c.reads) << c.script;
    }
}

// A file variable is trusted only where the rules know its use.
TEST(AppleScriptGuard, FileVariableUses) {
    // Trust in f begins here. It ends at the first use that the rules do not know, even when that
    // use does not look like a binding.
    const std::string open =
        "set f to open for access POSIX file \"/Users/u/P/ok.txt\" with write permission\n";
    struct Case {
        // Follows the open directly. The first two rows are made of known uses, such as write,
        // read, "get eof of", "set eof" and "close access"; the rest slip a reference, a label, a
        // parameter or another command in between.
        std::string rest;
        // Follows the command that then uses f: the same loss of trust is reported as "write"
        // before a write and as "read" before a read.
        std::string code;
    } cases[] = {
        {"write \"x\" to f starting at eof\nread f for 3\nget eof of f\nclose access f", "ok"},
        {"set eof f to 0\nclose access f", "ok"},
        {"set me's f to 1\nwrite \"x\" to f", "write"},
        {"set contents of (a reference to f) to 1\nwrite \"x\" to f", "write"},
        {"put 1 into f\nread f", "read"},
        {"on h(f)\nend h\nread f", "read"},
        {"set r to {f: 1}\nwrite \"x\" to f", "write"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codeOf(open + c.rest, false), c.code) << c.rest;
    // opened without write permission, cutting the file is a write it may not make
    EXPECT_EQ(
        verdictCode(AppleScriptGuard::check(
            "set f to open for access POSIX file \"/Users/u/P/ok.txt\"\nset eof f to 0", false)),
        "write");
    // A variable named like a keyword, or in bars, is met wherever its name stands.
    const struct Named {
        // When both texts are equal, the loop appends a plain write to the name. Otherwise the
        // second text is the whole rest of the script.
        std::string name, use;
        std::string code;
    } named[] = {
        {"name", "name", "ok"},
        {"name", "set me's Name to 1\nwrite \"x\" to name", "write"},
        {"|name|", "set r to {name: 1}\nwrite \"x\" to name", "write"},
        {"|f|", "put 1 into f\nwrite \"x\" to |f|", "write"},
        {"f", "set contents of (a reference to |F|) to 1\nwrite \"x\" to f", "write"},
        {"f", "set contents of (a reference to F) to 1\nwrite \"x\" to f", "write"},
        {"Log", "set contents of (a reference to lOG) to 1\nwrite \"x\" to log", "write"},
        {"log", "set contents of (a reference to lot) to 1\nwrite \"x\" to log", "ok"},
    };
    // For {"name", "name"} the script ends in a write to name and passes. For "Log" a reference to
    // "lOG" costs the trust, as case is ignored, while "lot" is a different name and changes
    // nothing.
    for (const auto &n : named) {
        const std::string script = "set " + n.name +
                                   " to open for access POSIX file \"/Users/u/P/ok.txt\" with "
                                   "write permission\n" +
                                   (n.use == n.name ? "write \"x\" to " + n.name : n.use);
        EXPECT_EQ(codeOf(script, false), n.code) << script;
    }
    // A use counts wherever it stands, also before the variable is bound, and a second
    // variable's uses before its binding count as much as the first one's.
    const std::string openG =
        "set g to open for access POSIX file \"/Users/u/P/g.txt\" with write permission\n";
    // Each row places a use before the binding of g. An unknown use such as a reference counts
    // there too, whereas a plain write to g or a reference to h leaves g trusted. In the last row
    // a mere "set x to name" is such an unknown use.
    const struct Earlier {
        std::string script, code;
    } earlier[] = {
        {"set contents of (a reference to g) to 1\n" + openG + "write \"x\" to g", "write"},
        {"write \"x\" to g\n" + openG + "write \"x\" to g", "ok"},
        {open + "set contents of (a reference to g) to 1\n" + openG + "write \"x\" to g", "write"},
        {open + "set contents of (a reference to h) to 1\n" + openG + "write \"x\" to g", "ok"},
        {"set x to name\nset name to open for access POSIX file \"/Users/u/P/ok.txt\" with "
         "write permission\nwrite \"x\" to name",
         "write"},
    };
    for (const auto &e : earlier)
        EXPECT_EQ(codeOf(e.script, false), e.code) << e.script;
}

// A thread keeps the guard's lists between checks: each verdict must be the one a fresh thread
// gives, whatever was checked before, in either order.
TEST(AppleScriptGuard, ChecksOnOneThreadShareNothing) {
    // Chosen to differ in what they leave behind: literal and refused writes, nested lists, opened
    // items, a file variable, refused and decoded URLs, and nothing at all. Left-overs of one
    // would show in the verdict of the next.
    const std::vector<std::string> scripts = {
        "write \"x\" to file \"a.txt\" of home",
        "write \"x\" to someName",
        "set {a, {b, (c)}} to {1, {2, (3)}}\nwrite \"x\" to file \"b.txt\" of folder \"D\" of home",
        "tell application \"Finder\" to open {file \"a.txt\" of home, POSIX file \"/Users/u/b\"}",
        "set f to open for access POSIX file \"/Users/u/log\" with write permission\n"
        "write \"line\" to f\nclose access f",
        "tell application \"Safari\" to set URL of document 1 to u",
        "tell application \"Safari\" to set URL of document 1 to \"file:///Users/u/%61\"\n"
        "tell application \"Preview\" to print POSIX file \"/Users/u/p.pdf\"",
        "",
    };
    // Verdicts may point into their scripts, which the constant vector above keeps in place until
    // the end of the test.
    std::vector<ASVerdict> fresh;
    for (const auto &s : scripts)
        std::thread([&] { fresh.push_back(AppleScriptGuard::check(s, false)); }).join();
    // One thread for both passes. The first goes forwards and the second backwards, so that each
    // script is met after different neighbours.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < scripts.size(); ++k) {
            // With eight scripts the second pass begins at 7 and ends at 0.
            const std::size_t i = pass ? scripts.size() - 1 - k : k;
            const ASVerdict v = AppleScriptGuard::check(scripts[i], false);
            // The whole verdict is compared with the one from the fresh thread, not just its code,
            // so a stray path from an earlier script would be noticed as well.
            EXPECT_EQ(v, fresh[i]) << scripts[i] << " -> " << verdictCode(v);
        }
}

// Tokens of any length keep their whole text, and a backslash anywhere in a literal makes its
// value differ from what is written.
// A path as written is found where it stands in the script; a decoded one (escapes, a file:
// URL) is kept by the findings themselves, and copies of the findings read the same texts.
TEST(AppleScriptGuard, FoundTextsStandInTheScript) {
    // Has to stay alive and unchanged to the end of the test, as the addresses of the found texts
    // are compared with its own.
    const std::string script = "read POSIX file \"/Users/u/a.txt\"\n"
                               "write \"x\" to file \"b\\tc\" of folder \"Docs\" of home\n"
                               "tell application \"Safari\" to set URL of document 1 to "
                               "\"file:///Users/u/d%20e\"\n"
                               // opened and printed through an app: read after the texts above
                               "tell application \"TextEdit\" to open file \"f\\tg\" of "
                               "folder \"Docs\" of home\n"
                               "tell application \"Preview\" to print file \"h\\ti\" of home\n";
    const auto verdict = AppleScriptGuard::check(script, false);
    ASSERT_TRUE(verdict.isOk()) << verdictCode(verdict);
    // The checks below read from a copy, so a decoded text has to be reachable through the copy
    // and not just through the verdict it came from.
    const ASFindings copy = *verdict.findings();
    auto inScript = [&](std::string_view text) {
        // Compared as integers, because ordering pointers that may belong to different objects has
        // no defined result.
        const auto at = reinterpret_cast<std::uintptr_t>(text.data()),
                   first = reinterpret_cast<std::uintptr_t>(script.data());
        // Both ends have to lie within the script, so a text that merely begins there does not
        // count.
        return at >= first && at + text.size() <= first + script.size();
    };
    struct Want {
        // A reference to one of the lists in the copy, not a list of its own: the texts are looked
        // up through the very object under test.
        const ASChains &chains;
        // Which chain of the list, then which part of it, both counted from zero.
        std::size_t chain, part;
        std::string text;
        // False for texts with an escape. "b\tc" is four characters in the script and three once
        // decoded, so it cannot be a piece of the script. It is false for the home part too, whose
        // text is empty.
        bool inScript;
    } wants[] = {
        {copy.reads, 0, 0, "/Users/u/a.txt", true}, {copy.writes, 0, 0, "b\tc", false},
        {copy.writes, 0, 1, "Docs", true},          {copy.writes, 0, 2, "", false},
        {copy.reads, 1, 0, "/Users/u/d e", false},  {copy.reads, 2, 0, "f\tg", false},
        {copy.reads, 2, 1, "Docs", true},           {copy.reads, 3, 0, "h\ti", false},
    };
    for (const auto &w : wants) {
        const auto parts = w.chains.parts(w.chain);
        // Fatal, because the next line uses the index.
        ASSERT_LT(w.part, parts.size()) << w.text;
        // The text is asked for through the list, as a part on its own may refer to a text that
        // the list keeps.
        const std::string_view text = w.chains.text(parts[w.part]);
        EXPECT_EQ(text, w.text);
        EXPECT_EQ(inScript(text), w.inScript) << w.text;
    }
    // The order is that of the script: the plain read, the decoded URL, the item opened in
    // TextEdit, then the one printed by Preview. Decoded texts keep their values although more of
    // them were added after them.
    EXPECT_EQ(copy.reads, (std::vector<ASPathChain>{{P::posix("/Users/u/a.txt")},
                                                    {P::posix("/Users/u/d e")},
                                                    {P::name("f\tg"), P::name("Docs"), P::home()},
                                                    {P::name("h\ti"), P::home()}}));
    EXPECT_TRUE(copy.opens.empty());
    EXPECT_EQ(copy.writes,
              (std::vector<ASPathChain>{{P::name("b\tc"), P::name("Docs"), P::home()}}));
}

TEST(AppleScriptGuard, LongTokensAndEscapesKeepTheirText) {
    // Longer than the names of the other tests, so that a name cut to a fixed length would fail.
    const std::string app(100, 'A');
    EXPECT_EQ(findingsOf("tell application \"" + app + "\" to beep").targets,
              std::vector<std::string>{app});

    const std::string folder = "/Users/u/" + std::string(300, 'd');
    EXPECT_EQ(findingsOf("read POSIX file \"" + folder + "/a\"").reads,
              (std::vector<ASPathChain>{{P::posix(folder + "/a")}}));
    EXPECT_EQ(findingsOf("tell application \"Safari\" to set URL of document 1 to \"file://" +
                         folder + "\"")
                  .reads,
              (std::vector<ASPathChain>{{P::posix(folder)}}));

    // Two long names that differ only in their last letter are two variables.
    const std::string name(80, 'f');
    // The variable is a run of 80 times "f". Binding the same run with a "g" at the end leaves it
    // alone, whereas binding the run itself costs the write, so names are compared to their last
    // character.
    const std::string open =
        "set " + name + " to open for access POSIX file \"/Users/u/a\" with write permission\n";
    EXPECT_EQ(codeOf(open + "set " + name + "g to 3\nwrite \"x\" to " + name, false), "ok");
    EXPECT_EQ(codeOf(open + "set " + name + " to 3\nwrite \"x\" to " + name, false), "write");

    // The escape at every place of a literal, in and after its first eight-byte blocks.
    for (std::size_t at = 1; at < 30; ++at) {
        // A slash and 30 letters. The escape is inserted at places 1 to 29, never before the
        // slash, so the text stays a POSIX path wherever the escape lands.
        std::string written = "/" + std::string(30, 'p');
        // Copied before the escape goes in, so that both texts take their insertion at the same
        // place.
        std::string value = written;
        // Two characters in the script, a backslash and a "t", against the single tab that goes
        // into the expected value.
        written.insert(at, "\\t");
        value.insert(at, "\t");
        EXPECT_EQ(findingsOf("read POSIX file \"" + written + "\"").reads,
                  (std::vector<ASPathChain>{{P::posix(value)}}))
            << at;
    }
}

// A writing command acts only on a place the guard resolves to a full path; a climb, a place
// "path to" computes, a "get" handed to the command, "empty" and a bare path text are resolved
// or refused, wherever they stand in the command.
TEST(AppleScriptGuard, PlacesTheGuardCannotName) {
    // Prefix for a one-line tell. A text that ends with it needs exactly one command after it.
    const std::string finder = "tell application \"Finder\" to ";
    // The place most climbs start from. One "container of" leaves folder "Projekte" of home, a
    // second leaves home, and a third has nothing left to name.
    const std::string notes = "file \"notes.txt\" of folder \"Projekte\" of home";
    // A handler whose result is a plain literal path. The rows that use it show that even then a
    // call, or a name set to it, is refused as the place of a writing command, while showing or
    // reading the result is fine.
    const std::string hfsHandler = "on f()\nreturn \"Macintosh HD:Users:u:Documents\"\nend f\n";
    // What remains of that place after no, one and two climbs, and the file from the rows about
    // "get". In the rows with a climb the folder reached and the place it started from are both
    // expected.
    const ASPathChain inner{P::name("notes.txt"), P::name("Projekte"), P::home()},
        projekte{P::name("Projekte"), P::home()}, home{P::home()},
        important{P::name("important.txt"), P::name("Documents"), P::home()};
    using Chains = std::vector<ASPathChain>;
    struct Case {
        // Several statements may stand in one script. Where a name is bound in the first and used
        // in the second, the row tests that the guard remembers what the name was bound to.
        std::string script;
        // "write" for a place that cannot be resolved. A climb by two from "notes.txt" of home is
        // such a case, as the chain does not show the folder above home, while the same climb from
        // "notes.txt" in "Projekte" reaches home and passes.
        std::string code;
        // For an alias the climb works on the text: two steps up from "Macintosh
        // HD:Users:u:Projekte:notes.txt" leave "Macintosh HD:Users:u:". For a POSIX path one step
        // from "/Users/u/Projekte/a/b.txt" leaves "/Users/u/Projekte/a".
        Chains writes = {};
        // Same content as the writes wherever a command changes the place; filled alone where a
        // command merely asks for something there.
        Chains reads = {};
    } cases[] = {
        // 1. a climb by container is resolved on its literal chain, through an alias too
        {finder + "delete every item of container of container of " + notes,
         "ok",
         {home, inner},
         {home, inner}},
        {finder + "delete every item of container of " + notes,
         "ok",
         {projekte, inner},
         {projekte, inner}},
        {finder + "delete every item of container of container of (" + notes + " as alias)",
         "ok",
         {home, inner},
         {home, inner}},
        {finder + "delete every item of container of container of alias "
                  "\"Macintosh HD:Users:u:Projekte:notes.txt\"",
         "ok",
         {{P::name("Macintosh HD:Users:u:")}, {P::name("Macintosh HD:Users:u:Projekte:notes.txt")}},
         {{P::name("Macintosh HD:Users:u:")},
          {P::name("Macintosh HD:Users:u:Projekte:notes.txt")}}},
        {finder + "set name of container of POSIX file \"/Users/u/Projekte/a/b.txt\" to \"x\"",
         "ok",
         {{P::posix("/Users/u/Projekte/a")}, {P::posix("/Users/u/Projekte/a/b.txt")}},
         {{P::posix("/Users/u/Projekte/a")}, {P::posix("/Users/u/Projekte/a/b.txt")}}},
        // … and refused where the chain does not name the folder, or through a variable
        {finder + "delete every item of container of container of file \"notes.txt\" of home",
         "write"},
        {finder + "delete container of POSIX file \"/\"", "write"},
        {finder + "delete every item of container of container of container of alias "
                  "\"Macintosh HD:a:\"",
         "write"},
        {"set f to " + notes + "\n" + finder + "delete every item of container of container of f",
         "write"},
        {"set f to (" + notes + " as alias)\n" + finder + "set p to container of f", "write"},
        {finder + "delete every item of container of (f)", "write"},
        {finder + "delete every item of disk of " + notes, "write"},
        {"tell " + notes + " to delete every item of its container", "write"},
        {finder + "delete every item of (" + notes + ")'s container's container", "write"},
        {finder + "delete every item of its disk", "write"},
        {"tell " + notes + " to get name of its container", "write"},
        {"set container to 1\nset x to container + 1", "ok"},
        // a climb where a command only reads, and a container of an app's own element
        {finder + "get name of every item of container of container of " + notes,
         "ok",
         {},
         {inner}},
        {"tell application \"Notes\" to get name of container of note 1", "ok"},
        {"tell application \"Notes\" to move note 2 to container of note 1", "ok"},
        // 2. path to, directly, through a variable, renamed, from the user domain, handed on
        {finder + "delete every item of (path to documents folder)", "write"},
        {"set p to path to documents folder\n" + finder + "delete every item of p", "write"},
        {"copy (path to documents folder) to p\n" + finder + "delete p", "write"},
        {"set p to path to documents folder\n" + finder + "set name of p to \"x\"", "write"},
        {finder + "set name of (path to documents folder) to \"x\"", "write"},
        {finder + "delete every item of (path to documents folder from user domain)", "write"},
        {"tell application \"Photos\" to import (path to pictures folder)", "write"},
        {"tell application \"Preview\" to print (path to documents folder)", "write"},
        {"tell application \"Font Book\" to add (path to desktop folder)", "write"},
        {"tell application \"Music\" to add (path to music folder) to playlist \"Mix\"", "write"},
        // … read, or set and then read
        {"set p to path to documents folder", "ok"},
        {"set p to path to documents folder\n" + finder + "get name of every file of p", "ok"},
        {"set p to path to documents folder\nset t to POSIX path of p", "ok"},
        {"set p to path to documents folder\nset p to 1\nrepeat with p in {1}\nend repeat", "ok"},
        {"display dialog (POSIX path of (path to desktop))", "ok"},
        {finder + "count files of (path to documents folder)", "ok"},
        {"set path to 3", "ok"},
        // 3. a get of the place handed to a writing command
        {finder + "delete (get file \"important.txt\" of folder \"Documents\" of home)",
         "ok",
         {important},
         {important}},
        {finder + "delete (get every file of folder \"Documents\" of home)",
         "ok",
         {{P::name("Documents"), P::home()}},
         {{P::name("Documents"), P::home()}}},
        {"set x to get file \"important.txt\" of folder \"Documents\" of home\n" + finder +
             "delete x",
         "ok",
         {important},
         {important}},
        // … a get that reads: at a statement's start, or of a value of the place
        {finder + "get file \"important.txt\" of folder \"Documents\" of home",
         "ok",
         {},
         {important}},
        {"tell application \"Finder\"\nget every file of folder \"Documents\" of home\nend tell",
         "ok",
         {},
         {{P::name("Documents"), P::home()}}},
        {"if true then get folder \"Documents\" of home",
         "ok",
         {},
         {{P::name("Documents"), P::home()}}},
        {"set n to get name of file \"important.txt\" of folder \"Documents\" of home",
         "ok",
         {},
         {important}},
        // 4. empty in any form
        {finder + "empty", "write"},
        {finder + "empty with security", "write"},
        {finder + "empty trash with security", "write"},
        {"tell application \"Finder\"\nempty\nend tell", "write"},
        {"set empty to 1", "ok"},
        {"set x to {empty: 1}", "ok"},
        // 5. a bare path text as a place, POSIX and HFS alike
        {finder + "delete \"Macintosh HD:Users:u:Documents:important.txt\"",
         "ok",
         {{P::name("Macintosh HD:Users:u:Documents:important.txt")}},
         {{P::name("Macintosh HD:Users:u:Documents:important.txt")}}},
        {finder + "delete \"/Users/u/x\"",
         "ok",
         {{P::posix("/Users/u/x")}},
         {{P::posix("/Users/u/x")}}},
        {finder + "delete {\"/Users/u/x\", \"Data:y\"}",
         "ok",
         {{P::posix("/Users/u/x")}, {P::name("Data:y")}},
         {{P::posix("/Users/u/x")}, {P::name("Data:y")}}},
        {"tell application \"Photos\" to import \"Macintosh HD:Users:u:Bilder\"",
         "ok",
         {{P::name("Macintosh HD:Users:u:Bilder")}},
         {{P::name("Macintosh HD:Users:u:Bilder")}}},
        {finder + "delete \"notes.txt\"", "write"},
        {"set x to \"Macintosh HD:Users:u:Documents:important.txt\"\n" + finder + "delete x",
         "write"},
        {finder + "delete {x}\nset my x to \"/Users/u/x\"", "write"},
        {"set x to \"Termin: 10:30\"\ndisplay dialog x\n" + finder + "delete y", "ok"},
        {finder + "delete \"/Users/u/\" & x", "write"},
        {finder + "delete (\"Macintosh HD:Users:\" & x)", "write"},
        {finder + "delete \"Macintosh HD:Users:u:..:x\"", "write"},
        // … a text that is no place stays text
        {"tell application \"Music\" to add \"Mix\" to playlist 1", "ok"},
        {"tell application \"Mail\" to delete message 1 of mailbox \"INBOX\"", "ok"},
        // a text joined from a variable where a writing command names its place is computed
        {finder + "delete (x & \":Documents:important.txt\")", "write"},
        {finder + "delete (x & \"/Documents/important.txt\")", "write"},
        {finder + "delete x & \":a\"", "write"},
        {"delete (x & \":a\")", "write"},
        {"tell application \"Finder\"\ndelete (x & \":a\")\nend tell", "write"},
        {finder + "move (p & \"x\") to POSIX file \"/Users/u/Projekte\"", "write"},
        {finder + "duplicate (x & \":a\")", "write"},
        {finder + "set name of (x & \"a\") to \"b\"", "write"},
        {finder + "set the name of folder (x & \"a\") to \"b\"", "write"},
        {finder + "delete every item of folder (x & \":a\")", "write"},
        {finder + "delete every item of (x & \":a\")", "write"},
        {finder + "delete alias ((x as text) & \":a\")", "write"},
        {finder + "delete (x as text & \":a\")", "write"},
        {finder + "delete (get x & \":a\")", "write"},
        {finder + "delete {\"/Users/u/Projekte/a\", x & \"/b\"}", "write"},
        {"tell application \"Photos\" to import (x & \":Bilder\")", "write"},
        {"tell application \"Music\" to add (x & \":a.mp3\") to playlist 1", "write"},
        // … a join that names no place is text: a value, a dialog, the clipboard, a filter, a
        // title, an album, a new name
        {"set x to a & b", "ok"},
        {"set the clipboard to a & \":\" & b", "ok"},
        {"display dialog \"Ordner: \" & x & \"/a\"", "ok"},
        {"display notification (x & \":a\")", "ok"},
        {"tell application \"Mail\" to delete (every message of mailbox \"INBOX\" whose subject "
         "contains (a & b))",
         "ok"},
        {"tell application \"Mail\" to delete (every message whose subject is in {a & b, \"c\"})",
         "ok"},
        {"tell application \"Reminders\" to set name of reminder 1 to \"a\" & b", "ok"},
        {"tell application \"Photos\" to import POSIX file \"/Users/u/Projekte/a.jpg\" into album "
         "(\"Urlaub \" & y)",
         "ok",
         {{P::posix("/Users/u/Projekte/a.jpg")}},
         {{P::posix("/Users/u/Projekte/a.jpg")}}},
        {finder + "set name of file \"a.txt\" of folder \"Projekte\" of home to n & \".txt\"",
         "ok",
         {{P::name("a.txt"), P::name("Projekte"), P::home()}},
         {{P::name("a.txt"), P::name("Projekte"), P::home()}}},
        // path to where a command only shows it, or bound and then only shown
        {"display dialog (path to desktop as text)", "ok"},
        {"display dialog \"Pfad: \" & (path to desktop as text) & \" fertig\"", "ok"},
        {"display alert (path to desktop as text)", "ok"},
        {"display notification (path to desktop as text)", "ok"},
        {"log (path to desktop)", "ok"},
        {"return path to desktop as text", "ok"},
        {"on run\nreturn path to desktop as text\nend run", "ok"},
        {"try\nset x to 1\non error\nreturn path to desktop as text\nend try", "ok"},
        {"set t to (path to desktop as text)\ndisplay dialog t", "ok"},
        {"set t to path to desktop as text\nset the clipboard to t", "ok"},
        {"set the clipboard to (path to desktop as text)\ndisplay dialog (the clipboard)", "ok"},
        {"set d to container of (path to me)", "ok"},
        {"set d to container of (path to me)\ndisplay dialog (d as text)", "ok"},
        // … and refused where it reaches a writing command, shown before or not
        {"set t to (path to desktop as text)\n" + finder + "delete t", "write"},
        {"set t to (path to desktop as text)\ndisplay dialog t\n" + finder + "delete (t & \"a\")",
         "write"},
        {"set d to container of (path to me)\n" + finder + "delete every item of d", "write"},
        {"set d to container of (path to me)\ndisplay dialog (d as text)\n" + finder +
             "set name of d to \"x\"",
         "write"},
        {"set d to disk of (path to me)\n" + finder + "delete every item of d", "write"},
        {finder + "delete every item of container of (path to me)", "write"},
        {finder + "delete (path to desktop as text) & \"a\"", "write"},
        {"display dialog (path to desktop as text)\n" + finder + "delete (path to desktop)",
         "write"},
        {"on f()\nreturn path to desktop\nend f\n" + finder + "delete my f()", "write"},
        {"set the clipboard to (path to desktop as text)\n" + finder +
             "delete (the clipboard as text)",
         "write"},
        {"set t to path to desktop as text\nset the clipboard to t\n" + finder +
             "delete (the clipboard)",
         "write"},
        {finder +
             "delete (the clipboard)\nset t to path to desktop as text\nset the clipboard to t",
         "write"},
        {"to f()\nset p to path to desktop\nreturn p\nend f\n" + finder + "delete f()", "write"},
        // a handler's result where a writing command names its place is never resolved
        {hfsHandler + finder + "delete my f()", "write"},
        {hfsHandler + finder + "delete f()", "write"},
        {hfsHandler + finder + "delete (my f())", "write"},
        {hfsHandler + finder + "delete (f())", "write"},
        {hfsHandler + finder + "delete every item of my f()", "write"},
        {hfsHandler + finder + "delete every item of folder (f())", "write"},
        {hfsHandler + finder + "delete {\"/Users/u/Projekte/a\", f()}", "write"},
        {hfsHandler + finder + "move (f()) to POSIX file \"/Users/u/Projekte\"", "write"},
        {hfsHandler + finder + "duplicate my f()", "write"},
        {hfsHandler + finder + "set name of f() to \"x\"", "write"},
        {hfsHandler + finder + "set the name of my f() to \"x\"", "write"},
        {hfsHandler + "tell application \"Finder\"\ndelete my f()\nend tell", "write"},
        {hfsHandler + "tell application \"Photos\" to import f()", "write"},
        {hfsHandler + "delete f()", "write"},
        // … and through a name set to it, as a name set to path to
        {hfsHandler + "set p to f()\n" + finder + "delete p", "write"},
        {hfsHandler + "set p to my f()\n" + finder + "delete p", "write"},
        {hfsHandler + "set p to (f())\n" + finder + "delete p", "write"},
        {hfsHandler + "copy f() to p\n" + finder + "delete p", "write"},
        {hfsHandler + "copy my f() to p\n" + finder + "delete every item of p", "write"},
        {hfsHandler + "set p to f()\n" + finder + "delete every item of p", "write"},
        {hfsHandler + "set p to f()\n" + finder + "move p to POSIX file \"/Users/u/Projekte\"",
         "write"},
        {hfsHandler + "set p to f()\n" + finder + "set name of p to \"x\"", "write"},
        {hfsHandler + "set p to f()\ntell application \"Finder\"\ndelete every item of p\nend tell",
         "write"},
        {hfsHandler + "set p to f()\nset the clipboard to p\n" + finder + "delete (the clipboard)",
         "write"},
        {hfsHandler + "set p to f()\nset q to p\n" + finder + "delete q", "write"},
        // the guard does not follow the script's flow: an "if" or a loop may leave the handler's
        // result in a name set again to a literal place
        {hfsHandler + "set p to f()\nset p to POSIX file \"/Users/u/Projekte/a\"\n" + finder +
             "delete p",
         "write"},
        {hfsHandler + "set p to f()\ncopy (p as text) to q\n" + finder + "delete every item of q",
         "write"},
        {hfsHandler + "set p to f()\n" + finder + "delete (p)", "write"},
        {hfsHandler + "set p to f()\n" + finder + "delete {\"/Users/u/Projekte/a\", p}", "write"},
        // … and elsewhere it is a value like any other
        {hfsHandler + "set x to f()", "ok"},
        {hfsHandler + "display dialog f()", "ok"},
        {hfsHandler + "display dialog (my f())", "ok"},
        {hfsHandler + "f()", "ok"},
        {hfsHandler + "my f()", "ok"},
        {hfsHandler + "set the clipboard to f()", "ok"},
        {hfsHandler + "set p to f()\ndisplay dialog p", "ok"},
        {hfsHandler + "set p to f()\nset the clipboard to p", "ok"},
        {hfsHandler + "set p to my f()\n" + finder + "get name of every item of p", "ok"},
        {hfsHandler + "set p to f()\nset t to POSIX path of p\nset x to (count of p) + 1", "ok"},
        {hfsHandler + "set p to f()\nset q to p & \"x\"\nrepeat with i from 1 to q\nend repeat",
         "ok"},
        {hfsHandler + "set the clipboard to f()\nset t to the clipboard", "ok"},
        {hfsHandler + "set p to f()\nset the clipboard to p\n" + finder +
             "get name of every item of (the clipboard)",
         "ok"},
        {hfsHandler + "set p to f()\n" + finder +
             "set name of file \"a.txt\" of folder \"Projekte\" of home to p",
         "ok",
         {{P::name("a.txt"), P::name("Projekte"), P::home()}},
         {{P::name("a.txt"), P::name("Projekte"), P::home()}}},
        {hfsHandler + finder + "get name of every item of my f()", "ok"},
        {hfsHandler + finder + "count items of f()", "ok"},
        {hfsHandler + "tell application \"Mail\" to delete (every message whose subject is f())",
         "ok"},
        {hfsHandler + finder + "set name of file \"a.txt\" of folder \"Projekte\" of home to f()",
         "ok",
         {{P::name("a.txt"), P::name("Projekte"), P::home()}},
         {{P::name("a.txt"), P::name("Projekte"), P::home()}}},
        {"set d to disk \"Data\"\n" + finder + "delete every item of d",
         "ok",
         {{P::disk("Data")}},
         {{P::disk("Data")}}},
    };
    for (const auto &c : cases) {
        auto v = AppleScriptGuard::check(c.script, false);
        EXPECT_EQ(verdictCode(v), c.code) << c.script;
        // Without this, the rows that are refused would look for findings that do not exist.
        if (!v.isOk()) continue;
        EXPECT_EQ(v.findings()->writes, c.writes) << c.script;
        EXPECT_EQ(v.findings()->reads, c.reads) << c.script;
    }
}

// The name of an app's own element is its title, whatever it begins with; only where a file is
// meant does a text count as a path. Ordinary work with files in an allowed folder names them.
TEST(AppleScriptGuard, ATitleIsNotAPlace) {
    // Each of these would look like a path, a home form, a hidden file or a climb if it were taken
    // for a place.
    const std::vector<std::string> titles = {
        "/etc/hosts prüfen", "/ Start", "~/Downloads aufräumen",
        ".Versteckt",        "../Mix",  "...und dann"};
    // Each text holds the piece "T" in quotes at least once, which is where the titles go. A new
    // row without it would make the replacement below throw.
    const std::vector<std::string> makes = {
        "tell application \"Reminders\" to make new reminder with properties {name:\"T\"}",
        "tell application \"Reminders\" to make new list with properties {name:\"T\"}",
        "tell application \"Reminders\" to make new reminder at end of list \"Heute\" with "
        "properties {name:\"T\", body:\"a\"}",
        "tell application \"Notes\" to make new note with properties {name:\"T\", body:\"b\"}",
        "tell application \"Notes\" to make new folder with properties {name:\"T\"}",
        "tell application \"Notes\" to make new note at folder \"Notizen\" with properties "
        "{name:\"T\"}",
        "tell application \"Calendar\" to make new calendar with properties {name:\"T\"}",
        "tell application \"Calendar\" to tell calendar \"Arbeit\" to make new event with "
        "properties {summary:\"T\", start date:(current date)}",
        "tell application \"Music\" to make new user playlist with properties {name:\"T\"}",
        "tell application \"Mail\" to tell outgoing message 1 to make new to recipient at end of "
        "to recipients with properties {name:\"T\", address:\"team@example.org\"}",
        "tell application \"Mail\" to make new outgoing message with properties {subject:\"T\", "
        "content:\"T\"}",
        "tell application \"Reminders\" to set name of reminder 1 to \"T\"",
    };
    // Tries each title in each command: 12 commands by 6 titles, or 72 scripts.
    for (const std::string &make : makes)
        for (const std::string &title : titles) {
            std::string script = make;
            // Replaces the first "T" with its quotes, three characters in all. In the mail with a
            // subject and a content just the subject changes, and the content stays "T".
            script.replace(script.find("\"T\""), 3, "\"" + title + "\"");
            const ASFindings found = findingsOf(script);
            // Being accepted is not enough: a title recorded as a path would later be judged by
            // the file rules and could refuse ordinary work.
            EXPECT_TRUE(found.writes.empty()) << script;
            EXPECT_TRUE(found.reads.empty()) << script;
        }

    // A document's name is where it is saved, a file's or a Finder folder's an item on disk, as
    // before.
    for (const std::string script : {
             "tell application \"TextEdit\" to make new document with properties "
             "{name:\"../.zshrc\"}",
             "tell application \"Finder\" to make new file at POSIX file \"/Users/u/P\" with "
             "properties {name:\".envrc\"}",
             "tell application \"Finder\" to make new folder at POSIX file \"/Users/u/P\" with "
             "properties {name:\".git\"}",
             "make new folder at POSIX file \"/Users/u/P\" with properties {name:\"~/x\"}",
         })
        EXPECT_EQ(codeOf(script, false), "write") << script;

    // The file that an attachment names and an export writes in the rows below. Both are expected
    // as writes, as an app command that takes a file counts as one.
    const ASPathChain report{P::posix("/Users/u/Projekte/bericht.pdf")};
    using Chains = std::vector<ASPathChain>;
    struct Case {
        // Everyday commands, some with texts full of slashes, colons and "~". In a dialog, on the
        // clipboard or in the body of a reminder these name no place.
        std::string script;
        // Left empty for the rows with such texts, and so expected to be empty.
        Chains writes = {};
        Chains reads = {};
    } ordinary[] = {
        {"tell application \"Mail\"\nset m to make new outgoing message with properties "
         "{subject:\"Bericht\", content:\"Anbei: ~/Projekte\"}\ntell content of m to make new "
         "attachment with properties {file name:POSIX file \"/Users/u/Projekte/bericht.pdf\"} at "
         "after last paragraph\nend tell",
         {report}},
        {"tell application \"Mail\" to make new attachment with properties {file "
         "name:\"/Users/u/Projekte/bericht.pdf\"}",
         {report}},
        {"tell application \"Keynote\" to export front document to POSIX file "
         "\"/Users/u/Projekte/bericht.pdf\" as PDF",
         {report}},
        {"tell application \"Pages\" to export document 1 to file \"bericht.pdf\" of folder "
         "\"Projekte\" of home as PDF",
         {{P::name("bericht.pdf"), P::name("Projekte"), P::home()}}},
        {"display dialog \"Termin: 10:30 — Pfad ~/Projekte/a.txt oder Macintosh HD:Users:u\""},
        {"set the clipboard to \"/etc/hosts ~ a:b Macintosh HD:Users:u:x\""},
        {"display dialog \"a:b\" default answer \"~/x\" buttons {\"OK\"}"},
        {"tell application \"Reminders\" to set body of reminder 1 to \"/ ~ : ..\""},
    };
    for (const auto &c : ordinary) {
        const ASFindings found = findingsOf(c.script);
        EXPECT_EQ(found.writes, c.writes) << c.script;
        EXPECT_EQ(found.reads, c.reads) << c.script;
    }
}

// A command addressed to the Finder, and an app command that takes a file, acts only on a place
// written out in full: a name counts only while it holds one literal place it was bound to once;
// what the Finder computes, an indexed element and a climb from one are refused. The rule is the
// command's own: another app's work in the same script keeps its own places.
TEST(AppleScriptGuard, AWrittenPlaceIsWrittenOutInFull) {
    const std::string finder = "tell application \"Finder\" to ";
    // Both carry their own quotes, so they can be put into a script as complete literals. They
    // name a start-up file and the home folder in colon form.
    const std::string zshrc = "\"Macintosh HD:Users:u:.zshrc\"",
                      homeText = "\"Macintosh HD:Users:u:\"";
    // The literal place that is allowed throughout. Swapping a name for it turns many of the
    // refused commands below into accepted ones.
    const std::string projekte = "folder \"Projekte\" of home";
    // In the row with a zero byte the script is built from a std::string and a char, as a C string
    // literal would end at that byte. An app called "Finder" plus that byte is another app, and it
    // must not keep the real Finder after it from being recognised, so the row expects "write".
    struct Case {
        // A name that holds the text of a path does not count as a written place, however it got
        // the text: by set, copy, a list, a record, a property or the result of a get. A name set
        // once to the folder itself does count, until it is bound again or a reference to it is
        // taken.
        std::string script;
        // Depends on the command's own app. "delete selection" is refused for the Finder, while
        // "get selection" passes, and moving messages in Mail passes in a script that also speaks
        // to the Finder.
        std::string code;
    } cases[] = {
        // a place text held in a name, used through alias, file, folder, disk
        {"set h to " + zshrc + "\n" + finder + "delete alias h", "write"},
        {"set h to " + homeText + "\n" + finder + "delete every item of folder h", "write"},
        {"set h to " + homeText + "\n" + finder +
             "delete (every item of folder h whose name ends with \".txt\")",
         "write"},
        {"set h to " + homeText + "\n" + finder +
             "delete every item of entire contents of folder h",
         "write"},
        {"set h to " + homeText +
             "\ntell application \"Finder\"\nrepeat with x in (every item of folder h)\ndelete "
             "x\nend repeat\nend tell",
         "write"},
        {"set h to " + homeText +
             "\ntell application \"Finder\"\ntell folder h\ndelete every item\nend tell\nend tell",
         "write"},
        {"set h to " + zshrc + "\n" + finder + "set name of file h to \"x\"", "write"},
        {"set h to " + zshrc + "\n" + finder + "set locked of file h to true", "write"},
        {"set h to " + zshrc + "\n" + finder + "set (file h)'s name to \"x\"", "write"},
        {"set h to \"Macintosh HD\"\n" + finder + "erase disk h", "write"},
        {"set h to \"/Users/u/.ssh/id_ed25519\"\ntell application \"Messages\" to send file h to "
         "buddy \"x\"",
         "write"},
        {"set h to \"/Users/u/.ssh/id_ed25519\"\ntell application \"Photos\" to import {alias h}",
         "write"},
        // … whatever way the name got its text
        {"copy " + zshrc + " to h\n" + finder + "delete alias h", "write"},
        {"set {h, k} to {" + zshrc + ", 1}\n" + finder + "delete alias h", "write"},
        {"set g to " + zshrc + "\nset q to g\n" + finder + "delete alias q", "write"},
        {"set h to item 1 of {" + zshrc + "}\n" + finder + "delete alias h", "write"},
        {"set h to p of {p:" + zshrc + "}\n" + finder + "delete alias h", "write"},
        {"set g to " + zshrc + "\nset r to a reference to g\n" + finder +
             "delete alias (contents of r)",
         "write"},
        {"set AppleScript's text item delimiters to \":\"\nset h to {\"Macintosh HD\", \"Users\", "
         "\"u\", \".zshrc\"} as text\n" +
             finder + "delete alias h",
         "write"},
        {"set h to (character id 77) & \"acintosh HD:Users:u:.zshrc\"\n" + finder +
             "delete alias h",
         "write"},
        {"property h : " + zshrc + "\n" + finder + "delete alias h", "write"},
        {"script o\nproperty h : " + zshrc + "\nend script\n" + finder + "delete alias (h of o)",
         "write"},
        {"get " + zshrc + "\n" + finder + "delete alias result", "write"},
        {"set h to POSIX path of (path to documents folder)\n" + finder +
             "delete every item of "
             "(POSIX file h)",
         "write"},
        {"set h to " + zshrc + "\n" + finder + "delete (alias h)", "write"},
        {"set h to " + zshrc + "\ntell application \"Finder\"\ndelete {alias h}\nend tell",
         "write"},
        {"set h to " + zshrc + "\n" + finder + "set r to delete alias h", "write"},
        // a climb from an indexed element
        {finder + "delete every item of container of container of item 1 of " + projekte, "write"},
        {finder + "delete every item of container of container of folder 1 of " + projekte,
         "write"},
        {finder + "set name of container of container of item 1 of " + projekte + " to \"x\"",
         "write"},
        {finder + "delete item 1 of " + projekte, "write"},
        {finder + "delete first item of " + projekte, "write"},
        {finder + "delete front file of " + projekte, "write"},
        {finder + "delete (front item of " + projekte + ")", "write"},
        // the class a place is taken as names no place, nor does a parameter; "at" names one
        // again, and "then" ends the command
        {"set k to \"text\"\n" + finder + "delete (file \"a\" of " + projekte + " as k)", "ok"},
        {finder + "make new folder at " + projekte + " with properties \"/Users/u/x\"", "ok"},
        {"set p to 1\n" + finder + "make new folder with properties \"x\" at p", "write"},
        {finder + "delete file \"a\" of " + projekte + " then set x to 1", "ok"},
        // a bracket ends a command inside a value; a record's value is no place
        {finder + "set r to (delete file \"a\" of " + projekte + ") & \"x\"", "ok"},
        {finder + "delete {a: \"/Users/u/x\"}", "ok"},
        // the container of what is told, and a set's target from "its" on
        {finder + "delete container", "write"},
        {"set x to 1\n" + finder + "set its (x) to 1", "write"},
        // places the Finder computes
        {finder + "delete selection", "write"},
        {finder + "delete (get selection)", "write"},
        {"tell application \"Finder\"\nset s to selection\ndelete s\nend tell", "write"},
        {finder + "delete every item of target of Finder window 1", "write"},
        {finder + "set name of target of Finder window 1 to \"x\"", "write"},
        {finder + "delete insertion location", "write"},
        {finder + "delete original item of file \"a\" of " + projekte, "write"},
        {finder + "delete every item of every disk", "write"},
        {finder + "erase disk 2", "write"},
        // … and where a command only reads them, they stay readable
        {finder + "get selection", "ok"},
        {finder + "count items of target of Finder window 1", "ok"},
        {finder + "get name of every disk", "ok"},
        {"tell application \"Finder\"\nset s to selection\nget name of item 1 of s\nend tell",
         "ok"},
        {finder + "reveal " + projekte, "ok"},
        {finder + "select file \"a.txt\" of " + projekte, "ok"},
        {"tell application \"Finder\"\nif exists file \"a.txt\" of " + projekte +
             " then set n to 1\nend tell",
         "ok"},
        // a name bound once to a literal place, or to the items of one, names that place
        {"tell application \"Finder\"\nrepeat with f in every file of " + projekte +
             "\nset name of f to \"x_\" & (name of f)\nend repeat\nend tell",
         "ok"},
        {"tell application \"Finder\"\nrepeat with f in (every file of " + projekte +
             " whose name ends with \".txt\")\nmove f to folder \"Archiv\" of " + projekte +
             "\nend repeat\nend tell",
         "ok"},
        {"set p to " + projekte + "\n" + finder + "move every file of p to folder \"Archiv\" of p",
         "ok"},
        // … not once it is bound again, or to anything else
        {"set p to " + projekte + "\nset p to home\n" + finder + "delete every item of p", "write"},
        {"set p to " + projekte + "\nrepeat with p in {1}\nend repeat\n" + finder +
             "delete every item of p",
         "write"},
        {"set p to " + projekte + "\non run\nset p to 1\nend run\n" + finder +
             "delete every item of p",
         "write"},
        {"set p to \"/Users/u/Projekte\"\n" + finder + "delete every item of p", "write"},
        {"set p to " + projekte + "\nset r to a reference to p\n" + finder +
             "delete every item of p",
         "write"},
        // … nor by reaching the Finder from another app's command
        {finder + "set s to selection\ntell application \"Notes\" to delete s", "write"},
        {"set f to application \"Finder\"\ntell application \"Notes\"\ntell f\ndelete "
         "selection\nend tell\nend tell",
         "write"},
        {"tell application \"Notes\" to delete (selection of application \"Finder\")\n" + finder +
             "get name",
         "write"},
        {"on h(x)\ntell application \"Notes\" to delete x\nend h\n" + finder +
             "set s to selection\nh(s)",
         "write"},
        // … nor by a block structure the guard cannot follow
        {"tell application \"Notes\"\nrepeat\nend tell\ndelete selection", "write"},
        // … nor by a file an app takes through a name set to one
        {"set h to POSIX file x\ntell application \"Messages\" to send h to buddy \"x\"", "write"},
        // blocks and filters the guard follows
        {"tell application \"Finder\"\ntry\nget name\non error\nbeep\nend try\nend "
         "tell\ntell application \"Notes\" to make new note at folder \"Notizen\"",
         "ok"},
        {"tell application \"Notes\"\nif true then\nmake new note at folder \"A\"\nend if\nmake "
         "new note at folder \"B\"\nend tell",
         "ok"},
        {"set h to \"x\"\n" + finder + "delete (every item of " + projekte +
             " whose name is equal to h)",
         "ok"},
        {"tell application \"Messages\"\nset t to \"Hallo \" & x\nsend t to buddy \"x\"\nend tell",
         "ok"},
        // ordinary work beside the Finder's: each command judged by its own app and target
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Notes\" to make new note at folder \"Notizen\" with properties "
             "{name:\"T\", body:\"b\"}",
         "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Calendar\" to tell calendar \"Arbeit\" to make new event at end "
             "of events with properties {summary:\"T\"}",
         "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Reminders\" to make new reminder at list \"Heute\" with "
             "properties {name:\"T\"}",
         "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Mail\" to move message 1 of inbox to mailbox \"Archiv\"",
         "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Music\" to duplicate every track of playlist \"A\" to playlist "
             "\"B\"",
         "ok"},
        {finder + "move (every file of " + projekte +
             " whose name ends with \".txt\") to folder "
             "\"Archiv\" of " +
             projekte,
         "ok"},
        {finder + "move file \"a.txt\" of " + projekte +
             " to container of file \"b.txt\" of folder \"Sub\" of " + projekte,
         "ok"},
        {"tell application \"Mail\"\nset m to make new outgoing message with properties "
         "{subject:\"T\"}\nsend m\nend tell",
         "ok"},
        {"tell application \"Messages\" to send \"Hallo\" to buddy \"x\"", "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Mail\"\nrepeat with m in (every message of inbox whose subject "
             "contains \"x\")\nmove m to mailbox \"Archiv\"\nend repeat\nend tell",
         "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Mail\"\nset msgs to every message of inbox\nrepeat with m in "
             "msgs\nmove m to mailbox \"Archiv\"\nend repeat\nend tell",
         "ok"},
        {finder + "set n to count files of " + projekte +
             "\ntell application \"Mail\"\nset m to make new outgoing message with properties "
             "{subject:\"T\"}\nsend m\nend tell",
         "ok"},
        // an app's processes, told beside the Finder, name no app
        {finder + "get name\ntell application \"System Events\" to quit application processes",
         "ok"},
        // an app is judged by its whole name, whichever came before it, however it is called
        {"set h to x\ntell app \"Finder\" to delete folder h", "write"},
        {"set h to x\ntell application \"Terminal Notes\" to get name\ntell application "
         "\"Terminal\" to delete folder h",
         "write"},
        {"tell application \"Terminal\" to get name\ntell application \"Terminal Notes\" to "
         "delete note 1",
         "ok"},
        {std::string("set h to x\ntell application \"Finder") + '\0' +
             "\" to get name\ntell application \"Finder\" to delete folder h",
         "write"},
    };
    // Just codes here; which places are recorded is checked after the loop on two of the accepted
    // commands.
    for (const auto &c : cases)
        EXPECT_EQ(codeOf(c.script, false), c.code) << c.script;

    // The places of the ordinary Finder commands above are recorded, to be checked as written.
    const ASPathChain p{P::name("Projekte"), P::home()},
        archiv{P::name("Archiv"), P::name("Projekte"), P::home()},
        sub{P::name("Sub"), P::name("Projekte"), P::home()};
    // The filter in "whose name ends with" limits the files but does not change the place, so the
    // folder as a whole is what is recorded.
    const ASFindings moved =
        findingsOf(finder + "move (every file of " + projekte +
                   " whose name ends with \".txt\") to folder \"Archiv\" of " + projekte);
    // The destination comes first and the source after it. The source is among the writes because
    // a move takes the files out of it.
    EXPECT_EQ(moved.writes, (std::vector<ASPathChain>{archiv, p}));
    // The destination is one climb up from "b.txt" and so resolves to the folder "Sub".
    const ASFindings climbed =
        findingsOf(finder + "move file \"a.txt\" of " + projekte +
                   " to container of file \"b.txt\" of folder \"Sub\" of " + projekte);
    // Three places: the file that is moved, the folder reached by the climb, and the file the
    // climb started from.
    EXPECT_EQ(climbed.writes,
              (std::vector<ASPathChain>{
                  {P::name("a.txt"), P::name("Projekte"), P::home()},
                  sub,
                  {P::name("b.txt"), P::name("Sub"), P::name("Projekte"), P::home()}}));
}

// A text joined to an operand longer than any read-back, where a writing command names its
// place, is still a place the script computes.
TEST(AppleScriptGuard, AJoinLongerThanAReadBackIsAPlace) {
    // Starts with a bare name, so that nothing in the operand is literal.
    std::string operand = "x";
    // Each round adds ten characters, a bracket in front and " as text)" behind, so 40 rounds make
    // an operand of 401 characters around the single "x".
    for (int k = 0; k < 40; ++k)
        operand = "(" + operand + " as text)";
    // The guard has to recognise the join as a place even though the start of the operand lies far
    // before the "&". The second check does the same for an app other than the Finder.
    EXPECT_EQ(codeOf("tell application \"Finder\" to delete (" + operand + " & \":a\")", false),
              "write");
    EXPECT_EQ(codeOf("tell application \"Photos\" to import (" + operand + " & \":a\")", false),
              "write");
}

TEST(AppleScriptGuard, WorstShapesStayLinear) {
    // more climbs than the chain has folders; a loop name bound again and again
    const char *verdicts[] = {"ok", "write", "ok", "write", "ok", "ok", "ok", "ok", "ok"};
    // The shapes come from the test helper, while their verdicts are listed above by index. The
    // list holds nine, so the helper's count must not exceed that, and a new shape needs its
    // verdict at the same position.
    for (int shape = 0; shape < tarn::test::kHostileShapes; ++shape) {
        // This thread's CPU time: a loaded machine stretches the wall clock, not this.
        auto cpu = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            // Seconds and nanoseconds joined into one number of seconds.
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        };
        // Returns the shortest of five runs. Anything that disturbs a run can only make it longer,
        // so the minimum is the steadiest figure to compare two sizes by.
        auto best = [&](std::size_t bytes) {
            // Built once and outside the timed stretch, so that the cost of making the text does
            // not enter the figure.
            const std::string script = tarn::test::hostileShape(shape, bytes);
            // Larger than any run will take, so the first round replaces it.
            double fastest = 1e9;
            for (int round = 0; round < 5; ++round) {
                const double t0 = cpu();
                const ASVerdict v = AppleScriptGuard::check(script, false);
                // Taken before the verdict is compared, which keeps the test's own work out of the
                // time.
                fastest = std::min(fastest, cpu() - t0);
                // A check that gave up early would be fast as well. The expected verdict shows
                // that the script was judged in full at both sizes.
                EXPECT_EQ(verdictCode(v), verdicts[shape]) << shape << " at " << bytes;
            }
            return fastest;
        };
        // Sizes of 32,768 and 131,072 bytes, a factor of four. The limit of nine lies between the
        // linear 4 and the quadratic 16, and the added 2 ms absorb jitter when the runs are very
        // short. With 1 ms for the small script the large one may take 11 ms, where linear growth
        // gives 4 and quadratic 16.
        const double small = best(32 << 10), large = best(128 << 10);
        // linear: 4; a walk back over every earlier piece: 16
        EXPECT_LT(large, 9 * small + 0.002)
            << "shape " << shape << ": " << small * 1e3 << " ms, " << large * 1e3 << " ms";
    }
}

} // namespace apple_script_guard_test
