/*
 * Checks the rules that decide whether a step needs an approval card and what goes with that card.
 * A title is first mapped to an effect; the effect, the terminal flag and the autonomy level then
 * decide about the card. Further tests cover the once mark, the shortened detail text, the
 * signature and the nonce. The last test covers a separate question: whether an agent's app list
 * admits an app, and with which words it is refused.
 */
#include "core/ApprovalRules.h"
#include "core/AppGate.h"
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tarn::core;

namespace approval_rules_test {

TEST(DangerTable, TitlesGiveTheirEffectByWholeWords) {
    struct Case {
        const char *title;
        std::optional<std::string_view> effect;
    };
    // Order in the table counts, not order in the title: "kaufen und teilen" gives communicate
    // although the buying word comes first. "Sendeüberblick" guards against word boundaries that
    // know only ASCII, where the ü would end a word after "Sende". The decomposed "Überweisen" is
    // written as two literals because the b and e after \x88 are hex digits and would be read as
    // part of the escape.
    const Case cases[] = {
        // German and English effect words, any case.
        {"Nachricht senden", Effect::communicate},
        {"SEND", Effect::communicate},
        {"Weiterleiten …", Effect::communicate},
        {"Reply all", Effect::communicate},
        {"Veröffentlichen", Effect::communicate},
        {"VERÖFFENTLICHEN", Effect::communicate},
        {"Datei löschen", Effect::deletion},
        {"LÖSCHEN", Effect::deletion},
        {"Papierkorb leeren", Effect::deletion},
        {"Endgültig entfernen", Effect::deletion},
        {"Move to Trash", Effect::deletion},
        {"Zahlungspflichtig bestellen", Effect::money},
        {"Jetzt überweisen", Effect::money},
        {"ÜBERWEISEN", Effect::money},
        {"Checkout", Effect::money},
        {"Zugriff erlauben", Effect::modifyExternal},
        {"Authorize app", Effect::modifyExternal},
        // A decomposed umlaut (as in file names) is the same word.
        {"Lo\xCC\x88schen", Effect::deletion},
        {"U\xCC\x88"
         "berweisen",
         Effect::money},
        // Words inside longer words do not count, umlauts included on either side.
        {"Sendung verfolgen", std::nullopt},
        {"Absender", std::nullopt},
        {"Kassenbon", std::nullopt},
        {"Zahlungsart", std::nullopt},
        {"Vorlöschen", std::nullopt},
        {"postfach", std::nullopt},
        {"Sendeüberblick", std::nullopt},
        {"Öffnen", std::nullopt},
        {"", std::nullopt},
        // Punctuation ends a word.
        {"senden!", Effect::communicate},
        {"(löschen)", Effect::deletion},
        // The first pattern in table order wins.
        {"kaufen und teilen", Effect::communicate},
        {"Löschen und senden", Effect::communicate},
        {"Bezahlen oder erlauben", Effect::money},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ApprovalRules::effectOf(c.title), c.effect) << c.title;
}

// Collecting the effects in a set proves two things at once: each of the four effects has at least
// one pattern, and no pattern carries a fifth.
TEST(DangerTable, EveryPatternCompiles) {
    std::set<std::string_view> effects;
    for (const auto &entry : DANGER) {
        EXPECT_TRUE(entry.pattern.valid()) << entry.effect;
        effects.insert(entry.effect);
    }
    EXPECT_EQ(effects, (std::set<std::string_view>{Effect::communicate, Effect::deletion,
                                                   Effect::money, Effect::modifyExternal}));
}

TEST(ApprovalRules, WhoNeedsACard) {
    struct Case {
        std::string_view effect;
        bool terminal;
        Autonomy autonomy;
        bool card;
    };
    // Only communicate can go without a card, and only on autopilot outside a terminal. The other
    // three effects need one even on autopilot, the more permissive level.
    const Case cases[] = {
        {Effect::communicate, false, Autonomy::autopilot, false},
        {Effect::communicate, false, Autonomy::careful, true},
        {Effect::communicate, true, Autonomy::autopilot, true},
        {Effect::deletion, false, Autonomy::autopilot, true},
        {Effect::money, false, Autonomy::autopilot, true},
        {Effect::modifyExternal, false, Autonomy::autopilot, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ApprovalRules::needsCard(c.effect, c.terminal, c.autonomy), c.card)
            << c.effect << " terminal=" << c.terminal;

    // Only the exact spelling "autopilot" selects autopilot. A missing, empty or differently
    // capitalised value falls back to careful, so a damaged setting leads to more cards, not
    // fewer.
    EXPECT_EQ(ApprovalRules::autonomy(std::string("autopilot")), Autonomy::autopilot);
    for (auto other : {std::optional<std::string>(), std::optional<std::string>("careful"),
                       std::optional<std::string>("Autopilot"), std::optional<std::string>("")})
        EXPECT_EQ(ApprovalRules::autonomy(other), Autonomy::careful) << other.value_or("(none)");
}

TEST(ApprovalRules, OnceMarksGrantsAndTerminalSteps) {
    struct Case {
        const char *title;
        bool terminal;
        const char *once;
    };
    // The result is the text "0" or "1", not a bool. "Reautorisieren" contains "autori" and gives
    // "1"; "Reauthorize" has "autho" at that place and gives "0". A terminal step gives "1" even
    // with a title that would otherwise give "0".
    const Case cases[] = {
        {"Zugriff erlauben", false, "1"},
        {"ALLOW", false, "1"},
        // No word boundaries here: "autori" inside a longer word counts.
        {"Autorisierung starten", false, "1"},
        {"Reautorisieren", false, "1"},
        {"Reauthorize", false, "0"},
        {"Nachricht senden", false, "0"},
        {"Nachricht senden", true, "1"},
        {"", false, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ApprovalRules::once(c.title, c.terminal), c.once) << c.title;
    // Here the card's kind alone decides, without a title.
    EXPECT_EQ(ApprovalRules::onceOfKind(CardKind::visible), "0");
    EXPECT_EQ(ApprovalRules::onceOfKind(CardKind::relaunch), "1");
    EXPECT_EQ(ApprovalRules::onceOfKind(CardKind::space), "1");
}

TEST(ApprovalRules, DetailIsCutByCharactersAfterLineFeeds) {
    const std::string exact(4000, 'a');
    EXPECT_EQ(ApprovalRules::detail(exact), exact);
    EXPECT_FALSE(ApprovalRules::detailWouldBeCut(exact));

    // One character over the limit costs two: 3,999 are kept and the ellipsis is the 4,000th, so
    // the result never exceeds the limit.
    const std::string over(4001, 'a');
    EXPECT_EQ(ApprovalRules::detail(over), std::string(3999, 'a') + "…");
    EXPECT_TRUE(ApprovalRules::detailWouldBeCut(over));

    // Characters, not bytes: 4000 umlauts (8000 bytes) and 4000 flags stay whole.
    std::string umlauts, flags;
    for (int i = 0; i < 4000; ++i) {
        umlauts += "ä";
        // A flag is one visible character made of two code points and eight bytes. Counting bytes
        // or code points would cut this text, since 4,000 flags are 8,000 code points.
        flags += "🇩🇪";
    }
    EXPECT_EQ(ApprovalRules::detail(umlauts), umlauts);
    EXPECT_EQ(ApprovalRules::detail(flags), flags);
    EXPECT_FALSE(ApprovalRules::detailWouldBeCut(flags));
    // With 4,001 flags the cut must fall between two flags; splitting one would leave half a pair
    // before the ellipsis.
    const std::string cut = ApprovalRules::detail(flags + "🇩🇪");
    EXPECT_EQ(graphemeCount(cut), 4000u);
    EXPECT_EQ(cut, graphemePrefix(flags, 3999) + "…");
    EXPECT_TRUE(ApprovalRules::detailWouldBeCut(flags + "x"));

    // Each line feed becomes one blank and runs are not merged, so the empty line leaves two
    // blanks.
    EXPECT_EQ(ApprovalRules::detail("eins\nzwei\n\ndrei"), "eins zwei  drei");
    // "Ein sehr " has nine characters including its last blank, and the ellipsis makes ten. The
    // blank before the ellipsis is not trimmed.
    EXPECT_EQ(shownText("Ein sehr langer\nTitel", 10), "Ein sehr …");
}

TEST(ApprovalRules, SignaturesAndNonces) {
    EXPECT_EQ(ApprovalRules::signature({"click", "42", "AXButton", "Senden", "10,20"}),
              "click|42|AXButton|Senden|10,20");
    // Empty fields keep their separators, so a later field can't slip into the place of a missing
    // one.
    EXPECT_EQ(ApprovalRules::signature({"ui", "7", "AXRow", "", ""}), "ui|7|AXRow||");
    // Coordinates are cut toward zero, not rounded or floored: 10.9 becomes 10 and -3.7 becomes
    // -3. -0.5 becomes a plain 0 without a minus sign.
    EXPECT_EQ(ApprovalRules::pointField({10.9, -3.7}), "10,-3");
    EXPECT_EQ(ApprovalRules::pointField({-0.5, 99999.99}), "0,99999");

    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    // The nonce has the form of a version 4 UUID in capitals. The upper half of byte 6 is replaced
    // by 4, and the top two bits of byte 8 are set to 10, so FF turns into 4F and BF.
    EXPECT_EQ(ApprovalRules::nonce(ones), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    std::array<std::uint8_t, 16> bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x08, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0};
    // The same two places with other bytes: 0x66 becomes 46 and 0x08 becomes 88, while the
    // remaining bytes pass through unchanged.
    EXPECT_EQ(ApprovalRules::nonce(bytes), "00112233-4455-4677-8899-AABBCCDDEEF0");
}

TEST(AppGate, ListAndVerdict) {
    using V = AppGate::Verdict;
    // The app's names are passed in lower case, while the list entries below come in mixed
    // capitals and still have to match.
    const std::vector<std::string> safari{"safari", "safari", "com.apple.safari"};
    const std::vector<std::string> terminal{"terminal", "terminal", "com.apple.terminal"};
    const auto no = [] { return false; };
    const auto yes = [] { return true; };
    struct Case {
        std::vector<std::string> entries;
        const std::vector<std::string> *names;
        bool explicitOnly;
        V verdict;
    };
    // The star admits ordinary apps but not explicit-only ones. In the last row the terminal's own
    // entry outweighs that, so a direct listing beats the explicit-only refusal.
    const Case cases[] = {
        {{}, &safari, false, V::notListed},
        {{"SAFARI"}, &safari, false, V::listed},
        {{"com.apple.Safari"}, &safari, false, V::listed},
        // Entries are compared whole, never as parts.
        {{"safar"}, &safari, false, V::notListed},
        {{"safari browser"}, &safari, false, V::notListed},
        {{"*"}, &safari, false, V::everyApp},
        {{"*"}, &terminal, true, V::explicitOnly},
        {{"*", "Terminal"}, &terminal, true, V::listed},
    };
    for (const auto &c : cases) {
        // The explicit-only answer is handed over as a callable, not as a value. Wrapping both
        // lambdas in std::function gives the two arms of the choice one type.
        const V verdict = AppGate::verdict(*c.names, AppList(c.entries),
                                           c.explicitOnly ? std::function<bool()>(yes)
                                                          : std::function<bool()>(no));
        EXPECT_EQ(verdict, c.verdict) << c.entries.size();
        // Exactly two verdicts let an app through; the expectation is derived from the expected
        // verdict, so each row tests both functions.
        EXPECT_EQ(AppGate::admits(verdict), c.verdict == V::listed || c.verdict == V::everyApp);
    }

    // Only the two refusing verdicts have a text. For the admitting ones the result is nullopt,
    // which a caller can tell apart from an empty message.
    EXPECT_EQ(AppGate::refusal(V::notListed, "Safari"),
              "Safari steht nicht in der App-Liste des Agenten.");
    EXPECT_EQ(AppGate::refusal(V::explicitOnly, "Terminal"),
              "Terminal gibt es nur, wenn sie einzeln in der App-Liste steht (Terminals, IDEs, "
              "Skript-Apps, Firefox, Thunderbird & Co.).");
    EXPECT_EQ(AppGate::refusal(V::listed, "Safari"), std::nullopt);
    EXPECT_EQ(AppGate::refusal(V::everyApp, "Safari"), std::nullopt);
}

} // namespace approval_rules_test
