#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

// The start sequence of a visible session, driven by the steps visible operation supplies.
struct SessionStart {
    struct Outcome {
        enum class Kind { started, paused, notForward, interrupted, tapRefused };
        Kind kind = Kind::notForward;
        bool ready = false; // started only
        std::string reason; // paused only

        friend bool operator==(const Outcome &, const Outcome &) = default;

        static Outcome started(bool ready) { return {Kind::started, ready, {}}; }
        static Outcome paused(std::string r) { return {Kind::paused, false, std::move(r)}; }
        static Outcome notForward() { return {Kind::notForward, false, {}}; }
        static Outcome interrupted() { return {Kind::interrupted, false, {}}; }
        static Outcome tapRefused() { return {Kind::tapRefused, false, {}}; }
    };

    using Abort = std::function<bool()>;
    struct Steps {
        // Start the session tap with an armed gate.
        std::function<void()> armTap;
        // Whether the tap is in place; false when the system refused it. Asked before the app
        // is brought forward, so that a refused tap leaves the front alone. Optional.
        std::function<boost::asio::awaitable<bool>()> tapReady;
        // Bring the app to the front; true when it came.
        std::function<boost::asio::awaitable<bool>(Abort)> bringForward;
        // Wait for the app's key window; true when it is ready.
        std::function<boost::asio::awaitable<bool>(Abort)> waitKeyWindow;
        // The pause latch's current reason.
        std::function<std::optional<std::string>()> paused;
        // Whether the user interrupted the start.
        std::function<bool()> interrupted;
        std::function<void()> disarmTap;
        // Undo what the start did, given why it failed.
        std::function<boost::asio::awaitable<void>(Outcome)> restore;
        // Tell the session tap that it is finished.
        std::function<void()> finishTap;
    };

    // Main thread. Suspends only inside tapReady, bringForward, waitKeyWindow and restore. On
    // success the gate stays armed for the session.
    static boost::asio::awaitable<Outcome> run(Steps steps);
};

} // namespace tarn::helper
