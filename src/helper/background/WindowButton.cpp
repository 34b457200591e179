/*
 * Finds a button in an app's window whose title or description equals a wanted text once both are
 * normalised. windowButton turns away requests that cannot match, packs the service pointers and
 * hands the work to appMessages as one job. Inside that job searchButton walks the window's
 * element tree, then buttonFor judges the hit and builds its fingerprint. Every stage that
 * declines answers with nullopt, so the caller cannot tell a missing button from a search cut
 * short.
 */
#include "helper/background/WindowButton.h"

#include "core/AppLists.h"
#include "core/ApprovalRules.h"
#include "core/LocateMatch.h"
#include "helper/background/AppMessages.h"
#include "helper/operate/Targets.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/WindowList.h"

#include <deque>

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;

namespace {

struct Found {
    platform::Element button;
    platform::Element window;
};

// What the walk reads; all of it outlives the job because the context waits for its jobs.
struct SearchServices {
    platform::Accessibility *ax;
    const Control *control;
    const core::Clock *clock;
    const platform::JobGroup *jobs;
};

// Walks breadth first, so the match nearest the window wins: a button two levels down is returned
// before one three levels down. `wanted` must already be normalised, since it is compared as it
// stands.
std::optional<Found> searchButton(const SearchServices &s, std::int32_t pid,
                                  const std::string &wanted) {
    platform::Accessibility &ax = *s.ax;
    const AXWith read{s.ax};
    const auto window = read.appWindow(pid);
    if (!window) return std::nullopt;
    if (auto title = read.string(*window, axattr::Title); title && core::isTarnWindowTitle(*title))
        return std::nullopt;
    if (core::DialogSubrole::isDialog(read.string(*window, axattr::Subrole))) return std::nullopt;

    // The order matters: the results are read by position below, 0 for the role through 4 for the
    // children.
    static const std::vector<std::string> names{"AXRole", "AXTitle", "AXDescription", "AXEnabled",
                                                "AXChildren"};
    const double start = s.clock->now();
    std::deque<platform::Element> queue{*window};
    int taken = 0;
    std::string scratch;
    while (!queue.empty()) {
        // Checked before an element is taken, so at most kWindowButtonNodes are read; a failed
        // read counts too.
        if (taken >= kWindowButtonNodes || s.clock->now() - start >= kWindowButtonSeconds)
            return std::nullopt;
        if (s.control->pauseReason() || s.jobs->stopping()) return std::nullopt;
        const platform::Element el = queue.front();
        queue.pop_front();
        ++taken;
        auto read = ax.copyMultiple(el, names);
        if (!read) continue;
        const auto &v = *read;
        const std::string *role = v[0].string();
        // Skipping here also leaves out the whole subtree, because children are queued only at the
        // end of the loop body.
        if (role && (*role == "AXSheet" || *role == "AXWebArea")) continue;
        if (role && *role == "AXButton") {
            const bool *enabled = v[3].boolean();
            // A button that does not report its enabled state counts as enabled; only an explicit
            // false rules it out.
            if (!enabled || *enabled) {
                for (int i : {1, 2}) {
                    const std::string *text = v[i].string();
                    if (!text) continue;
                    core::LocateMatch::normalize(*text, scratch);
                    if (scratch == wanted) return Found{el, *window};
                }
            }
        }
        if (auto *kids = v[4].elements())
            for (const auto &kid : *kids)
                if (!(kid == el)) queue.push_back(kid);
    }
    return std::nullopt;
}

// The search and the found button's title, frame and window, read on a segment worker.
std::optional<WindowButton> buttonFor(const AppLink &link, const SearchServices &services,
                                      std::int32_t pid, const std::string &wanted,
                                      const std::optional<std::string> &effect) {
    auto found = searchButton(services, pid, wanted);
    if (!found) return std::nullopt;
    // A button that would send, delete, pay or grant never stands in for a menu item.
    const AXWith read = link.reader();
    // The match may have come from the description, so the effect is judged on the label's title
    // instead.
    const std::string title = label(read, found->button).title;
    if (!core::ReplacementButton::allowed(effect, read.string(found->window, axattr::Subrole),
                                          core::ApprovalRules::effectOf(title)))
        return std::nullopt;
    const auto box = frame(*link.ax, found->button);
    std::optional<core::Rect> rect;
    if (box) rect = toCore(*box);
    return WindowButton{found->button,
                        core::TargetFingerprint(
                            "AXButton", title, rect,
                            OffSpace::windowID(link.windows, found->window).value_or(0), "Knopf")};
}

} // namespace

asio::awaitable<std::optional<WindowButton>>
windowButton(Context &ctx, std::int32_t pid, std::string titled, std::optional<std::string> effect) {
    const std::string wanted = core::LocateMatch::normalize(titled);
    // An empty text would match any button whose title normalises to nothing.
    if (wanted.empty() || effect) co_return std::nullopt;
    auto *ax = ctx.desktop().ax;
    if (!ax) co_return std::nullopt;
    const SearchServices services{ax, &ctx.control(), &ctx.scheduler(), &ctx.jobs()};
    // Captures copies, so the job does not depend on this function's strings.
    auto search = [services, pid, wanted, effect](const AppLink &link) {
        return buttonFor(link, services, pid, wanted, effect);
    };
    co_return co_await appMessages(ctx, std::move(search));
}

} // namespace tarn::helper
