// How the simulated screen draws: text split into lines and emoji runs, titles placed beside the
// controls, and the pictures a capture makes of them.

#include "platform/sim/Painting.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "SimDesk.h"

#include <cstdlib>

using namespace tarn::platform;
using namespace tarn::platform::sim;

namespace sim_painting_test {

// A capture of the whole 400 × 300 screen of `scene`.
Image shot(const std::string &scene, bool pointer = false) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, scene);
    if (!d) return Image{};
    auto img = d->capture().capture(ContentFilter{1, {}, std::nullopt}, 400, 300, pointer);
    if (!img) ADD_FAILURE() << img.error();
    return img ? std::move(*img) : Image{};
}

struct Rgb {
    int r, g, b;
};
Rgb at(const Image &img, int x, int y) {
    const std::uint8_t *p = img.pixel(x, y);
    return img.order == PixelOrder::bgrx ? Rgb{p[2], p[1], p[0]} : Rgb{p[1], p[2], p[3]};
}
bool dark(Rgb c) {
    return c.r < 100 && c.g < 100 && c.b < 100;
}

// The runs of rows in [y0, y1) that hold dark ink between x0 and x1.
int inkBands(const Image &img, int x0, int x1, int y0, int y1) {
    int bands = 0;
    bool inBand = false;
    for (int y = y0; y < y1; ++y) {
        bool ink = false;
        for (int x = x0; x < x1 && !ink; ++x)
            ink = dark(at(img, x, y));
        if (ink && !inBand) ++bands;
        inBand = ink;
    }
    return bands;
}

std::string window(const std::string &children) {
    return R"({"screens": [{"frame": [0, 0, 400, 300]}], "pointer": [340, 240], "apps": [{"pid": 101, "name": "Probe", "active": true, "windows": [
             {"frame": [10, 10, 360, 200], "ax": {"title": "Fenster", "children": [)" +
           children + "]}}]}]}";
}

TEST(SimPainting, TextSplitsIntoLinesAtEveryLineBreak) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"Milch\nBrot\n", {"Milch", "Brot", ""}},
        {"a\r\nb\rc\u2028d", {"a", "b", "c", "d"}},
        {"", {""}},
        {"ohne Umbruch", {"ohne Umbruch"}},
    };
    for (const auto &c : cases) {
        auto got = textLines(c.text);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
    }
}

TEST(SimPainting, EmojiRunsHoldWholeClusters) {
    using Runs = std::vector<std::pair<std::string, bool>>;
    struct Case {
        std::string line;
        Runs runs;
    } cases[] = {
        {"bis morgen! 👋", {{"bis morgen! ", false}, {"👋", true}}},
        {"© 2025 ™", {{"© 2025 ™", false}}},               // text presentation by default
        {"❤️ da", {{"❤️", true}, {" da", false}}}, // asked for with U+FE0F
        {"👍🏽👩‍💻", {{"👍🏽", true}, {"👩‍💻", true}}}, // skin tone, joiner
        {"🇩🇪🇫🇷", {{"🇩🇪", true}, {"🇫🇷", true}}},                               // two flags, not one
        {"1️⃣1", {{"1️⃣", true}, {"1", false}}},                      // keycap
        {"a\xff"
         "b",
         {{"a\xff"
           "b",
           false}}}, // a broken byte stays text
    };
    for (const auto &c : cases) {
        Runs got;
        for (const auto &r : textRuns(c.line))
            got.emplace_back(std::string(r.text), r.emoji);
        EXPECT_EQ(got, c.runs) << c.line;
    }
}

TEST(SimPainting, TitleGoesBesideTheControlsOfItsBar) {
    using Spans = std::vector<std::pair<double, double>>;
    struct Case {
        const char *what;
        double width;
        Spans taken;
        std::optional<std::pair<double, double>> place;
    } cases[] = {
        {"centred when free", 100, {{0, 70}}, std::pair{450.0, 100.0}},
        {"beside a field over the centre", 100, {{0, 70}, {120, 720}}, std::pair{810.0, 100.0}},
        {"cut to the widest gap", 300, {{0, 70}, {120, 720}}, std::pair{728.0, 264.0}},
        {"left out without room", 100, {{0, 70}, {80, 990}}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(titlePlace(0, 1000, 500, c.width, c.taken), c.place) << c.what;
}

TEST(SimPainting, WindowShowsItsLinesTitleButtonsAndEmoji) {
    const Image img = shot(window(
        R"({"role": "AXTextArea", "value": "Erste\nZweite", "frame": [20, 110, 200, 60]},
           {"role": "AXTextField", "value": "👋", "frame": [20, 70, 100, 24]},
           {"role": "AXTextField", "value": "", "frame": [100, 15, 150, 20]})"));
    ASSERT_EQ(img.width, 400);
    // Two lines, one under the other, not one line with a box between.
    EXPECT_EQ(inkBands(img, 24, 216, 112, 168), 2);
    // The title stands right of the field in its bar, not under it.
    int titleInk = 0;
    for (int y = 14; y < 34; ++y)
        for (int x = 258; x < 362; ++x)
            titleInk += dark(at(img, x, y));
    EXPECT_GT(titleInk, 20);
    for (int y = 18; y < 32; ++y)
        for (int x = 104; x < 246; ++x)
            ASSERT_FALSE(dark(at(img, x, y))) << x << "," << y;
    // The traffic lights: red, yellow, green.
    const Rgb close = at(img, 24, 24), minimize = at(img, 44, 24), zoom = at(img, 64, 24);
    EXPECT_TRUE(close.r > 200 && close.g < 140 && close.b < 140);
    EXPECT_TRUE(minimize.r > 200 && minimize.g > 150 && minimize.b < 100);
    EXPECT_TRUE(zoom.g > 150 && zoom.r < 100 && zoom.b < 120);
    // The emoji in colour: saturated pixels where it stands.
    ASSERT_TRUE(colourEmoji()) << "the colour emoji font is missing (scripts/install-deps)";
    int coloured = 0;
    for (int y = 72; y < 92; ++y)
        for (int x = 24; x < 46; ++x) {
            const Rgb c = at(img, x, y);
            coloured += std::abs(c.r - c.b) > 80;
        }
    EXPECT_GT(coloured, 20);
}

TEST(SimPainting, PointerIsAnOutlinedSmoothArrow) {
    const Image img = shot(window(""), true);
    EXPECT_TRUE(dark(at(img, 341, 250))); // inside the arrow
    const Rgb edge = at(img, 339, 250);   // its white outline on the desktop
    EXPECT_TRUE(edge.r > 200 && edge.g > 200 && edge.b > 200);
    // Anti-aliased: grey between black and white along its slanted edges.
    int grey = 0;
    for (int y = 238; y < 262; ++y)
        for (int x = 336; x < 356; ++x) {
            const Rgb c = at(img, x, y);
            grey += c.r > 70 && c.r < 180 && std::abs(c.r - c.b) < 30;
        }
    EXPECT_GT(grey, 4);
}

} // namespace sim_painting_test
