#include "helper/operate/Typing.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/operate/KeyPosting.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <random>

namespace tarn::helper {

namespace {

constexpr std::size_t kChunkUnits = 16;
constexpr double kChunkPause = 0.008;
constexpr const char *kPasswordRefusal = "Das Feld ist ein Passwortfeld — Tarnd tippt dort nie.";

// The seed of the text hash in signatures: fixed for the life of the helper, so a confirmed
// card's text signs the same; never the text itself, which may be long or private.
struct TextHashSeed {
    std::uint64_t seed = [] {
        std::random_device random;
        return (std::uint64_t{random()} << 32) ^ random();
    }();
};

std::int64_t textHash(Context &ctx, const std::string &text) {
    // FNV-1a over the seed's bytes and the text.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&](std::uint8_t byte) {
        h ^= byte;
        h *= 0x100000001b3ULL;
    };
    const std::uint64_t seed = ctx.store<TextHashSeed>().seed;
    for (int i = 0; i < 8; ++i)
        mix(static_cast<std::uint8_t>(seed >> (8 * i)));
    for (unsigned char c : text)
        mix(c);
    return static_cast<std::int64_t>(h);
}

std::string abortedText(std::size_t typed, std::size_t total, const std::string &why) {
    return "Abgebrochen nach " + std::to_string(typed) + " von " + std::to_string(total) +
           " Zeichen — " + why;
}

} // namespace

namespace {
// Whether the app's focused element is a password field, asked on a segment worker.
boost::asio::awaitable<bool> secureFocusOffMain(Context &ctx, const platform::RunningApp &app) {
    return appMessages(ctx,
                       [app](const AppLink &link) { return focusedIsSecure(link.reader(), app); });
}

// The developer-tools refusal for the app's focused element, asked on a segment worker.
boost::asio::awaitable<std::optional<std::string>>
typingConsoleRefusal(Context &ctx, const platform::RunningApp &app, WindowListing listing) {
    const core::DevTools::Engine engine = devToolsEngine(ctx, app);
    return appMessages(ctx, [app, listing, engine](const AppLink &link) {
        return consoleRefusal(link.services, app, focused(link.reader(), app), std::nullopt,
                              std::nullopt, engine, &listing);
    });
}
} // namespace

boost::asio::awaitable<ToolResult> typeText(Tools &tools, const Args &args) {
    const auto text = argString(args, "text");
    if (!text || text->empty()) co_return ToolResult::error("text fehlt.");
    if (auto tooLong = core::InputRules::textTooLong(*text)) co_return ToolResult::error(*tooLong);
    const CallArgs call = CallArgs::of(args);
    const std::string &agent = call.agent;
    Context &ctx = tools.context();
    auto &control = ctx.control();
    const std::u16string units = core::toUtf16(*text);
    const std::size_t total = units.size();
    // From here a pause ends the typing at its next look, also one lifted meanwhile.
    const StopCheck stop(control);
    auto stopped = [&](std::size_t typed) -> std::optional<ToolResult> {
        if (auto reason = stop.reason())
            return ToolResult::error(abortedText(typed, total, "pausiert (" + *reason + ")."));
        return std::nullopt;
    };

    // Target and gate; the gate refuses a missing app.
    const auto app = targetApp(ctx, args);
    if (auto refused = co_await gateOffMain(ctx, app, call)) co_return *refused;
    if (auto paused = stopped(0)) co_return *paused;

    // Never a card for text meant for a password field.
    const bool secure = co_await secureFocusOffMain(ctx, *app);
    if (auto paused = stopped(0)) co_return *paused;
    if (secure) co_return ToolResult::error(kPasswordRefusal);

    // Terminal text always asks; a line break can send a message.
    const bool lineBreak = text->find_first_of("\r\n") != std::string::npos;
    const bool terminal = isTerminal(app);
    std::optional<std::string> effect;
    if (terminal)
        effect = std::string(core::Effect::modifyExternal);
    else if (lineBreak && core::InputRules::isMessaging(app->bundleId))
        effect = std::string(core::Effect::communicate);
    // The card must show everything that will be typed into a terminal.
    if (terminal && core::ApprovalRules::detailWouldBeCut(*text))
        co_return ToolResult::error(
            "Der Text ist zu lang für die Freigabe-Karte (höchstens " +
            std::to_string(core::ApprovalRules::detailLimit) +
            " Zeichen) — die Karte muss alles zeigen, was im Terminal getippt wird. Bitte in "
            "kürzeren Teilen schicken.");
    const std::string signature = core::ApprovalRules::signature(
        {"type", std::to_string(app->pid), std::to_string(textHash(ctx, *text))});
    const std::string title =
        terminal ? "Befehl in " + app->localizedName.value_or("Terminal") + " ausführen"
                 : "Text mit Zeilenumbruch in " + app->localizedName.value_or("") +
                       " tippen (kann abschicken)";
    if (auto card = approvalNeeded(tools, call, signature, title, effect, terminal, *text))
        co_return *card;

    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);

    const auto characters = core::graphemeCount(*text);
    // One listing of the windows serves every look at them until the app is brought forward.
    auto listing = WindowListing::take(ctx.desktop().windows);
    co_await showTyping(ctx, *app, call, static_cast<int>(characters), stop, listing);

    // The front only from a user who paused; a working user keeps theirs and the text goes to
    // the app's process.
    if (!stopped(0) && !isActiveApp(ctx, app->pid) && userIdle(ctx)) {
        co_await bringToFront(tools, app->pid, stop);
        listing = WindowListing::take(ctx.desktop().windows);
    }
    if (auto paused = stopped(0)) co_return *paused;
    if (!isActiveApp(ctx, app->pid) && userIdle(ctx))
        co_return ToolResult::error(nameInText(*app) + " kam nicht nach vorn — nichts getippt.");

    const auto refused = co_await typingConsoleRefusal(ctx, *app, listing);
    if (auto paused = stopped(0)) co_return *paused;
    if (refused) co_return ToolResult::error(*refused);

    // Checked once more after the last piece: a stop in its wait is answered, not booked.
    for (std::size_t typed = 0;;) {
        if (auto paused = stopped(typed)) co_return *paused;
        if (typed == total) break;
        // The focus may have moved since the last piece.
        const bool nowSecure = co_await secureFocusOffMain(ctx, *app);
        if (auto paused = stopped(typed)) co_return *paused;
        if (nowSecure)
            co_return ToolResult::error(
                abortedText(typed, total,
                            "der Fokus liegt jetzt in einem Passwortfeld; Tarnd tippt dort nie."));
        const std::size_t end = core::utf16ChunkEnd(units, typed, kChunkUnits);
        const std::u16string chunk = units.substr(typed, end - typed);
        for (bool down : {true, false}) {
            auto e = platform::Event::key(Events::source(ctx), 0, down);
            e.unicode = chunk;
            postToTarget(ctx, app->pid, std::move(e));
        }
        co_await tools.scheduler().sleep(kChunkPause);
        typed = end;
    }

    control.acted(agent, app);
    co_return ToolResult::text("Getippt: " + std::to_string(characters) + " Zeichen in " +
                               app->localizedName.value_or(""));
}

void registerTypeTool(Tools &tools) {
    tools.table().add({.name = "type",
                       .acting = true,
                       .helloPlace = 6,
                       .confirmable = true,
                       .targetsLastApp = true,
                       .foreground = typeText,
                       .background = {}});
}

} // namespace tarn::helper
