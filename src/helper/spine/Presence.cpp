#include "helper/spine/Presence.h"

#include "helper/spine/Context.h"

namespace tarn::helper {

Presence &Presence::shared() {
    return Context::current().presence();
}
AgentCursor &AgentCursor::shared() {
    return Context::current().cursor();
}
ForegroundWatch &ForegroundWatch::shared() {
    return Context::current().foregroundWatch();
}

Avatars &Avatars::shared() {
    return Context::current().avatars();
}
bool Avatars::knownOrRejected(const std::string &key) const {
    std::lock_guard lock(mu_);
    return images_.count(key) || rejected_.count(key);
}
Avatars::Picture Avatars::image(const std::string &key) const {
    std::lock_guard lock(mu_);
    auto it = images_.find(key);
    return it == images_.end() ? nullptr : it->second;
}
bool Avatars::rejected(const std::string &key) const {
    std::lock_guard lock(mu_);
    return rejected_.count(key) > 0;
}
bool Avatars::add(const std::string &key, Picture picture) {
    if (!picture) return false;
    std::lock_guard lock(mu_);
    return images_.emplace(key, std::move(picture)).second;
}
void Avatars::reject(const std::string &key) {
    std::lock_guard lock(mu_);
    rejected_.insert(key);
}

} // namespace tarn::helper
