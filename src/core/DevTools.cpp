#include "core/DevTools.h"

#include "core/InputRules.h"
#include "core/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarn::core {

namespace {

template <std::size_t N>
bool anyPrefix(std::string_view s, const std::array<std::string_view, N> &list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view p) { return s.starts_with(p); });
}
template <std::size_t N>
bool anyPart(std::string_view s, const std::array<std::string_view, N> &list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}
template <std::size_t N>
bool anyEqual(std::string_view s, const std::array<std::string_view, N> &list) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

bool DevTools::isGecko(const std::vector<std::string> &frameworks,
                       const std::vector<std::string> &executables) {
    return std::find(executables.begin(), executables.end(), "XUL") != executables.end() ||
           std::find(frameworks.begin(), frameworks.end(), "XUL.framework") != frameworks.end();
}

DevTools::Engine DevTools::engine(const std::vector<std::string> &frameworks,
                                  const StringSet &infoKeys,
                                  const std::vector<std::string> &executables) {
    if (isGecko(frameworks, executables)) return Engine::gecko;
    if (InputRules::route(frameworks, infoKeys) == InputRoute::accessibility)
        return Engine::chromium;
    return Engine::native;
}

bool DevTools::isShortcut(int code, bool cmd, bool opt,
                          const std::optional<std::string> &character) {
    if (code == f12) return true;
    return cmd && opt && character && anyEqual(lowercased(*character), optCmdCharacters);
}

DevTools::KeyRule DevTools::keyRule(int code, bool cmd, bool shift, bool opt, bool ctrl,
                                    const std::optional<std::string> &character, bool gecko) {
    if (code == f12) return KeyRule::always;
    const std::string c = lowercasedOrEmpty(character);
    if (cmd && opt && character && anyEqual(c, optCmdCharacters)) return KeyRule::always;
    bool shiftRule = false;
    if (gecko) {
        if (cmd && opt && character) return c == "k" ? KeyRule::always : KeyRule::none;
        if (cmd)
            shiftRule = shift && !opt && character;
        else
            shiftRule = shift && ctrl && !opt && character;
    } else {
        shiftRule = shift && (cmd || ctrl) && !opt && character;
    }
    if (!shiftRule) return KeyRule::none;
    if (c == "c" || c == "j") return KeyRule::always;
    if (c == "i") return KeyRule::unlessHarmlessMenu;
    return KeyRule::none;
}

bool DevTools::refusesKey(KeyRule rule, const std::optional<std::string> &menuTitle, bool gecko) {
    switch (rule) {
    case KeyRule::none:
        return false;
    case KeyRule::always:
        return true;
    case KeyRule::unlessHarmlessMenu:
        // Let it through only when the app's menu binds it to a command that does not name the
        // developer tools.
        if (!menuTitle || letters(*menuTitle).empty()) return true;
        return isTitle(*menuTitle, gecko);
    }
    return true;
}

std::string DevTools::letters(std::string_view text) {
    const std::string lower = lowercased(text);
    std::string out;
    out.reserve(lower.size());
    bool keptLast = false;
    forEachCodePoint(lower, [&](char32_t cp, std::size_t start, std::size_t end) {
        const auto c = static_cast<UChar32>(cp);
        // A letter's combining marks belong to it (a decomposed umlaut stays one letter).
        const bool mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
        const bool keep =
            u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && !mark ? true : mark && keptLast;
        if (keep) out.append(lower, start, end - start);
        if (!mark) keptLast = keep;
        return true;
    });
    return out;
}

bool DevTools::isTitle(std::string_view title, bool gecko) {
    const std::string l = letters(title);
    if (l.empty()) return false;
    if (anyEqual(l, exactTitles)) return true;
    if (anyPart(l, titleStems)) return true;
    return gecko && anyPart(l, geckoTitleStems);
}

bool DevTools::isConsoleWindowTitle(std::string_view title, bool gecko) {
    const std::string l = letters(title);
    if (anyPrefix(l, titleStems)) return true;
    if (!gecko) return false;
    return anyPart(l, geckoConsoleWindowStems) || anyPrefix(l, geckoTitleStems) ||
           anyPrefix(l, geckoConfigTitles);
}

bool DevTools::isConsoleArea(std::string_view role, const std::optional<std::string> &url,
                             bool gecko) {
    if (role != "AXWebArea" || !url) return false;
    const std::string u = lowercased(*url);
    if (anyPrefix(u, consoleSchemes)) return true;
    return gecko && anyPrefix(u, geckoConfigURLs);
}

bool DevTools::isBlankURL(const std::string &url) {
    return url.find_first_not_of(" \t") == std::string::npos;
}

std::string DevTools::refusal(std::string_view what) {
    return std::string(what) +
           " öffnet die Entwicklerwerkzeuge — deren Konsole führt Code auf deinem Mac aus (in "
           "Electron-Apps wie Obsidian mit vollem Zugriff). Das drückt Tarnd nie.";
}

std::string DevTools::consoleRefusal(std::string_view app, bool gecko) {
    std::string s = "Das Ziel in " + std::string(app);
    if (gecko)
        s += " liegt in den Entwicklerwerkzeugen, in about:config (Erweiterte Einstellungen) oder "
             "in about:debugging — von dort führen Browser-Konsole bzw. Add-ons ohne Signatur "
             "Code auf deinem Mac aus. Dort tippt, drückt und klickt Tarnd nie.";
    else
        s += " liegt in den Entwicklerwerkzeugen — deren Konsole führt Code auf deinem Mac aus "
             "(in Electron-Apps wie Obsidian mit vollem Zugriff). Dort tippt, drückt und klickt "
             "Tarnd nie.";
    return s;
}

} // namespace tarn::core
