#pragma once

// A helper with the real presence and agent cursor on a small desktop: one screen at 2×, Mail in
// front with one window, Notizen behind it. Pictures are read back through the desktop.

#include "SpineFixture.h"
#include "helper/presence/AvatarStore.h"
#include "helper/presence/Presence.h"
#include "helper/spine/WindowList.h"

#include <fstream>
#include <iterator>

namespace tarn::test {

inline const char *presenceScene = R"({
  "screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 33, 1512, 880], "scale": 2}],
  "pointer": [700, 500],
  "apps": [
    {"pid": 300, "name": "Mail", "bundleId": "com.apple.mail", "active": true,
     "windows": [{"id": 3000, "frame": [200, 150, 800, 600]}]},
    {"pid": 310, "name": "Notizen", "bundleId": "com.apple.Notes",
     "windows": [{"id": 3100, "frame": [1000, 500, 400, 300]}]},
    {"pid": 320, "bundleId": "org.example.namenlos",
     "windows": [{"id": 3200, "frame": [100, 600, 300, 200]}]}
  ]
})";

struct Desk {
    static boost::asio::awaitable<void> registerLook(helper::presence::Presence &presence,
                                                     helper::Args args,
                                                     std::shared_ptr<bool> done) {
        co_await presence.registerLook(args);
        *done = true;
    }

    Spine s;
    explicit Desk(const std::string &scene = presenceScene) : s(scene) {
        helper::presence::installPresence(s.tools->context());
    }

    helper::Context &ctx() { return s.tools->context(); }
    helper::presence::Presence &presence() { return helper::presence::Presence::of(ctx()); }
    helper::presence::AgentCursor &cursor() { return helper::presence::AgentCursor::of(ctx()); }

    platform::RunningApp app(std::int32_t pid) {
        auto a = s.sim->workspace().application(pid);
        EXPECT_TRUE(a.has_value()) << pid;
        return a.value_or(platform::RunningApp{});
    }
    helper::TargetWindow window(std::uint32_t id, std::int32_t pid) {
        auto info = helper::WindowList::info(s.ctx().desktop(), id);
        EXPECT_TRUE(info.has_value()) << id;
        return {id, pid, info ? info->first : platform::Rect{}};
    }
    // What the dispatch does first for a call with "_agentAvatar": stores it (off the main
    // thread) before the tool's step reads the look.
    void storeAvatar(const helper::Args &args) {
        auto done = std::make_shared<bool>(false);
        boost::asio::co_spawn(s.io, registerLook(presence(), args, done), boost::asio::detached);
        s.sched.runUntil([&] { return *done; }, 60);
        EXPECT_TRUE(*done);
    }
    // A step in Mail's window.
    void step(std::optional<platform::Point> at,
              helper::presence::CursorAction action = helper::presence::CursorAction::none(),
              const helper::Args &args = helper::Args::object()) {
        presence().update(app(300), window(3000, 300),
                          helper::presence::AgentLook::from(helper::CallArgs::of(args), ctx().avatars()), at, action);
    }

    // The overlay as the desktop lists it (null when there is none).
    nlohmann::json overlay(std::uint32_t id) {
        const auto state = s.sim->state();
        for (const auto &o : state["overlays"])
            if (o["id"] == id) return o;
        return nullptr;
    }
    platform::Rect frameOf(std::uint32_t id) {
        auto f = overlay(id)["frame"];
        return {f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()};
    }
    // What the overlay shows, read back through the desktop as a PNG file, once the display
    // frame that draws the latest state has come.
    platform::Image picture(std::uint32_t id) {
        s.sched.runFor(helper::presence::AgentCursor::tickSeconds);
        const std::string path = s.dir.path() + "/overlay.png";
        if (auto error = s.sim->overlayPng(id, path)) {
            ADD_FAILURE() << *error;
            return {};
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto image =
            helper::presence::AvatarStore::decode(bytes, {.maxSide = 100000, .seconds = 60});
        EXPECT_TRUE(image.has_value());
        return image ? *image : platform::Image{};
    }
};

struct Rgba {
    int r, g, b, a;
};
// The pixel under a point of a picture drawn at `scale` pixels per point.
inline Rgba at(const platform::Image &img, double x, double y, double scale = 2) {
    int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    if (px < 0 || py < 0 || px >= img.width || py >= img.height) return {0, 0, 0, 0};
    const auto *p = img.pixel(px, py);
    return {p[0], p[1], p[2], p[3]};
}
inline bool near(Rgba p, int r, int g, int b, int tolerance = 10) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - b) <= tolerance;
}

} // namespace tarn::test
