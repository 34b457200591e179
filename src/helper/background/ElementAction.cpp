#include "helper/background/ElementAction.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/Log.h"
#include "core/TextSearch.h"
#include "core/UnicodeText.h"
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
#include "helper/spine/Control.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

#include <algorithm>

namespace tarn::helper {

namespace axattr = platform::axattr;
using presence::CursorAction;
using presence::Foreground;

namespace {

constexpr double kDialogPoll = 0.05;
constexpr int kDialogChecks = 12;

bool hasKey(const Args &args, const char *key) {
    return args.is_object() && args.contains(key);
}

// Everything the decision worked out, handed to the action.
struct Step {
    Tools &tools;
    Context &ctx;
    Element el;
    platform::RunningApp app;
    Args args;
    std::optional<std::string> value;
    std::string given;
    std::int32_t pid = 0;
    std::string appName;
    std::string agent;
    std::string role;
    std::string name;
    bool finder = false;
    std::optional<std::string> effect;
    bool menuItem = false;
    std::optional<Element> button;
    std::optional<TargetWindow> window;
    std::optional<platform::Point> point;
    VerifyStep verify;
};

// The context of a delete: the dialog's text around the element, else what the selection would
// remove; none (with the refusal to answer) when neither can be read.
struct DeleteContext {
    std::string text;
    bool unreadable = false;
};

boost::asio::awaitable<DeleteContext> deleteContext(Context &ctx, const Element &el,
                                                    const platform::RunningApp &app,
                                                    const std::string &name,
                                                    const std::optional<std::string> &effect,
                                                    bool hasValue, const Args &args) {
    if (effect != std::optional<std::string>(core::Effect::deletion) || hasValue) co_return DeleteContext{};
    // Selecting text deletes nothing.
    if (selectText(args)) co_return DeleteContext{};
    if (auto sheet = sheetOf(ctx, el))
        co_return DeleteContext{" (Dialog: „" + cutText(dialogText(ctx, *sheet), 119) + "“)",
                                false};
    auto summary = co_await selectionSummary(ctx, app, name);
    if (!summary) co_return DeleteContext{{}, true};
    co_return DeleteContext{" — betrifft " + *summary, false};
}

// The field's remembered caret after a write or focus; none when unreadable.
void rememberField(Context &ctx, Sessions::Run &run, std::int32_t pid, const Element &el) {
    run.fields[pid] = el;
    auto value = AX::string(el, axattr::Value);
    auto range = selectedRange(ctx, el);
    if (value && range)
        run.marks[pid] = core::FieldMark(*value, range->location, range->length);
    else
        run.marks.erase(pid);
}

int pressElement(Context &ctx, Element el) {
    auto *ax = ctx.desktop().ax;
    if (!ax) return platform::axerr::Failure;
    ax->setMessagingTimeout(el, kPressTimeout);
    return ax->performAction(el, platform::axaction::Press);
}

// A. Select text in a field.
ToolResult selectInField(Step &s, Sessions::Run &run, const std::string &wanted) {
    if (!core::InputRules::fieldRoles().contains(s.role))
        return ToolResult::error("select geht nur in Textfeldern und -bereichen (" +
                                 roleWithoutAX(s.role) + " ist keins).");
    const auto text = AXWith{s.ctx.desktop().ax}.string(s.el, axattr::Value);
    if (!text) return ToolResult::error("Den Text in " + s.appName + " kann Tarnd nicht lesen.");
    auto found = core::findInField(core::toUtf16(*text), core::toUtf16(wanted));
    if (!found) return ToolResult::error("„" + cutText(wanted, 39) + "“ steht nicht im Feld.");
    writeAttribute(s.ctx, s.el, axattr::Focused, true);
    const platform::Range range{static_cast<std::int64_t>(found->location),
                                static_cast<std::int64_t>(found->length)};
    if (writeAttribute(s.ctx, s.el, axattr::SelectedTextRange, range) != platform::axerr::Success)
        return ToolResult::error("Die Auswahl ließ sich nicht setzen.");
    run.fields[s.pid] = s.el;
    run.marks[s.pid] = core::FieldMark(*text, range.location, range.length);
    return ToolResult::text("Ausgewählt: „" + cutText(wanted, 39) + "“ in " + s.appName +
                            " (Zeichen " + std::to_string(range.location) + "–" +
                            std::to_string(range.location + range.length) +
                            ") — Menübefehle wie ⌘B wirken jetzt darauf; type ersetzt die "
                            "Auswahl.");
}

// F. Press the element, and watch the dialog it lies in.
boost::asio::awaitable<ToolResult> pressElement(Step &s, const std::string &shown) {
    const auto sheet = sheetOf(s.ctx, s.el);
    if (auto abort = co_await s.verify()) co_return ToolResult::error(*abort);
    const int code = pressElement(s.ctx, s.el);
    if (code == platform::axerr::CannotComplete)
        co_return ToolResult::text("„" + shown +
                                   "“ gedrückt — vermutlich erledigt, die App antwortet nur "
                                   "langsam. Mit locate oder screenshot prüfen, nicht "
                                   "wiederholen.");
    if (code != platform::axerr::Success)
        co_return ToolResult::error("„" + shown + "“ lässt sich nicht drücken.");
    if (!sheet) co_return ToolResult::text("„" + shown + "“ gedrückt — im Hintergrund.");
    auto *ax = s.ctx.desktop().ax;
    for (int check = 0; check < kDialogChecks; ++check) {
        co_await s.ctx.scheduler().sleep(kDialogPoll);
        auto role = ax->copyAttribute(*sheet, axattr::Role);
        if (!role.string() || role.string()->empty())
            co_return ToolResult::text("„" + shown +
                                       "“ im Dialog gedrückt — der Dialog ist zu (im "
                                       "Hintergrund).");
    }
    co_return ToolResult::text("„" + shown +
                               "“ gedrückt, aber der Dialog ist noch offen — mit screenshot oder "
                               "locate nachsehen, nicht blind wiederholen.");
}

// The action, after the decision, the card, the lease and the user's pause.
boost::asio::awaitable<ToolResult> execute(Step s) {
    CursorAction announce = CursorAction::click();
    if (hasKey(s.args, "select"))
        announce = CursorAction::none();
    else if (s.value)
        announce = CursorAction::type(static_cast<int>(core::graphemeCount(*s.value)));
    present(s.ctx, s.app, s.window, s.args, s.point, announce);

    if (auto reason = s.ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));

