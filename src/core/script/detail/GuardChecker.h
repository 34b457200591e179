#pragma once
// The rules that judge a script, over its scan. The rules about the places a command names are
// in GuardPlaces.h; the guard's entry points in AppleScriptGuard.cpp, the one file that
// includes these.

#include "core/script/detail/GuardFound.h"

namespace tarn::core {
namespace {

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
        using N = NameFlags;
        std::uint8_t &flags = names.at(name);
        flags |= N::kReassigned;
        if (how == Binding::label) return;
        if (flags & N::kBound) flags |= N::kAgain;
        flags |= N::kBound;
        if (how == Binding::derived) {
            lists.derived.emplace_back(name, derivedFrom);
            return;
        }
        flags |= how == Binding::place     ? N::kLiteral
                 : how == Binding::element ? N::kElement
                                           : N::kOther;
        anyLiteral = anyLiteral || how == Binding::place;
    }
    // Whether a name holds the one literal place it was bound to: bound once, to that, and
    // never reached through a reference.
    bool literalPlace(std::string_view name) const {
        using N = NameFlags;
        return (names.get(name) & (N::kLiteral | N::kAgain | N::kReferenced)) == N::kLiteral;
    }

    void resolveDerived();
    // Whether a name was bound only to an app's own elements.
    bool elementOnly(std::string_view name) const {
        using N = NameFlags;
        return (names.get(name) & (N::kElement | N::kOther | N::kLiteral)) == N::kElement;
    }
    // Whether a name is a variable of the script (bound by it, or a handler).
    bool isBound(std::string_view name) const {
        return names.has(name, NameFlags::kBound) || fileVars.contains(name);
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
            addressing(i + 1);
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

    Binding bindingOf(std::size_t d, std::size_t end);

    Binding itemsBinding(std::size_t d);

    bool itemWord(std::size_t k) const;

    bool elementAt(std::size_t d) const;

    bool ordinal(std::size_t d) const;

    bool computedWord(std::size_t d) const;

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

    bool onlyRead(std::size_t c) const;
    // The last walk of onlyRead: where it began, its answer, and whether it went past a "get"
    // while no value word was met.
    struct ReadWalk {
        std::size_t from = npos;
        bool result = false, passedGet = false;
    };
    mutable ReadWalk lastRead;

    bool startsStatement(std::size_t j) const;

    void climbs();

    bool emitContainer(std::span<const PartRef> chain, std::size_t levels);

    void otherChains();

    // ---- The places each command names ----------------------------------------------------
    // A command addressed to the Finder, a terminal or no app names files: each place it acts
    // on must be a literal place the guard reads in full. An app's command that takes a file
    // (send, import, add, attach, print) names one only where it says so ("file …", or for
    // import and add its whole object). Everything else an app does acts on its own elements.

    bool strictAt(std::size_t i) const;

    // A tell or another block the walk is in.
    struct Frame {
        enum Kind : std::uint8_t { block, tryBlock, tellBlock, tellLine } kind;
        bool strict;   // the Finder, a terminal or no app is addressed in it
        bool computed; // … through an item the script computes ("tell folder h")
    };

    static bool readsOnly(std::size_t i, const Filtered &f);

    static bool structural(std::size_t i, const Filtered &f);

    bool writesWithin(std::size_t i) const;

    bool takesFile(std::size_t i) const;

    bool parameterLabel(std::size_t i) const;

    bool placeLabel(std::size_t i) const;

    void noteReferences();

    bool notLiteral(std::size_t i, bool strict);

    bool notAnElement(std::size_t i);

    bool indexWord(std::size_t d) const;

    bool notAPlaceName(std::size_t j);

    void commandPlaces();
    static bool passive(Tok tok);
    bool startsChain(std::size_t d) const;

    template <class LineEnd>
    std::optional<Frame::Kind> opensBlock(std::size_t i, const LineEnd &lineEndOf,
                                          const std::vector<Frame> &frames) const;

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
                names.at(name) |= NameFlags::kFileValue;
            return;
        }
        pathVars.insert(name);
        while (f.sym(d) == '(' || f.sym(d) == '{')
            ++d;
        if (!f.is(d, ASTokenKind::string)) names.at(name) |= NameFlags::kFileValue;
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

    std::size_t itemOfName(std::size_t k) const;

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
                        !names.has(v, NameFlags::kReassigned) && !unsafeVars.contains(v);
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

    // A target's name is kept for the findings; what it tells the files stage the scan noted.
    void addressing(std::size_t i) {
        lists.targets.push_back(f.inner(i));
        if (f.namesFilesApp(i)) targetApps.throughFinder = true;
        if (f.namesMail(i)) targetApps.mail = true;
    }
    // Whether the app addressed last is the Finder, or none is.
    bool addressesFinder() const {
        return lists.targets.empty() || AppleScriptTargets::key(lists.targets.back()) == "finder";
    }
    Addressed targetApps;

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
            if (names.has(q.word, NameFlags::kReassigned)) return ASReject::read;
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
    NameFlags names;             // every name the script binds, and how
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
    bool anyLiteral = false;      // some name is bound to a literal place
    std::string_view derivedFrom; // the name the binding judged last was bound from
};

} // namespace
} // namespace tarn::core

#include "core/script/detail/GuardPlaces.h"
