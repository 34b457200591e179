/*
 * Draws a grid of cursor pictures, one column per mode and one row per pairing of look and ground,
 * and writes it as a PNG. The entry function loads the optional mascot, has the sheet drawn and
 * encoded, and answers with an error text at the first step that fails. A single view renders the
 * cells one after another into its own canvas, so a cell has to be copied onto the sheet before
 * the next one is rendered.
 */
#include "helper/presence/CursorPreview.h"

#include "helper/presence/AvatarStore.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarn::helper::presence {

namespace {
struct Sample {
    CursorMode mode;
    double pulse;
};
// The pulse is read for click and type alone. At 0.35 the click ring is 12 + 40 × 0.35 = 26 points
// across. A column added without an entry here would show glide at pulse 0.
constexpr std::array<Sample, CursorPreview::columns> samples{{{CursorMode::glide, 0},
                                                              {CursorMode::click, 0.35},
                                                              {CursorMode::type, 0.25},
                                                              {CursorMode::wait, 0.5},
                                                              {CursorMode::pause, 0.5}}};
// A mascot file larger than this is no picture a cursor needs.
constexpr std::streamsize maxMascotBytes = 32 << 20;
} // namespace

platform::Image CursorPreview::sheet(CursorArt &art, const Avatars::Picture &mascot) {
    Canvas sheet(width, height, scale);
    if (!sheet.ok()) return {};
    const std::array<AgentLook, 2> looks{AgentLook::sample("Rechner-Test", "#FA891B", mascot),
                                         AgentLook::sample("Recherche", "#92C5EE", mascot)};
    const std::array<Color, 2> grounds{Color{1, 1, 1, 1}, Color::rgb255(29, 32, 49)};
    CursorView view(art);
    cairo_t *cr = sheet.cr();
    for (int look = 0; look < 2; ++look) {
        view.setLook(looks[look]);
        for (int ground = 0; ground < 2; ++ground) {
            // The second look on the dark ground gives 2 × 1 + 1 = 3, the last of the four rows.
            const int row = 2 * look + ground;
            for (int column = 0; column < columns; ++column) {
                const double x = column * CursorView::width, y = row * CursorView::height;
                const Color &g = grounds[ground];
                cairo_set_source_rgba(cr, g.red, g.green, g.blue, g.alpha);
                cairo_rectangle(cr, x, y, CursorView::width, CursorView::height);
                cairo_fill(cr);
                view.setState({samples[column].mode, samples[column].pulse});
                Canvas &cell = view.renderCanvas(scale);
                if (!cell.ok()) continue; // the cell keeps its ground
                cairo_save(cr);
                // The sheet's context works in points but the cell is already in pixels, so it is
                // copied one to one. Column 1 starts at 460 × 2 = 920 pixels. The restore brings
                // the point scale back for the next ground.
                cairo_identity_matrix(cr);
                cairo_set_source_surface(cr, cell.surface(), x * scale, y * scale);
                cairo_paint(cr);
                cairo_restore(cr);
            }
        }
    }
    return sheet.image();
}

Avatars::Picture CursorPreview::loadMascot(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<std::uint8_t> bytes;
    std::array<char, 65536> chunk;
    // The last, short read fails but still reports its bytes, so the tail is kept; the read after
    // it yields none and ends the loop.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + in.gcount());
        if (static_cast<std::streamsize>(bytes.size()) > maxMascotBytes) return nullptr;
    }
    auto image = AvatarStore::decode(bytes);
    if (!image || image->empty()) return nullptr;
    return std::make_shared<const platform::Image>(std::move(*image));
}

std::optional<std::string> renderCursorPreview(const std::string &to,
                                               const std::optional<std::string> &mascot) {
    CursorArt art;
    auto picture = mascot ? CursorPreview::loadMascot(*mascot) : nullptr;
    auto image = CursorPreview::sheet(art, picture);
    if (image.empty()) return std::string("die Vorschau ließ sich nicht zeichnen");
    auto png = encodePng(image);
    if (png.empty()) return std::string("die Vorschau ließ sich nicht als PNG kodieren");
    FILE *file = std::fopen(to.c_str(), "wb");
    if (!file) return to + ": " + std::strerror(errno);
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // Closing the file may overwrite errno, so the write's own error is saved first.
    const int error = errno;
    // A full disk may only show when the file is closed.
    if (std::fclose(file) != 0 || !written)
        return to + ": " + std::strerror(written ? errno : error);
    return std::nullopt;
}

} // namespace tarn::helper::presence
