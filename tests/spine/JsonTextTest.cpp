// Strings written straight as JSON text read exactly as the JSON library writes them, and text
// that is no UTF-8 is refused the same way.

#include "helper/spine/JsonText.h"

#include <gtest/gtest.h>

namespace tarn::test::json_text_test {
using namespace tarn::helper;

TEST(JsonText, StringsWrittenStraightMatchTheLibrary) {
    const std::string cases[] = {
        "",
        "Mail",
        "Zitat \"so\" und \\ Pfad",
        std::string("Steuer\b\f\n\r\t\x01\x1f\x7f Ende"),
        std::string(1, '\0') + "x",
        "Grüße „ok“ — 日本 🦊",
        "\xff",             // no UTF-8 lead byte
        "a\xc3",            // cut short
        "\xc0\x80",         // overlong
        "\xed\xa0\x80",     // a surrogate
        "\xf4\x90\x80\x80", // past U+10FFFF
        // Long texts (a picture's Base64) take another way.
        std::string(20000, 'A'),
        std::string(20000, 'a') + "\"\\ \x01 Grüße",
        std::string(20000, 'b') + "\xff",
    };
    for (const auto &text : cases) {
        std::string out = "[";
        const bool ok = appendJsonString(out, text);
        const std::string library = jsonText(nlohmann::json::array({text}));
        if (library == "{}") {
            EXPECT_FALSE(ok) << text.substr(0, 40);
            EXPECT_EQ(out, "[") << "nothing appended";
        } else {
            ASSERT_TRUE(ok) << text.substr(0, 40);
            EXPECT_EQ(out + "]", library);
        }
    }
}

// The writer looks at eight bytes at once: a byte that needs a look is found at every place of
// a word and across the end of one, and the room it is given is all it touches (the buffer is
// exactly that big, so the address checker sees a step past it).
TEST(JsonText, EveryPlaceInAWordAndTheFullestRoom) {
    const std::string specials[] = {"\"", "\\", "\x01", "\n", "\x1f", "\x7f", "ü", "🦊", "„",
                                    "\xff", "\xc3", "\xe2\x80"};
    for (const auto &special : specials)
        for (std::size_t before = 0; before <= 17; ++before)
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text =
                    std::string(before, 'a') + special + std::string(after, 'b') + special;
                std::vector<char> room(jsonStringRoom(text.size()));
                char *end = detail::writeJsonString(room.data(), text);
                const std::string library = jsonText(nlohmann::json(text));
                if (library == "{}") {
                    EXPECT_EQ(end, nullptr) << before << " " << after;
                    continue;
                }
                ASSERT_NE(end, nullptr) << before << " " << after;
                EXPECT_EQ(std::string(room.data(), end), library) << before << " " << after;
            }
    // Every byte an escape of six: the room is full to its last byte, in one pass and in two.
    for (std::size_t n : {std::size_t{9}, jsonShortText, jsonShortText + 1}) {
        const std::string text(n, '\x02');
        std::vector<char> room(jsonStringRoom(n));
        char *end = detail::writeJsonString(room.data(), text);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end, room.data() + room.size());
        std::string appended;
        ASSERT_TRUE(appendJsonString(appended, text));
        EXPECT_EQ(appended, jsonText(nlohmann::json(text)));
        EXPECT_EQ(appended, std::string(room.data(), end));
    }
}

} // namespace tarn::test::json_text_test
