// The simulated desktop's behaviour: attribute reads and writes, presses, focus, typing,
// activation and Spaces.

#include "platform/sim/Model.h"
#include "platform/sim/Services.h"
#include "platform/sim/SimDesktop.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace tarn::platform::sim {

// Text positions and lengths in the model count UTF-16 units, so an emoji outside the basic plane
// counts as two. Malformed UTF-8 comes out as U+FFFD.
std::u16string Model::utf16(const std::string &s) {
    auto u = icu::UnicodeString::fromUTF8(s);
    return std::u16string(reinterpret_cast<const char16_t *>(u.getBuffer()), u.length());
}
// Half of a surrogate pair, as a cut by length can leave behind, becomes U+FFFD in the result.
std::string Model::utf8(const std::u16string &s) {
    std::string out;
    icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
    return out;
}

// A closed node is still found here, because closeNode only clears its alive flag. Callers have to
// test alive themselves; null means that the id was never given out or is 0.
Node *Model::node(std::uint64_t id) {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}
// Gives the index entries of one pid as a half-open range, each a pid with its position in apps.
// Several entries can share a pid, and they come in the order of apps. The pointers hold only
// until the index is next rebuilt.
std::pair<const std::pair<std::int32_t, std::uint32_t> *,
          const std::pair<std::int32_t, std::uint32_t> *>
Model::appsWithPid(std::int32_t pid) const {
    auto find = [&] {
        return std::lower_bound(appIndex_.begin(), appIndex_.end(), pid,
                                [](const auto &e, std::int32_t p) { return e.first < p; });
    };
    auto from = find();
    // Apps are only added; a replaced list of as many apps shows as a pid that does not match.
    if (appIndex_.size() != apps.size() ||
        (from != appIndex_.end() && from->first == pid && apps[from->second].pid != pid)) {
        // The pairs sort by pid and then by position. The search has to run again afterwards,
        // because the rebuild makes the earlier iterator invalid.
        appIndex_.clear();
        for (std::size_t i = 0; i < apps.size(); ++i)
            appIndex_.emplace_back(apps[i].pid, static_cast<std::uint32_t>(i));
        std::sort(appIndex_.begin(), appIndex_.end());
        from = find();
    }
    auto to = from;
    while (to != appIndex_.end() && to->first == pid)
        ++to;
    // to_address turns even the end iterator into a pointer without dereferencing it.
    return {std::to_address(from), std::to_address(to)};
}

// The first app with this pid, even one that has terminated; callers that need a running one test
// terminated or use liveApp.
App *Model::app(std::int32_t pid) {
    auto [from, to] = appsWithPid(pid);
    return from == to ? nullptr : &apps[from->second];
}

// emplace keeps the first entry for a pid, so the map agrees with what liveApp finds for the same
// pid.
std::unordered_map<std::int32_t, const App *> Model::liveApps() const {
    std::unordered_map<std::int32_t, const App *> out;
    for (auto &a : apps)
        if (!a.terminated) out.emplace(a.pid, &a);
    return out;
}

// Walks on past terminated entries, so a running app is found although an ended one with the same
// pid stands before it.
const App *Model::liveApp(std::int32_t pid) const {
    auto [from, to] = appsWithPid(pid);
    for (; from != to; ++from)
        if (!apps[from->second].terminated) return &apps[from->second];
    return nullptr;
}

// Climbs the parents to the nearest node that has a window. The bound of 500 steps ends the climb
// should the parent links form a ring.
Window *Model::windowOf(const Node &start) {
    const Node *n = &start;
    for (int i = 0; n && i < 500; ++i) {
        if (n->windowId) {
            auto it = windows.find(n->windowId);
            return it == windows.end() ? nullptr : &it->second;
        }
        n = node(n->parent);
    }
    return nullptr;
}

// An overlay is judged without an app, so none is looked up for it. A caller that already has the
// app can use the other overload and save the search.
bool Model::windowOnScreen(const Window &w) const {
    return windowOnScreen(w, w.overlay ? nullptr : liveApp(w.pid));
}

// A window on a layer other than 0 shows on each Space; a window on layer 0 only on its own.
// Minimizing and the hiding of an app count for app windows but not for overlays.
bool Model::windowOnScreen(const Window &w, const App *a) const {
    if (w.overlay) return w.open && (w.allSpaces || w.layer != 0 || w.space == currentSpace);
    return a && w.open && !w.minimized && !a->hidden && (w.layer != 0 || w.space == currentSpace);
}

// A tree of mode "on" needs no switch, the others wait for treeSwitchedOn. In both cases the tree
// appears only once the clock has reached treeVisibleAt.
bool Model::treeVisible(const App &a) const {
    if (a.behaviour.tree != "on" && !a.treeSwitchedOn) return false;
    return sched.now() >= a.treeVisibleAt;
}

const std::vector<std::uint32_t> &Model::zorderOf(std::int32_t pid) const {
    // Asked once per app, a scan of every window would make a look at all apps quadratic. The
    // windows by app, in z-order, are kept with the z-order they were sorted from: a window's
    // app never changes, so while the order is the same the index holds.
    static const std::vector<std::uint32_t> none;
    // The returned list is part of the index, so a caller must not hold on to it across a change
    // of the z-order.
    if (indexedOrder_ != zorder) {
        indexedOrder_ = zorder;
        for (auto &[owner, ids] : windowsByPid_)
            ids.clear(); // their room serves the next build: the order changes with every frame
        // at() throws for an id without a window. The z-order must therefore name existing windows
        // only, which eraseWindow keeps up by removing an id from both.
        for (auto id : zorder)
            windowsByPid_[windows.at(id).pid].push_back(id);
    }
    auto mine = windowsByPid_.find(pid);
    return mine == windowsByPid_.end() ? none : mine->second;
}

// Gives the windows front to back with their addresses, parallel to zorder: entry i belongs to
// zorder[i]. Addresses outlive a reordering, so a mere change of order looks up only windows not
// seen before.
const std::vector<Model::Placed> &Model::inOrder() {
    // After an erase a kept address may point at a window that is gone, so all of them are
    // dropped, and the cleared order forces a rebuild below.
    if (orderedErased_ != windowsErased_) {
        orderedErased_ = windowsErased_;
        windowAddress_.clear();
        orderedFor_.clear();
        ordered_.clear();
    }
    if (orderedFor_ != zorder) {
        orderedFor_ = zorder;
        ordered_.clear();
        for (auto id : zorder) {
            auto [at, fresh] = windowAddress_.try_emplace(id);
            // This map look-up runs once per window until the next erase; later rebuilds copy the
            // remembered entry, with the root that placedRoot stored in it.
            if (fresh) at->second.window = &windows[id];
            ordered_.push_back(at->second);
        }
    }
    return ordered_;
}

// Takes an index into the list that inOrder built, so inOrder must have run since the last change
// of the z-order. The root's address is looked up only when the window's root id differs from the
// remembered one.
Node *Model::placedRoot(std::size_t i) {
    Placed &p = ordered_[i];
    if (p.rootId != p.window->root) {
        Node *root = node(p.window->root);
        if (!root) return nullptr;
        p.rootId = p.window->root;
        p.root = root;
        // Written back to the map by window id as well, or the next reordering would copy an entry
        // without the root.
        windowAddress_[orderedFor_[i]] = p;
    }
    return p.root;
}

// The three steps belong together: an id left in zorder would make zorderOf throw, and without the
// new count inOrder would go on using the address of the erased window.
void Model::eraseWindow(std::uint32_t id) {
    std::erase(zorder, id);
    windows.erase(id);
    ++windowsErased_;
}

// Front to back and as a copy, so callers may close or reorder windows while they walk it.
// Minimized windows are included, closed ones are not.
std::vector<std::uint32_t> Model::appWindows(std::int32_t pid, bool currentSpaceOnly) const {
    std::vector<std::uint32_t> out;
    for (auto id : zorderOf(pid)) {
        auto &w = windows.at(id);
        if (w.pid != pid || !w.open) continue;
        if (currentSpaceOnly && w.layer == 0 && w.space != currentSpace) continue;
        out.push_back(id);
    }
    return out;
}

RunningApp Model::running(const App &a) const {
    RunningApp r;
    running(a, r);
    return r;
}

