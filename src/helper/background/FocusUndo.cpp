#include "helper/background/FocusUndo.h"

#include "core/Execution.h"
#include "core/Log.h"
#include "helper/background/AppMessages.h"
#include "helper/background/Frame.h"
#include "helper/spine/Control.h"
#include "helper/spine/Texts.h"

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;

namespace {

std::optional<Element> focusedIn(const AppLink &link, std::int32_t pid) {
    if (!link.ax) return std::nullopt;
    return link.reader().element(link.ax->application(pid), axattr::FocusedUIElement);
}

std::optional<platform::Range> selectionOf(const AppLink &link, const Element &el) {
    if (!link.ax) return std::nullopt;
    const auto v = link.ax->copyAttribute(el, axattr::SelectedTextRange);
    if (auto *r = v.range()) return *r;
    return std::nullopt;
}

// What the restore reads of the field and the app's focus, on a segment worker.
struct RestoreReads {
    // The field's value when a mark is to be matched; none when unreadable.
    std::optional<std::string> value;
    bool mismatch = false;
    std::optional<Element> focused;
    std::optional<platform::Range> range;
    // The selection of the element that has the app's focus now, when that is not the field.
    std::optional<platform::Range> focusedRange;
};

RestoreReads restoreReads(const AppLink &link, std::int32_t pid, const Element &field,
                  const std::optional<core::FieldMark> &mark) {
    RestoreReads out;
    // An unreadable value does not fail the check; other text does.
    if (mark)
        if (auto value = link.reader().string(field, axattr::Value); value && !mark->matches(*value)) {
            out.mismatch = true;
            return out;
        }
    out.focused = focusedIn(link, pid);
    out.range = selectionOf(link, field);
    if (out.focused && *out.focused != field) out.focusedRange = selectionOf(link, *out.focused);
    return out;
}

// A write made within the step's time-out, unless paused right before it, and only while the
// app is behind with its focus on `focused` when it takes the write.
SentMessage guardedWrite(const AppLink &link, Element el, std::string_view attr,
                         const platform::AttrValue &value, Element focused) {
    AttrWrite write{std::string(attr), value};
    write.guard = platform::WriteGuard{.behind = true, .focused = focused};
    return sendWith(link, el, kPressTimeout, &write);
}

bool guardHeld(const SentMessage &sent) {
    return !sent.paused && sent.code != platform::GuardNotMet;
}

// How the agent's focus and caret were put back: whether every guarded write found the app
// as the restore saw it, and whether the focus moved onto the field.
struct PutOutcome {
    bool held = true;
    bool focusLanded = false;
    bool caretBack = false;
};

} // namespace

asio::awaitable<void> FocusUndo::finish(Context &ctx) const {
    co_await ctx.scheduler().sleep(delay);
    co_await giveBack(ctx);
}

asio::awaitable<void> FocusUndo::giveBack(Context &ctx) const {
    enum class Outcome { given, moved, paused };
    // Once the agent's work is stopped nothing is written to the app, the user's focus neither.
    auto write = [element = element, range = range, field = field](const AppLink &link) {
        const SentMessage focus = guardedWrite(link, element, axattr::Focused, true, field);
        if (focus.paused) return Outcome::paused;
        if (focus.code == platform::GuardNotMet) return Outcome::moved;
        // A focus the app refused leaves its focus on the field; the selection follows only a
        // focus that is where this left it.
        if (range && guardedWrite(link, element, axattr::SelectedTextRange, *range,
                                  focus.code == 0 ? element : field)
                         .paused)
            return Outcome::paused;
        return Outcome::given;
    };
    switch (co_await appMessages(ctx, std::move(write))) {
    case Outcome::given:
        core::helperLog("feld", "Fokus deines Menschen in der App zurückgelegt");
        break;
    case Outcome::moved:
        core::helperLog("feld", "Fokus in der App hat sich seit dem Schritt bewegt — bleibt so");
        break;
    case Outcome::paused:
        core::helperLog("feld", "Pausiert — der Fokus in der App bleibt, wie er ist");
        break;
    }
}

