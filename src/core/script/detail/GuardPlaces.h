#pragma once
// The places a script's commands name: which app each command addresses, what only reads, and
// whether every place a writing command names is a literal place the guard reads in full.
// GuardChecker.h includes it after the class whose members it defines.

namespace tarn::core {
namespace {

// What a name set to the value at d holds; the value ends at `end` (a copy's "to"), or at
// the statement's end when `end` is npos.
// Whether a chain may begin at d: a word a literal path begins with, in brackets too.
bool Checker::startsChain(std::size_t d) const {
    while (f.sym(d) == '(' || f.sym(d) == '{')
        ++d;
    switch (f.key(d)) {
    case Kw::file:
    case Kw::alias:
    case Kw::folder:
    case Kw::item:
    case Kw::disk:
    case Kw::home:
    case Kw::desktop:
    case Kw::posix:
    case Kw::document:
    case Kw::application:
    case Kw::startup:
    case Kw::workbook:
        return true;
    default:
        return false;
    }
}

Checker::Binding Checker::bindingOf(std::size_t d, std::size_t end) {
    // "get" hands the place on
    if (f.ww(d) == Ww::get) ++d;
    // a literal place: only a value that begins like one is read as a path
    if (startsChain(d)) {
        bindChains.clear();
        const std::size_t next = paths.pathArg(d, bindChains);
        paths.extents.clear();
        if (next != npos && (end == npos ? f.isEnd(next) : next == end)) return Binding::place;
    }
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
Checker::Binding Checker::itemsBinding(std::size_t d) {
    while (f.sym(d) == '(')
        ++d;
    if (f.ww(d) == Ww::get) ++d;
    // "repeat with f in fs": the items of a name's place
    if (f.key(d) == Kw::none && isPlainName(d) && f.isEnd(d + 1)) {
        derivedFrom = *plainName(d);
        return Binding::derived;
    }
    // "every file of", "files of", "every item of entire contents of"
    std::size_t k = d;
    if (f.ww(k) == Ww::every) ++k;
    if (!itemWord(k) || f.key(k) == Kw::disk || f.key(k) == Kw::container)
        return elementAt(d) ? Binding::element : Binding::other;
    k += f.key(k) == Kw::document || f.key(k) == Kw::application ? 2 : 1;
    if (f.key(k) != Kw::of) return Binding::other;
    if (f.ww(k + 1) == Ww::entire && f.ww(k + 2) == Ww::contents && f.key(k + 3) == Kw::of) k += 3;
    bindChains.clear();
    std::size_t next = paths.pathArg(k + 1, bindChains);
    paths.extents.clear();
    // the items of a name's place
    if (next == npos && f.key(k + 1) == Kw::none && isPlainName(k + 1)) {
        derivedFrom = *plainName(k + 1);
        next = k + 2;
        return f.isEnd(next) || f.ww(next) == Ww::whose || f.ww(next) == Ww::where
                   ? Binding::derived
                   : Binding::other;
    }
    if (next == npos || f.is(k + 1, ASTokenKind::string)) return Binding::other;
    return f.isEnd(next) || f.ww(next) == Ww::whose || f.ww(next) == Ww::where ? Binding::place
                                                                               : Binding::other;
}

// Whether token k names items on disk: file(s), folder(s), item(s), alias(es), disk(s), a
// container, a package, a document or application file.
bool Checker::itemWord(std::size_t k) const {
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
        switch (f.ww(k)) {
        case Ww::folders:
        case Ww::items:
        case Ww::aliases:
        case Ww::disks:
        case Ww::containers:
        case Ww::package:
        case Ww::packages:
        case Ww::clipping:
        case Ww::clippings:
            return true;
        default:
            return false;
        }
    }
    }
}

// Whether the value at d is one of an app's own elements ("make new …", "message 1 of
// inbox", "every track of playlist \"A\"", "buddy \"x\""), not a file or a text.
bool Checker::elementAt(std::size_t d) const {
    while (f.sym(d) == '(')
        ++d;
    if (f.key(d) == Kw::make) return true;
    if (f.key(d) == Kw::the) ++d;
    if (ordinal(d))
        return f.is(d + 1, ASTokenKind::word) && !itemWord(d + 1) && f.key(d + 1) != Kw::path;
    if (!f.is(d, ASTokenKind::word) || itemWord(d)) return false;
    const Kw k = f.key(d);
    if (k != Kw::none && !isElementWord(k)) return false;
    if (computedWord(d) || f.ww(d) == Ww::a || f.ww(d) == Ww::an) return false;
    const Kw n = f.key(d + 1);
    return f.is(d + 1, ASTokenKind::number) || f.is(d + 1, ASTokenKind::string) || n == Kw::of ||
           n == Kw::id || f.ww(d + 1) == Ww::whose || f.ww(d + 1) == Ww::where ||
           f.ww(d + 1) == Ww::named;
}

// "first", "last", "every", "some" … before an element's class.
bool Checker::ordinal(std::size_t d) const {
    if (f.key(d) == Kw::front) return true;
    switch (f.ww(d)) {
    case Ww::every:
    case Ww::first:
    case Ww::second:
    case Ww::third:
    case Ww::fourth:
    case Ww::fifth:
    case Ww::sixth:
    case Ww::seventh:
    case Ww::eighth:
    case Ww::ninth:
    case Ww::tenth:
    case Ww::last:
    case Ww::middle:
    case Ww::some:
    case Ww::back:
        return true;
    default:
        return false;
    }
}

// The places the Finder computes, and the value a command handed on last.
bool Checker::computedWord(std::size_t d) const {
    switch (f.ww(d)) {
    case Ww::selection:
    case Ww::target:
    case Ww::insertion:
    case Ww::original:
    case Ww::computer:
    case Ww::clipboard:
    case Ww::result:
        return true;
    default:
        return false;
    }
}

// "container of" and "disk of" climb from an item to a place its path does not show. Where
// a command only reads, the item's own path is recorded as read (the place above it holds
// no secret the item's does not). Elsewhere the container is resolved on a literal chain by
// dropping its innermost names; a disk, or a climb from anything else, is refused.
void Checker::climbs() {
    for (const std::size_t c : f.climbs.all()) {
        if (f.key(c + 1) != Kw::of) {
            // "its container", "(…)'s container": a climb from what the tell or the
            // expression names, which no literal chain here shows
            const std::size_t b = before(c, 1);
            const bool possessive =
                f.key(b) == Kw::its || (sameName(f.word(b), "s") && f.sym(before(b, 1)) == '\'');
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
bool Checker::emitContainer(std::span<const PartRef> chain, std::size_t levels) {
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
        const std::string_view text = k == first && cut ? innermost : paths.text(chain[k], decoded);
        lists.writes.add(chain[k].kind, text);
        lists.reads.add(chain[k].kind, text);
    }
    lists.reads.endChain(lists.writes.endChain());
    return true;
}

// Whether a path at c stands where a command only reads it: "get … of", "count", "exists",
// "info for", "list folder", "read", "POSIX path of", a dialog's "default location", across
// the words of an element reference ("get name of every file of …") and brackets. A "get" of
// the item itself hands the place on: it reads only at the start of a statement, not inside
// a command that deletes or moves what it got.
// The questions of one stage come in script order: a walk that reaches where the last one
// began goes on as that one did, so a run of references is walked once, not once per item.
bool Checker::onlyRead(std::size_t c) const {
    static constexpr std::string_view reference[] = {
        "of",    "every", "the",  "some",  "first",    "last",       "name",      "names",
        "file",  "files", "item", "items", "folder",   "folders",    "disk",      "disks",
        "posix", "path",  "size", "kind",  "contents", "properties", "container", "entire"};
    // words that turn the item into a value of it
    static constexpr std::string_view values[] = {"name", "names", "size", "kind", "properties"};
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

// Whether the word at j begins a statement: at the start of a line (brackets aside), after
// "then" or "else", or after the "to" of a one-line tell.
bool Checker::startsStatement(std::size_t j) const {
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

// Every literal path that no rule above recorded counts as written and read, unless it
// stands where a command only reads it: a command the guard does not know (delete, send,
// import, say … saving to, set eof …) gets the strict reading, not none.
void Checker::otherChains() {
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

bool Checker::strictAt(std::size_t i) const {
    auto it = std::upper_bound(lists.contexts.begin(), lists.contexts.end(), i,
                               [](std::size_t k, const ContextChange &c) { return k < c.at; });
    return it == lists.contexts.begin() || std::prev(it)->strict;
}

// The commands that only read what they name, or name no place at all: the one list of
// them. Every other command writes. (open, read and write have rules of their own.)
bool Checker::readsOnly(std::size_t i, const Filtered &f) {
    switch (f.ww(i)) {
    case Ww::get:
    case Ww::count:
    case Ww::exists:
    case Ww::reveal:
    case Ww::select:
    case Ww::display:
    case Ww::log_:
    case Ww::info:
    case Ww::list:
    case Ww::choose:
    case Ww::say:
    case Ww::delay:
    case Ww::beep:
    case Ww::activate:
        return true;
    default:
        break;
    }
    const Kw w = f.key(i);
    // open, read and write have rules of their own; "close access f" is a file variable's
    return w == Kw::open || w == Kw::read || w == Kw::write ||
           (w == Kw::close && f.key(i + 1) == Kw::access);
}

// Words that begin a statement but are no command: blocks, bindings, returns.
bool Checker::structural(std::size_t i, const Filtered &f) {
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
    switch (f.ww(i)) {
    case Ww::if_:
    case Ww::else_:
    case Ww::return_:
    case Ww::error:
    case Ww::exit:
    case Ww::try_:
    case Ww::global:
    case Ww::local:
    case Ww::considering:
    case Ww::ignoring:
    case Ww::using_:
    case Ww::continue_:
        return true;
    default:
        return false;
    }
}

// Known commands that write, where they stand inside an expression ("set r to delete x").
bool Checker::writesWithin(std::size_t i) const {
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
    case Kw::none:
        switch (f.ww(i)) {
        case Ww::erase:
        case Ww::eject:
        case Ww::send:
        case Ww::attach:
        case Ww::update:
            return isCommand(i);
        default:
            return false;
        }
    default:
        return false;
    }
}

// An app's commands that take a file, and those whose whole object is files.
bool Checker::takesFile(std::size_t i) const {
    const Kw w = f.key(i);
    if (w == Kw::import_ || w == Kw::add || w == Kw::print) return true;
    const Ww t = f.ww(i);
    return t == Ww::send || t == Ww::attach;
}

// Words after which a command's parameter that is no place follows.
bool Checker::parameterLabel(std::size_t i) const {
    const Kw w = f.key(i);
    if (w == Kw::with || w == Kw::for_) return true;
    switch (f.ww(i)) {
    case Ww::whose:
    case Ww::where:
    case Ww::without:
    case Ww::given:
    case Ww::by:
    case Ww::replacing:
    case Ww::positioned:
    case Ww::routing:
    case Ww::exact:
        return true;
    default:
        return false;
    }
}

// Words after which a place follows again: where a command puts or takes its items.
bool Checker::placeLabel(std::size_t i) const {
    const Kw w = f.key(i);
    // "… is equal to x" inside a filter compares
    return (w == Kw::to && f.ww(before(i, 1)) != Ww::equal) || w == Kw::at;
}

// The names a reference reaches ("a reference to p", "contents of p"): the name may hold
// anything by the time it is used.
void Checker::noteReferences() {
    if (!anyLiteral) return;
    for (const std::size_t j : f.names.all()) {
        const auto name = plainName(j);
        if (!name || !names.has(*name, NameFlags::kLiteral)) continue;
        const std::size_t b = before(j, 1), bb = before(j, 2);
        if ((f.key(b) == Kw::to && f.ww(bb) == Ww::reference) ||
            (f.key(b) == Kw::of && f.ww(bb) == Ww::contents))
            names.at(*name) |= NameFlags::kReferenced;
    }
}

// Whether token i, in a place a command acts on, is anything but a literal place: a name
// (unless it holds one), a handler's result, a join, "path to", what the Finder computes,
// an indexed item, a disk or a climb not read in full, a text no chain reads.
bool Checker::notLiteral(std::size_t i, bool strict) {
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
        if (f.ww(i) == Ww::result) return true;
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
bool Checker::notAnElement(std::size_t i) {
    if (f.kind(i) != ASTokenKind::identifier && f.key(i) != Kw::none) return false;
    if (!f.is(i, ASTokenKind::identifier) && !f.is(i, ASTokenKind::word)) return false;
    if (f.sym(i + 1) == ':') return false;
    const auto name = plainName(i);
    return name && isBound(*name) && !literalPlace(*name) && !elementOnly(*name);
}

// "first", "last", "middle", "some", "back", "second" … "tenth": an item by its index.
bool Checker::indexWord(std::size_t d) const {
    return ordinal(d) && f.ww(d) != Ww::every;
}

// Whether the name at j is a variable that does not hold one literal place: a handler
// called, or a name the script binds to anything else. A label is no name here, and a
// word the script never binds is the app's own term.
bool Checker::notAPlaceName(std::size_t j) {
    if (f.sym(j + 1) == ':') return false;
    if (f.sym(j + 1) == '(') return true;
    const auto name = plainName(j);
    if (!name) return false;
    return isBound(*name) && !literalPlace(*name);
}

// The keywords and symbols that neither end nor label a command's part, nest, join, name a
// place or an item, nor hold a name: inside a command (or a set's target) a token of these
// changes nothing, unless it is the one after an "as" or after an item's class word.
constexpr std::array<bool, 128> kPassiveKeywords = [] {
    std::array<bool, 128> passive{};
    for (std::size_t k = 1; k < static_cast<std::size_t>(Kw::count); ++k)
        passive[k] = true;
    for (const Kw w :
         {Kw::then,  Kw::to,          Kw::at,    Kw::with,   Kw::for_,      Kw::as,   Kw::of,
          Kw::its,   Kw::application, Kw::app,   Kw::path,   Kw::container, Kw::disk, Kw::startup,
          Kw::front, Kw::file,        Kw::files, Kw::folder, Kw::item,      Kw::alias})
        passive[static_cast<std::size_t>(w)] = false;
    return passive;
}();

bool Checker::passive(Tok tok) {
    switch (tok.kind()) {
    case ASTokenKind::word:
        return tok.code() < 0x80 && kPassiveKeywords[tok.code()];
    case ASTokenKind::symbol: {
        const char s = tok.sym();
        return s != '(' && s != ')' && s != '{' && s != '}' && s != ':' && s != ',' && s != '&' &&
               s != '\'';
    }
    default:
        return false;
    }
}

void Checker::commandPlaces() {
    // The script itself at the bottom, as the Finder's: the walk asks for the innermost frame
    // at every line, and a list that is never empty answers without a branch to mispredict.
    constexpr Frame kScript{Frame::block, true, false};
    std::vector<Frame> frames{kScript};
    bool confused = false; // an "end" that closes no block: judged as the Finder's
    auto top = [&]() -> Frame { return confused ? kScript : frames.back(); };
    auto noteContext = [&](std::size_t at) {
        const bool s = top().strict;
        if (s != lists.contexts.back().strict) lists.contexts.push_back({at, s});
    };
    const auto breaks = f.lineBreaks();
    std::size_t nextBreak = 0;
    const auto valueEnds = f.valueEnds();
    std::size_t nextEnd = 0; // the ends before this one stand before the token walked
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
        if (mode == Mode::value && !stmtStart && !inHead) {
            // Inside a value only its end and a command in it matter: the scan kept where
            // those are, with the nesting there.
            while (nextEnd < valueEnds.size() && valueEnds[nextEnd].at < i)
                ++nextEnd;
            if (nextEnd == valueEnds.size()) break;
            i = valueEnds[nextEnd].at;
            depth = valueEnds[nextEnd].depth;
        } else if (mode != Mode::value && !stmtStart && !inHead && !skipNext && !fileArgNext) {
            // Inside a command the walk passes the tokens no rule of it looks at in one loop.
            while (i < f.n && passive(f.token(i)))
                ++i;
            if (i >= f.n) break;
        }
        const Tok tok = f.token(i);
        const ASTokenKind kind = tok.kind();
        if (kind == ASTokenKind::newline) {
            if (inHead) {
                frames.push_back({Frame::tellBlock, headStrict.value_or(top().strict),
                                  !headStrict && (top().computed || headComputed)});
                inHead = false;
            }
            while (frames.back().kind == Frame::tellLine)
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
                headStrict = f.namesFilesApp(i + 1);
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
                    if (confused || frames.size() == 1 ||
                        (tellEnd && frames.back().kind != Frame::tellBlock))
                        confused = true;
                    else
                        frames.pop_back();
                    noteContext(i);
                    continue;
                }
                if (const auto k = opensBlock(
                        i, [&] { return lineEndAt(i); }, frames))
                    frames.push_back({*k, top().strict, top().computed});
            }
            if (w == Kw::set || w == Kw::copy || w == Kw::put) {
                const Frame fr = top();
                if (fr.strict && fr.computed) return refuse(ASReject::write);
                // a set of a property of a place ("set name of file … to"): the place is judged
                if (w == Kw::set && fr.strict && !boundName(i + 1, true) && f.sym(i + 1) != '{' &&
                    f.key(i + 1) != Kw::eof) {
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
            if (w == Kw::then || f.ww(i) == Ww::else_) {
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
                f.namesFilesApp(i + 1))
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
                    (name && names.has(*name, NameFlags::kFileValue) && !literalPlace(*name)))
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
// Its line's end is asked for only by an "if".
template <class LineEnd>
std::optional<Checker::Frame::Kind> Checker::opensBlock(std::size_t i, const LineEnd &lineEndOf,
                                                        const std::vector<Frame> &frames) const {
    switch (f.key(i)) {
    case Kw::repeat:
    case Kw::script:
    case Kw::to:
        return Frame::block;
    case Kw::on:
        // "on error" inside a try is a part of it
        if (f.ww(i + 1) == Ww::error && frames.back().kind == Frame::tryBlock) return std::nullopt;
        return Frame::block;
    case Kw::with:
        if (f.ww(i + 1) == Ww::timeout || f.ww(i + 1) == Ww::transaction) return Frame::block;
        return std::nullopt;
    default:
        break;
    }
    const Ww ww = f.ww(i);
    if (ww == Ww::if_) {
        const std::size_t lineEnd = lineEndOf();
        if (lineEnd > i + 1 && f.key(lineEnd - 1) == Kw::then) return Frame::block;
    }
    if (ww == Ww::try_) return Frame::tryBlock;
    if (ww == Ww::considering || ww == Ww::ignoring) return Frame::block;
    if (ww == Ww::using_ && f.ww(i + 1) == Ww::terms) return Frame::block;
    return std::nullopt;
}

// The name at the end of "item \"a\" of folder \"b\" of p", or npos for any other shape.
std::size_t Checker::itemOfName(std::size_t k) const {
    const std::size_t first = k;
    while (itemWord(k) && f.is(k + 1, ASTokenKind::string) && f.key(k + 2) == Kw::of)
        k += 3;
    if (k == first || f.key(k) != Kw::none || !isPlainName(k)) return npos;
    return k;
}

void Checker::resolveDerived() {
    using N = NameFlags;
    for (const auto &[name, from] : lists.derived) {
        const std::uint8_t was = names.get(from);
        const bool literal = literalPlace(from), element = elementOnly(from);
        std::uint8_t &flags = names.at(name);
        flags |= literal && !(flags & N::kAgain) ? N::kLiteral : element ? N::kElement : N::kOther;
        if (was & N::kFileValue) flags |= N::kFileValue;
        anyLiteral = anyLiteral || (flags & N::kLiteral);
    }
}

} // namespace
} // namespace tarn::core
