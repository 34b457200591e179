#pragma once

#include "core/Geometry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Where a sending key combination goes: only an argument of TargetFingerprint::key.
struct SendTarget {
    std::uint32_t window = 0;
    std::string windowTitle;
    std::vector<std::string> field;
    friend bool operator==(const SendTarget &, const SendTarget &) = default;
};

// The target of a step as an approval card signs it; taken again right before acting.
struct TargetFingerprint {
    std::string role;
    std::string title; // lower-cased
    // Empty without a frame; else min x, min y, width, height rounded half away from zero.
    // A frame with a non-finite or out-of-range value counts as no frame.
    std::vector<std::int64_t> frame;
    std::uint32_t window = 0;
    std::string context;

    TargetFingerprint(std::string role, std::string_view title, const std::optional<Rect> &frame,
                      std::uint32_t window, std::string context);

    friend bool operator==(const TargetFingerprint &, const TargetFingerprint &) = default;

    // A key combination and where it goes: role "key", window 0, no frame.
    static TargetFingerprint key(std::string_view combo,
                                 const std::optional<std::string> &menuTitle,
                                 const std::optional<SendTarget> &send, std::string context);

    // role|title|x,y,w,h|w<window>|context
    std::string signature() const;
};

// Why an approved step stops at the last moment.
struct StepAbort {
    enum class Kind { paused, targetChanged, humanWorking };

    Kind kind = Kind::humanWorking;
    std::string reason;                      // paused
    std::string signedSignature;             // targetChanged: what the approval signed
    std::optional<std::string> nowSignature; // targetChanged: now; none when the target is gone

    static StepAbort paused(std::string reason) {
        return {Kind::paused, std::move(reason), {}, {}};
    }
    static StepAbort targetChanged(std::string signedSig, std::optional<std::string> nowSig) {
        return {Kind::targetChanged, {}, std::move(signedSig), std::move(nowSig)};
    }
    static StepAbort humanWorking() { return {Kind::humanWorking, {}, {}, {}}; }

    friend bool operator==(const StepAbort &, const StepAbort &) = default;

    static constexpr std::string_view targetChangedText =
        "Das Ziel hat sich seit der Freigabe geändert (anderes Fenster, andere Auswahl oder "
        "verschoben) — nichts ausgeführt. Mit locate/screenshot neu ansehen.";
    static constexpr std::string_view humanWorkingText =
        "Dein Mensch arbeitet gerade in dieser App — Tarnd führt Schritte mit Wirkung (Löschen, "
        "Senden …) nicht mitten in seine Arbeit aus. Versuch es gleich noch einmal.";

    // The German text; the signatures of targetChanged are for the log only.
    std::string text() const;

    // The checks before a fresh fingerprint is read, in their order: paused, then the user working
    // in front. None when the step may go on to the fingerprint.
    static std::optional<StepAbort> before(const std::optional<std::string> &paused,
                                           const std::optional<std::string> &effect,
                                           bool targetIsFront, bool userQuiet);
    // The signed fingerprint against the one read now (none when it could not be read).
    static std::optional<StepAbort> compare(const TargetFingerprint &signedPrint,
                                            const std::optional<TargetFingerprint> &current);
};

struct ExecutionRules {
    // The humanWorking text when a step with an effect would act in front while the user works.
    static std::optional<std::string> problem(const std::optional<std::string> &effect,
                                              bool targetIsFront, bool userQuiet);
};

struct DialogSubrole {
    static constexpr std::array<std::string_view, 3> subroles{"AXDialog", "AXSystemDialog",
                                                              "AXFloatingWindow"};
    static bool isDialog(const std::optional<std::string> &subrole);
};

struct ReplacementButton {
    // Only a step without effect may press a button without effect, and never in a dialog.
    static bool allowed(const std::optional<std::string> &effect,
                        const std::optional<std::string> &frontWindowSubrole,
                        std::optional<std::string_view> buttonEffect);
};

struct FocusRestore {
    enum class Decision { proceed, refuse };
    static Decision decision(bool targetIsFront, bool needsChange) {
        return targetIsFront && needsChange ? Decision::refuse : Decision::proceed;
    }
};

struct OffScreenImage {
    // Whether a captured image has the window's size at scale 1, 2 or 3 (within 2 px).
    static bool plausible(long long imageWidth, long long imageHeight, double frameWidth,
                          double frameHeight);
};

} // namespace tarn::core
