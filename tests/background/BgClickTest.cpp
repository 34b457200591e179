// Background click: a field takes the focus, a control is pressed, a row is selected, or mouse
// events go to the app's process alone; the user's pointer, front app and focus never move.

#include "../operate/OperateDesk.h"

#include "helper/background/BgClick.h"
#include "helper/background/BgRoutes.h"
#include "helper/spine/Apps.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace bg_click_test {

using nlohmann::json;
namespace asio = boost::asio;

// "Formular" (events route) and "Netz" (accessibility route) lie behind "Vorn", where the user
// types into "mine".
const char *kScene = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300], "ax": {"children": [
       {"id": "mine", "role": "AXTextField", "frame": [920, 120, 200, 24], "focused": true}]}}]},
    {"pid": 41, "name": "Formular", "bundleId": "com.example.formular",
     "windows": [{"id": 410, "frame": [100, 100, 600, 400], "ax": {"id": "w", "children": [
       {"id": "name", "role": "AXTextField", "value": "Anna", "frame": [120, 120, 200, 24]},
       {"id": "stubborn", "role": "AXTextField", "value": "", "frame": [120, 160, 200, 24],
        "writeErrors": {"AXFocused": -25200}},
       {"id": "ok", "role": "AXButton", "title": "Speichern", "frame": [350, 120, 100, 30],
        "onPress": {"set": {"status": {"value": "gespeichert"}}}},
       {"id": "slow", "role": "AXButton", "title": "Langsam", "frame": [350, 160, 100, 30],
        "actionDelayMs": 8000, "onPress": {"set": {"status": {"value": "spät"}}}},
       {"id": "bin", "role": "AXButton", "title": "Löschen", "frame": [350, 200, 100, 30],
        "onPress": {"set": {"status": {"value": "weg"}}}},
       {"id": "off", "role": "AXButton", "title": "Gesperrt", "enabled": false,
        "frame": [350, 240, 100, 30]},
       {"id": "pin", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "geheim",
        "frame": [120, 200, 200, 24]},
       {"id": "pinrole", "role": "AXSecureTextField", "value": "geheim",
        "frame": [120, 240, 200, 24]},
       {"id": "status", "role": "AXStaticText", "value": "", "frame": [120, 300, 100, 20]},
       {"id": "file", "role": "AXStaticText", "title": "Anhang.pdf", "frame": [120, 340, 100, 20],
        "onDoubleClick": {"set": {"status": {"value": "geöffnet"}}}},
       {"id": "list", "role": "AXTable", "selection": "single", "frame": [500, 300, 180, 100],
        "children": [
          {"id": "r1", "role": "AXRow", "title": "Zeile 1", "frame": [500, 300, 180, 20]},
          {"id": "r2", "role": "AXRow", "title": "Zeile 2", "frame": [500, 320, 180, 20]}]}]}}]},
    {"pid": 42, "name": "Netz", "path": "/Applications/Netz.app",
     "frameworks": ["Chromium Framework.framework"],
     "windows": [{"id": 420, "frame": [100, 550, 400, 200], "ax": {"children": [
       {"id": "nfield", "role": "AXTextField", "frame": [120, 570, 200, 24],
        "writeErrors": {"AXFocused": -25200}},
       {"id": "ntext", "role": "AXStaticText", "title": "Text", "frame": [120, 620, 200, 24]}]}},
       {"id": 421, "space": 2, "frame": [600, 550, 300, 200]}]}
  ]
})";

// A desk whose background click runs through two wrapped handoffs: one lets a test make the
// re-check refuse, the other counts finished epilogues. The rest of the click, including its
// foreground half, stays as the tool table has it. The wrappers hold a pointer to this desk, so it
// must outlive any click it started.
struct ClickDesk : OperateDesk {
    int epilogues = 0;
    std::optional<std::string> stop;

