// Scene loading, merging and dumping: JSON in, model out, with one clear message per mistake.

#include "core/Bounded.h"
#include "platform/sim/Model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarn::platform::sim {

namespace {

// Reads scenes from JSON into the model and writes the model back as JSON. Model::load and
// Model::apply both run topLevel, which reads the sections in a fixed order and passes apps,
// windows and elements to a Loader. The small readers give nothing for an absent key and throw a
// SceneError naming the path for a wrong value, so a merge can leave untouched what it does not
// mention. References by id are collected while reading and settled by Loader::resolve at the end,
// when the elements exist. Model::dump goes the other way and writes mostly the same key names.
std::string typeName(const json &v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "boolean";
    case json::value_t::string:
        return "string";
    case json::value_t::array:
        return "array";
    case json::value_t::object:
        return "object";
    case json::value_t::discarded:
        return "nothing";
    default:
        return "number";
    }
}

// An empty path stands for the scene as a whole: fail("", "x") reads "scene: x". Since this never
// returns, callers need no return value after it, as at the end of attrValue.
[[noreturn]] void fail(const std::string &path, const std::string &what) {
    throw SceneError{(path.empty() ? std::string("scene") : path) + ": " + what};
}

// Checked before anything is read, because element and elementKeys call each other once for each
// level of children and would use up the stack on very deep nesting.
void refuseDeep(const json &scene) {
    if (core::jsonDepth(scene, kMaxSceneDepth) > kMaxSceneDepth)
        fail("", "nested deeper than " + std::to_string(kMaxSceneDepth) + " levels");
}

