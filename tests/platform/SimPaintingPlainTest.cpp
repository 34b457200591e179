// Without a colour emoji font the screen still draws: a plain ring stands where the emoji is.

#include "platform/sim/Painting.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "VirtualLoop.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tarn::platform;
using namespace tarn::platform::sim;

TEST(SimPaintingPlain, EmojiWithoutAColourFontIsAPlainRing) {
    // A font configuration that knows only the plain text fonts; set before fontconfig starts.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarn-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto conf = dir / "fonts.conf";
    std::ofstream(conf) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>)"
                        << (dir / "cache").string() << "</cachedir></fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);

    VirtualLoop loop;
    auto made = SimDesktop::fromSceneText(
        R"({"screens": [{"frame": [0, 0, 200, 100]}], "apps": [{"pid": 1, "active": true,
            "windows": [{"frame": [0, 0, 200, 100], "ax": {"children": [
              {"role": "AXTextField", "value": "Hallo 👋", "frame": [10, 40, 150, 24]}]}}]}]})",
        loop.sched);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimDesktop>>(made));
    auto &d = std::get<std::unique_ptr<SimDesktop>>(made);
    auto img = d->capture().capture(ContentFilter{1, {}, std::nullopt}, 200, 100, false);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_FALSE(colourEmoji());

    // Ink for the word and for the ring after it, and no colour anywhere in the field.
    int word = 0, ring = 0, coloured = 0;
    for (int y = 42; y < 62; ++y)
        for (int x = 12; x < 158; ++x) {
            const std::uint8_t *p = img->pixel(x, y);
            const bool ink = p[0] < 120 && p[1] < 120 && p[2] < 120;
            word += ink && x < 50;
            ring += ink && x >= 55 && x < 75;
            coloured += std::abs(p[0] - p[2]) > 40;
        }
    EXPECT_GT(word, 20);
    EXPECT_GT(ring, 5);
    EXPECT_EQ(coloured, 0);
    std::filesystem::remove_all(dir);
}
