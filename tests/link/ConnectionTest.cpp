// The node connection against an in-memory socket and stand-in services, on virtual time.

#include "helper/link/Connection.h"
#include "helper/spine/JsonText.h"
#include "helper/spine/ScreenLock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace tarn::helper;
using namespace tarn::platform;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace connection_test {

// The tests' end of the connection's socket: what the connection sends lands in sent, and a test
// plays the network by calling the callbacks in ev by hand. No I/O and no thread is involved, so a
// frame can be checked right after the call that caused it.
struct FakeSocket final : NodeSocket {
    SocketRequest req;
    // Filled in by the socket factory in Harness::startConnection. The order in which a test fires
    // opened, message, closed and failed is the order of events the connection sees.
    Events ev;
    std::vector<std::string> sent;
    // While set, a frame is dropped instead of recorded and ev.unsent runs before send returns, so
    // the connection hears of the failure while it is still inside its own send.
    bool failSends = false;
    // Frames held as not yet written: whenSent waits until written() is called.
    bool slowWrites = false;
    // Callbacks held back by slowWrites, in the order they were registered. Clearing slowWrites
    // does not release them; written() does.
    std::vector<std::function<void()>> sentWaiters;
    // Without slowWrites a frame counts as written the moment it is sent, so the callback runs
    // before whenSent returns. Callers therefore have to cope with being called back at once.
    void whenSent(std::function<void()> then) override {
        if (slowWrites)
            sentWaiters.push_back(std::move(then));
        else
            then();
    }
    void written() {
        // The list is taken out before the callbacks run: one that calls whenSent again then
        // appends to an empty list instead of growing the one being walked, which would invalidate
        // the loop's iterators.
        auto waiters = std::move(sentWaiters);
        sentWaiters.clear();
        for (auto &then : waiters)
            then();
    }
    void send(std::string text) override {
        if (failSends) {
            // Calling an empty std::function throws, hence the test for a registered callback
            // first.
            if (ev.unsent) ev.unsent();
            return;
        }
        sent.push_back(std::move(text));
    }
    // Parses the sent texts anew on each call and returns copies, in sending order, of those whose
    // "t" equals kind; an empty kind keeps them all. A sent text that is not JSON makes
    // json::parse throw and so fails the test that looks.
    std::vector<json> frames(const std::string &kind = "") const {
        std::vector<json> out;
        for (const auto &s : sent) {
            json j = json::parse(s);
            if (kind.empty() || j["t"] == kind) out.push_back(j);
        }
        return out;
    }
};

// A directory of its own for one harness, removed with everything in it when the harness goes, so
// tests do not see each other's connection files.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/conn-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    // Creates the parent folders too, and returns the full path so that a test can put it into the
    // environment. The default mode 0600 passes the connection file's ownership and mode check;
    // tests pass 0666 or 0200 to have a file turned down.
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0600) {
        fs::path p = path / name;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the mode changes. Setting the mode with chmod afterwards also keeps the umask from
        // taking bits out of it, such as the write bits of 0666.
        std::ofstream(p) << text;
        ::chmod(p.c_str(), mode);
        return p.string();
    }
};

std::string helperJson(int port, const std::string &token = "geheim") {
    return json{{"port", port}, {"token", token}}.dump();
}

// The connection with stand-ins for the tools, the control authority and the platform.
struct Harness {
    // Declared before sched, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    asio::io_context io;
    // Virtual time stands still until a test calls runFor, so a quiet hour costs no real waiting
    // and the moment of a beat is exact.
    Scheduler sched{io, Scheduler::Mode::Virtual};
    TempDir dir;
    // One entry per connection attempt that got as far as a socket, so its size counts those
    // attempts. Holding the pointers here keeps a replaced socket readable after the connection
    // has let go of it.
    std::vector<std::shared_ptr<FakeSocket>> sockets;
    // The connection's own callback, handed over through hookChange. Calling it plays an announced
    // change of state; it is empty until startConnection has run.
    std::function<void()> changeHook;
    // What the connection gets whenever it asks for the state. Assigning a new snapshot announces
    // nothing by itself: it goes out through changeHook or with the next beat.
    ordered_json state = stateSnapshot(true, true, false, std::nullopt, std::nullopt, std::nullopt);
    std::vector<std::pair<std::string, std::optional<std::string>>> controls;
    // Exit statuses the connection asked for, recorded in place of ending the test process.
    std::vector<int> exits;
    bool parentGone = false;
    std::set<std::string> knownAvatars;
    std::vector<std::string> logs;
    // Tool stand-in: "wait" sleeps args.s seconds, "boom" throws, "bad" answers broken UTF-8,
    // anything else echoes the tool name.
    std::function<asio::awaitable<ToolResult>(std::string, Args)> call;
    // Empty unless a test sets it before startConnection. Returning nullopt passes the call on to
    // the coroutine in call.
    std::function<std::optional<ToolResult>(const std::string &, const Args &)> callAtOnce;
    // Handed to the connection in startConnection, so a test changes it before that.
    NodeConnection::Environment env;
    std::shared_ptr<NodeConnection> conn;

    Harness() {
        Scheduler::setCurrent(&sched);
        // Both directories lie inside the temporary one, so a connection file in the real home
        // directory cannot influence a test. Neither exists yet: without a write() there is no
        // file to find.
        env.home = (dir.path / "home").string();
        env.nodeDirEnv = (dir.path / "node").string();
    }
    ~Harness() {
        // The connection goes first, while the scheduler is still the current one and the members
        // that its service callbacks reach through this are still alive.
        conn.reset();
        Scheduler::setCurrent(nullptr);
    }

    // A static function with parameters by value: the coroutine's frame keeps its own copies, so
    // they outlast the caller while the tool sleeps. With references the arguments could be gone
    // when it resumes.
    static asio::awaitable<ToolResult> fakeTool(Scheduler *sched, std::string tool, Args args) {
        if (tool == "wait") {
            co_await sched->sleep(args.value("s", 1.0));
            co_return ToolResult::text("fertig " + args.value("tag", std::string()));
        }
        // Thrown in the coroutine body, so it surfaces where the awaitable is awaited and not
        // where the tool function is called.
        if (tool == "boom") throw std::runtime_error("kaputt");
        // The byte 0xff does not occur in valid UTF-8, so this result cannot be written as JSON
        // text.
        if (tool == "bad") co_return ToolResult::text(std::string("abc\xff"));
        if (tool == "now") co_return ToolResult::text("sofort");
        // Sets the optional fields next to the error flag, so that one answer shows whether
        // approval, request and foreground all reach the frame.
        if (tool == "full") {
            ToolResult r = ToolResult::error("Braucht eine Freigabe: Senden");
            r.approval = std::map<std::string, std::string>{{"nonce", "n1"}, {"title", "Senden"}};
            r.request = std::map<std::string, std::string>{{"kind", "app"}, {"value", "Mail"}};
            r.foreground = "Mail kurz vorne";
            co_return r;
        }
        co_return ToolResult::text("ok " + tool);
    }

