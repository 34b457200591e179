/*
 * Drives the helper's tool calls, its pause and stop control, the registry of runs, the hot key
 * and the tool table. Most tests build a test::Spine, replace tool routes with small handlers,
 * make calls and then move virtual time forward through s.sched; delayed and posted work shows its
 * effect only once that scheduler runs. A restart is played by building a second helper::Control
 * on the same halt file. s.changes counts announcements and is compared before and after a step.
 */
#include "SpineFixture.h"
#include "helper/spine/HotKey.h"

#include "core/SessionRules.h"
#include "helper/spine/Events.h"
#include "helper/spine/Presence.h"
#include "helper/spine/VisibleSession.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace tarn;
using helper::Args;
using helper::ToolResult;
using test::Spine;

namespace spine_test {

// A handler that waits `seconds` of (virtual) time and records its start and end.
helper::Tools::Handler waiting(std::vector<std::string> &log, double seconds) {
    // The log is held by reference and written again after the sleep, so it must outlive any
    // scheduler run that can resume the handler.
    return [&log, seconds](helper::Tools &tools,
                           const Args &args) -> boost::asio::awaitable<ToolResult> {
        std::string tag = args.value("tag", "?");
        log.push_back("start " + tag);
        co_await tools.scheduler().sleep(seconds);
        log.push_back("end " + tag);
        co_return ToolResult::text("ok " + tag);
    };
}

helper::Tools::Handler answering(std::string text) {
    // A coroutine lambda reads its captures through the lambda object, so the handler has to stay
    // alive until the coroutine has finished. The text is held by value, which lets callers pass
    // temporaries.
    return [text](helper::Tools &, const Args &) -> boost::asio::awaitable<ToolResult> {
        co_return ToolResult::text(text);
    };
}

TEST(Pipeline, RoutesByNameAndModeAndRefusesUnknownNames) {
    Spine s;
    // The first handler of a route serves the foreground and the second the background. Where the
    // second is empty, as for list_windows, the first answers in both modes.
    s.tools->setRoute("click", {answering("vorn"), answering("hinten")});
    s.tools->setRoute("list_windows", {answering("fenster"), {}});

    // Only the exact spelling "background" picks the second handler; "Background" goes to the
    // first. drag is a known name and gets a sentence of its own in either mode, while names the
    // table does not know, the empty one included, are reported as unknown.
    struct Case {
        std::string tool;
        Args args;
        std::string text;
        bool isError;
    } cases[] = {
        {"click", Args::object(), "vorn", false},
        {"click", {{"_mode", "background"}}, "hinten", false},
        {"click", {{"_mode", "Background"}}, "vorn", false},
        {"list_windows", {{"_mode", "background"}}, "fenster", false},
        {"drag", Args::object(), "Ziehen geht nur mit einem Tarnd, das im Hintergrund bedient.",
         true},
        {"drag",
         {{"_mode", "BACKGROUND"}},
         "Ziehen geht nur mit einem Tarnd, das im Hintergrund bedient.",
         true},
        {"frobnicate", Args::object(), "Unbekanntes Werkzeug: frobnicate", true},
        {"", Args::object(), "Unbekanntes Werkzeug: ", true},
    };
    for (const auto &c : cases) {
        ToolResult r = s.call(c.tool, c.args);
        EXPECT_EQ(r.firstText(), c.text) << c.tool << " " << c.args.dump();
        EXPECT_EQ(r.isError, c.isError) << c.tool;
    }
}

TEST(Pipeline, ArgumentsNestedBeyondTheBoundAreRefusedBeforeAnyCopy) {
    Spine s;
    // Counts entries into the handler, so a refusal can be told from a tool that ran and then
    // failed.
    int reached = 0;
    s.tools->setRoute("click", {[&reached](helper::Tools &,
                                           const Args &args) -> boost::asio::awaitable<ToolResult> {
                                    ++reached;
                                    Args copy = args; // what a tool may do with its arguments
                                    co_return ToolResult::text(copy.is_object() ? "ok" : "?");
                                },
                                {}});
    // Built by moves, so the test itself copies nothing recursively.
    auto nested = [](int levels) {
        // Each turn wraps the value so far in a new object: nested(0) is the number 1, nested(2)
        // is {"a":{"a":1}}.
        Args v = 1;
        for (int i = 0; i < levels; ++i) {
            Args o = Args::object();
            o["a"] = std::move(v);
            v = std::move(o);
        }
        return v;
    };
    // 63 levels are the last to pass and 64 the first to be refused. Copying a JSON value recurses
    // once per level, so a copy made before the check could exhaust the stack at 100000.
    struct Case {
        int levels;
        bool refused;
    } cases[] = {{1, false}, {63, false}, {64, true}, {100000, true}};
    for (const auto &c : cases) {
        reached = 0;
        // The argument map itself is the first level.
        Args args = Args::object();
        // For 64 levels this puts 63 objects under the outer map, one level more than the bound.
        args["a"] = nested(c.levels - 1);
        // Moved and not copied, since a copy here would recurse through all levels before the
        // helper sees them.
        ToolResult r = s.call("click", std::move(args));
        EXPECT_EQ(r.isError, c.refused) << c.levels;
        EXPECT_EQ(reached, c.refused ? 0 : 1) << c.levels;
        if (c.refused) {
            EXPECT_EQ(r.firstText(), "Die Argumente von „click“ sind tiefer als 63 Ebenen "
                                     "verschachtelt — nichts ausgeführt.");
        }
    }
}

TEST(Pipeline, PauseRefusesOnlyActingTools) {
    Spine s;
    s.tools->setRoute("screenshot", {answering("bild"), {}});
    s.tools->setRoute("shell", {answering("lief"), {}});
    s.tools->setRoute("clipboard", {answering("kopiert"), {}});
    // This pause comes from Tarnd and not from an emergency stop, which is why the refusals below
    // name "in Tarnd angehalten" as the reason.
    s.ctx().control().control("pause", std::nullopt);

    EXPECT_EQ(s.call("screenshot").firstText(), "bild");
    // click and automation have no route set in this test, yet they get the pause sentence like
    // the two that do.
    for (const char *tool : {"shell", "clipboard", "click", "automation"}) {
        ToolResult r = s.call(tool);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Pausiert (in Tarnd angehalten). Weiter in Tarnd.") << tool;
    }
    // An unknown name is reported as such even during a pause, so the name is looked up before the
    // pause is considered.
    EXPECT_EQ(s.call("nope").firstText(), "Unbekanntes Werkzeug: nope");

    s.ctx().control().control("resume", std::nullopt);
    EXPECT_EQ(s.call("shell").firstText(), "lief");
}

TEST(Pipeline, OneCallPerAgentAtATimeWhileAgentsInterleave) {
    Spine s;
    std::vector<std::string> log;
    s.tools->setRoute("screenshot", {waiting(log, 5.0), {}});
    double start = s.sched.now();
    // start() only launches a call and hands back a place for its result, so all five calls are
    // waiting before the scheduler first runs.
    auto a1 = s.start("screenshot", {{"_agent", "A"}, {"tag", "a1"}});
    auto a2 = s.start("screenshot", {{"_agent", "A"}, {"tag", "a2"}});
    auto b1 = s.start("screenshot", {{"_agent", "B"}, {"tag", "b1"}});
    auto n1 = s.start("screenshot", {{"tag", "n1"}});
    auto n2 = s.start("screenshot", {{"_agent", 7}, {"tag", "n2"}}); // not a string: no agent
    s.sched.runUntilIdle();
    for (auto *r : {&a1, &a2, &b1, &n1, &n2})
        ASSERT_TRUE((*r)->has_value());
    auto at = [&](const std::string &entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    // Five calls log a start and an end each. at() returns the log's size for a missing entry,
    // which would pass as the later side of a comparison, so the count is checked first.
    ASSERT_EQ(log.size(), 10u);
    // Same agent: strictly one after the other, in arrival order.
    EXPECT_LT(at("end a1"), at("start a2"));
    EXPECT_LT(at("end n1"), at("start n2")); // no agent and a non-string agent share a turn
    // Different agents overlap.
    EXPECT_LT(at("start b1"), at("end a1"));
    EXPECT_LT(at("start n1"), at("end a1"));
    // A's two calls take 5 + 5 s in turn, and so do the two without an agent. Both pairs and B's
    // single call overlap, which makes 10 s in all and not 25.
    EXPECT_DOUBLE_EQ(s.sched.now() - start, 10.0);
}

TEST(Pipeline, LateConfirmationOfAnEndedRunIsRefusedWithoutCreatingIt) {
    Spine s;
    s.tools->setRoute("click", {answering("geklickt"), {}});
    s.tools->setRoute("scroll", {answering("gescrollt"), {}});

    // The confirmation is an empty string and still counts as one: the key being there decides,
    // not its text.
    ToolResult late = s.call("click", {{"_run", "r1"}, {"_confirmed", ""}});
    EXPECT_TRUE(late.isError);
    EXPECT_EQ(late.firstText(), core::SessionPolicy::lateConfirmText);
    // The refusal must not book the run, or the next late confirmation would find it and go
    // through.
    EXPECT_FALSE(s.ctx().sessions().exists("r1"));

    // A confirmed scroll is not a card repeat; an unconfirmed click books the run.
    EXPECT_EQ(s.call("scroll", {{"_run", "r1"}, {"_confirmed", 12}}).firstText(), "gescrollt");
    EXPECT_TRUE(s.ctx().sessions().exists("r1"));
    EXPECT_EQ(s.call("click", {{"_run", "r2"}}).firstText(), "geklickt");
    EXPECT_TRUE(s.ctx().sessions().exists("r2"));
    // Now r1 exists, so its confirmed click goes through.
    EXPECT_EQ(s.call("click", {{"_run", "r1"}, {"_confirmed", "n1"}}).firstText(), "geklickt");
    // A number or an empty string is no run.
    s.call("click", {{"_run", 5}});
    s.call("click", {{"_run", ""}});
    // The two runs are r1, booked by the scroll, and r2, booked by the unconfirmed click.
    EXPECT_EQ(s.ctx().sessions().count(), 2u);
}

TEST(Pipeline, UnattendedMarkFollowsModeAndRun) {
    Spine s;
    s.tools->setRoute("click", {answering("x"), answering("y")});
    s.tools->setRoute("locate", {answering("z"), {}});
    auto &presence = s.tools->context().presence();
    // The number 3 is no run, so this is a background call without one, and that sets the mark.
    s.call("click", {{"_mode", "background"}, {"_run", 3}});
    EXPECT_TRUE(presence.unattended);
    s.call("locate", {{"_mode", "foreground"}});
    EXPECT_TRUE(presence.unattended); // looking tools leave it
    // A background call on a proper run clears the mark; the same call without a run sets it
    // again, and a click without a mode clears it too.
    s.call("click", {{"_mode", "background"}, {"_run", "r"}});
    EXPECT_FALSE(presence.unattended);
    s.call("click", {{"_mode", "background"}});
    EXPECT_TRUE(presence.unattended);
    s.call("click", Args::object());
    EXPECT_FALSE(presence.unattended);
}

TEST(Pipeline, PermissionPromptOnceWhenAPermissionIsMissing) {
    Spine s(R"({"helper": {"trusted": false, "screenRecording": true}})");
    // With trusted false, installed_apps still works and raises no prompt, while list_windows
    // does. The prompt therefore depends on the tool as well as on the missing permission.
    EXPECT_FALSE(s.call("installed_apps").isError);
    EXPECT_FALSE(s.tools->permissionsAsked);
    s.call("list_windows");
    EXPECT_TRUE(s.tools->permissionsAsked);

    // With both permissions granted, the same call must leave the flag alone.
    Spine granted(R"({"helper": {"trusted": true, "screenRecording": true}})");
    granted.call("list_windows");
    EXPECT_FALSE(granted.tools->permissionsAsked);
}

TEST(Pipeline, AToolThatThrowsStillAnswersOnceAndFreesTheTurn) {
    Spine s;
    s.tools->setRoute("read_ui",
                      {[](helper::Tools &, const Args &) -> boost::asio::awaitable<ToolResult> {
                           // The co_return below is never reached, but it makes this lambda a
                           // coroutine. Without it the exception would leave the plain call and
                           // not the awaited one.
                           throw std::runtime_error("kaputt");
                           co_return ToolResult::text("-");
                       },
                       {}});
    s.tools->setRoute("locate", {answering("weiter"), {}});
    ToolResult r = s.call("read_ui", {{"_agent", "A"}, {"_run", "r"}});
    EXPECT_TRUE(r.isError);
    // The same agent calls again, so a turn still held by the failed call would keep this one from
    // answering.
    EXPECT_EQ(s.call("locate", {{"_agent", "A"}}).firstText(), "weiter");
    EXPECT_EQ(s.ctx().sessions().find("r")->holds.busy(), 0);
}

// A tool that never waits; counts its calls and throws when asked to.
int immediateCalls = 0;
ToolResult immediateTool(helper::Tools &, const Args &args) {
    // Counted before the throw, so a call that fails inside the tool still shows as one that
    // reached it.
    ++immediateCalls;
    if (args.value("boom", false)) throw std::runtime_error("kaputt");
    return ToolResult::text("sofort");
}

// callAtOnce either gives the whole answer without a coroutine or returns nothing and leaves no
// trace, so the caller can fall back on the ordinary call. Every case with an expected text is
// repeated through that ordinary call and must give the same answer and error flag.
TEST(Pipeline, ACallAnsweredAtOnceAnswersAsTheCoroutineOrStepsAsideUntouched) {
    using Setup = std::function<void(Spine &)>;
    const Setup immediate = [](Spine &s) {
        s.tools->table().add({.name = "now", .immediate = immediateTool});
    };
    // A pause refuses acting tools only, so the entry must be marked as acting for this case to be
    // refused.
    const Setup actingPaused = [](Spine &s) {
        s.tools->table().add({.name = "now", .acting = true, .immediate = immediateTool});
        s.ctx().control().control("pause", std::nullopt);
    };
    // The late-confirmation rule applies to confirmable tools, hence the flag.
    const Setup confirmable = [](Spine &s) {
        s.tools->table().add({.name = "now", .confirmable = true, .immediate = immediateTool});
    };
    // A route set afterwards replaces what the table entry would do. Using the immediate function
    // would then give the old answer, "sofort", in place of "neu".
    const Setup rerouted = [](Spine &s) {
        s.tools->table().add({.name = "now", .immediate = immediateTool});
        s.tools->setRoute("now", {answering("neu"), {}});
    };
    const Setup turnHeld = [](Spine &s) {
        // Static because the sleeping handler keeps a reference to the log after this setup has
        // returned.
        static std::vector<std::string> log;
        s.tools->table().add({.name = "now", .immediate = immediateTool});
        s.tools->setRoute("wait", {waiting(log, 5.0), {}});
        s.start("wait", {{"_agent", "A"}});
        s.sched.runFor(1.0); // the wait holds A's turn
    };
    Args deep = Args::object();
    // 70 wraps around an empty object make 71 levels, which is over the bound of 63 but still
    // shallow enough for the table to copy.
    for (int i = 0; i < 70; ++i)
        deep = Args{{"a", std::move(deep)}};
    struct Case {
        const char *what;
        Setup setup;
        std::string tool;
        Args args;
        std::optional<std::string> text; // none: steps aside
    } cases[] = {
        {"plain", immediate, "now", {{"_agent", "A"}}, "sofort"},
        {"background", immediate, "now", {{"_mode", "background"}}, "sofort"},
        {"on a run", immediate, "now", {{"_run", "r"}}, "sofort"},
        {"throws", immediate, "now", {{"_agent", "A"}, {"_run", "r"}, {"boom", true}},
         "Interner Fehler bei „now“ — der Schritt wurde nicht ausgeführt."},
        {"too deep", immediate, "now", deep,
         "Die Argumente von „now“ sind tiefer als 63 Ebenen verschachtelt — nichts ausgeführt."},
        {"paused", actingPaused, "now", Args::object(),
         "Pausiert (in Tarnd angehalten). Weiter in Tarnd."},
        {"late confirmation", confirmable, "now", {{"_run", "weg"}, {"_confirmed", "n1"}},
         std::string(core::SessionPolicy::lateConfirmText)},
        {"other agent's turn held", turnHeld, "now", {{"_agent", "B"}}, "sofort"},
        {"own turn held", turnHeld, "now", {{"_agent", "A"}}, std::nullopt},
        {"a look to register", immediate, "now", {{"_agentAvatar", "x"}}, std::nullopt},
        {"not immediate", immediate, "click", Args::object(), std::nullopt},
        {"unknown", immediate, "nope", Args::object(), std::nullopt},
        {"routes replaced", rerouted, "now", Args::object(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Spine s;
        c.setup(s);
        immediateCalls = 0;
        // Taken after the setup, which makes calls of its own in one case, so the comparison
        // covers callAtOnce alone.
        const auto runs = s.ctx().sessions().count();
        auto r = s.tools->callAtOnce(c.tool, c.args);
        if (!c.text) {
            // Nothing done: no tool reached, no run booked; the coroutine serves it in full.
            EXPECT_FALSE(r);
            EXPECT_EQ(immediateCalls, 0);
            EXPECT_EQ(s.ctx().sessions().count(), runs);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->firstText(), *c.text);
        // The turn and the run's booking are given back: the agent's next call goes at once.
        if (auto run = s.ctx().sessions().find("r")) EXPECT_EQ(run->holds.busy(), 0);
        // If the turn were still held, this call would step aside just as the "own turn held" case
        // does.
        EXPECT_TRUE(s.tools->callAtOnce("list_windows",
                                        {{"_agent", c.args.value("_agent", std::string())}}));

        // The coroutine gives the very same answer from the same start.
        Spine twin;
        // A separate spine with the same setup keeps the first call's effects, such as a run it
        // booked, out of the comparison.
        c.setup(twin);
        ToolResult viaCall = twin.call(c.tool, c.args);
        EXPECT_EQ(viaCall.firstText(), r->firstText());
        EXPECT_EQ(viaCall.isError, r->isError);
    }
    // A call stepped aside still gets its answer from the coroutine, with the new route.
    Spine s;
    rerouted(s);
    EXPECT_EQ(s.call("now").firstText(), "neu");
}

TEST(Pipeline, TheWindowListAtOnceIsTheCoroutinesToTheByte) {
    Spine s;
    auto atOnce = s.tools->callAtOnce("list_windows", {{"_agent", "A"}});
    ASSERT_TRUE(atOnce);
    ToolResult viaCall = s.call("list_windows", {{"_agent", "A"}});
    EXPECT_EQ(atOnce->firstText(), viaCall.firstText());
    EXPECT_EQ(atOnce->firstTextJson, viaCall.firstTextJson);
    // Guards against two empty or failed answers passing as equal.
    EXPECT_NE(atOnce->firstText().find("\"apps\""), std::string::npos);
}

// --- Control ---

TEST(Control, LeaseBelongsToOneAgentFor20Seconds) {
    Spine s;
    auto &c = s.ctx().control();
    // acquire() returns nothing when the lease is granted and the refusal text otherwise.
    EXPECT_EQ(c.acquire("A"), std::nullopt);
    s.sched.runFor(10);
    EXPECT_EQ(c.acquire("B"), "A bedient gerade den Rechner — versuch es gleich noch einmal.");
    s.sched.runFor(9);
    c.acted("A", std::nullopt); // 19 s after the acquire: extends to 20 s from now
    // The lease renewed at 19 s lasts until 39 s. This stops at 38.5 s, where B is still refused;
    // the next 0.6 s lead to 39.1 s, where B gets it.
    s.sched.runFor(19.5);
    EXPECT_TRUE(c.acquire("B").has_value());
    s.sched.runFor(0.6);
    EXPECT_EQ(c.acquire("B"), std::nullopt);
}

TEST(Control, ActivityAppearsWithAStepAndTheRecheckAnnouncesItsEnd) {
    Spine s(R"({"apps": [{"pid": 101, "name": "TextEdit", "bundleId": "com.apple.TextEdit"}]})");
    auto &c = s.ctx().control();
    EXPECT_FALSE(c.activity());
    auto app = s.ctx().desktop().workspace->application(101);
    ASSERT_TRUE(app);
    // Compared as a difference, because building the spine may already have announced something.
    int before = s.changes;
    c.acted("A", app);
    EXPECT_EQ(s.changes, before + 1);
    auto act = c.activity();
    ASSERT_TRUE(act);
    EXPECT_EQ((*act)["agent"], "A");
    EXPECT_EQ((*act)["app"], "TextEdit");
    // At 20.5 s the activity has run out by the clock alone, while the announcement waits for the
    // timer. Whoever relies on announcements learns of the end up to a second late.
    s.sched.runFor(20.5);
    EXPECT_FALSE(c.activity());
    EXPECT_EQ(s.changes, before + 1); // the re-check comes at 21 s
    s.sched.runFor(1);
    EXPECT_EQ(s.changes, before + 2);
}

TEST(Control, PauseStopResumeAndTheHaltFile) {
    Spine s;
    auto &c = s.ctx().control();
    c.control("pause", std::nullopt);
    EXPECT_EQ(c.pauseReason(), "in Tarnd angehalten");
    // A pause leaves no halt file; a stop writes one, and that is what carries it over a restart.
    EXPECT_FALSE(std::filesystem::exists(s.haltPath()));
    c.control("stop", std::nullopt);
    EXPECT_EQ(c.pauseReason(), "Not-Aus");
    EXPECT_TRUE(std::filesystem::exists(s.haltPath()));
    EXPECT_EQ(c.acquire("A"), "Pausiert (Not-Aus). Weiter in Tarnd.");
    int changes = s.changes;
    c.control("stop", std::nullopt); // again: written and announced again
    EXPECT_EQ(s.changes, changes + 1);

    // A fresh helper on the same halt file starts stopped.
    helper::Control restarted(s.tools->context(), s.sched, core::HaltStore(s.haltPath()));
    // The second Control has received no stop command itself, so the reason it reports can only
    // come from the halt file.
    restarted.start();
    EXPECT_EQ(restarted.pauseReason(), "Not-Aus");

    c.control("resume", std::nullopt);
    EXPECT_EQ(c.pauseReason(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(s.haltPath()));
    // An unknown command must not change the state, so the helper keeps running.
    c.control("nonsense", std::nullopt);
    EXPECT_EQ(c.pauseReason(), std::nullopt);
}

TEST(Control, AStopThatCannotBeWrittenIsRetriedUntilItIs) {
    Spine s;
    namespace fs = std::filesystem;
    auto &c = s.ctx().control();
    // "Tarn Helper" is a plain file: the halt file's folder cannot be made.
    const fs::path folder = fs::path(s.haltPath()).parent_path();
    // Only the parent is created, which leaves the name of the folder itself free for the plain
    // file.
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "kein Ordner";

    ::testing::internal::CaptureStderr();
    c.control("stop", std::nullopt);
    s.sched.runFor(7.5); // tried again after 1, 3 and 7 s
    std::string log = ::testing::internal::GetCapturedStderr();
    // The stop holds in memory from the start, whether or not it could be written.
    EXPECT_EQ(c.pauseReason(), "Not-Aus");
    std::size_t failures = 0;
    for (std::size_t at = log.find("Not-Aus nicht gespeichert"); at != std::string::npos;
         at = log.find("Not-Aus nicht gespeichert", at + 1))
        ++failures;
    // One failure at once and three from the retries at 1, 3 and 7 s.
    EXPECT_EQ(failures, 4u) << log;

    // Once the place is writable again, the next attempt keeps the stop.
    fs::remove(folder);
    // The waits so far were 1, 2 and 4 s. Doubled again, the next attempt falls 8 s after the one
    // at 7 s, so at 15 s, and this runs to 15.5 s.
    s.sched.runFor(8.0);
    EXPECT_EQ(core::HaltStore(s.haltPath()).load(), "Not-Aus");
    helper::Control restarted(s.tools->context(), s.sched, core::HaltStore(s.haltPath()));
    restarted.start();
    EXPECT_EQ(restarted.pauseReason(), "Not-Aus");

    // A resume ends the attempts: a later writable place gets no stop.
    c.control("resume", std::nullopt);
    // By now the folder exists with the halt file in it, so it is removed with its contents before
    // a plain file takes its place and saving fails again.
    fs::remove_all(folder);
    std::ofstream(folder) << "kein Ordner";
    c.control("stop", std::nullopt);
    c.control("resume", std::nullopt);
    fs::remove(folder);
    // Far longer than the waits between attempts seen above, so a retry that outlived the resume
    // would have written the file by now.
    s.sched.runFor(120.0);
    EXPECT_FALSE(fs::exists(s.haltPath()));
}

// A halt file that cannot be read counts as a stop. Otherwise a save cut short, or something
// foreign at that path, would let a stopped helper start running again.
TEST(Control, SomethingAtTheHaltPathThatIsNoHaltKeepsTheHelperStopped) {
    namespace fs = std::filesystem;
    struct Case {
        std::string name;
        std::function<void(const std::string &)> make;
    };
    auto text = [](std::string bytes) {
        // The bytes are captured by value because the returned function runs long after text() has
        // ended.
        return [bytes](const std::string &p) { std::ofstream(p, std::ios::binary) << bytes; };
    };
    // The oversized file is well-formed JSON with the right reason, so its length of more than
    // 100000 bytes is all that sets it apart. /dev/zero never ends, so it cannot be read to its
    // end at all.
    const Case cases[] = {
        {"abgeschnitten", text(R"({"reason":"Not-)")},
        {"leer", text("")},
        {"Liste", text(R"(["Not-Aus"])")},
        {"Zahl", text(R"({"reason":42})")},
        {"zu gross", text(R"({"reason":"Not-Aus","x":")" + std::string(100000, 'x') + "\"}")},
        {"Ordner", [](const std::string &p) { fs::create_directory(p); }},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"Link auf /dev/zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto &c : cases) {
        Spine s;
        fs::create_directories(fs::path(s.haltPath()).parent_path());
        c.make(s.haltPath());
        helper::Control restarted(s.tools->context(), s.sched, core::HaltStore(s.haltPath()));
        ::testing::internal::CaptureStderr();
        restarted.start(); // returns: nothing blocks on a FIFO or a device
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(restarted.pauseReason(), "Not-Aus") << c.name;
        EXPECT_NE(log.find("not-aus: Haltedatei " + s.haltPath() + " nicht lesbar"),
                  std::string::npos)
            << c.name << ": " << log;
        // The node's resume lifts it and takes the thing away, so the next start runs.
        restarted.control("resume", std::nullopt);
        EXPECT_EQ(restarted.pauseReason(), std::nullopt) << c.name;
        // symlink_status looks at the link itself. Plain exists() would follow it to /dev/zero and
        // report on the device, not on what lies at the halt path.
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.haltPath()))) << c.name;
        helper::Control again(s.tools->context(), s.sched, core::HaltStore(s.haltPath()));
        again.start();
        EXPECT_EQ(again.pauseReason(), std::nullopt) << c.name;
    }
}

TEST(Control, StartRemovesTemporariesOfAnInterruptedSave) {
    namespace fs = std::filesystem;
    Spine s;
    const fs::path folder = fs::path(s.haltPath()).parent_path();
    fs::create_directories(folder);
    // Has the halt file's full name and a suffix of six characters. The others have a different
    // base name or a shorter suffix and must survive the clean-up.
    const std::string mine = s.haltPath() + ".a1B2c3";
    const std::string others[] = {(folder / "halt-andere.json.a1B2c3").string(),
                                  s.haltPath() + ".kurz", s.haltPath() + ".bak"};
    std::ofstream(mine) << R"({"reason":"Not-)";
    for (const auto &o : others)
        std::ofstream(o) << "x";
    helper::Control restarted(s.tools->context(), s.sched, core::HaltStore(s.haltPath()));
    restarted.start();
    EXPECT_FALSE(fs::exists(mine));
    for (const auto &o : others)
        EXPECT_TRUE(fs::exists(o)) << o;
    // The temporary holds a cut-off halt text. The same text at the halt path itself would stop
    // the helper, but here it must not.
    EXPECT_EQ(restarted.pauseReason(), std::nullopt);
}

TEST(Control, InputWatchIgnoresOwnEventsAndStopsOnTheEmergencyCombination) {
    Spine s;
    auto &c = s.ctx().control();
    c.start();
    using platform::Event;
    using platform::EventType;

    // The helper's own input carries its marker in the user data field. Without that check the
    // helper would take its own clicks for the user's.
    Event own = Event::mouse(helper::Events::source(s.ctx()), EventType::LeftMouseDown, {10, 10});
    own.setField(platform::evfield::EventSourceUserData, helper::helperEventMarker);
    c.observe(own, false);
    // A negative time means that no user input has been seen yet.
    EXPECT_LT(c.lastUserInput, 0);

    Event move = Event::mouse(nullptr, EventType::MouseMoved, {10, 10});
    s.sched.runFor(1);
    c.observe(move, false);
    EXPECT_DOUBLE_EQ(c.lastUserInput, s.sched.now());
    EXPECT_LT(c.lastUserAction, 0); // a move is input but no action

    // Modifier changes count only when the device-independent state changes.
    Event shift = Event::flagsChanged(nullptr, platform::evflag::Shift | 0x2);
    s.sched.runFor(1);
    c.observe(shift, false);
    double t = c.lastUserAction;
    EXPECT_DOUBLE_EQ(t, s.sched.now());
    s.sched.runFor(1);
    // Shift is still held and only the low bits differ, 0x4 in place of 0x2, so this is input but
    // no new action.
    c.observe(Event::flagsChanged(nullptr, platform::evflag::Shift | 0x4), false);
    EXPECT_DOUBLE_EQ(c.lastUserAction, t);

    // Shift is held on top of Control, Option and Command, and the combination still stops the
    // helper.
    Event stop = Event::key(nullptr, 47, true);
    stop.flags = platform::evflag::Control | platform::evflag::Option | platform::evflag::Command |
                 platform::evflag::Shift;
    int changes = s.changes;
    // The scheduler does not run before the checks, so the stop, the halt file and the
    // announcement must all happen inside observe().
    c.observe(stop, false);
    EXPECT_EQ(c.pauseReason(), "Not-Aus");
    EXPECT_TRUE(std::filesystem::exists(s.haltPath()));
    EXPECT_EQ(s.changes, changes + 1);
    c.observe(stop, false); // already stopped: nothing more
    EXPECT_EQ(s.changes, changes + 1);
}

TEST(Control, UsersHotKeyThroughTheDesktopStopsTheHelper) {
    Spine s;
    auto &c = s.ctx().control();
    c.start();
    // registered() is asked only after the scheduler has had a chance to run what start() left to
    // it.
    s.sched.runUntilIdle(1);
    EXPECT_TRUE(s.tools->context().hotKey().registered());
    // Plays the key press as the user's through the simulated desktop, so the whole way from key
    // to stop is tested. The call returns an error text, or nothing when it worked.
    auto err = s.sim->user(nlohmann::json::array({{{"kind", "key"}, {"keys", "ctrl+alt+cmd+."}}}));
    ASSERT_FALSE(err.has_value()) << *err;
    s.sched.runUntilIdle(1);
    EXPECT_EQ(c.pauseReason(), "Not-Aus");
}

TEST(Control, StopFromTheTapThreadPersistsBeforeTheMainThreadLearnsOfIt) {
    Spine s;
    auto &c = s.ctx().control();
    // Joined before anything is checked, so the reason and the file below exist without any help
    // from the main scheduler. The announcement is left to it and arrives with the next run.
    std::thread tap([&] { c.emergencyStopFromTap(); });
    tap.join();
    EXPECT_EQ(c.pauseReason(), "Not-Aus");
    EXPECT_TRUE(std::filesystem::exists(s.haltPath()));
    int changes = s.changes;
    s.sched.runUntilIdle(1);
    EXPECT_EQ(s.changes, changes + 1);
    // A second stop from the tap announces nothing, unlike a repeated control("stop"), which is
    // written and announced again.
    std::thread again([&] { c.emergencyStopFromTap(); });
    again.join();
    s.sched.runUntilIdle(1);
    EXPECT_EQ(s.changes, changes + 1);
}

// --- Runs ---

TEST(Sessions, IdleRunsArePurgedWhileBusyAndHeldOnesStay) {
    Spine s;
    auto &reg = s.ctx().sessions();
    reg.run("busy")->holds.startCall();
    reg.run("idle");
    // Holding a run for a card also creates the run, but an empty name creates none.
    reg.holdForCard("card");
    reg.holdForCard("");
    EXPECT_FALSE(reg.exists(""));
    // 61 s are enough for an idle run to be dropped, so "busy" and "card" survive by their holds
    // and not by their age.
    s.sched.runFor(61);
    reg.purge();
    EXPECT_TRUE(reg.exists("busy"));
    EXPECT_FALSE(reg.exists("idle"));
    EXPECT_TRUE(reg.exists("card"));
    reg.callEnded("busy");
    reg.callEnded("busy"); // more often than started: stays at 0
    EXPECT_EQ(reg.find("busy")->holds.busy(), 0);
    // purge() is not called after this; the registry's own timer has to remove both runs. The
    // card's hold does not last for ever either.
    s.sched.runFor(600);
    EXPECT_FALSE(reg.exists("busy"));
    EXPECT_FALSE(reg.exists("card"));
}

// An idle helper with no runs keeps no timer of its own: the purge stops with the last run and
// starts again with the next one.
TEST(Sessions, ThePurgeTimerRunsOnlyWhileRunsExist) {
    Spine s;
    auto &reg = s.ctx().sessions();
    // runUntilIdle returns true when nothing is left to wait for and false when a timer is still
    // pending at the limit, which makes it a probe for leftover timers.
    ASSERT_TRUE(s.sched.runUntilIdle(3600)); // nothing else repeats in this spine
    reg.run("r");
    // The purge at 70 s drops the run idle since 0 s and leaves no timer behind.
    EXPECT_FALSE(s.sched.runUntilIdle(65));
    EXPECT_TRUE(reg.exists("r"));
    const double before = s.sched.now();
    EXPECT_TRUE(s.sched.runUntilIdle(3600));
    EXPECT_FALSE(reg.exists("r"));
    // The purge due at 70 s comes 5 s after the 65 s already run. A timer that kept repeating
    // would have carried the clock on towards 3600 s.
    EXPECT_LE(s.sched.now() - before, 10.0);

    // The next run is purged by a timer of its own again.
    reg.run("again");
    s.sched.runFor(71);
    EXPECT_FALSE(reg.exists("again"));
    EXPECT_TRUE(s.sched.runUntilIdle(3600));

    // Ending the last run stops the timer at once; ending one of two does not.
    reg.run("a");
    reg.run("b");
    reg.end("a");
    // Run b still exists, so its purge timer must still be pending.
    EXPECT_FALSE(s.sched.runUntilIdle(5));
    reg.end("b");
    const double ended = s.sched.now();
    EXPECT_TRUE(s.sched.runUntilIdle(3600));
    // A timer left behind would have moved the clock on to its next purge before the scheduler
    // went idle.
    EXPECT_LT(s.sched.now() - ended, 1.0);
}

TEST(Sessions, ReleasingACardFreesOnlyTheOlderOne) {
    Spine s;
    auto &reg = s.ctx().sessions();
    // Two cards hold the same run, 5 s apart, and one release must take away one hold and not
    // both.
    reg.holdForCard("r");
    s.sched.runFor(5);
    reg.holdForCard("r");
    reg.releaseCard("r");
    // Long past the age at which an idle run goes, so only the remaining hold can explain that r
    // still exists.
    s.sched.runFor(200);
    reg.purge();
    EXPECT_TRUE(reg.exists("r")); // the second card still holds it
    reg.releaseCard("unknown");
    EXPECT_FALSE(reg.exists("unknown"));
}

TEST(Sessions, EndRemovesTheRunAndAControlMessageEndsItToo) {
    Spine s;
    auto &reg = s.ctx().sessions();
    reg.run("a");
    reg.run("b");
    s.ctx().control().control("end", std::string("a"));
    // The end message takes effect in the scheduler, so it has to run before the registry is
    // checked.
    s.sched.runUntilIdle(1);
    EXPECT_FALSE(reg.exists("a"));
    s.ctx().control().control("end", std::string(""));
    EXPECT_TRUE(reg.exists("b"));
    // "wait" holds the run as for a card and shows the cursor waiting; "go" takes both back. The
    // counts of held cards, 1 and then 0, show that the two messages pair up.
    s.ctx().control().control("wait", std::string("b"));
    s.sched.runUntilIdle(1);
    EXPECT_TRUE(s.tools->context().cursor().waiting());
    EXPECT_EQ(reg.find("b")->holds.held(s.sched.now()), 1);
    s.ctx().control().control("go", std::string("b"));
    s.sched.runUntilIdle(1);
    EXPECT_FALSE(s.tools->context().cursor().waiting());
    EXPECT_EQ(reg.find("b")->holds.held(s.sched.now()), 0);
}

// --- Hot key ---

TEST(HotKey, AFailedRegistrationLeavesNothingBehindAndTheMonitorStillStops) {
    // The simulated desktop answers the registration with this status, and the log line below must
    // quote it.
    Spine s(R"({"helper": {"hotKeyStatus": -9878}})");
    auto &c = s.ctx().control();
    testing::internal::CaptureStderr();
    c.start();
    s.sched.runUntilIdle(1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.tools->context().hotKey().registered());
    EXPECT_NE(log.find("not-aus: Kürzel ⌃⌥⌘. nicht registriert (-9878) — Not-Aus läuft über den "
                       "Ereignis-Monitor"),
              std::string::npos)
        << log;
    // The same key press as in the hot key test now has to arrive through the event monitor,
    // because no hot key is registered.
    auto err = s.sim->user(nlohmann::json::array({{{"kind", "key"}, {"keys", "ctrl+alt+cmd+."}}}));
    ASSERT_FALSE(err.has_value()) << *err;
    s.sched.runUntilIdle(1);
    EXPECT_EQ(c.pauseReason(), "Not-Aus");
}

TEST(HotKey, ASecondRegistrationReplacesTheFirst) {
    Spine s;
    int first = 0, second = 0;
    // Both callbacks count their calls, so the single key press shows which of them is still
    // attached. Two live registrations would raise both counters.
    EXPECT_TRUE(s.tools->context().hotKey().registerKey([&] { ++first; }));
    EXPECT_TRUE(s.tools->context().hotKey().registerKey([&] { ++second; }));
    auto err = s.sim->user(nlohmann::json::array({{{"kind", "key"}, {"keys", "ctrl+alt+cmd+."}}}));
    ASSERT_FALSE(err.has_value()) << *err;
    s.sched.runUntilIdle(1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(Control, ScrollsBookUseAtMostTwiceASecondAndOnlyOverAWindow) {
    Spine s(
        R"({"apps": [{"pid": 40, "name": "Vorschau", "windows": [{"id": 401, "frame": [0, 0, 400, 400]}]}]})");
    auto &c = s.ctx().control();
    using platform::Event;
    // The location is set by hand because it decides which window the scroll falls on; the window
    // here covers 0 to 400 both ways.
    auto scrollAt = [](platform::Point p) {
        Event e = Event::scroll(nullptr, 1, 0);
        e.location = p;
        return e;
    };
    s.sched.runFor(1);
    c.observe(scrollAt({900, 900}), false); // no window there: nothing booked, window stays open
    EXPECT_FALSE(c.usage.lastUse(40));
    c.observe(scrollAt({50, 50}), false);
    double booked = s.sched.now();
    EXPECT_EQ(c.usage.lastUse(40), booked);
    s.sched.runFor(0.5);
    c.observe(scrollAt({50, 50}), false); // exactly 0.5 s later: not yet
    EXPECT_EQ(c.usage.lastUse(40), booked);
    // Now 0.6 s after the booking. The interval counts from the last booked scroll, so the one
    // passed over 0.1 s ago has not started it anew.
    s.sched.runFor(0.1);
    c.observe(scrollAt({50, 50}), false);
    EXPECT_EQ(c.usage.lastUse(40), s.sched.now());
}

TEST(ToolTable, TheHelloListsToolsByTheirPlaceWhoeverRegisteredFirst) {
    helper::ToolTable table;
    // The rows are out of order on purpose. Placed tools must come out by rising place, with gaps
    // such as 7 to 11 allowed, and the unplaced ones last in the order they were added. "hidden"
    // has a place but is not announced, so it is missing.
    struct Case {
        const char *name;
        int place;
        bool announced;
    } cases[] = {{"extra", helper::ToolEntry::unplaced, true},
                 {"clipboard", 12, true},
                 {"type", 6, true},
                 {"click", 5, true},
                 {"screenshot", 1, true},
                 {"key", 7, true},
                 {"hidden", 2, false},
                 {"open_app", 11, true},
                 {"later", helper::ToolEntry::unplaced, true}};
    for (const auto &c : cases)
        table.add({.name = c.name, .announced = c.announced, .helloPlace = c.place});
    EXPECT_EQ(table.announced(),
              (std::vector<std::string>{"screenshot", "click", "type", "key", "open_app",
                                        "clipboard", "extra", "later"}));
    // A second entry under a name takes the first one's row and its own place.
    table.add({.name = "extra", .helloPlace = 3});
    // Place 3 falls between screenshot at 1 and click at 5, so "extra" moves from behind the
    // placed tools to the second position.
    EXPECT_EQ(table.announced().at(1), "extra");
}

} // namespace spine_test
