/*
 * Checks how a halt reason survives a restart on disk and how it is shared between threads in
 * memory. HaltStore derives a file name from the set of connection files, writes the reason as
 * JSON and reads it back, treating damaged content as no halt in load() and as an error in read().
 * PauseLatch keeps the current reason in memory. The file tests work in a fresh temporary folder
 * each, while the key tests look at computed names alone.
 */
#include "core/HaltStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace tarn::core;
namespace fs = std::filesystem;

namespace halt_store_test {

class HaltStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "halt-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of a string,
        // and root may be taken from it afterwards.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed cleanup through ec instead of throwing out of
        // TearDown.
        fs::remove_all(root, ec);
    }
    void write(const std::string &path, const std::string &bytes) {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the bytes have
        // left its buffer before a test reads the path again. Opening also truncates, which lets
        // one path be reused for many contents.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;
};

std::string fileName(const std::optional<std::string> &tokenFiles) {
    return fs::path(HaltStore::standard(tokenFiles, "/x/Tarn Helper").url).filename().string();
}

// The expected values are those of 64-bit FNV-1a. Empty input mixes in no byte and so returns the
// offset basis cbf29ce484222325.
TEST(HaltStoreKey, Fnv) {
    EXPECT_EQ(HaltStore::fnv(""), "cbf29ce484222325");
    EXPECT_EQ(HaltStore::fnv("abc"), "e71fa2190541574b");
    EXPECT_EQ(HaltStore::fnv("a"), "af63dc4c8601ec8c");
    for (const char *t : {"", "a", "b.json", "halt", "ü", "x\ny"}) {
        std::string h = HaltStore::fnv(t);
        EXPECT_FALSE(h.empty());
        // The hash is printed without leading zeros, so it may be shorter than 16 digits. Padding
        // it would rename the file for some keys, and a halt stored under the old name would no
        // longer be found.
        EXPECT_NE(h.front(), '0') << t;
        EXPECT_LE(h.size(), 16u);
    }
}

TEST(HaltStoreKey, ChoosesFileBySetOfConnectionFiles) {
    EXPECT_EQ(fileName(std::nullopt), "halt-default.json");
    EXPECT_EQ(fileName(""), "halt-default.json");
    EXPECT_EQ(fileName(":::"), "halt-default.json");
    // The list is split at colons, empty pieces are dropped and the rest is sorted. Both spellings
    // end up as "a.json\nb.json", which is what gets hashed.
    EXPECT_EQ(fileName("b.json:a.json"), fileName("a.json::b.json:"));
    EXPECT_EQ(fileName("b.json:a.json"), "halt-" + HaltStore::fnv("a.json\nb.json") + ".json");
    // A space is part of a path and is not trimmed, so these are two different files.
    EXPECT_NE(fileName(" a.json"), fileName("a.json"));
    EXPECT_EQ(fileName("/t/helper.json"), "halt-" + HaltStore::fnv("/t/helper.json") + ".json");
    EXPECT_EQ(HaltStore::standard(std::nullopt, "/s/Tarn Helper").url,
              "/s/Tarn Helper/halt-default.json");
    EXPECT_EQ(HaltStore::standard(std::nullopt, "/s/Tarn Helper/").url,
              "/s/Tarn Helper/halt-default.json");
}

TEST_F(HaltStoreTest, SaveLoadClearAcrossStores) {
    const std::string folder = (root / "support" / "Tarn Helper").string();
    ManualClock clock(0, 1738314900.0); // 2025-01-31T09:15:00Z
    {
        // The inner scope ends this store, so the later ones can know of the halt through the file
        // alone.
        HaltStore store = HaltStore::standard("a.json:b.json", folder);
        EXPECT_EQ(store.load(), std::nullopt);
        store.save("Not-Aus", clock);
        EXPECT_TRUE(fs::exists(store.url));
        auto json = nlohmann::json::parse(read(store.url));
        EXPECT_EQ(json, (nlohmann::json{{"reason", "Not-Aus"}, {"at", "2025-01-31T09:15:00Z"}}));
        EXPECT_EQ(read(store.url).find(' '), std::string::npos); // no whitespace
    }
    // A restarted helper with the same connection files in another order finds the halt.
    HaltStore fresh = HaltStore::standard("b.json:a.json", folder);
    EXPECT_EQ(fresh.load(), "Not-Aus");
    // Another node instance does not share it.
    EXPECT_EQ(HaltStore::standard("c.json", folder).load(), std::nullopt);

    fresh.clear();
    EXPECT_FALSE(fs::exists(fresh.url));
    EXPECT_EQ(HaltStore::standard("a.json:b.json", folder).load(), std::nullopt);
    fresh.clear(); // missing file: nothing happens
    // No temporary files left behind.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(HaltStoreTest, LoadAnswersAbsentForDamagedFiles) {
    HaltStore store((root / "halt-default.json").string());
    struct Case {
        std::string bytes;
        std::optional<std::string> expected;
    };
    // Reasons are cut on loading: 200 letters in the file come back as 120.
    const std::string long200(200, 'x');
    const Case cases[] = {
        {R"({"reason":"Not-Aus","at":"2025-01-31T09:15:00Z"})", "Not-Aus"},
        {R"({"reason":"Not-Aus"})", "Not-Aus"},
        {R"({"reason":42})", std::nullopt},
        {R"(["Not-Aus"])", std::nullopt},
        {R"({"at":"2025"})", std::nullopt},
        {R"({"reason":"Not-)", std::nullopt}, // truncated
        {"", std::nullopt},
        {"\xff\xfe garbage", std::nullopt},
        {"{\"reason\":\"\xff\"}", std::nullopt}, // invalid UTF-8 inside the string
        {R"({"reason":")" + long200 + R"("})", std::string(120, 'x')},
        // 120 user-perceived characters, not bytes: each flag is one character of 8 bytes.
        {R"({"reason":")" +
             [] {
                 // 130 flags are 1040 bytes and must come back as 120 flags, or 960 bytes. A cut
                 // at 120 bytes would leave just 15 of them.
                 std::string s;
                 for (int i = 0; i < 130; ++i)
                     s += "🇩🇪";
                 return s;
             }() +
             R"("})",
         [] {
             std::string s;
             for (int i = 0; i < 120; ++i)
                 s += "🇩🇪";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        write(store.url, c.bytes);
        EXPECT_EQ(store.load(), c.expected) << c.bytes;
    }
}

TEST_F(HaltStoreTest, SaveCreatesFolderAndKeepsInvalidTextValid) {
    HaltStore store =
        HaltStore::standard(std::nullopt, (root / "a" / "b" / "Tarn Helper").string());
    // The byte 0xff cannot occur in UTF-8. It is replaced by U+FFFD, three bytes long, so that the
    // file stays valid JSON and the rest of the reason is kept.
    store.save("Not-\xff-Aus");
    // With exceptions turned off, a parse error yields a discarded value, which the next line
    // reports as a normal test failure.
    auto json = nlohmann::json::parse(read(store.url), nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(store.load(), "Not-\xEF\xBF\xBD-Aus");
}

TEST_F(HaltStoreTest, FailedSaveIsLoggedNotThrown) {
    write((root / "file").string(), "x");
    // The folder would have to be created below a plain file: impossible even for root.
    HaltStore store = HaltStore::standard(std::nullopt, (root / "file" / "Tarn Helper").string());
    ::testing::internal::CaptureStderr();
    // Failure shows in two ways, the false result and a line on stderr. The load and clear that
    // follow must cope with the same impossible path without throwing.
    EXPECT_FALSE(store.save("Not-Aus"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] not-aus: "), std::string::npos) << err;
    EXPECT_EQ(store.load(), std::nullopt);
    store.clear();
}

TEST_F(HaltStoreTest, ReadTellsAMissingFileFromOneThatIsNoHalt) {
    HaltStore store((root / "halt-default.json").string());
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // there is a halt. A failed read would surface as "?" here, so an absent value proves that a
    // missing file is no error.
    EXPECT_EQ(store.read().value_or(std::string("?")), std::nullopt);
    EXPECT_TRUE(store.save("Not-Aus"));
    EXPECT_EQ(store.read().value_or(std::nullopt), "Not-Aus");
    for (const char *bytes : {R"({"reason":"Not-)", "", R"([1])", R"({"at":"x"})"}) {
        write(store.url, bytes);
        // read() reports damaged content as an error, while load() on the same bytes flattens it
        // to absent.
        EXPECT_FALSE(store.read()) << bytes;
        EXPECT_EQ(store.load(), std::nullopt) << bytes;
    }
    // A place that is not a regular file is never opened for reading.
    fs::remove(store.url);
    // A plain open of a FIFO for reading blocks until a writer appears, so the file type has to be
    // checked before opening or this test would hang.
    ASSERT_EQ(::mkfifo(store.url.c_str(), 0600), 0);
    ASSERT_FALSE(store.read());
    EXPECT_EQ(store.read().error(), "keine gewöhnliche Datei");
}

TEST_F(HaltStoreTest, ConcurrentSavesNeverTear) {
    HaltStore store = HaltStore::standard(std::nullopt, (root / "Tarn Helper").string());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The two reasons differ in length and letters, so a mixture of them would match neither
        // string compared in the reading loop.
        for (int i = 0; i < 200; ++i)
            store.save(i % 2 ? "Not-Aus" : std::string(100, 'r'));
        done = true;
    });
    int reads = 0;
    while (!done) {
        auto r = store.load();
        if (r) {
            EXPECT_TRUE(*r == "Not-Aus" || *r == std::string(100, 'r'));
            ++reads;
        }
    }
    writer.join();
    EXPECT_TRUE(store.load().has_value());
}

TEST(PauseLatch, StopSetCurrent) {
    PauseLatch latch;
    EXPECT_EQ(latch.current(), std::nullopt);
    // stop() tells whether it changed anything: repeating the same reason gives false, a different
    // reason replaces the old one and gives true. set() with no value releases the latch.
    EXPECT_TRUE(latch.stop("Not-Aus"));
    EXPECT_FALSE(latch.stop("Not-Aus"));
    EXPECT_EQ(latch.current(), "Not-Aus");
    EXPECT_TRUE(latch.stop("Pause"));
    EXPECT_EQ(latch.current(), "Pause");
    latch.set(std::nullopt);
    EXPECT_EQ(latch.current(), std::nullopt);
    latch.set("Benutzer");
    EXPECT_EQ(latch.current(), "Benutzer");
}

TEST(PauseLatch, TwoThreadsNeverTear) {
    PauseLatch latch;
    // Long reasons live on the heap, so a torn copy would show as a mixed or broken string.
    const std::string a(300, 'a');
    const std::string b(500, 'b');
    std::atomic<bool> done{false};
    std::atomic<int> stopsWon{0};
    std::thread setter([&] {
        // The setter cycles through clear, a and b. With no other writer, each stop(b) finds the
        // reason a left by the step before and therefore counts as won.
        for (int i = 0; i < 20000; ++i) {
            if (i % 3 == 0)
                latch.set(std::nullopt);
            else if (i % 3 == 1)
                latch.set(a);
            else if (latch.stop(b))
                ++stopsWon;
        }
        done = true;
    });
    long seen = 0;
    while (!done.load()) {
        auto r = latch.current();
        if (r) {
            EXPECT_TRUE(*r == a || *r == b) << r->size();
        }
        ++seen;
    }
    // The thread uses the latch and the strings by reference, so it has to be joined before they
    // go out of scope.
    setter.join();
    EXPECT_GT(seen, 0);
    EXPECT_GT(stopsWon.load(), 0);
}

} // namespace halt_store_test
