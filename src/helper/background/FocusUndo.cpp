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
        if (auto value = link.reader().string(field, axattr::Value);
            value && !mark->matches(*value)) {
            out.mismatch = true;
            return out;
        }
    out.focused = focusedIn(link, pid);
    out.range = selectionOf(link, field);
    if (out.focused && *out.focused != field) out.focusedRange = selectionOf(link, *out.focused);
    return out;
}

// A write on the step's road, guarded on the focus being on `focused` as the app takes it.
SentMessage guardedWrite(const AppLink &link, const ActCheck &check, Element el,
                         std::string_view attr, const platform::AttrValue &value, Element focused,
                         double timeout = kPressTimeout) {
    AttrWrite write{std::string(attr), value};
    write.guard = platform::WriteGuard{.behind = false, .focused = focused};
    return sendAct(link, check, el, timeout, &write);
}

// How the agent's focus and caret were put back.
struct PutOutcome {
    SentMessage stopped;
    bool focusLanded = false;
    bool caretBack = false;
};

} // namespace

FocusMove moveFocusWith(const AppLink &link, const ActCheck &check, std::int32_t pid,
                        const Element &field, double timeout) {
    FocusMove out;
    const auto seen = focusedIn(link, pid);
    if (seen && *seen == field) {
        out.landed = true;
        out.sent = actCheck(link, check);
        return out;
    }
    std::optional<platform::Range> range;
    if (seen) range = selectionOf(link, *seen);
    out.sent =
        guardedWrite(link, check, field, axattr::Focused, true, seen.value_or(Element{}), timeout);
    out.landed = out.sent.ok();
    // An app that answers after the time-out may still take the write: its give-back is kept
    // too, and lands only where the focus did move.
    const bool mayHaveMoved = out.landed || out.sent.code == platform::axerr::CannotComplete;
    if (mayHaveMoved && seen) out.undo = FocusUndo{*seen, range, pid, field, check};
    return out;
}

asio::awaitable<void> FocusUndo::finish(Context &ctx) const {
    co_await ctx.scheduler().sleep(delay);
    co_await giveBack(ctx);
}

void FocusUndo::giveBackWith(const AppLink &link) const {
    // In front too: only his own keys or his own move of the focus keep it where it is.
    ActCheck back = check;
    back.behind = false;
    back.focusMovesOnly = true;
    const SentMessage focus = guardedWrite(link, back, element, axattr::Focused, true, field);
    if (focus.paused) {
        core::helperLog("feld", "Pausiert — der Fokus in der App bleibt, wie er ist");
        return;
    }
    if (focus.stopped()) {
        core::helperLog("feld", "Fokus in der App hat sich seit dem Schritt bewegt — bleibt so");
        return;
    }
    // A focus the app refused leaves its focus on the field; the selection follows only a focus
    // that is where this left it.
    if (range)
        guardedWrite(link, back, element, axattr::SelectedTextRange, *range,
                     focus.code == 0 ? element : field);
    core::helperLog("feld", "Fokus deines Menschen in der App zurückgelegt");
}

asio::awaitable<void> FocusUndo::giveBack(Context &ctx) const {
    co_await appMessages(ctx, [undo = *this](const AppLink &link) { undo.giveBackWith(link); });
}

asio::awaitable<RestoredField> restoreField(Context &ctx, Sessions::Run &run, std::int32_t pid,
                                            Element field, platform::RunningApp app) {
    RestoredField out;
    out.check = ActCheck::now(ctx, app);
    const auto markIt = run.marks.find(pid);
    const std::optional<core::FieldMark> mark =
        markIt == run.marks.end() ? std::nullopt : std::optional(markIt->second);

    auto read = [pid, field, mark](const AppLink &link) {
        return restoreReads(link, pid, field, mark);
    };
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
    if (!hasFocus && now.focused)
        undo = FocusUndo{*now.focused, now.focusedRange, pid, field, out.check};
    std::optional<platform::Range> caret;
    if (moved) caret = platform::Range{mark->location, mark->length};
    // Each write lands only while the step's check holds and the app's focus is where this
    // restore saw it, or put it: a click of the user's while a slow app has a write on its way
    // stays his.
    auto put = [field, focus = !hasFocus, seen = now.focused.value_or(Element{}), caret,
                check = out.check](const AppLink &link) {
        PutOutcome out;
        if (focus) {
            out.stopped = guardedWrite(link, check, field, axattr::Focused, true, seen);
            out.focusLanded = out.stopped.ok();
            if (out.stopped.stopped()) return out;
        }
        if (caret) {
            const SentMessage sent = guardedWrite(link, check, field, axattr::SelectedTextRange,
                                                  *caret, !focus || out.focusLanded ? field : seen);
            out.caretBack = sent.ok();
            if (sent.stopped()) out.stopped = sent;
        }
        return out;
    };
    const PutOutcome done = co_await appMessages(ctx, std::move(put));
    if (done.stopped.paused) {
        out.error = pausedAbortText(*done.stopped.paused);
        co_return out;
    }
    // An app that was no longer as the reads saw it: no key goes out, and his focus comes back
    // where this moved it.
    if (done.stopped.stop != ActStop::none) {
        const std::string name = app.localizedName.value_or("der App");
        core::helperLog("feld", name + (done.stopped.stop == ActStop::userActs
                                            ? ": dein Mensch hat vor dem Tippen selbst "
                                              "eingegriffen — nichts eingegeben"
                                            : ": Fokus hat sich vor dem Tippen bewegt — nichts "
                                              "eingegeben"));
        out.error = actStopText(done.stopped.stop, name);
        // Given back only where the focus still is on the field: also after a write the app
        // may have taken after the time-out.
        if (undo) co_await undo->giveBack(ctx);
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
