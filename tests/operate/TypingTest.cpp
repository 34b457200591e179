#include "SpineFixture.h"

#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn;
using nlohmann::json;

namespace typing_test {

// An editor in front, a mail app and a terminal behind it; each has a focused text area, the
// editor also a password field known by its subrole and one known by its role.
constexpr const char *kScene = R"({
  "apps": [
    {"pid": 21, "name": "Notizen", "bundleId": "org.example.notes", "active": true,
     "focused": "body", "windows": [
      {"id": 210, "frame": [0, 0, 600, 400], "ax": {"title": "Notiz", "children": [
        {"id": "body", "role": "AXTextArea", "value": "", "frame": [20, 40, 400, 200]},
        {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "geheim",
         "frame": [20, 260, 200, 24]},
        {"id": "pw2", "role": "AXSecureTextField", "value": "geheim", "frame": [20, 300, 200, 24]}
      ]}}]},
    {"pid": 22, "name": "Mail", "bundleId": "com.apple.mail", "focused": "mailbody", "windows": [
      {"id": 220, "frame": [620, 0, 500, 400], "ax": {"title": "Neue E-Mail", "children": [
        {"id": "mailbody", "role": "AXTextArea", "value": "", "frame": [640, 40, 400, 200]}
      ]}}]},
    {"pid": 23, "name": "Terminal", "bundleId": "com.apple.Terminal", "focused": "shell",
     "windows": [
      {"id": 230, "frame": [0, 420, 600, 300], "ax": {"title": "zsh", "children": [
        {"id": "shell", "role": "AXTextArea", "value": "", "frame": [10, 440, 580, 260]}
      ]}}]}
  ]
})";

// The call's arguments with the agent's app list.
json withApps(json args) {
    if (!args.contains("_allowedApps")) args["_allowedApps"] = {"Notizen", "Mail", "Terminal"};
    return args;
}

struct Typing : ::testing::Test {
    test::Spine s{kScene};

    // The input watch runs, as it does from start-up on.
    Typing() { s.ctx().control().start(); }

    helper::ToolResult type(const json &args) { return s.call("type", withApps(args)); }

    std::string value(const char *id) { return s.sim->attribute(id, "value").get<std::string>(); }

    // The key events the helper posted, oldest first.
    std::vector<json> keyPosts() {
        std::vector<json> out;
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "post" && (e["type"] == 10 || e["type"] == 11))
                out.push_back(e);
        return out;
    }
    bool activated(int pid) {
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "activate" && e.value("pid", 0) == pid) return true;
        return false;
    }
    // The user touched the mouse `ago` seconds before now.
    void userMovedMouse(double ago) {
        s.sim->user({{{"kind", "mouseMove"}, {"at", {300, 300}}}});
        s.sched.runFor(ago);
    }
    static std::string text(const helper::ToolResult &r) {
        return r.content.at(0).at("text").get<std::string>();
    }
};

TEST_F(Typing, TypesIntoTheFocusedFieldInPiecesOfSixteenUnitsWithTheMarker) {
    const std::string typed = "Hallo Welt, wie geht's";
    auto r = type({{"text", typed}});
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(text(r), "Getippt: 22 Zeichen in Notizen");
    EXPECT_EQ(value("body"), typed);
    EXPECT_EQ(value("pw"), "geheim");

    const auto posts = keyPosts();
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0]["text"], typed.substr(0, 16));
    EXPECT_EQ(posts[2]["text"], typed.substr(16));
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i]["type"], i % 2 == 0 ? 10 : 11);
        EXPECT_EQ(posts[i]["route"], "hid");
        EXPECT_EQ(posts[i]["fields"]["9"], 0);
        EXPECT_EQ(posts[i]["fields"]["42"], helper::helperEventMarker);
        EXPECT_EQ(posts[i]["text"], posts[i - i % 2]["text"]);
    }
    // The second piece waits out the pause after the first.
    EXPECT_NEAR(posts[2]["t"].get<double>() - posts[0]["t"].get<double>(), 0.008, 1e-6);
    EXPECT_EQ(s.ctx().control().lastTarget->pid, 21);
}

