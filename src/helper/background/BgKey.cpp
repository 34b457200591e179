/*
 * Presses one key combination in an app that need not be in front, as a chain of steps that share
 * one KeyCall. The combination is parsed by key code and by name; then each step either returns an
 * empty Answer, which means go on, or a result that ends the call. Early steps choose the app and
 * refuse or hand over, middle ones find field, menu item and effect and put them to approval, and
 * the last take the lease, restore the field and press. The order matters, because later steps
 * read what earlier ones stored in the KeyCall.
 */
#include "helper/background/BgKey.h"

#include "core/ApprovalRules.h"
#include "core/DevTools.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/SessionKeys.h"
#include "helper/background/AppMessages.h"
#include "helper/background/Frame.h"
#include "helper/background/KeyPress.h"
#include "helper/background/MenuCommand.h"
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
#include "helper/spine/CallArgs.h"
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
// Shortens the title only in the texts people read; the effect and the fingerprint are worked out
// from the whole title.
constexpr std::size_t kMenuTitleLimit = 40;

const char *const kDeleteKeyRefusal =
    "Löschen-Tasten schickt Tarnd im Hintergrund nur in ein angeklicktes Textfeld. Einträge "
    "(Notizen, Dateien, Zeilen) löschst du über den Menübefehl oder Knopf „Löschen“ — dann "
    "zeigt die Freigabe, was ausgewählt ist.";

