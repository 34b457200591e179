// screenshot on a small desktop in virtual time: the picture, its geometry, the black boxes over
// password fields, no picture when the search cannot finish, and windows on other Spaces.

#include "AccessibilityHooks.h"
#include "FixtureFile.h"
#include "SpineFixture.h"

#include "helper/reading/OffSpace.h"
#include "helper/reading/Screenshot.h"
#include "helper/reading/SecureFields.h"

#include <turbojpeg.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace tarn::test {
namespace screenshot_test {

// A picture as plain RGB: three bytes per pixel, row after row from the top, without padding
// between rows.
struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // No range check: x and y must lie inside the picture. The row offset is computed as size_t,
    // so large pictures do not overflow an int.
    const unsigned char *at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// A decoder of its own, so that checking a picture does not depend on helper::base64. "Zg==" gives
// 25 and 32, together 12 bits; the upper 8 are 102, the letter f.
std::string unbase64(const std::string &in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
        int v = val(c);
        // The first character outside the alphabet ends the input, which covers the padding "=".
        // Leftover bits, fewer than 8, are dropped.
        if (v < 0) break;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // acc still holds bits of bytes already written; the mask cuts them off.
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Takes a screenshot answer apart: exactly two items, the JPEG first and its geometry as text
// second. Any other shape, or data that does not decode, gives an empty result, so tests can also
// use it to show that no picture was sent.
std::optional<Decoded> decodeImageItem(const helper::ToolResult &r) {
    if (r.content.size() != 2 || r.content[0].value("type", "") != "image" ||
        r.content[0].value("mimeType", "") != "image/jpeg")
        return std::nullopt;
    std::string jpeg = unbase64(r.content[0].value("data", ""));
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(jpeg.data());
    if (tjDecompressHeader3(h, bytes, jpeg.size(), &w, &hgt, &sub, &cs) != 0) {
        tjDestroy(h);
        return std::nullopt;
    }
    Decoded d{w, hgt, std::vector<unsigned char>(std::size_t(w) * hgt * 3)};
    // A pitch of 0 means rows of exactly width × 3 bytes, which is the layout that at() assumes.
    int rc = tjDecompress2(h, bytes, jpeg.size(), d.rgb.data(), w, 0, hgt, TJPF_RGB, 0);
    // Released before the result is looked at, so the failing path does not leak the handle.
    tjDestroy(h);
    if (rc != 0) return std::nullopt;
    return d;
}

// JPEG does not give back exact values, so a masked pixel counts as black up to 23 in each
// channel. This is not the opposite of light(): anything in between is neither.
bool black(const unsigned char *p) {
    return p[0] < 24 && p[1] < 24 && p[2] < 24;
}
bool light(const unsigned char *p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

// Every test gets a fresh desktop from the same fixture, together with helpers that take a picture
// and look at it by screen position.
struct ShotTest : ::testing::Test {
    Spine s{fixtureText("shot-desktop.json")};
    // The picture pixel of a screen point, by the geometry's own mapping.
    static std::pair<int, int> pixel(const nlohmann::json &g, double x, double y) {
        double sc = g["scale"].get<double>();
        // Cuts off the fraction. With origin (100, 80) and scale 400 / 800.9, the point (250, 212)
        // becomes pixel (74, 65).
        return {int((x - g["origin"]["x"].get<double>()) * sc),
                int((y - g["origin"]["y"].get<double>()) * sc)};
    }

    // A picture answer: the decoded picture, its geometry and the geometry's own text.
    struct Picture {
        Decoded img;
        nlohmann::json geometry;
        // Kept beside the parsed form because parsing loses how the text was written, such as the
        // order of its keys.
        std::string text;
        bool blackAt(double x, double y) const {
            auto [px, py] = pixel(geometry, x, y);
            return black(img.at(px, py));
        }
        bool lightAt(double x, double y) const {
            auto [px, py] = pixel(geometry, x, y);
            return light(img.at(px, py));
        }
    };
    // The picture these arguments give; nothing, and a failure, when the answer is no picture.
    std::optional<Picture> shoot(const nlohmann::json &args) {
        auto r = s.call("screenshot", args);
        if (r.isError) {
            ADD_FAILURE() << r.firstText();
            return std::nullopt;
        }
        auto img = decodeImageItem(r);
        if (!img) {
            ADD_FAILURE() << "the answer holds no JPEG picture";
            return std::nullopt;
        }
        std::string text = r.content[1].value("text", "");
        // Parsed before the text is moved into the result on the next line.
        auto geometry = nlohmann::json::parse(text);
        return Picture{std::move(*img), std::move(geometry), std::move(text)};
    }
};

TEST_F(ShotTest, WindowPictureHasItsSizeAndBlacksOutOnlyThePasswordField) {
    auto shot = shoot({{"app", "zettel"}, {"max_width", 400}});
    ASSERT_TRUE(shot);
    // 800.9 × 600.5 points at 400 / 800.9.
    EXPECT_EQ(shot->img.width, 400);
    // 600.5 × 400 / 800.9 is about 299.9; the height is cut to 299, not rounded to 300.
    EXPECT_EQ(shot->img.height, 299);
    const auto &g = shot->geometry;
    EXPECT_EQ(g["width"], 400);
    EXPECT_EQ(g["height"], 299);
    EXPECT_EQ(g["origin"], (nlohmann::json{{"x", 100}, {"y", 80}}));
    EXPECT_NEAR(g["scale"].get<double>(), 400 / 800.9, 1e-12);
    // The keys are written in alphabetical order, so the height comes first.
    EXPECT_EQ(shot->text.substr(0, 10), "{\"height\":");

    EXPECT_TRUE(shot->blackAt(250, 212));  // inside the password field
    // Guards against a box that is too large: masking the whole window would pass the check before
    // it.
    EXPECT_FALSE(shot->blackAt(340, 190)); // just above it, outside the box
    EXPECT_TRUE(shot->lightAt(300, 162));  // the text field beside it
}

// A missing accessibility right does not hold the picture back, unlike a search that was started
// and could not finish. The light pixel shows that no box was drawn at this spot.
TEST_F(ShotTest, WithoutAccessibilityThePictureGoesOutUnmasked) {
    s.sim->apply({{"helper", {{"trusted", false}}}});
    auto shot = shoot({{"app", "Zettel"}, {"max_width", 400}});
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->lightAt(330, 212));
}

TEST_F(ShotTest, NoPictureWhenThePasswordSearchCannotFinish) {
    const std::string noPicture =
        "Kein Bild: Die Suche nach Passwortfeldern wurde nicht rechtzeitig fertig — Tarnd zeigt "
        "kein Bild, in dem eines ungeschwärzt sein könnte. Nimm read_ui oder locate, oder versuch "
        "es gleich noch einmal.";
    // The app stays in the window list but no longer answers accessibility requests, so the search
    // runs into its time limit.
    s.sim->apply({{"apps", {{{"pid", 101}, {"behaviour", {{"responds", false}}}}}}});
    auto window = s.call("screenshot", {{"app", "Zettel"}});
    EXPECT_TRUE(window.isError);
    EXPECT_EQ(window.firstText(), noPicture);
    // The refusal is the only item; no picture travels along with the error.
    EXPECT_EQ(window.content.size(), 1u);

    // The whole display searches every app that shows a window: one that never answers stops it.
    helper::SecureFieldSearch::resetCache(s.tools->context());
    auto display = s.call("screenshot", {});
    EXPECT_TRUE(display.isError);
    EXPECT_EQ(display.firstText(), noPicture);
}

// The app's own window reads wait on a worker: while a hung app keeps them waiting, a timer of
// the main loop is never held up by more than 0.1 s and another agent's call is answered.
TEST_F(ShotTest, AHungAppsWindowPictureNeverHoldsTheMainLoop) {
    s.sim->apply({{"apps", {{{"pid", 101}, {"behaviour", {{"responds", false}}}}}}});
    const double t0 = s.sched.now();
    auto slot = s.start("screenshot", {{"app", "Zettel"}});
    double longest = 0;
    // A timer that measures its own lateness. It is due every 0.05 s, and if something blocked the
    // loop for 1.5 s, the next tick would run about that much late and raise longest. It is a
    // std::function because it schedules itself again by name.
    std::function<void(double)> tick = [&](double due) {
        longest = std::max(longest, s.sched.now() - due);
        // Stops once the screenshot has answered. It refers to locals of this test, so it must not
        // outlive them.
        if (!slot->has_value()) s.sched.after(0.05, [&, due = s.sched.now() + 0.05] { tick(due); });
    };
    s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
    std::shared_ptr<std::optional<helper::ToolResult>> other;
    // Started from inside the loop, after the screenshot is under way. The tool does not exist, so
    // its answer needs no app and depends only on the loop being free.
    s.sched.after(0.05, [&] { other = s.start("no_such_tool", {{"_agent", "Zweiter"}}); });
    ASSERT_TRUE(s.sched.runUntil([&] { return other && other->has_value(); }, 60));
    // 0.05 s until the call starts, plus the 0.1 s that the loop may be held at most.
    EXPECT_LE(s.sched.now() - t0, 0.15) << "another agent's call waited for the app";
    // The screenshot must still be waiting; otherwise the other call would not have been answered
    // during the wait.
    EXPECT_FALSE(slot->has_value());
    ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 120));
    EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
    EXPECT_TRUE((*slot)->isError);
    EXPECT_FALSE(decodeImageItem(**slot)) << "no picture without the password search";
}

