#pragma once

// The event tap around a visible session: on a thread of its own it swallows the user's first
// input and the presses right after it, reports that input to the main thread, lets the
// helper's own events through and sees the emergency-stop keys. It exists only around sessions.

#include "core/TapGate.h"
#include "platform/Events.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace tarn::helper {

class Context;
class Control;

class SessionTap {
public:
    static constexpr const char *threadName = "tarnd.session-tap";

    // `workspace` tells the tap thread which app is in front while an app is held back.
    SessionTap(platform::Scheduler &scheduler, platform::EventService &events, Control &control,
               platform::Workspace *workspace = nullptr);
    // Takes the tap down and joins its thread.
    ~SessionTap();
    SessionTap(const SessionTap &) = delete;
    SessionTap &operator=(const SessionTap &) = delete;

    // The context's tap, made on first use and ended with the context.
    static SessionTap &of(Context &context);

    // The event types the tap asks for.
    static std::uint64_t eventMask();

    // Main thread: a session starts; the gate is armed and the tap thread runs.
    void start();
    // The session ended or its start failed: no first hit is taken any more, and the user's
    // presses are kept from the app until `finished`, at most 5 s.
    void disarm();
    // The session's restoration is done: new input after the first hit passes.
    void finished();
    // The gate holds a first hit.
    bool hit() const;
    // Main thread, after start(): the tap is in place (true), the system refused it (false), or
    // its thread is still making it (none).
    std::optional<bool> ready() const;

    // Main thread: an app the helper asks forward. Whenever it holds the front, the user's keys
    // (and their releases), scrolls and gestures are kept from it; the tap is put in place (also
    // without a session) and stays until `release`.
    void hold(std::int32_t pid);
    void release(std::int32_t pid);
    bool holds(std::int32_t pid) const;

    // Told on the main thread of the user's first input ("key", "mouse", "scroll", "gesture").
    void onFirstInput(std::function<void(const std::string &)> fn) { firstInput_ = std::move(fn); }
    // Told on the main thread when the system refused the tap ("refused") or disabled it as too
    // slow ("timeout"): input may then have passed unseen.
    void onLost(std::function<void(const std::string &)> fn) { lost_ = std::move(fn); }

    // For tests: whether a tap is installed, and the gate as it stands.
    bool installed() const;
    core::TapGate gate() const;

private:
    // Puts the tap in place on its thread unless it is there or on its way.
    void ensureRunning();
    void loop();
    platform::EventService::TapAnswer callback(platform::EventType type,
                                               const platform::Event &event);
    bool handle(platform::EventType type, const platform::Event &event);
    // A press that would reach a held app in front: remembered so that its release is kept too.
    bool keepFromHeld(const core::TapGate::Event &ev);
    bool removableLocked() const;
    void removeIfDone();
    void removeAt(double deadline);
    void teardown();

    platform::Scheduler &scheduler_;
    platform::EventService &events_;
    Control &control_;
    platform::Workspace *workspace_;
    std::function<void(const std::string &)> firstInput_; // main thread
    std::function<void(const std::string &)> lost_;       // main thread
    void tellLost(const char *why);

    mutable std::mutex lock_;
    core::TapGate gate_;
    std::optional<platform::EventService::TapId> port_;
    std::shared_ptr<platform::RunLoop> runLoop_;
    bool running_ = false;
    bool refused_ = false;        // the last tap asked for was refused
    std::set<std::int32_t> held_; // apps held back (hold/release)
    bool closing_ = false;        // the owner ends: the thread takes its tap down at once
    std::thread thread_;          // main thread only

    // Held weakly by the delayed checks, so none touches an ended tap.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper
