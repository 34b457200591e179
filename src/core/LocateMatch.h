#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Text and role matching behind locate: an agent's search text against element titles, values
// and descriptions, ignoring case, diacritics, ellipses and runs of whitespace.
struct LocateMatch {
    enum class Scope { windows, menus, both };

    // Case- and diacritic-folded, "…" and "..." removed, whitespace runs collapsed to one blank,
    // trimmed.
    static std::string normalize(std::string_view text);
    // The same into `out`, reusing its storage (a walk normalises every element's texts).
    static void normalize(std::string_view text, std::string &out);
    // 3 equal, 2 prefix, 1 substring; the best over all texts; absent when nothing matches.
    static std::optional<int> score(std::string_view query, const std::vector<std::string> &texts);
    // The same with a query already normalised (a search normalises it once for all elements).
    static std::optional<int> scoreNormalized(std::string_view normalizedQuery,
                                              const std::vector<std::string> &texts);
    // The same over views, normalising each text once into `scratch`.
    static std::optional<int> scoreNormalized(std::string_view normalizedQuery,
                                              std::span<const std::string_view> texts,
                                              std::string &scratch);
    // One normalised text against a normalised query; 0 when it does not match.
    static int scoreOne(std::string_view normalizedQuery, std::string_view normalizedText);
    static bool roleMatches(const std::optional<std::string> &wanted, std::string_view role,
                            const std::optional<std::string> &subrole);
    static Scope scope(const std::optional<std::string> &role);
};

} // namespace tarn::core
