// Accessibility over the simulated trees, with each app's latency and time-outs.

#include "platform/sim/Services.h"

#include <boost/asio/post.hpp>

namespace tarn::platform::sim {

// Serves accessibility calls on the simulated trees as another process would, with each app's
// latency, time-outs and refusals. Most calls on an element first go through answerDelay, which
// spends simulated time with no lock held, and then look the node up by id under m_.mu, since it
// may have gone during the wait. Reads take the mutex's reading side; writes and actions take the
// mutex itself and collect follow-up work in a Deferred. That work is posted by flush once the
// lock is released, so it cannot start on another thread while the caller still holds the model.
void flush(Model &m, Deferred &d) {
    for (auto &fn : d)
        boost::asio::post(m.sched.io(), std::move(fn));
    d.clear();
}

// The argument is ignored. The flag is read afresh on each call, so a change in the model shows on
// the next one.
bool SimAccessibility::isTrusted(bool) {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.trusted;
}

// The cast to 32 bits keeps the sign of a negative pid out of the upper half, so distinct pids get
// distinct placeholder ids: pid 42 gives 0xFFFF00000000002A.
Element SimAccessibility::application(std::int32_t pid) {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    App *a = m_.app(pid);
    // An element for a process that never ran stays invalid but keeps the pid.
    return a ? Element(a->node, pid)
             : Element(0xFFFF000000000000ull | static_cast<std::uint32_t>(pid), pid);
}

// Applies to elements whose own messaging timeout is zero or less, from their next call on.
void SimAccessibility::setDefaultTimeout(double seconds) {
    std::lock_guard lock(m_.mu);
    m_.defaultTimeout = seconds;
}

// Returns Success when the caller may go on, after consuming the app's latency. On a time-out it
// consumes just the timeout and returns CannotComplete. lateBy is written only if the app would
// still answer later, so callers preset it to -1 and take any value from zero up as a message that
// will yet arrive.
int SimAccessibility::answerDelay(const Element &el, double *lateBy) {
    double latency = 0, timeout;
    bool responds = true;
    {
        auto reading = m_.mu.reading();
        std::lock_guard lock(reading);
        // Trust is checked before anything else, so even the system-wide element is refused
        // without it.
        if (!m_.helper.trusted) return axerr::APIDisabled;
        timeout = el.messagingTimeout() > 0 ? el.messagingTimeout() : m_.defaultTimeout;
        if (el.id() == kSystemWideId) return axerr::Success;
        Node *n = m_.node(el.id());
        App *a = n ? m_.app(n->pid) : nullptr;
        if (!a || a->terminated) return axerr::Success; // the read itself answers
        latency = a->behaviour.latency;
        responds = a->behaviour.responds;
    }
    // A latency equal to the timeout still counts as answered. With latency 3 and timeout 2, the
    // caller spends 2 and lateBy becomes 1.
    if (!responds || latency > timeout) {
        // The caller stops waiting; an app that answers at all still takes the message then.
        if (lateBy && responds) *lateBy = latency - timeout;
        m_.sched.consume(timeout);
        return axerr::CannotComplete;
    }
    if (latency > 0) m_.sched.consume(latency);
    return axerr::Success;
}

// Only a missing node is turned away here; a dead or stale one goes on to the model's read, unlike
// in copyMultiple.
AttrValue SimAccessibility::copyAttribute(const Element &el, std::string_view name) {
    if (int err = answerDelay(el)) return AttrValue::error(err);
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    Node *n = m_.node(el.id());
    if (!n) return AttrValue::error(axerr::InvalidUIElement);
    return m_.read(*n, name);
}

// The whole batch costs one latency, and its values are read under a single hold of the lock.
// Results keep the order of names, with a failed attribute as an error value in its place. With
// stopOnError the first failure replaces the whole result, and values already read are dropped.
MultiRead SimAccessibility::copyMultiple(const Element &el, const std::vector<std::string> &names,
                                         bool stopOnError) {
    if (int err = answerDelay(el)) return core::unexpected(err);
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    Node *n = m_.node(el.id());
    if (!n || !n->alive || n->stale) return core::unexpected(axerr::InvalidUIElement);
    std::vector<AttrValue> values;
    values.reserve(names.size());
    for (auto &name : names) {
        AttrValue v = m_.read(*n, name);
        if (stopOnError && v.isError()) return core::unexpected(v.errorCode());
        values.push_back(std::move(v));
    }
    return values;
}

AxExpected<std::vector<std::string>> SimAccessibility::attributeNames(const Element &el) {
    std::vector<std::string> out;
    if (int err = answerDelay(el)) return core::unexpected(err);
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    Node *n = m_.node(el.id());
    if (!n || !n->alive || n->stale) return core::unexpected(axerr::InvalidUIElement);
    out = m_.attributeNames(*n);
    return out;
}

AxExpected<bool> SimAccessibility::isSettable(const Element &el, std::string_view name) {
    bool out = false;
    if (int err = answerDelay(el)) return core::unexpected(err);
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    Node *n = m_.node(el.id());
    if (!n || !n->alive || n->stale) return core::unexpected(axerr::InvalidUIElement);
    out = m_.settable(*n, name);
    return out;
}

int SimAccessibility::setAttribute(const Element &el, std::string_view name,
                                   const AttrValue &value) {
    return write(el, name, value, nullptr);
}

int SimAccessibility::setAttributeIf(const Element &el, std::string_view name,
                                     const AttrValue &value, const WriteGuard &guard) {
    return write(el, name, value, &guard);
}

// Each condition set in the guard must hold; unset ones are skipped. It reads the front app and
// the user input from the model, so write calls it with m_.mu held.
bool SimAccessibility::guardHolds(const WriteGuard &guard, const App &a) {
    if (guard.behind && m_.front == a.pid) return false;
    if (guard.judgesFocus && a.focused != guard.focused.id()) return false;
    if (guard.quietSince) {
        auto it = m_.userInput.find(a.pid);
        // An app with no recorded input counts as quiet. The comparison is strict: with quietSince
        // 5.0, input at 5.0 passes and input at 5.1 fails the guard.
        if (it != m_.userInput.end() &&
            (guard.focusMovesOnly ? it->second.focusMove() : it->second.any()) > *guard.quietSince)
            return false;
    }
    return true;
}

// Shared by setAttribute and setAttributeIf; a null guard means an unconditional write.
// GuardNotMet tells the caller that the app was reached but nothing was written.
int SimAccessibility::write(const Element &el, std::string_view name, const AttrValue &value,
                            const WriteGuard *guard) {
    double lateBy = -1;
    if (int err = answerDelay(el, &lateBy)) {
        if (lateBy >= 0) {
            // The late write runs after this call has returned, so the guard, id, name and value
            // are all copied rather than referenced. The guard is judged again at that later
            // moment, and the outcome reaches nobody, as the caller already has CannotComplete.
            std::optional<WriteGuard> kept;
            if (guard) kept = *guard;
            m_.later(lateBy,
                     [this, id = el.id(), attr = std::string(name), value, kept](Deferred &d) {
                         Node *n = m_.node(id);
                         App *a = n ? m_.app(n->pid) : nullptr;
                         if (n && !(kept && a && !guardHolds(*kept, *a)))
                             m_.write(*n, attr, value, d);
                     });
        }
        return err;
    }
    Deferred d;
    int result;
    {
        // The guard is judged as the app takes the message, under the same lock as the write.
        std::lock_guard lock(m_.mu);
        Node *n = m_.node(el.id());
        App *a = n ? m_.app(n->pid) : nullptr;
        if (!n)
            result = axerr::InvalidUIElement;
        else if (guard && a && !guardHolds(*guard, *a))
            result = GuardNotMet;
        else
            result = m_.write(*n, name, value, d);
    }
    flush(m_, d);
    return result;
}

AxExpected<std::vector<std::string>> SimAccessibility::actionNames(const Element &el) {
    std::vector<std::string> out;
    if (int err = answerDelay(el)) return core::unexpected(err);
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    Node *n = m_.node(el.id());
    if (!n || !n->alive || n->stale) return core::unexpected(axerr::InvalidUIElement);
    out = n->actions;
    // Elements with a window id offer AXRaise even if their own list lacks it, but it is not
    // listed twice. The addition goes to the copy, not to the node.
    if (n->windowId && std::find(out.begin(), out.end(), "AXRaise") == out.end())
        out.push_back("AXRaise");
    return out;
}

int SimAccessibility::performAction(const Element &el, std::string_view action) {
    double lateBy = -1;
    if (int err = answerDelay(el, &lateBy)) {
        if (lateBy >= 0)
            m_.later(lateBy, [this, id = el.id(), name = std::string(action)](Deferred &d) {
                if (Node *n = m_.node(id)) m_.perform(*n, name, d);
            });
        return err;
    }
    // A second wait, for the action itself, follows the latency. Each is measured against the full
    // timeout separately: with timeout 2, a latency of 1.5 and an action delay of 1.5 both pass
    // and 3 are spent.
    double takes = 0, timeout;
    {
        std::lock_guard lock(m_.mu);
        Node *n = m_.node(el.id());
        if (n) takes = n->actionDelay;
        timeout = el.messagingTimeout() > 0 ? el.messagingTimeout() : m_.defaultTimeout;
    }
    if (takes > timeout) {
        // The caller stops waiting, but the app still carries the action out when it is done.
        m_.sched.consume(timeout);
        std::uint64_t id = el.id();
        std::string name(action);
        // With an action delay of 5 and a timeout of 2, the caller gives up after 2 and the action
        // runs 3 later, if the node still exists then.
        m_.later(takes - timeout, [this, id, name](Deferred &d) {
            if (Node *n = m_.node(id)) m_.perform(*n, name, d);
        });
        return axerr::CannotComplete;
    }
    if (takes > 0) m_.sched.consume(takes);
    Deferred d;
    int result;
    {
        std::lock_guard lock(m_.mu);
        Node *n = m_.node(el.id());
        result = n ? m_.perform(*n, action, d) : axerr::InvalidUIElement;
    }
    flush(m_, d);
    return result;
}

// The root decides whose latency applies and must be alive unless it is the system-wide element;
// it does not narrow the search.
AxExpected<Element> SimAccessibility::elementAtPosition(const Element &root, float x, float y) {
    Element out;
    if (int err = answerDelay(root)) return core::unexpected(err);
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    if (root.id() != kSystemWideId) {
        Node *r = m_.node(root.id());
        if (!r || !r->alive) return core::unexpected(axerr::InvalidUIElement);
    }
    // Like the platform, the hit is whatever is topmost at the point, whoever owns it.
    std::uint64_t hit = m_.hitTest({x, y});
    // A hit of 0 means no element lies at the point.
    if (!hit) return core::unexpected(axerr::NoValue);
    out = Element(hit, m_.nodes[hit].pid);
    return out;
}

// Answers from the model without answerDelay, so it needs no trust, takes no time and also works
// for dead nodes. The system-wide element belongs to pid 0.
AxExpected<std::int32_t> SimAccessibility::pid(const Element &el) {
    std::int32_t out = 0;
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    if (el.id() == kSystemWideId) {
        out = 0;
        return out;
    }
    Node *n = m_.node(el.id());
    if (!n) return core::unexpected(axerr::InvalidUIElement);
    out = n->pid;
    return out;
}

} // namespace tarn::platform::sim