// Paths grow as the reading goes down: "apps", then "apps[2]", then "apps[2].pid". An empty path
// adds no dot, so keys at the top stand alone.
std::string at(const std::string &path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string at(const std::string &path, std::size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

void expect(const json &v, const std::string &path, bool ok, const char *what) {
    if (!ok) fail(path, std::string("expected ") + what + ", got " + typeName(v));
}

// Unknown keys are refused, so a misspelt key is reported instead of having no effect. A new key
// must be added to the list its reader passes here, or scenes that use it are rejected.
const json &object(const json &v, const std::string &path,
                   std::initializer_list<std::string_view> keys) {
    expect(v, path, v.is_object(), "an object");
    for (auto &[k, _] : v.items())
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            fail(path, "unknown key \"" + k + "\"");
    return v;
}

// A key holding null gives a pointer to a null value, not a null pointer. Many readers below rest
// on that difference: null clears a value or turns it off, while an absent key leaves it alone.
const json *field(const json &obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

// Null counts as a wrong type here and in the readers below, so code that accepts null has to test
// for it before calling.
std::optional<std::string> str(const json &obj, std::string_view key, const std::string &path) {
    auto *v = field(obj, key);
    if (!v) return std::nullopt;
    expect(*v, at(path, key), v->is_string(), "a string");
    return v->get<std::string>();
}
std::optional<double> num(const json &obj, std::string_view key, const std::string &path) {
    auto *v = field(obj, key);
    if (!v) return std::nullopt;
    expect(*v, at(path, key), v->is_number(), "a number");
    return v->get<double>();
}
std::optional<std::int64_t> integer(const json &obj, std::string_view key,
                                    const std::string &path) {
    auto *v = field(obj, key);
    if (!v) return std::nullopt;
    // A float counts when it is whole and within range; casting one beyond it is undefined.
    const double d = v->is_number_float() ? v->get<double>() : 0;
    // 3 and 3.0 both pass, 3.5 does not. 2 to the power of 63 is the first value too large for
    // int64, hence the strict comparison.
    bool whole = v->is_number_integer() ||
                 (v->is_number_float() && std::abs(d) < 0x1p63 && d == std::trunc(d));
    expect(*v, at(path, key), whole, "an integer");
    return v->get<std::int64_t>();
}
std::optional<bool> boolean(const json &obj, std::string_view key, const std::string &path) {
    auto *v = field(obj, key);
    if (!v) return std::nullopt;
    expect(*v, at(path, key), v->is_boolean(), "a boolean");
    return v->get<bool>();
}
// Exactly `n` numbers or an error, so callers index the result without checking its size.
std::vector<double> numbers(const json &v, const std::string &path, std::size_t n) {
    bool ok = v.is_array() && v.size() == n &&
              std::all_of(v.begin(), v.end(), [](const json &x) { return x.is_number(); });
    if (!ok)
        fail(path, "expected an array of " + std::to_string(n) + " numbers, got " +
                       (v.is_array() ? "an array of " + std::to_string(v.size()) : typeName(v)));
    std::vector<double> out;
    for (auto &x : v)
        out.push_back(x.get<double>());
    return out;
}
std::optional<Rect> rect(const json &obj, std::string_view key, const std::string &path) {
    auto *v = field(obj, key);
    if (!v) return std::nullopt;
    auto n = numbers(*v, at(path, key), 4);
    return Rect{n[0], n[1], n[2], n[3]};
}
// An empty array is a value of its own: it empties the list it is merged into, while an absent key
// gives nullopt and keeps the list.
std::optional<std::vector<std::string>> strings(const json &obj, std::string_view key,
                                                const std::string &path) {
    auto *v = field(obj, key);
    if (!v) return std::nullopt;
    bool ok = v->is_array() &&
              std::all_of(v->begin(), v->end(), [](const json &x) { return x.is_string(); });
    expect(*v, at(path, key), ok, "an array of strings");
    return v->get<std::vector<std::string>>();
}

// Takes both cases of letters; "0aFF" gives 10 and 15 * 16 + 15 = 255. Bad input throws, so the
// optional returned always holds a list, empty for empty text.
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string &hex, const std::string &path) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    if (hex.size() % 2) fail(path, "expected hexadecimal digits in pairs");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) fail(path, "expected hexadecimal digits in pairs");
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// A code entry merged into `c`: team (null for none), cdhash (hex), valid, unreadable, checkMs.
void codeKeys(CodeDef &c, const json &v, const std::string &path) {
    object(v, path, {"team", "cdhash", "valid", "unreadable", "checkMs"});
    if (auto *t = field(v, "team")) {
        if (t->is_null())
            c.team.reset();
        else
            c.team = *str(v, "team", path);
    }
    if (auto *h = field(v, "cdhash")) {
        if (h->is_null())
            c.cdhash.reset();
        else
            c.cdhash = hexBytes(*str(v, "cdhash", path), at(path, "cdhash"));
    }
    if (auto x = boolean(v, "valid", path)) c.valid = *x;
    if (auto x = boolean(v, "unreadable", path)) c.unreadable = *x;
    if (auto x = num(v, "checkMs", path)) {
        if (*x < 0) fail(at(path, "checkMs"), "expected a duration of 0 or more");
        // Scenes give times in milliseconds, the model keeps seconds; the same division is made
        // for the other keys ending in Ms.
        c.checkSeconds = *x / 1000.0;
    }
}

// The keys every process has: args (an array, or "unreadable"), audio and power assertions.
void processKeys(ProcessInfo &p, const json &v, const std::string &path) {
    if (auto *a = field(v, "args")) {
        // The only string allowed is "unreadable". Each branch sets one of the list and the flag
        // and resets the other, so a process does not end up with arguments and unreadable at
        // once.
        if (a->is_string()) {
            if (*a != "unreadable")
                fail(at(path, "args"), "expected an array of strings or \"unreadable\"");
            p.argsUnreadable = true;
            p.args.clear();
        } else {
            p.args = *strings(v, "args", path);
            p.argsUnreadable = false;
        }
    }
    if (auto *au = field(v, "audio")) {
        auto ap = at(path, "audio");
        // Null forgets both directions. An object sets both, and one it leaves out becomes false:
        // {"output": true} also sets input to false, even in a merge.
        if (au->is_null()) {
            p.audioOutput.reset();
            p.audioInput.reset();
        } else {
            object(*au, ap, {"output", "input"});
            p.audioOutput = boolean(*au, "output", ap).value_or(false);
            p.audioInput = boolean(*au, "input", ap).value_or(false);
        }
    }
    if (auto pa = strings(v, "powerAssertions", path)) p.powerAssertions = *pa;
}

// Short element keys and the attributes they stand for.
const std::map<std::string, std::string, std::less<>> kShortKeys = {
    {"role", "AXRole"},
    {"subrole", "AXSubrole"},
    {"title", "AXTitle"},
    {"value", "AXValue"},
    {"description", "AXDescription"},
    {"help", "AXHelp"},
    {"placeholder", "AXPlaceholderValue"},
    {"identifier", "AXIdentifier"},
    {"url", "AXURL"},
    {"enabled", "AXEnabled"},
    {"selected", "AXSelected"}};

bool isTextRole(std::string_view role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXSecureTextField" ||
           role == "AXSearchField" || role == "AXComboBox";
}

// A reference that cannot be settled while reading, because its element may come later in the
// scene. `list` says whether the attribute takes a list or a single element, and `path` is kept
// for the error message.
struct Pending {
    std::uint64_t node;
    std::string attr; // "" for a child reference, "focused" for an app's focus, "effect" …
    std::vector<std::string> ids;
    bool list;
    std::string path;
};

// Carries what one load or merge must remember until its end: `pending` for references to fill in
// and `refs` for ids to check. Each run makes its own, so nothing is left over for the next. The
// model is held by reference and must outlive it.
class Loader {
public:
    Loader(Model &m) : m_(m) {}
    std::vector<Pending> pending;

    // The JSON type decides the kind: text, booleans and numbers map directly, an array is a list
    // of references, and an object names its kind with a key, as in {"point": [3, 4]}. For
    // references an empty value is returned and stored first; resolve later overwrites it, finding
    // the place by `nodeId` and `name`.
    AttrValue attrValue(const json &v, const std::string &path, std::uint64_t nodeId,
                        const std::string &name) {
        if (v.is_null()) return {};
        if (v.is_string()) return v.get<std::string>();
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number()) return v.get<double>();
        if (v.is_array()) {
            std::vector<std::string> ids;
            for (std::size_t i = 0; i < v.size(); ++i) {
                auto &r = object(v[i], at(path, i), {"ref"});
                auto id = str(r, "ref", at(path, i));
                if (!id) fail(at(path, i), "expected {\"ref\": id}");
                ids.push_back(*id);
            }
            pending.push_back({nodeId, name, ids, true, path});
            return std::vector<Element>{};
        }
        object(v, path, {"ref", "point", "size", "rect", "range"});
        if (auto id = str(v, "ref", path)) {
            pending.push_back({nodeId, name, {*id}, false, path});
            return {};
        }
        if (auto *p = field(v, "point")) {
            auto n = numbers(*p, at(path, "point"), 2);
            return Point{n[0], n[1]};
        }
        if (auto *p = field(v, "size")) {
            auto n = numbers(*p, at(path, "size"), 2);
            return Size{n[0], n[1]};
        }
        if (auto *p = field(v, "rect")) {
            auto n = numbers(*p, at(path, "rect"), 4);
            return Rect{n[0], n[1], n[2], n[3]};
        }
        if (auto *p = field(v, "range")) {
            auto n = numbers(*p, at(path, "range"), 2);
            return Range{static_cast<std::int64_t>(n[0]), static_cast<std::int64_t>(n[1])};
        }
        fail(path, "expected a value");
    }

    // Applies element keys to a node (creation and merging alike).
    void elementKeys(Node &n, App &a, const json &v, const std::string &path) {
        object(v, path,
               {"id",           "role",          "subrole",        "title",         "value",
                "description",  "help",          "placeholder",    "identifier",    "url",
                "enabled",      "focused",       "selected",       "frame",         "selectedRange",
                "actions",      "settable",      "attrs",          "errors",        "children",
                "onPress",      "open",          "stale",          "writeErrors",   "actionErrors",
                "writes",       "actionDelayMs", "enabledInFront", "closesOnPress", "selection",
                "onRightClick", "onDoubleClick", "onReturn"});
        // Short keys are applied before "attrs" is read, so when a scene sets both "title" and the
        // full AXTitle, the full name wins.
        for (auto &[k, full] : kShortKeys) {
            auto *f = field(v, k);
            if (!f) continue;
            if (k == "value") {
                if (!f->is_string() && !f->is_number() && !f->is_null())
                    fail(at(path, k), "expected a string or a number, got " + typeName(*f));
            } else if (k == "enabled" || k == "selected") {
                // Called for the type check alone, like str below; attrValue does the storing.
                boolean(v, k, path);
            } else {
                str(v, k, path);
            }
            // Only "value" gets here as null, since the checks above refuse null for the other
            // short keys. Null removes the attribute, which is not the same as an empty text.
            if (f->is_null())
                n.attrs.erase(full);
            else
                n.attrs[full] = attrValue(*f, at(path, k), n.id, full);
        }
        if (auto r = rect(v, "frame", path)) n.attrs["AXFrame"] = *r;
        if (auto *f = field(v, "selectedRange")) {
            auto r = numbers(*f, at(path, "selectedRange"), 2);
            n.attrs["AXSelectedTextRange"] =
                Range{static_cast<std::int64_t>(r[0]), static_cast<std::int64_t>(r[1])};
        }
        if (auto acts = strings(v, "actions", path)) n.actions = *acts;
        if (auto s = strings(v, "settable", path))
            n.settable = std::set<std::string, std::less<>>(s->begin(), s->end());
        if (auto *f = field(v, "attrs")) {
            expect(*f, at(path, "attrs"), f->is_object(), "an object");
            // Merged name by name: attributes not mentioned stay, and null removes one.
            for (auto &[k, x] : f->items()) {
                if (x.is_null())
                    n.attrs.erase(k);
                else
                    n.attrs[k] = attrValue(x, at(at(path, "attrs"), k), n.id, k);
            }
        }
        codes(v, "errors", path, n.errors);
        codes(v, "writeErrors", path, n.writeErrors);
        codes(v, "actionErrors", path, n.actionErrors);
        if (auto *f = field(v, "writes")) {
            expect(*f, at(path, "writes"), f->is_object(), "an object");
            for (auto &[k, x] : f->items()) {
                auto wp = at(at(path, "writes"), k);
                object(x, wp, {"ignore", "delayMs", "format", "maxLength"});
                // Starts from the defaults, so a rule given again replaces the earlier one for
                // that attribute completely and keys left out do not carry over.
                WriteRule r;
                r.ignore = boolean(x, "ignore", wp).value_or(false);
                r.delay = num(x, "delayMs", wp).value_or(0) / 1000.0;
                if (auto fm = str(x, "format", wp)) {
                    if (*fm != "upper" && *fm != "lower" && *fm != "trim" && *fm != "digits")
                        fail(at(wp, "format"),
                             "expected \"upper\", \"lower\", \"trim\" or \"digits\"");
                    r.format = *fm;
                }
                if (auto ml = integer(x, "maxLength", wp))
                    r.maxLength = static_cast<std::size_t>(*ml);
                n.writeRules[k] = r;
            }
        }
        if (auto x = num(v, "actionDelayMs", path)) n.actionDelay = *x / 1000.0;
        if (auto x = boolean(v, "enabledInFront", path)) n.enabledInFront = *x;
        if (auto x = boolean(v, "closesOnPress", path)) n.closesOnPress = *x;
        if (auto x = str(v, "selection", path)) {
            if (*x != "single" && *x != "multiple")
                fail(at(path, "selection"), "expected \"single\" or \"multiple\"");
            n.selection = *x;
        }
        // Effects are stored as JSON and only checked here. The check also notes the ids they
        // name, so an unknown one fails at the end of the load and not when the effect is used.
        for (auto [k, target] :
             {std::pair{"onRightClick", &n.onRightClick},
              std::pair{"onDoubleClick", &n.onDoubleClick}, std::pair{"onReturn", &n.onReturn}})
            if (auto *f = field(v, k)) {
                effect(*f, at(path, k));
                *target = *f;
            }
        if (auto *f = field(v, "onPress")) {
            effect(*f, at(path, "onPress"));
            n.onPress = *f;
            // An element with an effect on press needs AXPress among its actions, so it is added
            // once. A scene that lists "actions" itself is taken at its word and gets no addition.
            if (std::find(n.actions.begin(), n.actions.end(), "AXPress") == n.actions.end() &&
                !field(v, "actions"))
                n.actions.push_back("AXPress");
        }
        if (auto o = boolean(v, "open", path)) n.open = *o;
        if (auto s = boolean(v, "stale", path)) n.stale = *s;
        // False takes the focus away only if this element has it; the focus of another element is
        // not disturbed.
        if (auto f = boolean(v, "focused", path)) {
            if (*f)
                a.focused = n.id;
            else if (a.focused == n.id)
                a.focused = 0;
        }
        if (auto *c = field(v, "children")) {
            expect(*c, at(path, "children"), c->is_array(), "an array");
            // A merge that names children replaces all of them. The old ones are retired first,
            // which frees their scene ids, so the new children may use the same ids again.
            for (auto &old : n.children)
                retire(old, n.id);
            n.children.clear();
            for (std::size_t i = 0; i < c->size(); ++i) {
                auto cp = at(at(path, "children"), i);
                const json &cv = (*c)[i];
                // Children given as a reference belong to another element. resolve appends them
                // after the whole scene is read, so they follow the children defined here:
                // [{"ref": "a"}, b] ends up as b, a.
                if (cv.is_object() && cv.contains("ref")) {
                    object(cv, cp, {"ref"});
                    auto id = str(cv, "ref", cp);
                    pending.push_back({n.id, "", {*id}, true, cp});
                    continue;
                }
                // `n` is a reference into `nodes`, and element adds to `nodes`, so that container
                // must keep references valid while it grows, as the standard maps do.
                n.children.push_back(element(cv, cp, a, n.id, "AXUnknown"));
            }
        }
        auto role = n.attrs.find("AXRole");
        // A text element without a selected range gets a caret behind its text. Positions count
        // UTF-16 units, so "ab" and one emoji outside the basic plane put it at 4. This comes last
        // because it needs the final role and value. A range already there stays, also when a
        // merge changes the value.
        if (role != n.attrs.end() && role->second.string() && isTextRole(*role->second.string()) &&
            !n.attrs.count("AXSelectedTextRange")) {
            auto val = n.attrs.find("AXValue");
            std::int64_t len = 0;
            if (val != n.attrs.end() && val->second.string())
                len = static_cast<std::int64_t>(Model::utf16(*val->second.string()).size());
            n.attrs["AXSelectedTextRange"] = Range{len, 0};
        }
    }

    // Merges into `out`: names not mentioned keep their code, and a code can be changed but not
    // removed, since null is no integer.
    void codes(const json &v, std::string_view key, const std::string &path,
               std::map<std::string, int, std::less<>> &out) {
        auto *f = field(v, key);
        if (!f) return;
        expect(*f, at(path, key), f->is_object(), "an object");
        for (auto &[k, x] : f->items()) {
            expect(x, at(at(path, key), k), x.is_number_integer(), "an integer");
            out[k] = x.get<int>();
        }
    }

    // Checks an effect's keys and types without running or storing it; elementKeys keeps the JSON.
    // Ids go into `refs` instead of being looked up now, because the effect may name an element
    // that is read later.
    void effect(const json &v, const std::string &path) {
        object(v, path,
               {"set", "open", "close", "activate", "focus", "frontOnly", "quit", "sendTo",
                "sendFrom", "backgroundError"});
        if (auto f = str(v, "sendTo", path)) refs.push_back({*f, at(path, "sendTo")});
        if (auto ids = strings(v, "sendFrom", path)) {
            expect(v, path, v.contains("sendTo"), "\"sendTo\" beside \"sendFrom\"");
            for (auto &id : *ids)
                refs.push_back({id, at(path, "sendFrom")});
        }
        // The result is dropped; the call is there for its type check, like the boolean calls at
        // the end.
        integer(v, "backgroundError", path);
        if (auto *s = field(v, "set")) {
            expect(*s, at(path, "set"), s->is_object(), "an object");
            for (auto &[id, keys] : s->items()) {
                expect(keys, at(at(path, "set"), id), keys.is_object(), "an object");
                refs.push_back({id, at(path, "set")});
            }
        }
        for (auto k : {"open", "close"})
            if (auto ids = strings(v, k, path))
                for (auto &id : *ids)
                    refs.push_back({id, at(path, k)});
        if (auto f = str(v, "focus", path)) refs.push_back({*f, at(path, "focus")});
        boolean(v, "activate", path);
        boolean(v, "frontOnly", path);
        boolean(v, "quit", path);
    }

    // Adds the node to `nodes` before reading its keys, because children, pending references and
    // the focus all refer to it by its number. The default role is set first, so a "role" in the
    // scene replaces it.
    std::uint64_t element(const json &v, const std::string &path, App &a, std::uint64_t parent,
                          const char *defaultRole) {
        Node n;
        n.id = m_.nextNodeId++;
        n.pid = a.pid;
        n.parent = parent;
        n.remoteId = a.nextRemoteId++;
        n.attrs["AXRole"] = std::string(defaultRole);
        auto id = n.id;
        m_.nodes.emplace(id, std::move(n));
        if (v.is_object())
            if (auto sid = str(v, "id", path)) {
                // The id of a closed element (a quit app's) may be given anew: a relaunch.
                if (auto old = m_.byScene.find(*sid);
                    old != m_.byScene.end() && m_.nodes[old->second].alive)
                    fail(at(path, "id"), "duplicate id \"" + *sid + "\"");
                // From now on the id leads to the new node; a dead node that had it stays in
                // `nodes` under its own number.
                m_.byScene[*sid] = id;
                m_.nodes[id].sceneId = *sid;
            }
        elementKeys(m_.nodes[id], a, v, path);
        return id;
    }

    // A node replaced by a merge: it and its subtree go stale.
    void retire(std::uint64_t id, std::uint64_t parent) {
        Node *n = m_.node(id);
        if (!n || n->parent != parent) return; // a reference, not owned here
        auto kids = n->children;
        // Marked dead but not erased, so numbers held elsewhere, such as an app's focus, still
        // lead to a node that says it is gone.
        n->alive = false;
        if (!n->sceneId.empty()) m_.byScene.erase(n->sceneId);
        for (auto k : kids)
            retire(k, id);
    }

    void window(const json &v, const std::string &path, App &a) {
        object(v, path,
               {"id", "space", "frame", "layer", "alpha", "minimized", "title", "ax", "open"});
        std::uint32_t wid =
            static_cast<std::uint32_t>(integer(v, "id", path).value_or(m_.nextWindowId));
        // Without an id the window took the next number. A given id moves the counter past itself,
        // so after 40 it stands at 41 or more and an automatic number cannot meet an existing
        // window.
        m_.nextWindowId = std::max(m_.nextWindowId, wid + 1);
        // Must be asked before the next line, because the subscript creates a missing entry.
        bool fresh = !m_.windows.count(wid);
        Window &w = m_.windows[wid];
        if (!fresh && w.pid != a.pid)
            fail(at(path, "id"),
                 "window " + std::to_string(wid) + " belongs to pid " + std::to_string(w.pid));
        w.id = wid;
        w.pid = a.pid;
        // New windows join at the end of the stacking order, behind the ones already there.
        if (fresh) m_.zorder.push_back(wid);
        if (auto s = integer(v, "space", path)) w.space = static_cast<int>(*s);
        if (auto r = rect(v, "frame", path))
            w.frame = *r;
        else if (fresh)
            w.frame = {100, 100, 800, 600};
        // null: the window list reports the entry without that key.
        if (auto *l = field(v, "layer"); l && l->is_null())
            w.listsLayer = false;
        else if (auto x = integer(v, "layer", path))
            w.layer = *x, w.listsLayer = true;
        // Null only stops the value from being listed. The number stays in the model, and
        // paintWindow still paints with it; a number given later turns the listing on again.
        if (auto *al = field(v, "alpha"); al && al->is_null())
            w.listsAlpha = false;
        else if (auto x = num(v, "alpha", path))
            w.alpha = *x, w.listsAlpha = true;
        if (auto mi = boolean(v, "minimized", path)) w.minimized = *mi;
        if (auto o = boolean(v, "open", path)) w.open = *o;
        if (auto *t = field(v, "title")) {
            if (t->is_null())
                w.title.reset();
            else
                w.title = *str(v, "title", path);
        }
        if (auto *axv = field(v, "ax")) {
            // The old tree is retired before the new one is built, so both may use the same scene
            // ids. A merge without "ax" keeps the tree it has.
            if (w.root) retire(w.root, a.node);
            w.root = element(*axv, at(path, "ax"), a, a.node, "AXWindow");
            m_.nodes[w.root].windowId = wid;
        } else if (fresh) {
            // A new window described without "ax" still gets a root, a bare AXWindow, so no window
            // made here is without one.
            w.root = element(json::object(), at(path, "ax"), a, a.node, "AXWindow");
            m_.nodes[w.root].windowId = wid;
        }
    }

    // Applies an app entry from a scene, a merge or the Dock section, so a key left out changes
    // nothing. "pid" and "active" are accepted here but acted on by topLevel, which has to find or
    // create the app first.
    void appKeys(App &a, const json &v, const std::string &path) {
        object(v, path,
               {"pid",         "parentPid",   "name",       "bundleId",          "path",
                "policy",      "active",      "hidden",     "launchDate",        "frameworks",
                "executables", "info",        "args",       "behaviour",         "windows",
                "menuBar",     "focused",     "terminated", "finishedLaunching", "environment",
                "errors",      "writeErrors", "audio",      "powerAssertions",   "runningCode"});
        codes(v, "errors", path, m_.nodes[a.node].errors);
        codes(v, "writeErrors", path, m_.nodes[a.node].writeErrors);
        if (auto *e = field(v, "environment")) {
            expect(*e, at(path, "environment"), e->is_object(), "an object");
            // The environment is replaced whole, unlike the error codes above, which are merged
            // name by name.
            a.environment.clear();
            for (auto &[k, x] : e->items()) {
                expect(x, at(at(path, "environment"), k), x.is_string(), "a string");
                a.environment[k] = x.get<std::string>();
            }
        }
        if (auto p = integer(v, "parentPid", path)) a.parentPid = static_cast<std::int32_t>(*p);
        if (auto s = str(v, "name", path)) a.name = *s;
        if (auto s = str(v, "bundleId", path)) a.bundleId = *s;
        if (auto s = str(v, "path", path)) a.path = *s;
        if (auto s = str(v, "policy", path)) {
            if (*s == "regular")
                a.policy = ActivationPolicy::Regular;
            else if (*s == "accessory")
                a.policy = ActivationPolicy::Accessory;
            else if (*s == "prohibited")
                a.policy = ActivationPolicy::Prohibited;
            else
                fail(at(path, "policy"), "expected \"regular\", \"accessory\" or \"prohibited\"");
        }
        if (auto h = boolean(v, "hidden", path)) a.hidden = *h;
        if (auto d = num(v, "launchDate", path)) a.launchDate = *d;
        if (auto f = strings(v, "frameworks", path)) a.frameworks = *f;
        if (auto f = strings(v, "executables", path)) a.executables = *f;
        processKeys(a, v, path);
        if (auto *rc = field(v, "runningCode")) {
            // Works on a copy of what the app has, so a merge may change a single field; an app
            // without code starts from the defaults.
            CodeDef c = a.runningCode.value_or(CodeDef{});
            codeKeys(c, *rc, at(path, "runningCode"));
            a.runningCode = c;
        }
        if (auto *i = field(v, "info")) {
            expect(*i, at(path, "info"), i->is_object(), "an object");
            a.info = *i;
        }
        if (auto t = boolean(v, "terminated", path)) a.terminated = *t;
        if (auto t = boolean(v, "finishedLaunching", path)) a.finishedLaunching = *t;
        if (auto *b = field(v, "behaviour")) {
            auto bp = at(path, "behaviour");
            object(*b, bp,
                   {"latencyMs", "responds", "quit", "quitDelayMs", "tree", "activatesOnLaunch",
                    "contentDelayMs", "activationDelayMs", "refusesActivation",
                    "ignoresFrontmostWrite", "comesForward", "showsAfterMs", "pasteDelayMs"});
            a.behaviourScene.update(*b);
            if (auto x = num(*b, "activationDelayMs", bp))
                a.behaviour.activationDelay = *x / 1000.0;
            if (auto x = boolean(*b, "refusesActivation", bp)) a.behaviour.refusesActivation = *x;
            if (auto x = boolean(*b, "ignoresFrontmostWrite", bp))
                a.behaviour.ignoresFrontmostWrite = *x;
            if (auto x = num(*b, "showsAfterMs", bp)) a.behaviour.showsAfter = *x / 1000.0;
            if (auto x = num(*b, "pasteDelayMs", bp)) a.behaviour.pasteDelay = *x / 1000.0;
            if (auto *cf = field(*b, "comesForward")) {
                auto cp = at(bp, "comesForward");
                object(*cf, cp, {"pressMs", "postMs", "launchMs"});
                if (auto x = num(*cf, "pressMs", cp)) a.behaviour.forwardAfterPress = *x / 1000.0;
                if (auto x = num(*cf, "postMs", cp)) a.behaviour.forwardAfterPost = *x / 1000.0;
                if (auto x = num(*cf, "launchMs", cp)) a.behaviour.forwardAfterLaunch = *x / 1000.0;
            }
            if (auto x = num(*b, "latencyMs", bp)) a.behaviour.latency = *x / 1000.0;
            if (auto x = boolean(*b, "responds", bp)) a.behaviour.responds = *x;
            if (auto x = str(*b, "quit", bp)) {
                if (*x != "now" && *x != "later" && *x != "never" && *x != "ask")
                    fail(at(bp, "quit"), "expected \"now\", \"later\", \"never\" or \"ask\"");
                a.behaviour.quit = *x;
            }
            if (auto x = num(*b, "quitDelayMs", bp)) a.behaviour.quitDelay = *x / 1000.0;
            if (auto x = str(*b, "tree", bp)) {
                static const std::set<std::string> ok{"on", "manual", "enhanced", "flag", "off"};
                if (!ok.count(*x))
                    fail(at(bp, "tree"),
                         "expected \"on\", \"manual\", \"enhanced\", \"flag\" or \"off\"");
                a.behaviour.tree = *x;
            }
            if (auto x = boolean(*b, "activatesOnLaunch", bp)) a.behaviour.activatesOnLaunch = *x;
            if (auto x = num(*b, "contentDelayMs", bp)) a.behaviour.contentDelay = *x / 1000.0;
        }
        if (auto *mb = field(v, "menuBar")) {
            if (a.menuBar) retire(a.menuBar, a.node);
            a.menuBar = element(*mb, at(path, "menuBar"), a, a.node, "AXMenuBar");
        }
        // Windows are merged by id: those not listed stay as they are, and an entry without an id
        // makes a new window.
        if (auto *ws = field(v, "windows")) {
            expect(*ws, at(path, "windows"), ws->is_array(), "an array");
            for (std::size_t i = 0; i < ws->size(); ++i)
                window((*ws)[i], at(at(path, "windows"), i), a);
        }
        // Put off to resolve, so it may name an element from anywhere in the scene. Being settled
        // last, it also wins over a "focused" key on an element.
        if (auto f = str(v, "focused", path))
            pending.push_back({a.node, "focused", {*f}, false, at(path, "focused")});
    }

    // References collected from effects; checked once every element exists.
    std::vector<std::pair<std::string, std::string>> refs;

    // Must run after all sections are read, which is what lets references point forwards. Effect
    // ids are only checked to exist, while pending references are written into their nodes. An id
    // unknown in either list stops the load.
    void resolve() {
        for (auto &[id, path] : refs)
            if (!m_.byScene.count(id)) fail(path, "unknown element \"" + id + "\"");
        for (auto &p : pending) {
            std::vector<Element> els;
            for (auto &id : p.ids) {
                auto it = m_.byScene.find(id);
                if (it == m_.byScene.end()) fail(p.path, "unknown element \"" + id + "\"");
                els.emplace_back(it->second, m_.nodes[it->second].pid);
            }
            Node &n = m_.nodes[p.node];
            if (p.attr.empty()) {
                // Only the list of children grows; the element keeps its own parent, and painting
                // and dumping tell a reference by that.
                for (auto &e : els)
                    n.children.push_back(e.id());
            } else if (p.attr == "focused") {
                if (App *a = m_.app(n.pid)) a->focused = els[0].id();
            } else if (p.list) {
                n.attrs[p.attr] = els;
            } else {
                // Entries that are not lists are made with exactly one id, so els[0] exists here
                // and for the focus.
                n.attrs[p.attr] = els[0];
            }
        }
        pending.clear();
        refs.clear();
    }

private:
    Model &m_;
};

