#include "helper/background/ElementAction.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/Log.h"
#include "core/TextSearch.h"
#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
#include "helper/background/FocusUndo.h"
#include "helper/background/Frame.h"
#include "helper/background/MenuCommand.h"
#include "helper/background/Selection.h"
#include "helper/background/WindowButton.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/presence/AgentCursor.h"
#include "helper/reading/Locate.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/Apps.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

#include <algorithm>

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;
using presence::CursorAction;
using presence::Foreground;

namespace {

constexpr double kDialogPoll = 0.05;
constexpr int kDialogChecks = 12;

bool hasKey(const Args &args, const char *key) {
    return args.is_object() && args.contains(key);
}

// What the decision reads of the element, on a segment worker.
struct ElementLook {
    std::string role;
    std::string labelTitle;
    // The label title, else the title the caller found the element by.
    std::string name;
    std::optional<std::string> refusal;
    bool secure = false;
    // Read only for a value in the Finder.
    std::optional<std::string> subrole;
};

ElementLook lookAtElement(const AppLink &link, const Element &el, const platform::RunningApp &app,
                          const std::string &given, bool wantsSubrole,
                          core::DevTools::Engine engine) {
    ElementLook out;
    const AXWith read = link.reader();
    out.role = read.string(el, axattr::Role).value_or("");
    out.labelTitle = label(read, el).title;
    out.name = out.labelTitle.empty() ? given : out.labelTitle;
    out.refusal = targetRefusal(link.services, app, el, std::nullopt, {out.name, given}, engine);
    if (out.refusal) return out;
    // A password field is refused before anything of it is read: no value is written, no text
    // selected or searched, no caret mark taken from it.
    out.secure = link.ax && isSecureField(*link.ax, el);
    if (wantsSubrole && !out.secure) out.subrole = read.string(el, axattr::Subrole);
    return out;
}

// The context of a delete: the dialog's text around the element, else what the selection would
// remove; none (with the refusal to answer) when neither can be read.
struct DeleteContext {
    std::string text;
    bool unreadable = false;
};

// What the context depends on besides the element and its name.
struct DeleteAsk {
    std::int32_t pid = 0;
    std::optional<std::string> effect;
    bool hasValue = false;
    bool selecting = false;
};

// On a segment worker.
DeleteContext deleteContext(const AppLink &link, const Element &el, const std::string &name,
                            const DeleteAsk &ask) {
    if (ask.effect != std::optional<std::string>(core::Effect::deletion) || ask.hasValue) return {};
    // Selecting text deletes nothing.
    if (ask.selecting) return {};
    if (!link.ax) return {{}, true};
    if (auto sheet = Selection::sheetOf(*link.ax, el))
        return {" (Dialog: „" + cutText(Selection::dialogText(*link.ax, *sheet), 119) + "“)",
                false};
    auto summary = Selection::summary(*link.ax, ask.pid, name);
    if (!summary) return {{}, true};
    return {" — betrifft " + *summary, false};
}

// The delete context and the fingerprint the card signs, read on a segment worker.
struct Signed {
    DeleteContext context;
    core::TargetFingerprint print{"", "", std::nullopt, 0, ""};
};

Signed signedTarget(const AppLink &link, const Element &el, const std::string &name,
                    const DeleteAsk &ask) {
    Signed out;
    out.context = deleteContext(link, el, name, ask);
    if (!out.context.unreadable) out.print = fingerprint(link.services, el, name, out.context.text);
    return out;
}

// The fingerprint built afresh the same way, right before acting; none when the element is gone
// or its context can no longer be read. On a segment worker.
std::optional<core::TargetFingerprint> printNow(const AppLink &link, const Element &el,
                                                const std::string &given, const DeleteAsk &ask) {
    auto role = link.reader().string(el, axattr::Role);
    if (!role || role->empty()) return std::nullopt;
    const std::string t = label(link.reader(), el).title;
    const std::string name = t.empty() ? given : t;
    auto again = deleteContext(link, el, name, ask);
    if (again.unreadable) return std::nullopt;
    return fingerprint(link.services, el, name, again.text);
}

// The window the agent cursor shows the step in, and the element's frame.
struct ElementPlace {
    std::optional<TargetWindow> window;
    std::optional<platform::Rect> frame;
};

ElementPlace elementPlace(const AppLink &link, const Element &el, const platform::RunningApp &app) {
    ElementPlace out;
    const AXWith read = link.reader();
    out.window = WindowList::target(link.services, app.pid, read.window(el));
    if (!out.window) out.window = focusedWindow(link.services, app);
    out.frame = read.frame(el);
    return out;
}

// The field's remembered caret after a write or focus; none when unreadable.
asio::awaitable<void> rememberField(Context &ctx, Sessions::Run &run, std::int32_t pid,
                                    const Element &el) {
    run.fields[pid] = el;
    if (auto mark = co_await fieldMarkOffMain(ctx, el))
        run.marks[pid] = std::move(*mark);
    else
        run.marks.erase(pid);
}

// One element action as the decision works it out, in its order, and hands it to the action.
struct Step {
    Tools &tools;
    Context &ctx;
    Element el;
    platform::RunningApp app;
    Args args;
    CallArgs call;
    std::optional<std::string> value;
    // The title the caller found the element by ("" when not by a title).
    std::string given;
    std::string appName;
    bool inFinder = false;
    // 1. The element named.
    std::string role;
    std::string name;
    ElementLook look;
    // 5. and 7. The Finder flag and the effect.
    bool finder = false;
    std::optional<std::string> effect;
    // 8. and 11. The delete context and the fingerprint the card signs.
    DeleteAsk ask;
    Signed target;
    // 9.–10. A menu item and the window button that stands in for it.
    bool menuItem = false;
    std::optional<Element> button;
    std::string buttonSignature;
    // 13.–15. The re-check, the lease holder and where the agent cursor shows the step.
    VerifyStep verify;
    // The step's own check right before acting: every act goes out only while it holds.
    ActCheck check;
    std::optional<TargetWindow> window;
    std::optional<platform::Point> point;