TEST_F(Typing, EmojiAndCombiningMarksArriveWhole) {
    // 15 units, then an emoji that would straddle the first cut, an accent written as a mark,
    // a family of joined emoji and line breaks and tabs, typed as text.
    const std::string typed =
        std::string(15, 'x') + "😀" + "Cafe\u0301" + "👩\u200d👩\u200d👧" + "\tEnde\nzwei";
    auto r = type({{"text", typed}});
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(value("body"), typed);
    EXPECT_EQ(text(r),
              "Getippt: " + std::to_string(core::graphemeCount(typed)) + " Zeichen in Notizen");
    std::string joined;
    for (const auto &p : keyPosts()) {
        const std::string piece = p["text"];
        EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos) << "a split pair: " << piece;
        EXPECT_LE(core::utf16Length(piece), 16u);
        if (p["type"] == 10) joined += piece;
    }
    EXPECT_EQ(joined, typed);
    EXPECT_EQ(keyPosts().front()["text"], std::string(15, 'x'));
}

TEST_F(Typing, NeverTypesIntoAPasswordField) {
    struct Case {
        const char *app;
        const char *field;
    };
    // By subrole, by role, and in a terminal (no card is shown for it either).
    const Case cases[] = {{"Notizen", "pw"}, {"Notizen", "pw2"}, {"Terminal", "pw"}};
    for (const auto &c : cases) {
        test::Spine fresh{kScene};
        if (std::string(c.app) == "Terminal")
            fresh.sim->apply({{"apps", {{{"pid", 23}, {"focused", "pw"}}}}});
        else
            fresh.sim->apply({{"elements", {{c.field, {{"focused", true}}}}}});
        auto r = fresh.call("type", withApps({{"text", "hunter2"}, {"app", c.app}}));
        EXPECT_TRUE(r.isError) << c.app << " " << c.field;
        EXPECT_EQ(text(r), "Das Feld ist ein Passwortfeld — Tarnd tippt dort nie.");
        EXPECT_FALSE(r.approval) << c.app;
        EXPECT_EQ(fresh.sim->attribute(c.field, "value"), "geheim");
        for (const auto &e : fresh.sim->log())
            EXPECT_NE(e.value("kind", ""), "post") << c.app << " " << c.field;
    }
}

TEST_F(Typing, StopsWhenTheFocusMovesIntoAPasswordFieldBetweenPieces) {
    const std::string typed(40, 'a');
    auto slot = s.start("type", withApps({{"text", typed}}));
    s.sched.runUntil([&] { return keyPosts().size() == 2; }, 10);
    ASSERT_EQ(keyPosts().size(), 2u);
    s.sim->apply({{"elements", {{"pw", {{"focused", true}}}}}});
    s.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ(text(**slot), "Abgebrochen nach 16 von 40 Zeichen — der Fokus liegt jetzt in einem "
                            "Passwortfeld; Tarnd tippt dort nie.");
    EXPECT_EQ(value("body"), typed.substr(0, 16));
    EXPECT_EQ(value("pw"), "geheim");
    EXPECT_EQ(keyPosts().size(), 2u);
}

TEST_F(Typing, APauseEndsTypingBetweenPieces) {
    const std::string typed(100, 'b');
    auto slot = s.start("type", withApps({{"text", typed}}));
    s.sched.runUntil([&] { return keyPosts().size() == 6; }, 10);
    s.ctx().control().pause("Test");
    s.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(text(**slot), "Abgebrochen nach 48 von 100 Zeichen — pausiert (Test).");
    EXPECT_EQ(value("body"), typed.substr(0, 48));
}

// A stop that the node lifts again while a piece waits still ends the typing: the text was
// interrupted, and the agent hears so instead of the rest arriving.
TEST_F(Typing, AStopLiftedWithinAWaitStillEndsTyping) {
    const std::string typed(100, 'b');
    auto slot = s.start("type", withApps({{"text", typed}}));
    s.sched.runUntil([&] { return keyPosts().size() == 6; }, 10);
    s.ctx().control().control("stop", std::nullopt);
    s.ctx().control().control("resume", std::nullopt);
    s.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(text(**slot), "Abgebrochen nach 48 von 100 Zeichen — pausiert (Not-Aus).");
    EXPECT_EQ(value("body"), typed.substr(0, 48));
    EXPECT_EQ(keyPosts().size(), 6u);
}

