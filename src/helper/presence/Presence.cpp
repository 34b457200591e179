/*
 * Shows the user that an agent is operating an app, with a capsule-shaped banner and an agent
 * cursor that follow the target window. Presence::update records the app, look and window, places
 * the cursor and starts a one-shot timer. Its tick reads the window again, carries the cursor
 * along and re-arms, until no update has come for idleHide and hideAll ends the chain. Both paths
 * end in updateNotice, which decides whether the banner shows, what it says and on which screen.
 * NoticeView keeps text and width between calls, so the picture is drawn again only when the
 * content or the screen's scale changes.
 */
#include "helper/presence/Presence.h"

#include "core/Screens.h"
#include "helper/presence/Canvas.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/Context.h"
#include "helper/spine/WindowList.h"

#include <cmath>
#include <numbers>

namespace tarn::helper::presence {

// ---- the banner's picture ------------------------------------------------------------------

bool NoticeView::configure(const AgentLook &look, const std::string &app, bool elsewhere,
                           bool session) {
    // The session text wins over `elsewhere`: in session mode the other Space is not mentioned.
    std::string text =
        session ? look.name + " bedient " + app + " — Maus/Taste bricht ab · Not-Aus ⌃⌥⌘."
                : look.name + " bedient " + app +
                      (elsewhere ? " auf einem anderen Schreibtisch" : "") + " · Not-Aus ⌃⌥⌘.";
    // Avatars are compared by pointer, so an equal picture in a new object counts as a change.
    const auto *oldAvatar = look_ ? look_->avatar.get() : nullptr;
    // A change of colours alone leaves the banner as it is.
    if (text == text_ && look.avatar.get() == oldAvatar) return false;
    // The width depends on the text alone, so a new avatar keeps it. The comparison has to come
    // before the text is moved away below.
    if (text != text_) width_.reset();
    text_ = std::move(text);
    look_ = look;
    return true;
}

// Measured once per text: 34 is where render starts the text, 12 the margin to its right. A text
// 200.3 wide gives 246.3, rounded up to 247.
double NoticeView::fittingWidth() {
    if (!width_) width_ = std::ceil(typeface_.layout(font(), text_, 0).width + 34 + 12);
    return *width_;
}

// Coordinates here are in points; `scale` sets the pixels per point. A canvas that could not be
// made yields an empty image.
platform::Image NoticeView::render(double width, double scale) {
    Canvas canvas(width, height, scale);
    if (!canvas.ok()) return {};
    cairo_t *cr = canvas.cr();
    // The outline is inset by half a point so that the one-point stroke stays inside the canvas.
    // With a height of 28, r is 13.5, the path runs from 0.5 to 27.5 and the stroke covers 0 to
    // 28.
    const double h = height, r = (h - 1) / 2;
    // The capsule, nearly black and slightly see-through, with a faint light edge.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0.5 + r, 0.5 + r, r, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
    // cairo joins the end of the left arc to the start of this one with a line, which makes the
    // top edge; closing the path makes the bottom edge.
    cairo_arc(cr, width - 0.5 - r, 0.5 + r, r, -std::numbers::pi / 2, std::numbers::pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.08, 0.82);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    const Color dot = look_ ? look_->color : Color::systemOrange();
    // The circle is 20 points wide and spans x 6 to 26, which leaves 8 points before the text.
    const double top = (h - 20) / 2;
    cairo_arc(cr, 16, top + 10, 10, 0, 2 * std::numbers::pi);
    cairo_set_source_rgba(cr, dot.red, dot.green, dot.blue, dot.alpha);
    cairo_fill(cr);
    // The avatar goes over the coloured dot, on white so that transparent parts do not show the
    // colour. Save and restore confine the clip and the scaling; without them the text below would
    // be clipped to the circle.
    if (look_ && look_->avatar && !look_->avatar->empty()) {
        cairo_save(cr);
        cairo_arc(cr, 16, top + 10, 10, 0, 2 * std::numbers::pi);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // The whole picture in the circle's square grown by one point.
        const int px = static_cast<int>(std::lround(22 * scale));
        // The picture is asked for in pixels and scaled back to points: at scale 2, px is 44 and
        // the factor 0.5. Without a picture the white disc stays.
        if (cairo_surface_t *picture = art_.avatar(look_->avatar, px, px)) {
            cairo_translate(cr, 5, top - 1);
            cairo_scale(cr, 22.0 / px, 22.0 / px);
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_paint(cr);
        }
        cairo_restore(cr);
    }
    const auto &f = font();
    auto run = typeface_.layout(f, text_, 0);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Centres the line by its font metrics, then goes down by the ascent to the baseline. With
    // height 28, ascent 12 and descent 4 the baseline lies at 6 + 12 = 18.
    Typeface::draw(cr, run, 34, (h - (f.ascent + f.descent)) / 2 + f.ascent);
    return canvas.image();
}

// ---- the presence ----------------------------------------------------------------------------

Presence &Presence::of(Context &context) {
    if (auto *real = dynamic_cast<Presence *>(&context.presence())) return *real;
    // A context made without the start-up's services: the real presence takes over here.
    const bool unattended = context.presence().unattended;
    auto made = std::make_unique<Presence>(context);
    // Taken before the pointer is moved into the context; the object keeps its address, so the
    // reference stays valid while the context owns it.
    Presence &presence = *made;
    presence.unattended = unattended;
    context.install(std::move(made));
    return presence;
}

// Unlike Presence::of, this makes a new presence even if a real one is installed; the cursor is
// replaced only if it is not an AgentCursor yet.
void installPresence(Context &context) {
    auto presence = std::make_unique<Presence>(context);
    presence->unattended = context.presence().unattended;
    context.install(std::move(presence));
    if (!dynamic_cast<AgentCursor *>(&context.cursor()))
        context.install(std::make_unique<AgentCursor>(context));
}

Presence::Presence(Context &context)
    : ctx_(context), avatarStore_(context.avatars(), context.scheduler()) {}

platform::Scheduler &Presence::scheduler() const {
    return ctx_.scheduler();
}

AgentCursor &Presence::cursor() const {
    return AgentCursor::of(ctx_);
}

Presence::~Presence() {
    *alive_ = false;
    // The flag is lowered first, so a callback that still runs returns before it touches this
    // object.
    if (timer_) scheduler().cancel(timer_);
    if (notice_)
        if (auto *overlays = ctx_.desktop().overlays) overlays->close(*notice_);
}

// `args` is held by reference and must outlive the coroutine's run. Arguments that are no object,
// or an avatar that is no string, are passed over.
boost::asio::awaitable<void> Presence::registerLook(const nlohmann::json &args) {
    auto it = args.is_object() ? args.find("_agentAvatar") : args.end();
    if (it == args.end() || !it->is_string()) co_return;
    co_await avatarStore_.store(avatarKey(args), it->get<std::string>());
}

std::string Presence::appName() const {
    return app_ && app_->localizedName ? *app_->localizedName : std::string();
}

void Presence::update(const platform::RunningApp &app, const std::optional<TargetWindow> &window,
                      const AgentLook &look, std::optional<platform::Point> point,
                      CursorAction action, const WindowListing *listing) {
    app_ = app;
    look_ = look;
    target_ = window;
    // Restarts the idle time that tick measures.
    lastAction_ = scheduler().now();
    auto &cursor = this->cursor();
    const auto info = window ? WindowList::info(ctx_.desktop(), window->id, listing) : std::nullopt;
    if (window && info && info->second) {
        if (!point) {
            // Where the cursor rests: its point while that still fits this window, else the
            // window's visible centre.
            auto current = cursor.position();
            auto rest = core::CursorPlacement::resting(
                std::nullopt, current ? std::optional<core::Point>(toCore(*current)) : std::nullopt,
                toCore(window->frame), currentLayout(ctx_.desktop()));
            if (rest) {
                const platform::Point r = toPlatform(*rest);
                // A point equal to the present one needs no move, only the new look, window and
                // action.
                if (!current || *current != r)
                    cursor.move(r, look, window->id, appName(), action);
                else
                    cursor.touch(look, window->id, action);
            }
        } else {
            cursor.move(*point, look, window->id, appName(), action);
        }
    } else {
        cursor.orderOut(); // its position stays recorded
    }
    updateNotice(nullptr, listing);
    // A timer already running is left alone, so there is one chain of ticks however often update
    // is called.
    if (!timer_) arm();
}

void Presence::arm() {
    timer_ = scheduler().after(tickSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto token = alive.lock();
        if (!token || !*token) return;
        // Cleared before tick runs, so that hideAll does not cancel a timer that has already
        // fired.
        timer_ = 0;
        tick();
    });
}

