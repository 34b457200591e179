#pragma once

// Where the agent works, on screen: every acting step reports its app, window, look, point and
// announced action here. The presence keeps the agent cursor on the target window, follows the
// window when it moves, and shows a notice banner at the top of the screen whenever the user
// might not see what the agent does. Twenty seconds after the last step it hides everything.

#include "helper/presence/AgentCursor.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/AvatarStore.h"
#include "helper/presence/CursorView.h"
#include "helper/presence/Typeface.h"
#include "helper/spine/AX.h"
#include "helper/spine/Presence.h"
#include "helper/spine/WindowList.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {
class Context;
}

namespace tarn::helper::presence {

// The banner's picture: a dark capsule with the agent's dot or avatar and one line of text.
class NoticeView {
public:
    static constexpr double height = 30;

    explicit NoticeView(CursorArt &art) : art_(art), typeface_(art.typeface()) {}

    // The banner text for a step in `app`; false when nothing visible changed.
    bool configure(const AgentLook &look, const std::string &app, bool elsewhere, bool session);
    const std::string &text() const { return text_; }
    // The size the text needs, laid out once per text.
    double fittingWidth();
    platform::Image render(double width, double scale);

private:
    const Typeface::Font &font() { return typeface_.font(12, 500); }
    CursorArt &art_;
    Typeface &typeface_;
    std::string text_;
    std::optional<double> width_; // of text_
    std::optional<AgentLook> look_;
};

class Presence final : public helper::Presence {
public:
    static constexpr double tickSeconds = 0.15;
    static constexpr double idleHide = 20;
    static constexpr double noticeGap = 6;

    // The context's presence; the real one is installed on first use.
    static Presence &of(Context &context);

    explicit Presence(Context &context);
    ~Presence() override;

    // `listing`: the step's listing of the windows, read instead of listing them again.
    void update(const platform::RunningApp &app, const std::optional<TargetWindow> &window,
                const AgentLook &look, std::optional<platform::Point> point, CursorAction action,
                const WindowListing *listing = nullptr);
    void hideAll() override;
    // Stores the call's "_agentAvatar" under its key, decoded off the main thread.
    boost::asio::awaitable<void> registerLook(const nlohmann::json &args) override;
    AvatarStore &avatarStore() { return avatarStore_; }
    // A visible session keeps the banner up with its own text.
    void setSessionMode(bool on);
    bool sessionMode() const { return sessionMode_; }

    // Between the first update and hideAll.
    bool active() const { return timer_ != 0; }
    std::optional<std::uint32_t> noticeWindow() const { return notice_; }
    // The banner's last text (it may be ordered out).
    std::string noticeText() const { return noticeView_ ? noticeView_->text() : std::string(); }
    const std::optional<TargetWindow> &target() const { return target_; }

private:
    platform::Scheduler &scheduler() const;
    AgentCursor &cursor() const;
    void arm();
    void tick();
    // `seen`: the target's stack as this tick listed it, if it did; else `listing`, the step's.
    void updateNotice(const WindowList::Stack *seen = nullptr,
                      const WindowListing *listing = nullptr);
    bool hiddenFromYou(const WindowList::Stack *seen, const WindowListing *listing);
    std::string appName() const;

    Context &ctx_;
    std::optional<std::uint32_t> notice_;
    std::unique_ptr<NoticeView> noticeView_;
    double noticeScale_ = 0;
    std::optional<TargetWindow> target_;
    std::optional<platform::RunningApp> app_;
    std::optional<AgentLook> look_;
    platform::Scheduler::TimerId timer_ = 0;
    double lastAction_ = -1e18;
    bool sessionMode_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    AvatarStore avatarStore_;
};

// Puts the real presence and agent cursor into the context, in place of the do-nothing ones.
void installPresence(Context &context);

} // namespace tarn::helper::presence
