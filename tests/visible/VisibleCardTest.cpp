// The answers for an app without accessibility content and the "visible" card's round trip: the
// card is issued for one step, and the repeated call carries out exactly that step once, on the
// simulated desktop in virtual time.

#include "Awaitables.h"
#include "HeldBytes.h"

#include "core/Digest.h"
#include "core/SpaceCard.h"
#include "helper/operate/Approvals.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/Events.h"
#include "helper/visible/Perform.h"
#include "helper/visible/VisibleCard.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace tarn;
using core::Point;
using helper::VisibleAction;
using nlohmann::json;

namespace visible_card_test {

// Vorn is the user's app. Skizze shows accessibility nothing (its tree is off) and is no CEF app,
// so visible operation is its only way; Karten shows nothing either but runs with the switch and
// lies only on the second Space; Notizen is a CEF app whose tree comes only with the switch.
constexpr const char *kScene = R"({
  "screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 33, 1512, 880]}],
  "pointer": [60, 500],
  "apps": [
    {"pid": 100, "name": "Vorn", "bundleId": "com.example.vorn", "active": true,
     "windows": [{"id": 1000, "frame": [0, 600, 400, 300], "ax": {"title": "Vorn"}}]},
    {"pid": 60, "name": "Skizze", "bundleId": "org.example.sketch",
     "path": "/Applications/Skizze.app", "executables": ["Skizze"],
     "info": {"CFBundleExecutable": "Skizze", "LSApplicationCategoryType":
              "public.app-category.graphics-design"},
     "behaviour": {"tree": "off"},
     "windows": [{"id": 600, "frame": [100, 80, 800, 500], "ax": {"title": "Leinwand"}}]},
    {"pid": 70, "name": "Karten", "bundleId": "org.example.cards",
     "path": "/Applications/Karten.app",
     "args": ["/Applications/Karten.app/Contents/MacOS/Karten", "--force-renderer-accessibility"],
     "behaviour": {"tree": "off"},
     "windows": [{"id": 700, "space": 2, "frame": [100, 80, 600, 400], "ax": {"title": "Stapel"}}]},
    {"pid": 80, "name": "Notizen", "bundleId": "com.example.notizen",
     "path": "/Applications/Notizen.app", "frameworks": ["Chromium Embedded Framework.framework"],
     "args": ["/Applications/Notizen.app/Contents/MacOS/Notizen"],
     "behaviour": {"tree": "flag"},
     "windows": [{"id": 800, "frame": [900, 80, 500, 400], "ax": {"title": "Einkauf",
       "children": [{"role": "AXTextArea", "value": "Milch"}]}}]},
    {"pid": 90, "name": "Werkzeug", "behaviour": {"tree": "off"},
     "windows": [{"id": 900, "frame": [500, 600, 300, 200], "ax": {"title": "Werkzeug"}}]},
    {"pid": 95, "name": "Schlüsselbund", "bundleId": "com.apple.keychainaccess",
     "windows": [{"id": 950, "frame": [500, 100, 300, 200], "ax": {"title": "Schlüssel"}}]}
  ]
})";

// Builds the arguments of a background call by an agent that may use each app of the scene except
// Vorn. The first parameter lists the kinds of card that can be shown for this call.
json callArgs(json cards, json extra = json::object()) {
    json a = {{"_mode", "background"},
              {"_allowedApps", {"skizze", "karten", "notizen", "werkzeug", "schlüsselbund"}},
              {"_cards", std::move(cards)},
              {"_run", "r1"},
              {"_agent", "Agent"}};
    // update() replaces whole top-level entries and does not merge lists, so passing _allowedApps
    // with vorn leaves vorn as the sole allowed app. It also adds keys that are missing above,
    // such as _confirmed.
    a.update(extra);
    return a;
}

// A simulated desktop together with the helper's tools. The tests build a fresh one for each table
// row, so that pending cards, the event log and framesRun start empty. The member tools refers
// into s and must stay declared after it.
struct Desk {
    test::Spine s{kScene};
    helper::Tools &tools = *s.tools;

