#include "helper/spine/HotKey.h"

#include "core/Log.h"
#include "helper/spine/Context.h"

#include <string>

namespace tarn::helper {

HotKey &HotKey::shared() {
    return Context::current().hotKey();
}

HotKey::~HotKey() {
    teardown();
}

void HotKey::teardown() {
    auto *svc = desktop().hotKeys;
    if (svc && ref_) svc->unregisterHotKey(*ref_);
    if (svc && handler_) svc->removeHandler(*handler_);
    ref_.reset();
    handler_.reset();
}

bool HotKey::registerKey(std::function<void()> onPress) {
    teardown();
    onPress_ = std::move(onPress);
    auto *svc = desktop().hotKeys;
    if (!svc) {
        core::helperLog("not-aus", "Kürzel: Handler nicht installiert");
        return false;
    }
    platform::HotKeyService::HandlerRef h = 0;
    int status = svc->installHandler(
        [this](std::uint32_t, std::uint32_t) {
            // Only one hot key is registered, so its id is not examined.
            if (onPress_) onPress_();
        },
        h);
    if (status != 0) {
        core::helperLog("not-aus", "Kürzel: Handler nicht installiert");
        return false;
    }
    handler_ = h;
    platform::HotKeyService::HotKeyRef r = 0;
    status = svc->registerHotKey(keyCode, modifiers, signature, hotKeyId, r);
    if (status == 0) {
        ref_ = r;
        core::helperLog("not-aus", "Kürzel ⌃⌥⌘. registriert");
        return true;
    }
    core::helperLog("not-aus", "Kürzel ⌃⌥⌘. nicht registriert (" + std::to_string(status) +
                                   ") — Not-Aus läuft über den Ereignis-Monitor");
    teardown();
    return false;
}

} // namespace tarn::helper
