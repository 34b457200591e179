/*
 * Keeps the agent's pointer overlay in place, animated and drawn. A step enters through move or
 * touch, which set the look and the action and then call run; step derives one state from the
 * clock and the flags, hands it to the view, and flush queues the drawing. Ticks run only while
 * something moves, and a separate timer hides the cursor after idle time. Timer and fade callbacks
 * hold a weak reference to alive_, so they do nothing once the cursor is gone.
 */
#include "helper/presence/AgentCursor.h"

#include "core/CursorMotion.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "helper/spine/Context.h"
#include "helper/spine/WindowList.h"

#include <algorithm>
#include <cmath>

namespace tarn::helper::presence {

namespace {
// Gives the part above the next lower whole number, in 0 up to 1: 2.75 gives 0.75, and -0.25 gives
// 0.75 as well.
double fraction(double v) {
    return v - std::floor(v);
}
} // namespace

double screenScaleAt(platform::Screens *screens, platform::Point p) {
    if (!screens) return 1;
    auto list = screens->screens();
    // Frames are collected in the order of the list, so the index found in the layout also picks
    // the right screen. A scale of zero or less counts as 1.
    std::vector<core::Rect> frames;
    for (const auto &s : list)
        frames.push_back(toCore(s.frame));
    auto index = core::ScreenLayout(std::move(frames)).screenIndex(toCore(p));
    if (index) return list[*index].scale > 0 ? list[*index].scale : 1;
    return 1;
}

AgentCursor &AgentCursor::of(Context &context) {
    if (auto *real = dynamic_cast<AgentCursor *>(&context.cursor())) return *real;
    // A context made without the start-up's services: the real cursor takes over here.
    const bool waiting = context.cursor().waiting();
    // The reference is taken before the pointer is moved into the context, which owns the cursor
    // from then on. The waiting flag had to be read earlier, while the previous cursor was still
    // installed.
    auto made = std::make_unique<AgentCursor>(context);
    AgentCursor &cursor = *made;
    context.install(std::move(made));
    // The qualified call sets just the stored flag and skips the override, which would also run a
    // step.
    if (waiting) cursor.helper::AgentCursor::setWaiting(true);
    return cursor;
}

AgentCursor::AgentCursor(Context &context)
    : scheduler_(context.scheduler()), desktop_(context.desktop()),
      view_(context.store<CursorArt>()) {}

// The fade has no timer id to cancel here, so clearing alive_ is what keeps its callback from
// touching a destroyed cursor.
AgentCursor::~AgentCursor() {
    *alive_ = false;
    auto &s = scheduler();
    if (hideTimer_) s.cancel(hideTimer_);
    if (tick_) s.cancel(tick_);
    if (frame_) s.cancel(frame_);
    if (window_)
        if (auto *overlays = desktop_.overlays) overlays->close(*window_);
}

// Made on first need. If the overlay service is absent or creation fails, window_ stays empty and
// the next move tries again.
void AgentCursor::ensureWindow() {
    if (window_) return;
    auto *overlays = desktop_.overlays;
    if (!overlays) return;
    platform::OverlayConfig config;
    config.frame = {0, 0, CursorView::width, CursorView::height};
    config.level = 0;
    config.ignoresMouse = true;
    if (auto made = overlays->create(config)) window_ = *made;
}

// A window faded to 0.1 or less counts as hidden, so the next move places it at its target at
// once.
bool AgentCursor::visible() const {
    if (!window_) return false;
    auto *overlays = desktop_.overlays;
    auto info = overlays ? overlays->info(*window_) : std::nullopt;
    return info && info->visible && info->alpha > 0.1;
}

void AgentCursor::orderOut() {
    if (auto *overlays = desktop_.overlays; overlays && window_) overlays->orderOut(*window_);
}

void AgentCursor::orderAbove(std::uint32_t window) {
    if (auto *overlays = desktop_.overlays; overlays && window_)
        overlays->orderAbove(*window_, window);
}

void AgentCursor::place(platform::Point hotSpot) {
    auto *overlays = desktop_.overlays;
    if (!overlays || !window_) return;
    // The window's top-left corner lies up and left of the hot spot by the view's hot spot.
    overlays->setFrame(*window_, {hotSpot.x - CursorView::hotSpot, hotSpot.y - CursorView::hotSpot,
                                  CursorView::width, CursorView::height});
    // A window that moved onto a screen of another scale is drawn again for it.
    if (look_ && screenScaleAt(desktop_.screens, hotSpot) != renderedScale_) view_.setLook(*look_);
}

// During a glide position_ already holds the destination, so the point is interpolated: from x 100
// to 300 with an eased value of 0.25 it is 150. Without a glide it is position_, empty while
// hidden.
std::optional<platform::Point> AgentCursor::currentPoint() const {
    if (!glide_) return position_;
    const double t = (scheduler().now() - glide_->start) / glide_->duration;
    const double e = core::CursorF1::ease(t);
    return platform::Point{glide_->from.x + (glide_->to.x - glide_->from.x) * e,
                           glide_->from.y + (glide_->to.y - glide_->from.y) * e};
}

void AgentCursor::move(platform::Point to, const AgentLook &look,
                       std::optional<std::uint32_t> above, const std::string &app,
                       CursorAction action) {
    ensureWindow();
    look_ = look;
    view_.setLook(look);
    const bool shown = visible() && position_.has_value();
    // Read before glide_ is replaced, so a move that interrupts a glide continues from where the
    // cursor is now.
    const platform::Point from = currentPoint().value_or(to);
    auto *overlays = desktop_.overlays;
    if (!above)
        orderOut();
    else
        orderAbove(*above);
    if (shown && from != to) {
        const double distance = std::hypot(to.x - from.x, to.y - from.y);
        glide_ = Glide{from, to, scheduler().now(), core::CursorF1::glideDuration(distance)};
        pending_ = action; // starts when the glide arrives
    } else {
        place(to);
        // An earlier fade may have left the window transparent, or may still be running; full
        // alpha also tells its callback to keep the window.
        if (overlays && window_) overlays->setAlpha(*window_, 1);
        glide_.reset();
        start(action);
    }
    // Set to the destination at once, even though the glide has only begun.
    position_ = to;
    core::helperLog("cursor", "x=" + std::to_string(core::wholeNumber(to.x)) +
                                  " y=" + std::to_string(core::wholeNumber(to.y)) +
                                  " über=" + (above ? std::to_string(*above) : std::string("-")) +
                                  " app=" + app);
    run();
    scheduleHide();
}

void AgentCursor::touch(const AgentLook &look, std::optional<std::uint32_t> above,
                        CursorAction action) {
    if (!window_ || !position_) return;
    auto *overlays = desktop_.overlays;
    auto info = overlays ? overlays->info(*window_) : std::nullopt;
    if (!info || !info->visible) return;
    look_ = look;
    view_.setLook(look);
    if (!above)
        orderOut();
    else
        orderAbove(*above);
    // Mid-glide the action replaces the pending one and starts on arrival; otherwise it starts
    // now.
    if (!glide_)
        start(action);
    else
        pending_ = action;
    run();
    scheduleHide();
}

void AgentCursor::start(CursorAction action) {
    const double now = scheduler().now();
    switch (action.kind) {
    case CursorAction::Kind::none:
        break;
    case CursorAction::Kind::click:
        clickStart_ = now;
        break;
    case CursorAction::Kind::type:
        // Each character adds 0.03 s up to 3 s: 20 characters give 0.6 s, 100 or more give 3 s,
        // and the tail comes on top. A negative count is taken as 0.
        typeUntil_ =
            now + std::min(std::max(action.chars, 0) * 0.03, 3.0) + core::CursorF1::typingTail;
        break;
    }
}

// Steps once at once, so a change does not wait for a tick. The check of tick_ keeps a second
// chain of ticks from starting beside a running one.
void AgentCursor::run() {
    step();
    if (animate_ && !tick_) arm();
}

void AgentCursor::arm() {
    tick_ = scheduler().after(tickSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto token = alive.lock();
        if (!token || !*token) return;
        // The timer has fired, so its id is cleared first; otherwise step would try to cancel it.
        tick_ = 0;
        step();
        if (animate_) arm();
    });
}

