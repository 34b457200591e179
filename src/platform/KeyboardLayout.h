#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::platform {

// The current keyboard layout: what each key code types. Main thread.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    using ObserverId = std::uint64_t;

    // The input source id, e.g. "com.apple.keylayout.German".
    virtual std::string currentLayoutId() = 0;
    // The text a key code 0–127 types with the given event modifier flags (only shift and
    // option count); empty when the key types nothing (dead keys, function keys).
    virtual std::optional<std::u16string> translate(std::uint16_t keyCode, std::uint64_t flags) = 0;
    // Called on the main thread when the layout changes.
    virtual ObserverId observe(std::function<void()> fn) = 0;
    virtual void removeObserver(ObserverId id) = 0;
};

} // namespace tarn::platform
