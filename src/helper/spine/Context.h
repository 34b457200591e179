#pragma once

#include "core/HaltStore.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::helper {

class AgentCursor;
class Avatars;
class Control;
class EmptyContentAdvisor;
class ForegroundWatch;
class HotKey;
class Presence;
class Sessions;
class VisibleSessions;

namespace detail {
// One address per store type. Types in anonymous namespaces get one per translation unit, even
// where two of them share a name: clang's type_info names for those are alike in every unit and
// libstdc++ compares type_info by name, so typeid would take them for one type.
template <class T> inline char storeKey = 0;
} // namespace detail

// The one owner of the helper's services, caches and stores, made at start-up by app/ (and
// afresh by each test). Nothing reaches it through a global: code gets it, or the one service it
// uses, from its caller, and work on another thread gets what it uses from the code that starts
// it. Higher folders keep their state here too, through `store<T>()`, so the spine needs to know
// nothing about them and nothing outlives the context.
class Context {
public:
    Context(platform::Scheduler &scheduler, platform::Platform desktop, core::HaltStore halt);
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    platform::Scheduler &scheduler() { return scheduler_; }
    // The desktop services. Tests may put a stand-in in front of one before the first call.
    platform::Platform &desktop() { return desktop_; }
    // The worker jobs that touch anything of this context; it stops and waits for them before
    // the rest of it ends. A job takes what it uses from the code that starts it.
    platform::JobGroup &jobs() { return jobs_; }

    Control &control() { return *control_; }
    Sessions &sessions() { return *sessions_; }
    HotKey &hotKey() { return *hotKey_; }
    Avatars &avatars() { return *avatars_; }

    // The later subsystems replace these stand-ins at start-up.
    Presence &presence() { return *presence_; }
    AgentCursor &cursor() { return *cursor_; }
    ForegroundWatch &foregroundWatch() { return *watch_; }
    VisibleSessions &visibleSessions() { return *visible_; }
    EmptyContentAdvisor &emptyContent() { return *emptyContent_; }
    void install(std::unique_ptr<Presence> p);
    void install(std::unique_ptr<AgentCursor> c);
    void install(std::unique_ptr<ForegroundWatch> w);
    void install(std::unique_ptr<VisibleSessions> v);
    void install(std::unique_ptr<EmptyContentAdvisor> a);

    // The state of type T kept for the life of the context, made with T's default constructor
    // on first use. Any thread; T guards its own contents.
    template <class T> T &store() {
        {
            std::lock_guard lock(storesLock_);
            if (T *found = find<T>()) return *found;
        }
        // Made outside the lock, so that T may reach other stores as it is made.
        auto made = std::make_shared<T>();
        std::lock_guard lock(storesLock_);
        if (T *found = find<T>()) return *found; // another thread was first; ours is dropped
        T &ref = *made;
        stores_.emplace_back(&detail::storeKey<T>, std::move(made));
        return ref;
    }

private:
    template <class T> T *find() {
        for (auto &[key, ptr] : stores_)
            if (key == &detail::storeKey<T>) return static_cast<T *>(ptr.get());
        return nullptr;
    }

    platform::Scheduler &scheduler_;
    platform::Platform desktop_;
    std::unique_ptr<HotKey> hotKey_;
    std::unique_ptr<Avatars> avatars_;
    std::unique_ptr<Control> control_;
    std::unique_ptr<Sessions> sessions_;
    std::unique_ptr<Presence> presence_;
    std::unique_ptr<AgentCursor> cursor_;
    std::unique_ptr<ForegroundWatch> watch_;
    std::unique_ptr<VisibleSessions> visible_;
    std::unique_ptr<EmptyContentAdvisor> emptyContent_;
    platform::JobGroup jobs_;
    std::mutex storesLock_;
    // In creation order; dropped newest first.
    std::vector<std::pair<const void *, std::shared_ptr<void>>> stores_;
};

} // namespace tarn::helper
