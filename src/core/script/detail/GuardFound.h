#pragma once
// Literal path chains as the rules read them, and the lists the rules record what a script
// touches into. Only AppleScriptGuard.cpp includes it, through GuardChecker.h.

#include "core/script/detail/GuardScan.h"

namespace tarn::core {
namespace {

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

// Where the app a script addresses changes, in script order: from `at` on, the Finder, a
// terminal or no app is addressed (strict) or another app.
struct ContextChange {
    std::size_t at;
    bool strict;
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
    // The contexts in script order, from a strict one at the first token.
    std::vector<ContextChange> contexts;
    // Names bound to another name's value, or to the items it holds: name, bound from.
    std::vector<std::pair<std::string_view, std::string_view>> derived;

    void clear(std::string_view script) {
        targets.clear();
        opens.clear(script);
        writes.clear(script);
        reads.clear(script);
        opened.clear(script);
        printed.clear(script);
        readVars.clear();
        writtenVars.clear();
        contexts.assign(1, {0, true});
        derived.clear();
    }
    std::size_t bytes() const {
        return targets.capacity() * sizeof(std::string_view) + opens.bytes() + writes.bytes() +
               reads.bytes() + opened.bytes() + printed.bytes() +
               (readVars.capacity() + writtenVars.capacity()) * sizeof(std::string_view) +
               contexts.capacity() * sizeof(ContextChange) +
               derived.capacity() * sizeof(derived[0]);
    }
};

inline FoundLists &spareLists() {
    thread_local FoundLists kept;
    return kept;
}

} // namespace
} // namespace tarn::core
