/*
 * Exercises the decisions made about an application's windows: whether a node counts as content,
 * which state a whole snapshot is in, whether to retry or reset, and whether a click should try
 * content first. It also checks the parser for a raw process argument block and the search for one
 * switch in the parsed arguments. Small builders make node trees and byte blocks, and tables of
 * cases feed them to static functions, so no test needs a running application. The state tests
 * rest on the rules that the single-node test fixes first.
 */
#include "core/ContentProbe.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn::core;
using S = ContentState;

namespace content_probe_test {
// Takes the arguments in order of how often the cases need them, which is not the order of the
// AXNode fields: subrole comes last here but second in the initializer. Swapping text and subrole
// at a call would still compile, since both are optional strings.
AXNode node(std::string role, std::vector<AXNode> children = {},
            std::optional<std::string> text = std::nullopt,
            std::optional<std::string> subrole = std::nullopt) {
    return AXNode{std::move(role), std::move(subrole), std::move(text), std::move(children)};
}
// The title goes into the window node's text field, and that is where the state cases expect it to
// be found. A window built with std::nullopt therefore has no title to compare static text with.
AXNode window(std::optional<std::string> title, std::vector<AXNode> children,
              std::string role = "AXWindow") {
    return node(std::move(role), std::move(children), std::move(title));
}

// Takes int so that values above 127 can be listed without a narrowing error; the cast then keeps
// the low eight bits.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}
// Writes the count lowest byte first, whatever the byte order of the host. Going through unsigned
// keeps the shifts well defined for negative input: 65536 becomes 00 00 01 00 and -1 becomes ff ff
// ff ff.
std::string le32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return bytes({int(u & 0xff), int(u >> 8 & 0xff), int(u >> 16 & 0xff), int(u >> 24 & 0xff)});
}
// The zero is appended as a real character, so joining several results keeps each terminator
// inside the block.
std::string z(std::string s) {
    return s.push_back('\0'), s;
}

