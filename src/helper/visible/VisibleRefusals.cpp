/*
 * Collects the reasons not to carry out a visible step; each check gives the text to answer with,
 * or nothing when it has no objection. visibleActionRefusal judges the step itself,
 * visibleConsoleRefusal the elements it would reach, visiblePointRefusal what lies at a screen
 * point, and visibleKeyboardRefusal who holds the keyboard. They do not call one another, so a
 * caller has to combine them. Questions to the app about its elements go through appMessages and
 * suspend, while the point and keyboard checks answer at once from the desktop services.
 */
#include "helper/visible/VisibleRefusals.h"

#include "core/AppLists.h"
#include "core/ApprovalRules.h"
#include "core/DevTools.h"
#include "core/KeyNames.h"
#include "core/Keys.h"
#include "core/Log.h"
#include "core/SessionKeys.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/KeyMap.h"
#include "helper/operate/Targets.h"
#include "helper/reading/Lookups.h"
#include "helper/spine/AX.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Texts.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

using core::DevTools;
using core::KeyNames;
using core::ScreenPoint;

namespace {

// The combo's key as a character, for keys that type one.
std::optional<std::string> keyCharacter(const core::KeyCombo &combo) {
    // Only a key of one grapheme that is not in the named keys counts: "s" gives "s", while a
    // longer key name gives nothing.
    if (core::graphemeCount(combo.key) != 1 || core::KeyCombo::namedKeys().contains(combo.key))
        return std::nullopt;
    return combo.key;
}

// The console refusal of the element a key reaches (the one at its point, else the focused one),
// asked on a segment worker.
boost::asio::awaitable<std::optional<std::string>>
keyTargetConsoleRefusal(Context &ctx, const platform::RunningApp &app,
                        std::optional<core::Point> at, std::vector<core::ScreenWindow> windows,
                        DevTools::Engine engine) {
    // The lambda owns copies of what it needs because it runs on a worker; the window list was
    // read by the caller beforehand and is moved in.
    return appMessages(ctx, [app, at, windows = std::move(windows), engine](const AppLink &link) {
        const AXWith read = link.reader();
        std::optional<Element> element;
        // The element under the point comes first; the focused one is the fallback both without a
        // point and when the point hits nothing.
        if (at) element = read.hit(app.pid, toPlatform(*at));
        if (!element) element = focused(read, app);
        return consoleRefusal(link.services, app, element, std::nullopt, windows, engine);
    });
}

// The order decides which text the agent sees: an unknown key, the developer tool shortcuts, the
// console, then the key lists. The lists differ by frame, one for a session and another for a step
// briefly in front.
boost::asio::awaitable<std::optional<std::string>> keyRefusal(Context &ctx,
                                                              const VisibleAction::Key &key,
                                                              const platform::RunningApp &app,
                                                              bool session) {
    const std::string &combo = key.combo;
    // The combo is parsed twice for different results: KeyMap gives the key code and modifier
    // flags, KeyCombo the key as text. Failing either ends with the same message.
    const auto press = KeyMap::parse(ctx, combo);
    if (!press) co_return "Unbekannte Taste: " + combo;
    const auto parsed = core::KeyCombo::parse(combo);
    if (!parsed) co_return "Unbekannte Taste: " + combo;
    const int code = press->code;
    const bool cmd = press->flags & KeyNames::command;
    const bool shift = press->flags & KeyNames::shift;
    const bool opt = press->flags & KeyNames::option;
    const bool ctrl = press->flags & KeyNames::control;

    // The element the key would reach, and whether it lies in the console (refused after the
    // key rules of the developer tools).
    const auto engine = devToolsEngine(ctx, app);
    const auto consoleRefused = co_await keyTargetConsoleRefusal(
        ctx, app, key.at, WindowList::screenWindows(ctx.desktop()), engine);

    const core::LayoutMaps &layout = KeyMap::current(ctx);
    const auto layoutCharacter = characterOnLayout(layout, code);
    if (DevTools::applies(engine)) {
        const bool gecko = DevTools::geckoRules(engine);
        // The rule looks at the key code and also at the character the current layout gives that
        // code, since a shortcut may be bound to either.
        const auto rule = DevTools::keyRule(code, cmd, shift, opt, ctrl, layoutCharacter, gecko);
        if (rule != DevTools::KeyRule::none) {
            std::optional<std::string> menuTitle;
            // Only this rule depends on the menu, so the app is asked for the matching item in
            // this case alone. If none is found, menuTitle stays empty and refusesKey decides
            // without it.
            if (rule == DevTools::KeyRule::unlessHarmlessMenu)
                if (auto item = co_await menuItem(ctx, *parsed, code, app))
                    menuTitle = item->second;
            if (DevTools::refusesKey(rule, menuTitle, gecko)) {
                std::string what = combo;
                if (menuTitle) what += " („" + core::shownText(*menuTitle, 40) + "“)";
                co_return DevTools::refusal(what);
            }
        }
    }
    if (consoleRefused) co_return consoleRefused;

    const auto character = keyCharacter(*parsed);
    // A session returns from this block either way, so the system shortcut and VisibleKeys checks
    // below apply only to a step briefly in front.
    if (session) {
        if (core::SessionKeys::allowed(code, cmd, shift, opt, ctrl, character))
            co_return std::nullopt;
        co_return core::SessionKeys::refusal(combo);
    }
    if (core::SystemShortcut::isSystem(code, cmd, shift, opt, ctrl, layoutCharacter))
        co_return combo +
            " ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — gesperrt.";
    // Both lists must agree: the first judges the parsed combo, the second the code, modifiers and
    // character that would be sent.
    if (core::VisibleKeys::allowed(*parsed) &&
        core::VisibleKeys::allowedSend(code, cmd, shift, opt, ctrl, character))
        co_return std::nullopt;
    co_return core::VisibleKeys::refusal(combo);
}

// Through the desktop services given: any thread.
std::optional<std::string> consoleAt(const platform::Platform &desk, DevTools::Engine engine,
                                     const platform::RunningApp &app,
                                     const std::optional<core::Point> &point) {
    // Unlike the key check above, a point that hits no element does not fall back to the focused
    // one; the point itself is still passed on to consoleRefusal. The focused element is used only
    // when no point was given.
    const AXWith read{desk.ax};
    std::optional<Element> element;
    std::optional<platform::Point> at;
    if (point) {
        at = toPlatform(*point);
        element = read.hit(app.pid, *at);
    } else {
        element = focused(read, app);
    }
    return consoleRefusal(desk, app, element, at, std::nullopt, engine);
}

} // namespace

