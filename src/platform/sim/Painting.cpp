// The look of the simulated screen. Password fields show bullets, never their value.

#include "platform/sim/Painting.h"

#include "platform/sim/Services.h"

#include <cairo-ft.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>

namespace tarn::platform::sim {

namespace {

// Paints one simulated window or the pointer onto a cairo context from what the model holds.
// paintWindow is the entry: an overlay goes to paintOverlay, and other windows get a background, a
// title bar on layer 0 and then their elements, which walk hands over parent first so that
// children land on top. kindOf maps an element's role to a Kind and paintElement draws by it. Text
// passes through textRuns, which separates emoji from plain text, and then through widthOf and
// show, which measure alike. Cached font faces are the only state kept between calls.
constexpr double textSize = 13;
constexpr double lineHeight = 17;
constexpr double titleBarHeight = 28;
// The tallest toolbar a title bar grows into when controls reach into it.
constexpr double toolbarLimit = 64;
// The traffic lights: their centres from the window's left edge, their row, their radius.
constexpr double lightX[] = {14, 34, 54};
constexpr double lightY = 14, lightRadius = 6;
// The last light ends at 54 + 6 = 60, which leaves 10 points of air. The title stays out of this
// strip even when the window's own buttons replace the drawn lights.
constexpr double lightsEnd = 70;
// A title keeps this far from the controls, and is left out where no gap holds a few letters.
constexpr double titleMargin = 8, fewLetters = 40;
// Of a very long line only this much is laid out; no screen shows more of it.
constexpr std::size_t maxLineBytes = 4096;

struct Rgb {
    double r, g, b;
};
constexpr Rgb textColour{0.11, 0.11, 0.12};
constexpr Rgb placeholderColour{0.62, 0.62, 0.64};
constexpr Rgb borderColour{0.74, 0.74, 0.76};
constexpr Rgb lightColours[] = {{1.0, 0.37, 0.34}, {1.0, 0.74, 0.18}, {0.16, 0.78, 0.25}};
constexpr Rgb lightEdges[] = {{0.88, 0.27, 0.24}, {0.87, 0.62, 0.12}, {0.11, 0.66, 0.19}};
// The first index is the light's kind and also picks its place and colours, so this table, lightX,
// lightColours and lightEdges must keep the same order.
constexpr std::string_view lightSubroles[3][2] = {
    {"AXCloseButton", ""}, {"AXMinimizeButton", ""}, {"AXZoomButton", "AXFullScreenButton"}};

// A missing attribute and one that holds no string both read as empty, so callers need just one
// test before they fall back to another attribute.
std::string text(const Node &n, const char *attr) {
    auto it = n.attrs.find(attr);
    if (it == n.attrs.end()) return {};
    if (auto *s = it->second.string()) return *s;
    return {};
}

bool flag(const Node &n, const char *attr) {
    auto it = n.attrs.find(attr);
    if (it == n.attrs.end()) return false;
    auto *b = it->second.boolean();
    return b && *b;
}

// The two faces every text is drawn in, resolved once: selecting a face by name on every text
// looks it up again each time.
cairo_font_face_t *face(bool bold) {
    // Made on first use and kept for the whole run, so callers must not destroy what they get.
    static cairo_font_face_t *const normal =
        cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    static cairo_font_face_t *const heavy =
        cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    return bold ? heavy : normal;
}

// Fontconfig's "emoji" family, when it resolves to a font with colour glyphs; without one it
// falls back to a text font whose boxes would stand where the pictures belong.
cairo_font_face_t *emojiFace() {
    // The test runs once, on the first call, and its answer stays for the run, null included: an
    // emoji font installed later is not noticed.
    static cairo_font_face_t *const found = []() -> cairo_font_face_t * {
        cairo_font_face_t *f =
            cairo_toy_font_face_create("emoji", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_matrix_t size, ctm;
        cairo_matrix_init_scale(&size, textSize, textSize);
        cairo_matrix_init_identity(&ctm);
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_scaled_font_t *scaled = cairo_scaled_font_create(f, &size, &ctm, options);
        bool colour = false;
        if (cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS &&
            cairo_scaled_font_get_type(scaled) == CAIRO_FONT_TYPE_FT) {
            if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
                colour = FT_HAS_COLOR(ft);
                cairo_ft_scaled_font_unlock_face(scaled);
            }
        }
        cairo_scaled_font_destroy(scaled);
        cairo_font_options_destroy(options);
        if (colour) return f;
        cairo_font_face_destroy(f);
        return nullptr;
    }();
    return found;
}

struct Ink {
    Rgb colour = textColour;
    bool bold = false;
    double size = textSize;
};

// Measures one run and leaves its face and size set on the context; show calls this first and
// draws with what is set. An emoji without a colour font is given 1.2 times the size, 15.6 points
// at size 13.
double advance(cairo_t *cr, const TextRun &run, const Ink &ink) {
    if (run.emoji && !emojiFace()) return ink.size * 1.2;
    cairo_set_font_face(cr, run.emoji ? emojiFace() : face(ink.bold));
    cairo_set_font_size(cr, ink.size);
    const std::string s(run.text);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    return e.x_advance;
}

double widthOf(cairo_t *cr, const std::vector<TextRun> &runs, const Ink &ink) {
    double w = 0;
    for (const auto &r : runs)
        w += advance(cr, r, ink);
    return w;
}

// Draws the runs from (x, baseline); answers where the line ends.
double show(cairo_t *cr, double x, double baseline, const std::vector<TextRun> &runs,
            const Ink &ink) {
    for (const auto &r : runs) {
        const double w = advance(cr, r, ink);
        if (r.emoji && !emojiFace()) {
            // A plain stand-in where the picture belongs: a ring the size of a letter.
            cairo_new_sub_path(cr);
            cairo_arc(cr, x + w / 2, baseline - ink.size * 0.35, ink.size * 0.4, 0,
                      2 * std::numbers::pi);
            cairo_set_source_rgb(cr, ink.colour.r, ink.colour.g, ink.colour.b);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        } else {
            const std::string s(r.text);
            cairo_set_source_rgb(cr, ink.colour.r, ink.colour.g, ink.colour.b);
            cairo_move_to(cr, x, baseline);
            cairo_show_text(cr, s.c_str());
        }
        // The pen is moved by the measured advance rather than by cairo's current point, so that a
        // ring takes up its room just as text does.
        x += w;
    }
    return x;
}

// A line cut at a UTF-8 boundary to what may be laid out.
std::string_view bounded(std::string_view line) {
    if (line.size() <= maxLineBytes) return line;
    // line[cut] is in range because the line is longer than the limit. Bytes of the form 10xxxxxx
    // continue a character, so the cut moves back to its first byte: a three-byte character
    // starting at 4094 is dropped whole.
    std::size_t cut = maxLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return line.substr(0, cut);
}

// The lines of `text` as a box `width` wide shows them: broken at spaces when `wrap`.
std::vector<std::string> laidOut(cairo_t *cr, const std::string &text, double width, bool wrap,
                                 std::size_t maxLines, const Ink &ink) {
    std::vector<std::string> out;
    for (auto line : textLines(text)) {
        if (out.size() >= maxLines) break;
        line = bounded(line);
        if (!wrap) {
            out.emplace_back(line);
            continue;
        }
        const double space = widthOf(cr, textRuns(" "), ink);
        std::string current;
        double used = 0;
        std::size_t at = 0;
        // `at` may equal the line's size, so an empty line yields one empty word and still takes
        // up a row.
        while (at <= line.size() && out.size() < maxLines) {
            std::size_t end = line.find(' ', at);
            if (end == std::string_view::npos) end = line.size();
            const std::string_view word = line.substr(at, end - at);
            const double w = widthOf(cr, textRuns(word), ink);
            // The line breaks only when it already holds something, so a word wider than the box
            // stands alone and is clipped, not split. With a width of 100, 70 used, a space of 4
            // and a word of 30, the sum of 104 starts a new line.
            if (!current.empty() && used + space + w > width) {
                out.push_back(std::move(current));
                current.clear();
                used = 0;
            }
            if (!current.empty() || used > 0) {
                current += ' ';
                used += space;
            }
            current += word;
            used += w;
            at = end + 1;
        }
        out.push_back(std::move(current));
    }
    return out;
}

// Only adds the path; the caller fills, strokes or clips it. cairo joins the end of each arc to
// the start of the next, which draws the straight sides.
void roundedRect(cairo_t *cr, Rect r, double radius) {
    radius = std::min({radius, r.width / 2, r.height / 2});
    const double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, pi / 2);
    cairo_arc(cr, r.x + radius, r.maxY() - radius, radius, pi / 2, pi);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void fillStroke(cairo_t *cr, Rgb fill, Rgb edge, double line = 1) {
    cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
    cairo_set_line_width(cr, line);
    cairo_stroke(cr);
}

// A soft shadow under a rounded shape: a few widening, fading copies below it.
void shadow(cairo_t *cr, Rect r, double radius) {
    // From 8 points out down to 2, each copy is drawn over the last, so the shadow is darkest,
    // about 0.13, where all four overlap.
    for (int k = 4; k >= 1; --k) {
        const double grow = k * 2.0;
        roundedRect(cr, {r.x - grow, r.y - grow + 3, r.width + 2 * grow, r.height + 2 * grow},
                    radius + grow);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.035);
        cairo_fill(cr);
    }
}

void light(cairo_t *cr, int kind, double cx, double cy, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius - 0.25, 0, 2 * std::numbers::pi);
    fillStroke(cr, lightColours[kind], lightEdges[kind], 0.5);
}

