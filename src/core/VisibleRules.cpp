/*
 * Holds the rules for operating an app on the visible screen: which window lies under a point, how
 * far to scroll, when mouse movement counts, and which keys and text may be typed. The window
 * walks answer with the first window that counts, so the list has to run from front to back. Both
 * owner and at look through the Dock's full-screen window by the same helper, and refusal turns
 * the verdict of at into a message. The key rules share one set of command letters and one test
 * for printable characters.
 */
#include "core/VisibleRules.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::core {

std::string VisibleTarget::Verdict::name() const {
    switch (kind) {
    case Kind::other:
        return "other(" + std::to_string(pid) + ")";
    case Kind::target:
        return "target";
    case Kind::tarnd:
        return "tarnd";
    case Kind::nothing:
        return "nothing";
    }
    return "nothing";
}

// Position and size may each differ by up to 1, inclusive, so frames that were rounded differently
// still match; a shift of 2 does not.
bool VisibleTarget::sameRect(const Rect &a, const Rect &b) {
    return std::abs(a.minX() - b.minX()) <= 1 && std::abs(a.minY() - b.minY()) <= 1 &&
           std::abs(a.absWidth() - b.absWidth()) <= 1 &&
           std::abs(a.absHeight() - b.absHeight()) <= 1;
}

namespace {

// All the conditions must hold: a large window at the cursor's level, or a small one of another
// owner, is not taken for the pointer.
bool isPointerWindow(const ScreenWindow &w) {
    return w.layer >= VisibleTarget::cursorLevel && w.owner == "Window Server" &&
           w.frame.absWidth() <= VisibleTarget::cursorMaxSize &&
           w.frame.absHeight() <= VisibleTarget::cursorMaxSize;
}

// Whether the point lies over a Dock bar (grown by the margin); bars of no size are ignored.
// Absent when no usable bar is known.
std::optional<bool> overDockBar(Point at, const std::optional<std::vector<Rect>> &bars) {
    bool any = false;
    if (bars)
        for (const Rect &b : *bars) {
            // Written as a negated comparison so that a NaN size is skipped too.
            if (!(b.absWidth() > 0) || !(b.absHeight() > 0)) continue;
            any = true;
            const double m = VisibleTarget::dockBarMargin;
            // The bar grows on every side, hence twice the margin in the size: with a margin of 4,
            // a bar from 100 to 150 would cover 96 to 154.
            const Rect grown{b.minX() - m, b.minY() - m, b.absWidth() + 2 * m,
                             b.absHeight() + 2 * m};
            if (grown.contains(at)) return true;
        }
    // Unknown is kept apart from "not over a bar", because the caller lets a point through only on
    // a definite no.
    if (!any) return std::nullopt;
    return false;
}

// The Dock's full-screen window (layer 20 over a whole screen) lets the point through in the
// screen's usable area away from the Dock bars. `strip` and `bars` supply the rest.
template <class Bars>
bool dockWindowPassesThrough(const ScreenWindow &w, Point at,
                             const std::vector<ScreenArea> &screens,
                             const std::optional<DockStrip> &strip, Bars &&bars) {
    if (w.layer != VisibleTarget::dockLevel) return false;
    auto screen = std::find_if(screens.begin(), screens.end(),
                               [&](const ScreenArea &s) { return s.frame.contains(at); });
    // A point on no screen, or a Dock window that does not fill the screen under the point, counts
    // as covered.
    if (screen == screens.end() || !VisibleTarget::sameRect(w.frame, screen->frame)) return false;
    if (!screen->visible.contains(at)) return false; // over the menu bar or the Dock itself
    // A point outside the strip is settled here without calling bars, so the bars are needed only
    // inside the strip or when no strip is given.
    if (strip && !strip->contains(at, *screen)) return true;
    auto over = overDockBar(at, bars());
    // When no usable bar is known the window blocks the point: doubt leads to a refusal, not to a
    // click.
    return over.has_value() && !*over;
}

} // namespace

