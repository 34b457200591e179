#include "helper/spine/Apps.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"
#include "helper/spine/AX.h"
#include "helper/spine/BundleInfo.h"
#include "helper/spine/Context.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <string_view>

namespace tarn::helper {

namespace {
// The bundle's file name without its extension, inside the path itself.
std::optional<std::string_view> fileStemIn(std::string_view path) {
    if (path.empty()) return std::nullopt;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = file.rfind('.');
    if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    if (file.empty()) return std::nullopt;
    return file;
}

// Whether `text` lower-cased is `wanted`; ASCII text, as most names are, is compared in place,
// in one pass that stops at the first difference. An ASCII character lowers to one of its own
// whatever follows it, so a difference in an ASCII beginning settles it; the first other byte
// sends the whole text through the full lower-casing.
bool lowersTo(std::string_view text, std::string_view wanted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) return core::lowercased(text) == wanted;
        if (i == wanted.size()) return false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i]) return false;
    }
    return text.size() == wanted.size();
}

std::optional<std::string_view> fileStemIn(const std::optional<std::string> &bundlePath) {
    return bundlePath ? fileStemIn(std::string_view(*bundlePath)) : std::nullopt;
}

// One of appNames(app) is `wanted`, without making them.
bool namedExactly(const platform::AppNames &app, std::string_view wanted) {
    if (!app.localizedName.empty() && lowersTo(app.localizedName, wanted)) return true;
    if (auto stem = fileStemIn(app.bundlePath); stem && lowersTo(*stem, wanted)) return true;
    return !app.bundleId.empty() && lowersTo(app.bundleId, wanted);
}
} // namespace

std::optional<std::string> bundleFileStem(const std::optional<std::string> &bundlePath) {
    if (auto stem = fileStemIn(bundlePath)) return std::string(*stem);
    return std::nullopt;
}

std::vector<std::string> appNames(const platform::RunningApp &app) {
    std::vector<std::string> names;
    if (app.localizedName) names.push_back(core::lowercased(*app.localizedName));
    if (auto stem = fileStemIn(app.bundlePath)) names.push_back(core::lowercased(*stem));
    if (app.bundleId) names.push_back(core::lowercased(*app.bundleId));
    return names;
}

std::optional<platform::RunningApp> findApp(Context &ctx, const std::string &name) {
    auto *ws = ctx.desktop().workspace;
    // Every name contains the empty one: without this an empty name would pick an arbitrary app.
    if (!ws || name.empty()) return std::nullopt;
    const std::string wanted = core::lowercased(name);
    // Looked up where the workspace keeps its apps: a copy of every running app per step is most
    // of a look-up among many apps. An exact name anywhere wins over a part of one.
    auto regular = [](const platform::AppNames &app) {
        return app.policy == platform::ActivationPolicy::Regular;
    };
    if (auto app = ws->findApplication([&](const platform::AppNames &app) {
            return regular(app) && namedExactly(app, wanted);
        }))
        return app;
    return ws->findApplication([&](const platform::AppNames &app) {
        return regular(app) && !app.localizedName.empty() &&
               core::lowercased(app.localizedName).find(wanted) != std::string::npos;
    });
}

namespace {
// The ASCII entries of a constant set, in a table probed by a hash made while the asked text is
// read once (lower-cased for names): most app names and bundle identifiers are ASCII and not
// blocked, and are told apart without a copy or a second pass.
class AsciiTable {
public:
    static constexpr std::size_t longest = 64;

    AsciiTable(const core::StringSet &set, bool caseless) : caseless_(caseless) {
        for (const std::string &entry : set) {
            if (entry.size() > longest || !core::isAscii(entry)) continue;
            std::size_t slot = hashOf(entry);
            while (!table_[slot].empty())
                slot = (slot + 1) & (slots - 1);
            table_[slot] = entry; // the sets live as long as the program
            if (!entry.empty()) outlines_.set(outline(entry));
        }
    }

