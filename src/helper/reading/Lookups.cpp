/*
 * Turns a screen point, a key combination or a title into an accessibility element that can be
 * acted on. The point lookup runs directly on the reader it is given, climbing from the element
 * under the point and then searching near it for a single text field. The other two walk an app's
 * tree breadth-first from the roots given by axSearchRoots; their coroutines hand that walk to a
 * background job together with read services taken beforehand. Shortcut lists are kept per process
 * id in a cache on the context, while title searches read the tree anew each time.
 */
#include "helper/reading/Lookups.h"

#include "helper/spine/Context.h"

#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/reading/Locate.h"
#include "helper/reading/ReadServices.h"
#include "helper/spine/Control.h"
#include "helper/spine/WindowList.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

namespace tarn::helper {

using platform::AttrValue;
namespace axattr = platform::axattr;

namespace {

// The hit element counts as the first step, so 7 covers it and at most six ancestors.
constexpr int kClimb = 7;
constexpr int kLoneFieldLevels = 3;
constexpr int kCollectBudget = 200;
// The starting element has depth 0 and the test is "greater than", so nine levels are read, 0 to
// 8.
constexpr int kCollectDepth = 8;
constexpr double kShortcutSeconds = 30.0;
constexpr int kShortcutEntries = 3000;
constexpr double kShortcutDeadline = 1.0;
constexpr int kFindEntries = 4000;

// Null when the attribute is missing or is not a string. Use the pointer only while the batch is
// alive.
const std::string *stringIn(const std::map<std::string, AttrValue> &batch, const char *name) {
    auto it = batch.find(name);
    return it == batch.end() ? nullptr : it->second.string();
}

// The range is tested before the cast because converting an out-of-range double to int is
// undefined. The negated form also rejects NaN, for which both comparisons are false. Fractions
// are cut: 2.9 gives 2.
std::optional<int> intIn(const std::map<std::string, AttrValue> &batch, const char *name) {
    auto it = batch.find(name);
    if (it == batch.end()) return std::nullopt;
    const double *n = it->second.number();
    if (!n || !(*n >= -2147483648.0 && *n <= 2147483647.0)) return std::nullopt;
    return static_cast<int>(*n);
}

std::vector<Element> elementsIn(const std::map<std::string, AttrValue> &batch, const char *name) {
    auto it = batch.find(name);
    if (it == batch.end()) return {};
    if (const auto *list = it->second.elements()) return *list;
    return {};
}

// Up to two text fields inside an element; every visit costs one unit of the shared budget.
void collectFields(const AXWith &read, const Element &el, int depth, int &budget,
                   std::vector<Element> &fields) {
    // Two fields already prove that the field is not the only one, so the search stops there. The
    // caller reads a budget of 0 as an incomplete search.
    if (budget < 1 || depth > kCollectDepth || fields.size() >= 2) return;
    --budget;
    const std::string role = read.string(el, axattr::Role).value_or("");
    if (core::InputRules::fieldRoles().contains(role)) {
        fields.push_back(el);
        return;
    }
    for (const auto &kid : read.children(el))
        collectFields(read, kid, depth + 1, budget, fields);
}

using ShortcutList = std::shared_ptr<const std::vector<MenuShortcutItem>>;
// The list is shared and const, so a lookup that holds it can go on reading after its entry is
// replaced or cleared.
struct ShortcutEntry {
    double at = 0;
    ShortcutList items;
};
// Main thread only.
struct ShortcutCache {
    std::map<std::int32_t, ShortcutEntry> entries;
};
std::map<std::int32_t, ShortcutEntry> &shortcutCache(Context &ctx) {
    return ctx.store<ShortcutCache>().entries;
}

boost::asio::awaitable<std::vector<MenuShortcutItem>> shortcutsOffMain(Context &ctx,
                                                                       std::int32_t pid) {
    // The services are taken in the capture, before the job starts, so the background walk never
    // touches the context.
    return platform::offMain(ctx.jobs(), [use = ReadServices::of(ctx), pid] {
        return axShortcutItems(use, pid);
    });
}

boost::asio::awaitable<std::optional<Element>>
findOffMain(Context &ctx, std::int32_t pid, std::string text, std::optional<std::string> role) {
    return platform::offMain(ctx.jobs(), [use = ReadServices::of(ctx), pid, text = std::move(text),
                                          role = std::move(role)] {
        return axFindByTitle(use, pid, text, role, true);
    });
}

} // namespace

// Climbs from the hit element until a level decides the outcome. If the climb ends at a container,
// at a missing parent or after its last step, a second pass starts again from the hit element and
// looks for a lone text field.
HitTarget hitTarget(const AXWith &read, const platform::RunningApp &app, platform::Point at) {
    const auto hit = read.hit(app.pid, at);
    if (!hit) return HitTarget::nothing();

    static const std::vector<std::string> climbNames{"AXRole", "AXEnabled"};
    const auto &containers = core::InputRules::containerRoles();
    Element current = *hit;
    for (int step = 0; step < kClimb; ++step) {
        auto batch = read.many(current, climbNames);
        const std::string *roleRead = stringIn(batch, "AXRole");
        const std::string role = roleRead ? *roleRead : std::string();
        if (role == "AXMenuBar" || role == "AXMenuBarItem") return HitTarget::menuBar();
        // Tested before the container check and at each level, so a disabled ancestor also blocks
        // an enabled child. A missing attribute does not count as disabled.
        if (auto it = batch.find("AXEnabled"); it != batch.end())
            if (const bool *b = it->second.boolean(); b && !*b) return HitTarget::disabled();
        if (containers.contains(role)) break;
        const auto box = read.frame(current);
        // An ancestor's frame need not contain the point, and such an ancestor must not take the
        // click as a field or button. An unreadable frame counts as not outside.
        const bool outside = box && !box->contains(at);
        if (!outside && core::InputRules::fieldRoles().contains(role))
            return HitTarget::field(current);
        if (!outside) {
            const auto acts = read.actions(current);
            if (std::find(acts.begin(), acts.end(), platform::axaction::Press) != acts.end())
                return HitTarget::press(current);
        }
        if (core::InputRules::selectableRoles().contains(role)) return HitTarget::select(current);
        const auto parent = read.element(current, axattr::Parent);
        if (!parent) break;
        current = *parent;
    }

    // A click next to the only text field of a small box still means that field.
    std::optional<Element> el = *hit;
    for (int level = 0; level < kLoneFieldLevels; ++level) {
        if (!el) return HitTarget::nothing();
        if (containers.contains(read.string(*el, axattr::Role).value_or("")))
            return HitTarget::nothing();
        const auto box = read.frame(*el);
        if (!box) return HitTarget::nothing();
        int budget = kCollectBudget;
        std::vector<Element> fields;
        collectFields(read, *el, 0, budget, fields);
        // A spent budget means that a second field may lie unread, so the single field can't be
        // relied on.
        if (fields.size() > 1 || budget == 0) return HitTarget::nothing();
        if (fields.size() == 1) {
            if (auto fieldBox = read.frame(fields.front());
                fieldBox &&
                core::InputRules::fieldInBox(toCore(*box), {toCore(*fieldBox)}, toCore(at)))
                return HitTarget::field(fields.front());
        }
        el = read.element(*el, axattr::Parent);
    }
    return HitTarget::nothing();
}

// Collects menu items that carry a command character or virtual key. The walk ends at the entry
// limit, the deadline or a pause, and returns what it has found by then, so the list may be
// partial.
std::vector<MenuShortcutItem> axShortcutItems(const ReadServices &use, std::int32_t pid) {
    static const std::vector<std::string> names{"AXRole",
                                                "AXTitle",
                                                "AXChildren",
                                                "AXMenuItemCmdChar",
                                                "AXMenuItemCmdModifiers",
                                                "AXMenuItemCmdVirtualKey"};
    std::vector<MenuShortcutItem> items;
    std::deque<Element> queue;
    for (auto &root : axSearchRoots(use, pid, true, false, false))
        queue.push_back(root.el);
    const double deadline = use.now() + kShortcutDeadline;
    const AXWith read = use.reader();
    int taken = 0;
    while (!queue.empty() && taken < kShortcutEntries && use.now() < deadline &&
           !use.pauseReason()) {
        // Copied, because pop_front destroys the queued element that a reference would point to.
        const Element el = queue.front();
        queue.pop_front();
        ++taken;
        auto batch = read.many(el, names);
        const std::string *role = stringIn(batch, "AXRole");
        if (role && *role == "AXMenuItem" &&
            (batch.count("AXMenuItemCmdChar") || batch.count("AXMenuItemCmdVirtualKey"))) {
            MenuShortcutItem item;
            item.el = el;
            if (const std::string *c = stringIn(batch, "AXMenuItemCmdChar")) item.charCode = *c;
            // Stays empty when the attribute is absent, which keeps "not given" distinct from a
            // modifier value of 0.
            item.mods = intIn(batch, "AXMenuItemCmdModifiers");
            item.vk = intIn(batch, "AXMenuItemCmdVirtualKey");
            if (const std::string *t = stringIn(batch, "AXTitle")) item.title = *t;
            items.push_back(std::move(item));
        }
        for (auto &kid : elementsIn(batch, "AXChildren"))
            queue.push_back(kid);
    }
    return items;
}

boost::asio::awaitable<std::optional<std::pair<Element, std::string>>>
menuItem(Context &ctx, core::KeyCombo combo, std::optional<int> code, platform::RunningApp app) {
    // Taken by value: the coroutine starts only when awaited, after the caller's temporaries.
    const std::int32_t pid = app.pid;
    auto &cache = shortcutCache(ctx);
    ShortcutList items;
    // An entry stored at 100.0 is still used at 129.9, but at 130.0 the menu is walked again.
    if (auto it = cache.find(pid);
        it != cache.end() && ctx.scheduler().now() - it->second.at < kShortcutSeconds) {
        items = it->second.items;
    } else {
        auto read = co_await shortcutsOffMain(ctx, pid);
        items = std::make_shared<const std::vector<MenuShortcutItem>>(std::move(read));
        // The age counts from the end of the walk, not from its start. The first matching item in
        // breadth-first order wins.
        shortcutCache(ctx)[pid] = ShortcutEntry{ctx.scheduler().now(), items};
    }
    for (const auto &item : *items)
        if (core::MenuShortcut::matches(item.charCode, item.mods, item.vk, combo, code))
            co_return std::make_pair(item.el, item.title);
    co_return std::nullopt;
}

// Only the text read from the tree is lowercased, so the wanted text must arrive in lower case:
// "Save" would never match, "save" finds "Save". The whole title or description must be equal, and
// a role is compared exactly. A pause gives up with no result.
std::optional<Element> axFindByTitle(const ReadServices &use, std::int32_t pid, const std::string &text,
                                     const std::optional<std::string> &role, bool offSpace) {
    static const std::vector<std::string> names{"AXRole", "AXTitle", "AXDescription", "AXChildren"};
    std::deque<Element> queue;
    for (auto &root : axSearchRoots(use, pid, true, true, offSpace))
        queue.push_back(root.el);
    const AXWith read = use.reader();
    int taken = 0;
    while (!queue.empty() && taken < kFindEntries) {
        if (use.pauseReason()) return std::nullopt;
        const Element el = queue.front();
        queue.pop_front();
        ++taken;
        auto batch = read.many(el, names);
        bool named = false;
        for (const char *attr : {"AXTitle", "AXDescription"})
            if (const std::string *s = stringIn(batch, attr); s && core::lowercased(*s) == text)
                named = true;
        if (named) {
            if (!role) return el;
            // A match by name with another role does not end the search; its children are queued
            // like those of any other element.
            if (const std::string *r = stringIn(batch, "AXRole"); r && *r == *role) return el;
        }
        auto kids = elementsIn(batch, "AXChildren");
        // An element that lists itself as a child would otherwise be queued again on every visit.
        // Longer cycles are ended by the entry limit.
        std::erase(kids, el);
        queue.insert(queue.end(), kids.begin(), kids.end());
    }
    return std::nullopt;
}

boost::asio::awaitable<std::optional<Element>> findByTitle(Context &ctx, platform::RunningApp app,
                                                           std::string text,
                                                           std::optional<std::string> role) {
    const std::int32_t pid = app.pid;
    co_return co_await findOffMain(ctx, pid, std::move(text), std::move(role));
}

// Forgets the lists of all processes, so the next shortcut lookup for any app walks its menu again
// instead of waiting for the entry to expire.
void resetLookupCaches(Context &ctx) {
    shortcutCache(ctx).clear();
}

} // namespace tarn::helper
