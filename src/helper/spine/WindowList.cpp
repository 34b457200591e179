/*
 * Answers questions about windows: an app's windows and menus, what covers a target, what lies
 * above a window and who owns a point. A WindowListing is one indexed, read-only copy of the
 * window server's list; handed to several queries, it gives them the same picture without asking
 * the server again. Without one, a query such as windows() asks afresh. Results keep the listing's
 * front-to-back order, which target() relies on when it falls back to the first window. The Dock
 * helpers and owner() add screen and accessibility data and leave the decision to core.
 */
#include "helper/spine/WindowList.h"

#include "helper/spine/Context.h"

#include "core/TimedValue.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace tarn::helper {

namespace w = platform::winlist;
using platform::WindowInfo;

namespace {
// A missing window server and a failed copy both give an empty list, so callers cannot tell
// failure from a screen without windows.
std::vector<WindowInfo> list(const platform::Platform &desk, std::uint32_t options,
                             std::uint32_t relativeTo) {
    auto *ws = desk.windows;
    if (!ws) return {};
    auto entries = ws->copyWindowInfo(options, relativeTo);
    return entries ? std::move(*entries) : std::vector<WindowInfo>{};
}

// The entries of a listing with these options: from the step's listing when it has one, else
// from the window server.
template <class Use>
void eachListed(const platform::Platform &desk, std::uint32_t options, std::uint32_t relativeTo,
                const WindowListing *listing, Use &&use) {
    if (listing) {
        listing->each(options, relativeTo, use);
        return;
    }
    // The list is a temporary that dies after the loop: `use` must copy what it needs. stack(),
    // which keeps pointers, goes through a WindowListing instead.
    for (const auto &e : list(desk, options, relativeTo))
        use(e);
}

// Gives 0 when there is no process service; coversTarget() therefore also checks that an entry has
// an owner before taking it for ours.
std::int32_t ownPid(const platform::Platform &desk) {
    auto *p = desk.processes;
    return p ? p->ownPid() : 0;
}

const std::vector<WindowInfo> &noEntries() {
    static const std::vector<WindowInfo> none;
    return none;
}
} // namespace

WindowListing WindowListing::take(platform::WindowServer *server) {
    return take(server, w::All, 0);
}

namespace {
// The storage of listings their last reader let go, for the next listing to write over: a
// thousand entries and their texts are then neither allocated nor faulted in again per step.
// Any thread lets a listing go; the spares are few, so the memory kept stays small.
template <class Data> struct ListingSpares {
    // Upper limit of idle buffers per data type; one given back beyond it is freed.
    static constexpr std::size_t most = 2;
    std::mutex mu;
    std::vector<std::unique_ptr<Data>> spare;

    static ListingSpares &of() {
        static auto *spares = new ListingSpares; // never destroyed: listings may outlive statics
        return *spares;
    }
    // A spare still holds its previous listing, so take() must overwrite the entries and rebuild
    // the index before anyone reads it.
    std::unique_ptr<Data> get() {
        std::lock_guard lock(mu);
        if (spare.empty()) return std::make_unique<Data>();
        auto out = std::move(spare.back());
        spare.pop_back();
        return out;
    }
    void giveBack(Data *data) {
        // Declared before the lock, so it is destroyed after it: when the spares are full, the
        // large buffer is freed with the mutex already released.
        std::unique_ptr<Data> owned(data);
        std::lock_guard lock(mu);
        if (spare.size() < most) spare.push_back(std::move(owned));
    }
};
} // namespace

WindowListing WindowListing::take(platform::WindowServer *server, std::uint32_t options,
                                  std::uint32_t relativeTo) {
    if (!server) return {};
    auto &spares = ListingSpares<Data>::of();
    auto data = spares.get();
    // On failure the buffer returns to the spares and the caller gets a listing without data,
    // which the queries treat as having no windows.
    if (!server->copyWindowInfoInto(options, relativeTo, data->entries)) {
        spares.giveBack(data.release());
        return {};
    }
    // The index is built before the data is shared as const; from then on copies of the listing
    // read it without a lock.
    index(*data);
    WindowListing out;
    // Copies of a listing share this pointer, and the last one to go runs the deleter, which
    // recycles the buffer instead of freeing it. The const_cast is allowed because the object was
    // created non-const.
    out.data_ = std::shared_ptr<const Data>(data.release(), [&spares](const Data *done) {
        spares.giveBack(const_cast<Data *>(done));
    });
    return out;
}

