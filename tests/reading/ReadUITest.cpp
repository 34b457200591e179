// read_ui against small simulated desktops, in virtual time.

#include "SpineFixture.h"

#include "helper/reading/OffSpace.h"
#include "helper/reading/ReadUI.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace tarn::test {
namespace read_ui_test {

using helper::Args;
using nlohmann::json;

// Reads a scene from the fixture folder. A file that cannot be opened leaves the text empty, and
// parsing that throws, so the test ends here and not later with odd results.
json fixture(const std::string &name) {
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/tests/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Both are a little over the length at which read_ui cuts: 120 characters for an ordinary value
// and 2000 for a text area, each counted with the ellipsis.
const std::string kLong(130, 'l');
const std::string kArea(2100, 'a');

// The fixture tree, with its two long values filled in.
std::string treeScene() {
    json scene = fixture("read_ui-tree.json");
    // Reached by position: the eleventh child of the window is the group, and its first two
    // children take the long values. Whoever reorders the fixture has to adjust these indexes.
    auto &group = scene["apps"][0]["windows"][0]["ax"]["children"][10]["children"];
    group[0]["value"] = kLong;
    group[1]["value"] = kArea;
    return scene.dump();
}

// A window with the given number of buttons, titled K0, K1 and so on. With the application and the
// window this makes buttons + 2 elements, which allows hitting a budget exactly.
std::string buttonsScene(int buttons) {
    json kids = json::array();
    for (int i = 0; i < buttons; ++i)
        kids.push_back({{"role", "AXButton"}, {"title", "K" + std::to_string(i)}});
    json window = {{"role", "AXWindow"}, {"title", "W"}, {"children", kids}};
    json app = {{"pid", 201}, {"name", "Schreiber"}};
    // json::array keeps the single window inside a list; pairs in plain braces would become an
    // object.
    app["windows"] = json::array({json{{"frame", {0, 40, 400, 300}}, {"ax", window}}});
    return json{{"apps", json::array({app})}}.dump();
}

struct ReadSpine : Spine {
    explicit ReadSpine(const std::string &scene) : Spine(scene) {}
    // Calls read_ui, expects success and returns the answer split into lines.
    std::vector<std::string> lines(Args args) {
        auto r = call("read_ui", std::move(args));
        EXPECT_FALSE(r.isError) << r.firstText();
        std::vector<std::string> out;
        std::stringstream text(r.firstText());
        for (std::string line; std::getline(text, line);)
            out.push_back(line);
        // Checked on the whole text, because getline swallows a final line break and the lines
        // would not show it.
        EXPECT_NE(r.firstText().back(), '\n');
        return out;
    }
};

TEST(ReadUI, ListsTheTreeLineByLine) {
    ReadSpine s(treeScene());
    // Besides the nesting this fixes the details of a line: a position only where there is a
    // frame, "(inaktiv)" for disabled elements, dots in place of a protected value, and "?" for an
    // element without a usable role. The long values keep 119 and 1999 characters before the
    // ellipsis.
    const std::vector<std::string> expected{
        "Application \"Schreiber\"",
        "  Window \"Bericht\" @100,100 800x600",
        "    Button \"Sichern\" @120,120 80x24",
        "    Button \"Löschen\" @210,120 80x24 (inaktiv)",
        "    StaticText value=\"Zeile eins Zeile zwei\"",
        "    TextField value=\"Anna\" @120,160 200x24",
        "    TextField \"Ort Stadt\"",
        "    TextField value=•••",
        "    SecureTextField value=•••",
        "    CheckBox \"Merken\" value=\"1\"",
        "    Slider value=\"0.5\"",
        "    ? \"Logo\"",
        "    Group",
        "      StaticText value=\"" + kLong.substr(0, 119) + "…\"",
        "      TextArea value=\"" + kArea.substr(0, 1999) + "…\"",
        "  MenuBar",
        "    MenuBarItem \"Apfel\"",
        "    MenuBarItem \"Ablage\"",
        "      Menu",
        "        MenuItem \"Sichern\" (inaktiv)",
    };
    // The app is named in lower case and still found.
    EXPECT_EQ(s.lines({{"app", "schreiber"}}), expected);

    // Only the roots at depth 1; windows on another Space only when the app is allowed there.
    EXPECT_EQ(s.lines({{"app", "Schreiber"}, {"max_depth", 0}}),
              (std::vector<std::string>{"Application \"Schreiber\"",
                                        "  Window \"Bericht\" @100,100 800x600", "  MenuBar"}));
    // Naming the app in _allowedApps adds the window "Anderswo"; without it the call above leaves
    // that window out silently.
    EXPECT_EQ(s.lines({{"app", "Schreiber"}, {"max_depth", 1}, {"_allowedApps", {"Schreiber"}}}),
              (std::vector<std::string>{"Application \"Schreiber\"",
                                        "  Window \"Bericht\" @100,100 800x600",
                                        "  Window \"Anderswo\" @100,100 400x300", "  MenuBar"}));
}

TEST(ReadUI, TheBudgetCutsAndSaysSoOnlyWhenElementsWereLeftOut) {
    ReadSpine s(treeScene());
    // The 3 is raised to the lower limit of 10. The application line counts as an element, so ten
    // lines up to the check box are followed by the notice as the eleventh.
    auto cut = s.lines({{"app", "Schreiber"}, {"max_nodes", 3}});
    ASSERT_EQ(cut.size(), 11u);
    EXPECT_EQ(cut[9], "    CheckBox \"Merken\" value=\"1\"");
    EXPECT_EQ(cut[10], "… (gekürzt nach 10 Elementen)");

    // Window and 8 buttons fill a budget of 10 exactly: nothing was left out.
    ReadSpine exact(buttonsScene(8));
    auto full = exact.lines({{"app", "Schreiber"}, {"max_nodes", 10}});
    EXPECT_EQ(full.size(), 10u);
    EXPECT_EQ(full.back(), "    Button \"K7\"");

    // One button more than fits: K8 is left out, and now the notice appears.
    ReadSpine over(buttonsScene(9));
    auto more = over.lines({{"app", "Schreiber"}, {"max_nodes", 10}});
    ASSERT_EQ(more.size(), 11u);
    EXPECT_EQ(more[9], "    Button \"K7\"");
    EXPECT_EQ(more[10], "… (gekürzt nach 10 Elementen)");
}

TEST(ReadUI, ClampsItsLimits) {
    struct Case {
        Args args;
        int depth;
        int nodes;
    };
    // Depth is held within 1 to 30 and nodes within 10 to 2000; without a usable number they are
    // 12 and 400. A string, null, a boolean and the fraction 2.5 count as no number. Values far
    // beyond any int, such as 1e300, end at the upper limit instead of overflowing.
    const std::vector<Case> cases{
        {Args::object(), 12, 400},
        {{{"max_depth", 0}, {"max_nodes", 3}}, 1, 10},
        {{{"max_depth", -4}, {"max_nodes", -1}}, 1, 10},
        {{{"max_depth", 50}, {"max_nodes", 5000}}, 30, 2000},
        {{{"max_depth", 7}, {"max_nodes", 25}}, 7, 25},
        {{{"max_depth", 2.5}, {"max_nodes", "50"}}, 12, 400},
        {{{"max_depth", nullptr}, {"max_nodes", true}}, 12, 400},
        {{{"max_depth", 1e300}, {"max_nodes", 18446744073709551615u}}, 30, 2000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto limits = helper::ReadUILimits::from(c.args);
        EXPECT_EQ(limits.maxDepth, c.depth);
        EXPECT_EQ(limits.maxNodes, c.nodes);
    }
}

TEST(ReadUI, RefusesAndStopsForAPause) {
    ReadSpine s(treeScene());
    struct Case {
        Args args;
        std::string error;
    };
    // A call without an app is treated as one with an empty name, and the number 12 is turned into
    // text. The blocked app is recognised in lower case and named in the answer with its proper
    // spelling.
    const std::vector<Case> cases{
        {Args::object(), "App „“ läuft nicht."},
        {{{"app", "Rechner"}}, "App „Rechner“ läuft nicht."},
        {{{"app", 12}}, "App „12“ läuft nicht."},
        {{{"app", "schlüsselbundverwaltung"}}, "Schlüsselbundverwaltung ist für Agenten gesperrt."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = s.call("read_ui", c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.error);
    }

    // Comes last, since nothing here lifts the pause again and it would replace the refusals
    // above.
    s.ctx().control().control("pause", std::nullopt);
    auto paused = s.call("read_ui", {{"app", "Schreiber"}});
    EXPECT_TRUE(paused.isError);
    EXPECT_EQ(paused.firstText(), "Abgebrochen — pausiert (in Tarnd angehalten).");
}

} // namespace read_ui_test
} // namespace tarn::test
