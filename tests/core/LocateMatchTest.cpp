#include "core/LocateMatch.h"

#include <gtest/gtest.h>

using namespace tarn::core;
using V = std::vector<std::string>;

TEST(LocateMatch, Normalize) {
    struct Case {
        const char *text;
        const char *expected;
    };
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

TEST(LocateMatch, Score) {
    struct Case {
        const char *query;
        V texts;
        std::optional<int> expected;
    };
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
    EXPECT_EQ(LocateMatch::scope(std::string("AXMenuButton")), S::windows);
    EXPECT_EQ(LocateMatch::scope(std::string("button")), S::windows);
}
