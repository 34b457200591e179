// The control socket as a client meets it: wrongly typed fields, a failed accept, lines too long
// or too deep, and the desktop's log kept to a window.
#include "core/Log.h"
#include "platform/sim/ControlServer.h"
#include "platform/sim/SimDesktop.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "VirtualLoop.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARN_SANITIZED_HEAP 1
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARN_SANITIZED_HEAP 1
#endif
#if TARN_SANITIZED_HEAP && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#elif TARN_SANITIZED_HEAP
// gcc's runtimes have these without shipping their header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
                                              void (*)(const volatile void *));
std::size_t __sanitizer_get_allocated_size(const volatile void *);
}
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

// Heap bytes in use and their high mark, so a test can tell what answering a line cost.
namespace sim_control_socket_test {
// Signed: a release may come from before the count began.
std::atomic<std::int64_t> heapLive{0}, heapPeak{0};

void grow(std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    std::int64_t now = heapLive.fetch_add(n) + n;
    for (std::int64_t seen = heapPeak.load();
         now > seen && !heapPeak.compare_exchange_weak(seen, now);) {
    }
}

#if TARN_SANITIZED_HEAP
// A sanitizer owns the allocator (clang's ThreadSanitizer links its operator new in whole, so
// ours would clash): its hooks see every allocation and release.
void onAllocate(const volatile void *, std::size_t n) {
    grow(n);
}
void onRelease(const volatile void *p) {
    if (p)
        heapLive.fetch_sub(static_cast<std::int64_t>(
            __sanitizer_get_allocated_size(p)));
}
[[maybe_unused]] const int hooked = __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease);
#else
constexpr std::size_t kHeader = alignof(std::max_align_t);
void *counted(std::size_t n) noexcept {
    auto *p = static_cast<char *>(std::malloc(n + kHeader));
    if (!p) return nullptr;
    *reinterpret_cast<std::size_t *>(p) = n;
    grow(n);
    return p + kHeader;
}
void uncounted(void *q) noexcept {
    if (!q) return;
    auto *p = static_cast<char *>(q) - kHeader;
    heapLive.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t *>(p)));
    std::free(p);
}
void *countedOrThrow(std::size_t n) {
    if (void *p = counted(n)) return p;
    throw std::bad_alloc();
}

} // namespace sim_control_socket_test

