#include "core/ContentProbe.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarn::core {

bool ContentProbe::isEmptyRole(std::string_view role) {
    return std::find(emptyRoles.begin(), emptyRoles.end(), role) != emptyRoles.end();
}

bool ContentProbe::isWindowButtonSubrole(std::string_view subrole) {
    return std::find(windowButtonSubroles.begin(), windowButtonSubroles.end(), subrole) !=
           windowButtonSubroles.end();
}

namespace {
// Rules 2 and 3 of isContent: the window title repeated at depth 1 is chrome; otherwise any
// role that is not a bare container is content.
bool contentByRole(std::string_view role, const std::optional<std::string> &text,
                   const std::optional<std::string> &windowTitle, int depth) {
    if (depth == 1 && role == "AXStaticText" && text && windowTitle && *text == *windowTitle)
        return false;
    return !ContentProbe::isEmptyRole(role);
}
} // namespace

bool ContentProbe::isContent(std::string_view role, const std::optional<std::string> &subrole,
                             const std::optional<std::string> &text,
                             const std::optional<std::string> &windowTitle, int depth) {
    if (subrole && isWindowButtonSubrole(*subrole)) return false;
    return contentByRole(role, text, windowTitle, depth);
}

ContentState ContentProbe::state(const std::optional<std::vector<AXNode>> &windows,
                                 bool truncated) {
    if (!windows) return ContentState::unresponsive;
    if (windows->empty()) return ContentState::noWindow;
    // Depth-first in child order with an explicit stack: snapshots come from other apps and
    // their depth is not ours to trust.
    std::vector<std::pair<const AXNode *, int>> stack;
    for (const AXNode &window : *windows) {
        for (auto it = window.children.rbegin(); it != window.children.rend(); ++it)
            stack.emplace_back(&*it, 1);
        while (!stack.empty()) {
            auto [node, depth] = stack.back();
            stack.pop_back();
            // A title-bar button's subtree is never searched.
            if (node->subrole && isWindowButtonSubrole(*node->subrole)) continue;
            if (contentByRole(node->role, node->text, window.text, depth))
                return ContentState::content;
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.emplace_back(&*it, depth + 1);
        }
    }
    return truncated ? ContentState::content : ContentState::empty;
}

bool ContentProbe::shouldRetry(ContentState state, double elapsed) {
    // The last snapshot falls at about `wait`; the millisecond absorbs rounding of the sleeps.
    return state == ContentState::empty && elapsed + poll <= wait + 0.001;
}

bool ContentProbe::resetEnhanced(bool setOK, ContentState after) {
    return setOK && after != ContentState::content;
}

bool ContentProbe::unsupported(std::optional<std::int32_t> manual,
                               std::optional<std::int32_t> enhanced, ContentState after) {
    if (after != ContentState::empty) return false;
    auto refused = [](std::optional<std::int32_t> code) {
        return code && std::find(std::begin(unsupportedCodes), std::end(unsupportedCodes), *code) !=
                           std::end(unsupportedCodes);
    };
    return refused(manual) || refused(enhanced);
}

namespace {

// UTF-8 with every ill-formed sequence replaced by U+FFFD (maximal subparts, as usual).
std::string decodeLossy(const std::uint8_t *p, std::size_t n) {
    std::string out;
    out.reserve(n);
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(n);
    while (i < len) {
        if (p[i] < 0x80) {
            out.push_back(static_cast<char>(p[i++]));
            continue;
        }
        UChar32 c;
        U8_NEXT_OR_FFFD(p, i, len, c);
        char buf[4];
        std::int32_t k = 0;
        UBool bad = false;
        U8_APPEND(reinterpret_cast<std::uint8_t *>(buf), k, 4, c, bad);
        (void)bad; // c is a valid scalar or U+FFFD, so it always fits
        out.append(buf, static_cast<std::size_t>(k));
    }
    return out;
}

} // namespace

std::optional<ProcArgs::Parsed> ProcArgs::parse(std::span<const std::uint8_t> block) {
    const std::uint8_t *p = block.data();
    const std::size_t n = block.size();
    if (n < 5) return std::nullopt;
    const std::uint32_t raw =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    const auto argc = static_cast<std::int32_t>(raw);
    if (argc < 0 || argc > maxArgc) return std::nullopt;

    // One zero-terminated string starting at `pos`; absent when the block ends first.
    auto readString = [p, n](std::size_t &pos) -> std::optional<std::string> {
        const std::uint8_t *start = p + pos;
        const void *zero = std::memchr(start, 0, n - pos);
        if (!zero) return std::nullopt;
        auto len = static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - start);
        pos += len + 1;
        return decodeLossy(start, len);
    };

    std::size_t pos = 4;
    auto path = readString(pos);
    if (!path) return std::nullopt;
    while (pos < n && p[pos] == 0)
        ++pos; // padding after the path

    Parsed out;
    out.path = std::move(*path);
    // Every string takes at least one byte, so the bytes left bound the list.
    out.argv.reserve(std::min<std::size_t>(static_cast<std::size_t>(argc), n - pos));
    for (std::int32_t i = 0; i < argc; ++i) {
        if (pos >= n) return std::nullopt;
        auto arg = readString(pos);
        if (!arg) return std::nullopt;
        out.argv.push_back(std::move(*arg));
    }
    return out;
}

bool ProcArgs::hasSwitch(const std::vector<std::string> &argv) {
    const std::string withValue = std::string(FORCE_ACCESSIBILITY_SWITCH) + "=";
    return std::any_of(argv.begin(), argv.end(), [&](const std::string &a) {
        return a == FORCE_ACCESSIBILITY_SWITCH || a.starts_with(withValue);
    });
}

} // namespace tarn::core
