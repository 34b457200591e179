#include "helper/operate/Typing.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/UnicodeText.h"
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

boost::asio::awaitable<ToolResult> typeText(Tools &tools, const Args &args) {
    const auto text = argString(args, "text");
    if (!text || text->empty()) co_return ToolResult::error("text fehlt.");
    if (auto tooLong = core::InputRules::textTooLong(*text)) co_return ToolResult::error(*tooLong);
    const std::string agent = argString(args, "_agent").value_or("Agent");

    // Target and gate; the gate refuses a missing app.
    const auto app = targetApp(tools.context(), args);
    if (auto refused = gate(tools.context(), app, args)) co_return *refused;

    // Never a card for text meant for a password field.
    if (focusedIsSecure(AXWith::of(tools.context()), *app))
        co_return ToolResult::error(kPasswordRefusal);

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
        {"type", std::to_string(app->pid), std::to_string(textHash(tools.context(), *text))});
    const std::string title =
        terminal ? "Befehl in " + app->localizedName.value_or("Terminal") + " ausführen"
                 : "Text mit Zeilenumbruch in " + app->localizedName.value_or("") +
                       " tippen (kann abschicken)";
    if (auto card = approvalNeeded(tools, args, signature, title, effect, terminal, *text))
        co_return *card;

    auto &control = tools.context().control();
    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    // From here a pause ends the typing before the next piece, also one lifted meanwhile.
    const StopCheck stop(control);

    const auto characters = core::graphemeCount(*text);
    // One listing of the windows serves every look at them until the app is brought forward.
    auto listing = WindowListing::take(tools.context().desktop().windows);
    showTyping(tools.context(), *app, args, static_cast<int>(characters), &listing);

    const std::u16string units = core::toUtf16(*text);
    const std::size_t total = units.size();
    // The front only from a user who paused; a working user keeps theirs and the text goes to
    // the app's process.
    if (!isActiveApp(tools.context(), app->pid) && userIdle(tools.context())) {
        co_await bringToFront(tools, app->pid, stop);
        listing = WindowListing::take(tools.context().desktop().windows);
    }
    if (auto reason = stop.reason())
        co_return ToolResult::error(abortedText(0, total, "pausiert (" + *reason + ")."));
    if (!isActiveApp(tools.context(), app->pid) && userIdle(tools.context()))
        co_return ToolResult::error(nameInText(*app) + " kam nicht nach vorn — nichts getippt.");

    if (auto refused = consoleRefusal(
            tools.context().desktop(), *app, focused(AXWith::of(tools.context()), *app),
            std::nullopt, std::nullopt, devToolsEngine(tools.context(), *app), &listing))
        co_return ToolResult::error(*refused);

    // Checked once more after the last piece: a stop in its wait is answered, not booked.
    for (std::size_t typed = 0;;) {
        if (auto reason = stop.reason())
            co_return ToolResult::error(abortedText(typed, total, "pausiert (" + *reason + ")."));
        if (typed == total) break;
        // The focus may have moved since the last piece.
        if (focusedIsSecure(AXWith::of(tools.context()), *app))
            co_return ToolResult::error(
                abortedText(typed, total,
                            "der Fokus liegt jetzt in einem Passwortfeld; Tarnd tippt dort nie."));
        const std::size_t end = core::utf16ChunkEnd(units, typed, kChunkUnits);
        const std::u16string chunk = units.substr(typed, end - typed);
        for (bool down : {true, false}) {
            auto e = platform::Event::key(Events::source(), 0, down);
            e.unicode = chunk;
            postToTarget(tools.context(), app->pid, std::move(e));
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
