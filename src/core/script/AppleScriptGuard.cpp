/*
 * Screens an AppleScript before it runs and words the refusals. check() bounds the length, has
 * Filtered scan the script, stops at a problem found there and otherwise lets Checker reach the
 * verdict, which is either a reject reason or the findings. The path chains in those findings live
 * in ASChains as flat lists that may point into the script, so the script has to outlive them.
 * sentProblem() is a separate step that check() does not call: it refuses a script that
 * normalizing would change and hands back the cleaned one.
 */
#include "core/script/AppleScriptGuard.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"
#include "core/script/AppleScriptLexer.h"
#include "core/script/AppleScriptTargets.h"
#include "core/script/detail/AppleScriptScan.h"

#include <unicode/utf8.h>

#include "core/script/detail/GuardChecker.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace tarn::core {

namespace {

struct RejectInfo {
    std::string_view code;
    std::string_view text;
};

// Indexed by the numeric value of ASReject, so the rows must keep the enum's order: ASReject::url
// is 5 and picks the sixth row. A reason added to the enum needs its row at the same position, or
// the later reasons get the wrong code and text.
constexpr RejectInfo kRejects[] = {
    {"char", "Ein Zeichen außerhalb von Text kennt AppleScript nicht, oder ein Text enthält "
             "unsichtbare Steuerzeichen (Leserichtung, Nullbreite) — Namen und Code gewöhnlich "
             "(ASCII) schreiben, Text ohne solche Zeichen."},
    {"unclosed", "Ein Text („…“), Bezeichner (|…|) oder Rohcode («…») ist nicht geschlossen."},
    {"rawcode", "Rohcodes («class …», «event …») sind nicht erlaubt."},
    {"target", "Die Ziel-App muss als wörtlicher Name in Anführungszeichen direkt dahinter stehen "
               "— nicht aus einer Variablen, per id, in Klammern oder zusammengesetzt."},
    {"literal", "do JavaScript, do Visual Basic, execute … javascript, do script und write text "
                "nur mit genau einem wörtlichen Text — danach höchstens ein Ziel wie „in document "
                "1“ oder „in tab 1 of window 1“ und „language …“, kein Ausdruck, keine Variable, "
                "keine Datei, nichts angehängt."},
    {"url", "Eine URL setzt ein Skript nur als wörtlichen Text („set URL of … to "
            "\"https://…\"“, „{URL: \"https://…\"}“) — keine Variable, nichts Zusammengesetztes. "
            "Eine javascript:-URL führt der Browser als Code aus; wörtlich geht sie, die Karte "
            "zeigt sie."},
    {"open", "open nur mit wörtlichem, vollständigem Pfad (POSIX file \"/…\", file "
             "\"Laufwerk:…\", … of home/desktop/startup disk, Liste davon) — kein Ausdruck um den "
             "Pfad, kein „.“/„..“; über Finder, ein Terminal oder ohne App auch kein „using“. "
             "Tarnd prüft den Pfad vor dem Ausführen."},
    {"write", "Dateien schreibt ein Skript nur an einen wörtlichen, vollständigen Pfad — direkt in "
              "„write … to POSIX file \"/…\"“ oder über „set f to open for access POSIX file "
              "\"/…\" with write permission“ und dann „write … to f“; der Ordner muss "
              "freigegeben sein wie bei shell."},
    {"read", "Dateien liest ein Skript nur über einen wörtlichen, vollständigen Pfad (read POSIX "
             "file \"/…\", open for access POSIX file \"/…\") oder über die Variable aus „set f "
             "to open for access …“ — kein berechneter Pfad."},
    {"shell", "„do shell script“ ist nicht erlaubt — für Befehle ist shell da."},
    {"load-script", "run/load/store script und Skript-Bibliotheken (script \"…\", use script "
                    "\"…\", script (…)) laden Code, den die Karte nicht zeigt — nicht erlaubt. "
                    "Eigene script-Objekte im Skript gehen."},
    {"system-attribute", "„system attribute“ (Umgebungsvariablen lesen) ist nicht erlaubt."},
    {"asobjc", "ASObjC (use framework, current application, NS…) ist nicht erlaubt."},
    {"admin", "Adminrechte gibt es hier nicht."},
    {"open-location", "„open location“ (URL-Handler, kann Apps starten) ist nicht erlaubt."},
    {"osascript", "osascript aus dem Skript heraus ist nicht erlaubt."},
    {"foreground", "Im Hintergrund holt Tarnd keine App per Skript nach vorn (activate, reopen, "
                   "launch, set frontmost, bring … to front) — dein Mensch arbeitet nebenher. Was "
                   "nach vorn muss, wartet von selbst auf seine Pause; versuch es später erneut "
                   "oder nimm locate/ui_action."},
};

} // namespace