// A layout: an id naming a built-in table, null (no layout at all), or an object with an id,
// the table it starts from and keys it changes ("9": ["м", "М"], null for a key typing nothing).
KeyTable layoutTable(const json &v) {
    if (v.is_null()) {
        KeyTable none;
        return none;
    }
    if (v.is_string()) return KeyTable::builtIn(v.get<std::string>());
    object(v, "layout", {"id", "like", "keys"});
    KeyTable t = KeyTable::builtIn(str(v, "like", "layout").value_or(""));
    // The id comes from the object alone: without one it is cleared and not taken over from the
    // "like" table.
    t.id = str(v, "id", "layout").value_or("");
    if (auto *k = field(v, "keys")) {
        expect(*k, "layout.keys", k->is_object(), "an object");
        for (auto &[code, chars] : k->items()) {
            auto p = at(std::string("layout.keys"), code);
            char *end = nullptr;
            long c = std::strtol(code.c_str(), &end, 10);
            // strtol leaves `end` at the first character it could not use, so "9x" is refused. The
            // test for an empty key is needed because strtol reads one as 0.
            if (code.empty() || *end || c < 0 || c > 127) fail(p, "expected a key code 0–127");
            if (chars.is_null()) {
                t.keys[c] = {};
                continue;
            }
            auto list = strings(*k, code, "layout.keys");
            if (!list || list->size() != 2) fail(p, "expected [plain, shifted]");
            auto one = [&](const std::string &s) -> char16_t {
                auto u = Model::utf16(s);
                // The table holds one UTF-16 unit for each side of a key, so a character outside
                // the basic plane, which takes two, is refused. Empty text gives 0.
                if (u.size() > 1) fail(p, "expected one character or \"\"");
                return u.empty() ? 0 : u[0];
            };
            t.keys[c] = {one((*list)[0]), one((*list)[1])};
        }
    }
    return t;
}