    explicit ClickDesk(const std::string &scene = kScene) : OperateDesk(scene) {
        helper::BgHandoffs h = helper::standardHandoffs();
        // The re-check and the epilogue as the frame has them, seen from the test.
        h.stillSame = [this, real = h.stillSame](
                          helper::Context &ctx, const platform::RunningApp &app,
                          std::optional<std::string> effect,
                          std::optional<core::TargetFingerprint> print,
                          helper::FingerprintNow now)
            -> asio::awaitable<std::optional<std::string>> {
            // A text in stop is returned as the refusal without asking the real re-check; while
            // stop is empty the real one decides.
            if (stop) co_return stop;
            co_return co_await real(ctx, app, effect, print, now);
        };
        h.epilogue = [this, real = h.epilogue](helper::Context &ctx,
                                               const platform::RunningApp &app,
                                               const std::string &agent) {
            // The real epilogue is still created and its guard kept inside the deleter below, so
            // whatever it does on release happens when the click lets go of the returned pointer,
            // not here.
            auto guard = real(ctx, app, agent);
            // A shared_ptr runs its custom deleter even when it holds nullptr, once its last owner
            // is gone. The count therefore rises when the epilogue ends, not when it is requested,
            // and the real guard is released with the deleter right after.
            return std::shared_ptr<void>(nullptr, [this, guard](void *) { ++epilogues; });
        };
        const auto *entry = s.tools->table().find("click");
        // setRoute takes both halves, so the foreground one is handed back as it was. The lambda
        // captures h by value because the local is gone once the constructor returns, while clicks
        // come later.
        s.tools->setRoute("click", {entry->foreground,
                                    [h](helper::Tools &t, const helper::Args &a) {
                                        return helper::bgClick(t, a, h);
                                    }});
    }
    // Static and separate from click() so that tests which start the call themselves, to watch it
    // while it runs, send exactly the same arguments.
    static json args(json a) {
        a["_mode"] = "background";
        a["_allowedApps"] = json::array({"*"});
        if (!a.contains("app")) a["app"] = "Formular";
        return a;
    }
    helper::ToolResult click(json a) { return call("click", args(std::move(a))); }
    std::string front() {
        auto f = s.sim->workspace().frontmostApplication();
        return f ? f->localizedName.value_or("") : "";
    }
    // Asks the app itself for its focused element, not the system, so the focus inside an app that
    // lies behind can be read too. Without a focused element the result is "", which differs from
    // any idOf().
    std::string focusedOf(std::int32_t pid) {
        auto &ax = s.sim->accessibility();
        auto v = ax.copyAttribute(ax.application(pid), "AXFocusedUIElement");
        return v.element() ? std::to_string(v.element()->id()) : "";
    }
    // Turns a scene name such as "name" into the simulator's own element number, in the same
    // string form that focusedOf() returns, so the two can be compared directly.
    std::string idOf(const std::string &sceneId) {
        return std::to_string(s.sim->element(sceneId).id());
    }
    // May be null, as the refusal tests allow for; check it before reading fields or marks.
    std::shared_ptr<helper::Sessions::Run> run() {
        return s.tools->context().sessions().find("");
    }
};

// Content that is empty or has no "text" gives "", so a comparison with the expected wording fails
// cleanly instead of throwing.
std::string textOf(const helper::ToolResult &r) {
    return r.content.empty() ? "" : r.content[0].value("text", "");
}

// The user's side after every step: pointer, front app and focus where they were.
void userUntouched(ClickDesk &d, platform::Point pointer) {
    EXPECT_EQ(d.pointer(), pointer);
    EXPECT_EQ(d.front(), "Vorn");
    // Vorn is asked for its own focus, so a click that moved the focus inside the user's app would
    // show even though Vorn stayed in front.
    EXPECT_EQ(d.focusedOf(20), d.idOf("mine"));
    const auto posts = d.posts();
    // A post without a "route" counts as a violation too, since the default "" is not "pid".
    EXPECT_TRUE(std::none_of(posts.begin(), posts.end(),
                             [](const json &p) { return p.value("route", "") != "pid"; }));
}