namespace {

// Reports whether a literal holds a backslash and whether it holds an invisible scalar. The scan
// stops at the first invisible one, so `escaped` then covers only the text before it.
LiteralFlags literalFlags(std::string_view text) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const std::size_t length = text.size();
    constexpr std::uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull,
                            kBackslashes = 0x5C5C5C5C5C5C5C5Cull;
    LiteralFlags flags;
    std::size_t k = 0;
    // Every invisible scalar is outside ASCII: skip ASCII eight bytes at a time, noting a
    // backslash among them (a byte of the word xor backslashes that is zero).
    while (k + 8 <= length) {
        std::uint64_t word;
        // memcpy because the text may start at any address, where reading it through a 64-bit
        // pointer would be undefined.
        std::memcpy(&word, p + k, 8);
        // One non-ASCII byte in the word hands this word and all the rest of the text to the byte
        // loop; the fast loop is not resumed.
        if (word & kHigh) break;
        const std::uint64_t x = word ^ kBackslashes;
        // A backslash byte becomes 0x00 in x; subtracting 0x01 borrows and sets its high bit,
        // while ~x has that bit set too. An ASCII byte such as 'a' gives 0x3D, then 0x3C, with the
        // high bit clear. A borrow can mark the byte above a real match as well, which does no
        // harm since only "some byte matched" is asked.
        flags.escaped = flags.escaped || ((x - kOnes) & ~x & kHigh) != 0;
        k += 8;
    }
    while (k < length) {
        if (p[k] < 0x80) {
            flags.escaped = flags.escaped || p[k] == '\\';
            ++k;
            continue;
        }
        // One scalar from at most its four bytes, whatever the literal's length.
        UChar32 c;
        std::int32_t used = 0;
        const auto window = static_cast<std::int32_t>(std::min<std::size_t>(length - k, 4));
        // Malformed UTF-8 yields U+FFFD, which does not count as invisible, and still consumes at
        // least one byte, so the loop moves on.
        U8_NEXT_OR_FFFD(p + k, used, window, c);
        k += static_cast<std::size_t>(used);
        if (AppleScriptGuard::isInvisible(static_cast<std::uint32_t>(c))) {
            flags.invisible = true;
            return flags;
        }
    }
    return flags;
}

// The script with comments dropped (a block comment leaves a space so the words around it
// stay apart) and every continuation turned into a space.
std::string normalized(std::string_view script) {
    // Copies the stretches between dropped tokens, with `byte` marking where the next stretch
    // begins. For `a(*x*)b` it copies `a`, adds a space and ends with `b`.
    std::string out;
    out.reserve(script.size());
    std::size_t byte = 0; // source bytes before this were handled
    AppleScriptLexer::scan(
        script, [&](ASTokenKind kind, std::size_t b0, std::size_t b1, std::size_t, std::size_t) {
            if (kind != ASTokenKind::comment && kind != ASTokenKind::continuation) return true;
            out.append(script.substr(byte, b0 - byte)); // tokens and blanks before it, as written
            byte = b1;
            if (kind == ASTokenKind::continuation)
                out.push_back(' ');
            else if (b1 - b0 >= 2 && script[b0] == '(' && script[b0 + 1] == '*')
                out.push_back(' ');
            return true;
        });
    // With nothing dropped, `byte` is still 0 and this copies the whole script unchanged, which is
    // what lets sentProblem() test by plain equality.
    out.append(script.substr(byte));
    return out;
}

} // namespace

ASPathChain ASChains::operator[](std::size_t k) const {
    ASPathChain chain;
    const auto ps = parts(k);
    chain.reserve(ps.size());
    for (const Part &p : ps)
        chain.push_back({p.kind, std::string(text(p))});
    return chain;
}

// Keeps an own copy of the text, hence inSource is false. Offsets rather than pointers are stored,
// so they stay valid when `texts` grows and reallocates. The part belongs to no chain until
// endChain() records the boundary.
void ASChains::addPart(ASPathPart::Kind kind, std::string_view text) {
    all.push_back({kind, false, static_cast<std::uint32_t>(texts.size()),
                   static_cast<std::uint32_t>(text.size())});
    texts.append(text);
}

void ASChains::push_back(const ASPathChain &chain) {
    for (const ASPathPart &p : chain)
        addPart(p.kind, p.text);
    endChain();
}

// Copies the three lists but keeps only a view of the script. The ends are running totals: {2, 5}
// makes parts 0 and 1 the first chain and parts 2 to 4 the second.
void ASChains::assign(std::string_view script, std::string_view newTexts,
                      std::span<const Part> newParts, std::span<const std::uint32_t> newEnds) {
    source = script;
    texts.assign(newTexts);
    all.assign(newParts.begin(), newParts.end());
    ends.assign(newEnds.begin(), newEnds.end());
}

void ASChains::clear() {
    source = {};
    texts.clear();
    all.clear();
    ends.clear();
}

// Equal ends give both sides the same number of parts, provided that no part was added after the
// last endChain(); only then is other.all[k] in range. Texts are compared by content, so one
// viewed in the script equals the same text held in `texts`.
bool ASChains::operator==(const ASChains &other) const {
    if (ends != other.ends) return false;
    for (std::size_t k = 0; k < all.size(); ++k)
        if (all[k].kind != other.all[k].kind || text(all[k]) != other.text(other.all[k]))
            return false;
    return true;
}