// Which traffic light a window button is, or -1.
int lightKind(const Node &n) {
    const std::string sub = text(n, "AXSubrole");
    // Empty table entries are skipped, since a button without a subrole also reads as empty and
    // would pass for a light.
    for (int k = 0; k < 3; ++k)
        for (auto name : lightSubroles[k])
            if (!name.empty() && sub == name) return k;
    return -1;
}

enum class Kind { none, light, button, field, area, label, sheet, row };

// Order matters: the traffic lights have the AXButton role too and must be tested before the other
// buttons. Unlisted roles give none, which draws nothing, though walk still goes on to their
// children.
Kind kindOf(const Node &n) {
    const std::string role = text(n, "AXRole"), sub = text(n, "AXSubrole");
    if (role == "AXButton" && lightKind(n) >= 0) return Kind::light;
    if (role == "AXButton" || role == "AXPopUpButton" || role == "AXMenuButton")
        return Kind::button;
    if (role == "AXTextArea") return Kind::area;
    if (role == "AXTextField" || role == "AXSearchField" || role == "AXSecureTextField" ||
        role == "AXComboBox" || sub == "AXSecureTextField")
        return Kind::field;
    if (role == "AXStaticText") return Kind::label;
    if (role == "AXSheet") return Kind::sheet;
    if (role == "AXRow") return Kind::row;
    return Kind::none;
}

