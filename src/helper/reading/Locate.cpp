#include "helper/reading/Locate.h"

#include "core/Geometry.h"
#include "core/LocateMatch.h"
#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/reading/OffSpace.h"
#include "helper/reading/ReadServices.h"
#include "helper/spine/AppMessagePool.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/EmptyContentHint.h"
#include "helper/spine/JsonText.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace tarn::helper {

using core::LocateMatch;
using platform::AttrValue;

namespace {

constexpr double kIdSeconds = 60.0;
constexpr double kWindowDeadlineWithMenus = 1.4;
constexpr double kSearchDeadline = 2.0;
constexpr std::size_t kReported = 10;
constexpr std::size_t kTitleChars = 80;
constexpr std::int64_t kSnippetContext = 40;
constexpr const char *kNothingFound = "Nichts gefunden — anderes Wort, ohne role, oder read_ui.";
constexpr const char *kNoText = "text fehlt (oder role, z. B. TextArea).";
constexpr const char *kMenuSeparator = " › ";

const std::vector<std::string> &batchNames() {
    static const std::vector<std::string> names{"AXRole",        "AXSubrole", "AXTitle",
                                                "AXDescription", "AXHelp",    "AXPlaceholderValue",
                                                "AXEnabled",     "AXChildren"};
    return names;
}

const core::StringSet &valueRoles() {
    static const core::StringSet roles{"AXStaticText",  "AXTextField",   "AXCell",
                                       "AXButton",      "AXRadioButton", "AXCheckBox",
                                       "AXPopUpButton", "AXMenuButton",  "AXLink"};
    return roles;
}

// The batch's slots, in the order of batchNames().
enum Slot {
    roleSlot,
    subroleSlot,
    titleSlot,
    descriptionSlot,
    helpSlot,
    placeholderSlot,
    enabledSlot,
    childrenSlot,
    slotCount
};

// One element's attributes in one request, by slot; a failed read is an empty value. Read by
// position: a map by name for every element of a walk costs more than the reads.
std::vector<AttrValue> readBatch(platform::Accessibility *ax, const Element &el) {
    std::vector<AttrValue> out;
    if (ax && el)
        if (auto r = ax->copyMultiple(el, batchNames(), false); r && r->size() == slotCount)
            out = std::move(*r);
    out.resize(slotCount);
    for (auto &v : out)
        if (v.isError()) v = AttrValue();
    return out;
}

template <class Pred> std::string trimmedText(const std::string &s, Pred drop) {
    return std::string(core::trimWhere(s, drop));
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// One code point folded ignoring case and diacritics, appended to `out`.
void appendFolded(UChar32 c, std::u16string &out) {
    if (c < 0x80) {
        out += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString s(c);
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(s, status) : s;
    if (U_FAILURE(status)) decomposed = s;
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < decomposed.length();) {
        UChar32 d = decomposed.char32At(i);
        i += U16_LENGTH(d);
        if (u_charType(d) != U_NON_SPACING_MARK) kept.append(d);
    }
    kept.foldCase(U_FOLD_CASE_DEFAULT);
    out.append(reinterpret_cast<const char16_t *>(kept.getBuffer()),
               static_cast<std::size_t>(kept.length()));
}

std::u16string foldedQuery(std::string_view text) {
    std::u16string units = core::toUtf16(text);
    std::u16string out;
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(units.size()); i < n;) {
        UChar32 c;
        U16_NEXT(units.data(), i, n, c);
        appendFolded(c, out);
    }
    return out;
}

// Where the query occurs in the value ignoring case and diacritics, as a UTF-16 start and
// length in the value.
std::optional<std::pair<std::int64_t, std::int64_t>> findFolded(const std::u16string &value,
                                                                const std::u16string &query) {
    if (query.empty()) return std::nullopt;
    std::u16string folded;
    folded.reserve(value.size());
    // For each folded unit the span of the value's code point it came from.
    std::vector<std::pair<std::int32_t, std::int32_t>> from;
    from.reserve(value.size());
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(value.size()); i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U16_NEXT(value.data(), i, n, c);
        const std::size_t before = folded.size();
        appendFolded(c, folded);
        for (std::size_t k = before; k < folded.size(); ++k)
            from.emplace_back(start, i);
    }
    const auto at = folded.find(query);
    if (at == std::u16string::npos) return std::nullopt;
    const std::int64_t begin = from[at].first;
    const std::int64_t end = from[at + query.size() - 1].second;
    return std::make_pair(begin, end - begin);
}

