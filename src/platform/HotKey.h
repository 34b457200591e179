#pragma once

#include "core/Expected.h"

#include <cstdint>
#include <functional>

namespace tarn::platform {

// Carbon-style modifier mask of a hot key.
namespace hotkeymod {
inline constexpr std::uint32_t Command = 0x100;
inline constexpr std::uint32_t Shift = 0x200;
inline constexpr std::uint32_t Option = 0x800;
inline constexpr std::uint32_t Control = 0x1000;
} // namespace hotkeymod

// System-wide hot keys: a handler for presses, and registrations. Its press reaches the helper
// whatever app is in front; the key combination is then consumed. Main thread.
class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    using HandlerRef = std::uint64_t;
    using HotKeyRef = std::uint64_t;

    // Installs the press handler; its reference, or the platform's status.
    // The handler gets the pressed key's signature and id, on the main thread.
    virtual core::Expected<HandlerRef, int>
    installHandler(std::function<void(std::uint32_t signature, std::uint32_t id)> fn) = 0;
    virtual void removeHandler(HandlerRef ref) = 0;
    // Registers a key code with a modifier mask; its reference, or the platform's status.
    virtual core::Expected<HotKeyRef, int> registerHotKey(std::uint32_t keyCode,
                                                          std::uint32_t modifiers,
                                                          std::uint32_t signature,
                                                          std::uint32_t id) = 0;
    virtual void unregisterHotKey(HotKeyRef ref) = 0;
};

} // namespace tarn::platform
