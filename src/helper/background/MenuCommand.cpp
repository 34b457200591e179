/*
 * Runs a menu command as a chain of attempts that ends as soon as one has worked or may have
 * worked. pressMenuCommand tries the window button, then the item, both from the background. A
 * greyed item or another error code leads to pressMenuInFront inside Foreground::brief, which
 * presses again and falls back to the item's shortcut through postKey. Reads and presses of the
 * item run as jobs off the main thread and hand their results back by value. Since each co_await
 * leaves time for a pause or a change, the pause and the caller's verify are asked again between
 * the steps.
 */
#include "helper/background/MenuCommand.h"

#include "core/ApprovalRules.h"
#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
#include "helper/background/Frame.h"
#include "helper/background/WindowButton.h"
#include "helper/operate/KeyMap.h"
#include "helper/operate/Steps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Events.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <cmath>

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;
using platform::axerr::CannotComplete;
using platform::axerr::Success;

namespace {

// Seconds the app gets in front before the item's enabled state is read again.
constexpr double kFrontSettle = 0.120;
// Seconds between key down and key up, shared by both postKey overloads.
constexpr double kMenuKeyHold = 0.015;
// Shortens the title for messages and the log only; the press goes by the element, so a cut title
// cannot hit another item.
constexpr std::size_t kLabelLimit = 40;

// A missing or unreadable "AXEnabled" counts as enabled. On a segment worker.
bool greyed(const AppLink &link, platform::Element el) {
    // Without accessibility the answer is "not greyed", which leaves the decision to the press
    // that follows.
    if (!link.ax) return false;
    // Set before the read, so that an app that does not answer holds the worker only for this
    // long.
    link.ax->setMessagingTimeout(el, kPressTimeout);
    const auto v = link.ax->copyAttribute(el, axattr::Enabled);
    const bool *b = v.boolean();
    // The pointer is null when the value is no boolean; only an explicit false counts as greyed.
    return b && !*b;
}

// Not a coroutine: the job is handed over as it is made.
asio::awaitable<bool> greyedOffMain(Context &ctx, platform::Element item) {
    return appMessages(ctx, [item](const AppLink &link) { return greyed(link, item); });
}

// The press with the app in front: none when the item is greyed out there too.
struct FrontPress {
    // Holds the reason when a pause kept the press back; the code then stays empty as well.
    std::optional<std::string> paused;
    std::optional<int> code;
};

// Reads the enabled state and presses within one job, so no trip back to the main thread lies
// between the two.
asio::awaitable<FrontPress> pressUnlessGreyed(Context &ctx, platform::Element item) {
    return appMessages(ctx, [item](const AppLink &link) mutable {
        FrontPress out;
        if (greyed(link, item)) return out;
        const SentMessage sent = sendWith(link, item, kPressTimeout, nullptr);
        out.paused = sent.paused;
        if (!out.paused) out.code = sent.code;
        return out;
    });
}

// The item's keyboard shortcut: modifiers, key code and character, each when readable.
struct Shortcut {
    // Each value stands alone: an item may give a character but no key code, and the caller has to
    // cope with any of them missing.
    std::optional<int> modifiers, code;
    std::optional<std::string> character;
};

asio::awaitable<Shortcut> shortcutOf(Context &ctx, platform::Element item) {
    return appMessages(ctx, [item](const AppLink &link) mutable {
        Shortcut out;
        if (!link.ax) return out;
        link.ax->setMessagingTimeout(item, kPressTimeout);
        // The results are read by position, so the order of the names here must match v[0], v[1]
        // and v[2] below.
        if (auto read = link.ax->copyMultiple(item, {std::string(axattr::MenuItemCmdModifiers),
                                                     std::string(axattr::MenuItemCmdVirtualKey),
                                                     std::string(axattr::MenuItemCmdChar)})) {
            const auto &v = *read;
            // Converting NaN or an infinite double to int is undefined in C++, hence the finite
            // test first.
            if (const double *m = v[0].number(); m && std::isfinite(*m)) out.modifiers = int(*m);
            // postKey narrows the code to 16 bits. Without the upper bound 65536 would turn into 0
            // and press a different key.
            if (const double *k = v[1].number(); k && std::isfinite(*k) && *k >= 0 && *k < 65536)
                out.code = int(*k);
            if (const std::string *c = v[2].string()) out.character = *c;
        }
        return out;
    });
}

std::string slowText(const std::string &what) {
    return what + " vermutlich ausgeführt, die App antwortet nur langsam. Mit locate oder "
                  "screenshot prüfen, nicht wiederholen.";
}

} // namespace