// The text around a match in a text area, on one line, with "…" where it was cut.
std::string snippet(const std::u16string &value, std::int64_t p, std::int64_t n) {
    const auto len = static_cast<std::int64_t>(value.size());
    std::int64_t from = std::max<std::int64_t>(p - kSnippetContext, 0);
    std::int64_t to = std::min<std::int64_t>(p + n + kSnippetContext, len);
    // Keep surrogate pairs whole so the snippet stays valid text.
    if (from > 0 && U16_IS_TRAIL(value[from]) && U16_IS_LEAD(value[from - 1])) --from;
    if (to < len && to > 0 && U16_IS_LEAD(value[to - 1]) && U16_IS_TRAIL(value[to])) ++to;
    std::string out;
    if (p - kSnippetContext > 0) out += core::kEllipsis;
    std::string middle = core::toUtf8(std::u16string_view(value).substr(from, to - from));
    std::replace(middle.begin(), middle.end(), '\n', ' ');
    out += middle;
    if (to < len) out += core::kEllipsis;
    return out;
}

bool atMostChars(const std::string &s, std::size_t limit) {
    return s.size() <= limit || core::graphemeCount(s) <= limit;
}

struct Searched {
    LocateSearch::Result result;
    bool hadMenuRoots = false;
    // The frames of the reported hits (the first of the ranked ones); none for menu hits.
    std::vector<std::optional<platform::Rect>> frames;
};

// Windows, then menus; one work item off the main thread.
Searched searchApp(const ReadServices &use, std::int32_t pid, LocateMatch::Scope scope, bool offSpace,
                   const std::string &text, const std::optional<std::string> &role, double start) {
    const bool wantWindows = scope != LocateMatch::Scope::menus;
    const bool wantMenus = scope != LocateMatch::Scope::windows;
    std::vector<SearchRoot> windowRoots, menuRoots;
    if (wantWindows) windowRoots = axSearchRoots(use, pid, false, true, offSpace);
    if (wantMenus) menuRoots = axSearchRoots(use, pid, true, false, false);

    Searched out;
    out.hadMenuRoots = !menuRoots.empty();
    const double firstDeadline =
        start + (menuRoots.empty() ? kSearchDeadline : kWindowDeadlineWithMenus);
    out.result = LocateSearch::run(use, windowRoots, text, role, firstDeadline);
    if (menuRoots.empty() || out.result.paused) return out;
    if (text.empty() && out.result.hits.size() > 9) return out;

    LocateSearch::Result menus = LocateSearch::run(use, menuRoots, text, role, start + kSearchDeadline);
    const int shift = static_cast<int>(out.result.hits.size());
    for (auto &hit : menus.hits) {
        hit.order += shift;
        out.result.hits.push_back(std::move(hit));
    }
    out.result.truncated = out.result.truncated || menus.truncated;
    out.result.paused = menus.paused;
    return out;
}

// Kept out of the coroutine: the work item and its captures are made in a plain function.
boost::asio::awaitable<Searched> locateOffMain(Context &ctx, std::int32_t pid,
                                               LocateMatch::Scope scope, bool offSpace,
                                               std::string text, std::optional<std::string> role,
                                               double start) {
    return platform::offMain(ctx.jobs(), [use = ReadServices::of(ctx), pid, scope, offSpace, text,
                                          role, start] {
        Searched out = searchApp(use, pid, scope, offSpace, text, role, start);
        // Ranked and measured here too: a slow app's frame reads wait on this worker.
        auto &hits = out.result.hits;
        const std::size_t reported = std::min(hits.size(), kReported);
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(reported),
                          hits.end(), ranksBefore);
        out.frames.resize(reported);
        const AXWith read = use.reader();
        for (std::size_t i = 0; i < reported; ++i)
            if (!hits[i].menu) out.frames[i] = read.frame(hits[i].el);
        return out;
    });
}