void clipTo(cairo_t *cr, Rect r) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
}

// One line inside `r`, centred vertically, from `x`.
void oneLine(cairo_t *cr, Rect r, double x, const std::string &line, const Ink &ink) {
    cairo_save(cr);
    clipTo(cr, r);
    // Puts the baseline 0.36 of the size below the middle: in a box 22 high that is 11 + 4.68 =
    // 15.68 from its top at size 13.
    show(cr, x, r.y + r.height / 2 + ink.size * 0.36, textRuns(bounded(line)), ink);
    cairo_restore(cr);
}

// Lines from the top of `r`, as far down as it reaches.
void lines(cairo_t *cr, Rect r, const std::string &value, bool wrap, const Ink &ink) {
    cairo_save(cr);
    clipTo(cr, r);
    const double inner = std::max(0.0, r.width - 12);
    const auto fit = static_cast<std::size_t>(std::max(1.0, std::ceil(r.height / lineHeight)));
    double baseline = r.y + 4 + ink.size;
    for (const auto &line : laidOut(cr, value, inner, wrap, fit, ink)) {
        show(cr, r.x + 6, baseline, textRuns(line), ink);
        baseline += lineHeight;
    }
    cairo_restore(cr);
}

// One bullet for each UTF-16 unit, so a character outside the basic plane gives two. Only the
// length of the value reaches the picture.
std::string bullets(const Node &n) {
    std::string shown;
    for (std::size_t i = 0, len = Model::utf16(text(n, "AXValue")).size(); i < len; ++i)
        shown += "\u2022";
    return shown;
}

