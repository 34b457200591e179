#pragma once

// A desktop with the user's front app and a CEF app whose tree comes only with the switch, and
// ways to read the relaunch's effects back from it.

#include "Awaitables.h"
#include "SpineFixture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::test {

inline const char *const kNotes = "/Applications/Notizen.app";

// A front app the user works in, and a CEF app whose tree comes only with the switch.
inline nlohmann::json relaunchScene(const std::string &path = kNotes,
                                    nlohmann::json behaviour = nlohmann::json::object()) {
    behaviour["tree"] = "flag";
    auto sc = nlohmann::json::parse(R"J({
      "apps": [
        {"pid": 100, "name": "Vorn", "bundleId": "com.example.vorn", "active": true,
         "windows": [{"id": 1000, "frame": [0, 0, 400, 300], "ax": {"title": "Vorn"}}]},
        {"pid": 200, "name": "Notizen", "bundleId": "com.example.notizen",
         "frameworks": ["Chromium Embedded Framework.framework"],
         "windows": [{"id": 2000, "frame": [500, 200, 600, 400],
                      "ax": {"title": "Einkauf", "children": [
                        {"role": "AXTextArea", "value": "Milch, Brot (nicht gesichert)"}]}}]}]})J");
    sc["apps"][1]["path"] = path;
    sc["apps"][1]["args"] = {path + "/Contents/MacOS/Notizen"};
    sc["apps"][1]["behaviour"] = behaviour;
    sc["code"] = {{path, {{"team", "T1"}, {"cdhash", "aa01"}}}};
    return sc;
}

inline nlohmann::json relaunchArgs(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json a = {{"app", "Notizen"},
                        {"_mode", "background"},
                        {"_allowedApps", {"notizen"}},
                        {"_cards", {"relaunch", "space", "session", "visible"}},
                        {"_run", "r1"},
                        {"_agent", "Agent"}};
    a.update(extra);
    return a;
}

// The running apps of the desktop by bundle id, as the desktop reports them.
inline std::vector<nlohmann::json> runningApps(const nlohmann::json &state,
                                               const std::string &bundle) {
    std::vector<nlohmann::json> out;
    for (const auto &a : state["apps"])
        if (a.value("bundleId", "") == bundle && !a.value("terminated", false)) out.push_back(a);
    return out;
}

inline int countEvents(const nlohmann::json &state, const std::string &kind,
                       std::int32_t pid = -1) {
    int n = 0;
    for (const auto &e : state["events"])
        if (e.value("kind", "") == kind && (pid < 0 || e.value("pid", -1) == pid)) ++n;
    return n;
}

inline bool carriesSwitch(const nlohmann::json &app) {
    if (!app.contains("args") || !app["args"].is_array()) return false;
    for (const auto &a : app["args"])
        if (a == "--force-renderer-accessibility") return true;
    return false;
}

} // namespace tarn::test