// The switch that opens an app's tree, sent on the app-message workers.
boost::asio::awaitable<bool> treeSwitchOffMain(Context &ctx, std::int32_t pid) {
    return platform::offMain(ctx.scheduler(), appMessagePool(ctx), ctx.jobs(),
                             [ax = ctx.desktop().ax, pid] { return ax && AX::switchTree(*ax, pid); });
}

std::string hitTitle(const std::string &label) {
    std::string t = label;
    std::replace(t.begin(), t.end(), '\n', ' ');
    if (atMostChars(t, kTitleChars)) return t;
    return core::graphemePrefix(t, kTitleChars - 1) + core::kEllipsis;
}

} // namespace

core::Expected<platform::RunningApp, std::string> lookedAtApp(Context &ctx, const Args &args) {
    auto &d = ctx.desktop();
    if (!d.ax || !d.ax->isTrusted(false))
        return core::unexpected(std::string(kAccessibilityRefusal));
    std::optional<platform::RunningApp> app;
    if (auto name = argString(args, "app")) app = findApp(ctx, *name);
    if (!app) return core::unexpected(notRunningText(args));
    if (isBlocked(ctx, *app)) return core::unexpected(blockedText(*app, args));
    return std::move(*app);
}

std::string roleWithoutAX(std::string role) {
    for (auto at = role.find("AX"); at != std::string::npos; at = role.find("AX", at))
        role.erase(at, 2);
    return role;
}

bool ranksBefore(const LocateHit &a, const LocateHit &b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.enabled != b.enabled) return a.enabled;
    return a.order < b.order;
}

namespace {

// One walk of LocateSearch::run: the queue, the menu paths and the hits so far, with the
// buffers that every element reuses.
class LocateWalk {
public:
    struct Entry {
        Element el;
        int path; // -1: no menu path
        int depth;
    };

    // What one element's reads gave: its batch, role and the texts it is matched by.
    struct Seen {
        std::vector<AttrValue> batch;
        std::string_view role;
        std::optional<std::string> subrole;
        std::optional<std::string> areaSnippet;
    };

    LocateWalk(const ReadServices &use, const std::string &text,
               const std::optional<std::string> &role, double deadline, int entries)
        : use_(use), read_(use.reader()), text_(text), role_(role), deadline_(deadline),
          entries_(entries), query_(LocateMatch::normalize(text)) {
        if (!text.empty()) areaQuery_ = foldedQuery(text);
    }

    // A root with a title starts its menu path with it.
    void queueRoots(const std::vector<SearchRoot> &roots) {
        for (const auto &root : roots) {
            int path = -1;
            if (root.title) {
                paths_.push_back({-1, *root.title});
                path = static_cast<int>(paths_.size()) - 1;
            }
            queue_.push_back({root.el, path, 0});
        }
    }

    // The next entry, or none once the queue is empty or the walk must stop: a pause, the
    // budget of entries, the deadline, or enough hits without a text.
    std::optional<Entry> next() {
        if (queue_.empty()) return std::nullopt;
        if (use_.pauseReason()) {
            // What follows stays unread, also when the pause is lifted before the answer.
            result_.paused = true;
            result_.truncated = true;
            return std::nullopt;
        }
        if (taken_ >= entries_ || use_.now() > deadline_ ||
            (text_.empty() && result_.hits.size() >= LocateSearch::hitsWithoutText)) {
            result_.truncated = true;
            return std::nullopt;
        }
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        ++taken_;
        return entry;
    }