bool VisibleTarget::passesThrough(const ScreenWindow &window, Point at, const PidSet &dock,
                                  const std::vector<ScreenArea> &screens,
                                  const std::optional<std::vector<Rect>> &dockBars) {
    // The lambda refers to the caller's bars, which is enough because the reader is used only
    // during this call. With no strip given, the bars alone decide.
    return passesThrough(window, at, dock, screens, std::nullopt, [&] { return dockBars; });
}

bool VisibleTarget::passesThrough(const ScreenWindow &window, Point at, const PidSet &dock,
                                  const std::vector<ScreenArea> &screens,
                                  const std::optional<DockStrip> &strip,
                                  const DockBarReader &readDockBars) {
    if (isPointerWindow(window)) return true;
    // Apart from the pointer, only a window of a Dock process can let a point through.
    if (!dock.contains(window.pid)) return false;
    return dockWindowPassesThrough(window, at, screens, strip, [&] {
        // An empty reader gives no bars, so a point that depends on them counts as covered.
        return readDockBars ? readDockBars() : std::optional<std::vector<Rect>>{};
    });
}

std::optional<std::int32_t> VisibleTarget::owner(Point at, const std::vector<ScreenWindow> &windows,
                                                 std::int32_t me, const PidSet &dock,
                                                 const std::vector<ScreenArea> &screens,
                                                 const std::optional<std::vector<Rect>> &dockBars) {
    return owner(at, windows, me, dock, screens, std::nullopt, [&] { return dockBars; });
}

std::optional<std::int32_t> VisibleTarget::owner(Point at, const std::vector<ScreenWindow> &windows,
                                                 std::int32_t me, const PidSet &dock,
                                                 const std::vector<ScreenArea> &screens,
                                                 const std::optional<DockStrip> &strip,
                                                 const DockBarReader &readDockBars) {
    // Read the bars once per call, at the first window that needs them.
    bool read = false;
    std::optional<std::vector<Rect>> bars;
    auto barsOnce = [&]() -> const std::optional<std::vector<Rect>> & {
        // The flag is separate from the value because a reading may itself come back empty, and
        // that result must not trigger another one.
        if (!read) {
            read = true;
            if (readDockBars) bars = readDockBars();
        }
        return bars;
    };
    for (const ScreenWindow &w : windows) {
        // Skips the caller's own windows, invisible ones, and whatever sits at layer 100 or above.
        // The function at has no such limit, so an overlay there can hide the target from at while
        // owner looks beneath it.
        if (w.pid == me || !(w.alpha > 0) || w.layer >= 100 || !w.frame.contains(at)) continue;
        // A Dock window at another level owns the point like any ordinary window; only the one at
        // dockLevel is examined further.
        if (!dock.contains(w.pid) || w.layer != dockLevel) return w.pid;
        if (!dockWindowPassesThrough(w, at, screens, strip, barsOnce)) return w.pid;
    }
    return std::nullopt;
}

VisibleTarget::Verdict VisibleTarget::at(Point point, const std::vector<ScreenWindow> &windows,
                                         std::int32_t target, std::int32_t me, const PidSet &tarnd,
                                         const PidSet &dock, const std::vector<ScreenArea> &screens,
                                         const std::optional<std::vector<Rect>> &dockBars) {
    // Returning a reference spares a copy of the vector for each Dock window examined.
    auto bars = [&]() -> const std::optional<std::vector<Rect>> & { return dockBars; };
    for (const ScreenWindow &w : windows) {
        if (w.pid == me || !(w.alpha > 0) || !w.frame.contains(point)) continue;
        if (w.layer >= cursorLevel) {
            // A window this high that is not the pointer goes on to the checks below and can cover
            // the target.
            if (isPointerWindow(w)) continue;
        } else if (dock.contains(w.pid) && w.layer == dockLevel &&
                   dockWindowPassesThrough(w, point, screens, std::nullopt, bars)) {
            continue;
        }
        // This comes before the target test, so a process in tarnd is reported as such even if it
        // is also the target.
        if (tarnd.contains(w.pid)) return Verdict::tarnd();
        // The title catches such a window when its process is not in the set.
        if (w.title && isTarnWindowTitle(*w.title)) return Verdict::tarnd();
        if (w.pid == target) return Verdict::target();
        return Verdict::other(w.pid);
    }
    return Verdict::nothing();
}

