// Strings written straight as JSON text read exactly as the JSON library writes them, and text
// that is no UTF-8 is refused the same way.

#include "helper/spine/JsonText.h"

#include <gtest/gtest.h>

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