    // Builds the services, creates the connection and starts it. call, callAtOnce and env are
    // taken over here and must be set before; state, parentGone and knownAvatars are read through
    // this each time and may change while the connection runs.
    void startConnection() {
        NodeConnection::Services s;
        s.tools = {"screenshot", "locate", "click"};
        // Stands in for opening a socket: it records the request and the callbacks and reports
        // nothing back. The socket stays unopened until the test calls open() or fires a failure.
        s.sockets = [this](const SocketRequest &req, NodeSocket::Events ev) {
            auto sock = std::make_shared<FakeSocket>();
            sock->req = req;
            sock->ev = std::move(ev);
            sockets.push_back(sock);
            return sock;
        };
        Scheduler *sp = &sched;
        // A plain lambda that returns fakeTool's awaitable. Since it is not a coroutine itself,
        // nothing in its closure has to live on until the awaitable has finished.
        s.call = call ? call : [sp](std::string tool, Args args) {
            return fakeTool(sp, std::move(tool), std::move(args));
        };
        s.callAtOnce = callAtOnce;
        s.control = [this](const std::string &a, const std::optional<std::string> &r) {
            controls.emplace_back(a, r);
        };
        s.state = [this] { return state; };
        s.hookChange = [this](std::function<void()> f) { changeHook = std::move(f); };
        s.avatarKnown = [this](const std::string &k) { return knownAvatars.count(k) > 0; };
        s.parentGone = [this] { return parentGone; };
        s.exit = [this](int status) { exits.push_back(status); };
        s.log = [this](const std::string &line) { logs.push_back(line); };
        conn = NodeConnection::create(sched, std::move(s), env);
        // The first attempt is made inside start(): with a usable file the socket is there when
        // this returns, before the clock has moved.
        conn->start();
    }

    // The newest socket, which changes meaning after a reconnect; a reference taken earlier still
    // names the old one. Needs at least one socket, so tests assert the count first where that is
    // in question.
    FakeSocket &last() { return *sockets.back(); }
    void open(FakeSocket &s) { s.ev.opened(); }
    // The false marks a text frame. Frames that are not valid JSON, or are binary, cannot be made
    // this way and go through ev.message directly.
    void deliver(FakeSocket &s, const json &msg) { s.ev.message(msg.dump(), false); }
    // One millisecond lets work that is already queued run, yet stays far below the three seconds
    // between beats, so no reconnect or state check slips in.
    void settle() { sched.runFor(0.001); }
};

// ---- connection file and pure pieces -----------------------------------------------------------