TEST_F(Typing, LineBreakForAMailAppAsksOnceAndTypesAfterTheAgreement) {
    const std::string typed = "Hallo Anna,\nbis morgen";
    const json args = {{"text", typed}, {"app", "Mail"}};
    auto card = type(args);
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(text(card), "Braucht eine Freigabe: Text mit Zeilenumbruch in Mail tippen (kann "
                          "abschicken)");
    EXPECT_EQ(card.approval->at("effect"), "communicate");
    EXPECT_EQ(card.approval->at("detail"), "Hallo Anna, bis morgen");
    EXPECT_EQ(value("mailbody"), "");
    EXPECT_TRUE(keyPosts().empty());

    json confirmed = args;
    confirmed["_confirmed"] = card.approval->at("nonce");
    auto done = type(confirmed);
    ASSERT_FALSE(done.isError) << text(done);
    EXPECT_EQ(value("mailbody"), typed);
    EXPECT_EQ(s.sim->frontPid(), 22);

    // The nonce is used up: the same call asks again and types nothing more.
    auto again = type(confirmed);
    EXPECT_TRUE(again.approval);
    EXPECT_EQ(value("mailbody"), typed);

    // On autopilot the mail app's text goes without a card; an editor never asks.
    json autopilot = args;
    autopilot["_autonomy"] = "autopilot";
    EXPECT_FALSE(type(autopilot).approval);
    EXPECT_EQ(value("mailbody"), typed + typed);
    auto editor = type({{"text", typed}, {"app", "Notizen"}});
    EXPECT_FALSE(editor.approval);
    EXPECT_EQ(value("body"), typed);
}

TEST_F(Typing, EveryTerminalTextAsksAndATextTooLongForTheCardIsRefused) {
    const json args = {{"text", "ls"}, {"app", "Terminal"}, {"_autonomy", "autopilot"}};
    auto card = type(args);
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(card.approval->at("title"), "Befehl in Terminal ausführen");
    EXPECT_EQ(card.approval->at("effect"), "modify-external");
    EXPECT_EQ(card.approval->at("once"), "1");
    EXPECT_EQ(value("shell"), "");

    json confirmed = args;
    confirmed["_confirmed"] = card.approval->at("nonce");
    EXPECT_FALSE(type(confirmed).isError);
    EXPECT_EQ(value("shell"), "ls");

    // The card would cut it, so the user could not see all that is typed.
    auto tooLong = type({{"text", std::string(4001, 'y')}, {"app", "Terminal"}});
    EXPECT_TRUE(tooLong.isError);
    EXPECT_FALSE(tooLong.approval);
    EXPECT_NE(text(tooLong).find("zu lang für die Freigabe-Karte"), std::string::npos);
    EXPECT_EQ(value("shell"), "ls");
}

TEST_F(Typing, AWorkingUserKeepsTheFrontAndTheTextGoesToTheTargetsProcess) {
    userMovedMouse(1.0);
    auto r = type({{"text", "Notiz an mich"}, {"app", "Mail"}});
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(s.sim->frontPid(), 21);
    EXPECT_FALSE(activated(22));
    EXPECT_EQ(value("mailbody"), "Notiz an mich");
    EXPECT_EQ(value("body"), "");
    for (const auto &p : keyPosts()) {
        EXPECT_EQ(p["route"], "pid");
        EXPECT_EQ(p["pid"], 22);
    }
}

TEST_F(Typing, AnIdleUsersFrontIsTakenOnlyWhenTheAppComesForward) {
    auto r = type({{"text", "vorn"}, {"app", "Mail"}});
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(s.sim->frontPid(), 22);
    EXPECT_EQ(value("mailbody"), "vorn");
    for (const auto &p : keyPosts())
        EXPECT_EQ(p["route"], "hid");

    test::Spine stubborn{kScene};
    stubborn.sim->apply({{"apps", {{{"pid", 22}, {"behaviour", {{"refusesActivation", true}}}}}}});
    const double before = stubborn.sched.now();
    auto refused = stubborn.call("type", withApps({{"text", "vorn"}, {"app", "Mail"}}));
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(text(refused), "Mail kam nicht nach vorn — nichts getippt.");
    EXPECT_NEAR(stubborn.sched.now() - before, 0.5, 0.01);
    EXPECT_EQ(stubborn.sim->attribute("mailbody", "value"), "");
    EXPECT_EQ(stubborn.sim->frontPid(), 21);
}

TEST_F(Typing, NeedsText) {
    for (const json &args : {json::object(), json{{"text", ""}}, json{{"text", 5}}}) {
        auto r = type(args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(text(r), "text fehlt.");
    }
    // A text over the limit is refused whole, before any key goes out. Were it typed, the stop
    // ends it after its first keys, so this fails at once rather than typing 1 MiB.
    s.sched.after(0.01, [&] { s.ctx().control().control("stop", std::nullopt); });
    auto r = type({{"text", std::string(core::InputRules::maxTypedBytes + 1, 'a')}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(text(r), "Der Text ist zu lang für einen Aufruf (1048577 Bytes) — type nimmt "
                       "höchstens 1 MiB (1.048.576 Bytes UTF-8). Nichts getippt; teile den Text "
                       "auf mehrere Aufrufe auf.");
    EXPECT_TRUE(keyPosts().empty());
}

} // namespace typing_test