    // An unknown pid gives a default RunningApp and no failure here, so a mistyped pid shows up
    // only later, as an unexpected answer.
    platform::RunningApp app(std::int32_t pid) {
        return s.sim->workspace().application(pid).value_or(platform::RunningApp{});
    }
    // Hands back the finished result of a coroutine, which lets the tests call the asynchronous
    // helper functions like ordinary ones. A test that has to change the desktop while a call is
    // waiting cannot use it and starts the coroutine itself.
    template <class T> T run(boost::asio::awaitable<T> work) {
        return test::runAwaitable(s, std::move(work), 600);
    }
    // An empty result means that noContentResult has no answer of its own. offerRelaunch decides
    // whether some hints are given at all: for Notizen the same call yields the relaunch text with
    // true and nothing with false.
    std::optional<helper::ToolResult> noContent(std::int32_t pid, const json &args,
                                                const VisibleAction &action, bool offerRelaunch) {
        return run(helper::noContentResult(tools, app(pid), helper::CallArgs::of(args), action,
                                           offerRelaunch));
    }

    // Carries the step out on the desktop without a session that could stop it.
    boost::asio::awaitable<helper::ToolResult> carryOut(platform::RunningApp app,
                                                        VisibleAction action) {
        // This local and the next live in the coroutine's frame, so they stay valid for the whole
        // awaited step, even across its suspensions.
        const helper::VisibleStop never = [] { return std::optional<std::string>(); };
        const helper::presence::AgentLook look;
        co_return co_await helper::performVisible(tools.context(), std::move(action),
                                                  std::move(app), never, look);
    }

    // The frames of a confirmed step, each carrying the step out on the desktop and noting it.
    std::vector<std::string> framesRun;
    // Each lambda is a coroutine that reaches the Desk through its closure, so the returned object
    // must stay alive until the step has ended. confirmed() passes it as a temporary, which lasts
    // until run() has returned.
    helper::VisibleStepFrames frames() {
        helper::VisibleStepFrames f;
        f.session = [this](platform::RunningApp app, helper::CallArgs, VisibleAction action,
                           bool spaceConfirmed) -> boost::asio::awaitable<helper::ToolResult> {
            // spaceConfirmed is set when the Space card was the one confirmed. Noting it in the
            // text lets a test tell the two ways into a session apart by comparing framesRun.
            framesRun.push_back(std::string("session") + (spaceConfirmed ? " (Schreibtisch)" : ""));
            co_return co_await carryOut(std::move(app), std::move(action));
        };
        f.brief = [this](platform::RunningApp app, helper::CallArgs,
                         VisibleAction action) -> boost::asio::awaitable<helper::ToolResult> {
            framesRun.push_back("brief");
            co_return co_await carryOut(std::move(app), std::move(action));
        };
        return f;
    }
    // Repeats the call as it comes after the user's consent. A value is the result of the frame
    // that carried the step out; no value means that the call was not let through to a frame.
    std::optional<helper::ToolResult> confirmed(std::int32_t pid, const json &args,
                                                const VisibleAction &action) {
        return run(helper::visibleConfirmedStep(tools, app(pid), helper::CallArgs::of(args), action,
                                                frames()));
    }

    // Keeps just the events posted to the desktop. An entry without a kind falls back to the empty
    // string and is skipped, where a plain lookup of the missing key would fail.
    std::vector<json> posts() {
        std::vector<json> out;
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "post") out.push_back(e);
        return out;
    }
};

std::string text(const std::optional<helper::ToolResult> &r) {
    if (!r || r->content.empty()) return "<none>";
    return r->content.at(0).value("text", "");
}

// A card is issued only if its kind is in the call's list. With session alone, for example, Skizze
// gets no visible card and the call ends with a hint or without an answer.
const std::vector<std::string> kAllCards = {"relaunch", "space", "session", "visible"};

