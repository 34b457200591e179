#include "core/script/AppleScriptGuard.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"
#include "core/script/AppleScriptLexer.h"
#include "core/script/AppleScriptTargets.h"
#include "core/script/detail/AppleScriptScan.h"

#include <unicode/utf8.h>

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

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The words the rules ask about. Each word of a script gets its id once, when the script is
// scanned, so that a rule compares small integers instead of texts.
// clang-format off
#define TARN_GUARD_KEYWORDS(X)                                                                     \
    X(to, "to") X(front, "front") X(write, "write") X(permission, "permission") X(url, "url")     \
    X(end, "end") X(do_, "do") X(on, "on") X(app, "app") X(set, "set") X(copy, "copy")           \
    X(open, "open") X(read, "read") X(bring, "bring") X(script, "script") X(visual, "visual")    \
    X(repeat, "repeat") X(property, "property") X(javascript, "javascript")                       \
    X(application, "application") X(current, "current") X(shell, "shell") X(id, "id")            \
    X(tell, "tell") X(use, "use") X(of, "of") X(then, "then") X(and_, "and") X(or_, "or")        \
    X(is, "is") X(language, "language") X(basic, "basic") X(text, "text")                         \
    X(workbook, "workbook") X(location, "location") X(for_, "for") X(access, "access")            \
    X(with, "with") X(status, "status") X(only, "only") X(starting, "starting") X(as, "as")      \
    X(my, "my") X(its, "its") X(the, "the") X(me, "me") X(it, "it") X(in, "in")                  \
    X(document, "document") X(window, "window") X(tab, "tab") X(session, "session")             \
    X(active, "active") X(posix, "posix") X(file, "file") X(alias, "alias") X(name, "name")      \
    X(folder, "folder") X(item, "item") X(disk, "disk") X(home, "home") X(desktop, "desktop")    \
    X(startup, "startup") X(run, "run") X(load, "load") X(store, "store") X(system, "system")    \
    X(attribute, "attribute") X(framework, "framework") X(administrator, "administrator")        \
    X(privileges, "privileges") X(osascript, "osascript") X(activate, "activate")                \
    X(reopen, "reopen") X(launch, "launch") X(files, "files") X(process, "process")              \
    X(processes, "processes") X(processfile, "processfile") X(bundle, "bundle")                 \
    X(save, "save") X(export_, "export") X(duplicate, "duplicate") X(move, "move")              \
    X(close, "close") X(make, "make") X(print, "print") X(saving, "saving") X(at, "at")          \
    X(path, "path") X(filename, "filename") X(machine, "machine") X(put, "put")                 \
    X(empty, "empty") X(eof, "eof") X(container, "container") X(delete_, "delete")                \
    X(import_, "import") X(add, "add")
// clang-format on

enum class Kw : std::uint8_t {
    none, // not a word, or a word no rule asks about
#define TARN_GUARD_KEYWORD_ID(id, text) id,
    TARN_GUARD_KEYWORDS(TARN_GUARD_KEYWORD_ID)
#undef TARN_GUARD_KEYWORD_ID
        count
};

constexpr std::string_view kKeywordTexts[] = {"",
#define TARN_GUARD_KEYWORD_TEXT(id, text) text,
                                              TARN_GUARD_KEYWORDS(TARN_GUARD_KEYWORD_TEXT)
#undef TARN_GUARD_KEYWORD_TEXT
};
#undef TARN_GUARD_KEYWORDS
static_assert(std::size(kKeywordTexts) == static_cast<std::size_t>(Kw::count));

// A word of up to 16 bytes as two little-endian integers, the bytes past its end zero.
struct Packed {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Packed &) const = default;
};

constexpr Packed pack(std::string_view w) {
    Packed p;
    for (std::size_t k = 0; k < w.size() && k < 16; ++k)
        (k < 8 ? p.lo : p.hi) |= std::uint64_t(static_cast<unsigned char>(w[k])) << (8 * (k % 8));
    return p;
}

constexpr std::size_t kKeywordSlots = 512;
constexpr std::size_t kLongestKeyword = 13;

// The multiplier was searched for so that no two keywords share a slot: a look-up is one
// compare, with no probing for the many words that are no keyword.
constexpr std::size_t keywordHash(Packed p) {
    return static_cast<std::size_t>(((p.lo ^ (p.hi * 31)) * 0xE4E34B3C66E98861ull) >> 55);
}

// A keyword packed with its id in the last byte, which no keyword reaches: 16 bytes a slot keep
// the table small in the cache the scan shares with the script and its tokens.
static_assert(kLongestKeyword < 16);
struct KeywordSlot {
    Packed text;
    static constexpr std::uint64_t kTextBits = (std::uint64_t(1) << 56) - 1;
    constexpr Kw id() const { return static_cast<Kw>(text.hi >> 56); }
    constexpr bool holds(Packed p) const {
        return text.lo == p.lo && (text.hi & kTextBits) == p.hi;
    }
};
static_assert(sizeof(KeywordSlot) == 16);

// A perfect hash table from a lower-cased word to its id, filled at compile time. A free slot
// holds no text, which no word packs to.
constexpr std::array<KeywordSlot, kKeywordSlots> kKeywordTable = [] {
    std::array<KeywordSlot, kKeywordSlots> slots{};
    auto add = [&](std::string_view text, Kw id) {
        Packed p = pack(text);
        const std::size_t h = keywordHash(p);
        // Two keywords in one slot: a new keyword needs a new multiplier.
        if (slots[h].id() != Kw::none) throw "keyword hash collision";
        if (text.size() < 2 || text.size() > kLongestKeyword) throw "keyword length";
        p.hi |= std::uint64_t(id) << 56;
        slots[h] = {p};
    };
    for (std::size_t k = 1; k < std::size(kKeywordTexts); ++k)
        add(kKeywordTexts[k], static_cast<Kw>(k));
    // "copy … into", "put … into": the language's synonym of "to".
    add("into", Kw::to);
    return slots;
}();

// The id of the word of n bytes at s, in any case. Setting bit 5 of every byte lower-cases the
// letters and keeps the digits; it turns "_" into DEL, which no keyword holds, so the result is
// exact. `readable` bytes from s may be read.
[[gnu::always_inline]] inline Kw keywordOf(const char *s, std::size_t n, std::size_t readable) {
    static_assert(std::endian::native == std::endian::little);
    // No keyword is a single letter: the loop counters and file variables of a script are.
    if (n > kLongestKeyword || n < 2) return Kw::none;
    Packed p;
    if (readable >= 16) {
        std::memcpy(&p.lo, s, 8);
        std::memcpy(&p.hi, s + 8, 8);
    } else {
        char padded[16] = {};
        std::memcpy(padded, s, n);
        std::memcpy(&p.lo, padded, 8);
        std::memcpy(&p.hi, padded + 8, 8);
    }
    constexpr std::uint64_t kBit5 = 0x2020202020202020ull;
    if (n < 8) {
        const std::uint64_t mask = (std::uint64_t(1) << (8 * n)) - 1;
        p.lo = (p.lo | kBit5) & mask;
        p.hi = 0;
    } else {
        const std::uint64_t mask = (std::uint64_t(1) << (8 * (n - 8))) - 1;
        p.lo |= kBit5;
        p.hi = (p.hi | kBit5) & mask;
    }
    const KeywordSlot &slot = kKeywordTable[keywordHash(p)];
    return slot.holds(p) ? slot.id() : Kw::none;
}

// Variable names compare without ASCII case: a word as written, an identifier by its key.
[[gnu::always_inline]] inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (foldAscii(a[k]) != foldAscii(b[k])) return false;
    return true;
}

// The names come from the script, so their hash must not be something a script can aim at: a
// fixed hash lets chosen names share their low bits and pile into one run of slots. SipHash-1-3
// under a key drawn once per process spreads any set of names, and hashes the short names of a
// script about as fast as a plain multiply-and-xor hash.
struct SipKey {
    std::uint64_t k0, k1;
};

const SipKey &sipKey() {
    static const SipKey key = [] {
        std::random_device random;
        auto word = [&] { return std::uint64_t(random()) << 32 ^ std::uint64_t(random()); };
        const std::uint64_t k0 = word();
        return SipKey{k0, word()};
    }();
    return key;
}

// Eight bytes of a name from byte k, ASCII letters lower-cased, zero past `length`.
inline std::uint64_t foldedWord(std::string_view s, std::size_t k, std::size_t length) {
    std::uint64_t m = 0;
    for (std::size_t b = 0; b < length; ++b)
        m |= std::uint64_t(static_cast<unsigned char>(foldAscii(s[k + b]))) << (8 * b);
    return m;
}

std::size_t nameHash(std::string_view s) {
    const SipKey &key = sipKey();
    std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull,
                  v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
    auto round = [&]() __attribute__((always_inline)) {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    };
    const std::size_t n = s.size();
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const std::uint64_t m = foldedWord(s, k, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    const std::uint64_t m = foldedWord(s, k, n - k) | std::uint64_t(n & 0xFF) << 56;
    v3 ^= m;
    round();
    v0 ^= m;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return static_cast<std::size_t>(v0 ^ v1 ^ v2 ^ v3);
}

struct NameHash {
    std::size_t operator()(std::string_view s) const { return nameHash(s); }
};

struct NameEq {
    bool operator()(std::string_view a, std::string_view b) const { return sameName(a, b); }
};

// The names re-bound somewhere in the script: an open-addressed set, as a script re-binds the
// same few names over and over.
class NameSet {
public:
    // Answers whether the name was new.
    bool insert(std::string_view name) {
        // A script re-binds the same few names over and over: a name met lately is known
        // without hashing it. The slot is picked by a hash a script can aim at, but a miss only
        // costs the look-up below.
        std::string_view &met = recent[recentSlot(name)];
        if (met.data() && sameName(met, name)) return false;
        if (2 * (count + 1) > slots.size()) grow();
        const bool fresh = place(name);
        if (fresh) ++count;
        met = name;
        return fresh;
    }
    bool empty() const { return count == 0; }
    bool contains(std::string_view name) const {
        if (slots.empty()) return false;
        const std::size_t mask = slots.size() - 1;
        const std::size_t first = nameHash(name) & mask;
        for (std::size_t h = first;; h = (h + 1) & mask) {
            if (!slots[h].data()) return false;
            if (sameName(slots[h], name)) return true;
        }
    }

private:
    // Answers whether the name was new.
    bool place(std::string_view name) {
        const std::size_t mask = slots.size() - 1;
        const std::size_t first = nameHash(name) & mask;
        for (std::size_t h = first;; h = (h + 1) & mask) {
            if (!slots[h].data()) {
                slots[h] = name;
                return true;
            }
            if (sameName(slots[h], name)) return false;
        }
    }
    void grow() {
        std::vector<std::string_view> old(std::max<std::size_t>(16, slots.size() * 2));
        old.swap(slots);
        for (std::string_view name : old)
            if (name.data()) place(name);
    }

    static std::size_t recentSlot(std::string_view name) {
        if (name.empty()) return 0;
        return (static_cast<unsigned char>(foldAscii(name.front())) * std::size_t(7) +
                static_cast<unsigned char>(foldAscii(name.back())) * std::size_t(3) + name.size()) %
               kRecent;
    }

    std::vector<std::string_view> slots; // a null data() marks a free slot
    std::size_t count = 0;
    static constexpr std::size_t kRecent = 64;
    std::array<std::string_view, kRecent> recent{}; // names inserted lately
};

// A set of keywords as a bit per id, asked once for every word of a script.
struct KwSet {
    std::uint64_t bits[2] = {0, 0};
    constexpr KwSet(std::initializer_list<Kw> words) {
        for (const Kw w : words)
            bits[static_cast<unsigned>(w) >> 6] |= std::uint64_t(1)
                                                   << (static_cast<unsigned>(w) & 63);
    }
    constexpr bool contains(Kw w) const {
        return (bits[static_cast<unsigned>(w) >> 6] >> (static_cast<unsigned>(w) & 63)) & 1;
    }
};

// The words that end (or are) a phrase refused wherever it stands.
constexpr KwSet kPhraseEnds{Kw::script,     Kw::attribute, Kw::framework, Kw::application,
                            Kw::privileges, Kw::location,  Kw::osascript, Kw::activate,
                            Kw::reopen,     Kw::launch};
constexpr bool endsPhrase(Kw k) {
    return kPhraseEnds.contains(k);
}

// The words a literal names a path after.
constexpr bool takesLiteralPath(Kw k) {
    return k == Kw::file || k == Kw::alias || k == Kw::folder || k == Kw::item || k == Kw::disk;
}

constexpr bool isElementWord(Kw k) {
    return k == Kw::document || k == Kw::window || k == Kw::tab || k == Kw::session;
}
constexpr bool isElementQualifier(Kw k) {
    return k == Kw::front || k == Kw::current || k == Kw::active;
}
constexpr bool isAppClassWord(Kw k) {
    return k == Kw::file || k == Kw::files || k == Kw::process || k == Kw::processes ||
           k == Kw::processfile || k == Kw::bundle;
}

// The words some statement rule starts at; any other word matters there only as a label.
constexpr KwSet kRuleWords{Kw::do_,        Kw::on,          Kw::to,      Kw::app,     Kw::set,
                           Kw::url,        Kw::copy,        Kw::open,    Kw::read,    Kw::write,
                           Kw::bring,      Kw::script,      Kw::visual,  Kw::repeat,  Kw::property,
                           Kw::javascript, Kw::application, Kw::save,    Kw::export_, Kw::duplicate,
                           Kw::move,       Kw::close,       Kw::make,    Kw::print,   Kw::put,
                           Kw::empty,      Kw::machine,     Kw::delete_, Kw::import_, Kw::add};
constexpr bool startsRule(Kw w) {
    return kRuleWords.contains(w);
}

// What the scan does at a word, by its keyword id: one look-up sends most words past every
// step they take no part in.
enum WordStep : std::uint8_t {
    kEndsPhrase = 1, // it ends a phrase refused wherever it stands
    kStartsRule = 2, // a statement rule starts at it
    kMarksPlace = 4, // a literal path starts at it or at the word before, or a rule looks for it
};
constexpr std::array<std::uint8_t, static_cast<std::size_t>(Kw::count)> kWordSteps = [] {
    std::array<std::uint8_t, static_cast<std::size_t>(Kw::count)> steps{};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Kw w = static_cast<Kw>(k);
        if (endsPhrase(w)) steps[k] |= kEndsPhrase;
        if (startsRule(w)) steps[k] |= kStartsRule;
    }
    for (const Kw w :
         {Kw::name, Kw::file, Kw::disk, Kw::home, Kw::desktop, Kw::as, Kw::to, Kw::in, Kw::at,
          Kw::filename, Kw::front, Kw::permission, Kw::url, Kw::container, Kw::path})
        steps[static_cast<std::size_t>(w)] |= kMarksPlace;
    return steps;
}();

// A token's text. Comparing it with a literal is a length check and a fixed-size compare that
// the compiler inlines; the rules make a few dozen such comparisons per word.
struct Text : std::string_view {
    Text() = default;
    Text(std::string_view s) : std::string_view(s) {}
    Text(const char *s) : std::string_view(s) {}
    Text(const char *s, std::size_t length) : std::string_view(s, length) {}
    template <std::size_t N> bool operator==(const char (&literal)[N]) const {
        return size() == N - 1 && std::memcmp(data(), literal, N - 1) == 0;
    }
};

// A list of plain values in one block that the scan writes through a pointer and a count of its
// own, so that they stay in registers instead of a vector's fields in memory.
template <class T> class RawList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    using value_type = T;
    RawList() = default;
    RawList(RawList &&other) noexcept
        : first(std::exchange(other.first, nullptr)), count(std::exchange(other.count, 0)),
          room(std::exchange(other.room, 0)) {}
    RawList &operator=(RawList &&other) noexcept {
        if (this != &other) {
            std::free(first);
            first = std::exchange(other.first, nullptr);
            count = std::exchange(other.count, 0);
            room = std::exchange(other.room, 0);
        }
        return *this;
    }
    ~RawList() { std::free(first); }

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::size_t capacity() const { return room; }
    T *data() { return first; }
    const T *data() const { return first; }
    const T &operator[](std::size_t i) const { return first[i]; }
    std::span<const T> all() const { return {first, count}; }
    void clear() { count = 0; }
    void reserve(std::size_t values) {
        if (values > room) regrow(values);
    }
    [[gnu::always_inline]] void push(T value) {
        if (count == room) [[unlikely]]
            grow(count);
        first[count++] = value;
    }
    // The scan wrote `written` values from data() on.
    void setSize(std::size_t written) { count = written; }
    // Room for more after the first `written`; the block may move.
    [[gnu::noinline]] void grow(std::size_t written) {
        count = written;
        regrow(std::max<std::size_t>(16, room * 2));
    }

private:
    void regrow(std::size_t values) {
        void *moved = std::realloc(first, values * sizeof(T));
        if (!moved) throw std::bad_alloc();
        first = static_cast<T *>(moved);
        room = values;
    }

    T *first = nullptr;
    std::size_t count = 0, room = 0;
};

// A token of the guard in one word: its first byte in the script, its kind, one code byte (the
// keyword id of a word, 0x80 | the byte of a one-byte symbol, 0x81 for another symbol, 0x80 for
// a literal with a backslash, 0 otherwise) and its length up to kLongToken bytes; a longer token's
// length is kept aside. A large script has a token every few bytes, and writing them is most of the
// scan's cost.
struct Tok {
    std::uint64_t bits; // code (8 bits), kind (3), length (6), first byte (47)

    static constexpr unsigned kKindShift = 8, kLengthShift = 11, kByteShift = 17;
    static constexpr std::uint64_t kLongToken = 63; // the length field of a longer token
    // Any script in a 47-bit address space; the check refuses a longer one.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t(1) << (64 - kByteShift);