void focusRing(cairo_t *cr, Rect r, double radius) {
    roundedRect(cr, {r.x - 1.5, r.y - 1.5, r.width + 3, r.height + 3}, radius + 1.5);
    cairo_set_source_rgba(cr, 0.25, 0.55, 1.0, 0.7);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
}

void paintElement(const Node &n, cairo_t *cr, Rect r, Kind kind, bool focused) {
    // The role or the subrole alone is enough to mask the value, in a text area as well as in a
    // field.
    const bool secure =
        text(n, "AXRole") == "AXSecureTextField" || text(n, "AXSubrole") == "AXSecureTextField";
    switch (kind) {
    case Kind::none:
        return;
    case Kind::light: {
        const double d = std::min(r.width, r.height);
        light(cr, lightKind(n), r.x + r.width / 2, r.y + r.height / 2, d / 2);
        return;
    }
    case Kind::sheet:
        shadow(cr, r, 8);
        roundedRect(cr, r, 8);
        fillStroke(cr, {0.97, 0.97, 0.97}, borderColour, 0.75);
        return;
    case Kind::row:
        if (flag(n, "AXSelected")) {
            roundedRect(cr, {r.x + 4, r.y + 1, r.width - 8, r.height - 2}, 5);
            cairo_set_source_rgb(cr, 0.78, 0.86, 1.0);
            cairo_fill(cr);
        }
        return;
    case Kind::button: {
        roundedRect(cr, {r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1}, 5);
        fillStroke(cr, {1, 1, 1}, borderColour, 0.75);
        std::string title = text(n, "AXTitle");
        if (title.empty()) title = text(n, "AXDescription");
        const Ink ink;
        cairo_save(cr);
        clipTo(cr, r);
        const auto runs = textRuns(bounded(title));
        const double w = widthOf(cr, runs, ink);
        // Centred, but at least 4 points from the left edge: in a button 60 wide a title of 40
        // starts at 10, while one of 80 starts at 4 and is clipped on the right.
        show(cr, r.x + std::max(4.0, (r.width - w) / 2), r.y + r.height / 2 + ink.size * 0.36, runs,
             ink);
        cairo_restore(cr);
        return;
    }
    case Kind::field:
    case Kind::area: {
        const bool search = text(n, "AXRole") == "AXSearchField";
        const double radius = kind == Kind::area ? 0 : search ? r.height / 2 : 4;
        roundedRect(cr, {r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1}, radius);
        fillStroke(cr, {1, 1, 1}, borderColour, 0.75);
        if (kind == Kind::field && focused) focusRing(cr, r, radius);
        // Masked before the test for empty text, so an empty password field shows its placeholder,
        // in plain letters.
        std::string value = secure ? bullets(n) : text(n, "AXValue");
        Ink ink;
        if (value.empty()) {
            value = text(n, "AXPlaceholderValue");
            ink.colour = placeholderColour;
        }
        if (value.empty()) return;
        // An area wraps its whole value, a field shows the first line only. front() is valid
        // because textLines returns at least one line.
        if (kind == Kind::area)
            lines(cr, r, value, true, ink);
        else
            oneLine(cr, r, r.x + 6, std::string(textLines(value).front()), ink);
        return;
    }
    case Kind::label: {
        std::string value = text(n, "AXValue");
        if (value.empty()) value = text(n, "AXTitle");
        if (value.empty()) return;
        // Text with line breaks, or in a frame over 34 points high, starts at the top; other
        // labels are centred on one line. Labels are not wrapped, so a long line is clipped.
        if (textLines(value).size() > 1 || r.height > 2 * lineHeight)
            lines(cr, r, value, false, Ink{});
        else
            oneLine(cr, r, r.x + 2, value, Ink{});
        return;
    }
    }
}