void Presence::tick() {
    if (scheduler().now() - lastAction_ > idleHide) {
        hideAll();
        return;
    }
    auto &cursor = this->cursor();
    // One listing a tick: the target and the windows above it serve every look below.
    std::optional<WindowList::Stack> stack;
    if (target_) {
        stack = WindowList::stack(ctx_.desktop(), target_->id);
        // The window is gone. With no target, hiddenFromYou answers true, so the banner shows as
        // long as the app runs.
        if (!stack) {
            target_.reset();
            cursor.orderOut();
        } else if (!stack->onScreen) {
            cursor.orderOut(); // another Space, minimized or hidden: the target stays
        } else if (stack->frame == target_->frame) {
            if (cursor.position() && cursor.window()) {
                const auto &above = stack->above;
                // The last entry of `above` is taken as the window directly over the target; if
                // that is the cursor's own, nothing needs raising.
                const bool onTop = cursor.visible() && !above.empty() &&
                                   above.back()->number == *cursor.window();
                if (!onTop) cursor.orderAbove(target_->id);
            }
        } else {
            const platform::Rect old = target_->frame;
            target_->frame = stack->frame;
            // From (100, 100) to (130, 90) the cursor at (200, 200) goes to (230, 190). A resize
            // that shifts the origin counts as a move too.
            const double dx = stack->frame.x - old.x, dy = stack->frame.y - old.y;
            // A move carries the cursor along; a resize alone leaves it.
            if (auto at = cursor.position(); at && look_ && (dx != 0 || dy != 0))
                cursor.move({at->x + dx, at->y + dy}, *look_, target_->id, appName(),
                            CursorAction::none());
        }
    }
    // Raising the cursor changes no window but our own, which covering leaves out anyway.
    updateNotice(stack ? &*stack : nullptr);
    arm();
}

