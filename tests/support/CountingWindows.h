/*
 * Forwards every call to the wrapped window server unchanged and counts the copyWindowInfo() calls
 * on the way, so code under test gets the answers it would get without the counter. Questions
 * about a single window, the session or capture access leave the count alone.
 */
#pragma once

// A window server in front of another that counts the listings asked of it: how often a step
// reads the whole window list.

#include "platform/WindowServer.h"

#include <atomic>

namespace tarn::test {

class CountingWindows final : public platform::WindowServer {
public:
    explicit CountingWindows(platform::WindowServer &inner) : inner_(inner) {}

    // Atomic, so listings asked for on several threads at once are all counted. Nothing here sets
    // it back to 0; a test that measures one step has to reset it or compare before and after.
    std::atomic<int> listings{0};
    platform::WindowServer &inner() { return inner_; }

    std::optional<std::vector<platform::WindowInfo>> copyWindowInfo(std::uint32_t options,
                                                                    std::uint32_t rel) override {
        // Counted before forwarding, so a listing that comes back without a value counts too.
        ++listings;
        return inner_.copyWindowInfo(options, rel);
    }
    std::int64_t windowLevel(platform::WindowLevelKey key) const override {
        return inner_.windowLevel(key);
    }
    std::optional<platform::SessionInfo> session() override { return inner_.session(); }
    bool displayAsleep() override { return inner_.displayAsleep(); }
    bool captureAccessGranted() override { return inner_.captureAccessGranted(); }
    bool requestCaptureAccess() override { return inner_.requestCaptureAccess(); }
    bool hasWindowNumberLookup() const override { return inner_.hasWindowNumberLookup(); }
    platform::AxExpected<std::uint32_t> windowNumber(const platform::Element &window) override {
        return inner_.windowNumber(window);
    }
    bool hasRemoteTokenLookup() const override { return inner_.hasRemoteTokenLookup(); }
    std::optional<platform::Element>
    elementFromRemoteToken(std::span<const std::uint8_t> token) override {
        return inner_.elementFromRemoteToken(token);
    }
    bool hasListImage() const override { return inner_.hasListImage(); }
    std::optional<platform::Image> listImage(std::uint32_t window) override {
        return inner_.listImage(window);
    }
    bool hasHardwareCapture() const override { return inner_.hasHardwareCapture(); }
    std::optional<platform::Image> hardwareCapture(std::uint32_t window) override {
        return inner_.hardwareCapture(window);
    }

private:
    // Held by reference and not owned: the wrapped server must outlive this object.
    platform::WindowServer &inner_;
};

} // namespace tarn::test
