#pragma once

#include "platform/HotKey.h"
#include "platform/Platform.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tarn::helper {

// The system-wide emergency hot key ⌃⌥⌘. (key code 47). Main thread.
class HotKey {
public:
    static constexpr std::uint32_t keyCode = 47;
    static constexpr std::uint32_t modifiers = 0x1900;     // command + option + control
    static constexpr std::uint32_t signature = 0x74726E21; // 'trn!'
    static constexpr std::uint32_t hotKeyId = 1;

    // The desktop is read at each call: a test may put a stand-in in front of its service.
    explicit HotKey(platform::Platform &desktop) : desktop_(desktop) {}
    ~HotKey();
    HotKey(const HotKey &) = delete;
    HotKey &operator=(const HotKey &) = delete;

    // Replaces any earlier registration; true when the hot key is registered.
    bool registerKey(std::function<void()> onPress);
    bool registered() const { return ref_.has_value(); }

private:
    void teardown();
    platform::Platform &desktop_;
    std::optional<platform::HotKeyService::HandlerRef> handler_;
    std::optional<platform::HotKeyService::HotKeyRef> ref_;
    std::function<void()> onPress_;
};

} // namespace tarn::helper