TEST(BgClick, FocusesAFieldAndRemembersItForTyping) {
    ClickDesk d;
    const auto pointer = d.pointer();
    // (150, 130) is inside "name", which spans 120..320 by 120..144 and accepts the focus, so no
    // mouse event is needed.
    auto r = d.click({{"x", 150}, {"y", 130}});
    EXPECT_EQ(textOf(r), "Ein Eingabefeld (TextField) in Formular hat jetzt den Fokus — type schreibt "
                         "dorthin. Im Hintergrund, ohne deine Maus.");
    EXPECT_EQ(d.focusedOf(41), d.idOf("name"));
    EXPECT_TRUE(d.posts().empty());
    ASSERT_TRUE(d.run());
    EXPECT_EQ(d.run()->fields.at(41), d.s.sim->element("name"));
    // The mark keeps the value seen at the click, "Anna", with 4, which equals its length, and 0.
    // A field later found in another state can be told apart by it.
    EXPECT_EQ(d.run()->marks.at(41), core::FieldMark(std::string("Anna"), 4, 0));
    EXPECT_EQ(d.run()->lastApp->pid, 41);
    // One completed step gives one epilogue; the refusals tested further down leave the count at
    // 0.
    EXPECT_EQ(d.epilogues, 1);
    userUntouched(d, pointer);
}

TEST(BgClick, AFieldRefusingFocusGetsPostedEventsOrARefusalByRoute) {
    ClickDesk d;
    const auto pointer = d.pointer();
    // "stubborn" answers a write to AXFocused with an error. Formular takes events, so the click
    // goes on with posted mouse events, and these do move the focus there.
    auto r = d.click({{"x", 150}, {"y", 170}});
    EXPECT_FALSE(r.isError) << textOf(r);
    EXPECT_EQ(d.focusedOf(41), d.idOf("stubborn"));
    const auto posts = d.posts();
    ASSERT_EQ(posts.size(), 3u);
    // One event comes ahead of the down (1) and up (2) pair, and its click state is 0 because no
    // button is involved yet.
    const std::vector<int> types = {5, 1, 2};
    const std::vector<int> states = {0, 1, 1};
    for (std::size_t i = 0; i < posts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posts[i].value("pid", 0), 41);
        EXPECT_EQ(posts[i]["type"], types[i]);
        EXPECT_EQ(posts[i]["at"], json::array({150.0, 170.0}));
        EXPECT_EQ(posts[i]["fields"].value("1", -1), states[i]);
        // 410 is the id of Formular's window in the scene, and both fields must name it: the
        // events are tied to that window and not to whatever lies under the user's pointer.
        EXPECT_EQ(posts[i]["fields"].value("91", 0), 410);
        EXPECT_EQ(posts[i]["fields"].value("92", 0), 410);
        // The default is a std::int64_t because value() converts to the type of its default; a
        // plain 0 would read the marker as an int.
        EXPECT_EQ(posts[i]["fields"].value("42", std::int64_t{0}), helper::helperEventMarker);
    }
    // The field is remembered on this way as well, so later typing finds it just as after a direct
    // focus.
    EXPECT_EQ(d.run()->fields.at(41), d.s.sim->element("stubborn"));
    userUntouched(d, pointer);

    // "nfield" refuses the focus with the same error, but its app is on the accessibility route,
    // where no events may be posted. The same obstacle therefore ends in a refusal, and the desk's
    // list of posts, which covers the latest call, is empty.
    r = d.click({{"app", "Netz"}, {"x", 150}, {"y", 580}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r), "Das Feld in Netz nimmt den Fokus im Hintergrund nicht an.");
    EXPECT_TRUE(d.posts().empty());
}

TEST(BgClick, PressesAControlAndForgetsTheRememberedField) {
    ClickDesk d;
    const auto pointer = d.pointer();
    // Needed so that there is a remembered field for the press to forget; its own result is
    // checked in the first test.
    d.click({{"x", 150}, {"y", 130}});
    auto r = d.click({{"x", 400}, {"y", 135}});
    EXPECT_EQ(textOf(r), "Geklickt: „Speichern“ in Formular — im Hintergrund (Bedienungshilfen).");
    EXPECT_EQ(d.pressesOf("ok"), 1);
    EXPECT_EQ(d.value("status"), "gespeichert");
    // Field and mark have to go together. If they stayed after a button press, later typing could
    // still be led to "name" although the user's helper has since acted elsewhere in the app.
    EXPECT_FALSE(d.run()->fields.count(41));
    EXPECT_FALSE(d.run()->marks.count(41));
    userUntouched(d, pointer);

    // The app does not answer in time: said to be likely done, not to be repeated.
    r = d.click({{"x", 400}, {"y", 175}});
    // "Langsam" takes 8000 ms to answer, longer than the click waits. It must not count as an
    // error, because a caller that tries again after an error could press the button twice.
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(textOf(r), "Geklickt: „Langsam“ in Formular — vermutlich erledigt, die App antwortet "
                         "nur langsam. Mit locate oder screenshot prüfen, nicht wiederholen.");
}

