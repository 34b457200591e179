/*
 * Covers the rules that keep key presses, typing and clicks away from developer tools. The engine
 * found for an application selects the rule set, with wider rules for Gecko; key combinations,
 * menu titles, window titles and web area addresses are then judged by it. On top of these sit two
 * walks over a tree of elements: one goes up from an element to see which page holds it, the other
 * goes down through a window within a node budget. targetsConsole combines titles and both walks,
 * and where a walk cannot finish its search the tests expect the cautious answer.
 */
#include "core/DevTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace tarn::core;
using KR = DevTools::KeyRule;
using Chain = DevTools::Chain;

namespace dev_tools_test {

// A small accessibility tree for the walks: nodes own their children, handles point at them.
struct TreeNode {
    std::string role;
    std::optional<std::string> url;
    // Points back without owning. It stays valid because each node is allocated separately, so
    // growth of the parent's kids vector moves the pointers but not the nodes.
    TreeNode *parent = nullptr;
    std::vector<std::unique_ptr<TreeNode>> kids;

    // Returns the new child, so calls can be chained downwards:
    // web->add("AXGroup")->add("AXButton") yields the button. The pointer is good for as long as
    // the tree lives.
    TreeNode *add(std::string r, std::optional<std::string> u = std::nullopt) {
        kids.push_back(std::make_unique<TreeNode>());
        TreeNode *k = kids.back().get();
        k->role = std::move(r);
        k->url = std::move(u);
        k->parent = this;
        return k;
    }
};

// A cheap handle that gives the walks the four calls they need. It owns nothing, so the tree must
// outlive each Ref and each copy of it.
struct Ref {
    const TreeNode *n;
    std::string role() const { return n->role; }
    std::optional<std::string> url() const { return n->url; }
    // The root answers std::nullopt, which is how an upward walk learns that it has reached the
    // top.
    std::optional<Ref> parent() const {
        if (!n->parent) return std::nullopt;
        return Ref{n->parent};
    }
    std::vector<Ref> children() const {
        std::vector<Ref> out;
        for (const auto &k : n->kids)
            out.push_back(Ref{k.get()});
        return out;
    }
};
// Reports a handle that no longer fits the concept here, not deep inside the template walks.
static_assert(DevToolsNode<Ref>);

struct Tree {
    // Held by pointer so that the root, like the other nodes, keeps its address and can be handed
    // out as a Ref.
    std::unique_ptr<TreeNode> root = std::make_unique<TreeNode>();
    explicit Tree(std::string role) { root->role = std::move(role); }
};

TEST(DevTools, EngineAndFlags) {
    using E = DevTools::Engine;
    StringSet none;
    EXPECT_EQ(DevTools::engine({}, none, {"XUL"}), E::gecko);
    EXPECT_EQ(DevTools::engine({"XUL.framework"}, none, {}), E::gecko);
    // The name is compared with its case: "XUL" marks Gecko, "xul" does not.
    EXPECT_EQ(DevTools::engine({}, none, {"xul"}), E::native);
    EXPECT_EQ(DevTools::engine({"Electron Framework.framework"}, none, {"App"}), E::chromium);
    EXPECT_EQ(DevTools::engine({"Sparkle.framework"}, none, {"App"}), E::native);
    EXPECT_FALSE(DevTools::applies({"Sparkle.framework"}, none, {"App"}));
    EXPECT_TRUE(DevTools::applies({}, none, {"XUL"}));

    struct Flags {
        E e;
        // An unknown engine gets the strictest treatment: the rules apply, and with the Gecko
        // additions. Only native is left out entirely.
        bool applies, gecko;
    } flags[] = {{E::native, false, false},
                 {E::chromium, true, false},
                 {E::gecko, true, true},
                 {E::unknown, true, true}};
    for (auto f : flags) {
        EXPECT_EQ(DevTools::applies(f.e), f.applies);
        EXPECT_EQ(DevTools::geckoRules(f.e), f.gecko);
    }
}

TEST(DevTools, KeyRules) {
    struct Case {
        const char *name;
        int code;
        bool cmd, shift, opt, ctrl;
        // Apart from code 111, which needs neither modifier nor character, the character decides
        // and its case does not matter. Without one the combination is let through, even with the
        // right modifiers held.
        std::optional<std::string> ch;
        // The same keys are judged under both rule sets; in this table only command, option and k
        // differ, being refused just for Gecko. Shift and i with command or control is the
        // uncertain group, since an application may use it for something harmless such as italics;
        // adding option to command makes it certain. Option with control and shift but no command
        // matches nothing.
        KR chromium, gecko;
    } cases[] = {
        {"F12 bare", 111, false, false, false, false, std::nullopt, KR::always, KR::always},
        {"cmd opt I", 34, true, false, true, false, "I", KR::always, KR::always},
        {"cmd opt k", 40, true, false, true, false, "k", KR::none, KR::always},
        {"cmd opt x", 7, true, false, true, false, "x", KR::none, KR::none},
        {"cmd shift c", 8, true, true, false, false, "c", KR::always, KR::always},
        {"cmd shift J", 38, true, true, false, false, "J", KR::always, KR::always},
        {"cmd shift i", 34, true, true, false, false, "i", KR::unlessHarmlessMenu,
         KR::unlessHarmlessMenu},
        {"ctrl shift j", 38, false, true, false, true, "j", KR::always, KR::always},
        {"cmd opt shift i", 34, true, true, true, false, "i", KR::always, KR::always},
        {"shift c alone", 8, false, true, false, false, "c", KR::none, KR::none},
        {"cmd shift, no character", 8, true, true, false, false, std::nullopt, KR::none, KR::none},
        {"cmd opt shift x", 7, true, true, true, false, "x", KR::none, KR::none},
        {"cmd ctrl shift c", 8, true, true, false, true, "c", KR::always, KR::always},
        {"ctrl shift i", 34, false, true, false, true, "i", KR::unlessHarmlessMenu,
         KR::unlessHarmlessMenu},
        {"cmd c", 8, true, false, false, false, "c", KR::none, KR::none},
        {"ctrl opt shift j", 38, false, true, true, true, "j", KR::none, KR::none},
    };
    // The last argument switches the Gecko rules on; everything else stays the same between the
    // two calls.
    for (const auto &c : cases) {
        EXPECT_EQ(DevTools::keyRule(c.code, c.cmd, c.shift, c.opt, c.ctrl, c.ch, false), c.chromium)
            << c.name;
        EXPECT_EQ(DevTools::keyRule(c.code, c.cmd, c.shift, c.opt, c.ctrl, c.ch, true), c.gecko)
            << c.name << " (gecko)";
    }
    EXPECT_TRUE(DevTools::isShortcut(111, false, false, std::nullopt));
    EXPECT_TRUE(DevTools::isShortcut(34, true, true, "I"));
    // The short form needs both flags and a character unless the code is 111; one flag alone is
    // not a shortcut.
    EXPECT_FALSE(DevTools::isShortcut(34, true, false, "i"));
    EXPECT_FALSE(DevTools::isShortcut(34, true, true, std::nullopt));
}

TEST(DevTools, RefusesKey) {
    struct Case {
        // Only unlessHarmlessMenu looks at the menu title. none lets the key through even if the
        // menu says "Untersuchen", and always refuses it even if the menu says "Kursiv".
        KR rule;
        // The title of the menu item behind the key, if one is known. It can clear the key only by
        // naming something else: a missing title, or one without letters such as "⌘ — …", says
        // nothing, so the key stays refused. "Browser-Konsole" clears it under the plain rules but
        // not under Gecko's.
        std::optional<std::string> menu;
        bool gecko, refused;
    } cases[] = {
        {KR::none, "Untersuchen", false, false},
        {KR::always, "Kursiv", false, true},
        {KR::unlessHarmlessMenu, std::nullopt, false, true},
        {KR::unlessHarmlessMenu, "Untersuchen", false, true},
        {KR::unlessHarmlessMenu, "⌘ — …", false, true},
        {KR::unlessHarmlessMenu, "Kursiv", false, false},
        {KR::unlessHarmlessMenu, "Browser-Konsole", false, false},
        {KR::unlessHarmlessMenu, "Browser-Konsole", true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DevTools::refusesKey(c.rule, c.menu, c.gecko), c.refused) << c.menu.value_or("-");
}

TEST(DevTools, TitlesAndLetters) {
    // Case, digits, blanks and punctuation vanish, so differently written titles can be compared
    // as one run of letters.
    EXPECT_EQ(DevTools::letters("Entwickler-Werkzeuge 2"), "entwicklerwerkzeuge");
    EXPECT_EQ(DevTools::letters("Temporäres Add-on"), "temporäresaddon");
    // The combining mark survives but is not merged with its base letter, so the composed and
    // decomposed spellings remain different strings.
    EXPECT_EQ(DevTools::letters("Tempora\xcc\x88res"), "tempora\xcc\x88res"); // decomposed ä
    EXPECT_EQ(DevTools::letters("— 1 2 3 …"), "");

    struct Case {
        // Compared after reduction to letters, which is why "Untersuchen!" and "Untersuchen 2"
        // match like the plain word. Matching is not a search for a word inside the title: "Nicht
        // untersuchen" does not count, and "Inspector" alone does not either, though "Web
        // Inspector" does.
        const char *title;
        bool plain, gecko;
    } titles[] = {
        {"Untersuchen", true, true},
        {"Element untersuchen…", true, true},
        {"Inspector", false, false},
        {"Browser-Konsole", false, true},
        {"", false, false},
        {"-", false, false},
        {"Entwickler-Werkzeuge", true, true},
        {"Web Inspector", true, true},
        {"Untersuchen!", true, true},
        {"Untersuchen 2", true, true},
        {"Nicht untersuchen", false, false},
        {"Remote-Debugging", false, true},
        {"Kursiv", false, false},
    };
    for (const auto &c : titles) {
        EXPECT_EQ(DevTools::isTitle(c.title, false), c.plain) << c.title;
        EXPECT_EQ(DevTools::isTitle(c.title, true), c.gecko) << c.title << " (gecko)";
    }

    struct Win {
        // The start of the title decides. "DevTools - example.com" is a console window, while
        // "example.com - DevTools" could be any page that carries the word in its own title.
        const char *title;
        bool plain, gecko;
    } windows[] = {
        {"DevTools - example.com", true, true},
        {"example.com - DevTools", false, false},
        {"Multiprozess-Browser-Toolbox", false, true},
        {"about:config", false, true},
        {"Erweiterte Einstellungen", false, true},
        {"Fehlerkonsole", false, true},
        {"Meine Fehlerkonsole", false, false}, // Gecko stems are prefix tests here
        {"", false, false},
    };
    for (const auto &c : windows) {
        EXPECT_EQ(DevTools::isConsoleWindowTitle(c.title, false), c.plain) << c.title;
        EXPECT_EQ(DevTools::isConsoleWindowTitle(c.title, true), c.gecko) << c.title;
    }
}

TEST(DevTools, ConsoleArea) {
    struct Case {
        // An address counts only on a web area; a group with a devtools address is ignored.
        const char *role;
        // Tested at its beginning and without regard to case, so "devtools:" later in an ordinary
        // https address does not match. The about: pages count only under the Gecko rules.
        std::optional<std::string> url;
        bool plain, gecko;
    } cases[] = {
        {"AXWebArea", "DEVTOOLS://devtools/bundled/inspector.html", true, true},
        {"AXWebArea", "about:config", false, true},
        {"AXWebArea", "About:Debugging#/runtime", false, true},
        {"AXWebArea", "chrome://devtools/content/x", true, true},
        {"AXWebArea", "https://example.com/devtools:", false, false},
        {"AXWebArea", std::nullopt, false, false},
        {"AXGroup", "devtools://x", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DevTools::isConsoleArea(c.role, c.url, false), c.plain);
        EXPECT_EQ(DevTools::isConsoleArea(c.role, c.url, true), c.gecko);
    }
}

TEST(DevTools, ChainWalk) {
    // window > web area (url) > group > button
    auto build = [](std::string top, std::optional<std::string> url, bool withParentOfTop) {
        // With the flag set, the requested top becomes a child of an application node, so the walk
        // has one more level above the window.
        auto t = std::make_unique<Tree>(withParentOfTop ? "AXApplication" : top);
        TreeNode *w = withParentOfTop ? t->root->add(top) : t->root.get();
        TreeNode *web = w->add("AXWebArea", std::move(url));
        TreeNode *button = web->add("AXGroup")->add("AXButton");
        // The raw button pointer stays valid after the move, because moving the unique_ptr passes
        // on ownership without moving any node. The caller must hold on to the tree while it uses
        // the button.
        return std::make_pair(std::move(t), button);
    };
    struct Case {
        const char *name;
        std::string top;
        // A missing or blank address leaves the chain undecided: the web area was found, but not
        // what it shows.
        std::optional<std::string> url;
        // The starting element counts as the first step. Button, group and web area make three, so
        // a limit of 3 reaches the console and a limit of 2 stops before it.
        int maxDepth;
        // An answer of page needs two things, an ordinary address on the way and a window or
        // application at the top. The same page under a group is undecided, because the walk may
        // not have seen the whole chain.
        Chain chain;
    } cases[] = {
        {"ordinary page ending at a window", "AXWindow", "https://example.com", 10, Chain::page},
        {"ordinary page ending at a group", "AXGroup", "https://example.com", 10, Chain::undecided},
        {"console", "AXWindow", "devtools://devtools/x", 10, Chain::console},
        {"web area three levels up", "AXWindow", "devtools://x", 2, Chain::undecided},
        {"web area reached at the limit", "AXWindow", "devtools://x", 3, Chain::console},
        {"web area without url", "AXWindow", std::nullopt, 10, Chain::undecided},
        {"blank url", "AXWindow", " \t ", 10, Chain::undecided},
        {"depth 0", "AXWindow", "devtools://x", 0, Chain::undecided},
    };
    for (const auto &c : cases) {
        // The binding keeps the tree alive for the call below; a button taken from a temporary
        // pair would dangle.
        auto [tree, button] = build(c.top, c.url, false);
        EXPECT_EQ(DevTools::chain(Ref{button}, false, c.maxDepth), c.chain) << c.name;
    }
    // The application above the window is the top as well.
    auto [tree, button] = build("AXWindow", "https://example.com", true);
    EXPECT_EQ(DevTools::chain(Ref{button}, false, 10), Chain::page);
    // An element with an empty role ends the walk.
    Tree bare("AXWindow");
    TreeNode *unnamed = bare.root->add("");
    EXPECT_EQ(DevTools::chain(Ref{unnamed}, false, 10), Chain::undecided);
}

TEST(DevTools, WindowWalkAndTargets) {
    // 500 plain nodes and no web area: the budget runs out.
    Tree big("AXWindow");
    // 499 buttons and the root make 500 nodes, so a budget of 500 just suffices and gives false.
    // With 400, or with 0, the search ends early and the window is taken to show a console.
    for (int i = 0; i < 499; ++i)
        big.root->add("AXButton");
    EXPECT_TRUE(DevTools::windowShowsConsole(Ref{big.root.get()}, false, 400));
    EXPECT_FALSE(DevTools::windowShowsConsole(Ref{big.root.get()}, false, 500));
    EXPECT_TRUE(DevTools::windowShowsConsole(Ref{big.root.get()}, false, 0));

    // 10 plain nodes and one ordinary web area holding many nodes: the page is not searched.
    Tree small("AXWindow");
    for (int i = 0; i < 9; ++i)
        small.root->add("AXButton");
    TreeNode *page = small.root->add("AXWebArea", "https://example.com");
    // Either way of entering the page would turn the answer to true: the first child has a console
    // address, and the thousand children would exhaust the budget of 400. The false below thus
    // proves that only the 11 nodes down to the page are visited.
    for (int i = 0; i < 1000; ++i)
        page->add("AXWebArea", "devtools://inside");
    EXPECT_FALSE(DevTools::windowShowsConsole(Ref{small.root.get()}, false, 400));

    // A window that shows a console in a split next to an ordinary page.
    Tree split("AXWindow");
    // The two web areas are siblings, so link and prompt have different chains although they share
    // a window. Starting from the group, an upward walk meets no web area at all.
    TreeNode *group = split.root->add("AXSplitGroup");
    TreeNode *normal = group->add("AXWebArea", "https://example.com");
    TreeNode *link = normal->add("AXLink");
    TreeNode *console = group->add("AXWebArea", "devtools://devtools/bundled/x.html");
    TreeNode *prompt = console->add("AXTextArea");
    EXPECT_TRUE(DevTools::windowShowsConsole(Ref{split.root.get()}, false, 400));

    using Titles = std::vector<std::optional<std::string>>;
    const std::optional<Ref> win = Ref{split.root.get()};
    const std::optional<Ref> none;
    // A console window title decides without the element.
    EXPECT_TRUE(DevTools::targetsConsole(std::optional<Ref>{Ref{link}}, win,
                                         Titles{std::nullopt, "DevTools - x"}, false, 10));
    // An element inside an ordinary page is fine even though the window shows a console.
    EXPECT_FALSE(DevTools::targetsConsole(std::optional<Ref>{Ref{link}}, win, Titles{}, false, 10));
    // Here the element's own chain ends in a console, so the window walk is not needed.
    EXPECT_TRUE(
        DevTools::targetsConsole(std::optional<Ref>{Ref{prompt}}, win, Titles{}, false, 10));
    // The window element itself says nothing: straight to the window walk.
    EXPECT_TRUE(DevTools::targetsConsole(win, win, Titles{}, false, 10));
    // An undecided chain falls back to the window walk.
    EXPECT_TRUE(DevTools::targetsConsole(std::optional<Ref>{Ref{group}}, win, Titles{}, false, 10));
    // The same undecided group is paired with another window, one without a console. The changed
    // answer shows that the fallback judges the window passed in, not the one that holds the
    // element.
    EXPECT_FALSE(DevTools::targetsConsole(std::optional<Ref>{Ref{group}},
                                          std::optional<Ref>{Ref{small.root.get()}}, Titles{},
                                          false, 10));
    // With no element and no window, only the titles are left, and "Notizen" is harmless.
    EXPECT_FALSE(DevTools::targetsConsole(none, none, Titles{"Notizen"}, false, 10));
}

TEST(DevTools, RefusalTexts) {
    // Compared in full because users read these sentences; the pressed combination is inserted as
    // it was given.
    EXPECT_EQ(DevTools::refusal("cmd+alt+i"),
              "cmd+alt+i öffnet die Entwicklerwerkzeuge — deren Konsole führt Code auf deinem Mac "
              "aus (in Electron-Apps wie Obsidian mit vollem Zugriff). Das drückt Tarnd nie.");
    EXPECT_EQ(DevTools::consoleRefusal("Slack", false),
              "Das Ziel in Slack liegt in den Entwicklerwerkzeugen — deren Konsole führt Code auf "
              "deinem Mac aus (in Electron-Apps wie Obsidian mit vollem Zugriff). Dort tippt, "
              "drückt und klickt Tarnd nie.");
    // The flag selects the longer wording, which also names the Gecko pages and their particular
    // risk.
    EXPECT_EQ(DevTools::consoleRefusal("Firefox", true),
              "Das Ziel in Firefox liegt in den Entwicklerwerkzeugen, in about:config (Erweiterte "
              "Einstellungen) oder in about:debugging — von dort führen Browser-Konsole bzw. "
              "Add-ons ohne Signatur Code auf deinem Mac aus. Dort tippt, drückt und klickt Tarnd "
              "nie.");
}

} // namespace dev_tools_test
