// The agent cursor's frame and the presence's tick against their floors, side by side in one
// run: every round times the figure and its floor once each, and the rows show the medians.
// A frame's floor is a surface of the same size cleared and handed over (the part of a frame no
// drawing can save); a tick's floor is the listing of the windows above the target, done once.
//
// Prints rows as SpeedTable does: name, figure, floor, ratio, goal, verdict. scripts/bench puts
// them into its table.

#include "core/HaltStore.h"
#include "helper/presence/Canvas.h"
#include "helper/presence/CursorView.h"
#include "helper/presence/Presence.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "platform/Programs.h"
#include "platform/sim/SimDesktop.h"

#include "Scenes.h"
#include "Stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tarn;
using namespace tarn::helper::presence;

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using bench::median;
using bench::spread;

struct Timed {
    std::vector<double> ours, floor, ratios;
};

// Interleaved rounds of `batch` runs each: figure, floor, figure, floor… Times in ms per run.
Timed timeRounds(const std::function<void()> &figure, const std::function<void()> &floor,
                 int rounds, int batch) {
    for (int w = 0; w < 3; ++w) {
        figure();
        floor();
    }
    Timed t;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = nowMs();
        for (int i = 0; i < batch; ++i)
            figure();
        const double t1 = nowMs();
        for (int i = 0; i < batch; ++i)
            floor();
        const double t2 = nowMs();
        t.ours.push_back((t1 - t0) / batch);
        t.floor.push_back((t2 - t1) / batch);
        t.ratios.push_back(t.ours.back() / std::max(t.floor.back(), 1e-9));
    }
    return t;
}

