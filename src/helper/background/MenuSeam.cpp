/*
 * Gives the seam its fallback functions: the button search finds nothing, and the menu press tries
 * the item once from the background without ever bringing the app forward. menuSeam hands out a
 * reference to the object in the context's store, so a function assigned through it is the one
 * later callers reach.
 */
#include "helper/background/MenuSeam.h"

#include "core/ApprovalRules.h"

namespace tarn::helper {

namespace {

// Line breaks become spaces before the cut, so a title such as "Save\nAs" stays on one line inside
// the messages.
std::string label40(std::string title) {
    for (auto &c : title)
        if (c == '\n') c = ' ';
    return core::shownText(title, 40);
}

} // namespace

MenuSeam::MenuSeam() {
    windowButton = [](Context &, std::int32_t, std::string, std::optional<std::string>)
        -> boost::asio::awaitable<std::optional<FoundButton>> { co_return std::nullopt; };
    // The item pressed in the background only; a greyed or refused item is not run.
    pressMenuCommand = [](Context &ctx, platform::Element item, std::string title,
                          platform::RunningApp app, std::optional<std::string>,
                          std::optional<platform::Element>, VerifyStep verify,
                          presence::Foreground::SpaceAnswer)
        -> boost::asio::awaitable<ToolResult> {
        const std::string label = label40(title);
        const std::string name = app.localizedName.value_or("die App");
        auto *ax = ctx.desktop().ax;
        if (!ax) co_return ToolResult::error("„" + label + "“ lässt sich nicht drücken.");
        // Only an explicit false counts as greyed; a missing or unreadable attribute lets the
        // press go ahead.
        if (ax->copyAttribute(item, platform::axattr::Enabled) == platform::AttrValue(false))
            co_return ToolResult::error("„" + label + "“ ist in " + name +
                                        " gerade nicht verfügbar (ausgegraut) — nichts "
                                        "ausgeführt.");
        // Stands after the enabled read, so nothing but setting the timeout lies between the check
        // and the press.
        if (auto abort = co_await verify()) co_return ToolResult::error(*abort);
        // The press runs right here and not on a worker, so this quarter second bounds how long an
        // unresponsive app can hold the calling thread.
        ax->setMessagingTimeout(item, 0.25);
        const int code = ax->performAction(item, platform::axaction::Press);
        // A timeout leaves open whether the command ran. It is answered as text with a request to
        // look, since an error would invite a second press.
        if (code == platform::axerr::CannotComplete)
            co_return ToolResult::text("„" + label + "“ gedrückt — Menübefehl „" + label +
                                       "“ vermutlich ausgeführt, die App antwortet nur langsam. "
                                       "Mit locate oder screenshot prüfen, nicht wiederholen.");
        if (code != platform::axerr::Success)
            co_return ToolResult::error("„" + label + "“ lässt sich nicht drücken.");
        co_return ToolResult::text("„" + label + "“ gedrückt — Menübefehl „" + label + "“ in " +
                                   name + ", im Hintergrund ohne das Menü aufzuklappen.");
    };
}

MenuSeam &menuSeam(Context &ctx) {
    return ctx.store<MenuSeam>();
}

} // namespace tarn::helper
