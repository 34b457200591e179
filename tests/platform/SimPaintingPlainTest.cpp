// Without a colour emoji font the screen still draws: a plain ring stands where the emoji is.

#include "platform/sim/Painting.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "VirtualLoop.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace SimPaintingPlainTest {

using namespace tarn::platform;
using namespace tarn::platform::sim;

// Paints a field with an emoji under a font configuration that knows only the plain text fonts,
// and answers what went wrong (empty when the ring stands where the emoji is).
std::string paintWithPlainFonts() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarn-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto conf = dir / "fonts.conf";
    std::ofstream(conf) << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>)"
                        << (dir / "cache").string() << "</cachedir></fontconfig>\n";
    // Read once, when fontconfig starts.
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);

    VirtualLoop loop;
    auto made = SimDesktop::fromSceneText(
        R"({"screens": [{"frame": [0, 0, 200, 100]}], "apps": [{"pid": 1, "active": true,
            "windows": [{"frame": [0, 0, 200, 100], "ax": {"children": [
              {"role": "AXTextField", "value": "Hallo 👋", "frame": [10, 40, 150, 24]}]}}]}]})",
        loop.sched);
    if (!std::holds_alternative<std::unique_ptr<SimDesktop>>(made)) return "no desktop";
    auto &d = std::get<std::unique_ptr<SimDesktop>>(made);
    auto img = d->capture().capture(ContentFilter{1, {}, std::nullopt}, 200, 100, false);
    std::filesystem::remove_all(dir);
    if (!img.has_value()) return "no capture: " + img.error();
    if (colourEmoji()) return "a colour emoji font was found";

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
    std::string problems;
    if (word <= 20) problems += "no word (" + std::to_string(word) + " ink pixels); ";
    if (ring <= 5) problems += "no ring (" + std::to_string(ring) + " ink pixels); ";
    if (coloured != 0) problems += std::to_string(coloured) + " coloured pixels; ";
    return problems;
}

// Fontconfig's configuration and the faces the painting resolved are the process's for good, so
// the plain fonts are set up in a process of its own: the tests that draw colour emoji find
// their font whatever order the tests run in.
TEST(SimPaintingPlain, EmojiWithoutAColourFontIsAPlainRing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string problems = paintWithPlainFonts();
            std::fprintf(stderr, "%s", problems.c_str());
            std::exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace SimPaintingPlainTest
