#pragma once
// The guard's view of a script: its tokens without comments, the words the rules know and the
// positions they ask about, and the names a script binds. Only AppleScriptGuard.cpp includes
// it.

#include "core/script/AppleScriptGuard.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"
#include "core/script/AppleScriptLexer.h"
#include "core/script/AppleScriptTargets.h"
#include "core/script/detail/AppleScriptScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unicode/utf8.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::core {
// Internal to the one file that includes it: the compiler sees every rule whole.
namespace {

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

// The words the rules on places ask about beyond the keywords, each looked up once per word
// instead of compared with every list it might be in.
enum class Ww : std::uint8_t {
    none,
    if_,
    else_,
    return_,
    error,
    exit,
    try_,
    global,
    local,
    considering,
    ignoring,
    using_,
    continue_,
    terms,
    timeout,
    transaction,
    get,
    count,
    exists,
    reveal,
    select,
    display,
    log_,
    info,
    list,
    choose,
    say,
    delay,
    beep,
    activate,
    erase,
    eject,
    send,
    attach,
    update,
    whose,
    where,
    without,
    given,
    by,
    replacing,
    positioned,
    routing,
    exact,
    selection,
    target,
    insertion,
    original,
    computer,
    clipboard,
    result,
    every,
    first,
    second,
    third,
    fourth,
    fifth,
    sixth,
    seventh,
    eighth,
    ninth,
    tenth,
    last,
    middle,
    some,
    back,
    folders,
    items,
    aliases,
    disks,
    containers,
    package,
    packages,
    clipping,
    clippings,
    from,
    equal,
    contents,
    entire,
    reference,
    a,
    an,
    named,
    count_
};
constexpr std::string_view kWalkWordTexts[] = {
    "",           "if",          "else",        "return",   "error",     "exit",      "try",
    "global",     "local",       "considering", "ignoring", "using",     "continue",  "terms",
    "timeout",    "transaction", "get",         "count",    "exists",    "reveal",    "select",
    "display",    "log",         "info",        "list",     "choose",    "say",       "delay",
    "beep",       "activate",    "erase",       "eject",    "send",      "attach",    "update",
    "whose",      "where",       "without",     "given",    "by",        "replacing", "positioned",
    "routing",    "exact",       "selection",   "target",   "insertion", "original",  "computer",
    "clipboard",  "result",      "every",       "first",    "second",    "third",     "fourth",
    "fifth",      "sixth",       "seventh",     "eighth",   "ninth",     "tenth",     "last",
    "middle",     "some",        "back",        "folders",  "items",     "aliases",   "disks",
    "containers", "package",     "packages",    "clipping", "clippings", "from",      "equal",
    "contents",   "entire",      "reference",   "a",        "an",        "named"};
static_assert(std::size(kWalkWordTexts) == static_cast<std::size_t>(Ww::count_));
// A word's token keeps its walk word in the code byte, beside the keyword ids.
static_assert(static_cast<std::size_t>(Ww::count_) <= 0x80);
constexpr std::size_t kWalkSlots = 256, kLongestWalkWord = 11;

struct WalkSlot {
    Packed text;
    Ww id = Ww::none;
};
constexpr std::size_t walkHash(Packed p) {
    return static_cast<std::size_t>(((p.lo ^ (p.hi * 31)) * 0x9E3779B97F4A7C15ull) >> 56);
}
// An open-addressed table filled at compile time: most words miss at their first slot.
constexpr std::array<WalkSlot, kWalkSlots> kWalkTable = [] {
    std::array<WalkSlot, kWalkSlots> slots{};
    for (std::size_t k = 1; k < std::size(kWalkWordTexts); ++k) {
        if (kWalkWordTexts[k].size() > kLongestWalkWord) throw "walk word length";
        const Packed p = pack(kWalkWordTexts[k]);
        std::size_t h = walkHash(p);
        while (slots[h].id != Ww::none)
            h = (h + 1) % kWalkSlots;
        slots[h] = {p, static_cast<Ww>(k)};
    }
    return slots;
}();

// The walk word of the n bytes at s, in any case; none for any other word.
inline Ww walkWordOf(const char *s, std::size_t n) {
    if (n > kLongestWalkWord || n == 0) return Ww::none;
    // the loop counters and file variables of a script: of one letter only "a" is a walk word
    if (n == 1) return (s[0] | 0x20) == 'a' ? Ww::a : Ww::none;
    char padded[16] = {};
    std::memcpy(padded, s, n);
    // A word holds letters, digits and "_": setting bit 5 lower-cases the letters, keeps the
    // digits and turns "_" into DEL, which no walk word holds.
    for (std::size_t k = 0; k < n; ++k)
        padded[k] = static_cast<char>(padded[k] | 0x20);
    Packed p;
    std::memcpy(&p.lo, padded, 8);
    std::memcpy(&p.hi, padded + 8, 8);
    for (std::size_t h = walkHash(p);; h = (h + 1) % kWalkSlots) {
        const WalkSlot &slot = kWalkTable[h];
        if (slot.id == Ww::none) return Ww::none;
        if (slot.text == p) return slot.id;
    }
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

inline const SipKey &sipKey() {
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

inline std::size_t nameHash(std::string_view s) {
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

// What the script does with each name it binds, as bits: one look-up per binding, whatever is
// noted of it.
class NameFlags {
public:
    static constexpr std::uint8_t kReassigned = 1, // bound anywhere, as a label too
        kBound = 2,                                // bound as a variable
        kAgain = 4,                                // … more than once
        kLiteral = 8,                              // to a literal place, or the items of one
        kElement = 16,                             // to an app's own element
        kOther = 32,                               // to anything else
        kReferenced = 64,                          // reached through a reference
        kFileValue = 128;                          // set to a file, "path to", a handler's result

    // The flags of a name, added without any when it is new. Valid until the next call.
    std::uint8_t &at(std::string_view name) {
        Recent &met = recent[recentSlot(name)];
        if (met.name.data() && sameName(met.name, name)) return slots[met.index].flags;
        if (2 * (count + 1) > slots.size()) grow();
        const std::size_t k = place(name);
        met = {name, k};
        return slots[k].flags;
    }
    std::uint8_t get(std::string_view name) const {
        if (slots.empty()) return 0;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t h = nameHash(name) & mask;; h = (h + 1) & mask) {
            if (!slots[h].name.data()) return 0;
            if (sameName(slots[h].name, name)) return slots[h].flags;
        }
    }
    bool has(std::string_view name, std::uint8_t bits) const { return (get(name) & bits) != 0; }

private:
    struct Entry {
        std::string_view name; // a null data() marks a free slot
        std::uint8_t flags = 0;
    };
    struct Recent {
        std::string_view name;
        std::size_t index = 0;
    };
    std::size_t place(std::string_view name) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t h = nameHash(name) & mask;; h = (h + 1) & mask) {
            if (!slots[h].name.data()) {
                slots[h].name = name;
                ++count;
                return h;
            }
            if (sameName(slots[h].name, name)) return h;
        }
    }
    void grow() {
        std::vector<Entry> old(std::max<std::size_t>(16, slots.size() * 2));
        old.swap(slots);
        count = 0;
        for (const Entry &e : old)
            if (e.name.data()) slots[place(e.name)].flags = e.flags;
        recent.fill({});
    }
    static std::size_t recentSlot(std::string_view name) {
        if (name.empty()) return 0;
        return (static_cast<unsigned char>(foldAscii(name.front())) * std::size_t(7) +
                static_cast<unsigned char>(foldAscii(name.back())) * std::size_t(3) + name.size()) %
               kRecent;
    }

    std::vector<Entry> slots;
    std::size_t count = 0;
    static constexpr std::size_t kRecent = 64;
    std::array<Recent, kRecent> recent{}; // names met lately, and their slots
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

// The words that end a value or begin a command inside it, by their token's code.
constexpr std::array<bool, 256> kValueStops = [] {
    std::array<bool, 256> stops{};
    for (const Kw w : {Kw::then, Kw::delete_, Kw::move, Kw::duplicate, Kw::make, Kw::save,
                       Kw::export_, Kw::import_, Kw::add, Kw::close, Kw::print})
        stops[static_cast<std::size_t>(w)] = true;
    for (const Ww w : {Ww::else_, Ww::erase, Ww::eject, Ww::send, Ww::attach, Ww::update})
        stops[0x80 | static_cast<std::size_t>(w)] = true;
    return stops;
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
// keyword id of a word, 0x80 | the byte of a one-byte symbol, 0x81 for another symbol, 0x80 | the
// literal bits of a text or an identifier, 0 otherwise) and its length up to kLongToken bytes; a
// longer token's length is kept aside. A large script has a token every few bytes, and writing them
// is most of the scan's cost.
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
        return (c & 0x80) && kind() == ASTokenKind::symbol ? static_cast<char>(c & 0x7F) : '\0';
    }
};
static_assert(sizeof(Tok) == 8);
// The code of a literal, with neither a keyword's nor a symbol's meaning: 0x80 | these bits, or 0
// when none is set. The app bits are set on the text after "application" or "app", classified
// once while its bytes are at hand.
constexpr std::uint8_t kLiteralCode = 0x80;
constexpr std::uint8_t kEscapedBit = 1; // it holds a backslash
constexpr std::uint8_t kFilesAppBit =
    2; // it names the Finder or a terminal: what they act on are files
constexpr std::uint8_t kMailBit = 4; // it names Mail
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
inline std::string_view trimmedControls(std::string_view text) {
    std::size_t from = 0, to = text.size();
    while (from < to && static_cast<unsigned char>(text[from]) <= 0x20)
        ++from;
    while (to > from && static_cast<unsigned char>(text[to - 1]) <= 0x20)
        --to;
    return text.substr(from, to - from);
}

inline std::string browserText(std::string_view url) {
    std::string kept;
    kept.reserve(url.size());
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c == '\\' ? '/' : c);
    return std::string(trimmedControls(kept));
}