namespace {
// The first slot to try for a key in an open-addressed table of `size` (a power of two).
std::size_t listingSlot(std::uint32_t key, std::size_t size) {
    // The product wraps at 32 bits and the mask keeps the slot in range, which works for powers of
    // two only. With 16 slots, key 1 starts at slot 3 and key 2 at slot 6.
    return (key * 0x9E3779B1u) >> 7 & (size - 1);
}

// The first entry whose key is `key` in a table of places + 1, or `none`.
template <class KeyOf>
std::size_t listedAt(const std::vector<std::uint32_t> &table, std::uint32_t key, KeyOf keyOf,
                   std::size_t none) {
    if (table.empty()) return none;
    // Probes slot by slot, wrapping at the end. It stops at the key or at a free slot (0), so the
    // table must never be full; index() keeps at least half of it free.
    for (std::size_t s = listingSlot(key, table.size());; s = (s + 1) & (table.size() - 1)) {
        const std::uint32_t at = table[s];
        if (at == 0) return none;
        if (keyOf(at - 1) == key) return at - 1;
    }
}
} // namespace

// Rebuilds keys, tables and chains completely, since the buffer may come from an older listing.
// clear() and assign() drop the old values but keep the storage they can reuse.
void WindowListing::index(Data &data) {
    data.keys.clear();
    data.keys.reserve(data.entries.size());
    // Keys gather the few fields the scans test, so that filtering need not touch the large
    // entries. Missing numbers and owners become 0 and are told apart from real ones by the flags;
    // an entry without a layer does not count as a desktop element.
    for (const auto &e : data.entries)
        data.keys.push_back(Key{e.number.value_or(0), e.ownerPid.value_or(0),
                                e.number.has_value(), e.ownerPid.has_value(),
                                e.onScreen.value_or(false), e.layer && *e.layer < -1000});
    const std::size_t count = data.keys.size();
    // The smallest power of two, from 16 up, that is at least twice the count: 20 entries go 16,
    // 32, 64. An empty listing still gets 16 free slots, so lookups end at once.
    std::size_t size = 16;
    while (size < 2 * count)
        size *= 2;
    data.byNumber.assign(size, 0);
    data.byPid.assign(size, 0);
    // The entry count marks the end of a chain, matching the bound at which eachOf() stops.
    data.nextOfPid.assign(count, static_cast<std::uint32_t>(count));
    const auto &keys = data.keys;
    // Backwards, so that each table ends with a key's first entry and each chain runs forwards.
    for (std::size_t i = count; i-- > 0;) {
        const Key &k = keys[i];
        // Stored as index + 1, because 0 means a free slot.
        const auto place = static_cast<std::uint32_t>(i + 1);
        if (k.hasNumber) {
            std::size_t s = listingSlot(k.number, size);
            while (data.byNumber[s] != 0 && keys[data.byNumber[s] - 1].number != k.number)
                s = (s + 1) & (size - 1);
            // A number already present is overwritten, so with duplicates the entry nearest the
            // front wins.
            data.byNumber[s] = place;
        }
        if (k.hasPid) {
            const auto pid = static_cast<std::uint32_t>(k.pid);
            std::size_t s = listingSlot(pid, size);
            while (data.byPid[s] != 0 &&
                   static_cast<std::uint32_t>(keys[data.byPid[s] - 1].pid) != pid)
                s = (s + 1) & (size - 1);
            // The slot still holds the next later entry of this pid; link to it before
            // overwriting. For owners 7, 9, 7 the chain of 7 ends up as 0, 2, 3, where 3 is the
            // count and so the end.
            if (data.byPid[s] != 0) data.nextOfPid[i] = data.byPid[s] - 1;
            data.byPid[s] = place;
        }
    }
}

// The reference into the data stays valid only while some copy of this listing is alive.
const std::vector<WindowInfo> &WindowListing::entries() const {
    return data_ ? data_->entries : noEntries();
}

