// Background typing end to end through the tool call: the text lands in the field the agent
// clicked last, never in a password field or a field the user changed, and the user keeps the
// front app, the pointer, their own field and their focus inside the target app.

#include "BgDesk.h"

#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace bg_type_test {

// The user types in Notizen. Behind it, Formular (keys and text at the caret) holds the
// agent's field "name" and the user's focus on "city"; Webformular takes values through
// accessibility.
const std::string kScene = whileUserTypes(R"(
  "pointer": [300, 300],)", R"(
    {"pid": 30, "name": "Formular", "path": "/Applications/Formular.app", "windows": [
      {"id": 300, "frame": [620, 40, 600, 400], "ax": {"id": "form", "title": "Anmeldung",
       "children": [
        {"id": "name", "role": "AXTextField", "value": "Frau ", "selectedRange": [5, 0],
         "frame": [640, 60, 400, 24]},
        {"id": "city", "role": "AXTextField", "value": "Bremen", "selectedRange": [1, 2],
         "focused": true, "frame": [640, 100, 400, 24]},
        {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "",
         "frame": [640, 140, 400, 24]}]}}]},
    {"pid": 50, "name": "Leer", "bundleId": "org.example.leer", "path": "/Applications/Leer.app",
     "behaviour": {"tree": "off"}, "windows": [{"id": 500, "frame": [0, 460, 600, 300],
     "ax": {"title": "Leer"}}]},
    {"pid": 40, "name": "Webformular", "path": "/Applications/Webformular.app",
     "frameworks": ["Electron Framework.framework"], "windows": [
      {"id": 400, "frame": [620, 460, 600, 300], "ax": {"title": "Web", "children": [
        {"id": "q", "role": "AXTextField", "value": "", "focused": true,
         "frame": [640, 480, 400, 24]},
        {"id": "loud", "role": "AXTextField", "value": "", "frame": [640, 520, 400, 24],
         "writes": {"AXValue": {"format": "upper"}}}]}}]})");

// Holds one desk and one run for each test. The members are initialised in the order they stand,
// and run and user both read from d, so d has to stay first. user is a snapshot taken before any
// call.
struct BgType : ::testing::Test {
    OperateDesk d{kScene};
    // The id is the "r" that type sends, so the tests and the tool share one run: fields and marks
    // set here are what the next call finds.
    std::shared_ptr<helper::Sessions::Run> run = d.s.tools->context().sessions().run("r");
    UserSide user = userSide(d.s, "mine");

    // The background click into a field: it remembers the field and the caret it left there.
    void clicked(std::int32_t pid, const char *id) {
        // Writes straight into the run instead of calling the click tool, so a test can make any
        // field the remembered one, even a password field. Each app has one entry: a second field
        // of the same app replaces the first.
        const auto el = d.s.sim->element(id);
        run->fields[pid] = el;
        const auto value = d.s.sim->attribute(id, "value").get<std::string>();
        const auto range = d.s.sim->attribute(id, "selectedRange");
        // The mark is made from the text and the selection, given as location and length. For
        // "name" that is "Frau " with [5, 0], a caret behind the fifth unit.
        run->marks[pid] =
            core::FieldMark(value, range[0].get<std::int64_t>(), range[1].get<std::int64_t>());
    }
    helper::ToolResult type(const std::string &text, const char *app = "Formular") {
        return d.call("type", {{"text", text},
                               {"app", app},
                               {"_mode", "background"},
                               {"_run", "r"},
                               {"_agent", "Agent"},
                               {"_allowedApps", {"Notizen", "Formular", "Webformular", "Leer"}}});
    }
    std::string value(const char *id) { return d.value(id).get<std::string>(); }
    json attr(const char *id, const char *key) { return d.s.sim->attribute(id, key); }
    void expectUserUntouched() {
        EXPECT_EQ(userSide(d.s, "mine"), user);
        EXPECT_EQ(value("mine"), "Mein Text");
    }
};

