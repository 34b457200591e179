// The agent's look from a call's arguments, the avatar store and its picture decoding.

#include "PresenceDesk.h"

#include "helper/link/Connection.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/AvatarStore.h"
#include "helper/presence/CursorPreview.h"
#include "helper/reading/Screenshot.h"

#include <turbojpeg.h>
#include <webp/encode.h>

using namespace tarn;
using namespace tarn::test;
using helper::Args;
using helper::presence::AgentLook;
using helper::presence::AvatarStore;
using helper::presence::Color;

namespace agent_look_test {

// A w × h picture of one colour with a darker first row, so orientation shows.
platform::Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Starts without pixels and appends four bytes each, row by row from the top. solid(6, 5, 200,
    // 40, 90) has red 100 in row 0 and 200 below.
    platform::Image img{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.rgba.insert(img.rgba.end(),
                            {static_cast<std::uint8_t>(y == 0 ? r / 2 : r), g, b, 255});
    return img;
}

std::vector<std::uint8_t> jpeg(const platform::Image &img) {
    tjhandle tj = tjInitCompress();
    // Starting from null with size 0 lets the library allocate the buffer, so it has to be copied
    // and then released with tjFree.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // Full colour resolution and quality 95 keep the loss small enough for a narrow tolerance.
    // JPEG has no alpha, so the fourth byte is not carried over.
    tjCompress2(tj, img.rgba.data(), img.width, 0, img.height, TJPF_RGBA, &out, &size, TJSAMP_444,
                95, 0);
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

std::vector<std::uint8_t> webp(const platform::Image &img) {
    std::uint8_t *out = nullptr;
    // Lossless, so the decoded pixels can be compared exactly. The stride is in bytes: four for
    // each pixel of a row.
    size_t size =
        WebPEncodeLosslessRGBA(img.rgba.data(), img.width, img.height, img.width * 4, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// The prefix is not checked against the bytes, which lets a test label a PNG as another type.
std::string url(const std::string &prefix, const std::vector<std::uint8_t> &bytes) {
    return prefix + helper::base64(bytes);
}

// A PNG whose header claims a size; the rest is cut off.
std::vector<std::uint8_t> pngHeader(std::uint32_t w, std::uint32_t h) {
    auto bytes = helper::presence::encodePng(solid(4, 4, 9, 9, 9));
    // A PNG starts with an 8-byte signature, then the header chunk's length and name, so the width
    // sits in bytes 16 to 19 and the height in 20 to 23, highest byte first. A width of 1025
    // becomes 0, 0, 4, 1. Only these eight bytes change; the checksum and the picture data stay
    // those of the 4 × 4 picture.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        bytes[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    return bytes;
}

bool sameColor(const Color &c, int r, int g, int b) {
    // Components run from 0 to 1; scaling and rounding them avoids comparing fractions. Alpha must
    // be exactly 1.
    return std::lround(c.red * 255) == r && std::lround(c.green * 255) == g &&
           std::lround(c.blue * 255) == b && c.alpha == 1;
}
constexpr int orange[3] = {255, 149, 0};

TEST(AgentLook, ColoursComeFromPaletteColourOrTheDefault) {
    struct Case {
        const char *what;
        Args args;
        std::string name;
        std::array<int, 3> color, accent, deep;
    };
    // The values pin how the three shades relate: #FA891B gets an accent and a deep shade that
    // differ from it, while #1f6feb is its own accent. The look without arguments equals that of
    // the palette #FA891B. The palette "#12345" is one digit short, so _agentColor is used.
    const Case cases[] = {
        {"no look arguments",
         Args::object(),
         "Agent",
         {0xFA, 0x89, 0x1B},
         {0xdc, 0x79, 0x18},
         {0xa5, 0x5a, 0x11}},
        {"a valid palette wins over the colour",
         {{"_agent", "Ada"}, {"_agentPalette", "#FA891B"}, {"_agentColor", "#123456"}},
         "Ada",
         {0xFA, 0x89, 0x1B},
         {0xdc, 0x79, 0x18},
         {0xa5, 0x5a, 0x11}},
        {"an invalid palette is ignored",
         {{"_agentPalette", "#12345"}, {"_agentColor", "#1f6feb"}},
         "Agent",
         {0x1f, 0x6f, 0xeb},
         {0x1f, 0x6f, 0xeb},
         {0x1d, 0x66, 0xd8}},
        {"a colour that does not parse is the system orange",
         {{"_agentColor", "blue"}},
         "Agent",
         {orange[0], orange[1], orange[2]},
         {orange[0], orange[1], orange[2]},
         {0x3f, 0x34, 0x60}},
        {"a palette without # passes, but its own colour needs the #",
         {{"_agentPalette", "2e6be6"}},
         "Agent",
         {orange[0], orange[1], orange[2]},
         {0x2e, 0x6b, 0xe6},
         {0x2a, 0x62, 0xd4}},
        {"an empty name stays empty",
         {{"_agent", ""}},
         "",
         {0xFA, 0x89, 0x1B},
         {0xdc, 0x79, 0x18},
         {0xa5, 0x5a, 0x11}},
        {"a name that is no text is the default",
         {{"_agent", 7}},
         "Agent",
         {0xFA, 0x89, 0x1B},
         {0xdc, 0x79, 0x18},
         {0xa5, 0x5a, 0x11}},
    };
    Spine s;
    for (const auto &c : cases) {
        auto look = AgentLook::from(helper::CallArgs::of(c.args), s.tools->context().avatars());
        EXPECT_EQ(look.name, c.name) << c.what;
        EXPECT_TRUE(sameColor(look.color, c.color[0], c.color[1], c.color[2])) << c.what;
        EXPECT_TRUE(sameColor(look.accent, c.accent[0], c.accent[1], c.accent[2])) << c.what;
        EXPECT_TRUE(sameColor(look.deep, c.deep[0], c.deep[1], c.deep[2])) << c.what;
        // Nothing was stored under these keys, so no look may carry a picture.
        EXPECT_FALSE(look.avatar) << c.what;
    }
}

TEST(AgentLook, ColourTextsOnlyReadAsHashAndSixHexDigits) {
    struct Case {
        std::optional<std::string_view> text;
        std::array<int, 3> rgb;
    };
    // "0a0b0c0" has the right length but no #. The signs and spaces matter because common number
    // parsers accept a leading sign or stop quietly at a space; here each of the six characters
    // must itself be a hex digit, in either case.
    const Case cases[] = {{"#0a0B0c", {10, 11, 12}},     {"#ffffff", {255, 255, 255}},
                          {std::nullopt, {255, 149, 0}}, {"0a0b0c0", {255, 149, 0}},
                          {"#0a0b0", {255, 149, 0}},     {"#0a0b0g", {255, 149, 0}},
                          {"#-a0b0c", {255, 149, 0}},    {"#+a0b0c", {255, 149, 0}},
                          {"#0a 0b0", {255, 149, 0}},    {"#0a0b0c ", {255, 149, 0}}};
    for (const auto &c : cases)
        EXPECT_TRUE(sameColor(Color::tarn(c.text), c.rgb[0], c.rgb[1], c.rgb[2]))
            << c.text.value_or("(none)");
}

TEST(AgentLook, AvatarKeysJoinNameAndMascotAsTheCallGaveThem) {
    // A missing name becomes "Agent", while a missing mascot, or one that is no text, leaves the
    // part after the bar empty. The store and the connection look pictures up under such keys.
    EXPECT_EQ(helper::presence::avatarKey({{"_agentMascot", "fox"}}), "Agent|fox");
    EXPECT_EQ(helper::presence::avatarKey({{"_agent", "Ada"}}), "Ada|");
    EXPECT_EQ(helper::presence::avatarKey({{"_agent", "Ada"}, {"_agentMascot", 3}}), "Ada|");
}

TEST(Avatars, PngJpegAndWebpDecodeIntoTheirPixels) {
    // Width and height differ, so swapping them would show.
    const auto img = solid(6, 5, 200, 40, 90);
    struct Case {
        const char *prefix;
        std::vector<std::uint8_t> bytes;
        int tolerance;
    };
    const Case cases[] = {{"data:image/png;base64,", helper::presence::encodePng(img), 0},
                          {"data:image/jpeg;base64,", jpeg(img), 12},
                          {"data:image/webp;base64,", webp(img), 0}};
    for (const auto &c : cases) {
        auto decoded = AvatarStore::fromDataURL(url(c.prefix, c.bytes));
        ASSERT_TRUE(decoded.has_value()) << c.prefix << decoded.error();
        EXPECT_EQ(decoded->width, 6) << c.prefix;
        EXPECT_EQ(decoded->height, 5) << c.prefix;
        auto top = decoded->pixel(2, 0), inside = decoded->pixel(3, 3);
        // Row 0 has red 200 / 2 = 100. JPEG codes blocks of 8 × 8 pixels, so the darker row blends
        // with the brighter ones below it and gets a wider tolerance. Even 100 ± 22 stays far from
        // 200, so an upside-down picture fails.
        EXPECT_NEAR(top[0], 100, c.tolerance + 10) << c.prefix;
        EXPECT_NEAR(inside[0], 200, c.tolerance) << c.prefix;
        EXPECT_NEAR(inside[1], 40, c.tolerance) << c.prefix;
        EXPECT_NEAR(inside[2], 90, c.tolerance) << c.prefix;
        EXPECT_EQ(inside[3], 255) << c.prefix;
    }
}

TEST(Avatars, RefusedURLsPutTheKeyAmongTheRejectedAndLogOnce) {
    const auto png = helper::presence::encodePng(solid(4, 4, 1, 2, 3));
    const std::string good = url("data:image/png;base64,", png);
    std::string exact = good;
    // Padded to the limit itself, which must already be refused: the longest accepted URL is one
    // character shorter.
    exact.resize(AvatarStore::maxURLLength, 'A');
    std::string lineBreak = good;
    // The prefix is 22 characters long, so position 30 lies inside the base64 payload.
    lineBreak.insert(30, "\n");
    struct Case {
        const char *what;
        std::string url;
    };
    // Each case breaks one condition. The gif and upper-case cases carry a good PNG, so the
    // declared type alone decides. The oversized headers must be refused for the size they claim.
    // The cut-off picture keeps 40 bytes: signature and header chunk take 33, so its size reads
    // correctly and the picture data is what is missing.
    const Case cases[] = {
        {"exactly 400,000 characters", exact},
        {"a gif", url("data:image/gif;base64,", png)},
        {"an upper-case type", url("data:image/PNG;base64,", png)},
        {"a line break in the payload", lineBreak},
        {"no comma", "data:image/png;base64"},
        {"bytes that are no picture", "data:image/png;base64,SGFsbG8gV2VsdA=="},
        {"a header that claims 1025 × 1", url("data:image/png;base64,", pngHeader(1025, 1))},
        {"a header that claims 40000 × 40000",
         url("data:image/png;base64,", pngHeader(40000, 40000))},
        {"a cut-off picture",
         url("data:image/png;base64,", std::vector<std::uint8_t>(png.begin(), png.begin() + 40))},
    };
    Desk d;
    int i = 0;
    for (const auto &c : cases) {
        // Each case gets its own key, so no refusal hides behind an earlier one. substr(4) removes
        // "Ada|" again, which leaves the mascot, such as m0.
        const std::string key = "Ada|m" + std::to_string(i++);
        testing::internal::CaptureStderr();
        d.storeAvatar(
            {{"_agent", "Ada"}, {"_agentMascot", key.substr(4)}, {"_agentAvatar", c.url}});
        const std::string log = testing::internal::GetCapturedStderr();
        auto &store = d.ctx().avatars();
        EXPECT_TRUE(store.rejected(key)) << c.what;
        EXPECT_FALSE(store.image(key)) << c.what;
        // This holds for refused keys too, and it is the question the connection asks before
        // requesting a picture.
        EXPECT_TRUE(store.knownOrRejected(key)) << c.what;
        EXPECT_NE(log.find("cursor: Maskottchen für " + key +
                           " abgelehnt (Format oder Größe) — Cursor mit Initiale"),
                  std::string::npos)
            << c.what << ": " << log;
    }
}

TEST(Avatars, TheFirstImageStaysAndARefusedKeyMayStillGetOne) {
    Desk d;
    const auto red =
        url("data:image/png;base64,", helper::presence::encodePng(solid(2, 2, 250, 0, 0)));
    // Three pixels wide against red's two, so the width alone tells which picture was kept.
    const auto blue =
        url("data:image/png;base64,", helper::presence::encodePng(solid(3, 3, 0, 0, 250)));
    const Args ada = {{"_agent", "Ada"}, {"_agentMascot", "fox"}};
    auto with = [&](const std::string &u) {
        Args a = ada;
        a["_agentAvatar"] = u;
        return a;
    };
    // Before anything is stored, the look has no picture.
    EXPECT_FALSE(AgentLook::from(helper::CallArgs::of(ada), d.ctx().avatars()).avatar);
    testing::internal::CaptureStderr();
    d.storeAvatar(with("data:image/gif;base64,AAAA"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(d.ctx().avatars().rejected("Ada|fox"));
    // The refusal above was for the same key, Ada|fox, and does not keep a valid picture from
    // being stored under it.
    d.storeAvatar(with(red));
    auto look = AgentLook::from(helper::CallArgs::of(with(red)), d.ctx().avatars());
    ASSERT_TRUE(look.avatar);
    EXPECT_EQ(look.avatar->width, 2);
    d.storeAvatar(with(blue));
    auto later = AgentLook::from(helper::CallArgs::of(ada), d.ctx().avatars());
    ASSERT_TRUE(later.avatar);
    // Comparing pointers shows that both looks share the one stored image, not merely equal
    // pixels.
    EXPECT_EQ(later.avatar.get(), look.avatar.get()) << "the first image stays";
    // A key can thus be rejected and have an image at once, so rejected alone does not mean that
    // there is no picture.
    EXPECT_TRUE(d.ctx().avatars().rejected("Ada|fox")) << "and the refusal is remembered";
}

TEST(Avatars, TheConnectionAsksOnlyForAnAvatarItHasNeitherStoredNorRefused) {
    Desk d;
    Spine &s = d.s;
    const auto red =
        url("data:image/png;base64,", helper::presence::encodePng(solid(2, 2, 250, 0, 0)));
    // Handed to resultFrame so that it can ask about a key without holding the store itself.
    auto known = [&d](const std::string &key) { return d.ctx().avatars().knownOrRejected(key); };
    struct Case {
        const char *what;
        Args args;
        bool missing;
    };
    // Every case with a mascot uses a different one and so has its own key, which keeps the cases
    // independent in the shared store. In the default-name case the call has no _agent, so storing
    // and asking must both arrive at Agent|dachs; otherwise the frame would request a picture it
    // already has.
    const Case cases[] = {
        {"a mascot without its picture", {{"_agent", "Ada"}, {"_agentMascot", "eule"}}, true},
        {"the picture comes with the call",
         {{"_agent", "Ada"}, {"_agentMascot", "fuchs"}, {"_agentAvatar", red}},
         false},
        {"a refused picture is not asked for again",
         {{"_agent", "Ada"},
          {"_agentMascot", "igel"},
          {"_agentAvatar", "data:image/gif;base64,AA=="}},
         false},
        {"the default name", {{"_agentMascot", "dachs"}, {"_agentAvatar", red}}, false},
        {"no mascot, nothing to ask", {{"_agent", "Ada"}}, false},
    };
    // Catches the log line that the refused gif writes during the loop.
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        // Any tool: the dispatch stores the avatar before the answer is written.
        auto result = s.call("list_windows", c.args);
        auto frame = helper::resultFrame("1", result, 0, c.args, known);
        // The key appears only when a picture is wanted; in the other cases it is left out, not
        // set to some other value.
        EXPECT_EQ(frame.contains("avatar"), c.missing) << c.what;
        if (c.missing) {
            EXPECT_EQ(frame["avatar"], "missing");
        }
    }
    testing::internal::GetCapturedStderr();
    // Asked once, the picture arrives with a later call and is not asked for again.
    Args later = {{"_agent", "Ada"}, {"_agentMascot", "eule"}, {"_agentAvatar", red}};
    // The first case left Ada|eule neither stored nor refused, so this call can still deliver the
    // picture.
    auto frame = helper::resultFrame("2", s.call("list_windows", later), 0, later, known);
    EXPECT_FALSE(frame.contains("avatar"));
    // The same arguments as in the first case, but now the store knows the key, so the answer
    // flips from missing to no request.
    Args after = {{"_agent", "Ada"}, {"_agentMascot", "eule"}};
    EXPECT_FALSE(helper::resultFrame("3", s.call("list_windows", after), 0, after, known)
                     .contains("avatar"));
}

} // namespace agent_look_test