// An unknown window gives the entry count, but a listing without data gives 0, so callers have to
// check data_ before using the result as an index.
std::size_t WindowListing::position(std::uint32_t window) const {
    if (!data_) return 0;
    const auto &keys = data_->keys;
    return listedAt(
        data_->byNumber, window, [&](std::size_t i) { return keys[i].number; }, keys.size());
}

// Reads data_ unchecked; eachOf() returns early when there is none. The pid is compared as
// unsigned, the same way index() stored it.
std::size_t WindowListing::firstOf(std::int32_t pid) const {
    const auto &keys = data_->keys;
    return listedAt(
        data_->byPid, static_cast<std::uint32_t>(pid),
        [&](std::size_t i) { return static_cast<std::uint32_t>(keys[i].pid); }, keys.size());
}

const WindowInfo *WindowListing::find(std::uint32_t window) const {
    const std::size_t i = position(window);
    return data_ && i < data_->entries.size() ? &data_->entries[i] : nullptr;
}

// What the window server answers for these options, read from its whole list: on-screen
// entries only, except the window a listing including it is relative to.
void WindowListing::each(std::uint32_t options, std::uint32_t relativeTo,
                         const std::function<void(const WindowInfo &)> &use) const {
    if (!data_) return;
    const auto &all = data_->entries;
    const auto &keys = data_->keys;
    // True when either bit is set; the relative window then splits the list into what is above
    // (smaller index) and below (larger index).
    const bool aboveOrBelow = options & (w::OnScreenAboveWindow | w::OnScreenBelowWindow);
    const bool excludeDesktop = options & w::ExcludeDesktopElements;
    // One past the end means no relative window, so isRel below stays false.
    std::size_t rel = all.size();
    if (options & (w::OnScreenAboveWindow | w::OnScreenBelowWindow | w::IncludingWindow)) {
        rel = position(relativeTo);
        // A relative window that is not in the listing gives nothing at all, not the whole list.
        if (rel == all.size()) return;
        // IncludingWindow without a direction yields this one entry, even when it is off screen;
        // info() depends on that.
        if (!aboveOrBelow) { // the window alone
            if (!(excludeDesktop && keys[rel].desktopElement)) use(all[rel]);
            return;
        }
    }
    const bool onScreenOnly = options & w::OnScreenOnly;
    // When nothing below is wanted, the scan stops after the relative window: at index 3 of 10
    // entries it visits 0 to 3.
    const std::size_t end =
        aboveOrBelow && !(options & w::OnScreenBelowWindow) ? rel + 1 : all.size();
    for (std::size_t i = 0; i < end; ++i) {
        const Key &k = keys[i];
        const bool isRel = i == rel;
        if (aboveOrBelow) {
            const bool keep = ((options & w::OnScreenAboveWindow) && i < rel) ||
                              ((options & w::OnScreenBelowWindow) && i > rel) ||
                              ((options & w::IncludingWindow) && isRel);
            // Being on screen is required of the neighbours, not of the relative window. With
            // above and including set and the window at index 2, an off-screen entry 1 is skipped
            // while an off-screen entry 2 is kept.
            if (!keep || (!k.onScreen && !isRel)) continue;
        } else if (onScreenOnly && !k.onScreen) {
            continue;
        }
        // This also drops the relative window when it is itself a desktop element.
        if (excludeDesktop && k.desktopElement) continue;
        use(all[i]);
    }
}

void WindowListing::eachOf(std::int32_t pid, bool onScreenOnly,
                           const std::function<void(const WindowInfo &)> &use) const {
    if (!data_) return;
    const auto &keys = data_->keys;
    // Walks just this pid's chain, in listing order, instead of the whole list. An unknown pid
    // starts at the entry count and ends at once.
    for (std::size_t i = firstOf(pid); i < keys.size(); i = data_->nextOfPid[i])
        if (!onScreenOnly || keys[i].onScreen) use(data_->entries[i]);
}