// Where the file: URL of a browser text begins, past schemes that only wrap another URL
// ("view-source:file:…", "jar:file:…"); npos when the text opens no file.
inline std::size_t fileSchemeAt(std::string_view text) {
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
inline std::optional<std::string> fileURLPath(std::string_view url) {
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

inline PositionList takeList(PositionLists &kept) {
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

    // Where a value ends or a command may begin inside it, in script order: each newline, and
    // each word of kValueStops, with the nesting depth before it. The walk over commands compares
    // depths within a line only, so the depth need not count from the line's start.
    std::span<const Step> valueEnds() const { return ends.all(); }

    // What a thread keeps between checks: enough for a script of about 4 MB.
    static constexpr std::size_t keptBytes = std::size_t(32) << 20;
    struct Spare {
        TokList t;
        std::vector<Step> steps;
        RawList<Step> ends;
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
    // The literal bits of the text or identifier at i.
    std::uint8_t literalBits(std::size_t i) const { return t[i].code() & ~kLiteralCode; }
    // Whether the literal at i holds a backslash: without one its inner text is its value.
    bool escaped(std::size_t i) const { return literalBits(i) & kEscapedBit; }
    // Whether the text at i, after "application" or "app", names the Finder or a terminal, or
    // Mail.
    bool namesFilesApp(std::size_t i) const { return literalBits(i) & kFilesAppBit; }
    bool namesMail(std::size_t i) const { return literalBits(i) & kMailBit; }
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
    // The walk word of token i: a word that is no keyword, by its text; none for anything else.
    Ww ww(std::size_t i) const {
        if (i >= n || t[i].kind() != ASTokenKind::word) return Ww::none;
        const std::uint8_t c = t[i].code();
        return c & 0x80 ? static_cast<Ww>(c & 0x7F) : Ww::none;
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
        ends = std::move(spare().ends);
        ends.clear();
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
                ends.push(stepAt(at, c.depth));
                break;
            case ASTokenKind::number:
                break;
            case ASTokenKind::word:
                code = static_cast<std::uint8_t>(addWord(b0, b1, at, c));
                // a word that is no keyword: a name, or a word the rules on places know
                if (code == static_cast<std::uint8_t>(Kw::none)) {
                    names.push(at);
                    if (b1 - b0 <= kLongestWalkWord)
                        code = static_cast<std::uint8_t>(
                            0x80 | static_cast<unsigned>(walkWordOf(src.data() + b0, b1 - b0)));
                    if (code == 0x80) code = 0;
                }
                if (kValueStops[code]) ends.push(stepAt(at, c.depth));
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
        std::uint8_t bits = flags.escaped ? kEscapedBit : 0;
        if (k == ASTokenKind::string) {
            const Kw last = keyBefore(at);
            // file "…", alias "…", folder "…", item "…", disk "…"
            if (takesLiteralPath(last)) chainStarts.push(at - 1);
            if (last == Kw::application || last == Kw::app)
                bits |= appBits(AppleScriptLexer::innerText(k, src.substr(b0, b1 - b0)));
        }
        if (bits) code = kLiteralCode | bits;
        return true;
    }

    // What an app's name tells the rules. A script names the same few apps again and again: the
    // last answers are kept by the name's bytes, so that only a new name is keyed.
    std::uint8_t appBits(std::string_view name) {
        Packed p;
        const bool packed = name.size() <= 16;
        if (packed) {
            char padded[16] = {};
            std::memcpy(padded, name.data(), name.size());
            std::memcpy(&p.lo, padded, 8);
            std::memcpy(&p.hi, padded + 8, 8);
            for (const RecentApp &r : recentApps)
                if (r.size == name.size() && r.text == p) return r.bits;
        }
        const std::string k = AppleScriptTargets::key(name);
        const std::uint8_t bits = (k == "finder" || TERMINAL_NAMES.contains(k) ? kFilesAppBit : 0) |
                                  (k == "mail" ? kMailBit : 0);
        if (packed) {
            std::rotate(recentApps.rbegin(), recentApps.rbegin() + 1, recentApps.rend());
            recentApps[0] = {p, static_cast<std::uint8_t>(name.size()), bits};
        }
        return bits;
    }
    struct RecentApp {
        Packed text;
        std::uint8_t size = 0xFF; // no name: sizes are at most 16
        std::uint8_t bits = 0;
    };
    std::array<RecentApp, 4> recentApps{};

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
        std::size_t bytes =
            t.capacity() * sizeof(Tok) + (steps.capacity() + ends.capacity()) * sizeof(Step);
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
        spare().ends = std::move(ends);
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
    RawList<Step> ends;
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

inline std::size_t before(std::size_t i, std::size_t d) {
    return i >= d ? i - d : npos;
}

} // namespace
} // namespace tarn::core