TEST(ConnectionFile, CandidatesInOrderWithEmptyEntriesSkipped) {
    // The environment's list is split at colons: ":/a/x.json::/b/y.json:" gives five entries,
    // three of them empty, leaving two paths. The node directory's file follows, then the one
    // under home as the last resort. "/node/" and "/node" lead to the same path, without a doubled
    // slash.
    struct Case {
        std::optional<std::string> tokenEnv, nodeDir;
        std::vector<std::string> want;
    } cases[] = {
        {std::nullopt, std::nullopt, {"/h/.tarn-node/helper.json"}},
        {":/a/x.json::/b/y.json:",
         std::nullopt,
         {"/a/x.json", "/b/y.json", "/h/.tarn-node/helper.json"}},
        {"/a.json", "/node", {"/a.json", "/node/helper.json", "/h/.tarn-node/helper.json"}},
        {"", "/node/", {"/node/helper.json", "/h/.tarn-node/helper.json"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(connectionCandidates(c.tokenEnv, c.nodeDir, "/h"), c.want)
            << c.tokenEnv.value_or("<unset>");
}

TEST(ConnectionFile, OnlyFilesOfTheUserThatNoOneElseCanWriteAreTrusted) {
    // The first two numbers are the user ids compared, the third is a file mode in octal: 0100000
    // marks a regular file, the low digits are the permissions. A truthy result means the file is
    // refused. Being readable by others (0644) is accepted; a different owner, group write (0020)
    // or write for others (0002) is not.
    EXPECT_FALSE(connectionFileDistrust(1000, 1000, 0100600));
    EXPECT_FALSE(connectionFileDistrust(1000, 1000, 0100644));
    EXPECT_TRUE(connectionFileDistrust(1000, 0, 0100600));
    EXPECT_TRUE(connectionFileDistrust(1000, 1000, 0100620));
    EXPECT_TRUE(connectionFileDistrust(1000, 1000, 0100602));
}

TEST(ConnectionFile, ParseNeedsIntegerPortAndHeaderSafeStringToken) {
    // A port written as text, with a fraction or outside 0…65535 is refused rather than converted.
    // The token with \r\n decodes to a real line break, which would end the Authorization header
    // early and start another one. Unknown keys such as "extra" do no harm.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"port":4242,"token":"abc","extra":1})", true},
        {R"({"port":"4242","token":"abc"})", false},
        {R"({"port":4242.5,"token":"abc"})", false},
        {R"({"port":70000,"token":"abc"})", false},
        {R"({"port":-1,"token":"abc"})", false},
        {R"({"port":4242,"token":7})", false},
        {R"({"port":4242})", false},
        {"{\"port\":4242,\"token\":\"a\\r\\nX-Evil: 1\"}", false},
        {R"([4242,"abc"])", false},
        {"not json", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseConnectionFile(c.text).has_value(), c.ok) << c.text;
    auto f = parseConnectionFile(R"({"port":4242,"token":"abc"})");
    // ASSERT and not EXPECT, since the next lines read through the optional.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->port, 4242);
    EXPECT_EQ(f->token, "abc");
}

TEST(ConnectionState, ScreenLockedRule) {
    using tarn::platform::SessionInfo;
    // The first SessionInfo field tells whether the session is on the console, the second whether
    // its screen is locked; the defaults mean on the console and unlocked. With no session
    // information at all the answer is locked, and a sleeping display is enough by itself.
    struct Case {
        const char *name;
        std::optional<SessionInfo> session;
        bool asleep;
        bool locked;
    } cases[] = {
        {"no session dictionary", std::nullopt, false, true},
        {"unlocked on console", SessionInfo{}, false, false},
        {"screen locked", SessionInfo{true, true}, false, true},
        {"not on console", SessionInfo{false, false}, false, true},
        {"display asleep", SessionInfo{}, true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(screenLocked(c.session, c.asleep), c.locked) << c.name;
}

TEST(ConnectionState, SnapshotKeysAndSortedComparisonText) {
    auto running = stateSnapshot(true, false, false, std::nullopt, std::nullopt, std::nullopt);
    // The exact text pins the key order as well. Without a pause there is no "pausedReason" key at
    // all, while "activity" stays in as null.
    EXPECT_EQ(
        running.dump(),
        R"({"permissions":{"accessibility":true,"screenRecording":false},"locked":false,"paused":false,"activity":null})");
    auto paused = stateSnapshot(true, true, true, "Not-Aus",
                                std::map<std::string, std::string>{{"agent", "A"}, {"app", "Mail"}},
                                "Not-Aus");
    // The comparison text sorts its keys, at the inner levels too, so two snapshots with the same
    // content compare equal whatever order their keys were put in.
    EXPECT_EQ(
        stateComparisonText(paused),
        R"({"activity":{"agent":"A","app":"Mail"},"locked":true,"paused":true,"pausedReason":"Not-Aus","permissions":{"accessibility":true,"screenRecording":true}})");
}

TEST(ConnectionFrames, ResultKeysOnlyWhenSetAndAvatarRule) {
    ToolResult ok = ToolResult::text("gut");
    // A successful result carries no "isError", "approval", "request" or "foreground" key. An
    // empty lookup function is accepted here, as the arguments name no mascot to look up.
    auto f = resultFrame("c1", ok, 12, Args::object(), nullptr);
    EXPECT_EQ(f.dump(),
              R"({"t":"result","id":"c1","content":[{"type":"text","text":"gut"}],"ms":12})");

    // The lookup key is agent, a bar, mascot, with "Agent" standing in when no agent is given. Bea
    // with eule asks for "Bea|eule", which is not known, so the frame says missing. An empty
    // mascot or one that is not a string leads to no "avatar" key, nor does the agent 5.
    struct Case {
        Args args;
        bool missing;
    } cases[] = {
        {Args{{"_agentMascot", ""}}, false},
        {Args{{"_agentMascot", "fuchs"}}, true}, // looked up as "Agent|fuchs"
        {Args{{"_agentMascot", "eule"}}, false}, // "Agent|eule" is known
        {Args{{"_agent", "Bea"}, {"_agentMascot", "eule"}}, true},
        {Args{{"_agent", 5}, {"_agentMascot", "eule"}}, false},
        {Args{{"_agentMascot", 3}}, false},
    };
    auto known = [](const std::string &k) { return k == "Agent|eule"; };
    for (const auto &c : cases) {
        auto fr = resultFrame("c", ok, 0, c.args, known);
        EXPECT_EQ(fr.contains("avatar"), c.missing) << c.args.dump();
        if (c.missing) {
            EXPECT_EQ(fr["avatar"], "missing");
        }
    }
}

// The frame written in one pass is the frame tree's text, for every kind of result; a result
// that cannot travel gives no text either way.
TEST(ConnectionFrames, ResultTextIsTheFrameText) {
    // Three kinds of content item, one of them with a nested object, and quotes that have to be
    // escaped both in a text and deeper down.
    ToolResult picture;
    picture.content.push_back({{"type", "image"}, {"data", "QUJD"}, {"mimeType", "image/jpeg"}});
    picture.content.push_back(ToolResult::textItem("{\"width\":2}"));
    picture.content.push_back(
        {{"type", "resource"}, {"size", 3}, {"meta", {{"ok", true}, {"n", "a\"b"}}}});
    // Mixes characters beyond ASCII with a newline, a tab and a control byte, so that the escaping
    // of both writers is compared. The approval entries are listed as b, a, but a std::map holds
    // them sorted.
    ToolResult refused = ToolResult::error("Nein „so“\n\t\x01");
    refused.approval = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
    refused.request = std::map<std::string, std::string>{{"kind", "x"}};
    refused.foreground = "Mail";
    ToolResult empty;
    ToolResult broken = ToolResult::text(std::string("a\xff"));
    const ToolResult plain = ToolResult::text("{\"apps\":[]}");
    const ToolResult plainError = ToolResult::error("Unbekanntes Werkzeug: zaubern");
    // A text the tool also wrote as a JSON string, with a note after it and the frame's tail
    // from the tree (a mascot): the frame reads as if the text had been escaped here.
    const std::string answer = "{\"a\":\"x \\\"y\\\" \u00e4\\u0001\"}";
    ToolResult written = ToolResult::text(answer, jsonText(nlohmann::json(answer)));
    written.content.push_back(ToolResult::textItem("Hinweis „so“"));
    auto known = [](const std::string &k) { return k == "Agent|eule"; };
    const Args mascot{{"_agentMascot", "fuchs"}};
    // result is a reference, so the results above must outlive this table; as locals of the test
    // they do.
    struct Case {
        std::string id;
        const ToolResult &result;
        Args args;
    } cases[] = {
        {"c1", picture, Args::object()},
        {"c\"2", refused, mascot},
        {"c3", empty, Args{{"_agentMascot", "eule"}}},
        {"c4", broken, Args::object()},
        {std::string("c\xfe"), picture, Args::object()},
        {"c5", plain, Args{{"_agent", "Eule"}, {"_agentMascot", ""}}},
        {"c\u00e46\n", plainError, Args::object()},
        {"c7", written, mascot},
        {"c8", written, Args::object()},
    };
    for (const auto &c : cases) {
        // For the broken result c4 and the id with the byte 0xfe both sides are expected to be
        // empty, so the comparison covers the failing cases as well.
        auto tree = writeFrame(resultFrame(c.id, c.result, 7, c.args, known));
        EXPECT_EQ(resultText(c.id, c.result, 7, c.args, known), tree) << c.id;
    }
    // Equality alone would also hold if both ways agreed on a wrong answer, so these two lines pin
    // it down: broken UTF-8 gives no text, and an unknown mascot really puts its key into the
    // frame.
    EXPECT_FALSE(resultText("c4", broken, 0, Args::object(), known));
    EXPECT_NE(resultText("c2", refused, 7, mascot, known)->find(R"("avatar":"missing")"),
              std::string::npos);
}

// ---- the connection ----------------------------------------------------------------------------

TEST(NodeConnectionTest, HelloOnOpenWithToolsFeaturesAndState) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4711, "tok-1"));
    h.state = stateSnapshot(true, false, false, "Not-Aus", std::nullopt, "Not-Aus");
    h.startConnection();
    // No time has passed yet: the socket comes from the attempt inside start().
    ASSERT_EQ(h.sockets.size(), 1u);
    auto &s = h.last();
    EXPECT_EQ(s.req.host, "127.0.0.1");
    EXPECT_EQ(s.req.port, 4711);
    EXPECT_EQ(s.req.target, "/helper");
    EXPECT_EQ(s.req.authorization, "Bearer tok-1");
    // 64 MiB: 64 × 1024 × 1024.
    EXPECT_EQ(s.req.maxMessage, 67108864u);
    // The hello has to wait for opened; until then nothing may be written.
    EXPECT_TRUE(s.sent.empty());

    h.open(s);
    ASSERT_EQ(s.sent.size(), 1u);
    json hello = json::parse(s.sent[0]);
    EXPECT_EQ(hello["t"], "hello");
    EXPECT_EQ(hello["version"], "0.9.0");
    EXPECT_EQ(hello["platform"], "mac");
    // The tool list is the one startConnection put into the services, in the same order.
    EXPECT_EQ(hello["tools"], json({"screenshot", "locate", "click"}));
    EXPECT_EQ(hello["features"],
              json({"background", "tarnd-title", "relaunch", "visible", "session"}));
    EXPECT_EQ(hello["paused"], true);
    EXPECT_EQ(hello["pausedReason"], "Not-Aus");
    EXPECT_EQ(hello["permissions"], json({{"accessibility", true}, {"screenRecording", false}}));
    EXPECT_TRUE(hello["activity"].is_null());

    // An unchanged state sends nothing on the beats; a change through the hook goes out at once.
    h.sched.runFor(9.5);
    // The beats at 3, 6 and 9 seconds have passed. Each could have sent a state frame, but what
    // the hello carried still holds.
    EXPECT_EQ(s.sent.size(), 1u);
    h.state = stateSnapshot(true, false, false, std::nullopt, std::nullopt, std::nullopt);
    h.changeHook();
    ASSERT_EQ(s.frames("state").size(), 1u);
    EXPECT_EQ(s.frames("state")[0]["paused"], false);
    // The reason is left out once the pause is over, not sent as null.
    EXPECT_FALSE(s.frames("state")[0].contains("pausedReason"));
    // A change that nobody announced goes out with the next beat.
    h.state = stateSnapshot(true, true, false, std::nullopt, std::nullopt, std::nullopt);
    // Runs from 9.5 to 12.5 seconds and so takes in exactly one beat, the one at 12.
    h.sched.runFor(3.0);
    EXPECT_EQ(s.frames("state").size(), 2u);
}

TEST(NodeConnectionTest, NoFileNoAttemptUntilOneAppears) {
    Harness h;
    h.startConnection();
    // Covers the start and the beats at 3 and 6 seconds, none of which finds a file.
    h.sched.runFor(6.5);
    EXPECT_TRUE(h.sockets.empty());
    h.dir.write("node/helper.json", "{\"port\":"); // half written: tried again, no rotation
    h.sched.runFor(3.0);
    EXPECT_TRUE(h.sockets.empty());
    // The file is read anew at each attempt, so replacing it is enough for the beat at 12 seconds
    // to connect; nothing has to be restarted.
    h.dir.write("node/helper.json", helperJson(5000));
    h.sched.runFor(3.0);
    EXPECT_EQ(h.sockets.size(), 1u);
    EXPECT_EQ(h.conn->fileIndex(), 0u);
}

TEST(NodeConnectionTest, DistrustedConnectionFileIsSkipped) {
    Harness h;
    // Mode 0666 lets others write the file, so it is passed over although the environment's list
    // puts it first.
    auto bad = h.dir.write("a/helper.json", helperJson(1111), 0666);
    h.dir.write("node/helper.json", helperJson(2222));
    h.env.tokenFileEnv = bad;
    h.startConnection();
    // The next candidate is tried within the same attempt: the socket to 2222 is there without the
    // clock having moved.
    ASSERT_EQ(h.sockets.size(), 1u);
    EXPECT_EQ(h.last().req.port, 2222);
}

TEST(NodeConnectionTest, FailureBeforeOpenRotatesToNextFileAndOpenedFailureDoesNot) {
    Harness h;
    auto first = h.dir.write("a/helper.json", helperJson(1111));
    auto second = h.dir.write("b/helper.json", helperJson(2222));
    h.env.tokenFileEnv = ":" + first + "::" + second + ":";
    // Without the node directory the candidates are the two files, at index 0 and 1, and then the
    // one under home.
    h.env.nodeDirEnv.reset();
    h.startConnection();
    ASSERT_EQ(h.sockets.size(), 1u);
    EXPECT_EQ(h.last().req.port, 1111);
    // Refused before it opened, so the index moves on at once, but the attempt on the next file
    // waits for the next beat.
    h.last().ev.failed({SocketFailure::Kind::unreachable, "Connection refused"});
    EXPECT_FALSE(h.conn->connected());
    EXPECT_EQ(h.conn->fileIndex(), 1u);
    h.sched.runFor(3.0);
    ASSERT_EQ(h.sockets.size(), 2u);
    EXPECT_EQ(h.last().req.port, 2222);
    h.open(h.last());
    EXPECT_EQ(h.conn->openedCount(), 1u);
    // This file has proved itself by opening, so the loss keeps index 1 and the next beat tries
    // the same node again.
    h.last().ev.failed({}); // broke after it opened
    EXPECT_EQ(h.conn->fileIndex(), 1u);
    EXPECT_EQ(h.conn->openedCount(), 0u); // finished sockets are not kept
    h.sched.runFor(3.0);
    ASSERT_EQ(h.sockets.size(), 3u);
    EXPECT_EQ(h.last().req.port, 2222);
}

TEST(NodeConnectionTest, EachReasonForNotConnectingIsLoggedOnceAndTheReturnOnce) {
    Harness h;
    const std::string file = (h.dir.path / "node" / "helper.json").string();
    const std::string home = (h.dir.path / "home" / ".tarn-node" / "helper.json").string();
    // How many log lines earlier looks have consumed; fresh() moves it on, so each check sees just
    // the lines of its own step.
    std::size_t seen = 0;
    // The lines logged since the last look.
    auto fresh = [&] {
        std::vector<std::string> out(h.logs.begin() + static_cast<long>(seen), h.logs.end());
        seen = h.logs.size();
        return out;
    };
    using Lines = std::vector<std::string>;
    h.startConnection();
    h.sched.runFor(9.5); // four attempts without a file
    EXPECT_EQ(fresh(),
              Lines{"keine brauchbare Verbindungsdatei (gesucht: " + file + ", " + home + ")"});
    h.dir.write("node/helper.json", "{\"port\":");
    // Two more attempts, at 12 and 15 seconds, read the half-written file; the second one repeats
    // the reason and stays silent.
    h.sched.runFor(6.0);
    EXPECT_EQ(fresh(), Lines{"Verbindungsdatei " + file +
                             " unbrauchbar: kein JSON-Objekt mit „port“ (ganze Zahl 0…65535) und "
                             "„token“ (Text ohne Steuerzeichen)"});
    h.dir.write("node/helper.json", helperJson(5000));
    h.sched.runFor(3.0);
    ASSERT_EQ(h.sockets.size(), 1u);
    // Finding a usable file is not logged as success, because the node has not answered yet.
    EXPECT_TRUE(fresh().empty());

    const std::string node = "Node unter 127.0.0.1:5000";
    // One failure of each kind before the socket opened, with the line it must produce. The kind
    // chooses the wording; timedOut has a fixed text and leaves the detail out.
    struct Case {
        SocketFailure why;
        std::string line;
    } cases[] = {
        {{SocketFailure::Kind::unreachable, "Connection refused"},
         node + " nicht erreichbar (Connection refused; aus " + file + ")"},
        {{SocketFailure::Kind::rejected, "401"},
         node + " lehnt die Verbindung ab (HTTP 401, Token; aus " + file + ")"},
        {{SocketFailure::Kind::timedOut, "The socket was timed out"},
         node + " antwortet nicht: Verbindungsaufbau nach 60 s abgebrochen (aus " + file + ")"},
        {{SocketFailure::Kind::broken, "end of stream"},
         node + ": Verbindungsaufbau gescheitert (end of stream; aus " + file + ")"},
    };
    // Each cause three beats in a row: named at its first failure only. A slow upgrade has seen
    // beats meanwhile, and the state frame queued on it failed first.
    for (const auto &c : cases)
        for (int beat = 0; beat < 3; ++beat) {
            if (c.why.kind == SocketFailure::Kind::timedOut) {
                // The state frame fails to go out and the connection drops the socket before the
                // real cause arrives. The failure reported afterwards must still be named, or the
                // log would lack the timeout.
                h.last().failSends = true;
                h.changeHook();
                ASSERT_FALSE(h.conn->connected());
            }
            h.last().ev.failed(c.why);
            // Three seconds hold exactly one beat, which opens the next socket for the following
            // round.
            h.sched.runFor(3.0);
        }
    Lines want;
    for (const auto &c : cases)
        want.push_back(c.line);
    EXPECT_EQ(fresh(), want);
    // The first socket plus one replacement after each of the 4 × 3 failures.
    EXPECT_EQ(h.sockets.size(), 13u);

    h.open(h.last());
    EXPECT_EQ(fresh(), Lines{"wieder verbunden mit 127.0.0.1:5000 (" + file + ")"});
    // A quiet hour on an open socket logs nothing.
    h.sched.runFor(3600.0);
    EXPECT_TRUE(fresh().empty());

    // The node closes, is refused twice, then takes the helper back.
    h.last().ev.closed(4000);
    // The same loss reported a second time: the close with its code has been logged, so this adds
    // no line.
    h.last().ev.failed({SocketFailure::Kind::broken, "closed"});
    for (int beat = 0; beat < 2; ++beat) {
        h.sched.runFor(3.0);
        h.last().ev.failed({SocketFailure::Kind::unreachable, "Connection refused"});
    }
    h.sched.runFor(3.0);
    h.open(h.last());
    // Five events, three lines: the close, the first of the two refusals, and the return. The
    // return is logged because trouble was logged before it.
    EXPECT_EQ(fresh(), (Lines{node + " hat die Verbindung geschlossen (Code 4000)",
                              node + " nicht erreichbar (Connection refused; aus " + file + ")",
                              "wieder verbunden mit 127.0.0.1:5000 (" + file + ")"}));
    // An open socket that breaks: named again, it is a new loss.
    h.last().ev.failed({SocketFailure::Kind::broken, "End of file"});
    h.sched.runFor(3.0);
    h.open(h.last());
    EXPECT_EQ(fresh(), (Lines{"Verbindung zum " + node + " abgebrochen (End of file)",
                              "wieder verbunden mit 127.0.0.1:5000 (" + file + ")"}));
    // A connection that never had trouble says nothing when it opens.
    Harness quiet;
    quiet.dir.write("node/helper.json", helperJson(5000));
    quiet.startConnection();
    quiet.open(quiet.last());
    EXPECT_TRUE(quiet.logs.empty());
}

TEST(NodeConnectionTest, AnUnusableConnectionFileIsNamedWithWhy) {
    // Each case prepares the folder before the connection starts. 65 KiB is just over the bound of
    // 64. Mode 0200 gives nobody else write access, so that file gets past the mode check and
    // fails when it is opened for reading.
    struct Case {
        const char *what;
        std::function<void(TempDir &)> make;
        std::string why;
    } cases[] = {
        {"a folder", [](TempDir &d) { fs::create_directories(d.path / "node" / "helper.json"); },
         "keine gewöhnliche Datei"},
        {"too large", [](TempDir &d) { d.write("node/helper.json", std::string(65 * 1024, ' ')); },
         "größer als 64 KiB"},
        {"unreadable", [](TempDir &d) { d.write("node/helper.json", helperJson(5000), 0200); },
         "nicht lesbar (Permission denied)"},
        {"a port out of range", [](TempDir &d) { d.write("node/helper.json", helperJson(70000)); },
         "kein JSON-Objekt mit „port“ (ganze Zahl 0…65535) und „token“ (Text ohne Steuerzeichen)"},
    };
    for (const auto &c : cases) {
        // Root reads a file of mode 0200 all the same.
        if (std::string(c.what) == "unreadable" && ::geteuid() == 0) continue;
        Harness h;
        c.make(h.dir);
        h.startConnection();
        h.sched.runFor(9.5);
        EXPECT_TRUE(h.sockets.empty()) << c.what;
        // Four attempts fall into the 9.5 seconds, but the reason appears once. The line names the
        // unusable file alone, not the absent candidate under home.
        EXPECT_EQ(h.logs, std::vector<std::string>{"Verbindungsdatei " +
                                                   (h.dir.path / "node" / "helper.json").string() +
                                                   " unbrauchbar: " + c.why})
            << c.what;
    }
}

TEST(NodeConnectionTest, CloseCodesAndParentGone) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    h.startConnection();
    h.open(h.last());
    // Code 4000 counts as an ordinary loss: no exit, the same file, and a new socket at the next
    // beat. Code 4001 further down asks for exit status 3 instead.
    h.last().ev.closed(4000);
    h.last().ev.failed({});
    EXPECT_FALSE(h.conn->connected());
    EXPECT_TRUE(h.exits.empty());
    EXPECT_EQ(h.conn->fileIndex(), 0u);
    h.sched.runFor(3.0);
    ASSERT_EQ(h.sockets.size(), 2u);
    // A new socket starts with a full hello although nothing changed.
    h.open(h.last());
    EXPECT_EQ(h.last().frames("hello").size(), 1u);
    EXPECT_TRUE(h.last().frames("hello")[0].contains("permissions"));

    h.last().ev.closed(4001);
    EXPECT_EQ(h.exits, std::vector<int>{3});

    // A new harness, so its clock starts at zero and its list of exits is empty.
    Harness p;
    p.dir.write("node/helper.json", helperJson(4000));
    p.startConnection();
    p.parentGone = true;
    // The parent is looked at on the beat: at 2.9 seconds nothing has happened, at 3.1 the first
    // beat has asked to exit with status 0.
    p.sched.runFor(2.9);
    EXPECT_TRUE(p.exits.empty());
    p.sched.runFor(0.2);
    EXPECT_EQ(p.exits, std::vector<int>{0});
}

// The helper's end: it waits for the calls under way, answers those still running with its own
// text, and goes on once that answer is written (or at the limit); a step's own answer that comes
// later is not sent a second time, and nothing is begun again.
TEST(NodeConnectionTest, AtTheEndRunningCallsGetOneAnswerWrittenBeforeTheEndGoesOn) {
    // Runs the whole scene twice. When the writes go out, answerRunning continues before it
    // returns; when they hang, its time limit has to release it.
    for (bool writesHang : {false, true}) {
        SCOPED_TRACE(writesHang ? "the writes hang" : "the writes go out");
        Harness h;
        h.dir.write("node/helper.json", helperJson(4000));
        h.startConnection();
        h.open(h.last());
        h.deliver(h.last(),
                  {{"t", "call"}, {"id", "kurz"}, {"tool", "wait"}, {"args", {{"s", 1}}}});
        h.deliver(h.last(),
                  {{"t", "call"}, {"id", "lang"}, {"tool", "wait"}, {"args", {{"s", 30}}}});
        // Lets both tool coroutines begin, so that they count as running when stop() comes.
        h.settle();
        EXPECT_EQ(h.conn->runningCalls(), 2u);
        // Stopping does not cancel the two calls: the short one still answers after its second.
        h.conn->stop();
        int ended = 0;
        h.conn->whenCallsEnded([&] { ++ended; });
        h.sched.runFor(2);
        EXPECT_EQ(h.last().frames("result").size(), 1u) << "the short call answered by itself";
        EXPECT_EQ(ended, 0) << "one call still runs";

        // Set after the short answer has gone out, so that it affects the closing answer alone.
        h.last().slowWrites = writesHang;
        int wentOn = 0;
        // Answers the calls still open, here "lang", with the given error. The callback waits
        // until that answer is written, for 0.5 seconds at most.
        h.conn->answerRunning(ToolResult::error("Ende"), 0.5, [&] { ++wentOn; });
        auto results = h.last().frames("result");
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[1]["id"], "lang");
        EXPECT_EQ(results[1]["content"][0]["text"], "Ende");
        EXPECT_EQ(results[1]["isError"], true);
        // The call is off the books as soon as it has been answered, although its tool sleeps on
        // until 30 seconds.
        EXPECT_EQ(h.conn->runningCalls(), 0u);
        if (writesHang) {
            EXPECT_EQ(wentOn, 0) << "the answer is not written yet";
            h.sched.runFor(0.4);
            EXPECT_EQ(wentOn, 0);
            // 0.4 + 0.2 seconds goes past the limit of 0.5.
            h.sched.runFor(0.2);
            EXPECT_EQ(wentOn, 1) << "the limit";
            // The write finishes after the limit has already released the end, so the callback
            // must not run a second time.
            h.last().written();
        }
        EXPECT_EQ(wentOn, 1);
        // Goes past the moment the long tool wakes up, so its own answer would be seen here if it
        // were sent.
        h.sched.runFor(40);
        EXPECT_EQ(wentOn, 1);
        EXPECT_EQ(h.last().frames("result").size(), 2u) << "the step's own answer is dropped";
        int endedLater = 0;
        // With nothing running the callback comes at once instead of waiting for a call to end.
        h.conn->whenCallsEnded([&] { ++endedLater; });
        EXPECT_EQ(endedLater, 1) << "no call runs";
        EXPECT_EQ(h.sockets.size(), 1u);
    }
}