// Each row expects one of three shapes: a card, with an approval and isError false; a refusal or
// hint, with isError true and no approval; or no answer at all. The card has to be of the kind
// that the app's state calls for, so Skizze gets visible and Karten, away on the second Space,
// gets space.
TEST(NoContentResult, AnswersByTheDecisionAboutTheApp) {
    const auto click = VisibleAction::click({300, 300}, false, false);
    const std::string newer = "Skizze zeigt Tarnd keinen Inhalt über die Bedienungshilfen. "
                              "Sichtbar bedienen geht erst mit einer neueren Tarnd-Version — hier "
                              "kann Tarnd Skizze nicht bedienen.";
    // Notizen is the one app here that a relaunch would help, since its tree comes with a switch
    // it was not started with. The text spells out the open_app call that the agent should make
    // next.
    const std::string relaunch =
        "Notizen zeigt Tarnd seinen Inhalt erst nach einem Neustart mit Bedienungshilfen — ruf "
        "open_app {app: \"Notizen\"} auf. Benutzt dein Mensch Notizen gerade nicht, startet Tarnd "
        "sie still im Hintergrund neu; sonst fragt eine Karte.";
    struct Case {
        const char *name;
        std::int32_t pid;
        json args;
        VisibleAction action;
        bool offerRelaunch;
        std::optional<std::string> answer; // none: no answer of its own
        bool isError;
        std::optional<std::string> kind; // the card's kind when one is issued
    };
    // Several rows differ from a neighbour in one input only. Rows two and three differ in
    // offerRelaunch, the two Karten rows in a _confirmed value that matches no card. The control
    // character and drag rows show that a step which visible operation would refuse gets its
    // refusal and not a card. Schlüsselbund is in the allowed list and refused all the same, so
    // that list does not lift the block.
    const Case cases[] = {
        {"offer visible with the card shown", 60, callArgs(kAllCards), click, false,
         "Braucht eine Freigabe: Skizze sichtbar bedienen — Tarnd übernimmt dabei kurz Maus und "
         "Fokus",
         false, "visible"},
        {"offer visible, no card, no relaunch hint", 60, callArgs({"session"}), click, false,
         std::nullopt, false, std::nullopt},
        {"offer visible, no card, with the hint", 60, callArgs({"session"}), click, true, newer,
         true, std::nullopt},
        {"a text visible operation never types", 60, callArgs(kAllCards),
         VisibleAction::type("a\tb", std::nullopt), false,
         "Steuer- oder Funktionszeichen tippt Tarnd beim sichtbaren Bedienen nicht — nur "
         "gewöhnlichen Text (Tasten wie Return einzeln mit key).",
         true, std::nullopt},
        {"a drag outside a session", 60, callArgs({"visible"}),
         VisibleAction::drag({200, 200}, {300, 300}, core::DragGesture::Button::left, {}), false,
         "Ziehen geht erst mit einer neueren Tarnd-Version.", true, std::nullopt},
        {"only on another Space: the Space card", 70, callArgs(kAllCards), click, false,
         std::string("Braucht eine Freigabe: ") + core::SpaceCard::title("Karten"), false, "space"},
        {"only on another Space, a call confirming something else: the hint", 70,
         callArgs(kAllCards, {{"_confirmed", "anderes"}}), click, false,
         core::SpaceCard::hint("Karten"), true, std::nullopt},
        {"a relaunch would help", 80, callArgs(kAllCards), click, true, relaunch, true,
         std::nullopt},
        {"a relaunch would help, but no hint is asked for", 80, callArgs(kAllCards), click, false,
         std::nullopt, false, std::nullopt},
        {"blocked", 95, callArgs(kAllCards), click, true, "Schlüsselbund ist für Agenten gesperrt.",
         true, std::nullopt},
        {"no bundle identifier", 90, callArgs(kAllCards), click, true, std::nullopt, false,
         std::nullopt},
        {"not in the agent's app list", 60, callArgs(kAllCards, {{"_allowedApps", {"vorn"}}}),
         click, true, std::nullopt, false, std::nullopt},
    };
    for (const auto &c : cases) {
        Desk d;
        const auto r = d.noContent(c.pid, c.args, c.action, c.offerRelaunch);
        EXPECT_EQ(r.has_value(), c.answer.has_value()) << c.name << ": " << text(r);
        // EXPECT_EQ does not leave the loop body, so this guards the dereferences below. A missing
        // or surplus answer has already been reported at this point.
        if (!r || !c.answer) continue;
        EXPECT_EQ(text(r), *c.answer) << c.name;
        EXPECT_EQ(r->isError, c.isError) << c.name;
        EXPECT_EQ(r->approval.has_value(), c.kind.has_value()) << c.name;
        if (c.kind && r->approval) {
            EXPECT_EQ(r->approval->at("kind"), *c.kind) << c.name;
        }
        // Answering acts on nothing.
        EXPECT_TRUE(d.posts().empty()) << c.name;
        // Pid 100 is Vorn, the user's app. Neither a card nor a refusal may bring the other app to
        // the front; that is left to the step itself after consent.
        EXPECT_EQ(d.s.sim->workspace().frontmostApplication()->pid, 100) << c.name;
    }
}

