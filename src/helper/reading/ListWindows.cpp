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

// The answer's text written into room set aside for it beforehand: the fixed parts are copies
// of known length, and no append checks the room again.
class AnswerWriter {
public:
    explicit AnswerWriter(char *at) : w_(at) {}
    template <std::size_t N> void literal(const char (&text)[N]) {
        std::memcpy(w_, text, N - 1);
        w_ += N - 1;
    }
    void number(double value) {
        w_ = std::to_chars(w_, w_ + maxNumber, core::wholeNumber(value)).ptr;
    }
    // False when the text is no UTF-8 (then nothing is written).
    bool string(std::string_view text) {
        char *end = detail::writeJsonString(w_, text);
        if (!end) return false;
        w_ = end;
        return true;
    }
    char *at() const { return w_; }
    static constexpr std::size_t maxNumber = 20; // "-9200000000000000000"

private:
    char *w_;
};

// One app of the answer, in the order it is listed.
struct ListedApp {
    const platform::RunningApp *app;
    bool frontmost;
    std::size_t order;
    std::optional<std::string> composedName;
    std::string_view key() const {
        if (composedName) return *composedName;
        return app->localizedName ? std::string_view(*app->localizedName) : std::string_view();
    }
};

// The listing's lists, kept between calls so that their entries and strings keep their storage;
// main thread.
struct ListingLists {
    std::vector<platform::WindowInfo> windows;
    std::vector<platform::RunningApp> running;
    std::vector<std::pair<std::int32_t, std::uint32_t>> byOwner; // (pid, index in windows)
    std::vector<ListedApp> apps;
};

} // namespace

ToolResult listWindows(Tools &tools) {
    Context &ctx = tools.context();
    auto &d = ctx.desktop();
    auto &lists = ctx.store<ListingLists>();
    std::optional<std::int32_t> front;
    if (d.workspace)
        if (auto f = d.workspace->frontmostApplication()) front = f->pid;

    // The listed windows by owner, each owner's in the window server's order.
    auto &windows = lists.windows;
    auto &byOwner = lists.byOwner;
    byOwner.clear();
    if (!d.windows ||
        !d.windows->copyWindowInfoInto(
            platform::winlist::OnScreenOnly | platform::winlist::ExcludeDesktopElements, 0,
            windows))
        windows.clear();
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const auto &e = windows[k];
        if (e.layer != 0 || !e.ownerPid || !e.bounds) continue;
        byOwner.emplace_back(*e.ownerPid, static_cast<std::uint32_t>(k));
    }
    std::sort(byOwner.begin(), byOwner.end());

    // The apps in their order: the frontmost first, then by name, composed, ties in the
    // workspace's order. Most names are ASCII and composed already: only the others are copied.
    auto &running = lists.running;
    if (d.workspace)
        d.workspace->runningApplicationsInto(running);
    else
        running.clear();
    auto &apps = lists.apps;
    apps.clear();
    for (const auto &a : running) {
        if (a.policy != platform::ActivationPolicy::Regular) continue;
        ListedApp e{&a, front && *front == a.pid, apps.size(), std::nullopt};
        if (a.localizedName && !core::isAscii(*a.localizedName))
            e.composedName = composed(*a.localizedName);
        apps.push_back(std::move(e));
    }
    std::sort(apps.begin(), apps.end(), [](const ListedApp &a, const ListedApp &b) {
        if (a.frontmost != b.frontmost) return a.frontmost;
        if (const int c = a.key().compare(b.key()); c != 0) return c < 0;
        return a.order < b.order;
    });

    // Room for the longest text these could make; the answer is then written without a check.
    constexpr std::size_t perWindow = 64 + 4 * AnswerWriter::maxNumber;
    constexpr std::size_t perApp = 96;
    std::size_t room = 16 + windows.size() * perWindow + apps.size() * perApp;
    for (const auto &[pid, k] : byOwner)
        if (const auto &title = windows[k].name) room += jsonStringRoom(title->size());
    for (const auto &e : apps)
        room += jsonStringRoom(e.app->localizedName ? e.app->localizedName->size() : 1);

    // The answer is written straight as text, keys in sorted order as jsonText writes them;
    // a name that is no UTF-8 makes the whole answer "{}", as it would there.
    auto *processes = d.processes;
    const std::optional<std::int32_t> parent =
        processes ? std::optional<std::int32_t>(processes->parentPid()) : std::nullopt;
    std::string out(room, '\0');
    AnswerWriter w(out.data());
    bool valid = true;
    w.literal(R"({"apps":[)");
    for (std::size_t k = 0; k < apps.size(); ++k) {
        const auto &e = apps[k];
        const bool blocked = isBlocked(*e.app, parent);
        if (k) w.literal(",");
        w.literal(R"({"app":)");
        valid = w.string(e.app->localizedName ? std::string_view(*e.app->localizedName) : "?") &&
                valid;
        if (blocked) w.literal(R"(,"blocked":true)");
        if (e.frontmost)
            w.literal(R"(,"frontmost":true)");
        else
            w.literal(R"(,"frontmost":false)");
        if (e.app->hidden)
            w.literal(R"(,"hidden":true)");
        else
            w.literal(R"(,"hidden":false)");
        w.literal(R"(,"windows":[)");
        if (!blocked) {
            auto it = std::lower_bound(byOwner.begin(), byOwner.end(),
                                       std::make_pair(e.app->pid, std::uint32_t{0}));
            for (bool first = true; it != byOwner.end() && it->first == e.app->pid;
                 ++it, first = false) {
                const auto &win = windows[it->second];
                if (!first) w.literal(",");
                w.literal(R"({"height":)");
                w.number(win.bounds->height);
                if (win.name && !win.name->empty()) {
                    w.literal(R"(,"title":)");
                    valid = w.string(*win.name) && valid;
                }
                w.literal(R"(,"width":)");
                w.number(win.bounds->width);
                w.literal(R"(,"x":)");
                w.number(win.bounds->x);
                w.literal(R"(,"y":)");
                w.number(win.bounds->y);
                w.literal("}");
            }
        }
        w.literal("]}");
    }
    w.literal("]}");
    if (!valid) return ToolResult::text("{}");
    out.resize(static_cast<std::size_t>(w.at() - out.data()));
    return ToolResult::text(std::move(out));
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
    tools.table().add(
        {.name = "list_windows",
         .helloPlace = 2,
         .foreground = [](Tools &t, const Args &) -> boost::asio::awaitable<ToolResult> {
             co_return listWindows(t);
         }});
    // Served for the main application's app picker, not offered to the model.
    tools.table().add(
        {.name = "installed_apps",
         .announced = false,
         .asksPermissions = false,
         .foreground = [](Tools &t, const Args &) -> boost::asio::awaitable<ToolResult> {
             co_return installedApps(t);
         }});
}

} // namespace tarn::helper