void AgentCursor::step() {
    const double now = scheduler().now();
    if (glide_) {
        const double t = (now - glide_->start) / glide_->duration;
        place(currentPoint().value_or(glide_->to));
        if (t >= 1) {
            const platform::Point end = glide_->to;
            // The glide ends before its action starts, and the state chosen below already shows
            // that action in this same step. Clearing pending_ keeps it from starting twice.
            glide_.reset();
            place(end);
            start(pending_);
            pending_ = CursorAction::none();
        }
    }
    CursorState state;
    // The order is the precedence: waiting hides pausing, which hides a click, which hides typing.
    // A click 0.1 s old has run a quarter of its 0.4 s, so its progress is 0.25.
    if (waiting()) {
        state = {CursorMode::wait, 0};
    } else if (pausing_) {
        state = {CursorMode::pause, 0};
    } else if (clickStart_ && now - *clickStart_ < clickSeconds) {
        state = {CursorMode::click, (now - *clickStart_) / clickSeconds};
    } else if (now < typeUntil_) {
        // Every typing cursor pulses on one clock.
        state = {CursorMode::type, fraction(scheduler().wallNow() * core::CursorF1::typingHz)};
    } else {
        state = {CursorMode::glide, 0};
        clickStart_.reset();
    }
    view_.setState(state);
    flush();
    // Wait and pause need no ticks of their own, but a glide under way keeps them running in
    // either mode.
    animate_ =
        glide_.has_value() || state.mode == CursorMode::click || state.mode == CursorMode::type;
    if (!animate_ && tick_) {
        scheduler().cancel(tick_);
        tick_ = 0;
    }
}