// Once the helper ends, a change of state still goes to the node, but a lost socket is not
// replaced and a gone parent does not end the helper a second time.
TEST(NodeConnectionTest, AStoppedConnectionBeginsNothingAgain) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    h.startConnection();
    h.open(h.last());
    h.conn->stop();
    // Changed in place after stop(): the hook still has to notice the difference and send it over
    // the open socket.
    h.state["paused"] = true;
    h.changeHook();
    EXPECT_EQ(h.last().frames("state").size(), 1u);
    h.last().ev.failed({});
    h.parentGone = true;
    h.changeHook();
    // Takes in the beats at 3, 6 and 9 seconds, which before the stop would have opened a new
    // socket or reported the parent gone.
    h.sched.runFor(10);
    EXPECT_EQ(h.sockets.size(), 1u);
    EXPECT_TRUE(h.exits.empty());
}

TEST(NodeConnectionTest, SendFailureDropsTheCurrentSocket) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    h.startConnection();
    // Set before the socket opens, so the hello itself fails and the connection is told so from
    // inside its own opened callback. It must drop the socket there and still get a new one at the
    // next beat.
    h.last().failSends = true;
    h.open(h.last());
    EXPECT_FALSE(h.conn->connected());
    h.sched.runFor(3.0);
    EXPECT_EQ(h.sockets.size(), 2u);
}

