#include "helper/background/FocusUndo.h"

#include "core/Execution.h"
#include "core/Log.h"
#include "helper/background/Frame.h"

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;

asio::awaitable<void> FocusUndo::finish(Context &ctx) const {
    co_await ctx.scheduler().sleep(delay);
    auto *ax = ctx.desktop().ax;
    const std::optional<Element> focused =
        ax ? AX::element(ax->application(pid), axattr::FocusedUIElement) : std::nullopt;
    if (isFrontApp(ctx, pid) || focused != std::optional<Element>(field)) {
        core::helperLog("feld", "Fokus in der App hat sich seit dem Schritt bewegt — bleibt so");
        co_return;
    }
    writeAttribute(ctx, element, axattr::Focused, true);
    if (range) writeAttribute(ctx, element, axattr::SelectedTextRange, *range);
    core::helperLog("feld", "Fokus deines Menschen in der App zurückgelegt");
}

RestoredField restoreField(Context &ctx, Sessions::Run &run, std::int32_t pid, const Element &field,
                           const platform::RunningApp &app) {
    RestoredField out;
    const auto markIt = run.marks.find(pid);
    const std::optional<core::FieldMark> mark =
        markIt == run.marks.end() ? std::nullopt : std::optional(markIt->second);

    // An unreadable value does not fail the check; other text does.
    if (mark)
        if (auto value = AX::string(field, axattr::Value); value && !mark->matches(*value)) {
            run.fields.erase(pid);
            run.marks.erase(pid);
            core::helperLog("feld", "Feld zeigt etwas anderes als beim Merken — nicht getippt");
            out.error = "Das Feld zeigt inzwischen etwas anderes (andere Notiz oder anderes "
                        "Dokument?) — erst wieder mit locate/click hinein.";
            return out;
        }

    auto *ax = ctx.desktop().ax;
    const std::optional<Element> focused =
        ax ? AX::element(ax->application(pid), axattr::FocusedUIElement) : std::nullopt;
    const bool hasFocus = focused && *focused == field;
    const auto range = selectedRange(ctx, field);
    const bool moved =
        mark && (!range || range->location != mark->location || range->length != mark->length);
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
        return out;
    }
    if (!active && !hasFocus) {
        if (focused) out.undo = FocusUndo{*focused, selectedRange(ctx, *focused), pid, field};
        writeAttribute(ctx, field, axattr::Focused, true);
    }
    if (!active && moved &&
        writeAttribute(ctx, field, axattr::SelectedTextRange,
                       platform::Range{mark->location, mark->length}) == platform::axerr::Success)
        core::helperLog("feld", "Schreibmarke des Agenten wiederhergestellt (" +
                                    std::to_string(mark->location) + "+" +
                                    std::to_string(mark->length) + ")");
    return out;
}

} // namespace tarn::helper
