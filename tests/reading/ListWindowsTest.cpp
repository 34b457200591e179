// list_windows and installed_apps on small desktops: exact texts, order, blocked apps, the
// duplicate rules, icons and the 300 s reuse.

#include "FixtureFile.h"
#include "SpineFixture.h"

#include "helper/reading/ListWindows.h"
#include "helper/reading/Screenshot.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace tarn::test {
namespace list_windows_test {

TEST(ListWindows, FixtureDesktopByteForByte) {
    Spine s(fixtureText("shot-desktop.json"));
    auto r = s.call("list_windows");
    EXPECT_FALSE(r.isError);
    // Front app first, then by name (code point order: upper case before lower case before
    // umlauts); windows only on screen, on layer 0; no title key for an empty title; numbers
    // truncated; the blocked app without windows; the accessory app not at all.
    EXPECT_EQ(
        r.firstText(),
        R"({"apps":[)"
        R"({"app":"Zettel","frontmost":true,"hidden":false,"windows":[{"height":600,"title":"Notiz.txt","width":800,"x":100,"y":80},{"height":200,"width":300,"x":50,"y":60}]},)"
        R"({"app":"Bank","frontmost":false,"hidden":false,"windows":[]},)"
        R"({"app":"Passwörter","blocked":true,"frontmost":false,"hidden":false,"windows":[]},)"
        R"({"app":"adler","frontmost":false,"hidden":false,"windows":[{"height":41,"title":"Klein","width":41,"x":1200,"y":700}]},)"
        R"({"app":"Ärzteportal","frontmost":false,"hidden":true,"windows":[]}]})");
}

TEST(ListWindows, WithoutFrontAppOrderIsByNameAlone) {
    Spine s(R"({"apps": [
        {"pid": 11, "name": "Zebra", "path": "/Applications/Zebra.app"},
        {"pid": 12, "name": "Affe", "path": "/Applications/Affe.app"},
        {"pid": 13, "path": "/Applications/Namenlos.app"},
        {"pid": 14, "name": "Affe", "bundleId": "com.example.affe2"}]})");
    auto text = s.call("list_windows").firstText();
    auto j = nlohmann::json::parse(text);
    std::vector<std::string> names;
    for (auto &a : j["apps"]) {
        names.push_back(a["app"]);
        EXPECT_EQ(a["frontmost"], false);
    }
    // The nameless app sorts as the empty name and reads "?"; equal names keep their order.
    EXPECT_EQ(names, (std::vector<std::string>{"?", "Affe", "Affe", "Zebra"}));
}

// Names written decomposed sort as their composed form, in every listing, while the answer
// keeps each name as the app gives it.
TEST(ListWindows, DecomposedNamesSortAsComposedInEveryListing) {
    Spine s(R"({"apps": [
        {"pid": 21, "name": "A\u0308rzte"},
        {"pid": 22, "name": "Zebra"},
        {"pid": 23, "name": "O\u0308lhafen"},
        {"pid": 24, "name": "adler"}]})");
    auto names = [&s] {
        std::vector<std::string> out;
        const auto answer = nlohmann::json::parse(s.call("list_windows").firstText());
        for (const auto &a : answer["apps"])
            out.push_back(a["app"]);
        return out;
    };
    const std::string arzte = "A\xcc\x88rzte", olhafen = "O\xcc\x88lhafen";
    EXPECT_EQ(names(), (std::vector<std::string>{"Zebra", "adler", arzte, olhafen}));
    // Every app after the first moves up a place.
    ASSERT_TRUE(s.sim->workspace().terminate(21));
    s.sched.runUntilIdle();
    EXPECT_EQ(names(), (std::vector<std::string>{"Zebra", "adler", olhafen}));
}