TEST(BgClick, ATargetInFrontIsClickedOnlyAfterTheUsersPause) {
    ClickDesk d;
    // The user works in Formular himself, pressing a key right now.
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 41}},
                                            {{"kind", "key"}, {"keys", "shift"}}})));
    // All times here are the scheduler's simulated seconds, so the wait costs no real time and the
    // measured distance is exact.
    const double start = d.s.sched.now();
    // Stays negative until the press is seen. If it never comes, pressedAt - start is negative and
    // the 2.0 check below fails.
    double pressedAt = -1;
    // Started without waiting for the result, so the loop below can note when the press happens
    // and not just when the call returns.
    auto slot = d.s.start("click", ClickDesk::args({{"x", 400}, {"y", 135}}));
    d.s.sched.runUntil([&] {
        // Runs each time the condition is polled, but records the first sighting alone; later
        // polls leave pressedAt as it is.
        if (pressedAt < 0 && d.pressesOf("ok") > 0) pressedAt = d.s.sched.now();
        return slot->has_value();
    }, 60);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(textOf(**slot), "Geklickt: „Speichern“ in Formular — im Hintergrund (Bedienungshilfen).");
    EXPECT_GE(pressedAt - start, 2.0) << "pressed only after 2 s without the user's input";
    EXPECT_EQ(d.value("status"), "gespeichert");
    // Formular was in front before the click and has to stay there: waiting for the pause must not
    // be replaced by sending the app to the back.
    EXPECT_EQ(d.s.sim->frontPid(), 41);
}

// A workspace whose frontmost app lags behind the apps' own records, as one does for a moment
// after the user switched: it still names the app he left.
class FrontmostLags final : public platform::Workspace {
public:
    // Both the wrapped workspace and the pid to report are fixed here. The workspace is held by
    // reference, so it must live as long as this object.
    FrontmostLags(platform::Workspace &inner, std::int32_t left) : inner_(inner), left_(left) {}
    std::vector<platform::RunningApp> runningApplications() override {
        return inner_.runningApplications();
    }
    std::optional<platform::RunningApp> application(std::int32_t pid) override {
        return inner_.application(pid);
    }
    std::optional<platform::RunningApp> frontmostApplication() override {
        // The single answer that differs from the wrapped workspace. The record is looked up anew
        // on each call, so its active flag is current and just the choice of app is out of date.
        return inner_.application(left_);
    }
    bool activate(std::int32_t pid) override { return inner_.activate(pid); }
    bool hide(std::int32_t pid) override { return inner_.hide(pid); }
    bool unhide(std::int32_t pid) override { return inner_.unhide(pid); }
    bool terminate(std::int32_t pid) override { return inner_.terminate(pid); }
    void openApplication(const std::string &path, const platform::OpenConfiguration &config,
                         LaunchDone done) override {
        inner_.openApplication(path, config, std::move(done));
    }
    ObserverId observe(std::function<void(const platform::WorkspaceNotification &)> fn) override {
        return inner_.observe(std::move(fn));
    }
    void removeObserver(ObserverId id) override { inner_.removeObserver(id); }
    std::optional<std::vector<std::string>> listFolder(const std::string &path) override {
        return inner_.listFolder(path);
    }
    std::optional<platform::BundleFacts> bundle(const std::string &path) override {
        return inner_.bundle(path);
    }
    std::optional<platform::Image> icon(const std::string &path, int size) override {
        return inner_.icon(path, size);
    }
    std::vector<std::string> urlHandlers(const std::string &scheme) override {
        return inner_.urlHandlers(scheme);
    }
    std::optional<std::string> defaultOpener(const std::string &filePath) override {
        return inner_.defaultOpener(filePath);
    }

private:
    platform::Workspace &inner_;
    std::int32_t left_;
};