TEST_F(ShotTest, NoPictureWhenABlackBoxCannotBeDrawn) {
    // The password field reports a frame no box can be placed on: from minus to plus infinity.
    HookedAccessibility hooked(s.sim->accessibility());
    auto &inner = s.sim->accessibility();
    const double inf = std::numeric_limits<double>::infinity();
    hooked.attribute = [&inner, inf](const platform::Element &el,
                                     std::string_view name) -> std::optional<platform::AttrValue> {
        // Asks the simulator directly and not through the hooked wrapper, which would lead back
        // into this hook.
        auto sub = inner.copyAttribute(el, "AXSubrole");
        if (!sub.string() || *sub.string() != "AXSecureTextField") return std::nullopt;
        // Left edge minus infinity and width plus infinity: their sum, the right edge, is not a
        // number, so no box can be worked out.
        if (name == "AXPosition") return platform::AttrValue(platform::Point{-inf, 200});
        if (name == "AXSize") return platform::AttrValue(platform::Size{inf, 24});
        return std::nullopt;
    };
    hooked.install(s.ctx());
    auto r = s.call("screenshot", {{"app", "Zettel"}});
    EXPECT_TRUE(r.isError);
    EXPECT_FALSE(decodeImageItem(r)) << "no picture with an uncovered password field";
    // decodeImageItem also returns nothing for a damaged picture or another number of items, so
    // each item is checked for its type as well.
    for (const auto &item : r.content)
        EXPECT_NE(item.value("type", ""), "image");
}