std::vector<TargetWindow> WindowList::windows(const Desk &desk, std::int32_t pid, bool onScreenOnly,
                                              const WindowListing *listing) {
    std::vector<TargetWindow> out;
    auto add = [&](const WindowInfo &e) {
        // A missing layer differs from 0 as well, so such entries are left out rather than taken
        // for ordinary windows.
        if (e.ownerPid != pid || e.layer != 0 || !e.number || !e.bounds) return;
        // Both sides must exceed 20: 21 by 21 passes, 20 by 500 does not. The negated form also
        // rejects NaN sizes.
        if (!(e.bounds->width > 20 && e.bounds->height > 20)) return;
        out.push_back(TargetWindow{*e.number, pid, *e.bounds});
    };
    // At layer 0 none is a desktop element: the app's own entries are all it takes.
    if (listing)
        listing->eachOf(pid, onScreenOnly, add);
    else
        eachListed(desk, onScreenOnly ? (w::OnScreenOnly | w::ExcludeDesktopElements) : w::All,
                   0, nullptr, add);
    return out;
}

std::vector<platform::Rect> WindowList::openMenus(const Desk &desk, std::int32_t pid,
                                                  const WindowListing *listing) {
    std::vector<platform::Rect> out;
    auto *ws = desk.windows;
    // The server is needed even with a listing, because it supplies the menu level to compare
    // with.
    if (!ws) return out;
    const std::int64_t menuLevel = ws->windowLevel(platform::WindowLevelKey::PopUpMenu);
    auto add = [&](const WindowInfo &e) {
        if (e.ownerPid == pid && e.layer == menuLevel && e.bounds) out.push_back(*e.bounds);
    };
    if (listing)
        listing->eachOf(pid, true, add);
    else
        eachListed(desk, w::OnScreenOnly, 0, nullptr, add);
    return out;
}

namespace {
// Whether a window above a target hides part of it from the user: another app's (not ours), at
// an ordinary level, not see-through, with a frame.
bool coversTarget(const WindowInfo &e, std::int32_t pid, std::int32_t me) {
    std::int32_t owner = e.ownerPid.value_or(0);
    // The owner test keeps an entry without a pid from passing as ours when our own pid is unknown
    // and both read as 0.
    if (owner == pid || (owner == me && e.ownerPid)) return false;
    std::int64_t layer = e.layer.value_or(0);
    // Layers 0 to 19 can cover; a missing layer counts as 0.
    if (layer < 0 || layer >= 20) return false;
    // A missing alpha counts as opaque. Any value above 0 covers, however faint.
    if (e.alpha && !(*e.alpha > 0)) return false;
    return e.bounds.has_value();
}
} // namespace

std::vector<platform::Rect> WindowList::covering(const Desk &desk, std::uint32_t window,
                                                 std::int32_t pid) {
    std::vector<platform::Rect> out;
    const std::int32_t me = ownPid(desk);
    // Overlap is not tested here: the result holds the full frames of qualifying windows above,
    // including those that lie beside the target.
    for (const auto &e : list(desk, w::OnScreenAboveWindow, window))
        if (coversTarget(e, pid, me)) out.push_back(*e.bounds);
    return out;
}

// Works on entries already collected, such as Stack::above, without asking the window server. The
// pointers must still be valid, so the listing behind them has to be kept alive.
std::vector<platform::Rect> WindowList::covering(const Desk &desk,
                                                 const std::vector<const WindowInfo *> &above,
                                                 std::int32_t pid) {
    std::vector<platform::Rect> out;
    const std::int32_t me = ownPid(desk);
    for (const WindowInfo *e : above)
        if (coversTarget(*e, pid, me)) out.push_back(*e->bounds);
    return out;
}

std::vector<std::uint32_t> WindowList::above(const Desk &desk, std::uint32_t window) {
    std::vector<std::uint32_t> out;
    // Entries without a number are skipped, so the result can be shorter than the stack above the
    // window.
    for (const auto &e : list(desk, w::OnScreenAboveWindow, window))
        if (e.number) out.push_back(*e.number);
    return out;
}

std::optional<std::pair<platform::Rect, bool>>
WindowList::info(const Desk &desk, std::uint32_t window, const WindowListing *listing) {
    std::optional<std::pair<platform::Rect, bool>> out;
    if (listing) {
        const WindowInfo *e = listing->find(window);
        // A window without a frame gives none, while a missing on-screen flag reads as off screen.
        if (e && e->bounds) out = std::make_pair(*e->bounds, e->onScreen.value_or(false));
        return out;
    }
    // Only the first entry counts: if it has no frame, the result stays empty even if another
    // follows.
    bool first = true;
    eachListed(desk, w::IncludingWindow, window, nullptr, [&](const WindowInfo &e) {
        if (first && e.bounds) out = std::make_pair(*e.bounds, e.onScreen.value_or(false));
        first = false;
    });
    return out;
}