TEST(NodeConnectionTest, CallsAreAnsweredOnceWithTheirFields) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    h.startConnection();
    auto &s = h.last();
    h.open(s);

    h.deliver(s, {{"t", "call"}, {"id", "w"}, {"tool", "wait"}, {"args", {{"s", 2.5}}}});
    // An id that is not a string cannot be answered, and a call without a tool is dropped as well.
    // Arguments that are an array, as in the call after these, do not stop a call from running.
    h.deliver(s, {{"t", "call"}, {"id", 7}, {"tool", "list_windows"}}); // no answer
    h.deliver(s, {{"t", "call"}, {"id", "x"}});                         // no answer
    h.deliver(s, {{"t", "call"}, {"id", "arr"}, {"tool", "echo"}, {"args", json::array({1})}});
    h.deliver(s, {{"t", "call"}, {"id", "f"}, {"tool", "full"}, {"args", {{"_agentMascot", "m"}}}});
    h.deliver(s, {{"t", "call"}, {"id", "boom"}, {"tool", "boom"}});
    h.deliver(s, {{"t", "call"}, {"id", "bad"}, {"tool", "bad"}});
    s.ev.message(R"({"t":"call","id":"bin","tool":"echo"})", true); // binary: ignored
    s.ev.message("{nope", false);
    h.deliver(s, {{"t", "what"}, {"id", "q"}, {"tool", "echo"}});
    // The run id 5 is not a string: the pause still takes effect, just without a run. A control
    // frame without an action, as in the last one below, does nothing.
    h.deliver(s, {{"t", "control"}, {"action", "pause"}, {"run", 5}});
    h.deliver(s, {{"t", "control"}, {"action", "end"}, {"run", "r1"}});
    h.deliver(s, {{"t", "control"}, {"run", "r1"}});
    // Longer than the 2.5 seconds of the waiting call, so all the answers are in.
    h.sched.runFor(3.0);

    std::map<std::string, json> byId;
    for (const auto &r : s.frames("result")) {
        EXPECT_FALSE(byId.count(r["id"])) << "answered twice: " << r["id"];
        byId[r["id"]] = r;
    }
    // Answered are w, arr, f, boom and bad; the other frames must leave no trace.
    EXPECT_EQ(byId.size(), 5u);
    // The duration is measured on the virtual clock, so it is exactly the 2.5 seconds slept.
    EXPECT_EQ(byId["w"]["ms"], 2500);
    EXPECT_FALSE(byId["w"].contains("isError"));
    EXPECT_EQ(byId["arr"]["content"][0]["text"], "ok echo");
    EXPECT_EQ(byId["f"]["isError"], true);
    EXPECT_EQ(byId["f"]["approval"], json({{"nonce", "n1"}, {"title", "Senden"}}));
    EXPECT_EQ(byId["f"]["request"], json({{"kind", "app"}, {"value", "Mail"}}));
    EXPECT_EQ(byId["f"]["foreground"], "Mail kurz vorne");
    EXPECT_EQ(byId["f"]["avatar"], "missing");
    EXPECT_EQ(byId["boom"]["isError"], true);
    // The node is told which tool failed, but not the exception's own text "kaputt".
    EXPECT_EQ(byId["boom"]["content"][0]["text"], "Interner Fehler bei „boom“.");
    // Text that is not UTF-8 turns into an error the node can read.
    EXPECT_EQ(byId["bad"]["isError"], true);
    EXPECT_NE(byId["bad"]["content"][0]["text"].get<std::string>().find("kein gültiger UTF-8-Text"),
              std::string::npos);

    ASSERT_EQ(h.controls.size(), 2u);
    EXPECT_EQ(h.controls[0].first, "pause");
    EXPECT_FALSE(h.controls[0].second);
    EXPECT_EQ(h.controls[1], (std::pair<std::string, std::optional<std::string>>{"end", "r1"}));
}