// True when the user cannot follow the work: no target, window gone or off screen, the cursor
// under another window, or the window fully covered. If a window covers the left half of the
// target, a cursor on the left gives true, one on the right false.
bool Presence::hiddenFromYou(const WindowList::Stack *seen, const WindowListing *listing) {
    if (!target_) return true;
    std::optional<WindowList::Stack> read;
    if (!seen) {
        read = WindowList::stack(ctx_.desktop(), target_->id, listing);
        seen = read ? &*read : nullptr;
    }
    if (!seen || !seen->onScreen) return true;
    const auto covering = WindowList::covering(ctx_.desktop(), seen->above, target_->pid);
    if (covering.empty()) return false;
    if (auto at = cursor().position())
        for (const auto &r : covering)
            if (r.contains(*at)) return true; // the cursor itself lies under another window
    std::vector<core::Rect> by;
    by.reserve(covering.size());
    for (const auto &r : covering)
        by.push_back(toCore(r));
    return core::WindowCoverage::isFullyCovered(toCore(seen->frame), by,
                                                currentLayout(ctx_.desktop()).cgScreens());
}

void Presence::updateNotice(const WindowList::Stack *seen, const WindowListing *listing) {
    auto &desktop = ctx_.desktop();
    auto *overlays = desktop.overlays;
    // `app_` is a snapshot from the last update, so the workspace is asked whether the process
    // still runs.
    bool running = false;
    if (app_)
        if (auto *ws = desktop.workspace)
            if (auto now = ws->application(app_->pid)) running = !now->terminated;
    // hiddenFromYou comes last because it may have to read the window list; the cheaper conditions
    // often settle it.
    const bool show = running && look_ && (unattended || sessionMode_ || hiddenFromYou(seen, listing));
    if (!show) {
        if (overlays && notice_) overlays->orderOut(*notice_);
        return;
    }
    if (!overlays) return;
    // Made on first need and kept when hidden; a failed creation is tried again on the next call.
    // The width of 320 is provisional, the real frame is set below.
    if (!notice_) {
        platform::OverlayConfig config;
        config.frame = {0, 0, 320, NoticeView::height};
        config.level = 3;
        config.allSpaces = true;
        config.ignoresMouse = true;
        auto made = overlays->create(config);
        if (!made) return;
        notice_ = *made;
        noticeView_ = std::make_unique<NoticeView>(ctx_.store<CursorArt>());
    }
    bool elsewhere = false;
    if (target_) {
        if (seen) {
            elsewhere = !seen->onScreen;
        } else {
            const auto info = WindowList::info(ctx_.desktop(), target_->id, listing);
            elsewhere = info && !info->second;
        }
    } else {
        // `app_` is set here, since `running` can be true only with an app. An unknown answer
        // counts as not elsewhere.
        elsewhere = OffSpace::onlyElsewhere(ctx_.desktop(), app_->pid).value_or(false);
    }
    const std::string app = app_->localizedName ? *app_->localizedName : std::string("einer App");
    // Must come before fittingWidth, which measures the text set here.
    const bool changed = noticeView_->configure(*look_, app, elsewhere, sessionMode_);
    const platform::Size size{noticeView_->fittingWidth(), NoticeView::height};

    // The screen under the mouse, else the main one.
    auto *screens = desktop.screens;
    if (!screens) return;
    const auto list = screens->screens();
    if (list.empty()) return;
    std::vector<core::Rect> frames;
    for (const auto &s : list)
        frames.push_back(toCore(s.frame));
    const core::ScreenLayout layout(frames);
    std::optional<std::size_t> chosen;
    if (auto *events = desktop.events)
        if (auto index = layout.screenIndex(toCore(events->pointerLocation())))
            chosen = static_cast<std::size_t>(*index);
    if (!chosen) {
        const auto mainId = screens->mainDisplayId();
        for (std::size_t i = 0; i < list.size() && !chosen; ++i)
            if (list[i].displayId == mainId) chosen = i;
    }
    // If neither the mouse nor the main display matches a listed screen, the first one serves; the
    // list is not empty here.
    const platform::Screen &screen = list[chosen.value_or(0)];
    const core::Point origin = core::NoticeLayout::origin(
        {size.width, size.height}, toCore(screen.frame), toCore(screen.visibleFrame), noticeGap);
    // The origin is in the layout's coordinates and is converted to those the overlays take.
    const platform::Rect frame =
        toPlatform(layout.toCG(core::Rect{origin.x, origin.y, size.width, size.height}));

    auto info = overlays->info(*notice_);
    if (!info || info->frame != frame) overlays->setFrame(*notice_, frame);
    // A change of screen alone can need a new picture: going from scale 1 to 2 doubles the pixels
    // for the same size.
    if (changed || screen.scale != noticeScale_) {
        noticeScale_ = screen.scale;
        overlays->setContent(*notice_, noticeView_->render(size.width, screen.scale));
    }
    // Comes last, so the banner appears with its frame and picture already set.
    if (!info || !info->visible) overlays->orderFront(*notice_);
}

void Presence::setSessionMode(bool on) {
    if (sessionMode_ == on) return;
    sessionMode_ = on;
    updateNotice();
}

// The overlay and its view are kept for the next update, which arms a new timer because `timer_`
// is 0.
void Presence::hideAll() {
    if (timer_) scheduler().cancel(timer_);
    timer_ = 0;
    target_.reset();
    app_.reset(); // the look stays
    if (auto *overlays = ctx_.desktop().overlays; overlays && notice_) overlays->orderOut(*notice_);
    cursor().hide();
}

} // namespace tarn::helper::presence
