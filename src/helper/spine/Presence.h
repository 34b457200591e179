#pragma once

// What the spine calls of the presence, the agent cursor, the foreground watch and the avatar
// store. The full services replace these instances; until then they do nothing, which is the
// correct behaviour of a helper that shows no cursor and watches no foreground.

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tarn::helper {

class Presence {
public:
    virtual ~Presence() = default;
    static Presence &shared();

    // Written before every acting tool: true in background mode for a call without a run.
    bool unattended = false;
    // Hides the notice banner and the agent cursor; harmless when nothing is shown.
    virtual void hideAll() {}
    // Builds the agent's look from the call's arguments, registering its avatar on the way.
    virtual void registerLook(const nlohmann::json & /*args*/) {}
};

class AgentCursor {
public:
    virtual ~AgentCursor() = default;
    static AgentCursor &shared();

    virtual void setWaiting(bool waiting) { waiting_ = waiting; }
    virtual void hide() { waiting_ = false; }
    bool waiting() const { return waiting_; }

private:
    bool waiting_ = false;
};

class ForegroundWatch {
public:
    virtual ~ForegroundWatch() = default;
    static ForegroundWatch &shared();

    // Drops every per-process watch and the any-app watch.
    virtual void clear() {}
};

// Avatar keys ("agent|mascot") whose image is loaded or was refused.
class Avatars {
public:
    static Avatars &shared();
    bool knownOrRejected(const std::string &key) const;
    void markLoaded(const std::string &key);
    void markRejected(const std::string &key);

private:
    mutable std::mutex mu_;
    std::set<std::string> loaded_;
    std::set<std::string> rejected_;
};

} // namespace tarn::helper