// Calls visibleApproval directly, without the decision in noContentResult, and checks the approval
// map entry by entry. What is shown and what is later matched are separate: title and detail are
// for the user, the stored digest is for the repeated call.
TEST(VisibleCard, TheCardShowsTheAppAndItsFirstStep) {
    struct Case {
        const char *name;
        // A patch for the simulated desktop, applied before the card is requested. Null leaves the
        // scene as it stands.
        json change;
        VisibleAction action;
        std::string title;
        std::string detail;
        // For an app that may be a messenger the key has to be absent, not present with another
        // value. The graphics category yields noMessaging with 1, the social networking category
        // yields no such key.
        bool noMessaging;
    };
    const std::string longText(4100, 'x');
    const Case cases[] = {
        {"a graphics app", nullptr, VisibleAction::click({300, 300}, true, false),
         "Skizze sichtbar bedienen — Tarnd übernimmt dabei kurz Maus und Fokus",
         "Skizze zeigt Tarnd keinen Inhalt über die Bedienungshilfen. Erster Schritt: Rechtsklick "
         "bei 300, 300.",
         true},
        {"a social app may be a messenger",
         {{"apps", json::array({{{"pid", 60},
                                 {"info",
                                  {{"CFBundleExecutable", "Skizze"},
                                   {"LSApplicationCategoryType",
                                    "public.app-category.social-networking"}}}}})}},
         VisibleAction::key("Return", Point{300, 200}),
         "Skizze sichtbar bedienen — Tarnd übernimmt dabei kurz Maus und Fokus",
         "Skizze zeigt Tarnd keinen Inhalt über die Bedienungshilfen. Erster Schritt: Taste "
         "Return.",
         false},
    };
    for (const auto &c : cases) {
        Desk d;
        if (!c.change.is_null()) {
            // apply() is expected to return nothing on success. If the patch failed unnoticed,
            // Skizze would keep its graphics category and the row would check the wrong kind of
            // app.
            ASSERT_FALSE(d.s.sim->apply(c.change)) << c.name;
        }
        const json args = callArgs(kAllCards);
        const auto card =
            helper::visibleApproval(d.tools, d.app(60), helper::CallArgs::of(args), c.action);
        EXPECT_FALSE(card.isError) << c.name;
        EXPECT_EQ(text(card), "Braucht eine Freigabe: " + c.title) << c.name;
        ASSERT_TRUE(card.approval) << c.name;
        const auto &map = *card.approval;
        EXPECT_EQ(map.at("title"), c.title) << c.name;
        EXPECT_EQ(map.at("detail"), c.detail) << c.name;
        EXPECT_EQ(map.at("effect"), "modify-external") << c.name;
        EXPECT_EQ(map.at("once"), "0") << c.name;
        EXPECT_EQ(map.at("kind"), "visible") << c.name;
        EXPECT_EQ(map.at("app"), "org.example.sketch") << c.name;
        EXPECT_EQ(map.count("noMessaging"), c.noMessaging ? 1u : 0u) << c.name;
        if (c.noMessaging) {
            EXPECT_EQ(map.at("noMessaging"), "1") << c.name;
        }
        // The pending card keeps the digest of the step's signature.
        const auto *pending = d.tools.approvals.find(map.at("nonce"));
        ASSERT_TRUE(pending) << c.name;
        // The digested text joins the bundle identifier with its length, 18 for
        // org.example.sketch, the pid and the step's own signature. As the pid is part of it, a
        // card issued for one running process does not match the same app after a restart under
        // another pid.
        EXPECT_EQ(pending->signature,
                  core::sha256Hex("visible|18:org.example.sketch|60|" + c.action.signature()))
            << c.name;
    }
    // An app without a localized name is named by its bundle identifier; a long detail is cut.
    Desk d;
    auto unnamed = d.app(60);
    unnamed.localizedName.reset();
    const auto card =
        helper::visibleApproval(d.tools, unnamed, helper::CallArgs::of(callArgs(kAllCards)),
                                VisibleAction::type(longText, std::nullopt));
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(card.approval->at("title"),
              "org.example.sketch sichtbar bedienen — Tarnd übernimmt dabei kurz Maus und Fokus");
    // The signature is the same as for the named app, since the localized name is no part of it.
    // Only the wording of the card changes when the name is missing.
    EXPECT_EQ(helper::visibleSignature(unnamed, VisibleAction::click({1, 2}, false, false)),
              "visible|18:org.example.sketch|60|click|1, 2|left|1");
}