// Walks the tree front to back as it is drawn: every open, live node once.
template <class Visit>
void walk(Model &m, std::uint64_t id, int depth, std::set<std::uint64_t> &seen, Visit &&visit) {
    Node *n = m.node(id);
    // A closed or dead node hides its whole subtree. `seen` and the depth limit end the walk in a
    // tree that leads back into itself.
    if (!n || !n->alive || !n->open || depth > 200 || !seen.insert(id).second) return;
    visit(*n);
    // A child naming another parent is just a reference and is painted where its owner is.
    for (auto c : n->children)
        if (Node *k = m.node(c); k && k->parent == id) walk(m, c, depth + 1, seen, visit);
}

// The title bar, grown into a toolbar where controls reach into it, with its traffic lights
// and the title in the space the controls leave.
void paintTitleBar(Model &m, cairo_t *cr, const Window &w, const App *a) {
    const Rect r = w.frame;
    std::vector<std::pair<double, double>> taken;
    double bottom = r.y + titleBarHeight;
    bool own[3] = {false, false, false};
    if (a && m.treeVisible(*a)) {
        std::set<std::uint64_t> seen;
        walk(m, w.root, 0, seen, [&](const Node &n) {
            const Kind kind = kindOf(n);
            auto f = frameOf(n);
            if (n.windowId || !f || kind == Kind::none || kind == Kind::row || kind == Kind::sheet)
                return;
            // Noted before the position test, so a button of the window's own replaces the drawn
            // light wherever it lies.
            if (kind == Kind::light) own[lightKind(n)] = true;
            if (f->y >= r.y + titleBarHeight || f->maxY() <= r.y) return;
            taken.emplace_back(f->x, f->maxX());
            // A control ending 40 points down makes the bar 46 high. One ending at 60 would need
            // 66, over the limit of 64, and leaves the height alone, though its span still keeps
            // the title away.
            if (f->maxY() + 6 <= r.y + toolbarLimit) bottom = std::max(bottom, f->maxY() + 6);
        });
    }
    const Rect bar{r.x, r.y, r.width, bottom - r.y};
    cairo_pattern_t *shade = cairo_pattern_create_linear(0, bar.y, 0, bar.maxY());
    cairo_pattern_add_color_stop_rgb(shade, 0, 0.925, 0.925, 0.93);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.875, 0.875, 0.885);
    cairo_rectangle(cr, bar.x, bar.y, bar.width, bar.height);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    cairo_move_to(cr, bar.x, bar.maxY() - 0.5);
    cairo_line_to(cr, bar.maxX(), bar.maxY() - 0.5);
    cairo_set_source_rgb(cr, 0.76, 0.76, 0.78);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (int k = 0; k < 3; ++k)
        if (!own[k]) light(cr, k, r.x + lightX[k], r.y + lightY, lightRadius);

    std::string title = w.title.value_or("");
    if (Node *root = m.node(w.root); root && title.empty()) title = text(*root, "AXTitle");
    if (title.empty()) return;
    taken.emplace_back(r.x, r.x + lightsEnd);
    Ink ink;
    ink.bold = true;
    auto runs = textRuns(bounded(title));
    const double full = widthOf(cr, runs, ink);
    auto place = titlePlace(r.x, r.maxX() - 8, r.x + r.width / 2, full, taken);
    if (!place) return;
    if (place->second < full) {
        // Cut character by character until the title and its ellipsis fit.
        std::string cut(bounded(title));
        // Each round drops one character, continuation bytes first and then the lead byte, and
        // measures the rest with the ellipsis. If the ellipsis alone does not fit, no title is
        // drawn.
        for (;;) {
            while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
                cut.pop_back();
            if (cut.empty()) return;
            cut.pop_back();
            title = cut + "\u2026";
            // The runs are views into `title`, so they must be rebuilt whenever it changes.
            runs = textRuns(title);
            if (widthOf(cr, runs, ink) <= place->second) break;
        }
    }
    show(cr, place->first, r.y + lightY + ink.size * 0.36, runs, ink);
}