    // Whether `text` (lower-cased for a caseless table) is an entry; none when it is longer
    // than any entry here or not ASCII, which the caller then looks up itself.
    std::optional<bool> contains(std::string_view text) const {
        if (text.size() > longest || !core::isAscii(text)) return std::nullopt;
        // Most names share no entry's length, first and last letter: told apart without a hash.
        if (!text.empty() && !outlines_.test(outline(text))) return false;
        std::uint32_t h = fnvOffset;
        for (const char c : text)
            h = (h ^ static_cast<unsigned char>(caseless_ ? lower(c) : c)) * fnvPrime;
        for (std::size_t slot = h & (slots - 1); !table_[slot].empty();
             slot = (slot + 1) & (slots - 1))
            if (caseless_ ? lowersTo(text, table_[slot]) : text == table_[slot]) return true;
        return false;
    }

private:
    static constexpr std::size_t slots = 256; // a power of two, well over twice the entries
    static constexpr std::size_t outlineBits = 4096;
    static constexpr std::uint32_t fnvOffset = 2166136261u, fnvPrime = 16777619u;
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    static std::size_t hashOf(std::string_view entry) {
        std::uint32_t h = fnvOffset;
        for (const char c : entry)
            h = (h ^ static_cast<unsigned char>(c)) * fnvPrime;
        return h & (slots - 1);
    }
    // A non-empty text's length with its first and last letter, folded into outlineBits.
    std::size_t outline(std::string_view text) const {
        const auto letter = [this](char c) {
            return static_cast<unsigned char>(caseless_ ? lower(c) : c);
        };
        return ((text.size() * 131 + letter(text.front())) * 131 + letter(text.back())) &
               (outlineBits - 1);
    }
    bool caseless_;
    std::array<std::string_view, slots> table_{};
    std::bitset<outlineBits> outlines_;
};

// Whether `name` lower-cased is a blocked name (the names are lower case).
bool blockedName(std::string_view name) {
    static const AsciiTable ascii(core::BLOCKED_NAMES, true);
    if (auto found = ascii.contains(name)) return *found;
    return core::BLOCKED_NAMES.contains(core::lowercased(name));
}

bool blockedBundle(std::string_view bundleId) {
    static const AsciiTable ascii(core::BLOCKED_BUNDLES, false);
    if (auto found = ascii.contains(bundleId)) return *found;
    return core::BLOCKED_BUNDLES.contains(bundleId);
}
} // namespace

bool isBlocked(Context &ctx, const platform::RunningApp &app) {
    auto *p = ctx.desktop().processes;
    return isBlocked(app, p ? std::optional<std::int32_t>(p->parentPid()) : std::nullopt);
}

bool isBlocked(const platform::RunningApp &app, std::optional<std::int32_t> parentPid) {
    if (parentPid && app.pid == *parentPid) return true;
    if (blockedBundle(app.bundleId ? std::string_view(*app.bundleId) : "")) return true;
    // The names appNames() gives, without making them.
    if (app.localizedName && blockedName(*app.localizedName)) return true;
    if (auto stem = fileStemIn(app.bundlePath); stem && blockedName(*stem)) return true;
    return app.bundleId && blockedName(*app.bundleId);
}

bool isBlocked(Context &ctx, const platform::RunningApp &app,
               const std::vector<std::string> &names) {
    if (auto *p = ctx.desktop().processes; p && app.pid == p->parentPid()) return true;
    if (core::BLOCKED_BUNDLES.contains(app.bundleId ? std::string_view(*app.bundleId) : ""))
        return true;
    return std::any_of(names.begin(), names.end(),
                       [](const std::string &n) { return core::BLOCKED_NAMES.contains(n); });
}

bool isExplicitOnly(Context &ctx, const std::optional<std::string> &bundleId,
                    const std::optional<std::string> &bundlePath,
                    const std::vector<std::string> &names) {
    std::vector<std::string> frameworks, executables;
    if (bundlePath) {
        frameworks = BundleInfo::of(ctx, *bundlePath).frameworks;
        executables = BundleInfo::executables(ctx, *bundlePath);
    }
    return core::isExplicitOnlyApp(bundleId, names, frameworks, executables);
}

bool isExplicitOnly(Context &ctx, const platform::RunningApp &app) {
    std::vector<std::string> names;
    if (app.localizedName) names.push_back(*app.localizedName);
    if (auto stem = bundleFileStem(app.bundlePath)) names.push_back(*stem);
    return isExplicitOnly(ctx, app.bundleId, app.bundlePath, names);
}

bool isTerminal(const std::optional<platform::RunningApp> &app) {
    if (!app) return false;
    if (core::TERMINAL_BUNDLES.contains(app->bundleId.value_or(""))) return true;
    return core::isTerminalName(app->localizedName.value_or(""));
}

bool isFrontApp(platform::Workspace *workspace, std::int32_t pid) {
    auto app = workspace ? workspace->application(pid) : std::nullopt;
    return app && app->active && !app->terminated;
}

bool isTarnTitled(const AXWith &read, const platform::Element &el) {
    auto title = read.string(el, platform::axattr::Title);
    return title && core::isTarnWindowTitle(*title);
}

bool showsTarn(const AXWith &read, const platform::RunningApp &app) {
    if (!read.ax) return false;
    auto window = read.element(read.ax->application(app.pid), platform::axattr::FocusedWindow);
    return window && isTarnTitled(read, *window);
}

std::string launchText(const std::optional<double> &launchDate) {
    char buf[400];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, launchDate.value_or(0.0), std::chars_format::fixed);
    std::string d = ec == std::errc() ? std::string(buf, end) : "0.0";
    if (d.find('.') == std::string::npos && d.find_first_of("ni") == std::string::npos) d += ".0";
    return d;
}

std::string launchKey(std::int32_t pid, const std::optional<double> &launchDate) {
    return std::to_string(pid) + "-" + launchText(launchDate);
}

std::string withoutExtension(const std::string &name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace tarn::helper
