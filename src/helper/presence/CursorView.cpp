/*
 * Paints the cursor from back to front: click ripple, arrow, sticker or badge, pill, typing dots.
 * The same drawing functions serve two paths: one calls them directly, the other lays down
 * finished sprites that the shared art object keeps by key and draws afresh only what the pulse
 * moves. Both paths must keep the same order and inputs, or their pictures differ. Nothing is
 * painted until a look has been set. The art object also keeps name fits and scaled avatars, each
 * store with a bound, so references into it are for immediate use.
 */
#include "helper/presence/CursorView.h"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace tarn::helper::presence {

namespace {

// Used both for measuring and for drawing the name and state word; with two different values a
// name judged to fit would come out at another width.
constexpr double spacing = -0.13;
constexpr std::string_view ellipsis = "…";
const Color ink = Color::rgb255(42, 36, 49);
const Color white{1, 1, 1, 1};

// Byte offsets of the user-perceived characters of a UTF-8 text, 0 and the end included.
std::vector<std::size_t> graphemeBounds(std::string_view text) {
    // An empty text has the single bound 0, so the number of characters is the size less one.
    std::vector<std::size_t> bounds{0};
    if (text.empty()) return bounds;
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator *it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
    if (U_SUCCESS(status)) {
        // Over a UTF-8 text ICU reports native positions, that is byte offsets, which can go
        // straight into substr.
        for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
            bounds.push_back(static_cast<std::size_t>(b));
    }
    if (it) ubrk_close(it);
    if (ut) utext_close(ut);
    // A failure above leaves only the 0, and the whole text then counts as one character. Callers
    // can rely on the last bound being the text's end.
    if (bounds.back() != text.size()) bounds = {0, text.size()};
    return bounds;
}

// Takes the whole first character, accents included, not its first byte. The root locale keeps the
// result independent of the user's language, and upper case may be longer than the original: "ß"
// becomes "SS". An empty name gives an empty string.
std::string upperFirst(std::string_view name) {
    auto bounds = graphemeBounds(name);
    if (bounds.size() < 2) return {};
    std::string first(name.substr(0, bounds[1])), out;
    icu::UnicodeString::fromUTF8(first).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

void setColor(cairo_t *cr, const Color &c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// The radius is held to half the shorter side so that opposite corners cannot overlap. Cairo joins
// the four arcs with straight lines; the new sub-path stops it from also drawing a line from an
// earlier point.
void roundedRect(cairo_t *cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

// x and y are the top-left corner of the circle's bounding box, not its centre, and d is the
// diameter.
void circle(cairo_t *cr, double x, double y, double d) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + d / 2, y + d / 2, d / 2, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
}

// A quadratic Bézier segment as Cairo's cubic one.
void quadTo(cairo_t *cr, double cx, double cy, double x, double y) {
    double x0, y0;
    // The segment starts at the current point, so a move or line must come before. Each cubic
    // control point lies two thirds of the way from an end to the quadratic one: from 0 to 6 with
    // control 3 they are 2 and 4.
    cairo_get_current_point(cr, &x0, &y0);
    cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
}

// The arrow, pointing to the upper left, in its own coordinates.
void arrowPath(cairo_t *cr) {
    cairo_new_path(cr);
    cairo_move_to(cr, 2.57, 3.6);
    quadTo(cr, 2, 2, 3.6, 2.57); // the rounded tip
    cairo_line_to(cr, 21.4, 8.93);
    quadTo(cr, 23, 9.5, 21.4, 10.06); // right wing
    cairo_line_to(cr, 14.23, 12.57);
    quadTo(cr, 13, 13, 12.57, 14.23); // inner notch
    cairo_line_to(cr, 10.06, 21.4);
    quadTo(cr, 9.5, 23, 8.93, 21.4); // lower wing
    cairo_close_path(cr);
}

Shadow shade(double dy, double blur, double alpha) {
    return Shadow{0, dy, blur, shadowColor(alpha)};
}
Shadow whiteGlow(double blur) {
    return Shadow{0, 0, blur, white};
}

} // namespace

std::string_view stateWord(CursorMode mode) {
    switch (mode) {
    case CursorMode::click:
        return "klickt";
    case CursorMode::type:
        return "tippt";
    case CursorMode::wait:
        return "wartet auf dich";
    case CursorMode::pause:
        return "wartet, bis du kurz Pause machst";
    case CursorMode::glide:
        break;
    }
    return {};
}

// The scaled avatars are raw Cairo surfaces owned by the map; an entry is null where scaling
// failed.
CursorArt::~CursorArt() {
    for (auto &[key, scaled] : avatars_)
        if (scaled.surface) cairo_surface_destroy(scaled.surface);
}

// The reference points into the map and outlives further insertions, but not the clearing at 256
// entries.
const CursorArt::Pill &CursorArt::pill(const std::string &name, CursorMode mode) {
    auto key = std::make_pair(name, mode);
    if (auto it = pills_.find(key); it != pills_.end()) return it->second;
    // Names come and go with agents; a bound keeps a stream of odd names from piling up.
    if (pills_.size() >= 256) pills_.clear();

    Pill p;
    p.word = std::string(stateWord(mode));
    // 12 points of margin on each side of the text. The 7 below is the gap before the state word;
    // pillTextEnd and drawPill use the same numbers and must change together with these.
    double extra = 24;
    if (!p.word.empty()) {
        p.wordRun = typeface_.layout(wordFont(), p.word, spacing);
        extra += 7 + p.wordRun.width;
    }
    // Room for the typing dots: a gap of 7, two steps of 7 and a last dot 4 wide make 25.
    if (mode == CursorMode::type) extra += 25;

    // The widths of every prefix once: each cut then costs nothing to measure.
    const auto bounds = graphemeBounds(name);
    const std::size_t n = bounds.size() - 1;
    // Entry i is the width of the first i characters, summed from characters measured singly. The
    // final width is measured again from the shown name as a whole.
    std::vector<double> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        auto piece = std::string_view(name).substr(bounds[i], bounds[i + 1] - bounds[i]);
        prefix[i + 1] = prefix[i] + typeface_.layout(nameFont(), piece, spacing).width;
    }
    const double ellipsisWidth = typeface_.layout(nameFont(), ellipsis, spacing).width;
    // Cutting the last two characters and adding "…": two real ones first, then the "…" and
    // one more each time.
    std::size_t kept = n;
    bool cut = false;
    // A name of ten characters is tried whole, then as eight and "…", then seven and "…". An uncut
    // name enters the loop with at least two characters, so taking two away cannot underflow. A
    // single character is left whole even if too wide, and a long cut can end at "…" alone.
    while (kept + (cut ? 1 : 0) > 1) {
        const double w = prefix[kept] + (cut ? ellipsisWidth : 0);
        if (w + extra <= CursorView::available) break;
        kept = cut ? kept - 1 : kept - 2;
        cut = true;
    }
    p.shownName = name.substr(0, bounds[kept]) + (cut ? std::string(ellipsis) : std::string());
    p.name = typeface_.layout(nameFont(), p.shownName, spacing);
    p.width = std::ceil(extra + p.name.width);
    return pills_.emplace(std::move(key), std::move(p)).first->second;
}

cairo_surface_t *CursorArt::avatar(const Avatars::Picture &picture, int width, int height) {
    if (!picture || picture->empty() || width <= 0 || height <= 0) return nullptr;
    // The address can serve as key because the entry holds the picture, so no other picture can
    // take that address meanwhile. Failures are stored as null too and are not tried again on each
    // call.
    auto key = std::make_tuple(picture.get(), width, height);
    if (auto it = avatars_.find(key); it != avatars_.end()) return it->second.surface;
    // This destroys surfaces handed out earlier, so a caller has to finish with one before asking
    // for the next.
    if (avatars_.size() >= 32) {
        for (auto &[k, scaled] : avatars_)
            if (scaled.surface) cairo_surface_destroy(scaled.surface);
        avatars_.clear();
    }
    cairo_surface_t *scaled = nullptr;
    if (cairo_surface_t *source = surfaceFromImage(*picture)) {
        // Resampled once with Cairo's good filter, so every frame draws a small picture.
        scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t *cr = cairo_create(scaled);
        cairo_scale(cr, static_cast<double>(width) / picture->width,
                    static_cast<double>(height) / picture->height);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Near the edges the filter reads beyond the picture; repeating the edge pixels keeps the
        // border from fading into transparency.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(source);
        // Cairo returns a surface in an error state rather than null, and drawing on it has no
        // effect, so one check at the end is enough.
        if (cairo_surface_status(scaled) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(scaled);
            scaled = nullptr;
        }
    }
    avatars_.emplace(key, Scaled{picture, scaled});
    return scaled;
}

// Marks the view for drawing even when the look is the same as before; looks are not compared.
void CursorView::setLook(const AgentLook &look) {
    look_ = look;
    dirty_ = true;
}

bool CursorView::setState(const CursorState &state) {
    if (state == state_) return false;
    state_ = state;
    dirty_ = true;
    return true;
}

namespace {

// The parts of the picture, bottom to top. Each leaves the canvas's context as it found it.

// The click ripple around the hot spot.
void drawRipple(cairo_t *cr, const AgentLook &look, double p) {
    cairo_save(cr);
    // As p runs from 0 to 1 the dot grows from 8 to 24 points and the ring from 12 to 52, while
    // both fade to nothing. A full ring reaches past the view's top-left corner and is clipped
    // there, the hot spot being only 16 points in.
    const double dot = 8 + 16 * p;
    circle(cr, CursorView::hotSpot - dot / 2, CursorView::hotSpot - dot / 2, dot);
    setColor(cr, look.color.withAlpha((1 - p) * 0.5));
    cairo_fill(cr);
    const double ring = 12 + 40 * p;
    // Half the line width is taken off all round, so the stroke's outer edge, not its middle, has
    // the diameter of the ring.
    circle(cr, CursorView::hotSpot - ring / 2 + 0.75, CursorView::hotSpot - ring / 2 + 0.75,
           ring - 1.5);
    cairo_set_line_width(cr, 1.5);
    setColor(cr, look.accent.withAlpha((1 - p) * 0.9));
    cairo_stroke(cr);
    cairo_restore(cr);
}

// How far a click has pressed the arrow in: 1 at rest.
double pressScale(CursorMode mode, double p) {
    // Half way through the click the arrow is at 0.86 of its size. At p = 0 and p = 1 the result
    // is exactly 1, which compose relies on to choose the kept arrow.
    return mode == CursorMode::click ? 1 - 0.14 * std::sin(std::numbers::pi * p) : 1;
}

// The arrow: a soft shadow under a close, darker one.
void drawArrow(Canvas &canvas, const Color &accent, double press) {
    // The inner layer ends first and lays down the close shadow; the outer one then casts its soft
    // shadow from the arrow and that close shadow together. The outer box is larger because it
    // must hold the inner shadow too.
    canvas.beginLayer(shade(4, 7, 0.2), {4, 4, 46, 46});
    canvas.beginLayer(shade(1, 1, 0.28), {6, 6, 40, 40});
    // Fetched only after both layers are open, because it is the innermost layer's context. Its
    // transform ends with that layer and needs no restoring.
    cairo_t *cr = canvas.cr();
    // The rounded tip lies at about 2.54 in the arrow's own coordinates, and 13.46 + 2.54 = 16
    // puts it on CursorView::hotSpot. A change to the tip's curve needs this offset and the pivot
    // below adjusted.
    cairo_translate(cr, 13.46, 13.46);
    if (press != 1) {
        // Pressed: the arrow shrinks about its tip and springs back.
        cairo_translate(cr, 2.54, 2.54);
        cairo_scale(cr, press, press);
        cairo_translate(cr, -2.54, -2.54);
    }
    arrowPath(cr);
    setColor(cr, accent);
    // The path is kept for the white outline, which is stroked over the fill's edge.
    cairo_fill_preserve(cr);
    setColor(cr, white);
    cairo_set_line_width(cr, 1.25);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    canvas.endLayer();
    canvas.endLayer();
}

// The avatar as a tilted sticker with a white outline; nothing when it cannot be made.
void drawSticker(Canvas &canvas, CursorArt &art, const Avatars::Picture &avatar) {
    const double iw = avatar->width, ih = avatar->height;
    // Fits the longer side to 28 points, enlarging small pictures as well: 200 × 100 gives k =
    // 0.14 and a sticker of 28 × 14. The caller has already ruled out a missing or empty avatar.
    const double k = std::min(28 / std::max(1.0, iw), 28 / std::max(1.0, ih));
    const double w = k * iw, h = k * ih;
    const double px = canvas.scale();
    // At two pixels per point that sticker is resampled to 56 × 28. A very narrow picture could
    // round to 0, which avatar() refuses, hence the minimum of 1.
    cairo_surface_t *picture = art.avatar(avatar, std::max(1, int(std::lround(w * px))),
                                          std::max(1, int(std::lround(h * px))));
    if (!picture) return;
    const platform::Rect box{26, 26, 48, 50};
    // Layers end from the inside out. The three white glows come first, each cast from the sticker
    // plus the glow before it, and so build up the outline; the dark shadow then falls from the
    // outlined sticker.
    canvas.beginLayer(shade(3, 5, 0.3), box);
    canvas.beginLayer(whiteGlow(1.5), box);
    canvas.beginLayer(whiteGlow(1), box);
    canvas.beginLayer(whiteGlow(1), box);
    cairo_t *cr = canvas.cr();
    // Cairo applies the last transform to the picture first: pixels are scaled to points, the
    // centre is moved to the origin, turned by 8 degrees and placed at (50, 50). Scaling by the
    // surface's real size cancels the rounding to whole pixels.
    cairo_translate(cr, 50, 50);
    cairo_rotate(cr, -8 * std::numbers::pi / 180);
    cairo_translate(cr, -w / 2, -h / 2);
    cairo_scale(cr, w / cairo_image_surface_get_width(picture),
                h / cairo_image_surface_get_height(picture));
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    // Must match the number of layers opened above.
    for (int i = 0; i < 4; ++i)
        canvas.endLayer();
}

// The initial-letter badge.
void drawBadge(Canvas &canvas, CursorArt &art, const AgentLook &look) {
    canvas.beginLayer(shade(3, 5, 0.3), {34, 34, 32, 32});
    // Both discs are centred on (50, 50), as 36.5 + 13.5 and 38 + 12, which leaves a white rim of
    // 1.5 points. Only the white disc is in the layer, so it alone casts the shadow.
    circle(canvas.cr(), 36.5, 36.5, 27);
    setColor(canvas.cr(), white);
    cairo_fill(canvas.cr());
    canvas.endLayer();
    cairo_t *cr = canvas.cr();
    cairo_save(cr);
    circle(cr, 38, 38, 24);
    setColor(cr, look.accent);
    cairo_fill(cr);
    const auto &font = art.letterFont();
    auto letter = art.typeface().layout(font, upperFirst(look.name), 0);
    setColor(cr, white);
    // Centres the font's line height on 50, not the letter's own outline, so the baseline is the
    // same for every letter.
    const double top = 50 - (font.ascent + font.descent) / 2;
    Typeface::draw(cr, letter, 50 - letter.width / 2, top + font.ascent);
    cairo_restore(cr);
}

// The pill spans 36 to 64 and so shares its middle, 50, with the sticker and the badge.
constexpr double pillTop = 36, pillHeight = 28;

bool darkPill(CursorMode mode) {
    return mode == CursorMode::wait || mode == CursorMode::pause;
}

// Where the pill's texts end: the typing dots follow.
double pillTextEnd(const CursorArt::Pill &pill) {
    double end = CursorView::pillLeft + 12 + pill.name.width;
    if (!pill.word.empty()) end += 7 + pill.wordRun.width;
    return end;
}

// The pill: a wide soft shadow from an inset shape, a close one, a hairline border, the name and
// the state word.
void drawPill(Canvas &canvas, CursorArt &art, const AgentLook &look, CursorMode mode) {
    const bool dark = darkPill(mode);
    const Color pillColor = dark ? look.deep : white;
    const Color nameColor = dark ? white : ink;
    const Color wordColor = dark ? white.withAlpha(0.86) : look.deep;
    const CursorArt::Pill &pill = art.pill(look.name, mode);
    const double x = CursorView::pillLeft, y = pillTop, w = pill.width, h = pillHeight;

    // The shapes in these two layers are there for their shadows; the body filled further down
    // covers them. The inset of 4 takes the corner radius from 14 to 10.
    canvas.beginLayer(shade(6, 16, 0.24), {x, y, w, h});
    roundedRect(canvas.cr(), x + 4, y + 4, w - 8, h - 8, 10);
    setColor(canvas.cr(), pillColor);
    cairo_fill(canvas.cr());
    canvas.endLayer();
    canvas.beginLayer(shade(1, 2, 0.12), {x, y, w, h});
    roundedRect(canvas.cr(), x, y, w, h, 14);
    setColor(canvas.cr(), pillColor);
    cairo_fill(canvas.cr());
    canvas.endLayer();
    cairo_t *cr = canvas.cr();
    cairo_save(cr);
    // One point larger all round than the body filled next, so only a thin rim of it stays
    // visible.
    roundedRect(cr, x - 1, y - 1, w + 2, h + 2, 15);
    setColor(cr, shadowColor(0.07));
    cairo_fill(cr);
    roundedRect(cr, x, y, w, h, 14);
    setColor(cr, pillColor);
    cairo_fill(cr);

    const auto &nameFont = art.nameFont();
    const double textX = x + 12;
    // The baseline comes from the name's font and is used for the state word too, so both weights
    // stand on one line.
    const double textY = y + (h - (nameFont.ascent + nameFont.descent)) / 2;
    setColor(cr, nameColor);
    Typeface::draw(cr, pill.name, textX, textY + nameFont.ascent);
    if (!pill.word.empty()) {
        setColor(cr, wordColor);
        Typeface::draw(cr, pill.wordRun, textX + pill.name.width + 7, textY + nameFont.ascent);
    }
    cairo_restore(cr);
}

// The typing dots: a wave running left to right.
void drawDots(cairo_t *cr, const AgentLook &look, double textEnd, double p) {
    cairo_save(cr);
    const double phase = 2 * std::numbers::pi * p;
    for (int i = 0; i < 3; ++i) {
        circle(cr, textEnd + 7 + 7 * i, pillTop + pillHeight / 2 - 2, 4);
        // Each dot lags the one before by 1.1 radians and never drops below 0.3. At p = 0.25 the
        // alphas are 1, about 0.62 and 0.3. The phase makes a full turn, so p = 0 and p = 1 look
        // the same and the wave can repeat.
        setColor(cr, look.deep.withAlpha(0.3 + 0.7 * std::max(0.0, std::sin(phase - 1.1 * i))));
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

bool hasAvatar(const AgentLook &look) {
    return look.avatar && !look.avatar->empty();
}

// Keys name everything a part depends on; doubles in hexadecimal, so that keys are exact.
void addKey(std::string &key, double v) {
    char buffer[32];
    // The bar keeps neighbouring numbers from running together into the same key.
    std::snprintf(buffer, sizeof buffer, "%a|", v);
    key += buffer;
}
void addKey(std::string &key, const Color &c) {
    addKey(key, c.red);
    addKey(key, c.green);
    addKey(key, c.blue);
    addKey(key, c.alpha);
}

} // namespace

const Sprite &CursorArt::part(const std::string &key, double scale,
                              const std::function<void(Canvas &)> &draw,
                              const Avatars::Picture &keep) {
    // A running count stands in for time: the part with the smallest number was used longest ago.
    const std::uint64_t use = ++uses_;
    // Only the key is compared. Scale, colours or texts missing from it would bring back a sprite
    // made for other values.
    if (auto it = parts_.find(key); it != parts_.end()) {
        it->second.used = use;
        return it->second.sprite;
    }
    Canvas canvas(CursorView::width, CursorView::height, scale);
    if (canvas.ok()) draw(canvas);
    Sprite sprite = canvas.sprite();
    partBytes_ += sprite.bytes();
    auto made = parts_.emplace(key, Part{std::move(sprite), keep, use}).first;
    // The least recently used go first; the one just made stays whatever its size.
    while (partBytes_ > maxPartBytes && parts_.size() > 1) {
        // The part just made is skipped because its reference is about to be returned. With more
        // than one part left there is always another to pick.
        auto oldest = parts_.end();
        for (auto it = parts_.begin(); it != parts_.end(); ++it)
            if (it != made && (oldest == parts_.end() || it->second.used < oldest->second.used))
                oldest = it;
        // The size has to be taken off before the erase, which destroys the sprite.
        partBytes_ -= oldest->second.sprite.bytes();
        parts_.erase(oldest);
    }
    return made->second.sprite;
}

Canvas &CursorView::renderCanvas(double scale) {
    // Another scale replaces the canvas, so references from earlier calls end here.
    if (!canvas_ || canvas_->scale() != scale)
        canvas_ = std::make_unique<Canvas>(width, height, scale);
    // Composing only paints over what is there; without clearing, the last frame would show
    // through.
    canvas_->clear();
    compose(*canvas_);
    return *canvas_;
}

const platform::Image &CursorView::render(double scale) {
    imageFromSurface(renderCanvas(scale).surface(), frame_);
    return frame_;
}

void CursorView::compose(Canvas &canvas) {
    // Cleared even when there is no look to draw; setLook or a changed state sets it again.
    dirty_ = false;
    if (!look_ || !canvas.ok()) return;
    const AgentLook &look = *look_;
    const double p = state_.pulse, scale = canvas.scale();
    const CursorMode mode = state_.mode;
    if (mode == CursorMode::click) drawRipple(canvas.cr(), look, p);

    // Only a pressed arrow changes from frame to frame; it alone is drawn and blurred anew.
    const double press = pressScale(mode, p);
    if (press != 1) {
        drawArrow(canvas, look.accent, press);
    } else {
        std::string key = "arrow|";
        addKey(key, scale);
        addKey(key, look.accent);
        canvas.paint(art_.part(key, scale, [&](Canvas &c) { drawArrow(c, look.accent, 1); }));
    }

    if (hasAvatar(look)) {
        std::string key = "sticker|";
        addKey(key, scale);
        // The address stands for the picture in the key. Passing the avatar along as `keep` holds
        // it for as long as the sprite is stored, so a new picture cannot get the same address and
        // be shown as the old one.
        key += std::to_string(reinterpret_cast<std::uintptr_t>(look.avatar.get()));
        canvas.paint(art_.part(
            key, scale, [&](Canvas &c) { drawSticker(c, art_, look.avatar); }, look.avatar));
    } else {
        std::string key = "badge|";
        addKey(key, scale);
        addKey(key, look.accent);
        // The name goes last because it may itself contain a bar.
        key += look.name;
        canvas.paint(art_.part(key, scale, [&](Canvas &c) { drawBadge(c, art_, look); }));
    }

    std::string key = "pill|";
    addKey(key, scale);
    addKey(key, look.deep);
    // The accent is left out because drawPill reads only the deep colour, the name and the mode.
    // If it starts to use anything else, that has to join the key.
    key += std::to_string(static_cast<int>(mode)) + "|" + look.name;
    canvas.paint(art_.part(key, scale, [&](Canvas &c) { drawPill(c, art_, look, mode); }));

    // The dots move with the pulse, so they are painted directly and not kept with the pill, whose
    // width already has room for them.
    if (mode == CursorMode::type)
        drawDots(canvas.cr(), look, pillTextEnd(art_.pill(look.name, mode)), p);
}

// Paints over the canvas without clearing it, in the same order as compose; a part added or moved
// here needs the same change there.
void CursorView::draw(Canvas &canvas) {
    dirty_ = false;
    if (!look_ || !canvas.ok()) return;
    const AgentLook &look = *look_;
    const double p = state_.pulse;
    const CursorMode mode = state_.mode;
    if (mode == CursorMode::click) drawRipple(canvas.cr(), look, p);
    drawArrow(canvas, look.accent, pressScale(mode, p));
    if (hasAvatar(look))
        drawSticker(canvas, art_, look.avatar);
    else
        drawBadge(canvas, art_, look);
    drawPill(canvas, art_, look, mode);
    if (mode == CursorMode::type)
        drawDots(canvas.cr(), look, pillTextEnd(art_.pill(look.name, mode)), p);
}

} // namespace tarn::helper::presence
