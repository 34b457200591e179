#include "helper/spine/Presence.h"

namespace tarn::helper {

namespace {
std::unique_ptr<Presence> &presenceSlot() {
    static std::unique_ptr<Presence> p = std::make_unique<Presence>();
    return p;
}
std::unique_ptr<AgentCursor> &cursorSlot() {
    static std::unique_ptr<AgentCursor> c = std::make_unique<AgentCursor>();
    return c;
}
std::unique_ptr<ForegroundWatch> &watchSlot() {
    static std::unique_ptr<ForegroundWatch> w = std::make_unique<ForegroundWatch>();
    return w;
}
} // namespace

Presence &Presence::shared() {
    return *presenceSlot();
}
void Presence::install(std::unique_ptr<Presence> p) {
    if (p) presenceSlot() = std::move(p);
}

AgentCursor &AgentCursor::shared() {
    return *cursorSlot();
}
void AgentCursor::install(std::unique_ptr<AgentCursor> c) {
    if (c) cursorSlot() = std::move(c);
}

ForegroundWatch &ForegroundWatch::shared() {
    return *watchSlot();
}
void ForegroundWatch::install(std::unique_ptr<ForegroundWatch> w) {
    if (w) watchSlot() = std::move(w);
}

std::mutex Avatars::mu_;
std::set<std::string> Avatars::loaded_;
std::set<std::string> Avatars::rejected_;

bool Avatars::knownOrRejected(const std::string &key) {
    std::lock_guard lock(mu_);
    return loaded_.count(key) || rejected_.count(key);
}
void Avatars::markLoaded(const std::string &key) {
    std::lock_guard lock(mu_);
    loaded_.insert(key);
}
void Avatars::markRejected(const std::string &key) {
    std::lock_guard lock(mu_);
    rejected_.insert(key);
}
void Avatars::reset() {
    std::lock_guard lock(mu_);
    loaded_.clear();
    rejected_.clear();
}

} // namespace tarn::helper