TEST(NodeConnectionTest, CallsAnsweredAtOnceKeepTheirOrderAndAreAnsweredOnce) {
    Harness h;
    std::vector<std::string> atOnce; // ids the at-once path answered
    // Asked first, while the frame is being handled. A result is sent on the spot, nullopt leaves
    // the call to the coroutine, and an exception counts as the call's answer.
    h.callAtOnce = [&atOnce](const std::string &tool,
                             const Args &args) -> std::optional<ToolResult> {
        if (tool == "nowboom") throw std::runtime_error("kaputt");
        if (tool != "now") return std::nullopt; // would wait: the coroutine serves it
        atOnce.push_back(args.value("tag", ""));
        return ToolResult::text("sofort");
    };
    h.dir.write("node/helper.json", helperJson(4000));
    h.startConnection();
    auto &s = h.last();
    h.open(s);
    auto ids = [&s] {
        std::vector<std::string> out;
        for (const auto &r : s.frames("result"))
            out.push_back(r["id"]);
        return out;
    };

    // Answered before the loop runs, with its mascot's avatar key.
    h.deliver(s, {{"t", "call"},
                  {"id", "a"},
                  {"tool", "now"},
                  {"args", {{"tag", "a"}, {"_agent", "A"}, {"_agentMascot", "m"}}}});
    // No runFor since the frame arrived: the answer went out while it was being delivered.
    ASSERT_EQ(ids(), std::vector<std::string>{"a"});
    // A copy, since frames() returns a temporary.
    const json a = s.frames("result")[0];
    EXPECT_EQ(a["content"][0]["text"], "sofort");
    EXPECT_EQ(a["avatar"], "missing");
    EXPECT_EQ(a["ms"], 0);

    // A call still to start keeps its place: the one after it does not overtake it.
    h.deliver(s, {{"t", "call"}, {"id", "b"}, {"tool", "echo"}});
    h.deliver(s, {{"t", "call"}, {"id", "c"}, {"tool", "now"}, {"args", {{"tag", "c"}}}});
    // "c" could be answered at once, but "b" is still waiting to start, so neither has an answer
    // yet.
    EXPECT_EQ(ids().size(), 1u);
    h.settle();
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.frames("result")[2]["content"][0]["text"], "sofort");

    // An answer that breaks on the way is one error, and the call is not run again.
    h.deliver(s, {{"t", "call"}, {"id", "d"}, {"tool", "nowboom"}});
    h.deliver(s, {{"t", "call"}, {"id", "e"}, {"tool", "now"}, {"args", {{"tag", "e"}}}});
    h.settle();
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // Run again by the coroutine, this tool would have answered "ok nowboom"; the error shows that
    // the exception settled the call.
    const json d = s.frames("result")[3];
    EXPECT_EQ(d["isError"], true);
    EXPECT_EQ(d["content"][0]["text"], "Interner Fehler bei „nowboom“.");
    // "c" is missing: it had to queue behind "b" and was served by fakeTool, which gives the same
    // text. By the time "e" came the queue was empty, so the direct path was open again.
    EXPECT_EQ(atOnce, (std::vector<std::string>{"a", "e"}));
}

