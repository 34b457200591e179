#pragma once

// The spine's view of visible sessions: at most one active session, observed by each call and
// ended by control messages. Visible operation replaces the shared instance; the default has
// no session, so observing and ending do nothing.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {

class VisibleSessions {
public:
    struct Active {
        std::int32_t appPid = 0;
        std::string run;
        std::string agent;
        bool cardOpen = false;
    };
    enum class EndReason { runEnded, cardOpen, otherApp };

    virtual ~VisibleSessions() = default;
    static VisibleSessions &shared();

    virtual std::optional<Active> active() const { return std::nullopt; }
    virtual boost::asio::awaitable<void> observeCall(std::optional<std::int32_t> appPid,
                                                     std::string agent, bool targetsApp);
    // Ends the active session (once) for the reason.
    virtual void end(EndReason) {}
    // Marks the active session card-open before it is ended for an open card.
    virtual void markCardOpen() {}
};

} // namespace tarn::helper
