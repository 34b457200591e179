#pragma once

#include "core/StringSet.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// An accessibility element as the developer-tools guard walks it. Both the executable's
// accessibility node and the test trees model it; handles are cheap to copy.
template <class N>
concept DevToolsNode = requires(const N &n) {
    { n.role() } -> std::convertible_to<std::string>;               // "" when unknown
    { n.url() } -> std::convertible_to<std::optional<std::string>>; // a web area's address
    { n.parent() } -> std::convertible_to<std::optional<N>>;
    { n.children() } -> std::convertible_to<std::vector<N>>;
};

// The developer tools' console runs code with the app's rights; Gecko browsers add the browser
// console, about:config and about:debugging. The helper never opens these places and never
// types, presses or clicks inside them. These are the pure rules behind that guard.
struct DevTools {
    enum class Engine { native, chromium, gecko, unknown };
    enum class KeyRule { none, always, unlessHarmlessMenu };
    enum class Chain { console, page, undecided };

    // The guard applies to every engine but native.
    static bool applies(Engine e) { return e != Engine::native; }
    // Gecko rules also for an app that could not be examined: the stricter set.
    static bool geckoRules(Engine e) { return e == Engine::gecko || e == Engine::unknown; }

    static constexpr int f12 = 111;
    static constexpr std::array<std::string_view, 3> optCmdCharacters{"i", "j", "c"};
    static constexpr std::array<std::string_view, 2> exactTitles{"inspect", "untersuchen"};
    static constexpr std::array<std::string_view, 13> titleStems{"devtool",
                                                                 "developertool",
                                                                 "developmenttool",
                                                                 "entwicklertool",
                                                                 "entwicklerwerkzeug",
                                                                 "entwicklungswerkzeug",
                                                                 "javascriptkonsole",
                                                                 "javascriptconsole",
                                                                 "inspectelement",
                                                                 "elementuntersuchen",
                                                                 "elementeuntersuchen",
                                                                 "webinspector",
                                                                 "webinformationen"};
    static constexpr std::array<std::string_view, 17> geckoTitleStems{
        "webentwickler",    "browserwerkzeug", "browsertool",     "browserkonsole",
        "browserconsole",   "fehlerkonsole",   "errorconsole",    "debugaddons",
        "addonsdebuggen",   "temporaryaddon",  "temporäresaddon", "temporaresaddon",
        "temporaeresaddon", "addonfromfile",   "addonausdatei",   "remotedebugging",
        "externesdebugging"};
    static constexpr std::array<std::string_view, 3> geckoConsoleWindowStems{
        "browserconsole", "browserkonsole", "browsertoolbox"};
    static constexpr std::array<std::string_view, 8> geckoConfigTitles{
        "aboutconfig",    "erweiterteeinstellungen", "advancedpreferences", "aboutdebugging",
        "debuggingsetup", "debuggingkonfiguration",  "debuggingruntime",    "debuggingumgebung"};
    static constexpr std::array<std::string_view, 4> geckoConfigURLs{
        "about:config", "chrome://global/content/config", "chrome://global/content/aboutconfig",
        "about:debugging"};
    static constexpr std::array<std::string_view, 5> consoleSchemes{
        "devtools:", "chrome-devtools:", "about:devtools", "chrome://devtools/",
        "resource://devtools/"};
    // Roles that say nothing about where an element lies.
    static constexpr std::array<std::string_view, 3> unspecificRoles{"", "AXWindow",
                                                                     "AXApplication"};
    // An ancestor walk that ends at such a node has reached the top.
    static constexpr std::array<std::string_view, 2> topRoles{"AXWindow", "AXApplication"};
    static constexpr int windowBudget = 400;

    static bool isGecko(const std::vector<std::string> &frameworks,
                        const std::vector<std::string> &executables);
    // Never answers unknown: the caller uses that itself when there is no bundle to examine.
    static Engine engine(const std::vector<std::string> &frameworks, const StringSet &infoKeys,
                         const std::vector<std::string> &executables);
    static bool applies(const std::vector<std::string> &frameworks, const StringSet &infoKeys,
                        const std::vector<std::string> &executables) {
        return engine(frameworks, infoKeys, executables) != Engine::native;
    }

