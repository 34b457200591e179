#include "helper/presence/Typeface.h"

#include "core/UnicodeText.h"
#include "helper/presence/GeistFont.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ASAN 1
#endif
#endif

#if defined(TARN_ASAN)
// Cairo 1.16 never frees the FreeType variation record it reads from each variable face it
// wraps, and keeps the fontconfig patterns of the system faces it resolved after they are
// released: a few hundred bytes per face, none of them ours to report.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfreetype.so\nleak:libfontconfig.so\n";
}
extern "C" const char *__lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace tarn::helper::presence {

namespace {

// FreeType's library and face live as long as Cairo holds the font face, which may outlive us.
struct FreeTypeOwner {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};
const cairo_user_data_key_t ownerKey{};

void releaseOwner(void *data) {
    auto *owner = static_cast<FreeTypeOwner *>(data);
    if (owner->face) FT_Done_Face(owner->face);
    if (owner->library) FT_Done_FreeType(owner->library);
    delete owner;
}

constexpr const char *wantedName = "Geist-Regular";

// The embedded face named "Geist-Regular", else its first face, at a weight of its 'wght' axis;
// null when none loads. Each weight is a face of its own: Cairo takes the design coordinates a
// face has when it is wrapped. Every face opened unpacks the whole compressed font, so the face
// found once is opened straight away for the next weight (`index`, -1 before the first).
cairo_font_face_t *loadGeist(int weight, std::string &postscriptName, long &index) {
    if (geistFontSize == 0) return nullptr;
    auto *owner = new FreeTypeOwner;
    if (FT_Init_FreeType(&owner->library) != 0) {
        delete owner;
        return nullptr;
    }
    const auto size = static_cast<FT_Long>(geistFontSize);
    auto open = [&](long i) {
        FT_Face f = nullptr;
        return FT_New_Memory_Face(owner->library, geistFontData, size, i, &f) == 0 ? f : nullptr;
    };
    if (index >= 0) {
        owner->face = open(index);
    } else {
        // The first face tells how many there are; it is kept when it is the one wanted or the
        // only one.
        for (long i = 0, faces = 1; i < faces && !owner->face; ++i) {
            FT_Face f = open(i);
            if (!f) continue;
            faces = f->num_faces;
            const char *name = FT_Get_Postscript_Name(f);
            if ((name && std::strcmp(name, wantedName) == 0) || faces == 1) {
                owner->face = f;
                index = i;
            } else {
                FT_Done_Face(f);
            }
        }
        if (!owner->face && (owner->face = open(0))) index = 0;
    }
    if (!owner->face) {
        releaseOwner(owner);
        return nullptr;
    }
    if (const char *name = FT_Get_Postscript_Name(owner->face)) postscriptName = name;
    if (FT_MM_Var *axes = nullptr; FT_Get_MM_Var(owner->face, &axes) == 0) {
        std::vector<FT_Fixed> coords(axes->num_axis);
        for (FT_UInt i = 0; i < axes->num_axis; ++i) {
            const FT_Var_Axis &axis = axes->axis[i];
            coords[i] = axis.def;
            if (axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
                coords[i] = std::clamp<FT_Fixed>(static_cast<FT_Fixed>(weight) << 16, axis.minimum,
                                                 axis.maximum);
        }
        FT_Set_Var_Design_Coordinates(owner->face, axes->num_axis, coords.data());
        FT_Done_MM_Var(owner->library, axes);
    }
    cairo_font_face_t *face = cairo_ft_font_face_create_for_ft_face(owner->face, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &ownerKey, owner, releaseOwner) !=
            CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        releaseOwner(owner);
        return nullptr;
    }
    return face;
}

} // namespace

struct Typeface::Loaded {
    std::map<int, cairo_font_face_t *> geist; // by weight
    FT_Face coverage = nullptr;               // the first face, for its character map
    cairo_font_face_t *regular = nullptr;
    cairo_font_face_t *semibold = nullptr;
    bool tried = false;
    long index = -1; // the embedded face's index once found
};

Typeface::Typeface() : loaded_(std::make_unique<Loaded>()) {}

// Loaded on first use: the cursor may never be drawn, and the helper's start should not wait
// for the font to be unpacked.
void Typeface::load() const {
    if (loaded_->tried) return;
    loaded_->tried = true;
    const int probeWeight = 400;
    if (auto *face = loadGeist(probeWeight, postscriptName_, loaded_->index)) {
        loaded_->geist[probeWeight] = face;
        loaded_->coverage =
            static_cast<FreeTypeOwner *>(cairo_font_face_get_user_data(face, &ownerKey))->face;
    }
    embedded_ = !loaded_->geist.empty();
}

bool Typeface::embedded() const {
    load();
    return embedded_;
}

const std::string &Typeface::postscriptName() const {
    load();
    return postscriptName_;
}

Typeface::~Typeface() {
    for (auto *fonts : {&fonts_, &systemFonts_})
        for (auto &[key, font] : *fonts) {
            cairo_scaled_font_destroy(font.metrics);
            cairo_font_options_destroy(font.options);
        }
    for (auto &[weight, face] : loaded_->geist)
        cairo_font_face_destroy(face);
    for (auto *face : {loaded_->regular, loaded_->semibold})
        if (face) cairo_font_face_destroy(face);
}

namespace {
Typeface::Font makeFont(cairo_font_face_t *face, double size) {
    Typeface::Font f;
    f.face = face;
    f.size = size;
    f.options = cairo_font_options_create();
    // Unhinted outlines: the labels keep their shape and width at 1× and 2×.
    cairo_font_options_set_hint_style(f.options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(f.options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(f.options, CAIRO_ANTIALIAS_GRAY);
    cairo_matrix_t fontMatrix, ctm;
    cairo_matrix_init_scale(&fontMatrix, size, size);
    cairo_matrix_init_identity(&ctm);
    f.metrics = cairo_scaled_font_create(face, &fontMatrix, &ctm, f.options);
    cairo_font_extents_t extents{};
    cairo_scaled_font_extents(f.metrics, &extents);
    f.ascent = extents.ascent;
    f.descent = extents.descent;
    return f;
}
} // namespace

const Typeface::Font &Typeface::systemFont(double size, int weight) {
    const bool bold = weight >= 600;
    auto key = std::make_pair(size, bold ? 700 : 400);
    if (auto it = systemFonts_.find(key); it != systemFonts_.end()) return it->second;
    auto *&face = bold ? loaded_->semibold : loaded_->regular;
    if (!face)
        face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                          bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    return systemFonts_.emplace(key, makeFont(face, size)).first->second;
}

const Typeface::Font &Typeface::font(double size, int weight) {
    auto key = std::make_pair(size, weight);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    if (!embedded()) return systemFont(size, weight);
    auto it = loaded_->geist.find(weight);
    if (it == loaded_->geist.end()) {
        std::string name;
        if (auto *face = loadGeist(weight, name, loaded_->index))
            it = loaded_->geist.emplace(weight, face).first;
    }
    // A weight that will not load takes the face that did.
    Font f =
        makeFont(it != loaded_->geist.end() ? it->second : loaded_->geist.begin()->second, size);
    f.fallback = &systemFont(size, weight);
    return fonts_.emplace(key, f).first->second;
}

bool Typeface::covers(char32_t c) const {
    load();
    return !loaded_->coverage || FT_Get_Char_Index(loaded_->coverage, c) != 0;
}

Typeface::Run Typeface::layout(const Font &font, std::string_view text, double spacing) {
    Run run;
    if (text.empty()) return run;
    // Cairo refuses ill-formed UTF-8 outright; such bytes show as U+FFFD instead.
    const std::string clean =
        core::isAscii(text) ? std::string(text) : core::toUtf8(core::toUtf16(text));
    // Stretches of characters that one font draws: the embedded one where it can.
    struct Stretch {
        std::size_t begin, end;
        const Font *font;
    };
    std::vector<Stretch> stretches;
    core::forEachCodePoint(clean, [&](char32_t c, std::size_t begin, std::size_t end) {
        const Font *f = font.fallback && !covers(c) ? font.fallback : &font;
        if (!stretches.empty() && stretches.back().font == f)
            stretches.back().end = end;
        else
            stretches.push_back({begin, end, f});
        return true;
    });
    double x = 0;
    for (const auto &s : stretches) {
        cairo_glyph_t *glyphs = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(s.font->metrics, 0, 0, clean.data() + s.begin,
                                             static_cast<int>(s.end - s.begin), &glyphs, &count,
                                             nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
            continue;
        Run::Piece piece{s.font, std::vector<cairo_glyph_t>(glyphs, glyphs + count)};
        cairo_glyph_free(glyphs);
        cairo_text_extents_t extents{};
        cairo_scaled_font_glyph_extents(s.font->metrics, piece.glyphs.data(), count, &extents);
        for (int i = 0; i < count; ++i)
            piece.glyphs[i].x += x + i * spacing;
        x += extents.x_advance + count * spacing;
        run.pieces.push_back(std::move(piece));
    }
    run.width = x;
    return run;
}

void Typeface::draw(cairo_t *cr, const Run &run, double x, double baseline) {
    for (const auto &piece : run.pieces) {
        if (piece.glyphs.empty()) continue;
        cairo_save(cr);
        cairo_set_font_face(cr, piece.font->face);
        cairo_set_font_size(cr, piece.font->size);
        cairo_set_font_options(cr, piece.font->options);
        cairo_translate(cr, x, baseline);
        cairo_show_glyphs(cr, piece.glyphs.data(), static_cast<int>(piece.glyphs.size()));
        cairo_restore(cr);
    }
}

} // namespace tarn::helper::presence
