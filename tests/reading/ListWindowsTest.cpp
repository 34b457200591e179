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
