#include "SpineFixture.h"

#include "helper/visible/InputPath.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn;
using core::InputPath;
using nlohmann::json;

namespace input_path_test {

// An ordinary editor, a terminal, the Finder and a terminal known only by its name.
constexpr const char *kScene = R"({
  "apps": [
    {"pid": 41, "name": "TextEdit", "bundleId": "com.apple.TextEdit", "active": true},
    {"pid": 42, "name": "Terminal", "bundleId": "com.apple.Terminal"},
    {"pid": 43, "name": "Finder", "bundleId": "com.apple.finder"},
    {"pid": 44, "name": "iTerm"}
  ]
})";

const char *name(InputPath p) {
    switch (p) {
    case InputPath::legacy:
        return "legacy";
    case InputPath::visible:
        return "visible";
    case InputPath::background:
        return "background";
    }
    return "?";
}

TEST(InputPath, ModeAppAndGrantDecideThePath) {
    test::Spine s{kScene};
    struct Case {
        std::int32_t pid;
        json mode; // null: no "_mode"
        bool granted;
        InputPath expected;
    };
    const json bg = "background";
    const Case cases[] = {
        // Not a background call, whatever the app or the grant.
        {41, nullptr, false, InputPath::legacy},
        {42, nullptr, true, InputPath::legacy},
        {41, 1, false, InputPath::legacy},
        {42, true, true, InputPath::legacy},
        {41, "Background", false, InputPath::legacy},
        {42, "background ", true, InputPath::legacy},
        {41, "foreground", false, InputPath::legacy},
        // Background calls.
        {41, bg, false, InputPath::background},
        {42, bg, false, InputPath::visible},
        // The Finder is explicit-only too but keeps the background route.
        {43, bg, false, InputPath::background},
        {44, bg, false, InputPath::visible},
        // A visible grant makes every background call visible.
        {41, bg, true, InputPath::visible},
        {43, bg, true, InputPath::visible},
    };
    auto *ws = s.tools->context().desktop().workspace;
    for (const auto &c : cases) {
        auto app = ws->application(c.pid);
        ASSERT_TRUE(app) << c.pid;
        json args = {{"app", app->localizedName.value_or("")}};
        if (!c.mode.is_null()) args["_mode"] = c.mode;
        EXPECT_STREQ(name(helper::inputPath(s.ctx(), *app, helper::CallArgs::of(args), c.granted)),
                     name(c.expected))
            << app->localizedName.value_or("") << " mode " << c.mode.dump() << " granted "
            << c.granted;
    }
}

} // namespace input_path_test