namespace {
// `to` holds `from`, or nothing for an empty text.
void assignUnlessEmpty(std::optional<std::string> &to, const std::string &from) {
    if (from.empty())
        to.reset();
    else
        assignKept(to, from);
}
} // namespace

// Sets each field of r, so an entry that is used again keeps nothing of the app it described
// before.
void Model::running(const App &a, RunningApp &r) const {
    r.pid = a.pid;
    assignUnlessEmpty(r.localizedName, a.name);
    assignUnlessEmpty(r.bundleId, a.bundleId);
    assignUnlessEmpty(r.bundlePath, a.path);
    r.policy = a.policy;
    r.hidden = a.hidden;
    // Derived from front and not stored, so at most one pid counts as active at a time.
    r.active = a.pid == front && !a.terminated;
    r.terminated = a.terminated;
    r.finishedLaunching = a.finishedLaunching;
    r.launchDate = a.launchDate;
}

std::optional<std::uint32_t> Model::windowAt(Point p, std::int32_t onlyPid) {
    // An event posted to one process looks only at that app's windows, as a window server that
    // keeps them by owner would; the cheap tests first: whether a window is on screen looks its
    // app up.
    if (onlyPid) {
        // A pid of 0 stands for the whole desktop and skips this branch.
        for (auto id : zorderOf(onlyPid)) {
            auto &w = windows[id];
            if (!w.frame.contains(p) || w.pid != onlyPid) continue;
            // An overlay that ignores the mouse lets the press through to the window behind it.
            if (w.overlay && w.ignoresMouse) continue;
            if (!windowOnScreen(w)) continue;
            return id;
        }
        return std::nullopt;
    }
    // Only a hold that changes nothing may keep or use the answer: within any other, the model
    // may change between two asks.
    const bool keep = mu.onlyReading();
    // The remembered answer holds for the same point while the change count is the same. It may
    // also be "no window", which is why kept is a flag of its own.
    if (keep && hitMemo_.kept && hitMemo_.changes == mu.changes() && hitMemo_.at == p)
        return hitMemo_.window;
    std::optional<std::uint32_t> found;
    const auto &ordered = inOrder();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const Window &w = *ordered[i].window;
        if (!w.frame.contains(p)) continue;
        if (w.overlay && w.ignoresMouse) continue;
        if (!windowOnScreen(w)) continue;
        // Valid because inOrder has just brought its list in step with zorder, so both use the
        // same index.
        found = zorder[i];
        break;
    }
    if (keep) hitMemo_ = {mu.changes(), true, p, found};
    return found;
}

std::optional<Rect> frameOf(const Node &n) {
    auto it = n.attrs.find("AXFrame");
    if (it == n.attrs.end() || !it->second.rect()) return std::nullopt;
    return *it->second.rect();
}

namespace {
std::string roleOf(const Node &n) {
    auto it = n.attrs.find("AXRole");
    return it != n.attrs.end() && it->second.string() ? *it->second.string() : "";
}
std::string subroleOf(const Node &n) {
    auto it = n.attrs.find("AXSubrole");
    return it != n.attrs.end() && it->second.string() ? *it->second.string() : "";
}
bool isText(const Node &n) {
    auto r = roleOf(n);
    return r == "AXTextField" || r == "AXTextArea" || r == "AXSecureTextField" ||
           r == "AXSearchField" || r == "AXComboBox";
}
// Scenes may mark a password field by role or by subrole; either is enough to keep its text out of
// the log and the clipboard.
bool isSecure(const Node &n) {
    return roleOf(n) == "AXSecureTextField" || subroleOf(n) == "AXSecureTextField";
}
// An element without the attribute, or with a value that is not a boolean, counts as enabled.
bool enabled(const Node &n) {
    auto it = n.attrs.find("AXEnabled");
    return it == n.attrs.end() || !it->second.boolean() || *it->second.boolean();
}
bool isSelected(const Node &n) {
    auto it = n.attrs.find("AXSelected");
    return it != n.attrs.end() && it->second.boolean() && *it->second.boolean();
}
// The format is applied before the cut, because it can change the length: "straße" in upper case
// is "STRASSE", 7 units instead of 6. With "digits" and a maximum of 2, "a1b2c3" becomes "12".
std::string reshape(std::string v, const WriteRule &r) {
    if (r.format == "upper" || r.format == "lower") {
        auto u = icu::UnicodeString::fromUTF8(v);
        r.format == "upper" ? u.toUpper() : u.toLower();
        v.clear();
        u.toUTF8String(v);
    } else if (r.format == "trim") {
        auto b = v.find_first_not_of(" \t\n");
        auto e = v.find_last_not_of(" \t\n");
        // For "  ab " the first kept position is 2 and the last 3, so 3 - 2 + 1 = 2 characters
        // remain. Text of blanks only has no such position and becomes empty.
        v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
    } else if (r.format == "digits") {
        std::erase_if(v, [](char c) { return c < '0' || c > '9'; });
    }
    if (r.maxLength) {
        auto u = Model::utf16(v);
        if (u.size() > *r.maxLength) v = Model::utf8(u.substr(0, *r.maxLength));
    }
    return v;
}
} // namespace

// keyFocus wins while its app runs, so keys can go to an app that is not in front. Otherwise the
// front app gets them, and the result is null when there is none.
App *Model::keyApp() {
    if (keyFocus)
        if (App *k = app(keyFocus); k && !k->terminated) return k;
    return app(front);
}

// Runs fn under the model's lock once the time has passed, and flushes what it gathered in d after
// that lock is released. fn should carry ids or pids instead of references, since the model may
// have changed by then.
void Model::later(double seconds, std::function<void(Deferred &)> fn) {
    // The timer is not cancelled when the model goes, so the callback tests this token before it
    // touches this.
    std::weak_ptr<bool> token = alive;
    sched.after(seconds, [this, token, fn = std::move(fn)] {
        auto live = token.lock();
        if (!live || !*live) return;
        Deferred d;
        {
            std::lock_guard lock(mu);
            fn(d);
        }
        flush(*this, d);
    });
}

void Model::comeForwardLater(App &a, const std::optional<double> &after) {
    if (!after || a.pid == front) return;
    // Only the pid is carried along: activate looks the app up again when the time comes and does
    // nothing if it has ended.
    std::int32_t pid = a.pid;
    later(*after, [this, pid](Deferred &d) { activate(pid, false, d); });
}

// Decides what a request to come forward leads to: refusal, silence, a delayed or an immediate
// activation. Each way leaves one log entry, so activate is called with byHelper false, which
// keeps it from writing a second one.
void Model::requestActivation(App &a, const char *via, Deferred &d) {
    std::int32_t pid = a.pid;
    json entry = {{"kind", "activate"}, {"pid", pid}, {"via", via}};
    if (a.behaviour.refusesActivation) {
        entry["refused"] = true;
        logEntry(entry);
        return;
    }
    // This applies only to a write of AXFrontmost; a request that came by another way still goes
    // through.
    if (std::string_view(via) == "frontmost" && a.behaviour.ignoresFrontmostWrite) {
        entry["ignored"] = true;
        logEntry(entry);
        return;
    }
    logEntry(entry);
    if (a.behaviour.activationDelay > 0) {
        later(a.behaviour.activationDelay, [this, pid](Deferred &dd) { activate(pid, false, dd); });
        return;
    }
    activate(pid, false, d);
}

// Goes from the window at the point down into its elements. The answer is 0 without a window or an
// owning app, the app's own node while its tree is not visible, and the window's root when no
// element inside fits.
std::uint64_t Model::hitTest(Point p, std::int32_t onlyPid) {
    auto wid = windowAt(p, onlyPid);
    if (!wid) return 0;
    Window &w = windows[*wid];
    App *a = app(w.pid);
    if (!a || !treeVisible(*a)) return a ? a->node : 0;
    std::uint64_t best = w.root;
    // Depth-first, later siblings first (they are drawn on top).
    std::vector<std::pair<std::uint64_t, int>> stack{{w.root, 0}};
    std::set<std::uint64_t> seen;
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        Node *n = node(id);
        // A closed or dead element takes its whole subtree out of the search. The seen set and the
        // depth limit end the walk on children that form a ring.
        if (!n || !n->alive || !n->open || !seen.insert(id).second || depth > 200) continue;
        auto f = frameOf(*n);
        // An element whose frame misses the point is dropped with its children, even those that
        // reach beyond it. An element without a frame is walked through but cannot be the answer.
        if (f && !f->contains(p) && id != w.root) continue;
        if (f && id != w.root) best = id;
        for (auto c : n->children)
            stack.emplace_back(c, depth + 1);
    }
    return best;
}

