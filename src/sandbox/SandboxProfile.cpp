/*
 * Matches a sandbox profile text byte for byte against one fixed layout and collects the paths it
 * names. A cursor holds the unread rest, and each successful match takes its text off the front.
 * The sections have to come in the order they are read here. Any mismatch yields nothing at all,
 * so a caller never sees a half-filled profile.
 */
#include "sandbox/SandboxProfile.h"

#include "core/UnicodeText.h"

namespace tarn::sandbox {

namespace {

// The adjacent literals join without a separator, so one changed byte here rejects the whole
// profile. These rules leave no trace in the result.
constexpr std::string_view kFixedRules =
    "(version 1)(allow default)"
    R"((deny network-outbound (remote ip "localhost:*")))"
    "(deny network-outbound (remote unix-socket))"
    R"((deny network-bind (local ip "localhost:*")))"
    R"((deny network-inbound (local ip "localhost:*")))"
    R"((allow network-outbound (remote unix-socket (path-literal "/private/var/run/mDNSResponder"))))"
    R"((deny mach-lookup (global-name "com.apple.windowserver.active") (global-name "com.apple.windowserver") (global-name "com.apple.tccd") (global-name "com.apple.tccd.system") (global-name "com.apple.replayd")))"
    "(deny appleevent-send)(deny lsopen)(deny job-creation)(deny file-write*)";

// Views the caller's text without owning it. A failed path or list may already have consumed
// input, so callers give up instead of trying another form.
struct Cursor {
    std::string_view rest;

    bool eat(std::string_view lit) {
        if (!rest.starts_with(lit)) return false;
        rest.remove_prefix(lit.size());
        return true;
    }
    bool peek(std::string_view lit) const { return rest.starts_with(lit); }

    // A double-quoted text without escapes: an absolute path.
    std::optional<std::string> path() {
        if (!eat("\"")) return std::nullopt;
        auto end = rest.find('"');
        if (end == std::string_view::npos) return std::nullopt;
        std::string p(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) return std::nullopt;
        // Refuses "." and ".." as whole components: "/a/../b" fails at the second slash, while
        // "/a/.ssh" and "/a/..b" pass.
        for (std::size_t i = 0; i + 1 < p.size(); ++i)
            if (p[i] == '/' && p[i + 1] == '.' &&
                (i + 2 == p.size() || p[i + 2] == '/' ||
                 (p[i + 2] == '.' && (i + 3 == p.size() || p[i + 3] == '/'))))
                return std::nullopt;
        return p;
    }

    // "(<head>(<kind> "p") (<kind> "p") …)" with at least one clause.
    bool clauseList(std::string_view head, std::string_view kind, std::vector<std::string> &out) {
        if (!eat(head)) return false;
        for (bool first = true;; first = false) {
            if (!first && eat(")")) return true;
            if (!first && !eat(" ")) return false;
            if (!eat("(") || !eat(kind) || !eat(" ")) return false;
            auto p = path();
            if (!p || !eat(")")) return false;
            out.push_back(*p);
        }
    }
};

} // namespace

std::optional<Profile> parseProfile(std::string_view text) {
    Cursor c{text};
    if (!c.eat(kFixedRules)) return std::nullopt;
    Profile prof;
    if (!c.clauseList("(allow file-write* ", "subpath", prof.writable)) return std::nullopt;
    if (!c.clauseList("(deny process-exec ", "literal", prof.deniedPrograms)) return std::nullopt;

    // One or more: (deny file-write* (subpath "<home>/Library") (regex #"^<home escaped>/\."))
    while (c.eat("(deny file-write* (subpath ")) {
        auto lib = c.path();
        // "/Library" has 8 characters; that path alone would leave an empty home.
        if (!lib || !lib->ends_with("/Library") || lib->size() <= 8) return std::nullopt;
        std::string home = lib->substr(0, lib->size() - 8);
        // Rebuilt from the home just read, so both halves of the rule must name the same one.
        std::string expect = ") (regex #\"^" + core::regexEscaped(home) + "/\\.\"))";
        if (!c.eat(expect)) return std::nullopt;
        prof.homes.push_back(home);
    }
    if (prof.homes.empty()) return std::nullopt;

    while (c.eat("(deny file-read* (subpath ")) {
        auto p = c.path();
        if (!p || !c.eat("))")) return std::nullopt;
        prof.secret.push_back(*p);
    }
    // The loop above stops here by itself, because its prefix has "(" where this one has
    // "file-write*".
    while (c.eat("(deny file-read* file-write* (subpath ")) {
        auto p = c.path();
        if (!p || !c.eat("))")) return std::nullopt;
        prof.data.push_back(*p);
    }
    // Even a trailing newline counts as an unknown rule.
    if (!c.rest.empty()) return std::nullopt;
    return prof;
}

} // namespace tarn::sandbox
