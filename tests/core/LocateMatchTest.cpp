/*
 * Tables of inputs and expected results pin down how texts and role names are compared. normalize
 * folds case, accents, blanks and ellipses, and score ranks several texts against a query on that
 * folded form and keeps the best rank. roleMatches and scope take an optional role name instead,
 * where an absent or blank one sets no limit.
 */
#include "core/LocateMatch.h"

#include <gtest/gtest.h>

using namespace tarn::core;
using V = std::vector<std::string>;

TEST(LocateMatch, Normalize) {
    struct Case {
        const char *text;
        const char *expected;
    };
    // Removing an ellipsis must not leave a blank at the end, so " … ... " comes out empty.
    const Case cases[] = {
        {"  Öffnen…  ", "offnen"},
        {"Save as...", "save as"},
        {"a\n\tb", "a b"},
        {"ÉCOLE école", "ecole ecole"},
        {"Straße", "strasse"},
        {"Ca\u0301fe\u0301", "cafe"},       // decomposed accents
        {"a\u00A0\u2003b\u2028c", "a b c"}, // Unicode spaces and line separator
        {"....", "."},                      // runs of three, left to right, no overlap
        {" … ... ", ""},
        {"İstanbul", "istanbul"},
        {"", ""},
        {"\xff abc", "\xEF\xBF\xBD abc"}, // invalid UTF-8 read as U+FFFD
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocateMatch::normalize(c.text), c.expected) << c.text;
}

// ASCII text takes a byte loop of its own; a trailing NBSP sends the same text through the
// general path (it is blank, so it is trimmed away) and both must agree.
TEST(LocateMatch, AsciiPathAgreesWithGeneralPath) {
    std::vector<std::string> inputs = {
        "",
        " ",
        "...",
        "....",
        ".....",
        "......",
        "..",
        "a..b",
        "a...b",
        "a....b",
        ". ..",
        ".. .",
        "Save as...",
        "  Lead",
        "Trail \t ",
        "a\t\tb",
        "a\n\r\v\fb",
        "a \x1c b",
        "a\x1f\x1e\x1d\x1c.",
        "\x7f\x01x",
        "MiXeD CaSe",
        "x ... y",
        "x...  y",
        " ... a ... ",
        "@[`{",
        "A.Z.",
        "1 2  3   4",
    };
    // Puts each of the 128 ASCII codes between two letters, NUL included: appending a char keeps
    // it, where a C string would stop.
    for (int c = 0; c < 0x80; ++c)
        inputs.push_back(std::string("a") + static_cast<char>(c) + "B");
    const std::string nbsp = "\u00A0";
    for (const auto &text : inputs)
        EXPECT_EQ(LocateMatch::normalize(text), LocateMatch::normalize(text + nbsp))
            << '"' << text << '"';

    // Mixed texts go the general way as a whole and keep the same rules.
    struct Case {
        const char *text;
        const char *expected;
    };
    // Taking the dots out of the last row leaves two blanks side by side, which still have to join
    // into one. In ".…" the single dot stays, as it is no run of three.
    const Case mixed[] = {
        {"Ä...b", "ab"},
        {"…...x", "x"},
        {".…", "."},
        {"\u00A0 Über\tdas\u00A0\u00A0Menü… ", "uber das menu"},
        {"a\u00A0...\u00A0b", "a b"},
    };
    for (const auto &c : mixed)
        EXPECT_EQ(LocateMatch::normalize(c.text), c.expected) << c.text;

    // Into a buffer that held a longer text before.
    std::string out = "previous contents, longer than the next";
    // Both calls write to the same string, so each has to replace its contents; appending would
    // give "offnensave as".
    LocateMatch::normalize("  Öffnen…  ", out);
    EXPECT_EQ(out, "offnen");
    LocateMatch::normalize(" Save  As... ", out);
    EXPECT_EQ(out, "save as");
}

TEST(LocateMatch, Score) {
    struct Case {
        const char *query;
        V texts;
        std::optional<int> expected;
    };
    // An equal text scores 3, one that starts with the query 2, one that only contains it 1.
    // "oeffnen" does not contain the folded "offnen", so the last row gets its 2 from the second
    // text. No match is nullopt, not 0.
    const Case cases[] = {
        {"save", {"Save As…", "Autosave"}, 2},
        {"save", {"Save"}, 3},
        {"save", {"Unsaved"}, 1},
        {"save", {"Open"}, std::nullopt},
        {"   ", {"Save"}, std::nullopt},
        {"save", {}, std::nullopt},
        {"save", {"", "  "}, std::nullopt},
        {"Senden", {"", "senden…"}, 3},
        {"Öffnen", {"Datei oeffnen", "OFFNEN MIT"}, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocateMatch::score(c.query, c.texts), c.expected) << c.query;
    EXPECT_EQ(LocateMatch::scoreNormalized(LocateMatch::normalize("Save"), V{"autosave"}), 1);
}

TEST(LocateMatch, RoleMatches) {
    for (const char *wanted : {"AXButton", "button", "  Button\t", "axbutton"})
        EXPECT_TRUE(LocateMatch::roleMatches(std::string(wanted), "AXButton", std::nullopt))
            << wanted;
    EXPECT_TRUE(
        LocateMatch::roleMatches(std::string("searchfield"), "AXTextField", "AXSearchField"));
    // Case is ignored in the wanted name, but a lower-case "ax" on the element's own role is not
    // skipped as a prefix.
    EXPECT_FALSE(LocateMatch::roleMatches(std::string("textfield"), "axTextField", std::nullopt));
    EXPECT_TRUE(LocateMatch::roleMatches(std::nullopt, "AXButton", std::nullopt));
    EXPECT_TRUE(LocateMatch::roleMatches(std::string(" \t"), "AXButton", std::nullopt));
    EXPECT_FALSE(LocateMatch::roleMatches(std::string("link"), "AXButton", std::string("")));
}

TEST(LocateMatch, Scope) {
    using S = LocateMatch::Scope;
    EXPECT_EQ(LocateMatch::scope(std::nullopt), S::both);
    EXPECT_EQ(LocateMatch::scope(std::string("")), S::both);
    EXPECT_EQ(LocateMatch::scope(std::string(" ")), S::both);
    EXPECT_EQ(LocateMatch::scope(std::string("AXMenuItem")), S::menus);
    EXPECT_EQ(LocateMatch::scope(std::string("menu")), S::menus);
    EXPECT_EQ(LocateMatch::scope(std::string(" AXMenuBarItem ")), S::menus);
    // A name that merely begins with AXMenu is not enough for the menus scope.
    EXPECT_EQ(LocateMatch::scope(std::string("AXMenuButton")), S::windows);
    EXPECT_EQ(LocateMatch::scope(std::string("button")), S::windows);
}