// The order of the sections matters: "links" come before "code", whose paths go through m.resolve;
// "code" before "apps", which may take their code from m.launchCode; "keyFocus" and "elements"
// after the apps they refer to; and the references last. When `merging`, a change of space, front
// app or layout goes through the model's own steps with `d`, while a load sets the fields
// directly.
void topLevel(Model &m, Loader &L, const json &scene, bool merging, Deferred &d) {
    object(scene, "",
           {"screens", "dock", "currentSpace", "pointer", "layout", "helper", "apps", "installed",
            "pasteboard", "urlHandlers", "openers", "elements", "keyFocus",
            "pasteboardRefusesWrites", "links", "code", "processes", "unreadable"});
    if (auto *s = field(scene, "screens")) {
        expect(*s, "screens", s->is_array(), "an array");
        std::vector<ScreenDef> list;
        for (std::size_t i = 0; i < s->size(); ++i) {
            auto p = at(std::string("screens"), i);
            object((*s)[i], p, {"id", "frame", "visible", "scale"});
            ScreenDef sd;
            // Screens without an id are numbered from 1 in their order. The frame is read before
            // "visible" because it is what that falls back to.
            sd.id = static_cast<std::uint32_t>(integer((*s)[i], "id", p).value_or(i + 1));
            if (auto r = rect((*s)[i], "frame", p)) sd.frame = *r;
            sd.visible = rect((*s)[i], "visible", p).value_or(sd.frame);
            sd.scale = num((*s)[i], "scale", p).value_or(1);
            list.push_back(sd);
        }
        m.screens = list;
    }
    if (auto c = integer(scene, "currentSpace", "")) {
        if (merging)
            m.switchSpace(static_cast<int>(*c), d);
        else
            m.currentSpace = static_cast<int>(*c);
    }
    if (auto *p = field(scene, "pointer")) {
        auto n = numbers(*p, "pointer", 2);
        m.pointer = {n[0], n[1]};
    }
    if (auto *l = field(scene, "layout")) {
        KeyTable t = layoutTable(*l);
        // Compared before the table is moved into the model. The keys are compared as well as the
        // id, since a layout can keep its id and still type differently.
        bool changed = t.id != m.layout || t.keys != m.keys.keys;
        m.layout = t.id;
        m.keys = std::move(t);
        if (changed && merging && m.layoutChanged) m.layoutChanged(d);
    }
    if (auto r = boolean(scene, "pasteboardRefusesWrites", "")) m.pasteboardRefusesWrites = *r;
    if (auto *h = field(scene, "helper")) {
        object(*h, "helper",
               {"pid", "parentPid", "trusted", "screenRecording", "locked", "onConsole",
                "displayAsleep", "eventSource", "eventTap", "tapDelayMs", "hotKeyStatus",
                "handlerStatus", "windowNumberLookup", "remoteTokenLookup", "listImage",
                "hwCapture"});
        auto &H = m.helper;
        if (auto x = integer(*h, "pid", "helper")) H.pid = static_cast<std::int32_t>(*x);
        if (auto x = integer(*h, "parentPid", "helper"))
            H.parentPid = static_cast<std::int32_t>(*x);
        if (auto x = num(*h, "tapDelayMs", "helper")) H.tapDelay = *x / 1000.0;
        if (auto x = integer(*h, "hotKeyStatus", "helper")) H.hotKeyStatus = static_cast<int>(*x);
        if (auto x = integer(*h, "handlerStatus", "helper")) H.handlerStatus = static_cast<int>(*x);
        // Each name is paired with the field it sets. A new switch needs an entry here and its
        // name in the list of keys above, or object refuses it.
        for (auto [k, ref] : std::initializer_list<std::pair<const char *, bool *>>{
                 {"trusted", &H.trusted},
                 {"screenRecording", &H.screenRecording},
                 {"locked", &H.locked},
                 {"onConsole", &H.onConsole},
                 {"displayAsleep", &H.displayAsleep},
                 {"eventSource", &H.eventSource},
                 {"eventTap", &H.eventTap},
                 {"windowNumberLookup", &H.windowNumberLookup},
                 {"remoteTokenLookup", &H.remoteTokenLookup},
                 {"listImage", &H.listImage},
                 {"hwCapture", &H.hwCapture}})
            if (auto x = boolean(*h, k, "helper")) *ref = *x;
    }
    if (auto *pb = field(scene, "pasteboard")) {
        expect(*pb, "pasteboard", pb->is_array(), "an array");
        std::vector<PasteboardItem> items;
        for (std::size_t i = 0; i < pb->size(); ++i) {
            auto p = at(std::string("pasteboard"), i);
            expect((*pb)[i], p, (*pb)[i].is_object(), "an object");
            PasteboardItem item;
            for (auto &[t, data] : (*pb)[i].items()) {
                expect(data, at(p, t), data.is_string(), "a string");
                item.types.emplace_back(t, data.get<std::string>());
            }
            items.push_back(item);
        }
        m.pasteboard = items;
        // A merge counts as one change however many items it brings; a first load leaves the count
        // alone.
        if (merging) ++m.changeCount;
    }
    if (auto *u = field(scene, "urlHandlers")) {
        expect(*u, "urlHandlers", u->is_object(), "an object");
        // Each scheme's list is replaced whole, and schemes not mentioned keep theirs. The key has
        // just come from the object, so the optional is filled and may be dereferenced.
        for (auto &[scheme, list] : u->items())
            m.urlHandlers[scheme] = *strings(*u, scheme, "urlHandlers");
    }
    if (auto *o = field(scene, "openers")) {
        expect(*o, "openers", o->is_object(), "an object");
        for (auto &[ext, p] : o->items())
            m.openers[ext] = *str(*o, ext, "openers");
    }
    if (auto *l = field(scene, "links")) {
        expect(*l, "links", l->is_object(), "an object");
        for (auto &[from, to] : l->items()) {
            if (to.is_null()) {
                m.links.erase(from);
                continue;
            }
            auto target = *str(*l, from, "links");
            if (from.empty() || from[0] != '/' || target.empty())
                fail(at(std::string("links"), from), "expected an absolute path and a target");
            m.links[from] = target;
        }
    }
    if (auto *c = field(scene, "code")) {
        expect(*c, "code", c->is_object(), "an object");
        for (auto &[path, def] : c->items()) {
            std::string key = m.resolve(path);
            if (def.is_null()) {
                m.code.erase(key);
                continue;
            }
            // Merged in a copy and stored only when codeKeys has accepted all of it. count comes
            // first because the subscript would create an entry.
            CodeDef merged = m.code.count(key) ? m.code[key] : CodeDef{};
            codeKeys(merged, def, at(std::string("code"), path));
            m.code[key] = merged;
        }
    }
    if (auto u = strings(scene, "unreadable", "")) {
        static const std::set<std::string> known{"processTable", "audio", "powerAssertions"};
        for (auto &x : *u)
            if (!known.count(x))
                fail("unreadable", "expected \"processTable\", \"audio\" or \"powerAssertions\"");
        // The list is the full state: what it does not name becomes readable again, so an empty
        // list clears all three.
        auto has = [&](const char *k) { return std::find(u->begin(), u->end(), k) != u->end(); };
        m.processTableUnreadable = has("processTable");
        m.audioUnreadable = has("audio");
        m.powerUnreadable = has("powerAssertions");
    }
    if (auto *ps = field(scene, "processes")) {
        expect(*ps, "processes", ps->is_array(), "an array");
        for (std::size_t i = 0; i < ps->size(); ++i) {
            auto p = at(std::string("processes"), i);
            const json &v = (*ps)[i];
            object(v, p, {"pid", "parentPid", "name", "args", "audio", "powerAssertions", "gone"});
            auto pid = integer(v, "pid", p);
            if (!pid) fail(at(p, "pid"), "missing");
            auto it = std::find_if(m.processes.begin(), m.processes.end(),
                                   [&](const Proc &x) { return x.pid == *pid; });
            // Handled before the checks for duplicates, and removing a pid that is not there is
            // not an error.
            if (boolean(v, "gone", p).value_or(false)) {
                if (it != m.processes.end()) m.processes.erase(it);
                continue;
            }
            // A pid that belongs to an app is refused in both cases. One that another process has
            // is refused in a load and updated in a merge.
            if (m.app(static_cast<std::int32_t>(*pid)) || (it != m.processes.end() && !merging))
                fail(at(p, "pid"), "duplicate pid " + std::to_string(*pid));
            if (it == m.processes.end()) {
                m.processes.push_back({});
                it = std::prev(m.processes.end());
                it->pid = static_cast<std::int32_t>(*pid);
            }
            if (auto x = integer(v, "parentPid", p)) it->parentPid = static_cast<std::int32_t>(*x);
            if (auto x = str(v, "name", p)) it->name = *x;
            processKeys(*it, v, p);
        }
    }
    if (auto *ins = field(scene, "installed")) {
        expect(*ins, "installed", ins->is_array(), "an array");
        for (std::size_t i = 0; i < ins->size(); ++i) {
            auto p = at(std::string("installed"), i);
            const json &v = (*ins)[i];
            object(v, p,
                   {"path", "bundleId", "name", "frameworks", "executables", "info", "app",
                    "launchDelayMs", "launchError"});
            Installed in;
            in.launchDelay = num(v, "launchDelayMs", p).value_or(0) / 1000.0;
            in.launchError = str(v, "launchError", p);
            in.path = str(v, "path", p).value_or("");
            if (in.path.empty()) fail(at(p, "path"), "missing");
            in.bundleId = str(v, "bundleId", p).value_or("");
            in.name = str(v, "name", p).value_or("");
            in.frameworks = strings(v, "frameworks", p).value_or(std::vector<std::string>{});
            in.executables = strings(v, "executables", p).value_or(std::vector<std::string>{});
            if (auto *inf = field(v, "info")) {
                expect(*inf, at(p, "info"), inf->is_object(), "an object");
                in.info = *inf;
            }
            if (auto *ap = field(v, "app")) {
                expect(*ap, at(p, "app"), ap->is_object(), "an object");
                in.app = *ap;
            }
            // One entry for each path: a new one replaces the old whole, and keys it leaves out
            // are not taken over.
            std::erase_if(m.installed, [&](const Installed &x) { return x.path == in.path; });
            m.installed.push_back(in);
        }
    }
    if (auto *as = field(scene, "apps")) {
        expect(*as, "apps", as->is_array(), "an array");
        for (std::size_t i = 0; i < as->size(); ++i) {
            auto p = at(std::string("apps"), i);
            const json &v = (*as)[i];
            expect(v, p, v.is_object(), "an object");
            auto pid = integer(v, "pid", p);
            // Apps are matched by pid. An entry without one makes a new app, whose number addApp
            // picks.
            App *existing = pid ? m.app(static_cast<std::int32_t>(*pid)) : nullptr;
            if (existing && !merging) fail(at(p, "pid"), "duplicate pid " + std::to_string(*pid));
            // Remembered before appKeys overwrites it, so that below only a change from running to
            // terminated counts as an exit.
            bool wasTerminated = existing && existing->terminated;
            App &a = existing ? *existing : m.addApp(json::object(), "", pid);
            L.appKeys(a, v, p);
            if (!existing) {
                // Only for a new app, and after appKeys, because launchCode needs the path read
                // there. A scene that states "runningCode" itself keeps its own.
                a.sceneDesc = v;
                if (!field(v, "runningCode")) a.runningCode = m.launchCode(a.path);
            }
            if (auto act = boolean(v, "active", p); act && *act) {
                if (merging)
                    m.activate(a.pid, false, d);
                else
                    m.front = a.pid;
            }
            // The flag is taken back so that m.terminate meets a running app and carries out the
            // exit itself. In a load the flag simply stands.
            if (merging && a.terminated && !wasTerminated) {
                a.terminated = false;
                m.terminate(a, d);
            }
            // With the tree set to "flag", the launch arguments decide here whether it is on. They
            // are read by appKeys above, so a merge with new "args" can change the answer.
            if (!a.terminated && a.behaviour.tree == "flag")
                a.treeSwitchedOn = std::find(a.args.begin(), a.args.end(),
                                             "--force-renderer-accessibility") != a.args.end();
        }
    }
    // Read after the apps so that it may name one from this scene. Null clears it; any other value
    // has to be the pid of an app.
    if (auto *kf = field(scene, "keyFocus")) {
        if (kf->is_null())
            m.keyFocus = 0;
        else if (auto k = integer(scene, "keyFocus", ""); k && m.app(static_cast<std::int32_t>(*k)))
            m.keyFocus = static_cast<std::int32_t>(*k);
        else
            fail("keyFocus", "unknown pid");
    }
    if (auto *dk = field(scene, "dock")) {
        object(*dk, "dock", {"pid", "orientation", "bars"});
        if (auto *o = field(*dk, "orientation")) {
            if (o->is_string())
                m.dockOrientation = o->get<std::string>();
            else if (o->is_number())
                m.dockOrientation = o->get<double>();
            else if (o->is_boolean())
                m.dockOrientation = o->get<bool>();
            else if (o->is_null())
                m.dockOrientation = std::monostate{};
            else
                fail("dock.orientation", "expected a string, got " + typeName(*o));
        }
        if (auto *bars = field(*dk, "bars")) {
            expect(*bars, "dock.bars", bars->is_array(), "an array");
            // The bars are rewritten as an app entry with one window each, so appKeys builds the
            // Dock like other apps. The pid is the given one, else the Dock's present one, else
            // 50.
            std::int32_t pid = static_cast<std::int32_t>(
                integer(*dk, "pid", "dock").value_or(m.dockPid ? m.dockPid : 50));
            json app = {{"pid", pid},
                        {"name", "Dock"},
                        {"bundleId", "com.apple.dock"},
                        {"path", "/System/Library/CoreServices/Dock.app"},
                        {"policy", "prohibited"}};
            json windows = json::array(), kids = json::array();
            for (std::size_t i = 0; i < bars->size(); ++i) {
                // Read for the check that the bar has four numbers; the JSON itself is passed on.
                auto n = numbers((*bars)[i], at(std::string("dock.bars"), i), 4);
                windows.push_back({{"frame", (*bars)[i]},
                                   {"layer", 20},
                                   {"title", "Dock"},
                                   {"ax", {{"role", "AXList"}, {"frame", (*bars)[i]}}}});
                kids.push_back({{"role", "AXList"}, {"frame", (*bars)[i]}});
                (void)n;
            }
            App *dock = m.app(pid);
            if (dock) {
                // The old bars go before the new ones are added, so a merge replaces them. The
                // tree is retired first, while the window still names its root.
                for (auto w : m.appWindows(pid, false)) {
                    L.retire(m.windows[w].root, dock->node);
                    m.eraseWindow(w);
                }
            }
            App &da = dock ? *dock : m.addApp(json::object(), "", pid);
            app["windows"] = windows;
            L.appKeys(da, app, "dock");
            // The Dock's bar is read through its application's children.
            m.nodes[da.node].attrs["_listsBars"] = true;
            m.dockPid = pid;
        }
    }
    if (auto *els = field(scene, "elements")) {
        expect(*els, "elements", els->is_object(), "an object");
        // Changes elements by scene id, including ones the sections above have just created, with
        // the same keys and rules as in a tree.
        for (auto &[id, keys] : els->items()) {
            auto it = m.byScene.find(id);
            if (it == m.byScene.end())
                fail(at(std::string("elements"), id), "unknown element \"" + id + "\"");
            Node &n = m.nodes[it->second];
            App *a = m.app(n.pid);
            L.elementKeys(n, *a, keys, at(std::string("elements"), id));
        }
    }
    L.resolve();
}

} // namespace

App &Model::addApp(const json &, const std::string &path, std::optional<std::int32_t> pid) {
    std::int32_t p = pid.value_or(0);
    if (!p) {
        // The next pid is one above the highest in use and at least 500: with apps 50 and 612 it
        // is 613. A pid of 0 counts as none given.
        p = 500;
        for (auto &a : apps)
            p = std::max(p, a.pid + 1);
    }
    App a;
    a.pid = p;
    a.path = path;
    a.launchDate = sched.wallNow();
    Node n;
    // The app is an element too. Its windows and menu bar name this node as their parent.
    n.id = nextNodeId++;
    n.pid = p;
    n.isApp = true;
    n.remoteId = a.nextRemoteId++;
    n.attrs["AXRole"] = std::string("AXApplication");
    a.node = n.id;
    nodes.emplace(n.id, std::move(n));
    apps.push_back(std::move(a));
    return apps.back();
}

void Model::load(const json &scene) {
    refuseDeep(scene);
    Loader L(*this);
    Deferred d;
    topLevel(*this, L, scene, false, d);
    // The title of the app's own element follows the name, and a load removes it when there is no
    // name. This waits until the names have been read.
    for (auto &a : apps) {
        if (a.name.empty())
            nodes[a.node].attrs.erase("AXTitle");
        else
            nodes[a.node].attrs["AXTitle"] = a.name;
    }
    // The front app's windows lead the stacking order.
    if (front) {
        // Windows on raised layers move ahead together with those of the front app, and a stable
        // partition keeps the order within both groups. With b in front and c on layer 20, [a, b,
        // c] becomes [b, c, a].
        std::stable_partition(zorder.begin(), zorder.end(), [&](std::uint32_t w) {
            return windows[w].layer > 0 || windows[w].pid == front;
        });
        activationOrder.push_back(front);
    }
}