// "In front" is the app's own record, as for type, key and the element route: while the
// workspace still names the app the user left, the app he now types in waits for his pause.
TEST(BgClick, TheAppsOwnRecordSaysItIsInFrontWhileTheWorkspaceStillNamesTheAppTheUserLeft) {
    // Declared first: the desk's control still reads the workspace as it ends.
    std::optional<FrontmostLags> stand;
    ClickDesk d;
    auto &lagging = stand.emplace(d.s.sim->workspace(), 20);
    // Replaces the workspace the tools see through their context. The simulator's own one stays as
    // it is, which is why frontPid() below still gives the true front app.
    d.s.tools->context().desktop().workspace = &lagging;
    ASSERT_FALSE(d.s.sim->user(
        json::array({{{"kind", "activate"}, {"pid", 41}}, {{"kind", "key"}, {"keys", "shift"}}})));
    d.s.sched.runFor(0.01);
    // These two checks establish the contradiction the test lives on: the workspace names Vorn
    // (20) while Formular's own record (41) says active. If both agreed, the test would pass
    // without telling the two sources apart.
    ASSERT_EQ(lagging.frontmostApplication()->pid, 20);
    ASSERT_TRUE(lagging.application(41)->active);
    const double start = d.s.sched.now();
    double pressedAt = -1;
    auto slot = d.s.start("click", ClickDesk::args({{"x", 400}, {"y", 135}}));
    d.s.sched.runUntil(
        [&] {
            if (pressedAt < 0 && d.pressesOf("ok") > 0) pressedAt = d.s.sched.now();
            return slot->has_value();
        },
        60);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(d.value("status"), "gespeichert");
    // A click that trusted the workspace would take Formular for an app behind and press at once,
    // giving a distance near 0 instead of at least 2.
    EXPECT_GE(pressedAt - start, 2.0) << "pressed only after 2 s without the user's input";
    EXPECT_EQ(d.s.sim->frontPid(), 41);
}

TEST(BgClick, SelectsARow) {
    ClickDesk d;
    const auto pointer = d.pointer();
    // y = 330 falls in "r2", which spans 320..340; "r1" ends at 320. A row has no press reaction
    // in the scene, so selecting it is what the click can do.
    auto r = d.click({{"x", 550}, {"y", 330}});
    EXPECT_EQ(textOf(r), "Ausgewählt: „Zeile 2“ in Formular — im Hintergrund (Bedienungshilfen).");
    // Read back from the element itself, since the answer text alone would not prove that the
    // selection arrived.
    EXPECT_EQ(d.s.sim->accessibility().copyAttribute(d.s.sim->element("r2"), "AXSelected"),
              platform::AttrValue(true));
    EXPECT_TRUE(d.posts().empty());
    userUntouched(d, pointer);
}

TEST(BgClick, PostsMouseEventsWhereNothingCanBePressed) {
    ClickDesk d;
    const auto pointer = d.pointer();
    // (150, 350) hits the static text "Anhang.pdf", which reacts to a double click but has nothing
    // to press, so mouse events are the way left for an app on the events route.
    auto r = d.click({{"x", 150}, {"y", 350}, {"double", true}});
    EXPECT_EQ(textOf(r), "Doppelklick: „Anhang.pdf“ in Formular — direkt an die App, deine Maus "
                         "bleibt, wo sie ist.");
    EXPECT_EQ(d.value("status"), "geöffnet");
    std::vector<int> states;
    for (const auto &p : d.posts())
        if (p["type"] == 1) states.push_back(p["fields"].value("1", 0));
    // The second down must carry click state 2. Two downs with state 1 would be two single clicks,
    // and the file would not open.
    EXPECT_EQ(states, (std::vector<int>{1, 2}));
    userUntouched(d, pointer);

    r = d.click({{"x", 150}, {"y", 350}});
    EXPECT_EQ(textOf(r), "Geklickt: „Anhang.pdf“ in Formular — Ereignis direkt an die App, deine Maus "
                         "bleibt, wo sie ist.");
    // Three events as for the field that refuses the focus. The double click before sent more, so
    // the list evidently starts anew with each call.
    EXPECT_EQ(d.posts().size(), 3u);

    // An app of the accessibility route gets no events.
    r = d.click({{"app", "Netz"}, {"x", 150}, {"y", 630}, {"button", "right"}});
    // Refused because of the kind of click: right and double clicks need events, which this route
    // does not send. The plain click below, at the same point, gets a different text because there
    // it is the element that cannot be pressed.
    EXPECT_EQ(textOf(r),
              "Rechts- und Doppelklick gehen in Netz im Hintergrund nicht — nimm locate und "
              "ui_action.");
    r = d.click({{"app", "Netz"}, {"x", 150}, {"y", 630}});
    EXPECT_EQ(textOf(r), "An dieser Stelle ist in Netz nichts, das sich im Hintergrund drücken "
                         "lässt — nimm locate (Text des Knopfs) und click mit der id.");
    EXPECT_TRUE(d.posts().empty());
}

