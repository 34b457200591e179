/*
 * Carries out one accepted key step and settles whether the run's remembered text field survives
 * it. A step with a menu item goes to pressMenuCommand. Any other key is posted to the process,
 * either from a body handed to Foreground::brief or straight from the background under the step's
 * check. Both posting roads run the step's verify first and the console check second, so the key
 * goes out on fresh answers. The field and its mark sit in the run's maps under the pid, and other
 * calls may change them during a co_await.
 */
#include "helper/background/KeyPress.h"

#include "helper/background/AppMessages.h"
#include "helper/background/Frame.h"
#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/WindowList.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;

namespace {

// Seconds between the posted key and the read of the field's mark. Posting does not wait for the
// app to handle the key, so an immediate read could still see the state before it.
constexpr double kMarkSettle = 0.030;

// Keys whose menu command leaves the text in the field (bold, italic, underline, undo).
constexpr std::array<std::string_view, 4> kFormattingKeys{"b", "i", "u", "z"};
// Keys that edit or move inside a text area without a menu command.
constexpr std::array<std::string_view, 11> kEditingKeys{
    "return", "enter", "delete", "backspace", "forwarddelete", "left", "right",
    "up",     "down",  "home",   "end"};

// Compares exactly, upper and lower case included: "b" matches the formatting set, "B" would not.
bool isOneOf(std::string_view key, auto const &set) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

// The mark describes the remembered field, so the two are dropped together. A pid without an entry
// is fine, erase then does nothing.
void forgetField(Sessions::Run &run, std::int32_t pid) {
    run.fields.erase(pid);
    run.marks.erase(pid);
}

// The developer-tools console check against what is focused right now, read off the main
// thread.
asio::awaitable<std::optional<std::string>> consoleNow(Context &ctx,
                                                       const platform::RunningApp &app) {
    // The engine is worked out while the closure is made, before the job is handed over; the job
    // itself holds only copies and the link it is given.
    auto check = [app, engine = devToolsEngine(ctx, app)](const AppLink &link) {
        std::optional<Element> focus;
        if (link.ax)
            focus = link.reader().element(link.ax->application(app.pid), axattr::FocusedUIElement);
        // Without accessibility the focus stays empty, and the refusal is still decided from the
        // app, its windows and the engine.
        return consoleRefusal(link.services, app, focus, std::nullopt,
                              WindowList::screenWindows(link.services), engine);
    };
    co_return co_await appMessages(ctx, std::move(check));
}

} // namespace

asio::awaitable<ToolResult> keyAction(Context &ctx, KeyStep step) {
    const std::int32_t pid = step.app.pid;
    Sessions::Run &run = *step.run;
    const std::string &keys = step.keys;
    const auto &combo = step.combo;

    if (step.item) {
        // Example: cmd+b with a remembered field keeps it, cmd+opt+b forgets it, and so does any
        // step that presses a window button. Shift is not looked at.
        const bool keep = !step.button && run.fields.count(pid) &&
                          isOneOf(combo.key, kFormattingKeys) && !combo.opt;
        // Forgotten before the press, so the field is gone even when the press is then refused.
        if (!keep) forgetField(run, pid);
        co_return co_await pressMenuCommand(ctx, step.check, step.item->first, step.item->second,
                                            step.app, keys, step.button, step.verify, step.space);
    }

    bool keep = false;
    if (auto it = run.fields.find(pid);
        it != run.fields.end() && !combo.cmd && !combo.ctrl && isOneOf(combo.key, kEditingKeys)) {
        // Takes a copy of the element, because the map entry may be erased while the worker asks
        // for the role.
        auto role = [field = it->second](const AppLink &link) {
            return link.reader().string(field, axattr::Role);
        };
        // A role that cannot be read compares unequal, so the field is then forgotten as for any
        // role other than a text area.
        keep =
            co_await appMessages(ctx, std::move(role)) == std::optional<std::string>("AXTextArea");
    }
    if (!keep) forgetField(run, pid);

    // Each body owns a copy of the step, which keeps the run and the verify function alive until
    // it has finished.
    auto inFront = [&ctx, step](std::string text) -> presence::Foreground::Body {
        return [&ctx, step, text]() -> asio::awaitable<ToolResult> {
            if (auto refused = co_await step.verify()) co_return ToolResult::error(*refused);
            if (auto refused = co_await consoleNow(ctx, step.app))
                co_return ToolResult::error(*refused);
            // Asked last, after the awaited checks, because the postKey overload that takes a pid
            // does not look at the pause itself.
            if (auto reason = ctx.control().pauseReason())
                co_return ToolResult::error("Abgebrochen — pausiert (" + *reason + ").");
            co_await postKey(ctx, step.key, step.app.pid);
            co_return ToolResult::text(text);
        };
    };
    const auto route = AX::route(ctx, step.app);
    // A ⌘ shortcut whose effect is "delete" takes the front road whatever the route says; without
    // ⌘ the route alone decides.
    const bool frontDelete = step.effect == std::optional<std::string>("delete") && combo.cmd;
    if (route == core::InputRoute::accessibility || frontDelete) {
        // Named before the await: gcc mishandles closures made inside a co_await expression.
        // The delete wording belongs to the posted ⌘-delete; the accessibility route says only
        // what was pressed.
        const bool deleteWording = frontDelete && route != core::InputRoute::accessibility;
        auto body =
            inFront(deleteWording ? "Gedrückt: " + keys +
                                        " — ob gelöscht wurde, zeigt locate oder screenshot."
                                  : "Gedrückt: " + keys + ".");
        co_return co_await presence::Foreground::brief(ctx, step.app, "Taste " + keys, step.space,
                                                       std::move(body));
    }

    if (auto refused = co_await step.verify()) co_return ToolResult::error(*refused);
    if (auto refused = co_await consoleNow(ctx, step.app)) co_return ToolResult::error(*refused);
    // This overload takes the step's check and reports a pause or a stop in its result, so no
    // separate pause test stands before it.
    const SentMessage sent = co_await postKey(ctx, step.key, step.check);
    if (sent.paused) co_return ToolResult::error("Abgebrochen — pausiert (" + *sent.paused + ").");
    if (sent.stop != ActStop::none)
        co_return ToolResult::error(actStopText(sent.stop, step.check.name));
    // Only a key that kept the field refreshes its mark. When no new mark can be read, the earlier
    // one stays.
    if (keep) {
        co_await ctx.scheduler().sleep(kMarkSettle);
        // Read again: another call may have changed the remembered field meanwhile.
        if (auto it = run.fields.find(pid); it != run.fields.end()) {
            // Copied out of the map: an erase during the next await would leave the iterator
            // dangling.
            const Element field = it->second;
            auto mark = co_await fieldMarkOffMain(ctx, field);
            // The field may have been forgotten or replaced while the app answered.
            if (auto again = run.fields.find(pid);
                mark && again != run.fields.end() && again->second == field)
                run.marks[pid] = *mark;
        }
    }
    const std::string name = step.app.localizedName.value_or("die App");
    co_return ToolResult::text(
        "Gedrückt: " + keys + " — direkt an " + name +
        (combo.cmd ? ", im Hintergrund. Ohne Menübefehl dazu verwirft eine App, die hinten ist, "
                     "solche Kürzel oft; mit locate oder screenshot prüfen."
                   : ", im Hintergrund."));
}

} // namespace tarn::helper
