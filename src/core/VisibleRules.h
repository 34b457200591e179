#pragma once

#include "core/Geometry.h"
#include "core/Keys.h"
#include "core/Screens.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// One entry of the on-screen window list, which callers pass front to back. Global top-left
// coordinates.
struct ScreenWindow {
    std::int32_t pid = 0;
    int layer = 0;
    double alpha = 1;
    Rect frame;
    std::optional<std::string> title;
    std::optional<std::string> owner; // the owning process's name
    friend bool operator==(const ScreenWindow &, const ScreenWindow &) = default;
};

using PidSet = std::set<std::int32_t>;
using DockBarReader = std::function<std::optional<std::vector<Rect>>()>;

// What lies under a point before the real mouse acts there.
struct VisibleTarget {
    static constexpr int dockLevel = 20;
    static constexpr int cursorLevel = 2147483630; // the mouse-pointer window
    static constexpr double cursorMaxSize = 256;
    static constexpr double dockBarMargin = 8;
    static constexpr std::string_view overlayText = "Der Zuruf ist offen — nichts getippt.";

    struct Verdict {
        enum class Kind { other, target, tarnd, nothing };
        Kind kind = Kind::nothing;
        std::int32_t pid = 0; // for `other`
        friend bool operator==(const Verdict &, const Verdict &) = default;

        static Verdict other(std::int32_t p) { return {Kind::other, p}; }
        static Verdict target() { return {Kind::target, 0}; }
        static Verdict tarnd() { return {Kind::tarnd, 0}; }
        static Verdict nothing() { return {Kind::nothing, 0}; }
        // The case name for log lines, "other(<pid>)" for another window.
        std::string name() const;
    };

    // Origin and size each within 1 pt.
    static bool sameRect(const Rect &a, const Rect &b);

    // Whether the window lets the point through to what lies behind it: the pointer's own
    // window, and the Dock's full-screen window away from its bars.
    static bool passesThrough(const ScreenWindow &window, Point at, const PidSet &dock,
                              const std::vector<ScreenArea> &screens,
                              const std::optional<std::vector<Rect>> &dockBars);
    static bool passesThrough(const ScreenWindow &window, Point at, const PidSet &dock,
                              const std::vector<ScreenArea> &screens,
                              const std::optional<DockStrip> &strip,
                              const DockBarReader &readDockBars);

    // The process owning the front-most window under the point that counts. The second form
    // reads the Dock bars at most once, and only when a Dock window needs them.
    static std::optional<std::int32_t> owner(Point at, const std::vector<ScreenWindow> &windows,
                                             std::int32_t me, const PidSet &dock,
                                             const std::vector<ScreenArea> &screens,
                                             const std::optional<std::vector<Rect>> &dockBars);
    static std::optional<std::int32_t> owner(Point at, const std::vector<ScreenWindow> &windows,
                                             std::int32_t me, const PidSet &dock,
                                             const std::vector<ScreenArea> &screens,
                                             const std::optional<DockStrip> &strip,
                                             const DockBarReader &readDockBars);

    // Front-to-back hit test at the point.
    static Verdict at(Point point, const std::vector<ScreenWindow> &windows, std::int32_t target,
                      std::int32_t me, const PidSet &tarnd, const PidSet &dock,
                      const std::vector<ScreenArea> &screens,
                      const std::optional<std::vector<Rect>> &dockBars);
    // The refusal for a verdict; none for `target`.
    static std::optional<std::string> refusal(const Verdict &verdict, std::string_view app,
                                              Point at);
    // Whether an overlay of the agent application is open (typing is then refused).
    static bool tarndOverlay(const std::vector<ScreenWindow> &windows, const PidSet &tarnd);
};

struct ScrollAmount {
    static constexpr int limit = 1000;
    static int clamp(long long amount);
    // The wheel delta: an agent's positive amount scrolls the wheel the other way.
    static std::int32_t wheel(long long amount);
};

// Tells the user's real mouse moves from jitter: a move counts once it is 5 pt from the anchor.
class MouseMoveFilter {
public:
    static constexpr double threshold = 5.0;

    // Re-anchor, e.g. after the helper moved the pointer itself.
    void reset(Point p) { anchor_ = p; }
    bool significant(Point p);
    const std::optional<Point> &anchor() const { return anchor_; }

private:
    std::optional<Point> anchor_;
};

struct VisibleStep {
    static constexpr std::string_view interruptedText =
        "Abgebrochen — dein Mensch hat Maus oder Tastatur benutzt. Versuch es gleich noch einmal.";

    struct Stop {
        enum class Kind { paused, ended, interrupted };
        Kind kind = Kind::interrupted;
        std::string detail; // the pause reason or the session's end label
        friend bool operator==(const Stop &, const Stop &) = default;

        static Stop paused(std::string reason) { return {Kind::paused, std::move(reason)}; }
        static Stop ended(std::string label) { return {Kind::ended, std::move(label)}; }
        static Stop interrupted() { return {Kind::interrupted, {}}; }
        std::string text() const;
    };

    // The user's last input or significant mouse move came after the step started.
    static bool interrupted(double stepStart, double lastAction, double lastMove) {
        return lastAction > stepStart || lastMove > stepStart;
    }
};

// Keys and text that visible operation may send: nothing that could act outside the app.
struct VisibleKeys {
    static const StringSet &plainKeys();
    static const StringSet &commandKeys();
    static const std::set<int> &namedCodes();

    // Non-empty, and no control, format, white-space or private-use (function key) character.
    static bool printable(std::string_view s);
    static bool allowed(const KeyCombo &combo);
    static bool allowedSend(int code, bool cmd, bool shift, bool opt, bool ctrl,
                            const std::optional<std::string> &character);
    static std::optional<std::string> textProblem(std::string_view text);
    static std::string refusal(std::string_view combo);
};

} // namespace tarn::core