// No value means the point belongs to the target and nothing stands in the way; the other verdicts
// each give a German sentence for the user.
std::optional<std::string> VisibleTarget::refusal(const Verdict &verdict, std::string_view app,
                                                  Point at) {
    const std::string prefix = "Bei " + ScreenPoint::label(at);
    const std::string a(app);
    switch (verdict.kind) {
    case Verdict::Kind::target:
        return std::nullopt;
    case Verdict::Kind::other:
        return prefix + " liegt gerade etwas anderes über " + a +
               " (Mitteilung, Dock, anderes Fenster) — nichts ausgeführt.";
    case Verdict::Kind::tarnd:
        return prefix +
               " liegt ein Fenster von Tarnd obenauf (z. B. der Zuruf) — Tarnd klickt dort nie. "
               "Nichts ausgeführt.";
    case Verdict::Kind::nothing:
        return prefix + " liegt kein Fenster von " + a + " — nichts ausgeführt.";
    }
    return std::nullopt;
}

// Asks about the whole screen rather than one point, and looks at exactly the layers that owner
// skips.
bool VisibleTarget::tarndOverlay(const std::vector<ScreenWindow> &windows, const PidSet &tarnd) {
    return std::any_of(windows.begin(), windows.end(), [&](const ScreenWindow &w) {
        return tarnd.contains(w.pid) && w.layer >= 100 && w.alpha > 0 && w.frame.absWidth() > 0 &&
               w.frame.absHeight() > 0;
    });
}

int ScrollAmount::clamp(long long amount) {
    // Clamping happens in long long, before the narrowing, so a huge amount ends at the limit
    // instead of wrapping round.
    return static_cast<int>(std::clamp<long long>(amount, -limit, limit));
}

std::int32_t ScrollAmount::wheel(long long amount) {
    // The sign is turned after clamping, so even the smallest long long can be negated without
    // overflow. An amount of 3 within the limit becomes -3.
    return -clamp(amount);
}

bool MouseMoveFilter::significant(Point p) {
    // The first point only sets the anchor, since there is nothing yet to measure a movement from.
    if (!anchor_) {
        anchor_ = p;
        return false;
    }
    // The distance is taken from the anchor, not from the previous point, so slow movement adds
    // up: with a threshold of 10, steps of 4 in one direction reach 4, 8 and 12, and the third one
    // counts and becomes the new anchor.
    if (std::hypot(p.x - anchor_->x, p.y - anchor_->y) >= threshold) {
        anchor_ = p;
        return true;
    }
    return false;
}

// The detail appears only for paused and ended; an interruption has a fixed text.
std::string VisibleStep::Stop::text() const {
    switch (kind) {
    case Kind::paused:
        return "Abgebrochen — pausiert (" + detail + ").";
    case Kind::ended:
        return "Abgebrochen — die sichtbare Sitzung ist zu Ende (" + detail +
               "). Versuch es gleich noch einmal.";
    case Kind::interrupted:
        return std::string(interruptedText);
    }
    return std::string(interruptedText);
}

namespace {

const StringSet &makePlainKeys() {
    static const StringSet s = makeStringSet(
        {"return", "enter", "escape", "esc", "tab", "up", "down", "left", "right", "delete",
         "backspace", "forwarddelete", "home", "end", "pageup", "pagedown", "space"});
    return s;
}

// Calls f on every scalar of the text (ill-formed bytes as U+FFFD) until f answers false.
template <class F> bool allScalars(std::string_view text, F f) {
    return forEachCodePoint(
        text, [&](char32_t c, std::size_t, std::size_t) { return f(static_cast<UChar32>(c)); });
}

bool isControlOrFormat(UChar32 c) {
    const auto t = u_charType(c);
    return t == U_CONTROL_CHAR || t == U_FORMAT_CHAR;
}
bool isPrivateUseKey(UChar32 c) {
    // The private use area of the basic plane; AppKit reports arrow and function keys as
    // characters from this range, which are not text.
    return c >= 0xE000 && c <= 0xF8FF;
}

} // namespace

