#pragma once

#include "core/script/AppleScriptPaths.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// Literal path chains in three flat lists: the parts' texts, the parts as offsets to them, and
// where each chain ends. A large script names tens of thousands of paths; this way they cost
// three lists, not a list and a string each. A part's text is a view into the script the chains
// were found in when it stands there as written (the script must outlive the chains), else it
// is kept in the chains' own string.
class ASChains {
public:
    // One part as stored: its text is text(part).
    struct Part {
        ASPathPart::Kind kind;
        bool inSource; // the text is in the script, else in the chains' own string
        std::uint32_t offset, length;
    };

    std::size_t size() const { return ends.size(); }
    bool empty() const { return ends.empty(); }
    // Chain k with its own copies of the texts.
    ASPathChain operator[](std::size_t k) const;
    // The parts of chain k, innermost first.
    std::span<const Part> parts(std::size_t k) const {
        const std::uint32_t from = k == 0 ? 0 : ends[k - 1];
        return std::span<const Part>(all.data() + from, ends[k] - from);
    }
    std::string_view text(const Part &part) const {
        return (part.inSource ? source : std::string_view(texts)).substr(part.offset, part.length);
    }

    // Appends a chain part by part: add each part, then end the chain.
    void addPart(ASPathPart::Kind kind, std::string_view text);
    void endChain() { ends.push_back(static_cast<std::uint32_t>(all.size())); }
    // The chains of `parts` (offsets into `script` or `texts`) that end where `ends` say, in
    // place of these.
    void assign(std::string_view script, std::string_view texts, std::span<const Part> parts,
                std::span<const std::uint32_t> ends);
    void push_back(const ASPathChain &chain);
    void clear();

    // Chains one by one, as ASPathChain values.
    class Iterator {
    public:
        using value_type = ASPathChain;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const ASChains *chains, std::size_t k) : chains(chains), k(k) {}
        ASPathChain operator*() const { return (*chains)[k]; }
        Iterator &operator++() {
            ++k;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++k;
            return before;
        }
        bool operator==(const Iterator &) const = default;

    private:
        const ASChains *chains = nullptr;
        std::size_t k = 0;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    bool operator==(const ASChains &other) const;
    friend bool operator==(const ASChains &a, const std::vector<ASPathChain> &b);

private:
    std::string_view source; // the script the chains were found in
    std::string texts;       // the texts that do not stand in it as written
    std::vector<Part> all;
    std::vector<std::uint32_t> ends; // one past the last part of each chain
};

// For test failures: the chains as pairs.
void PrintTo(const ASChains &chains, std::ostream *out);

// What an accepted script touches.
struct ASFindings {
    std::vector<std::string> targets; // app names as written, in source order
    // items opened or printed through the Finder, a terminal or no app
    ASChains opens;
    bool javascriptURL = false;
    // files written, also by an app that saves, exports, duplicates, moves or makes them
    ASChains writes;
    // files read, also by an app that opens or prints them or shows them by a file: URL
    ASChains reads;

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

// The static check. `background` is true when the agent works in the background. The
// findings' path texts are views into `script`: keep it alive while they are used.
ASVerdict check(std::string_view script, bool background);
// Findings of a temporary string would point into freed memory.
template <class S>
requires std::is_same_v<std::remove_cv_t<S>, std::string> ASVerdict check(S &&script,
                                                                          bool background)
= delete;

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
