/*
 * Works out what a step acts on, from the call's arguments and from what accessibility reports. A
 * pointer step turns its arguments into a point and asks the hit test for the element and app
 * there; a keyboard step picks an app through targetApp and then looks at its focused element.
 * Reads that take a link or a reader can run on a worker, while targetApp goes through the Context
 * for the desktop and the last target.
 */
#include "helper/operate/Targets.h"

#include "core/Screens.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"

namespace tarn::helper {

namespace {

std::optional<double> coordinate(const Args &args, const char *key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    // Tested apart from numbers because the JSON type does not count a boolean as one. A string
    // such as "12" matches neither test and gives none.
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    return std::nullopt;
}

// Absent, non-string and empty values all come back as null, so callers need one test. The text
// belongs to the value in the map; copy it before the map goes away.
const std::string *nonEmptyStringIn(const std::map<std::string, platform::AttrValue> &values,
                                    std::string_view name) {
    auto it = values.find(std::string(name));
    if (it == values.end()) return nullptr;
    const std::string *s = it->second.string();
    return s && !s->empty() ? s : nullptr;
}
} // namespace

std::optional<platform::Point> point(const Args &args) {
    auto p = core::ScreenPoint::make(coordinate(args, "x"), coordinate(args, "y"));
    if (!p) return std::nullopt;
    return platform::Point{p->x, p->y};
}

namespace {
AppAt appAtWith(platform::Accessibility *ax, platform::Workspace *workspace, platform::Point at) {
    if (!ax) return {};
    auto hit =
        ax->elementAtPosition(ax->systemWide(), static_cast<float>(at.x), static_cast<float>(at.y));
    // An answer that holds no element counts as a miss, just like a failed read.
    if (!hit || !*hit) return {};
    AppAt found{std::nullopt, *hit};
    // The element is kept even when its process or app cannot be found, so a caller may get an
    // element without an app.
    if (auto pid = ax->pid(*hit); pid && workspace) found.app = workspace->application(*pid);
    return found;
}
} // namespace

AppAt appAt(const AppLink &link, platform::Point at) {
    return appAtWith(link.ax, link.services.workspace, at);
}

boost::asio::awaitable<AppAt> appAtOffMain(Context &ctx, platform::Point at) {
    return appMessages(ctx, [at](const AppLink &link) { return appAt(link, at); });
}

std::optional<platform::RunningApp> targetApp(Context &ctx, const Args &args) {
    // An empty name counts as no name and falls through to the choices below.
    if (auto name = argString(args, "app"); name && !name->empty()) return findApp(ctx, *name);
    auto *ws = ctx.desktop().workspace;
    if (!ws) return std::nullopt;
    if (const auto &last = ctx.control().lastTarget) {
        // The same instance, still running: a process id may have been given to another app.
        auto now = ws->application(last->pid);
        // If process 500 ended and its id went to another app, the launch dates differ and the
        // front app is used instead.
        if (now && !now->terminated && now->launchDate == last->launchDate) return now;
    }
    return ws->frontmostApplication();
}

std::optional<Element> focused(const AXWith &read, const platform::RunningApp &app) {
    if (!read.ax) return std::nullopt;
    return read.element(read.ax->application(app.pid), platform::axattr::FocusedUIElement);
}

bool focusedIsSecure(const AXWith &read, const platform::RunningApp &app) {
    auto el = focused(read, app);
    if (!el) return false;
    // Either attribute is enough, since a field may carry an ordinary role and show its secure
    // kind only in the subrole.
    return read.string(*el, platform::axattr::Role) == kSecureField ||
           read.string(*el, platform::axattr::Subrole) == kSecureField;
}

// Climbs at most two parents until some text turns up. The role returned with a title belongs to
// the level that had it: a textless image inside a button titled "Save" yields "AXButton" and
// "Save".
Label label(const AXWith &read, const Element &el) {
    static const std::vector<std::string> names{
        std::string(platform::axattr::Role), std::string(platform::axattr::Title),
        std::string(platform::axattr::Description), std::string(platform::axattr::Help)};
    std::string firstRole;
    Element current = el;
    for (int level = 0; level < 3; ++level) {
        // One request fetches all four attributes of a level, instead of a message to the app for
        // each.
        const auto values = read.many(current, names);
        const std::string *role = nonEmptyStringIn(values, platform::axattr::Role);
        if (level == 0 && role) firstRole = *role;
        std::string title;
        for (auto attr :
             {platform::axattr::Title, platform::axattr::Description, platform::axattr::Help})
            if (const std::string *text = nonEmptyStringIn(values, attr)) {
                if (!title.empty()) title += ' ';
                title += *text;
            }
        if (!title.empty()) return {role ? *role : std::string(), std::move(title)};
        // Stops the climb at an untitled button, also one reached as a parent, so that it does not
        // borrow the name of the group around it.
        if (role && *role == "AXButton") return {*role, ""};
        auto parent = read.element(current, platform::axattr::Parent);
        if (!parent) break;
        current = *parent;
    }
    // Nothing on the way had text, so the role is that of the element asked about, not of an
    // ancestor.
    return {firstRole, ""};
}

} // namespace tarn::helper
