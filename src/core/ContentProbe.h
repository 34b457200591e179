#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// The command-line switch that makes a Chromium-based app build its accessibility tree from
// the start.
inline constexpr std::string_view FORCE_ACCESSIBILITY_SWITCH = "--force-renderer-accessibility";

// Whether an app shows content to accessibility.
enum class ContentState {
    content,      // a window shows a content node (or the snapshot was cut short)
    empty,        // windows, but nothing in them but chrome
    noWindow,     // no window the snapshot could read
    unresponsive, // the window list could not be read at all
};

// One node of a content snapshot; a snapshot is a list of window nodes whose `text` is the
// window title.
struct AXNode {
    std::string role;
    std::optional<std::string> subrole;
    std::optional<std::string> text;
    std::vector<AXNode> children;
    friend bool operator==(const AXNode &, const AXNode &) = default;
};

// The pure pieces of the content probe: what counts as content, the verdict over a snapshot,
// and the probe's timing and retry rules.
struct ContentProbe {
    // Containers or nothing: never content by themselves.
    static constexpr std::array<std::string_view, 6> emptyRoles{
        "AXGroup", "AXSplitGroup", "AXScrollArea", "AXLayoutArea", "AXUnknown", ""};
    // The title-bar buttons.
    static constexpr std::array<std::string_view, 4> windowButtonSubroles{
        "AXCloseButton", "AXMinimizeButton", "AXZoomButton", "AXFullScreenButton"};
    static bool isEmptyRole(std::string_view role);
    static bool isWindowButtonSubrole(std::string_view subrole);

    static constexpr double wait = 1.5;
    static constexpr double poll = 0.25;
    static constexpr double enhancedAfter = 0.5;
    static constexpr int maxNodes = 600;
    // Accessibility errors for an unsupported attribute and an unimplemented function.
    static constexpr std::int32_t unsupportedCodes[] = {-25205, -25208};

    // Whether this one node counts as content; depth 1 is a direct child of the window.
    static bool isContent(std::string_view role, const std::optional<std::string> &subrole,
                          const std::optional<std::string> &text,
                          const std::optional<std::string> &windowTitle, int depth);
    // The verdict over a snapshot; `windows` absent when the window list could not be read.
    // A snapshot cut short at its node budget counts as content rather than risk "empty".
    static ContentState state(const std::optional<std::vector<AXNode>> &windows, bool truncated);
    static bool shouldRetry(ContentState state, double elapsed);
    // Whether to switch the enhanced user interface off again after the probe.
    static bool resetEnhanced(bool setOK, ContentState after);
    // Whether the app refuses the accessibility switches.
    static bool unsupported(std::optional<std::int32_t> manual,
                            std::optional<std::int32_t> enhanced, ContentState after);
};

// The argument block of a process as the kernel hands it out for KERN_PROCARGS2:
// argc (32-bit, little-endian), the executable path, zero padding, then argc strings.
struct ProcArgs {
    struct Parsed {
        std::string path;
        std::vector<std::string> argv;
        friend bool operator==(const Parsed &, const Parsed &) = default;
    };
    static constexpr std::int32_t maxArgc = 65536;

    // Absent for a malformed block. Reads nothing beyond the block and nothing after argv.
    static std::optional<Parsed> parse(std::span<const std::uint8_t> block);
    static std::optional<Parsed> parse(std::string_view block) {
        return parse(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t *>(block.data()), block.size()));
    }
    // Whether the process was started with the accessibility switch (with or without a value).
    static bool hasSwitch(const std::vector<std::string> &argv);
};

// A routing rule for apps without accessibility content: the session server takes such an app
// to visible operation first.
struct PointerRoute {
    static bool contentFirst(bool sessionServer, ContentState content) {
        return sessionServer &&
               (content == ContentState::empty || content == ContentState::noWindow);
    }
};

} // namespace tarn::core
