/*
 * Reads other apps' accessibility elements and decides how input reaches an app. The typed getters
 * go through one guarded read and turn failures into absent or empty results, while fieldState and
 * focusState look at the error codes, because there a failed read must not pass for an ordinary
 * field. The static AX functions keep routes and switched-on trees in a cache in the Context,
 * keyed by process launch. A caller asks needsTree, switches the tree on with switchTree and
 * records that with treeEnabled.
 */
#include "helper/spine/AX.h"

#include "helper/spine/Apps.h"
#include "helper/spine/BundleInfo.h"
#include "helper/spine/Context.h"

#include <cstdio>
#include <set>
#include <unordered_map>

namespace tarn::helper {

using platform::AttrValue;
namespace axerr = platform::axerr;

namespace {
// A missing service or an empty element gives the same error as an element that is gone, so
// callers have one failure path and need no null checks of their own.
AttrValue read(platform::Accessibility *a, const Element &el, std::string_view attr) {
    if (!a || !el) return AttrValue::error(axerr::InvalidUIElement);
    return a->copyAttribute(el, attr);
}

// Main thread only (see the header).
struct RouteCache {
    // Both are keyed by AX::key and grow until AX::forget clears them.
    std::unordered_map<std::string, core::InputRoute> routes;
    std::set<std::string> manual;
};
} // namespace

AXWith AXWith::of(Context &ctx) {
    return AXWith{ctx.desktop().ax};
}

// A failed read and a value of another type both end as absent; a caller that must tell them apart
// has to look at the error code, as fieldState does.
std::optional<std::string> AXWith::string(const Element &el, std::string_view attr) const {
    AttrValue v = read(ax, el, attr);
    if (auto *s = v.string()) return *s;
    return std::nullopt;
}

std::optional<bool> AXWith::boolean(const Element &el, std::string_view attr) const {
    AttrValue v = read(ax, el, attr);
    if (auto *b = v.boolean()) return *b;
    return std::nullopt;
}

std::optional<Element> AXWith::element(const Element &el, std::string_view attr) const {
    AttrValue v = read(ax, el, attr);
    // An invalid element is treated as absent, so callers such as the parent walk in window() can
    // go on with what they get.
    if (auto *e = v.element(); e && e->valid()) return *e;
    return std::nullopt;
}

// An empty list can mean that there are none or that the read failed.
std::vector<Element> AXWith::elements(const Element &el, std::string_view attr) const {
    AttrValue v = read(ax, el, attr);
    if (auto *list = v.elements()) return *list;
    return {};
}

// Fetches the attributes in one request and pairs them with the names by position. If the second
// of three names fails, the map holds the first and the third.
std::map<std::string, AttrValue> AXWith::many(const Element &el,
                                              const std::vector<std::string> &names) const {
    std::map<std::string, AttrValue> out;
    if (!ax || !el) return out;
    platform::MultiRead r = ax->copyMultiple(el, names, false);
    if (!r) return out;
    auto &values = *r;
    // Guards the index in case fewer values than names come back.
    size_t n = std::min(names.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        // A failed attribute comes back as an error value and is left out.
        if (values[i].isError()) continue;
        out.insert_or_assign(names[i], std::move(values[i]));
    }
    return out;
}

std::vector<Element> AXWith::children(const Element &el) const {
    std::vector<Element> list = elements(el, platform::axattr::Children);
    // An element that lists itself as its own child would send a walk down the tree round in
    // circles.
    std::erase(list, el);
    return list;
}

std::vector<std::string> AXWith::actions(const Element &el) const {
    if (!ax || !el) return {};
    return ax->actionNames(el).value_or(std::vector<std::string>{});
}

std::optional<Element> AXWith::hit(std::int32_t pid, platform::Point at) const {
    if (!ax) return std::nullopt;
    Element app = ax->application(pid);
    auto found = ax->elementAtPosition(app, static_cast<float>(at.x), static_cast<float>(at.y));
    if (!found || !*found) return std::nullopt;
    // The element found may belong to another process than the one asked for; it is refused then,
    // and also when its owner cannot be read.
    auto owner = ax->pid(*found);
    if (!owner || *owner != pid) return std::nullopt;
    return *found;
}

std::optional<Element> AXWith::appWindow(std::int32_t pid) const {
    if (!ax) return std::nullopt;
    const Element app = ax->application(pid);
    // The main window stands in when the app reports no focused one.
    if (auto w = element(app, platform::axattr::FocusedWindow)) return w;
    return element(app, platform::axattr::MainWindow);
}

// Asks for the window directly first, then climbs the parents. The climb starts at the element
// itself, so a window yields itself, and it looks at up to 39 ancestors.
std::optional<Element> AXWith::window(const Element &el) const {
    if (auto w = element(el, platform::axattr::Window)) return w;
    Element current = el;
    // Bounded so a broken parent chain cannot loop.
    for (int step = 0; step < 40; ++step) {
        if (string(current, platform::axattr::Role) == "AXWindow") return current;
        auto parent = element(current, platform::axattr::Parent);
        if (!parent) return std::nullopt;
        current = *parent;
    }
    return std::nullopt;
}

// Absent means the element is gone. A subrole that is merely missing or unsupported leaves the
// decision to the role; another error gives `unreadable`, so that a possible password field is not
// taken for an ordinary one.
std::optional<core::FieldState> AXWith::fieldState(const Element &el) const {
    AttrValue sub = read(ax, el, platform::axattr::Subrole);
    int code = sub.errorCode();
    if (code == axerr::Success) {
        if (auto *s = sub.string(); s && *s == "AXSecureTextField") return core::FieldState::secure;
    } else if (code == axerr::InvalidUIElement) {
        return std::nullopt;
    } else if (code != axerr::NoValue && code != axerr::NotImplemented &&
               code != axerr::AttributeUnsupported) {
        return core::FieldState::unreadable;
    }
    if (string(el, platform::axattr::Role) == "AXSecureTextField") return core::FieldState::secure;
    return core::FieldState::other;
}

core::FieldState AXWith::focusState(std::int32_t pid) const {
    if (!ax) return core::FieldState::unknown;
    AttrValue v = ax->copyAttribute(ax->application(pid), platform::axattr::FocusedUIElement);
    int code = v.errorCode();
    // These codes mean that the app names no focus, which is different from a read that failed.
    if (code == axerr::NoValue || code == axerr::NotImplemented ||
        code == axerr::AttributeUnsupported)
        return core::FieldState::unknown;
    if (code != axerr::Success) return core::FieldState::unreadable;
    auto *focused = v.element();
    if (!focused || !focused->valid()) return core::FieldState::unknown;
    // The focused element can vanish between the two reads; that counts as no known focus.
    return fieldState(*focused).value_or(core::FieldState::unknown);
}

// The launch date keeps a new process apart from an earlier one that had the same pid.
std::string AX::key(const platform::RunningApp &app) {
    return launchKey(app.pid, app.launchDate);
}

// Worked out once per launch, since it needs the bundle's facts. An app without a bundle path is
// judged by empty lists, and that result is cached too.
core::InputRoute AX::route(Context &ctx, const platform::RunningApp &app) {
    std::string k = key(app);
    auto &cache = ctx.store<RouteCache>().routes;
    if (auto it = cache.find(k); it != cache.end()) return it->second;
    std::vector<std::string> frameworks;
    core::StringSet infoKeys;
    if (app.bundlePath) {
        BundleInfo::Facts facts = BundleInfo::of(ctx, *app.bundlePath);
        frameworks = std::move(facts.frameworks);
        infoKeys = std::move(facts.infoKeys);
    }
    core::InputRoute r = core::InputRules::route(frameworks, infoKeys);
    cache.emplace(k, r);
    return r;
}

// True for an app on the accessibility route until treeEnabled has been called for this launch.
bool AX::needsTree(Context &ctx, const platform::RunningApp &app) {
    return route(ctx, app) == core::InputRoute::accessibility &&
           !ctx.store<RouteCache>().manual.count(key(app));
}

void AX::treeEnabled(Context &ctx, const platform::RunningApp &app) {
    ctx.store<RouteCache>().manual.insert(key(app));
}

// Leaves the cache alone: after a success the caller must call treeEnabled, or needsTree stays
// true. The short timeout, 0.25 s, keeps an app that does not answer from holding up the caller.
bool AX::switchTree(platform::Accessibility &a, std::int32_t pid) {
    Element el = a.application(pid);
    a.setMessagingTimeout(el, 0.25);
    return a.setAttribute(el, platform::axattr::ManualAccessibility, AttrValue(true)) ==
           axerr::Success;
}

// Says yes only on proof: no windows, a failed list or a window whose state cannot be read all
// give false. Two minimized windows and one unreadable one are therefore not "all minimized".
bool AXWith::allMinimized(std::int32_t pid) const {
    if (!ax) return false;
    auto windows = elements(ax->application(pid), platform::axattr::Windows);
    if (windows.empty()) return false;
    for (const auto &w : windows)
        if (!boolean(w, platform::axattr::Minimized).value_or(false)) return false;
    return true;
}

// Clears both together, so routes are worked out afresh and needsTree can ask again for apps whose
// tree was already on.
void AX::forget(Context &ctx) {
    auto &cache = ctx.store<RouteCache>();
    cache.routes.clear();
    cache.manual.clear();
}

std::optional<platform::Rect> AXWith::frame(const Element &el) const {
    if (!ax) return std::nullopt;
    return helper::frame(*ax, el);
}

// Needs both position and size; half a frame is never returned.
std::optional<platform::Rect> frame(platform::Accessibility &a, const Element &el) {
    if (!el) return std::nullopt;
    AttrValue pos = a.copyAttribute(el, platform::axattr::Position);
    if (!pos.point()) return std::nullopt;
    AttrValue size = a.copyAttribute(el, platform::axattr::Size);
    if (!size.size()) return std::nullopt;
    return platform::Rect{pos.point()->x, pos.point()->y, size.size()->width, size.size()->height};
}

} // namespace tarn::helper
