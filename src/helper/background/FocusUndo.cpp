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

// A write made within the step's time-out, unless paused right before it; whether it was made
// and took.
bool writeNow(const AppLink &link, Element el, std::string_view attr,
              const platform::AttrValue &value) {
    const AttrWrite write{std::string(attr), value};
    return sendWith(link, el, kPressTimeout, &write).ok();
}

} // namespace

asio::awaitable<void> FocusUndo::finish(Context &ctx) const {
    co_await ctx.scheduler().sleep(delay);
    auto read = [pid = pid](const AppLink &link) { return focusedIn(link, pid); };
    const std::optional<Element> focused = co_await appMessages(ctx, std::move(read));
    if (isFrontApp(ctx, pid) || focused != std::optional<Element>(field)) {
        core::helperLog("feld", "Fokus in der App hat sich seit dem Schritt bewegt — bleibt so");
        co_return;
    }
    // Once the agent's work is stopped nothing is written to the app, the user's focus neither.
    auto giveBack = [element = element, range = range](const AppLink &link) {
        if (link.pauseReason()) return false;
        writeNow(link, element, axattr::Focused, true);
        if (range) writeNow(link, element, axattr::SelectedTextRange, *range);
        return true;
    };
    if (co_await appMessages(ctx, std::move(giveBack)))
        core::helperLog("feld", "Fokus deines Menschen in der App zurückgelegt");
    else
        core::helperLog("feld", "Pausiert — der Fokus in der App bleibt, wie er ist");
}

asio::awaitable<RestoredField> restoreField(Context &ctx, Sessions::Run &run, std::int32_t pid,
                                            Element field, platform::RunningApp app) {
    RestoredField out;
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
    if (!hasFocus && now.focused) out.undo = FocusUndo{*now.focused, now.focusedRange, pid, field};
    std::optional<platform::Range> caret;
    if (moved) caret = platform::Range{mark->location, mark->length};
    auto put = [field, focus = !hasFocus, caret](const AppLink &link) {
        if (focus) writeNow(link, field, axattr::Focused, true);
        return caret && writeNow(link, field, axattr::SelectedTextRange, *caret);
    };
    const bool caretBack = co_await appMessages(ctx, std::move(put));
    if (auto reason = ctx.control().pauseReason()) {
        out.error = pausedAbortText(*reason);
        co_return out;
    }
    if (caretBack)
        core::helperLog("feld", "Schreibmarke des Agenten wiederhergestellt (" +
                                    std::to_string(mark->location) + "+" +
                                    std::to_string(mark->length) + ")");
    co_return out;
}

} // namespace tarn::helper