// A slow app is not treated like a hung one: as long as the search ends in time, the picture is
// sent with its box.
TEST_F(ShotTest, SlowAppsWithinTheirTimeOutAreMasked) {
    // 0.2 s per request: the six requests of the search fit the window's 1.5 s.
    s.sim->apply({{"apps", {{{"pid", 101}, {"behaviour", {{"latencyMs", 200}}}}}}});
    auto shot = shoot({{"app", "Zettel"}, {"max_width", 400}});
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->blackAt(250, 212));
}

// An empty app name means the same as none, the whole display. The display is 1512 points wide and
// is scaled down to the default width of 1280.
TEST_F(ShotTest, WholeDisplayAtTheDefaultBound) {
    auto shot = shoot({{"app", ""}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->img.width, 1280);
    EXPECT_EQ(shot->img.height, 831);
    EXPECT_NEAR(shot->geometry["scale"].get<double>(), 1280.0 / 1512, 1e-12);
    EXPECT_EQ(shot->geometry["origin"], (nlohmann::json{{"x", 0}, {"y", 0}}));
    EXPECT_TRUE(shot->blackAt(250, 212));
}

// Pictures and the encoder's output are kept between shots: a shot after others, larger and
// smaller, and shots taken at once, each read exactly as the same shot taken first on a fresh
// desktop, with every password field covered.
TEST_F(ShotTest, KeptBuffersCarryNothingFromOneShotIntoAnother) {
    // Without an app the first and third show the whole display; the second is a window. The sizes
    // differ so that a kept buffer is at times too large and at times too small for the next shot.
    const nlohmann::json large = {{"max_width", 2560}},
                         small = {{"app", "Zettel"}, {"max_width", 400}},
                         middle = {{"max_width", 640}};
    // The reference: the same shot on a desktop of its own that has taken no other.
    auto first = [this](const nlohmann::json &args) {
        auto r = Spine{fixtureText("shot-desktop.json")}.call("screenshot", args);
        // The temporary desktop had its own scheduler, which is gone by now. The test's own one
        // has to be made current again before s is used further.
        platform::Scheduler::setCurrent(&s.sched);
        return r;
    };
    const auto largeAlone = first(large), smallAlone = first(small), middleAlone = first(middle);
    ASSERT_FALSE(largeAlone.isError || smallAlone.isError || middleAlone.isError);
    // The encoded JPEG itself is compared, so a single differing byte counts.
    auto data = [](const helper::ToolResult &r) { return r.content[0].value("data", ""); };

    // In turn: larger before smaller and smaller before larger.
    for (const auto *args : {&large, &small, &large, &middle, &small, &middle, &large}) {
        // Makes each round search for password fields anew instead of using the fields found for
        // the shot before.
        helper::SecureFieldSearch::resetCache(s.tools->context());
        auto r = s.call("screenshot", *args);
        ASSERT_FALSE(r.isError) << r.firstText();
        // The loop walks over the addresses of the three argument objects, so comparing pointers
        // tells which reference belongs to this round.
        const auto &alone = args == &large ? largeAlone : args == &small ? smallAlone : middleAlone;
        EXPECT_EQ(data(r), data(alone)) << args->dump();
        auto img = decodeImageItem(r);
        ASSERT_TRUE(img);
        auto g = nlohmann::json::parse(r.content[1].value("text", ""));
        auto [px, py] = pixel(g, 250, 212); // inside the password field
        EXPECT_TRUE(black(img->at(px, py))) << args->dump();
    }

    // At once: three shots in flight together.
    helper::SecureFieldSearch::resetCache(s.tools->context());
    // All three are started before the scheduler runs, so none has finished when the next begins.
    // If they shared a buffer in use, the comparisons below would differ.
    auto a = s.start("screenshot", large);
    auto b = s.start("screenshot", small);
    auto c = s.start("screenshot", middle);
    ASSERT_TRUE(
        s.sched.runUntil([&] { return a->has_value() && b->has_value() && c->has_value(); }, 60));
    EXPECT_EQ(data(**a), data(largeAlone));
    EXPECT_EQ(data(**b), data(smallAlone));
    EXPECT_EQ(data(**c), data(middleAlone));
}

TEST_F(ShotTest, Refusals) {
    struct Case {
        nlohmann::json args;
        std::string text;
    } cases[] = {
        {{{"app", "Passwörter"}}, "Passwörter ist für Agenten gesperrt."},
        {{{"app", "Gibtsnicht"}}, "App „Gibtsnicht“ läuft nicht."},
        {{{"app", "Helferlein"}}, "App „Helferlein“ läuft nicht."},
        {{{"app", "Ärzteportal"}},
         "Ärzteportal hat kein Fenster, das Tarnd zeigen kann (minimiert, oder auf einem anderen "
         "Schreibtisch nicht erreichbar)."},
        {{{"app", "Bank"}},
         "Bank hat kein Fenster, das Tarnd zeigen kann (minimiert, oder auf einem anderen "
         "Schreibtisch nicht erreichbar)."},
    };
    // None of these calls carries _allowedApps. Bank has a window on another Space and is refused
    // here; the later test that allows it gets a picture.
    for (const auto &c : cases) {
        auto r = s.call("screenshot", c.args);
        EXPECT_TRUE(r.isError) << c.args.dump();
        EXPECT_EQ(r.firstText(), c.text);
    }
    // Without the screen recording right even the whole display is refused, and the message names
    // the setting to change.
    s.sim->apply({{"helper", {{"screenRecording", false}}}});
    auto r = s.call("screenshot", {});
    EXPECT_EQ(r.firstText(),
              "Bildschirmaufnahme ist für Tarn Helfer nicht freigegeben (Systemeinstellungen → "
              "Datenschutz & Sicherheit → Bildschirm- & Systemaudioaufnahme).");
}

TEST_F(ShotTest, RunRemembersTheAppButAnEmptyRunIsNone) {
    s.call("screenshot", {{"app", "Zettel"}, {"_run", "r1"}});
    auto run = s.ctx().sessions().find("r1");
    ASSERT_TRUE(run);
    // Both steps are fatal, because the next line reads through the two of them.
    ASSERT_TRUE(run->lastApp);
    EXPECT_EQ(run->lastApp->pid, 101);
    s.call("screenshot", {{"app", "Zettel"}, {"_run", ""}});
    // An empty run name counts as no run; otherwise all calls without a name would share one
    // memory.
    EXPECT_FALSE(s.ctx().sessions().exists(""));
}

TEST_F(ShotTest, WindowOnAnotherSpaceThroughThePrivateCapture) {
    // The allowed name is in lower case while the app is called Bank; case does not matter here.
    auto shot = shoot({{"app", "Bank"}, {"_allowedApps", {"bank"}}});
    ASSERT_TRUE(shot);
    // Smaller than the default bound of 1280, so the picture is not enlarged and the scale stays
    // 1.
    EXPECT_EQ(shot->img.width, 600);
    EXPECT_EQ(shot->img.height, 400);
    // Compared as text, which also fixes the form of the scale: a "1.0" in the answer would be
    // printed as such and differ.
    EXPECT_EQ(shot->geometry.dump(),
              R"({"height":400,"origin":{"x":200,"y":100},"scale":1,"width":600})");
    EXPECT_TRUE(shot->blackAt(300, 310)); // the PIN field
    EXPECT_TRUE(shot->lightAt(450, 212)); // the IBAN field
    // The user's Space stays where it was.
    EXPECT_EQ(s.sim->state()["currentSpace"], 1);
}

TEST_F(ShotTest, WindowOnAnotherSpaceWithoutThePrivateLookups) {
    const std::string noWindow =
        "Bank hat kein Fenster, das Tarnd zeigen kann (minimiert, oder auf einem anderen "
        "Schreibtisch nicht erreichbar).";
    // The window can still be found, but neither capture path delivers. This gets its own message,
    // which points to read_ui and locate, tools that need no picture.
    s.sim->apply({{"helper", {{"listImage", false}, {"hwCapture", false}}}});
    auto r = s.call("screenshot", {{"app", "Bank"}, {"_allowedApps", {"*"}}});
    EXPECT_EQ(r.firstText(),
              "Vom Fenster auf dem anderen Schreibtisch liefert macOS kein Bild — nimm read_ui "
              "oder locate.");

    // Only the hardware path: still a picture.
    s.sim->apply({{"helper", {{"hwCapture", true}}}});
    r = s.call("screenshot", {{"app", "Bank"}, {"_allowedApps", {"*"}}});
    EXPECT_FALSE(r.isError) << r.firstText();

    // Without this the window found before would still be served from the cache, and switching off
    // the look-up would have no effect.
    helper::OffSpace::resetCache(s.tools->context());
    s.sim->apply({{"helper", {{"windowNumberLookup", false}}}});
    r = s.call("screenshot", {{"app", "Bank"}, {"_allowedApps", {"*"}}});
    EXPECT_EQ(r.firstText(), noWindow);

    helper::OffSpace::resetCache(s.tools->context());
    // One look-up is back and the other is gone. The window cannot be reached either way, so the
    // answer is the same as for an app without a window.
    s.sim->apply({{"helper", {{"windowNumberLookup", true}, {"remoteTokenLookup", false}}}});
    r = s.call("screenshot", {{"app", "Bank"}, {"_allowedApps", {"*"}}});
    EXPECT_EQ(r.firstText(), noWindow);
}

// The width is held within 320 to 2560 and is 1280 without a usable value. Only whole JSON numbers
// count: the string "800" and the floating 800.0 both give the default. A number too large for an
// int ends at 2560 instead of wrapping round.
TEST(ScreenshotRules, MaxWidthAndScale) {
    struct Case {
        nlohmann::json args;
        int expected;
    } cases[] = {{{{"max_width", 100}}, 320},
                 {{{"max_width", 5000}}, 2560},
                 {{{"max_width", "800"}}, 1280},
                 {{{"max_width", 800.0}}, 1280},
                 {nlohmann::json::object(), 1280},
                 {{{"max_width", -5}}, 320},
                 {{{"max_width", 18446744073709551615ull}}, 2560},
                 {{{"max_width", 999}}, 999}};
    for (const auto &c : cases)
        EXPECT_EQ(helper::screenshotMaxWidth(c.args), c.expected) << c.args;

    // The bound applies to the longer side, here the height: 1280 / 1600 = 0.8. The width alone,
    // with 800, would have fitted. Smaller pictures keep scale 1.
    EXPECT_DOUBLE_EQ(helper::screenshotScale({0, 0, 800, 1600}, 1280), 0.8);
    EXPECT_DOUBLE_EQ(helper::screenshotScale({0, 0, 600, 400}, 1280), 1.0);
}

TEST(ScreenshotRules, BlackBoxCoversTheFieldTwoPixelsBeyondEachEdge) {
    // All white, four bytes per pixel, so every dark pixel comes from the box.
    platform::Image img{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255)};
    // The field starts at ((500 − 400) × 0.5, (300 − 200) × 0.5) = (50, 50) and measures 100 × 12
    // pixels. Two more on each side give x 48 to 152 and y 48 to 64, with the end values excluded.
    ASSERT_TRUE(helper::blackOut(img, {{500, 300, 200, 24}}, {400, 200}, 0.5));
    auto isBlack = [&](int x, int y) { return img.pixel(x, y)[0] == 0; };
    // From (48, 48), 104 × 16.
    EXPECT_TRUE(isBlack(48, 48));
    // The last pixel inside; column 152 and row 64 already lie outside.
    EXPECT_TRUE(isBlack(151, 63));
    EXPECT_FALSE(isBlack(47, 50));
    EXPECT_FALSE(isBlack(152, 50));
    EXPECT_FALSE(isBlack(60, 47));
    EXPECT_FALSE(isBlack(60, 64));

    // A field reaching out to infinity is black up to the picture's edge; one that cannot be
    // placed at all gives no picture.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    platform::Image wide{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255)};
    // The left edge is 100 − 2 = 98, so column 97 stays white, and the box is cut at the last
    // column, 199.
    ASSERT_TRUE(helper::blackOut(wide, {{100, 10, inf, 10}}, {0, 0}, 1));
    EXPECT_EQ(wide.pixel(199, 15)[0], 0);
    EXPECT_EQ(wide.pixel(97, 15)[0], 255);
    // In the first two a value is not a number from the start. In the last two it becomes one when
    // position and size are added, as infinity minus infinity has no value.
    for (const platform::Rect &r : std::vector<platform::Rect>{
             {nan, 10, 20, 10}, {10, 10, nan, 10}, {-inf, 10, inf, 10}, {10, inf, 10, -inf}}) {
        platform::Image img2{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 255)};
        EXPECT_FALSE(helper::blackOut(img2, {r}, {0, 0}, 1));
    }

    // Pixels that do not form the picture they claim: no picture at all.
    platform::Image broken{200, 100, std::vector<std::uint8_t>(10, 255)};
    EXPECT_FALSE(helper::blackOut(broken, {{0, 0, 10, 10}}, {0, 0}, 1));
}

