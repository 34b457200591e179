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

} // namespace tarn::helper
