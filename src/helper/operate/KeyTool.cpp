#include "helper/operate/KeyTool.h"

#include "core/ApprovalRules.h"
#include "core/DevTools.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/SessionKeys.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/operate/KeyMap.h"
#include "helper/operate/KeyPosting.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/reading/Lookups.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

namespace {

using core::KeyNames;

constexpr int kDown = 125;
constexpr double kKeyHold = 0.020;
constexpr double kPointerSettle = 0.040;

// The menu title a developer-tools refusal names, on one line and cut to 40 characters.
std::string menuTitleNote(const std::string &title) {
    return " („" + core::shownText(title, 40) + "“)";
}

// The developer-tools refusal for the app's focused element, asked on a segment worker.
boost::asio::awaitable<std::optional<std::string>>
keyConsoleRefusal(Context &ctx, const platform::RunningApp &app,
                  std::vector<core::ScreenWindow> windows, core::DevTools::Engine engine) {
    return appMessages(ctx, [app, windows = std::move(windows), engine](const AppLink &link) {
        return consoleRefusal(link.services, app, focused(link.reader(), app), std::nullopt,
                              windows, engine);
    });
}

// The frame of the app's focused window when the pointer at `pointer` is over another app's
// element: the pointer is then moved there. Asked on a segment worker.
boost::asio::awaitable<std::optional<platform::Rect>>
frameToPointAt(Context &ctx, const platform::RunningApp &app, platform::Point pointer) {
    return appMessages(ctx, [app, pointer](const AppLink &link) -> std::optional<platform::Rect> {
        const auto under = appAt(link, pointer);
        if ((under.app && under.app->pid == app.pid) || !link.ax) return std::nullopt;
        const AXWith ax = link.reader();
        if (auto w = ax.element(link.ax->application(app.pid), platform::axattr::FocusedWindow))
            return ax.frame(*w);
        return std::nullopt;
    });
}

// The answer of a step that a pause ended, if one did.
std::optional<ToolResult> stoppedKey(const StopCheck &stop) {
    if (auto reason = stop.reason()) return ToolResult::error(pausedAbortText(*reason));
    return std::nullopt;
}

// The modifiers of a press, as the rules take them.
struct KeyMods {
    bool cmd, shift, opt, ctrl;
    explicit KeyMods(const core::KeyPress &press)
        : cmd(press.flags & KeyNames::command), shift(press.flags & KeyNames::shift),
          opt(press.flags & KeyNames::option), ctrl(press.flags & KeyNames::control) {}
};

// Step: what the press may not do whatever the app shows: a Return in a terminal, the
// terminal's card, the Finder's open keys and the system's shortcuts.
std::optional<ToolResult> keyRefusalOrCard(Tools &tools, const CallArgs &call,
                                           const platform::RunningApp &app, const std::string &keys,
                                           const core::KeyPress &press) {
    const int code = press.code;
    const KeyMods mods(press);
    // A Return in a terminal would run a command the card never showed whole.
    if (isTerminal(app) && (code == kReturn || code == kKeypadEnter))
        return ToolResult::error(
            "Im Terminal bitte den ganzen Befehl mit Zeilenumbruch am Ende in einem type-Aufruf "
            "schicken — dann zeigt die Freigabe-Karte ihn vollständig.");
    if (auto card =
            terminalApproval(tools, app, call, "Taste " + keys,
                             "Taste " + keys + " (kann einen Befehl ausführen oder einfügen)"))
        return card;

    const core::LayoutMaps &layout = KeyMap::current(tools.context());
    // ⌘O and ⌘↓ open the Finder's selection, which may start a program.
    if (app.bundleId == core::FinderRules::bundleId && mods.cmd) {
        auto o = layout.codes.find("o");
        if (code == kDown || (o != layout.codes.end() && code == o->second))
            if (auto card = approvalNeeded(tools, call, "finder-open-key|" + keys,
                                           "Auswahl im Finder öffnen (" + keys +
                                               ", startet ggf. ein Programm)",
                                           std::string(core::Effect::modifyExternal), true))
                return card;
    }

    const auto character = characterOnLayout(layout, code);
    if (core::SystemShortcut::isSystem(code, mods.cmd, mods.shift, mods.opt, mods.ctrl, character))
        return ToolResult::error(keys + " ist ein Systemkürzel (Spotlight, App-Wechsel, "
                                        "Abmelden, Sofort beenden) — gesperrt. Nimm open_app.");
    return std::nullopt;
}

// Step: the developer tools: a key that opens them (unless its menu item is harmless), then a
// focused element inside their console.
boost::asio::awaitable<std::optional<ToolResult>>
devToolsKeyRefusal(Context &ctx, const platform::RunningApp &app, const std::string &keys,
                   const core::KeyPress &press, core::DevTools::Engine engine,
                   const StopCheck &stop) {
    const int code = press.code;
    const KeyMods mods(press);
    const auto character = characterOnLayout(KeyMap::current(ctx), code);
    // The focused element's console check is read with it; it refuses after the key rules.
    const auto consoleRefused =
        co_await keyConsoleRefusal(ctx, app, WindowList::screenWindows(ctx.desktop()), engine);
    if (auto stopped = stoppedKey(stop)) co_return stopped;
    if (core::DevTools::applies(engine)) {
        const bool gecko = core::DevTools::geckoRules(engine);
        const auto rule = core::DevTools::keyRule(code, mods.cmd, mods.shift, mods.opt, mods.ctrl,
                                                  character, gecko);
        if (rule != core::DevTools::KeyRule::none) {
            std::optional<std::string> menuTitle;
            if (rule == core::DevTools::KeyRule::unlessHarmlessMenu)
                if (auto combo = core::KeyCombo::parse(keys))
                    if (auto item = co_await menuItem(ctx, *combo, code, app))
                        menuTitle = item->second;
            if (auto stopped = stoppedKey(stop)) co_return stopped;
            if (core::DevTools::refusesKey(rule, menuTitle, gecko))
                co_return ToolResult::error(core::DevTools::refusal(keys) +
                                            (menuTitle ? menuTitleNote(*menuTitle) : ""));
        }
    }
    if (consoleRefused) co_return ToolResult::error(*consoleRefused);
    co_return std::nullopt;
}

// Step: the card for a key that may send or delete (never in a terminal: its card came first).
std::optional<ToolResult> keyEffectCard(Tools &tools, const CallArgs &call,
                                        const platform::RunningApp &app, const std::string &keys,
                                        const core::KeyPress &press) {
    if (isTerminal(app)) return std::nullopt;
    const auto effect =
        core::KeyEffect::of(press, keys, core::InputRules::isMessaging(app.bundleId), false);
    std::optional<std::string> effectWord;
    if (effect) effectWord = std::string(*effect);
    const std::string signature =
        core::ApprovalRules::signature({"key", std::to_string(app.pid), core::lowercased(keys)});
    return approvalNeeded(tools, call, signature,
                          keys + " in " + app.localizedName.value_or("") +
                              " drücken (kann abschicken oder löschen)",
                          effectWord, false);
}

// Step: the cursor beside the focus, the app to the front from a user who paused (a working
// user keeps theirs), and the console check again, as the focus may have moved meanwhile.
boost::asio::awaitable<std::optional<ToolResult>>
readyForKey(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
            core::DevTools::Engine engine, const StopCheck &stop) {
    Context &ctx = tools.context();
    co_await showTyping(ctx, app, call, 1, stop);
    if (auto stopped = stoppedKey(stop)) co_return stopped;
    if (!isActiveApp(ctx, app.pid) && userIdle(ctx)) co_await bringToFront(tools, app.pid, stop);
    if (auto stopped = stoppedKey(stop)) co_return stopped;
    if (!isActiveApp(ctx, app.pid) && userIdle(ctx))
        co_return ToolResult::error(nameInText(app) +
                                    " kam nicht nach vorn — keine Taste gedrückt.");
    const auto refusedNow =
        co_await keyConsoleRefusal(ctx, app, WindowList::screenWindows(ctx.desktop()), engine);
    if (auto stopped = stoppedKey(stop)) co_return stopped;
    if (refusedNow) co_return ToolResult::error(*refusedNow);
    co_return std::nullopt;
}

// Step: some apps take keys only with the pointer over their window; it is moved there only for
// an idle user.
boost::asio::awaitable<std::optional<ToolResult>>
pointerOverWindow(Tools &tools, const platform::RunningApp &app, const StopCheck &stop) {
    Context &ctx = tools.context();
    auto *events = ctx.desktop().events;
    if (!events || !userIdle(ctx)) co_return std::nullopt;
    const auto windowFrame = co_await frameToPointAt(ctx, app, events->pointerLocation());
    if (auto stopped = stoppedKey(stop)) co_return stopped;
    if (!windowFrame || windowFrame->width <= 0) co_return std::nullopt;
    auto move = platform::Event::mouse(
        Events::source(ctx), platform::EventType::MouseMoved,
        {windowFrame->x + windowFrame->width / 2, windowFrame->y + windowFrame->height / 2});
    move.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    events->post(platform::EventTapLocation::HID, move);
    const auto reason = co_await waitThenCheck(tools.scheduler(), stop, kPointerSettle);
    if (reason) co_return ToolResult::error(pausedAbortText(*reason));
    co_return std::nullopt;
}

// Step: the key down, held, and up again, also after a stop; the pause that came meanwhile.
boost::asio::awaitable<std::optional<std::string>> pressAndRelease(Tools &tools,
                                                                   const platform::RunningApp &app,
                                                                   const core::KeyPress &press,
                                                                   const StopCheck &stop) {
    Context &ctx = tools.context();
    const auto code = static_cast<std::uint16_t>(press.code);
    auto down = platform::Event::key(Events::source(ctx), code, true);
    down.flags = press.flags;
    postToTarget(ctx, app.pid, std::move(down));
    const auto stoppedFor = co_await waitThenCheck(tools.scheduler(), stop, kKeyHold);
    auto up = platform::Event::key(Events::source(ctx), code, false);
    up.flags = press.flags;
    postToTarget(ctx, app.pid, std::move(up));
    co_return stoppedFor;
}

} // namespace