    // `character` is what the current layout gives the key, absent when unknown.
    static bool isShortcut(int code, bool cmd, bool opt,
                           const std::optional<std::string> &character);
    static KeyRule keyRule(int code, bool cmd, bool shift, bool opt, bool ctrl,
                           const std::optional<std::string> &character, bool gecko);
    // `menuTitle`: the menu item the combination would trigger, when one was found.
    static bool refusesKey(KeyRule rule, const std::optional<std::string> &menuTitle, bool gecko);

    // The text lower-cased with only its letters kept: "Entwickler-Werkzeuge" gives
    // "entwicklerwerkzeuge".
    static std::string letters(std::string_view text);
    static bool isTitle(std::string_view title, bool gecko);
    static bool isConsoleWindowTitle(std::string_view title, bool gecko);
    static bool isConsoleArea(std::string_view role, const std::optional<std::string> &url,
                              bool gecko);

    // Walks from the element up through at most maxDepth nodes.
    template <DevToolsNode N> static Chain chain(const N &from, bool gecko, int maxDepth);
    template <DevToolsNode N>
    static bool targetsConsole(const std::optional<N> &element, const std::optional<N> &window,
                               const std::vector<std::optional<std::string>> &windowTitles,
                               bool gecko, int maxDepth);
    // Breadth-first over at most `budget` nodes, never into a web page; an unfinished walk
    // counts as a console, so the step is refused rather than risked.
    template <DevToolsNode N>
    static bool windowShowsConsole(const N &window, bool gecko, int budget);

    static std::string refusal(std::string_view what);
    static std::string consoleRefusal(std::string_view app, bool gecko);

private:
    static bool isBlankURL(const std::string &url);
};

template <DevToolsNode N> DevTools::Chain DevTools::chain(const N &from, bool gecko, int maxDepth) {
    if (maxDepth <= 0) return Chain::undecided;
    std::optional<N> node = from;
    bool passedPage = false;
    int examined = 0;
    while (true) {
        const std::string role = node->role();
        if (role.empty()) return Chain::undecided;
        if (role == "AXWebArea") {
            const std::optional<std::string> url = node->url();
            if (isConsoleArea(role, url, gecko)) return Chain::console;
            if (!url || isBlankURL(*url)) return Chain::undecided;
            passedPage = true;
        }
        std::optional<N> parent = node->parent();
        if (!parent) {
            bool top = std::find(topRoles.begin(), topRoles.end(), role) != topRoles.end();
            return passedPage && top ? Chain::page : Chain::undecided;
        }
        if (++examined >= maxDepth) return Chain::undecided;
        node = std::move(parent);
    }
}

template <DevToolsNode N>
bool DevTools::windowShowsConsole(const N &window, bool gecko, int budget) {
    const int limit = std::max(budget, 0);
    std::deque<N> queue{window};
    int examined = 0;
    while (!queue.empty()) {
        if (examined >= limit) return true;
        N node = std::move(queue.front());
        queue.pop_front();
        ++examined;
        const std::string role = node.role();
        if (role == "AXWebArea") {
            if (isConsoleArea(role, node.url(), gecko)) return true;
            continue; // the inside of a web page is not searched
        }
        for (N &child : node.children())
            queue.push_back(std::move(child));
    }
    return false;
}

template <DevToolsNode N>
bool DevTools::targetsConsole(const std::optional<N> &element, const std::optional<N> &window,
                              const std::vector<std::optional<std::string>> &windowTitles,
                              bool gecko, int maxDepth) {
    for (const auto &title : windowTitles)
        if (title && isConsoleWindowTitle(*title, gecko)) return true;
    if (element) {
        const std::string role = element->role();
        if (std::find(unspecificRoles.begin(), unspecificRoles.end(), role) ==
            unspecificRoles.end()) {
            switch (chain(*element, gecko, maxDepth)) {
            case Chain::console:
                return true;
            case Chain::page:
                return false; // an ordinary page: the window walk is skipped
            case Chain::undecided:
                break;
            }
        }
    }
    if (!window) return false;
    return windowShowsConsole(*window, gecko, windowBudget);
}

} // namespace tarn::core