// The program's own allocation functions, which only the global namespace may hold. Every
// unaligned form, so no allocation meets a release of the other kind.
void *operator new(std::size_t n) {
    return sim_control_socket_test::countedOrThrow(n);
}
void *operator new[](std::size_t n) {
    return sim_control_socket_test::countedOrThrow(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return sim_control_socket_test::counted(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return sim_control_socket_test::counted(n);
}
void operator delete(void *q) noexcept {
    sim_control_socket_test::uncounted(q);
}
void operator delete[](void *q) noexcept {
    sim_control_socket_test::uncounted(q);
}
void operator delete(void *q, std::size_t) noexcept {
    sim_control_socket_test::uncounted(q);
}
void operator delete[](void *q, std::size_t) noexcept {
    sim_control_socket_test::uncounted(q);
}
void operator delete(void *q, const std::nothrow_t &) noexcept {
    sim_control_socket_test::uncounted(q);
}
void operator delete[](void *q, const std::nothrow_t &) noexcept {
    sim_control_socket_test::uncounted(q);
}

namespace sim_control_socket_test {
#endif

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;
using stream = asio::local::stream_protocol;

// The most the heap grew above where it stood when the watch began.
struct HeapWatch {
    std::int64_t base = heapLive.load();
    HeapWatch() { heapPeak.store(base); }
    std::size_t grew() const { return static_cast<std::size_t>(heapPeak.load() - base); }
};

// Runs the loop until pred() holds, for at most a few real seconds: the socket's I/O is real.
bool pump(VirtualLoop &loop, const std::function<bool()> &pred, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.sched.runFor(0.01);
    }
    return true;
}

struct Client {
    VirtualLoop &loop;
    stream::socket sock;
    asio::streambuf buf;

    Client(VirtualLoop &l, const std::string &path) : loop(l), sock(l.io) {
        sock.connect(stream::endpoint(path));
    }
    // Sends while the loop runs, so the server can read a line larger than the socket's buffer.
    void send(const std::string &bytes) {
        bool done = false;
        asio::async_write(sock, asio::buffer(bytes),
                          [&](boost::system::error_code, std::size_t) { done = true; });
        pump(loop, [&] { return done; });
    }
    // Starts reading one answer line; `got` holds it once it came.
    void expectLine(std::optional<std::string> &got) {
        asio::async_read_until(
            sock, buf, '\n', [this, &got](boost::system::error_code ec, std::size_t n) {
                if (ec) return;
                got.emplace(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
                buf.consume(n);
            });
    }
    std::optional<json> answer(double seconds = 10) {
        std::optional<std::string> got;
        expectLine(got);
        if (!pump(
                loop, [&] { return got.has_value(); }, seconds)) {
            sock.cancel();
            pump(
                loop, [] { return false; }, 0.05);
            return std::nullopt;
        }
        return json::parse(*got);
    }
    std::optional<json> ask(const std::string &line) {
        send(line + "\n");
        return answer();
    }
};

class ControlSocket : public ::testing::Test {
protected:
    VirtualLoop loop;
    std::unique_ptr<SimDesktop> desk;
    std::filesystem::path dir;
    std::string path;

    void SetUp() override {
        auto r = SimDesktop::fromSceneText(SimDesktop::builtInScene(), loop.sched);
        desk = std::move(std::get<std::unique_ptr<SimDesktop>>(r));
        dir = std::filesystem::temp_directory_path() /
              ("tarn-ctl-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = (dir / "c.sock").string();
        ASSERT_FALSE(desk->startControl(path));
    }
    void TearDown() override {
        desk.reset();
        std::filesystem::remove_all(dir);
    }
    std::string clipboard() {
        return desk->state()["pasteboard"][0].value("public.utf8-plain-text", "");
    }
};

TEST_F(ControlSocket, WronglyTypedFieldsAreAnsweredAndTheNextRequestWorks) {
    struct Case {
        const char *event;
        const char *field; // named in the error
    };
    const Case cases[] = {
        {R"({"kind":"click","at":[10,10],"count":"x"})", "count"},
        {R"({"kind":"click","at":[10,10],"count":2.5})", "count"},
        {R"({"kind":"click","at":[10,10],"count":4294967298})", "count"},
        {R"({"kind":"click","at":[10,10],"button":7})", "button"},
        {R"({"kind":"mouseDown","at":[10,10],"button":null})", "button"},
        {R"({"kind":"scroll","at":[10,10],"dy":null})", "dy"},
        {R"({"kind":"scroll","at":[10,10],"dx":"1"})", "dx"},
        {R"({"kind":"scroll","at":[10,10],"dy":1e300})", "dy"},
        {R"({"kind":"type","text":5})", "text"},
        {R"({"kind":"keyDown","key":"a","repeat":"yes"})", "repeat"},
        {R"({"kind":"drag","from":[1,1],"to":[9,9],"steps":[]})", "steps"},
        {R"({"kind":"drag","from":[1,1],"to":[9,9],"steps":1e300})", "steps"},
        {R"({"kind":"gesture","type":true})", "type"},
        {R"({"kind":"wait","ms":1e300})", "ms"},
        {R"({"kind":"activate","pid":4294967397})", "pid"},
        {R"({"kind":"space","to":4294967298})", "to"},
        {R"({"kind":"mouseMove","at":[1e300,0]})", "at"},
    };
    Client c(loop, path);
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.event);
        // A mistake anywhere injects nothing, not even the events before it.
        auto bad = c.ask(std::string(R"({"op":"user","events":[{"kind":"copy","text":"falsch"},)") +
                         k.event + "]}");
        ASSERT_TRUE(bad.has_value());
        ASSERT_TRUE(bad->contains("error")) << bad->dump();
        EXPECT_NE((*bad)["error"].get<std::string>().find(std::string("\"") + k.field + "\""),
                  std::string::npos)
            << bad->dump();
        std::string good = "gut " + std::to_string(++n);
        auto ok = c.ask(R"({"op":"user","events":[{"kind":"copy","text":")" + good + "\"}]}");
        ASSERT_TRUE(ok.has_value());
        EXPECT_EQ(*ok, json({{"ok", true}}));
        loop.sched.runFor(1);
        EXPECT_EQ(clipboard(), good);
    }
}

TEST_F(ControlSocket, OtherRequestsWithWrongTypesAreAnswered) {
    const std::pair<const char *, const char *> cases[] = {
        {R"({"op":"overlayPng","id":4294967297,"path":"/tmp/x.png"})", "\"id\""},
        {R"({"op":"overlayPng","id":1,"path":7})", "\"path\""},
        {R"({"op":"user","events":{"kind":"copy"}})", "array"},
        {R"({"op":7})", "\"op\""},
        {R"({"op":"apply","scene":{"apps":[{"pid":101,"windows":[{"id":1001,"space":1e300}]}]}})",
         "space: expected an integer"},
        {R"([{"op":"state"}])", "object"},
        {"", "object"},
    };
    Client c(loop, path);
    for (const auto &[line, says] : cases) {
        SCOPED_TRACE(line);
        auto a = c.ask(line);
        ASSERT_TRUE(a.has_value());
        ASSERT_TRUE(a->contains("error"));
        EXPECT_NE((*a)["error"].get<std::string>().find(says), std::string::npos) << a->dump();
    }
    auto state = c.ask(R"({"op":"state"})");
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->contains("apps"));
}