    Tok(std::uint64_t byte, std::uint64_t length, ASTokenKind kind, std::uint8_t code)
        : bits(code | std::uint64_t(kind) << kKindShift |
               std::min(length, kLongToken) << kLengthShift | byte << kByteShift) {}
    // The same, with a length field of at most kLongToken.
    struct Clamped {};
    Tok(Clamped, std::uint64_t byte, std::uint64_t lengthField, ASTokenKind kind, std::uint8_t code)
        : bits(code | std::uint64_t(kind) << kKindShift | lengthField << kLengthShift |
               byte << kByteShift) {}

    std::uint64_t byte() const { return bits >> kByteShift; }
    // The kind and the length field together, as a number below kShapes.
    static constexpr std::uint64_t kShapes = std::uint64_t(1) << (kByteShift - kKindShift);
    std::uint64_t shape() const { return (bits >> kKindShift) & (kShapes - 1); }
    static constexpr std::uint64_t shapeOf(ASTokenKind kind, std::uint64_t length) {
        return std::uint64_t(kind) | std::min(length, kLongToken) << (kLengthShift - kKindShift);
    }
    std::uint64_t shortLength() const { return (bits >> kLengthShift) & kLongToken; }
    ASTokenKind kind() const { return static_cast<ASTokenKind>((bits >> kKindShift) & 7); }
    Kw key() const {
        const auto c = static_cast<std::uint8_t>(bits);
        return c & 0x80 ? Kw::none : static_cast<Kw>(c);
    }
    std::uint8_t code() const { return static_cast<std::uint8_t>(bits); }
    char sym() const {
        const auto c = static_cast<std::uint8_t>(bits);
        return c & 0x80 ? static_cast<char>(c & 0x7F) : '\0';
    }
};
static_assert(sizeof(Tok) == 8);
// The code of a literal with a backslash: neither a keyword nor a symbol.
constexpr std::uint8_t kEscapedCode = 0x80;
using TokList = RawList<Tok>;

// The kinds a filtered list holds fit the kind field; Kw ids fit below the symbol bit.
static_assert(static_cast<int>(ASTokenKind::newline) < 8 && static_cast<int>(Kw::count) < 0x80);

// What the guard needs to know of a literal's text: an invisible scalar in it refuses the
// script, and one without a backslash is its own value.
struct LiteralFlags {
    bool invisible = false;
    bool escaped = false;
};
LiteralFlags literalFlags(std::string_view text);

// A URL text as a browser reads it: tabs and line breaks dropped, backslashes read as slashes,
// controls and spaces around it cut.
// The text without the controls and spaces around it.
std::string_view trimmedControls(std::string_view text) {
    std::size_t from = 0, to = text.size();
    while (from < to && static_cast<unsigned char>(text[from]) <= 0x20)
        ++from;
    while (to > from && static_cast<unsigned char>(text[to - 1]) <= 0x20)
        --to;
    return text.substr(from, to - from);
}

std::string browserText(std::string_view url) {
    std::string kept;
    kept.reserve(url.size());
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c == '\\' ? '/' : c);
    return std::string(trimmedControls(kept));
}

// Where the file: URL of a browser text begins, past schemes that only wrap another URL
// ("view-source:file:…", "jar:file:…"); npos when the text opens no file.
std::size_t fileSchemeAt(std::string_view text) {
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t k = 0;
    for (;;) {
        if (text.size() - k >= 5) {
            bool file = true;
            for (std::size_t m = 0; m < 5; ++m)
                file = file && foldAscii(text[k + m]) == "file:"[m];
            if (file) return k;
        }
        std::size_t j = k;
        if (j >= text.size() || !isAlpha(text[j])) return npos;
        while (j < text.size() && (isAlpha(text[j]) || (text[j] >= '0' && text[j] <= '9') ||
                                   text[j] == '+' || text[j] == '-' || text[j] == '.'))
            ++j;
        if (j >= text.size() || text[j] != ':') return npos;
        k = j + 1;
    }
}

