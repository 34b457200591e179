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

// The text of a key's code on the current layout, when it types one.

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

} // namespace

boost::asio::awaitable<ToolResult> key(Tools &tools, const Args &args) {
    const auto keysArg = argString(args, "keys");
    std::optional<core::KeyPress> press;
    if (keysArg) press = KeyMap::parse(*keysArg);
    if (!press) co_return ToolResult::error("Unbekannte Taste: " + keysArg.value_or(""));
    const std::string &keys = *keysArg;
    const int code = press->code;
    const bool cmd = press->flags & KeyNames::command;
    const bool shift = press->flags & KeyNames::shift;
    const bool opt = press->flags & KeyNames::option;
    const bool ctrl = press->flags & KeyNames::control;
    const std::string agent = argString(args, "_agent").value_or("Agent");
    Context &ctx = tools.context();
    auto &control = ctx.control();
    // A pause from here on ends the step, also one lifted again while it waited on the app.
    const StopCheck stop(control);

    const auto app = targetApp(ctx, args);
    if (auto refused = co_await gateOffMain(ctx, app, args)) co_return *refused;
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    const bool terminal = isTerminal(app);

    // A Return in a terminal would run a command the card never showed whole.
    if (terminal && (code == kReturn || code == kKeypadEnter))
        co_return ToolResult::error(
            "Im Terminal bitte den ganzen Befehl mit Zeilenumbruch am Ende in einem type-Aufruf "
            "schicken — dann zeigt die Freigabe-Karte ihn vollständig.");
    if (auto card =
            terminalApproval(tools, app, args, "Taste " + keys,
                             "Taste " + keys + " (kann einen Befehl ausführen oder einfügen)"))
        co_return *card;

    const core::LayoutMaps &layout = KeyMap::current();
    // ⌘O and ⌘↓ open the Finder's selection, which may start a program.
    if (app->bundleId == core::FinderRules::bundleId && cmd) {
        auto o = layout.codes.find("o");
        if (code == kDown || (o != layout.codes.end() && code == o->second))
            if (auto card = approvalNeeded(tools, args, "finder-open-key|" + keys,
                                           "Auswahl im Finder öffnen (" + keys +
                                               ", startet ggf. ein Programm)",
                                           std::string(core::Effect::modifyExternal), true))
                co_return *card;
    }

    const auto character = characterOnLayout(layout, code);
    if (core::SystemShortcut::isSystem(code, cmd, shift, opt, ctrl, character))
        co_return ToolResult::error(keys + " ist ein Systemkürzel (Spotlight, App-Wechsel, "
                                           "Abmelden, Sofort beenden) — gesperrt. Nimm open_app.");

    const auto windows = WindowList::screenWindows();
    const auto engine = devToolsEngine(ctx, *app);
    // The focused element's console check is read with it; it refuses after the key rules.
    const auto consoleRefused = co_await keyConsoleRefusal(ctx, *app, windows, engine);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    if (core::DevTools::applies(engine)) {
        const bool gecko = core::DevTools::geckoRules(engine);
        const auto rule = core::DevTools::keyRule(code, cmd, shift, opt, ctrl, character, gecko);
        if (rule != core::DevTools::KeyRule::none) {
            std::optional<std::string> menuTitle;
            if (rule == core::DevTools::KeyRule::unlessHarmlessMenu)
                if (auto combo = core::KeyCombo::parse(keys))
                    if (auto item = co_await menuItem(ctx, *combo, code, *app))
                        menuTitle = item->second;
            if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
            if (core::DevTools::refusesKey(rule, menuTitle, gecko))
                co_return ToolResult::error(core::DevTools::refusal(keys) +
                                            (menuTitle ? menuTitleNote(*menuTitle) : ""));
        }
    }
    if (consoleRefused) co_return ToolResult::error(*consoleRefused);

    if (!terminal) {
        const auto effect =
            core::KeyEffect::of(*press, keys, core::InputRules::isMessaging(app->bundleId), false);
        std::optional<std::string> effectWord;
        if (effect) effectWord = std::string(*effect);
        if (auto card =
                approvalNeeded(tools, args,
                               core::ApprovalRules::signature(
                                   {"key", std::to_string(app->pid), core::lowercased(keys)}),
                               keys + " in " + app->localizedName.value_or("") +
                                   " drücken (kann abschicken oder löschen)",
                               effectWord, false))
            co_return *card;
    }

    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    co_await showTyping(ctx, *app, args, 1, stop);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));

    // The front only from a user who paused; a working user keeps theirs.
    if (!isActiveApp(ctx, app->pid) && userIdle(ctx)) co_await bringToFront(tools, app->pid, stop);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    if (!isActiveApp(ctx, app->pid) && userIdle(ctx))
        co_return ToolResult::error(nameInText(*app) +
                                    " kam nicht nach vorn — keine Taste gedrückt.");
    // The focus may have moved while the app came forward.
    const auto refusedNow =
        co_await keyConsoleRefusal(ctx, *app, WindowList::screenWindows(), engine);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    if (refusedNow) co_return ToolResult::error(*refusedNow);

    // Some apps take keys only with the pointer over their window; moved only for an idle user.
    if (auto *events = ctx.desktop().events; events && userIdle(ctx)) {
        const auto windowFrame = co_await frameToPointAt(ctx, *app, events->pointerLocation());
        if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
        if (windowFrame && windowFrame->width > 0) {
            auto move = platform::Event::mouse(Events::source(), platform::EventType::MouseMoved,
                                               {windowFrame->x + windowFrame->width / 2,
                                                windowFrame->y + windowFrame->height / 2});
            move.setField(platform::evfield::EventSourceUserData, helperEventMarker);
            events->post(platform::EventTapLocation::HID, move);
            const auto reason = co_await waitThenCheck(tools.scheduler(), stop, kPointerSettle);
            if (reason) co_return ToolResult::error(pausedAbortText(*reason));
        }
    }

    auto down = platform::Event::key(Events::source(), static_cast<std::uint16_t>(code), true);
    down.flags = press->flags;
    postToTarget(ctx, app->pid, std::move(down));
    const auto stoppedFor = co_await waitThenCheck(tools.scheduler(), stop, kKeyHold);
    // A key that is down comes up, also after a stop.
    auto up = platform::Event::key(Events::source(), static_cast<std::uint16_t>(code), false);
    up.flags = press->flags;
    postToTarget(ctx, app->pid, std::move(up));
    if (stoppedFor)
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
