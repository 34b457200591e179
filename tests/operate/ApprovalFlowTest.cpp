/*
 * Drives approval cards end to end on a simulated desktop: a call that needs consent returns a
 * card with a nonce and presses nothing, and the same call repeated with that nonce as _confirmed
 * goes through. The Flow tests send calls to a small press tool and count presses in the desktop's
 * log, so a refusal is proved by its effect and not just its answer. The Kinds tests call the
 * approval helpers directly. Each fixture holds one Spine whose pending approvals, lease and clock
 * carry over between the calls of a test, so the order of calls matters.
 */
#include "OperateDesk.h"

#include "core/ApprovalRules.h"
#include "core/IcuRegex.h"
#include "core/PendingApprovals.h"
#include "core/UnicodeText.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

using namespace tarn;
using core::ApprovalRules;
using helper::ToolResult;
using helper::Tools;
using nlohmann::json;

namespace approval_flow_test {

// A mail app with three buttons and a terminal with one; their windows lie side by side.
constexpr const char *kScene = R"({
  "apps": [
    {"pid": 11, "name": "Post", "bundleId": "org.example.post", "active": true, "windows": [
      {"id": 110, "frame": [0, 0, 500, 400], "ax": {"title": "Neue Nachricht", "children": [
        {"id": "send", "role": "AXButton", "title": "Senden", "frame": [20, 40, 100, 24],
         "actions": ["AXPress"]},
        {"id": "delete", "role": "AXButton", "title": "Löschen", "frame": [20, 80, 100, 24],
         "actions": ["AXPress"]},
        {"id": "draft", "role": "AXButton", "title": "Entwurf sichern", "frame": [20, 120, 100, 24],
         "actions": ["AXPress"]}
      ]}}]},
    {"pid": 12, "name": "Terminal", "bundleId": "com.apple.Terminal", "windows": [
      {"id": 120, "frame": [600, 0, 500, 400], "ax": {"title": "zsh", "children": [
        {"id": "term.send", "role": "AXButton", "title": "Senden", "frame": [620, 40, 100, 24],
         "actions": ["AXPress"]}
      ]}}]}
  ]
})";

// A small acting tool that walks the road a real one walks: the point, the app there, the
// gate, the terminal card, the effect card from the element's title, the lease, the press.
boost::asio::awaitable<ToolResult> pressAt(Tools &tools, const helper::Args &args) {
    auto at = helper::point(args);
    if (!at) co_return ToolResult::error("x und y fehlen.");
    const helper::CallArgs call = helper::CallArgs::of(args);
    auto hit = co_await helper::appAtOffMain(tools.context(), *at);
    // The gate comes before the check for an element, so an app outside the agent's list is
    // answered with the permission request whatever lies at the point, and no card is issued for
    // it.
    if (auto refused = helper::gate(tools.context(), hit.app, call)) co_return *refused;
    if (!hit.element) co_return ToolResult::error("Dort ist nichts.");
    const auto read = helper::AXWith::of(tools.context());
    const helper::Label label = helper::label(read, *hit.element);
    const auto frame = read.frame(*hit.element);
    // An element without a frame leaves the origin empty; its signature then rests on process,
    // role and title alone.
    const std::string origin =
        frame ? ApprovalRules::pointField({frame->x, frame->y}) : std::string();
    // The signature is what a confirmation is held against. For the Post button it is made of ui,
    // 11, the role, "senden" and the origin of (20, 40). A renamed or moved element therefore gets
    // another signature and an older nonce no longer fits. The click point itself is not part of
    // it, so another point on the same button keeps the signature.
    const std::string signature = ApprovalRules::signature(
        {"ui", std::to_string(hit.app->pid), label.role, core::lowercased(label.title), origin});
    // The terminal card must come before the effect card. Once it is agreed to, this returns
    // nothing and the call falls through to the effect check, which can still stop it with a
    // second card.
    if (auto card = helper::terminalApproval(tools, hit.app, call, "Klick", label.title))
        co_return *card;
    // Stays empty when the title names no effect, as with "Entwurf sichern"; approvalNeeded then
    // lets the call pass without a card.
    std::optional<std::string> effect;
    if (auto e = ApprovalRules::effectOf(label.title)) effect = std::string(*e);
    if (auto card = helper::approvalNeeded(tools, call, signature, label.title, effect, false))
        co_return *card;
    const std::string &agent = call.agent;
    // The lease is taken only after both card checks. A call that still waits for an answer holds
    // nothing, so many agents can have cards pending at once. A lease held by someone else ends
    // the call as an error before the press.
    if (auto busy = tools.context().control().acquire(agent)) co_return ToolResult::error(*busy);
    tools.context().desktop().ax->performAction(*hit.element, platform::axaction::Press);
    tools.context().control().acted(agent, hit.app);
    co_return ToolResult::text("Gedrückt: " + label.title);
}

