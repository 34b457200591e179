// The process and code checks on real apps of the desktop: in use or not, the command line,
// and whether a bundle can be trusted, with the signature check's time limit in virtual time.

#include "helper/relaunch/ProcessState.h"

#include "Awaitables.h"

using namespace tarn;
using core::InUse;
using nlohmann::json;

namespace process_state_test {

// Reads the app anew on each call, so a test that changes the scene first gets the changed state.
// The pid must exist, since the result is dereferenced unchecked.
platform::RunningApp app(test::Spine &s, std::int32_t pid) {
    return *s.sim->workspace().application(pid);
}

// Counts overlapping matches too, because the search goes on one character after the last hit:
// "aa" occurs twice in "aaa".
int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(InUse, VerdictsOfRealAppsAndTheirChildren) {
    // Each case differs from the plain scene in what it names. The pairs to keep in mind: being in
    // front decides even when other reads fail, while otherwise a failed read gives unknown and
    // not free. Sound counts through any depth of child shown here, 4002 under 4001 under 400, but
    // not from a process whose parent is 1. With the process table unreadable, the sound of 4001
    // cannot be assigned to 400, hence unknown.
    struct Case {
        const char *name;
        json scene; // merged into a desktop of one app, pid 400, not in front
        bool early; // asked within the helper's first minute
        InUse want;
    } cases[] = {
        {"free", json::object(), false, InUse::free},
        {"front", {{"apps", {{{"pid", 400}, {"active", true}}}}}, false, InUse::frontmost},
        {"front beats failing reads",
         {{"apps", {{{"pid", 400}, {"active", true}}}}, {"unreadable", {"processTable", "audio"}}},
         false,
         InUse::frontmost},
        {"helper fresh", json::object(), true, InUse::helperFresh},
        {"child plays sound",
         {{"processes", {{{"pid", 4001}, {"parentPid", 400}, {"audio", {{"output", true}}}}}}},
         false,
         InUse::audio},
        {"grandchild records",
         {{"processes",
           {{{"pid", 4001}, {"parentPid", 400}},
            {{"pid", 4002}, {"parentPid", 4001}, {"audio", {{"input", true}}}}}}},
         false,
         InUse::audio},
        {"other app's sound",
         {{"processes", {{{"pid", 4001}, {"parentPid", 1}, {"audio", {{"output", true}}}}}}},
         false,
         InUse::free},
        {"table unreadable",
         {{"processes", {{{"pid", 4001}, {"parentPid", 400}, {"audio", {{"output", true}}}}}},
          {"unreadable", {"processTable"}}},
         false,
         InUse::unknown},
        {"audio read fails", {{"unreadable", {"audio"}}}, false, InUse::unknown},
        {"power assertion",
         {{"apps", {{{"pid", 400}, {"powerAssertions", {"PreventUserIdleSystemSleep"}}}}}},
         false,
         InUse::powerAssertion},
        {"power read fails", {{"unreadable", {"powerAssertions"}}}, false, InUse::unknown},
    };
    for (const auto &c : cases) {
        // A new desktop for each case, so no change leaks into the next. App 399 is the active
        // one, which keeps 400 from being frontmost unless the case says so.
        test::Spine s(R"({"apps": [{"pid": 399, "name": "Vorn", "active": true},
                                   {"pid": 400, "name": "Musik", "windows": [{"ax": {"title": "M"}}]}]})");
        if (!c.scene.empty()) {
            ASSERT_FALSE(s.sim->apply(c.scene)) << c.name;
        }
        // 61 s takes the helper past its first minute. Without this step the cases would meet the
        // helperFresh verdict that the early case asks for.
        if (!c.early) s.sched.runFor(61);
        EXPECT_EQ(helper::inUse(s.tools->context(), app(s, 400)), c.want) << c.name;
    }
}

TEST(InUse, RecentInputOfTheUserCountsForAMinute) {
    test::Spine s(R"({"apps": [{"pid": 400, "name": "Musik"}]})");
    // Gets past the helper's own first minute, so that the verdicts below depend on the recorded
    // input alone.
    s.sched.runFor(61);
    auto &ctx = s.tools->context();
    ctx.control().usage.record(400, s.sched.now());
    EXPECT_EQ(helper::inUse(ctx, app(s, 400)), InUse::recentInput);
    // Exactly 60 s after the input it no longer counts, so the limit itself lies outside the
    // minute.
    s.sched.runFor(60);
    EXPECT_EQ(helper::inUse(ctx, app(s, 400)), InUse::free);
}

