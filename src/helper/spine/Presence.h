#pragma once

// What the spine calls of the presence, the agent cursor, the foreground watch and the avatar
// store. The full services replace these instances; until then they do nothing, which is the
// correct behaviour of a helper that shows no cursor and watches no foreground.

#include "platform/Geometry.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace tarn::helper {

class Presence {
public:
    virtual ~Presence() = default;

    // Written before every acting tool: true in background mode for a call without a run.
    bool unattended = false;
    // Hides the notice banner and the agent cursor; harmless when nothing is shown.
    virtual void hideAll() {}
    // Stores or refuses the call's avatar; the call goes on once it is done. The decoding may
    // suspend the call, never the main thread.
    virtual boost::asio::awaitable<void> registerLook(const nlohmann::json & /*args*/) {
        co_return;
    }
};

class AgentCursor {
public:
    virtual ~AgentCursor() = default;

    virtual void setWaiting(bool waiting) { waiting_ = waiting; }
    virtual void hide() { waiting_ = false; }
    bool waiting() const { return waiting_; }
    // The last target point of the cursor (global top-left); absent while it is hidden.
    virtual std::optional<platform::Point> position() const { return std::nullopt; }
    // Shown while a step waits for the user's pause.
    virtual void setPausing(bool pausing) { pausing_ = pausing; }
    bool pausing() const { return pausing_; }

private:
    bool waiting_ = false;
    bool pausing_ = false;
};

class ForegroundWatch {
public:
    virtual ~ForegroundWatch() = default;

    // After a step in `app` that began at `started`: sends `previous` back to the front when
    // `app` comes forward by itself within `duration` seconds. Nothing without a previous app
    // or when the target was the previous app.
    virtual void watch(const platform::RunningApp & /*app*/,
                       const std::optional<platform::RunningApp> & /*previous*/, double /*started*/,
                       double /*duration*/) {}
    // Drops the watch of one process, before its own step brings it forward.
    virtual void unwatch(std::int32_t /*pid*/) {}
    // While a script runs: any app that comes forward is sent back once.
    virtual void watchAny() {}
    // The script ended: its watch runs out 1.5 s later.
    virtual void endAny() {}
    // Drops every per-process watch and the any-app watch.
    virtual void clear() {}
};

// The decoded avatars by key ("agent|mascot") and the keys whose image was refused. The first
// image stored under a key stays while it is kept; the least recently used pictures are let go
// beyond maxImages or maxImageBytes, and the oldest refusals beyond maxRejected, so that the
// connection asks for them again. The presence decodes, the connection asks.
class Avatars {
public:
    using Picture = std::shared_ptr<const platform::Image>;
    static constexpr std::size_t maxImages = 32;
    static constexpr std::size_t maxImageBytes = std::size_t(64) << 20;
    static constexpr std::size_t maxRejected = 256;

    bool knownOrRejected(const std::string &key) const;
    // The key's picture, which counts as its use; null when there is none.
    Picture image(const std::string &key);
    bool rejected(const std::string &key) const;
    // False when the key already has an image (which then stays).
    bool add(const std::string &key, Picture picture);
    void reject(const std::string &key);

private:
    struct Entry {
        Picture picture;
        std::list<std::string>::iterator used;
    };
    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> images_;
    std::list<std::string> used_; // most recent first
    std::size_t bytes_ = 0;
    std::set<std::string> rejected_;
    std::deque<std::string> rejectedOrder_; // oldest first
};

} // namespace tarn::helper