// The listing keeps its lists between calls: a second call must show every change since the
// first (titles longer, shorter and gone, an app that quit, a blocked app that came), and
// titles with quotes, control characters and non-ASCII text read as the JSON library writes
// them.
TEST(ListWindows, ASecondListingShowsEveryChangeExactly) {
    using nlohmann::json;
    Spine s(R"({"helper": {"pid": 900, "parentPid": 899, "screenRecording": true},
      "apps": [
        {"pid": 201, "name": "Notizen", "bundleId": "com.example.notizen", "active": true,
         "windows": [
           {"id": 4001, "frame": [10, 20, 300, 200], "title": "Ein langer Titel mit „Zitat“ und \"Quotes\"\tund Tab"},
           {"id": 4002, "frame": [30, 40, 300, 200], "title": "kurz"}]},
        {"pid": 202, "name": "Mail", "bundleId": "com.example.mail",
         "windows": [{"id": 4010, "frame": [50, 60, 500, 400], "title": "Posteingang — 3 ungelesene Nachrichten"}]},
        {"pid": 203, "name": "Vorschau", "bundleId": "com.example.vorschau"}]})");
    const auto window = [](int x, int y, int w, int h, const char *title) {
        json o = {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
        if (title) o["title"] = title;
        return o;
    };
    const auto app = [](const char *name, bool front, json windows) {
        return json{{"app", name}, {"frontmost", front}, {"hidden", false}, {"windows", windows}};
    };
    json first = {{"apps",
                   {app("Notizen", true,
                        json::array({window(10, 20, 300, 200,
                                            "Ein langer Titel mit „Zitat“ und \"Quotes\"\tund Tab"),
                                     window(30, 40, 300, 200, "kurz")})),
                    app("Mail", false,
                        json::array({window(50, 60, 500, 400,
                                            "Posteingang — 3 ungelesene Nachrichten")})),
                    app("Vorschau", false, json::array())}}};
    const auto r = s.call("list_windows");
    EXPECT_EQ(r.firstText(), first.dump());
    // The answer inside a JSON string, as the frame carries it, written beside it.
    ASSERT_TRUE(r.firstTextJson);
    EXPECT_EQ(*r.firstTextJson, json(first.dump()).dump());

    s.sim->apply(json::parse(R"({"apps": [
        {"pid": 201, "windows": [
           {"id": 4001, "title": ""},
           {"id": 4002, "title": "jetzt viel länger als vorher, mit \u0001 und \\ darin"},
           {"id": 4003, "frame": [1, 2, 3, 4], "title": "neu"}]},
        {"pid": 202, "terminated": true},
        {"pid": 204, "name": "Tresor", "bundleId": "com.example.tresor", "path": "/Applications/Bitwarden.app",
         "windows": [{"id": 4020, "frame": [70, 80, 400, 300], "title": "Alle Einträge"}]}]})"));
    json second = {
        {"apps",
         {app("Notizen", true,
              json::array({window(10, 20, 300, 200, nullptr),
                           window(30, 40, 300, 200,
                                  "jetzt viel länger als vorher, mit \x01 und \\ darin"),
                           window(1, 2, 3, 4, "neu")})),
          app("Tresor", false, json::array()), app("Vorschau", false, json::array())}}};
    second["apps"][1]["blocked"] = true;
    const auto again = s.call("list_windows");
    EXPECT_EQ(again.firstText(), second.dump());
    ASSERT_TRUE(again.firstTextJson);
    EXPECT_EQ(*again.firstTextJson, json(second.dump()).dump());

    // Only an app's bundle moves, to a blocked one's name and back: each listing says so.
    for (const bool blocked : {true, false}) {
        s.sim->apply({{"apps",
                       {{{"pid", 203},
                         {"path", blocked ? "/Applications/KeePassXC.app"
                                          : "/Applications/Vorschau.app"}}}}});
        second["apps"][2]["windows"] = json::array();
        if (blocked)
            second["apps"][2]["blocked"] = true;
        else
            second["apps"][2].erase("blocked");
        EXPECT_EQ(s.call("list_windows").firstText(), second.dump()) << blocked;
    }
}

// The room kept for the answer shrinks back after a listing far larger than the next: the next
// answers are still whole.
TEST(ListWindows, AfterAHugeListingASmallOneIsWhole) {
    using nlohmann::json;
    json many = json::array();
    for (int k = 0; k < 1000; ++k)
        many.push_back({{"id", 5000 + k},
                        {"frame", {k % 700, k % 500, 300, 200}},
                        {"title", "Fenster mit einem recht langen Titel " + std::to_string(k)}});
    json scene = {
        {"apps",
         {{{"pid", 201},
           {"name", "Notizen"},
           {"active", true},
           {"windows", {{{"id", 4001}, {"frame", {10, 20, 300, 200}}, {"title", "kurz"}}}}},
          {{"pid", 202}, {"name", "Viele"}, {"windows", many}}}}};
    Spine s(scene.dump());
    const auto huge = s.call("list_windows");
    ASSERT_EQ(json::parse(huge.firstText())["apps"][1]["windows"].size(), 1000u);

    s.sim->apply({{"apps", {{{"pid", 202}, {"terminated", true}}}}});
    const json small = {
        {"apps",
         {{{"app", "Notizen"},
           {"frontmost", true},
           {"hidden", false},
           {"windows",
            {{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}, {"title", "kurz"}}}}}}}};
    for (int i = 0; i < 2; ++i) {
        const auto r = s.call("list_windows");
        EXPECT_EQ(r.firstText(), small.dump());
        ASSERT_TRUE(r.firstTextJson);
        EXPECT_EQ(*r.firstTextJson, json(small.dump()).dump());
    }
}