TEST(BgClick, APauseBetweenTheClicksOfADoubleClickIsReported) {
    ClickDesk d;
    auto slot = d.s.start("click", ClickDesk::args({{"x", 150}, {"y", 350}, {"double", true}}));
    // Stops the clock as soon as the first button up is in the log, which is the gap before the
    // second down. Pausing earlier would block the whole click, later it would come too late to
    // matter.
    d.s.sched.runUntil(
        [&] {
            for (const auto &p : d.s.sim->log())
                if (p.value("kind", "") == "post" && p["type"] == 2) return true;
            return false;
        },
        10);
    // The reason given here comes back in the answer as "pausiert (Test)".
    d.s.ctx().control().pause("Test");
    d.s.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    // An error although one click went through, because what was asked for did not happen; the
    // text says which half did.
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ(textOf(**slot), "Nur ein einfacher Klick auf „Anhang.pdf“ in Formular — der zweite fiel "
                              "aus: pausiert (Test).");
    // Counted from the whole simulator log. Adding the comparison works because true counts as 1.
    int downs = 0, ups = 0;
    for (const auto &p : d.s.sim->log())
        if (p.value("kind", "") == "post") {
            downs += p["type"] == 1;
            ups += p["type"] == 2;
        }
    EXPECT_EQ(downs, 1);
    // As many ups as downs: the pause falls between two complete clicks and never leaves the
    // button held in the app.
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(d.value("status"), "");
}

