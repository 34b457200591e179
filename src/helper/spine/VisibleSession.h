#pragma once

// The spine's view of visible sessions: at most one active session, observed by each call and
// ended by control messages. Visible operation installs the real sessions in the context; the
// default has no session, so observing and ending do nothing.

#include "core/VisibleSession.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {

class VisibleSessions {
public:
    // What the spine reads of the active session.
    struct Active {
        std::int32_t appPid = 0;
        std::string run;
        std::string agent;
        bool cardOpen = false;
    };

    virtual ~VisibleSessions() = default;

    // The session that has not ended yet, if any.
    virtual std::optional<Active> active() const { return std::nullopt; }
    // Before every call while a session is active. `agent` is the call's agent (the default
    // name when the call names none).
    virtual boost::asio::awaitable<void> observeCall(std::optional<std::int32_t> appPid,
                                                     std::string agent, bool targetsApp);
    // Ends the active session (once) for the reason.
    virtual void end(core::SessionEnd) {}
    // Marks the active session card-open before it is ended for an open card.
    virtual void markCardOpen() {}
};

} // namespace tarn::helper
