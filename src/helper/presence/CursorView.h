#pragma once

// The agent cursor's picture: the arrow whose tip marks where the agent acts, the avatar sticker
// or the initial-letter badge, and the pill with the agent's name and what it does. The owner
// animates it by setting a state up to 60 times a second; the view redraws only on a change.

#include "helper/presence/AgentLook.h"
#include "helper/presence/Canvas.h"
#include "helper/presence/Typeface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace tarn::helper::presence {

enum class CursorMode { glide, click, type, wait, pause };

struct CursorState {
    CursorMode mode = CursorMode::glide;
    double pulse = 0;
    friend bool operator==(const CursorState &, const CursorState &) = default;
};

// What every cursor picture shares: the font, the name fits and the scaled avatars. Made once
// and kept (the helper keeps one in its context; the preview makes its own).
class CursorArt {
public:
    CursorArt() = default;
    ~CursorArt();
    CursorArt(const CursorArt &) = delete;
    CursorArt &operator=(const CursorArt &) = delete;

    Typeface &typeface() { return typeface_; }
    const Typeface::Font &nameFont() { return typeface_.font(13, 600); }
    const Typeface::Font &wordFont() { return typeface_.font(13, 450); }
    const Typeface::Font &letterFont() { return typeface_.font(12, 650); }

    // The pill of a name in a mode: the name as shown (cut with "…" to fit) and its widths.
    struct Pill {
        std::string word;
        Typeface::Run name, wordRun;
        std::string shownName;
        double width = 0;
    };
    const Pill &pill(const std::string &name, CursorMode mode);

    // The avatar resampled once to w × h pixels; owned here, null when it cannot be made.
    cairo_surface_t *avatar(const Avatars::Picture &picture, int width, int height);

    // A part of the cursor that stays the same from frame to frame (the arrow with its shadows,
    // the sticker or badge, the pill with its texts), drawn by `draw` on a transparent canvas of
    // the view's size at `scale` once per key. The key names all the part depends on; `keep`
    // holds what it names only by address. The least recently used parts go beyond
    // maxPartBytes. Valid until the next call.
    const Sprite &part(const std::string &key, double scale,
                       const std::function<void(Canvas &)> &draw,
                       const Avatars::Picture &keep = nullptr);
    static constexpr std::size_t maxPartBytes = 8u << 20;
    std::size_t partBytes() const { return partBytes_; }
    std::size_t partCount() const { return parts_.size(); }

private:
    Typeface typeface_;
    std::map<std::pair<std::string, CursorMode>, Pill> pills_;
    struct Scaled {
        Avatars::Picture picture; // keeps the key's address taken
        cairo_surface_t *surface = nullptr;
    };
    std::map<std::tuple<const platform::Image *, int, int>, Scaled> avatars_;
    struct Part {
        Sprite sprite;
        Avatars::Picture keep;
        std::uint64_t used = 0;
    };
    std::map<std::string, Part> parts_;
    std::size_t partBytes_ = 0;
    std::uint64_t uses_ = 0;
};

// The state word of a mode; empty for `glide`.
std::string_view stateWord(CursorMode mode);

class CursorView {
public:
    static constexpr double width = 460;
    static constexpr double height = 150;
    // The point the agent acts on, from the top-left corner.
    static constexpr double hotSpot = 16;
    // Left of the pill; the pill may reach to the view's width less this margin.
    static constexpr double pillLeft = 72;
    static constexpr double available = width - 80;

    explicit CursorView(CursorArt &art) : art_(art) {}

    const std::optional<AgentLook> &look() const { return look_; }
    const CursorState &state() const { return state_; }
    void setLook(const AgentLook &look);
    // True when the state changed (the view then needs drawing).
    bool setState(const CursorState &state);
    bool needsDisplay() const { return dirty_; }

    // Draws the whole view into a canvas of the view's size, every part anew (nothing without a
    // look). The kept parts are made this way; it is also the reference for what they compose.
    void draw(Canvas &canvas);
    // The same from the parts the art keeps: only what moves is drawn each frame.
    void compose(Canvas &canvas);
    // The view at `scale` pixels per point, as straight RGBA; the canvas is kept per scale, and
    // the picture is written into a buffer the view keeps, valid until the next render.
    const platform::Image &render(double scale);
    // The same into the kept canvas, which stays valid until the next render.
    Canvas &renderCanvas(double scale);

private:
    CursorArt &art_;
    std::optional<AgentLook> look_;
    CursorState state_;
    bool dirty_ = true;
    std::unique_ptr<Canvas> canvas_;
    // Kept across frames: a picture allocated afresh per frame is returned to the system and
    // faulted in again page by page.
    platform::Image frame_;
};

} // namespace tarn::helper::presence