// A line longer than the bound is refused as soon as it passes it, before its end came, and
// without holding more of it than the bound; the rest of it is skipped and the next line served.
TEST_F(ControlSocket, AnOversizeLineIsRefusedEarlyWithBoundedMemory) {
    Client c(loop, path);
    std::optional<std::string> early;
    c.expectLine(early);
    const std::string huge(8 * kMaxControlLine, '[');
    HeapWatch heap;
    auto start = std::chrono::steady_clock::now();
    c.send(huge);
    ASSERT_TRUE(pump(
        loop, [&] { return early.has_value(); }, 5));
    auto took = std::chrono::steady_clock::now() - start;
    json refused = json::parse(*early);
    EXPECT_EQ(refused["error"], "line longer than " + std::to_string(kMaxControlLine) + " bytes");
    // The client's own copy of the line is counted too.
    EXPECT_GT(heap.grew(), 0u) << "the heap's count is not live";
    EXPECT_LT(heap.grew(), huge.size() + 3 * kMaxControlLine);
    EXPECT_LT(took, std::chrono::seconds(3));
    c.send(huge + "]\n");
    auto state = c.ask(R"({"op":"state"})");
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->contains("apps")) << state->dump().substr(0, 200);
}

TEST_F(ControlSocket, ATooDeepLineIsRefusedBeforeItIsBuilt) {
    Client c(loop, path);
    const std::size_t levels = 200000;
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    ASSERT_LT(deep.size(), kMaxControlLine);
    std::string line = R"({"op":"apply","scene":)" + deep + "}\n";
    HeapWatch heap;
    c.send(line);
    auto a = c.answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)["error"], "nested deeper than " + std::to_string(kMaxControlDepth) + " levels");
    // The line is held once while it is read; a tree of it would take many times its size.
    EXPECT_LT(heap.grew(), 3 * line.size());
    // Strings and escapes do not count as nesting.
    auto ok = c.ask(R"({"op":"user","events":[{"kind":"copy","text":"[[[[\"{{{{"}]})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, json({{"ok", true}}));
    loop.sched.runFor(1);
    EXPECT_EQ(clipboard(), "[[[[\"{{{{");
}

