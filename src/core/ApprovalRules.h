#pragma once

#include "core/Geometry.h"
#include "core/IcuRegex.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::core {

// The effect words of a step that reaches beyond the app it operates.
struct Effect {
    static constexpr std::string_view communicate = "communicate";
    static constexpr std::string_view deletion = "delete";
    static constexpr std::string_view money = "money";
    static constexpr std::string_view modifyExternal = "modify-external";
};

// The card kinds that only a main application listing them in "_cards" is shown.
struct CardKind {
    static constexpr std::string_view relaunch = "relaunch";
    static constexpr std::string_view space = "space";
    static constexpr std::string_view visible = "visible";
};

// How much the user lets an agent do without asking ("_autonomy"). Anything but "autopilot"
// is careful.
enum class Autonomy { careful, autopilot };

// One line of the danger-word table: a case-insensitive pattern of whole words and its effect.
struct DangerEntry {
    IcuRegex pattern;
    std::string_view effect;
};
using DangerTable = std::array<DangerEntry, 4>;

namespace detail {
const DangerTable &dangerTable();
} // namespace detail

// The danger-word table in its order, compiled on first use.
class LazyDangerTable {
public:
    const DangerTable &operator*() const { return detail::dangerTable(); }
    const DangerTable *operator->() const { return &detail::dangerTable(); }
    DangerTable::const_iterator begin() const { return detail::dangerTable().begin(); }
    DangerTable::const_iterator end() const { return detail::dangerTable().end(); }
};
inline constexpr LazyDangerTable DANGER{};

// The pure rules of approval cards: which steps ask, what the card map holds, how steps sign.
struct ApprovalRules {
    // A pending card confirms nothing once this old.
    static constexpr double pendingSeconds = 600.0;
    static constexpr std::size_t detailLimit = 4000;
    static constexpr std::string_view textPrefix = "Braucht eine Freigabe: ";

    // The effect of a title: the first table pattern found anywhere in it (text compared in its
    // composed form, so a decomposed "ö" from a file name still reads as one letter).
    static std::optional<std::string_view> effectOf(std::string_view title);
    static Autonomy autonomy(const std::optional<std::string> &value);
    // Whether a step with this effect waits for the user: every terminal step and every effect
    // but "communicate" always; "communicate" only when the agent is not on autopilot.
    static bool needsCard(std::string_view effect, bool terminal, Autonomy autonomy);
    // "1" when the card grants something once (terminal steps, titles that allow or approve).
    static std::string once(std::string_view title, bool terminal);
    static std::string onceOfKind(std::string_view kind);
    // The detail as the card shows it: line feeds as blanks, cut to 4000 characters.
    static std::string detail(std::string_view text);
    // Whether the card would not show all of this text.
    static bool detailWouldBeCut(std::string_view text);
    // Whether a Finder title holds the text "öffnen|open" itself, in any case: an open command
    // that may start a program. A plain text search, so neither word alone counts.
    static bool namesFinderOpen(std::string_view title);

    // Fields joined by "|".
    static std::string signature(std::initializer_list<std::string_view> fields);
    // "X,Y", each cut toward zero.
    static std::string pointField(Point p);
    // A UUID version 4 in upper-case text, made from 16 random bytes.
    static std::string nonce(std::array<std::uint8_t, 16> random);
};

// A text as shown to the agent: line feeds become blanks; over `limit` user-perceived
// characters it keeps limit − 1 of them and "…".
std::string shownText(std::string_view text, std::size_t limit);

} // namespace tarn::core