// --- reads ---

// The shell of a window whose app builds no tree: one empty container and the title-bar
// buttons, made once per window.
const std::vector<std::uint64_t> &Model::shellOf(Window &w) {
    // The filled list marks the shell as made, so repeated reads give the same element ids. The
    // nodes name the root as their parent but are not among its children, so they do not appear
    // once the real tree is visible.
    if (!w.shell.empty()) return w.shell;
    auto make = [&](const char *role, const char *subrole, Rect frame) {
        Node k;
        k.id = nextNodeId++;
        k.pid = w.pid;
        k.parent = w.root;
        k.attrs["AXRole"] = std::string(role);
        if (*subrole) k.attrs["AXSubrole"] = std::string(subrole);
        k.attrs["AXFrame"] = frame;
        if (App *a = app(w.pid)) k.remoteId = a->nextRemoteId++;
        w.shell.push_back(k.id);
        nodes.emplace(k.id, std::move(k));
    };
    Rect f = w.frame;
    // The top 28 points are left to the title bar: a window at (100, 80) of 800 × 600 gets a group
    // at (100, 108) of 800 × 572. The max keeps the height from going negative in a lower window.
    make("AXGroup", "", Rect{f.x, f.y + 28, f.width, std::max(0.0, f.height - 28)});
    make("AXButton", "AXCloseButton", Rect{f.x + 8, f.y + 6, 14, 16});
    make("AXButton", "AXMinimizeButton", Rect{f.x + 28, f.y + 6, 14, 16});
    make("AXButton", "AXZoomButton", Rect{f.x + 48, f.y + 6, 14, 16});
    return w.shell;
}

AttrValue Model::read(Node &n, std::string_view name) {
    // The order of the tests decides the answer: a dead element comes before an error set for the
    // attribute, and both come before any computed value.
    if (!n.alive || n.stale) return AttrValue::error(axerr::InvalidUIElement);
    if (auto e = n.errors.find(name); e != n.errors.end()) return AttrValue::error(e->second);
    App *a = n.isApp || n.pid ? app(n.pid) : nullptr;
    if (n.id != kSystemWideId && (!a || a->terminated))
        return AttrValue::error(axerr::InvalidUIElement);
    auto noValue = AttrValue::error(axerr::NoValue);
    // Wraps a node id as an element; id 0, an unknown node or a closed one gives NoValue, so no
    // dead element is handed out here.
    auto el = [&](std::uint64_t id) -> AttrValue {
        Node *x = node(id);
        if (!id || !x || !x->alive) return AttrValue::error(axerr::NoValue);
        return Element(id, x->pid);
    };

    // The system-wide element belongs to no app and must be finished here, because the code below
    // dereferences a.
    if (n.id == kSystemWideId) {
        if (name == "AXRole") return std::string("AXSystemWide");
        App *f = keyApp();
        if (name == "AXFocusedApplication") return f ? el(f->node) : noValue;
        if (name == "AXFocusedUIElement") return f && treeVisible(*f) ? el(f->focused) : noValue;
        return AttrValue::error(axerr::AttributeUnsupported);
    }

    bool visible = treeVisible(*a);
    if (n.isApp) {
        if (name == "AXWindows" || name == "AXChildren") {
            std::vector<Element> out;
            // With this mark the children are the windows alone; without it a visible tree adds
            // the menu bar to AXChildren. AXWindows gives the same list either way.
            if (n.attrs.count("_listsBars")) {
                for (auto w : appWindows(n.pid, true))
                    out.emplace_back(windows[w].root, n.pid);
                return out;
            }
            // Without its tree an app still lists its windows, holding only empty shells.
            for (auto w : appWindows(n.pid, true))
                out.emplace_back(windows[w].root, n.pid);
            if (name == "AXChildren" && a->menuBar && visible) out.emplace_back(a->menuBar, n.pid);
            return out;
        }
        // Focused and main window are the same: the frontmost one of the app on the current Space
        // that is on layer 0 and not minimized. AXMain on a window uses the same rule, so the two
        // agree.
        if (name == "AXFocusedWindow" || name == "AXMainWindow") {
            for (auto w : appWindows(n.pid, true))
                if (!windows[w].minimized && windows[w].layer == 0) return el(windows[w].root);
            return noValue;
        }
        if (name == "AXFocusedUIElement") return visible ? el(a->focused) : noValue;
        if (name == "AXMenuBar") return visible ? el(a->menuBar) : noValue;
        if (name == "AXFrontmost") return a->pid == front;
        if (name == "AXHidden") return a->hidden;
        if (name == "AXTitle" && !a->name.empty()) return a->name;
        // Reads as true once the tree is switched on, whichever of the two attributes did it.
        if (name == "AXManualAccessibility") return a->manualSet || a->treeSwitchedOn;
        if (name == "AXEnhancedUserInterface") return a->enhancedSet || a->treeSwitchedOn;
    }
    Window *w = n.windowId ? &windows[n.windowId] : nullptr;
    // While the tree is hidden, a window lists its shell instead of its real children.
    if (w && !visible && name == "AXChildren") {
        std::vector<Element> out;
        for (auto c : shellOf(*w))
            out.emplace_back(c, n.pid);
        return out;
    }
    if (w && name == "AXMain") {
        for (auto id : appWindows(n.pid, true))
            if (!windows[id].minimized && windows[id].layer == 0) return id == w->id;
        return false;
    }
    // Computed from the AXSelected marks of the children and not stored, so it cannot drift from
    // them. Children that have another parent are left out.
    if (!n.selection.empty() && (name == "AXSelectedRows" || name == "AXSelectedChildren")) {
        std::vector<Element> out;
        for (auto c : n.children) {
            Node *k = node(c);
            if (!k || !k->alive || !k->open || k->parent != n.id || !isSelected(*k)) continue;
            if (name == "AXSelectedRows" && roleOf(*k) != "AXRow") continue;
            out.emplace_back(c, k->pid);
        }
        return out;
    }
    if ((name == "AXVerticalScrollBar" || name == "AXHorizontalScrollBar") &&
        roleOf(n) == "AXScrollArea") {
        bool wantHorizontal = name == "AXHorizontalScrollBar";
        for (auto c : n.children)
            if (Node *k = node(c); k && k->alive && roleOf(*k) == "AXScrollBar") {
                auto o = k->attrs.find("AXOrientation");
                // A bar without an orientation counts as vertical. The scroll wheel sorts bars by
                // the same rule.
                bool horizontal = o != k->attrs.end() && o->second.string() &&
                                  *o->second.string() == "AXHorizontalOrientation";
                if (horizontal == wantHorizontal) return Element(c, k->pid);
            }
        return noValue;
    }
    // Stands before the stored AXEnabled, so an element that works only in front reads as disabled
    // in the background whatever the scene says.
    if (name == "AXEnabled" && n.enabledInFront && a->pid != front) return false;
    if (name == "AXChildren" || name == "AXVisibleChildren") {
        // AXVisibleChildren exists only where the scene gives it. AXChildren comes from the node
        // tree, and a stored attribute of that name is ignored.
        if (name == "AXVisibleChildren" && !n.attrs.count(std::string(name)))
            return AttrValue::error(axerr::AttributeUnsupported);
        if (auto it = n.attrs.find(name); it != n.attrs.end() && name != "AXChildren")
            return it->second;
        std::vector<Element> out;
        for (auto c : n.children) {
            Node *k = node(c);
            if (k && k->alive && k->open) out.emplace_back(c, k->pid);
        }
        return out;
    }
    if (name == "AXParent") return n.parent ? el(n.parent) : noValue;
    if (name == "AXPosition" || name == "AXSize" || name == "AXFrame") {
        // A window's frame lives in its Window entry, so a move is seen at once; other elements
        // answer from their stored AXFrame.
        std::optional<Rect> f = w ? std::optional<Rect>(w->frame) : frameOf(n);
        if (!f) {
            // Without a frame, a position or size given on its own under "attrs" answers.
            auto it = n.attrs.find(name);
            return it != n.attrs.end() && !it->second.isAbsent() ? it->second : noValue;
        }
        if (name == "AXPosition") return f->origin();
        if (name == "AXSize") return f->size();
        return *f;
    }
    if (name == "AXWindow" && !n.windowId) {
        Window *holder = windowOf(n);
        return holder ? el(holder->root) : noValue;
    }
    if (name == "AXTopLevelUIElement") {
        Window *holder = windowOf(n);
        return holder ? el(holder->root) : noValue;
    }
    if (w && name == "AXMinimized") return w->minimized;
    // A title among the element's own attributes wins over the one kept with the window.
    if (w && name == "AXTitle" && !n.attrs.count("AXTitle") && w->title) return *w->title;
    if (name == "AXFocused") return a->focused == n.id;
    if (name == "AXSheets") {
        std::vector<Element> out;
        for (auto c : n.children)
            if (Node *k = node(c); k && k->alive && k->open && roleOf(*k) == "AXSheet")
                out.emplace_back(c, k->pid);
        return out;
    }
    if (isText(n)) {
        auto v = n.attrs.find("AXValue");
        std::u16string text =
            v != n.attrs.end() && v->second.string() ? utf16(*v->second.string()) : u"";
        if (name == "AXNumberOfCharacters") return static_cast<double>(text.size());
        if (name == "AXSelectedText") {
            auto r = n.attrs["AXSelectedTextRange"].range();
            if (!r) return std::string();
            // The stored range may lie outside a text that has become shorter. For a text of 5
            // units the range {10, 5} becomes location 5 and length 0, and the answer is empty.
            auto loc = std::clamp<std::int64_t>(r->location, 0, text.size());
            auto len = std::clamp<std::int64_t>(r->length, 0, text.size() - loc);
            return utf8(text.substr(loc, len));
        }
    }
    if (name == "AXEnabled" && !n.attrs.count("AXEnabled")) return true;
    // Names that start with an underscore are the model's own marks and are not shown to a reader.
    if (auto it = n.attrs.find(name); it != n.attrs.end() && !it->first.starts_with("_"))
        return it->second.isAbsent() ? noValue : it->second;
    static const std::set<std::string, std::less<>> common{
        "AXSubrole",    "AXTitle",           "AXValue",    "AXDescription",      "AXHelp",
        "AXIdentifier", "AXRoleDescription", "AXSelected", "AXPlaceholderValue", "AXURL"};
    // Two kinds of "nothing": a common attribute that is merely empty here gives NoValue, any
    // other name is reported as unsupported.
    return common.count(name) ? noValue : AttrValue::error(axerr::AttributeUnsupported);
}

