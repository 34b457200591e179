#pragma once

#include "platform/Platform.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::platform::sim {

class Model;
class ControlServer;

// The simulated desktop: every platform service, built from a scene (docs/scene-format.md).
// Thread-safe: the model has one mutex, never held while a callback runs.
class SimDesktop {
public:
    ~SimDesktop();
    SimDesktop(const SimDesktop &) = delete;
    SimDesktop &operator=(const SimDesktop &) = delete;

    // The desktop of a scene, or one message naming the offending key and its place, e.g.
    // `apps[2].windows[0].ax.children[3]: unknown key "titel"`.
    static std::variant<std::unique_ptr<SimDesktop>, std::string>
    fromScene(const nlohmann::json &scene, Scheduler &scheduler);
    static std::variant<std::unique_ptr<SimDesktop>, std::string>
    fromSceneText(std::string_view text, Scheduler &scheduler);
    // TARN_SIM_SCENE (a path) or, without it, the built-in scene.
    static std::variant<std::unique_ptr<SimDesktop>, std::string>
    fromEnvironment(Scheduler &scheduler);
    // The built-in desktop's scene text.
    static std::string_view builtInScene();

    // The log keeps this many of its newest entries.
    static constexpr std::size_t kMaxLogEntries = 10000;

    // The services as one object; files and programs come from the caller.
    Platform platform(Files *files, Programs *programs);

    Accessibility &accessibility();
    WindowServer &windowServer();
    Workspace &workspace();
    EventService &events();
    HotKeyService &hotKeys();
    Pasteboard &pasteboard();
    Screens &screens();
    Capture &capture();
    KeyboardLayout &keyboard();
    Processes &processes();
    CodeSigning &codeSigning();
    Overlays &overlays();

    // --- for tests, the control socket and the demo ---

    // The whole desktop in the scene format, with "front", "pointer", "overlays" and "events"
    // (the log since the last state(); "eventsDropped" counts entries that left the log's
    // window before they were reported).
    nlohmann::json state();
    // What was done to the desktop (posted events with fields and route, writes, presses,
    // actions, activations, warps, launches, terminations): the newest kMaxLogEntries, oldest
    // first.
    std::vector<nlohmann::json> log() const;
    // The user's input ({"kind":"click","at":[x,y]}, …); an error message or none.
    std::optional<std::string> user(const nlohmann::json &events);
    // The system disables every enabled event tap by time-out; the number disabled.
    int disableTapsByTimeout();
    // Merges a partial scene; an error message (nothing changed) or none.
    std::optional<std::string> apply(const nlohmann::json &partial);

    // What the helper reads of the processes: the table with each process's arguments (or
    // "unreadable"), the audio objects and the power assertions (each "unreadable" when its
    // read fails).
    nlohmann::json processState();
    // The code on disk at a path (links followed): the signing information, validity and how
    // long the check takes; and the code a process runs.
    nlohmann::json diskCode(const std::string &path);
    nlohmann::json runningCode(std::int32_t pid);
    // The user answers an app's save sheet: "save", "discard" or "cancel"; an error or none.
    std::optional<std::string> answerSaveSheet(std::int32_t pid, const std::string &answer);

    // An element by its scene id; invalid when there is none (or it is gone).
    Element element(std::string_view sceneId);
    // A short attribute of a scene element ("value", "title", "focused", …) as scene JSON.
    nlohmann::json attribute(std::string_view sceneId, std::string_view key);
    std::int32_t frontPid();
    // Writes an overlay's current content to a PNG file; an error message or none.
    std::optional<std::string> overlayPng(std::uint32_t id, const std::string &path);

    // Serves the control socket at `path` (mode 0600) on the scheduler's io_context; why it
    // cannot (the caller names the path), or none. Only a stale socket at `path` is replaced.
    // TARN_SIM_CONTROL names the path in the helper.
    std::optional<std::string> startControl(const std::string &path);
    void stopControl();

    Model &model() { return *model_; }

private:
    explicit SimDesktop(Scheduler &scheduler);
    struct Services;
    Scheduler &scheduler_;
    std::unique_ptr<Model> model_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<ControlServer> control_;
};

} // namespace tarn::platform::sim
