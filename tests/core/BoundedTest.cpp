/*
 * Pins the limits of two helpers. jsonDepth must measure the nesting of a parsed value yet give up
 * one level past its bound, and readRegularFile must return bytes only for a regular file within
 * its limit and otherwise report which kind of failure it met. The file test builds its own
 * temporary folder of awkward entries and removes it at the end.
 */
#include "core/Bounded.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarn::core;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(JsonDepth, CountsLevelsAndStopsPastTheBound) {
    struct Case {
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {"[]", 1},
        {"{}", 1},
        {R"({"a":[1,{"b":[]}],"c":{}})", 4},
        {R"([[],[[[]]],[]])", 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsonDepth(json::parse(c.text), 100), c.depth) << c.text;

    // Far deeper than any recursive walk survives; the answer stops one past the bound.
    json v = json::array();
    for (int i = 0; i < 200000; ++i) {
        json o = json::array();
        o.push_back(std::move(v));
        // Moving in both directions keeps each round cheap; copying would duplicate the whole nest
        // every time.
        v = std::move(o);
    }
    EXPECT_EQ(jsonDepth(v, 63), 64u);
}

TEST(ReadRegularFile, ReadsOnlyBoundedRegularFilesWithoutBlocking) {
    char tmpl[] = "/tmp/bounded-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    std::ofstream(dir / "klein") << "inhalt";
    std::ofstream(dir / "gross") << std::string(2000, 'x');
    fs::create_directory(dir / "ordner");
    // Opening a fifo without a writer normally blocks, so a plain open would hang the test here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The read has to stop at the kind of the link's target, since /dev/zero never reaches an end.
    fs::create_symlink("/dev/zero", dir / "null");
    fs::create_symlink(dir / "klein", dir / "verweis");

    using Kind = FileReadError::Kind;
    struct Case {
        std::string name;
        std::optional<std::string> text;
        // Compared only when text is empty; rows that expect text carry unreadable as a filler.
        Kind kind;
    } cases[] = {
        {"klein", "inhalt", Kind::unreadable},    {"verweis", "inhalt", Kind::unreadable},
        {"fehlt", std::nullopt, Kind::missing},   {"klein/darunter", std::nullopt, Kind::missing},
        {"gross", std::nullopt, Kind::tooLarge},  {"ordner", std::nullopt, Kind::notRegular},
        {"fifo", std::nullopt, Kind::notRegular}, {"null", std::nullopt, Kind::notRegular},
    };
    for (const auto &c : cases) {
        auto r = readRegularFile((dir / c.name).string(), 1000);
        if (c.text) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().text();
            EXPECT_EQ(*r, *c.text);
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, c.kind) << c.name;
        }
    }
    fs::remove_all(dir);
}