// Starts from a fixed list for the kind of element and adds the stored attributes not yet in it.
// AXFrame is left out of the names although read answers it.
std::vector<std::string> Model::attributeNames(Node &n) {
    std::vector<std::string> out{"AXRole", "AXParent",  "AXChildren", "AXPosition",
                                 "AXSize", "AXEnabled", "AXFocused",  "AXWindow"};
    if (n.isApp)
        out = {"AXRole",          "AXTitle",      "AXChildren",         "AXWindows",
               "AXFocusedWindow", "AXMainWindow", "AXFocusedUIElement", "AXMenuBar",
               "AXFrontmost",     "AXHidden"};
    if (isText(n))
        for (auto x : {"AXValue", "AXSelectedText", "AXSelectedTextRange", "AXNumberOfCharacters"})
            out.push_back(x);
    if (n.windowId) out.insert(out.end(), {"AXMinimized", "AXMain"});
    if (!n.selection.empty()) out.insert(out.end(), {"AXSelectedRows", "AXSelectedChildren"});
    if (roleOf(n) == "AXScrollArea")
        out.insert(out.end(), {"AXVerticalScrollBar", "AXHorizontalScrollBar"});
    for (auto &[k, _] : n.attrs)
        if (!k.starts_with("_") && k != "AXFrame" &&
            std::find(out.begin(), out.end(), k) == out.end())
            out.push_back(k);
    return out;
}

bool Model::settable(Node &n, std::string_view name) {
    // A list given for the element replaces all rules below, so an empty one makes the element
    // read-only.
    if (n.settable) return n.settable->count(name) > 0;
    if (!n.selection.empty() && (name == "AXSelectedRows" || name == "AXSelectedChildren"))
        return true;
    if (n.isApp)
        return name == "AXFrontmost" || name == "AXHidden" || name == "AXManualAccessibility" ||
               name == "AXEnhancedUserInterface";
    if (n.windowId)
        return name == "AXPosition" || name == "AXSize" || name == "AXMinimized" ||
               name == "AXMain";
    if (isText(n))
        return name == "AXValue" || name == "AXSelectedText" || name == "AXSelectedTextRange" ||
               name == "AXFocused";
    auto r = roleOf(n);
    if (name == "AXFocused") return r != "AXStaticText" && r != "AXGroup" && r != "AXMenuBar";
    if (name == "AXSelected") return r == "AXRow" || r == "AXCell" || r == "AXOutlineRow";
    if (name == "AXValue") return r == "AXSlider" || r == "AXCheckBox" || r == "AXScrollBar";
    return false;
}

// Stamps the entry with the scheduler's time. One entry is added at a time, so removing one is
// enough to keep the bound, and logDropped records how many were lost from the front.
void Model::logEntry(json entry) {
    entry["t"] = sched.now();
    logEntries.push_back(std::move(entry));
    if (logEntries.size() > SimDesktop::kMaxLogEntries) {
        logEntries.pop_front();
        ++logDropped;
    }
}

void Model::focus(App &a, std::uint64_t nodeId) {
    a.focused = nodeId;
}

// Replaces the selection, or appends when there is no range. In "abcd" with the range {1, 2},
// inserting "X" gives "aXd" with the caret at 2. An empty text deletes the selection, which is how
// cutting and the delete keys work.
void Model::insertText(Node &n, const std::u16string &text) {
    auto &v = n.attrs["AXValue"];
    std::u16string cur = v.string() ? utf16(*v.string()) : u"";
    auto r = n.attrs["AXSelectedTextRange"].range();
    std::int64_t loc = r ? std::clamp<std::int64_t>(r->location, 0, cur.size()) : cur.size();
    std::int64_t len = r ? std::clamp<std::int64_t>(r->length, 0, cur.size() - loc) : 0;
    cur.replace(loc, len, text);
    v = utf8(cur);
    n.attrs["AXSelectedTextRange"] = Range{loc + static_cast<std::int64_t>(text.size()), 0};
}

// --- writes ---