    // From here on every way out watches the target and renews the lease.
    StepEpilogue epilogue(s.ctx, s.app, s.agent);
    auto run = s.ctx.sessions().run(runId(s.args));
    run->lastApp = s.app;

    const std::string shown = cutText(s.name.empty() ? roleWithoutAX(s.role) : s.name, 39);

    if (auto wanted = selectText(s.args)) co_return selectInField(s, *run, *wanted);

    if (s.value) {
        if (auto abort = co_await s.verify()) co_return ToolResult::error(*abort);
        if (writeAttribute(s.ctx, s.el, axattr::Value, *s.value) != platform::axerr::Success)
            co_return ToolResult::error("Wert ließ sich nicht setzen.");
        if (core::InputRules::fieldRoles().contains(s.role))
            rememberField(s.ctx, *run, s.pid, s.el);
        co_return ToolResult::text("„" + shown + "“ gesetzt — im Hintergrund.");
    }

    if (s.finder) {
        Tools &tools = s.tools;
        Foreground::SpaceAnswer space = [&tools, app = s.app, args = s.args,
                                         step = "press|" + s.name]() -> std::optional<ToolResult> {
            return spaceAsk(tools, app, args, step);
        };
        Foreground::Body body = [&s, shown]() -> boost::asio::awaitable<ToolResult> {
            if (auto abort = co_await s.verify()) co_return ToolResult::error(*abort);
            if (pressElement(s.ctx, s.el) != platform::axerr::Success)
                co_return ToolResult::error("„" + shown + "“ lässt sich nicht drücken.");
            co_return ToolResult::text("„" + shown + "“ gedrückt.");
        };
        const std::string what = "„" + shown + "“";
        co_return co_await Foreground::brief(s.app, what, space, body);
    }