std::optional<std::pair<int, int>> pngSize(const std::string &dataUrl) {
    const std::string prefix = "data:image/png;base64,";
    if (dataUrl.rfind(prefix, 0) != 0) return std::nullopt;
    std::string b64 = dataUrl.substr(prefix.size());
    std::string bytes;
    int bits = 0, acc = 0;
    for (char c : b64) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) break;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) bits -= 8, bytes.push_back(char((acc >> bits) & 0xFF));
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
    if (!ok) return std::nullopt;
    return std::make_pair(int(img.width), int(img.height));
}

TEST(InstalledApps, FoldersDuplicatesIconsBlockedAndReuse) {
    Spine s(R"({
      "installed": [
        {"path": "/Applications/Rechner.app", "bundleId": "com.example.rechner", "name": "Rechner"},
        {"path": "/Applications/Alt.app", "name": "Alt"},
        {"path": "/Applications/Utilities/Alt.app", "name": "Alt"},
        {"path": "/Applications/Keychain Access.app", "name": "Schlüsselbund"},
        {"path": "/Applications/README.txt", "name": "README"},
        {"path": "/System/Applications/Utilities/Tresor.app", "bundleId": "com.apple.keychainaccess", "name": "Tresor"}],
      "apps": [{"pid": 21, "name": "Eigen Dienst", "bundleId": "com.example.eigen", "policy": "accessory"}]})");
    // The user's own folder lies in the spine's temporary folder.
    const std::string home = s.files.home() + "/Applications";
    s.sim->apply({{"installed",
                   {{{"path", home + "/Rechner.app"},
                     {"bundleId", "com.example.rechner"},
                     {"name", "Rechner Kopie"}},
                    {{"path", home + "/Eigen.app"},
                     {"bundleId", "com.example.eigen"},
                     {"name", "Eigen"}}}}});

    auto first = s.call("installed_apps");
    EXPECT_FALSE(first.isError);
    auto list = nlohmann::json::parse(first.firstText());
    std::map<std::string, nlohmann::json> byName;
    std::vector<std::string> names;
    for (auto &a : list) {
        names.push_back(a["name"]);
        byName[a["name"]] = a;
    }
    std::sort(names.begin(), names.end());
    // The home folder's copy of Rechner and the second "Alt" are skipped; README is no app.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Alt", "Eigen", "Rechner", "Schlüsselbund", "Tresor"}));
    EXPECT_EQ(byName["Rechner"]["bundleId"], "com.example.rechner");
    EXPECT_FALSE(byName["Alt"].contains("bundleId"));
    EXPECT_EQ(byName["Eigen"]["running"], true); // an accessory process counts
    EXPECT_EQ(byName["Rechner"]["running"], false);
    EXPECT_EQ(byName["Tresor"]["blocked"], true);        // by bundle identifier
    EXPECT_EQ(byName["Schlüsselbund"]["blocked"], true); // by the entry name
    EXPECT_FALSE(byName["Rechner"].contains("blocked"));
    auto size = pngSize(byName["Rechner"]["icon"]);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::make_pair(32, 32));

    // Within 300 s the same text, even though Rechner runs now.
    s.sim->apply(
        {{"apps", {{{"pid", 22}, {"name", "Rechner"}, {"bundleId", "com.example.rechner"}}}}});
    s.sched.runFor(299);
    EXPECT_EQ(s.call("installed_apps").firstText(), first.firstText());
    s.sched.runFor(2);
    auto fresh = nlohmann::json::parse(s.call("installed_apps").firstText());
    for (auto &a : fresh)
        if (a["name"] == "Rechner") {
            EXPECT_EQ(a["running"], true);
        }
}

} // namespace list_windows_test
} // namespace tarn::test