boost::asio::awaitable<ToolResult> key(Tools &tools, const Args &args) {
    const auto keysArg = argString(args, "keys");
    std::optional<core::KeyPress> press;
    if (keysArg) press = KeyMap::parse(tools.context(), *keysArg);
    if (!press) co_return ToolResult::error("Unbekannte Taste: " + keysArg.value_or(""));
    const std::string &keys = *keysArg;
    const CallArgs call = CallArgs::of(args);
    const std::string &agent = call.agent;
    Context &ctx = tools.context();
    auto &control = ctx.control();
    // A pause from here on ends the step, also one lifted again while it waited on the app.
    const StopCheck stop(control);

    const auto app = targetApp(ctx, args);
    if (auto refused = co_await gateOffMain(ctx, app, call)) co_return *refused;
    if (auto stopped = stoppedKey(stop)) co_return *stopped;
    if (auto answer = keyRefusalOrCard(tools, call, *app, keys, *press)) co_return *answer;
    const auto engine = devToolsEngine(ctx, *app);
    if (auto refused = co_await devToolsKeyRefusal(ctx, *app, keys, *press, engine, stop))
        co_return *refused;
    if (auto card = keyEffectCard(tools, call, *app, keys, *press)) co_return *card;

    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    if (auto refused = co_await readyForKey(tools, *app, call, engine, stop)) co_return *refused;
    if (auto stopped = co_await pointerOverWindow(tools, *app, stop)) co_return *stopped;
    if (const auto stoppedFor = co_await pressAndRelease(tools, *app, *press, stop))
        co_return ToolResult::error(pausedAbortText(*stoppedFor) + " " + keys +
                                    " war schon gedrückt und ist wieder losgelassen.");
    control.acted(agent, app);
    co_return ToolResult::text("Gedrückt: " + keys);
}

void registerKeyTool(Tools &tools) {
    tools.table().add({.name = "key",
                       .acting = true,
                       .helloPlace = 7,
                       .confirmable = true,
                       .targetsLastApp = true,
                       .foreground = key,
                       .background = {}});
}

} // namespace tarn::helper
