// The password-field search: complete answers, none whenever part of the tree stayed unseen,
// and the 2 s reuse.

#include "AccessibilityHooks.h"
#include "SpineFixture.h"

#include "helper/reading/OffSpace.h"
#include "helper/reading/SecureFields.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

namespace tarn::test {
namespace secure_fields_test {

using helper::SecureFieldSearch;
using Rects = SecureFieldSearch::Rects;

// An app 41 whose one window holds `children`.
std::string scene(const nlohmann::json &children,
                  const nlohmann::json &app = nlohmann::json::object()) {
    nlohmann::json a = {{"pid", 41},
                        {"name", "Formular"},
                        {"path", "/Applications/Formular.app"},
                        {"windows",
                         {{{"id", 5001},
                           {"frame", {0, 0, 800, 600}},
                           {"ax", {{"role", "AXWindow"}, {"children", children}}}}}}};
    // update merges at the top level only: a key in `app` replaces the whole value built above.
    // Passing an empty "windows" therefore removes the window together with `children`, while
    // "behaviour" is simply added beside the other keys.
    a.update(app);
    return nlohmann::json{{"apps", {a}}}.dump();
}

// Runs the search directly and returns its answer, without the stored answers that rects() may
// serve, so each call really reads the app and a test can set the budget itself. The limit of 10 s
// is counted on the scheduler's clock.
std::optional<Rects> searchNow(Spine &s, std::optional<std::uint32_t> window = std::nullopt,
                               int budget = SecureFieldSearch::budget) {
    return SecureFieldSearch::search(s.ctx(), 41, s.sched.now() + 10, budget,
                                     SecureFieldSearch::maxDepth, window);
}

// `depth` levels of groups below the window, the field in the deepest.
nlohmann::json chain(int depth) {
    // Built from the field outwards, each pass wrapping the node in one more group. The window is
    // level 1, so chain(77) puts the groups on levels 2 to 78 and the field on 79; chain(78)
    // pushes it to 80. The field is marked by its role here, whereas `pw` is marked by its
    // subrole.
    nlohmann::json node = {{"role", "AXSecureTextField"}, {"frame", {10, 10, 100, 20}}};
    for (int i = 0; i < depth; ++i)
        node = {{"role", "AXGroup"}, {"children", nlohmann::json::array({node})}};
    return nlohmann::json::array({node});
}

// The role alone says ordinary text field; the subrole makes it a password field. Its frame is x,
// y, width, height and has to come back unchanged as Rect{100, 200, 150, 22}, which several tests
// below expect.
const nlohmann::json pw = {{"role", "AXTextField"},
                           {"subrole", "AXSecureTextField"},
                           {"value", "x"},
                           {"frame", {100, 200, 150, 22}}};

TEST(SecureFieldSearch, CompleteAnswersAndNone) {
    const platform::Rect field{100, 200, 150, 22};
    struct Case {
        const char *what;
        std::string scene;
        // Two results must not be mixed up: an empty list is a complete answer that found no
        // field, nullopt means that no such claim can be made. A password field whose position or
        // size can't be read gives nullopt for the whole search, because its place is unknown,
        // while a group that is stale or fails to tell its role does not spoil the answer.
        std::optional<Rects> expected;
    } cases[] = {
        {"a field by its subrole", scene(nlohmann::json::array({pw})), Rects{field}},
        {"an app without windows",
         scene(nlohmann::json::array(), {{"windows", nlohmann::json::array()}}), Rects{}},
        {"an app that never answers",
         scene(nlohmann::json::array({pw}), {{"behaviour", {{"responds", false}}}}), std::nullopt},
        {"an app slower than the messaging time-out",
         scene(nlohmann::json::array({pw}), {{"behaviour", {{"latencyMs", 600}}}}), std::nullopt},
        {"empty visible rows hide the children",
         scene(nlohmann::json::array({{{"role", "AXTable"},
                                       {"attrs", {{"AXVisibleRows", nlohmann::json::array()}}},
                                       {"children", nlohmann::json::array({pw})}}})),
         Rects{}},
        {"a password field in a menu bar is not looked for",
         scene(nlohmann::json::array(
             {{{"role", "AXMenuBar"}, {"children", nlohmann::json::array({pw})}}})),
         Rects{}},
        {"a field without frame", scene(nlohmann::json::array({{{"role", "AXSecureTextField"}}})),
         std::nullopt},
        {"a field whose size fails",
         scene(nlohmann::json::array({{{"role", "AXSecureTextField"},
                                       {"frame", {1, 2, 3, 4}},
                                       {"errors", {{"AXSize", -25204}}}}})),
         std::nullopt},
        {"an element that went away is skipped",
         scene(nlohmann::json::array({{{"role", "AXGroup"}, {"stale", true}}, pw})), Rects{field}},
        {"a failed attribute counts as absent",
         scene(
             nlohmann::json::array({{{"role", "AXGroup"}, {"errors", {{"AXRole", -25204}}}}, pw})),
         Rects{field}},
        {"deepest level 79", scene(chain(77)), Rects{{10, 10, 100, 20}}},
        {"level 80 is too deep", scene(chain(78)), std::nullopt},
    };
    for (const auto &c : cases) {
        // Each case gets its own spine, and the OffSpace cache is emptied before the search, so
        // that nothing kept from an earlier case can answer for app 41, whose pid is the same in
        // all of them.
        Spine s(c.scene);
        helper::OffSpace::resetCache(s.tools->context());
        EXPECT_EQ(searchNow(s), c.expected) << c.what;
    }
}

TEST(SecureFieldSearch, BudgetCountsEveryElement) {
    // The window, a group and two fields: four elements.
    Spine s(scene(
        nlohmann::json::array({{{"role", "AXGroup"}, {"children", nlohmann::json::array({pw})}},
                               {{"role", "AXTextField"}}})));
    // The limit is inclusive: four elements fit a budget of 4. With 3 one element stays unseen,
    // and the result is no answer at all rather than a partial list.
    EXPECT_TRUE(searchNow(s, std::nullopt, 4));
    EXPECT_FALSE(searchNow(s, std::nullopt, 3));
}

TEST(SecureFieldSearch, WindowNumbers) {
    Spine s(scene(nlohmann::json::array({pw})));
    helper::OffSpace::resetCache(s.tools->context());
    // The number is the window's "id" from scene(). The extra parentheses keep the macro from
    // splitting its arguments at the commas inside the braces.
    EXPECT_EQ(searchNow(s, 5001u), (Rects{platform::Rect{100, 200, 150, 22}}));
    // No window has this number. The answer is nullopt and not an empty list, which would claim
    // that the window was searched and holds no password field.
    EXPECT_EQ(searchNow(s, 4242u), std::nullopt);
    // Without the lookup a number can't be matched to a window, so even 5001, found a moment ago,
    // gives no answer. The search over the whole app needs no number and still succeeds.
    s.sim->apply({{"helper", {{"windowNumberLookup", false}}}});
    EXPECT_EQ(searchNow(s, 5001u), std::nullopt);
    EXPECT_TRUE(searchNow(s));
}

std::optional<Rects> rectsNow(Spine &s, std::optional<std::uint32_t> window) {
    // The outer optional tells whether the coroutine has ended, the inner one is its answer. The
    // slot is shared with the completion handler, so it stays valid for a handler that runs after
    // this function gave up waiting at 60 s. An exception is not told apart: it arrives with an
    // empty result and reads as no answer.
    auto slot = std::make_shared<std::optional<std::optional<Rects>>>();
    boost::asio::co_spawn(
        s.io, SecureFieldSearch::rects(s.ctx(), 41, 1.0, window),
        [slot](std::exception_ptr, std::optional<Rects> r) { *slot = std::move(r); });
    s.sched.runUntil([&] { return slot->has_value(); }, 60);
    EXPECT_TRUE(slot->has_value());
    return slot->value_or(std::nullopt);
}

TEST(SecureFieldSearch, CompleteAnswersServeTwoSeconds) {
    // The 50 ms latency makes the clock a witness: a search that asks the app moves it, an answer
    // from the store leaves it where it was.
    Spine s(scene(nlohmann::json::array({pw}), {{"behaviour", {{"latencyMs", 50}}}}));
    SecureFieldSearch::resetCache(s.tools->context());
    helper::OffSpace::resetCache(s.tools->context());
    double t0 = s.sched.now();
    ASSERT_TRUE(rectsNow(s, std::nullopt));
    double t1 = s.sched.now();
    EXPECT_GT(t1, t0); // the search took the app's time
    ASSERT_TRUE(rectsNow(s, std::nullopt));
    EXPECT_EQ(s.sched.now(), t1); // served from the store without a request
    // The window number is part of the key, so the answer stored for the whole app does not serve
    // a request for window 5001, although both hold the same field.
    ASSERT_TRUE(rectsNow(s, 5001u));
    EXPECT_GT(s.sched.now(), t1); // another key
    // 2.5 s is past the 2 s for which an answer may be reused.
    s.sched.runFor(2.5);
    double t2 = s.sched.now();
    ASSERT_TRUE(rectsNow(s, std::nullopt));
    EXPECT_GT(s.sched.now(), t2); // too old: searched again

    // An incomplete search is not stored.
    SecureFieldSearch::resetCache(s.tools->context());
    // The store was emptied first; otherwise the answer from just before would be served and the
    // silent app never asked.
    s.sim->apply({{"apps", {{{"pid", 41}, {"behaviour", {{"responds", false}}}}}}});
    EXPECT_FALSE(rectsNow(s, std::nullopt));
    s.sim->apply(
        {{"apps", {{{"pid", 41}, {"behaviour", {{"responds", true}, {"latencyMs", 0}}}}}}});
    // Had the failed search been stored, this call, well within 2 s of it, would return nullopt
    // again.
    EXPECT_TRUE(rectsNow(s, std::nullopt));
    SecureFieldSearch::resetCache(s.tools->context());
}

TEST(SecureFieldSearch, SeveralAppsAnswerInTurnUpToTheFirstWithoutAnswer) {
    // 41 holds a field, 42 never answers, 43 has no window.
    nlohmann::json apps = nlohmann::json::parse(scene(nlohmann::json::array({pw})))["apps"];
    // App 42 holds a password field too, so its missing answer comes from its silence and not from
    // an empty tree.
    apps.push_back(
        {{"pid", 42},
         {"name", "Stumm"},
         {"path", "/Applications/Stumm.app"},
         {"behaviour", {{"responds", false}}},
         {"windows",
          {{{"frame", {0, 0, 400, 300}}, {"ax", {{"role", "AXWindow"}, {"children", {pw}}}}}}}});
    apps.push_back({{"pid", 43},
                    {"name", "Leer"},
                    {"path", "/Applications/Leer.app"},
                    {"windows", nlohmann::json::array()}});
    Spine s(nlohmann::json{{"apps", apps}}.dump());
    SecureFieldSearch::resetCache(s.tools->context());
    helper::OffSpace::resetCache(s.tools->context());
    // Runs one search over several apps to its end. The result has one entry per app searched, in
    // the order of `pids`, and is shorter than `pids` when an app gives no answer: that nullopt is
    // then the last entry.
    auto each = [&](std::vector<std::int32_t> pids) {
        using Answers = std::vector<std::optional<Rects>>;
        auto slot = std::make_shared<std::optional<Answers>>();
        boost::asio::co_spawn(
            s.io, SecureFieldSearch::rectsInTurn(s.ctx(), std::move(pids), 1.0, std::nullopt),
            [slot](std::exception_ptr, Answers a) { *slot = std::move(a); });
        s.sched.runUntil([&] { return slot->has_value(); }, 60);
        EXPECT_TRUE(slot->has_value());
        return slot->value_or(Answers{});
    };
    const Rects field{platform::Rect{100, 200, 150, 22}};
    // 42 never answers: the turn ends there and 43 is not searched.
    EXPECT_EQ(each({41, 42, 43}), (std::vector<std::optional<Rects>>{field, std::nullopt}));
    EXPECT_EQ(each({41, 43}), (std::vector<std::optional<Rects>>{field, Rects{}}));
    // The complete answers were stored; the one that never came was not.
    const double before = s.sched.now();
    // App 41 falls silent, so its field can now come only from the store. The unmoved clock below
    // shows that neither app was asked.
    s.sim->apply({{"apps", {{{"pid", 41}, {"behaviour", {{"responds", false}}}}}}});
    EXPECT_EQ(each({43, 41}), (std::vector<std::optional<Rects>>{Rects{}, field}));
    EXPECT_EQ(s.sched.now(), before);
    EXPECT_EQ(each({42}), (std::vector<std::optional<Rects>>{std::nullopt}));
    SecureFieldSearch::resetCache(s.tools->context());
}

// The search waits for a slow app on its own thread: the main loop's timers keep their time
// while it runs, instead of the clock leaping past them by each of the app's delays.
TEST(SecureFieldSearch, ASlowAppNeverHoldsTheMainLoop) {
    nlohmann::json fields = nlohmann::json::array();
    for (int i = 0; i < 4; ++i)
        fields.push_back({{"role", "AXGroup"}, {"children", nlohmann::json::array({pw})}});
    Spine s(scene(fields, {{"behaviour", {{"latencyMs", 300}}}}));
    SecureFieldSearch::resetCache(s.tools->context());
    auto slot = std::make_shared<std::optional<std::optional<Rects>>>();
    const double t0 = s.sched.now();
    boost::asio::co_spawn(s.io, SecureFieldSearch::rects(s.ctx(), 41, 10.0, std::nullopt),
                          [slot](std::exception_ptr, std::optional<Rects> r) { *slot = r; });
    // `longest` is the worst delay of a tick against its due time, `done` the time at which a tick
    // first saw the answer, with -1 for not yet.
    double longest = 0, done = -1;
    std::function<void(double)> tick = [&](double due) {
        longest = std::max(longest, s.sched.now() - due);
        if (slot->has_value() && done < 0) done = s.sched.now();
        // Each tick arms the next one 50 ms ahead until the answer is there. `due` is copied into
        // the timer, as the parameter is gone when it fires. If a 300 ms wait moved the clock on
        // the main loop, a tick due at 0.05 s would run at about 0.30 s, 0.25 s late and over the
        // limit of 0.1 s.
        if (done < 0) s.sched.after(0.05, [&, due = s.sched.now() + 0.05] { tick(due); });
    };
    s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
    ASSERT_TRUE(s.sched.runUntil([&] { return done >= 0; }, 60));
    // 0.6 s is two delays of 300 ms, so the search did wait for the app more than once while the
    // ticks ran.
    EXPECT_GE(done - t0, 0.6) << "the app's delays passed";
    EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
    // `done` is set only once the slot is filled, so the outer optional may be read here; this
    // checks the inner one, the answer itself.
    ASSERT_TRUE(**slot);
    EXPECT_EQ((**slot)->size(), 4u);
    SecureFieldSearch::resetCache(s.tools->context());
}

// The spine ends while a search waits for a slow app's answer: the search ends with the spine,
// and nothing of it reads the desktop or the context afterwards.
TEST(SecureFieldSearch, SpineEndsWhileASlowReadRuns) {
    nlohmann::json fields = nlohmann::json::array();
    for (int i = 0; i < 4; ++i)
        fields.push_back({{"role", "AXGroup"}, {"children", nlohmann::json::array({pw})}});
    // Real time: the 300 ms read must still be running on the search's thread while the main
    // thread ends the spine.
    auto s = std::make_unique<Spine>(scene(fields, {{"behaviour", {{"latencyMs", 300}}}}),
                                     platform::Scheduler::Mode::Real);
    // The wrapper stands between the search and the desktop's accessibility and must outlive the
    // spine, since the search's thread reads through it until the spine has ended.
    auto hooked = std::make_unique<HookedAccessibility>(*s->ctx().desktop().ax);
    hooked->install(s->ctx());
    std::promise<void> reading;
    // Atomic, because the hook runs on the search's thread while the main thread sets the flag and
    // reads the count.
    std::atomic<bool> spineGone{false};
    std::atomic<int> lateReads{0};
    hooked->beforeMultiple = [&](int n) {
        if (spineGone) ++lateReads;
        // Signals the first read only: a second set_value on the same promise would throw.
        if (n == 1) reading.set_value();
    };
    auto answered = std::make_shared<bool>(false);
    boost::asio::co_spawn(
        s->io, SecureFieldSearch::rects(s->ctx(), 41, 10.0, std::nullopt),
        [answered](std::exception_ptr, std::optional<Rects>) { *answered = true; });
    // poll runs what is ready and returns without waiting. That starts the search; afterwards the
    // main thread waits for the promise, so the spine is ended while the first read is under way.
    s->io.poll();
    ASSERT_EQ(reading.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    s->tools.reset(); // mid-read
    // Set once the tools are gone, so a read that begins from here on counts as late.
    spineGone = true;
    s.reset();
    EXPECT_EQ(lateReads.load(), 0);
    EXPECT_FALSE(*answered);
    // The read under way was the last one. With four groups in the window, a search that went on
    // would have made more.
    EXPECT_EQ(hooked->multiples.load(), 1);
}

} // namespace secure_fields_test
} // namespace tarn::test
