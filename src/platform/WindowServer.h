#pragma once

#include "platform/Accessibility.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarn::platform {

// List options of the window list (bits, combinable as the platform's are).
namespace winlist {
inline constexpr std::uint32_t All = 0;
inline constexpr std::uint32_t OnScreenOnly = 1;
inline constexpr std::uint32_t OnScreenAboveWindow = 2;
inline constexpr std::uint32_t OnScreenBelowWindow = 4;
inline constexpr std::uint32_t IncludingWindow = 8;
inline constexpr std::uint32_t ExcludeDesktopElements = 16;
} // namespace winlist

// Window level keys and the levels they stand for.
enum class WindowLevelKey : int {
    Base = 0,
    Minimum = 1,
    Desktop = 2,
    Backstop = 3,
    Normal = 4,
    Floating = 5,
    TornOffMenu = 6,
    Dock = 7,
    MainMenu = 8,
    Status = 9,
    ModalPanel = 10,
    PopUpMenu = 11,
    Dragging = 12,
    ScreenSaver = 13,
    Maximum = 14,
    Overlay = 15,
    Help = 16,
    Utility = 17,
    DesktopIcon = 18,
    Cursor = 19,
    AssistiveTechHigh = 20
};

// One entry of the window list. Each member mirrors a key of the platform's dictionary
// (kCGWindowNumber, kCGWindowOwnerPID, …); a key the entry lacks is empty.
struct WindowInfo {
    std::optional<std::uint32_t> number;  // kCGWindowNumber
    std::optional<std::int32_t> ownerPid; // kCGWindowOwnerPID
    std::optional<std::string> ownerName; // kCGWindowOwnerName
    std::optional<std::int64_t> layer;    // kCGWindowLayer
    std::optional<Rect> bounds;           // kCGWindowBounds (global top-left)
    std::optional<double> alpha;          // kCGWindowAlpha
    std::optional<bool> onScreen;         // kCGWindowIsOnscreen
    std::optional<std::string> name;      // kCGWindowName
};

// The login session's dictionary.
struct SessionInfo {
    bool screenLocked = false; // CGSSessionScreenIsLocked
    bool onConsole = true;     // kCGSSessionOnConsoleKey
};

// The window server: window list, levels, session, capture permission and the private look-ups
// (each of which a system may lack).
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // Entries front to back for on-screen lists; empty optional when the list cannot be read.
    // `relativeTo` is the window the above/below/including options refer to.
    virtual std::optional<std::vector<WindowInfo>> copyWindowInfo(std::uint32_t options,
                                                                  std::uint32_t relativeTo) = 0;
    // The same listing written over `into`, for a caller that lists often: a window server that
    // can reuses the entries and their strings' storage left there by the last listing. False
    // (and `into` empty) when the list cannot be read.
    virtual bool copyWindowInfoInto(std::uint32_t options, std::uint32_t relativeTo,
                                    std::vector<WindowInfo> &into) {
        auto list = copyWindowInfo(options, relativeTo);
        if (!list) {
            into.clear();
            return false;
        }
        into = std::move(*list);
        return true;
    }
    virtual std::int64_t windowLevel(WindowLevelKey key) const = 0;

    // Empty when there is no session dictionary.
    virtual std::optional<SessionInfo> session() = 0;
    virtual bool displayAsleep() = 0;

    // Screen-capture permission: the preflight check, and the request (not awaited).
    virtual bool captureAccessGranted() = 0;
    virtual bool requestCaptureAccess() = 0;

    // Private look-ups, resolved by name on the real platform; each may be missing.
    // The window number of an accessibility window ("_AXUIElementGetWindow").
    virtual bool hasWindowNumberLookup() const = 0;
    virtual AxExpected<std::uint32_t> windowNumber(const Element &window) = 0;
    // An element of another process from a 20-byte remote token
    // ("_AXUIElementCreateWithRemoteToken"): pid (LE i32), zero, 0x636F636F (LE u32),
    // element id (LE u64). Empty when no element answers to the token.
    virtual bool hasRemoteTokenLookup() const = 0;
    virtual std::optional<Element> elementFromRemoteToken(std::span<const std::uint8_t> token) = 0;

    // Images of single windows, also of windows on other Spaces. "CGWindowListCreateImage"
    // with the window's own bounds at best resolution, and "CGSHWCaptureWindowList".
    virtual bool hasListImage() const = 0;
    virtual std::optional<Image> listImage(std::uint32_t window) = 0;
    virtual bool hasHardwareCapture() const = 0;
    virtual std::optional<Image> hardwareCapture(std::uint32_t window) = 0;
};

// Makes the token elementFromRemoteToken reads.
std::vector<std::uint8_t> makeRemoteToken(std::int32_t pid, std::uint64_t elementId);

} // namespace tarn::platform