// The desktop's processes with the audio objects the case gives: the scene cannot make a single
// read of one object fail.
struct AudioObjects final : platform::Processes {
    // Keeps a reference to the real processes and does not own them, so they must outlive this
    // object. The audio list is fixed for its lifetime.
    AudioObjects(platform::Processes &r, std::optional<std::vector<platform::AudioProcess>> a)
        : real(r), audio(std::move(a)) {}
    std::int32_t ownPid() override { return real.ownPid(); }
    std::int32_t parentPid() override { return real.parentPid(); }
    std::optional<std::vector<platform::ProcessEntry>> processTable() override {
        return real.processTable();
    }
    std::optional<std::vector<std::uint8_t>> argumentArea(std::int32_t pid) override {
        return real.argumentArea(pid);
    }
    // The one answer that does not come from the real desktop. nullopt stands for a list that
    // could not be read at all, whereas an unset field inside an entry stands for one failed read.
    std::optional<std::vector<platform::AudioProcess>> audioProcesses() override { return audio; }
    std::optional<std::map<std::int32_t, std::vector<std::string>>>
    powerAssertionsByProcess() override {
        return real.powerAssertionsByProcess();
    }
    platform::Processes &real;
    std::optional<std::vector<platform::AudioProcess>> audio;
};

TEST(InUse, AnAudioObjectThatCouldNotBeReadIsNoSilence) {
    using A = platform::AudioProcess;
    // The fields are the pid, then output, then input. One object known to play settles the
    // verdict, even beside an object of which nothing could be read. Without such proof, an unread
    // pid gives unknown, since the object might belong to 400, and so does an unread direction of
    // 400 itself. Unread directions of 399 do not matter, because that object is known to belong
    // to another app.
    struct Case {
        const char *name;
        std::optional<std::vector<A>> objects;
        InUse want;
    } cases[] = {
        {"silent", std::vector<A>{{400, false, false}}, InUse::free},
        {"plays", std::vector<A>{{400, true, false}, {std::nullopt, std::nullopt, std::nullopt}},
         InUse::audio},
        {"no audio objects at all", std::nullopt, InUse::unknown},
        {"an object's process unread", std::vector<A>{{std::nullopt, false, false}},
         InUse::unknown},
        {"its output unread", std::vector<A>{{400, std::nullopt, false}}, InUse::unknown},
        {"its input unread", std::vector<A>{{400, false, std::nullopt}}, InUse::unknown},
        {"another app's object unread", std::vector<A>{{399, std::nullopt, std::nullopt}},
         InUse::free},
    };
    for (const auto &c : cases) {
        test::Spine s(R"({"apps": [{"pid": 399, "name": "Vorn", "active": true},
                                   {"pid": 400, "name": "Musik", "windows": [{"ax": {"title": "M"}}]}]})");
        s.sched.runFor(61);
        auto &desk = s.tools->context().desktop();
        AudioObjects fake(*desk.processes, c.objects);
        // Swaps the fake in and keeps the real pointer. The fake dies at the end of each round,
        // before the spine does, so the pointer has to be put back by then. The check in between
        // is an EXPECT, which does not return early and skip the restore.
        platform::Processes *real = std::exchange(desk.processes, &fake);
        EXPECT_EQ(helper::inUse(s.tools->context(), app(s, 400)), c.want) << c.name;
        desk.processes = real;
    }
}

TEST(ProcessState, CommandLineSwitchAndUnreadableArguments) {
    test::Spine s(R"({"apps": [
      {"pid": 410, "name": "Mit", "args": ["/A.app/Contents/MacOS/A", "--force-renderer-accessibility"]},
      {"pid": 411, "name": "Wert", "args": ["/A", "--force-renderer-accessibility=complete"]},
      {"pid": 412, "name": "Ohne", "args": ["/A", "--force-renderer-accessibilityX"]},
      {"pid": 413, "name": "Zu", "args": "unreadable"}]})");
    auto &ps = *s.tools->context().desktop().processes;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(helper::ProcessState::hasSwitch(ps, 410));
    // The switch counts with a value after "=" as well, but not as the mere beginning of a longer
    // name, as pid 412 shows.
    EXPECT_TRUE(helper::ProcessState::hasSwitch(ps, 411));
    EXPECT_FALSE(helper::ProcessState::hasSwitch(ps, 412));
    // Arguments that cannot be read count as carrying the switch, and the log says so.
    EXPECT_TRUE(helper::ProcessState::hasSwitch(ps, 413));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        count(log, "neustart: Argumente von 413 nicht lesbar — gilt als „läuft mit Schalter“"), 1)
        << log;
    // Only the unreadable process is reported; the three readable ones add no line of this kind.
    EXPECT_EQ(count(log, "Argumente von"), 1);
    EXPECT_EQ(helper::ProcessState::argv(ps, 412),
              (std::vector<std::string>{"/A", "--force-renderer-accessibilityX"}));
}