TEST(ScreenshotRules, ScalingAveragesTheCoveredPixels) {
    // Builds a grey picture from its values row by row. The height follows from their number, so
    // it has to be a multiple of the width; alpha is always 255.
    auto grey = [](std::vector<int> values, int width) {
        platform::Image img{width, static_cast<int>(values.size()) / width, {}};
        for (int v : values)
            for (int c = 0; c < 4; ++c)
                img.rgba.push_back(static_cast<std::uint8_t>(c == 3 ? 255 : v));
        return img;
    };
    // Reads back the red channel only, which is enough as the three colours are equal.
    auto channel = [](const platform::Image &img) {
        std::vector<int> out;
        for (std::size_t i = 0; i < img.rgba.size(); i += 4)
            out.push_back(img.rgba[i]);
        return out;
    };
    // Each target pixel is the mean of the area it covers, with partly covered pixels counted in
    // proportion. In the first case the left block gives (0 + 100 + 20 + 60) / 4 = 45. Three into
    // two covers 1.5 pixels each: (0 + 90 × 0.5) / 1.5 = 30 and (90 × 0.5 + 180) / 1.5 = 150. Five
    // rows into two cover 2.5 each: (0 + 50 + 100 × 0.5) / 2.5 = 40.
    struct Case {
        const char *what;
        platform::Image in;
        int width, height;
        std::vector<int> expected;
    } cases[] = {
        {"halving averages each 2 × 2 block",
         grey({0, 100, 200, 40, 20, 60, 0, 80}, 4),
         2,
         1,
         {45, 80}},
        {"three into two weighs the middle pixel half to each",
         grey({0, 90, 180}, 3),
         2,
         1,
         {30, 150}},
        {"rounding half away from zero", grey({0, 1}, 2), 1, 1, {1}},
        {"a tall picture scales down the rows",
         grey({10, 20, 30, 40, 50, 60}, 1),
         1,
         3,
         {15, 35, 55}},
        {"a row shared by two target rows counts in both",
         grey({0, 50, 100, 150, 200}, 1),
         1,
         2,
         {40, 160}},
        {"enlarging a single pixel repeats it", grey({77}, 1), 3, 2, {77, 77, 77, 77, 77, 77}},
        {"the same size is kept", grey({1, 2, 3, 4}, 2), 2, 2, {1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        auto out = helper::scaleImage(c.in, c.width, c.height);
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(out->width, c.width) << c.what;
        EXPECT_EQ(out->height, c.height) << c.what;
        EXPECT_EQ(channel(*out), c.expected) << c.what;
        // The same picture handed over as a temporary has to give the same bytes, alpha included.
        EXPECT_EQ(helper::scaleImage(platform::Image(c.in), c.width, c.height)->rgba, out->rgba)
            << c.what;
    }
    // A target without width gives no picture, and neither does a source whose 12 bytes fall short
    // of the 64 that 4 × 4 pixels need.
    EXPECT_FALSE(helper::scaleImage(grey({1, 2}, 2), 0, 1));
    EXPECT_FALSE(helper::scaleImage(platform::Image{4, 4, std::vector<std::uint8_t>(12)}, 2, 2));
}

TEST(ScreenshotRules, Base64) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The lengths 0 to 6 cover each kind of ending: one byte left over gives two "=", two bytes
    // give one, none gives no padding. The last entry has bytes above 127, which must not be taken
    // as negative, and it reaches the "/" at the end of the alphabet.
    const std::pair<std::string_view, std::string> cases[] = {{"", ""},
                                                              {"f", "Zg=="},
                                                              {"fo", "Zm8="},
                                                              {"foo", "Zm9v"},
                                                              {"foob", "Zm9vYg=="},
                                                              {"fooba", "Zm9vYmE="},
                                                              {"foobar", "Zm9vYmFy"},
                                                              {"\xff\xfe\xfd", "//79"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(helper::base64(bytes(in)), out) << in;
}

} // namespace screenshot_test
} // namespace tarn::test