    if (core::InputRules::fieldRoles().contains(s.role)) {
        if (writeAttribute(s.ctx, s.el, axattr::Focused, true) != platform::axerr::Success)
            co_return ToolResult::error("Das Feld in " + s.appName +
                                        " nimmt den Fokus im Hintergrund nicht an.");
        rememberField(s.ctx, *run, s.pid, s.el);
        co_return ToolResult::text("Ein Eingabefeld (" + roleWithoutAX(s.role) + ") in " + s.appName +
                                   " hat jetzt den Fokus — type schreibt dorthin. Im "
                                   "Hintergrund.");
    }

    run->fields.erase(s.pid);
    run->marks.erase(s.pid);
    const auto actions = AX::actions(s.el);
    const bool pressable =
        std::find(actions.begin(), actions.end(), std::string(platform::axaction::Press)) !=
        actions.end();
    if (s.menuItem) {
        Tools &tools = s.tools;
        Foreground::SpaceAnswer space = [&tools, app = s.app, args = s.args,
                                         step = "menu|" + s.name]() -> std::optional<ToolResult> {
            return spaceAsk(tools, app, args, step);
        };
        co_return co_await pressMenuCommand(s.ctx, s.el, s.name, s.app, std::nullopt, s.button,
                                            s.verify, space);
    }
    if (!pressable) {
        if (auto row = selectRow(s.ctx, s.el))
            co_return ToolResult::text("Ausgewählt: „" +
                                       cutText(Selection::rowText(*s.ctx.desktop().ax, *row), 49) +
                                       "“ in " + s.appName +
                                       " — im Hintergrund (Bedienungshilfen).");
    }
    co_return co_await pressElement(s, shown);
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

boost::asio::awaitable<ToolResult> performElement(Tools &tools, Element el,
                                                  platform::RunningApp app, Args args,
                                                  std::optional<std::string> value,
                                                  std::string given) {
    Context &ctx = tools.context();
    auto *ax = ctx.desktop().ax;
    if (!ax) co_return ToolResult::error(kAccessibilityRefusal);
    const std::int32_t pid = app.pid;
    const std::string appName = app.localizedName.value_or("die App");
    const std::string agent = agentName(args);
    const std::string role = AX::string(el, axattr::Role).value_or("");
    const std::string labelTitle = label(el).title;
    const std::string name = labelTitle.empty() ? given : labelTitle;

    if (auto text = targetRefusal(app, el, std::nullopt, {name, given}))
        co_return ToolResult::error(*text);
    if (role == "AXMenuBarItem" || role == "AXMenuBar")
        co_return ToolResult::error(
            "Menüs klappt Tarnd im Hintergrund nicht sichtbar auf — den Eintrag direkt drücken: "
            "locate {app, text, role: \"MenuItem\"} und ui_action mit der id.");
    if (auto card = terminalApproval(tools, app, args, "„" + cutText(name, 39) + "“ drücken",
                                     value ? name + " = " + *value : name))
        co_return *card;

    const bool inFinder = app.bundleId == std::optional<std::string>(core::FinderRules::bundleId);
    const bool finder = inFinder && core::FinderRules::isModifyingTitle(name) &&
                        !core::FinderRules::isViewTitle(name);

    // A password field is refused before anything of it is read: no value is written, no text
    // selected or searched, no caret mark taken from it.
    const bool secure = isSecureField(*ax, el);
    if (secure && selectText(args))
        co_return ToolResult::error(
            "In Passwortfeldern wählt Tarnd nichts aus — ihr Inhalt bleibt ungelesen.");
    if (secure)
        co_return ToolResult::error("Passwortfelder füllt Tarnd nie aus.");
    if (value && inFinder && role != "AXSearchField" &&
        AX::string(el, axattr::Subrole) != std::optional<std::string>("AXSearchField"))
        co_return ToolResult::error(
            "Im Finder setzt Tarnd im Hintergrund nur das Suchfeld — Umbenennen nicht per Wert.");

    std::optional<std::string> effect;
    if (auto e = core::ApprovalRules::effectOf(name + " " + given))
        effect = std::string(*e);
    else if (core::InputRules::isMessaging(app.bundleId) && role == "AXButton" &&
             labelTitle.empty())
        effect = std::string(core::Effect::communicate);
    else if (finder)
        effect = std::string(core::Effect::modifyExternal);

    auto context = co_await deleteContext(ctx, el, app, name, effect, value.has_value(), args);
    if (context.unreadable)
        co_return ToolResult::error(
            "Was „" + cutText(name, 39) + "“ in " + appName +
            " löschen würde, lässt sich im Hintergrund nicht lesen (keine erkennbare Auswahl) — "
            "Tarnd löscht nichts, was niemand sehen kann. Erst den Eintrag mit locate/click "
            "auswählen.");

    const bool menuItem = role == "AXMenuItem";
    std::optional<Element> button;
    std::string buttonSignature;
    if (menuItem && !value && !hasKey(args, "select"))
        if (auto found = co_await windowButton(ctx, pid, name, effect)) {
            button = found->el;
            buttonSignature = found->fingerprint.signature();
        }

    const auto print = fingerprint(el, name, context.text);
    if (!isTerminal(app)) {
        // A value is part of what the user agrees to: the card shows it whole in its detail,
        // and its signature holds it, so that another value needs a fresh card.
        std::string signature =
            "ui|" + std::to_string(pid) + "|" + print.signature() + "|" + buttonSignature;
        if (value) signature += "|=" + *value;
        const std::string title =
            finder  ? "„" + cutText(name, 49) + "“ im Finder (ändert Dateien oder öffnet ein "
                                                "Programm)"
            : value ? "„" + cutText(name, 49) + "“ in " + appName + " auf „" +
                          cutText(*value, 49) + "“ setzen"
                    : "„" + cutText(name, 49) + "“ in " + appName + " drücken" + context.text;
        std::optional<std::string> detail;
        if (value) detail = "„" + name + "“ in " + appName + " auf „" + *value + "“ setzen";
        if (auto card = approvalNeeded(tools, args, signature, title, effect, finder, detail))
            co_return *card;
    }

    // The re-check right before acting: the fingerprint built afresh the same way.
    VerifyStep verify = [&ctx, el, app, effect, given, args,
                         signedPrint = effect ? std::optional(print) : std::nullopt,
                         hasValue = value.has_value()]()
        -> boost::asio::awaitable<std::optional<std::string>> {
        FingerprintNow now =
            [&ctx, el, app, effect, given, args,
             hasValue]() -> boost::asio::awaitable<std::optional<core::TargetFingerprint>> {
            auto role = AX::string(el, axattr::Role);
            if (!role || role->empty()) co_return std::nullopt;
            const std::string t = label(el).title;
            const std::string n = t.empty() ? given : t;
            auto again = co_await deleteContext(ctx, el, app, n, effect, hasValue, args);
            if (again.unreadable) co_return std::nullopt;
            co_return fingerprint(el, n, again.text);
        };
        co_return co_await stillSame(ctx, app, effect, signedPrint, now);
    };

    if (auto busy = ctx.control().acquire(agent)) co_return ToolResult::error(*busy);

    auto window = WindowList::target(pid, AX::window(el));
    if (!window) window = focusedWindow(app);
    const auto point = cursorCenter(app, frame(el), window);
    present(ctx, app, window, args, point, CursorAction::none());

    if (isFrontApp(ctx, pid)) {
        const std::string waiting = "„" + cutText(name, 39) + "“";
        if (auto refused = co_await Foreground::waitQuiet(waiting, std::nullopt))
            co_return ToolResult::error(*refused);
    }

    Step step{tools,  ctx,    el,       app,    std::move(args), std::move(value),
              std::move(given), pid, appName, agent, role, name, finder, effect, menuItem,
              button, window, point, std::move(verify)};
    co_return co_await execute(std::move(step));
}

} // namespace tarn::helper