// Compares through parts() and text(), as operator[] would copy every text first.
bool operator==(const ASChains &a, const std::vector<ASPathChain> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < b.size(); ++k) {
        const auto ps = a.parts(k);
        if (ps.size() != b[k].size()) return false;
        for (std::size_t m = 0; m < ps.size(); ++m)
            if (ps[m].kind != b[k][m].kind || a.text(ps[m]) != b[k][m].text) return false;
    }
    return true;
}

// Chains are set apart by commas and the strings of a part's pair() by spaces; an empty list
// prints as [].
void PrintTo(const ASChains &chains, std::ostream *out) {
    *out << '[';
    for (std::size_t k = 0; k < chains.size(); ++k) {
        *out << (k ? ", [" : "[");
        for (std::size_t m = 0; const ASPathPart &p : chains[k]) {
            if (m++) *out << ", ";
            for (std::size_t n = 0; const std::string &t : p.pair())
                *out << (n++ ? " " : "") << t;
        }
        *out << ']';
    }
    *out << ']';
}

std::string_view code(ASReject reject) {
    return kRejects[static_cast<std::size_t>(reject)].code;
}
std::string_view text(ASReject reject) {
    return kRejects[static_cast<std::size_t>(reject)].text;
}

// Inverse of code(): searches the reasons in allCases, so one absent from that array would never
// be found. An unknown code gives nullopt.
std::optional<ASReject> asReject(std::string_view c) {
    for (ASReject r : ASRejects::allCases)
        if (code(r) == c) return r;
    return std::nullopt;
}

namespace AppleScriptGuard {

// Built once on first use and shared by reference. Lookups match exactly, so a word has to be in
// lower case to be found.
const std::unordered_set<std::string_view> &appClassWords() {
    static const std::unordered_set<std::string_view> words{"file",      "files",       "process",
                                                            "processes", "processfile", "bundle"};
    return words;
}

const std::unordered_set<std::string_view> &foregroundWords() {
    static const std::unordered_set<std::string_view> words{"activate", "reopen", "launch"};
    return words;
}

// literalFlags() skips ASCII bytes without asking here, which works because the lowest scalar
// listed is U+061C. An ASCII value added to this list would go unnoticed there.
bool isInvisible(std::uint32_t c) {
    if (c == 0x061C || c == 0x200B || c == 0x200C || c == 0x200E || c == 0x200F) return true;
    if (c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || c == 0x2060) return true;
    if ((c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) return true;
    return c >= 0xE0000 && c <= 0xE007F;
}

// Follows how URL parsers read a scheme: tabs and line breaks are dropped wherever they stand, and
// leading spaces and control characters are ignored. So " Java\nScript:x" counts, while "java
// script:x" fails at the inner space.
bool isJavaScriptURL(std::string_view text) {
    // Most texts decide within their first ASCII bytes; lower-casing the whole text is for the
    // ones that reach a non-ASCII scalar first.
    constexpr std::string_view prefix = "javascript:";
    std::size_t matched = 0;
    bool leading = true;
    bool ascii = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (leading && c <= 0x20) continue;
        leading = false;
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != prefix[matched])
            return false;
        if (++matched == prefix.size()) return true;
    }
    // An ASCII text that ran out before the colon, such as "javascript" or an empty one, cannot
    // match.
    if (ascii) return false;
    // The slow path starts over from the whole text and drops the same characters as the loop
    // above; the two must be changed together.
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
    std::size_t k = 0;
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would be stripped as if they were leading blanks.
    while (k < kept.size() && static_cast<unsigned char>(kept[k]) <= 0x20)
        ++k;
    std::string lower = lowercased(std::string_view(kept).substr(k));
    return lower.rfind("javascript:", 0) == 0;
}

std::string normalize(std::string_view script) {
    return normalized(script);
}

std::optional<std::string> sentProblem(std::string_view script) {
    std::string cleaned = normalize(script);
    if (cleaned == script) return std::nullopt;
    return "Das Skript muss ohne Kommentare und Zeilenfortsetzungen kommen — Tarnd führt nur die "
           "bereinigte Fassung aus. Schick es so:\n" +
           cleaned;
}

// `background` goes only to Checker, so the length limit and the problems found by Filtered apply
// in both modes and take precedence over what Checker would report.
ASVerdict check(std::string_view script, bool background) {
    // The scan counts tokens in 32 bits; a message to the helper is far shorter anyway.
    if (script.size() >= kMaxScriptBytes) return ASVerdict::reject(ASReject::char_);
    const Filtered filtered(script);
    if (filtered.problem) return ASVerdict::reject(*filtered.problem);
    return Checker(filtered, background).run();
}

} // namespace AppleScriptGuard

} // namespace tarn::core
