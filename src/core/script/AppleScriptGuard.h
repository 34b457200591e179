#pragma once

#include "core/script/AppleScriptPaths.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tarn::core {

// Why the guard refuses a script.
enum class ASReject {
    char_,
    unclosed,
    rawcode,
    target,
    literal,
    url,
    open,
    write,
    read,
    shell,
    loadScript,
    systemAttribute,
    asobjc,
    admin,
    openLocation,
    osascript,
    foreground,
};

namespace ASRejects {
inline constexpr std::array<ASReject, 17> allCases{
    ASReject::char_,     ASReject::unclosed, ASReject::rawcode,      ASReject::target,
    ASReject::literal,   ASReject::url,      ASReject::open,         ASReject::write,
    ASReject::read,      ASReject::shell,    ASReject::loadScript,   ASReject::systemAttribute,
    ASReject::asobjc,    ASReject::admin,    ASReject::openLocation, ASReject::osascript,
    ASReject::foreground};
} // namespace ASRejects

// The code ("char", "load-script", …) and the German text of a refusal.
std::string_view code(ASReject reject);
std::string_view text(ASReject reject);
std::optional<ASReject> asReject(std::string_view code);

// What an accepted script touches.
struct ASFindings {
    std::vector<std::string> targets; // app names as written, in source order
    // items opened or printed through the Finder, a terminal or no app
    std::vector<ASPathChain> opens;
    bool javascriptURL = false;
    // files written, also by an app that saves, exports, duplicates, moves or makes them
    std::vector<ASPathChain> writes;
    // files read, also by an app that opens or prints them or shows them by a file: URL
    std::vector<ASPathChain> reads;

    bool operator==(const ASFindings &) const = default;
};

// reject(ASReject) or ok(ASFindings).
struct ASVerdict {
    std::variant<ASReject, ASFindings> value;

    static ASVerdict reject(ASReject r) { return {r}; }
    static ASVerdict ok(ASFindings f) { return {std::move(f)}; }

    bool isOk() const { return std::holds_alternative<ASFindings>(value); }
    std::optional<ASReject> rejected() const {
        if (auto *r = std::get_if<ASReject>(&value)) return *r;
        return std::nullopt;
    }
    const ASFindings *findings() const { return std::get_if<ASFindings>(&value); }

    bool operator==(const ASVerdict &) const = default;
};

namespace AppleScriptGuard {

// Words that make "application"/"app" a class name instead of a target.
const std::unordered_set<std::string_view> &appClassWords();
// Commands that bring an app to the front.
const std::unordered_set<std::string_view> &foregroundWords();

// The static check. `background` is true when the agent works in the background.
ASVerdict check(std::string_view script, bool background);

// Nothing when the script has no comments or continuations; otherwise the refusal followed by
// the cleaned script, so what the user sees and what runs are the same text.
std::optional<std::string> sentProblem(std::string_view script);

// The script without comments and line continuations.
std::string normalize(std::string_view script);

// Direction marks, zero-width and other invisible scalars (not the zero-width joiner).
bool isInvisible(std::uint32_t scalar);

bool isJavaScriptURL(std::string_view text);

} // namespace AppleScriptGuard

} // namespace tarn::core
