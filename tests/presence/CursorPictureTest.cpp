// The cursor and the banner as the desktop shows them: pixels read back from the overlays.

#include "PresenceDesk.h"

#include "helper/presence/CursorPreview.h"
#include "helper/presence/CursorView.h"
#include "helper/reading/Screenshot.h"

using namespace tarn;
using namespace tarn::test;
using helper::presence::CursorAction;
using helper::presence::CursorArt;
using helper::presence::CursorMode;

namespace cursor_picture_test {

// The smallest x and y of the arrow's solid pixels (points), searched near the hot spot.
std::pair<double, double> arrowTopLeft(const platform::Image &img) {
    // Both start far out of range, so an image without a solid pixel gives 1e9 for x and y and
    // fails the comparison with 16 instead of passing by accident.
    double minX = 1e9, minY = 1e9;
    // Eighty pixels are 40 points at the 2× the pictures are drawn in. The badge begins about 40
    // points right and down, so this window holds the arrow without it. Dividing by 2.0 below
    // turns pixels back into points and keeps the half ones.
    for (int y = 0; y < 40 * 2; ++y)
        for (int x = 0; x < 40 * 2; ++x)
            if (img.pixel(x, y)[3] > 160) {
                minX = std::min(minX, x / 2.0);
                minY = std::min(minY, y / 2.0);
            }
    return {minX, minY};
}

// Sums the channels, so the mean must lie below 110. The accent used here does not count as dark:
// 0xdc + 0x79 + 0x18 is 220 + 121 + 24 = 365, above the limit of 330.
bool dark(Rgba p) {
    return p.a > 200 && p.r + p.g + p.b < 3 * 110;
}

// The right end of the pill on its middle row (points): the last opaque light pixel.
double pillRight(const platform::Image &img) {
    // The scan goes over the whole row and the last hit wins, so dark letters in between do not
    // end it. A row without a light pixel gives 0.
    double right = 0;
    for (int x = 0; x < img.width; ++x) {
        Rgba p = at(img, x / 2.0, 50);
        if (p.a > 240 && p.r > 230 && p.g > 230 && p.b > 230) right = x / 2.0;
    }
    return right;
}

// Each case gets its own desk, so no colour can be left over from the one before. The place is
// checked twice: the window's frame on the screen, then the arrow within the window's picture.
TEST(CursorPicture, TheArrowTipLiesOnTheHotSpotAndTheArrowIsFilledWithTheAccent) {
    struct Case {
        const char *what;
        helper::Args args;
        int r, g, b;
    };
    // The darkened accent is about 0.88 of each channel: 0xFA (250) becomes 220, 0x89 (137)
    // becomes 121 and 0x1B (27) becomes 24. An agent colour keeps its channels as given.
    const Case cases[] = {
        {"default look: the accent of #FA891B", helper::Args::object(), 0xdc, 0x79, 0x18},
        {"an agent colour is its own accent", {{"_agentColor", "#1f6feb"}}, 0x1f, 0x6f, 0xeb},
        {"a palette is darkened into the accent", {{"_agentPalette", "#FA891B"}}, 0xdc, 0x79, 0x18},
    };
    for (const auto &c : cases) {
        Desk d;
        d.step(platform::Point{500, 400}, CursorAction::none(), c.args);
        auto id = d.cursor().window();
        ASSERT_TRUE(id.has_value()) << c.what;
        // The hot spot (16, 16) of the 460 × 150 window lies on the step's point.
        EXPECT_EQ(d.frameOf(*id), (platform::Rect{484, 384, 460, 150})) << c.what;
        auto img = d.picture(*id);
        // The size is asserted before any pixel is read, since the reads below count in points at
        // 2×: 460 points are 920 pixels, 150 are 300.
        ASSERT_EQ(img.width, 920) << "drawn at the screen's 2×";
        ASSERT_EQ(img.height, 300);
        auto [x, y] = arrowTopLeft(img);
        EXPECT_NEAR(x, 16, 1.5) << c.what;
        EXPECT_NEAR(y, 16, 1.5) << c.what;
        // Nothing solid up and left of the tip.
        EXPECT_LT(at(img, 13, 13).a, 60) << c.what;
        // The sample at 21.46 lies about 5.5 points right of and below the tip, far enough from
        // the edge for full alpha and the plain fill colour.
        Rgba inside = at(img, 13.46 + 8, 13.46 + 8);
        EXPECT_EQ(inside.a, 255) << c.what;
        EXPECT_TRUE(near(inside, c.r, c.g, c.b, 3))
            << c.what << ": " << inside.r << "," << inside.g << "," << inside.b;
    }
}

// Measures the pill from its pixels and then compares with the name the art says it shows. Both
// names are drawn at the same point on one desk, so the second step must replace the first look.
TEST(CursorPicture, ThePillShowsTheNameAndCutsALongOneWithAnEllipsis) {
    const std::string longName =
        "Agentin-mit-einem-sehr-langen-Namen-der-nicht-in-die-Pille-passt-Ende";
    Desk d;
    d.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", "Ada"}});
    auto shortImg = d.picture(*d.cursor().window());
    const double shortRight = pillRight(shortImg);
    // Dark name text inside a short pill.
    int darkShort = 0;
    // Starts at 84 to stay clear of the badge and stops 12 points before the pill's end, so
    // neither edge is taken for text. A step of half a point is one pixel at 2×.
    for (double x = 84; x < shortRight - 12; x += 0.5)
        for (double y = 42; y < 58; y += 0.5)
            darkShort += dark(at(shortImg, x, y));
    EXPECT_GT(darkShort, 40);
    EXPECT_LT(shortRight, 150);

    d.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", longName}});
    auto img = d.picture(*d.cursor().window());
    const double right = pillRight(img);
    // The window is 460 points wide, so a pill ending at 72 + 380 = 452 still fits into it. The
    // lower bound rules out a name cut much too early.
    EXPECT_LE(right, 72 + 380);
    EXPECT_GT(right, 72 + 360) << "a long name fills the room there is";
    // The text ends in three dots: walking left from the pill's end, the first three runs of
    // dark columns are low and small, the fourth is a letter.
    std::vector<double> heights;
    // A run is a group of neighbouring columns with dark pixels. Its top and bottom grow while it
    // lasts, and its height is stored at the first light column after it.
    bool inRun = false;
    double top = 1e9, bottom = -1;
    // Ends at the fourth run or after about 80 points, so a pill without text leaves fewer than
    // four heights and fails the assertion instead of looping on.
    for (double x = right - 6; x > right - 80 && heights.size() < 4; x -= 0.5) {
        double colTop = 1e9, colBottom = -1;
        for (double y = 38; y < 62; y += 0.5)
            if (dark(at(img, x, y))) {
                colTop = std::min(colTop, y);
                colBottom = std::max(colBottom, y);
            }
        const bool isDark = colBottom >= 0;
        if (isDark) {
            top = std::min(top, colTop);
            bottom = std::max(bottom, colBottom);
        } else if (inRun) {
            // The height is the distance between the outermost dark rows, half a point apart: four
            // rows give 1.5 and a single row gives 0. A dot passes with up to five rows, which
            // give 2.0.
            heights.push_back(bottom - top);
            top = 1e9;
            bottom = -1;
        }
        inRun = isDark;
    }
    ASSERT_EQ(heights.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(heights[i], 2.5) << "dot " << i;
    EXPECT_GT(heights[3], 5) << "a letter before the ellipsis";

    auto &art = d.ctx().store<CursorArt>();
    const auto &pill = art.pill(longName, CursorMode::glide);
    EXPECT_TRUE(pill.shownName.ends_with("…"));
    // The ellipsis takes three bytes in UTF-8. Cutting them off leaves the kept part of the name,
    // which must be an unchanged beginning of the full one.
    EXPECT_TRUE(longName.starts_with(pill.shownName.substr(0, pill.shownName.size() - 3)));
}

TEST(CursorPicture, TheBadgeShowsTheUpperCasedFirstLetterAndAnAvatarReplacesIt) {
    // Counts nearly white samples in the badge's middle, 24 × 24 of them at half-point steps. The
    // threshold of 235 leaves out the accent and the avatar's green, so what remains is the
    // letter.
    auto whiteInBadge = [](const platform::Image &img) {
        int n = 0;
        for (double x = 44; x < 56; x += 0.5)
            for (double y = 44; y < 56; y += 0.5) {
                Rgba p = at(img, x, y);
                n += p.r > 235 && p.g > 235 && p.b > 235;
            }
        return n;
    };
    Desk d;
    d.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", "ada"}});
    auto lower = d.picture(*d.cursor().window());
    EXPECT_GT(whiteInBadge(lower), 30) << "a white letter on the badge";
    EXPECT_TRUE(near(at(lower, 40.5, 50), 0xdc, 0x79, 0x18, 4)) << "the accent around it";

    d.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", ""}});
    auto empty = d.picture(*d.cursor().window());
    EXPECT_EQ(whiteInBadge(empty), 0) << "an empty name has no letter";

    // "A" and "a" give the same upper-case letter.
    d.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", "Ada"}});
    auto upper = d.picture(*d.cursor().window());
    int differing = 0;
    // Takes in more than the letter's area, so a shifted badge would show too. The red channel is
    // enough to tell white from the accent (255 against 220), and differences up to 8 pass as
    // noise.
    for (double x = 40; x < 60; x += 0.5)
        for (double y = 40; y < 60; y += 0.5)
            differing += std::abs(at(upper, x, y).r - at(lower, x, y).r) > 8;
    EXPECT_EQ(differing, 0);

    // A green avatar: the sticker in place of the badge.
    platform::Image green{8, 8, {}};
    // Appends 8 × 8 = 64 pixels of four bytes each, which fills the buffer the image's width and
    // height promise.
    for (int i = 0; i < 64; ++i)
        green.rgba.insert(green.rgba.end(), {30, 200, 60, 255});
    auto png = helper::presence::encodePng(green);
    ASSERT_FALSE(png.empty());
    std::string url = "data:image/png;base64," + helper::base64(png);
    const helper::Args frosch = {
        {"_agent", "Ada"}, {"_agentMascot", "frosch"}, {"_agentAvatar", url}};
    d.storeAvatar(frosch);
    d.step(platform::Point{300, 300}, CursorAction::none(), frosch);
    auto sticker = d.picture(*d.cursor().window());
    EXPECT_TRUE(near(at(sticker, 50, 50), 30, 200, 60, 6));
    // The avatar's channels are 30, 200 and 60, so a single white sample would mean the letter
    // still lies on top of it.
    EXPECT_EQ(whiteInBadge(sticker), 0);
}

TEST(CursorPicture, TheBannerIsCentredBelowTheMenuBarAndShowsTheAgentsColour) {
    Desk d;
    d.presence().unattended = true;
    d.step(platform::Point{500, 400});
    auto id = d.presence().noticeWindow();
    ASSERT_TRUE(id.has_value());
    auto o = d.overlay(*id);
    EXPECT_EQ(o["visible"], true);
    EXPECT_EQ(o["level"], 3);
    auto f = d.frameOf(*id);
    EXPECT_EQ(f.height, 30);
    EXPECT_NEAR(f.x + f.width / 2, 1512 / 2.0, 0.5) << "centred on the screen";
    EXPECT_EQ(f.y, 33 + 6) << "6 points below the menu bar";
    // Dot 20, its gap 8, the text and a 12-point end: wider than those parts alone.
    EXPECT_GT(f.width, 34 + 12 + 100);
    auto img = d.picture(*id);
    EXPECT_EQ(img.width, static_cast<int>(f.width * 2));
    EXPECT_TRUE(near(at(img, 16, 15), 0xFA, 0x89, 0x1B, 4)) << "the agent's colour in the dot";
    // Six points before the right end lies within the 12-point end that holds no text, so this
    // reads the capsule's own dark, slightly translucent fill.
    Rgba capsule = at(img, f.width - 6, 15);
    EXPECT_LT(capsule.r, 40);
    EXPECT_GT(capsule.a, 190);
    int white = 0;
    for (double x = 34; x < f.width - 12; x += 0.5)
        white += at(img, x, 15).r > 200;
    EXPECT_GT(white, 20) << "white text";

    // A longer app name makes a wider banner, still centred.
    d.presence().update(d.app(310), d.window(3100, 310),
                        helper::presence::AgentLook::from(helper::CallArgs{}, d.ctx().avatars()), std::nullopt,
                        CursorAction::none());
    // Reads the same window number as before: the banner must be resized in place, and its x must
    // move as it grows to keep the middle at 1512 / 2 = 756.
    auto g = d.frameOf(*id);
    EXPECT_GT(g.width, f.width);
    EXPECT_NEAR(g.x + g.width / 2, 756, 0.5);
}

TEST(CursorPicture, TwentySecondsAfterTheLastStepTheCursorFadesToNothingAndIsOrderedOut) {
    Desk d;
    d.presence().unattended = true;
    d.step(platform::Point{500, 400}, CursorAction::click());
    // Both window numbers are taken while the overlays are shown, so the checks after the fade
    // look at the same two windows.
    auto id = *d.cursor().window();
    auto notice = *d.presence().noticeWindow();
    EXPECT_EQ(d.overlay(id)["visible"], true);
    EXPECT_EQ(d.overlay(id)["above"], 3000) << "directly above the target window";
    // The times add up: 19.9 s is just before the fade, 20.15 s falls in its middle and 20.45 s
    // after its end. A change of the idle time or the fade's length must keep these three in their
    // phases.
    d.s.sched.runFor(19.9);
    EXPECT_EQ(d.overlay(id)["alpha"], 1.0);
    EXPECT_FALSE(d.cursor().animating()) << "the click's animation ended long ago";
    d.s.sched.runFor(0.25);
    const double midFade = d.overlay(id)["alpha"].get<double>();
    EXPECT_GT(midFade, 0);
    EXPECT_LT(midFade, 1);
    d.s.sched.runFor(0.3);
    auto o = d.overlay(id);
    EXPECT_EQ(o["alpha"], 0.0);
    EXPECT_EQ(o["visible"], false);
    EXPECT_EQ(d.overlay(notice)["visible"], false);
    EXPECT_FALSE(d.presence().active()) << "the tick stopped";
    EXPECT_FALSE(d.cursor().position().has_value());
}

// The overlays in front of the desktop's, counting the pictures handed to them.
class CountingOverlays final : public platform::Overlays {
public:
    // Keeps a reference and owns nothing, so the wrapped overlays must outlive this object.
    explicit CountingOverlays(platform::Overlays &inner) : inner_(inner) {}
    int pictures = 0;
    core::Expected<std::uint32_t, int> create(const platform::OverlayConfig &c) override {
        return inner_.create(c);
    }
    void setFrame(std::uint32_t o, const platform::Rect &f) override { inner_.setFrame(o, f); }
    bool orderAbove(std::uint32_t o, std::uint32_t w) override { return inner_.orderAbove(o, w); }
    void orderFront(std::uint32_t o) override { inner_.orderFront(o); }
    void orderOut(std::uint32_t o) override { inner_.orderOut(o); }
    void setAlpha(std::uint32_t o, double a) override { inner_.setAlpha(o, a); }
    void fadeAlpha(std::uint32_t o, double to, double seconds,
                   std::function<void()> done) override {
        inner_.fadeAlpha(o, to, seconds, std::move(done));
    }
    // The one call that does more than pass its arguments on. The count goes up with each picture
    // handed over, whether or not it differs from the last.
    void setContent(std::uint32_t o, const platform::Image &content) override {
        ++pictures;
        inner_.setContent(o, content);
    }
    void close(std::uint32_t o) override { inner_.close(o); }
    std::optional<platform::OverlayInfo> info(std::uint32_t o) override { return inner_.info(o); }

private:
    platform::Overlays &inner_;
};

// Steps never wait for the cursor's drawing: it comes in a turn of its own, at most once a
// display frame, and shows the latest state.
TEST(CursorPicture, TheCursorIsDrawnOncePerDisplayFrameFromTheLatestStep) {
    // Drawn on a desk that saw nothing but the last agent. The picture is copied out, since that
    // desk is gone at the end of the block.
    platform::Image expected;
    {
        Desk alone;
        alone.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", "Cem"}});
        expected = alone.picture(*alone.cursor().window());
    }

    Desk d;
    auto &desktop = d.s.tools->context().desktop();
    platform::Overlays *own = desktop.overlays;
    CountingOverlays counting(*own);
    // Put in place before the first step, so that no picture can reach the desktop uncounted.
    desktop.overlays = &counting;
    for (const char *agent : {"Ada", "Bea", "Cem"})
        d.step(platform::Point{300, 300}, CursorAction::none(), {{"_agent", agent}});
    EXPECT_EQ(counting.pictures, 0) << "nothing drawn on the steps' path";
    // Reading the picture lets the pending drawing run. The count goes from 0 to 1 for three
    // steps, so the looks of Ada and Bea were never drawn.
    const auto shown = d.picture(*d.cursor().window());
    EXPECT_EQ(counting.pictures, 1);
    EXPECT_EQ(shown.rgba, expected.rgba) << "the last step's look";

    // A click's ripple animates: one picture a frame, never more.
    counting.pictures = 0;
    d.step(platform::Point{300, 300}, CursorAction::click(), {{"_agent", "Cem"}});
    d.s.sched.runFor(helper::presence::AgentCursor::clickSeconds);
    EXPECT_GE(counting.pictures, 10);
    // The extra one allows for a picture at both ends: n ticks have n + 1 edges. The lower bound
    // above shows that the ripple moved at all.
    EXPECT_LE(counting.pictures,
              helper::presence::AgentCursor::clickSeconds / helper::presence::AgentCursor::tickSeconds + 1);
    desktop.overlays = own; // the desk closes its overlays after `counting` is gone
}

} // namespace cursor_picture_test