std::optional<WindowList::Stack> WindowList::stack(const Desk &desk, std::uint32_t window,
                                                   const WindowListing *listing) {
    Stack out;
    if (listing) {
        // Copying shares the data rather than the entries. The Stack thus keeps alive what its
        // `above` pointers refer to, also after the caller drops its own listing.
        out.listing = *listing;
    } else {
        out.listing =
            WindowListing::take(desk.windows, w::OnScreenAboveWindow | w::IncludingWindow, window);
    }
    // The window itself comes last, below the ones above it.
    const WindowInfo *self = nullptr;
    // each() passes references into the listing's own entries, so their addresses may be kept.
    // Running the same options over a fresh, already narrowed listing finds the window by number
    // again and keeps its order.
    out.listing.each(w::OnScreenAboveWindow | w::IncludingWindow, window,
                     [&](const WindowInfo &e) {
                         if (!self && e.number == window)
                             self = &e;
                         else
                             out.above.push_back(&e);
                     });
    // Without the window or its frame there is nothing to compare the windows above with, so no
    // partial stack is returned.
    if (!self || !self->bounds) return std::nullopt;
    out.frame = *self->bounds;
    out.onScreen = self->onScreen.value_or(false);
    return out;
}

std::optional<TargetWindow> WindowList::target(const Desk &desk, std::int32_t pid,
                                               const std::optional<Element> &axWindow,
                                               const WindowListing *listing) {
    // Tries three ways in turn: the listed window whose frame matches axWindow, the app's
    // frontmost listed window, then a lookup by window number.
    auto listed = windows(desk, pid, true, listing);
    if (axWindow) {
        if (auto f = AXWith{desk.ax}.frame(*axWindow)) {
            for (const auto &t : listed) {
                // The two sources may differ slightly, so each value may be off by less than 3: x
                // 100 matches 102.5 but not 103. The first match from the front wins.
                if (std::fabs(t.frame.x - f->x) < 3 && std::fabs(t.frame.y - f->y) < 3 &&
                    std::fabs(t.frame.width - f->width) < 3 &&
                    std::fabs(t.frame.height - f->height) < 3)
                    return t;
            }
        }
    }
    // Also reached when axWindow was given but its frame was unreadable or matched nothing.
    if (!listed.empty()) return listed.front();
    if (!axWindow) return std::nullopt;
    // The app's only window may lie on another Space: find it by its window number.
    auto *ws = desk.windows;
    if (!ws || !ws->hasWindowNumberLookup()) return std::nullopt;
    auto found = ws->windowNumber(*axWindow);
    // Number 0 is treated like a failed lookup.
    if (!found || *found == 0) return std::nullopt;
    const std::uint32_t number = *found;
    // info() accepts off-screen windows, unlike the search above. With a listing passed in, the
    // window must be in that listing.
    auto i = info(desk, number, listing);
    if (!i) return std::nullopt;
    return TargetWindow{number, pid, i->first};
}

std::vector<core::ScreenWindow> WindowList::screenWindows(const Desk &desk,
                                                          const WindowListing *listing) {
    std::vector<core::ScreenWindow> out;
    // Entries lacking an owner or a frame are dropped; a missing layer becomes 0 and a missing
    // alpha 1.0, the same defaults coversTarget() uses.
    eachListed(desk, w::OnScreenOnly, 0, listing, [&](const WindowInfo &e) {
        if (!e.ownerPid || !e.bounds) return;
        out.push_back(core::ScreenWindow{*e.ownerPid, static_cast<int>(e.layer.value_or(0)),
                                         e.alpha.value_or(1.0), toCore(*e.bounds), e.name,
                                         e.ownerName});
    });
    return out;
}