DeskSnapshot DeskSnapshot::read(const platform::Platform &services) {
    DeskSnapshot desk;
    desk.screens = currentScreenAreas(services);
    desk.dock = dockPids(services);
    // dockBars stays absent when the frames could not be had, which is not the same as an empty
    // list, and the two reach the point check as different values.
    if (auto bars = dockBarFrames(services, desk.dock)) {
        desk.dockBars.emplace();
        for (const auto &r : *bars)
            desk.dockBars->push_back(toCore(r));
    }
    return desk;
}

// The helper's parent process counts as Tarnd's without a look at its name; other apps are
// recognised by bundle id, shown name or bundle file name. The helper's own pid is not added here,
// so the point check passes it separately.
core::PidSet tarndPids(Context &ctx) {
    core::PidSet out;
    if (auto *p = ctx.desktop().processes) out.insert(p->parentPid());
    if (auto *ws = ctx.desktop().workspace)
        for (const auto &app : ws->runningApplications()) {
            // A finished app's pid can be given to an unrelated process, so it must not stay in
            // the set.
            if (app.terminated) continue;
            std::vector<std::string> names;
            if (app.localizedName) names.push_back(*app.localizedName);
            if (auto stem = bundleFileStem(app.bundlePath)) names.push_back(*stem);
            if (core::isTarndApp(app.bundleId, names)) out.insert(app.pid);
        }
    return out;
}

// Each failed lookup gives nothing, and nothing never equals a pid, so visibleKeyboardRefusal
// refuses when the focus is unknown.
std::optional<std::int32_t> keyboardFocusPid(Context &ctx) {
    auto *a = ctx.desktop().ax;
    if (!a) return std::nullopt;
    auto focusedApp = AXWith{a}.element(a->systemWide(), platform::axattr::FocusedApplication);
    if (!focusedApp) return std::nullopt;
    auto pid = a->pid(*focusedApp);
    if (!pid) return std::nullopt;
    return *pid;
}

boost::asio::awaitable<std::optional<std::string>>
visibleActionRefusal(Context &ctx, VisibleAction action, platform::RunningApp app, bool session) {
    // For typing the answer depends on the text alone; where it would land is left to the console
    // and keyboard checks.
    if (auto *t = action.as<VisibleAction::Type>())
        co_return core::VisibleKeys::textProblem(t->text);
    if (auto *k = action.as<VisibleAction::Key>())
        co_return co_await keyRefusal(ctx, *k, app, session);
    if (auto *d = action.as<VisibleAction::Drag>()) {
        if (!session) co_return "Ziehen geht erst mit einer neueren Tarnd-Version.";
        // The modifiers matter only for a drag that runs in a session, since outside one the line
        // above has already refused it.
        if (core::DragGesture::modifiersAllowed(d->modifiers)) co_return std::nullopt;
        co_return "Ziehen mit zwei von ⌘⌥⌃ macht Tarnd nicht — solche Kürzel können außerhalb "
                  "der App wirken.";
    }
    co_return std::nullopt; // click, scroll
}