// The user's focus sits in "city" with two characters selected, while the text belongs in "name".
// After the call both the focus and that selection have to be as they were.
TEST_F(BgType, TextLandsInTheClickedFieldAndTheUsersFocusComesBack) {
    clicked(30, "name");
    // The text sets two ways of counting apart. The emoji is one character to a reader but 2 + 2 +
    // 1 + 2 = 7 UTF-16 units, and the last e with its combining accent is one character in two
    // units. The answer counts the first way, the mark below the second.
    const std::string first = "Müller 👩🏽‍💻 Jose\u0301";
    auto r = type(first);
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Getippt: " + std::to_string(core::graphemeCount(first)) +
                                 " Zeichen in Formular — im Hintergrund (Bedienungshilfen, an "
                                 "der Schreibmarke).");
    EXPECT_EQ(value("name"), "Frau " + first);
    // The user's focus and selection inside Formular are back.
    EXPECT_EQ(attr("city", "focused"), true);
    EXPECT_EQ(attr("city", "selectedRange"), json::array({1, 2}));
    EXPECT_EQ(value("city"), "Bremen");
    expectUserUntouched();
    EXPECT_EQ(run->lastApp->pid, 30);

    // The mark followed the text: the next call goes on behind it although the app moved the
    // field's caret to the start meanwhile.
    const auto caret = core::utf16Length("Frau " + first);
    EXPECT_EQ(run->marks.at(30).location, static_cast<std::int64_t>(caret));
    ASSERT_FALSE(
        d.s.sim->apply(json::parse(R"({"elements": {"name": {"selectedRange": [0, 0]}}})")));
    r = type(", Köln");
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(value("name"), "Frau " + first + ", Köln");
    EXPECT_EQ(attr("city", "focused"), true);
    expectUserUntouched();
}

// Both fields take the write; the difference lies in what they hold afterwards. "q" keeps the
// text, and the answer counts 8 characters: six letters, a space and one emoji. "loud" turns
// "leise" into "LEISE", so the call can't confirm it.
TEST_F(BgType, AnAccessibilityAppGetsItsValueAndAReshapedValueIsNotCalledDone) {
    clicked(40, "q");
    auto r = type("Wetter 🌦️", "Webformular");
    EXPECT_EQ(r.firstText(), "Getippt: 8 Zeichen in Webformular — im Hintergrund "
                             "(Bedienungshilfen).");
    EXPECT_EQ(value("q"), "Wetter 🌦️");

    clicked(40, "loud");
    r = type("leise", "Webformular");
    // An unconfirmed result is no error: text did land in the field, and the answer warns against
    // repeating the call.
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.firstText(), "Getippt: 5 Zeichen in Webformular — nicht bestätigt, bitte "
                             "nachsehen (nicht wiederholen).");
    EXPECT_EQ(value("loud"), "LEISE");
    expectUserUntouched();
}

TEST_F(BgType, RefusesWithoutAClickedFieldAPasswordFieldAndTextItCannotType) {
    const std::string noField =
        "Im Hintergrund tippt Tarnd nur in ein Feld, das vorher angeklickt wurde — locate (z. B. "
        "role \"TextArea\" oder der Name des Felds) und click mit der id, oder click {x, y, app} "
        "ins Feld.";
    const std::string password = "Das Feld ist ein Passwortfeld — Tarnd tippt dort nie.";
    struct Case {
        const char *what;
        std::function<void()> setUp;
        std::string text;
        std::string answer;
    };
    // Each setUp runs inside the loop, right before its call, because the rows share one desk. The
    // last row is one byte over the limit: 1048576 + 1 copies of a one-byte letter, the 1048577
    // that the answer names.
    const Case cases[] = {
        {"nothing clicked", [] {}, "Hallo", noField},
        {"a password field", [&] { clicked(30, "pw"); }, "geheim", password},
        {"the app's focus in a password field",
         [&] {
             // The remembered field is an ordinary one, but the app's own focus sits in "pw". That
             // alone has to stop the call, since keys sent to an app go to its focused field.
             clicked(30, "name");
             ASSERT_FALSE(
                 d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "pw"}]})")));
         },
         "geheim", password},
        {"a tab", [&] { clicked(30, "name"); }, "a\tb",
         "Im Hintergrund tippt Tarnd ohne Tab — Felder einzeln anklicken (locate/click) und je "
         "Feld type."},
        {"a line break", [&] { clicked(30, "name"); }, "a\nb",
         "Im Hintergrund tippt Tarnd ohne Zeilenumbruch — je Zeile type, dazwischen key return "
         "(in Chat-Apps den Senden-Knopf)."},
        {"no text", [&] { clicked(30, "name"); }, "", "text fehlt."},
        {"a text over the limit", [&] { clicked(30, "name"); },
         std::string(core::InputRules::maxTypedBytes + 1, 'a'),
         "Der Text ist zu lang für einen Aufruf (1048577 Bytes) — type nimmt höchstens 1 MiB "
         "(1.048.576 Bytes UTF-8). Nichts getippt; teile den Text auf mehrere Aufrufe auf."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An ASSERT inside a setUp lambda leaves only that lambda: the failure is recorded, but
        // the loop goes on to type.
        c.setUp();
        const auto r = type(c.text);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.answer);
        EXPECT_EQ(value("name"), "Frau ");
        EXPECT_EQ(value("pw"), "");
        EXPECT_TRUE(d.posts().empty());
        // Other writes are tolerated here; the last one must not be to AXSelectedText, which would
        // have put text at the caret.
        EXPECT_TRUE(d.since("write").empty() ||
                    d.since("write").back().value("attribute", "") != "AXSelectedText");
        // Undoes the focus change of the password row; with the remembered field and mark cleared
        // below, the next row starts like the first.
        ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "city"}]})")));
        run->fields.clear();
        run->marks.clear();
    }
    expectUserUntouched();
}