// The POSIX path a file: URL (a browser text from its "file:") opens on this machine, escapes
// decoded; nothing when it names another host or a NUL byte. Dot pieces stay, for the path rules
// to refuse.
std::optional<std::string> fileURLPath(std::string_view url) {
    std::string_view rest = url.substr(5); // "file:"
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string host(rest.substr(0, slash));
        for (char &c : host)
            c = foldAscii(c);
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path = "/";
    if (rest.starts_with('/')) path.clear();
    for (std::size_t k = 0; k < rest.size(); ++k) {
        int hi, lo;
        if (rest[k] == '%' && k + 2 < rest.size() && (hi = hexDigit(rest[k + 1])) >= 0 &&
            (lo = hexDigit(rest[k + 2])) >= 0) {
            path.push_back(static_cast<char>(hi * 16 + lo));
            k += 2;
        } else {
            path.push_back(rest[k]);
        }
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// A token's index where the scan keeps many of them: half the bytes of a size_t to write and to
// read back. A script below kMaxScriptBytes has fewer tokens than this counts, and nests less.
using TokenIndex = std::uint32_t;
constexpr std::size_t kMaxScriptBytes = std::size_t(1) << 31;
static_assert(kMaxScriptBytes <= std::size_t(std::numeric_limits<std::int32_t>::max()) + 1);
static_assert(kMaxScriptBytes <= Tok::kMaxBytes);

// Emptied lists of positions a thread keeps between checks, so that a large script's lists grow
// in pages mapped by an earlier check instead of being copied into fresh ones as they double.
using PositionList = RawList<TokenIndex>;
using PositionLists = std::vector<PositionList>;

PositionList takeList(PositionLists &kept) {
    if (kept.empty()) return {};
    PositionList list = std::move(kept.back());
    kept.pop_back();
    list.clear();
    return list;
}

// Sorted positions of one kind of token. The rules ask in script order, so a search gallops on
// from where the last one ended: constant time per query on average, logarithmic at worst.
class Positions {
public:
    [[gnu::always_inline]] void push(std::size_t i) { at.push(static_cast<TokenIndex>(i)); }
    std::span<const TokenIndex> all() const { return at.all(); }

    // Writes into `list` from now on; gives back the list written so far.
    PositionList swapList(PositionList list) {
        std::swap(at, list);
        hint = 0;
        return list;
    }

    // The first position at or after `from`, or npos.
    [[gnu::always_inline]] std::size_t firstFrom(std::size_t from) const {
        // Most questions have the last answer again.
        if (hint == 0 || at[hint - 1] < from) {
            if (hint == at.size()) return npos;
            if (at[hint] >= from) return at[hint];
        } else {
            hint = 0; // asked further back: start over
        }
        return search(from);
    }

private:
    [[gnu::noinline]] std::size_t search(std::size_t from) const {
        // Every position before lo is below `from`.
        std::size_t lo = hint, step = 1;
        while (lo + step <= at.size() && at[lo + step - 1] < from) {
            lo += step;
            step *= 2;
        }
        const TokenIndex *begin = at.data();
        const TokenIndex *it =
            std::lower_bound(begin + lo, begin + std::min(at.size(), lo + step), from);
        hint = static_cast<std::size_t>(it - begin);
        return hint == at.size() ? npos : *it;
    }

    PositionList at;
    mutable std::size_t hint = 0;
};

// The tokens without comments and continuations, with the look-ups the rules need kept as
// sorted positions of the few tokens they ask about, so that every rule answers in constant
// or logarithmic time without an index array per token.
class Filtered {
public:
    explicit Filtered(std::string_view script) : src(script) {
        takeSpareLists();
        reserveFor(script.size());
        scanTokens();
        n = t.size();
    }

    // Phrases that are refused wherever they stand, found while the words are scanned.
    enum Phrase {
        shellPhrase,
        loadScriptPhrase,
        systemAttributePhrase,
        asobjcPhrase,
        adminPhrase,
        openLocationPhrase,
        osascriptPhrase,
        frontPhrase, // a command that brings an app to the front
        phraseKinds
    };
    std::array<bool, phraseKinds> phrases{};

    // The tokens the statement rules look at, in script order: the words that start a rule and
    // the names before a colon, each with the nesting depth before it.
    struct Step {
        TokenIndex at;
        std::int32_t depth;
    };
    std::vector<Step> steps;

    // What a thread keeps between checks: enough for a script of about 4 MB.
    static constexpr std::size_t keptBytes = std::size_t(32) << 20;
    struct Spare {
        TokList t;
        std::vector<Step> steps;
        PositionLists lists;
        std::vector<std::uint8_t> marks;
    };
    static Spare &spare() {
        thread_local Spare kept;
        return kept;
    }

    std::optional<ASReject> problem; // set when the scan stopped at a token that is refused
    std::size_t n = 0;

    // A byte per token for the rules to note what they judged there, all 0 at first.
    std::uint8_t &mark(std::size_t i) const {
        if (marks.empty()) marks.resize(n, 0);
        return marks[i];
    }

    ASTokenKind kind(std::size_t i) const { return t[i].kind(); }
    Tok token(std::size_t i) const { return t[i]; }
    bool is(std::size_t i, ASTokenKind k) const { return i < n && kind(i) == k; }
    // The length of token i; a long one is looked up among the few kept aside.
    std::size_t length(std::size_t i) const {
        const std::uint64_t shortLength = t[i].shortLength();
        if (shortLength < Tok::kLongToken) return shortLength;
        const auto it = std::lower_bound(longTokens.begin(), longTokens.end(),
                                         std::pair<std::size_t, std::size_t>(i, 0));
        return it->second;
    }
    [[gnu::always_inline]] Text text(std::size_t i) const {
        return Text(src.data() + t[i].byte(), length(i));
    }
    std::string_view script() const { return src; }
    std::string_view inner(std::size_t i) const {
        return AppleScriptLexer::innerText(kind(i), text(i));
    }
    std::string value(std::size_t i) const { return AppleScriptLexer::valueText(kind(i), text(i)); }
    // Whether the literal at i holds a backslash: without one its inner text is its value.
    bool escaped(std::size_t i) const { return t[i].code() == kEscapedCode; }
    // Whether the value of the literal at i is a javascript: URL, without a copy when it has no
    // escapes.
    bool isJavaScriptURL(std::size_t i) const {
        if (!escaped(i)) return AppleScriptGuard::isJavaScriptURL(inner(i));
        return AppleScriptGuard::isJavaScriptURL(value(i));
    }
    // A word as written (compare names with sameName); empty for anything else.
    [[gnu::always_inline]] Text word(std::size_t i) const {
        return is(i, ASTokenKind::word) ? text(i) : Text();
    }
    // The keyword id of token i (none past the end and for anything but a word).
    Kw key(std::size_t i) const { return i < n ? t[i].key() : Kw::none; }
    // The byte of a one-byte symbol at i, 1 for another symbol, 0 for anything else.
    char sym(std::size_t i) const { return i < n ? t[i].sym() : '\0'; }
    bool isEnd(std::size_t i) const {
        if (i >= n) return true;
        if (kind(i) == ASTokenKind::newline) return true;
        if (key(i) == Kw::end) return true;
        const char s = sym(i);
        return s == ')' || s == '}';
    }

    // The first word "to" ("in", "at") in [from, limit) whose nesting depth is `depth`.
    std::size_t firstToAtDepth(std::size_t from, long depth, std::size_t limit) const {
        return tos.firstFrom(from, depth, std::min(limit, n));
    }
    std::size_t firstInAtDepth(std::size_t from, long depth, std::size_t limit) const {
        return ins.firstFrom(from, depth, std::min(limit, n));
    }
    std::size_t firstAtAtDepth(std::size_t from, long depth, std::size_t limit) const {
        return ats.firstFrom(from, depth, std::min(limit, n));
    }
    // The "in" of the first "saving in" in [from, limit).
    std::size_t firstSavingIn(std::size_t from, std::size_t limit) const {
        return first(savingIns, from, limit);
    }
    // The first "file name" or "filename" in [from, limit), at its first word.
    std::size_t firstFileName(std::size_t from, std::size_t limit) const {
        return first(fileNames, from, limit);
    }
    void prefetch(std::size_t i) const { __builtin_prefetch(t.data() + i); }
    // The positions of the newlines, in order.
    std::span<const TokenIndex> lineBreaks() const { return newlines.all(); }
    bool hasAmp(std::size_t from, std::size_t limit) const {
        return from < n && amps.firstFrom(from) < limit;
    }
    // The first "&" in [from, limit), or npos.
    std::size_t firstAmp(std::size_t from, std::size_t limit) const {
        return first(amps, from, limit);
    }
    // The first name (an identifier or a word that is no keyword) in [from, limit), or npos.
    std::size_t firstName(std::size_t from, std::size_t limit) const {
        return first(names, from, limit);
    }
    bool hasWritePermission(std::size_t from, std::size_t limit) const {
        return from < n && writePermissions.firstFrom(from) < limit;
    }
    bool hasToFront(std::size_t from, std::size_t limit) const {
        return from < n && toFronts.firstFrom(from) < limit;
    }
    std::size_t closeBrace(std::size_t from) const {
        return from < n ? std::min(closeBraces.firstFrom(from), n) : n;
    }
    bool hasUrl(std::size_t from, std::size_t to) const {
        to = std::min(to, n);
        return from < to && urls.firstFrom(from) < to;
    }

private:
    // The lists of the last check on this thread, emptied: a large script's pages are mapped
    // once, not afresh for every check.
    void takeSpareLists() {
        t = std::move(spare().t);
        t.clear();
        steps = std::move(spare().steps);
        steps.clear();
        keptLists = std::move(spare().lists);
        marks = std::move(spare().marks);
        marks.clear();
        for (Positions *p : flatPositions())
            p->swapList(takeList(keptLists));
    }

    void reserveFor(std::size_t bytes) {
        t.reserve(bytes / 4 + 1);
        AppleScriptLexer::preferHugePages(t.data(), t.capacity() * sizeof(Tok));
        steps.reserve(bytes / 16 + 1); // about one per statement word in busy scripts
    }

    // What the scan carries from one token to the next. The token before this one is read
    // back from the list where a rare step asks for it, not noted for every token.
    struct Carried {
        long depth = 0; // nesting depth before this token
    };

    static Step stepAt(std::size_t at, long depth) {
        return {static_cast<TokenIndex>(at), static_cast<std::int32_t>(depth)};
    }

    // The kind and the keyword id of the token stored before `at` (a newline before the first).
    ASTokenKind kindBefore(std::size_t at) const {
        return at == 0 ? ASTokenKind::newline : t.data()[at - 1].kind();
    }
    Kw keyBefore(std::size_t at) const { return at == 0 ? Kw::none : t.data()[at - 1].key(); }

    // Stores every token with the positions the rules will ask about; stops at the first token
    // that refuses the script (the first that cannot be checked decides). The steps of a token
    // are inlined into the loop, and what it carries stays in locals, as it runs once per token.
    void scanTokens() {
        AppleScriptLexer::ScanCursor cursor(src);
        Carried c;
        std::size_t at = 0;
        Tok *written = t.data();
        std::size_t room = t.capacity();
        while (!cursor.atEnd()) {
            if (cursor.skipBlank()) continue;
            const AppleScriptLexer::ScanCursor::Token token = cursor.next();
            const std::size_t b0 = cursor.b, b1 = token.end;
            cursor.pass(token);
            const ASTokenKind k = token.kind;
            std::uint8_t code = 0;
            switch (k) {
            case ASTokenKind::identifier:
                names.push(at);
                [[fallthrough]];
            case ASTokenKind::string:
                if (!addLiteral(k, b0, b1, at, code)) return t.setSize(at);
                break;
            case ASTokenKind::rawcode:
                return refuseToken(ASReject::rawcode, at);
            case ASTokenKind::bad:
                return refuseToken(ASReject::char_, at);
            case ASTokenKind::unclosed:
                return refuseToken(ASReject::unclosed, at);
            case ASTokenKind::comment:
            case ASTokenKind::continuation:
                continue;
            case ASTokenKind::newline:
                newlines.push(at);
                break;
            case ASTokenKind::number:
                break;
            case ASTokenKind::word:
                code = static_cast<std::uint8_t>(addWord(b0, b1, at, c));
                if (code == static_cast<std::uint8_t>(Kw::none)) names.push(at);
                break;
            case ASTokenKind::symbol:
                code = static_cast<std::uint8_t>(0x80 | addSymbol(b0, b1, at, c));
                break;
            }
            std::size_t length = b1 - b0;
            if (length >= Tok::kLongToken) [[unlikely]] {
                longTokens.emplace_back(at, length);
                length = Tok::kLongToken;
            }
            if (at == room) [[unlikely]] {
                t.grow(at);
                written = t.data();
                room = t.capacity();
            }
            ::new (static_cast<void *>(written + at)) Tok(Tok::Clamped{}, b0, length, k, code);
            ++at;
        }
        t.setSize(at);
    }

    void refuseToken(ASReject r, std::size_t stored) {
        problem = r;
        t.setSize(stored);
    }

    // A text or an identifier: no invisible scalar in it; `code` notes a backslash. False when
    // it refuses the script.
    bool addLiteral(ASTokenKind k, std::size_t b0, std::size_t b1, std::size_t at,
                    std::uint8_t &code) {
        const LiteralFlags flags = literalFlags(src.substr(b0, b1 - b0));
        if (flags.invisible) {
            problem = ASReject::char_;
            return false;
        }
        if (flags.escaped) code = kEscapedCode;
        // file "…", alias "…", folder "…", item "…", disk "…"
        if (k == ASTokenKind::string && takesLiteralPath(keyBefore(at))) chainStarts.push(at - 1);
        return true;
    }

    // A word: the phrase it ends, the statement it starts, the positions it is asked for at.
    [[gnu::always_inline]] Kw addWord(std::size_t b0, std::size_t b1, std::size_t at, Carried &c) {
        const Kw key = keywordOf(src.data() + b0, b1 - b0, src.size() - b0);
        const std::uint8_t step = kWordSteps[static_cast<std::size_t>(key)];
        if ((step & kEndsPhrase) || src[b0] == 'N') notePhrase(src.substr(b0, b1 - b0), key, at);
        // "to" starts a rule only as a handler head, at the start of a line.
        if ((step & kStartsRule) && (key != Kw::to || kindBefore(at) == ASTokenKind::newline))
            steps.push_back(stepAt(at, c.depth));
        if (step & kMarksPlace) {
            const Kw last = keyBefore(at);
            noteChainStart(key, at, last);
            noteLookedFor(key, at, last, c);
        }
        return key;
    }

    // Where a literal path begins at the word `key` or the word before it.
    [[gnu::always_inline]] void noteChainStart(Kw key, std::size_t at, Kw last) {
        switch (key) {
        case Kw::name:
            if (last == Kw::file) chainStarts.push(at - 1); // file name "…"
            break;
        case Kw::file:
            // POSIX file, document file, application file
            if (last == Kw::posix || last == Kw::document || last == Kw::application)
                chainStarts.push(at - 1);
            break;
        case Kw::disk:
            if (last == Kw::startup) chainStarts.push(at - 1);
            break;
        case Kw::home:
        case Kw::desktop:
            chainStarts.push(at);
            break;
        case Kw::as:
            // "\"/…\" as POSIX file": a literal made a file
            if (kindBefore(at) == ASTokenKind::string) chainStarts.push(at - 1);
            break;
        default:
            break;
        }
    }

    // The words a rule looks for after its statement word: "to", "in" and "at" by nesting depth,
    // "saving in", "file name", "to front", "write permission", "url".
    [[gnu::always_inline]] void noteLookedFor(Kw key, std::size_t at, Kw last, const Carried &c) {
        switch (key) {
        case Kw::to:
            tos.at(c.depth).push(at);
            break;
        case Kw::path:
            pathTos.push(at);
            break;
        case Kw::container:
        case Kw::disk:
            climbs.push(at);
            break;
        case Kw::in:
            ins.at(c.depth).push(at);
            if (last == Kw::saving) savingIns.push(at);
            break;
        case Kw::at:
            ats.at(c.depth).push(at);
            break;
        case Kw::name:
            if (last == Kw::file) fileNames.push(at - 1);
            break;
        case Kw::filename:
            fileNames.push(at);
            break;
        case Kw::front:
            if (last == Kw::to) toFronts.push(at - 1);
            break;
        case Kw::permission:
            if (last == Kw::write) writePermissions.push(at - 1);
            break;
        case Kw::url:
            urls.push(at);
            break;
        default:
            break;
        }
    }

    // A symbol: its byte when it has one (1 otherwise), with the nesting it opens or closes and
    // the label it ends.
    [[gnu::always_inline]] std::uint8_t addSymbol(std::size_t b0, std::size_t b1, std::size_t at,
                                                  Carried &c) {
        const std::uint8_t sym = b1 - b0 == 1 ? static_cast<std::uint8_t>(src[b0]) : 1;
        switch (sym) {
        case '&':
            amps.push(at);
            break;
        case ':':
            // a label: the rules look at the name before it, unless it is a step already
            if (const ASTokenKind lastKind = kindBefore(at);
                (lastKind == ASTokenKind::identifier || lastKind == ASTokenKind::word) &&
                (steps.empty() || steps.back().at != at - 1))
                steps.push_back(stepAt(at - 1, c.depth));
            break;
        case '(':
        case '{':
            ++c.depth;
            break;
        case '}':
            closeBraces.push(at);
            --c.depth;
            break;
        case ')':
            --c.depth;
            break;
        default:
            break;
        }
        return sym;
    }

private:
    // Positions of one word, kept apart by the nesting depth before each.
    class ByDepth {
    public:
        // New depths write into lists taken from `kept`.
        explicit ByDepth(PositionLists &kept) : kept(kept) {}

        [[gnu::always_inline]] Positions &at(long depth) {
            if (depth >= 0 && static_cast<std::size_t>(depth) < fromZero.size()) [[likely]]
                return fromZero[static_cast<std::size_t>(depth)];
            return added(depth);
        }

    private:
        // The list of a depth met for the first time.
        [[gnu::noinline]] Positions &added(long depth) {
            if (depth < 0) {
                auto [it, fresh] = belowZero.try_emplace(depth);
                if (fresh) it->second.swapList(takeList(kept));
                return it->second;
            }
            while (static_cast<std::size_t>(depth) >= fromZero.size())
                fromZero.emplace_back().swapList(takeList(kept));
            return fromZero[static_cast<std::size_t>(depth)];
        }

    public:
        // Hands every list to `give`.
        template <class Give> void giveLists(Give &&give) {
            for (auto &p : fromZero)
                give(p);
            for (auto &[depth, p] : belowZero)
                give(p);
        }
        // The first position in [from, limit) at that depth, or npos.
        std::size_t firstFrom(std::size_t from, long depth, std::size_t limit) const {
            if (from >= limit) return npos;
            const Positions *p = nullptr;
            if (depth >= 0) {
                if (static_cast<std::size_t>(depth) < fromZero.size())
                    p = &fromZero[static_cast<std::size_t>(depth)];
            } else if (auto it = belowZero.find(depth); it != belowZero.end()) {
                p = &it->second;
            }
            if (!p) return npos;
            const std::size_t found = p->firstFrom(from);
            return found < limit ? found : npos;
        }

    private:
        PositionLists &kept;
        std::vector<Positions> fromZero;
        std::unordered_map<long, Positions> belowZero;
    };

    std::size_t first(const Positions &p, std::size_t from, std::size_t limit) const {
        if (from >= n || from >= limit) return npos;
        const std::size_t found = p.firstFrom(from);
        return found < limit ? found : npos;
    }

    // The keyword id of the last word stored before token `at`, skipping other tokens, and
    // where it stands; none and npos when there is none. The words of a phrase are looked up
    // only at the word that ends it, so each stretch between two words is passed at most twice.
    std::pair<Kw, std::size_t> wordBefore(std::size_t at) const {
        for (std::size_t j = at; j > 0; --j)
            if (t.data()[j - 1].kind() == ASTokenKind::word) return {t.data()[j - 1].key(), j - 1};
        return {Kw::none, npos};
    }

    // The word `w` (keyword id `key`) stored at `at`: the phrases it ends or is.
    [[gnu::noinline]] void notePhrase(std::string_view w, Kw key, std::size_t at) {
        const auto [before, beforeAt] = wordBefore(at);
        if (w.size() >= 3 && w[0] == 'N' && w[1] == 'S' && w[2] >= 'A' && w[2] <= 'Z')
            phrases[asobjcPhrase] = true;
        switch (key) {
        case Kw::script:
            if (before == Kw::shell && wordBefore(beforeAt).first == Kw::do_)
                phrases[shellPhrase] = true;
            if (before == Kw::run || before == Kw::load || before == Kw::store)
                phrases[loadScriptPhrase] = true;
            break;
        case Kw::attribute:
            if (before == Kw::system) phrases[systemAttributePhrase] = true;
            break;
        case Kw::framework:
            if (before == Kw::use) phrases[asobjcPhrase] = true;
            break;
        case Kw::application:
            if (before == Kw::current) phrases[asobjcPhrase] = true;
            break;
        case Kw::privileges:
            if (before == Kw::administrator) phrases[adminPhrase] = true;
            break;
        case Kw::location:
            if (before == Kw::open) phrases[openLocationPhrase] = true;
            break;
        case Kw::osascript:
            phrases[osascriptPhrase] = true;
            break;
        case Kw::activate:
        case Kw::reopen:
        case Kw::launch:
            phrases[frontPhrase] = true;
            break;
        default:
            break;
        }
    }

public:
    ~Filtered() {
        // Kept for the next check only up to a bound: a huge script leaves little behind.
        std::size_t bytes = t.capacity() * sizeof(Tok) + steps.capacity() * sizeof(Step);
        auto give = [&](Positions &p) { keptLists.push_back(p.swapList({})); };
        for (Positions *p : flatPositions())
            give(*p);
        tos.giveLists(give);
        ins.giveLists(give);
        ats.giveLists(give);
        for (const auto &list : keptLists)
            bytes += list.capacity() * sizeof(PositionList::value_type);
        bytes += marks.capacity();
        if (bytes > keptBytes) return;
        spare().t = std::move(t);
        spare().steps = std::move(steps);
        spare().lists = std::move(keptLists);
        spare().marks = std::move(marks);
    }
    Filtered(const Filtered &) = delete;
    Filtered &operator=(const Filtered &) = delete;

private:
    std::array<Positions *, 12> flatPositions() {
        return {&amps,      &writePermissions, &toFronts,    &closeBraces, &urls,   &newlines,
                &savingIns, &fileNames,        &chainStarts, &names,       &climbs, &pathTos};
    }

    std::string_view src;
    TokList t;
    std::vector<std::pair<std::size_t, std::size_t>> longTokens; // token, length in bytes
    mutable std::vector<std::uint8_t> marks;
    PositionLists keptLists; // emptied lists for positions not met yet
    Positions amps, writePermissions, toFronts, closeBraces, urls, newlines, savingIns, fileNames;

public:
    // Where a literal path may begin: the words that start one, and literals made a file.
    Positions chainStarts;
    // The identifiers and the words that are no keyword: the tokens that may name a variable
    // whose name is no keyword.
    Positions names;
    // "container" and "disk", which climb from an item when "of" follows; "path", which
    // computes a place when "to" follows.
    Positions climbs, pathTos;

private:
    ByDepth tos{keptLists}, ins{keptLists}, ats{keptLists};
};

std::size_t before(std::size_t i, std::size_t d) {
    return i >= d ? i - d : npos;
}

// A refusal or none, in one byte. GCC returns a std::optional<ASReject> by writing its flag byte
// to the stack and reading the whole back, a store-forwarding stall on every rule call.
class Refusal {
public:
    constexpr Refusal() = default;
    constexpr Refusal(std::nullopt_t) {}
    constexpr Refusal(ASReject r) : code(static_cast<std::uint8_t>(static_cast<int>(r) + 1)) {}
    constexpr explicit operator bool() const { return code != 0; }
    constexpr ASReject operator*() const { return static_cast<ASReject>(code - 1); }

private:
    std::uint8_t code = 0; // the refusal plus 1; 0 for none
};
static_assert(ASRejects::allCases.size() < 0xFF);

// One part of a literal path as the path grammar reads it: its kind and the literal its text
// comes from (none for home, desktop and the startup disk).
struct PartRef {
    ASPathPart::Kind kind;
    std::size_t token = npos;
};

// Chains of parts in one flat list, reused from check to check.
struct ChainList {
    std::vector<PartRef> parts;
    std::vector<std::size_t> ends; // one past the last part of each chain

    std::size_t size() const { return ends.size(); }
    std::span<const PartRef> chain(std::size_t k) const {
        const std::size_t from = k == 0 ? 0 : ends[k - 1];
        return std::span<const PartRef>(parts.data() + from, ends[k] - from);
    }
    void clear() {
        parts.clear();
        ends.clear();
    }
    void truncate(std::size_t chains) {
        ends.resize(chains);
        parts.resize(chains == 0 ? 0 : ends.back());
    }
};

// Literal path chains. Each step answers the token after what it read, npos when it read
// nothing: a std::optional answer goes through the stack, and reading it back stalls.
class PathGrammar {
public:
    explicit PathGrammar(const Filtered &f) : f(f) {}

    // The text of a part: a view into the script, or into `decoded` for a literal with escapes.
    std::string_view text(const PartRef &part, std::string &decoded) const {
        if (part.token == npos) return {};
        if (!f.escaped(part.token)) return f.inner(part.token);
        decoded = f.value(part.token);
        return decoded;
    }

    // Appends the part at i to `parts` and answers the token after it; npos, appending nothing,
    // when there is none. Inlined, with the part added here: a part answered through memory
    // field by field and read back as a whole stalls the reader.
    [[gnu::always_inline]] std::size_t pathRef(std::size_t i, bool container,
                                               std::vector<PartRef> &parts) const {
        using K = ASPathPart::Kind;
        auto add = [&](std::size_t next, PartRef part) {
            parts.push_back(part);
            return next;
        };
        auto str = [&](std::size_t k) { return f.is(k, ASTokenKind::string); };
        auto posixOrName = [&](std::size_t k) {
            const std::string_view in = f.inner(k);
            bool slash = !in.empty() && in.front() == '/';
            if (!in.empty() && in.front() == '\\') {
                const std::string v = f.value(k);
                slash = !v.empty() && v.front() == '/';
            }
            return PartRef{slash ? K::posix : K::name, k};
        };
        const Kw w = f.key(i);
        if (!container) {
            if (str(i)) return add(i + 1, posixOrName(i));
            if (w == Kw::posix && f.key(i + 1) == Kw::file && str(i + 2))
                return add(i + 3, {K::posix, i + 2});
            if ((w == Kw::document || w == Kw::application) && f.key(i + 1) == Kw::file &&
                str(i + 2))
                return add(i + 3, {K::name, i + 2});
            if ((w == Kw::file || w == Kw::alias) && str(i + 1))
                return add(i + 2, posixOrName(i + 1));
            std::size_t j = w == Kw::workbook ? i + 1 : i;
            if (f.key(j) == Kw::file && f.key(j + 1) == Kw::name && str(j + 2))
                return add(j + 3, posixOrName(j + 2));
        }
        if ((w == Kw::folder || w == Kw::item) && str(i + 1)) return add(i + 2, {K::name, i + 1});
        if (w == Kw::disk && str(i + 1)) return add(i + 2, {K::disk, i + 1});
        if (w == Kw::home) return add(i + 1, {K::home});
        if (w == Kw::desktop) return add(i + 1, {K::desktop});
        if (w == Kw::startup && f.key(i + 1) == Kw::disk) return add(i + 2, {K::startupDisk});
        return npos;
    }

    // Appends the chains of the path argument at i to `out` and answers the token after it; on
    // failure (npos) `out` is left as it was.
    std::size_t pathArg(std::size_t i, ChainList &out) const {
        extents.clear();
        const std::size_t before = out.size();
        const std::size_t next = pathArg(i, 0, out);
        if (next == npos) out.truncate(before);
        return next;
    }

private:
    // Deeper nesting than any real script uses is refused instead of recursed into.
    static constexpr int kMaxDepth = 64;

    std::size_t pathChain(std::size_t i, ChainList &out) const {
        const std::size_t from = out.parts.size();
        std::size_t next = pathRef(i, false, out.parts);
        if (next == npos) return npos;
        while (f.key(next) == Kw::of) {
            next = pathRef(next + 1, true, out.parts);
            if (next == npos) {
                out.parts.resize(from);
                return npos;
            }
        }
        out.ends.push_back(out.parts.size());
        next = asAlias(next);
        extents.emplace_back(i, next);
        return next;
    }

    std::size_t asAlias(std::size_t k) const {
        return (f.key(k) == Kw::as && f.key(k + 1) == Kw::alias) ? k + 2 : k;
    }

    std::size_t pathArg(std::size_t i, int depth, ChainList &out) const {
        if (depth > kMaxDepth) return npos;
        const char s = f.sym(i);
        if (s == '(') {
            const std::size_t inner = pathArg(i + 1, depth + 1, out);
            if (inner == npos || f.sym(inner) != ')') return npos;
            return asAlias(inner + 1);
        }
        if (s == '{') {
            std::size_t next = i + 1;
            for (;;) {
                next = pathArg(next, depth + 1, out);
                if (next == npos) return npos;
                if (f.sym(next) == ',') {
                    ++next;
                    continue;
                }
                if (f.sym(next) != '}') return npos;
                return asAlias(next + 1);
            }
        }
        return pathChain(i, out);
    }

    const Filtered &f;

public:
    // The tokens [first, end) of each chain the last pathArg read.
    mutable std::vector<std::pair<std::size_t, std::size_t>> extents;
};

struct QualifiedRead {
    std::string_view word;
    Kw key;                 // status or only
    bool openEarlierOnLine; // an "open" stands before it on its line
};

// Chains a rule recorded, in the layout of the verdict's lists: the verdict takes each list in
// one copy at its final size. A text that stands in the script as written is kept as its place
// there; only decoded texts are copied.
struct FoundChains {
    std::string_view script;
    std::string texts;
    std::vector<ASChains::Part> parts;
    std::vector<std::uint32_t> ends;      // one past the last part of each chain
    std::vector<std::size_t> uncheckable; // the chains ASPath::isCheckable refuses, in order

    std::size_t size() const { return ends.size(); }
    std::span<const ASChains::Part> chain(std::size_t k) const {
        const std::uint32_t from = k == 0 ? 0 : ends[k - 1];
        return std::span<const ASChains::Part>(parts.data() + from, ends[k] - from);
    }
    std::string_view text(const ASChains::Part &part) const {
        return (part.inSource ? script : std::string_view(texts)).substr(part.offset, part.length);
    }
    void add(ASPathPart::Kind kind, std::string_view text) {
        const auto first = reinterpret_cast<std::uintptr_t>(script.data());
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        constexpr std::size_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
        if (at >= first && at - first <= script.size() &&
            text.size() <= script.size() - (at - first) && script.size() <= kMaxOffset) {
            parts.push_back({kind, true, static_cast<std::uint32_t>(at - first),
                             static_cast<std::uint32_t>(text.size())});
            return;
        }
        parts.push_back({kind, false, static_cast<std::uint32_t>(texts.size()),
                         static_cast<std::uint32_t>(text.size())});
        texts.append(text);
    }
    // Ends the chain added last and judges whether it can be checked, while its texts are
    // still in the cache; answers the judgment.
    bool endChain() {
        ends.push_back(static_cast<std::uint32_t>(parts.size()));
        const auto added = chain(size() - 1);
        bool base = false, ok = !added.empty();
        for (auto it = added.rbegin(); ok && it != added.rend(); ++it)
            ok = ASPath::checkablePart(it->kind, text(*it), base);
        if (!ok) uncheckable.push_back(size() - 1);
        return ok;
    }
    // Ends the chain added last, of the same parts as one judged in another list.
    void endChain(bool checkable) {
        ends.push_back(static_cast<std::uint32_t>(parts.size()));
        if (!checkable) uncheckable.push_back(size() - 1);
    }
    // Appends every chain of `from`, judged there already.
    void append(const FoundChains &from) {
        const auto chains = static_cast<std::uint32_t>(size());
        const auto partsBefore = static_cast<std::uint32_t>(parts.size());
        const auto textsBefore = static_cast<std::uint32_t>(texts.size());
        for (ASChains::Part p : from.parts) {
            if (!p.inSource) p.offset += textsBefore;
            parts.push_back(p);
        }
        texts.append(from.texts);
        for (const std::uint32_t end : from.ends)
            ends.push_back(end + partsBefore);
        for (const std::size_t k : from.uncheckable)
            uncheckable.push_back(k + chains);
    }
    // Whether some chain from `from` on cannot be checked.
    bool uncheckableFrom(std::size_t from) const {
        return !uncheckable.empty() && uncheckable.back() >= from;
    }
    void clear(std::string_view of) {
        script = of;
        texts.clear();
        parts.clear();
        ends.clear();
        uncheckable.clear();
    }
    std::size_t bytes() const {
        return texts.capacity() + parts.capacity() * sizeof(ASChains::Part) +
               ends.capacity() * sizeof(std::uint32_t) +
               uncheckable.capacity() * sizeof(std::size_t);
    }
};

// What the rules find, in lists that a thread keeps between checks: a large script's lists grow
// in pages an earlier check mapped.
struct FoundLists {
    std::vector<std::string_view> targets; // the name in the literal after each "application"
    FoundChains opens, writes, reads;
    // What "open" and "print" name: opened or read, as the apps the script addresses tell once
    // all are known. Their texts are taken and judged where the rule meets them, while the
    // script there is still in the cache.
    FoundChains opened, printed;
    std::vector<std::string_view> readVars, writtenVars;

    void clear(std::string_view script) {
        targets.clear();
        opens.clear(script);
        writes.clear(script);
        reads.clear(script);
        opened.clear(script);
        printed.clear(script);
        readVars.clear();
        writtenVars.clear();
    }
    std::size_t bytes() const {
        return targets.capacity() * sizeof(std::string_view) + opens.bytes() + writes.bytes() +
               reads.bytes() + opened.bytes() + printed.bytes() +
               (readVars.capacity() + writtenVars.capacity()) * sizeof(std::string_view);
    }
};

FoundLists &spareLists() {
    thread_local FoundLists kept;
    return kept;
}

class Checker {
public:
    Checker(const Filtered &f, bool background)
        : f(f), paths(f), background(background), lists(std::move(spareLists())) {
        lists.clear(f.script());
    }
    ~Checker() {
        // Kept for the next check on this thread only up to a bound, as the token lists are.
        if (lists.bytes() <= Filtered::keptBytes) spareLists() = std::move(lists);
    }
    Checker(const Checker &) = delete;
    Checker &operator=(const Checker &) = delete;

    // The first refusal decides: each stage stops where it refuses, and no later one runs.
    ASVerdict run() {
        statements();
        if (!refused) climbs();
        if (!refused) {
            noteReferences();
            resolveDerived();
            otherChains();
        }
        if (!refused) commandPlaces();
        if (!refused) fileVarUses();
        if (!refused) files();
        if (!refused) phrases();
        if (refused) return ASVerdict::reject(*refused);
        finish();
        return ASVerdict::ok(std::move(findings));
    }

private:
    void refuse(ASReject r) {
        if (!refused) refused = r;
    }

    // What the per-token marks hold: how a place was judged (low bits), a token of a chain a
    // rule recorded, a use of a file variable that a rule knows.
    // a token of a literal place the guard reads in full (a chain, a resolved climb).
    static constexpr std::uint8_t kJudged = 0x07, kPlace = 0x08, kSafeUse = 0x40, kConsumed = 0x80;

    // The chains the last pathArg read were recorded by a rule: no other rule counts them.
    void consume() {
        for (const auto &[from, to] : paths.extents)
            for (std::size_t k = from; k < to && k < f.n; ++k)
                f.mark(k) |= kConsumed | kPlace;
        paths.extents.clear();
    }
    // Records chain k of `from` in one of the found lists, with its texts.
    void emit(FoundChains &into, const ChainList &from, std::size_t k) {
        for (const PartRef &p : from.chain(k))
            into.add(p.kind, paths.text(p, decoded));
        into.endChain();
    }
    // Records chain k of `from` as written and as read: one chain, judged once.
    void emitWrittenAndRead(const ChainList &from, std::size_t k) {
        for (const PartRef &p : from.chain(k)) {
            const std::string_view text = paths.text(p, decoded);
            lists.writes.add(p.kind, text);
            lists.reads.add(p.kind, text);
        }
        lists.reads.endChain(lists.writes.endChain());
    }

    // The verdict's findings from what the rules found.
    void finish() {
        findings.targets.reserve(lists.targets.size());
        for (const std::string_view t : lists.targets)
            findings.targets.emplace_back(t);
        for (auto [into, from] :
             {std::pair(&findings.opens, &lists.opens), std::pair(&findings.writes, &lists.writes),
              std::pair(&findings.reads, &lists.reads)})
            into->assign(f.script(), from->texts, from->parts, from->ends);
    }

    void markSafe(std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < f.n; ++k)
            f.mark(k) |= kSafeUse;
    }

    // A variable name at i: a word, or a bar identifier by its inner text (|f| is f). Words are
    // views into the script (compared without case); identifier keys, already lower-cased, are
    // kept here for the check's lifetime. Inlined where it is asked, so that the answer stays in
    // registers: read back from the stack, a std::optional stalls its reader.
    [[gnu::always_inline]] std::optional<std::string_view> plainName(std::size_t i) const {
        if (f.is(i, ASTokenKind::word)) return f.text(i);
        if (f.is(i, ASTokenKind::identifier)) return identifierKey(i);
        return std::nullopt;
    }
    [[gnu::noinline]] std::string_view identifierKey(std::size_t i) const {
        return identifierKeys.emplace_back(AppleScriptTargets::key(f.inner(i)));
    }

    // Whether the name at i is "frontmost"; a word is compared as written. Most words are told
    // apart by their length, without reading their text.
    bool isFrontmost(std::size_t i) const {
        constexpr std::string_view frontmost = "frontmost";
        if (f.is(i, ASTokenKind::word))
            return f.token(i).shortLength() == frontmost.size() && sameName(f.text(i), frontmost);
        if (!f.is(i, ASTokenKind::identifier)) return false;
        return sameName(identifierKey(i), frontmost);
    }

    struct Bound {
        std::string_view name;
        std::size_t next;
    };

    static bool isArticle(Kw w) { return w == Kw::my || w == Kw::its || w == Kw::the; }

    // Whether token i is a word or an identifier: what plainName names.
    bool isPlainName(std::size_t i) const {
        return f.is(i, ASTokenKind::word) || f.is(i, ASTokenKind::identifier);
    }

    // The variable bound at i in its plain, "my f"/"its f"/"the f" and "f of me" forms. The name
    // is spelled out only once the form is known: most words after "set" bind nothing. Inlined
    // for the same reason as plainName.
    [[gnu::always_inline]] std::optional<Bound> boundName(std::size_t i, bool needTo) const {
        if (isArticle(f.key(i)) && isPlainName(i + 1) && (!needTo || f.key(i + 2) == Kw::to))
            return Bound{*plainName(i + 1), i + 2};
        if (!isPlainName(i)) return std::nullopt;
        std::size_t next = i + 1;
        if (f.key(next) == Kw::of && (f.key(next + 1) == Kw::me || f.key(next + 1) == Kw::it))
            next += 2;
        if (needTo && f.key(next) != Kw::to) return std::nullopt;
        return Bound{*plainName(i), next};
    }

    // A path argument whose expression does not go on (no "&" or other operator after it):
    // "POSIX file \"/a\" & \"b\"" names another file than the literal shows.
    bool literalPathArg(std::size_t i) {
        pathChains.clear();
        const std::size_t next = paths.pathArg(i, pathChains);
        if (next == npos) return false;
        const char s = f.sym(next);
        return s == '\0' || s == ')' || s == '}' || s == ',';
    }

    // One chain from literalPathArg.
    bool oneLiteralPath(std::size_t i) { return literalPathArg(i) && pathChains.size() == 1; }

    bool isOpenForAccess(std::size_t i) const {
        return f.key(i) == Kw::open && f.key(i + 1) == Kw::for_ && f.key(i + 2) == Kw::access;
    }

    std::size_t element(std::size_t i) const {
        if (isElementWord(f.key(i)) && f.is(i + 1, ASTokenKind::number)) return i + 2;
        if (isElementQualifier(f.key(i)) && isElementWord(f.key(i + 1))) return i + 2;
        return npos;
    }

    std::size_t scriptTarget(std::size_t i) const {
        std::size_t end = element(i);
        if (end == npos) return npos;
        while (f.key(end) == Kw::of) {
            std::size_t more = element(end + 1);
            if (more == npos) break;
            end = more;
        }
        return end;
    }

    // How a name is bound: to a literal place (or the items of one), to an app's own element,
    // to anything else, or only as a record's label, which binds no variable.
    // A name bound to another name's value, or to the items it holds, is "derived": it holds a
    // literal place when that name does (told once all names are known).
    enum class Binding : std::uint8_t { other, place, element, label, derived };
    void markReassigned(std::string_view name, Binding how = Binding::other) {
        reassigned.insert(name);
        if (how == Binding::label) return;
        if (!bound.insert(name)) boundAgain.insert(name);
        if (how == Binding::derived) {
            derived.emplace_back(name, derivedFrom);
            return;
        }
        (how == Binding::place     ? literalNames
         : how == Binding::element ? elementNames
                                   : otherNames)
            .insert(name);
    }
    // Whether a name holds the one literal place it was bound to: bound once, to that, and
    // never reached through a reference.
    bool literalPlace(std::string_view name) const {
        return literalNames.contains(name) && !boundAgain.contains(name) &&
               !referenced.contains(name);
    }
    void resolveDerived() {
        for (const auto &[name, from] : derived) {
            (literalPlace(from) && !boundAgain.contains(name) ? literalNames
             : elementOnly(from)                              ? elementNames
                                                              : otherNames)
                .insert(name);
            if (fileValues.contains(from)) fileValues.insert(name);
        }
    }
    // Whether a name was bound only to an app's own elements.
    bool elementOnly(std::string_view name) const {
        return elementNames.contains(name) && !otherNames.contains(name) &&
               !literalNames.contains(name);
    }
    // Whether a name is a variable of the script (bound by it, or a handler).
    bool isBound(std::string_view name) const {
        return bound.contains(name) || fileVars.contains(name);
    }

    using Range = std::pair<std::size_t, std::size_t>;

    // Every name in [from, to) is re-bound. It is done at once, while the walk has these tokens
    // in the cache: ranges come in script order almost always, so each token is visited once.
    // The part of a range that starts before the end of the last one may hold tokens not
    // visited yet: it is kept for the end of the walk, which visits the union of what was kept.
    void rebindRange(std::size_t from, std::size_t to) {
        to = std::min(to, f.n);
        if (from >= to) return;
        if (from < reboundUpTo) {
            laterRanges.emplace_back(from, std::min(to, reboundUpTo));
            from = reboundUpTo;
        }
        for (std::size_t k = from; k < to; ++k)
            rebind(k);
        reboundUpTo = std::max(reboundUpTo, to);
    }
    void rebind(std::size_t i) {
        if (auto name = plainName(i)) {
            markReassigned(*name);
            if (sameName(*name, "frontmost")) takesFront = true; // set {frontmost} to …
        }
    }

    // A statement word the rules start at: the token, the nesting depth before it and its line.
    struct At {
        std::size_t i;
        long depth;
        std::size_t lineStart; // first token of the line
        std::size_t lineEnd;   // the newline that ends the line, or the end
    };

    // Stage 2: the rules of every statement word in script order; the first refusal decides.
    void statements() {
        std::size_t lineStart = 0, lineEnd = npos;
        // The steps come in script order: the line breaks are passed once, alongside.
        const auto breaks = f.lineBreaks();
        std::size_t nextBreak = 0; // the breaks before this one stand before the current step
        // Only the tokens a rule can start at; every other token is looked at from these.
        const auto &steps = f.steps;
        for (std::size_t s = 0; s < steps.size(); ++s) {
            // The tokens were written a whole scan ago: ask for the ones a few steps on now.
            if (s + 8 < steps.size()) f.prefetch(steps[s + 8].at);
            const std::size_t i = steps[s].at;
            if (lineEnd == npos || lineEnd < i) {
                while (nextBreak < breaks.size() && breaks[nextBreak] < i)
                    ++nextBreak;
                lineStart = nextBreak == 0 ? 0 : breaks[nextBreak - 1] + 1;
                lineEnd =
                    nextBreak < breaks.size() ? std::min<std::size_t>(breaks[nextBreak], f.n) : f.n;
            }
            if (auto r = statement({i, steps[s].depth, lineStart, lineEnd})) return refuse(*r);
        }
        rebindLaterRanges();
    }

    Refusal statement(const At &at) {
        const std::size_t i = at.i;
        if (f.is(i, ASTokenKind::identifier)) {
            if (f.sym(i + 1) == ':') markReassigned(*plainName(i), Binding::label);
            return std::nullopt;
        }
        if (!f.is(i, ASTokenKind::word)) return std::nullopt;
        const Kw w = f.key(i);
        if (!startsRule(w)) return label(i);
        if (w == Kw::application || w == Kw::app) return target(i);
        if (auto r = wordRules(w, at)) return r;
        // 12. a label
        if (f.sym(i + 1) == ':') markReassigned(f.word(i), Binding::label);
        // 13. handler heads
        if ((w == Kw::on || w == Kw::to) && (i == 0 || f.kind(i - 1) == ASTokenKind::newline))
            rebindRange(i, at.lineEnd);
        return std::nullopt;
    }

    // Each word runs its own rules, in the order they are numbered.
    Refusal wordRules(Kw w, const At &at) {
        // Most statement words are "set": a branch that is taken or not predicts better than
        // the jump through the table below.
        if (w == Kw::set) [[likely]]
            return setting(at);
        switch (w) {
        case Kw::script:
            return scriptLoading(at.i);
        case Kw::javascript:
        case Kw::visual:
        case Kw::do_:
            return codeInLiteral(w, at.i);
        case Kw::write:
            return writing(at);
        case Kw::save:
        case Kw::export_:
        case Kw::close:
        case Kw::duplicate:
        case Kw::move:
        case Kw::make:
        case Kw::print:
            return isCommand(at.i) ? appCommand(w, at) : std::nullopt;
        case Kw::open:
            return opening(at);
        case Kw::copy:
        case Kw::put: // "put … into" is "copy … to"
            return copying(at);
        case Kw::url:
            return urlField(at.i);
        case Kw::read:
            return reading(at);
        case Kw::repeat:
        case Kw::property:
            otherBinding(w, at.i);
            return std::nullopt;
        case Kw::bring:
            // 14. bring to front
            if (f.hasToFront(at.i + 1, at.lineEnd)) takesFront = true;
            return std::nullopt;
        case Kw::machine:
            return remoteMachine(at.i);
        case Kw::empty:
            return emptying(at.i);
        case Kw::delete_:
        case Kw::import_:
        case Kw::add:
            return isCommand(at.i) ? textPlaces(w, at) : std::nullopt;
        default:
            return std::nullopt;
        }
    }

    // 12. other bindings: a label that is no statement word ({frontmost: true}, {file: …}).
    Refusal label(std::size_t i) {
        if (f.sym(i + 1) != ':') return std::nullopt;
        markReassigned(f.word(i), Binding::label);
        if (isFrontmost(i)) takesFront = true;
        if (!recordPath(i)) return ASReject::write;
        return std::nullopt;
    }

    // 1. targets
    Refusal target(std::size_t i) {
        if (f.key(before(i, 1)) == Kw::current) return ASReject::asobjc;
        if (f.is(i + 1, ASTokenKind::string))
            addressing(f.inner(i + 1));
        else if (!isAppClassWord(f.key(i + 1)))
            return ASReject::target;
        return std::nullopt;
    }

    // 2. script loading
    Refusal scriptLoading(std::size_t i) const {
        const Kw p = f.key(before(i, 1));
        if (p == Kw::do_ || p == Kw::shell) return std::nullopt;
        if (f.is(i + 1, ASTokenKind::string) || f.key(i + 1) == Kw::id || f.sym(i + 1) == '(')
            return ASReject::loadScript;
        const Kw nx = f.key(i + 1);
        if ((p == Kw::tell || p == Kw::use || p == Kw::to || p == Kw::of ||
             f.sym(before(i, 1)) == ':') &&
            f.is(i + 1, ASTokenKind::word) && nx != Kw::then && nx != Kw::and_ && nx != Kw::or_ &&
            nx != Kw::is)
            return ASReject::loadScript;
        return std::nullopt;
    }

    // 3. code in literals: do JavaScript, do Visual Basic, do script (write text is in writing)
    Refusal codeInLiteral(Kw w, std::size_t i) const {
        bool ok = true;
        if (w == Kw::javascript)
            ok = f.key(before(i, 1)) == Kw::language || codeLiteral(i);
        else if (w == Kw::visual)
            ok = f.key(i + 1) != Kw::basic || codeLiteral(i + 1);
        else
            ok = f.key(i + 1) != Kw::script || codeLiteral(i + 1);
        if (!ok) return ASReject::literal;
        return std::nullopt;
    }

    // 3. write text, and 9. writing: the place after "to" is a literal path or a file variable.
    Refusal writing(const At &at) {
        const std::size_t i = at.i;
        if (f.key(i + 1) == Kw::text) {
            if (!codeLiteral(i + 1)) return ASReject::literal;
            return std::nullopt;
        }
        if (f.key(i + 1) == Kw::permission) return std::nullopt;
        const std::size_t to = f.firstToAtDepth(i + 1, at.depth, at.lineEnd);
        if (to == npos || !writtenPlace(to, to + 1)) return ASReject::write;
        return std::nullopt;
    }

    // Commands of an app that name a file it writes (the file where it writes) or the items it
    // reads.
    Refusal appCommand(Kw w, const At &at) {
        const std::size_t i = at.i;
        auto firstTo = [&] { return f.firstToAtDepth(i + 1, at.depth, at.lineEnd); };
        auto firstIn = [&] { return f.firstInAtDepth(i + 1, at.depth, at.lineEnd); };
        switch (w) {
        case Kw::save: {
            // "save … in", or "save as … file name" in some apps
            const std::size_t in = firstIn();
            const std::size_t named = f.firstFileName(i + 1, std::min(in, at.lineEnd));
            if (named != npos) {
                const std::size_t d = f.key(named) == Kw::filename ? named + 1 : named;
                if (!writtenPlace(named, d)) return ASReject::write;
            } else if (in != npos && !writtenPlace(in, in + 1)) {
                return ASReject::write;
            }
            return std::nullopt;
        }
        case Kw::export_: {
            const std::size_t to = std::min(firstTo(), firstIn());
            if (to != npos && !writtenPlace(to, to + 1)) return ASReject::write;
            return std::nullopt;
        }
        case Kw::close: {
            const std::size_t in = f.firstSavingIn(i + 1, at.lineEnd);
            if (in != npos && !writtenPlace(in, in + 1)) return ASReject::write;
            return std::nullopt;
        }
        case Kw::duplicate:
        case Kw::move: {
            const std::size_t to = firstTo();
            // Duplicated in place, the copy lands beside the item; a move takes the item from
            // its folder.
            const bool taken = w == Kw::move || to == npos;
            if (!sourceItems(i + 1, taken, false)) return ASReject::read;
            if (to != npos && !appPlace(to, to + 1)) return ASReject::write;
            return std::nullopt;
        }
        case Kw::make: {
            // What is made: a document's name is where it is saved, a file's or a Finder
            // folder's is an item on disk; anything else's name is its title.
            const std::size_t made = sameName(f.word(i + 1), "new") ? i + 2 : i + 1;
            const Kw madeKind = f.key(made);
            madeOnLine = {at.lineEnd, madeKind == Kw::document || madeKind == Kw::file ||
                                          (madeKind == Kw::folder && addressesFinder())};
            const std::size_t place = f.firstAtAtDepth(i + 1, at.depth, at.lineEnd);
            if (place != npos && !appPlace(place, place + 1)) return ASReject::write;
            return std::nullopt;
        }
        case Kw::print:
            // An app that prints a file reads it; the Finder opens it in its app.
            if (!sourceItems(i + 1, false, true)) return ASReject::read;
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    // 4. opening, and 7. open for access.
    Refusal opening(const At &at) {
        const std::size_t i = at.i;
        lastOpen = i;
        if (isOpenForAccess(i)) return openForAccess(at);
        if (f.key(i + 1) == Kw::location) return std::nullopt;
        const std::size_t start = f.key(i + 1) == Kw::workbook ? i + 2 : i + 1;
        pathChains.clear();
        const std::size_t next = paths.pathArg(start, pathChains);
        if (next == npos) return ASReject::open;
        consume();
        for (std::size_t k = 0; k < pathChains.size(); ++k)
            emit(lists.opened, pathChains, k);
        openNotAtEnd = openNotAtEnd || !f.isEnd(next);
        openJoined = openJoined || f.hasAmp(next, at.lineEnd);
        return std::nullopt;
    }

    Refusal openForAccess(const At &at) {
        const std::size_t i = at.i;
        const bool forWrite = f.hasWritePermission(i + 3, at.lineEnd);
        if (!oneLiteralPath(i + 3)) return forWrite ? ASReject::write : ASReject::read;
        consume();
        if (forWrite)
            emitWrittenAndRead(pathChains, 0);
        else
            emit(lists.reads, pathChains, 0);
        if (auto name = takeBinding(i)) fileVars[*name] = forWrite;
        return std::nullopt;
    }

    // 5. URL assignment, a file property, and 10. reassignment by set.
    Refusal setting(const At &at) {
        const std::size_t i = at.i;
        if (auto r = urlAssignment(i, true, at.depth, at.lineEnd)) return r;
        if (!fileProperty(i, at.depth, at.lineEnd)) return ASReject::write;
        if (auto b = boundName(i + 1, true)) {
            if (isOpenForAccess(b->next + 1)) {
                bindings.emplace_back(b->next + 1, b->name);
                markSafe(i + 1, b->next);
            } else {
                markReassigned(b->name, bindingOf(b->next + 1, npos));
                bindValue(b->name, b->next + 1);
            }
        }
        if (f.sym(i + 1) == '{') rebindRange(i + 2, f.closeBrace(i + 2));
        if (isFrontmost(isArticle(f.key(i + 1)) ? i + 2 : i + 1)) takesFront = true;
        return std::nullopt;
    }

    // 5. URL assignment, and 11. reassignment by copy: every "to" up to the line's end binds the
    // name after it; a line of many copies is looked at once.
    Refusal copying(const At &at) {
        const std::size_t i = at.i;
        if (auto r = urlAssignment(i, false, at.depth, at.lineEnd)) return r;
        for (std::size_t k = std::max(i + 1, copiedUpTo), from = i; k < at.lineEnd; ++k) {
            if (f.key(k) == Kw::copy || f.key(k) == Kw::put) from = k;
            // "path to" names a folder, not where the copy goes
            if (f.key(k) != Kw::to || f.key(before(k, 1)) == Kw::path) continue;
            // copied into a list of names: each is bound
            if (f.sym(k + 1) == '{') rebindRange(k + 2, f.closeBrace(k + 2));
            if (auto b = boundName(k + 1, false)) {
                if (sameName(b->name, "frontmost")) takesFront = true;
                // the value of the nearest copy before this "to"
                markReassigned(b->name, from != npos ? bindingOf(from + 1, k) : Binding::other);
                if (from != npos) bindValue(b->name, from + 1);
                from = npos;
            }
        }
        copiedUpTo = std::max(copiedUpTo, at.lineEnd);
        return std::nullopt;
    }

    // 6. URL record fields
    Refusal urlField(std::size_t i) {
        if (f.sym(i + 1) != ':') return std::nullopt;
        if (!f.is(i + 2, ASTokenKind::string)) return ASReject::url;
        const char s = f.sym(i + 3);
        if (s != ',' && s != '}') return ASReject::url;
        if (!urlValue(i + 2)) return ASReject::read;
        return std::nullopt;
    }

    // 8. reading: a literal path, a file variable, or a "read status"/"read only" to judge later.
    Refusal reading(const At &at) {
        const std::size_t i = at.i;
        if (f.key(before(i, 1)) == Kw::is) return std::nullopt;
        if (oneLiteralPath(i + 1)) {
            consume();
            emit(lists.reads, pathChains, 0);
            return std::nullopt;
        }
        Text v = f.word(i + 1);
        if (v.empty()) return ASReject::read;
        if (f.key(i + 1) == Kw::status || f.key(i + 1) == Kw::only)
            qualifiedReads.push_back(
                {v, f.key(i + 1), lastOpen != npos && lastOpen >= at.lineStart});
        else
            lists.readVars.emplace_back(v);
        markSafe(i + 1, i + 2);
        return std::nullopt;
    }

    // What a name set to the value at d holds; the value ends at `end` (a copy's "to"), or at
    // the statement's end when `end` is npos.
    Binding bindingOf(std::size_t d, std::size_t end) {
        // "get" hands the place on
        if (sameName(f.word(d), "get")) ++d;
        bindChains.clear();
        const std::size_t next = paths.pathArg(d, bindChains);
        paths.extents.clear();
        if (next != npos && next != d && !f.is(d, ASTokenKind::string) &&
            (end == npos ? f.isEnd(next) : next == end))
            return Binding::place;
        // "set fs to every file of folder \"P\" of home"
        if (end == npos && ordinal(d) && itemWord(d + 1)) return itemsBinding(d);
        // "set q to p"
        if (f.key(d) == Kw::none || f.is(d, ASTokenKind::identifier))
            if (auto name = plainName(d); name && (end == npos ? f.isEnd(d + 1) : d + 1 == end)) {
                derivedFrom = *name;
                return Binding::derived;
            }
        return elementAt(d) ? Binding::element : Binding::other;
    }
    // What a loop name takes from the list at d: the items of a literal place ("every file of
    // folder \"P\" of home", in brackets, behind a "get", with a filter), or an app's elements.
    Binding itemsBinding(std::size_t d) {
        while (f.sym(d) == '(')
            ++d;
        if (sameName(f.word(d), "get")) ++d;
        // "repeat with f in fs": the items of a name's place
        if ((f.key(d) == Kw::none || f.is(d, ASTokenKind::identifier)) && f.isEnd(d + 1)) {
            derivedFrom = *plainName(d);
            return Binding::derived;
        }
        // "every file of", "files of", "every item of entire contents of"
        std::size_t k = d;
        if (sameName(f.word(k), "every")) ++k;
        if (!itemWord(k) || f.key(k) == Kw::disk || f.key(k) == Kw::container)
            return elementAt(d) ? Binding::element : Binding::other;
        k += f.key(k) == Kw::document || f.key(k) == Kw::application ? 2 : 1;
        if (f.key(k) != Kw::of) return Binding::other;
        if (sameName(f.word(k + 1), "entire") && sameName(f.word(k + 2), "contents") &&
            f.key(k + 3) == Kw::of)
            k += 3;
        bindChains.clear();
        std::size_t next = paths.pathArg(k + 1, bindChains);
        paths.extents.clear();
        // the items of a name's place
        if (next == npos && (f.key(k + 1) == Kw::none || f.is(k + 1, ASTokenKind::identifier))) {
            derivedFrom = *plainName(k + 1);
            next = k + 2;
            const Text after = f.word(next);
            return f.isEnd(next) || sameName(after, "whose") || sameName(after, "where")
                       ? Binding::derived
                       : Binding::other;
        }
        if (next == npos || f.is(k + 1, ASTokenKind::string)) return Binding::other;
        const Text after = f.word(next);
        return f.isEnd(next) || sameName(after, "whose") || sameName(after, "where")
                   ? Binding::place
                   : Binding::other;
    }
    // Whether token k names items on disk: file(s), folder(s), item(s), alias(es), disk(s), a
    // container, a package, a document or application file.
    bool itemWord(std::size_t k) const {
        switch (f.key(k)) {
        case Kw::file:
        case Kw::files:
        case Kw::folder:
        case Kw::item:
        case Kw::alias:
        case Kw::disk:
        case Kw::container:
            return true;
        case Kw::document:
        case Kw::application:
            return f.key(k + 1) == Kw::file || sameName(f.word(k + 1), "files");
        default: {
            const Text w = f.word(k);
            return sameName(w, "folders") || sameName(w, "items") || sameName(w, "aliases") ||
                   sameName(w, "disks") || sameName(w, "containers") || sameName(w, "package") ||
                   sameName(w, "packages") || sameName(w, "clipping") || sameName(w, "clippings");
        }
        }
    }
    // Whether the value at d is one of an app's own elements ("make new …", "message 1 of
    // inbox", "every track of playlist \"A\"", "buddy \"x\""), not a file or a text.
    bool elementAt(std::size_t d) const {
        while (f.sym(d) == '(')
            ++d;
        if (f.key(d) == Kw::make) return true;
        if (f.key(d) == Kw::the) ++d;
        if (ordinal(d))
            return f.is(d + 1, ASTokenKind::word) && !itemWord(d + 1) && f.key(d + 1) != Kw::path;
        if (!f.is(d, ASTokenKind::word) || itemWord(d)) return false;
        const Kw k = f.key(d);
        if (k != Kw::none && !isElementWord(k)) return false;
        if (computedWord(d) || sameName(f.word(d), "a") || sameName(f.word(d), "an")) return false;
        const Kw n = f.key(d + 1);
        return f.is(d + 1, ASTokenKind::number) || f.is(d + 1, ASTokenKind::string) ||
               n == Kw::of || n == Kw::id || sameName(f.word(d + 1), "whose") ||
               sameName(f.word(d + 1), "where") || sameName(f.word(d + 1), "named");
    }
    // "first", "last", "every", "some" … before an element's class.
    bool ordinal(std::size_t d) const {
        static constexpr std::string_view words[] = {
            "every",  "first", "second", "third", "fourth", "fifth", "sixth", "seventh",
            "eighth", "ninth", "tenth",  "last",  "middle", "some",  "back"};
        const Text w = f.word(d);
        if (w.empty()) return false;
        if (f.key(d) == Kw::front) return true;
        for (std::string_view o : words)
            if (sameName(w, o)) return true;
        return false;
    }
    // The places the Finder computes, and the value a command handed on last.
    bool computedWord(std::size_t d) const {
        static constexpr std::string_view words[] = {
            "selection", "target", "insertion", "original", "computer", "clipboard", "result"};
        const Text w = f.word(d);
        if (w.empty() || f.key(d) != Kw::none) return false;
        for (std::string_view c : words)
            if (sameName(w, c)) return true;
        return false;
    }

    // 12. other bindings: "repeat with x", "property x".
    void otherBinding(Kw w, std::size_t i) {
        if (w == Kw::repeat) {
            if (f.key(i + 1) == Kw::with)
                if (auto b = boundName(i + 2, false))
                    markReassigned(b->name, f.key(b->next) == Kw::in ? itemsBinding(b->next + 1)
                                                                     : Binding::other);
        } else if (auto name = plainName(i + 1)) {
            markReassigned(*name);
        }
    }

    // An app on another machine is out of every check here.
    Refusal remoteMachine(std::size_t i) const {
        if (f.key(before(i, 1)) == Kw::of || f.key(before(i, 1)) == Kw::on ||
            f.sym(before(i, 1)) == '(' || f.is(i + 1, ASTokenKind::string))
            return ASReject::target;
        return std::nullopt;
    }

    // Emptying the trash, in any form, deletes files that no path of the script names.
    Refusal emptying(std::size_t i) const {
        if (isCommand(i) && f.key(before(i, 1)) != Kw::is) return ASReject::write;
        return std::nullopt;
    }

    // Whether the literal at i reads as a place: a POSIX path, or an HFS path with its volume.
    bool readsAsPlace(std::size_t i) const {
        const std::string_view in = f.inner(i);
        if (!f.escaped(i)) return (!in.empty() && in.front() == '/') || hasColon(in);
        const std::string v = f.value(i);
        return (!v.empty() && v.front() == '/') || hasColon(v);
    }
    static bool hasColon(std::string_view text) { return text.find(':') != std::string_view::npos; }

    // A bare text that a command takes as the items it deletes, imports or adds is a place like
    // any literal path: "/…" and its HFS spelling "Volume:…" alike. Deleting takes no text but a
    // place.
    Refusal textPlaces(Kw w, const At &at) {
        const std::size_t i = at.i;
        std::size_t s = i + 1;
        while (f.sym(s) == '(' || f.sym(s) == '{')
            ++s;
        if (!f.is(s, ASTokenKind::string)) return std::nullopt;
        if (w != Kw::delete_ && !readsAsPlace(s)) return std::nullopt;
        if (!literalPathArg(i + 1)) return ASReject::write;
        consume();
        for (std::size_t k = 0; k < pathChains.size(); ++k)
            emitWrittenAndRead(pathChains, k);
        return std::nullopt;
    }

    // The ranges kept by rebindRange, each token of their union once.
    void rebindLaterRanges() {
        // Sorting them would cost n log n where they already come in order.
        if (!std::is_sorted(laterRanges.begin(), laterRanges.end()))
            std::sort(laterRanges.begin(), laterRanges.end());
        std::size_t done = 0; // tokens before this one were visited
        for (const auto &[from, to] : laterRanges) {
            for (std::size_t i = std::max(from, done); i < to; ++i)
                rebind(i);
            done = std::max(done, to);
        }
    }

    // Exactly one literal after the keyword at k, then at most a target and a language.
    bool codeLiteral(std::size_t k) const {
        if (!f.is(k + 1, ASTokenKind::string)) return false;
        std::size_t j = k + 2;
        bool readIn = false;
        if (f.key(j) == Kw::in) {
            std::size_t end = scriptTarget(k + 3);
            if (end == npos) return false;
            j = end;
            readIn = true;
        }
        if (f.key(j) == Kw::language) {
            if (!f.is(j + 1, ASTokenKind::word)) return false;
            j += 2;
            if (!readIn && f.key(j) == Kw::in) {
                std::size_t end = scriptTarget(j + 1);
                if (end == npos) return false;
                j = end;
            }
        }
        return f.isEnd(j);
    }

    // The refusal when a URL is set to anything but one literal, or to a file whose path cannot
    // be told. i is a word, so the depth before i + 1 is the depth before i. Most lines name no
    // URL: that is asked inline, and the rest only when one does.
    Refusal urlAssignment(std::size_t i, bool isSet, long depth, std::size_t lineEnd) {
        if (!f.hasUrl(i + 1, lineEnd)) return std::nullopt;
        return urlAssigned(i, isSet, depth, lineEnd);
    }
    [[gnu::noinline]] Refusal urlAssigned(std::size_t i, bool isSet, long depth,
                                          std::size_t lineEnd) {
        std::size_t to = f.firstToAtDepth(i + 1, depth, lineEnd);
        if (to == npos) return std::nullopt;
        bool url = isSet ? f.hasUrl(i + 1, to) : f.hasUrl(to + 1, lineEnd);
        if (!url) return std::nullopt;
        std::size_t value = isSet ? to + 1 : i + 1;
        if (!f.is(value, ASTokenKind::string)) return ASReject::url;
        if (isSet && !f.isEnd(to + 2)) return ASReject::url;
        if (!isSet && to != i + 2) return ASReject::url;
        if (!urlValue(value)) return ASReject::read;
        return std::nullopt;
    }

    // A URL literal: a javascript: URL is noted, a file: URL is a file the browser reads.
    // False for a file: URL whose path cannot be told.
    bool urlValue(std::size_t i) {
        // Sets before one "to" share its value: it is judged once.
        if (i == lastUrl) return lastUrlOk;
        lastUrl = i;
        lastUrlOk = judgeUrl(i);
        return lastUrlOk;
    }
    bool judgeUrl(std::size_t i) {
        if (f.isJavaScriptURL(i)) {
            findings.javascriptURL = true;
            return true;
        }
        const std::string_view in = f.inner(i);
        if (in.find(':') == std::string_view::npos) return true;
        // A literal without escapes, tabs and line breaks is its own browser text, trimmed.
        std::string kept;
        std::string_view text;
        if (!f.escaped(i) && std::none_of(in.begin(), in.end(), [](char c) {
                return c == '\t' || c == '\n' || c == '\r';
            })) {
            text = trimmedControls(in);
        } else {
            kept = browserText(f.value(i));
            text = kept;
        }
        const std::size_t at = fileSchemeAt(text);
        if (at == npos) return true;
        auto path = fileURLPath(std::string_view(text).substr(at));
        if (!path) return false;
        lists.reads.add(ASPathPart::Kind::posix, *path);
        lists.reads.endChain();
        return true;
    }

    // "set path of document 1 to …", "set file of …": the document is saved there, so the value
    // is a written place and must be a literal path. False when it is not.
    bool fileProperty(std::size_t i, long depth, std::size_t lineEnd) {
        std::size_t p = isArticle(f.key(i + 1)) ? i + 2 : i + 1;
        const Kw w = f.key(p);
        if (w == Kw::file && f.key(p + 1) == Kw::name)
            ++p;
        else if (w != Kw::path && w != Kw::file && w != Kw::filename)
            return true;
        if (f.key(p + 1) != Kw::of) return true; // a variable of that name
        const std::size_t to = f.firstToAtDepth(p + 1, depth, lineEnd);
        if (to == npos) return true;
        if (!oneLiteralPath(to + 1)) return false;
        consume();
        emitWrittenAndRead(pathChains, 0);
        return true;
    }

    // Whether a path at c stands where a command only reads it: "get … of", "count", "exists",
    // "info for", "list folder", "read", "POSIX path of", a dialog's "default location", across
    // the words of an element reference ("get name of every file of …") and brackets. A "get" of
    // the item itself hands the place on: it reads only at the start of a statement, not inside
    // a command that deletes or moves what it got.
    // The questions of one stage come in script order: a walk that reaches where the last one
    // began goes on as that one did, so a run of references is walked once, not once per item.
    bool onlyRead(std::size_t c) const {
        static constexpr std::string_view reference[] = {
            "of",    "every", "the",  "some",  "first",    "last",       "name",      "names",
            "file",  "files", "item", "items", "folder",   "folders",    "disk",      "disks",
            "posix", "path",  "size", "kind",  "contents", "properties", "container", "entire"};
        // words that turn the item into a value of it
        static constexpr std::string_view values[] = {"name", "names", "size", "kind",
                                                      "properties"};
        bool value = false, passedGet = false;
        auto answer = [&](bool result) {
            lastRead = {c, result, passedGet};
            return result;
        };
        for (std::size_t j = c; j > 0;) {
            if (j == lastRead.from && j != c) {
                const ReadWalk last = lastRead;
                if (!value) passedGet = passedGet || last.passedGet;
                return answer(value ? last.result || last.passedGet : last.result);
            }
            --j;
            if (f.is(j, ASTokenKind::number) || f.sym(j) == '(') continue;
            const Text w = f.word(j);
            if (w.empty()) return answer(false);
            if (sameName(w, "get")) {
                if (value || startsStatement(j)) return answer(true);
                passedGet = true;
                continue;
            }
            if (sameName(w, "count") || sameName(w, "exists") || sameName(w, "read") ||
                sameName(w, "list"))
                return answer(true);
            // "POSIX path of …" only spells the path out
            if (sameName(w, "path") && f.key(before(j, 1)) == Kw::posix && f.key(j + 1) == Kw::of)
                return answer(true);
            if (sameName(w, "for") && sameName(f.word(before(j, 1)), "info")) return answer(true);
            if (sameName(w, "location") && sameName(f.word(before(j, 1)), "default"))
                return answer(true);
            bool known = false;
            for (std::string_view r : reference)
                known = known || sameName(w, r);
            if (!known) return answer(false);
            for (std::string_view v : values)
                value = value || sameName(w, v);
        }
        return answer(false);
    }
    // The last walk of onlyRead: where it began, its answer, and whether it went past a "get"
    // while no value word was met.
    struct ReadWalk {
        std::size_t from = npos;
        bool result = false, passedGet = false;
    };
    mutable ReadWalk lastRead;

    // Whether the word at j begins a statement: at the start of a line (brackets aside), after
    // "then" or "else", or after the "to" of a one-line tell.
    bool startsStatement(std::size_t j) const {
        std::size_t k = before(j, 1);
        while (f.sym(k) == '(')
            k = before(k, 1);
        if (k == npos || f.kind(k) == ASTokenKind::newline) return true;
        const Text w = f.word(k);
        if (sameName(w, "then") || sameName(w, "else")) return true;
        if (f.key(k) != Kw::to) return false;
        const std::size_t t = before(k, 1);
        return f.is(t, ASTokenKind::string) &&
               (f.key(before(t, 1)) == Kw::application || f.key(before(t, 1)) == Kw::app);
    }

    // "container of" and "disk of" climb from an item to a place its path does not show. Where
    // a command only reads, the item's own path is recorded as read (the place above it holds
    // no secret the item's does not). Elsewhere the container is resolved on a literal chain by
    // dropping its innermost names; a disk, or a climb from anything else, is refused.
    void climbs() {
        for (const std::size_t c : f.climbs.all()) {
            if (f.key(c + 1) != Kw::of) {
                // "its container", "(…)'s container": a climb from what the tell or the
                // expression names, which no literal chain here shows
                const std::size_t b = before(c, 1);
                const bool possessive = f.key(b) == Kw::its ||
                                        (sameName(f.word(b), "s") && f.sym(before(b, 1)) == '\'');
                if (possessive && !onlyRead(c)) return refuse(ASReject::write);
                continue;
            }
            // the outermost climb judges the run of them, brackets between them too: each
            // climb looks back over its own brackets only
            std::size_t b = before(c, 1);
            while (f.sym(b) == '(')
                b = before(b, 1);
            if (f.key(b) == Kw::of) {
                const Kw outer = f.key(before(b, 1));
                if (outer == Kw::container || outer == Kw::disk) continue;
            }
            if (f.key(c) == Kw::disk && f.key(before(c, 1)) == Kw::startup) continue;
            std::size_t x = c, levels = 0;
            bool disk = false;
            while ((f.key(x) == Kw::container || f.key(x) == Kw::disk) && f.key(x + 1) == Kw::of) {
                disk = disk || f.key(x) == Kw::disk;
                ++levels;
                x += 2;
                while (f.sym(x) == '(')
                    ++x;
            }
            if (onlyRead(c)) continue;
            // a climb from "path to" is judged with it, by where its value goes
            if (f.key(x) == Kw::path && f.key(x + 1) == Kw::to) continue;
            // an element of an app ("container of note 1"); an indexed item is no place
            if (!startsFilePath(x) && !itemWord(x) && f.is(x, ASTokenKind::word) &&
                f.is(x + 1, ASTokenKind::number))
                continue;
            if (disk || !literalPathArg(x) || pathChains.size() != 1 ||
                !emitContainer(pathChains.chain(0), levels))
                return refuse(ASReject::write);
            for (std::size_t k = c; k < x; ++k)
                f.mark(k) |= kPlace;
        }
    }

    // Records the place `levels` folders above the chain as written and read; false when the
    // chain does not name that many folders.
    bool emitContainer(std::span<const PartRef> chain, std::size_t levels) {
        std::size_t first = 0; // the innermost part kept
        std::string_view innermost;
        bool cut = false; // the innermost part's text is cut to `innermost`
        for (; levels > 0; --levels) {
            if (first >= chain.size()) return false;
            const PartRef &p = chain[first];
            if (!cut) innermost = paths.text(p, decoded);
            const bool hfs = p.kind == ASPathPart::Kind::name && hasColon(innermost);
            if (p.kind == ASPathPart::Kind::name && !hfs) {
                ++first; // an item by its name in the folder outside it
                cut = false;
                continue;
            }
            if (p.kind != ASPathPart::Kind::posix && !hfs) return false;
            // the text up to its last separator: "/a/b" -> "/a", "V:a:b" -> "V:a:"
            const char separator = hfs ? ':' : '/';
            std::string_view t = innermost;
            if (t.size() > 1 && t.back() == separator) t.remove_suffix(1);
            const std::size_t at = t.rfind(separator);
            if (at == std::string_view::npos || t.size() <= 1) return false;
            innermost = t.substr(0, hfs ? at + 1 : std::max<std::size_t>(at, 1));
            cut = true;
        }
        if (first >= chain.size()) return false;
        for (std::size_t k = first; k < chain.size(); ++k) {
            const std::string_view text =
                k == first && cut ? innermost : paths.text(chain[k], decoded);
            lists.writes.add(chain[k].kind, text);
            lists.reads.add(chain[k].kind, text);
        }
        lists.reads.endChain(lists.writes.endChain());
        return true;
    }

    // Every literal path that no rule above recorded counts as written and read, unless it
    // stands where a command only reads it: a command the guard does not know (delete, send,
    // import, say … saving to, set eof …) gets the strict reading, not none.
    void otherChains() {
        std::size_t covered = 0; // tokens before this one belong to a chain counted already
        for (const std::size_t c : f.chainStarts.all()) {
            if (c < covered || (f.mark(c) & kConsumed)) continue;
            if (f.is(c, ASTokenKind::string)) {
                const Kw made = f.key(c + 2);
                if (made != Kw::alias && made != Kw::file && made != Kw::posix) continue;
            }
            const Kw w = f.key(c);
            // the folders "path to" names, and the desktop's picture or the home's directory
            if (f.key(before(c, 1)) == Kw::to && f.key(before(c, 2)) == Kw::path) continue;
            if ((w == Kw::home || w == Kw::desktop) && f.is(c + 1, ASTokenKind::word) &&
                (sameName(f.word(c + 1), "picture") || sameName(f.word(c + 1), "directory")))
                continue;
            // "… as POSIX file": the literal before it was its chain
            if (f.key(before(c, 1)) == Kw::as && f.is(before(c, 2), ASTokenKind::string)) continue;
            pathChains.clear();
            const std::size_t next = paths.pathArg(c, pathChains);
            const bool read = onlyRead(c);
            if (next == npos) {
                // POSIX file of an expression: a path the script computes
                if (w == Kw::posix && f.key(c + 1) == Kw::file)
                    return refuse(read ? ASReject::read : ASReject::write);
                // an item of a folder the script computes ("file \"a\" of p"), unless that is a
                // name that holds a literal place
                if (f.is(c + 1, ASTokenKind::string) && f.key(c + 2) == Kw::of) {
                    const std::size_t k = itemOfName(c);
                    if (k != npos && literalPlace(*plainName(k))) {
                        for (std::size_t j = c; j <= k; ++j)
                            f.mark(j) |= kPlace;
                        covered = k + 1;
                    } else {
                        finderProblems.push_back({c, read});
                    }
                }
                continue;
            }
            covered = next;
            for (const auto &[from, to] : paths.extents)
                for (std::size_t k = from; k < to && k < f.n; ++k)
                    f.mark(k) |= kPlace;
            // joined to more text, the literal is not the path
            if (f.sym(next) == '&') return refuse(read ? ASReject::read : ASReject::write);
            for (std::size_t k = 0; k < pathChains.size(); ++k) {
                const auto chain = pathChains.chain(k);
                // a folder or item by its bare name: in an app, one of its own elements
                if ((w == Kw::folder || w == Kw::item) && chain.size() == 1 &&
                    chain.front().kind == ASPathPart::Kind::name &&
                    paths.text(chain.front(), decoded).find(':') == std::string_view::npos) {
                    finderProblems.push_back({c, read});
                    continue;
                }
                if (read)
                    emit(lists.reads, pathChains, k);
                else
                    emitWrittenAndRead(pathChains, k);
            }
        }
    }

    // ---- The places each command names ----------------------------------------------------
    // A command addressed to the Finder, a terminal or no app names files: each place it acts
    // on must be a literal place the guard reads in full. An app's command that takes a file
    // (send, import, add, attach, print) names one only where it says so ("file …", or for
    // import and add its whole object). Everything else an app does acts on its own elements.

    // Where the context changes, in script order: from `at` on, the Finder, a terminal or no
    // app is addressed (strict) or another app.
    struct ContextChange {
        std::size_t at;
        bool strict;
    };
    std::vector<ContextChange> contexts{{0, true}};
    bool strictAt(std::size_t i) const {
        auto it = std::upper_bound(contexts.begin(), contexts.end(), i,
                                   [](std::size_t k, const ContextChange &c) { return k < c.at; });
        return it == contexts.begin() || std::prev(it)->strict;
    }

    // A tell or another block the walk is in.
    struct Frame {
        enum Kind : std::uint8_t { block, tryBlock, tellBlock, tellLine } kind;
        bool strict;   // the Finder, a terminal or no app is addressed in it
        bool computed; // … through an item the script computes ("tell folder h")
    };

    // The commands that only read what they name, or name no place at all: the one list of
    // them. Every other command writes. (open, read and write have rules of their own.)
    static bool readsOnly(std::size_t i, const Filtered &f) {
        static constexpr std::string_view words[] = {
            "get",  "count", "exists", "open", "reveal", "select", "display",  "log",  "read",
            "info", "list",  "choose", "say",  "delay",  "beep",   "activate", "write"};
        const Text w = f.word(i);
        for (std::string_view r : words)
            if (sameName(w, r)) return true;
        // "close access f": a file variable's own rule
        return f.key(i) == Kw::close && f.key(i + 1) == Kw::access;
    }
    // Words that begin a statement but are no command: blocks, bindings, returns.
    static bool structural(std::size_t i, const Filtered &f) {
        switch (f.key(i)) {
        case Kw::repeat:
        case Kw::on:
        case Kw::to:
        case Kw::end:
        case Kw::script:
        case Kw::property:
        case Kw::with:
        case Kw::use:
        case Kw::then:
            return true;
        default:
            break;
        }
        static constexpr std::string_view words[] = {
            "if",     "else",  "return",      "error",    "exit",  "try",
            "global", "local", "considering", "ignoring", "using", "continue"};
        const Text w = f.word(i);
        for (std::string_view r : words)
            if (sameName(w, r)) return true;
        return false;
    }
    // Known commands that write, where they stand inside an expression ("set r to delete x").
    bool writesWithin(std::size_t i) const {
        switch (f.key(i)) {
        case Kw::delete_:
        case Kw::move:
        case Kw::duplicate:
        case Kw::make:
        case Kw::save:
        case Kw::export_:
        case Kw::import_:
        case Kw::add:
        case Kw::close:
        case Kw::print:
            return isCommand(i);
        case Kw::none: {
            const Text w = f.word(i);
            return (sameName(w, "erase") || sameName(w, "eject") || sameName(w, "send") ||
                    sameName(w, "attach") || sameName(w, "update")) &&
                   isCommand(i);
        }
        default:
            return false;
        }
    }
    // An app's commands that take a file, and those whose whole object is files.
    bool takesFile(std::size_t i) const {
        const Kw w = f.key(i);
        if (w == Kw::import_ || w == Kw::add || w == Kw::print) return true;
        const Text t = f.word(i);
        return sameName(t, "send") || sameName(t, "attach");
    }
    // Words after which a command's parameter that is no place follows.
    bool parameterLabel(std::size_t i) const {
        static constexpr std::string_view words[] = {
            "whose", "where",     "without",    "given",   "by",    "into",
            "using", "replacing", "positioned", "routing", "exact", "for"};
        if (f.key(i) == Kw::with) return true;
        const Text w = f.word(i);
        for (std::string_view r : words)
            if (sameName(w, r)) return true;
        return false;
    }
    // Words after which a place follows again: where a command puts or takes its items.
    bool placeLabel(std::size_t i) const {
        const Kw w = f.key(i);
        // "… is equal to x" inside a filter compares
        return (w == Kw::to && !sameName(f.word(before(i, 1)), "equal")) || w == Kw::at;
    }

    // The names a reference reaches ("a reference to p", "contents of p"): the name may hold
    // anything by the time it is used.
    void noteReferences() {
        if (literalNames.empty()) return;
        for (const std::size_t j : f.names.all()) {
            const auto name = plainName(j);
            if (!name || !literalNames.contains(*name)) continue;
            const std::size_t b = before(j, 1), bb = before(j, 2);
            if ((f.key(b) == Kw::to && sameName(f.word(bb), "reference")) ||
                (f.key(b) == Kw::of && sameName(f.word(bb), "contents")))
                referenced.insert(*name);
        }
    }

    // Whether token i, in a place a command acts on, is anything but a literal place: a name
    // (unless it holds one), a handler's result, a join, "path to", what the Finder computes,
    // an indexed item, a disk or a climb not read in full, a text no chain reads.
    bool notLiteral(std::size_t i, bool strict) {
        if (f.mark(i) & kPlace) return false;
        switch (f.kind(i)) {
        case ASTokenKind::string:
            // a bare text a known writer takes as its items: a place unless a chain read it
            return strict && knownWriter && readsAsPlace(i);
        case ASTokenKind::number: {
            // "item 1", "file -1"
            std::size_t b = before(i, 1);
            if (f.sym(b) == '-') b = before(b, 1);
            return strict && b != npos && itemWord(b);
        }
        case ASTokenKind::symbol:
            return f.sym(i) == '&';
        case ASTokenKind::identifier:
            return notAPlaceName(i);
        case ASTokenKind::word:
            break;
        default:
            return false;
        }
        switch (f.key(i)) {
        case Kw::none:
            if (strict && computedWord(i)) return true;
            if (sameName(f.word(i), "result")) return true;
            if (strict && indexWord(i) && itemWord(i + 1)) return true;
            return notAPlaceName(i);
        case Kw::path:
            return f.key(i + 1) == Kw::to;
        case Kw::container:
        case Kw::disk:
        case Kw::startup:
            return strict;
        case Kw::front:
            return strict && itemWord(i + 1);
        default:
            return false;
        }
    }
    // Whether token i is a variable that may hold anything but an app's own element.
    bool notAnElement(std::size_t i) {
        if (f.kind(i) != ASTokenKind::identifier && f.key(i) != Kw::none) return false;
        if (!f.is(i, ASTokenKind::identifier) && !f.is(i, ASTokenKind::word)) return false;
        if (f.sym(i + 1) == ':') return false;
        const auto name = plainName(i);
        return name && isBound(*name) && !literalPlace(*name) && !elementOnly(*name);
    }
    // "first", "last", "middle", "some", "back", "second" … "tenth": an item by its index.
    bool indexWord(std::size_t d) const { return ordinal(d) && !sameName(f.word(d), "every"); }
    // Whether the name at j is a variable that does not hold one literal place: a handler
    // called, or a name the script binds to anything else. A label is no name here, and a
    // word the script never binds is the app's own term.
    bool notAPlaceName(std::size_t j) {
        if (f.sym(j + 1) == ':') return false;
        if (f.sym(j + 1) == '(') return true;
        const auto name = plainName(j);
        if (!name) return false;
        return isBound(*name) && !literalPlace(*name);
    }

    void commandPlaces() {
        std::vector<Frame> frames;
        bool confused = false; // an "end" that closes no block: judged as the Finder's
        auto top = [&]() -> Frame {
            return confused || frames.empty() ? Frame{Frame::block, true, false} : frames.back();
        };
        auto noteContext = [&](std::size_t at) {
            const bool s = top().strict;
            if (s != contexts.back().strict) contexts.push_back({at, s});
        };
        const auto breaks = f.lineBreaks();
        std::size_t nextBreak = 0;
        auto lineEndAt = [&](std::size_t i) {
            while (nextBreak < breaks.size() && breaks[nextBreak] < i)
                ++nextBreak;
            return nextBreak < breaks.size() ? std::min<std::size_t>(breaks[nextBreak], f.n) : f.n;
        };
        long depth = 0;
        bool stmtStart = true, lineStart = true;
        // a tell's head: up to its "to" (one line) or its line's end (a block)
        bool inHead = false, headComputed = false;
        long headDepth = 0;
        std::optional<bool> headStrict;
        // the statement: a command whose places are judged, a set's target, or a value
        enum class Mode : std::uint8_t { value, command, target } mode = Mode::value;
        bool cmdStrict = false, wholeObject = false;
        // In a script that addresses the Finder, an app's command may reach it through a name
        // ("tell application \"Finder\" to set s to selection" … "delete s") or "of application
        // \"Finder\"": there its names are judged too.
        const bool finderAddressed = targetApps.throughFinder;
        bool cmdNames = false, takesFileNow = false;
        bool targetOwner = false; // the owner of a set's property has begun
        bool ownerBefore = false; // … and what stood before might be it
        knownWriter = false;
        long cmdDepth = 0;
        // what is no place inside a command: a filter, a parameter, a record's value, a class
        struct Skip {
            long depth;
            bool untilPlace; // ends at a place label at its depth, else at "," or the bracket
        };
        std::vector<Skip> skips;
        bool skipNext = false;
        // for an app: the argument of "file", "alias" … is a file
        long fileArgDepth = -1;
        bool fileArgNext = false;

        auto endStatement = [&] {
            mode = Mode::value;
            skips.clear();
            skipNext = false;
            fileArgNext = false;
            fileArgDepth = -1;
        };
        auto begin = [&](std::size_t i, bool whole) -> bool {
            const Frame fr = top();
            if (fr.strict && fr.computed) return false;
            mode = Mode::command;
            knownWriter = writesWithin(i);
            takesFileNow = takesFile(i);
            cmdStrict = fr.strict;
            cmdNames = !fr.strict && finderAddressed;
            wholeObject = whole;
            cmdDepth = depth;
            skips.clear();
            return true;
        };
        for (std::size_t i = 0; i < f.n; ++i) {
            const ASTokenKind kind = f.kind(i);
            if (kind == ASTokenKind::newline) {
                if (inHead) {
                    frames.push_back({Frame::tellBlock, headStrict.value_or(top().strict),
                                      !headStrict && (top().computed || headComputed)});
                    inHead = false;
                }
                while (!frames.empty() && frames.back().kind == Frame::tellLine)
                    frames.pop_back();
                noteContext(i);
                endStatement();
                stmtStart = lineStart = true;
                depth = 0;
                continue;
            }
            const bool atLineStart = lineStart;
            lineStart = false;
            const char sym = f.sym(i);
            if (sym == '(' || sym == '{') {
                ++depth;
            } else if (sym == ')' || sym == '}') {
                --depth;
                while (!skips.empty() && skips.back().depth > depth)
                    skips.pop_back();
                if (fileArgDepth > depth) fileArgDepth = -1;
                if (mode != Mode::value && depth < cmdDepth) endStatement();
            }
            if (inHead) {
                const Kw w = f.key(i);
                if ((w == Kw::application || w == Kw::app) && f.is(i + 1, ASTokenKind::string)) {
                    headStrict = strictName(f.inner(i + 1));
                    ++i;
                    continue;
                }
                if (w == Kw::to && depth == headDepth) {
                    frames.push_back({Frame::tellLine, headStrict.value_or(top().strict),
                                      !headStrict && (top().computed || headComputed)});
                    noteContext(i + 1);
                    inHead = false;
                    stmtStart = true;
                    continue;
                }
                // the item told is a place of every command inside; where an app is told, a name
                // that may hold the Finder's item or the Finder itself tells the Finder
                if (!headStrict && top().strict && notLiteral(i, true)) headComputed = true;
                if (!headStrict && !top().strict && finderAddressed && notAnElement(i))
                    headStrict = true;
                continue;
            }
            const bool word = kind == ASTokenKind::word;
            if (stmtStart && (word || kind == ASTokenKind::identifier)) {
                stmtStart = false;
                endStatement();
                const Kw w = f.key(i);
                if (w == Kw::tell) {
                    inHead = true;
                    headDepth = depth;
                    headStrict.reset();
                    headComputed = false;
                    continue;
                }
                if (atLineStart) {
                    if (w == Kw::end) {
                        const bool tellEnd = f.key(i + 1) == Kw::tell;
                        if (confused || frames.empty() ||
                            (tellEnd && frames.back().kind != Frame::tellBlock))
                            confused = true;
                        else
                            frames.pop_back();
                        noteContext(i);
                        continue;
                    }
                    if (const auto k = opensBlock(i, lineEndAt(i), frames))
                        frames.push_back({*k, top().strict, top().computed});
                }
                if (w == Kw::set || w == Kw::copy || w == Kw::put) {
                    const Frame fr = top();
                    if (fr.strict && fr.computed) return refuse(ASReject::write);
                    // a set of a property of a place ("set name of file … to"): the place is judged
                    if (w == Kw::set && fr.strict && !boundName(i + 1, true) &&
                        f.sym(i + 1) != '{' && f.key(i + 1) != Kw::eof) {
                        mode = Mode::target;
                        targetOwner = ownerBefore = false;
                        cmdStrict = true;
                        wholeObject = false;
                        cmdDepth = depth;
                    }
                    continue;
                }
                // a handler called, or a variable: the script's own, no app's command
                if (structural(i, f) || readsOnly(i, f) || kind == ASTokenKind::identifier ||
                    f.key(i) == Kw::my || (w == Kw::none && isBound(f.word(i))))
                    continue;
                const bool strict = top().strict;
                if (strict || takesFile(i) || finderAddressed) {
                    if (!begin(i, f.key(i) == Kw::import_ || f.key(i) == Kw::add))
                        return refuse(ASReject::write);
                }
                continue;
            }
            if (word) {
                const Kw w = f.key(i);
                if (w == Kw::then || sameName(f.word(i), "else")) {
                    endStatement();
                    stmtStart = true;
                    continue;
                }
                if (mode == Mode::target && w == Kw::to && depth == cmdDepth) {
                    endStatement();
                    continue;
                }
                // a set's target is a place from its owner on: "name of file …", "its name"
                if (mode == Mode::target && !targetOwner && (w == Kw::of || w == Kw::its)) {
                    targetOwner = true;
                    ownerBefore = false;
                    continue;
                }
                if (mode == Mode::value) {
                    if (writesWithin(i) && (top().strict || takesFile(i) || finderAddressed) &&
                        !begin(i, f.key(i) == Kw::import_ || f.key(i) == Kw::add))
                        return refuse(ASReject::write);
                    continue;
                }
            }
            if (mode == Mode::value) continue;
            if (mode == Mode::target && !targetOwner) {
                // "(file h)'s name": the owner stood before
                if (sym == '\'') {
                    if (ownerBefore) return refuse(ASReject::write);
                    targetOwner = true;
                } else {
                    ownerBefore = ownerBefore || notLiteral(i, true);
                }
                continue;
            }
            // inside a command (or a set's target): what is no place
            if (word && parameterLabel(i)) {
                if (!cmdStrict && depth == cmdDepth) {
                    // an app's object ends here; its names are judged on
                    if (!cmdNames) {
                        endStatement();
                        continue;
                    }
                    takesFileNow = wholeObject = false;
                }
                skips.push_back({depth, true});
                continue;
            }
            if (word && placeLabel(i)) {
                if (!cmdStrict && depth == cmdDepth) {
                    // an app's object ends here; its names are judged on
                    if (!cmdNames) {
                        endStatement();
                        continue;
                    }
                    takesFileNow = wholeObject = false;
                }
                while (!skips.empty() && skips.back().untilPlace && skips.back().depth == depth)
                    skips.pop_back();
                continue;
            }
            if (sym == ':') {
                skips.push_back({depth, false});
                continue;
            }
            if (sym == ',' && !skips.empty() && !skips.back().untilPlace &&
                skips.back().depth == depth) {
                skips.pop_back();
                continue;
            }
            if (!skips.empty()) continue;
            if (word && f.key(i) == Kw::as) {
                skipNext = true;
                continue;
            }
            if (skipNext) {
                skipNext = false;
                continue;
            }
            if (cmdNames) {
                // an app's command reaching the Finder by name
                const Kw w = f.key(i);
                if ((w == Kw::application || w == Kw::app) && f.is(i + 1, ASTokenKind::string) &&
                    strictName(f.inner(i + 1)))
                    return refuse(ASReject::write);
                if (notAnElement(i)) return refuse(ASReject::write);
            }
            bool judged = cmdStrict || wholeObject;
            if (!judged && !takesFileNow) continue;
            if (!judged) {
                // an app: the argument of "file", "alias", "POSIX file" … is a file
                if (fileArgNext) {
                    fileArgNext = false;
                    if (sym == '(')
                        fileArgDepth = depth;
                    else
                        judged = true;
                }
                if (fileArgDepth >= 0 && depth >= fileArgDepth) judged = true;
                if (word && itemWord(i) && f.key(i) != Kw::container) fileArgNext = true;
                // a name bound to a file's path, a handler's result, "path to"
                if (!judged && (kind == ASTokenKind::identifier || f.key(i) == Kw::none)) {
                    const auto name = plainName(i);
                    if ((f.sym(i + 1) == '(' && name && isBound(*name)) ||
                        (name && fileValues.contains(*name) && !literalPlace(*name)))
                        return refuse(ASReject::write);
                }
                if (!judged && f.key(i) == Kw::path && f.key(i + 1) == Kw::to)
                    return refuse(ASReject::write);
                if (!judged) continue;
            }
            if (notLiteral(i, cmdStrict)) return refuse(ASReject::write);
        }
    }

    // The block the statement word at i, first on its line, opens for an "end" to close.
    std::optional<Frame::Kind> opensBlock(std::size_t i, std::size_t lineEnd,
                                          const std::vector<Frame> &frames) const {
        const Text w = f.word(i);
        switch (f.key(i)) {
        case Kw::repeat:
        case Kw::script:
        case Kw::to:
            return Frame::block;
        case Kw::on:
            // "on error" inside a try is a part of it
            if (sameName(f.word(i + 1), "error") && !frames.empty() &&
                frames.back().kind == Frame::tryBlock)
                return std::nullopt;
            return Frame::block;
        case Kw::with:
            if (sameName(f.word(i + 1), "timeout") || sameName(f.word(i + 1), "transaction"))
                return Frame::block;
            return std::nullopt;
        default:
            break;
        }
        if (sameName(w, "if") && lineEnd > i + 1 && f.key(lineEnd - 1) == Kw::then)
            return Frame::block;
        if (sameName(w, "try")) return Frame::tryBlock;
        if (sameName(w, "considering") || sameName(w, "ignoring")) return Frame::block;
        if (sameName(w, "using") && sameName(f.word(i + 1), "terms")) return Frame::block;
        return std::nullopt;
    }

    // Whether an app by this name is the Finder or a terminal: what it acts on are files.
    bool strictName(std::string_view name) {
        for (const auto &[n, strict] : recentStrict)
            if (n.data() && n == name) return strict;
        const std::string k = AppleScriptTargets::key(name);
        const bool strict = k == "finder" || TERMINAL_NAMES.contains(k);
        std::rotate(recentStrict.rbegin(), recentStrict.rbegin() + 1, recentStrict.rend());
        recentStrict[0] = {name, strict};
        return strict;
    }
    std::array<std::pair<std::string_view, bool>, 4> recentStrict{};
    bool knownWriter = false; // the command judged is one the guard knows to write

    // A file variable is trusted only where a rule knows its use: bound to "open for access",
    // read, written to, closed, or its end of file asked for or set. A name met anywhere else
    // ("set me's f to …", "a reference to f", "put … into f", a handler's parameter) may point
    // elsewhere by then, so the variable's reads and writes are refused.
    void fileVarUses() {
        if (fileVars.empty()) return;
        std::vector<std::string_view> names;
        // A bit per kind and length of token that may spell a name: every identifier, and the
        // words as long as a name (63: longer). One look-up tells most tokens apart.
        std::array<std::uint64_t, Tok::kShapes / 64> shapes{};
        auto allow = [&](ASTokenKind kind, std::uint64_t length) {
            const std::uint64_t shape = Tok::shapeOf(kind, length);
            shapes[shape >> 6] |= std::uint64_t(1) << (shape & 63);
        };
        for (std::uint64_t length = 0; length <= Tok::kLongToken; ++length)
            allow(ASTokenKind::identifier, length);
        // A word spells a name only if both are the same keyword or both none: while no name is
        // a keyword, the identifiers and the words that are none are all the scan must visit.
        bool keywordName = false;
        // The first letters of the names, folded: most words of a name's length begin otherwise.
        std::array<std::uint64_t, 4> firstLetters{};
        for (const auto &[name, write] : fileVars) {
            names.push_back(name);
            allow(ASTokenKind::word, name.size());
            keywordName =
                keywordName || keywordOf(name.data(), name.size(), name.size()) != Kw::none;
            if (!name.empty()) {
                const auto c = static_cast<unsigned char>(foldAscii(name.front()));
                firstLetters[c >> 6] |= std::uint64_t(1) << (c & 63);
            }
        }
        const std::string_view script = f.script();
        auto mayBeName = [&](std::size_t j) {
            const Tok tok = f.token(j);
            const std::uint64_t shape = tok.shape();
            if (!(shapes[shape >> 6] >> (shape & 63) & 1)) return false;
            if (tok.kind() != ASTokenKind::word) return true;
            const auto c = static_cast<unsigned char>(foldAscii(script[tok.byte()]));
            return (firstLetters[c >> 6] >> (c & 63) & 1) != 0;
        };
        auto use = [&](std::size_t j) {
            const bool word = f.is(j, ASTokenKind::word);
            const std::string_view name = word ? std::string_view(f.text(j)) : *plainName(j);
            bool isVar = false;
            for (std::string_view n : names)
                isVar = isVar || sameName(n, name);
            if (!isVar || (f.mark(j) & kSafeUse)) return;
            if (f.key(before(j, 1)) == Kw::access && f.key(before(j, 2)) == Kw::close) return;
            std::size_t eof = npos;
            if (f.key(before(j, 1)) == Kw::eof)
                eof = j - 1;
            else if (f.key(before(j, 1)) == Kw::of && f.key(before(j, 2)) == Kw::eof)
                eof = j - 2;
            if (eof != npos) {
                // "set eof f to 0" cuts the file: a write through f
                std::size_t s = before(eof, 1);
                if (f.key(s) == Kw::the) s = before(s, 1);
                if (f.key(s) == Kw::set) lists.writtenVars.push_back(name);
                return;
            }
            unsafeVars.insert(name);
        };
        if (keywordName) {
            for (std::size_t j = 0; j < f.n; ++j)
                if (mayBeName(j)) use(j);
        } else {
            for (const std::size_t j : f.names.all())
                if (mayBeName(j)) use(j);
        }
    }

    // Whether the word at i is used as a command, not set like a variable or a record label.
    bool isCommand(std::size_t i) const {
        if (f.sym(i + 1) == ':') return false;
        const Kw prev = f.key(before(i, 1));
        return !(f.key(i + 1) == Kw::to && (prev == Kw::set || isArticle(prev)));
    }

    // A name set to something that begins like a file's path holds one: where an app puts
    // something, it is a file the path does not show.
    [[gnu::always_inline]] void bindValue(std::string_view name, std::size_t d) {
        if (!startsFilePath(d)) {
            // "path to …", a handler's result: a file, for all the guard knows
            while (f.sym(d) == '(')
                ++d;
            if ((f.key(d) == Kw::path && f.key(d + 1) == Kw::to) || f.sym(d + 1) == '(' ||
                f.key(d) == Kw::my)
                fileValues.insert(name);
            return;
        }
        pathVars.insert(name);
        while (f.sym(d) == '(' || f.sym(d) == '{')
            ++d;
        if (!f.is(d, ASTokenKind::string)) fileValues.insert(name);
    }

    // Whether the expression at d begins like a file's path (a literal, POSIX file, file, alias,
    // a disk, home, desktop or startup disk), inside brackets too.
    bool startsFilePath(std::size_t d) const {
        while (f.sym(d) == '(' || f.sym(d) == '{')
            ++d;
        if (f.is(d, ASTokenKind::string)) return true;
        switch (f.key(d)) {
        case Kw::file:
        case Kw::alias:
        case Kw::disk:
        case Kw::home:
        case Kw::desktop:
            return true;
        case Kw::posix:
        case Kw::document:
        case Kw::application:
            return f.key(d + 1) == Kw::file;
        case Kw::startup:
            return f.key(d + 1) == Kw::disk;
        default:
            return false;
        }
    }

    // The place at d that the word at `key` names (the "to" of a write, the "in" of a save):
    // judged once per word, its literal path recorded once, so many commands before one place
    // cost no more than one.
    static constexpr std::uint8_t kUnseen = 0, kOther = 1, kRecorded = 2, kElement = 3,
                                  kComputed = 4;
    std::uint8_t place(std::size_t key, std::size_t d) {
        if (const std::uint8_t judged = f.mark(key) & kJudged; judged != kUnseen) return judged;
        std::uint8_t seen;
        if (oneLiteralPath(d)) {
            consume();
            // a folder or item by its bare name: in an app, one of its own elements
            if ((f.key(d) == Kw::folder || f.key(d) == Kw::item) &&
                pathChains.chain(0).size() == 1) {
                seen = kElement;
            } else {
                emit(lists.writes, pathChains, 0);
                seen = kRecorded;
            }
        } else {
            seen = startsFilePath(d) ? kComputed : kOther;
        }
        std::uint8_t &m = f.mark(key);
        m = static_cast<std::uint8_t>((m & ~kJudged) | seen);
        return seen;
    }

    // A file written as "write … to" writes it: a literal path, or a variable opened for access
    // with write permission.
    bool writtenPlace(std::size_t key, std::size_t d) {
        switch (place(key, d)) {
        case kRecorded:
            return true;
        case kElement:
            uncheckableWrite = true; // a bare name is no full path
            return true;
        default:
            break;
        }
        Text v = f.word(d);
        if (v.empty()) return false;
        if (!f.isEnd(d + 1)) {
            const Kw after = f.key(d + 1);
            if (after != Kw::starting && after != Kw::for_ && after != Kw::as) return false;
        }
        lists.writtenVars.emplace_back(v);
        markSafe(d, d + 1);
        return true;
    }

    // Where an app puts something (duplicate … to, make … at): a literal path is written; any
    // other place may be one of the app's own elements (a mailbox, a folder of notes), unless
    // it is a name set to a path. The Finder's places are files: there only a literal path.
    bool appPlace(std::size_t key, std::size_t d) {
        switch (place(key, d)) {
        case kRecorded:
            return true;
        case kComputed:
            // an item of a name's place ("folder \"A\" of p"): as good as the name
            if (const std::size_t name = itemOfName(d); name != npos) {
                namedPlaces.push_back(name);
                return true;
            }
            return false;
        case kElement:
            // a bare name: through the Finder a file the path does not show
            finderProblems.push_back({key, false});
            return true;
        default:
            break;
        }
        if (auto name = plainName(d)) placeNames.push_back({*name, true});
        return true;
    }
    // The name at the end of "item \"a\" of folder \"b\" of p", or npos for any other shape.
    std::size_t itemOfName(std::size_t k) const {
        const std::size_t first = k;
        while (itemWord(k) && f.is(k + 1, ASTokenKind::string) && f.key(k + 2) == Kw::of)
            k += 3;
        if (k == first || f.key(k) != Kw::none || !isPlainName(k)) return npos;
        return k;
    }

    // The items a command takes (print, duplicate, move): literal paths are read, and written
    // too when the command takes them from their folder; the same rules as for places.
    bool sourceItems(std::size_t s, bool taken, bool printed) {
        if (f.isEnd(s) || f.key(s) == Kw::to) return true;
        if (literalPathArg(s)) {
            consume();
            for (std::size_t k = 0; k < pathChains.size(); ++k) {
                if (taken) emit(lists.writes, pathChains, k);
                if (printed) {
                    emit(lists.printed, pathChains, k);
                } else {
                    emit(lists.reads, pathChains, k);
                }
            }
            return true;
        }
        if (startsFilePath(s)) return false;
        if (auto name = plainName(s)) placeNames.push_back({*name, false});
        return true;
    }

    // A record field that gives a document or an attachment its file: path, file and file name
    // always, name when its text reads as a path (from the root, the home or a dot).
    bool recordPath(std::size_t i) {
        switch (f.key(i)) {
        case Kw::path:
        case Kw::file:
            break;
        case Kw::name:
            if (f.key(before(i, 1)) == Kw::file) break;
            if (!readsAsPath(i + 2)) return true;
            // the title of a reminder, a note, a list, a calendar: text, not a place
            if (i < madeOnLine.lineEnd && !madeOnLine.document) return true;
            break;
        default:
            return true;
        }
        return writtenPlace(i, i + 2);
    }

    // Whether token i is a literal whose text begins at the root, the home or a dot.
    bool readsAsPath(std::size_t i) const {
        if (!f.is(i, ASTokenKind::string)) return false;
        const std::string_view in = f.inner(i);
        auto pathLike = [](char c) { return c == '/' || c == '~' || c == '.'; };
        if (in.empty() || !(pathLike(in[0]) || in[0] == '\\')) return false;
        const std::string v = in[0] == '\\' ? f.value(i) : std::string(in.substr(0, 1));
        return !v.empty() && pathLike(v[0]);
    }

    // The variable bound to the "open for access" at i; bindings at or before i are done.
    std::optional<std::string_view> takeBinding(std::size_t i) {
        std::optional<std::string_view> name;
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->first == i) {
                name = it->second;
                break;
            }
        std::erase_if(bindings, [i](const auto &b) { return b.first <= i; });
        return name;
    }

    // Asked when the names are all known, mostly for the same few names: the last answer for
    // each kind of use is kept.
    bool isFileVar(std::string_view v, bool needWrite) const {
        FileVarAnswer &last = lastFileVar[needWrite];
        if (last.name.data() && sameName(last.name, v)) return last.ok;
        auto it = fileVars.find(v);
        const bool ok = it != fileVars.end() && (!needWrite || it->second) &&
                        !reassigned.contains(v) && !unsafeVars.contains(v);
        last = {v, ok};
        return ok;
    }
    struct FileVarAnswer {
        std::string_view name;
        bool ok = false;
    };
    mutable FileVarAnswer lastFileVar[2];

    // Stage 3: the files the script opens, writes and reads, once every name is known.
    void files() {
        const Addressed apps = addressed();
        if (auto r = opensPass(apps.throughFinder)) return refuse(*r);
        // What is printed is opened, as by open.
        auto &printedInto = apps.throughFinder ? lists.opens : lists.reads;
        const std::size_t printedFrom = printedInto.size();
        printedInto.append(lists.printed);
        if (auto r = writesPass()) return refuse(*r);
        if (auto r = readsPass(apps, printedFrom)) return refuse(*r);
    }

    // 1. Whether the script opens through the Finder (or a terminal, or no app), and whether it
    // addresses Mail.
    struct Addressed {
        bool throughFinder = false;
        bool mail = false;
    };
    Addressed addressed() const {
        Addressed apps = targetApps;
        if (lists.targets.empty()) apps.throughFinder = true;
        return apps;
    }

    // A target's name is kept, and what it tells the files stage noted, while its text is in
    // the cache.
    void addressing(std::string_view name) {
        lists.targets.push_back(name);
        // A script addresses the same few apps again and again: each name is keyed once.
        if (std::find(recentTargets.begin(), recentTargets.end(), name) != recentTargets.end())
            return;
        std::rotate(recentTargets.rbegin(), recentTargets.rbegin() + 1, recentTargets.rend());
        recentTargets[0] = name;
        if (!seenTargets.insert(name).second) return;
        const std::string k = AppleScriptTargets::key(name);
        if (k == "finder" || TERMINAL_NAMES.contains(k)) targetApps.throughFinder = true;
        if (k == "mail") targetApps.mail = true;
    }
    // Whether the app addressed last is the Finder, or none is.
    bool addressesFinder() const {
        return lists.targets.empty() || AppleScriptTargets::key(lists.targets.back()) == "finder";
    }
    Addressed targetApps;
    std::unordered_set<std::string_view, NameHash> seenTargets;
    std::array<std::string_view, 4> recentTargets{}; // the last names keyed, without hashing them

    // 2. Every opened chain can be checked, and stands alone.
    Refusal opensPass(bool throughFinder) {
        if (lists.opened.uncheckableFrom(0)) return ASReject::open;
        if (throughFinder ? openNotAtEnd : openJoined) return ASReject::open;
        (throughFinder ? lists.opens : lists.reads).append(lists.opened);
        return std::nullopt;
    }

    // 3. Every written chain can be checked; every written variable was opened for writing.
    Refusal writesPass() const {
        if (lists.writes.uncheckableFrom(0)) return ASReject::write;
        for (const auto &v : lists.writtenVars)
            if (!isFileVar(v, true)) return ASReject::write;
        if (uncheckableWrite) return ASReject::write;
        for (const std::size_t name : namedPlaces)
            if (!literalPlace(*plainName(name))) return ASReject::write;
        for (const FinderProblem &p : finderProblems)
            if (!p.read && strictAt(p.at)) return ASReject::write;
        for (const auto &[name, written] : placeNames)
            if (written && pathVars.contains(name)) return ASReject::write;
        return std::nullopt;
    }

    // 4. Every read chain can be checked; every read variable was opened for access; a read
    // status or read only stands where it reads no file.
    Refusal readsPass(const Addressed &apps, std::size_t printedFrom) const {
        if (lists.reads.uncheckableFrom(0)) return ASReject::read;
        if (apps.throughFinder && lists.opens.uncheckableFrom(printedFrom)) return ASReject::read;
        for (const FinderProblem &p : finderProblems)
            if (p.read && strictAt(p.at)) return ASReject::read;
        for (const auto &[name, written] : placeNames)
            if (!written && pathVars.contains(name)) return ASReject::read;
        for (const auto &v : lists.readVars)
            if (!isFileVar(v, false)) return ASReject::read;
        for (const auto &q : qualifiedReads) {
            if (isFileVar(q.word, false)) continue;
            if (reassigned.contains(q.word)) return ASReject::read;
            if (q.key == Kw::status && apps.mail) continue;
            if (q.key == Kw::only && q.openEarlierOnLine) continue;
            return ASReject::read;
        }
        return std::nullopt;
    }

    // Refusals by phrase, in the order they are checked: the first kind found anywhere wins.
    void phrases() {
        using P = Filtered::Phrase;
        constexpr std::pair<P, ASReject> order[] = {
            {P::shellPhrase, ASReject::shell},
            {P::loadScriptPhrase, ASReject::loadScript},
            {P::systemAttributePhrase, ASReject::systemAttribute},
            {P::asobjcPhrase, ASReject::asobjc},
            {P::adminPhrase, ASReject::admin},
            {P::openLocationPhrase, ASReject::openLocation},
            {P::osascriptPhrase, ASReject::osascript}};
        for (const auto &[phrase, reject] : order)
            if (f.phrases[phrase]) return refuse(reject);
        if (background && (takesFront || f.phrases[P::frontPhrase])) refuse(ASReject::foreground);
    }

    const Filtered &f;
    PathGrammar paths;
    bool background;
    FoundLists lists;

    std::optional<ASReject> refused;
    ASFindings findings;
    // Names are views into the script or into identifierKeys.
    mutable std::deque<std::string> identifierKeys;
    // name -> opened with write permission
    std::unordered_map<std::string_view, bool, NameHash, NameEq> fileVars;
    // "open for access" -> the variable set to it. The scan reaches each such position after
    // the set that binds it and looks it up there, so only the few ahead of it are kept.
    std::vector<std::pair<std::size_t, std::string_view>> bindings;
    ChainList pathChains;        // the chains pathArg read last
    ChainList bindChains;        // the chains a binding's value was read as
    mutable std::string decoded; // the text of a literal with escapes, while it is looked at
    NameSet reassigned;
    std::vector<QualifiedRead> qualifiedReads;
    // Places and items that are files through the Finder but may be an app's own elements: a
    // bare name, an item of a computed folder, a name. Each is refused where the Finder (or no
    // app) is addressed; whether it is read (else written).
    struct FinderProblem {
        std::size_t at;
        bool read;
    };
    std::vector<FinderProblem> finderProblems;
    std::vector<std::size_t> namedPlaces; // names whose places an app's command writes into
    bool uncheckableWrite = false;        // a file written by a bare folder or item name
    NameSet pathVars;                     // names set to something that begins like a path
    NameSet unsafeVars;                   // file variables met where no rule knows their use
    // Names used as a place (true) or as the items a command takes (false).
    std::vector<std::pair<std::string_view, bool>> placeNames;
    // The walk over the statement words: how far names were re-bound in ranges, the ranges
    // kept for its end, the last "open", and how far lines of copies were looked at.
    std::size_t reboundUpTo = 0;
    std::vector<Range> laterRanges;
    std::size_t lastOpen = npos;
    // Whether an open's paths go on after them on its line, or are joined to more with "&".
    bool openNotAtEnd = false, openJoined = false;
    std::size_t copiedUpTo = 0;
    std::size_t lastUrl = npos; // the URL literal judged last, and whether it passed
    bool lastUrlOk = true;
    bool takesFront = false;
    // The line of the last "make" and whether what it makes has a name on disk.
    struct Made {
        std::size_t lineEnd = 0;
        bool document = false;
    } madeOnLine;
    // The names the script binds (labels aside), those it binds more than once, and how: to a
    // literal place, to an app's element, to anything else; the names a reference reaches.
    NameSet bound, boundAgain, literalNames, elementNames, otherNames, referenced;
    std::vector<std::pair<std::string_view, std::string_view>> derived; // name, bound from
    // Names set to a file, "path to" or a handler's result: what an app may take as a file.
    NameSet fileValues;
    std::string_view derivedFrom; // the name the binding judged last was bound from
};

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
        std::memcpy(&word, p + k, 8);
        if (word & kHigh) break;
        const std::uint64_t x = word ^ kBackslashes;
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

bool ASChains::operator==(const ASChains &other) const {
    if (ends != other.ends) return false;
    for (std::size_t k = 0; k < all.size(); ++k)
        if (all[k].kind != other.all[k].kind || text(all[k]) != other.text(other.all[k]))
            return false;
    return true;
}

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

std::optional<ASReject> asReject(std::string_view c) {
    for (ASReject r : ASRejects::allCases)
        if (code(r) == c) return r;
    return std::nullopt;
}

namespace AppleScriptGuard {

const std::unordered_set<std::string_view> &appClassWords() {
    static const std::unordered_set<std::string_view> words{"file",      "files",       "process",
                                                            "processes", "processfile", "bundle"};
    return words;
}

const std::unordered_set<std::string_view> &foregroundWords() {
    static const std::unordered_set<std::string_view> words{"activate", "reopen", "launch"};
    return words;
}

bool isInvisible(std::uint32_t c) {
    if (c == 0x061C || c == 0x200B || c == 0x200C || c == 0x200E || c == 0x200F) return true;
    if (c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || c == 0x2060) return true;
    if ((c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) return true;
    return c >= 0xE0000 && c <= 0xE007F;
}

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
    if (ascii) return false;
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
    std::size_t k = 0;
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

ASVerdict check(std::string_view script, bool background) {
    // The scan counts tokens in 32 bits; a message to the helper is far shorter anyway.
    if (script.size() >= kMaxScriptBytes) return ASVerdict::reject(ASReject::char_);
    const Filtered filtered(script);
    if (filtered.problem) return ASVerdict::reject(*filtered.problem);
    return Checker(filtered, background).run();
}

} // namespace AppleScriptGuard

} // namespace tarn::core
