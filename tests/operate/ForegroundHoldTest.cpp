// The foreground tools ask their target app on the app-message workers, never on the main loop:
// while an app keeps a message waiting, the loop's timers keep their time, the emergency stop
// takes hold at once, other agents' calls are answered, and nothing acts after the stop.

#include "OperateDesk.h"

#include "helper/spine/Control.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarn::test {
namespace foreground_hold_test {

using nlohmann::json;

const std::string kScene = withSlowAndHungApps("");

struct Desk : OperateDesk {
    Desk() : OperateDesk(kScene) {}
    helper::Control &control() { return s.tools->context().control(); }
    // Log entries of the kinds by which a step acts on an app.
    std::vector<json> acts(std::size_t from) const {
        std::vector<json> out;
        const auto log = s.sim->log();
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string kind = log[i].value("kind", "");
            if (kind == "post" || kind == "action" || kind == "write") out.push_back(log[i]);
        }
        return out;
    }
};

json foreground(json a) {
    a["_allowedApps"] = json::array({"*"});
    a["_agent"] = "Ada";
    return a;
}

struct StepCase {
    const char *name;
    const char *tool;
    json args;
    // Whether the step, left alone, ends by acting on the app.
    bool acts;
};

const StepCase kSteps[] = {
    {"click on a hung app", "click", foreground({{"x", 200}, {"y", 615}}), true},
    {"scroll on a hung app", "scroll", foreground({{"x", 200}, {"y", 700}, {"dy", 3}}), true},
    {"key on a hung app", "key", foreground({{"app", "Hängt"}, {"keys", "x"}}), true},
    {"type on a hung app", "type", foreground({{"app", "Hängt"}, {"text", "ab"}}), true},
    {"ui_action on a slow app", "ui_action", foreground({{"app", "Langsam"}, {"title", "Weiter"}}),
     true},
    {"ui_action value on a slow app", "ui_action",
     foreground({{"app", "Langsam"}, {"title", "Notiz"}, {"value", "neu"}}), true},
    {"type on a slow app", "type", foreground({{"app", "Langsam"}, {"text", "abc"}}), true},
};

// A timer ticking every 50 ms through the whole step is never held up by more than 0.1 s, and
// the step, left alone, still acts on the app in the end.
TEST(ForegroundHold, NoMessageOfAForegroundStepHoldsTheMainLoop) {
    for (const auto &c : kSteps) {
        SCOPED_TRACE(c.name);
        Desk d;
        const std::size_t from = d.s.sim->log().size();
        const double t0 = d.s.sched.now();
        auto slot = d.s.start(c.tool, c.args);
        double longest = 0, longestAt = 0;
        std::function<void(double)> tick = [&](double due) {
            const double late = d.s.sched.now() - due;
            if (late > longest) longest = late, longestAt = due - t0;
            if (!slot->has_value())
                d.s.sched.after(0.05, [&, due = d.s.sched.now() + 0.05] { tick(due); });
        };
        d.s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
        ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 600));
        EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s at " << longestAt
                                << " s into the step";
        EXPECT_GT(d.s.sched.now() - t0, 0.5) << "the step did not wait on the app";
        EXPECT_EQ(!d.acts(from).empty(), c.acts) << json((*slot)->content).dump();
    }
}

// Wherever in the step the stop comes (the node's or the hot key), it takes hold within 0.1 s,
// another agent's call is answered meanwhile, and nothing acts on any app after it.
TEST(ForegroundHold, TheStopTakesHoldAtOnceWhereverItComesAndNothingActsAfterIt) {
    for (const auto &c : kSteps) {
        SCOPED_TRACE(c.name);
        double length = 0;
        {
            Desk d;
            const double t0 = d.s.sched.now();
            auto slot = d.s.start(c.tool, c.args);
            ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 600));
            length = d.s.sched.now() - t0;
        }
        for (double share : {0.1, 0.4, 0.7, 0.95}) {
            for (bool hotKey : {false, true}) {
                const double at = length * share;
                SCOPED_TRACE(std::string(hotKey ? "hot key at " : "node stop at ") +
                             std::to_string(at));
                Desk d;
                const double t0 = d.s.sched.now();
                auto slot = d.s.start(c.tool, c.args);
                if (hotKey) {
                    d.s.sched.runFor(at);
                    ASSERT_FALSE(d.s.sim->user(
                        json::array({{{"kind", "key"}, {"keys", "ctrl+alt+cmd+."}}})));
                } else {
                    d.s.sched.after(at, [&] { d.control().control("stop", std::nullopt); });
                }
                ASSERT_TRUE(d.s.sched.runUntil(
                    [&] { return d.control().pauseReason().has_value() || slot->has_value(); },
                    600));
                if (slot->has_value() && !d.control().pauseReason()) continue; // done before
                EXPECT_LE(d.s.sched.now() - t0 - at, 0.1) << "the stop waited for the app";
                const std::size_t stoppedAt = d.s.sim->log().size();
                const bool running = !slot->has_value();
                if (running) {
                    auto other = d.s.start("no_such_tool", {{"_agent", "Zweiter"}});
                    EXPECT_TRUE(d.s.sched.runUntil([&] { return other->has_value(); }, 0.1))
                        << "another agent's call waited";
                }
                ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 600));
                EXPECT_TRUE(d.acts(stoppedAt).empty()) << json(d.acts(stoppedAt)).dump();
                if (running) EXPECT_TRUE((*slot)->isError) << json((*slot)->content).dump();
            }
        }
    }
}

} // namespace foreground_hold_test
} // namespace tarn::test
