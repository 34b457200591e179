#pragma once

// The background tools' desk: the foreground tools' desk plus a way to run one step of the
// background frame directly (runAwaitable), and readers of the user's side of the desktop.

#include "../operate/OperateDesk.h"
#include "Awaitables.h"

#include <string>

namespace tarn::test {

// The user's side of the desktop: what must not move while the agent works behind it.
struct UserSide {
    std::int32_t front = 0;
    platform::Point pointer;
    nlohmann::json focusedField;
    friend bool operator==(const UserSide &, const UserSide &) = default;
};

inline UserSide userSide(Spine &s, const std::string &fieldId) {
    return {s.sim->frontPid(), s.sim->events().pointerLocation(),
            s.sim->attribute(fieldId, "focused")};
}

// A scene where the user works in Notes (pid 30, in front, typing into its field "note") with
// the pointer at (1000, 900), and `apps` (scene entries, comma separated) lie behind it.
inline std::string behindUsersNotes(const std::string &apps) {
    return R"({
  "pointer": [1000, 900],
  "apps": [
    {"pid": 30, "name": "Notizen", "bundleId": "com.apple.Notes", "active": true, "windows": [
      {"id": 300, "frame": [900, 600, 400, 300], "ax": {"title": "Notizen", "children": [
        {"id": "note", "role": "AXTextArea", "value": "Einkauf", "focused": true,
         "frame": [910, 620, 380, 260]}]}}]},
)" + apps + "]}";
}

// A scene where the user types in Notizen (pid 21, in front, its field "mine" holding "Mein Text"
// and the focus), and `apps` (scene entries, comma separated) lie behind it; `keys` (scene keys,
// each with its comma, or "") come first.
inline std::string whileUserTypes(const std::string &keys, const std::string &apps) {
    return "{" + keys + R"(
  "apps": [
    {"pid": 21, "name": "Notizen", "path": "/Applications/Notizen.app", "active": true,
     "windows": [{"id": 210, "frame": [0, 40, 600, 400], "ax": {"title": "Notiz", "children": [
       {"id": "mine", "role": "AXTextArea", "value": "Mein Text", "focused": true,
        "frame": [10, 60, 580, 360]}]}}]},
)" + apps + "]}";
}

} // namespace tarn::test