void AgentCursor::flush() {
    // One queued drawing is enough, since draw renders the view as it is at that later moment.
    if (frame_ || !window_ || !view_.needsDisplay()) return;
    auto &s = scheduler();
    // Drawn at 10.000 and asked again at 10.005, it waits about 0.0117 s, the rest of the frame.
    // The very low starting value of lastFrame_ makes the first wait 0.
    const double wait = std::max(0.0, lastFrame_ + tickSeconds - s.now());
    frame_ = s.after(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto token = alive.lock();
        if (!token || !*token) return;
        frame_ = 0;
        draw();
    });
}

void AgentCursor::draw() {
    auto *overlays = desktop_.overlays;
    // Checked again because the drawing was queued earlier and things may have changed since.
    if (!overlays || !window_ || !view_.needsDisplay()) return;
    lastFrame_ = scheduler().now();
    const double scale =
        screenScaleAt(desktop_.screens, currentPoint().value_or(platform::Point{0, 0}));
    // Kept so that place can tell when the cursor has reached a screen of another scale.
    renderedScale_ = scale;
    overlays->setContent(*window_, view_.render(scale));
}

// Restarts the idle time from zero. While either flag holds no timer is set, and the callback asks
// the flags again before hiding.
void AgentCursor::scheduleHide() {
    if (hideTimer_) scheduler().cancel(hideTimer_);
    hideTimer_ = 0;
    if (waiting() || pausing_) return;
    hideTimer_ = scheduler().after(hideAfter, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto token = alive.lock();
        if (!token || !*token) return;
        hideTimer_ = 0;
        if (!waiting() && !pausing_) hide();
    });
}

void AgentCursor::setWaiting(bool on) {
    // The flag is stored first, because afterFlag runs a step that reads it.
    helper::AgentCursor::setWaiting(on);
    afterFlag(on);
}

void AgentCursor::setPausing(bool on) {
    pausing_ = on;
    afterFlag(on);
}

void AgentCursor::afterFlag(bool on) {
    if (!on) {
        run();
        scheduleHide(); // the 20 s start again, unless the other flag still holds
        return;
    }
    auto *overlays = desktop_.overlays;
    // Without a position the cursor is hidden, and a flag alone does not bring it back; with one,
    // a window that has faded out is made opaque again.
    if (overlays && window_ && position_)
        if (auto info = overlays->info(*window_); info && info->alpha < 0.1)
            overlays->setAlpha(*window_, 1);
    run();
    if (hideTimer_) scheduler().cancel(hideTimer_);
    hideTimer_ = 0;
}

void AgentCursor::hide() {
    auto &s = scheduler();
    if (hideTimer_) s.cancel(hideTimer_);
    if (tick_) s.cancel(tick_);
    hideTimer_ = tick_ = 0;
    animate_ = false;
    // With no position left, the next move appears at its target without gliding from the old
    // place.
    position_.reset();
    glide_.reset();
    // Both flags are cleared directly, since the setters would run a step and start the hide timer
    // again.
    helper::AgentCursor::setWaiting(false);
    pausing_ = false;
    auto *overlays = desktop_.overlays;
    if (!overlays || !window_) return;
    auto info = overlays->info(*window_);
    if (!info || !info->visible) return;
    const std::uint32_t id = *window_;
    overlays->fadeAlpha(id, 0, fadeSeconds, [this, id, alive = std::weak_ptr<bool>(alive_)] {
        auto token = alive.lock();
        if (!token || !*token) return;
        auto *o = desktop_.overlays;
        // A move during the fade set the alpha back to 1 and keeps the window.
        if (auto now = o->info(id); now && now->alpha < 0.1) o->orderOut(id);
    });
}

} // namespace tarn::helper::presence