int Model::write(Node &n, std::string_view name, const AttrValue &v, Deferred &d, bool late) {
    // The order of the refusals is part of the result: a dead element, an ended app, the errors
    // set for the attribute, then an attribute that cannot be set. A write that arrives late goes
    // through all of them again.
    if (!n.alive || n.stale) return axerr::InvalidUIElement;
    App *a = app(n.pid);
    if (!a || a->terminated) return axerr::InvalidUIElement;
    if (auto e = n.errors.find(name); e != n.errors.end()) return e->second;
    if (auto e = n.writeErrors.find(name); e != n.writeErrors.end()) return e->second;
    if (!settable(n, name)) return axerr::AttributeUnsupported;
    // The app answers success in every case; what it does with the value is its own affair.
    if (auto r = n.writeRules.find(name); r != n.writeRules.end() && !late) {
        const WriteRule &rule = r->second;
        if (rule.ignore) {
            json entry = {
                {"kind", "write"}, {"pid", n.pid}, {"attribute", name}, {"ignored", true}};
            if (!n.sceneId.empty()) entry["element"] = n.sceneId;
            logEntry(entry);
            return axerr::Success;
        }
        AttrValue shaped = v;
        // Only text is reshaped; values of another type pass through unchanged.
        if (v.string() && (!rule.format.empty() || rule.maxLength))
            shaped = reshape(*v.string(), rule);
        if (rule.delay > 0) {
            std::uint64_t id = n.id;
            std::string attr(name);
            // Carries the id and a copy of the name, because the node may be closed and the view
            // gone when the timer fires. The final true marks the rule as applied; without it the
            // write would be delayed again and again.
            later(rule.delay, [this, id, attr, shaped](Deferred &dd) {
                if (Node *x = node(id)) write(*x, attr, shaped, dd, true);
            });
            return axerr::Success;
        }
        return write(n, name, shaped, d, true);
    }
    json entry = {{"kind", "write"}, {"pid", n.pid}, {"attribute", name}};
    if (!n.sceneId.empty()) entry["element"] = n.sceneId;
    // Text for a password field is replaced before it reaches the log.
    entry["value"] = isSecure(n) && (name == "AXValue" || name == "AXSelectedText")
                         ? json("<geheim>")
                         : valueJson(v, this);
    if (n.isApp) {
        auto *b = v.boolean();
        if (!b) return axerr::IllegalArgument;
        if (name == "AXFrontmost") {
            // The write is logged ahead of the entry that requestActivation adds. The caller gets
            // success even if the app refuses or ignores the request; only the log tells.
            logEntry(entry);
            if (*b) requestActivation(*a, "frontmost", d);
            return axerr::Success;
        } else if (name == "AXHidden") {
            setHidden(*a, *b, d);
        } else {
            const std::string &mode = a->behaviour.tree;
            bool manual = name == "AXManualAccessibility";
            // Each of the two attributes fits its own mode, and a tree that is "on" accepts both.
            // In any other combination the write is unsupported.
            bool fits =
                (manual && mode == "manual") || (!manual && mode == "enhanced") || mode == "on";
            if (!fits) return axerr::AttributeUnsupported;
            (manual ? a->manualSet : a->enhancedSet) = *b;
            // Only the first switch starts the delay: with a contentDelay of 0.5, a write at
            // second 10 shows the tree at 10.5, and a second write does not push that back.
            if (*b && !a->treeSwitchedOn) {
                a->treeSwitchedOn = true;
                a->treeVisibleAt = sched.now() + a->behaviour.contentDelay;
            } else if (!*b && !manual && mode == "enhanced") {
                // Switching the enhanced interface off takes the tree away again.
                a->treeSwitchedOn = false;
            }
        }
        logEntry(entry);
        return axerr::Success;
    }
    if (n.windowId) {
        Window &w = windows[n.windowId];
        if (name == "AXPosition" && v.point())
            w.frame.x = v.point()->x, w.frame.y = v.point()->y;
        else if (name == "AXSize" && v.size())
            w.frame.width = v.size()->width, w.frame.height = v.size()->height;
        else if (name == "AXMinimized" && v.boolean())
            w.minimized = *v.boolean();
        else if (name == "AXMain" && v.boolean()) {
            // The window becomes the app's main window: first among the app's windows.
            if (*v.boolean()) {
                // The window moves directly before the app's frontmost one, so the windows of
                // other apps keep their places: with A1, B1, B2, making B2 the main window gives
                // A1, B2, B1. Writing false succeeds and changes nothing.
                auto mine = appWindows(w.pid, false);
                if (!mine.empty() && mine.front() != w.id) {
                    std::erase(zorder, w.id);
                    zorder.insert(std::find(zorder.begin(), zorder.end(), mine.front()), w.id);
                }
            }
        } else
            return axerr::IllegalArgument;
        logEntry(entry);
        return axerr::Success;
    }
    if (name == "AXFocused") {
        if (!v.boolean()) return axerr::IllegalArgument;
        // Writing false takes the focus away only from the element that has it; the focus of
        // another one stays.
        if (*v.boolean())
            focus(*a, n.id);
        else if (a->focused == n.id)
            a->focused = 0;
    } else if (name == "AXValue") {
        if (v.string()) {
            // A new text puts the caret at its end, so the old range cannot point past it.
            n.attrs["AXValue"] = *v.string();
            if (isText(n))
                n.attrs["AXSelectedTextRange"] =
                    Range{static_cast<std::int64_t>(utf16(*v.string()).size()), 0};
        } else if (v.number() || v.boolean()) {
            // A boolean is stored as the number 1 or 0, so a checkbox reads the same whichever
            // type was written.
            n.attrs["AXValue"] =
                v.number() ? AttrValue(*v.number()) : AttrValue(*v.boolean() ? 1.0 : 0.0);
        } else {
            return axerr::IllegalArgument;
        }
    } else if (name == "AXSelectedText") {
        if (!v.string()) return axerr::IllegalArgument;
        insertText(n, utf16(*v.string()));
    } else if (name == "AXSelectedRows" || name == "AXSelectedChildren") {
        auto *list = v.elements();
        if (!list || n.selection.empty()) return axerr::IllegalArgument;
        // The choice is gathered first and applied afterwards, so an element that is not a child
        // of this one refuses the write before any mark has changed.
        std::set<std::uint64_t> chosen;
        for (auto &e : *list) {
            Node *k = node(e.id());
            if (!k || k->parent != n.id) return axerr::IllegalArgument;
            chosen.insert(e.id());
            // In a single selection only the first element given counts.
            if (n.selection == "single") break;
        }
        for (auto c : n.children)
            if (Node *k = node(c); k && k->parent == n.id)
                k->attrs["AXSelected"] = chosen.count(c) > 0;
    } else if (name == "AXSelected" && v.boolean()) {
        n.attrs["AXSelected"] = *v.boolean();
        Node *p = node(n.parent);
        // Selecting one child of a single-selection container clears its siblings; in other
        // containers they keep their marks.
        if (*v.boolean() && p && p->selection == "single")
            for (auto c : p->children)
                if (Node *k = node(c); k && c != n.id && k->parent == p->id)
                    k->attrs["AXSelected"] = false;
    } else if (name == "AXSelectedTextRange") {
        if (!v.range()) return axerr::IllegalArgument;
        auto val = n.attrs.find("AXValue");
        std::int64_t len =
            val != n.attrs.end() && val->second.string() ? utf16(*val->second.string()).size() : 0;
        // Limits the range to the text: on 5 units the range {3, 10} is stored as {3, 2}.
        auto loc = std::clamp<std::int64_t>(v.range()->location, 0, len);
        n.attrs["AXSelectedTextRange"] =
            Range{loc, std::clamp<std::int64_t>(v.range()->length, 0, len - loc)};
    } else {
        n.attrs[std::string(name)] = v;
    }
    logEntry(entry);
    return axerr::Success;
}

// --- actions ---

int Model::perform(Node &n, std::string_view action, Deferred &d) {
    if (!n.alive || n.stale) return axerr::InvalidUIElement;
    App *a = app(n.pid);
    if (!a || a->terminated) return axerr::InvalidUIElement;
    bool listed = std::find(n.actions.begin(), n.actions.end(), action) != n.actions.end();
    // A window can be raised even when its actions do not list it.
    if (action == "AXRaise" && n.windowId) listed = true;
    if (!listed) return axerr::ActionUnsupported;
    json entry = {{"kind", "action"}, {"pid", n.pid}, {"action", action}};
    if (!n.sceneId.empty()) entry["element"] = n.sceneId;
    // An error set for the action is logged and returned before anything happens.
    if (auto e = n.actionErrors.find(action); e != n.actionErrors.end()) {
        entry["refused"] = e->second;
        logEntry(entry);
        return e->second;
    }
    if (action == "AXRaise" && n.windowId) {
        std::erase(zorder, n.windowId);
        // The place is before the first window of layer 0 or below, so windows on higher layers
        // stay on top.
        auto pos = std::find_if(zorder.begin(), zorder.end(),
                                [&](auto w) { return windows[w].layer <= 0; });
        zorder.insert(pos, n.windowId);
    } else if (action == "AXPress") {
        // A disabled element does not run its effect, but the call still returns success; the
        // refusal shows in the log alone.
        if (!enabled(n) || (n.enabledInFront && a->pid != front)) {
            entry["refused"] = "disabled";
        } else if (n.onPress.is_object() && n.onPress.value("frontOnly", false) &&
                   a->pid != front) {
            entry["refused"] = "background";
            logEntry(entry);
            // Nothing ran, yet without a "backgroundError" the caller is told success.
            return n.onPress.value("backgroundError", axerr::Success);
        } else {
            // Logged before the effect runs, so the press stands ahead of the entries it causes.
            logEntry(entry);
            runPressed(*a, n, d);
            comeForwardLater(*a, a->behaviour.forwardAfterPress);
            return axerr::Success;
        }
    }
    logEntry(entry);
    return axerr::Success;
}