void Model::apply(const json &partial, Deferred &d) {
    refuseDeep(partial);
    Loader L(*this);
    topLevel(*this, L, partial, true, d);
    // Unlike in load, an app without a name keeps the title it has.
    for (auto &a : apps)
        if (!a.name.empty()) nodes[a.node].attrs["AXTitle"] = a.name;
}

// --- dumping ---

namespace {
// An element without a scene id is named by its number. Built by appending: GCC 12 warns
// (falsely, -Wrestrict) about "#" + std::to_string(…) at -O2.
std::string anonymousRef(std::uint64_t id) {
    std::string out("#");
    out += std::to_string(id);
    return out;
}
} // namespace

// Writes the forms attrValue reads, a point as {"point": [3, 4]} for example; an error becomes
// {"error": code}, which attrValue does not take. std::visit needs V to accept each kind of value,
// so a new kind needs its own case here. `m` may be null, and references are then written by
// number.
json Model::valueJson(const AttrValue &v, const Model *m) {
    struct V {
        const Model *m;
        json operator()(std::monostate) const { return nullptr; }
        json operator()(const AxError &e) const { return {{"error", e.code}}; }
        json operator()(const std::string &s) const { return s; }
        json operator()(double d) const { return d; }
        json operator()(bool b) const { return b; }
        json ref(const Element &e) const {
            if (m) {
                auto it = m->nodes.find(e.id());
                if (it != m->nodes.end() && !it->second.sceneId.empty())
                    return {{"ref", it->second.sceneId}};
            }
            return {{"ref", anonymousRef(e.id())}};
        }
        json operator()(const Element &e) const { return ref(e); }
        json operator()(const std::vector<Element> &l) const {
            json a = json::array();
            for (auto &e : l)
                a.push_back(ref(e));
            return a;
        }
        json operator()(const Point &p) const { return {{"point", {p.x, p.y}}}; }
        json operator()(const Size &s) const { return {{"size", {s.width, s.height}}}; }
        json operator()(const Rect &r) const { return {{"rect", {r.x, r.y, r.width, r.height}}}; }
        json operator()(const Range &r) const { return {{"range", {r.location, r.length}}}; }
    };
    return std::visit(V{m}, v.storage());
}

