#pragma once

#include "core/StringSet.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Fixed app lists. Bundle identifiers are compared exactly as listed; names are compared after
// lower-casing against these lower-case German and English names.
namespace detail {
const StringSet &blockedBundles();
const StringSet &blockedNames();
const StringSet &explicitOnlyBundles();
const StringSet &explicitOnlyNames();
const StringSet &terminalBundles();
const StringSet &terminalNames();
const StringSet &browserBundles();
const StringSet &tarndDevBundles();
const StringSet &tarndAppNames();
} // namespace detail

// Apps that agents never operate (the agent application among them).
inline constexpr LazyStringSet BLOCKED_BUNDLES{&detail::blockedBundles};
inline constexpr LazyStringSet BLOCKED_NAMES{&detail::blockedNames};
// Apps an agent may use only when its app list names them one by one.
inline constexpr LazyStringSet EXPLICIT_ONLY_BUNDLES{&detail::explicitOnlyBundles};
inline constexpr LazyStringSet EXPLICIT_ONLY_NAMES{&detail::explicitOnlyNames};
inline constexpr LazyStringSet TERMINAL_BUNDLES{&detail::terminalBundles};
inline constexpr LazyStringSet TERMINAL_NAMES{&detail::terminalNames};
inline constexpr LazyStringSet BROWSER_BUNDLES{&detail::browserBundles};
// The agent application: its development build and its names.
inline constexpr LazyStringSet TARND_DEV_BUNDLES{&detail::tarndDevBundles};
inline constexpr LazyStringSet TARND_APP_NAMES{&detail::tarndAppNames};

inline constexpr std::array<std::string_view, 2> EXPLICIT_ONLY_BUNDLE_PREFIXES{"com.jetbrains.",
                                                                               "org.mozilla."};
inline constexpr std::array<std::string_view, 3> EXPLICIT_ONLY_BUNDLE_WORDS{"emacs", "vim", "idle"};
inline constexpr std::array<std::string_view, 1> TARND_BUNDLE_PREFIXES{"io.brightfen.tarn"};

// The agent application's window titles: the word Tarn or Tarnd standing on its own.
inline constexpr std::string_view TARN_TITLE_PATTERN = "(^|[\\s–—|-])Tarnd?($|[\\s–—|·-])";

// Whether the bundle identifier alone marks an explicit-only app.
bool isExplicitOnlyBundle(const std::optional<std::string> &bundleId);
bool isExplicitOnlyBundle(std::string_view bundleId);

// Whether an app is explicit-only by identifier, a name (localized or bundle file name), a Gecko
// executable "XUL" or a framework "XUL.framework".
bool isExplicitOnlyApp(const std::optional<std::string> &bundleId,
                       const std::vector<std::string> &names,
                       const std::vector<std::string> &frameworks,
                       const std::vector<std::string> &executables);

// Whether the app is the agent application.
bool isTarndApp(const std::optional<std::string> &bundleId, const std::vector<std::string> &names);

// Whether a window title belongs to the agent application.
bool isTarnWindowTitle(std::string_view title);

// Whether the lower-cased name is a terminal's.
bool isTerminalName(std::string_view name);

} // namespace tarn::core
