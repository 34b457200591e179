/*
 * Pins the exact strings and yes-or-no answers that decide how a step's target is recognised and
 * whether the step may run. A fingerprint normalises its title and frame on construction, and
 * signature() then joins the stored parts with bars. The remaining rules are called without an
 * object and take the facts as arguments. The cases therefore share no state and can run in any
 * order.
 */
#include "core/Execution.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarn::core;

namespace execution_test {

// The coordinates round in different directions: 10.5 goes up to 11 and 20.4 down to 20.
TargetFingerprint button(std::uint32_t window = 42) {
    return TargetFingerprint("AXButton", "Senden", Rect{10.5, 20.4, 100, 30}, window, "c");
}

// Negative sizes are flipped before rounding. A y of 0.5 with height -3 becomes y -2.5 with height
// 3, and -2.5 then rounds to -3.
TEST(TargetFingerprint, Signatures) {
    EXPECT_EQ(button().signature(), "AXButton|senden|11,20,100,30|w42|c");
    // Missing parts keep their bars, so each part stays at a fixed position in the signature.
    EXPECT_EQ(TargetFingerprint("AXTextField", "", std::nullopt, 0, "").signature(),
              "AXTextField|||w0|");
    // Halves away from zero, on the standardised frame.
    EXPECT_EQ(TargetFingerprint("r", "", Rect{-10.5, 0.5, 2.5, -3}, 0, "").frame,
              (std::vector<std::int64_t>{-11, -3, 3, 3}));
    EXPECT_EQ(TargetFingerprint("r", "ÄRGER", std::nullopt, 0, "").title, "ärger");
    // A frame that has no integer form counts as none instead of overflowing.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(TargetFingerprint("r", "", Rect{inf, 0, 1, 1}, 0, "").frame.empty());
    // 1e300 is finite but far beyond 64 bits, so a check for infinity alone would let it through
    // to an overflowing conversion.
    EXPECT_TRUE(TargetFingerprint("r", "", Rect{1e300, 0, 1, 1}, 0, "").frame.empty());
    // NaN makes every ordered comparison false, so a range check has to be written such that a
    // false result rejects the value.
    EXPECT_TRUE(TargetFingerprint("r", "", Rect{std::nan(""), 0, 1, 1}, 0, "").frame.empty());
}

TEST(TargetFingerprint, KeyCombinations) {
    auto plain = TargetFingerprint::key("Cmd+Return", std::nullopt, std::nullopt, "x");
    EXPECT_EQ(plain.title, "cmd+return|");
    EXPECT_EQ(plain.signature(), "key|cmd+return|||w0|x");
    EXPECT_EQ(TargetFingerprint::key("Cmd+Return", "Senden", std::nullopt, "x").title,
              "cmd+return|senden");
    // No label is given here, hence the two bars in a row before w7. The send target becomes part
    // of the title, so the same key aimed at another window gets another fingerprint.
    SendTarget send{7, "Chat", {"AXWindow", "AXTextArea"}};
    EXPECT_EQ(TargetFingerprint::key("Cmd+Return", std::nullopt, send, "x").title,
              "cmd+return||w7|chat|axwindow·axtextarea");
}

TEST(StepAbort, Texts) {
    EXPECT_EQ(StepAbort::paused("Not-Aus").text(), "Abgebrochen — pausiert (Not-Aus).");
    EXPECT_EQ(StepAbort::targetChanged("a", std::nullopt).text(),
              "Das Ziel hat sich seit der Freigabe geändert (anderes Fenster, andere Auswahl "
              "oder verschoben) — nichts ausgeführt. Mit locate/screenshot neu ansehen.");
    EXPECT_EQ(StepAbort::humanWorking().text(),
              "Dein Mensch arbeitet gerade in dieser App — Tarnd führt Schritte mit Wirkung "
              "(Löschen, Senden …) nicht mitten in seine Arbeit aus. Versuch es gleich noch "
              "einmal.");
}

TEST(StepGuards, SmallRules) {
    // The refusal needs an effect. Without one, or with the last flag set, the answer is absent.
    EXPECT_EQ(ExecutionRules::problem("send", true, false),
              std::string(StepAbort::humanWorkingText));
    EXPECT_EQ(ExecutionRules::problem(std::nullopt, true, false), std::nullopt);
    EXPECT_EQ(ExecutionRules::problem("send", true, true), std::nullopt);

    EXPECT_FALSE(DialogSubrole::isDialog(std::nullopt));
    EXPECT_FALSE(DialogSubrole::isDialog(""));
    EXPECT_FALSE(DialogSubrole::isDialog("AXWindow"));
    EXPECT_TRUE(DialogSubrole::isDialog("AXFloatingWindow"));
    EXPECT_TRUE(DialogSubrole::isDialog("AXSystemDialog"));

    // Each refused row differs from the allowed one in a single decisive argument, showing that
    // either effect or a dialog subrole blocks alone.
    EXPECT_TRUE(ReplacementButton::allowed(std::nullopt, "AXStandardWindow", std::nullopt));
    EXPECT_FALSE(ReplacementButton::allowed("send", std::nullopt, std::nullopt));
    EXPECT_FALSE(ReplacementButton::allowed(std::nullopt, std::nullopt, "delete"));
    EXPECT_FALSE(ReplacementButton::allowed(std::nullopt, "AXDialog", std::nullopt));

    EXPECT_EQ(FocusRestore::decision(true, true), FocusRestore::Decision::refuse);
    EXPECT_EQ(FocusRestore::decision(true, false), FocusRestore::Decision::proceed);
    EXPECT_EQ(FocusRestore::decision(false, true), FocusRestore::Decision::proceed);
}

TEST(OffScreenImage, Plausible) {
    // The ratios are 2002/1000 = 2.002 and 1198/600 = 1.997, near enough to a scale of 2. The next
    // row has 1.5 on both axes, which agrees but is not a whole scale.
    EXPECT_TRUE(OffScreenImage::plausible(2002, 1198, 1000, 600));
    EXPECT_FALSE(OffScreenImage::plausible(1503, 900, 1000, 600));
    EXPECT_TRUE(OffScreenImage::plausible(1000, 600, 1000, 600));
    EXPECT_TRUE(OffScreenImage::plausible(3000, 1802, 1000, 600));
    // A zero width would give 0/0, so empty sizes need rejecting before the division.
    EXPECT_FALSE(OffScreenImage::plausible(0, 600, 0, 600));
    EXPECT_FALSE(OffScreenImage::plausible(1000, 600, 1000, -600));
    EXPECT_FALSE(OffScreenImage::plausible(1000, 600, std::nan(""), 600));
}

} // namespace execution_test