const StringSet &VisibleKeys::plainKeys() {
    return makePlainKeys();
}

const StringSet &VisibleKeys::commandKeys() {
    // The lookup is case-sensitive and the letters are lower case, so a caller holding a typed
    // character has to lower-case it first.
    static const StringSet s = makeStringSet({"c", "v", "x", "z", "a", "s"});
    return s;
}

const std::set<int> &VisibleKeys::namedCodes() {
    static const std::set<int> s{36, 48, 49, 51, 53, 115, 116, 117, 119, 121, 123, 124, 125, 126};
    return s;
}

bool VisibleKeys::printable(std::string_view s) {
    if (s.empty()) return false;
    return allScalars(s, [](UChar32 c) {
        // White space is excluded as well, so a literal " " is not printable; in a combo the space
        // bar has to come as the key name "space".
        return !isControlOrFormat(c) && !u_isUWhiteSpace(c) && !isPrivateUseKey(c) &&
               u_getIntPropertyValue(c, UCHAR_LINE_BREAK) != U_LB_MANDATORY_BREAK;
    });
}

bool VisibleKeys::allowed(const KeyCombo &combo) {
    if (combo.opt || combo.ctrl) return false;
    // The command branch always returns here, so ⌘C is accepted while ⇧⌘C and ⌘ with a named key
    // are refused.
    if (combo.cmd) return !combo.shift && commandKeys().contains(combo.key);
    // The length is counted in grapheme clusters, so a letter with a combining accent is still one
    // character. Shift does not matter here: "a" passes with or without it.
    if (graphemeCount(combo.key) == 1 && !KeyCombo::namedKeys().contains(combo.key) &&
        printable(combo.key))
        return true;
    // With shift only the space key is left: "tab" alone is allowed by the next line, shift with
    // "tab" is not.
    if (combo.shift) return combo.key == "space";
    return plainKeys().contains(combo.key);
}

bool VisibleKeys::allowedSend(int code, bool cmd, bool shift, bool opt, bool ctrl,
                              const std::optional<std::string> &character) {
    if (opt || ctrl) return false;
    // When the key yields a character, that alone decides and the code is ignored, so the rule
    // follows what would be typed and not where the key sits.
    if (character) {
        if (graphemeCount(*character) != 1 || !printable(*character)) return false;
        // Lower-casing lets "C" match as well, as when caps lock is on.
        if (cmd && !shift) return commandKeys().contains(lowercased(*character));
        // Command with shift ends here and is refused; a printable character without command is
        // accepted, shifted or not.
        return !cmd;
    }
    if (cmd) return false;
    // Without a character the code decides: 49 passes with or without shift, 36 only without it.
    if (shift) return code == 49;
    return namedCodes().contains(code);
}

std::optional<std::string> VisibleKeys::textProblem(std::string_view text) {
    // Unlike printable, this lets ordinary spaces and an empty text through. Tabs and newlines are
    // control characters, so a single one of them refuses the whole text.
    if (allScalars(text, [](UChar32 c) { return !isControlOrFormat(c) && !isPrivateUseKey(c); }))
        return std::nullopt;
    return "Steuer- oder Funktionszeichen tippt Tarnd beim sichtbaren Bedienen nicht — nur "
           "gewöhnlichen Text (Tasten wie Return einzeln mit key).";
}

// Only words the refusal and decides nothing. The accepted keys are written out by hand, so a
// change to plainKeys or commandKeys has to be carried over here.
std::string VisibleKeys::refusal(std::string_view combo) {
    return std::string(combo) +
           " drückt Tarnd beim sichtbaren Bedienen nicht — dort gehen nur Return, Enter, Esc, Tab, "
           "Pfeile, Löschen, Pos1/Ende/Bild↑↓, einzelne Zeichen (auch mit ⇧) und ⌘C/V/X/Z/A/S. "
           "Andere Kürzel könnten außerhalb der App wirken (z. B. den Zuruf öffnen).";
}

} // namespace tarn::core
