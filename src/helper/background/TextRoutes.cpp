#include "helper/background/TextRoutes.h"

#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/background/Frame.h"
#include "helper/operate/KeyMap.h"
#include "helper/operate/Steps.h"
#include "helper/presence/ClipboardSwap.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Texts.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;
namespace axerr = platform::axerr;
using presence::ClipboardSwap;

namespace {

std::string nameInSentence(const platform::RunningApp &app) {
    return app.localizedName.value_or("die App");
}

std::string typedCount(const std::string &text) {
    return std::to_string(core::graphemeCount(text));
}

// Without accessibility the read fails like an unreadable attribute.
platform::AttrValue readAttribute(Context &ctx, const Element &el, std::string_view attr) {
    auto *ax = ctx.desktop().ax;
    return ax ? ax->copyAttribute(el, attr) : platform::AttrValue::error(axerr::Failure);
}

std::string valueOrEmpty(Context &ctx, const Element &el) {
    auto v = readAttribute(ctx, el, axattr::Value);
    return v.string() ? *v.string() : std::string();
}

std::size_t occurrences(const std::string &haystack, const std::string &needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

std::optional<Element> focusedOf(Context &ctx, std::int32_t pid) {
    auto *ax = ctx.desktop().ax;
    if (!ax) return std::nullopt;
    return AX::element(ax->application(pid), axattr::FocusedUIElement);
}

void post(Context &ctx, std::int32_t pid, platform::Event e) {
    auto *events = ctx.desktop().events;
    if (!events) return;
    e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    events->postToPid(pid, e);
}

// Why the next chunk of posted keys must not go out: the app's focus left the step's field or
// lies on a password field, or the user typed or clicked into the app he has in front.
std::optional<std::string> keysLeftField(Context &ctx, const platform::RunningApp &app,
                                         const Element &field, double began) {
    const std::string name = nameInSentence(app);
    if (AX::focusState(app.pid) == core::FieldState::secure)
        return "Der Fokus in " + name + " liegt jetzt auf einem Passwortfeld — Tarnd tippt dort "
                                        "nie; der Rest ist nicht getippt.";
    if (focusedOf(ctx, app.pid) != std::optional<Element>(field))
        return "Der Fokus in " + name + " ist nicht mehr in dem Feld, in das Tarnd tippte (dein "
                                        "Mensch hat woanders hingeklickt?) — der Rest ist nicht "
                                        "getippt. Mit locate oder screenshot nachsehen.";
    if (isFrontApp(ctx, app.pid) && ctx.control().lastUserAction > began)
        return "Dein Mensch arbeitet gerade selbst in " + name + " — Tarnd hat aufgehört, damit "
                                                                "sich nichts vermischt; der Rest "
                                                                "ist nicht getippt.";
    return std::nullopt;
}

constexpr const char *kItemsNotBack =
    " Die Zwischenablage nahm die Einträge deines Menschen nicht zurück — sie ist jetzt leer.";

std::string lendingRefusal(ClipboardSwap::Refusal why) {
    switch (why) {
    case ClipboardSwap::Refusal::tooLarge:
        return "Die Zwischenablage deines Menschen ist zu groß zum Sichern (über 32 MiB) — "
               "nichts eingefügt.";
    case ClipboardSwap::Refusal::refused:
        return "Die Zwischenablage nimmt gerade nichts an — nichts eingefügt; was dein Mensch "
               "dort hat, ist unverändert.";
    case ClipboardSwap::Refusal::lost:
        break;
    }
    return "Die Zwischenablage nahm den Text nicht an — nichts eingefügt. Sie ist jetzt leer: was "
           "dein Mensch dort hatte, ließ sich nicht zurücklegen.";
}

} // namespace

asio::awaitable<ToolResult> TextRoutes::typeAX(Context &ctx, std::string text, Element field,
                                               platform::RunningApp app,
                                               presence::Foreground::SpaceAnswer space) {
    const std::string name = nameInSentence(app);
    // Rich text and web content keep their text in children a value write would flatten.
    if (!children(field).empty())
        co_return co_await paste(ctx, std::move(text), field, std::move(app), std::move(space));

    const auto value = readAttribute(ctx, field, axattr::Value);
    const int code = value.errorCode();
    if (code != 0 && code != axerr::NoValue && code != axerr::AttributeUnsupported)
        co_return ToolResult::error(name + " antwortet nicht — nichts getippt.");
    // Only a string is rewritten: another value (a number, a list) would be lost, and a field
    // without a value only when it holds nothing.
    std::string current;
    if (value.string()) {
        current = *value.string();
    } else {
        const auto count = readAttribute(ctx, field, axattr::NumberOfCharacters);
        if (!value.isError() || !count.number() || *count.number() != 0)
            co_return co_await paste(ctx, std::move(text), field, std::move(app), std::move(space));
    }

    std::u16string units = core::toUtf16(current);
    auto location = static_cast<std::int64_t>(units.size());
    std::int64_t length = 0;
    if (auto range = selectedRange(ctx, field);
        range && range->location >= 0 && range->length >= 0 &&
        range->location + range->length <= static_cast<std::int64_t>(units.size())) {
        location = range->location;
        length = range->length;
    }
    const std::u16string inserted = core::toUtf16(text);
    units.replace(static_cast<std::size_t>(location), static_cast<std::size_t>(length), inserted);
    const std::string wanted = core::toUtf8(units);

    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    if (writeAttribute(ctx, field, axattr::Value, wanted) != axerr::Success)
        co_return co_await paste(ctx, std::move(text), field, std::move(app), std::move(space));
    writeAttribute(ctx, field, axattr::SelectedTextRange,
                   platform::Range{location + static_cast<std::int64_t>(inserted.size()), 0});

    for (int i = 0; i < valueReads; ++i) {
        if (i > 0) co_await ctx.scheduler().sleep(valuePoll);
        const auto now = readAttribute(ctx, field, axattr::Value);
        if (now.string() && *now.string() == wanted)
            co_return ToolResult::text("Getippt: " + typedCount(text) + " Zeichen in " + name +
                                       " — im Hintergrund (Bedienungshilfen).");
    }
    co_await ctx.scheduler().sleep(valuePoll);
    co_return ToolResult::text("Getippt: " + typedCount(text) + " Zeichen in " + name +
                               " — nicht bestätigt, bitte nachsehen (nicht wiederholen).");
}

asio::awaitable<ToolResult> TextRoutes::paste(Context &ctx, std::string text, Element field,
                                              platform::RunningApp app,
                                              presence::Foreground::SpaceAnswer space) {
    if (isTerminal(app)) co_return ToolResult::error("Ins Terminal fügt Tarnd nie ein.");
    const std::string name = nameInSentence(app);
    // An earlier paste that was not confirmed may still read the clipboard: this text must not
    // reach that app, so the clipboard is lent again only after the earlier one's time is up.
    if (auto until = ClipboardSwap::readableUntil(ctx)) {
        const StopCheck stop(ctx.control());
        co_await ctx.scheduler().sleep(*until - ctx.scheduler().now() + pasteSettle);
        if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    }
    auto body = [&ctx, text, field, app, name]() -> asio::awaitable<ToolResult> {
        auto token = ClipboardSwap::put(ctx, text);
        if (!token) co_return ToolResult::error(lendingRefusal(token.error()));
        writeAttribute(ctx, field, axattr::Focused, true);
        // The user's items back; a clipboard that refuses them is told, not hidden.
        auto giveBack = [&](std::string answer) {
            if (!ClipboardSwap::restore(ctx, *token)) answer += kItemsNotBack;
            return answer;
        };
        auto refuse = [&](std::string why) { return ToolResult::error(giveBack(std::move(why))); };

        const auto &codes = KeyMap::current().codes;
        const auto v = codes.find("v");
        if (v == codes.end() || ctx.control().pauseReason())
            co_return refuse("Abgebrochen — nichts eingefügt.");
        if (AX::focusState(app.pid) == core::FieldState::secure)
            co_return refuse("Der Fokus in " + name +
                             " liegt auf einem Passwortfeld — Tarnd fügt dort nie ein.");
        if (auto refused = consoleRefusal(app, focusedOf(ctx, app.pid), std::nullopt, std::nullopt,
                                          std::nullopt))
            co_return refuse(*refused);

        // What the field held before: a field that held the text already proves nothing.
        const std::string before = valueOrEmpty(ctx, field);
        const std::size_t seenBefore = occurrences(before, text);
        for (bool down : {true, false}) {
            auto e =
                platform::Event::key(Events::source(), static_cast<std::uint16_t>(v->second), down);
            e.flags = platform::evflag::Command;
            post(ctx, app.pid, std::move(e));
        }

        for (int i = 0; i < pasteReads; ++i) {
            co_await ctx.scheduler().sleep(pastePoll);
            const std::string now = valueOrEmpty(ctx, field);
            if (now != before && occurrences(now, text) > seenBefore) {
                // The app has read the clipboard: the user's items may go back.
                co_return ToolResult::text(giveBack("Eingefügt: " + typedCount(text) +
                                                    " Zeichen in " + name + "."));
            }
        }
        // The app may still read the clipboard: it gets an empty one, the user's items later.
        ClipboardSwap::restoreLater(ctx, *token, pasteRestoreDelay);
        co_return ToolResult::text("Eingefügt (nicht bestätigt): " + typedCount(text) +
                                   " Zeichen in " + name +
                                   " — bitte nachsehen, nicht wiederholen.");
    };
    co_return co_await presence::Foreground::brief(app, "Einfügen (⌘V)", std::move(space),
                                                   std::move(body));
}

asio::awaitable<ToolResult> TextRoutes::typeNative(Context &ctx, std::string text, Element field,
                                                   platform::RunningApp app) {
    const std::string name = nameInSentence(app);
    auto *ax = ctx.desktop().ax;
    const std::u16string units = core::toUtf16(text);

    // First at the caret through accessibility, where the field takes it.
    const auto before = readAttribute(ctx, field, axattr::NumberOfCharacters);
    bool atCaret = false;
    if (ax && before.number()) {
        const auto settable = ax->isSettable(field, axattr::SelectedText);
        atCaret = settable && *settable;
    }
    if (atCaret) {
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        const auto selected = selectedRange(ctx, field);
        const int code = writeAttribute(ctx, field, axattr::SelectedText, text);
        if (code == axerr::Success) {
            const double needed = *before.number() - (selected ? selected->length : 0) +
                                  static_cast<double>(units.size());
            for (int i = 0; i < caretReads; ++i) {
                if (i > 0) co_await ctx.scheduler().sleep(caretPoll);
                const auto now = readAttribute(ctx, field, axattr::NumberOfCharacters);
                if (now.number() && *now.number() >= needed)
                    co_return ToolResult::text(
                        "Getippt: " + typedCount(text) + " Zeichen in " + name +
                        " — im Hintergrund (Bedienungshilfen, an der Schreibmarke).");
            }
            co_await ctx.scheduler().sleep(caretPoll);
            core::helperLog("tippen", name + ": eingesetzt, aber nicht bestätigt");
            co_return ToolResult::text("Getippt: " + typedCount(text) + " Zeichen in " + name +
                                       " — nicht bestätigt, bitte nachsehen (nicht wiederholen).");
        }
        core::helperLog("tippen", name + ": Einsetzen über Bedienungshilfen abgelehnt (" +
                                      std::to_string(code) + ") — Tasten an den Prozess");
    }

    // Then as keys carrying the text, posted to the app's process alone.
    if (AX::focusState(app.pid) == core::FieldState::secure)
        co_return ToolResult::error("Der Fokus in " + name +
                                    " liegt auf einem Passwortfeld — Tarnd tippt dort nie.");
    if (auto refused = consoleRefusal(app, focusedOf(ctx, app.pid), std::nullopt,
                                      WindowList::screenWindows(), std::nullopt))
        co_return ToolResult::error(*refused);

    // A pause also stops the keys when it was lifted again during a wait.
    const StopCheck stop(ctx.control());
    const double began = ctx.scheduler().now();
    const std::size_t total = units.size();
    for (std::size_t sent = 0; sent < total;) {
        if (auto reason = stop.reason())
            co_return ToolResult::error("Abgebrochen nach " + std::to_string(sent) + " von " +
                                        std::to_string(total) + " Zeichen — pausiert (" + *reason +
                                        ").");
        // Posted keys go wherever the app's focus is now: the rest of the text must not follow
        // the user into another field, nor mix with his own keys.
        if (auto moved = keysLeftField(ctx, app, field, began)) {
            if (sent == 0) co_return ToolResult::error(*moved);
            co_return ToolResult::error("Nach " + std::to_string(sent) + " von " +
                                        std::to_string(total) + " Zeichen: " + *moved);
        }
        // A chunk never ends between the halves of a surrogate pair.
        const std::size_t end = core::utf16ChunkEnd(units, sent, chunkUnits);
        const std::u16string chunk = units.substr(sent, end - sent);
        for (bool down : {true, false}) {
            auto e = platform::Event::key(Events::source(), 0, down);
            e.unicode = chunk;
            post(ctx, app.pid, std::move(e));
        }
        co_await ctx.scheduler().sleep(chunkPause);
        sent = end;
    }
    co_return ToolResult::text("Getippt: " + typedCount(text) + " Zeichen in " + name +
                               " — Tasten direkt an die App, im Hintergrund.");
}

} // namespace tarn::helper