TEST(NodeConnectionTest, CallsOverlapAndAnswerOnTheSocketThatBroughtThem) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    h.startConnection();
    // Held by its own pointer, because last() will name the replacement later on.
    auto first = h.sockets.back();
    h.open(*first);
    h.deliver(*first, {{"t", "call"}, {"id", "slow"}, {"tool", "wait"}, {"args", {{"s", 5.0}}}});
    h.deliver(*first, {{"t", "call"}, {"id", "fast"}, {"tool", "wait"}, {"args", {{"s", 1.0}}}});
    // The later call finishes first, at 1 second, while the slow one sleeps until 5: running calls
    // do not wait for each other.
    h.sched.runFor(1.5);
    ASSERT_EQ(first->frames("result").size(), 1u);
    EXPECT_EQ(first->frames("result")[0]["id"], "fast");

    // The node replaces the socket; the slow answer still goes back where the call came from.
    first->ev.closed(4000);
    // From 1.5 to 3.5 seconds, across the beat at 3 that opens the second socket.
    h.sched.runFor(2.0);
    ASSERT_EQ(h.sockets.size(), 2u);
    h.open(*h.sockets.back());
    // On to 5.5 seconds, past the end of the slow call at 5, with the new socket already open.
    h.sched.runFor(2.0);
    ASSERT_EQ(first->frames("result").size(), 2u);
    EXPECT_EQ(first->frames("result")[1]["id"], "slow");
    EXPECT_EQ(first->frames("result")[1]["ms"], 5000);
    EXPECT_TRUE(h.sockets.back()->frames("result").empty());
}