    // The batch, then the texts: the batch's, the short value of a value role, or the snippet
    // around the text in a text area. A password field's value is never read.
    Seen read(const Entry &entry) {
        Seen seen;
        seen.batch = readBatch(use_.ax, entry.el);
        if (const std::string *r = seen.batch[roleSlot].string()) seen.role = *r;
        if (const std::string *s = seen.batch[subroleSlot].string()) seen.subrole = *s;
        const bool password = seen.role == "AXSecureTextField" ||
                              (seen.subrole && *seen.subrole == "AXSecureTextField");

        texts_.clear();
        for (Slot slot : {titleSlot, descriptionSlot, helpSlot, placeholderSlot})
            if (const std::string *s = seen.batch[slot].string()) texts_.push_back(*s);
        if (password) return seen;
        if (valueRoles().contains(seen.role)) {
            if (auto v = read_.string(entry.el, platform::axattr::Value);
                v && atMostChars(*v, LocateSearch::maxValueChars)) {
                value_ = std::move(*v);
                texts_.push_back(value_);
            }
        } else if (seen.role == "AXTextArea" && !text_.empty()) {
            if (auto v = read_.string(entry.el, platform::axattr::Value)) {
                const std::u16string units = core::toUtf16(*v);
                if (auto found = findFolded(units, areaQuery_))
                    seen.areaSnippet = snippet(units, found->first, found->second);
            }
        }
        return seen;
    }

    // The children without the element itself; a long list shrinks to its visible rows or
    // children, then to the first maxChildren.
    std::vector<Element> children(const Entry &entry, const Seen &seen) {
        std::vector<Element> kids;
        if (const auto *list = seen.batch[childrenSlot].elements()) kids = *list;
        std::erase(kids, entry.el);
        if (kids.size() > LocateSearch::visibleListAbove) {
            auto visible = read_.elements(entry.el, platform::axattr::VisibleRows);
            if (visible.empty())
                visible = read_.elements(entry.el, platform::axattr::VisibleChildren);
            if (!visible.empty() && visible.size() < kids.size()) {
                kids = std::move(visible);
                result_.truncated = true;
            }
        }
        if (kids.size() > LocateSearch::maxChildren) {
            kids.resize(LocateSearch::maxChildren);
            result_.truncated = true;
        }
        return kids;
    }

    // The hit test, step by step; any failed step means no hit.
    void testHit(const Entry &entry, const Seen &seen) {
        const std::string_view role = seen.role;
        if (role == "AXMenu") return;
        if (role == "AXMenuBarItem" && entry.path >= 0) return;
        if (!LocateMatch::roleMatches(role_, role, seen.subrole)) return;
        int score = 1;
        if (!text_.empty() && !seen.areaSnippet) {
            auto s = LocateMatch::scoreNormalized(query_, texts_, scratch_);
            if (!s) return;
            score = *s;
        }
        if (role == "AXWindow" && text_.empty()) return;
        if (entry.path >= 0 && role != "AXMenuItem") return;
        std::string label = labelOf(seen);
        if (role == "AXMenuItem" && label.empty()) return;
        if (!hitElements_.insert(entry.el).second) return;
        bool enabled = true;
        if (role == "AXMenuItem") {
            enabled = read_.boolean(entry.el, platform::axattr::Enabled).value_or(true);
        } else if (const bool *b = seen.batch[enabledSlot].boolean()) {
            enabled = *b;
        }
        LocateHit hit;
        hit.el = entry.el;
        hit.role = role;
        hit.title = std::move(label);
        hit.enabled = enabled;
        hit.score = score;
        hit.order = static_cast<int>(result_.hits.size());
        if (entry.path >= 0) hit.menu = joinedPath(entry.path);
        result_.hits.push_back(std::move(hit));
    }

    // Down to maxDepth; a menu item's children carry its first text on their menu path.
    void queueChildren(const Entry &entry, const Seen &seen, std::vector<Element> kids) {
        if (entry.depth >= LocateSearch::maxDepth) return;
        int childPath = entry.path;
        if (seen.role == "AXMenuItem" && entry.path >= 0) {
            paths_.push_back(
                {entry.path, texts_.empty() ? std::string() : std::string(texts_.front())});
            childPath = static_cast<int>(paths_.size()) - 1;
        }
        for (auto &kid : kids) {
            // Children past the budget would never be visited: queue none of them.
            if (static_cast<std::size_t>(taken_) + queue_.size() >=
                static_cast<std::size_t>(entries_)) {
                result_.truncated = true;
                break;
            }
            queue_.push_back({kid, childPath, entry.depth + 1});
        }
    }

    LocateSearch::Result take() { return std::move(result_); }

private:
    // Menu paths as a tree of titles, so entries share their prefixes instead of copying them.
    struct PathNode {
        int parent;
        std::string title;
    };

