#include "helper/reading/ListWindows.h"

#include "helper/spine/Apps.h"
#include "helper/spine/JsonText.h"

#include "core/AppLists.h"
#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/UnicodeText.h"
#include "helper/reading/Screenshot.h"
#include "helper/spine/Context.h"
#include "helper/spine/Png.h"
#include "helper/spine/Tools.h"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace tarn::helper {

namespace {

constexpr double appsCacheLife = 300.0;
constexpr int iconSize = 32;

// The last installed_apps answer; main thread only.
struct AppsCache {
    double at = 0;
    std::string result;
};
struct AppsCacheSlot {
    std::optional<AppsCache> cache;
};
std::optional<AppsCache> &appsCache(Context &ctx) {
    return ctx.store<AppsCacheSlot>().cache;
}

std::string serialise(const nlohmann::json &value) {
    return jsonText(value);
}

// Canonically composed form, so that names compare as the same Unicode strings.
std::string composed(const std::string &text) {
    // Text of ASCII alone is composed already; most app names are.
    if (core::isAscii(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// A fixed part of the answer, and the same as it reads inside a JSON string; both made by the
// compiler.
struct Piece {
    char plain[24]{};
    std::size_t plainSize = 0;
    char inString[48]{};
    std::size_t inStringSize = 0;
    constexpr Piece(const char *text) {
        for (; text[plainSize]; ++plainSize) {
            const char c = text[plainSize];
            plain[plainSize] = c;
            if (c == '"' || c == '\\') inString[inStringSize++] = '\\';
            inString[inStringSize++] = c;
        }
    }
};

// The answer written twice at once into room set aside for it beforehand: as its text, and as
// that text inside a JSON string, the form the frame carries. Fixed parts are copies of known
// length; names and titles are escaped for the text, and that escaped once more.
class AnswerWriter {
public:
    AnswerWriter(char *text, char *inString) : text_(text), inString_(inString) {}
    // Copies of a fixed size, which the compiler writes out in place: a piece's whole room,
    // of which what follows its text is written over next (the rooms have `slack` to spare).
    void piece(const Piece &p) {
        std::memcpy(text_, p.plain, sizeof p.plain);
        text_ += p.plainSize;
        std::memcpy(inString_, p.inString, sizeof p.inString);
        inString_ += p.inStringSize;
    }
    void number(double value) {
        char *from = text_;
        text_ = std::to_chars(text_, text_ + maxNumber, core::wholeNumber(value)).ptr;
        std::memcpy(inString_, from, maxNumber);
        inString_ += text_ - from;
    }
    // False when the text is no UTF-8 (then nothing is written).
    bool string(std::string_view text) {
        char *from = text_;
        char *end = detail::writeJsonString(text_, text);
        if (!end) return false;
        text_ = end;
        if (static_cast<std::size_t>(end - from) == text.size() + 2) {
            // Nothing was escaped, as in most names and titles: inside a string only the quotes
            // around it are.
            *inString_++ = '\\';
            *inString_++ = '"';
            std::memcpy(inString_, text.data(), text.size());
            inString_ += text.size();
            *inString_++ = '\\';
            *inString_++ = '"';
            return true;
        }
        // JSON text is UTF-8: escaping it again cannot fail.
        inString_ = detail::writeJsonChars(inString_, std::string_view(from, end - from));
        return true;
    }
    char *text() const { return text_; }
    char *inString() const { return inString_; }
    static constexpr std::size_t maxNumber = 20; // "-9200000000000000000"
    // Room past the end of the answer that a fixed-size copy may write.
    static constexpr std::size_t slack = sizeof(Piece::inString);
    // The room a string of `bytes` bytes takes in each form: escaped, and that escaped again.
    static constexpr std::size_t textRoom(std::size_t bytes) { return jsonStringRoom(bytes); }
    static constexpr std::size_t inStringRoom(std::size_t bytes) {
        return 6 * jsonStringRoom(bytes);
    }

private:
    char *text_;
    char *inString_;
};

constexpr Piece appsBegin{R"({"apps":[)"}, appBegin{R"({"app":)"}, nextAppBegin{R"(,{"app":)"},
    blockedTrue{R"(,"blocked":true)"}, frontmostTrue{R"(,"frontmost":true)"},
    frontmostFalse{R"(,"frontmost":false)"}, hiddenTrue{R"(,"hidden":true)"},
    hiddenFalse{R"(,"hidden":false)"}, windowsBegin{R"(,"windows":[)"}, appEnd{"]}"},
    windowBegin{R"({"height":)"}, nextWindowBegin{R"(,{"height":)"}, titleKey{R"(,"title":)"},
    widthKey{R"(,"width":)"}, xKey{R"(,"x":)"}, yKey{R"(,"y":)"}, windowEnd{"}"}, appsEnd{"]}"};

// One app of the answer, in the order it is listed; small, so that the sort moves little.
struct ListedApp {
    const platform::RunningApp *app;
    // The name it is sorted by: composed, or as the app gives it.
    std::string_view key;
    std::size_t order;
    bool frontmost;
};

// Whether an app is blocked by its names (isBlocked without a parent), as the listing before
// found it for the app in the same place: the blocked lists never change, so the same names
// give the same answer, and any other names are looked up anew.
struct BlockedByNames {
    bool known = false;
    bool blocked = false;
    std::optional<std::string> bundleId, name, path;

    bool of(const platform::RunningApp &app) {
        if (known && bundleId == app.bundleId && name == app.localizedName &&
            path == app.bundlePath)
            return blocked;
        known = true;
        blocked = isBlocked(app, std::nullopt);
        bundleId = app.bundleId;
        name = app.localizedName;
        path = app.bundlePath;
        return blocked;
    }
};

// The listing's lists, kept between calls so that their entries and strings keep their storage;
// main thread.
struct ListingLists {
    std::vector<platform::WindowInfo> windows;
    std::vector<platform::RunningApp> running;
    std::vector<std::pair<std::int32_t, std::uint32_t>> byOwner; // (pid, index in windows)
    std::vector<ListedApp> apps;
    // The composed names of the running apps whose names are not ASCII, by place in `running`.
    std::vector<std::string> composedNames;
    std::vector<BlockedByNames> blocked; // by place in `apps`
    // Room for the answer in its two forms; grown as needed, and shrunk back when an unusually
    // large listing left far more than the answers since need.
    std::vector<char> text, inString;
};

// The listed windows by owner, each owner's in the window server's order.
void listingOwnedWindows(platform::Platform &d, ListingLists &lists) {
    auto &windows = lists.windows;
    auto &byOwner = lists.byOwner;
    byOwner.clear();
    if (!d.windows || !d.windows->copyWindowInfoInto(platform::winlist::OnScreenOnly |
                                                         platform::winlist::ExcludeDesktopElements,
                                                     0, windows))
        windows.clear();
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const auto &e = windows[k];
        if (e.layer != 0 || !e.ownerPid || !e.bounds) continue;
        byOwner.emplace_back(*e.ownerPid, static_cast<std::uint32_t>(k));
    }
    std::sort(byOwner.begin(), byOwner.end());
}

// The apps in their order: the frontmost first, then by name, composed, ties in the
// workspace's order. Most names are ASCII and composed already: only the others are copied.
void listingApps(platform::Platform &d, ListingLists &lists) {
    std::optional<std::int32_t> front;
    if (d.workspace) front = d.workspace->frontmostPid();
    auto &running = lists.running;
    if (d.workspace)
        d.workspace->runningApplicationsWithPolicyInto(running,
                                                       platform::ActivationPolicy::Regular);
    else
        running.clear();
    auto &apps = lists.apps;
    apps.clear();
    // Sized first: no composed name moves once a key looks at it.
    auto &composedNames = lists.composedNames;
    if (composedNames.size() > 4 * running.size() + 64) {
        // After an unusually long listing, no more kept than needed.
        composedNames.resize(running.size());
        composedNames.shrink_to_fit();
    }
    if (composedNames.size() < running.size()) composedNames.resize(running.size());
    for (std::size_t k = 0; k < running.size(); ++k) {
        const auto &a = running[k];
        std::string_view key;
        if (a.localizedName) {
            key = *a.localizedName;
            if (!core::isAscii(key)) key = composedNames[k] = composed(*a.localizedName);
        }
        apps.push_back({&a, key, apps.size(), front && *front == a.pid});
    }
    std::sort(apps.begin(), apps.end(), [](const ListedApp &a, const ListedApp &b) {
        if (a.frontmost != b.frontmost) return a.frontmost;
        if (const int c = a.key.compare(b.key); c != 0) return c < 0;
        return a.order < b.order;
    });
}

// Room for the longest text the listing could make, so the answer is written without a check.
void listingRoom(ListingLists &lists) {
    constexpr std::size_t perWindow = 64 + 4 * AnswerWriter::maxNumber;
    constexpr std::size_t perApp = 96;
    std::size_t fixed = 16 + lists.windows.size() * perWindow + lists.apps.size() * perApp,
                strings = 0;
    for (const auto &[pid, k] : lists.byOwner)
        if (const auto &title = lists.windows[k].name) strings += title->size();
    for (const auto &e : lists.apps)
        strings += e.app->localizedName ? e.app->localizedName->size() : 1;
    const std::size_t textRoom = fixed + AnswerWriter::textRoom(strings) * 2 + AnswerWriter::slack;
    const std::size_t inStringRoom =
        2 * fixed + 2 + AnswerWriter::inStringRoom(strings) * 2 + AnswerWriter::slack;
    auto fit = [](std::vector<char> &room, std::size_t needed) {
        constexpr std::size_t keptFreely = 64 * 1024;
        if (room.size() < needed)
            room.resize(needed);
        else if (room.size() > keptFreely && room.size() / 4 > needed)
            std::vector<char>(needed).swap(room);
    };
    fit(lists.text, textRoom);
    fit(lists.inString, inStringRoom);
}

// One app's windows, in the window server's order; false when a title is no UTF-8.
bool listingWindowsOf(AnswerWriter &w, const ListingLists &lists, std::int32_t pid) {
    bool valid = true;
    const auto &byOwner = lists.byOwner;
    auto it =
        std::lower_bound(byOwner.begin(), byOwner.end(), std::make_pair(pid, std::uint32_t{0}));
    for (bool first = true; it != byOwner.end() && it->first == pid; ++it, first = false) {
        const auto &win = lists.windows[it->second];
        w.piece(first ? windowBegin : nextWindowBegin);
        w.number(win.bounds->height);
        if (win.name && !win.name->empty()) {
            w.piece(titleKey);
            valid = w.string(*win.name) && valid;
        }
        w.piece(widthKey);
        w.number(win.bounds->width);
        w.piece(xKey);
        w.number(win.bounds->x);
        w.piece(yKey);
        w.number(win.bounds->y);
        w.piece(windowEnd);
    }
    return valid;
}

// The answer, written straight as text with keys in sorted order as jsonText writes them; a
// name that is no UTF-8 makes the whole answer "{}", as it would there.
ToolResult listingAnswer(platform::Platform &d, ListingLists &lists) {
    // As many verdicts as places; after an unusually long listing, no more kept than needed.
    if (lists.blocked.size() > 4 * lists.apps.size() + 64) {
        lists.blocked.resize(lists.apps.size());
        lists.blocked.shrink_to_fit();
    }
    if (lists.blocked.size() < lists.apps.size()) lists.blocked.resize(lists.apps.size());
    auto *processes = d.processes;
    const std::optional<std::int32_t> parent =
        processes ? std::optional<std::int32_t>(processes->parentPid()) : std::nullopt;
    char *const text = lists.text.data();
    char *const inString = lists.inString.data();
    *inString = '"';
    AnswerWriter w(text, inString + 1);
    bool valid = true;
    w.piece(appsBegin);
    for (std::size_t k = 0; k < lists.apps.size(); ++k) {
        const auto &e = lists.apps[k];
        const bool blocked = (parent && e.app->pid == *parent) || lists.blocked[k].of(*e.app);
        w.piece(k ? nextAppBegin : appBegin);
        valid =
            w.string(e.app->localizedName ? std::string_view(*e.app->localizedName) : "?") && valid;
        if (blocked) w.piece(blockedTrue);
        w.piece(e.frontmost ? frontmostTrue : frontmostFalse);
        w.piece(e.app->hidden ? hiddenTrue : hiddenFalse);
        w.piece(windowsBegin);
        if (!blocked) valid = listingWindowsOf(w, lists, e.app->pid) && valid;
        w.piece(appEnd);
    }
    w.piece(appsEnd);
    if (!valid) return ToolResult::text("{}");
    char *inStringEnd = w.inString();
    *inStringEnd++ = '"';
    return ToolResult::text(std::string(text, w.text()), std::string(inString, inStringEnd));
}

} // namespace

ToolResult listWindows(Tools &tools) {
    Context &ctx = tools.context();
    auto &d = ctx.desktop();
    auto &lists = ctx.store<ListingLists>();
    listingOwnedWindows(d, lists);
    listingApps(d, lists);
    listingRoom(lists);
    return listingAnswer(d, lists);
}

std::optional<std::string> iconPNG(platform::Workspace *ws, const std::string &bundlePath) {
    if (!ws) return std::nullopt;
    auto icon = ws->icon(bundlePath, iconSize);
    if (!icon) return std::nullopt;
    if (icon->width != iconSize || icon->height != iconSize) {
        auto scaled = scaleImage(*icon, iconSize, iconSize);
        if (!scaled) return std::nullopt;
        icon = std::move(scaled);
    }
    auto png = encodePng(*icon);
    if (png.empty()) return std::nullopt;
    return "data:image/png;base64," + base64(png);
}

ToolResult installedApps(Tools &tools) {
    Context &ctx = tools.context();
    const double now = ctx.scheduler().now();
    if (auto &c = appsCache(ctx); c && now - c->at < appsCacheLife)
        return ToolResult::text(c->result);

    auto &d = ctx.desktop();
    nlohmann::json list = nlohmann::json::array();
    if (d.workspace) {
        std::set<std::string> running;
        for (const auto &a : d.workspace->runningApplications())
            if (a.bundleId) running.insert(*a.bundleId);

        std::vector<std::string> folders{"/Applications", "/Applications/Utilities",
                                         "/System/Applications", "/System/Applications/Utilities"};
        if (d.files) folders.push_back(d.files->home() + "/Applications");

        std::set<std::string> seen;
        for (const auto &folder : folders) {
            auto entries = d.workspace->listFolder(folder);
            if (!entries) continue;
            for (const auto &entry : *entries) {
                if (!entry.ends_with(".app")) continue;
                const std::string path = folder + "/" + entry;
                auto facts = d.workspace->bundle(path);
                const std::string id = facts && facts->bundleId ? *facts->bundleId : "";
                const std::string name = withoutExtension(
                    facts && !facts->displayName.empty() ? facts->displayName : entry);
                if (!seen.insert(id.empty() ? name : id).second) continue;

                nlohmann::json obj;
                obj["name"] = name;
                obj["running"] = !id.empty() && running.count(id) > 0;
                if (auto icon = iconPNG(d.workspace, path)) obj["icon"] = std::move(*icon);
                if (!id.empty()) obj["bundleId"] = id;
                const std::string stem = entry.substr(0, entry.size() - 4);
                if ((!id.empty() && core::BLOCKED_BUNDLES.contains(id)) ||
                    core::BLOCKED_NAMES.contains(core::lowercased(name)) ||
                    core::BLOCKED_NAMES.contains(core::lowercased(stem)))
                    obj["blocked"] = true;
                list.push_back(std::move(obj));
            }
        }
    }
    std::string text = serialise(list);
    appsCache(ctx) = AppsCache{now, text};
    return ToolResult::text(std::move(text));
}

void registerListWindowsTools(Tools &tools) {
    tools.table().add({.name = "list_windows",
                       .helloPlace = 2,
                       .immediate = [](Tools &t, const Args &) { return listWindows(t); }});
    // Served for the main application's app picker, not offered to the model.
    tools.table().add({.name = "installed_apps",
                       .announced = false,
                       .asksPermissions = false,
                       .immediate = [](Tools &t, const Args &) { return installedApps(t); }});
}

} // namespace tarn::helper
