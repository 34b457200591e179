// Frames composed from the kept parts against the same frames drawn anew, part by part.

#include "helper/presence/CursorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tarn;
using namespace tarn::helper::presence;

namespace cursor_parts_test {

struct Difference {
    int max = 0;
    long differing = 0; // channels
    long covered = 0;   // pixels with any alpha
};

// Premultiplied channels, as the overlay receives them before the hand-over.
Difference compare(Canvas &a, Canvas &b) {
    Difference d;
    cairo_surface_flush(a.surface());
    cairo_surface_flush(b.surface());
    const std::uint8_t *pa = cairo_image_surface_get_data(a.surface());
    const std::uint8_t *pb = cairo_image_surface_get_data(b.surface());
    const int stride = cairo_image_surface_get_stride(a.surface());
    EXPECT_EQ(stride, cairo_image_surface_get_stride(b.surface()));
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth() * 4; ++x) {
            const int u = pa[y * stride + x], v = pb[y * stride + x];
            d.max = std::max(d.max, std::abs(u - v));
            d.differing += u != v;
            if (x % 4 == 3) d.covered += u != 0;
        }
    return d;
}

helper::Avatars::Picture picture(int width, int height, std::uint8_t shade) {
    auto image = std::make_shared<platform::Image>();
    image->width = width;
    image->height = height;
    image->rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image->rgba.size(); ++i)
        image->rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(shade + i / 4 % width);
    return image;
}

// One frame through the kept parts and the same frame drawn anew: the same up to rounding.
void expectSameFrame(CursorArt &art, CursorView &view, double scale, const std::string &what) {
    Canvas &composed = view.renderCanvas(scale);
    Canvas fresh(CursorView::width, CursorView::height, scale);
    CursorView reference(art);
    reference.setLook(*view.look());
    reference.setState(view.state());
    reference.draw(fresh);
    const Difference d = compare(composed, fresh);
    EXPECT_GT(d.covered, 1000) << what << ": something is drawn";
    EXPECT_LE(d.max, 1) << what;
    EXPECT_LE(d.differing, 200) << what;
}

// Every state at both scales, while the look changes under one view: a part kept under a key
// that missed something it depends on (colour, name, avatar, mode, scale) shows the old look.
TEST(CursorParts, ComposedFramesMatchTheFramesDrawnAnew) {
    CursorArt art;
    CursorView view(art);
    auto first = picture(64, 48, 10);
    const AgentLook looks[] = {
        AgentLook::sample("Rechner-Test", "#FA891B", nullptr),
        AgentLook::sample("Rechner-Test", "#1F6FEB", nullptr),
        AgentLook::sample("Zora", "#1F6FEB", nullptr),
        AgentLook::sample("Recherche", "#92C5EE", first),
        AgentLook::sample("Recherche", "#92C5EE", picture(64, 48, 120)),
        AgentLook::sample("Rechner-Test", "#FA891B", first),
    };
    const CursorState states[] = {
        {CursorMode::glide, 0},   {CursorMode::click, 0},    {CursorMode::click, 0.35},
        {CursorMode::click, 0.8}, {CursorMode::type, 0.25},  {CursorMode::type, 0.6},
        {CursorMode::wait, 0.5},  {CursorMode::pause, 0.5},
    };
    for (double scale : {1.0, 2.0})
        for (std::size_t l = 0; l < std::size(looks); ++l)
            for (const auto &state : states) {
                view.setLook(looks[l]);
                view.setState(state);
                expectSameFrame(art, view, scale,
                                "look " + std::to_string(l) + ", mode " +
                                    std::to_string(static_cast<int>(state.mode)) + ", pulse " +
                                    std::to_string(state.pulse) + ", " + std::to_string(scale) +
                                    "×");
            }
}

// A part names its avatar by address: the address of a picture let go must not show the part
// of the next picture made there.
TEST(CursorParts, ANewAvatarNeverShowsTheStickerOfOneLetGo) {
    CursorArt art;
    CursorView view(art);
    for (int round = 0; round < 6; ++round) {
        view.setLook(AgentLook::sample("Recherche", "#92C5EE",
                                       picture(40, 40, static_cast<std::uint8_t>(40 * round))));
        view.setState({CursorMode::glide, 0});
        expectSameFrame(art, view, 2, "round " + std::to_string(round));
    }
}

// Many agents' names in every state: the kept parts stay within their bound, and the frames
// after parts were let go are still right.
TEST(CursorParts, TheKeptPartsStayWithinTheirBound) {
    CursorArt art;
    CursorView view(art);
    for (int agent = 0; agent < 30; ++agent) {
        view.setLook(AgentLook::sample("Agentin mit einem recht langen Namen " +
                                           std::to_string(agent),
                                       "#FA891B", nullptr));
        for (CursorMode mode : {CursorMode::glide, CursorMode::wait, CursorMode::pause}) {
            view.setState({mode, 0});
            view.render(2);
            EXPECT_LE(art.partBytes(), CursorArt::maxPartBytes);
        }
    }
    EXPECT_GT(art.partCount(), 3u);
    expectSameFrame(art, view, 2, "after parts were let go");
}

// The frame's picture is written into one kept buffer: each render shows its own state in full
// (nothing of the frame before), also when the scale and with it the size changes.
TEST(CursorParts, TheKeptFrameShowsEachRenderInFull) {
    CursorArt art;
    CursorView view(art);
    view.setLook(AgentLook::sample("Rechner-Test", "#FA891B", nullptr));
    auto freshImage = [&](const CursorState &state, double scale) {
        CursorArt ownArt;
        CursorView fresh(ownArt);
        fresh.setLook(*view.look());
        fresh.setState(state);
        return fresh.render(scale); // a copy: this view goes away
    };
    const struct {
        CursorState state;
        double scale;
    } frames[] = {{{CursorMode::click, 0.35}, 2}, {{CursorMode::type, 0.6}, 2},
                  {{CursorMode::glide, 0}, 2},    {{CursorMode::pause, 0.5}, 1},
                  {{CursorMode::click, 0.8}, 1},  {{CursorMode::wait, 0.5}, 2}};
    const std::uint8_t *kept = nullptr;
    std::vector<std::uint8_t> before;
    for (const auto &f : frames) {
        view.setState(f.state);
        const platform::Image &shown = view.render(f.scale);
        const platform::Image expected = freshImage(f.state, f.scale);
        ASSERT_EQ(shown.width, static_cast<int>(CursorView::width * f.scale));
        ASSERT_EQ(shown.height, expected.height);
        EXPECT_TRUE(shown.rgba == expected.rgba) << static_cast<int>(f.state.mode);
        EXPECT_FALSE(shown.rgba == before) << "the frame before is still shown";
        // At 2× after 2× the buffer is the one kept, not a new one.
        if (f.scale == 2 && kept && before.size() == shown.rgba.size())
            EXPECT_EQ(shown.rgba.data(), kept);
        kept = shown.rgba.data();
        before = shown.rgba;
    }
}

} // namespace cursor_parts_test