// Runs the effect and then closes the nearest enclosing sheet that asks for it. The id is taken
// first and the node looked up again, since the effect may have changed the tree.
void Model::runPressed(App &a, Node &n, Deferred &d) {
    std::uint64_t id = n.id;
    runEffect(a, n.onPress, d, &n);
    // A sheet that any press inside it dismisses (unless the press reopened it).
    for (Node *x = node(id); x; x = node(x->parent))
        if (x->closesOnPress && roleOf(*x) == "AXSheet") {
            closeNode(x->id);
            break;
        }
}

// Closes a node with all that it owns and takes its window out of the model. The nodes stay in the
// map, so a client that still holds one is told that the element is invalid. An unknown id does
// nothing.
void Model::closeNode(std::uint64_t id) {
    Node *n = node(id);
    if (!n) return;
    if (n->windowId) {
        eraseWindow(n->windowId);
        // Cleared because windows[] would create an empty window for an id that has been erased.
        n->windowId = 0;
    }
    std::vector<std::uint64_t> stack{id};
    while (!stack.empty()) {
        Node *x = node(stack.back());
        stack.pop_back();
        if (!x || !x->alive) continue;
        x->alive = false;
        for (auto c : x->children)
            if (Node *k = node(c); k && k->parent == x->id) stack.push_back(c);
    }
}

// The steps run in a fixed order: send, set, open, close, focus, activate, quit. The texts are
// therefore read before a "set" in the same effect can close the sheet that holds them.
void Model::runEffect(App &a, const json &effect, Deferred &d, Node *source) {
    if (!effect.is_object()) return;
    std::int32_t pid = a.pid;
    // A chat field sends its text, or a send button the texts of its form ("sendFrom", joined
    // by " — "): one line is added to the transcript or sent box, and the fields empty.
    if (auto it = effect.find("sendTo"); it != effect.end()) {
        std::vector<Node *> from;
        if (auto f = effect.find("sendFrom"); f != effect.end()) {
            for (const auto &sid : *f)
                if (auto n = byScene.find(sid.get<std::string>()); n != byScene.end())
                    from.push_back(&nodes[n->second]);
        } else if (source && isText(*source)) {
            from.push_back(source);
        }
        std::string text;
        for (Node *n : from) {
            auto val = n->attrs.find("AXValue");
            // An empty field adds nothing, not even the separator.
            if (val == n->attrs.end() || !val->second.string() || val->second.string()->empty())
                continue;
            text += (text.empty() ? "" : " — ") + *val->second.string();
        }
        auto f = byScene.find(it->get<std::string>());
        // With nothing to send, or no such target, the fields keep their text and no entry is
        // written.
        if (f != byScene.end() && !text.empty()) {
            Node &t = nodes[f->second];
            auto &tv = t.attrs["AXValue"];
            std::string cur = tv.string() ? *tv.string() : "";
            tv = cur.empty() ? text : cur + "\n" + text;
            for (Node *n : from) {
                n->attrs["AXValue"] = std::string();
                n->attrs["AXSelectedTextRange"] = Range{0, 0};
            }
            logEntry({{"kind", "send"},
                      {"pid", pid},
                      {"element", source ? source->sceneId : std::string()}});
        }
    }
    if (auto it = effect.find("set"); it != effect.end())
        for (auto &[sid, keys] : it->items()) {
            auto f = byScene.find(sid);
            if (f == byScene.end()) continue;
            // Each element goes through apply as a small scene of its own, so an effect changes
            // elements in the same way as a scene update.
            json partial = {{"elements", {{sid, keys}}}};
            apply(partial, d);
        }
    if (auto it = effect.find("open"); it != effect.end())
        for (auto &sid : *it) {
            auto f = byScene.find(sid.get<std::string>());
            if (f == byScene.end()) continue;
            Node &n = nodes[f->second];
            n.open = true;
            if (n.windowId) {
                windows[n.windowId].open = true;
                // An opened window goes to the very front, before any other.
                std::erase(zorder, n.windowId);
                zorder.insert(zorder.begin(), n.windowId);
            }
        }
    if (auto it = effect.find("close"); it != effect.end())
        for (auto &sid : *it) {
            auto f = byScene.find(sid.get<std::string>());
            if (f != byScene.end()) closeNode(f->second);
        }
    if (auto it = effect.find("focus"); it != effect.end()) {
        auto f = byScene.find(it->get<std::string>());
        if (f != byScene.end())
            if (App *owner = app(nodes[f->second].pid)) focus(*owner, f->second);
    }
    if (effect.value("activate", false)) activate(pid, false, d);
    // Quitting comes last and looks the app up again, because the earlier steps may have changed
    // it.
    if (effect.value("quit", false))
        if (App *x = app(pid)) terminate(*x, d);
}

// --- apps, Spaces ---

void Model::activate(std::int32_t pid, bool byHelper, Deferred &d) {
    // Brings an app forward: unhide, go to a Space that has one of its windows, raise the windows,
    // then record it as front. An unknown, ended or prohibited app is ignored without a sign.
    App *a = app(pid);
    if (!a || a->terminated || a->policy == ActivationPolicy::Prohibited) return;
    if (byHelper) logEntry({{"kind", "activate"}, {"pid", pid}});
    // setHidden changes its flag before it may call activate for another app, so the two calling
    // each other comes to an end.
    if (a->hidden) setHidden(*a, false, d);
    auto mine = appWindows(pid, false);
    bool here = std::any_of(mine.begin(), mine.end(), [&](auto w) {
        return windows[w].space == currentSpace && !windows[w].minimized;
    });
    // The Space changes only when no window of the app is usable on the current one; then its
    // frontmost ordinary window decides where to go.
    if (!here)
        for (auto w : mine)
            if (!windows[w].minimized && windows[w].layer == 0) {
                switchSpace(windows[w].space, d);
                break;
            }
    // The app's windows come to the front, keeping their own order.
    std::stable_partition(zorder.begin(), zorder.end(), [&](std::uint32_t w) {
        // Windows above layer 0 count as belonging in front too, so they are not pushed below the
        // app. From overlay, A1, B1, A2, B2, activating B gives overlay, B1, B2, A1, A2.
        return windows[w].layer > 0 || windows[w].pid == pid;
    });
    bool changed = front != pid;
    front = pid;
    // Keeps the most recently used app first and each pid once; hiding and quitting take their
    // successor from this order.
    std::erase(activationOrder, pid);
    activationOrder.insert(activationOrder.begin(), pid);
    // Activating the app that is already in front raises its windows again but sends no
    // notification.
    if (changed && notify)
        notify({WorkspaceNotification::Kind::DidActivateApplication, running(*a)}, d);
}

void Model::setHidden(App &a, bool hidden, Deferred &d) {
    // Setting the state it already has does nothing, so observers hear only of real changes.
    if (a.hidden == hidden) return;
    a.hidden = hidden;
    if (hidden && front == a.pid) {
        // Cleared first, so that no app is in front when no successor is found.
        front = 0;
        for (auto p : activationOrder)
            if (App *o = app(p); o && p != a.pid && !o->hidden && !o->terminated &&
                                 o->policy == ActivationPolicy::Regular) {
                // The loop must end here: activate rewrites activationOrder, the list being
                // walked.
                activate(p, false, d);
                break;
            }
    }
    if (notify)
        notify({hidden ? WorkspaceNotification::Kind::DidHideApplication
                       : WorkspaceNotification::Kind::DidUnhideApplication,
                running(a)},
               d);
}

