/*
 * Checks how an app without a usable window is classified, and the rules and texts of the card
 * that asks the user to fetch an app from another desktop. The calls are pure functions of their
 * arguments, so each row stands alone. The German texts are compared in full, so a change of
 * wording has to be made here too.
 */
#include "core/NoWindow.h"
#include "core/SpaceCard.h"

#include <gtest/gtest.h>

using namespace tarn::core;
using K = NoWindowKind;

TEST(NoWindowProbe, Classify) {
    // The rows follow the order of precedence. An unfinished launch or an age under 30 s gives
    // starting, even for a hidden app; then hidden beats minimized, and minimized beats the
    // desktop question. An unknown age does not count as young. Last, elsewhere decides: false is
    // unlisted, true is otherSpace, unknown is windowless.
    struct Case {
        bool hidden, minimized, finished;
        std::optional<double> age;
        std::optional<bool> elsewhere;
        K kind;
    } cases[] = {
        {true, false, true, 10, std::nullopt, K::starting},
        {false, false, false, 100, true, K::starting},
        {false, false, true, 29.9, true, K::starting},
        {true, true, true, 30, true, K::hidden},
        {false, true, true, 40, true, K::minimized},
        {false, false, true, std::nullopt, false, K::unlisted},
        {false, false, true, std::nullopt, true, K::otherSpace},
        {false, false, true, 31, std::nullopt, K::windowless},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NoWindowProbe::classify(c.hidden, c.minimized, c.finished, c.age, c.elsewhere),
                  c.kind);
    EXPECT_EQ(name(K::otherSpace), "otherSpace");
    EXPECT_EQ(name(K::windowless), "windowless");

    // An empty list is not minimized, although an all-of test would say yes to it; one window that
    // is not minimized is enough for false.
    EXPECT_FALSE(MinimizedRule::isMinimized({}));
    EXPECT_TRUE(MinimizedRule::isMinimized({true, true}));
    EXPECT_FALSE(MinimizedRule::isMinimized({true, false}));
}

TEST(SpaceCard, SignatureRulesAndTexts) {
    // Each text field carries its length in front: "com.apple.Safari" has 16 bytes and
    // "visible|click" has 13.
    EXPECT_EQ(SpaceCard::signature("com.apple.Safari", 501, SpaceCard::visibleStep("click")),
              "space|16:com.apple.Safari|501|13:visible|click");
    EXPECT_EQ(SpaceCard::signature("b", -1, "key"), "space|1:b|-1|3:key");
    // Fields that hold the separators never make two different cards one.
    struct Near {
        const char *bundle;
        std::int32_t pid;
        const char *step;
    } near[][2] = {
        {{"a|1", 2, "x"}, {"a", 1, "2|x"}},
        {{"a", 1, "2|x"}, {"a|1|2", 0, "x"}},
        {{"", 1, "1|x"}, {"1", 1, "x"}},
        {{"b", 1, "type|abc|@1, 2"}, {"b", 1, "type|abc"}},
    };
    // Joined without lengths, both cards of the first pair would read "a|1|2|x"; the lengths turn
    // them into 3:a|1 and 1:a.
    for (const auto &pair : near)
        EXPECT_NE(SpaceCard::signature(pair[0].bundle, pair[0].pid, pair[0].step),
                  SpaceCard::signature(pair[1].bundle, pair[1].pid, pair[1].step))
            << pair[0].bundle << " / " << pair[1].bundle;

    EXPECT_FALSE(SpaceCard::isElsewhere(std::nullopt, false, false));
    EXPECT_FALSE(SpaceCard::isElsewhere(false, false, false));
    EXPECT_TRUE(SpaceCard::isElsewhere(true, false, false));
    EXPECT_FALSE(SpaceCard::isElsewhere(true, true, false));
    EXPECT_FALSE(SpaceCard::isElsewhere(true, false, true));

    // The first argument is required. The second blocks the question unless the third is set as
    // well.
    EXPECT_TRUE(SpaceCard::mayAsk(true, false, false));
    EXPECT_FALSE(SpaceCard::mayAsk(true, true, false));
    EXPECT_TRUE(SpaceCard::mayAsk(true, true, true));
    EXPECT_FALSE(SpaceCard::mayAsk(false, false, true));

    EXPECT_EQ(SpaceCard::title("Notizen"),
              "Notizen liegt auf einem anderen Schreibtisch — hol es kurz auf deinen, dann mache "
              "ich weiter");
    EXPECT_EQ(SpaceCard::detail("Notizen"),
              "Tarnd wechselt nie selbst den Schreibtisch. Hol Notizen auf deinen Schreibtisch (z. "
              "B. im Dock anklicken) und bestätige dann („Ist da“) — Tarnd wartet bis zu 2 "
              "Minuten, bis es da ist, und macht weiter.");
    EXPECT_EQ(SpaceCard::hint("Notizen"),
              "Notizen liegt nur auf einem anderen Schreibtisch und zeigt Tarnd dort keinen "
              "Inhalt. Ruf open_app {app: \"Notizen\"} auf — Tarnd bittet deinen Menschen per "
              "Karte, Notizen kurz auf seinen Schreibtisch zu holen (Tarnd wechselt nie selbst "
              "den Schreibtisch).");
}