namespace {
std::optional<std::string> consoleRefusalOf(const platform::Platform &desk, DevTools::Engine engine,
                                            const VisibleAction &action,
                                            const platform::RunningApp &app) {
    auto consoleAt = [&](const platform::RunningApp &of, const std::optional<core::Point> &point) {
        return helper::consoleAt(desk, engine, of, point);
    };
    if (auto *c = action.as<VisibleAction::Click>()) return consoleAt(app, c->point);
    if (auto *d = action.as<VisibleAction::Drag>()) {
        // Both ends are checked, because a drag that starts outside the console can still be
        // dropped into it. The points in between are not looked at.
        if (auto refused = consoleAt(app, d->from)) return refused;
        return consoleAt(app, d->to);
    }
    std::optional<core::Point> at;
    if (auto *t = action.as<VisibleAction::Type>())
        at = t->at;
    else if (auto *k = action.as<VisibleAction::Key>())
        at = k->at;
    else
        return std::nullopt; // scroll
    // Keys and text land in the focused element, so a harmless point is not enough: with a point
    // given, both it and the current focus must pass.
    if (at)
        if (auto refused = consoleAt(app, at)) return refused;
    return consoleAt(app, std::nullopt);
}
} // namespace

boost::asio::awaitable<std::optional<std::string>>
visibleConsoleRefusal(Context &ctx, const VisibleAction &action, const platform::RunningApp &app) {
    // The engine is found before the work is handed over, and the lambda copies action and app, so
    // the caller's references are not needed once this function has returned.
    const DevTools::Engine engine = devToolsEngine(ctx, app);
    return appMessages(ctx, [action, app, engine](const AppLink &link) {
        return consoleRefusalOf(link.services, engine, action, app);
    });
}

// A caller that checks several times can pass its own snapshot to save reading screens and Dock
// again. Windows and Tarnd's pids are read afresh on each call, as they can change between two
// events of a step.
std::optional<std::string> visiblePointRefusal(Context &ctx, const platform::RunningApp &app,
                                               core::Point point,
                                               const std::optional<DeskSnapshot> &desk) {
    const DeskSnapshot now = desk ? *desk : DeskSnapshot::read(ctx.desktop());
    const std::string name = app.localizedName.value_or("?");
    std::vector<core::Rect> frames;
    for (const auto &s : now.screens)
        frames.push_back(s.frame);
    // The screen edge is checked first and refuses whatever window lies there, so the window list
    // is not even read for such a point.
    if (core::ScreenEdges::blocked(point, frames, core::ScreenEdges::margin)) {
        core::helperLog("sichtbar",
                        name + ": " + ScreenPoint::label(point) + " am Bildschirmrand — abgelehnt");
        return core::ScreenEdges::refusal(point);
    }
    // Without the process service the own pid is unknown and 0 stands in for it.
    const std::int32_t me = ctx.desktop().processes ? ctx.desktop().processes->ownPid() : 0;
    const auto verdict =
        core::VisibleTarget::at(point, WindowList::screenWindows(ctx.desktop()), app.pid, me,
                                tarndPids(ctx), now.dock, now.screens, now.dockBars);
    if (verdict.kind != core::VisibleTarget::Verdict::Kind::target)
        core::helperLog("sichtbar", name + ": bei " + ScreenPoint::label(point) + " " +
                                        verdict.name() + " — abgelehnt");
    return core::VisibleTarget::refusal(verdict, app.localizedName.value_or("der App"), point);
}

// A Tarnd overlay on screen refuses first, with its own text. After that the app must both own the
// keyboard focus and be frontmost: if it is in front as pid 412 while pid 500 has the focus,
// nothing is typed. A missing workspace service leaves front empty and so refuses as well.
std::optional<std::string> visibleKeyboardRefusal(Context &ctx, const platform::RunningApp &app) {
    if (core::VisibleTarget::tarndOverlay(WindowList::screenWindows(ctx.desktop()), tarndPids(ctx)))
        return std::string(core::VisibleTarget::overlayText);
    auto *ws = ctx.desktop().workspace;
    const auto front = ws ? ws->frontmostApplication() : std::nullopt;
    if (keyboardFocusPid(ctx) == app.pid && front && front->pid == app.pid) return std::nullopt;
    return nameInText(app) +
           " hat gerade nicht den Tastaturfokus (etwas anderes ist davor, z. B. der Zuruf) — "
           "nichts getippt.";
}

} // namespace tarn::helper