namespace {
// The reverse of hexBytes, in lower case and with two digits for each byte: 10 and 255 give
// "0aff".
std::string hexText(const std::vector<std::uint8_t> &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
} // namespace

json codeJson(const CodeDef &c) {
    json o = {{"team", c.team ? json(*c.team) : json(nullptr)},
              {"cdhash", c.cdhash ? json(hexText(*c.cdhash)) : json(nullptr)},
              {"valid", c.valid},
              {"checkMs", c.checkSeconds * 1000}};
    if (c.unreadable) o["unreadable"] = true;
    return o;
}

// Writes the forms processKeys reads. Audio is left out when neither direction is known; with one
// known, the other is written as false.
void processJson(json &o, const ProcessInfo &p) {
    o["args"] = p.argsUnreadable ? json("unreadable") : json(p.args);
    if (p.audioOutput || p.audioInput)
        o["audio"] = {{"output", p.audioOutput.value_or(false)},
                      {"input", p.audioInput.value_or(false)}};
    if (!p.powerAssertions.empty()) o["powerAssertions"] = p.powerAssertions;
}

namespace {
// Writes an element with the keys elementKeys reads: short keys where there is one, the rest under
// "attrs". Flags are written only when they differ from the usual, such as "open" when false. Dead
// children are left out.
json dumpNode(Model &m, const Node &n, int depth) {
    json o = json::object();
    if (!n.sceneId.empty()) o["id"] = n.sceneId;
    json attrs = json::object();
    for (auto &[k, v] : n.attrs) {
        // Names with a leading underscore are marks of the simulator, such as _listsBars on the
        // Dock's app, and no attributes.
        if (k.starts_with("_")) continue;
        std::string shortKey;
        for (auto &[s, full] : kShortKeys)
            if (full == k) shortKey = s;
        // The type is tested as well as the name: a frame that holds something else goes to
        // "attrs" with its own form.
        if (k == "AXFrame" && v.rect()) {
            auto *r = v.rect();
            o["frame"] = {r->x, r->y, r->width, r->height};
        } else if (k == "AXSelectedTextRange" && v.range()) {
            o["selectedRange"] = {v.range()->location, v.range()->length};
        } else if (!shortKey.empty()) {
            o[shortKey] = Model::valueJson(v, &m);
        } else {
            attrs[k] = Model::valueJson(v, &m);
        }
    }
    if (!attrs.empty()) o["attrs"] = attrs;
    if (!n.actions.empty()) o["actions"] = n.actions;
    if (!n.errors.empty()) o["errors"] = n.errors;
    if (!n.open) o["open"] = false;
    if (n.stale) o["stale"] = true;
    if (const App *a = m.liveApp(n.pid); a && a->focused == n.id) o["focused"] = true;
    if (!n.onPress.is_null()) o["onPress"] = n.onPress;
    json kids = json::array();
    for (auto c : n.children) {
        const Node *k = m.node(c);
        if (!k || !k->alive) continue;
        // An element owned elsewhere is written as a reference, so it appears in full only under
        // its parent. The same form ends the dump of a tree deeper than 200.
        if (k->parent != n.id || depth > 200) {
            kids.push_back({{"ref", k->sceneId.empty() ? anonymousRef(k->id) : k->sceneId}});
            continue;
        }
        kids.push_back(dumpNode(m, *k, depth + 1));
    }
    if (!kids.empty()) o["children"] = kids;
    return o;
}
} // namespace

json Model::dump() {
    json s = json::object();
    json screensJ = json::array();
    for (auto &sd : screens)
        screensJ.push_back(
            {{"id", sd.id},
             {"frame", {sd.frame.x, sd.frame.y, sd.frame.width, sd.frame.height}},
             {"visible", {sd.visible.x, sd.visible.y, sd.visible.width, sd.visible.height}},
             {"scale", sd.scale}});
    s["screens"] = screensJ;
    s["currentSpace"] = currentSpace;
    // An empty id means no layout and is written as null, which layoutTable takes for the same.
    s["layout"] = layout.empty() ? json(nullptr) : json(layout);
    if (keyFocus) s["keyFocus"] = keyFocus;
    if (pasteboardRefusesWrites) s["pasteboardRefusesWrites"] = true;
    s["helper"] = {{"pid", helper.pid},
                   {"parentPid", helper.parentPid},
                   {"trusted", helper.trusted},
                   {"screenRecording", helper.screenRecording},
                   {"locked", helper.locked}};
    json apps_ = json::array();
    for (auto &a : apps) {
        json o = {{"pid", a.pid},
                  {"name", a.name},
                  {"bundleId", a.bundleId},
                  {"path", a.path},
                  {"active", a.pid == front},
                  {"hidden", a.hidden},
                  {"terminated", a.terminated}};
        processJson(o, a);
        o["runningCode"] = a.runningCode ? codeJson(*a.runningCode) : json{{"unreadable", true}};
        if (saveSheetOpen(a)) o["saveSheet"] = true;
        o["policy"] = a.policy == ActivationPolicy::Regular     ? "regular"
                      : a.policy == ActivationPolicy::Accessory ? "accessory"
                                                                : "prohibited";
        if (a.launchDate) o["launchDate"] = *a.launchDate;
        if (!a.finishedLaunching) o["finishedLaunching"] = false;
        if (!a.environment.empty()) o["environment"] = a.environment;
        json ws = json::array();
        // Goes through the stacking order instead of the window table, so the windows of an app
        // are listed in that order.
        for (auto wid : zorder) {
            auto &w = windows[wid];
            if (w.pid != a.pid) continue;
            json wj = {{"id", w.id},
                       {"space", w.space},
                       {"frame", {w.frame.x, w.frame.y, w.frame.width, w.frame.height}},
                       {"layer", w.listsLayer ? json(w.layer) : json(nullptr)},
                       {"alpha", w.listsAlpha ? json(w.alpha) : json(nullptr)},
                       {"minimized", w.minimized}};
            if (!w.open) wj["open"] = false;
            if (w.title) wj["title"] = *w.title;
            if (Node *r = node(w.root)) wj["ax"] = dumpNode(*this, *r, 0);
            ws.push_back(wj);
        }
        o["windows"] = ws;
        if (Node *mb = node(a.menuBar)) o["menuBar"] = dumpNode(*this, *mb, 0);
        apps_.push_back(o);
    }
    s["apps"] = apps_;
    json procs = json::array();
    for (auto &p : processes) {
        json o = {{"pid", p.pid}, {"parentPid", p.parentPid}, {"name", p.name}};
        processJson(o, p);
        procs.push_back(o);
    }
    s["processes"] = procs;
    json code_ = json::object();
    for (auto &[path, c] : code)
        code_[path] = codeJson(c);
    s["code"] = code_;
    s["links"] = links;
    json unreadable = json::array();
    if (processTableUnreadable) unreadable.push_back("processTable");
    if (audioUnreadable) unreadable.push_back("audio");
    if (powerUnreadable) unreadable.push_back("powerAssertions");
    s["unreadable"] = unreadable;
    json pb = json::array();
    for (auto &item : pasteboard) {
        // Types are written as keys of one object for each item, the shape topLevel reads.
        json o = json::object();
        for (auto &[t, d] : item.types)
            o[t] = d;
        pb.push_back(o);
    }
    s["pasteboard"] = pb;
    return s;
}

} // namespace tarn::platform::sim
