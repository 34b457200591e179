#include "helper/background/BgKey.h"

#include "core/ApprovalRules.h"
#include "core/DevTools.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/SessionKeys.h"
#include "helper/background/AppMessages.h"
#include "helper/background/FocusUndo.h"
#include "helper/background/Frame.h"
#include "helper/background/KeyPress.h"
#include "helper/background/MenuCommand.h"
#include "helper/background/Selection.h"
#include "helper/background/WindowButton.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/operate/KeyMap.h"
#include "helper/operate/KeyPosting.h"
#include "helper/operate/KeyTool.h"
#include "helper/operate/Targets.h"
#include "helper/presence/AgentCursor.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/Presence.h"
#include "helper/reading/Lookups.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/AX.h"
#include "helper/spine/Control.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/InputPath.h"

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;
using core::KeyNames;

namespace {

constexpr int kDelete = 51, kForwardDelete = 117;
constexpr std::size_t kMenuTitleLimit = 40;

const char *const kDeleteKeyRefusal =
    "Löschen-Tasten schickt Tarnd im Hintergrund nur in ein angeklicktes Textfeld. Einträge "
    "(Notizen, Dateien, Zeilen) löschst du über den Menübefehl oder Knopf „Löschen“ — dann "
    "zeigt die Freigabe, was ausgewählt ist.";

std::string keysText(const Args &args) {
    auto it = args.find("keys");
    if (it == args.end()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// The step's effect beyond the app: the key itself, else its menu command's title.
std::optional<std::string> keyEffect(const core::KeyPress &key, const core::KeyCombo &combo,
                                     const platform::RunningApp &app,
                                     const std::optional<std::string> &itemTitle) {
    const bool cmd = key.flags & KeyNames::command;
    const bool shift = key.flags & KeyNames::shift;
    const bool enter = key.code == kReturn || key.code == kKeypadEnter;
    if (enter && cmd) return std::string(core::Effect::communicate);
    if ((key.code == kDelete || key.code == kForwardDelete) && cmd)
        return std::string(core::Effect::deletion);
    if (cmd && shift && combo.key == "d") return std::string(core::Effect::communicate);
    if (enter && core::InputRules::isMessaging(app.bundleId))
        return std::string(core::Effect::communicate);
    if (itemTitle)
        if (auto e = core::ApprovalRules::effectOf(*itemTitle)) return std::string(*e);
    return std::nullopt;
}

std::optional<Element> appWindow(platform::Accessibility *ax, std::int32_t pid, bool mainToo) {
    if (!ax) return std::nullopt;
    const Element appEl = ax->application(pid);
    auto w = AXWith{ax}.element(appEl, axattr::FocusedWindow);
    if (!w && mainToo) w = AXWith{ax}.element(appEl, axattr::MainWindow);
    return w;
}

// The key fingerprint the card signs; the send target's window and field are read afresh each
// time. On a segment worker (AppMessages.h).
core::TargetFingerprint keyFingerprint(const AppLink &link, const platform::RunningApp &app,
                                       const std::optional<Element> &field, const std::string &keys,
                                       const std::optional<std::string> &itemTitle,
                                       const std::optional<std::string> &effect,
                                       const std::string &context) {
    std::optional<core::SendTarget> send;
    if (effect == std::optional<std::string>(core::Effect::communicate)) {
        core::SendTarget t;
        std::optional<Element> window = field ? link.reader().window(*field) : std::nullopt;
        if (!window) window = appWindow(link.ax, app.pid, false);
        if (window) {
            t.window = OffSpace::windowID(link.windows, *window).value_or(0);
            t.windowTitle = link.reader().string(*window, axattr::Title).value_or("");
        }
        if (field)
            for (auto attr : {axattr::Role, axattr::Placeholder, axattr::Description, axattr::Title})
                if (auto v = link.reader().string(*field, attr)) t.field.push_back(*v);
        send = std::move(t);
    }
    return core::TargetFingerprint::key(keys, itemTitle, send, context);
}

// Where the agent cursor rests: the remembered field's window and frame, else the app's focused
// window, and the app's focused element when no field is remembered. Read on a segment worker;
// shown on the main thread.
struct CursorPlace {
    std::optional<TargetWindow> window;
    std::optional<platform::Rect> field;
};

asio::awaitable<CursorPlace> cursorPlace(Context &ctx, const platform::RunningApp &app,
                                         const std::optional<Element> &field) {
    auto read = [app, field](const AppLink &link) {
        std::optional<Element> window = field ? link.reader().window(*field) : std::nullopt;
        if (!window) window = appWindow(link.ax, app.pid, true);
        std::optional<platform::Rect> place;
        if (field)
            place = link.reader().frame(*field);
        else if (auto el = focused(link.reader(), app))
            place = link.reader().frame(*el);
        return CursorPlace{WindowList::target(app.pid, window), place};
    };
    co_return co_await appMessages(ctx, std::move(read));
}

// The agent cursor at the remembered field, else at the app's focused element.
asio::awaitable<void> showCursor(Context &ctx, const platform::RunningApp &app,
                                 const std::optional<Element> &field,
                                 const presence::AgentLook &look, presence::CursorAction action) {
    const CursorPlace place = co_await cursorPlace(ctx, app, field);
    showResting(ctx, app, place.window, place.field, look, action, nullptr, false);
}

// The remembered field's state and the app's focus, read afresh.
struct FieldNow {
    std::optional<core::FieldState> field;
    core::FieldState focus = core::FieldState::unknown;
};

} // namespace

KeySeams::KeySeams() {
    restoreField = [](Context &ctx, Sessions::Run &run, std::int32_t pid, const Element &field,
                      const platform::RunningApp &app) -> asio::awaitable<Restored> {
        auto restored = co_await helper::restoreField(ctx, run, pid, field, app);
        Restored out{restored.error, {}};
        if (restored.undo)
            out.undo = [&ctx, undo = *restored.undo]() { return undo.finish(ctx); };
        co_return out;
    };
    selectionSummary = [](Context &ctx, std::int32_t pid,
                          std::string label) -> asio::awaitable<std::optional<std::string>> {
        platform::RunningApp app;
        app.pid = pid;
        co_return co_await helper::selectionSummary(ctx, app, std::move(label));
    };
}

KeySeams &keySeams(Context &ctx) {
    return ctx.store<KeySeams>();
}

asio::awaitable<ToolResult> bgKey(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    KeySeams &seams = keySeams(ctx);

    // 1. The combination, by key code and by name.
    const auto keysArg = argString(args, "keys");
    std::optional<core::KeyPress> key;
    std::optional<core::KeyCombo> combo;
    if (keysArg) {
        key = KeyMap::parse(*keysArg);
        combo = core::KeyCombo::parse(*keysArg);
    }
    if (!key || !combo) co_return ToolResult::error("Unbekannte Taste: " + keysText(args));
    const std::string &keys = *keysArg;
    const bool cmd = key->flags & KeyNames::command;
    const bool shift = key->flags & KeyNames::shift;
    const bool opt = key->flags & KeyNames::option;
    const bool ctrl = key->flags & KeyNames::control;

    // 2.–5. Target, app gate, input path, the Finder's keys that do more than navigate.
    const auto target = backgroundTarget(ctx, args);
    if (!target.app) co_return ToolResult::error(target.error);
    const platform::RunningApp app = *target.app;
    if (auto refused = co_await gateOffMain(ctx, app, args)) co_return *refused;
    if (inputPath(ctx, app, args, false) == core::InputPath::visible)
        co_return co_await helper::key(tools, args);
    if (app.bundleId == core::FinderRules::bundleId && !core::FinderRules::isNavigationKey(*combo))
        co_return co_await helper::key(tools, args);

    // 6. System shortcuts.
    const core::LayoutMaps &layout = KeyMap::current();
    std::optional<std::string> character;
    if (auto it = layout.chars.find(key->code); it != layout.chars.end()) character = it->second;
    if (core::SystemShortcut::isSystem(key->code, cmd, shift, opt, ctrl, character))
        co_return ToolResult::error(keys + " ist ein Systemkürzel (Spotlight, App-Wechsel, "
                                           "Abmelden, Sofort beenden) — gesperrt. Nimm open_app.");

    // 7. A step the user approved for visible operation.
    std::optional<core::Point> at;
    if (auto p = point(args)) at = toCore(*p);
    const VisibleAction action = VisibleAction::key(keys, at);
    if (seams.visibleFrames.session && seams.visibleFrames.brief)
        if (auto done = co_await visibleConfirmedStep(tools, app, args, action, seams.visibleFrames))
            co_return std::move(*done);

    // 8. Characters belong to type.
    if (combo->isBareTyping()) {
        if (serverShows("session", args))
            if (auto answer = co_await noContentResult(tools, app, args, action, false))
                co_return std::move(*answer);
        co_return ToolResult::error(
            "Zeichen und Leertaste schreibt Tarnd im Hintergrund nur mit type (ins angeklickte "
            "Feld).");
    }

    // 9.–10. Step values, delete keys and the menu item.
    const std::int32_t pid = app.pid;
    const std::string name = app.localizedName.value_or("die App");
    const std::string agent = argString(args, "_agent").value_or("Agent");
    auto run = ctx.sessions().run(runId(args));
    std::optional<Element> field;
    if (auto it = run->fields.find(pid); it != run->fields.end()) field = it->second;
    bool lookUp = cmd || ctrl;
    if (combo->isDelete() && !cmd) {
        if (!field || AXWith::of(ctx).fieldState(*field) != core::FieldState::other)
            co_return ToolResult::error(kDeleteKeyRefusal);
        lookUp = ctrl;
    }
    std::optional<std::pair<Element, std::string>> item;
    if (lookUp) item = co_await menuItem(ctx, *combo, key->code, app);
    std::optional<std::string> itemTitle;
    if (item) itemTitle = item->second;
    const std::string menuPart =
        itemTitle ? " („" + core::shownText(*itemTitle, kMenuTitleLimit) + "“)" : "";

    // 11.–12. Developer tools.
    const auto windows = WindowList::screenWindows();
    const auto engine = devToolsEngine(ctx, app);
    const bool gecko = core::DevTools::geckoRules(engine);
    bool devKey = false;
    if (core::DevTools::applies(engine)) {
        const auto rule =
            core::DevTools::keyRule(key->code, cmd, shift, opt, ctrl, character, gecko);
        devKey = core::DevTools::refusesKey(rule, itemTitle, gecko);
    }
    if (devKey || (itemTitle && core::DevTools::isTitle(*itemTitle, gecko)))
        co_return ToolResult::error(core::DevTools::refusal(keys + menuPart));
    auto console = [app, field, windows, engine](const AppLink &link) {
        const std::optional<Element> focus = field ? field : focused(link.reader(), app);
        return consoleRefusal(link.services, app, focus, std::nullopt, windows, engine);
    };
    if (auto refused = co_await appMessages(ctx, std::move(console)))
        co_return ToolResult::error(*refused);

    // 13. An app without accessibility content.
    if (!item)
        if (auto answer = co_await noContentResult(tools, app, args, action, false))
            co_return std::move(*answer);

    // 14.–15. The effect; a delete names what it would remove.
    const auto effect = keyEffect(*key, *combo, app, itemTitle);
    const bool deletes = effect == std::optional<std::string>(core::Effect::deletion);
    const std::string summaryLabel = itemTitle.value_or(keys);
    std::string context;
    if (deletes) {
        std::optional<std::string> summary;
        if (seams.selectionSummary) summary = co_await seams.selectionSummary(ctx, pid, summaryLabel);
        if (!summary)
            co_return ToolResult::error(
                "Was in " + name +
                " ausgewählt ist, lässt sich im Hintergrund nicht eindeutig lesen — Tarnd löscht "
                "nichts, was niemand sehen kann. Wähle den Eintrag mit locate/click aus und "
                "versuch es dann.");
        context = *summary;
    }

    // 16.–20. The window button, the fingerprint, the card.
    std::optional<WindowButton> button;
    if (item) button = co_await windowButton(ctx, pid, item->second, effect);
    auto signing = [app, field, keys, itemTitle, effect, context](const AppLink &link) {
        return keyFingerprint(link, app, field, keys, itemTitle, effect, context);
    };
    const auto print = co_await appMessages(ctx, std::move(signing));
    const std::string signature = "key|" + std::to_string(pid) + "|" + print.signature() + "|" +
                                  (button ? button->fingerprint.signature() : "");
    const std::string title =
        keys + menuPart + " in " + name +
        (context.empty() ? " drücken (kann abschicken oder löschen)" : " — löscht " + context);
    if (auto card = approvalNeeded(tools, args, signature, title, effect, false))
        co_return std::move(*card);

    // 21.–25. Lease, cursor, the user's pause when the app is in front, the pause latch.
    if (auto busy = ctx.control().acquire(agent)) co_return ToolResult::error(*busy);
    const auto look = presence::AgentLook::from(args, ctx.avatars());
    co_await showCursor(ctx, app, field, look, presence::CursorAction::none());
    if (isFrontApp(ctx, pid))
        if (auto refused =
                co_await presence::Foreground::waitQuiet(ctx, "Taste " + keys, std::nullopt))
            co_return ToolResult::error(*refused);
    if (auto it = run->fields.find(pid); it != run->fields.end())
        field = it->second;
    else
        field.reset();
    co_await showCursor(ctx, app, field, look, presence::CursorAction::type(1));
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error("Abgebrochen — pausiert (" + *reason + ").");

    // 26. From here every way out gives the user's focus back and runs the epilogue.
    run->lastApp = app;
    std::optional<StepEpilogue> epilogue;
    epilogue.emplace(ctx, app, agent);
    std::function<asio::awaitable<void>()> undo;
    ToolResult result;
    do {
        // 27. The remembered field, read afresh after the waiting.
        if (field) {
            auto read = [pid, f = *field](const AppLink &link) {
                return FieldNow{link.reader().fieldState(f), link.reader().focusState(pid)};
            };
            const FieldNow now = co_await appMessages(ctx, std::move(read));
            if (auto reason = ctx.control().pauseReason()) {
                result = ToolResult::error("Abgebrochen — pausiert (" + *reason + ").");
                break;
            }
            const auto &state = now.field;
            if (!state) {
                run->fields.erase(pid);
                run->marks.erase(pid);
                result = ToolResult::error(
                    "Das angeklickte Feld gibt es nicht mehr — noch einmal hineinklicken.");
                break;
            }
            const auto strictest = core::InputRules::strictest(now.focus, *state);
            if (strictest == core::FieldState::secure) {
                result = ToolResult::error("Das Feld ist ein Passwortfeld — Tarnd tippt dort nie.");
                break;
            }
            if (strictest == core::FieldState::unreadable) {
                result = ToolResult::error(app.localizedName.value_or("Die App") +
                                           " antwortet nicht — nichts getippt.");
                break;
            }
            if (seams.restoreField) {
                auto restored = co_await seams.restoreField(ctx, *run, pid, *field, app);
                if (restored.error) {
                    result = ToolResult::error(*restored.error);
                    break;
                }
                undo = std::move(restored.undo);
            }
        }

        // 28. The re-check right before each press.
        const std::optional<Element> itemEl =
            item ? std::optional<Element>(item->first) : std::nullopt;
        // The field as the step began: the press may forget it before the re-check reads it.
        FingerprintNow now =
            [&ctx, app, field, keys, itemTitle, itemEl, effect, context, summaryLabel,
             deletes]() -> asio::awaitable<std::optional<core::TargetFingerprint>> {
            if (itemEl) {
                auto role = [el = *itemEl](const AppLink &link) {
                    return link.reader().string(el, axattr::Role).value_or("");
                };
                if ((co_await appMessages(ctx, std::move(role))).empty()) co_return std::nullopt;
            }
            std::string ctxText = context;
            if (deletes) {
                auto &s = keySeams(ctx);
                std::optional<std::string> again;
                if (s.selectionSummary)
                    again = co_await s.selectionSummary(ctx, app.pid, summaryLabel);
                if (!again) co_return std::nullopt;
                ctxText = *again;
            }
            auto signing = [app, field, keys, itemTitle, effect, ctxText](const AppLink &link) {
                return keyFingerprint(link, app, field, keys, itemTitle, effect, ctxText);
            };
            co_return co_await appMessages(ctx, std::move(signing));
        };
        std::optional<core::TargetFingerprint> signedPrint;
        if (effect) signedPrint = print;
        VerifyStep verify = [&ctx, app, effect, signedPrint, now]() {
            return stillSame(ctx, app, effect, signedPrint, now);
        };

        // 29. The Space question, then the press.
        std::string lowered = keys;
        for (auto &c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        presence::Foreground::SpaceAnswer space = [&tools, app, args, lowered]() {
            return spaceAsk(tools, app, args, "key|" + lowered);
        };
        std::optional<Element> buttonEl;
        if (button) buttonEl = button->el;
        KeyStep step{keys, *key, *combo, item, buttonEl, effect, app, run, verify, space};
        result = co_await keyAction(ctx, std::move(step));
    } while (false);

    if (undo) co_await undo();
    epilogue.reset();
    co_return result;
}

void registerBackgroundKey(Tools &tools) {
    const auto *entry = tools.table().find("key");
    Tools::Route route{entry ? entry->foreground : ToolEntry::Handler{}, bgKey};
    tools.setRoute("key", std::move(route));
}

} // namespace tarn::helper
