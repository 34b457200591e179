#include "helper/spine/WindowList.h"

#include "helper/spine/Context.h"

#include "core/TimedValue.h"

#include <algorithm>
#include <cmath>

namespace tarn::helper {

namespace w = platform::winlist;
using platform::WindowInfo;

namespace {
std::vector<WindowInfo> list(std::uint32_t options, std::uint32_t relativeTo) {
    auto *ws = desktop().windows;
    if (!ws) return {};
    auto entries = ws->copyWindowInfo(options, relativeTo);
    return entries ? std::move(*entries) : std::vector<WindowInfo>{};
}

std::int32_t ownPid() {
    auto *p = desktop().processes;
    return p ? p->ownPid() : 0;
}
} // namespace

std::vector<TargetWindow> WindowList::windows(std::int32_t pid, bool onScreenOnly) {
    std::vector<TargetWindow> out;
    auto entries = list(onScreenOnly ? (w::OnScreenOnly | w::ExcludeDesktopElements) : w::All, 0);
    for (const auto &e : entries) {
        if (e.ownerPid != pid || e.layer != 0 || !e.number || !e.bounds) continue;
        if (!(e.bounds->width > 20 && e.bounds->height > 20)) continue;
        out.push_back(TargetWindow{*e.number, pid, *e.bounds});
    }
    return out;
}

std::vector<platform::Rect> WindowList::openMenus(std::int32_t pid) {
    std::vector<platform::Rect> out;
    auto *ws = desktop().windows;
    if (!ws) return out;
    const std::int64_t menuLevel = ws->windowLevel(platform::WindowLevelKey::PopUpMenu);
    for (const auto &e : list(w::OnScreenOnly, 0))
        if (e.ownerPid == pid && e.layer == menuLevel && e.bounds) out.push_back(*e.bounds);
    return out;
}

std::vector<platform::Rect> WindowList::covering(std::uint32_t window, std::int32_t pid) {
    return covering(list(w::OnScreenAboveWindow, window), pid);
}

std::vector<platform::Rect> WindowList::covering(const std::vector<WindowInfo> &above,
                                                 std::int32_t pid) {
    std::vector<platform::Rect> out;
    const std::int32_t me = ownPid();
    for (const auto &e : above) {
        std::int32_t owner = e.ownerPid.value_or(0);
        if (owner == pid || (owner == me && e.ownerPid)) continue;
        std::int64_t layer = e.layer.value_or(0);
        if (layer < 0 || layer >= 20) continue;
        if (e.alpha && !(*e.alpha > 0)) continue;
        if (!e.bounds) continue;
        out.push_back(*e.bounds);
    }
    return out;
}

std::vector<std::uint32_t> WindowList::above(std::uint32_t window) {
    std::vector<std::uint32_t> out;
    for (const auto &e : list(w::OnScreenAboveWindow, window))
        if (e.number) out.push_back(*e.number);
    return out;
}

std::optional<std::pair<platform::Rect, bool>> WindowList::info(std::uint32_t window) {
    auto entries = list(w::IncludingWindow, window);
    if (entries.empty() || !entries.front().bounds) return std::nullopt;
    return std::make_pair(*entries.front().bounds, entries.front().onScreen.value_or(false));
}

std::optional<WindowList::Stack> WindowList::stack(std::uint32_t window) {
    auto entries = list(w::OnScreenAboveWindow | w::IncludingWindow, window);
    // The window itself comes last, below the ones above it.
    auto self = std::find_if(entries.begin(), entries.end(),
                             [&](const WindowInfo &e) { return e.number == window; });
    if (self == entries.end() || !self->bounds) return std::nullopt;
    Stack out{*self->bounds, self->onScreen.value_or(false), {}};
    entries.erase(self);
    out.above = std::move(entries);
    return out;
}

std::optional<TargetWindow> WindowList::target(std::int32_t pid,
                                               const std::optional<Element> &axWindow) {
    auto listed = windows(pid, true);
    if (axWindow) {
        if (auto f = frame(*axWindow)) {
            for (const auto &t : listed) {
                if (std::fabs(t.frame.x - f->x) < 3 && std::fabs(t.frame.y - f->y) < 3 &&
                    std::fabs(t.frame.width - f->width) < 3 &&
                    std::fabs(t.frame.height - f->height) < 3)
                    return t;
            }
        }
    }
    if (!listed.empty()) return listed.front();
    if (!axWindow) return std::nullopt;
    // The app's only window may lie on another Space: find it by its window number.
    auto *ws = desktop().windows;
    if (!ws || !ws->hasWindowNumberLookup()) return std::nullopt;
    auto found = ws->windowNumber(*axWindow);
    if (!found || *found == 0) return std::nullopt;
    const std::uint32_t number = *found;
    auto i = info(number);
    if (!i) return std::nullopt;
    return TargetWindow{number, pid, i->first};
}

std::vector<core::ScreenWindow> WindowList::screenWindows() {
    std::vector<core::ScreenWindow> out;
    for (const auto &e : list(w::OnScreenOnly, 0)) {
        if (!e.ownerPid || !e.bounds) continue;
        out.push_back(core::ScreenWindow{*e.ownerPid, static_cast<int>(e.layer.value_or(0)),
                                         e.alpha.value_or(1.0), toCore(*e.bounds), e.name,
                                         e.ownerName});
    }
    return out;
}

std::set<std::int32_t> dockPids() {
    std::set<std::int32_t> out;
    if (auto *ws = desktop().workspace)
        for (const auto &app : ws->runningApplications())
            if (app.bundleId == "com.apple.dock") out.insert(app.pid);
    return out;
}

core::ScreenLayout currentLayout() {
    std::vector<core::Rect> frames;
    if (auto *s = desktop().screens)
        for (const auto &screen : s->screens())
            frames.push_back(toCore(screen.frame));
    return core::ScreenLayout(std::move(frames));
}

std::vector<core::ScreenArea> currentScreenAreas() {
    std::vector<core::ScreenArea> out;
    auto *s = desktop().screens;
    if (!s) return out;
    auto screens = s->screens();
    std::vector<core::Rect> frames;
    for (const auto &screen : screens)
        frames.push_back(toCore(screen.frame));
    core::ScreenLayout layout(frames);
    for (const auto &screen : screens)
        out.push_back(core::ScreenArea{layout.toCG(toCore(screen.frame)),
                                       layout.toCG(toCore(screen.visibleFrame))});
    return out;
}

std::optional<core::DockEdge> dockOrientation() {
    auto *s = desktop().screens;
    if (!s) return std::nullopt;
    auto pref = s->dockOrientation();
    if (auto *raw = std::get_if<std::string>(&pref)) return core::dockEdgeFromRaw(*raw);
    return std::nullopt;
}

std::optional<std::vector<platform::Rect>> dockBarFrames(const std::set<std::int32_t> &dock) {
    auto *a = desktop().ax;
    if (!a) return std::nullopt;
    std::vector<platform::Rect> bars;
    for (std::int32_t pid : dock) {
        Element app = a->application(pid);
        a->setMessagingTimeout(app, 0.25);
        for (Element child : AX::elements(app, platform::axattr::Children)) {
            a->setMessagingTimeout(child, 0.25);
            if (AX::string(child, platform::axattr::Role) != "AXList") continue;
            auto f = frame(child);
            if (f && f->width > 0 && f->height > 0) bars.push_back(*f);
        }
    }
    if (bars.empty()) return std::nullopt;
    return bars;
}

} // namespace tarn::helper

namespace tarn::helper {

std::optional<std::int32_t> WindowList::owner(platform::Point at) {
    // The Dock's bar is read through its accessibility tree: at most once a second.
    struct DockBars {
        core::TimedValue<std::optional<std::vector<core::Rect>>> value{1.0};
    };
    auto &dockBarCache = Context::current().store<DockBars>().value;
    const auto dock = dockPids();
    const double now = helperNow();
    core::DockBarReader readBars = [&]() -> std::optional<std::vector<core::Rect>> {
        return dockBarCache.get(now, [&]() -> std::optional<std::vector<core::Rect>> {
            auto bars = dockBarFrames(dock);
            if (!bars) return std::nullopt;
            std::vector<core::Rect> out;
            for (const auto &r : *bars)
                out.push_back(toCore(r));
            return out;
        });
    };
    return core::VisibleTarget::owner(toCore(at), WindowList::screenWindows(), ownPid(), dock,
                                      currentScreenAreas(), core::DockStrip{dockOrientation()},
                                      readBars);
}

} // namespace tarn::helper