TEST(BgClick, RefusalsAndCardsLeaveTheAppAlone) {
    ClickDesk d;
    struct Case {
        json args;
        std::string text;
    };
    // Chosen by the frames: (400, 255) is the disabled "off", (150, 210) and (150, 250) are the
    // two password fields, and (800, 50) is outside Formular's window, which spans 100..700 by
    // 100..500. (700, 600) misses Netz's window here but lies in its other one, placed on space 2,
    // hence a text of its own.
    const std::vector<Case> cases = {
        {{{"y", 130}}, "x und y fehlen (oder id aus locate)."},
        {{{"app", "Fort"}, {"x", 1}, {"y", 1}}, "App „Fort“ läuft nicht."},
        {{{"x", 400}, {"y", 255}}, "„Gesperrt“ ist gerade nicht aktiv."},
        {{{"x", 150}, {"y", 210}},
         "Das ist ein Passwortfeld in Formular — das bedient Tarnd im Hintergrund nicht; "
         "Passwörter gibt dein Mensch selbst ein."},
        // Secure by its role alone.
        {{{"x", 150}, {"y", 250}},
         "Das ist ein Passwortfeld in Formular — das bedient Tarnd im Hintergrund nicht; "
         "Passwörter gibt dein Mensch selbst ein."},
        {{{"x", 800}, {"y", 50}},
         "Bei 800, 50 liegt kein Fenster von Formular auf diesem Schreibtisch — list_windows oder "
         "locate zeigt, wo es ist."},
        {{{"app", "Netz"}, {"x", 700}, {"y", 600}},
         "Netz liegt auf einem anderen Schreibtisch (dein Mensch ist z. B. in einer App im "
         "Vollbild). Dort gehen click und scroll nicht mit x/y — nimm locate und dann click oder "
         "ui_action mit der id (auch zum Auswählen einer Zeile)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = d.click(c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(textOf(r), c.text);
    }
    // The session may not exist when all calls were refused, so run() is tested first; either way
    // no mark for Formular may be left.
    EXPECT_FALSE(d.run() && d.run()->marks.count(41));
    EXPECT_NE(d.focusedOf(41), d.idOf("pin"));
    EXPECT_NE(d.focusedOf(41), d.idOf("pinrole"));
    EXPECT_EQ(d.value("pinrole"), "geheim");
    // A delete button asks first; nothing is pressed and no step ran.
    auto r = d.click({{"x", 400}, {"y", 215}});
    EXPECT_EQ(textOf(r), "Braucht eine Freigabe: „Löschen“ in Formular klicken");
    ASSERT_TRUE(r.approval);
    // The approval carries the effect in machine-readable form, so the caller need not take it
    // from the German text.
    EXPECT_EQ(r.approval->at("effect"), "delete");
    EXPECT_EQ(d.pressesOf("bin"), 0);
    // The re-check says the target changed: nothing pressed either.
    d.stop = "anders";
    // The same point presses "Speichern" in the earlier test, so the only thing that can hold it
    // back here is the text in stop, and it comes back word for word.
    r = d.click({{"x", 400}, {"y", 135}});
    EXPECT_EQ(textOf(r), "anders");
    EXPECT_EQ(d.pressesOf("ok"), 0);
    // Covers the whole test: the refusals, the approval card and the failed re-check. An epilogue
    // belongs to a step that really ran, and none did.
    EXPECT_EQ(d.epilogues, 0);
    EXPECT_TRUE(d.posts().empty());
}

// A password field known by its role alone, found once by the hit test's climb (the field takes
// AXPress too, so a climb that missed it would press it) and once only by the search for the
// lone field of a small box (the click lands beside it inside its group).
TEST(BgClick, APasswordFieldByItsRoleIsRefusedWhereverTheHitTestFindsIt) {
    ClickDesk d(R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300], "ax": {"children": [
       {"id": "mine", "role": "AXTextField", "frame": [920, 120, 200, 24], "focused": true}]}}]},
    {"pid": 41, "name": "Formular", "bundleId": "com.example.formular",
     "windows": [{"id": 410, "frame": [100, 100, 600, 400], "ax": {"children": [
       {"id": "name", "role": "AXTextField", "value": "Anna", "frame": [120, 120, 200, 24]},
       {"id": "pinpress", "role": "AXSecureTextField", "value": "geheim", "actions": ["AXPress"],
        "frame": [120, 160, 200, 24], "onPress": {"set": {"status": {"value": "gedrückt"}}}},
       {"id": "pinbox", "role": "AXGroup", "frame": [110, 250, 240, 40], "children": [
         {"id": "pinlone", "role": "AXSecureTextField", "value": "geheim",
          "frame": [120, 258, 200, 24]}]},
       {"id": "status", "role": "AXStaticText", "value": "", "frame": [120, 340, 100, 20]}]}}]}
  ]
})");
    const std::string refusal = "Das ist ein Passwortfeld in Formular — das bedient Tarnd im "
                                "Hintergrund nicht; Passwörter gibt dein Mensch selbst ein.";
    struct Case {
        const char *what;
        json at;
    };
    // "pinpress" spans 120..320 by 160..184, so the first point is on the field. In the second, x
    // = 335 is past the right edge of "pinlone" at 320 but still inside its group, which reaches
    // to 350, so the hit is the group and not the field.
    const Case cases[] = {{"on the field that takes a press", {{"x", 150}, {"y", 170}}},
                          {"beside the lone field in its group", {{"x", 335}, {"y", 270}}}};
    const auto pointer = d.pointer();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = d.click(c.at);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(textOf(r), refusal);
        EXPECT_TRUE(d.posts().empty()) << "no mouse event reached the app";
        EXPECT_EQ(d.pressesOf("pinpress"), 0);
        // A press of "pinpress" would write "gedrückt" here, a second trace beside the press
        // count.
        EXPECT_EQ(d.value("status"), "");
        EXPECT_NE(d.focusedOf(41), d.idOf("pinpress"));
        EXPECT_NE(d.focusedOf(41), d.idOf("pinlone"));
        EXPECT_EQ(d.value("pinpress"), "geheim");
        EXPECT_EQ(d.value("pinlone"), "geheim");
        // Nothing may be remembered for Formular either, since later typing into the app could
        // otherwise be led to the password field.
        EXPECT_FALSE(d.run() && d.run()->marks.count(41));
        EXPECT_FALSE(d.run() && d.run()->fields.count(41));
        userUntouched(d, pointer);
    }
}

} // namespace bg_click_test
} // namespace tarn::test