TEST(ContentProbe, IsContent) {
    struct Case {
        const char *role;
        std::optional<std::string> subrole, text, title;
        // Counted from the window, whose direct children are at depth 1. Depth matters for static
        // text: a text equal to the title is ignored at depth 1, where it just repeats the title,
        // but the same text at depth 2 is content. With no title, or a different one, depth 1
        // counts too.
        int depth;
        bool content;
    } cases[] = {
        {"AXButton", std::nullopt, std::nullopt, std::nullopt, 1, true},
        {"AXButton", "AXCloseButton", std::nullopt, std::nullopt, 1, false},
        {"AXButton", "AXFullScreenButton", std::nullopt, std::nullopt, 3, false},
        {"AXStaticText", std::nullopt, "Dok", "Dok", 1, false},
        {"AXStaticText", std::nullopt, "Dok", "Dok", 2, true},
        {"AXStaticText", std::nullopt, "Anderes", "Dok", 1, true},
        {"AXStaticText", std::nullopt, "Dok", std::nullopt, 1, true},
        {"AXGroup", std::nullopt, "Text", std::nullopt, 2, false},
        {"", std::nullopt, std::nullopt, std::nullopt, 1, false},
        {"AXUnknown", std::nullopt, std::nullopt, std::nullopt, 1, false},
        {"AXLayoutArea", std::nullopt, std::nullopt, std::nullopt, 1, false},
        {"AXSplitGroup", "AXSomething", std::nullopt, std::nullopt, 1, false},
        {"AXScrollArea", std::nullopt, std::nullopt, std::nullopt, 1, false},
        {"AXWebArea", std::nullopt, std::nullopt, std::nullopt, 4, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContentProbe::isContent(c.role, c.subrole, c.text, c.title, c.depth), c.content)
            << c.role << " " << c.subrole.value_or("-");
}

TEST(ContentProbe, StateOverSnapshots) {
    // The inner text would count as content if it were judged on its own, so the expected empty
    // state proves that the walk skips everything below a close button.
    auto closeWithText =
        node("AXButton", {node("AXStaticText", {}, "x")}, std::nullopt, "AXCloseButton");
    // Three nodes that are not content by themselves; the last has an empty role.
    auto containers = std::vector<AXNode>{node("AXGroup"), node("AXScrollArea"), node("")};
    struct Case {
        const char *name;
        // A missing list and an empty one mean different things: std::nullopt gives unresponsive,
        // an empty vector gives noWindow. Neither answer changes when truncated is set.
        std::optional<std::vector<AXNode>> windows;
        // Set when the snapshot was cut short. Finding nothing then proves nothing, so the same
        // containers that give empty in a complete snapshot give content in a truncated one.
        bool truncated;
        S state;
    } cases[] = {
        {"absent list", std::nullopt, false, S::unresponsive},
        {"absent list, truncated", std::nullopt, true, S::unresponsive},
        {"no windows", std::vector<AXNode>{}, true, S::noWindow},
        {"close button hiding text", std::vector{window("Dok", {closeWithText})}, false, S::empty},
        {"title repeated at depth 1", std::vector{window("Dok", {node("AXStaticText", {}, "Dok")})},
         false, S::empty},
        {"title repeated deeper",
         std::vector{window("Dok", {node("AXGroup", {node("AXStaticText", {}, "Dok")})})}, false,
         S::content},
        {"other text at depth 1", std::vector{window("Dok", {node("AXStaticText", {}, "Hallo")})},
         false, S::content},
        {"no window title", std::vector{window(std::nullopt, {node("AXStaticText", {}, "Dok")})},
         false, S::content},
        {"only containers", std::vector{window("W", containers)}, false, S::empty},
        {"only containers, truncated", std::vector{window("W", containers)}, true, S::content},
        {"window node never judged", std::vector{window("W", {node("AXButton")}, "")}, false,
         S::content},
        {"empty window", std::vector{window("W", {})}, false, S::empty},
        {"content in second window",
         std::vector{window("A", {node("AXGroup")}),
                     window("B", {node("AXGroup", {node("AXGroup", {node("AXTable")})})})},
         false, S::content},
        // The title test uses each window's own title.
        {"title of the other window",
         std::vector{window("A", {}), window("B", {node("AXStaticText", {}, "A")})}, false,
         S::content},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContentProbe::state(c.windows, c.truncated), c.state) << c.name;
}

TEST(ContentProbe, RetryResetAndUnsupported) {
    EXPECT_TRUE(ContentProbe::shouldRetry(S::empty, 0));
    // The time limit is inclusive: 1.25 still allows another try and 1.26 does not. States other
    // than empty are refused even at time 0.
    EXPECT_TRUE(ContentProbe::shouldRetry(S::empty, 1.25));
    EXPECT_FALSE(ContentProbe::shouldRetry(S::empty, 1.26));
    EXPECT_FALSE(ContentProbe::shouldRetry(S::noWindow, 0));
    EXPECT_FALSE(ContentProbe::shouldRetry(S::content, 0));

    // A reset needs both the flag and a state other than content; once content has appeared, the
    // setting stays.
    EXPECT_TRUE(ContentProbe::resetEnhanced(true, S::noWindow));
    EXPECT_TRUE(ContentProbe::resetEnhanced(true, S::unresponsive));
    EXPECT_TRUE(ContentProbe::resetEnhanced(true, S::empty));
    EXPECT_FALSE(ContentProbe::resetEnhanced(true, S::content));
    EXPECT_FALSE(ContentProbe::resetEnhanced(false, S::empty));

    struct Case {
        std::optional<std::int32_t> manual, enhanced;
        // The codes alone do not decide. The first code in the manual position gives true after
        // empty but false after noWindow, and -25200 in both positions is not enough even after
        // empty.
        S after;
        bool unsupported;
    } cases[] = {
        {-25205, std::nullopt, S::empty, true},
        {-25205, std::nullopt, S::noWindow, false},
        {0, -25208, S::empty, true},
        {-25200, -25200, S::empty, false},
        {std::nullopt, std::nullopt, S::empty, false},
        {-25208, std::nullopt, S::content, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContentProbe::unsupported(c.manual, c.enhanced, c.after), c.unsupported);
    EXPECT_EQ(ContentProbe::maxNodes, 600);
    EXPECT_EQ(ContentProbe::enhancedAfter, 0.5);
}

TEST(ProcArgs, Parse) {
    using P = ProcArgs::Parsed;
    const std::string path = "/Applications/Slack.app/Contents/MacOS/Slack";
    struct Case {
        const char *name;
        // The layout is a four-byte count, the path with its zero, optional zero padding, then as
        // many zero-terminated strings as the count says. Zeros directly after the path are all
        // skipped as padding, so an empty first argument cannot be told from it; after the first
        // string a lone zero is a real empty argument, as in a, "", c.
        std::string block;
        // Either the complete result or nothing: a count that the block cannot satisfy gives
        // std::nullopt, not a shorter list. In the ill-formed rows, the single byte ff and the
        // cut-off sequence e2 82 each become one replacement character. Their literals are split
        // before "b" because a hex escape would otherwise swallow that letter as a further digit.
        std::optional<P> parsed;
    } cases[] = {
        {"empty", "", std::nullopt},
        {"four bytes", le32(0), std::nullopt},
        {"argc 0", le32(0) + z(path), P{path, {}}},
        {"argc 0, no zero after path", le32(0) + path, std::nullopt},
        {"argc 1 with padding", le32(1) + z(path) + std::string(3, '\0') + z("Slack"),
         P{path, {"Slack"}}},
        {"argc 2, env after argv is not read",
         le32(2) + z(path) + z("a") + z("--force-renderer-accessibility") + z("HOME=/x"),
         P{path, {"a", "--force-renderer-accessibility"}}},
        {"empty argument in the middle", le32(3) + z(path) + z("a") + z("") + z("c"),
         P{path, {"a", "", "c"}}},
        {"argc 2 with one string", le32(2) + z(path) + z("a"), std::nullopt},
        {"last argument without its zero", le32(2) + z(path) + z("a") + "b", std::nullopt},
        {"padding to the end", le32(1) + z(path) + std::string(8, '\0'), std::nullopt},
        {"argc 65536 but short", le32(65536) + z(path) + z("a"), std::nullopt},
        {"argc 65537", le32(65537) + z(path) + z("a"), std::nullopt},
        {"negative argc", le32(-1) + z(path), std::nullopt},
        {"huge argc", le32(0x7fffffff) + z(path), std::nullopt},
        {"empty path", le32(1) + z("") + z("x"), P{"", {"x"}}},
        {"ill-formed UTF-8 replaced",
         le32(1) +
             z("/a\xff"
               "b") +
             z("\xe2\x82"),
         P{"/a\xef\xbf\xbd"
           "b",
           {"\xef\xbf\xbd"}}},
        {"valid UTF-8 kept", le32(1) + z("/Ä") + z("→"), P{"/Ä", {"→"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcArgs::parse(c.block), c.parsed) << c.name;

    // 65536 arguments are still read.
    std::string many = le32(65536) + z("/p");
    for (int i = 0; i < 65536; ++i)
        many += z("x");
    auto parsed = ProcArgs::parse(many);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->argv.size(), 65536u);
}

TEST(ProcArgs, HasSwitch) {
    // The switch may stand at any position, the first included, and must match whole or be
    // followed by an equals sign, even with no value after it. One letter more, one letter less, a
    // single dash or a leading blank breaks the match.
    struct Case {
        std::vector<std::string> argv;
        bool has;
    } cases[] = {
        {{"/x", "--force-renderer-accessibility"}, true},
        {{"--force-renderer-accessibility=complete"}, true},
        {{"--force-renderer-accessibility="}, true},
        {{"--force-renderer-accessibilityx"}, false},
        {{"--force-renderer-accessibilit"}, false},
        {{"-force-renderer-accessibility"}, false},
        {{" --force-renderer-accessibility"}, false},
        {{}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcArgs::hasSwitch(c.argv), c.has);
}

TEST(PointerRoute, ContentFirst) {
    // Content goes first only where the flag is set and nothing usable was seen. An unresponsive
    // application does not qualify, although it shows no content either.
    EXPECT_TRUE(PointerRoute::contentFirst(true, S::empty));
    EXPECT_TRUE(PointerRoute::contentFirst(true, S::noWindow));
    EXPECT_FALSE(PointerRoute::contentFirst(true, S::content));
    EXPECT_FALSE(PointerRoute::contentFirst(true, S::unresponsive));
    EXPECT_FALSE(PointerRoute::contentFirst(false, S::empty));
}

} // namespace content_probe_test