// An overlay shows its picture, stretched over its frame, at its current alpha.
void paintOverlay(Model &m, cairo_t *cr, const Window &w) {
    const Image &img = w.content;
    // A frame without area would give cairo a matrix it cannot invert, and an empty picture would
    // divide by zero in the scale.
    if (img.empty() || w.frame.width <= 0 || w.frame.height <= 0) return;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    cairo_surface_flush(s);
    unsigned char *dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t *p = img.pixel(x, y);
            std::uint32_t a = p[3];
            // cairo's ARGB32 wants colours already multiplied by alpha, in one native-endian word:
            // red 200 at alpha 128 becomes 200 * 128 / 255 = 100.
            std::uint32_t px =
                (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
            std::memcpy(dst + y * stride + x * 4, &px, 4);
        }
    cairo_surface_mark_dirty(s);
    cairo_save(cr);
    // Moved before scaled, since in the other order the frame's origin would be scaled as well.
    cairo_translate(cr, w.frame.x, w.frame.y);
    cairo_scale(cr, w.frame.width / img.width, w.frame.height / img.height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint_with_alpha(cr, overlayAlpha(m, w));
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// Marks that belong to the emoji before them: the picture selector, the keycap, skin tones and the
// tag characters of flags such as Scotland's. The joiner is handled apart because it also takes in
// what follows it.
bool continuesEmoji(UChar32 c) {
    return c == 0xFE0F || c == 0x20E3 || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

bool regionalIndicator(UChar32 c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

} // namespace

// Returns at least one line, and a break at the end adds an empty one: "a\r\nb\n" gives "a", "b"
// and "". The lines are views into `text`, which must outlive them.
std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t breakLen = 0;
        if (text[i] == '\n')
            breakLen = 1;
        else if (text[i] == '\r')
            breakLen = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        else if (text.compare(i, 3, "\u2028") == 0 || text.compare(i, 3, "\u2029") == 0)
            breakLen = 3;
        if (!breakLen) {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += breakLen;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

std::vector<TextRun> textRuns(std::string_view line) {
    std::vector<TextRun> runs;
    const auto *s = reinterpret_cast<const std::uint8_t *>(line.data());
    const auto len = static_cast<std::int32_t>(line.size());
    std::int32_t i = 0, plainFrom = 0;
    auto peek = [&](std::int32_t at) {
        UChar32 c = -1;
        if (at < len) U8_NEXT(s, at, len, c);
        return c;
    };
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // Malformed bytes give a negative code point and stay part of the plain run around them.
        if (c < 0) continue;
        const UChar32 next = peek(i);
        // Digits have the emoji property but are text by default, so "1" counts only when U+FE0F
        // or the keycap mark follows it.
        const bool asked =
            (next == 0xFE0F || next == 0x20E3) && u_hasBinaryProperty(c, UCHAR_EMOJI);
        if (!u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) && !asked) continue;
        std::int32_t end = i;
        // True from the start for other emoji, so a flag letter after one begins a run of its own;
        // four flag letters in a row give two flags.
        bool paired = !regionalIndicator(c);
        while (end < len) {
            std::int32_t j = end;
            UChar32 d;
            U8_NEXT(s, j, len, d);
            if (continuesEmoji(d)) {
                end = j;
            } else if (d == 0x200D) {
                // A joiner takes the next picture into the same emoji.
                end = j;
                if (j < len) U8_NEXT(s, j, len, d);
                end = j;
            } else if (!paired && regionalIndicator(d)) {
                paired = true; // two regional indicators make one flag
                end = j;
            } else {
                break;
            }
        }
        if (start > plainFrom) runs.push_back({line.substr(plainFrom, start - plainFrom), false});
        runs.push_back({line.substr(start, end - start), true});
        i = plainFrom = end;
    }
    if (len > plainFrom) runs.push_back({line.substr(plainFrom), false});
    return runs;
}

std::optional<std::pair<double, double>> titlePlace(double left, double right, double centre,
                                                    double width,
                                                    std::vector<std::pair<double, double>> taken) {
    std::sort(taken.begin(), taken.end());
    // The free gaps between the controls, each shrunk by a margin on both sides.
    std::vector<std::pair<double, double>> gaps;
    double from = left;
    for (const auto &[a, b] : taken) {
        if (a > from) gaps.emplace_back(from + titleMargin, a - titleMargin);
        // Never moves back: after a control from 10 to 100, one from 20 to 30 inside it leaves
        // `from` at 100.
        from = std::max(from, b);
    }
    if (right > from) gaps.emplace_back(from + titleMargin, right - titleMargin);
    // Controls ending at 70 and starting again at 120 leave 78 to 112 after the margins, which is
    // 34 and too narrow.
    std::erase_if(gaps, [](const auto &g) { return g.second - g.first < fewLetters; });
    if (gaps.empty()) return std::nullopt;
    const double x = centre - width / 2;
    for (const auto &[a, b] : gaps)
        if (x >= a && x + width <= b) return std::pair{x, width};
    const auto widest =
        std::max_element(gaps.begin(), gaps.end(), [](const auto &p, const auto &q) {
            return p.second - p.first < q.second - q.first;
        });
    const double room = widest->second - widest->first;
    if (width <= room) return std::pair{widest->first + (room - width) / 2, width};
    // The width returned is less than asked for here, which is how paintTitleBar knows that it has
    // to cut.
    return std::pair{widest->first, room};
}

bool colourEmoji() {
    return emojiFace() != nullptr;
}

void paintWindow(Model &m, cairo_t *cr, const Window &w, const App *a) {
    if (w.overlay) return paintOverlay(m, cr, w);
    const Rect r = w.frame;
    const bool normal = w.layer == 0;
    const bool dock = w.layer == 20;
    const double radius = normal ? 10 : dock ? 16 : 0;
    // Drawn before the clip is set, as the shadow lies outside the frame.
    if (normal || dock) shadow(cr, r, radius);
    cairo_save(cr);
    roundedRect(cr, r, radius);
    cairo_clip(cr);
    if (dock)
        cairo_set_source_rgba(cr, 0.93, 0.94, 0.96, 0.85 * w.alpha);
    else
        cairo_set_source_rgba(cr, 0.985, 0.985, 0.985, w.alpha);
    cairo_paint(cr);
    if (normal) paintTitleBar(m, cr, w, a);
    if (a && m.treeVisible(*a)) {
        std::set<std::uint64_t> seen;
        walk(m, w.root, 0, seen, [&](const Node &n) {
            auto f = frameOf(n);
            // The window's root carries the window id and is skipped, as the window itself is
            // already painted.
            if (!f || n.windowId) return;
            // Only the front app's window shows where typing goes.
            const bool focused = a->pid == m.front && a->focused == n.id;
            paintElement(n, cr, *f, kindOf(n), focused);
        });
    }
    cairo_restore(cr);
    // The window's edge, a hair darker than its content.
    roundedRect(cr, {r.x + 0.25, r.y + 0.25, r.width - 0.5, r.height - 0.5}, radius);
    cairo_set_source_rgba(cr, 0, 0, 0, dock ? 0.12 : 0.22);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

void paintPointer(cairo_t *cr, Point at) {
    // The arrow's outline, its tip at (0, 0), in points.
    static constexpr double arrow[][2] = {{0, 0},      {0, 16.5},   {4, 12.7}, {6.8, 19.2},
                                          {9.4, 18.1}, {6.7, 11.8}, {12, 11.8}};
    cairo_save(cr);
    cairo_translate(cr, at.x, at.y);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // A faint shadow first, then the white outline, then the black arrow inside it.
    cairo_save(cr);
    cairo_translate(cr, 0.6, 1.6);
    for (const auto &p : arrow)
        cairo_line_to(cr, p[0], p[1]);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_restore(cr);
    // With no current point the first cairo_line_to acts as a move; a leftover path would be
    // joined to the arrow instead.
    cairo_new_path(cr);
    for (const auto &p : arrow)
        cairo_line_to(cr, p[0], p[1]);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.6);
    // Half of the 2.6 wide line lies inside the outline and is covered by the black fill, which
    // leaves 1.3 points of white around the arrow.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace tarn::platform::sim