// A frame's goal is a time of its own: a tenth of a 60 Hz frame.
void frameRow(const std::string &name, const Timed &t, double goalMs) {
    const double ours = median(t.ours);
    std::printf("%s\t%.2f ms\t%.2f ms\t%.2f%s\t≤ %.2f ms\t%s\n", name.c_str(), ours,
                median(t.floor), median(t.ratios), spread(t.ratios).c_str(), goalMs,
                ours <= goalMs ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The tick's goal: one listing a tick and linear work of its own. At 1,000 windows the listing
// dominates, so a tick must stay within 1.5 times it (a second listing alone makes 2); below, the
// tick's own work (figure less floor) may grow at most as the window count from the 10-window row.
void tickRow(int windows, const Timed &t, double &ownAt10) {
    const double ours = median(t.ours), floor = median(t.floor), ratio = median(t.ratios);
    const double own = std::max(0.0, ours - floor);
    if (windows == 10) ownAt10 = std::max(own, 1e-4);
    const bool linear = own <= 1.5 * ownAt10 * windows / 10;
    std::string goal = "own work linear";
    bool ok = linear;
    if (windows >= 1000) {
        goal = "≤ 1.50, linear";
        ok = linear && ratio <= 1.5;
    }
    std::printf("presence tick, %d windows\t%.1f µs\t%.1f µs\t%.2f%s\t%s\t%s\n", windows,
                1000 * ours, 1000 * floor, ratio, spread(t.ratios).c_str(), goal.c_str(),
                ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

// ---- the cursor frame ----------------------------------------------------------------------

helper::Avatars::Picture sampleAvatar() {
    auto avatar = std::make_shared<platform::Image>();
    avatar->width = avatar->height = 512;
    avatar->rgba.resize(512 * 512 * 4);
    for (std::size_t i = 0; i < avatar->rgba.size(); ++i)
        avatar->rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 / 5);
    return avatar;
}

// Frames as the cursor makes them at 60 Hz: clicking (a pressed arrow and a ripple every frame)
// with the avatar, typing (the dots) with the badge. Each frame is handed over as straight RGBA.
void cursorRows(int rounds) {
    const auto avatar = sampleAvatar();
    for (bool withAvatar : {false, true})
        for (double scale : {1.0, 2.0}) {
            CursorArt art;
            CursorView view(art);
            view.setLook(withAvatar ? AgentLook::sample("Recherche", "#92C5EE", avatar)
                                    : AgentLook::sample("Rechner-Test", "#FA891B", nullptr));
            const CursorMode mode = withAvatar ? CursorMode::click : CursorMode::type;
            double pulse = 0;
            Canvas blank(CursorView::width, CursorView::height, scale);
            platform::Image handed; // kept, as the view keeps its frame

            const auto t = timeRounds(
                [&] {
                    pulse = pulse >= 0.99 ? 0 : pulse + 0.01;
                    view.setState({mode, pulse});
                    const auto &image = view.render(scale);
                    if (image.rgba.empty()) std::abort();
                },
                [&] {
                    blank.clear();
                    imageFromSurface(blank.surface(), handed);
                    if (handed.rgba.empty()) std::abort();
                },
                rounds, 20);
            frameRow(std::string("cursor frame ") + (scale == 1 ? "1×" : "2×") +
                         (withAvatar ? " avatar, clicking" : " badge, typing"),
                     t, 2.0);
        }
}

// ---- the presence tick -----------------------------------------------------------------------

// A helper with the real presence on a desktop of `windows` windows; the agent works in the
// backmost one, so that every other window lies above it.
struct TickDesk {
    boost::asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Virtual};
    platform::ProgramTable programs;
    std::unique_ptr<platform::sim::SimDesktop> sim;
    std::unique_ptr<helper::Tools> tools;
    std::uint32_t target = 0;
    std::int32_t pid = 0;
    platform::Rect frame;

    explicit TickDesk(int windows) {
        platform::Scheduler::setCurrent(&sched);
        auto made = platform::sim::SimDesktop::fromSceneText(scenes::windowsScene(windows), sched);
        if (auto *err = std::get_if<std::string>(&made)) {
            std::fprintf(stderr, "scene: %s\n", err->c_str());
            std::abort();
        }
        sim = std::move(std::get<0>(made));
        tools = std::make_unique<helper::Tools>(sched, sim->platform(nullptr, &programs),
                                                core::HaltStore("/tmp/tarn-presence-table-halt.json"));
        installPresence(tools->context());
        auto listed = sim->platform(nullptr, &programs)
                          .windows->copyWindowInfo(platform::winlist::OnScreenOnly, 0);
        if (!listed) std::abort();
        for (auto it = listed->rbegin(); it != listed->rend() && !target; ++it)
            if (it->number && it->ownerPid && it->bounds && it->layer.value_or(0) == 0) {
                target = *it->number;
                pid = *it->ownerPid;
                frame = *it->bounds;
            }
        if (!target) std::abort();
        step();
        sched.runFor(2); // the cursor's glide there ends
    }
    ~TickDesk() {
        tools.reset();
        platform::Scheduler::setCurrent(nullptr);
    }

    // A step in the target window: keeps the presence from going idle.
    void step() {
        auto app = sim->workspace().application(pid);
        if (!app) std::abort();
        Presence::of(tools->context()).update(*app, helper::TargetWindow{target, pid, frame},
                                  AgentLook::sample("Recherche", "#92C5EE", nullptr),
                                  platform::Point{frame.x + frame.width / 2, frame.y + frame.height / 2},
                                  CursorAction::none());
    }
};

void tickRows(int rounds) {
    double ownAt10 = 0;
    for (int windows : {10, 100, 1000}) {
        TickDesk desk(windows);
        auto *server = desk.tools->context().desktop().windows;
        int ticks = 0;
        const auto t = timeRounds(
            [&] {
                // One tick: the presence's timer is due after exactly this time.
                desk.sched.runFor(Presence::tickSeconds);
                if (++ticks % 50 == 0) desk.step();
            },
            [&] {
                auto above =
                    server->copyWindowInfo(platform::winlist::OnScreenAboveWindow, desk.target);
                if (!above || above->size() + 1 < static_cast<std::size_t>(windows)) std::abort();
            },
            rounds, windows >= 1000 ? 5 : 50);
        if (!Presence::of(desk.tools->context()).active()) std::abort();
        tickRow(windows, t, ownAt10);
    }
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 15;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    }
    if (only.empty() || only == "cursor") cursorRows(rounds);
    if (only.empty() || only == "tick") tickRows(rounds);
    return 0;
}