    std::optional<ToolResult> paused() const {
        if (auto reason = ctx.control().pauseReason())
            return ToolResult::error(pausedAbortText(*reason));
        return std::nullopt;
    }
};

using Answer = std::optional<ToolResult>;

ToolResult pauseAnswer(const std::string &reason) {
    return ToolResult::error(pausedAbortText(reason));
}

// The answer to an act the step's check stopped; none when it went out.
std::optional<ToolResult> stopAnswer(const Step &s, const SentMessage &sent) {
    if (sent.paused) return pauseAnswer(*sent.paused);
    if (sent.stop != ActStop::none) return ToolResult::error(actStopText(sent.stop, s.check.name));
    return std::nullopt;
}

// A. Select text in a field.
asio::awaitable<ToolResult> selectInField(Step &s, Sessions::Run &run, const std::string &wanted) {
    if (!core::InputRules::fieldRoles().contains(s.role))
        co_return ToolResult::error("select geht nur in Textfeldern und -bereichen (" +
                                    roleWithoutAX(s.role) + " ist keins).");
    auto read = [el = s.el](const AppLink &link) {
        return link.reader().string(el, axattr::Value);
    };
    const auto text = co_await appMessages(s.ctx, std::move(read));
    if (auto reason = s.ctx.control().pauseReason()) co_return pauseAnswer(*reason);
    if (!text) co_return ToolResult::error("Den Text in " + s.appName + " kann Tarnd nicht lesen.");
    auto found = core::findInField(core::toUtf16(*text), core::toUtf16(wanted));
    if (!found) co_return ToolResult::error("„" + cutText(wanted, 39) + "“ steht nicht im Feld.");
    const platform::Range range{static_cast<std::int64_t>(found->location),
                                static_cast<std::int64_t>(found->length)};
    struct Selected {
        FocusMove focus;
        SentMessage sent;
    };
    // The selection follows only a focus that is on the field.
    auto select = [check = s.check, el = s.el, pid = s.app.pid, range](const AppLink &link) {
        Selected out;
        out.focus = moveFocusWith(link, check, pid, el, kPressTimeout);
        if (out.focus.sent.stopped()) return out;
        AttrWrite write{std::string(axattr::SelectedTextRange), range};
        if (out.focus.landed) write.guard = platform::WriteGuard{.behind = false, .focused = el};
        out.sent = sendAct(link, check, el, kPressTimeout, &write);
        // What the step changed goes back when the rest did not go out.
        if (!out.sent.ok() && out.focus.undo) out.focus.undo->giveBackWith(link);
        return out;
    };
    const Selected done = co_await appMessages(s.ctx, std::move(select));
    if (auto stop = stopAnswer(s, done.focus.sent)) co_return *stop;
    if (auto stop = stopAnswer(s, done.sent)) co_return *stop;
    if (!done.sent.ok()) co_return ToolResult::error("Die Auswahl ließ sich nicht setzen.");
    run.fields[s.app.pid] = s.el;
    run.marks[s.app.pid] = core::FieldMark(*text, range.location, range.length);
    co_return ToolResult::text("Ausgewählt: „" + cutText(wanted, 39) + "“ in " + s.appName +
                               " (Zeichen " + std::to_string(range.location) + "–" +
                               std::to_string(range.location + range.length) +
                               ") — Menübefehle wie ⌘B wirken jetzt darauf; type ersetzt die "
                               "Auswahl.");
}

// B. Set the value.
asio::awaitable<ToolResult> setValue(Step &s, Sessions::Run &run, const std::string &shown) {
    if (auto abort = co_await s.verify()) co_return ToolResult::error(*abort);
    const SentMessage sent =
        co_await writeOffMain(s.ctx, s.check, s.el, std::string(axattr::Value), *s.value);
    if (auto stop = stopAnswer(s, sent)) co_return *stop;
    if (!sent.ok()) co_return ToolResult::error("Wert ließ sich nicht setzen.");
    if (core::InputRules::fieldRoles().contains(s.role))
        co_await rememberField(s.ctx, run, s.app.pid, s.el);
    co_return ToolResult::text("„" + shown + "“ gesetzt — im Hintergrund.");
}

// C. A Finder command with the Finder briefly in front.
asio::awaitable<ToolResult> finderCommand(Step &s, const std::string &shown) {
    Tools &tools = s.tools;
    Foreground::SpaceAnswer space = [&tools, app = s.app, call = s.call,
                                     step = "press|" + s.name]() -> std::optional<ToolResult> {
        return spaceAsk(tools, app, call, step);
    };
    Foreground::Body body = [&s, shown]() -> asio::awaitable<ToolResult> {
        if (auto abort = co_await s.verify()) co_return ToolResult::error(*abort);
        // With the Finder briefly in front: only the pause and the user's own input count.
        ActCheck front = s.check;
        front.behind = false;
        const SentMessage sent = co_await pressOffMain(s.ctx, front, s.el);
        if (auto stop = stopAnswer(s, sent)) co_return *stop;
        if (!sent.ok()) co_return ToolResult::error("„" + shown + "“ lässt sich nicht drücken.");
        co_return ToolResult::text("„" + shown + "“ gedrückt.");
    };
    const std::string what = "„" + shown + "“";
    co_return co_await Foreground::brief(s.ctx, s.app, what, space, body);
}

// D. Focus a text field.
asio::awaitable<ToolResult> focusField(Step &s, Sessions::Run &run) {
    auto focus = [check = s.check, el = s.el, pid = s.app.pid](const AppLink &link) {
        return moveFocusWith(link, check, pid, el, kPressTimeout);
    };
    const FocusMove moved = co_await appMessages(s.ctx, std::move(focus));
    if (auto stop = stopAnswer(s, moved.sent)) co_return *stop;
    if (!moved.landed)
        co_return ToolResult::error("Das Feld in " + s.appName +
                                    " nimmt den Fokus im Hintergrund nicht an.");
    co_await rememberField(s.ctx, run, s.app.pid, s.el);
    co_return ToolResult::text("Ein Eingabefeld (" + roleWithoutAX(s.role) + ") in " + s.appName +
                               " hat jetzt den Fokus — type schreibt dorthin. Im Hintergrund.");
}

// E. Select the row holding the element; the row's name, none when no row was selected.
asio::awaitable<std::optional<std::string>> selectRowOf(Step &s) {
    auto pick = [el = s.el, check = s.check](const AppLink &link) -> std::optional<std::string> {
        if (!link.ax) return std::nullopt;
        // A stop, or the user's own hand in the app, that arrives meanwhile leaves the list as it
        // is.
        auto row = Selection::selectRow(
            *link.ax, el, [&link, &check] { return actCheck(link, check).stopped(); });
        if (!row) return std::nullopt;
        return Selection::rowText(*link.ax, *row);
    };
    co_return co_await appMessages(s.ctx, std::move(pick));
}

// Whether the sheet has closed: its role no longer reads as a string.
asio::awaitable<bool> sheetClosed(Context &ctx, const Element &sheet) {
    auto read = [sheet](const AppLink &link) {
        if (!link.ax) return true;
        auto role = link.ax->copyAttribute(sheet, axattr::Role);
        return !role.string() || role.string()->empty();
    };
    co_return co_await appMessages(ctx, std::move(read));
}

// F. Press the element, and watch the dialog it lies in.
asio::awaitable<ToolResult> pressElement(Step &s, const std::string &shown) {
    auto read = [el = s.el](const AppLink &link) -> std::optional<Element> {
        return link.ax ? Selection::sheetOf(*link.ax, el) : std::nullopt;
    };
    const auto sheet = co_await appMessages(s.ctx, std::move(read));
    if (auto abort = co_await s.verify()) co_return ToolResult::error(*abort);
    const SentMessage sent = co_await pressOffMain(s.ctx, s.check, s.el);
    if (auto stop = stopAnswer(s, sent)) co_return *stop;
    if (sent.code == platform::axerr::CannotComplete)
        co_return ToolResult::text("„" + shown +
                                   "“ gedrückt — vermutlich erledigt, die App antwortet nur "
                                   "langsam. Mit locate oder screenshot prüfen, nicht "
                                   "wiederholen.");
    if (sent.code != platform::axerr::Success)
        co_return ToolResult::error("„" + shown + "“ lässt sich nicht drücken.");
    if (!sheet) co_return ToolResult::text("„" + shown + "“ gedrückt — im Hintergrund.");
    for (int check = 0; check < kDialogChecks; ++check) {
        co_await s.ctx.scheduler().sleep(kDialogPoll);
        if (co_await sheetClosed(s.ctx, *sheet))
            co_return ToolResult::text("„" + shown +
                                       "“ im Dialog gedrückt — der Dialog ist zu (im "
                                       "Hintergrund).");
    }
    co_return ToolResult::text("„" + shown +
                               "“ gedrückt, aber der Dialog ist noch offen — mit screenshot oder "
                               "locate nachsehen, nicht blind wiederholen.");
}

// G. The menu command.
asio::awaitable<ToolResult> menuCommand(Step &s) {
    Tools &tools = s.tools;
    Foreground::SpaceAnswer space = [&tools, app = s.app, call = s.call,
                                     step = "menu|" + s.name]() -> std::optional<ToolResult> {
        return spaceAsk(tools, app, call, step);
    };
    co_return co_await pressMenuCommand(s.ctx, s.check, s.el, s.name, s.app, std::nullopt, s.button,
                                        s.verify, space);
}

// An element that is neither a field nor set nor selected in: a menu command, a press, or the
// row it lies in selected.
asio::awaitable<ToolResult> pressOrSelect(Step &s, Sessions::Run &run, const std::string &shown) {
    run.fields.erase(s.app.pid);
    run.marks.erase(s.app.pid);
    auto read = [el = s.el](const AppLink &link) {
        const auto actions = link.reader().actions(el);
        return std::find(actions.begin(), actions.end(), std::string(platform::axaction::Press)) !=
               actions.end();
    };
    const bool pressable = co_await appMessages(s.ctx, std::move(read));
    if (auto reason = s.ctx.control().pauseReason()) co_return pauseAnswer(*reason);
    if (s.menuItem) co_return co_await menuCommand(s);
    if (!pressable) {
        const auto row = co_await selectRowOf(s);
        if (!row)
            if (auto stop = stopAnswer(s, actCheck(AppLink::of(s.ctx), s.check))) co_return *stop;
        if (row)
            co_return ToolResult::text("Ausgewählt: „" + cutText(*row, 49) + "“ in " + s.appName +
                                       " — im Hintergrund (Bedienungshilfen).");
    }
    co_return co_await pressElement(s, shown);
}

// The action, after the decision, the card, the lease and the user's pause.
asio::awaitable<ToolResult> execute(Step &s) {
    CursorAction announce = CursorAction::click();
    if (hasKey(s.args, "select"))
        announce = CursorAction::none();
    else if (s.value)
        announce = CursorAction::type(static_cast<int>(core::graphemeCount(*s.value)));
    present(s.ctx, s.app, s.window, s.call, s.point, announce);

    if (auto reason = s.ctx.control().pauseReason()) co_return pauseAnswer(*reason);

    // From here on every way out watches the target and renews the lease.
    StepEpilogue epilogue(s.ctx, s.app, s.call.agent);
    s.check = ActCheck::now(s.ctx, s.app);
    auto run = s.ctx.sessions().run(s.call.runKey());
    run->lastApp = s.app;

    const std::string shown = cutText(s.name.empty() ? roleWithoutAX(s.role) : s.name, 39);
    if (auto wanted = selectText(s.args)) co_return co_await selectInField(s, *run, *wanted);
    if (s.value) co_return co_await setValue(s, *run, shown);
    if (s.finder) co_return co_await finderCommand(s, shown);
    if (core::InputRules::fieldRoles().contains(s.role)) co_return co_await focusField(s, *run);
    co_return co_await pressOrSelect(s, *run, shown);
}

// 1. The element named: role, label and the refusals read with them.
asio::awaitable<Answer> nameElement(Step &s) {
    auto look = [el = s.el, app = s.app, given = s.given, wantsSubrole = s.value && s.inFinder,
                 engine = devToolsEngine(s.ctx, s.app)](const AppLink &link) {
        return lookAtElement(link, el, app, given, wantsSubrole, engine);
    };
    s.look = co_await appMessages(s.ctx, std::move(look));
    s.role = s.look.role;
    s.name = s.look.name;
    co_return s.paused();
}

// 2.–6. Target refusal, menu bar, terminal card, the Finder flag, the value rules.
Answer refusals(Step &s) {
    if (s.look.refusal) return ToolResult::error(*s.look.refusal);
    if (s.role == "AXMenuBarItem" || s.role == "AXMenuBar")
        return ToolResult::error(
            "Menüs klappt Tarnd im Hintergrund nicht sichtbar auf — den Eintrag direkt drücken: "
            "locate {app, text, role: \"MenuItem\"} und ui_action mit der id.");
    if (auto card =
            terminalApproval(s.tools, s.app, s.call, "„" + cutText(s.name, 39) + "“ drücken",
                             s.value ? s.name + " = " + *s.value : s.name))
        return card;
    s.finder = s.inFinder && core::FinderRules::isModifyingTitle(s.name) &&
               !core::FinderRules::isViewTitle(s.name);
    if (s.look.secure && selectText(s.args))
        return ToolResult::error(
            "In Passwortfeldern wählt Tarnd nichts aus — ihr Inhalt bleibt ungelesen.");
    if (s.look.secure) return ToolResult::error("Passwortfelder füllt Tarnd nie aus.");
    if (s.value && s.inFinder && s.role != "AXSearchField" &&
        s.look.subrole != std::optional<std::string>("AXSearchField"))
        return ToolResult::error(
            "Im Finder setzt Tarnd im Hintergrund nur das Suchfeld — Umbenennen nicht per Wert.");
    return std::nullopt;
}

// 7. The effect beyond the app.
void effectOf(Step &s) {
    if (auto e = core::ApprovalRules::effectOf(s.name + " " + s.given))
        s.effect = std::string(*e);
    else if (core::InputRules::isMessaging(s.app.bundleId) && s.role == "AXButton" &&
             s.look.labelTitle.empty())
        s.effect = std::string(core::Effect::communicate);
    else if (s.finder)
        s.effect = std::string(core::Effect::modifyExternal);
}

// 8. and 11. The delete context and the fingerprint the card signs.
asio::awaitable<Answer> signTarget(Step &s) {
    s.ask = DeleteAsk{s.app.pid, s.effect, s.value.has_value(), selectText(s.args).has_value()};
    auto sign = [el = s.el, name = s.name, ask = s.ask](const AppLink &link) {
        return signedTarget(link, el, name, ask);
    };
    s.target = co_await appMessages(s.ctx, std::move(sign));
    if (auto stop = s.paused()) co_return stop;
    if (s.target.context.unreadable)
        co_return ToolResult::error(
            "Was „" + cutText(s.name, 39) + "“ in " + s.appName +
            " löschen würde, lässt sich im Hintergrund nicht lesen (keine erkennbare Auswahl) — "
            "Tarnd löscht nichts, was niemand sehen kann. Erst den Eintrag mit locate/click "
            "auswählen.");
    co_return std::nullopt;
}

// 9.–10. A menu item, and the window button that stands in for it.
asio::awaitable<Answer> windowButtonFor(Step &s) {
    s.menuItem = s.role == "AXMenuItem";
    if (!s.menuItem || s.value || hasKey(s.args, "select")) co_return std::nullopt;
    const auto found = co_await windowButton(s.ctx, s.app.pid, s.name, s.effect);
    if (auto stop = s.paused()) co_return stop;
    if (found) {
        s.button = found->el;
        s.buttonSignature = found->fingerprint.signature();
    }
    co_return std::nullopt;
}

// 12. The approval card (a terminal app had its own card in step 4).
Answer approval(Step &s) {
    if (isTerminal(s.app)) return std::nullopt;
    // A value is part of what the user agrees to: the card shows it whole in its detail, and its
    // signature holds it, so that another value needs a fresh card.
    std::string signature = "ui|" + std::to_string(s.app.pid) + "|" + s.target.print.signature() +
                            "|" + s.buttonSignature;
    if (s.value) signature += "|=" + *s.value;
    const std::string title = s.finder ? "„" + cutText(s.name, 49) +
                                             "“ im Finder (ändert Dateien oder öffnet ein "
                                             "Programm)"
                              : s.value ? "„" + cutText(s.name, 49) + "“ in " + s.appName +
                                              " auf „" + cutText(*s.value, 49) + "“ setzen"
                                        : "„" + cutText(s.name, 49) + "“ in " + s.appName +
                                              " drücken" + s.target.context.text;
    std::optional<std::string> detail;
    if (s.value) detail = "„" + s.name + "“ in " + s.appName + " auf „" + *s.value + "“ setzen";
    return approvalNeeded(s.tools, s.call, signature, title, s.effect, s.finder, detail);
}

// 13. The re-check right before acting: the fingerprint built afresh the same way.
VerifyStep verifyOf(const Step &s) {
    FingerprintNow now = [&ctx = s.ctx, el = s.el, given = s.given, ask = s.ask]() {
        return appMessages(
            ctx, [el, given, ask](const AppLink &link) { return printNow(link, el, given, ask); });
    };
    return [&ctx = s.ctx, app = s.app, effect = s.effect,
            signedPrint = s.effect ? std::optional(s.target.print) : std::nullopt,
            now]() -> asio::awaitable<std::optional<std::string>> {
        co_return co_await stillSame(ctx, app, effect, signedPrint, now);
    };
}

// 14.–16. Lease, agent cursor, and the user's pause when the app is in front.
asio::awaitable<Answer> leaseAndCursor(Step &s) {
    if (auto busy = s.ctx.control().acquire(s.call.agent)) co_return ToolResult::error(*busy);
    auto place = [el = s.el, app = s.app](const AppLink &link) {
        return elementPlace(link, el, app);
    };
    const ElementPlace at = co_await appMessages(s.ctx, std::move(place));
    if (auto stop = s.paused()) co_return stop;
    s.window = at.window;
    s.point = cursorCenter(s.ctx.desktop(), s.app, at.frame, at.window);
    present(s.ctx, s.app, s.window, s.call, s.point, CursorAction::none());
    if (!quietGateApplies(s.ctx, s.app.pid)) co_return std::nullopt;
    const std::string waiting = "„" + cutText(s.name, 39) + "“";
    if (auto refused = co_await Foreground::waitQuiet(s.ctx, waiting, std::nullopt))
        co_return ToolResult::error(*refused);
    co_return std::nullopt;
}

} // namespace