// The socket keeps accepting after an accept failed: descriptors run out while a client waits.
int acceptAfterRunningOutOfDescriptors() {
    VirtualLoop loop;
    auto r = SimDesktop::fromSceneText(SimDesktop::builtInScene(), loop.sched);
    auto desk = std::move(std::get<std::unique_ptr<SimDesktop>>(r));
    auto dir =
        std::filesystem::temp_directory_path() / ("tarn-ctl-fd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "c.sock").string();
    if (desk->startControl(path)) return 10;
    // One whole round first: the sanitizers' type checks need a descriptor the first time they
    // meet a type, and there is none to spare below.
    // The first client stays connected, so no descriptor is freed on the way.
    Client first(loop, path);
    {
        auto a = first.ask(R"({"op":"state"})");
        if (!a || !a->contains("apps")) return 9;
        for (boost::system::error_code e :
             {boost::system::error_code(EMFILE, boost::system::system_category()),
              boost::system::error_code(asio::error::eof),
              boost::system::error_code(asio::error::not_found)})
            if (e == asio::error::operation_aborted || e.message().empty()) return 9;
        tarn::core::helperLog("test", "before the descriptors run out");
    }
    // Connected, but not accepted yet: nothing ran the loop.
    Client c(loop, path);
    // The lowest free descriptor becomes the limit: the accept has none left.
    int lowest = ::dup(0);
    ::close(lowest);
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return 11;
    c.send("{\"op\":\"state\"}\n");
    std::optional<std::string> got;
    c.expectLine(got);
    pump(
        loop, [&] { return got.has_value(); }, 0.5);
    if (got) return 12; // the accept did not fail: the test shows nothing
    ::setrlimit(RLIMIT_NOFILE, &old);
    if (!pump(
            loop, [&] { return got.has_value(); }, 10))
        return 13;
    if (!json::parse(*got).contains("apps")) return 14;
    // And a new client after it.
    Client again(loop, path);
    auto a = again.ask(R"({"op":"state"})");
    if (!a || !a->contains("apps")) return 15;
    desk.reset();
    std::filesystem::remove_all(dir);
    return 0;
}

TEST(ControlSocketAccept, KeepsAcceptingAfterDescriptorsRanOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(acceptAfterRunningOutOfDescriptors()), ::testing::ExitedWithCode(0), "");
}

TEST(SimLog, KeepsAWindowAndStateSaysWhatWasDropped) {
    VirtualLoop loop;
    auto r = SimDesktop::fromSceneText("{}", loop.sched);
    auto desk = std::move(std::get<std::unique_ptr<SimDesktop>>(r));
    auto post = [&](int n) {
        for (int i = 0; i < n; ++i)
            desk->events().post(
                EventTapLocation::HID,
                Event::mouse(nullptr, EventType::MouseMoved, {static_cast<double>(i % 1000), 5}));
    };
    const int over = 250;
    post(static_cast<int>(SimDesktop::kMaxLogEntries) + over);
    EXPECT_EQ(desk->log().size(), SimDesktop::kMaxLogEntries);
    auto s = desk->state();
    ASSERT_EQ(s["events"].size(), SimDesktop::kMaxLogEntries);
    EXPECT_EQ(s["eventsDropped"], over);
    // The oldest left is the move to x = over: the window keeps the newest, in order.
    EXPECT_EQ(s["events"][0]["at"][0], over % 1000);
    // Since that state: only what came after it, nothing dropped.
    post(3);
    s = desk->state();
    EXPECT_EQ(s["events"].size(), 3u);
    EXPECT_FALSE(s.contains("eventsDropped"));
    // Entries dropped before they were reported are counted once, at the next state.
    post(static_cast<int>(SimDesktop::kMaxLogEntries) + 7);
    s = desk->state();
    EXPECT_EQ(s["eventsDropped"], 7);
    EXPECT_EQ(s["events"].size(), SimDesktop::kMaxLogEntries);
    EXPECT_EQ(desk->state()["events"].size(), 0u);
}

} // namespace sim_control_socket_test