// A fresh scene for each test, with pressAt registered as the tool "press".
struct Flow : ::testing::Test {
    test::Spine s{kScene};

    Flow() {
        s.tools->table().add({.name = "press",
                              .acting = true,
                              .confirmable = true,
                              .foreground = pressAt,
                              .background = {}});
    }

    // Keys in extra win over the defaults because update overwrites them; a test can thus narrow
    // _allowedApps by passing its own list.
    static json at(double x, double y, json extra = json::object()) {
        json args = {{"x", x}, {"y", y}, {"_allowedApps", {"Post", "Terminal"}}};
        args.update(extra);
        return args;
    }
    ToolResult press(const json &args) { return s.call("press", args); }

    // Presses that landed on the element, read from the desktop's log.
    int pressesOf(const std::string &id) const { return test::OperateDesk::pressesIn(s, id); }
    static std::string nonceOf(const ToolResult &r) { return test::OperateDesk::nonceOf(r); }
};

// The 4 that opens the third group is the UUID version, and 8, 9, A or B at the start of the
// fourth is the variant. Lower-case digits fail. The anchors make search judge the whole text
// instead of finding a UUID inside it.
bool isUpperUuidV4(const std::string &text) {
    static const core::IcuRegex form(
        "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    return form.search(text);
}

TEST_F(Flow, CardThenTheConfirmedCallActsOnceAndTheNonceIsSpent) {
    // The button Senden covers x 20 to 120 and y 40 to 64, so (30, 50) lands on it.
    const auto card = press(at(30, 50));
    ASSERT_TRUE(card.approval) << card.firstText();
    // A card is an answer of its own kind: neither an error nor a permission request.
    EXPECT_FALSE(card.isError);
    EXPECT_FALSE(card.request);
    EXPECT_FALSE(card.foreground);
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: Senden");
    const std::string nonce = nonceOf(card);
    EXPECT_TRUE(isUpperUuidV4(nonce)) << nonce;
    // The whole map is compared, so an additional key on the card fails the test as surely as a
    // missing one.
    EXPECT_EQ(*card.approval, (std::map<std::string, std::string>{{"nonce", nonce},
                                                                  {"title", "Senden"},
                                                                  {"effect", "communicate"},
                                                                  {"detail", "Senden"},
                                                                  {"once", "0"}}));
    EXPECT_EQ(pressesOf("send"), 0);
    ASSERT_TRUE(s.tools->approvals.contains(nonce));

    const auto done = press(at(30, 50, {{"_confirmed", nonce}}));
    EXPECT_FALSE(done.isError) << done.firstText();
    EXPECT_FALSE(done.approval);
    EXPECT_EQ(done.firstText(), "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("send"), 1);
    EXPECT_FALSE(s.tools->approvals.contains(nonce));

    // The same nonce a second time: a new card, nothing pressed.
    const auto again = press(at(30, 50, {{"_confirmed", nonce}}));
    ASSERT_TRUE(again.approval);
    EXPECT_NE(nonceOf(again), nonce);
    EXPECT_TRUE(isUpperUuidV4(nonceOf(again)));
    EXPECT_EQ(pressesOf("send"), 1);
}

TEST_F(Flow, NoncesThatConfirmNothingGiveANewCard) {
    const auto first = press(at(30, 50));
    ASSERT_TRUE(first.approval);
    // The last entry wraps the real nonce in an array: a nonce counts only as a plain string and
    // is not dug out of other JSON.
    const json unusable[] = {
        {{"_confirmed", "00000000-0000-4000-8000-000000000000"}}, // never issued
        {{"_confirmed", nullptr}},
        {{"_confirmed", 1}},
        {{"_confirmed", json::array({nonceOf(first)})}},
    };
    for (const auto &extra : unusable) {
        const auto r = press(at(30, 50, extra));
        ASSERT_TRUE(r.approval) << extra.dump();
        EXPECT_NE(nonceOf(r), nonceOf(first));
    }
    EXPECT_EQ(pressesOf("send"), 0);
    // None of them used the real nonce up.
    EXPECT_EQ(press(at(30, 50, {{"_confirmed", nonceOf(first)}})).firstText(), "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("send"), 1);
}

TEST_F(Flow, ACardWhoseTargetChangedMeanwhileConfirmsNothing) {
    struct Change {
        const char *what;
        json elements;
        json back;
    };
    // One entry for each part of the signature that can change under a waiting card. The frame
    // moves by just 5 points, from x 20 to 25, so (30, 50) still hits the button and the refusal
    // can only come from the changed origin.
    const Change changes[] = {
        {"title", {{"send", {{"title", "Alle senden"}}}}, {{"send", {{"title", "Senden"}}}}},
        {"frame",
         {{"send", {{"frame", {25, 40, 100, 24}}}}},
         {{"send", {{"frame", {20, 40, 100, 24}}}}}},
    };
    // The log is not cleared between the changes, so the expected count goes from 0 to 1 after the
    // first round and to 2 after the second.
    int pressed = 0;
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        const auto card = press(at(30, 50));
        ASSERT_TRUE(card.approval);
        // A false result means the scene took the change. Without this check a change that failed
        // to apply would let the old nonce pass and blame the wrong code.
        ASSERT_FALSE(s.sim->apply({{"elements", c.elements}}));

        const auto refused = press(at(30, 50, {{"_confirmed", nonceOf(card)}}));
        ASSERT_TRUE(refused.approval) << refused.firstText();
        EXPECT_NE(nonceOf(refused), nonceOf(card));
        EXPECT_EQ(pressesOf("send"), pressed);

        // The card still stands for the step it was shown for.
        ASSERT_FALSE(s.sim->apply({{"elements", c.back}}));
        EXPECT_EQ(press(at(30, 50, {{"_confirmed", nonceOf(card)}})).firstText(),
                  "Gedrückt: Senden");
        EXPECT_EQ(pressesOf("send"), ++pressed);
    }
}

TEST_F(Flow, TwoCardsOnOneStepBothPass) {
    // (630, 50) lies on the Terminal button, whose frame starts at (620, 40). Its title is the
    // same "Senden" as in Post, so the additional card comes from the app and not from the title.
    const auto terminal = press(at(630, 50));
    ASSERT_TRUE(terminal.approval) << terminal.firstText();
    EXPECT_EQ(terminal.firstText(), "Braucht eine Freigabe: Klick in Terminal");
    EXPECT_EQ(terminal.approval->at("effect"), "modify-external");
    EXPECT_EQ(terminal.approval->at("once"), "1");
    EXPECT_EQ(terminal.approval->at("detail"), "Senden");

    // Agreeing to the first card leads to the second one, not to a press.
    const auto effect = press(at(630, 50, {{"_confirmed", nonceOf(terminal)}}));
    ASSERT_TRUE(effect.approval) << effect.firstText();
    EXPECT_EQ(effect.firstText(), "Braucht eine Freigabe: Senden");
    EXPECT_EQ(effect.approval->at("effect"), "communicate");
    EXPECT_EQ(pressesOf("term.send"), 0);

    // Only the second nonce is sent, yet both checks pass: the second card carries the agreement
    // already given to the first.
    const auto done = press(at(630, 50, {{"_confirmed", nonceOf(effect)}}));
    EXPECT_EQ(done.firstText(), "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("term.send"), 1);

    // Both agreements are spent: the next call starts with the first card again, and agreeing
    // to it alone shows the second card again before anything is pressed.
    const auto again = press(at(630, 50, {{"_confirmed", nonceOf(effect)}}));
    ASSERT_TRUE(again.approval);
    EXPECT_EQ(again.firstText(), "Braucht eine Freigabe: Klick in Terminal");
    const auto secondAgain = press(at(630, 50, {{"_confirmed", nonceOf(again)}}));
    ASSERT_TRUE(secondAgain.approval) << secondAgain.firstText();
    EXPECT_EQ(secondAgain.firstText(), "Braucht eine Freigabe: Senden");
    EXPECT_EQ(pressesOf("term.send"), 1);
    EXPECT_EQ(press(at(630, 50, {{"_confirmed", nonceOf(secondAgain)}})).firstText(),
              "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("term.send"), 2);
}

TEST_F(Flow, TheSecondCardOfAStepCarriesOnlyWhatWasAgreedOnThatStep) {
    // The first card agreed, then the step changes before the second card is answered: the
    // earlier agreement does not carry over to the changed step.
    const auto terminal = press(at(630, 50));
    const auto effect = press(at(630, 50, {{"_confirmed", nonceOf(terminal)}}));
    ASSERT_TRUE(effect.approval);
    ASSERT_FALSE(s.sim->apply({{"elements", {{"term.send", {{"title", "Alle senden"}}}}}}));
    const auto changed = press(at(630, 50, {{"_confirmed", nonceOf(effect)}}));
    // The new title changes the signature that both cards share, so the step starts over with the
    // terminal card instead of asking only about the effect.
    ASSERT_TRUE(changed.approval);
    EXPECT_EQ(changed.firstText(), "Braucht eine Freigabe: Klick in Terminal");
    EXPECT_EQ(changed.approval->at("detail"), "Alle senden");
    EXPECT_EQ(pressesOf("term.send"), 0);
}

TEST_F(Flow, ASpentNonceCarriesNothingIntoTheCardOfAnotherStep) {
    const auto send = press(at(30, 50));
    ASSERT_EQ(press(at(30, 50, {{"_confirmed", nonceOf(send)}})).firstText(), "Gedrückt: Senden");

    // The spent nonce rides along with a call for another step: its card shows only that step.
    const auto erase = press(at(30, 90, {{"_confirmed", nonceOf(send)}}));
    ASSERT_TRUE(erase.approval);
    EXPECT_EQ(erase.firstText(), "Braucht eine Freigabe: Löschen");
    // Agreeing to it sends nothing a second time, nor does a third step's card.
    const auto resend = press(at(30, 50, {{"_confirmed", nonceOf(erase)}}));
    // The nonce of the Löschen card fits neither this step nor the terminal one, so both calls get
    // cards of their own. Had the earlier agreement to Senden been carried along, it would show as
    // a second press in the count below.
    ASSERT_TRUE(resend.approval) << resend.firstText();
    const auto terminal = press(at(630, 50, {{"_confirmed", nonceOf(erase)}}));
    ASSERT_TRUE(terminal.approval) << terminal.firstText();
    EXPECT_TRUE(press(at(30, 50, {{"_confirmed", nonceOf(terminal)}})).approval);
    EXPECT_EQ(pressesOf("send"), 1);
    EXPECT_EQ(pressesOf("term.send"), 0);

    // The card still stands for the step it showed, once.
    EXPECT_EQ(press(at(30, 90, {{"_confirmed", nonceOf(erase)}})).firstText(), "Gedrückt: Löschen");
    EXPECT_EQ(pressesOf("delete"), 1);
}

TEST_F(Flow, ACardConfirmsOnlyForTheAgentItWasShownTo) {
    struct Case {
        const char *what;
        json other;
    };
    // A missing name and a name that is not a string must not match "Erster" either, so a caller
    // cannot use the card by leaving its name out.
    const Case cases[] = {
        {"another agent", {{"_agent", "Zweiter"}}},
        {"no agent named", json::object()},
        {"the name as a number", {{"_agent", 1}}},
    };
    int pressed = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto card = press(at(30, 50, {{"_agent", "Erster"}}));
        ASSERT_TRUE(card.approval);
        json foreign = at(30, 50, c.other);
        foreign["_confirmed"] = nonceOf(card);
        // From the second round on, Erster has already pressed and may still hold the lease. The
        // foreign call is nevertheless answered with a card and not as busy, since pressAt asks
        // for approval before it acquires.
        const auto refused = press(foreign);
        ASSERT_TRUE(refused.approval) << refused.firstText();
        EXPECT_NE(nonceOf(refused), nonceOf(card));
        EXPECT_EQ(pressesOf("send"), pressed);
        // The other caller neither used the card up nor spent it for its agent.
        EXPECT_EQ(
            press(at(30, 50, {{"_agent", "Erster"}, {"_confirmed", nonceOf(card)}})).firstText(),
            "Gedrückt: Senden");
        EXPECT_EQ(pressesOf("send"), ++pressed);
    }
}

TEST_F(Flow, TheFirstAgreementOfATwoCardStepStaysWithItsOwnCall) {
    // Between the two cards the same agent confirms another step with the first nonce and sends
    // a changed call with the second card's nonce, and another agent sends the same call with
    // it: none of them passes.
    const auto terminal = press(at(630, 50, {{"_agent", "Erster"}}));
    const auto effect =
        press(at(630, 50, {{"_agent", "Erster"}, {"_confirmed", nonceOf(terminal)}}));
    ASSERT_TRUE(effect.approval);
    ASSERT_TRUE(
        press(at(30, 50, {{"_agent", "Erster"}, {"_confirmed", nonceOf(terminal)}})).approval);
    ASSERT_TRUE(
        press(at(630, 50, {{"_agent", "Zweiter"}, {"_confirmed", nonceOf(effect)}})).approval);
    // Element, agent and signature are the same as on the card; only _autonomy differs, and that
    // alone is enough to stop the call.
    ASSERT_TRUE(
        press(
            at(630, 50,
               {{"_agent", "Erster"}, {"_confirmed", nonceOf(effect)}, {"_autonomy", "autopilot"}}))
            .approval);
    EXPECT_EQ(pressesOf("term.send"), 0);
    EXPECT_EQ(pressesOf("send"), 0);
    // The step itself still passes on the second agreement.
    EXPECT_EQ(
        press(at(630, 50, {{"_agent", "Erster"}, {"_confirmed", nonceOf(effect)}})).firstText(),
        "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("term.send"), 1);
}

TEST_F(Flow, AnAppOutsideTheListIsAnsweredWithThePermissionRequest) {
    const auto r = press(at(30, 50, {{"_allowedApps", {"Terminal"}}}));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Post steht nicht in der App-Liste des Agenten.");
    ASSERT_TRUE(r.request);
    EXPECT_EQ(*r.request, (std::map<std::string, std::string>{{"kind", "app"}, {"value", "Post"}}));
    EXPECT_FALSE(r.approval);
    // The gate answered before either card check ran, so nothing may be left pending.
    EXPECT_TRUE(s.tools->approvals.empty());
    EXPECT_EQ(pressesOf("send"), 0);
}

TEST_F(Flow, AutonomyDecidesOnlyForCommunicationOutsideTerminals) {
    struct Case {
        const char *what;
        double x, y;
        const char *element;
        json autonomy;
        bool card;
    };
    // On Post's window y 50 hits Senden, 90 Löschen and 130 Entwurf sichern; x 630 is the Terminal
    // button. Autopilot lifts the card for sending in Post but neither for deleting nor for
    // anything in a terminal. Missing, mistyped and unknown values behave like careful.
    const Case cases[] = {
        {"send on autopilot", 30, 50, "send", "autopilot", false},
        {"send careful", 30, 50, "send", "careful", true},
        {"send, autonomy missing", 30, 50, "send", nullptr, true},
        {"send, autonomy a number", 30, 50, "send", 1, true},
        {"send, unknown autonomy", 30, 50, "send", "mutig", true},
        {"delete on autopilot", 30, 90, "delete", "autopilot", true},
        {"no effect, careful", 30, 130, "draft", "careful", false},
        {"terminal send on autopilot", 630, 50, "term.send", "autopilot", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        json extra = json::object();
        // A null in the table means the key is left out of the call, not sent as null.
        if (!c.autonomy.is_null()) extra["_autonomy"] = c.autonomy;
        // Several rows press the same button and the log runs on, so each row is measured against
        // the count before it.
        const int before = pressesOf(c.element);
        const auto r = press(at(c.x, c.y, extra));
        EXPECT_EQ(r.approval.has_value(), c.card) << r.firstText();
        EXPECT_EQ(pressesOf(c.element), before + (c.card ? 0 : 1));
    }
}

TEST_F(Flow, PendingCardsExpireAfterTenMinutes) {
    struct Case {
        double wait;
        bool passes;
    };
    // The limit itself is already too late: a card 599 seconds old still confirms, one of exactly
    // 600 does not.
    for (const auto &c : {Case{599.0, true}, Case{600.0, false}}) {
        SCOPED_TRACE(c.wait);
        const int before = pressesOf("send");
        const auto card = press(at(30, 50));
        ASSERT_TRUE(card.approval);
        s.sched.runFor(c.wait);
        const auto r = press(at(30, 50, {{"_confirmed", nonceOf(card)}}));
        EXPECT_EQ(r.approval.has_value(), !c.passes) << r.firstText();
        EXPECT_EQ(pressesOf("send"), before + (c.passes ? 1 : 0));
        // The expired card was dropped when the new one was issued.
        EXPECT_FALSE(s.tools->approvals.contains(nonceOf(card)));
    }
}

// Cards of many agents push out the oldest pending one; its agreement then counts as a nonce the
// helper never issued: a new card, nothing pressed.
TEST_F(Flow, ACardPushedOutByOtherAgentsCardsConfirmsNothing) {
    const auto card = press(at(30, 50, {{"_agent", "Erster"}}));
    ASSERT_TRUE(card.approval);
    std::string lastOther;
    // With Erster's card this makes total + 1 cards, one more than may stay pending, so the first
    // one has to go.
    for (std::size_t i = 0; i < core::PendingApprovals::total; ++i) {
        const auto other = press(at(30, 90, {{"_agent", "Agent " + std::to_string(i)}}));
        ASSERT_TRUE(other.approval) << i;
        lastOther = nonceOf(other);
    }
    EXPECT_EQ(s.tools->approvals.size(), core::PendingApprovals::total);
    EXPECT_FALSE(s.tools->approvals.contains(nonceOf(card)));

    // The store is full, so the new card pushes out a further one. That is why the test later
    // confirms the newest of the others and not the first.
    const auto again = press(at(30, 50, {{"_agent", "Erster"}, {"_confirmed", nonceOf(card)}}));
    ASSERT_TRUE(again.approval) << again.firstText();
    EXPECT_NE(nonceOf(again), nonceOf(card));
    EXPECT_EQ(pressesOf("send"), 0);
    // The new card, and the newest of the others, each still confirm their own step.
    EXPECT_EQ(press(at(30, 50, {{"_agent", "Erster"}, {"_confirmed", nonceOf(again)}})).firstText(),
              "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("send"), 1);
    s.sched.runFor(21); // Erster's lease on the computer runs out
    EXPECT_EQ(press(at(30, 90,
                       {{"_agent", "Agent " + std::to_string(core::PendingApprovals::total - 1)},
                        {"_confirmed", lastOther}}))
                  .firstText(),
              "Gedrückt: Löschen");
    EXPECT_EQ(pressesOf("delete"), 1);
}

TEST_F(Flow, AStepWithoutEffectLeavesAnotherStepsNonce) {
    const auto card = press(at(30, 50));
    ASSERT_TRUE(card.approval);
    // (30, 130) is the draft button, which needs no card. The nonce sent along is not used for it
    // and must survive, as the next call shows by spending it on its own step.
    EXPECT_EQ(press(at(30, 130, {{"_confirmed", nonceOf(card)}})).firstText(),
              "Gedrückt: Entwurf sichern");
    EXPECT_EQ(press(at(30, 50, {{"_confirmed", nonceOf(card)}})).firstText(), "Gedrückt: Senden");
    EXPECT_EQ(pressesOf("send"), 1);
}

TEST_F(Flow, DetailDefaultsToTheTitleWithLineFeedsAsBlanks) {
    ASSERT_FALSE(s.sim->apply({{"elements", {{"send", {{"title", "Jetzt\nsenden"}}}}}}));
    const auto card = press(at(30, 50));
    ASSERT_TRUE(card.approval);
    // Only the detail is flattened to one line; the message and the title keep the line feed as
    // the element has it.
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: Jetzt\nsenden");
    EXPECT_EQ(card.approval->at("title"), "Jetzt\nsenden");
    EXPECT_EQ(card.approval->at("detail"), "Jetzt senden");
}

// The named kinds and their confirmation, as the relaunch, Space and visible steps use them.
struct Kinds : ::testing::Test {
    test::Spine s;
};

TEST_F(Kinds, KindCardsCarryKindAppAndExtrasWithoutReplacingTheirOwnKeys) {
    // The extras try to replace title and kind. The card keeps its own values for both and takes
    // over only noMessaging, the key it does not have yet.
    const auto card = helper::kindApproval(
        *s.tools, helper::CallArgs(), "visible", "org.example.post",
        "visible|org.example.post|11|x", "Post sichtbar bedienen", "Zeile eins\nZeile zwei",
        {{"title", "anders"}, {"kind", "anders"}, {"noMessaging", "1"}});
    ASSERT_TRUE(card.approval);
    const std::string nonce = card.approval->at("nonce");
    EXPECT_TRUE(isUpperUuidV4(nonce));
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: Post sichtbar bedienen");
    EXPECT_EQ(*card.approval,
              (std::map<std::string, std::string>{{"nonce", nonce},
                                                  {"title", "Post sichtbar bedienen"},
                                                  {"effect", "modify-external"},
                                                  {"detail", "Zeile eins Zeile zwei"},
                                                  {"once", "0"},
                                                  {"kind", "visible"},
                                                  {"app", "org.example.post"},
                                                  {"noMessaging", "1"}}));
    // The flag follows from the kind: relaunch and space cards carry once as 1, while the visible
    // card above carries 0.
    for (const char *kind : {"relaunch", "space"})
        EXPECT_EQ(helper::kindApproval(*s.tools, helper::CallArgs(), kind, "", "sig", "t", "d")
                      .approval->at("once"),
                  "1")
            << kind;
}

TEST_F(Kinds, ConfirmedApprovalTakesOnlyItsOwnSignature) {
    const auto card = helper::kindApproval(*s.tools, helper::CallArgs(), "space", "b",
                                           "space|b|1|Klick", "t", "d");
    const json args = {{"_confirmed", card.approval->at("nonce")}};
    // Differs from the card's signature only in its last part, so the comparison has to cover the
    // whole text.
    EXPECT_FALSE(
        helper::confirmedApproval(*s.tools, helper::CallArgs::of(args), "space|b|1|Tippen"));
    EXPECT_FALSE(helper::confirmedApproval(*s.tools, helper::CallArgs::of({{"_confirmed", 5}}),
                                           "space|b|1|Klick"));
    json foreign = args;
    foreign["_agent"] = "Zweiter";
    EXPECT_FALSE(
        helper::confirmedApproval(*s.tools, helper::CallArgs::of(foreign), "space|b|1|Klick"));
    // The three refusals above must have left the card in place for this to succeed. It also
    // spends the nonce, which is why the identical call after it fails.
    EXPECT_TRUE(helper::confirmedApproval(*s.tools, helper::CallArgs::of(args), "space|b|1|Klick"));
    EXPECT_FALSE(
        helper::confirmedApproval(*s.tools, helper::CallArgs::of(args), "space|b|1|Klick"));

    // Too old: refused, and left for the next writer to prune.
    const auto old =
        helper::kindApproval(*s.tools, helper::CallArgs(), "relaunch", "b", "r", "t", "d");
    s.sched.runFor(600);
    const std::string oldNonce = old.approval->at("nonce");
    EXPECT_FALSE(
        helper::confirmedApproval(*s.tools, helper::CallArgs::of({{"_confirmed", oldNonce}}), "r"));
    EXPECT_TRUE(s.tools->approvals.contains(oldNonce));
    // Issuing another card clears out the expired one, even though both have the same signature.
    helper::kindApproval(*s.tools, helper::CallArgs(), "relaunch", "b", "r", "t", "d");
    EXPECT_FALSE(s.tools->approvals.contains(oldNonce));
}

TEST_F(Kinds, ACardCheckLooksItsNonceUpInsteadOfWalkingThePendingCards) {
    // The fastest of several batches of checks that carry an unknown nonce, so that a busy
    // machine slows both sides alike and a slow batch does not count.
    const helper::CallArgs call =
        helper::CallArgs::of({{"_confirmed", "00000000-0000-4000-8000-000000000000"}});
    // Each batch runs 200 checks because a single one is too short to time. With no effect given
    // no card is issued, so the checks themselves do not fill the store.
    auto fastestBatch = [&] {
        double best = 1e9;
        for (int round = 0; round < 7; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 200; ++i)
                EXPECT_FALSE(
                    helper::approvalNeeded(*s.tools, call, "sig", "t", std::nullopt, false));
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    // Every signature is different, so no card can stand in for another. How many stay pending is
    // bounded by PendingApprovals::total.
    for (int i = 0; i < 20000; ++i)
        helper::kindApproval(*s.tools, helper::CallArgs(), "space", "b",
                             "space|b|1|" + std::to_string(i), "t", "d");
    const double crowded = fastestBatch();
    s.sched.runFor(600);
    // All cards are expired by now, but they leave the store only when a call prunes it. This
    // check does so, and without it the second timing would not start from an empty store.
    EXPECT_FALSE(helper::approvalNeeded(*s.tools, call, "sig", "t", std::nullopt, false));
    EXPECT_TRUE(s.tools->approvals.empty());
    const double empty = fastestBatch();
    // Five times the empty time plus 2 ms: an empty batch of 1 ms allows the crowded one 7 ms. The
    // fixed part keeps clock noise from deciding when both times are tiny, while a walk over the
    // pending cards would grow with their number.
    EXPECT_LT(crowded, 5 * empty + 0.002) << crowded << " s against " << empty << " s";
}

TEST_F(Kinds, ServerShowsOnlyKindsListedInAnArrayOfStrings) {
    struct Case {
        json cards;
        bool shows;
    };
    // Two strings in braces become a JSON array, whereas "visible" alone stays a plain string and
    // shows nothing. The list with a number in it is refused as a whole although it names the
    // kind, and null stands for a call without _cards.
    const Case cases[] = {
        {{"session", "visible"}, true}, {{"relaunch", "space"}, false}, {"visible", false},
        {{"visible", 1}, false},        {json::array(), false},         {nullptr, false},
    };
    for (const auto &c : cases) {
        json args = json::object();
        if (!c.cards.is_null()) args["_cards"] = c.cards;
        EXPECT_EQ(helper::CallArgs::of(args).shows("visible"), c.shows) << c.cards.dump();
    }
}

} // namespace approval_flow_test