void Model::terminate(App &a, Deferred &d) {
    // A second call is ignored, so the notification goes out once. The entry stays in apps, marked
    // as ended.
    if (a.terminated) return;
    a.terminated = true;
    a.saveSheet = 0;
    // Its child processes (renderers, helpers) end with it.
    std::set<std::int32_t> gone{a.pid};
    // Passes repeat until one finds nothing, because a child may be listed before its parent. With
    // 303 (parent 202) before 202 (parent 101), ending 101 removes 202 in the first pass and 303
    // in the second.
    for (bool more = true; more;) {
        more = false;
        std::erase_if(processes, [&](const Proc &p) {
            if (!gone.count(p.parentPid)) return false;
            gone.insert(p.pid);
            more = true;
            return true;
        });
    }
    // Walks a copy of the list, since closeNode takes each window out of the z-order.
    for (auto w : appWindows(a.pid, false))
        closeNode(windows[w].root);
    closeNode(a.menuBar);
    std::erase(activationOrder, a.pid);
    if (front == a.pid) {
        front = 0;
        for (auto p : activationOrder)
            if (App *o = app(p);
                o && !o->terminated && !o->hidden && o->policy == ActivationPolicy::Regular) {
                activate(p, false, d);
                break;
            }
    }
    // Sent last, after a successor has come forward, so observers hear of that activation first.
    if (notify) notify({WorkspaceNotification::Kind::DidTerminateApplication, running(a)}, d);
}

void Model::switchSpace(int to, Deferred &d) {
    if (to == currentSpace) return;
    currentSpace = to;
    if (notify) notify({WorkspaceNotification::Kind::ActiveSpaceDidChange, std::nullopt}, d);
}

// Replaces all items with this one text. The raised count is how a reader notices the change, even
// when the text is the same.
void Model::setClipboardText(const std::string &text) {
    pasteboard = {PasteboardItem{{{kPlainTextType, text}}}};
    ++changeCount;
}

// --- input reaching apps ---

// The menu item whose key equivalent the event is: its modifiers ("AXMenuItemCmdModifiers":
// 1 shift, 2 option, 4 control, 8 no command) must match, and its virtual key when it has one,
// else its character.
Node *Model::menuItemFor(App &a, const Event &e) {
    if (!a.menuBar) return nullptr;
    // The last bit is inverted: holding Command gives 0, its absence 8. So ⌘S gives 0, ⇧⌘S gives
    // 1, and an item without modifiers needs Command alone.
    int mods = (e.flags & evflag::Shift ? 1 : 0) | (e.flags & evflag::Option ? 2 : 0) |
               (e.flags & evflag::Control ? 4 : 0) | (e.flags & evflag::Command ? 0 : 8);
    auto code = e.field(evfield::KeyboardEventKeycode);
    // The character ignoring shift, as menus list it (upper case).
    auto plain = keys.translate(static_cast<std::uint16_t>(code), 0);
    // Without a translation for the key, the event's own text stands in.
    std::string ch = plain ? utf8(*plain) : (e.unicode.empty() ? "" : utf8(e.unicode));
    auto up = icu::UnicodeString::fromUTF8(ch);
    up.toUpper();
    ch.clear();
    up.toUTF8String(ch);
    std::vector<std::uint64_t> stack{a.menuBar};
    std::set<std::uint64_t> seen;
    while (!stack.empty()) {
        Node *n = node(stack.back());
        stack.pop_back();
        if (!n || !n->alive || !seen.insert(n->id).second) continue;
        auto vk = n->attrs.find("AXMenuItemCmdVirtualKey");
        auto cc = n->attrs.find("AXMenuItemCmdChar");
        // A virtual key decides alone when an item has one; its character is then not compared.
        bool hasKey = vk != n->attrs.end() && vk->second.number();
        bool hasChar = cc != n->attrs.end() && cc->second.string() && !cc->second.string()->empty();
        if (hasKey || hasChar) {
            auto m = n->attrs.find("AXMenuItemCmdModifiers");
            int itemMods = m != n->attrs.end() && m->second.number()
                               ? static_cast<int>(*m->second.number())
                               : 0;
            bool keyMatches = hasKey ? static_cast<std::int64_t>(*vk->second.number()) == code
                                     : !ch.empty() && *cc->second.string() == ch;
            if (keyMatches && itemMods == mods) return n;
        }
        // The walk covers the whole menu bar whether or not a menu is open; the seen set ends it
        // if children form a ring.
        for (auto c : n->children)
            stack.push_back(c);
    }
    return nullptr;
}

void Model::typeInto(App &a, const Event &e, Deferred &d) {
    if (e.type != EventType::KeyDown) return;
    // While the app shows no tree there is no field to type into, so keys without Command have no
    // effect.
    Node *f = treeVisible(a) ? node(a.focused) : nullptr;
    bool field = f && f->alive && isText(*f);
    auto code = e.field(evfield::KeyboardEventKeycode);
    if (e.flags & evflag::Command) {
        if (code == 9) { // ⌘V: the pasteboard's text into the focused field of the front app
            // The paste needs the app to be in front as well as a focused text field.
            if (a.pid != front || !field) return;
            if (a.behaviour.pasteDelay <= 0) {
                paste(a);
                return;
            }
            // A slow app reads the clipboard only when it gets round to the paste.
            later(a.behaviour.pasteDelay, [this, pid = a.pid](Deferred &) {
                // paste looks up focus and clipboard anew, so a clipboard replaced during the
                // delay is what gets pasted.
                if (App *x = app(pid); x && !x->terminated) paste(*x);
            });
            return;
        }
        // In a password field these keys are not handled here and go on to the menu search below.
        if ((code == 8 || code == 7) && field && !isSecure(*f)) { // ⌘C, ⌘X
            auto sel = read(*f, "AXSelectedText");
            if (sel.string() && !sel.string()->empty()) {
                setClipboardText(*sel.string());
                if (code == 7) insertText(*f, u"");
            }
            return;
        }
        if (code == 0 && field) { // ⌘A
            auto n = read(*f, "AXNumberOfCharacters");
            f->attrs["AXSelectedTextRange"] =
                Range{0, static_cast<std::int64_t>(n.number() ? *n.number() : 0)};
            return;
        }
        // Any other key with Command is tried as a menu shortcut, and perform applies the same
        // refusals as for a click.
        if (Node *item = menuItemFor(a, e)) perform(*item, "AXPress", d);
        return;
    }
    if (!field) return;
    // An effect set for Return takes the place of the line break, so a chat field sends instead of
    // growing.
    if ((code == 36 || code == 76) && f->onReturn.is_object()) {
        runEffect(a, f->onReturn, d, f);
        return;
    }
    auto r = f->attrs["AXSelectedTextRange"].range();
    Range sel = r ? *r : Range{};
    // The delete and arrow keys are kept out because their events may carry text of their own,
    // which must not be inserted; they are handled further down.
    if (!e.unicode.empty() && code != 51 && code != 117 && !(code >= 123 && code <= 126)) {
        std::u16string text = e.unicode;
        // Return becomes a line break only in a text area. A single-line field drops it, and drops
        // a tab as well.
        if (text == u"\r" || text == u"\x03") text = roleOf(*f) == "AXTextArea" ? u"\n" : u"";
        if (text == u"\t" && roleOf(*f) != "AXTextArea") text.clear();
        if (!text.empty()) insertText(*f, text);
        return;
    }
    auto val = read(*f, "AXValue");
    std::u16string cur = val.string() ? utf16(*val.string()) : u"";
    if (code == 51 || code == 117) { // delete backwards / forwards
        // Without a selection, one unit beside the caret is selected and then removed: in "abcd"
        // with the caret at 2, deleting backwards selects {1, 1} and leaves "acd". At the edge of
        // the text the range stays empty and nothing changes.
        if (sel.length == 0) {
            if (code == 51 && sel.location > 0)
                sel = {sel.location - 1, 1};
            else if (code == 117 && sel.location < static_cast<std::int64_t>(cur.size()))
                sel.length = 1;
        }
        f->attrs["AXSelectedTextRange"] = sel;
        insertText(*f, u"");
    } else if (code == 123) {
        // With a selection the caret goes to its start, otherwise one unit to the left, but not
        // below 0. The next branch mirrors this with the selection's end and the text's length.
        f->attrs["AXSelectedTextRange"] =
            Range{std::max<std::int64_t>(0, sel.location - (sel.length ? 0 : 1)), 0};
    } else if (code == 124) {
        f->attrs["AXSelectedTextRange"] = Range{
            std::min<std::int64_t>(cur.size(), sel.location + (sel.length ? sel.length : 1)), 0};
    } else if (code == 36 && roleOf(*f) == "AXTextArea") {
        insertText(*f, u"\n");
    }
}

