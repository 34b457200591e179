/*
 * Feeds short AppleScript sources to the tokenizer and compares the complete token lists,
 * including kind, text and position. Expected tokens sit in tables and are turned into ASToken
 * values for the comparison. Further tests look at the inner text and the unescaped value of a
 * single token, at the names of the kinds, and at whether tokens plus the blanks between them give
 * back the source. Positions count Unicode scalars while text sizes count bytes, so the two must
 * not be mixed.
 */
#include "core/script/AppleScriptLexer.h"

#include <gtest/gtest.h>

using namespace tarn::core;
using K = ASTokenKind;

namespace apple_script_lexer_test {

// An expected token that owns its text. The range is half open: in `tell app "Finder"` the string
// runs from 9 to 17, both quotes included.
struct Tok {
    K kind;
    std::string text;
    std::int64_t start;
    std::int64_t end;
};

// Used for failure messages only. The source `a b` would print as `word[a]0-1 word[b]2-3 `.
std::string show(const std::vector<ASToken> &tokens) {
    std::string out;
    for (const auto &t : tokens)
        out += std::string(rawValue(t.kind)) + "[" + std::string(t.text) + "]" +
               std::to_string(t.start) + "-" + std::to_string(t.end) + " ";
    return out;
}

// Blanks give no token but still move the positions. An open comment stays a comment, whereas an
// open string, bar identifier or raw code turns into `unclosed`. CR LF is one newline of two
// scalars, but CR CR is two newlines. A continuation sign takes the blanks after it only if a line
// break follows: with two spaces and CR LF it covers 0-5, with two spaces alone just 0-1.
TEST(AppleScriptLexer, TokensAndPositions) {
    struct Case {
        // A std::string rather than a char pointer, since one row holds a NUL byte and passes its
        // length of 3 explicitly; a plain literal would end at the NUL.
        std::string source;
        std::vector<Tok> tokens;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"tell app \"Finder\"",
         {{K::word, "tell", 0, 4}, {K::word, "app", 5, 8}, {K::string, "\"Finder\"", 9, 17}}},
        {"(* a (* b *) c *) x", {{K::comment, "(* a (* b *) c *)", 0, 17}, {K::word, "x", 18, 19}}},
        {"(* open (* still", {{K::comment, "(* open (* still", 0, 16}}},
        {"(x)", {{K::symbol, "(", 0, 1}, {K::word, "x", 1, 2}, {K::symbol, ")", 2, 3}}},
        {"a -- note\nb",
         {{K::word, "a", 0, 1},
          {K::comment, "-- note", 2, 9},
          {K::newline, "\n", 9, 10},
          {K::word, "b", 10, 11}}},
        {"#!/usr/bin/osascript\r\n",
         {{K::comment, "#!/usr/bin/osascript", 0, 20}, {K::newline, "\r\n", 20, 22}}},
        {"a-b", {{K::word, "a", 0, 1}, {K::symbol, "-", 1, 2}, {K::word, "b", 2, 3}}},
        {"\r\n", {{K::newline, "\r\n", 0, 2}}},
        {"\r\r", {{K::newline, "\r", 0, 1}, {K::newline, "\r", 1, 2}}},
        {"\u00AC  \r\nx", {{K::continuation, "\u00AC  \r\n", 0, 5}, {K::word, "x", 5, 6}}},
        {"\u00AC\r\r", {{K::continuation, "\u00AC\r", 0, 2}, {K::newline, "\r", 2, 3}}},
        {"\u00ACx", {{K::continuation, "\u00AC", 0, 1}, {K::word, "x", 1, 2}}},
        {"\u00AC  ", {{K::continuation, "\u00AC", 0, 1}}},
        {"\u00ABevent sysoexec\u00BB", {{K::rawcode, "\u00ABevent sysoexec\u00BB", 0, 16}}},
        {"\u00ABclass x", {{K::unclosed, "\u00ABclass x", 0, 8}}},
        {"|my var|", {{K::identifier, "|my var|", 0, 8}}},
        {"|a\\|b| c", {{K::identifier, "|a\\|b|", 0, 6}, {K::word, "c", 7, 8}}},
        {"x |open", {{K::word, "x", 0, 1}, {K::unclosed, "|open", 2, 7}}},
        {"\"a\\\"b\"", {{K::string, "\"a\\\"b\"", 0, 6}}},
        {"\"abc\\", {{K::unclosed, "\"abc\\", 0, 5}}},
        {"\"\u00E4\u00DF\" x", {{K::string, "\"\u00E4\u00DF\"", 0, 4}, {K::word, "x", 5, 6}}},
        {"a\u2260b", {{K::word, "a", 0, 1}, {K::symbol, "\u2260", 1, 2}, {K::word, "b", 2, 3}}},
        {"a \u00F7 b \u2264 \u2265",
         {{K::word, "a", 0, 1},
          {K::symbol, "\u00F7", 2, 3},
          {K::word, "b", 4, 5},
          {K::symbol, "\u2264", 6, 7},
          {K::symbol, "\u2265", 8, 9}}},
        {"a \u00E9 b", {{K::word, "a", 0, 1}, {K::bad, "\u00E9", 2, 3}, {K::word, "b", 4, 5}}},
        {"a\u00A0b", {{K::word, "a", 0, 1}, {K::bad, "\u00A0", 1, 2}, {K::word, "b", 2, 3}}},
        {"\uFEFFx", {{K::bad, "\uFEFF", 0, 1}, {K::word, "x", 1, 2}}},
        {std::string("a\0b", 3),
         {{K::word, "a", 0, 1}, {K::bad, std::string("\0", 1), 1, 2}, {K::word, "b", 2, 3}}},
        {"\x0B\x0C\x7F", {{K::bad, "\x0B", 0, 1}, {K::bad, "\x0C", 1, 2}, {K::bad, "\x7F", 2, 3}}},
        {"x2_y", {{K::word, "x2_y", 0, 4}}},
        {"_a", {{K::word, "_a", 0, 2}}},
        {"2x", {{K::number, "2", 0, 1}, {K::word, "x", 1, 2}}},
        {"3.14.15", {{K::number, "3.14.15", 0, 7}}},
        {"<=", {{K::symbol, "<", 0, 1}, {K::symbol, "=", 1, 2}}},
        // positions count scalars, not bytes
        {"\"\U0001F600\" x", {{K::string, "\"\U0001F600\"", 0, 3}, {K::word, "x", 4, 5}}},
        // an invalid byte is one bad scalar
        {"a\xFF b", {{K::word, "a", 0, 1}, {K::bad, "\xFF", 1, 2}, {K::word, "b", 3, 4}}},
    };
    for (const auto &c : cases) {
        auto tokens = AppleScriptLexer::tokenize(c.source);
        // Both loops bind their elements by reference, so the strings in the table outlive the
        // comparison.
        std::vector<ASToken> expected;
        for (const auto &t : c.tokens)
            expected.push_back({t.kind, t.text, t.start, t.end});
        EXPECT_EQ(tokens, expected) << c.source << "\n got " << show(tokens);
    }
}

