/*
 * Sorts apps into fixed groups by bundle identifier, name and a few bundle contents, and
 * recognises the agent application's windows by title. The set functions each build one table on
 * their first call and return the same reference from then on; the header's constants hold
 * pointers to these functions, which lets them be constexpr. The checks further down read those
 * constants, going from exact identifiers over prefixes and words to names. Identifiers are probed
 * as given and names after lower-casing, so a table entry has to be spelled in the form its probe
 * will have.
 */
#include "core/AppLists.h"

#include "core/IcuRegex.h"
#include "core/UnicodeText.h"

namespace tarn::core {

namespace detail {

// Identifiers keep their capitals here because they are compared exactly: "com.apple.passwords"
// would not find "com.apple.Passwords". The entry "com.github.Electron" also stands in
// tarndDevBundles, which isTarndApp reads, so a change of the development build's identifier
// concerns both tables.
const StringSet &blockedBundles() {
    static const std::string_view entries[] = {"com.apple.keychainaccess",
                                               "com.apple.Passwords",
                                               "com.apple.systempreferences",
                                               "com.1password.1password",
                                               "com.agilebits.onepassword7",
                                               "com.bitwarden.desktop",
                                               "com.lastpass.LastPass",
                                               "com.dashlane.dashlanephonefinal",
                                               "io.brightfen.tarn",
                                               "com.github.Electron",
                                               "com.apple.dock",
                                               "com.apple.launchpad.launcher",
                                               "com.apple.Spotlight",
                                               "com.apple.apps.launcher"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Each entry must be in lower case, since names are lower-cased before the lookup and an entry
// with a capital would never be found. Whole names are compared, which is why "1password" and
// "1password 7" both stand here, and an app with a translated name needs its German and its
// English form. Some apps, such as "nordpass" or "system events", have no identifier in
// blockedBundles, so of the two tables only this one knows them. The four names in tarndAppNames
// are repeated here and have to be kept in step.
const StringSet &blockedNames() {
    static const std::string_view entries[] = {"schlüsselbundverwaltung",
                                               "keychain access",
                                               "passwörter",
                                               "passwords",
                                               "systemeinstellungen",
                                               "system settings",
                                               "system preferences",
                                               "1password",
                                               "1password 7",
                                               "bitwarden",
                                               "lastpass",
                                               "dashlane",
                                               "nordpass",
                                               "keeper password manager",
                                               "enpass",
                                               "proton pass",
                                               "keepassxc",
                                               "strongbox",
                                               "secrets",
                                               "tarn",
                                               "tarn dev",
                                               "tarnd",
                                               "tarnd dev",
                                               "electron",
                                               "dock",
                                               "launchpad",
                                               "spotlight",
                                               "apps",
                                               "system events",
                                               "systemereignisse"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// This table holds identifiers that the prefixes and words in the header don't cover, along with
// some they do. "com.qvacua.VimR" needs its entry, because "vimr" is "vim" followed by a letter
// and not by a numeral, and so does "org.gnu.Aquamacs", because "aquamacs" doesn't end with
// "emacs". JetBrains and Mozilla identifiers are absent because their prefixes already match. The
// entries of terminalBundles are all repeated here, so a new terminal belongs in both tables.
const StringSet &explicitOnlyBundles() {
    static const std::string_view entries[] = {"com.apple.finder",
                                               "com.apple.Terminal",
                                               "com.googlecode.iterm2",
                                               "dev.warp.Warp-Stable",
                                               "com.mitchellh.ghostty",
                                               "org.alacritty",
                                               "net.kovidgoyal.kitty",
                                               "com.github.wez.wezterm",
                                               "co.zeit.hyper",
                                               "com.apple.ScriptEditor2",
                                               "com.apple.Automator",
                                               "com.apple.shortcuts",
                                               "com.apple.ActivityMonitor",
                                               "com.apple.Console",
                                               "com.microsoft.VSCode",
                                               "com.todesktop.230313mxl3xzkm",
                                               "com.apple.dt.Xcode",
                                               "dev.zed.Zed",
                                               "com.sublimetext.4",
                                               "com.latenightsw.ScriptDebugger8",
                                               "com.stairways.keyboardmaestro.editor",
                                               "com.stairways.keyboardmaestro.engine",
                                               "org.hammerspoon.Hammerspoon",
                                               "com.hegenberg.BetterTouchTool",
                                               "com.runningwithcrayons.Alfred",
                                               "at.obdev.LaunchBar",
                                               "com.raycast.macos",
                                               "org.python.PythonLauncher",
                                               "com.apple.JarLauncher",
                                               "com.apple.installer",
                                               "com.cocoatech.PathFinder",
                                               "com.google.android.studio",
                                               "com.microsoft.VSCodeInsiders",
                                               "com.vscodium",
                                               "com.exafunction.windsurf",
                                               "md.obsidian",
                                               "org.gnu.Emacs",
                                               "org.vim.MacVim",
                                               "com.qvacua.VimR",
                                               "org.python.IDLE",
                                               "org.python.python",
                                               "com.apple.python3",
                                               "org.gnu.Aquamacs",
                                               "com.barebones.bbedit",
                                               "com.macromates.TextMate",
                                               "com.panic.Nova",
                                               "com.neovide.neovide"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Names are matched whole and in lower case; the word rule for identifiers doesn't apply to them,
// so "emacs", "macvim" and "idle" need entries of their own, as does "alfred 5" beside "alfred".
// Several apps, "forklift" and "fastscripts" among them, are known by name only, without an
// identifier in explicitOnlyBundles. The Firefox relatives are listed for the same reason: a fork
// such as "librewolf" need not carry an identifier that starts with "org.mozilla.". All of
// terminalNames is contained here.
const StringSet &explicitOnlyNames() {
    static const std::string_view entries[] = {"finder",
                                               "terminal",
                                               "iterm",
                                               "iterm2",
                                               "warp",
                                               "ghostty",
                                               "alacritty",
                                               "kitty",
                                               "wezterm",
                                               "hyper",
                                               "skripteditor",
                                               "script editor",
                                               "automator",
                                               "kurzbefehle",
                                               "shortcuts",
                                               "aktivitätsanzeige",
                                               "activity monitor",
                                               "konsole",
                                               "console",
                                               "visual studio code",
                                               "code",
                                               "cursor",
                                               "xcode",
                                               "zed",
                                               "sublime text",
                                               "shortcuts events",
                                               "script debugger",
                                               "keyboard maestro",
                                               "keyboard maestro engine",
                                               "hammerspoon",
                                               "bettertouchtool",
                                               "alfred",
                                               "alfred 5",
                                               "launchbar",
                                               "raycast",
                                               "fastscripts",
                                               "python launcher",
                                               "jar launcher",
                                               "wish",
                                               "installer",
                                               "path finder",
                                               "forklift",
                                               "android studio",
                                               "visual studio code - insiders",
                                               "vscodium",
                                               "windsurf",
                                               "obsidian",
                                               "emacs",
                                               "macvim",
                                               "idle",
                                               "aquamacs",
                                               "bbedit",
                                               "textmate",
                                               "nova",
                                               "neovide",
                                               "firefox",
                                               "firefox developer edition",
                                               "firefox nightly",
                                               "thunderbird",
                                               "thunderbird daily",
                                               "betterbird",
                                               "librewolf",
                                               "waterfox",
                                               "zen",
                                               "zen browser",
                                               "floorp",
                                               "tor browser",
                                               "mullvad browser",
                                               "seamonkey",
                                               "pale moon"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// A subset of explicitOnlyBundles that singles out the terminals. An identifier added only here
// would be known as a terminal without this making it explicit-only.
const StringSet &terminalBundles() {
    static const std::string_view entries[] = {"com.apple.Terminal",     "com.googlecode.iterm2",
                                               "dev.warp.Warp-Stable",   "com.mitchellh.ghostty",
                                               "org.alacritty",          "net.kovidgoyal.kitty",
                                               "com.github.wez.wezterm", "co.zeit.hyper"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// isTerminalName looks names up here. "iterm" and "iterm2" are two names for the one identifier
// "com.googlecode.iterm2" in terminalBundles, so the two tables don't pair up entry by entry.
const StringSet &terminalNames() {
    static const std::string_view entries[] = {"terminal",  "iterm", "iterm2",  "warp", "ghostty",
                                               "alacritty", "kitty", "wezterm", "hyper"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Preview channels are listed one by one because the comparison is exact: "com.google.Chrome"
// doesn't cover "com.google.Chrome.beta". Being listed here says nothing about how an agent may
// use the browser: the "org.mozilla." entries are explicit-only through their prefix, while
// "com.apple.Safari" is not explicit-only by its identifier.
const StringSet &browserBundles() {
    static const std::string_view entries[] = {"com.apple.Safari",
                                               "com.apple.SafariTechnologyPreview",
                                               "com.google.Chrome",
                                               "com.google.Chrome.beta",
                                               "com.google.Chrome.dev",
                                               "com.google.Chrome.canary",
                                               "org.chromium.Chromium",
                                               "com.microsoft.edgemac",
                                               "com.microsoft.edgemac.Beta",
                                               "com.microsoft.edgemac.Dev",
                                               "com.microsoft.edgemac.Canary",
                                               "com.brave.Browser",
                                               "com.brave.Browser.beta",
                                               "com.brave.Browser.nightly",
                                               "com.vivaldi.Vivaldi",
                                               "com.operasoftware.Opera",
                                               "com.operasoftware.OperaGX",
                                               "company.thebrowser.Browser",
                                               "company.thebrowser.dia",
                                               "org.mozilla.firefox",
                                               "org.mozilla.firefoxdeveloperedition",
                                               "org.mozilla.nightly",
                                               "com.kagi.kagimacOS",
                                               "com.duckduckgo.macos.browser",
                                               "app.zen-browser.zen",
                                               "ru.yandex.desktop.yandex-browser",
                                               "org.torproject.torbrowser"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Kept apart from TARND_BUNDLE_PREFIXES because this identifier has to match in full, not just at
// its start.
const StringSet &tarndDevBundles() {
    static const std::string_view entries[] = {"com.github.Electron"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Names that isTarndApp accepts when the identifier doesn't settle the matter. They are compared
// whole, so "tarn dev" needs its own entry next to "tarn".
const StringSet &tarndAppNames() {
    static const std::string_view entries[] = {"tarn", "tarn dev", "tarnd", "tarnd dev"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

} // namespace detail

namespace {

// A component marks the app when it is the word, ends with it, or is the word followed only by
// numerals ("macvim", "idle3").
bool componentMatchesWord(std::string_view component, std::string_view word) {
    if (component == word) return true;
    // A longer component may carry the word at its end: "macvim" ends with "vim". The size test
    // leaves out equality, which the line above has handled.
    if (component.size() > word.size() && component.ends_with(word)) return true;
    // Here at least one character follows the word, so allNumeric never gets an empty rest.
    // "idle3" leaves "3" and matches; "vimr" leaves "r" and doesn't.
    if (component.size() > word.size() && component.starts_with(word))
        return allNumeric(component.substr(word.size()));
    return false;
}

} // namespace

// Tries the cheap exact and prefix tests on the identifier as written, then searches a lower-cased
// copy for telling words. Exact entries and prefixes are therefore case-sensitive, while the words
// are found in any case.
bool isExplicitOnlyBundle(std::string_view bundleId) {
    if (bundleId.empty()) return false;
    if (EXPLICIT_ONLY_BUNDLES.contains(bundleId)) return true;
    // The prefixes end in a dot, so they match whole leading components: "com.jetbrains.intellij"
    // matches, "com.jetbrainsx.tool" doesn't.
    for (std::string_view prefix : EXPLICIT_ONLY_BUNDLE_PREFIXES)
        if (bundleId.starts_with(prefix)) return true;

    const std::string lower = lowercased(bundleId);
    // rest and component are views into lower, which has to stay alive and unchanged until the
    // loop ends.
    std::string_view rest = lower;
    // Takes one component per pass, cut at a dot, hyphen or underscore. "org.example.Emacs-29"
    // becomes "org", "example" and "emacs", where the third matches and ends the search before
    // "29" is reached.
    while (!rest.empty()) {
        std::size_t cut = rest.find_first_of(".-_");
        std::string_view component = rest.substr(0, cut);
        // Each pass drops the component and its separator, so the loop must end. Without a further
        // separator rest becomes empty; adding one to npos would wrap to 0 and keep the same text
        // forever.
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        // Two separators in a row, or one at the start, give an empty component, which can't match
        // a word.
        if (component.empty()) continue;
        for (std::string_view word : EXPLICIT_ONLY_BUNDLE_WORDS)
            if (componentMatchesWord(component, word)) return true;
    }
    return false;
}

// A missing identifier is not explicit-only by this test. The conversion to string_view picks the
// other overload; a plain string could turn into either parameter type, and the call would be
// ambiguous.
bool isExplicitOnlyBundle(const std::optional<std::string> &bundleId) {
    return bundleId && isExplicitOnlyBundle(std::string_view(*bundleId));
}

// One sign is enough, and the tests run from the identifier to the bundle's contents. An absent
// identifier or an empty vector just adds no sign, so a caller that knows only part of the app can
// still get true, but its false means only that nothing it passed in matched.
bool isExplicitOnlyApp(const std::optional<std::string> &bundleId,
                       const std::vector<std::string> &names,
                       const std::vector<std::string> &frameworks,
                       const std::vector<std::string> &executables) {
    if (isExplicitOnlyBundle(bundleId)) return true;
    for (const std::string &name : names)
        if (EXPLICIT_ONLY_NAMES.contains(lowercased(name))) return true;
    // These comparisons are exact and case-sensitive. They catch a Gecko app whose identifier and
    // names are in none of the tables, for instance a renamed Firefox fork.
    for (const std::string &exe : executables)
        if (exe == "XUL") return true;
    for (const std::string &fw : frameworks)
        if (fw == "XUL.framework") return true;
    return false;
}

// Accepts an identifier or a name as proof, so an app with a foreign identifier but the name
// "Tarn" counts too.
bool isTarndApp(const std::optional<std::string> &bundleId, const std::vector<std::string> &names) {
    // A missing identifier becomes an empty view, which can't start with the prefix and isn't in
    // the development table, so the decision falls to the names.
    std::string_view id = bundleId ? std::string_view(*bundleId) : std::string_view{};
    // The prefix has no closing dot, so "io.brightfen.tarn", "io.brightfen.tarn.helper" and
    // "io.brightfen.tarnd" all match.
    for (std::string_view prefix : TARND_BUNDLE_PREFIXES)
        if (id.starts_with(prefix)) return true;
    if (TARND_DEV_BUNDLES.contains(id)) return true;
    for (const std::string &name : names)
        if (TARND_APP_NAMES.contains(lowercased(name))) return true;
    return false;
}

bool isTarnWindowTitle(std::string_view title) {
    // The expression is built on the first call and shared by later ones, which saves compiling it
    // for each title.
    static const IcuRegex expression(TARN_TITLE_PATTERN);
    // Searches anywhere in the title; the pattern itself demands an edge or separator on both
    // sides. "Settings – Tarn" matches, with a space before the word and the end after it, while
    // "Tarnung" doesn't, because a "u" follows "Tarn".
    return expression.search(title);
}

// Lower-cases the name itself, so callers may pass it as displayed: "iTerm2" is looked up as
// "iterm2". The whole name has to match, and "Terminal Helper" is not found.
bool isTerminalName(std::string_view name) {
    return TERMINAL_NAMES.contains(lowercased(name));
}

} // namespace tarn::core
