// Scrolling with the real wheel at a point, and the clipboard read and written; the desktop's
// scroll bars, pointer, log and pasteboard are read back after each step.

#include "OperateDesk.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace scroll_clipboard_test {

// A reader with a scroll area half way down, and a list beside it that is not in the agent's
// app list.
constexpr const char *kScene = R"({
  "pointer": [700, 900],
  "apps": [
    {"pid": 21, "name": "Leser", "bundleId": "org.example.leser", "active": true, "windows": [
      {"id": 210, "frame": [0, 40, 600, 500], "ax": {"title": "Artikel", "children": [
        {"id": "area", "role": "AXScrollArea", "frame": [0, 60, 600, 480], "children": [
          {"id": "text", "role": "AXStaticText", "value": "Lorem", "frame": [0, 60, 580, 480]},
          {"id": "bar", "role": "AXScrollBar", "value": 0.5,
           "attrs": {"AXOrientation": "AXVerticalOrientation"}}]}]}}]},
    {"pid": 22, "name": "Liste", "bundleId": "org.example.liste", "windows": [
      {"id": 220, "frame": [620, 40, 400, 400], "ax": {"title": "Liste", "children": [
        {"id": "list.area", "role": "AXScrollArea", "frame": [620, 60, 400, 380], "children": [
          {"id": "list.bar", "role": "AXScrollBar", "value": 0}]}]}}]}
  ],
  "pasteboard": [
    {"public.utf8-plain-text": "Einkaufsliste:\nMilch", "public.html": "<b>Einkaufsliste</b>"},
    {"public.utf8-plain-text": "zweites"}
  ]
})";

// Builds the arguments of a scroll call with an app list that names Leser and leaves out Liste, so
// a point over Liste's window is refused. The amounts come in through extra.
json at(double x, double y, json extra = json::object()) {
    return withArgs({{"x", x}, {"y", y}, {"_allowedApps", {"Leser"}}}, extra);
}

double barValue(OperateDesk &d, const char *id) {
    return d.value(id).get<double>();
}

// Copies the type and data pairs of the items, in order, into plain vectors. The result stands on
// its own, so a copy taken before a call can be compared with the board after it.
std::vector<std::vector<std::pair<std::string, std::string>>> pasteboard(OperateDesk &d) {
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto &item : d.s.sim->pasteboard().items())
        out.push_back(item.types);
    return out;
}

TEST(Scroll, TurnsTheWheelAtThePointAndScrollsTheAreaThere) {
    OperateDesk d{kScene};
    const auto r = d.call("scroll", at(300, 300, {{"dy", 3}}));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Gescrollt.");
    // Three lines down move the bar by 0.05 a line: 0.5 + 3 * 0.05 = 0.65.
    EXPECT_NEAR(barValue(d, "bar"), 0.65, 1e-9);
    EXPECT_EQ(barValue(d, "list.bar"), 0);

    const auto posts = d.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["type"], 5);
    EXPECT_EQ(posts[0]["at"], json({300, 300}));
    EXPECT_EQ(posts[1]["type"], 22);
    // Field 11 carries dy with its sign turned: a positive dy scrolls down and goes out as a
    // negative wheel amount.
    EXPECT_EQ(posts[1]["fields"]["11"], -3);
    EXPECT_EQ(posts[1]["fields"]["12"], 0);
    // Back to back, both marked as the helper's own, at the input level.
    EXPECT_EQ(posts[0]["t"], posts[1]["t"]);
    for (const auto &p : posts)
        EXPECT_TRUE(OperateDesk::ownAtInput(p)) << p.dump();
    EXPECT_EQ(d.pointer(), (platform::Point{300, 300}));
    ASSERT_TRUE(d.s.ctx().control().lastTarget);
    EXPECT_EQ(d.s.ctx().control().lastTarget->pid, 21);
}

TEST(Scroll, AmountsAreCutTowardZeroAndHeldWithinAThousandLines) {
    struct Case {
        const char *what;
        json amounts;
        std::int64_t wheel1, wheel2;
    };
    // The 1e300 row adds something to the 5000 one: converting such a double straight to an
    // integer is undefined in C++, so the limit has to apply before the conversion.
    const Case cases[] = {
        {"nothing given", json::object(), 0, 0},
        {"down three", {{"dy", 3}}, -3, 0},
        {"up three", {{"dy", -3}}, 3, 0},
        {"fractions cut toward zero", {{"dy", 2.7}, {"dx", -2.7}}, -2, 2},
        {"sideways", {{"dx", 7}}, 0, -7},
        {"far too much", {{"dy", 5000}, {"dx", -5000}}, -1000, 1000},
        {"beyond any integer", {{"dy", 1e300}, {"dx", -1e300}}, -1000, 1000},
        {"not numbers", {{"dy", "5"}, {"dx", true}}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk d{kScene};
        EXPECT_EQ(d.call("scroll", at(300, 300, c.amounts)).firstText(), "Gescrollt.");
        const auto posts = d.posts();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[0]["type"], 5) << "the pointer moves even for no amount";
        EXPECT_EQ(posts[1]["fields"]["11"], c.wheel1);
        EXPECT_EQ(posts[1]["fields"]["12"], c.wheel2);
        // The bar follows wheel1 at 0.05 a line and stops at its ends. Up three gives 0.5 - 0.15 =
        // 0.35; -1000 gives 50.5, held at 1. The sideways row has wheel1 0, so the vertical bar
        // stays at 0.5.
        EXPECT_NEAR(barValue(d, "bar"), std::clamp(0.5 - 0.05 * double(c.wheel1), 0.0, 1.0), 1e-9);
        EXPECT_EQ(d.pointer(), (platform::Point{300, 300}));
    }
}

