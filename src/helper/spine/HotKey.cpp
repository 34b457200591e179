/*
 * Registers the emergency key in two steps, handler first and key second, and undoes both on
 * failure, on a new registration and at destruction.
 */
#include "helper/spine/HotKey.h"

#include "core/Log.h"

#include <string>

namespace tarn::helper {

HotKey::~HotKey() {
    teardown();
}

// Both references are cleared even without a service, so a second call has nothing left to
// release.
void HotKey::teardown() {
    auto *svc = desktop_.hotKeys;
    if (svc && ref_) svc->unregisterHotKey(*ref_);
    if (svc && handler_) svc->removeHandler(*handler_);
    ref_.reset();
    handler_.reset();
}

bool HotKey::registerKey(std::function<void()> onPress) {
    teardown();
    // Kept in a member because the handler reads it through `this` at each press.
    onPress_ = std::move(onPress);
    auto *svc = desktop_.hotKeys;
    if (!svc) {
        core::helperLog("not-aus", "Kürzel: Handler nicht installiert");
        return false;
    }
    auto handler = svc->installHandler([this](std::uint32_t, std::uint32_t) {
        // Only one hot key is registered, so its id is not examined.
        if (onPress_) onPress_();
    });
    if (!handler) {
        core::helperLog("not-aus", "Kürzel: Handler nicht installiert");
        return false;
    }
    // Stored before the key is registered, so that teardown() can remove the handler if that step
    // fails.
    handler_ = *handler;
    auto ref = svc->registerHotKey(keyCode, modifiers, signature, hotKeyId);
    if (ref) {
        ref_ = *ref;
        core::helperLog("not-aus", "Kürzel ⌃⌥⌘. registriert");
        return true;
    }
    core::helperLog("not-aus", "Kürzel ⌃⌥⌘. nicht registriert (" + std::to_string(ref.error()) +
                                   ") — Not-Aus läuft über den Ereignis-Monitor");
    teardown();
    return false;
}

} // namespace tarn::helper