std::optional<std::string> selectText(const Args &args) {
    auto s = argString(args, "select");
    if (s && !s->empty()) return s;
    return std::nullopt;
}

std::string cutText(std::string_view text, std::size_t n) {
    return core::shownText(text, n + 1);
}

asio::awaitable<ToolResult> performElement(Tools &tools, Element el, platform::RunningApp app,
                                           Args args, CallArgs call,
                                           std::optional<std::string> value, std::string given) {
    Context &ctx = tools.context();
    if (!ctx.desktop().ax) co_return ToolResult::error(kAccessibilityRefusal);
    const bool inFinder = app.bundleId == std::optional<std::string>(core::FinderRules::bundleId);
    Step s{.tools = tools,
           .ctx = ctx,
           .el = el,
           .app = app,
           .args = std::move(args),
           .call = std::move(call),
           .value = std::move(value),
           .given = std::move(given),
           .appName = app.localizedName.value_or("die App"),
           .inFinder = inFinder};

    if (auto answer = co_await nameElement(s)) co_return std::move(*answer);
    if (auto answer = refusals(s)) co_return std::move(*answer);
    effectOf(s);
    if (auto answer = co_await signTarget(s)) co_return std::move(*answer);
    if (auto answer = co_await windowButtonFor(s)) co_return std::move(*answer);
    if (auto answer = approval(s)) co_return std::move(*answer);
    s.verify = verifyOf(s);
    if (auto answer = co_await leaseAndCursor(s)) co_return std::move(*answer);
    co_return co_await execute(s);
}

} // namespace tarn::helper
