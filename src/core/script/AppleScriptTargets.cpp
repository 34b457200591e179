/*
 * Judges the app names a script addresses, the folder an app lies in and the items a script opens,
 * and answers with nothing or with the first reason to refuse. Names pass through form, character
 * and list checks in that order, and the list checks compare key() values, so case and
 * compatibility forms make no difference. The folder check is plain string comparison, and the
 * item check trusts the facts its caller filled into OpenedItem. The only state kept between calls
 * is constant tables.
 */
#include "core/script/AppleScriptTargets.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unordered_set>

namespace tarn::core {

namespace {

// An ICU failure hands the input back unchanged, so callers have no error to handle.
std::string nfkc(std::string_view text) {
    if (isAscii(text)) return std::string(text); // ASCII is its own NFKC form
    // ICU calls do nothing when the status they are given already holds a failure, so it must
    // start as success.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *norm = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString out = norm->normalize(in, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

std::vector<char32_t> scalarsOf(std::string_view text) {
    std::vector<char32_t> out;
    forEachCodePoint(text, [&](char32_t c, std::size_t, std::size_t) {
        out.push_back(c);
        return true;
    });
    return out;
}

std::string quoted(const std::string &name) {
    return "„" + name + "“";
}

// Takes off one slash at most: "/a/" becomes "/a", and "/" becomes empty, which the folder check
// has to allow for. The result points into the caller's string and must not outlive it.
std::string_view withoutFinalSlashView(std::string_view s) {
    if (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

} // namespace

// These strings are the keys of templates(), and text() looks them up with at(), which throws for
// a missing key. A new Kind therefore needs a case here and a template there.
std::string_view ASTargetProblem::code() const {
    switch (kind) {
    case Kind::unstable:
        return "unstable";
    case Kind::notName:
        return "not-name";
    case Kind::blocked:
        return "blocked";
    case Kind::terminal:
        return "terminal";
    case Kind::notAllowed:
        return "not-allowed";
    }
    return "";
}

// Built once, on the first call. Keys and values are views, which is sound because they point at
// string literals.
const std::unordered_map<std::string_view, std::string_view> &ASTargetProblem::templates() {
    static const std::unordered_map<std::string_view, std::string_view> map{
        {"unstable", "Den App-Namen „{name}“ bitte normal schreiben (ohne Breitzeichen, "
                     "Sonderformen oder zusätzliche Leerzeichen)."},
        {"not-name", "„{name}“ ist kein App-Name — bitte nur den Namen der App (Buchstaben, "
                     "Ziffern, Leerzeichen, - _ & ' + ( ) ! ,), nicht als Pfad oder Bundle-ID."},
        {"blocked", "Das Skript spricht „{name}“ an — die App ist für Agenten gesperrt."},
        {"terminal", "Terminals steuert AppleScript hier nicht („{name}“) — nimm type im "
                     "Terminal (mit Freigabe) oder shell."},
        {"not-allowed", "Das Skript spricht „{name}“ an — das steht nicht in der App-Liste."},
    };
    return map;
}

// Searches the template and not the growing output, so a name that itself contains "{name}" is
// inserted as it stands and not expanded again.
std::string ASTargetProblem::text() const {
    std::string_view tpl = templates().at(code());
    std::string out;
    constexpr std::string_view slot = "{name}";
    std::size_t k = 0;
    for (;;) {
        std::size_t at = tpl.find(slot, k);
        if (at == std::string_view::npos) break;
        out.append(tpl.substr(k, at - k));
        out.append(name);
        // Counts bytes: in the "not-name" text the opening quote takes 3, so the slot is found at
        // 3 and the search goes on at 3 + 6 = 9.
        k = at + slot.size();
    }
    out.append(tpl.substr(k));
    return out;
}

namespace AppleScriptTargets {

// Normalising comes first because it can produce capitals: "℡" becomes "TEL" and only then "tel".
std::string key(std::string_view name) {
    return lowercased(nfkc(name));
}

bool isStable(std::string_view name) {
    if (name.empty()) return false;
    if (nfkc(name) != name) return false;
    auto scalars = scalarsOf(name);
    // front() and back() need at least one scalar, which is why the empty name is turned away
    // first.
    if (u_isUWhiteSpace(static_cast<UChar32>(scalars.front())) ||
        u_isUWhiteSpace(static_cast<UChar32>(scalars.back())))
        return false;
    // Looking for plain spaces is enough: a no-break space has already failed the NFKC comparison,
    // and isAppName refuses a tab.
    return name.find("  ") == std::string_view::npos;
}

// An empty name passes here, so problem() relies on isStable to refuse it earlier. A bundle ID
// fails at its first dot, a path at its first slash.
bool isAppName(std::string_view name) {
    static const std::u32string extra = U" -_&'+()!,";
    for (char32_t c : scalarsOf(name)) {
        if (extra.find(c) != std::u32string::npos) continue;
        // Marks count as well as letters, since some scripts write vowels as separate marks even
        // after NFKC.
        switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            continue;
        default:
            return false;
        }
    }
    return true;
}

// The kind of problem outranks the position of the name: for the targets "a/b" and "Mail " the
// answer is unstable for "Mail ", although "a/b" comes first and is no app name.
std::optional<ASTargetProblem> problem(const std::vector<std::string> &targets,
                                       const std::string &app,
                                       const std::vector<std::string> &allowed) {
    using Kind = ASTargetProblem::Kind;
    std::vector<const std::string *> names;
    names.reserve(targets.size() + 1);
    for (const auto &t : targets)
        names.push_back(&t);
    // The call's own app goes last, so within a pass a script target is reported before it.
    names.push_back(&app);

    // Each pass looks at every name before the next pass starts.
    for (const auto *n : names)
        if (!isStable(*n)) return ASTargetProblem{Kind::unstable, *n};
    for (const auto *n : names)
        if (!isAppName(*n)) return ASTargetProblem{Kind::notName, *n};
    // Runs parallel to names: keys[k] belongs to names[k], which keeps the original spelling for
    // the message.
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const auto *n : names)
        keys.push_back(key(*n));
    // Blocked apps and terminals are refused before the app list is read, so listing one does not
    // admit it.
    for (std::size_t k = 0; k < names.size(); ++k)
        if (BLOCKED_NAMES.contains(keys[k])) return ASTargetProblem{Kind::blocked, *names[k]};
    for (std::size_t k = 0; k < names.size(); ++k)
        if (TERMINAL_NAMES.contains(keys[k])) return ASTargetProblem{Kind::terminal, *names[k]};

    std::unordered_set<std::string> allowedKeys;
    for (const auto &a : allowed)
        allowedKeys.insert(key(a));
    // No checked name can match this entry by itself, because isAppName refuses an asterisk.
    const bool everyApp = allowedKeys.count("*") > 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (allowedKeys.count(keys[k])) continue;
        // "*" never covers the apps that must be listed one by one.
        if (everyApp && !EXPLICIT_ONLY_NAMES.contains(keys[k])) continue;
        return ASTargetProblem{Kind::notAllowed, *names[k]};
    }
    return std::nullopt;
}

} // namespace AppleScriptTargets

namespace AppLocation {

std::optional<std::string> problem(const std::string &name, std::string_view appPath,
                                   const std::vector<std::string> &forbiddenRoots) {
    std::string_view path = withoutFinalSlashView(appPath);
    for (const auto &root : forbiddenRoots) {
        std::string_view r = withoutFinalSlashView(root);
        // A root of "/" is empty by now and would otherwise count every absolute path as under it.
        if (r.empty()) continue;
        // The slash test keeps the match to whole folder names: root "/tmp/" becomes "/tmp", so
        // "/tmp/X.app" is under it, while "/tmpfoo/X.app" has "f" at index 4 and is not. The size
        // test keeps that index in range.
        bool under = path == r || (path.size() > r.size() && path.compare(0, r.size(), r) == 0 &&
                                   path[r.size()] == '/');
        if (under)
            return quoted(name) + " liegt in " + root +
                   " — dort kann ein Agent selbst Apps anlegen; solche Apps steuert AppleScript "
                   "hier nicht.";
    }
    return std::nullopt;
}

} // namespace AppLocation

namespace OpenCheck {

std::optional<std::string> problem(const OpenedItem &item,
                                   const std::vector<std::string> &allowed) {
    const std::string q = quoted(item.path);
    if (!item.exists)
        return q + " gibt es nicht — Tarnd öffnet über Finder nur, was es vorher prüfen kann.";
    if (item.isApplication)
        return q + " ist eine App — Apps startet ein Skript hier nicht über open.";
    // A plain folder is done here, whatever its name ends in; a package goes on to the type,
    // extension and opener checks.
    if (item.isDirectory && !item.isPackage) return std::nullopt;
    if (!item.isDirectory && item.isExecutableFile)
        return q + " ist ausführbar — das würde Code starten, den die Karte nicht zeigt.";
    if (!item.dangerousTypes.empty()) {
        std::string types;
        for (const auto &t : item.dangerousTypes) {
            if (!types.empty()) types += ", ";
            types += t;
        }
        return q + " ist ein Programm oder Skript (" + types +
               ") — das würde Code starten, den die Karte nicht zeigt.";
    }
    // Only the last path component may supply the extension: "/a.url/readme" has none, although
    // its folder name contains a dot.
    std::string_view last = withoutFinalSlashView(item.path);
    if (auto slash = last.rfind('/'); slash != std::string_view::npos)
        last.remove_prefix(slash + 1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) {
        std::string ext = lowercased(last.substr(dot + 1));
        for (auto r : redirectExtensions)
            if (ext == r)
                return q + " verweist auf ein anderes Ziel (." + ext +
                       ") — das öffnet Tarnd nicht über ein Skript.";
    }
    if (!item.openerName) return std::nullopt;
    const std::string &opener = *item.openerName;
    const std::string openerKey = AppleScriptTargets::key(opener);
    const std::string bundle = item.openerBundle.value_or("");
    if (BLOCKED_NAMES.contains(openerKey) || BLOCKED_BUNDLES.contains(bundle))
        return q + " würde sich in „" + opener + "“ öffnen — die App ist für Agenten gesperrt.";
    // Either the name or the bundle is enough to demand an entry, but the entry itself is matched
    // by name. A "*" in the list does not count as one.
    if (EXPLICIT_ONLY_NAMES.contains(openerKey) || isExplicitOnlyBundle(item.openerBundle)) {
        bool listed = false;
        for (const auto &a : allowed)
            listed = listed || AppleScriptTargets::key(a) == openerKey;
        if (!listed)
            return q + " würde sich in „" + opener +
                   "“ öffnen — die steht nicht einzeln in der App-Liste.";
    }
    return std::nullopt;
}

} // namespace OpenCheck

} // namespace tarn::core