// Tries two quiet times after the user's own pointer move to (800, 700). With 1.0 the pointer ends
// back there by a single warp; with 5.0 it stays at the scroll point and nothing warps. The limit
// lies somewhere between the two, and this test does not pin it down.
TEST(Scroll, ThePointerGoesBackOnlyForABusyUser) {
    for (auto [quiet, back] : {std::pair{1.0, true}, std::pair{5.0, false}}) {
        SCOPED_TRACE(quiet);
        OperateDesk d{kScene};
        d.userMoved({800, 700}, quiet);
        EXPECT_EQ(d.call("scroll", at(300, 300, {{"dy", 1}})).firstText(), "Gescrollt.");
        EXPECT_NEAR(barValue(d, "bar"), 0.55, 1e-9);
        const platform::Point expected =
            back ? platform::Point{800, 700} : platform::Point{300, 300};
        EXPECT_EQ(d.pointer(), expected);
        EXPECT_EQ(d.since("warp").size(), back ? 1u : 0u);
    }
}

// One desk serves the three refusals, so the checks after the loop cover them together: a call
// that scrolled or moved the pointer would leave its trace there.
TEST(Scroll, RefusalsTurnNoWheel) {
    struct Case {
        const char *what;
        json args;
        std::string text;
        bool request;
    };
    // The first row is written out because at() puts in an x itself. (700, 200) lies in Liste's
    // window, which spans x 620 to 1020 and y 40 to 440. (1200, 900) lies in neither window and is
    // refused although Leser is active, so scrolling does not fall back to the front app.
    const Case cases[] = {
        {"no x", {{"y", 300}, {"dy", 3}, {"_allowedApps", {"Leser"}}}, "x und y fehlen.", false},
        {"an app outside the list", at(700, 200, {{"dy", 3}}),
         "Liste steht nicht in der App-Liste des Agenten.", true},
        {"nothing there", at(1200, 900, {{"dy", 3}}), "Keine App im Vordergrund.", false},
    };
    OperateDesk d{kScene};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = d.call("scroll", c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        EXPECT_EQ(r.request.has_value(), c.request);
        EXPECT_TRUE(d.posts().empty());
    }
    EXPECT_EQ(barValue(d, "bar"), 0.5);
    EXPECT_EQ(barValue(d, "list.bar"), 0);
    EXPECT_EQ(d.pointer(), (platform::Point{700, 900}));
}

