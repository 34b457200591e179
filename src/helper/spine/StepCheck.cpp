/*
 * Runs the checks that need no reading first and suspends for a fresh fingerprint only when they
 * pass and a signed one exists.
 */
#include "helper/spine/StepCheck.h"

namespace tarn::helper {

boost::asio::awaitable<std::optional<core::StepAbort>>
stepAbortCheck(std::optional<std::string> paused, std::optional<std::string> effect,
               bool targetIsFront, bool userQuiet,
               std::optional<core::TargetFingerprint> signedPrint, FingerprintNow now) {
    if (auto abort = core::StepAbort::before(paused, effect, targetIsFront, userQuiet))
        co_return abort;
    if (!signedPrint) co_return std::nullopt;
    std::optional<core::TargetFingerprint> current;
    // Without a reader `current` stays empty, and compare judges that too.
    if (now) current = co_await now();
    co_return core::StepAbort::compare(*signedPrint, current);
}

} // namespace tarn::helper