// Goes the whole way from the missing content through the card to the posted events. The order of
// the three confirmed calls matters: a wrong step first, then the right one, then the right one
// again.
TEST(VisibleCard, AConfirmedStepRunsOnceAndOnlyAsShown) {
    Desk d;
    const auto shown = VisibleAction::click({300, 300}, false, true);
    const json args = callArgs(kAllCards);
    const auto card = d.noContent(60, args, shown, false);
    ASSERT_TRUE(card && card->approval) << text(card);
    // The nonce is what links the repeated call to its card. It comes back in _confirmed, while
    // all other arguments stay as they were in the first call.
    const std::string nonce = card->approval->at("nonce");
    const json confirmed = callArgs(kAllCards, {{"_confirmed", nonce}});

    // The same call with another point is not what the user agreed to: nothing runs.
    EXPECT_EQ(d.confirmed(60, confirmed, VisibleAction::click({310, 300}, false, true)),
              std::nullopt);
    EXPECT_TRUE(d.framesRun.empty());
    EXPECT_TRUE(d.posts().empty());

    // The step the card showed runs in a session, once.
    const auto done = d.confirmed(60, confirmed, shown);
    // This also shows that the mismatched call above did not use the card up; otherwise the right
    // step would find nothing to confirm.
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->isError) << text(done);
    EXPECT_EQ(text(done), "Sichtbar geklickt: Doppelklick bei 300, 300 in Skizze.");
    EXPECT_EQ(d.framesRun, std::vector<std::string>{"session"});
    const auto got = d.posts();
    // The one double click makes five posts. The same count is checked again after the third call,
    // where a second run would have raised it.
    ASSERT_EQ(got.size(), 5u) << json(got).dump();
    for (const auto &e : got) {
        EXPECT_EQ(e["route"], "hid");
        EXPECT_EQ(e["at"], json({300, 300}));
        // Each posted event has to carry the helper's marker in field 42, without which that field
        // could not tell it from the user's own input.
        EXPECT_EQ(e["fields"]["42"], helper::helperEventMarker);
    }
    // The scene starts with the pointer at 60, 500. The bare step leaves it at the clicked point,
    // and the frames of this test do not bring it back.
    const auto p = d.s.sim->events().pointerLocation();
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 300);

    // The card is used up: the same call again carries out nothing.
    EXPECT_EQ(d.confirmed(60, confirmed, shown), std::nullopt);
    EXPECT_EQ(d.framesRun.size(), 1u);
    EXPECT_EQ(d.posts().size(), 5u);
}

