// The reader of the node's frames against the JSON library itself: whatever text it gets, it
// accepts exactly what the library accepts and builds the same tree, number types included.

#include "core/Bounded.h"
#include "helper/link/Frames.h"
#include "SameJsonTree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace frames_test {

using namespace tarn;
using nlohmann::json;

// The frame read as the library reads it, within the nesting bound.
void expectReadAsTheLibrary(const std::string &text) {
    const json reference = json::parse(text, nullptr, false);
    const auto frame = helper::readFrame(text);
    if (reference.is_discarded() ||
        core::jsonDepth(reference, helper::maxFrameDepth) > helper::maxFrameDepth) {
        EXPECT_FALSE(frame) << text;
        return;
    }
    ASSERT_TRUE(frame) << text;
    EXPECT_TRUE(test::sameJsonTree(*frame, reference)) << text << " read as " << frame->dump();
}

TEST(FrameReader, ReadsEveryTextAsTheJsonLibrary) {
    const std::vector<std::string> texts = {
        // What calls look like.
        R"({"t":"call","id":"c1","tool":"list_windows","args":{"_agent":"Agent 0"}})",
        " \t\r\n{ \"t\" : \"control\" , \"action\" : \"pause\" , \"run\" : null } \n",
        R"({"a":[],"b":{},"c":[[],{}],"d":[1,[2,[3]]],"e":{"f":{"g":true}}})",
        // Repeated keys: the last one counts.
        R"({"x":1,"x":"zwei","y":{"z":1},"y":[3]})",
        // Numbers of every kind and at the edges of the integer ranges.
        "[0,-0,1,-1,12,1.5,-0.25,1e2,1E+2,2e-3,1.0,0.0,-0.0]",
        "[9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809]",
        "[18446744073709551615,18446744073709551616,123456789012345678901234567890]",
        "[1e308,1e309,-1e309,1e-400,4.9e-324,2.2250738585072014e-308]",
        "[01]", "[1.]", "[.5]", "[+1]", "[- 1]", "[1e]", "[1e+]", "[-]", "[1.5e3x]", "[0x10]",
        "[1,]", "[,1]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{a:1}", "{\"a\":1,}", "{,}", "[}", "{]",
        // Literals, whole and cut.
        "[true,false,null]", "[tru]", "[nul]", "[falsey]", "true", "null", "7", "\"x\"", "",
        "   ", "{}x", "{} ", "[1]]", "[[1]",
        // Strings: escapes, surrogate pairs, control characters, UTF-8 right and wrong.
        R"(["\"\\\/\b\f\n\r\t","\u0041\u00e4\u20ac","\ud83d\ude00","\uD83D\uDE00x"])",
        R"(["\u0000"])", R"(["\ud83d"])", R"(["\ude00"])", R"(["\ud83d\u0041"])",
        R"(["\ud83d\"])", R"(["\u12"])", R"(["\u12G4"])", R"(["\x"])", R"(["\U0041"])",
        "[\"tab\there\"]", std::string("[\"nul\0here\"]", 12), "[\"del\x7f\"]",
        "[\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"]", "[\"\xc0\x80\"]", "[\"\xc1\xbf\"]",
        "[\"\xe0\x80\x80\"]", "[\"\xe0\xa0\x80\"]", "[\"\xed\xa0\x80\"]", "[\"\xed\x9f\xbf\"]",
        "[\"\xf0\x8f\xbf\xbf\"]", "[\"\xf4\x8f\xbf\xbf\"]", "[\"\xf4\x90\x80\x80\"]",
        "[\"\xf5\x80\x80\x80\"]", "[\"\x80\"]", "[\"\xc3\"]", "[\"\xe2\x82\"]", "[\"\xff\"]",
        "[\"unterminated", "\"",
        // The library's input ends at a NUL byte between tokens.
        std::string("{\"a\":1}\0x", 9), std::string("7 \0[", 5), std::string("[1,\0]", 5),
        std::string("\0{}", 3),
        // A byte-order mark before the value, and a broken one.
        "\xef\xbb\xbf{\"a\":1}", "\xef\xbb{\"a\":1}", "{\"a\":1}\xef\xbb\xbf",
    };
    for (const auto &text : texts)
        expectReadAsTheLibrary(text);
}

TEST(FrameReader, ReadsChangedFramesAsTheJsonLibrary) {
    // Frames with bytes changed, dropped and repeated at random (a fixed seed): any slip of the
    // reader's grammar shows as a text one side takes and the other refuses, or reads otherwise.
    const std::vector<std::string> seeds = {
        R"({"t":"call","id":"c1","tool":"type","args":{"text":"Grüße \u00e4\n","n":[1,-2,3.5e1]}})",
        R"({"t":"control","action":"end","run":"r1","x":[true,false,null,{},[]]})",
        "[\"\xf0\x9f\x98\x80\\ud83d\\ude00\",-0,18446744073709551616,1e-400]",
    };
    const std::string alphabet = "{}[],:\"\\ -+.0123456789eEtrufalsn\x7f\x80\xbf\xc3\xed\xf0\xf4u";
    std::mt19937 random(41);
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = alphabet[random() % alphabet.size()]; break;
            case 1: text.erase(at, 1); break;
            default: text.insert(at, 1, text[random() % text.size()]); break;
            }
        }
        expectReadAsTheLibrary(text);
    }
}

} // namespace frames_test