// Bit 8 is inverted, it means "without ⌘". So 0 gives ⌘, 1 gives ⌘ and shift, 10 (8 + 2) gives
// option alone, and 8 gives no flags at all.
std::uint64_t menuShortcutFlags(std::optional<int> modifiers) {
    using core::KeyNames;
    if (!modifiers) return KeyNames::command;
    const int m = *modifiers;
    std::uint64_t flags = 0;
    if (!(m & 8)) flags |= KeyNames::command;
    if (m & 1) flags |= KeyNames::shift;
    if (m & 2) flags |= KeyNames::option;
    if (m & 4) flags |= KeyNames::control;
    return flags;
}

asio::awaitable<ToolResult> pressMenuCommand(Context &ctx, ActCheck check, platform::Element item,
                                             std::string title, platform::RunningApp app,
                                             std::optional<std::string> combo,
                                             std::optional<platform::Element> button,
                                             VerifyStep verify,
                                             presence::Foreground::SpaceAnswer space) {
    if (!ctx.desktop().ax)
        co_return ToolResult::error("Bedienungshilfen sind nicht verfügbar — nichts gedrückt.");
    const std::string label = core::shownText(title, kLabelLimit);
    const std::string name = app.localizedName.value_or("die App");
    const std::string what = combo ? "Taste " + *combo : "Menübefehl „" + label + "“";
    // Turns a press that was held back into its error text, the pause before any other stop. An
    // empty result means the code in sent is the one to judge.
    auto stopped = [&](const SentMessage &sent) -> std::optional<ToolResult> {
        if (sent.paused) return ToolResult::error(pausedAbortText(*sent.paused));
        if (sent.stop != ActStop::none)
            return ToolResult::error(actStopText(sent.stop, check.name));
        return std::nullopt;
    };
    auto done = [&](const std::string &suffix) {
        return ToolResult::text(combo ? "Gedrückt: " + *combo + " — " + suffix
                                      : "„" + label + "“ gedrückt — " + suffix);
    };
    // Runs verify once more, because a background attempt and the way to the front may lie between
    // the last check and this press. It captures copies of what it needs, only the context by
    // reference.
    presence::Foreground::Body inFront = [&ctx, verify, item, label,
                                          app]() -> asio::awaitable<ToolResult> {
        if (auto refused = co_await verify()) co_return ToolResult::error(*refused);
        co_return co_await pressMenuInFront(ctx, item, label, app);
    };

    // Tried before the item. Any code other than Success or CannotComplete falls through to the
    // item below, as the button then did not take the press.
    if (button) {
        if (auto refused = co_await verify()) co_return ToolResult::error(*refused);
        const SentMessage sent = co_await pressOffMain(ctx, check, *button);
        if (auto stop = stopped(sent)) co_return *stop;
        if (sent.code == Success)
            co_return done("Knopf „" + label + "“ im Fenster von " + name +
                           " statt des Menübefehls, im Hintergrund.");
        // The button may still be busy with the command: pressing the item too could run it twice.
        if (sent.code == CannotComplete) co_return done(slowText("Knopf „" + label + "“"));
    }

    // Asked before the background press, so a greyed item goes to the front without a useless
    // attempt. The pause is looked at after the await, before the app would be brought forward.
    const bool grey = co_await greyedOffMain(ctx, item);
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    if (grey) {
        core::helperLog("menü", "„" + label + "“ in " + name +
                                    " im Hintergrund ausgegraut — kurz nach vorn");
        co_return co_await presence::Foreground::brief(ctx, app, what, space, inFront);
    }

    // Needed even when the button branch has already verified: its press and the enabled read have
    // taken time since.
    if (auto refused = co_await verify()) co_return ToolResult::error(*refused);
    const SentMessage sent = co_await pressOffMain(ctx, check, item);
    if (auto stop = stopped(sent)) co_return *stop;
    if (sent.code == Success)
        co_return done("Menübefehl „" + label + "“ in " + name +
                       ", im Hintergrund ohne das Menü aufzuklappen.");
    // A timeout counts as probably done and is reported as text, not as an error; going on to the
    // front press could run the command twice.
    if (sent.code == CannotComplete) co_return done(slowText("Menübefehl „" + label + "“"));
    core::helperLog("menü", "„" + label + "“ in " + name + " im Hintergrund abgelehnt (" +
                                std::to_string(sent.code) + ") — kurz nach vorn");
    // Reached only when the app refused the item with another code; a pause set meanwhile must
    // still keep the app from coming forward.
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    co_return co_await presence::Foreground::brief(ctx, app, what, space, inFront);
}