// The same step can run in a session or briefly on its own. The kinds of card listed in the call
// decide which, and the confirmed card decides whether the session is told of a confirmed Space.
TEST(VisibleCard, TheFrameOfAConfirmedStep) {
    const auto step = VisibleAction::scroll({300, 300}, 0, 2);
    struct Case {
        const char *name;
        json cards;
        bool spaceCard; // the Space card of the visible path instead of the visible card
        std::optional<std::string> frame;
        bool cardStays;
    };
    // A confirmed visible card runs its step with or without sessions, only in another frame. A
    // Space card for a visible step counts only where sessions can be shown: in the last row
    // nothing runs and the card stays pending.
    const Case cases[] = {
        {"visible card, sessions shown", json(kAllCards), false, "session", false},
        {"visible card, no sessions", json({"visible"}), false, "brief", false},
        {"Space card of a session step", json(kAllCards), true, "session (Schreibtisch)", false},
        {"Space card without sessions", json({"visible", "space"}), true, std::nullopt, true},
    };
    for (const auto &c : cases) {
        Desk d;
        const auto app = d.app(60);
        const json args = callArgs(c.cards);
        // Both branches bind the card to the same scroll, the Space card through visibleStep() and
        // the visible card through its own signature. The confirmation below can therefore pass
        // the identical step in either case.
        const auto card =
            c.spaceCard ? helper::spaceCard(d.tools, app, helper::CallArgs::of(args),
                                            core::SpaceCard::visibleStep(step.signature()))
                        : helper::visibleApproval(d.tools, app, helper::CallArgs::of(args), step);
        ASSERT_TRUE(card.approval) << c.name;
        const std::string nonce = card.approval->at("nonce");
        const auto r = d.confirmed(60, callArgs(c.cards, {{"_confirmed", nonce}}), step);
        EXPECT_EQ(r.has_value(), c.frame.has_value()) << c.name << ": " << text(r);
        if (c.frame) {
            EXPECT_EQ(d.framesRun, std::vector<std::string>{*c.frame}) << c.name;
        } else {
            EXPECT_TRUE(d.framesRun.empty()) << c.name;
        }
        EXPECT_EQ(d.tools.approvals.find(nonce) != nullptr, c.cardStays) << c.name;
    }
    // Without "_confirmed" nothing runs, whatever is pending; an ordinary (not background) call
    // uses the card up and still runs nothing.
    Desk d;
    const auto app = d.app(60);
    const auto card =
        helper::visibleApproval(d.tools, app, helper::CallArgs::of(callArgs(kAllCards)), step);
    EXPECT_EQ(d.confirmed(60, callArgs(kAllCards), step), std::nullopt);
    json foreground = callArgs(kAllCards, {{"_confirmed", card.approval->at("nonce")}});
    // The missing _mode is the one difference from the first row of the table, which did run in a
    // session, so it alone decides that nothing runs here.
    foreground.erase("_mode");
    EXPECT_EQ(d.confirmed(60, foreground, step), std::nullopt);
    EXPECT_TRUE(d.framesRun.empty());
    EXPECT_EQ(d.tools.approvals.find(card.approval->at("nonce")), nullptr);
}