// The scene starts with two items, the first also holding HTML. A write has to leave one item with
// one type, so that neither the old HTML nor the second item outlives the new text.
TEST(Clipboard, WritesPlainTextInPlaceOfEverythingAndReadsItBack) {
    struct Case {
        const char *what;
        json args;
        std::string stored;
    };
    const Case cases[] = {
        {"a text", {{"action", "write"}, {"text", "Hallo\nWelt"}}, "Hallo\nWelt"},
        {"an empty text", {{"action", "write"}, {"text", ""}}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk d{kScene};
        const auto before = d.s.sim->pasteboard().changeCount();
        const auto r = d.call("clipboard", c.args);
        EXPECT_FALSE(r.isError);
        EXPECT_EQ(r.firstText(), "In die Zwischenablage geschrieben.");
        using Types = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(pasteboard(d), (std::vector<Types>{{{"public.utf8-plain-text", c.stored}}}));
        EXPECT_GT(d.s.sim->pasteboard().changeCount(), before);

        // The board keeps the line feed, while the read answer has a blank in its place: the two
        // lines Hallo and Welt come back as "Hallo Welt".
        std::string shown = c.stored;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        EXPECT_EQ(d.call("clipboard", {{"action", "read"}}).firstText(), shown);
    }
}

TEST(Clipboard, AWriteWithoutATextChangesNothing) {
    const json texts[] = {nullptr, 5, json::array({"a"}), json::object(), true};
    for (const auto &text : texts) {
        SCOPED_TRACE(text.dump());
        OperateDesk d{kScene};
        const auto before = pasteboard(d);
        const auto count = d.s.sim->pasteboard().changeCount();
        json args = {{"action", "write"}};
        // The null entry stands for a call with no text key at all. The others are sent as they
        // are and must not be turned into a string.
        if (!text.is_null()) args["text"] = text;
        const auto r = d.call("clipboard", args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Zum Schreiben in die Zwischenablage fehlt „text“ als "
                                 "Zeichenkette — die Zwischenablage bleibt, wie sie ist.");
        EXPECT_EQ(pasteboard(d), before);
        // Equal contents alone would not rule out a write that put the same items back; the
        // unchanged count does.
        EXPECT_EQ(d.s.sim->pasteboard().changeCount(), count);
    }
}

TEST(Clipboard, ReadsTheFirstItemsTextWithBlanksForLineFeedsAndLeavesItAlone) {
    OperateDesk d{kScene};
    const auto before = pasteboard(d);
    const auto count = d.s.sim->pasteboard().changeCount();
    // Any action but "write", in that exact spelling, reads.
    for (const json &args : {json::object(), json{{"action", "read"}}, json{{"action", "Write"}},
                             json{{"action", 1}, {"text", "nicht geschrieben"}}}) {
        const auto r = d.call("clipboard", args);
        EXPECT_FALSE(r.isError) << args.dump();
        EXPECT_EQ(r.firstText(), "Einkaufsliste: Milch") << args.dump();
    }
    EXPECT_EQ(pasteboard(d), before);
    EXPECT_EQ(d.s.sim->pasteboard().changeCount(), count);
}

// The limit is 20000 characters with the ellipsis counted in, so 20001 become 19999 plus "…". The
// thumb is two code points and eight bytes of UTF-8, so a cut by bytes or code points would come
// far too early and could split a character.
TEST(Clipboard, ALongTextIsCutByCharactersAsTheUserSeesThem) {
    const std::string thumb = "👍🏽"; // one character of two code points
    struct Case {
        const char *what;
        std::string stored, answer;
    };
    auto times = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const Case cases[] = {
        {"exactly 20000", std::string(20000, 'x'), std::string(20000, 'x')},
        {"20001", std::string(20001, 'x'), std::string(19999, 'x') + "…"},
        {"20001 emoji", times(thumb, 20001), times(thumb, 19999) + "…"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk d{kScene};
        ASSERT_FALSE(d.s.sim->apply(
            {{"pasteboard", json::array({json::object({{"public.utf8-plain-text", c.stored}})})}}));
        EXPECT_EQ(d.call("clipboard", json::object()).firstText(), c.answer);
    }
}

// The concealed type beside a plain text is enough to refuse the read, and the refusal does not
// quote the text. An empty board is a different case: the read succeeds with an empty answer.
TEST(Clipboard, NeverReadsAConcealedItemOrAnEmptyBoard) {
    OperateDesk d{kScene};
    ASSERT_FALSE(d.s.sim->apply(
        {{"pasteboard", json::array({json::object({{"public.utf8-plain-text", "Kennwort123"},
                                                   {"org.nspasteboard.ConcealedType", ""}})})}}));
    const auto concealed = d.call("clipboard", {{"action", "read"}});
    EXPECT_TRUE(concealed.isError);
    EXPECT_EQ(concealed.firstText(), "Die Zwischenablage enthält verborgenen Inhalt (etwa ein "
                                     "Passwort) — den liest Tarnd nicht.");
    EXPECT_EQ(concealed.firstText().find("Kennwort123"), std::string::npos);
    // Still there for the user to paste.
    EXPECT_EQ(d.s.sim->pasteboard().string(), "Kennwort123");

    ASSERT_FALSE(d.s.sim->apply({{"pasteboard", json::array()}}));
    const auto empty = d.call("clipboard", {{"action", "read"}});
    EXPECT_FALSE(empty.isError);
    EXPECT_EQ(empty.firstText(), "");
}

TEST(Clipboard, AWriteThePasteboardRefusesIsNoSuccess) {
    std::string scene = kScene;
    // Position 1 is just behind the opening brace of kScene, and the inserted text ends in a
    // comma, so the scene stays valid JSON. It relies on kScene starting with that brace.
    scene.insert(1, R"("pasteboardRefusesWrites": true,)");
    OperateDesk d{scene};
    const auto r = d.call("clipboard", {{"action", "write"}, {"text", "neu"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Die Zwischenablage ließ sich nicht beschreiben.");
    EXPECT_NE(d.s.sim->pasteboard().string(), "neu");
    // The write was tried once and logged as refused; there is no second try.
    ASSERT_EQ(d.since("pasteboard").size(), 1u);
    EXPECT_EQ(d.since("pasteboard")[0]["refused"], true);
}

} // namespace scroll_clipboard_test
