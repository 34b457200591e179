#pragma once

#include "core/Geometry.h"
#include "core/StringSet.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// How a tool's input reaches the app: the ordinary foreground tools, a visible session with the
// real mouse and keyboard, or background operation.
enum class InputPath { legacy, visible, background };

// Background input: accessibility actions and values (Chromium, Electron) or events posted to
// the app's process (all others).
enum class InputRoute { accessibility, events };

// What is known of a text field.
enum class FieldState { secure, unreadable, other, unknown };

// Pure rules the acting tools consult before sending input to an app.
struct InputRules {
    static const StringSet &fieldRoles();      // roles treated as text fields
    static const StringSet &containerRoles();  // roles that only contain other elements
    static const StringSet &selectableRoles(); // roles a click selects rather than presses
    static constexpr int maxParents = 6;
    static constexpr double maxBoxToFieldArea = 4.0;
    static constexpr std::string_view chromiumAppShimKey = "CrAppModeShortcutID";
    static constexpr std::array<std::string_view, 8> chromiumFrameworks{
        "Electron Framework", "Chromium", "Chrome", "Brave", "Edge", "Vivaldi", "Opera",
        "nwjs Framework"};
    static constexpr std::array<std::string_view, 4> webAppPrefixes{
        "com.google.Chrome.app.", "com.google.Chrome.canary.app.", "com.microsoft.edgemac.app.",
        "com.brave.Browser.app."};
    static const StringSet &messagingBundles();    // 34, compared case-insensitively
    static const StringSet &messagingWords();      // 23 lower-case fragments
    static const StringSet &messagingCategories(); // 1

    static constexpr std::string_view tabRefusal =
        "Im Hintergrund tippt Tarnd ohne Tab — Felder einzeln anklicken (locate/click) und je Feld "
        "type.";
    static constexpr std::string_view lineBreakRefusal =
        "Im Hintergrund tippt Tarnd ohne Zeilenumbruch — je Zeile type, dazwischen key return (in "
        "Chat-Apps den Senden-Knopf).";

    static InputPath path(const std::optional<std::string> &mode, bool explicitOnly, bool finder,
                          bool visibleGranted);
    static InputRoute route(const std::vector<std::string> &frameworks, const StringSet &infoKeys);
    static bool isCEF(const std::vector<std::string> &frameworks);
    static bool isBrowser(const std::optional<std::string> &bundleId, const StringSet &infoKeys,
                          const StringSet &httpsHandlers);
    // The stricter of the focused field and the field the agent clicked last.
    static FieldState strictest(FieldState focused, std::optional<FieldState> remembered);
    // Whether a click into the box may go to the one text field inside it.
    static bool fieldInBox(const Rect &box, const std::vector<Rect> &fields, Point point);
    static std::optional<std::string> backgroundTextProblem(std::string_view text);
    // The most a type call takes at once, in bytes of UTF-8: so that no step holds the main
    // loop for long while it reads, checks and sends the text.
    static constexpr std::size_t maxTypedBytes = 1024 * 1024;
    // The refusal of a longer text; none when it fits.
    static std::optional<std::string> textTooLong(std::string_view text);
    static bool isMessaging(const std::optional<std::string> &bundleId);
    static bool surelyNotMessaging(const std::optional<std::string> &bundleId,
                                   const std::vector<std::string> &names,
                                   const std::optional<std::string> &category, bool readable);
    // The quiet gate applies in foreground mode or when the target app is frontmost.
    static bool gateApplies(bool foreground, bool targetIsFrontmost) {
        return foreground || targetIsFrontmost;
    }
};

} // namespace tarn::core
