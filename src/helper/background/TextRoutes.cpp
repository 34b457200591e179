#include "helper/background/TextRoutes.h"

#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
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

#include <memory>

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

std::size_t occurrences(const std::string &haystack, const std::string &needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Without accessibility a read fails like an unreadable attribute. On a segment worker.
platform::AttrValue readAttribute(const AppLink &link, const Element &el, std::string_view attr) {
    return link.ax ? link.ax->copyAttribute(el, attr) : platform::AttrValue::error(axerr::Failure);
}

std::optional<platform::Range> rangeOf(const AppLink &link, const Element &el) {
    const auto v = readAttribute(link, el, axattr::SelectedTextRange);
    if (auto *r = v.range()) return *r;
    return std::nullopt;
}

std::string valueOrEmpty(const AppLink &link, const Element &el) {
    auto v = readAttribute(link, el, axattr::Value);
    return v.string() ? *v.string() : std::string();
}

std::optional<Element> focusedOf(const AppLink &link, std::int32_t pid) {
    if (!link.ax) return std::nullopt;
    return link.reader().element(link.ax->application(pid), axattr::FocusedUIElement);
}

void post(Context &ctx, std::int32_t pid, platform::Event e) {
    auto *events = ctx.desktop().events;
    if (!events) return;
    e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    events->postToPid(pid, e);
}

// Where the app's focus is now, read on a segment worker.
struct KeysFocus {
    core::FieldState state = core::FieldState::unknown;
    std::optional<Element> focused;
};

asio::awaitable<KeysFocus> keysFocus(Context &ctx, std::int32_t pid) {
    auto read = [pid](const AppLink &link) {
        return KeysFocus{link.reader().focusState(pid), focusedOf(link, pid)};
    };
    co_return co_await appMessages(ctx, std::move(read));
}

// Why the next chunk of posted keys must not go out: the app's focus left the step's field or
// lies on a password field.
std::optional<std::string> keysLeftField(const platform::RunningApp &app, const Element &field,
                                         const KeysFocus &now) {
    const std::string name = nameInSentence(app);
    if (now.state == core::FieldState::secure)
        return "Der Fokus in " + name +
               " liegt jetzt auf einem Passwortfeld — Tarnd tippt dort "
               "nie; der Rest ist nicht getippt.";
    if (now.focused != std::optional<Element>(field))
        return "Der Fokus in " + name +
               " ist nicht mehr in dem Feld, in das Tarnd tippte (dein "
               "Mensch hat woanders hingeklickt?) — der Rest ist nicht "
               "getippt. Mit locate oder screenshot nachsehen.";
    return std::nullopt;
}

// What the value route reads of the field before it writes: `paste` when the field is for the
// paste (children, a value that is no string); the error code of an unanswered read.
struct ValueFacts {
    bool paste = false;
    int code = 0;
    std::string current;
    std::optional<platform::Range> range;
};

ValueFacts valueFacts(const AppLink &link, const Element &field) {
    ValueFacts out;
    // Rich text and web content keep their text in children a value write would flatten.
    if (!link.reader().children(field).empty()) {
        out.paste = true;
        return out;
    }
    const auto value = readAttribute(link, field, axattr::Value);
    out.code = value.errorCode();
    if (out.code != 0 && out.code != axerr::NoValue && out.code != axerr::AttributeUnsupported)
        return out;
    out.code = 0;
    // Only a string is rewritten: another value (a number, a list) would be lost, and a field
    // without a value only when it holds nothing.
    if (value.string()) {
        out.current = *value.string();
    } else {
        const auto count = readAttribute(link, field, axattr::NumberOfCharacters);
        if (!value.isError() || !count.number() || *count.number() != 0) {
            out.paste = true;
            return out;
        }
    }
    out.range = rangeOf(link, field);
    return out;
}

// What the paste checks right before ⌘V: the app's focus, the console refusal, and how often the
// field already holds the text.
struct PasteFacts {
    bool secure = false;
    std::optional<std::string> refusal;
    std::shared_ptr<const std::string> before;
    std::size_t seenBefore = 0;
};

PasteFacts pasteFacts(const AppLink &link, const platform::RunningApp &app, const Element &field,
                      const std::string &text, core::DevTools::Engine engine) {
    PasteFacts out;
    out.secure = link.reader().focusState(app.pid) == core::FieldState::secure;
    if (out.secure) return out;
    out.refusal = consoleRefusal(link.services, app, focusedOf(link, app.pid), std::nullopt,
                                 std::nullopt, engine);
    if (out.refusal) return out;
    // What the field held before: a field that held the text already proves nothing.
    out.before = std::make_shared<const std::string>(valueOrEmpty(link, field));
    out.seenBefore = occurrences(*out.before, text);
    return out;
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
                                               presence::Foreground::SpaceAnswer space,
                                               ActCheck check) {
    const std::string name = nameInSentence(app);
    auto read = [field](const AppLink &link) { return valueFacts(link, field); };
    const ValueFacts facts = co_await appMessages(ctx, std::move(read));
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    if (facts.paste)
        co_return co_await paste(ctx, std::move(text), field, std::move(app), std::move(space));
    if (facts.code != 0) co_return ToolResult::error(name + " antwortet nicht — nichts getippt.");

    std::u16string units = core::toUtf16(facts.current);
    auto location = static_cast<std::int64_t>(units.size());
    std::int64_t length = 0;
    if (const auto &range = facts.range;
        range && range->location >= 0 && range->length >= 0 &&
        range->location + range->length <= static_cast<std::int64_t>(units.size())) {
        location = range->location;
        length = range->length;
    }
    const std::u16string inserted = core::toUtf16(text);
    units.replace(static_cast<std::size_t>(location), static_cast<std::size_t>(length), inserted);
    const auto wanted = std::make_shared<const std::string>(core::toUtf8(units));

    const SentMessage sent =
        co_await writeOffMain(ctx, check, field, std::string(axattr::Value), *wanted);
    if (sent.paused) co_return ToolResult::error(pausedAbortText(*sent.paused));
    if (sent.stop != ActStop::none) co_return ToolResult::error(actStopText(sent.stop, name));
    if (!sent.ok()) {
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        co_return co_await paste(ctx, std::move(text), field, std::move(app), std::move(space));
    }
    co_await writeOffMain(
        ctx, check, field, std::string(axattr::SelectedTextRange),
        platform::Range{location + static_cast<std::int64_t>(inserted.size()), 0});

    auto landed = [field, wanted](const AppLink &link) {
        const auto now = readAttribute(link, field, axattr::Value);
        return now.string() && *now.string() == *wanted;
    };
    for (int i = 0; i < valueReads; ++i) {
        if (i > 0) co_await ctx.scheduler().sleep(valuePoll);
        if (co_await appMessages(ctx, landed))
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
        // The user's items back; a clipboard that refuses them is told, not hidden.
        auto giveBack = [&](std::string answer) {
            if (!ClipboardSwap::restore(ctx, *token)) answer += kItemsNotBack;
            return answer;
        };
        auto refuse = [&](std::string why) { return ToolResult::error(giveBack(std::move(why))); };
        // The app is in front for this: only the pause and the user's own input stop it.
        ActCheck front = ActCheck::now(ctx, app);
        front.behind = false;
        co_await writeOffMain(ctx, front, field, std::string(axattr::Focused), true);

        const auto &codes = KeyMap::current(ctx).codes;
        const auto v = codes.find("v");
        if (v == codes.end() || ctx.control().pauseReason())
            co_return refuse("Abgebrochen — nichts eingefügt.");
        auto check = [app, field, text, engine = devToolsEngine(ctx, app)](const AppLink &link) {
            return pasteFacts(link, app, field, text, engine);
        };
        const PasteFacts facts = co_await appMessages(ctx, std::move(check));
        if (ctx.control().pauseReason()) co_return refuse("Abgebrochen — nichts eingefügt.");
        if (facts.secure)
            co_return refuse("Der Fokus in " + name +
                             " liegt auf einem Passwortfeld — Tarnd fügt dort nie ein.");
        if (facts.refusal) co_return refuse(*facts.refusal);

        for (bool down : {true, false}) {
            auto e = platform::Event::key(Events::source(ctx),
                                          static_cast<std::uint16_t>(v->second), down);
            e.flags = platform::evflag::Command;
            post(ctx, app.pid, std::move(e));
        }

        auto landed = [field, text, facts](const AppLink &link) {
            const std::string now = valueOrEmpty(link, field);
            return now != *facts.before && occurrences(now, text) > facts.seenBefore;
        };
        for (int i = 0; i < pasteReads; ++i) {
            co_await ctx.scheduler().sleep(pastePoll);
            if (co_await appMessages(ctx, landed)) {
                // The app has read the clipboard: the user's items may go back.
                co_return ToolResult::text(
                    giveBack("Eingefügt: " + typedCount(text) + " Zeichen in " + name + "."));
            }
        }
        // The app may still read the clipboard: it gets an empty one, the user's items later.
        ClipboardSwap::restoreLater(ctx, *token, pasteRestoreDelay);
        co_return ToolResult::text("Eingefügt (nicht bestätigt): " + typedCount(text) +
                                   " Zeichen in " + name +
                                   " — bitte nachsehen, nicht wiederholen.");
    };
    co_return co_await presence::Foreground::brief(ctx, app, "Einfügen (⌘V)", std::move(space),
                                                   std::move(body));
}

namespace {

// The text set as the selected text, where the field takes that; none when it does not (the
// keys go then).
asio::awaitable<std::optional<ToolResult>> typeAtCaret(Context &ctx, const std::string &text,
                                                       const Element &field,
                                                       const platform::RunningApp &app,
                                                       const ActCheck &check) {
    const std::string name = nameInSentence(app);
    auto ask = [field](const AppLink &link) -> std::optional<double> {
        const auto before = readAttribute(link, field, axattr::NumberOfCharacters);
        if (!link.ax || !before.number()) return std::nullopt;
        const auto settable = link.ax->isSettable(field, axattr::SelectedText);
        if (!settable || !*settable) return std::nullopt;
        return *before.number();
    };
    const auto before = co_await appMessages(ctx, std::move(ask));
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    if (!before) co_return std::nullopt;
    struct AtCaret {
        std::optional<platform::Range> selected;
        SentMessage sent;
    };
    auto insert = [el = Element(field), text, check](const AppLink &link) mutable {
        AtCaret out;
        out.selected = rangeOf(link, el);
        const AttrWrite write{std::string(axattr::SelectedText), std::move(text)};
        out.sent = sendAct(link, check, el, kPressTimeout, &write);
        return out;
    };
    const AtCaret done = co_await appMessages(ctx, std::move(insert));
    if (done.sent.paused) co_return ToolResult::error(pausedAbortText(*done.sent.paused));
    if (done.sent.stop != ActStop::none)
        co_return ToolResult::error(actStopText(done.sent.stop, name));
    // An app that answers after the time-out may still take the text: keys after it could
    // type it twice, so only the read-back decides.
    if (!done.sent.ok() && done.sent.code != platform::axerr::CannotComplete) {
        core::helperLog("tippen", name + ": Einsetzen über Bedienungshilfen abgelehnt (" +
                                      std::to_string(done.sent.code) + ") — Tasten an den Prozess");
        co_return std::nullopt;
    }
    const double needed = *before - (done.selected ? done.selected->length : 0) +
                          static_cast<double>(core::toUtf16(text).size());
    auto landed = [field, needed](const AppLink &link) {
        const auto now = readAttribute(link, field, axattr::NumberOfCharacters);
        return now.number() && *now.number() >= needed;
    };
    // Unanswered, the text may still come; the user's own hand in the app since the step's
    // check keeps it out (the write's guard), and then the step ends at once.
    const bool unanswered = done.sent.code == platform::axerr::CannotComplete;
    for (int i = 0; i < TextRoutes::caretReads; ++i) {
        if (i > 0) co_await ctx.scheduler().sleep(TextRoutes::caretPoll);
        if (co_await appMessages(ctx, landed))
            co_return ToolResult::text(
                "Getippt: " + typedCount(text) + " Zeichen in " + name +
                " — im Hintergrund (Bedienungshilfen, an der Schreibmarke).");
        if (const auto now = actCheck(AppLink::of(ctx), check); unanswered && now.stopped())
            co_return ToolResult::error(now.paused ? pausedAbortText(*now.paused)
                                                   : actStopText(now.stop, name));
    }
    co_await ctx.scheduler().sleep(TextRoutes::caretPoll);
    core::helperLog("tippen", name + ": eingesetzt, aber nicht bestätigt");
    co_return ToolResult::text("Getippt: " + typedCount(text) + " Zeichen in " + name +
                               " — nicht bestätigt, bitte nachsehen (nicht wiederholen).");
}

// The text as keys posted to the app's process alone, a chunk at a time, each only while the
// app's focus is still in the field.
asio::awaitable<ToolResult> typeAsKeys(Context &ctx, const std::string &text, const Element &field,
                                       const platform::RunningApp &app, const ActCheck &check) {
    auto look = [app, engine = devToolsEngine(ctx, app)](
                    const AppLink &link) -> std::optional<std::string> {
        if (link.reader().focusState(app.pid) == core::FieldState::secure)
            return "Der Fokus in " + nameInSentence(app) +
                   " liegt auf einem Passwortfeld — Tarnd tippt dort nie.";
        return consoleRefusal(link.services, app, focusedOf(link, app.pid), std::nullopt,
                              WindowList::screenWindows(link.services), engine);
    };
    if (auto refused = co_await appMessages(ctx, std::move(look)))
        co_return ToolResult::error(*refused);

    const std::u16string units = core::toUtf16(text);
    // A pause also stops the keys when it was lifted again during a wait.
    const StopCheck stop(ctx.control());
    const std::size_t total = units.size();
    auto stopped = [&](std::size_t sent) -> std::optional<ToolResult> {
        if (auto reason = stop.reason())
            return ToolResult::error("Abgebrochen nach " + std::to_string(sent) + " von " +
                                     std::to_string(total) + " Zeichen — pausiert (" + *reason +
                                     ").");
        return std::nullopt;
    };
    for (std::size_t sent = 0; sent < total;) {
        if (auto r = stopped(sent)) co_return *r;
        // Posted keys go wherever the app's focus is now: the rest of the text must not follow
        // the user into another field, nor mix with his own keys.
        const KeysFocus now = co_await keysFocus(ctx, app.pid);
        if (auto r = stopped(sent)) co_return *r;
        auto endAt = [&](const std::string &why) {
            if (sent == 0) return ToolResult::error(why);
            return ToolResult::error("Nach " + std::to_string(sent) + " von " +
                                     std::to_string(total) + " Zeichen: " + why);
        };
        if (auto moved = keysLeftField(app, field, now)) co_return endAt(*moved);
        // A chunk never ends between the halves of a surrogate pair.
        const std::size_t end = core::utf16ChunkEnd(units, sent, TextRoutes::chunkUnits);
        const std::u16string chunk = units.substr(sent, end - sent);
        std::vector<platform::Event> keys;
        for (bool down : {true, false}) {
            auto e = platform::Event::key(Events::source(ctx), 0, down);
            e.unicode = chunk;
            e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
            keys.push_back(std::move(e));
        }
        const SentMessage posted = postAct(AppLink::of(ctx), check, keys);
        if (auto r = stopped(sent)) co_return *r;
        if (posted.stop != ActStop::none) {
            // Started keys end with what mixes with nothing; none sent yet: nothing typed.
            if (sent == 0) co_return ToolResult::error(actStopText(posted.stop, check.name));
            co_return endAt("Dein Mensch arbeitet gerade selbst in " + nameInSentence(app) +
                            " — Tarnd hat aufgehört, damit sich nichts vermischt; der Rest ist "
                            "nicht getippt.");
        }
        co_await ctx.scheduler().sleep(TextRoutes::chunkPause);
        sent = end;
    }
    co_return ToolResult::text("Getippt: " + typedCount(text) + " Zeichen in " +
                               nameInSentence(app) +
                               " — Tasten direkt an die App, im Hintergrund.");
}

} // namespace

asio::awaitable<ToolResult> TextRoutes::typeNative(Context &ctx, std::string text, Element field,
                                                   platform::RunningApp app, ActCheck check) {
    // First at the caret through accessibility, where the field takes it; then as keys.
    if (auto typed = co_await typeAtCaret(ctx, text, field, app, check))
        co_return std::move(*typed);
    co_return co_await typeAsKeys(ctx, text, field, app, check);
}

} // namespace tarn::helper