asio::awaitable<RestoredField> restoreField(Context &ctx, Sessions::Run &run, std::int32_t pid,
                                            Element field, platform::RunningApp app) {
    RestoredField out;
    out.checked = ctx.scheduler().now();
    const auto markIt = run.marks.find(pid);
    const std::optional<core::FieldMark> mark =
        markIt == run.marks.end() ? std::nullopt : std::optional(markIt->second);

    auto read = [pid, field, mark](const AppLink &link) { return restoreReads(link, pid, field, mark); };
    const RestoreReads now = co_await appMessages(ctx, std::move(read));
    if (now.mismatch) {
        run.fields.erase(pid);
        run.marks.erase(pid);
        core::helperLog("feld", "Feld zeigt etwas anderes als beim Merken — nicht getippt");
        out.error = "Das Feld zeigt inzwischen etwas anderes (andere Notiz oder anderes "
                    "Dokument?) — erst wieder mit locate/click hinein.";
        co_return out;
    }
    if (auto reason = ctx.control().pauseReason()) {
        out.error = pausedAbortText(*reason);
        co_return out;
    }

    const bool hasFocus = now.focused && *now.focused == field;
    const bool moved = mark && (!now.range || now.range->location != mark->location ||
                                now.range->length != mark->length);
    const bool active = isFrontApp(ctx, app.pid);

    if (core::FocusRestore::decision(active, !hasFocus || moved) ==
        core::FocusRestore::Decision::refuse) {
        // The user works in that app: his caret is not the agent's to move.
        core::helperLog("feld", app.localizedName.value_or("?") +
                                    " ist vorn, Schreibmarke des Menschen steht woanders — nicht "
                                    "umgesetzt");
        out.error = app.localizedName.value_or("Die App") +
                    " ist bei deinem Menschen gerade vorn, und seine Schreibmarke steht woanders "
                    "— Tarnd setzt sie ihm nicht um. Versuch es gleich noch einmal, oder wenn er "
                    "in einer anderen App arbeitet.";
        co_return out;
    }
    if (active) co_return out;
    std::optional<FocusUndo> undo;
    if (!hasFocus && now.focused) undo = FocusUndo{*now.focused, now.focusedRange, pid, field};
    std::optional<platform::Range> caret;
    if (moved) caret = platform::Range{mark->location, mark->length};
    // Each write lands only while the app is behind with its focus where this restore saw it,
    // or put it: a click of the user's while a slow app has a write on its way stays his.
    auto put = [field, focus = !hasFocus, seen = now.focused.value_or(Element{}),
                caret](const AppLink &link) {
        PutOutcome out;
        if (focus) {
            const SentMessage sent = guardedWrite(link, field, axattr::Focused, true, seen);
            out.held = guardHeld(sent);
            out.focusLanded = sent.ok();
        }
        if (out.held && caret) {
            const SentMessage sent = guardedWrite(link, field, axattr::SelectedTextRange, *caret,
                                                  !focus || out.focusLanded ? field : seen);
            out.held = guardHeld(sent);
            out.caretBack = sent.ok();
        }
        return out;
    };
    const PutOutcome done = co_await appMessages(ctx, std::move(put));
    if (auto reason = ctx.control().pauseReason()) {
        out.error = pausedAbortText(*reason);
        co_return out;
    }
    // The user's own input into the app since the reads, or an app that was no longer as they
    // saw it: no key goes out, and his focus comes back where this moved it.
    const bool userActed = isFrontApp(ctx, pid) && ctx.control().lastUserAction > out.checked;
    if (!done.held || userActed) {
        const std::string name = app.localizedName.value_or("der App");
        if (userActed || isFrontApp(ctx, pid)) {
            core::helperLog("feld", name + ": dein Mensch hat vor dem Tippen selbst eingegriffen "
                                           "— nichts eingegeben");
            out.error = "Dein Mensch arbeitet gerade selbst in " + name +
                        " — Tarnd hat nichts eingegeben, damit sich nichts vermischt.";
        } else {
            core::helperLog("feld", name + ": Fokus hat sich vor dem Tippen bewegt — nichts "
                                           "eingegeben");
            out.error = "Der Fokus in " + name +
                        " hat sich bewegt, während Tarnd das Feld "
                        "vorbereitete — nichts eingegeben. Mit locate oder screenshot nachsehen.";
        }
        if (undo && done.focusLanded) co_await undo->giveBack(ctx);
        co_return out;
    }
    out.undo = std::move(undo);
    if (done.caretBack)
        core::helperLog("feld", "Schreibmarke des Agenten wiederhergestellt (" +
                                    std::to_string(mark->location) + "+" +
                                    std::to_string(mark->length) + ")");
    co_return out;
}

} // namespace tarn::helper