// Apps in and outside the trusted places, with their code on disk and running.
std::string trustScene(const std::string &home) {
    // What lies on disk for each bundle. checkMs is how long the signature check takes, set on
    // either side of the 10 s limit: 11000 for Langsam, 9000 for Knapp. Link.app has no entry
    // here, since it is only a link to Fremd.app.
    json code = {
        {"/Applications/Gut.app", {{"team", "T1"}, {"cdhash", "aa01"}}},
        {"/Applications/Kaputt.app", {{"team", "T1"}, {"cdhash", "aa02"}, {"valid", false}}},
        {"/Applications/Langsam.app", {{"team", "T1"}, {"cdhash", "aa03"}, {"checkMs", 11000}}},
        {"/Applications/Neu.app", {{"team", "T1"}, {"cdhash", "aa04"}}},
        {"/Applications/Knapp.app", {{"team", "T1"}, {"cdhash", "aa05"}, {"checkMs", 9000}}},
        {home + "/Downloads/Fremd.app", {{"team", "T1"}, {"cdhash", "aa06"}}},
        {home + "/Applications/Eigen.app", {{"team", "T1"}, {"cdhash", "aa07"}}}};
    json apps = json::array();
    // The pids follow the order of the list, and the test refers to them by number: 420 Gut, 421
    // Kaputt, 422 Langsam, 423 Neu, 424 Link, 425 Knapp, then 426 Fremd and 427 Eigen. Inserting a
    // path shifts those after it. substr(14) cuts off "/Applications/", so these names keep their
    // ".app", unlike Fremd and Eigen, which shows in the expected log texts.
    std::int32_t pid = 420;
    for (const char *path :
         {"/Applications/Gut.app", "/Applications/Kaputt.app", "/Applications/Langsam.app",
          "/Applications/Neu.app", "/Applications/Link.app", "/Applications/Knapp.app"})
        apps.push_back({{"pid", pid++}, {"name", std::string(path).substr(14)}, {"path", path}});
    apps.push_back({{"pid", pid++}, {"name", "Fremd"}, {"path", home + "/Downloads/Fremd.app"}});
    apps.push_back({{"pid", pid++}, {"name", "Eigen"}, {"path", home + "/Applications/Eigen.app"}});
    // Link.app sits in a trusted folder but leads to the bundle in Downloads, so it must be judged
    // by where it leads.
    return json{{"code", code},
                {"links", {{"/Applications/Link.app", home + "/Downloads/Fremd.app"}}},
                {"apps", apps}}
        .dump();
}

