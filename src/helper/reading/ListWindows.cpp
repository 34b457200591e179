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

void appendNumber(std::string &out, double value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, core::wholeNumber(value)).ptr;
    out.append(digits, end);
}

} // namespace

ToolResult listWindows(Tools &tools) {
    using namespace std::string_view_literals; // the fixed parts appended without measuring them
    auto &d = tools.context().desktop();
    std::optional<std::int32_t> front;
    if (d.workspace)
        if (auto f = d.workspace->frontmostApplication()) front = f->pid;

    // The answer is written straight as text, keys in sorted order as jsonText writes them;
    // a name that is no UTF-8 makes the whole answer "{}", as it would there.
    bool valid = true;
    std::map<std::int32_t, std::string> windowsByPid; // each app's window list, as JSON text
    if (d.windows)
        if (auto list = d.windows->copyWindowInfo(
                platform::winlist::OnScreenOnly | platform::winlist::ExcludeDesktopElements, 0))
            for (const auto &e : *list) {
                if (e.layer != 0 || !e.ownerPid || !e.bounds) continue;
                std::string &w = windowsByPid[*e.ownerPid];
                w += w.empty() ? R"([{"height":)"sv : R"(,{"height":)"sv;
                appendNumber(w, e.bounds->height);
                if (e.name && !e.name->empty()) {
                    w += R"(,"title":)"sv;
                    valid = appendJsonString(w, *e.name) && valid;
                }
                w += R"(,"width":)"sv;
                appendNumber(w, e.bounds->width);
                w += R"(,"x":)"sv;
                appendNumber(w, e.bounds->x);
                w += R"(,"y":)"sv;
                appendNumber(w, e.bounds->y);
                w += '}';
            }

    // The apps in their order: the frontmost first, then by name, composed, ties in the
    // workspace's order. Most names are ASCII and composed already: only the others are copied.
    struct Entry {
        const platform::RunningApp *app;
        bool frontmost;
        std::size_t order;
        std::optional<std::string> composedName;
        std::string_view key() const {
            if (composedName) return *composedName;
            return app->localizedName ? std::string_view(*app->localizedName) : std::string_view();
        }
    };
    std::vector<platform::RunningApp> running;
    if (d.workspace) running = d.workspace->runningApplications();
    std::vector<Entry> apps;
    apps.reserve(running.size());
    for (const auto &a : running) {
        if (a.policy != platform::ActivationPolicy::Regular) continue;
        Entry e{&a, front && *front == a.pid, apps.size(), std::nullopt};
        if (a.localizedName && !core::isAscii(*a.localizedName))
            e.composedName = composed(*a.localizedName);
        apps.push_back(std::move(e));
    }
    std::sort(apps.begin(), apps.end(), [](const Entry &a, const Entry &b) {
        if (a.frontmost != b.frontmost) return a.frontmost;
        if (const int c = a.key().compare(b.key()); c != 0) return c < 0;
        return a.order < b.order;
    });

    std::size_t size = 16;
    for (const auto &[pid, windows] : windowsByPid)
        size += windows.size() + 2;
    for (const auto &e : apps)
        size += e.key().size() + 80;
    std::string out;
    out.reserve(size);
    out += R"({"apps":[)"sv;
    for (std::size_t k = 0; k < apps.size(); ++k) {
        const auto &e = apps[k];
        const bool blocked = isBlocked(tools.context(), *e.app);
        out += k ? R"(,{"app":)"sv : R"({"app":)"sv;
        valid = appendJsonString(out, e.app->localizedName ? *e.app->localizedName : "?") && valid;
        if (blocked) out += R"(,"blocked":true)"sv;
        out += e.frontmost ? R"(,"frontmost":true)"sv : R"(,"frontmost":false)"sv;
        out += e.app->hidden ? R"(,"hidden":true)"sv : R"(,"hidden":false)"sv;
        auto it = windowsByPid.find(e.app->pid);
        out += R"(,"windows":)"sv;
        if (blocked || it == windowsByPid.end()) {
            out += "[]"sv;
        } else {
            out += it->second;
            out += ']';
        }
        out += '}';
    }
    out += "]}"sv;
    return ToolResult::text(valid ? std::move(out) : std::string("{}"));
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
