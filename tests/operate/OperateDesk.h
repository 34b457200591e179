#pragma once

// A helper on a small desktop for the foreground tools, with readers of what the desktop saw:
// posted events, presses, writes, warps, the pointer and the front app.

#include "SpineFixture.h"

#include "helper/spine/Control.h"
#include "helper/spine/Events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test {

struct OperateDesk {
    Spine s;
    // Where the log stood when the current step began.
    std::size_t mark = 0;

    explicit OperateDesk(const std::string &scene) : s(scene) {
        // The input watch: the user's own input sets the activity times.
        s.ctx().control().start();
    }

    helper::ToolResult call(const std::string &tool, const nlohmann::json &args) {
        mark = s.sim->log().size();
        return s.call(tool, args);
    }

    // The desktop's log entries of one kind since the last call began.
    std::vector<nlohmann::json> since(const std::string &kind) const {
        std::vector<nlohmann::json> out;
        const auto log = s.sim->log();
        for (std::size_t i = mark; i < log.size(); ++i)
            if (log[i].value("kind", "") == kind) out.push_back(log[i]);
        return out;
    }
    std::vector<nlohmann::json> posts() const { return since("post"); }
    // Presses that landed on a scene element over the whole run.
    int pressesOf(const std::string &id) const { return pressesIn(s, id); }
    static int pressesIn(const Spine &s, const std::string &id) {
        int n = 0;
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "action" && e.value("action", "") == "AXPress" &&
                e.value("element", "") == id && !e.contains("refused"))
                ++n;
        return n;
    }

    platform::Point pointer() { return s.sim->events().pointerLocation(); }
    nlohmann::json value(const std::string &id) { return s.sim->attribute(id, "value"); }

    // The user moves the mouse, then `ago` seconds pass.
    void userMoved(platform::Point to, double ago) {
        ASSERT_FALSE(s.sim->user(nlohmann::json::array(
            {{{"kind", "mouseMove"}, {"at", nlohmann::json::array({to.x, to.y})}}})));
        s.sched.runFor(ago);
    }

    static bool ownAtInput(const nlohmann::json &post) {
        return post.value("route", "") == "hid" &&
               post["fields"].value("42", std::int64_t{0}) == helper::helperEventMarker;
    }
    static std::string nonceOf(const helper::ToolResult &r) {
        if (!r.approval || !r.approval->contains("nonce")) return {};
        return r.approval->at("nonce");
    }
};

// "Vorn", where the user works in his field "mine", and behind it "Langsam", which answers every
// accessibility message after 0.2 s, and "Hängt", which answers none (each waits out its
// time-out); both have a button "Weiter" and a focused field. `more` (scene entries, comma
// separated, or "") lie behind them too.
inline std::string withSlowAndHungApps(const std::string &more) {
    return R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300], "ax": {"children": [
       {"id": "mine", "role": "AXTextField", "frame": [920, 120, 200, 24], "focused": true}]}}]},
    {"pid": 41, "name": "Langsam", "bundleId": "com.example.langsam",
     "behaviour": {"latencyMs": 200}, "focused": "slowField",
     "windows": [{"id": 410, "frame": [100, 100, 600, 400], "ax": {"children": [
       {"id": "slowSend", "role": "AXButton", "title": "Weiter", "frame": [350, 120, 100, 30],
        "onPress": {"set": {"slowStatus": {"value": "gesendet"}}}},
       {"id": "slowField", "role": "AXTextField", "title": "Notiz", "value": "",
        "frame": [120, 200, 200, 24]},
       {"id": "slowStatus", "role": "AXStaticText", "value": "", "frame": [120, 300, 100, 20]}]}}]},
    {"pid": 43, "name": "Hängt", "bundleId": "com.example.haengt",
     "behaviour": {"responds": false}, "focused": "hungField",
     "windows": [{"id": 430, "frame": [100, 550, 400, 200], "ax": {"children": [
       {"id": "hungSend", "role": "AXButton", "title": "Weiter", "frame": [150, 600, 100, 30]},
       {"id": "hungField", "role": "AXTextField", "value": "", "frame": [150, 650, 200, 24]}]}}]})" +
           (more.empty() ? "" : "," + more) + "]}";
}

inline nlohmann::json withArgs(nlohmann::json args, const nlohmann::json &extra) {
    args.update(extra);
    return args;
}

} // namespace tarn::test
