/*
 * Builds the helper's services around one desktop and scheduler, lets later subsystems swap some
 * of them, and takes everything down in a fixed order. At the end the worker jobs stop first, then
 * the stores go, then the services, so that whatever is still running finds what it uses.
 */
#include "helper/spine/Context.h"

#include "helper/spine/Control.h"
#include "helper/spine/EmptyContentHint.h"
#include "helper/spine/HotKey.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/VisibleSession.h"

namespace tarn::helper {

Context::Context(platform::Scheduler &scheduler, platform::Platform desktop, core::HaltStore halt)
    : scheduler_(scheduler), desktop_(desktop) {
    if (!desktop_.scheduler) desktop_.scheduler = &scheduler;
    hotKey_ = std::make_unique<HotKey>(desktop_);
    avatars_ = std::make_unique<Avatars>();
    presence_ = std::make_unique<Presence>();
    cursor_ = std::make_unique<AgentCursor>();
    watch_ = std::make_unique<ForegroundWatch>();
    visible_ = std::make_unique<VisibleSessions>();
    emptyContent_ = std::make_unique<EmptyContentAdvisor>();
    // Control and Sessions get the context while it is still being filled: sessions_ is null as
    // Control is made, so Control's constructor must not reach for it.
    control_ = std::make_unique<Control>(*this, scheduler, std::move(halt));
    sessions_ = std::make_unique<Sessions>(*this, scheduler);
}

Context::~Context() {
    // No job may outlive what it reads: the desktop, the stores, the services.
    jobs_.stopAndJoin();
    // Newest first, while the services are still here: a store may reach a sibling as it goes.
    {
        std::lock_guard lock(storesLock_);
        while (!stores_.empty())
            stores_.pop_back();
    }
    emptyContent_.reset();
    sessions_.reset();
    // Control's destructor takes its monitor and observer off the desktop, which is a plain member
    // and so outlives this body.
    control_.reset();
    visible_.reset();
    watch_.reset();
    cursor_.reset();
    presence_.reset();
    hotKey_.reset();
    avatars_.reset();
}

// A null argument keeps the present object, since the accessors dereference without a check. A
// reference taken from presence() before a swap dangles after it; the same goes for the other
// overloads.
void Context::install(std::unique_ptr<Presence> p) {
    if (p) presence_ = std::move(p);
}
void Context::install(std::unique_ptr<AgentCursor> c) {
    if (c) cursor_ = std::move(c);
}
void Context::install(std::unique_ptr<ForegroundWatch> w) {
    if (w) watch_ = std::move(w);
}
void Context::install(std::unique_ptr<VisibleSessions> v) {
    if (v) visible_ = std::move(v);
}
void Context::install(std::unique_ptr<EmptyContentAdvisor> a) {
    if (a) emptyContent_ = std::move(a);
}

} // namespace tarn::helper