// Without a workspace service the set is empty, and dockBarFrames() then finds no bars.
std::set<std::int32_t> dockPids(const platform::Platform &desk) {
    std::set<std::int32_t> out;
    if (auto *ws = desk.workspace)
        for (const auto &app : ws->runningApplications())
            if (app.bundleId == "com.apple.dock") out.insert(app.pid);
    return out;
}

core::ScreenLayout currentLayout(const platform::Platform &desk) {
    std::vector<core::Rect> frames;
    if (auto *s = desk.screens)
        for (const auto &screen : s->screens())
            frames.push_back(toCore(screen.frame));
    return core::ScreenLayout(std::move(frames));
}

std::vector<core::ScreenArea> currentScreenAreas(const platform::Platform &desk) {
    std::vector<core::ScreenArea> out;
    auto *s = desk.screens;
    if (!s) return out;
    // Read once and used for both the layout and the areas, so all are converted against the same
    // arrangement of screens.
    auto screens = s->screens();
    std::vector<core::Rect> frames;
    for (const auto &screen : screens)
        frames.push_back(toCore(screen.frame));
    core::ScreenLayout layout(frames);
    for (const auto &screen : screens)
        out.push_back(core::ScreenArea{layout.toCG(toCore(screen.frame)),
                                       layout.toCG(toCore(screen.visibleFrame))});
    return out;
}

std::optional<core::DockEdge> dockOrientation(const platform::Platform &desk) {
    auto *s = desk.screens;
    if (!s) return std::nullopt;
    auto pref = s->dockOrientation();
    // Any answer other than a string counts as an unknown edge.
    if (auto *raw = std::get_if<std::string>(&pref)) return core::dockEdgeFromRaw(*raw);
    return std::nullopt;
}

std::optional<std::vector<platform::Rect>> dockBarFrames(const platform::Platform &desk,
                                                         const std::set<std::int32_t> &dock) {
    auto *a = desk.ax;
    if (!a) return std::nullopt;
    std::vector<platform::Rect> bars;
    const AXWith read{a};
    for (std::int32_t pid : dock) {
        Element app = a->application(pid);
        // Set on the app and again on each child before it is read, to limit the wait for a Dock
        // that does not respond.
        a->setMessagingTimeout(app, 0.25);
        for (Element child : read.elements(app, platform::axattr::Children)) {
            a->setMessagingTimeout(child, 0.25);
            if (read.string(child, platform::axattr::Role) != "AXList") continue;
            auto f = read.frame(child);
            // Lists without a positive width and height are ignored.
            if (f && f->width > 0 && f->height > 0) bars.push_back(*f);
        }
    }
    // None covers both an unreadable Dock and one without a usable bar, so an empty vector is
    // never returned.
    if (bars.empty()) return std::nullopt;
    return bars;
}

} // namespace tarn::helper

namespace tarn::helper {

std::optional<std::int32_t> WindowList::owner(Context &ctx, platform::Point at) {
    // The Dock's bar is read through its accessibility tree: at most once a second.
    struct DockBars {
        core::TimedValue<std::optional<std::vector<core::Rect>>> value{1.0};
    };
    const platform::Platform &desk = ctx.desktop();
    // Kept in the context's store rather than in this call, so the one-second limit holds across
    // calls.
    auto &dockBarCache = ctx.store<DockBars>().value;
    const auto dock = dockPids(desk);
    const double now = ctx.scheduler().now();
    // Passed on as a function, so the accessibility tree is read only if the decision asks for it.
    // It refers to locals of this call and must not outlive it.
    core::DockBarReader readBars = [&]() -> std::optional<std::vector<core::Rect>> {
        return dockBarCache.get(now, [&]() -> std::optional<std::vector<core::Rect>> {
            auto bars = dockBarFrames(desk, dock);
            if (!bars) return std::nullopt;
            std::vector<core::Rect> out;
            for (const auto &r : *bars)
                out.push_back(toCore(r));
            return out;
        });
    };
    // No listing is passed, so the windows are those on screen at this moment; just the Dock's
    // bars may be up to a second old.
    return core::VisibleTarget::owner(toCore(at), WindowList::screenWindows(desk), ownPid(desk),
                                      dock, currentScreenAreas(desk),
                                      core::DockStrip{dockOrientation(desk)}, readBars);
}

} // namespace tarn::helper