std::string keysText(const Args &args) {
    auto it = args.find("keys");
    if (it == args.end()) return "";
    // Used for the error text alone: a `keys` value of 5 is shown as 5, and a missing one as
    // nothing.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// The step's effect beyond the app: the key itself, else its menu command's title.
std::optional<std::string> keyEffect(const core::KeyPress &key, const core::KeyCombo &combo,
                                     const platform::RunningApp &app,
                                     const std::optional<std::string> &itemTitle) {
    // The first match wins, so the key's own meaning goes before the menu title: Cmd+Delete is a
    // deletion whatever its menu item is called.
    const bool cmd = key.flags & KeyNames::command;
    const bool shift = key.flags & KeyNames::shift;
    const bool enter = key.code == kReturn || key.code == kKeypadEnter;
    if (enter && cmd) return std::string(core::Effect::communicate);
    if ((key.code == kDelete || key.code == kForwardDelete) && cmd)
        return std::string(core::Effect::deletion);
    if (cmd && shift && combo.key == "d") return std::string(core::Effect::communicate);
    // Shift, Option or Control make no difference here, and Enter with Cmd has already returned
    // above. In other apps a plain Enter has no effect of its own.
    if (enter && core::InputRules::isMessaging(app.bundleId))
        return std::string(core::Effect::communicate);
    if (itemTitle)
        if (auto e = core::ApprovalRules::effectOf(*itemTitle)) return std::string(*e);
    return std::nullopt;
}

// The key fingerprint the card signs; the send target's window and field are read afresh each
// time. On a segment worker (AppMessages.h).
core::TargetFingerprint keyFingerprint(const AppLink &link, const platform::RunningApp &app,
                                       const std::optional<Element> &field, const std::string &keys,
                                       const std::optional<std::string> &itemTitle,
                                       const std::optional<std::string> &effect,
                                       const std::string &context) {
    // Stays empty unless the effect is communicate; the other fingerprints rest on keys, menu
    // title and context alone.
    std::optional<core::SendTarget> send;
    if (effect == std::optional<std::string>(core::Effect::communicate)) {
        core::SendTarget t;
        // The field's own window is preferred, since the app's focused window may be another one.
        // With neither readable, the window part keeps its defaults.
        std::optional<Element> window = field ? link.reader().window(*field) : std::nullopt;
        if (!window && link.ax)
            window = link.reader().element(link.ax->application(app.pid), axattr::FocusedWindow);
        if (window) {
            t.window = OffSpace::windowID(link.windows, *window).value_or(0);
            t.windowTitle = link.reader().string(*window, axattr::Title).value_or("");
        }
        // Attributes that can't be read are left out, so the list may hold fewer than four
        // entries.
        if (field)
            for (auto attr :
                 {axattr::Role, axattr::Placeholder, axattr::Description, axattr::Title})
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
    // The frame of the remembered field or, without one, of the focused element; empty when it
    // can't be read.
    std::optional<platform::Rect> field;
};

asio::awaitable<CursorPlace> cursorPlace(Context &ctx, const platform::RunningApp &app,
                                         const std::optional<Element> &field) {
    // `app` and `field` are captured by value because the read runs on a worker and not in this
    // coroutine.
    auto read = [app, field](const AppLink &link) {
        // A field whose window can't be read falls back to the app's window, but its frame is not
        // replaced by that of the focused element.
        std::optional<Element> window = field ? link.reader().window(*field) : std::nullopt;
        if (!window) window = link.reader().appWindow(app.pid);
        std::optional<platform::Rect> place;
        if (field)
            place = link.reader().frame(*field);
        else if (auto el = focused(link.reader(), app))
            place = link.reader().frame(*el);
        return CursorPlace{WindowList::target(link.services, app.pid, window), place};
    };
    co_return co_await appMessages(ctx, std::move(read));
}

// The agent cursor at the remembered field, else at the app's focused element.
asio::awaitable<void> showCursor(Context &ctx, const platform::RunningApp &app,
                                 const std::optional<Element> &field,
                                 const presence::AgentLook &look, presence::CursorAction action) {
    const CursorPlace place = co_await cursorPlace(ctx, app, field);
    showResting(ctx, app, place.window, place.field, look, action, nullptr);
}

// The remembered field's state and the app's focus, read afresh.
struct FieldNow {
    // Empty means the field no longer exists; fieldChecks then forgets it. That differs from a
    // field that exists but can't be read, which has a state of its own.
    std::optional<core::FieldState> field;
    core::FieldState focus = core::FieldState::unknown;
};

} // namespace

namespace {

// One key call as its steps work it out, in their order.
struct KeyCall : BgCall {
    KeyCall(Tools &tools, const Args &args, const BgHandoffs &handoffs, std::string keys,
            core::KeyPress key, core::KeyCombo combo)
        : BgCall(tools, args, handoffs), keys(std::move(keys)), key(key), combo(std::move(combo)) {}

    // 1. The combination.
    std::string keys;
    // The same combination in two forms: `key` carries code and modifier flags for the layout,
    // shortcut and effect checks, `combo` carries names for rules such as the Finder's or bare
    // typing.
    core::KeyPress key;
    core::KeyCombo combo;
    // What the key types on the current layout, set by systemShortcut and used again by
    // devToolsGuard; empty when the layout has no entry for the code.
    std::optional<std::string> character;
    // 2.–5. The target.
    platform::RunningApp app;
    // A placeholder until visibleOrTyping puts the real keys and point in.
    VisibleAction action = VisibleAction::key("", std::nullopt);
    // 9.–10. Step values and the menu item.
    std::string name;
    // Shared with the session, so fields remembered or dropped by other calls while this one waits
    // can be seen through it.
    std::shared_ptr<Sessions::Run> run;
    // A copy of the run's remembered field for this app, taken in stepValues and renewed in
    // leaseAndPause after the waiting.
    std::optional<Element> field;
    std::optional<std::pair<Element, std::string>> item;
    std::optional<std::string> itemTitle;
    // The shortened title in brackets and quotes with a leading space, ready to follow `keys` in a
    // message; empty without a menu item.
    std::string menuPart;
    // 14.–15. The effect and what a delete would remove.
    std::optional<std::string> effect;
    bool deletes = false;
    std::string summaryLabel;
    // The text naming what a delete would remove; empty for every other effect.
    std::string context;
    // 16.–17. The window button and the signed fingerprint.
    std::optional<WindowButton> button;
    // Set in approval for every key that gets there, but handed to the re-check only when the key
    // has an effect.
    std::optional<core::TargetFingerprint> print;

    bool cmd() const { return key.flags & KeyNames::command; }
    bool shift() const { return key.flags & KeyNames::shift; }
    bool opt() const { return key.flags & KeyNames::option; }
    bool ctrl() const { return key.flags & KeyNames::control; }
};

using Answer = std::optional<ToolResult>;

// 2.–5. Target, app gate, input path, the Finder's keys that do more than navigate.
asio::awaitable<Answer> takeTarget(KeyCall &k) {
    const auto target = backgroundTarget(k.ctx, k.args, k.call);
    if (!target.app) co_return ToolResult::error(target.error);
    k.app = *target.app;
    if (auto refused = co_await gateOffMain(k.ctx, k.app, k.call)) co_return *refused;
    // When the app is to be operated visibly, the ordinary key tool takes over the whole call, and
    // none of the later steps here run.
    if (inputPath(k.ctx, k.app, k.call, false) == core::InputPath::visible)
        co_return co_await helper::key(k.tools, k.args);
    // In the Finder only navigation keys stay in this chain; the others also go to the ordinary
    // key tool.
    if (k.app.bundleId == core::FinderRules::bundleId &&
        !core::FinderRules::isNavigationKey(k.combo))
        co_return co_await helper::key(k.tools, k.args);
    co_return std::nullopt;
}

// 6. System shortcuts.
Answer systemShortcut(KeyCall &k) {
    const core::LayoutMaps &layout = KeyMap::current(k.ctx);
    if (auto it = layout.chars.find(k.key.code); it != layout.chars.end()) k.character = it->second;
    // Position and typed character are both passed, because the same key code can type different
    // characters on different layouts.
    if (core::SystemShortcut::isSystem(k.key.code, k.cmd(), k.shift(), k.opt(), k.ctrl(),
                                       k.character))
        return ToolResult::error(k.keys + " ist ein Systemkürzel (Spotlight, App-Wechsel, "
                                          "Abmelden, Sofort beenden) — gesperrt. Nimm open_app.");
    return std::nullopt;
}

// 7. A step the user approved for visible operation; 8. characters belong to type.
asio::awaitable<Answer> visibleOrTyping(KeyCall &k) {
    std::optional<core::Point> at;
    if (auto p = point(k.args)) at = toCore(*p);
    k.action = VisibleAction::key(k.keys, at);
    // Has to come before the typing refusal, so that a plain character can still go through as a
    // visible step the user confirmed.
    if (auto done =
            co_await askOffer(k.handoffs.visibleConfirmedStep, k.tools, k.app, k.call, k.action))
        co_return std::move(*done);
    // Past this line a bare character or the space bar can only end in an answer, so the later
    // steps don't meet one.
    if (!k.combo.isBareTyping()) co_return std::nullopt;
    if (k.call.shows("session"))
        if (auto answer = co_await askNoContent(k.handoffs.noContentResult, k.tools, k.app, k.call,
                                                k.action, false))
            co_return std::move(*answer);
    co_return ToolResult::error(
        "Zeichen und Leertaste schreibt Tarnd im Hintergrund nur mit type (ins angeklickte "
        "Feld).");
}

// 9.–10. Step values, delete keys and the menu item.
asio::awaitable<Answer> stepValues(KeyCall &k) {
    const std::int32_t pid = k.app.pid;
    k.name = k.app.localizedName.value_or("die App");
    // The run belongs to the call's run key, so a field clicked under another run key is not
    // picked up here.
    k.run = k.ctx.sessions().run(k.call.runKey());
    if (auto it = k.run->fields.find(pid); it != k.run->fields.end()) k.field = it->second;
    // Only combinations with Cmd or Ctrl are looked up as menu commands; a plain arrow or Enter
    // skips the search and has no title.
    bool lookUp = k.cmd() || k.ctrl();
    // Delete without Cmd may act only on text, so it needs a remembered field that reads as an
    // ordinary one. Cmd+Delete passes by here and is handled as a deletion with a summary in
    // effectAndContext.
    if (k.combo.isDelete() && !k.cmd()) {
        if (!k.field) co_return ToolResult::error(kDeleteKeyRefusal);
        auto read = [field = *k.field](const AppLink &link) {
            return link.reader().fieldState(field);
        };
        const auto state = co_await appMessages(k.ctx, std::move(read));
        // The user may have paused while the read was awaited, so the pause is looked at again
        // before its result counts.
        if (auto reason = k.ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        // A field that has vanished compares unequal too, so gone, secure, unreadable and unknown
        // all end in the same refusal.
        if (state != core::FieldState::other) co_return ToolResult::error(kDeleteKeyRefusal);
        lookUp = k.ctrl();
    }
    if (lookUp) k.item = co_await menuItem(k.ctx, k.combo, k.key.code, k.app);
    if (k.item) k.itemTitle = k.item->second;
    if (k.itemTitle) k.menuPart = " („" + core::shownText(*k.itemTitle, kMenuTitleLimit) + "“)";
    co_return std::nullopt;
}

// 11.–12. Developer tools.
asio::awaitable<Answer> devToolsGuard(KeyCall &k) {
    const auto windows = WindowList::screenWindows(k.ctx.desktop());
    const auto engine = devToolsEngine(k.ctx, k.app);
    const bool gecko = core::DevTools::geckoRules(engine);
    // Stays false when the engine has no developer-tools rules; the menu title below is tested
    // either way.
    bool devKey = false;
    if (core::DevTools::applies(engine)) {
        const auto rule = core::DevTools::keyRule(k.key.code, k.cmd(), k.shift(), k.opt(), k.ctrl(),
                                                  k.character, gecko);
        devKey = core::DevTools::refusesKey(rule, k.itemTitle, gecko);
    }
    if (devKey || (k.itemTitle && core::DevTools::isTitle(*k.itemTitle, gecko)))
        co_return ToolResult::error(core::DevTools::refusal(k.keys + k.menuPart));
    // Even a harmless key is refused when it would land in a console, so the remembered field,
    // else the focused element, is examined as well. The window list is read beforehand and goes
    // along as a copy.
    auto console = [app = k.app, field = k.field, windows, engine](const AppLink &link) {
        const std::optional<Element> focus = field ? field : focused(link.reader(), app);
        return consoleRefusal(link.services, app, focus, std::nullopt, windows, engine);
    };
    if (auto refused = co_await appMessages(k.ctx, std::move(console)))
        co_return ToolResult::error(*refused);
    co_return std::nullopt;
}

// 13. An app without accessibility content.
asio::awaitable<Answer> withoutContent(KeyCall &k) {
    // A matched menu item gives the step something to work with, so the no-content answer is asked
    // for only without one.
    if (k.item) co_return std::nullopt;
    co_return co_await askNoContent(k.handoffs.noContentResult, k.tools, k.app, k.call, k.action,
                                    false);
}

// 14.–15. The effect; a delete names what it would remove.
asio::awaitable<Answer> effectAndContext(KeyCall &k) {
    // Needs the menu title from stepValues; without it, a shortcut whose effect shows only in its
    // title would count as having none.
    k.effect = keyEffect(k.key, k.combo, k.app, k.itemTitle);
    k.deletes = k.effect == std::optional<std::string>(core::Effect::deletion);
    k.summaryLabel = k.itemTitle.value_or(k.keys);
    if (!k.deletes) co_return std::nullopt;
    std::optional<std::string> summary;
    // The handoff may be unset. The summary then stays empty and the delete is refused just as if
    // the selection were unreadable.
    if (k.handoffs.selectionSummary)
        summary = co_await k.handoffs.selectionSummary(k.ctx, k.app, k.summaryLabel);
    if (!summary)
        co_return ToolResult::error(
            "Was in " + k.name +
            " ausgewählt ist, lässt sich im Hintergrund nicht eindeutig lesen — Tarnd löscht "
            "nichts, was niemand sehen kann. Wähle den Eintrag mit locate/click aus und "
            "versuch es dann.");
    // From here the text goes into the card's title and the fingerprint, and keyVerify compares
    // against a fresh summary.
    k.context = *summary;
    co_return std::nullopt;
}

// 16.–20. The window button, the fingerprint, the card.
asio::awaitable<Answer> approval(KeyCall &k) {
    if (k.item) k.button = co_await windowButton(k.ctx, k.app.pid, k.item->second, k.effect);
    auto signing = [app = k.app, field = k.field, keys = k.keys, itemTitle = k.itemTitle,
                    effect = k.effect, context = k.context](const AppLink &link) {
        return keyFingerprint(link, app, field, keys, itemTitle, effect, context);
    };
    k.print = co_await appMessages(k.ctx, std::move(signing));
    // Binds the approval to this process, fingerprint and button, so a yes for one does not carry
    // over to another. Without a button the last part is empty and the signature ends in "|".
    const std::string signature = "key|" + std::to_string(k.app.pid) + "|" + k.print->signature() +
                                  "|" + (k.button ? k.button->fingerprint.signature() : "");
    // With keys "cmd+delete", item "Löschen" and app "Notizen" the card reads: cmd+delete
    // („Löschen“) in Notizen — löscht, followed by the context. Without a context it says that the
    // key may send or delete.
    const std::string title =
        k.keys + k.menuPart + " in " + k.name +
        (k.context.empty() ? " drücken (kann abschicken oder löschen)" : " — löscht " + k.context);
    co_return approvalNeeded(k.tools, k.call, signature, title, k.effect, false);
}

// 21.–25. Lease, cursor, the user's pause when the app is in front, the pause latch.
asio::awaitable<Answer> leaseAndPause(KeyCall &k) {
    // Taken only once approval has let the call through, so a key still waiting for the user's yes
    // does not take the lease in this chain.
    if (auto busy = k.ctx.control().acquire(k.call.agent)) co_return ToolResult::error(*busy);
    const auto look = presence::AgentLook::from(k.call, k.ctx.avatars());
    // Shown before the wait, so the user can see where the agent is about to act while it holds
    // back.
    co_await showCursor(k.ctx, k.app, k.field, look, presence::CursorAction::none());
    if (quietGateApplies(k.ctx, k.app.pid))
        if (auto refused =
                co_await presence::Foreground::waitQuiet(k.ctx, "Taste " + k.keys, std::nullopt))
            co_return ToolResult::error(*refused);
    // The quiet wait can be long enough for the run's field to be replaced or dropped. An old copy
    // would aim the key at a field that is no longer the remembered one.
    if (auto it = k.run->fields.find(k.app.pid); it != k.run->fields.end())
        k.field = it->second;
    else
        k.field.reset();
    co_await showCursor(k.ctx, k.app, k.field, look, presence::CursorAction::type(1));
    // The last look at the pause in this step, after both cursor reads and the wait have given the
    // user time to set it.
    if (auto reason = k.ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    co_return std::nullopt;
}

// 27. The remembered field, read afresh after the waiting, and the agent's caret put back;
// `undo` then gives the user's focus back after the step.
// `check` becomes the restore's own check.
asio::awaitable<Answer> fieldChecks(KeyCall &k, std::optional<FocusUndo> &undo, ActCheck &check) {
    // Without a field no focus is moved: `undo` stays empty and the caller's `check` stays in
    // force.
    if (!k.field) co_return std::nullopt;
    const std::int32_t pid = k.app.pid;
    auto read = [pid, f = *k.field](const AppLink &link) {
        return FieldNow{link.reader().fieldState(f), link.reader().focusState(pid)};
    };
    const FieldNow now = co_await appMessages(k.ctx, std::move(read));
    if (auto reason = k.ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    // Field and marks are dropped together, so the next call doesn't run into the same dead
    // element.
    if (!now.field) {
        k.run->fields.erase(pid);
        k.run->marks.erase(pid);
        co_return ToolResult::error(
            "Das angeklickte Feld gibt es nicht mehr — noch einmal hineinklicken.");
    }
    // The key lands where the focus is, so the focus counts along with the remembered field: a
    // password field in either place has to stop the press.
    const auto strictest = core::InputRules::strictest(now.focus, *now.field);
    if (strictest == core::FieldState::secure)
        co_return ToolResult::error("Das Feld ist ein Passwortfeld — Tarnd tippt dort nie.");
    if (strictest == core::FieldState::unreadable)
        co_return ToolResult::error(k.app.localizedName.value_or("Die App") +
                                    " antwortet nicht — nichts getippt.");
    // Comes after the checks, so a refused key leaves the user's focus where it was.
    auto restored = co_await k.handoffs.restoreField(k.ctx, *k.run, k.app, *k.field);
    if (restored.error) co_return ToolResult::error(*restored.error);
    undo = std::move(restored.undo);
    check = restored.check;
    co_return std::nullopt;
}

// 28. The re-check right before each press: the key fingerprint built afresh.
VerifyStep keyVerify(const KeyCall &k) {
    const std::optional<Element> itemEl =
        k.item ? std::optional<Element>(k.item->first) : std::nullopt;
    // The field as the step began: the press may forget it before the re-check reads it.
    FingerprintNow now = [&ctx = k.ctx, app = k.app, field = k.field, keys = k.keys,
                          itemTitle = k.itemTitle, itemEl, effect = k.effect, context = k.context,
                          summaryLabel = k.summaryLabel, deletes = k.deletes,
                          summarize = k.handoffs.selectionSummary]()
        -> asio::awaitable<std::optional<core::TargetFingerprint>> {
        // An empty role means the menu item no longer answers. No fingerprint is given then, as
        // there is nothing left to compare.
        if (itemEl) {
            auto role = [el = *itemEl](const AppLink &link) {
                return link.reader().string(el, axattr::Role).value_or("");
            };
            if ((co_await appMessages(ctx, std::move(role))).empty()) co_return std::nullopt;
        }
        std::string ctxText = context;
        // The selection is summarised again, since it may have moved from one note to another
        // after the card was shown; the changed text then gives a different fingerprint.
        if (deletes) {
            std::optional<std::string> again;
            if (summarize) again = co_await summarize(ctx, app, summaryLabel);
            if (!again) co_return std::nullopt;
            ctxText = *again;
        }
        auto signing = [app, field, keys, itemTitle, effect, ctxText](const AppLink &link) {
            return keyFingerprint(link, app, field, keys, itemTitle, effect, ctxText);
        };
        co_return co_await appMessages(ctx, std::move(signing));
    };
    // A key without an effect carries no signed fingerprint into stillSame, though approval did
    // compute one.
    std::optional<core::TargetFingerprint> signedPrint;
    if (k.effect) signedPrint = k.print;
    return [&ctx = k.ctx, app = k.app, effect = k.effect, signedPrint, now]() {
        return stillSame(ctx, app, effect, signedPrint, now);
    };
}

// 29. The Space question, then the press.
asio::awaitable<ToolResult> press(KeyCall &k, const ActCheck &check) {
    // Lowercased so that "Cmd+S" and "cmd+s" count as the same Space question. The cast to
    // unsigned char is needed because tolower is undefined for negative values, which UTF-8 bytes
    // can be.
    std::string lowered = k.keys;
    for (auto &c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    presence::Foreground::SpaceAnswer space = [&tools = k.tools, app = k.app, call = k.call,
                                               lowered]() {
        return spaceAsk(tools, app, call, "key|" + lowered);
    };
    std::optional<Element> buttonEl;
    if (k.button) buttonEl = k.button->el;
    KeyStep step{k.keys, k.key, k.combo,      k.item, buttonEl, k.effect,
                 k.app,  k.run, keyVerify(k), space,  check};
    co_return co_await keyAction(k.ctx, std::move(step));
}

// 26.–29. From here every way out gives the user's focus back and runs the epilogue.
asio::awaitable<ToolResult> act(KeyCall &k) {
    // Recorded before the press, so the run remembers the app even when the step is then refused.
    k.run->lastApp = k.app;
    const StepEpilogue epilogue(k.ctx, k.app, k.call.agent);
    std::optional<FocusUndo> undo;
    // Taken before the field is touched; fieldChecks replaces it once it has restored the caret.
    ActCheck check = ActCheck::now(k.ctx, k.app);
    std::optional<ToolResult> result = co_await fieldChecks(k, undo, check);
    if (!result) result = co_await press(k, check);
    // Giving the focus back has to be awaited, which a destructor can't do. So the results above
    // are collected in `result` and not returned early, which would skip this line.
    if (undo) co_await undo->finish(k.ctx);
    co_return std::move(*result);
}

} // namespace

asio::awaitable<ToolResult> bgKey(Tools &tools, const Args &args, const BgHandoffs &handoffs) {
    Context &ctx = tools.context();

    // 1. The combination, by key code and by name.
    const auto keysArg = argString(args, "keys");
    std::optional<core::KeyPress> key;
    std::optional<core::KeyCombo> combo;
    if (keysArg) {
        key = KeyMap::parse(ctx, *keysArg);
        combo = core::KeyCombo::parse(*keysArg);
    }
    // Both parsers must accept the combination, because the later steps rely on the code as well
    // as the name.
    if (!key || !combo) co_return ToolResult::error("Unbekannte Taste: " + keysText(args));
    // Lives in this coroutine's frame while the steps work on it by reference, so each step must
    // be awaited here and not started on its own.
    KeyCall k(tools, args, handoffs, *keysArg, *key, *combo);

    if (auto answer = co_await takeTarget(k)) co_return std::move(*answer);
    if (auto answer = systemShortcut(k)) co_return std::move(*answer);
    if (auto answer = co_await visibleOrTyping(k)) co_return std::move(*answer);
    if (auto answer = co_await stepValues(k)) co_return std::move(*answer);
    if (auto answer = co_await devToolsGuard(k)) co_return std::move(*answer);
    if (auto answer = co_await withoutContent(k)) co_return std::move(*answer);
    if (auto answer = co_await effectAndContext(k)) co_return std::move(*answer);
    if (auto answer = co_await approval(k)) co_return std::move(*answer);
    if (auto answer = co_await leaseAndPause(k)) co_return std::move(*answer);
    co_return co_await act(k);
}

void registerBackgroundKey(Tools &tools, const BgHandoffs &handoffs) {
    // The foreground handler already in the table is carried over, so "key" has to be registered
    // before this runs; otherwise the route gets an empty foreground handler.
    const auto *entry = tools.table().find("key");
    // The handoffs are copied into the handler, because it is called long after this function and
    // its reference parameter are gone.
    auto background = [handoffs](Tools &t, const Args &args) { return bgKey(t, args, handoffs); };
    tools.setRoute("key", {entry ? entry->foreground : ToolEntry::Handler{}, background});
}

} // namespace tarn::helper
