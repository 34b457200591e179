// The helper's end while a call is still under way, the way main runs it: the connection, the
// end and the teardown in main's order, on virtual time. Each way out comes during each kind of
// wait a step makes; the call gets its one answer, the process ends with its status, the desktop
// is the user's again, and the step's frame ends while everything it uses lives (the sanitizer
// builds fail on anything else).

#include "helper/app/Shutdown.h"
#include "helper/app/Wiring.h"

#include "SpineFixture.h"
#include "helper/presence/ForegroundWatch.h"
#include "helper/presence/Presence.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace end_during_step_test {

using namespace tarn;
using nlohmann::json;

// The user types in Editor (302). Behind it: Notizen (301) answers each message 150 ms late and
// has a button and a greyed menu command that works only in front; Träge (32) reads ⌘V only 2 s
// after the keys, so a paste holds it in front; Kalender (400) lies only on another Space.
const char *const kScene = R"JSON({
  "helper": {"remoteTokenLookup": false},
  "layout": "com.apple.keylayout.German",
  "pasteboard": [{"public.utf8-plain-text": "Einkaufsliste"}],
  "apps": [
    {"pid": 302, "name": "Editor", "bundleId": "de.test.editor", "path": "/Applications/Editor.app",
     "active": true,
     "windows": [{"id": 3200, "frame": [0, 40, 600, 400], "ax": {"title": "Brief", "children": [
       {"id": "user.field", "role": "AXTextArea", "value": "", "focused": true,
        "frame": [10, 60, 400, 300]},
       {"id": "user.button", "role": "AXButton", "title": "Fertig", "actions": ["AXPress"],
        "frame": [450, 60, 100, 30]}]}}]},
    {"pid": 301, "name": "Notizen", "bundleId": "de.test.notes", "path": "/Applications/Notizen.app",
     "behaviour": {"latencyMs": 150},
     "windows": [{"id": 3100, "frame": [650, 40, 600, 400], "ax": {"title": "Notiz", "children": [
       {"id": "log", "role": "AXStaticText", "value": ""},
       {"id": "los", "role": "AXButton", "title": "Los", "actions": ["AXPress"],
        "frame": [660, 60, 100, 30], "onPress": {"set": {"log": {"value": "los"}}}}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [
       {"role": "AXMenu", "children": [
         {"id": "m.new", "role": "AXMenuItem", "title": "Neu", "enabledInFront": true,
          "attrs": {"AXMenuItemCmdChar": "N", "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"log": {"value": "neu"}}}}]}]}]}},
    {"pid": 32, "name": "Träge", "bundleId": "de.test.traege", "path": "/Applications/Traege.app",
     "frameworks": ["Chromium Framework.framework"], "behaviour": {"pasteDelayMs": 2000},
     "windows": [{"id": 320, "frame": [620, 500, 600, 300], "ax": {"title": "Notiz", "children": [
       {"id": "late", "role": "AXTextArea", "value": "", "frame": [640, 520, 400, 200],
        "children": [{"role": "AXStaticText", "value": "", "frame": [640, 520, 10, 10]}]}]}}]},
    {"pid": 400, "name": "Kalender", "bundleId": "com.example.kalender",
     "path": "/Applications/Kalender.app",
     "args": ["/Applications/Kalender.app/Contents/MacOS/Kalender"],
     "windows": [{"id": 4000, "space": 2, "ax": {"title": "Woche", "children": [
       {"role": "AXStaticText", "value": "Montag"}]}}]}]
})JSON";

constexpr const char *kStepEnded = "Abgebrochen — pausiert (Helfer wird beendet).";
constexpr const char *kCallCut = "Pausiert (Helfer wird beendet). Weiter in Tarnd.";

json background(json args) {
    args["_mode"] = "background";
    args["_agent"] = "Ada";
    args["_run"] = "lauf-1";
    args["_allowedApps"] = {"notizen", "träge", "editor", "kalender"};
    args["_cards"] = {"relaunch", "space", "session", "visible"};
    return args;
}

// A socket that keeps what the helper sends; the node's side is played through its events.
struct FakeSocket final : helper::NodeSocket {
    Events ev;
    std::vector<json> sent;
    void send(std::string text) override { sent.push_back(json::parse(text)); }
    std::vector<json> results(const std::string &id) const {
        std::vector<json> out;
        for (const auto &f : sent)
            if (f.value("t", "") == "result" && f.value("id", "") == id) out.push_back(f);
        return out;
    }
};

class NodeFiles final : public platform::Files {
public:
    explicit NodeFiles(std::string root) : root_(std::move(root)) {}
    std::string applicationSupport() const override { return root_ + "/support"; }
    std::string home() const override { return root_ + "/home"; }
    std::string temporary() const override { return root_ + "/tmp/"; }
    std::string rootVolumeName() const override { return "Macintosh HD"; }
    std::optional<std::string> nodeDir() const override { return root_ + "/node"; }

private:
    std::string root_;
};

// What the desktop looked like when the end let the process go.
struct AtExit {
    int status = -1;
    double at = 0;
    std::int32_t front = 0;
    std::vector<platform::PasteboardItem> clipboard;
    json userField;
    int spaceSwitches = 0;
};

// The helper as main makes it, on a scene, with a stand-in node.
struct Helper {
    platform::MainLoop io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Virtual};
    test::TempDir dir;
    NodeFiles files{dir.path()};
    platform::ProgramTable programs;
    std::unique_ptr<platform::sim::SimDesktop> sim;
    std::unique_ptr<helper::Tools> tools;
    std::optional<helper::ProcessEnd> end;
    std::shared_ptr<helper::NodeConnection> connection;
    std::vector<std::shared_ptr<FakeSocket>> sockets;
    bool parentGone = false;
    std::optional<AtExit> exited;
    int nextId = 1;

    platform::Scheduler *before = platform::Scheduler::current();

    explicit Helper(const std::string &scene = kScene) {
        platform::Scheduler::setCurrent(&sched);
        auto made = platform::sim::SimDesktop::fromSceneText(scene, sched);
        if (auto *err = std::get_if<std::string>(&made)) {
            ADD_FAILURE() << "scene: " << *err;
            return;
        }
        sim = std::move(std::get<0>(made));
        ::mkdir((dir.path() + "/node").c_str(), 0700);
        { std::ofstream(dir.path() + "/node/helper.json") << R"({"port": 1, "token": "t"})"; }
        ::chmod((dir.path() + "/node/helper.json").c_str(), 0600);

        tools = std::make_unique<helper::Tools>(sched, sim->platform(&files, &programs),
                                                helper::Control::standardHalt(&files));
        helper::presence::installPresence(tools->context());
        tools->context().install(
            std::make_unique<helper::presence::ForegroundWatch>(tools->context()));
        tools->context().control().start();
        helper::registerAllTools(*tools);
        end.emplace(tools->context(), [this](int status) {
            AtExit a;
            a.status = status;
            a.at = sched.now();
            a.front = sim->frontPid();
            a.clipboard = sim->pasteboard().items();
            a.userField = sim->attribute("user.field", "value");
            a.spaceSwitches = sim->state()["currentSpace"] == 1 ? 0 : 1;
            exited = a;
        });
        end->catchSignals();
        connection = helper::connectHelper(
            *tools, [this](int s) { end->begin(s); },
            [this](const helper::SocketRequest &, helper::NodeSocket::Events ev) {
                auto socket = std::make_shared<FakeSocket>();
                socket->ev = std::move(ev);
                sockets.push_back(socket);
                return socket;
            },
            [this] { return parentGone; });
        end->serve(connection);
        connection->start();
        if (sockets.empty()) {
            ADD_FAILURE() << "no socket";
            return;
        }
        sockets.back()->ev.opened();
        sched.runFor(0.01);
    }
    ~Helper() {
        // What main does after its loop, whether or not the end came.
        if (tools) helper::endInOrder(io, connection, tools);
        end.reset();
        sim.reset();
        platform::Scheduler::setCurrent(before);
    }

    FakeSocket &socket() { return *sockets.back(); }
    // The results for a call on every socket.
    std::vector<json> results(const std::string &id) const {
        std::vector<json> out;
        for (const auto &s : sockets)
            for (auto &r : s->results(id))
                out.push_back(std::move(r));
        return out;
    }
    // Sends a call from the node; returns its id.
    std::string call(const std::string &tool, const json &args) {
        std::string id = "c" + std::to_string(nextId++);
        socket().ev.message(json{{"t", "call"}, {"id", id}, {"tool", tool}, {"args", args}}.dump(),
                            false);
        return id;
    }
    std::optional<json> answerOf(const std::string &id) {
        auto r = results(id);
        if (r.empty()) return std::nullopt;
        return r.front();
    }
    json callAndWait(const std::string &tool, const json &args, double limit = 60) {
        const std::string id = call(tool, args);
        sched.runUntil([&] { return !results(id).empty(); }, limit);
        auto r = answerOf(id);
        EXPECT_TRUE(r) << tool << " answered";
        return r.value_or(json::object());
    }
    void untilExit(double limit = 30) {
        sched.runUntil([&] { return exited.has_value(); }, limit);
    }
};

std::string textOf(const json &result) {
    std::string out;
    for (const auto &item : result.value("content", json::array()))
        out += item.value("text", "");
    return out;
}

struct WayOut {
    const char *name;
    int status;
    std::function<void(Helper &)> take;
};

std::vector<WayOut> waysOut() {
    return {
        {"SIGTERM", 0, [](Helper &) { ASSERT_EQ(::raise(SIGTERM), 0); }},
        {"SIGINT", 0, [](Helper &) { ASSERT_EQ(::raise(SIGINT), 0); }},
        {"SIGHUP", 0, [](Helper &) { ASSERT_EQ(::raise(SIGHUP), 0); }},
        {"close 4001", 3,
         [](Helper &h) {
             h.socket().ev.closed(4001);
             h.socket().ev.failed({helper::SocketFailure::Kind::broken, "closed"});
         }},
        {"parent gone", 0, [](Helper &h) { h.parentGone = true; }},
    };
}

// One kind of wait: the call that makes it and how to reach it.
struct Wait {
    const char *name;
    // Readies the desktop and starts the call; returns its id once the step waits.
    std::function<std::string(Helper &)> start;
    // The one answer is the step's own pause text; otherwise it may also have finished.
    bool endsPaused;
};

// The user keeps working in Editor, a key every 0.3 s, for as long as the helper runs.
void keepTyping(Helper &h) {
    h.sched.after(0.3, [&h] {
        if (h.exited) return;
        EXPECT_FALSE(h.sim->user(json::array({{{"kind", "key"}, {"keys", "shift"}}})));
        keepTyping(h);
    });
}

std::vector<Wait> waits() {
    return {
        {"a message to a slow app",
         [](Helper &h) {
             // The press's own message is on its way when the end comes: the step is past its
             // start, its epilogue made.
             double took = 0;
             {
                 Helper first;
                 const double t0 = first.sched.now();
                 auto r = first.callAndWait("ui_action",
                                            background({{"app", "Notizen"}, {"title", "Los"}}));
                 EXPECT_FALSE(r.value("isError", false)) << textOf(r);
                 took = first.sched.now() - t0;
             }
             EXPECT_GT(took, 0.5);
             auto id = h.call("ui_action", background({{"app", "Notizen"}, {"title", "Los"}}));
             h.sched.runFor(took - 0.1);
             return id;
         },
         false},
        {"the quiet gate",
         [](Helper &h) {
             keepTyping(h);
             h.sched.runFor(1);
             auto id = h.call("ui_action", background({{"app", "Editor"}, {"title", "Fertig"}}));
             h.sched.runFor(3);
             return id;
         },
         true},
        {"a paste's hold",
         [](Helper &h) {
             auto clicked =
                 h.callAndWait("click", background({{"app", "Träge"}, {"x", 800}, {"y", 600}}));
             EXPECT_FALSE(clicked.value("isError", false)) << textOf(clicked);
             auto id = h.call("type", background({{"app", "Träge"}, {"text", "Geheim"}}));
             h.sched.runUntil([&] { return h.sim->frontPid() == 32; }, 30);
             EXPECT_EQ(h.sim->frontPid(), 32) << "the paste holds Träge in front";
             h.sched.runFor(0.3);
             return id;
         },
         false},
        {"a menu command in front",
         [](Helper &h) {
             auto id = h.call("key", background({{"app", "Notizen"}, {"keys", "cmd+n"}}));
             h.sched.runUntil([&] { return h.sim->frontPid() == 301; }, 30);
             EXPECT_EQ(h.sim->frontPid(), 301) << "the greyed command brought Notizen forward";
             h.sched.runFor(0.05);
             return id;
         },
         false},
        {"a card",
         [](Helper &h) {
             h.sched.runFor(61);
             auto card = h.callAndWait("open_app", background({{"app", "Kalender"}}));
             EXPECT_TRUE(card.contains("approval")) << textOf(card);
             const std::string nonce = card["approval"].value("nonce", "");
             auto id = h.call("open_app", background({{"app", "Kalender"}, {"_confirmed", nonce}}));
             h.sched.runFor(3);
             return id;
         },
         true},
    };
}

TEST(EndDuringStep, EveryWayOutDuringEveryWaitAnswersTheCallAndEndsWithItsStatus) {
    for (const auto &wait : waits()) {
        for (const auto &way : waysOut()) {
            SCOPED_TRACE(std::string(wait.name) + " × " + way.name);
            [&] {
                Helper h;
                const auto users = h.sim->pasteboard().items();
                const std::string id = wait.start(h);
                EXPECT_FALSE(h.answerOf(id)) << "the call is still under way";
                EXPECT_FALSE(h.exited);
                const double at = h.sched.now();
                way.take(h);
                h.untilExit();
                EXPECT_TRUE(h.exited) << "the helper ended";
                if (!h.exited) return;
                EXPECT_EQ(h.exited->status, way.status);
                // Within the end's limit, and the parent's check comes with the heartbeat.
                EXPECT_LT(h.exited->at - at, 3.0 + helper::ProcessEnd::limit);
                // Its one answer is on the socket before the process may end.
                const auto answers = h.results(id);
                EXPECT_EQ(answers.size(), 1u);
                // Kept in the test's report (--gtest_output) for a reader of the run.
                ::testing::Test::RecordProperty(
                    std::string(wait.name) + " × " + way.name,
                    "status " + std::to_string(h.exited->status) + ", after " +
                        std::to_string(h.exited->at - at) + " s, answers " +
                        std::to_string(answers.size()) + ": " +
                        (answers.empty() ? std::string("—") : textOf(answers.front())));
                if (!answers.empty()) {
                    const json &a = answers.front();
                    if (wait.endsPaused) {
                        EXPECT_EQ(textOf(a), kStepEnded);
                    }
                    if (a.value("isError", false))
                        EXPECT_NE(textOf(a).find("(Helfer wird beendet)"), std::string::npos)
                            << textOf(a);
                }
                EXPECT_EQ(h.exited->front, 302) << "the user's app is in front";
                EXPECT_EQ(h.exited->clipboard, users) << "his clipboard is his";
                EXPECT_EQ(h.exited->userField, "") << "nothing reached his field";
                EXPECT_EQ(h.exited->spaceSwitches, 0);
                EXPECT_EQ(h.sockets.size(), 1u) << "nothing reconnects while the helper ends";
                // As main does, the loop runs no more: the teardown ends what is left.
            }();
        }
    }
}

// A step that does not look at the pause and sleeps far past the end's limit, holding what an
// acting step holds: the end answers its call, and the step's frame ends with the teardown while
// the context it reads still lives.
TEST(EndDuringStep, AStepThatNeverComesBackIsAnsweredAndEndsBeforeTheToolsGo) {
    struct Holds {
        helper::Context &ctx;
        std::shared_ptr<std::optional<std::string>> seen;
        ~Holds() { *seen = ctx.control().pauseReason().value_or("—"); }
    };
    auto seen = std::make_shared<std::optional<std::string>>();
    std::string id;
    {
        Helper h;
        helper::Tools::Route route;
        route.foreground =
            [seen](helper::Tools &tools,
                   const helper::Args &) -> boost::asio::awaitable<helper::ToolResult> {
            Holds holds{tools.context(), seen};
            co_await tools.scheduler().sleep(600);
            co_return helper::ToolResult::text("getan");
        };
        h.tools->setRoute("haenger", std::move(route));
        id = h.call("haenger", json::object());
        h.sched.runFor(1);
        ASSERT_FALSE(h.answerOf(id));

        const double at = h.sched.now();
        ASSERT_EQ(::raise(SIGTERM), 0);
        h.untilExit();
        ASSERT_TRUE(h.exited);
        EXPECT_EQ(h.exited->status, 0);
        EXPECT_NEAR(h.exited->at - at, helper::ProcessEnd::limit, 1.0) << "it waited, to its limit";
        const auto answers = h.results(id);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(textOf(answers.front()), kCallCut);
        EXPECT_TRUE(answers.front().value("isError", false));
        EXPECT_FALSE(seen->has_value()) << "the step still waits";
    }
    ASSERT_TRUE(seen->has_value()) << "the step's frame ended with the helper";
    EXPECT_EQ(**seen, "Helfer wird beendet") << "while its context still lived";
}

} // namespace end_during_step_test