// `inner` strips the delimiters and keeps the escapes, `value` resolves them too. Source
// `"q\"x\\y"` has the inner text `q\"x\\y` and the value `q"x\y`. A backslash before a character
// without special meaning just disappears.
TEST(AppleScriptLexer, InnerAndValue) {
    struct Case {
        std::string source;
        std::string inner;
        std::string value;
    } cases[] = {
        {"|my var|", "my var", "my var"},
        {"\"a\\nb\\tc\\rd\"", "a\\nb\\tc\\rd", "a\nb\tc\rd"},
        {"\"q\\\"x\\\\y\"", "q\\\"x\\\\y", "q\"x\\y"},
        {"\"\\\u00E4\"", "\\\u00E4", "\u00E4"},
        {"\"\"", "", ""},
        {"word", "word", "word"},
        {"\"abc\\", "\"abc\\", "\"abc"}, // unclosed: the whole text, trailing backslash dropped
    };
    for (const auto &c : cases) {
        auto tokens = AppleScriptLexer::tokenize(c.source);
        // Must be an ASSERT, because tokens[0] is read right after it. A failure ends the test, so
        // later rows are not tried.
        ASSERT_EQ(tokens.size(), 1u) << c.source;
        EXPECT_EQ(tokens[0].inner(), c.inner) << c.source;
        EXPECT_EQ(tokens[0].value(), c.value) << c.source;
    }
}

// Each name has to survive the trip to a kind and back, which pins the spellings. The lookup is
// case sensitive, so "String" finds nothing.
TEST(AppleScriptLexer, KindNames) {
    const char *names[] = {"string", "identifier", "comment",      "rawcode", "word",    "number",
                           "symbol", "newline",    "continuation", "bad",     "unclosed"};
    for (const char *name : names) {
        auto kind = asTokenKind(name);
        ASSERT_TRUE(kind) << name;
        EXPECT_EQ(rawValue(*kind), name);
    }
    EXPECT_FALSE(asTokenKind("String"));
    EXPECT_FALSE(asTokenKind(""));
    // Pins the size of the operator list, so that adding or removing one shows up here.
    EXPECT_EQ(AppleScriptLexer::allowedOperators().size(), 4u);
}

TEST(AppleScriptLexer, TokensCoverEverythingButBlanks) {
    // Contains every token kind except `bad`, and ends in an open bar so that the last token is
    // `unclosed`.
    const std::string source =
        "tell application \"Finder\" -- x\r\n\topen (* c *) {file \"a\", \u00ABx\u00BB} \u00AC\n"
        "  set |v| to 3.5 \u2260 2 & \"\\\"\" #end\n|open";
    auto tokens = AppleScriptLexer::tokenize(source);
    std::int64_t at = 0;
    for (const auto &t : tokens) {
        // Tokens may touch but not overlap, and none is empty. The rebuild below depends on this
        // order, since a negative gap would wrap around when cast to an unsigned size.
        ASSERT_GE(t.start, at);
        ASSERT_GT(t.end, t.start);
        at = t.end;
    }
    // rebuilding with the blanks between tokens gives the source back
    std::string rebuilt;
    // Two cursors run side by side: `byte` indexes the source in bytes, `prevEnd` follows the
    // token positions in scalars.
    std::size_t byte = 0;
    std::int64_t prevEnd = 0;
    for (const auto &t : tokens) {
        // A scalar count used as a byte count. That works only because a gap may hold nothing but
        // spaces and tabs, one byte each, which the loop below checks.
        auto gap = static_cast<std::size_t>(t.start - prevEnd);
        for (std::size_t g = 0; g < gap; ++g) {
            ASSERT_TRUE(source[byte + g] == ' ' || source[byte + g] == '\t');
        }
        rebuilt += source.substr(byte, gap) + std::string(t.text);
        // Advances by the byte size, not by end minus start: the sign U+2260 is one scalar but
        // three bytes in UTF-8.
        byte += gap + t.text.size();
        prevEnd = t.end;
    }
    rebuilt += source.substr(byte);
    EXPECT_EQ(rebuilt, source);
    EXPECT_EQ(tokens.back().kind, K::unclosed);
}

} // namespace apple_script_lexer_test