TEST(VerifiedBundle, TrustedPlaceSignatureAndRunningCodeInThatOrder) {
    test::Spine t;
    // The scene is applied afterwards instead of being passed to the constructor, because its
    // paths need the home directory of this very fixture.
    ASSERT_FALSE(t.sim->apply(json::parse(trustScene(t.files.home()))));
    auto &ctx = t.tools->context();
    // An update on disk while the old code runs.
    ASSERT_FALSE(
        t.sim->apply(json::parse(R"({"code": {"/Applications/Neu.app": {"cdhash": "bb04"}}})")));

    // A refusal over the place comes before any signature check, hence checked is false there; the
    // other refusals come after the check was started. The last two cases repeat apps that pass
    // above and add folders the agent is allowed to use: once such a folder covers the bundle, its
    // place no longer counts, and "/" covers everything.
    struct Case {
        std::int32_t pid;
        json args;
        bool want;
        const char *log; // the refusal, "" for none
        bool checked;    // the signature check ran
    } cases[] = {
        {420, json::object(), true, "", true},
        {421, json::object(), false,
         "Kaputt.app: Signatur des Bundles nicht gültig — nur mit Karte", true},
        {422, json::object(), false,
         "Signaturprüfung von Langsam.app dauert länger als 10 s — gilt als nicht geprüft", true},
        {423, json::object(), false,
         "Neu.app: laufender Code ≠ Bundle auf der Platte (oder nicht lesbar) — nur mit Karte",
         true},
        {424, json::object(), false, "Link.app: liegt nicht in einem Programme-Ordner (", false},
        {425, json::object(), true, "", true},
        {426, json::object(), false, "Fremd: liegt nicht in einem Programme-Ordner (", false},
        {427, json::object(), true, "", true},
        {427,
         {{"_allowedDirs", {"~/Applications"}}},
         false,
         "Eigen: liegt nicht in einem Programme-Ordner",
         false},
        {420,
         {{"_allowedDirs", {"/"}}},
         false,
         "Gut.app: liegt nicht in einem Programme-Ordner",
         false},
    };
    for (const auto &c : cases) {
        t.sim->state(); // the log from here on
        testing::internal::CaptureStderr();
        double t0 = t.sched.now();
        auto ok = test::awaitResult(
            t, helper::verifiedBundle(ctx, app(t, c.pid), helper::CallArgs::of(c.args)));
        std::string log = testing::internal::GetCapturedStderr();
        // Stops here if no answer came, because the next line dereferences the result.
        ASSERT_TRUE(ok) << c.pid;
        EXPECT_EQ(*ok, c.want) << c.pid << " " << c.args.dump();
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.pid << ": " << log;
        } else {
            EXPECT_EQ(log.find("neustart"), std::string::npos) << log;
        }
        bool checked = false;
        json state = t.sim->state();
        // Looks for the check's event since the state() call at the top of the round, so an
        // earlier case's check does not count for this one.
        for (auto &e : state["events"])
            checked = checked || e.value("kind", "") == "signatureCheck";
        EXPECT_EQ(checked, c.checked) << c.pid;
        // The durations prove which side answered: exactly 10 s for Langsam is the limit, and 9 s
        // for Knapp is the check itself, finishing just inside it.
        if (c.pid == 422) {
            EXPECT_DOUBLE_EQ(t.sched.now() - t0, 10) << "the limit answers, not the 11 s check";
        } else if (c.pid == 425) {
            EXPECT_DOUBLE_EQ(t.sched.now() - t0, 9);
        }
    }
    // The slow check's late answer changes nothing: the wait was answered once, by the limit,
    // and stays answered when the check itself ends a second later.
    auto answers = std::make_shared<std::vector<bool>>();
    // The lambda captures nothing and takes what it needs as parameters. Those live in the
    // coroutine's frame, while captures would live in the lambda object, which is gone before the
    // coroutine resumes.
    boost::asio::co_spawn(
        t.io,
        [](helper::Context &c, std::shared_ptr<std::vector<bool>> out)
            -> boost::asio::awaitable<void> {
            out->push_back(
                co_await helper::ProcessState::validOnDisk(c, "/Applications/Langsam.app", 10));
        }(ctx, answers),
        boost::asio::detached);
    // 10.5 s lies between the limit at 10 s and the end of the check at 11 s: the limit has
    // answered, the check is still pending.
    t.sched.runFor(10.5);
    EXPECT_EQ(*answers, std::vector<bool>{false}) << "the limit answered";
    // Starts only after the limit has passed, so the text captured here is what the late end of
    // the check causes and nothing from before.
    testing::internal::CaptureStderr();
    t.sched.runUntilIdle();
    std::string late = testing::internal::GetCapturedStderr();
    EXPECT_EQ(*answers, std::vector<bool>{false}) << "the late answer resumed nothing";
    EXPECT_EQ(late.find("neustart"), std::string::npos) << late;
}

TEST(VerifiedBundle, ASignatureCheckStillRunningEndsWithItsContext) {
    test::Spine s(
        R"({"code": {"/Applications/Langsam.app": {"team": "T", "cdhash": "01", "checkMs": 11000}},
                      "apps": [{"pid": 430, "name": "Langsam", "path": "/Applications/Langsam.app"}]})");
    // Shared with the coroutine, so that the flag can be read after the context is gone, whatever
    // became of the coroutine's frame.
    auto done = std::make_shared<bool>(false);
    boost::asio::co_spawn(
        s.io,
        [](helper::Context &ctx, std::shared_ptr<bool> flag) -> boost::asio::awaitable<void> {
            co_await helper::ProcessState::validOnDisk(ctx, "/Applications/Langsam.app", 10);
            *flag = true;
        }(s.tools->context(), done),
        boost::asio::detached);
    // 3 s is before both the 10 s limit and the 11 s check, so both are still outstanding when the
    // owner goes.
    s.sched.runFor(3);
    s.tools.reset(); // the owner ends while the check and its limit are pending
    // Lets the remaining timers run out with the context already destroyed. Anything that still
    // reached into it would do so here.
    s.sched.runUntilIdle();
    EXPECT_FALSE(*done) << "the wait ended with its context, unanswered";
    // The clock starts at 1000, so 1011 is the moment the check ends. Reaching it shows that the
    // late completion really ran and that the flag did not stay false for lack of time.
    EXPECT_GE(s.sched.now(), 1000.0 + 11) << "the check itself still ran out";
}

} // namespace process_state_test