// Both ways for a remembered field to go stale end alike: the first call says why and drops the
// field, and the second gets the answer for nothing clicked.
TEST_F(BgType, AFieldTheUserChangedOrThatIsGoneIsForgottenAndAsksForANewClick) {
    const std::string noField =
        "Im Hintergrund tippt Tarnd nur in ein Feld, das vorher angeklickt wurde — locate (z. B. "
        "role \"TextArea\" oder der Name des Felds) und click mit der id, oder click {x, y, app} "
        "ins Feld.";
    clicked(30, "name");
    // The user rewrote the text before the agent's caret.
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"elements": {"name": {"value": "Herr "}}})")));
    // "Herr " is as long as "Frau ", so the caret offset of 5 still fits; only the text kept in
    // the mark gives the change away.
    auto r = type("Meier");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Das Feld zeigt inzwischen etwas anderes (andere Notiz oder anderes "
                             "Dokument?) — erst wieder mit locate/click hinein.");
    EXPECT_EQ(value("name"), "Herr ");
    EXPECT_EQ(attr("city", "focused"), true) << "the user's focus was not taken";
    EXPECT_EQ(type("Meier").firstText(), noField);

    // The field's window was rebuilt: the remembered element is gone.
    clicked(30, "name");
    // Replacing the children of "form" takes "name" out of the tree, while the run still holds the
    // element.
    ASSERT_FALSE(d.s.sim->apply(json::parse(
        R"({"elements": {"form": {"children": [{"role": "AXStaticText", "value": "Danke"}]}}})")));
    r = type("Meier");
    EXPECT_EQ(r.firstText(),
              "Das angeklickte Feld gibt es nicht mehr — noch einmal hineinklicken.");
    EXPECT_EQ(type("Meier").firstText(), noField);
    EXPECT_TRUE(d.posts().empty());
    expectUserUntouched();
}

TEST_F(BgType, InTheUsersFrontAppItWaitsForAPauseAndNeverMovesTheUsersCaret) {
    // Formular is in front and the user works in it; the agent's field has the focus.
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 30}}})));
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "name"}]})")));
    clicked(30, "name");
    // A press of shift is fresh input that changes no text, so the pause starts over while the
    // field and the mark stay valid.
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "key"}, {"keys", "shift"}}})));
    const double start = d.s.sched.now();
    auto r = type("Meier");
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_GE(d.s.sched.now() - start, 2.0) << "waited for the user's pause";
    EXPECT_EQ(value("name"), "Frau Meier");
    EXPECT_EQ(d.s.sim->frontPid(), 30);

    // The user put the caret elsewhere in that field: nothing is typed, the caret stays.
    ASSERT_FALSE(
        d.s.sim->apply(json::parse(R"({"elements": {"name": {"selectedRange": [0, 0]}}})")));
    // The mark stands at 10, behind "Frau Meier", and the caret at 0. In an app behind the front
    // one the tool types at the mark all the same; here that would move the user's caret, so the
    // call refuses.
    r = type("X");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(),
              "Formular ist bei deinem Menschen gerade vorn, und seine Schreibmarke steht "
              "woanders — Tarnd setzt sie ihm nicht um. Versuch es gleich noch einmal, oder wenn "
              "er in einer anderen App arbeitet.");
    EXPECT_EQ(value("name"), "Frau Meier");
    EXPECT_EQ(attr("name", "selectedRange"), json::array({0, 0}));
}

// Leer has its accessibility tree switched off, so a hint to locate and click a field first would
// lead nowhere. The test checks only that this hint is missing and that the app is named, not the
// full wording.
TEST_F(BgType, AnAppWithoutContentGetsVisibleOperationsAnswerInsteadOfTheClickHint) {
    const auto r = type("Hallo", "Leer");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText().find("nur in ein Feld"), std::string::npos) << r.firstText();
    EXPECT_NE(r.firstText().find("Leer"), std::string::npos) << r.firstText();
    EXPECT_TRUE(d.posts().empty());
    expectUserUntouched();
}

} // namespace bg_type_test