TEST(NodeConnectionTest, CallsThatCannotBeReadAreAnsweredWhenTheirIdCanBe) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    std::vector<std::string> reached;
    // Notes each tool that really starts, so the test can tell a refused call from one that ran
    // and failed. Set before startConnection, which copies it.
    h.call = [&reached](std::string tool, Args) -> asio::awaitable<ToolResult> {
        reached.push_back(tool);
        co_return ToolResult::text("ok " + tool);
    };
    h.startConnection();
    auto &s = h.last();
    h.open(s);

    // Deep enough to break every recursive copy of the arguments under the sanitizers.
    std::string deep = R"({"t":"call","id":"tief","tool":"type","args":{"a":)";
    for (int i = 0; i < 50000; ++i)
        deep += "[";
    deep += std::string(50000, ']') + "}}";
    struct Case {
        std::string frame;
        std::optional<std::string> id; // answered with this id, or not at all
        std::string text;
    };
    // The id must be found wherever the fault lies, even when it comes after the arguments as in
    // "tief2". The message names the tool if there is one and quotes the offending piece as it was
    // written. 1e400 exceeds the largest double, about 1.8e308.
    const Case cases[] = {
        {deep, "tief",
         "Der Aufruf von „type“ wurde nicht ausgeführt: er ist tiefer als 64 Ebenen "
         "verschachtelt."},
        // A cut emoji: the high half of a surrogate pair alone, and a low half alone.
        {R"({"t":"call","id":"hoch","tool":"type","args":{"text":"ab\ud83d"}})", "hoch",
         "Der Aufruf von „type“ wurde nicht ausgeführt: er enthält ein einzelnes "
         "UTF-16-Ersatzzeichen (\\ud83d)."},
        {R"({"args":{"text":"\uDE00x"},"tool":"type","id":"tief2","t":"call"})", "tief2",
         "Der Aufruf von „type“ wurde nicht ausgeführt: er enthält ein einzelnes "
         "UTF-16-Ersatzzeichen (\\uDE00)."},
        {R"({"t":"call","id":"zahl","tool":"scroll","args":{"dy":1e400}})", "zahl",
         "Der Aufruf von „scroll“ wurde nicht ausgeführt: er enthält eine Zahl außerhalb des "
         "darstellbaren Bereichs (1e400)."},
        {R"({"t":"call","id":"kaputt","args":{"x":[1,}})", "kaputt",
         "Der Aufruf wurde nicht ausgeführt: er ist kein gültiges JSON."},
        // Without a readable id there is no one to answer.
        {R"({"t":"call","id":"\ud800","tool":"type"})", std::nullopt, ""},
        {R"({"t":"call","id":5,"tool":"type","args":{"dy":1e400}})", std::nullopt, ""},
        {R"({"t":"control","id":"c","action":"pause","x":1e400})", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        // Clears earlier answers, so that the count below belongs to this frame.
        s.sent.clear();
        // Passed as raw text: a json value could hold neither the lone surrogate nor the
        // out-of-range number, so deliver() cannot build these frames.
        s.ev.message(c.frame, false);
        h.settle();
        auto results = s.frames("result");
        if (!c.id) {
            // The text is cut to 80 characters because the deep frame would put some 100,000
            // brackets into the message.
            EXPECT_TRUE(results.empty()) << c.frame.substr(0, 80);
            continue;
        }
        ASSERT_EQ(results.size(), 1u) << c.frame.substr(0, 80);
        EXPECT_EQ(results[0]["id"], *c.id);
        EXPECT_EQ(results[0]["isError"], true);
        EXPECT_EQ(results[0]["content"][0]["text"], c.text);
    }
    EXPECT_TRUE(reached.empty());
    EXPECT_TRUE(h.controls.empty());

    // Nesting up to the bound is read and reaches the tool; the next frame is read as usual.
    std::string fits = R"({"t":"call","id":"flach","tool":"type","args":{"a":)" +
                       std::string(62, '[') + std::string(62, ']') + "}}";
    // The frame and its args are two levels and the 62 arrays make 64, exactly the bound. Clearing
    // sent leaves this one answer to look at.
    s.sent.clear();
    s.ev.message(fits, false);
    h.settle();
    ASSERT_EQ(s.frames("result").size(), 1u);
    EXPECT_EQ(s.frames("result")[0]["content"][0]["text"], "ok type");
    EXPECT_EQ(reached, (std::vector<std::string>{"type"}));
}

// A long frame is read off the main loop: the loop returns at once, the calls still start in the
// order they arrived, and a stop behind a long call takes hold before that call starts.
TEST(NodeConnectionTest, LongFramesAreReadOffTheLoopInOrderAndAStopDoesNotWaitForThem) {
    Harness h;
    h.dir.write("node/helper.json", helperJson(4000));
    std::vector<std::string> reached;
    std::vector<std::string> controlsWhenReached;
    // Notes at the start of each call which control had arrived last, which shows where stop and
    // resume fell among the calls. The answer is the length of the text, so a shortened one would
    // show.
    h.call = [&](std::string tool, Args args) -> asio::awaitable<ToolResult> {
        reached.push_back(tool + ":" + args.value("tag", std::string()));
        controlsWhenReached.push_back(h.controls.empty() ? "" : h.controls.back().first);
        co_return ToolResult::text(std::to_string(args.value("text", std::string()).size()));
    };
    h.startConnection();
    auto &s = h.last();
    h.open(s);

    // Four times the size up to which a frame is read on the main loop, so frames holding this
    // text take the other path.
    const std::string longText(NodeConnection::mainThreadFrameBytes * 4, 'a');
    auto call = [](const std::string &id, const std::string &tag, const std::string &text) {
        return json{
            {"t", "call"}, {"id", id}, {"tool", "type"}, {"args", {{"tag", tag}, {"text", text}}}};
    };
    h.deliver(s, call("lang", "1", longText));
    h.deliver(s, call("kurz", "2", "b"));
    h.deliver(s, {{"t", "control"}, {"action", "resume"}});
    h.deliver(s, {{"t", "control"}, {"action", "stop"}});
    // Nothing of the long frame's call, nor of what came after it, ran on the spot; the stop did.
    EXPECT_TRUE(reached.empty());
    // The resume was delivered before the stop but is still queued behind the long frame; the stop
    // alone goes ahead of the queue.
    ASSERT_EQ(h.controls.size(), 1u);
    EXPECT_EQ(h.controls[0].first, "stop");
    // Long as well, and the comma before the closing brace makes it invalid JSON, so its error
    // also has to come out of the reading off the loop and keep its place in the order.
    std::string broken =
        R"({"t":"call","id":"kaputt","tool":"type","args":{"text":")" + longText + R"(",}})";
    s.ev.message(broken, false);
    h.deliver(s, call("danach", "3", "c"));
    h.sched.runFor(0.5);

    EXPECT_EQ(reached, (std::vector<std::string>{"type:1", "type:2", "type:3"}));
    // The long call met the stop; the resume that came after it had not overtaken it.
    EXPECT_EQ(controlsWhenReached, (std::vector<std::string>{"stop", "stop", "resume"}));
    std::vector<std::string> ids;
    for (const auto &r : s.frames("result"))
        ids.push_back(r["id"]);
    // The refusal of "kaputt" stands between the answers before and after it, so even a frame that
    // starts no tool holds its place in the queue.
    EXPECT_EQ(ids, (std::vector<std::string>{"lang", "kurz", "kaputt", "danach"}));
    auto results = s.frames("result");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["content"][0]["text"], std::to_string(longText.size()));
    EXPECT_EQ(results[2]["content"][0]["text"],
              "Der Aufruf von „type“ wurde nicht ausgeführt: er ist kein gültiges JSON.");
}

} // namespace connection_test