    // The snippet, else the first non-empty text.
    std::string labelOf(const Seen &seen) const {
        if (seen.areaSnippet) return *seen.areaSnippet;
        for (const auto &t : texts_)
            if (!t.empty()) return std::string(t);
        return {};
    }

    std::string joinedPath(int path) const {
        std::vector<const std::string *> titles;
        for (int p = path; p >= 0; p = paths_[p].parent)
            titles.push_back(&paths_[p].title);
        std::string out;
        for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
            if (!out.empty() || it != titles.rbegin()) out += kMenuSeparator;
            out += **it;
        }
        return out;
    }

    const ReadServices &use_;
    const AXWith read_;
    const std::string &text_;
    const std::optional<std::string> &role_;
    const double deadline_;
    const int entries_;
    const std::string query_;
    std::u16string areaQuery_;
    std::deque<Entry> queue_;
    std::vector<PathNode> paths_;
    std::unordered_set<Element> hitElements_;
    int taken_ = 0;
    LocateSearch::Result result_;
    // The current element's texts, viewing its batch and value_; normalised one at a time
    // into scratch_.
    std::vector<std::string_view> texts_;
    std::string value_, scratch_;
};

} // namespace

LocateSearch::Result LocateSearch::run(const ReadServices &use,
                                       const std::vector<SearchRoot> &roots,
                                       const std::string &text,
                                       const std::optional<std::string> &role, double deadline,
                                       int entries) {
    if (roots.empty()) return {};
    LocateWalk walk(use, text, role, deadline, entries);
    walk.queueRoots(roots);
    while (auto entry = walk.next()) {
        const LocateWalk::Seen seen = walk.read(*entry);
        std::vector<Element> kids = walk.children(*entry, seen);
        walk.testHit(*entry, seen);
        walk.queueChildren(*entry, seen, std::move(kids));
    }
    return walk.take();
}

std::vector<SearchRoot> axSearchRoots(const ReadServices &use, std::int32_t pid, bool menus,
                                     bool windows, bool offSpace) {
    std::vector<SearchRoot> roots;
    auto *ax = use.ax;
    if (!ax) return roots;
    const AXWith read = use.reader();
    const Element app = ax->application(pid);
    if (windows) {
        std::vector<Element> list = read.elements(app, platform::axattr::Windows);
        if (offSpace) {
            auto more = OffSpace::hiddenWindows(use.offSpace, pid, list, OffSpace::searchBudget);
            list.insert(list.end(), more.begin(), more.end());
        }
        std::erase_if(list, [&](const Element &w) { return isTarnTitled(read, w); });
        if (auto focused = read.element(app, platform::axattr::FocusedWindow)) {
            auto it = std::find(list.begin(), list.end(), *focused);
            if (it != list.end() && it != list.begin()) std::rotate(list.begin(), it, it + 1);
        }
        for (const auto &w : list)
            for (const auto &kid : read.children(w))
                if (read.string(kid, platform::axattr::Role) == "AXSheet")
                    roots.push_back({kid, std::nullopt});
        for (const auto &w : list)
            roots.push_back({w, std::nullopt});
    }
    if (menus) {
        if (auto bar = read.element(app, platform::axattr::MenuBar)) {
            auto items = read.children(*bar);
            for (std::size_t i = 1; i < items.size(); ++i)
                roots.push_back(
                    {items[i], read.string(items[i], platform::axattr::Title).value_or("")});
        }
    }
    return roots;
}

bool offSpaceAllowed(Context &ctx, const platform::RunningApp &app, const core::AppList &allowed) {
    return core::AppGate::admits(
        core::AppGate::verdict(appNames(app), allowed, [&] { return isExplicitOnly(ctx, app); }));
}

namespace {
// The ids live as long as the helper's context; never reused within it.
// Made on first use, on the context's clock. Main thread only.
struct LocatedIds {
    std::optional<core::ExpiringStore<Located>> store;
};
} // namespace

core::ExpiringStore<Located> &locatedStore(Context &ctx) {
    auto &ids = ctx.store<LocatedIds>();
    if (!ids.store) ids.store.emplace(kIdSeconds, ctx.scheduler());
    return *ids.store;
}