// Karten lies on the second Space. Once its Space card is confirmed, noContentResult waits for the
// app to arrive on the user's Space and only then decides what to answer. The test runs both
// endings, arrival and giving up.
TEST(NoContentResult, AConfirmedSpaceCardWaitsForTheAppThenDecidesAfresh) {
    const auto click = VisibleAction::click({300, 300}, false, false);
    for (const bool arrives : {true, false}) {
        const std::string what = arrives ? "the user fetches Karten" : "Karten stays away";
        Desk d;
        const auto app = d.app(70);
        const auto asked =
            helper::spaceCard(d.tools, app, helper::CallArgs::of(callArgs(kAllCards)),
                              core::SpaceCard::visibleStep(click.signature()));
        ASSERT_TRUE(asked.approval);
        const std::string nonce = asked.approval->at("nonce");
        const double began = d.s.sched.now();
        // The two optionals answer different questions: the outer one is empty until the coroutine
        // has finished, the inner one is its answer and may itself be none. Shared ownership keeps
        // the slot valid for a coroutine that is still suspended when an ASSERT leaves the test.
        auto slot = std::make_shared<std::optional<std::optional<helper::ToolResult>>>();
        // The lambda captures nothing and takes its data as parameters, because these are kept in
        // the coroutine's frame. Captures would belong to the temporary closure, which is gone
        // before the coroutine first resumes after a wait. The tools are passed by reference and
        // live in d.
        boost::asio::co_spawn(
            d.s.io,
            [](helper::Tools &tools, platform::RunningApp a, helper::Args args, VisibleAction step,
               std::shared_ptr<std::optional<std::optional<helper::ToolResult>>> out)
                -> boost::asio::awaitable<void> {
                *out = co_await helper::noContentResult(tools, a, helper::CallArgs::of(args), step,
                                                        true);
            }(d.tools, app, callArgs(kAllCards, {{"_confirmed", nonce}}), click, slot),
            boost::asio::detached);
        // Two seconds of virtual time let the call reach its wait and are still far from the 120 s
        // limit. An answer by now would mean that it had not waited for the app.
        d.s.sched.runFor(2);
        EXPECT_FALSE(slot->has_value()) << what << ": it waits for the app";
        if (arrives) {
            // Moves window 700 from Space 2 to Space 1 while the call is pending. The pid and the
            // window id pick out what the patch changes.
            ASSERT_FALSE(d.s.sim->apply(
                {{"apps",
                  json::array(
                      {{{"pid", 70}, {"windows", json::array({{{"id", 700}, {"space", 1}}})}}})}}));
        }
        // Stops as soon as the answer is there, so now() still shows the moment of giving up when
        // it is read below. The bound of 600 lies well above the 120 s wait and ends only a run
        // that would hang.
        d.s.sched.runUntil([&] { return slot->has_value(); }, 600);
        ASSERT_TRUE(slot->has_value()) << what;
        // The first dereference goes through the shared pointer, the second through the outer
        // optional. What remains is the answer, which still has to be checked for a value.
        const auto &r = **slot;
        ASSERT_TRUE(r) << what;
        if (arrives) {
            // On the user's Space now, it gets the visible card, asked with a fresh probe.
            EXPECT_FALSE(r->isError) << text(r);
            ASSERT_TRUE(r->approval) << text(r);
            EXPECT_EQ(r->approval->at("kind"), "visible");
        } else {
            // After a wait in vain the call ends as an error and must not come with another card.
            // The user would otherwise be asked again without having reacted to the first one.
            EXPECT_TRUE(r->isError) << text(r);
            EXPECT_FALSE(r->approval) << text(r);
            EXPECT_GE(d.s.sched.now() - began, 119.0) << "the wait gives up after 120 s";
        }
        EXPECT_EQ(d.tools.approvals.find(nonce), nullptr) << what << ": the Space card is used up";
        EXPECT_TRUE(d.posts().empty()) << what;
    }
}

// Takes the look-alike texts through the whole path of card, digest and nonce. A valid nonce is
// not enough: the step sent with it must be the one that the card was issued for.
TEST(VisibleCard, AStepWhoseTextSpellsAnotherStepIsNotTheShownOne) {
    Desk d;
    const json args = callArgs(kAllCards);
    const auto shown = VisibleAction::type("abc", Point{700, 200});
    const auto card =
        helper::visibleApproval(d.tools, d.app(60), helper::CallArgs::of(args), shown);
    ASSERT_TRUE(card.approval);
    const json confirmed = callArgs(kAllCards, {{"_confirmed", card.approval->at("nonce")}});
    // Typing the shown text and its point as text, with no point: 13 characters never agreed to.
    EXPECT_EQ(d.confirmed(60, confirmed, VisibleAction::type("abc|@700, 200", std::nullopt)),
              std::nullopt);
    EXPECT_TRUE(d.framesRun.empty());
    EXPECT_TRUE(d.posts().empty());
    // The step the card showed still passes.
    EXPECT_TRUE(d.confirmed(60, confirmed, shown));
    EXPECT_EQ(d.framesRun.size(), 1u);
}

using tarn::test::heldBytes;

