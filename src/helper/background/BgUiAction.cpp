/*
 * Works out which element a background ui_action call means, from a locate id, a field to select
 * text in, or a title, and passes it on. Both entry coroutines take the same road: find the app,
 * let the gate refuse, then ask inputPath whether the step runs visibly. A visible step goes to
 * the ordinary uiAction or click, anything else to performElement, which decides and acts.
 * Failures come back as ToolResult errors, and the pause is asked again after each appMessages
 * read made here.
 */
#include "helper/background/BgUiAction.h"

#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
#include "helper/background/ElementAction.h"
#include "helper/background/Frame.h"
#include "helper/operate/Click.h"
#include "helper/operate/Gate.h"
#include "helper/operate/UiAction.h"
#include "helper/reading/Locate.h"
#include "helper/reading/Lookups.h"
#include "helper/spine/Apps.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/visible/InputPath.h"

#include <deque>

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;

namespace {

// Caps the elements visited, not those queued: the walk ends after index 599 even if the queue has
// grown far longer.
constexpr int kTextAreaBudget = 600;

const char *const kNoField = "Kein Textfeld zum Auswählen gefunden — locate {app, role: "
                             "\"TextArea\"} und ui_action mit id und select.";

std::optional<std::string> stringValue(const Args &args) {
    return argString(args, "value");
}

// The first text area of the app's focused (else main) window, breadth first, within 600
// elements; none once paused. On a segment worker.
std::optional<Element> firstTextArea(const AppLink &link, std::int32_t pid) {
    if (!link.ax) return std::nullopt;
    const auto window = link.reader().appWindow(pid);
    if (!window) return std::nullopt;
    // Nothing is popped: the index walks forward while children are appended behind it, which
    // gives the breadth-first order.
    std::vector<Element> queue{*window};
    for (std::size_t i = 0; i < queue.size() && i < kTextAreaBudget; ++i) {
        // The empty answer looks the same as "no text area", so the caller asks for the pause
        // itself before it reports a missing field.
        if (link.pauseReason()) return std::nullopt;
        // A copy, not a reference: push_back below may reallocate the vector while the element is
        // still in use.
        const Element el = queue[i];
        auto role = link.ax->copyAttribute(el, axattr::Role);
        if (role.string() && *role.string() == "AXTextArea") return el;
        auto kids = link.ax->copyAttribute(el, axattr::Children);
        if (auto *list = kids.elements())
            for (const auto &c : *list) queue.push_back(c);
    }
    return std::nullopt;
}

// An id-located element handed to the ordinary tools, which know nothing of ids.
asio::awaitable<ToolResult> visibleElement(Tools &tools, const Located &hit,
                                           const platform::RunningApp &app, Args args,
                                           const std::optional<std::string> &value) {
    const std::string name = app.localizedName.value_or("");
    args["app"] = name;
    args.erase("id");
    const bool select = args.contains("select");
    // A titled element goes to uiAction by title and role, an untitled one without a value to a
    // click at its centre. An untitled element with a value, and any call carrying select, end in
    // the error below.
    if (!hit.title.empty() && !select) {
        args["title"] = hit.title;
        args["role"] = hit.role;
        if (value) args["value"] = *value;
        co_return co_await uiAction(tools, args);
    }
    if (!value && !select) {
        auto read = [el = hit.el](const AppLink &link) {
            return link.ax ? frame(*link.ax, el) : std::nullopt;
        };
        const auto f = co_await appMessages(tools.context(), std::move(read));
        if (auto reason = tools.context().control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        if (f && f->width > 0 && f->height > 0) {
            // The centre of the frame: x 100 and width 40 give 120. A frame without area never
            // gets here, as it offers no point to click.
            args["x"] = f->x + f->width / 2;
            args["y"] = f->y + f->height / 2;
            co_return co_await click(tools, args);
        }
    }
    co_return ToolResult::error("In " + (name.empty() ? std::string("dieser App") : name) +
                                " bedient Tarnd nur sichtbar wie bisher — nimm ui_action mit "
                                "title oder click mit x/y.");
}

} // namespace

// Here the app comes from the pid stored with the id, so an "app" in args plays no part. Args are
// taken by value because the visible road rewrites them.
asio::awaitable<ToolResult> bgElement(Tools &tools, std::string id, Args args,
                                      std::optional<std::string> value) {
    auto hit = located(tools.context(), id);
    if (!hit) co_return ToolResult::error("Die id " + id + " gilt nicht mehr (60 s) — locate noch einmal.");
    auto *ws = tools.context().desktop().workspace;
    auto app = ws ? ws->application(hit->pid) : std::nullopt;
    if (!app || app->terminated)
        co_return ToolResult::error("Die App zu " + id + " läuft nicht mehr.");
    CallArgs call = CallArgs::of(args);
    if (auto refused = co_await gateOffMain(tools.context(), *app, call))
        co_return *refused;
    // The role serves only as a sign of life: an element that no longer yields one counts as gone.
    auto read = [el = hit->el](const AppLink &link) { return link.reader().string(el, axattr::Role); };
    const auto role = co_await appMessages(tools.context(), std::move(read));
    // Asked before the role is judged, so that a stopped call answers with the pause and not with
    // a vanished element.
    if (auto reason = tools.context().control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    if (!role || role->empty())
        co_return ToolResult::error("Das Element zu " + id +
                                    " gibt es nicht mehr (Fenster geändert) — locate noch einmal.");
    if (inputPath(tools.context(), *app, call, false) == core::InputPath::visible)
        co_return co_await visibleElement(tools, *hit, *app, std::move(args), value);
    co_return co_await performElement(tools, hit->el, *app, std::move(args), std::move(call),
                                      std::move(value), hit->title);
}

// An id wins over everything else; an empty one counts as absent. Without a title, select takes
// the field remembered for the app, else its first text area; otherwise a title is required. Args
// is a reference held across suspensions, so the caller must keep it alive until the coroutine
// ends.
asio::awaitable<ToolResult> bgUiAction(Tools &tools, const Args &args) {
    if (auto id = argString(args, "id"); id && !id->empty())
        co_return co_await bgElement(tools, *id, args, stringValue(args));

    const auto appArg = argString(args, "app");
    const auto app = appArg ? findApp(tools.context(), *appArg) : std::nullopt;
    if (!app) co_return ToolResult::error(notRunningText(args));
    const CallArgs call = CallArgs::of(args);
    if (auto refused = co_await gateOffMain(tools.context(), *app, call))
        co_return *refused;
    if (inputPath(tools.context(), *app, call, false) == core::InputPath::visible)
        co_return co_await uiAction(tools, args);

    Context &ctx = tools.context();
    const std::string title = argString(args, "title").value_or("");
    if (title.empty() && argString(args, "select")) {
        co_await enableTreeOffMain(ctx, *app);
        auto run = ctx.sessions().run(call.runKey());
        // performElement remembers a field it focused, wrote to or selected in, and forgets it
        // before a press. So after a value was set in a field, {app, select} selects there without
        // a search. The element is passed by value, so later changes to the map don't touch it.
        if (auto it = run->fields.find(app->pid); it != run->fields.end())
            co_return co_await performElement(tools, it->second, *app, args, call, std::nullopt, "");
        // Must precede the search: without accessibility firstTextArea finds nothing, which would
        // read as a missing field.
        if (!ctx.desktop().ax) co_return ToolResult::error(kAccessibilityRefusal);
        auto search = [pid = app->pid](const AppLink &link) { return firstTextArea(link, pid); };
        const auto area = co_await appMessages(ctx, std::move(search));
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        if (!area) co_return ToolResult::error(kNoField);
        co_return co_await performElement(tools, *area, *app, args, call, std::nullopt, "");
    }

    const std::string search = core::lowercased(title);
    if (search.empty()) co_return ToolResult::error("title fehlt (oder id aus locate).");
    std::optional<std::string> role;
    // Accepts both spellings: "TextArea" becomes "AXTextArea", "AXButton" stays as it is.
    if (auto r = argString(args, "role")) role = r->starts_with("AX") ? *r : "AX" + *r;
    co_await enableTreeOffMain(ctx, *app);
    auto found = co_await findByTitle(ctx, *app, search, role);
    if (!found)
        co_return ToolResult::error("Kein Element mit genau dem Titel „" + title + "“ in " +
                                    app->localizedName.value_or(*appArg) +
                                    " — locate findet auch Teile des Titels.");
    // The title goes along in its original case; it names the element on the card and in the
    // fingerprint when the element has no label of its own.
    co_return co_await performElement(tools, *found, *app, args, call, stringValue(args), title);
}

void registerBackgroundUiAction(Tools &tools) {
    // The foreground handler is copied from the existing entry, so ui_action must be registered
    // before this runs; otherwise the route gets an empty foreground handler.
    const auto *entry = tools.table().find("ui_action");
    Tools::Route route{entry ? entry->foreground : ToolEntry::Handler{}, bgUiAction};
    tools.setRoute("ui_action", std::move(route));
}

} // namespace tarn::helper
