#include "core/script/AppleScriptTargets.h"

#include <gtest/gtest.h>

using namespace tarn::core;
using Kind = ASTargetProblem::Kind;

TEST(AppleScriptTargets, NameShapes) {
    struct Case {
        std::string name;
        bool stable;
        bool appName;
    } cases[] = {
        {"Safari", true, true},
        {"", false, true},
        {" Safari", false, true},
        {"Safari\n", false, false},
        {"\uFF33afari", false, true}, // full-width S
        {"Text  Edit", false, true},
        {"com.apple.Safari", true, false},
        {"/Applications/Safari.app", true, false},
        {"Café & Bar (2)", true, true},
        {"Cafe\u0301", false, true}, // NFKC composes e + combining accent: not stable
        {"Microsoft Word!", true, true},
        {"Ⅻ Apps", false, true}, // Roman numeral twelve: a letter number, but NFKC changes it
        {"a\u00A0b", false, false},
        {"Tab\tApp", true, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AppleScriptTargets::isStable(c.name), c.stable) << c.name;
        EXPECT_EQ(AppleScriptTargets::isAppName(c.name), c.appName) << c.name;
    }
    EXPECT_EQ(AppleScriptTargets::key("\uFF33AFARI"), "safari");
    EXPECT_EQ(AppleScriptTargets::key("Finder"), "finder");
}