// Inserts the first item that has plain text and ignores the rest. The field is checked here again
// because a delayed paste arrives without any check of its own.
void Model::paste(App &a) {
    Node *f = treeVisible(a) ? node(a.focused) : nullptr;
    if (!f || !f->alive || !isText(*f)) return;
    for (auto &item : pasteboard)
        if (auto *t = item.data(kPlainTextType)) {
            insertText(*f, utf16(*t));
            return;
        }
}

// Remembers the time for each app and, separately, the latest choice of all.
void Model::userChose(std::int32_t pid, double at) {
    userInput[pid].chose = at;
    lastChoice = {pid, at};
}

// A toPid of 0 means input to the whole desktop; any other value is an event posted to one
// process, which moves no pointer and brings no app forward here. Only desktop input with source
// state 1 counts as the user's own.
void Model::input(const Event &e, std::int32_t toPid, Deferred &d) {
    bool hid = toPid == 0;
    const bool user = hid && e.field(evfield::EventSourceStateID) == 1;
    // The Dock brings the app forward when the button comes up.
    if (hid && e.type == EventType::LeftMouseUp && dockClickFor) {
        auto wid = windowAt(e.location, 0);
        if (wid && windows[*wid].pid == dockPid) {
            // exchange clears the waiting pid before the activation, so one click brings the app
            // forward once. If the button comes up away from the Dock, the pid stays waiting.
            const std::int32_t pid = std::exchange(dockClickFor, 0);
            activate(pid, false, d);
            if (user) userChose(pid, e.timestamp);
        }
    }
    if (hid && e.type == EventType::KeyDown && switcherFor &&
        e.field(evfield::KeyboardEventKeycode) == 48 && (e.flags & evflag::Command)) {
        const std::int32_t pid = std::exchange(switcherFor, 0);
        activate(pid, false, d);
        if (user) userChose(pid, e.timestamp);
    }
    switch (e.type) {
    case EventType::MouseMoved:
        if (hid) pointer = e.location;
        break;
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::OtherMouseDragged:
        if (hid) pointer = e.location;
        // From here on the release is a drop and not a press.
        dragged = true;
        break;
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown:
    case EventType::OtherMouseDown: {
        if (hid) pointer = e.location;
        std::int32_t only = toPid;
        auto wid = windowAt(e.location, only);
        if (!wid) {
            pressedElement = 0;
            // The menu bar shows the front app's menus: a press there chooses that app.
            const ScreenDef &main = screens.front();
            // The menu bar is the strip between the top of the screen and the top of its visible
            // area; in the built-in scene that is y from 0 up to, but not including, 33.
            if (user && front && e.location.y >= main.frame.y && e.location.y < main.visible.y &&
                e.location.x >= main.frame.x && e.location.x < main.frame.x + main.frame.width)
                userChose(front, e.timestamp);
            break;
        }
        Window &w = windows[*wid];
        App *a = app(w.pid);
        if (!a) break;
        // The Dock and windows from layer 100 up do not count as a choice of their app.
        if (user && w.pid != dockPid && w.layer < 100) userChose(a->pid, e.timestamp);
        if (hid && w.layer == 0 && a->pid != front) activate(a->pid, false, d);
        // Searched after the activation and only among this app's windows, so the hit is judged by
        // the new order and Space.
        std::uint64_t hit = hitTest(e.location, w.pid);
        Node *n = node(hit);
        pressedElement = hit;
        pressedAt = e.location;
        dragged = false;
        if (n && e.type == EventType::RightMouseDown && n->onRightClick.is_object()) {
            runEffect(*a, n->onRightClick, d, n);
            break;
        }
        if (n && e.type == EventType::LeftMouseDown &&
            e.field(evfield::MouseEventClickState) == 2 && n->onDoubleClick.is_object()) {
            runEffect(*a, n->onDoubleClick, d, n);
            // The double click acts on the second press; clearing the element keeps the release
            // that follows from pressing it as well.
            pressedElement = 0;
            break;
        }
        if (n && isText(*n) && enabled(*n)) {
            if (hid && e.field(evfield::EventSourceStateID) == 1)
                userInput[a->pid].fieldPress = e.timestamp;
            focus(*a, hit);
            // The caret goes to the end of the text wherever in the field the click lands.
            auto len = static_cast<std::int64_t>(read(*n, "AXNumberOfCharacters").number()
                                                     ? *read(*n, "AXNumberOfCharacters").number()
                                                     : 0);
            n->attrs["AXSelectedTextRange"] = Range{len, 0};
        }
        break;
    }
    case EventType::LeftMouseUp: {
        if (hid) pointer = e.location;
        std::uint64_t hit = hitTest(e.location, toPid);
        Node *n = node(hit);
        if (dragged) {
            // A drag ends where it is dropped: the desktop notes what went where, and how.
            auto ref = [&](std::uint64_t id) -> json {
                // Names an element by its scene id, or by its number when it has none; null stands
                // for no element.
                Node *x = node(id);
                if (!x) return nullptr;
                return x->sceneId.empty() ? json(id) : json(x->sceneId);
            };
            logEntry({{"kind", "drag"},
                      {"source", ref(pressedElement)},
                      {"target", ref(hit)},
                      {"from", {pressedAt.x, pressedAt.y}},
                      {"to", {e.location.x, e.location.y}},
                      {"flags", e.flags}});
            dragged = false;
            pressedElement = 0;
            break;
        }
        // A press counts only when the button comes up over the element where it went down. Text
        // fields are left out, having taken the focus on the way down.
        if (n && hit == pressedElement && !isText(*n) &&
            std::find(n->actions.begin(), n->actions.end(), "AXPress") != n->actions.end())
            perform(*n, "AXPress", d);
        pressedElement = 0;
        break;
    }
    case EventType::RightMouseUp:
    case EventType::OtherMouseUp:
        // The press ends; only the left button presses and drops.
        if (hid) pointer = e.location;
        pressedElement = 0;
        dragged = false;
        break;
    case EventType::KeyDown: {
        // Desktop keys follow the key focus; a posted key goes to the named process even in the
        // background.
        App *a = hid ? keyApp() : app(toPid);
        if (!a || a->terminated) break;
        if (e.unicode.empty()) {
            // Like the real system: a key event made without text types what its key code
            // and flags type on the current layout.
            Event typed = e;
            auto code = static_cast<std::uint16_t>(e.field(evfield::KeyboardEventKeycode));
            if (auto t = keys.translate(code, e.flags)) typed.unicode = *t;
            typeInto(*a, typed, d);
        } else {
            typeInto(*a, e, d);
        }
        break;
    }
    case EventType::ScrollWheel: {
        // A desktop scroll takes effect at the model's pointer, a posted one at the event's own
        // location.
        std::uint64_t hit = hitTest(hid ? pointer : e.location, toPid);
        for (Node *n = node(hit); n; n = node(n->parent)) {
            if (roleOf(*n) != "AXScrollArea") continue;
            // The first vertical bar follows wheel 1, the first horizontal one wheel 2.
            bool vertical = false, horizontal = false;
            for (auto c : n->children) {
                Node *bar = node(c);
                if (!bar || roleOf(*bar) != "AXScrollBar") continue;
                auto o = bar->attrs.find("AXOrientation");
                bool across = o != bar->attrs.end() && o->second.string() &&
                              *o->second.string() == "AXHorizontalOrientation";
                // Only the first bar in each direction moves; further ones are passed over.
                if (across ? horizontal : vertical) continue;
                (across ? horizontal : vertical) = true;
                auto &v = bar->attrs["AXValue"];
                double cur = v.number() ? *v.number() : 0;
                auto delta = e.field(across ? evfield::ScrollWheelEventDeltaAxis2
                                            : evfield::ScrollWheelEventDeltaAxis1);
                if (across && delta == 0) continue;
                // Each wheel step moves the bar by 0.05, and a positive delta goes towards the
                // start: from 0.2 a delta of -3 gives 0.35. The value stays between 0 and 1.
                v = std::clamp(cur - 0.05 * static_cast<double>(delta), 0.0, 1.0);
            }
            // The nearest scroll area takes the event, even when its bar is already at the end; an
            // outer one does not move.
            break;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace tarn::platform::sim