std::optional<Located> located(Context &ctx, const std::string &id) {
    return locatedStore(ctx).get(id);
}

boost::asio::awaitable<ToolResult> locate(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    const CallArgs call = CallArgs::of(args);
    auto looked = lookedAtApp(ctx, args);
    if (!looked) co_return ToolResult::error(looked.error());
    const platform::RunningApp app = std::move(looked).value();

    const std::string text = trimmedText(argString(args, "text").value_or(""),
                                         [](char32_t c) { return core::isUnicodeWhitespace(c); });
    std::optional<std::string> role;
    if (auto r = argString(args, "role"))
        role = trimmedText(
            *r, [](char32_t c) { return core::isUnicodeWhitespace(c) && !isLineBreak(c); });
    if (text.empty() && (!role || role->empty())) co_return ToolResult::error(kNoText);

    if (AX::needsTree(ctx, app)) {
        const bool took = co_await treeSwitchOffMain(ctx, app.pid);
        if (took) AX::treeEnabled(ctx, app);
    }
    if (const std::string *run = call.runId()) ctx.sessions().run(*run)->lastApp = app;

    const LocateMatch::Scope scope = LocateMatch::scope(role);
    const std::int32_t pid = app.pid;
    const bool offSpace = offSpaceAllowed(ctx, app, call.allowedApps());
    const double start = ctx.scheduler().now();

    Searched searched = co_await locateOffMain(ctx, pid, scope, offSpace, text, role, start);
    LocateSearch::Result &result = searched.result;
    const std::string name = nameInText(app, {.fallback = argString(args, "app").value_or("")});

    const auto ms = static_cast<long long>((ctx.scheduler().now() - start) * 1000.0);
    core::helperLog("locate", name + ": " + std::to_string(result.hits.size()) + " Treffer in " +
                                  std::to_string(ms) + " ms" +
                                  (result.truncated ? " (gekürzt)" : ""));

    if (result.paused)
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));

    std::vector<LocateHit> &hits = result.hits;
    const std::size_t reported = searched.frames.size();

    nlohmann::json answer = nlohmann::json::object();
    answer["app"] = name;
    nlohmann::json list = nlohmann::json::array();
    std::optional<core::ScreenLayout> layout;
    bool windowHit = false;
    auto &store = locatedStore(ctx);
    for (std::size_t i = 0; i < reported; ++i) {
        const LocateHit &hit = hits[i];
        nlohmann::json item = nlohmann::json::object();
        item["id"] = store.put(Located{hit.el, pid, hit.role, hit.title, hit.menu}, "e");
        item["role"] = roleWithoutAX(hit.role);
        item["title"] = hitTitle(hit.title);
        item["enabled"] = hit.enabled;
        if (hit.menu) {
            item["menu"] = *hit.menu;
        } else {
            windowHit = true;
            if (const auto &f = searched.frames[i]; f && f->width > 0 && f->height > 0) {
                if (!layout) layout = currentLayout(ctx.desktop());
                const core::Point centre{f->x + f->width / 2, f->y + f->height / 2};
                if (layout->isOnScreen(centre))
                    item["frame"] = {{"x", core::wholeNumber(f->x)},
                                     {"y", core::wholeNumber(f->y)},
                                     {"width", core::wholeNumber(f->width)},
                                     {"height", core::wholeNumber(f->height)}};
            }
        }
        list.push_back(std::move(item));
    }
    answer["hits"] = std::move(list);
    if (hits.size() > kReported) answer["more"] = hits.size() - kReported;
    if (result.truncated) answer["truncated"] = true;

    std::optional<std::string> hint;
    if (!windowHit && scope != LocateMatch::Scope::menus)
        hint = co_await ctx.emptyContent().hint(app, call);
    if (hint)
        answer["hint"] = *hint;
    else if (reported == 0)
        answer["hint"] = kNothingFound;

    co_return ToolResult::text(jsonText(answer, true));
}

void registerLocateTools(Tools &tools) {
    tools.table().add({.name = "locate",
                       .helloPlace = 4,
                       .foreground = [](Tools &t, const Args &a) { return locate(t, a); }});
}

} // namespace tarn::helper