TEST(AppleScriptTargets, Problems) {
    struct Case {
        std::vector<std::string> targets;
        std::string app;
        std::vector<std::string> allowed;
        std::optional<ASTargetProblem> problem;
    } cases[] = {
        {{"Safari"}, "Safari", {"safari"}, std::nullopt},
        {{"Safari"}, "Safari", {"SAFARI"}, std::nullopt},
        {{""}, "Safari", {"*"}, ASTargetProblem{Kind::unstable, ""}},
        {{" Safari"}, "Safari", {"*"}, ASTargetProblem{Kind::unstable, " Safari"}},
        {{"\uFF33afari"}, "Safari", {"*"}, ASTargetProblem{Kind::unstable, "\uFF33afari"}},
        {{"Text  Edit"}, "Safari", {"*"}, ASTargetProblem{Kind::unstable, "Text  Edit"}},
        {{"com.apple.Safari"}, "Safari", {"*"}, ASTargetProblem{Kind::notName, "com.apple.Safari"}},
        {{"/Applications/Safari.app"},
         "Safari",
         {"*"},
         ASTargetProblem{Kind::notName, "/Applications/Safari.app"}},
        {{"Café & Bar (2)"}, "Café & Bar (2)", {"café & bar (2)"}, std::nullopt},
        // the stability pass runs over all names first
        {{"com.x", " Late"}, "Safari", {"*"}, ASTargetProblem{Kind::unstable, " Late"}},
        {{"Passwords"},
         "Passwords",
         {"passwords", "*"},
         ASTargetProblem{Kind::blocked, "Passwords"}},
        {{"System Events"}, "Safari", {"*"}, ASTargetProblem{Kind::blocked, "System Events"}},
        {{"Terminal"}, "Terminal", {"terminal"}, ASTargetProblem{Kind::terminal, "Terminal"}},
        {{"iTerm2"}, "Safari", {"*"}, ASTargetProblem{Kind::terminal, "iTerm2"}},
        {{"Finder"}, "Finder", {"*"}, ASTargetProblem{Kind::notAllowed, "Finder"}},
        {{"Finder"}, "Finder", {"*", "Finder"}, std::nullopt},
        {{"Notes"}, "Safari", {"*"}, std::nullopt},
        {{"Notes"}, "Safari", {"safari"}, ASTargetProblem{Kind::notAllowed, "Notes"}},
        {{}, "Safari", {}, ASTargetProblem{Kind::notAllowed, "Safari"}},
        {{"Firefox"}, "Firefox", {"*"}, ASTargetProblem{Kind::notAllowed, "Firefox"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppleScriptTargets::problem(c.targets, c.app, c.allowed), c.problem)
            << (c.targets.empty() ? c.app : c.targets.front());
}

TEST(AppleScriptTargets, ProblemTexts) {
    struct Case {
        Kind kind;
        std::string_view code;
        std::string text;
    } cases[] = {
        {Kind::unstable, "unstable",
         "Den App-Namen „X“ bitte normal schreiben (ohne Breitzeichen, Sonderformen oder "
         "zusätzliche Leerzeichen)."},
        {Kind::notName, "not-name",
         "„X“ ist kein App-Name — bitte nur den Namen der App (Buchstaben, Ziffern, Leerzeichen, "
         "- _ & ' + ( ) ! ,), nicht als Pfad oder Bundle-ID."},
        {Kind::blocked, "blocked", "Das Skript spricht „X“ an — die App ist für Agenten gesperrt."},
        {Kind::terminal, "terminal",
         "Terminals steuert AppleScript hier nicht („X“) — nimm type im Terminal (mit Freigabe) "
         "oder shell."},
        {Kind::notAllowed, "not-allowed",
         "Das Skript spricht „X“ an — das steht nicht in der App-Liste."},
    };
    for (const auto &c : cases) {
        ASTargetProblem p{c.kind, "X"};
        EXPECT_EQ(p.code(), c.code);
        EXPECT_EQ(p.text(), c.text);
    }
    EXPECT_EQ(ASTargetProblem::templates().size(), 5u);
}

TEST(AppLocation, Roots) {
    const std::vector<std::string> roots{"", "/", "/Users/u/Projects/", "/tmp"};
    // the bare "/" root is empty after trimming and skipped
    const std::string tail =
        " — dort kann ein Agent selbst Apps anlegen; solche Apps steuert AppleScript hier nicht.";
    EXPECT_EQ(AppLocation::problem("Tool", "/Users/u/Projects/Tool.app", roots),
              "„Tool“ liegt in /Users/u/Projects/" + tail);
    EXPECT_EQ(AppLocation::problem("Tool", "/Users/u/Projects", roots),
              "„Tool“ liegt in /Users/u/Projects/" + tail);
    EXPECT_EQ(AppLocation::problem("Tool", "/Users/u/ProjectsX/Tool.app", roots), std::nullopt);
    EXPECT_EQ(AppLocation::problem("T", "/tmp/x/T.app/", roots), "„T“ liegt in /tmp" + tail);
    EXPECT_EQ(AppLocation::problem("Safari", "/Applications/Safari.app", roots), std::nullopt);
}

TEST(OpenCheck, Items) {
    auto item = [](std::string path, bool exists) { return OpenedItem(std::move(path), exists); };
    const std::string code = " — das würde Code starten, den die Karte nicht zeigt.";

    auto missing = item("/x/a.txt", false);
    auto app = item("/Applications/Notes.app", true);
    app.isDirectory = app.isPackage = app.isApplication = true;
    auto script = item("/x/run.sh", true);
    script.dangerousTypes = {"public.script", "public.shell-script"};
    auto binary = item("/x/tool", true);
    binary.isExecutableFile = true;
    auto webloc = item("/x/Link.WEBLOC", true);
    auto blockedDoc = item("/x/a.pass", true);
    blockedDoc.openerName = "Passwords";
    blockedDoc.openerBundle = "com.apple.Passwords";
    auto blockedByBundle = item("/x/b.kc", true);
    blockedByBundle.openerName = "Keys";
    blockedByBundle.openerBundle = "com.apple.keychainaccess";
    auto folder = item("/x/dir", true);
    folder.isDirectory = true;
    folder.isExecutableFile = true;
    folder.openerName = "Passwords";
    auto package = item("/x/Deck.key", true);
    package.isDirectory = package.isPackage = true;
    package.openerName = "Passwords";
    auto packageScript = item("/x/S.scptd", true);
    packageScript.isDirectory = packageScript.isPackage = true;
    packageScript.dangerousTypes = {"com.apple.applescript.script-bundle"};
    auto text = item("/x/a.txt", true);
    text.openerName = "TextEdit";
    text.openerBundle = "com.apple.TextEdit";
    auto inEditor = item("/x/main.c", true);
    inEditor.openerName = "Xcode";
    inEditor.openerBundle = "com.apple.dt.Xcode";
    auto inJetBrains = item("/x/Main.kt", true);
    inJetBrains.openerName = "Fleet";
    inJetBrains.openerBundle = "com.jetbrains.fleet";

    struct Case {
        OpenedItem item;
        std::vector<std::string> allowed;
        std::optional<std::string> problem;
    } cases[] = {
        {missing,
         {"*"},
         "„/x/a.txt“ gibt es nicht — Tarnd öffnet über Finder nur, was es vorher prüfen kann."},
        {app,
         {"*"},
         "„/Applications/Notes.app“ ist eine App — Apps startet ein Skript hier nicht über open."},
        {script,
         {"*"},
         "„/x/run.sh“ ist ein Programm oder Skript (public.script, public.shell-script)" + code},
        {binary, {"*"}, "„/x/tool“ ist ausführbar" + code},
        {webloc,
         {"*"},
         "„/x/Link.WEBLOC“ verweist auf ein anderes Ziel (.webloc) — das öffnet Tarnd nicht über "
         "ein Skript."},
        {blockedDoc,
         {"*", "Passwords"},
         "„/x/a.pass“ würde sich in „Passwords“ öffnen — die App ist für Agenten gesperrt."},
        {blockedByBundle,
         {"*"},
         "„/x/b.kc“ würde sich in „Keys“ öffnen — die App ist für Agenten gesperrt."},
        {folder, {}, std::nullopt},
        {package,
         {"*"},
         "„/x/Deck.key“ würde sich in „Passwords“ öffnen — die App ist für Agenten gesperrt."},
        {packageScript,
         {"*"},
         "„/x/S.scptd“ ist ein Programm oder Skript (com.apple.applescript.script-bundle)" + code},
        {text, {}, std::nullopt},
        {inEditor,
         {"*"},
         "„/x/main.c“ würde sich in „Xcode“ öffnen — die steht nicht einzeln in der App-Liste."},
        {inEditor, {"*", "XCODE"}, std::nullopt},
        {inJetBrains,
         {"*"},
         "„/x/Main.kt“ würde sich in „Fleet“ öffnen — die steht nicht einzeln in der App-Liste."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenCheck::problem(c.item, c.allowed), c.problem) << c.item.path;

    EXPECT_EQ(OpenCheck::dangerousTypes.size(), 13u);
    EXPECT_EQ(OpenCheck::redirectExtensions.size(), 4u);
}
