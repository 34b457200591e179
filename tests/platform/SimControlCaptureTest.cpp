/*
 * Drives a simulated desktop through JSON lines on a real local socket and through direct calls,
 * then checks its state, its key handling and its pictures. Each test owns one loop, and the
 * desktop is built on that loop's scheduler. Test and desktop share a thread, so a request is
 * answered only while the test runs the loop. The picture tests read pixels at fixed positions, so
 * they depend on the frames in the scene and on the size asked for.
 */
#include "platform/sim/SimDesktop.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "VirtualLoop.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace sim_control_capture_test {
// The loop must outlive the desktop, so tests declare it first. A scene that fails to load makes
// std::get throw, which fails the test.
std::unique_ptr<SimDesktop> builtIn(VirtualLoop &l) {
    auto r = SimDesktop::fromSceneText(SimDesktop::builtInScene(), l.sched);
    return std::move(std::get<std::unique_ptr<SimDesktop>>(r));
}

TEST(SimControl, StateUserApplyAndMalformedThroughRealSocket) {
    VirtualLoop loop;
    auto d = builtIn(loop);
    // The process id keeps test runs going on at the same time from sharing a socket path.
    auto dir = std::filesystem::temp_directory_path() / ("tarn-sim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "control.sock").string();
    // An empty result means success; otherwise it holds the error.
    ASSERT_FALSE(d->startControl(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    asio::local::stream_protocol::socket sock(loop.io);
    sock.connect(asio::local::stream_protocol::endpoint(path));
    asio::streambuf buf;
    // The write may block because the lines are short, but a blocking read would wait forever:
    // nothing would run the loop that produces the answer.
    auto ask = [&](const std::string &line) {
        asio::write(sock, asio::buffer(line + "\n"));
        std::size_t n = 0;
        bool done = false;
        asio::async_read_until(sock, buf, '\n', [&](boost::system::error_code, std::size_t got) {
            n = got;
            done = true;
        });
        loop.sched.runUntil([&] { return done; }, 5);
        // Takes only the n bytes up to and including the newline, as the buffer may already hold
        // more. If the wait ran out or the read failed, n is still 0 and parsing the empty text
        // throws.
        std::string out(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        buf.consume(n);
        return json::parse(out);
    };
    // The requests after this one use the same connection, so a malformed line must not close it.
    auto bad = ask("{nicht json");
    EXPECT_TRUE(bad.contains("error"));
    EXPECT_TRUE(ask(R"({"op":"fliegen"})").contains("error"));
    EXPECT_EQ(
        ask(R"({"op":"user","events":[{"kind":"activate","pid":104},{"kind":"copy","text":"Hallo"}]})")
            ["ok"],
        true);
    EXPECT_EQ(ask(R"({"op":"apply","scene":{"elements":{"terminal.text":{"value":"neu"}}}})")["ok"],
              true);
    auto err = ask(R"({"op":"apply","scene":{"elements":{"gibtsnicht":{"value":"x"}}}})");
    EXPECT_EQ(err["error"], "elements.gibtsnicht: unknown element \"gibtsnicht\"");
    // A direct call, made after the socket's activation of 104: the state must show 103 in front,
    // and its log just one of the two activations.
    d->workspace().activate(103);
    auto state = ask(R"({"op":"state"})");
    EXPECT_EQ(state["front"], 103);
    EXPECT_EQ(state["pasteboard"][0]["public.utf8-plain-text"], "Hallo");
    ASSERT_EQ(state["events"].size(), 1u);
    EXPECT_EQ(state["events"][0]["kind"], "activate");
    EXPECT_EQ(d->attribute("terminal.text", "value"), "neu");
    // Reading the state empties the event log, which is why the checks above use one saved answer.
    EXPECT_TRUE(ask(R"({"op":"state"})")["events"].empty());
    d->stopControl();
    std::filesystem::remove_all(dir);
}

TEST(SimControl, UserHotKeyFiresAndIsNotTyped) {
    VirtualLoop loop;
    auto d = builtIn(loop);
    int presses = 0, monitorKeys = 0;
    ASSERT_TRUE(d->hotKeys().installHandler([&](std::uint32_t, std::uint32_t) { ++presses; }));
    ASSERT_TRUE(d->hotKeys().registerHotKey(
        47, hotkeymod::Command | hotkeymod::Option | hotkeymod::Control, 0x74726E21, 1));
    d->events().addGlobalMonitor(eventMaskBit(EventType::KeyDown), [&](const Event &e) {
        EXPECT_EQ(e.field(evfield::EventSourceUserData), 0);
        ++monitorKeys;
    });
    EXPECT_FALSE(d->user(
        json::parse(R"([{"kind":"key","keys":"ctrl+alt+cmd+."},{"kind":"type","text":"ab"}])")));
    loop.sched.runUntilIdle();
    EXPECT_EQ(presses, 1);
    // Only a and b reach the monitor; a hot key press passed on as well would make it 3.
    EXPECT_EQ(monitorKeys, 2);
    EXPECT_EQ(d->attribute("textedit.text", "value"), "Milch\nBrot\nab");
}

TEST(SimCapture, PasswordFieldShowsNoValueText) {
    VirtualLoop loop;
    auto d = builtIn(loop);
    d->workspace().activate(102);
    auto shot = d->capture().capture(ContentFilter{1, {}, std::nullopt}, 1512, 982, true);
    ASSERT_TRUE(shot.has_value());
    auto &img = *shot;
    ASSERT_EQ(img.width, 1512);
    // The user-name field is empty (all white inside); the password field shows dark bullets.
    auto darkIn = [&](int x0, int y0, int w, int h) {
        // Counts pixels whose first channel is below 100. The far edges are excluded: 502 with
        // width 296 covers x 502 to 797.
        int dark = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (img.pixel(x, y)[0] < 100) ++dark;
        return dark;
    };
    // Zero here also shows that a rectangle of this size stays clear of the field's border.
    EXPECT_EQ(darkIn(502, 272, 296, 22), 0);
    int bullets = darkIn(502, 312, 296, 22);
    EXPECT_GT(bullets, 0);
    // Typing the same length of bullets vs. letters: letters would cover far more of the field;
    // the password "geheim123" drawn as text would reach beyond nine bullets' width.
    int rightPart = darkIn(580, 312, 218, 22);
    // This strip ends where the field's rectangle does, 580 + 218 = 502 + 296, so all dark pixels
    // must lie in the first 78 columns.
    EXPECT_EQ(rightPart, 0);
    // A window capture of a window on another Space works at a size of its own.
    auto other = d->capture().capture(ContentFilter{std::nullopt, {}, 2006u}, 350, 250, false);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->height, 250);
}

TEST(SimCapture, LargePictureShowsAWindowAsItsOwnPictureDoes) {
    // A tall window on a large display, its texts and fields included, comes out pixel for pixel
    // as in a picture of it alone.
    json texts = json::array();
    // Every seventh row from k = 3 is a field, nine in all. Rows are 19 high and 20 apart, so they
    // don't overlap; the last spans y 1420 to 1439 and crosses the window's bottom edge at 1430.
    for (int k = 0; k < 60; ++k)
        texts.push_back({{"role", k % 7 == 3 ? "AXTextField" : "AXStaticText"},
                         {"value", "Zeile " + std::to_string(k)},
                         {"frame", {140, 240 + k * 20, 400, 19}}});
    const json scene = {
        {"screens", {{{"id", 1}, {"frame", {0, 0, 2560, 1440}}}}},
        {"apps",
         {{{"pid", 101},
           {"name", "Liste"},
           {"active", true},
           {"windows",
            {{{"frame", {100, 150, 900, 1280}},
              {"ax", {{"role", "AXWindow"}, {"title", "Lang"}, {"children", texts}}}}}}}}}};
    VirtualLoop loop;
    auto made = SimDesktop::fromSceneText(scene.dump(), loop.sched);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimDesktop>>(made));
    auto &d = std::get<std::unique_ptr<SimDesktop>>(made);
    auto windows = d->capture().shareableContent(false, true);
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->windows.size(), 1u);
    // The scene gives the window no id, so it is looked up here.
    const std::uint32_t id = windows->windows.front().windowId;

    auto display = d->capture().capture(ContentFilter{1, {}, std::nullopt}, 2560, 1440, false);
    auto alone = d->capture().capture(ContentFilter{std::nullopt, {}, id}, 900, 1280, false);
    ASSERT_TRUE(display.has_value());
    ASSERT_TRUE(alone.has_value());
    int differing = 0, dark = 0;
    for (int y = 0; y < 1280; ++y)
        for (int x = 0; x < 900; ++x) {
            // The window's origin is (100, 150) and both pictures are taken at scale 1, so (899,
            // 1279) alone matches (999, 1429) on the display.
            const std::uint8_t *a = alone->pixel(x, y), *b = display->pixel(100 + x, 150 + y);
            if (std::memcmp(a, b, 4) != 0) ++differing;
            if (a[0] < 100) ++dark;
        }
    EXPECT_EQ(differing, 0);
    // Two blank pictures would agree as well, so the match counts only if something was drawn.
    EXPECT_GT(dark, 1000); // the texts were drawn
    // Around the window, the desktop.
    EXPECT_EQ(std::memcmp(display->pixel(50, 700), display->pixel(2000, 100), 4), 0);
}

} // namespace sim_control_capture_test