asio::awaitable<ToolResult> pressMenuInFront(Context &ctx, platform::Element item,
                                             std::string label, platform::RunningApp app) {
    // A stop during the settling wait, even one lifted again, means nothing is pressed.
    const StopCheck stop(ctx.control());
    co_await ctx.scheduler().sleep(kFrontSettle);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    if (!ctx.desktop().ax)
        co_return ToolResult::error("Bedienungshilfen sind nicht verfügbar — nichts gedrückt.");
    // A greyed item comes back without a code, so it matches neither Success nor CannotComplete
    // and goes on to the shortcut, just like a refused press.
    const FrontPress pressed = co_await pressUnlessGreyed(ctx, item);
    if (pressed.paused) co_return ToolResult::error(pausedAbortText(*pressed.paused));
    if (pressed.code == Success) co_return ToolResult::text("„" + label + "“ gedrückt.");
    // Sending the shortcut after a press that may still be running could run it twice.
    if (pressed.code == CannotComplete) co_return ToolResult::text(slowText("„" + label + "“"));

    auto [modifiers, code, character] = co_await shortcutOf(ctx, item);
    // The same StopCheck as before the press, so it covers the whole time since this function
    // began.
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    // The character is used only when the item names no key code. It is lowercased for the lookup,
    // "S" is searched as "s", and a character the key map lacks leaves the code empty.
    if (!code && character && !character->empty()) {
        const auto &codes = KeyMap::current(ctx).codes;
        if (auto it = codes.find(core::lowercased(*character)); it != codes.end())
            code = it->second;
    }
    // menuShortcutFlags reads missing modifiers as ⌘, so it is asked only when the item gave at
    // least one value.
    const std::uint64_t flags = (modifiers || code || character) ? menuShortcutFlags(modifiers) : 0;
    // Zero flags block the post: with modifiers 8, for example, the bare key would reach the app
    // as ordinary typing. Such an item ends in the error below.
    if (code && flags != 0) {
        co_await postKey(ctx, core::KeyPress{*code, flags}, app.pid);
        co_return ToolResult::text("„" + label +
                                   "“ per Tastenkürzel ausgeführt — die App prüft den Befehl "
                                   "selbst; ob er gewirkt hat, zeigt locate oder screenshot.");
    }
    co_return ToolResult::error("„" + label + "“ ist in " + app.localizedName.value_or("der App") +
                                " gerade nicht verfügbar (ausgegraut) — nichts ausgeführt.");
}

asio::awaitable<void> postKey(Context &ctx, core::KeyPress key, std::int32_t pid) {
    auto *events = ctx.desktop().events;
    const auto *source = Events::source(ctx);
    // Builds a new event for each direction, so down and up carry the same flags and marker.
    auto send = [&](bool down) {
        if (!events || !source) return;
        auto e = platform::Event::key(source, static_cast<std::uint16_t>(key.code), down);
        e.flags = key.flags;
        e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
        events->postToPid(pid, e);
    };
    send(true);
    co_await ctx.scheduler().sleep(kMenuKeyHold);
    send(false);
}

asio::awaitable<SentMessage> postKey(Context &ctx, core::KeyPress key, ActCheck check) {
    const auto *source = Events::source(ctx);
    auto made = [&](bool down) {
        auto e = platform::Event::key(source, static_cast<std::uint16_t>(key.code), down);
        e.flags = key.flags;
        e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
        return e;
    };
    const AppLink link = AppLink::of(ctx);
    // Without a source no event can be made; the caller gets the outcome of the check alone.
    if (!source) co_return actCheck(link, check);
    SentMessage sent = postAct(link, check, {made(true)});
    // A stop here means the down was held back, so no up is owed.
    if (sent.stopped()) co_return sent;
    co_await ctx.scheduler().sleep(kMenuKeyHold);
    // The up follows its down whatever happens meanwhile.
    if (auto *events = link.services.events) events->postToPid(check.pid, made(false));
    co_return sent;
}

} // namespace tarn::helper