// Issues 25 cards for one agent, each for a different large text, and checks two limits: how much
// memory a pending card may hold and how many cards an agent may have pending.
TEST(VisibleCard, PendingCardsHoldNeitherWholeTextsNorMoreThanTheirBound) {
    Desk d;
    const json args = callArgs(kAllCards);
    // 4 MB each as the fault was found; smaller by default to keep the run short.
    const char *mbEnv = std::getenv("TARN_CARD_TEXT_MB");
    // The variable counts in units of 1 << 20 bytes, so 4 gives texts of 4194304 bytes. Without it
    // each text has 256 << 10, which is 262144 bytes.
    const std::size_t textBytes = mbEnv ? std::strtoul(mbEnv, nullptr, 10) << 20 : 256u << 10;
    const std::string big(textBytes, 'x');
    const auto before = heldBytes();
    std::optional<std::size_t> afterFirst;
    std::vector<std::string> nonces;
    // The index at the end makes each text, and with it each signature, different, so the 25 cards
    // belong to 25 separate steps.
    for (int i = 0; i < 25; ++i) {
        auto card =
            helper::visibleApproval(d.tools, d.app(60), helper::CallArgs::of(args),
                                    VisibleAction::type(big + std::to_string(i), std::nullopt));
        ASSERT_TRUE(card.approval);
        // size() counts bytes, and a UTF-8 character takes at most four of them. The limit is
        // therefore 4000 characters at their longest.
        EXPECT_LE(card.approval->at("detail").size(), 4000u * 4);
        nonces.push_back(card.approval->at("nonce"));
        // Read after the first card, so that memory allocated just once does not count as growth.
        // The later comparison covers the 24 cards that follow.
        if (i == 0) afterFirst = heldBytes();
    }
    const auto after = heldBytes();
    // A reading may be missing. The memory check is then left out, and the checks of the number of
    // cards and of their matching still run.
    if (before && afterFirst && after) {
        // Both readings are converted before the subtraction. They are unsigned, and held memory
        // can also shrink, which would wrap round to a huge number.
        const double mb = (double(*after) - double(*before)) / (1 << 20);
        const double growth = (double(*after) - double(*afterFirst)) / (1 << 20);
        const double textMb = double(textBytes) / (1 << 20);
        std::printf("25 pending visible cards of %.2f MB texts: %.2f MB held in all, %.2f MB "
                    "for the last 24\n",
                    textMb, mb, growth);
        // The bound is the size of a single text, 0.25 MB by default. If just one of the later
        // cards kept its text, the growth would already reach it.
        EXPECT_LT(growth, textMb) << "no card keeps its text";
    }
    // 25 cards are more than one agent may have pending, so the count stops at perAgent and the
    // oldest make way. That is why the first nonce is unknown below and the last one is still
    // there.
    EXPECT_EQ(d.tools.approvals.size(), core::PendingApprovals::perAgent);
    // The newest cards are the ones kept, and each still confirms its own step only.
    EXPECT_FALSE(d.tools.approvals.contains(nonces.front()));
    EXPECT_TRUE(d.tools.approvals.contains(nonces.back()));
    const json confirmed = callArgs(kAllCards, {{"_confirmed", nonces.back()}});
    // The two texts differ in their last digit only, 23 against 24, after 262144 equal characters
    // by default. The digest must therefore cover the text to its end and not just a leading part.
    EXPECT_EQ(d.confirmed(60, confirmed, VisibleAction::type(big + "23", std::nullopt)),
              std::nullopt);
    // Asks for the match directly, which checks that the card still fits its own step without
    // having the large text typed on the desktop.
    EXPECT_TRUE(helper::confirmedApproval(
        d.tools, helper::CallArgs::of(confirmed),
        helper::visibleSignature(d.app(60), VisibleAction::type(big + "24", std::nullopt))));
    // Another agent's cards do not push these out.
    helper::visibleApproval(d.tools, d.app(60),
                            helper::CallArgs::of(callArgs(kAllCards, {{"_agent", "Zweiter"}})),
                            VisibleAction::type("kurz", std::nullopt));
    // The confirmation above used up one card and left the first agent with perAgent - 1. The
    // second agent's card brings the total back to perAgent; had it pushed out one of the first
    // agent's, the total would be one lower.
    EXPECT_EQ(d.tools.approvals.size(), core::PendingApprovals::perAgent);
}

} // namespace visible_card_test
